#include "support/sql_texto.h"

namespace corvane {

namespace {
std::string Cercado(std::string_view aTexto, char aAspa) {
  std::string r;
  r.reserve(aTexto.size() + 2);
  r.push_back(aAspa);
  for (char c : aTexto) {
    if (c == aAspa) r.push_back(aAspa);
    r.push_back(c);
  }
  r.push_back(aAspa);
  return r;
}

}  // namespace

std::string Aspas(std::string_view aNome) { return Cercado(aNome, '"'); }

std::string TextoSql(std::string_view aTexto) { return Cercado(aTexto, '\''); }

}  // namespace corvane
