#pragma once
// A temporary folder that lives as long as one test (header only: no library
// needed beyond corvane_platform).
#include <string>

#include "platform/arquivos.h"

namespace corvane::teste {

class TPastaTemporaria {
 public:
  explicit TPastaTemporaria(const std::string& aPrefixo = "corvane_teste_")
      : FCaminho(plataforma::CriarPastaTemporaria(aPrefixo)) {}
  ~TPastaTemporaria() { plataforma::ApagarPasta(FCaminho); }
  TPastaTemporaria(const TPastaTemporaria&) = delete;
  TPastaTemporaria& operator=(const TPastaTemporaria&) = delete;
  const std::string& Caminho() const { return FCaminho; }  // ends with '/'
  std::string operator/(const std::string& aNome) const { return FCaminho + aNome; }

 private:
  std::string FCaminho;
};

}  // namespace corvane::teste
