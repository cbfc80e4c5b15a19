#pragma once
// A temporary folder that lives as long as one test.
#include <string>

#include "platform/arquivos.h"

namespace corvane::plataforma::teste {

class TPastaTeste {
 public:
  TPastaTeste() : FCaminho(CriarPastaTemporaria("corvane_teste_")) {}
  ~TPastaTeste() { ApagarPasta(FCaminho); }
  TPastaTeste(const TPastaTeste&) = delete;
  TPastaTeste& operator=(const TPastaTeste&) = delete;
  const std::string& Caminho() const { return FCaminho; }
  std::string operator/(const std::string& aNome) const { return Juntar(FCaminho, aNome); }
 private:
  std::string FCaminho;
};

}  // namespace corvane::plataforma::teste
