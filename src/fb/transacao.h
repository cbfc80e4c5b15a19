#pragma once
// A transaction on a TConexao; several may be active on one connection at
// once, each with its own options. The object is reusable: after Commit or
// Rollback the next statement (or Iniciar) starts a new transaction with
// the same options.
#include <memory>

namespace corvane::fb {

class TConexao;
namespace impl { struct TTransacaoImpl; struct Acesso; }

enum class TIsolamento {
  tiLeituraConfirmada,  // read committed, record version: sees the latest committed value
  tiInstantaneo,        // snapshot ("concurrency"): sees the database as at its start
};

struct TOpcoesTransacao {
  TIsolamento Isolamento = TIsolamento::tiLeituraConfirmada;
  bool SomenteLeitura = false;
  // false (the default): NO WAIT, a lock conflict is an error at once
  // (ceRegistroTravado). true: wait for the other transaction (optionally
  // up to EsperaSegundos > 0).
  bool Esperar = false;
  int EsperaSegundos = 0;
};

enum class TEstadoTransacao {
  etInativa,     // never started, or the connection took it away
  etAtiva,
  etConfirmada,  // committed
  etDesfeita,    // rolled back
};

class TTransacao {
 public:
  explicit TTransacao(TConexao& aConexao, TOpcoesTransacao aOpcoes = {});
  // Rolls back a transaction that is still active. The error of that
  // rollback is swallowed: a destructor cannot report it, and a transaction
  // that cannot be rolled back (server gone) is undone by the server anyway.
  ~TTransacao();
  TTransacao(const TTransacao&) = delete;
  TTransacao& operator=(const TTransacao&) = delete;

  // Starts the transaction; an active one is an error. Statements start
  // an inactive transaction on their own, so calling this is optional.
  void Iniciar();
  // Commit/Rollback of an inactive transaction do nothing. On failure the
  // transaction is kept active (a failed commit can be rolled back).
  void Commit();
  void Rollback();
  // Commits and keeps the transaction (and its open cursors) going.
  void CommitRetaining();

  bool Ativa() const;
  TEstadoTransacao Estado() const;
  const TOpcoesTransacao& Opcoes() const;
  // Started read-only: it cannot write, so ending it by rollback loses nothing.
  bool SomenteLeitura() const;
  TConexao& Conexao() const;

 private:
  friend struct impl::Acesso;
  std::unique_ptr<impl::TTransacaoImpl> F;
};

}  // namespace corvane::fb
