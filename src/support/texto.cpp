/*
 * Provides trimming, ASCII case handling, comma lists, UTF-8 checks and number display. Case and
 * blanks are judged by fixed byte ranges, so they do not vary with the locale; regional separators
 * matter only to NumeroRegional. Utf8Valido and TextoVisivel both advance by the length
 * SequenciaUtf8 reports, so they agree on what is well formed.
 */
#include "support/texto.h"

#include <langinfo.h>
#include <locale.h>

#include <cmath>
#include <cstdio>

namespace corvane {

namespace {

char Maiuscula(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char Minuscula(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// Where char is signed, bytes from 0x80 up are negative and would pass as blanks without the cast,
// and Aparar would eat accented letters at the ends.
bool Branco(char c) { return static_cast<unsigned char>(c) <= ' '; }

}  // namespace

std::string Aparar(std::string_view aTexto) {
  while (!aTexto.empty() && Branco(aTexto.front())) aTexto.remove_prefix(1);
  while (!aTexto.empty() && Branco(aTexto.back())) aTexto.remove_suffix(1);
  return std::string(aTexto);
}

std::vector<std::string> SepararLista(std::string_view aLista) {
  std::vector<std::string> r;
  std::size_t inicio = 0;
  while (inicio <= aLista.size()) {
    std::size_t fim = aLista.find(',', inicio);
    if (fim == std::string_view::npos) fim = aLista.size();
    std::string item = Aparar(aLista.substr(inicio, fim - inicio));
    if (!item.empty()) r.push_back(std::move(item));
    inicio = fim + 1;
  }
  return r;
}

std::string Maiusculas(std::string_view aTexto) {
  std::string lR(aTexto);
  for (char& c : lR) c = Maiuscula(c);
  return lR;
}

std::string Minusculas(std::string_view aTexto) {
  std::string lR(aTexto);
  for (char& c : lR) c = Minuscula(c);
  return lR;
}

bool IguaisSemCaixa(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Minuscula(a[i]) != Minuscula(b[i])) return false;
  }
  return true;
}

bool ComecaSemCaixa(std::string_view aTexto, std::string_view aPrefixo) {
  return aTexto.size() >= aPrefixo.size() && IguaisSemCaixa(aTexto.substr(0, aPrefixo.size()), aPrefixo);
}

std::string ComBarra(std::string aPasta) {
  if (aPasta.empty() || aPasta.back() != '/') aPasta += '/';
  return aPasta;
}

std::string InicioUtf8(std::string_view aTexto, std::size_t aMax) {
  std::size_t n = 0, i = 0;
  while (i < aTexto.size() && n < aMax) {
    ++i;
    while (i < aTexto.size() && (static_cast<unsigned char>(aTexto[i]) & 0xC0) == 0x80) ++i;
    // Counted once the continuation bytes are passed: "ação" with aMax 2 stops at i = 3 and gives
    // "aç".
    ++n;
  }
  return std::string(aTexto.substr(0, i));
}

namespace {
// Length of the well-formed sequence at aTexto[i], 0 when there is none.
std::size_t SequenciaUtf8(std::string_view aTexto, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(aTexto[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n;
  unsigned char menor = 0x80, maior = 0xBF;  // bounds of the second byte
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) menor = 0xA0;  // overlong
    if (c == 0xED) maior = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) menor = 0x90;  // overlong
    if (c == 0xF4) maior = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  // Comes before the bytes are read, so a sequence cut off by the end of the text is malformed and
  // nothing beyond it is touched.
  if (i + n > aTexto.size()) return 0;
  if (b(i + 1) < menor || b(i + 1) > maior) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  return n;
}
}  // namespace

bool Utf8Valido(std::string_view aTexto) {
  for (std::size_t i = 0; i < aTexto.size();) {
    const std::size_t n = SequenciaUtf8(aTexto, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string TextoVisivel(std::string_view aTexto, std::size_t aMax) {
  static const char kHexa[] = "0123456789ABCDEF";
  std::string r;
  std::size_t i = 0;
  while (i < aTexto.size() && i < aMax) {
    const auto c = static_cast<unsigned char>(aTexto[i]);
    const std::size_t n = SequenciaUtf8(aTexto, i);
    // The backslash is escaped too, as \x5C, so a literal "\x41" in the input cannot pass for an
    // escaped byte. A malformed sequence advances by one byte only, so a good character right
    // after it is still shown.
    if (n == 0 || c < 0x20 || c == 0x7F || c == '\\') {
      r += "\\x";
      r += kHexa[c >> 4];
      r += kHexa[c & 0xF];
      ++i;
    } else {
      r.append(aTexto.substr(i, n));
      i += n;
    }
  }
  if (i < aTexto.size()) r += "...";
  return r;
}

namespace {
struct TSeparadores {
  std::string Decimal = ",";
  std::string Milhar = ".";
};

const TSeparadores& SeparadoresRegionais() {
  // Worked out at the first call and kept for the process, so a later change of the environment
  // has no effect.
  static const TSeparadores separadores = [] {
    TSeparadores r;
    // A separate locale object leaves the global locale, shared with other threads, as it was.
    locale_t l = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
    if (l == static_cast<locale_t>(0)) return r;
    // Copied into strings because the returned pointers may not survive freelocale.
    const std::string decimal = nl_langinfo_l(RADIXCHAR, l);
    const std::string milhar = nl_langinfo_l(THOUSEP, l);
    freelocale(l);
    // The plain C locale says nothing about the region.
    if (decimal.empty() || (decimal == "." && milhar.empty())) return r;
    r.Decimal = decimal;
    r.Milhar = milhar;
    return r;
  }();
  return separadores;
}
}  // namespace

std::string NumeroRegional(double aValor, int aMinCasas, int aMaxCasas) {
  char buffer[64];
  // Formatted without the sign, so that the grouping below counts digits only.
  std::snprintf(buffer, sizeof buffer, "%.*f", aMaxCasas, std::fabs(aValor));
  std::string texto = buffer;
  std::string inteira = texto, fracao;
  if (const auto ponto = texto.find('.'); ponto != std::string::npos) {
    inteira = texto.substr(0, ponto);
    fracao = texto.substr(ponto + 1);
  }
  while (int(fracao.size()) > aMinCasas && fracao.back() == '0') fracao.pop_back();
  const TSeparadores& s = SeparadoresRegionais();
  std::string agrupada;
  for (std::size_t i = 0; i < inteira.size(); ++i) {
    // A separator goes in where the digits left are a multiple of 3: for 1234567 at i = 1 and i =
    // 4, giving 1.234.567 with the default separators.
    if (i > 0 && (inteira.size() - i) % 3 == 0) agrupada += s.Milhar;
    agrupada += inteira[i];
  }
  // Judged on the rounded digits, so -0.004 with two decimals shows as 0,00 and not -0,00.
  const bool zero = inteira.find_first_not_of('0') == std::string::npos &&
                    fracao.find_first_not_of('0') == std::string::npos;
  return (aValor < 0 && !zero ? "-" : "") + agrupada + (fracao.empty() ? "" : s.Decimal + fracao);
}

}  // namespace corvane
