// The data of the demo store, generated on the server by PSQL blocks: one
// round trip per block instead of one per row, which keeps the large load at
// the server's own speed.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <stdexcept>

#include "loja/loja.h"
#include "loja/sql_embutido.h"

namespace corvane::loja {

namespace {

// Seeded pseudo-random functions shared by every load block. Sub-functions
// of one block cannot call each other on Firebird 3, so the hash is repeated
// inside CUSTO_DE and PRECO_DE; the three must stay alike.
constexpr const char* kFuncoes = R"(
  DECLARE FUNCTION R(K BIGINT, M INTEGER) RETURNS INTEGER AS
    DECLARE X BIGINT;
  BEGIN
    X = MOD(BIN_XOR(MOD(K, 1000000007) * 2654435761, {SEMENTE}), 4294967291);
    X = MOD(BIN_XOR(X * 40503, BIN_SHR(X, 13)) + X * 7, 2147483647);
    RETURN MOD(X, M);
  END
  DECLARE FUNCTION CUSTO_DE(P INTEGER) RETURNS NUMERIC(15,4) AS
    DECLARE X BIGINT;
  BEGIN
    X = MOD(BIN_XOR(MOD(P * 31 + 21, 1000000007) * 2654435761, {SEMENTE}), 4294967291);
    X = MOD(BIN_XOR(X * 40503, BIN_SHR(X, 13)) + X * 7, 2147483647);
    RETURN (150 + MOD(X, 4000)) / 100.0000;
  END
  DECLARE FUNCTION PRECO_DE(P INTEGER) RETURNS NUMERIC(15,2) AS
    DECLARE X BIGINT;
    DECLARE Y BIGINT;
  BEGIN
    X = MOD(BIN_XOR(MOD(P * 31 + 21, 1000000007) * 2654435761, {SEMENTE}), 4294967291);
    X = MOD(BIN_XOR(X * 40503, BIN_SHR(X, 13)) + X * 7, 2147483647);
    Y = MOD(BIN_XOR(MOD(P * 31 + 22, 1000000007) * 2654435761, {SEMENTE}), 4294967291);
    Y = MOD(BIN_XOR(Y * 40503, BIN_SHR(Y, 13)) + Y * 7, 2147483647);
    RETURN CAST((150 + MOD(X, 4000)) / 100.0000 * (1.25 + MOD(Y, 60) / 100.00) AS NUMERIC(15,2));
  END
)";

std::string Substituir(std::string aTexto, const std::map<std::string, std::string>& aValores) {
  for (const auto& [nome, valor] : aValores) {
    const std::string marca = "{" + nome + "}";
    for (auto p = aTexto.find(marca); p != std::string::npos; p = aTexto.find(marca, p + valor.size()))
      aTexto.replace(p, marca.size(), valor);
  }
  return aTexto;
}

// The date goes into SQL text: only the exact form YYYY-MM-DD is let through.
void ConferirData(const std::string& aData) {
  bool ok = aData.size() == 10 && aData[4] == '-' && aData[7] == '-';
  for (std::size_t i = 0; ok && i < aData.size(); ++i)
    if (i != 4 && i != 7) ok = std::isdigit(static_cast<unsigned char>(aData[i])) != 0;
  if (!ok) throw std::invalid_argument("data base invalida (AAAA-MM-DD): " + aData);
}

void ConferirEscala(const TEscalaLoja& e) {
  if (e.Produtos < 10 || e.Pessoas < 12 || e.Vendas < 1 || e.Lotes < 1 || e.EmAndamento < 0 ||
      e.EmAndamento > e.Vendas || e.Dias < 1 || e.FotoCada < 1 || e.FatiaVendas < 1)
    throw std::invalid_argument("escala da loja invalida");
}

// Mixes the seed (splitmix64) into the 31-bit value the blocks use.
std::uint64_t Misturar(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return (x ^ (x >> 31)) & 0x7FFFFFFFull;
}

void ExecutarBlocos(fb::TConexao& aConexao, const std::string& aScript,
                    const std::map<std::string, std::string>& aValores) {
  for (const auto& bloco : DividirScript(aScript)) aConexao.ExecutarDireto(Substituir(bloco, aValores));
}

}  // namespace

void CarregarDados(fb::TConexao& aConexao, const TOpcoesLoja& aOpcoes) {
  ExecutarScript(aConexao, sql::DadosFixos);
  if (!aOpcoes.ComDados) return;
  const auto& e = aOpcoes.Escala;
  ConferirEscala(e);
  ConferirData(aOpcoes.DataBase);
  std::map<std::string, std::string> v = {
      {"SEMENTE", std::to_string(Misturar(aOpcoes.Semente))},
      {"PRODUTOS", std::to_string(e.Produtos)},
      {"PESSOAS", std::to_string(e.Pessoas)},
      {"VENDAS", std::to_string(e.Vendas)},
      {"LOTES", std::to_string(e.Lotes)},
      {"EM_ANDAMENTO", std::to_string(e.EmAndamento)},
      {"DIAS", std::to_string(e.Dias)},
      {"FOTO_CADA", std::to_string(e.FotoCada)},
      {"DATA_BASE", aOpcoes.DataBase},
  };
  // The functions go in first: their own {SEMENTE} is filled afterwards.
  const auto comFuncoes = [&](const char* aScript) {
    std::string s = aScript;
    for (auto p = s.find("{FUNCOES}"); p != std::string::npos; p = s.find("{FUNCOES}"))
      s.replace(p, 9, kFuncoes);
    return s;
  };
  ExecutarBlocos(aConexao, comFuncoes(sql::CargaCadastros), v);
  const std::string vendas = comFuncoes(sql::CargaVendas);
  for (int de = 1; de <= e.Vendas; de += e.FatiaVendas) {
    v["DE"] = std::to_string(de);
    v["ATE"] = std::to_string(std::min(e.Vendas, de + e.FatiaVendas - 1));
    ExecutarBlocos(aConexao, vendas, v);
  }
  ExecutarBlocos(aConexao, comFuncoes(sql::CargaFinal), v);
}

}  // namespace corvane::loja
