/*
 * Quotes SQL names and literals by doubling the quote character inside them, and builds lists of
 * numbered parameters.
 */
#include "support/sql_texto.h"

namespace corvane {

namespace {
// Every aAspa in the text doubled (SQL's own escape inside a quote).
std::string Dobrado(std::string_view aTexto, char aAspa) {
  std::string r;
  r.reserve(aTexto.size());
  for (char c : aTexto) {
    // With "'" as the quote, it's becomes it''s.
    if (c == aAspa) r.push_back(aAspa);
    r.push_back(c);
  }
  return r;
}

std::string Cercado(std::string_view aTexto, char aAspa) {
  return aAspa + Dobrado(aTexto, aAspa) + aAspa;
}

}  // namespace

std::string Aspas(std::string_view aNome) { return Cercado(aNome, '"'); }

std::string TextoSql(std::string_view aTexto) { return Cercado(aTexto, '\''); }

// Text passed through here must not go through TextoSql as well, or its quotes would be doubled
// twice.
std::string DentroDoTextoSql(std::string_view aTexto) { return Dobrado(aTexto, '\''); }

std::string ListaDeParametros(std::string_view aPrefixo, std::size_t aQuantos) {
  std::string r;
  for (std::size_t i = 0; i < aQuantos; ++i) {
    // Numbering starts at 0, and a count of 0 gives an empty text.
    if (i) r += ", ";
    r += ':';
    r += aPrefixo;
    r += std::to_string(i);
  }
  return r;
}

}  // namespace corvane
