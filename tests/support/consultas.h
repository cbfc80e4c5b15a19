#pragma once
// Reading query results in tests. Link corvane_teste_fb.
#include <string>
#include <vector>

namespace corvane::fb {
class TConexao;
class TTransacao;
}  // namespace corvane::fb

namespace corvane::teste {

// Every row of a query as one text, each field followed by "|" ("<null>"
// for a null), in the query's order; in aTransacao when given, else in one
// of the statement's own.
std::vector<std::string> LinhasDaConsulta(fb::TConexao& aConexao, const std::string& aSql,
                                          fb::TTransacao* aTransacao = nullptr);

// The first column of the first row, trimmed; "<null>" for a null or no row.
std::string PrimeiroValorDe(fb::TConexao& aConexao, const std::string& aSql);

}  // namespace corvane::teste
