#pragma once
// Store traffic: writes on the store server what a store writes (sales with
// items, payments and stock moves, price changes, stock adjustments, new and
// deleted products and customers, balance movements, cancelled sales), at a
// given rate, one business transaction per step, and notes for every row it
// changed when its transaction was committed (for latency measurements).
//
// It deletes only what a store may delete: products and customers it made
// itself that nothing refers to. What the store still refuses (another
// writer's row, a store exception, a lock) is a refused step, not an end.
//
// Deterministic from the seed given the same starting store. The connection
// is the caller's; one thread per object.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "fb/conexao.h"
#include "fb/erro.h"
#include "fb/transacao.h"

namespace corvane::loja {

// A step the store refused; its transaction was rolled back.
struct TRecusa {
  std::int64_t Tentativa = 0;  // steps tried so far, this one included
  std::string Tipo;            // the step's kind, as TMudanca::Tipo
  fb::TClasseErro Classe = fb::TClasseErro::ceOutro;
  std::int64_t Codigo = 0;     // the first gds code
  std::string Mensagem;        // the server's text
};

// Thrown by TTrafego::Passo for a refused step (already counted).
class ERecusa : public std::runtime_error {
 public:
  explicit ERecusa(TRecusa aRecusa) : std::runtime_error(aRecusa.Mensagem), FRecusa(std::move(aRecusa)) {}
  const TRecusa& Recusa() const { return FRecusa; }

 private:
  TRecusa FRecusa;
};

struct TOpcoesTrafego {
  double PorSegundo = 10;  // business transactions per second
  double Segundos = 10;    // how long Rodar runs
  std::uint64_t Semente = 1;
  std::string Computador = "TRAFEGO";  // VENDAS_MASTER.COMPUTADOR of its sales
  // false: no inventory counts. A count sets the stock outright, so the stock
  // a checker expects would then hang on whether an upload came before or
  // after it; those steps become price changes.
  bool Inventario = true;
  // Told of every refused step as it happens (the program logs them).
  std::function<void(const TRecusa&)> AoRecusar;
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
  // One business transaction, committed; returns its rows. A transaction
  // the store refuses (foreign key, store exception, check, lock conflict,
  // a code taken twice) is rolled back, counted and thrown as ERecusa; any
  // other failure, a lost connection first of all, is thrown as it came.
  std::vector<TMudanca> Passo();
  // Steps at the rate for the duration (or until aParar becomes true);
  // refused steps are counted and the run goes on.
  std::vector<TMudanca> Rodar(const std::atomic<bool>* aParar = nullptr);
  std::int64_t Passos() const { return FPassos; }  // committed steps
  std::int64_t Recusados() const { return static_cast<std::int64_t>(FRecusas.size()); }
  const std::vector<TRecusa>& Recusas() const { return FRecusas; }

  // CSV with a header line: transacao,tipo,tabela,chave,operacao,
  // confirmada_em_us (microseconds since the epoch, UTC),confirmada_em
  // (ISO 8601 UTC); the character 31 of a key is written as "/".
  static void GravarCsv(const std::string& aCaminho, const std::vector<TMudanca>& aMudancas);

 private:
  std::int64_t Proximo(const std::string& aTabela);
  int Sortear(int aMaximo);  // 0 .. aMaximo-1
  std::int64_t ProdutoDaLoja(fb::TTransacao& aTx);
  std::optional<std::int64_t> ClienteDaLoja(fb::TTransacao& aTx);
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
  std::int64_t FProdutos = 0;  // greatest product code when the traffic began
  std::int64_t FPessoas = 0;   // greatest person code when the traffic began
  std::vector<std::int64_t> FProdutosNovos;  // made by this traffic, may be deleted
  std::vector<std::int64_t> FClientesNovos;
  std::vector<std::int64_t> FVendas;         // finished by this traffic, may be cancelled
  std::map<std::string, std::int64_t> FContadores;  // last code given, per table
  std::vector<TRecusa> FRecusas;
};

}  // namespace corvane::loja
