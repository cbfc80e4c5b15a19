#include "support/consultas.h"

#include "fb/comando.h"
#include "fb/conexao.h"

namespace corvane::teste {

std::vector<std::string> LinhasDaConsulta(fb::TConexao& aConexao, const std::string& aSql,
                                          fb::TTransacao* aTransacao) {
  fb::TComando q(aConexao, aTransacao, aSql);
  q.Abrir();
  std::vector<std::string> r;
  while (q.Proximo()) {
    std::string l;
    for (const auto& v : q.Linha()) l += (v.EhNulo() ? std::string("<null>") : v.ComoTexto()) + "|";
    r.push_back(l);
  }
  return r;
}

}  // namespace corvane::teste
