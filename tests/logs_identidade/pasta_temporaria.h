#pragma once
// A temporary folder that lives as long as one test, and small file helpers.
#include <string>
#include <vector>

#include "platform/arquivos.h"
#include "support/pasta_descartavel.h"

namespace corvane::teste {

inline std::string Conteudo(const std::string& aArquivo) {
  return plataforma::LerArquivo(aArquivo).value_or(std::string());
}

// Lines of a file ended by CR LF; a file not ending with CR LF gives a last
// line with the marker "<sem CR LF>" so a test sees it.
inline std::vector<std::string> LinhasCrLf(const std::string& aArquivo) {
  const std::string lTexto = Conteudo(aArquivo);
  std::vector<std::string> lLinhas;
  std::size_t lInicio = 0;
  while (lInicio < lTexto.size()) {
    const auto lFim = lTexto.find("\r\n", lInicio);
    if (lFim == std::string::npos) {
      lLinhas.push_back(lTexto.substr(lInicio) + "<sem CR LF>");
      break;
    }
    lLinhas.push_back(lTexto.substr(lInicio, lFim - lInicio));
    lInicio = lFim + 2;
  }
  return lLinhas;
}

}  // namespace corvane::teste
