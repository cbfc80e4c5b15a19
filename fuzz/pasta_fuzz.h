#pragma once
// A folder of the fuzz process's own, made once and reused by every input.
#include <string>

#include "platform/arquivos.h"

namespace corvane::fuzz {

inline const std::string& Pasta() {
  static const std::string pasta = plataforma::CriarPastaTemporaria("corvane_fuzz_");
  return pasta;
}

// The input written as a file of the folder; its path.
inline std::string ComoArquivo(const std::string& aNome, const std::uint8_t* aDados,
                               std::size_t aTamanho) {
  const std::string caminho = Pasta() + aNome;
  plataforma::GravarArquivoAtomico(
      caminho, std::string_view(reinterpret_cast<const char*>(aDados), aTamanho));
  return caminho;
}

}  // namespace corvane::fuzz
