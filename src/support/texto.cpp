#include "support/texto.h"

namespace corvane {

namespace {

char Maiuscula(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char Minuscula(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool Branco(char c) { return static_cast<unsigned char>(c) <= ' '; }

}  // namespace

std::string Aparar(std::string_view aTexto) {
  while (!aTexto.empty() && Branco(aTexto.front())) aTexto.remove_prefix(1);
  while (!aTexto.empty() && Branco(aTexto.back())) aTexto.remove_suffix(1);
  return std::string(aTexto);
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
    ++n;
  }
  return std::string(aTexto.substr(0, i));
}

}  // namespace corvane
