#pragma once
// Store traffic: writes on the store server what a store writes (sales with
// items, payments and stock moves, price changes, stock adjustments, new and
// deleted products and customers, balance movements, cancelled sales), at a
// given rate, one business transaction per step, and notes for every row it
// changed when its transaction was committed (for latency measurements).
//
// Deterministic from the seed given the same starting store. The connection
// is the caller's; one thread per object.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "fb/conexao.h"

namespace corvane::loja {

struct TOpcoesTrafego {
  double PorSegundo = 10;  // business transactions per second
  double Segundos = 10;    // how long Rodar runs
  std::uint64_t Semente = 1;
  std::string Computador = "TRAFEGO";  // VENDAS_MASTER.COMPUTADOR of its sales
};

// One row changed by a committed transaction.
struct TMudanca {
  std::int64_t Transacao = 0;  // step number, from 1
  std::string Tipo;            // "venda", "preco", "estoque", "produto_novo", ...
  std::string Tabela;          // as SYNC_LOG names it (bare name)
  std::string Chave;           // key text (values joined by the character 31)
  char Operacao = 'I';         // 'I', 'U' or 'D'
  std::chrono::system_clock::time_point ConfirmadaEm;  // right after the commit returned
};

class TTrafego {
 public:
  TTrafego(fb::TConexao& aConexao, TOpcoesTrafego aOpcoes = {});
  // One business transaction, committed; returns its rows.
  std::vector<TMudanca> Passo();
  // Steps at the rate for the duration (or until aParar becomes true).
  std::vector<TMudanca> Rodar(const std::atomic<bool>* aParar = nullptr);
  std::int64_t Passos() const { return FPassos; }

  // CSV with a header line: transacao,tipo,tabela,chave,operacao,
  // confirmada_em_us (microseconds since the epoch, UTC),confirmada_em
  // (ISO 8601 UTC); the character 31 of a key is written as "/".
  static void GravarCsv(const std::string& aCaminho, const std::vector<TMudanca>& aMudancas);

 private:
  std::int64_t Proximo(const std::string& aTabela);
  int Sortear(int aMaximo);  // 0 .. aMaximo-1
  std::vector<TMudanca> Venda();
  std::vector<TMudanca> Preco();
  std::vector<TMudanca> Estoque();
  std::vector<TMudanca> ProdutoNovo();
  std::vector<TMudanca> ProdutoApagado();
  std::vector<TMudanca> ClienteNovo();
  std::vector<TMudanca> ClienteApagado();
  std::vector<TMudanca> Saldo();
  std::vector<TMudanca> Cancelamento();

  fb::TConexao& FConexao;
  TOpcoesTrafego FOpcoes;
  std::mt19937_64 FSorte;
  std::int64_t FPassos = 0;
  std::int64_t FProdutos = 0;  // products of the store when the traffic began
  std::int64_t FPessoas = 0;
  std::vector<std::int64_t> FProdutosNovos;  // made by this traffic, may be deleted
  std::vector<std::int64_t> FClientesNovos;
  std::vector<std::int64_t> FVendas;         // finished by this traffic, may be cancelled
  std::map<std::string, std::int64_t> FContadores;  // last code given, per table
};

}  // namespace corvane::loja
