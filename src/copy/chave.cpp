#include "copy/chave.h"

#include <charconv>

#include "support/texto.h"

namespace corvane {

std::optional<std::int64_t> NumeroDecimal(std::string_view aTexto) {
  if (aTexto.empty()) return std::nullopt;
  std::string_view digitos = aTexto;
  bool negativo = false;
  if (digitos.front() == '+' || digitos.front() == '-') {
    negativo = digitos.front() == '-';
    digitos.remove_prefix(1);
  }
  if (digitos.empty()) return std::nullopt;
  for (char c : digitos)
    if (c < '0' || c > '9') return std::nullopt;
  // Parsed with the sign in place so that the lowest value fits.
  std::string texto = (negativo ? "-" : "") + std::string(digitos);
  std::int64_t valor = 0;
  auto r = std::from_chars(texto.data(), texto.data() + texto.size(), valor);
  if (r.ec != std::errc() || r.ptr != texto.data() + texto.size()) return std::nullopt;
  return valor;
}

TChave::TChave(std::string aTexto) : FTexto(std::move(aTexto)) {
  for (std::size_t p = FTexto.find(kSeparadorChave); p != std::string::npos;
       p = FTexto.find(kSeparadorChave, p + 1))
    FFins.push_back(static_cast<std::uint32_t>(p));
  FNumero = NumeroDecimal(FTexto);
  FExato = FNumero.has_value();
  if (!FExato) FNumero = NumeroDecimal(Aparar(FTexto));
}

TChave TChave::DoNumero(std::int64_t aNumero) { return TChave(std::to_string(aNumero)); }

TChave TChave::DasPartes(const std::vector<std::string>& aPartes) {
  std::string texto;
  for (std::size_t i = 0; i < aPartes.size(); ++i) {
    if (i) texto += kSeparadorChave;
    texto += aPartes[i];
  }
  return TChave(std::move(texto));
}

std::string_view TChave::Parte(std::size_t aIndice) const {
  const std::size_t inicio = aIndice == 0 ? 0 : FFins.at(aIndice - 1) + 1;
  const std::size_t fim = aIndice < FFins.size() ? FFins[aIndice] : FTexto.size();
  return std::string_view(FTexto).substr(inicio, fim - inicio);
}

std::vector<std::string> TChave::Partes() const {
  std::vector<std::string> partes;
  partes.reserve(Tamanho());
  for (std::size_t i = 0; i < Tamanho(); ++i) partes.emplace_back(Parte(i));
  return partes;
}

std::optional<std::int64_t> TChave::NumeroDaParte(std::size_t aIndice) const {
  if (FFins.empty()) return Numero();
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
        continue;
    }
    // Blanks around a number are the server's to convert, as before.
    auto n = FFins.empty() ? NumeroAparado() : NumeroDecimal(Aparar(Parte(i)));
    if (!n || *n < menor || *n > maior) return false;
  }
  return true;
}

}  // namespace corvane
