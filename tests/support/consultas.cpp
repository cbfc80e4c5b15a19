/*
 * Runs a query and flattens its result to plain text, so that a test can compare rows with string
 * literals.
 */
#include "support/consultas.h"

#include "fb/comando.h"
#include "fb/conexao.h"
#include "support/texto.h"

namespace corvane::teste {

std::vector<std::string> LinhasDaConsulta(fb::TConexao& aConexao, const std::string& aSql,
                                          fb::TTransacao* aTransacao) {
  fb::TComando q(aConexao, aTransacao, aSql);
  q.Abrir();
  std::vector<std::string> r;
  while (q.Proximo()) {
    std::string l;
    // The bar also follows the last field, which keeps an empty text apart from a null: 7, null
    // and '' give "7|<null>||".
    for (const auto& v : q.Linha()) l += (v.EhNulo() ? std::string("<null>") : v.ComoTexto()) + "|";
    r.push_back(l);
  }
  return r;
}

std::string PrimeiroValorDe(fb::TConexao& aConexao, const std::string& aSql) {
  fb::TComando q(aConexao, nullptr, aSql);
  q.Abrir();
  // Proximo is tested first, so no field is read when there is no row.
  if (!q.Proximo() || q.Campo(std::size_t{0}).EhNulo()) return "<null>";
  return Aparar(q.Campo(std::size_t{0}).ComoTexto());
}

}  // namespace corvane::teste
