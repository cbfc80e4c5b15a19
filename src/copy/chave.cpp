/*
 * Parses key text once and answers questions about it afterwards. The constructor counts the parts
 * and tries NumeroDecimal on the raw text, then on the trimmed text, and keeps the result. Parte
 * and Partes cut the stored text again on each call, and Cabe combines both to test a key against
 * column types.
 */
#include "copy/chave.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "support/texto.h"

namespace corvane {

std::optional<std::int64_t> NumeroDecimal(std::string_view aTexto) {
  if (aTexto.empty()) return std::nullopt;
  // from_chars takes a minus sign but not a plus sign; the sign stays in
  // place so that the lowest value fits.
  const std::string_view numero = aTexto.front() == '+' ? aTexto.substr(1) : aTexto;
  const std::string_view digitos = !numero.empty() && numero.front() == '-' ? numero.substr(1) : numero;
  // At most one sign: "+-5" loses both signs above, the sizes differ by 2, and it is refused.
  if (digitos.empty() || aTexto.size() - digitos.size() > 1) return std::nullopt;
  for (char c : digitos)
    if (c < '0' || c > '9') return std::nullopt;
  std::int64_t valor = 0;
  const auto r = std::from_chars(numero.data(), numero.data() + numero.size(), valor);
  // Digits alone can still overflow: 9223372036854775808 ends here with an error code.
  if (r.ec != std::errc() || r.ptr != numero.data() + numero.size()) return std::nullopt;
  return valor;
}

TChave::TChave(std::string aTexto) : FTexto(std::move(aTexto)) {
  FPartes = 1 + static_cast<std::uint32_t>(std::count(FTexto.begin(), FTexto.end(), kSeparadorChave));
  auto numero = NumeroDecimal(FTexto);
  FExato = numero.has_value();
  // Aparar counts every control character as a blank, the separator too.
  if (!FExato) numero = NumeroDecimal(Aparar(FTexto));
  // " 12 " gives FTemNumero with 12 but leaves FExato false, so only NumeroAparado answers.
  FTemNumero = numero.has_value();
  FNumero = numero.value_or(0);
}

// Skips the parsing; FPartes keeps its default of 1.
TChave TChave::DoNumero(std::int64_t aNumero) {
  TChave chave;
  chave.FTexto = std::to_string(aNumero);
  chave.FNumero = aNumero;
  chave.FTemNumero = true;
  chave.FExato = true;
  return chave;
}

TChave TChave::DasPartes(const std::vector<std::string>& aPartes) {
  std::string texto;
  for (std::size_t i = 0; i < aPartes.size(); ++i) {
    if (i) texto += kSeparadorChave;
    texto += aPartes[i];
  }
  return TChave(std::move(texto));
}

// The view points into FTexto and is valid only while this key lives unchanged.
std::string_view TChave::Parte(std::size_t aIndice) const {
  if (aIndice >= FPartes) throw std::out_of_range("TChave::Parte");
  const std::string_view texto(FTexto);
  std::size_t inicio = 0;
  // The check above guarantees that each search succeeds; otherwise npos + 1 would wrap to 0 and
  // restart at the first part.
  for (std::size_t i = 0; i < aIndice; ++i) inicio = texto.find(kSeparadorChave, inicio) + 1;
  const std::size_t fim = texto.find(kSeparadorChave, inicio);
  return texto.substr(inicio, fim == std::string_view::npos ? std::string_view::npos : fim - inicio);
}

std::vector<std::string> TChave::Partes() const {
  std::vector<std::string> partes;
  partes.reserve(FPartes);
  std::size_t inicio = 0;
  for (std::size_t fim; (fim = FTexto.find(kSeparadorChave, inicio)) != std::string::npos; inicio = fim + 1)
    partes.emplace_back(FTexto, inicio, fim - inicio);
  partes.emplace_back(FTexto, inicio);
  return partes;
}

std::optional<std::int64_t> TChave::NumeroDaParte(std::size_t aIndice) const {
  // A single part is the whole text, already parsed by the constructor.
  if (FPartes == 1) return Numero();
  return NumeroDecimal(Parte(aIndice));
}

bool TChave::Cabe(const std::vector<std::int16_t>& aTipos) const {
  if (Tamanho() != aTipos.size()) return false;
  for (std::size_t i = 0; i < aTipos.size(); ++i) {
    std::int64_t menor = 0, maior = 0;
    switch (aTipos[i]) {
      case 7: menor = INT16_MIN; maior = INT16_MAX; break;
      case 8: menor = INT32_MIN; maior = INT32_MAX; break;
      case 16: menor = INT64_MIN; maior = INT64_MAX; break;
      default:
        if (!Utf8Valido(Parte(i))) return false;
        // Goes on to the next column, past the range check meant for integers.
        continue;
    }
    // Blanks around a number are the server's to convert, as before.
    auto n = FPartes == 1 ? NumeroAparado() : NumeroDecimal(Aparar(Parte(i)));
    if (!n || *n < menor || *n > maior) return false;
  }
  return true;
}

}  // namespace corvane
