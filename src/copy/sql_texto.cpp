/*
 * Quotes names and literals for SQL text, and cuts UTF-8 text between characters.
 */
#include "copy/sql_texto.h"

namespace corvane {

namespace {
std::string Cercado(std::string_view aTexto, char aAspa) {
  std::string r;
  r.reserve(aTexto.size() + 2);
  r.push_back(aAspa);
  for (char c : aTexto) {
    // A quote inside the text is doubled, so it cannot end the literal: D'AVILA becomes
    // 'D''AVILA'.
    if (c == aAspa) r.push_back(aAspa);
    r.push_back(c);
  }
  r.push_back(aAspa);
  return r;
}

}  // namespace

std::string Aspas(std::string_view aNome) { return Cercado(aNome, '"'); }

std::string TextoSql(std::string_view aTexto) { return Cercado(aTexto, '\''); }



std::string InicioUtf8(std::string_view aTexto, size_t aMax) {
  size_t n = 0, i = 0;
  // Continuation bytes follow their lead byte uncounted: two characters of "ação" take three
  // bytes.
  while (i < aTexto.size() && n < aMax) {
    ++i;
    while (i < aTexto.size() && (static_cast<unsigned char>(aTexto[i]) & 0xC0) == 0x80) ++i;
    ++n;
  }
  return std::string(aTexto.substr(0, i));
}


}  // namespace corvane
