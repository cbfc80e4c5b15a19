/*
 * Normalises the folder's trailing slashes before hashing it, so the three names do not depend on
 * how the caller ended the path.
 */
#include "sync/nomes.h"

#include "platform/cripto.h"
#include "support/texto.h"

namespace corvane {

namespace {
// A lone "/" stays as it is.
std::string SemBarra(std::string aPasta) {
  while (aPasta.size() > 1 && aPasta.back() == '/') aPasta.pop_back();
  return aPasta;
}

std::string Digesto(const std::string& aTexto) {
  return plataforma::HexaMinusculo(plataforma::Md5(Maiusculas(aTexto)));
}
}  // namespace

std::string NomeDoMutex(const std::string& aPasta) {
  return "Global\\Corvane_" + Digesto(SemBarra(aPasta));
}

std::string NomeDoEventoAcordar(const std::string& aPasta) {
  return "Global\\Corvane_acordar_" + Digesto(SemBarra(aPasta));
}

std::string NomeDaPartida(const std::string& aPasta) {
  // "/a" and "/a/" both hash as "/A/" here.
  return "Corvane_" + Digesto(SemBarra(aPasta) + "/").substr(0, 8);
}

}  // namespace corvane
