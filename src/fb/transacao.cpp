/*
 * Runs the life of a transaction on top of Firebird's ITransaction. Garantir starts it on demand
 * and returns the handle; Confirmar, Rollback and Abandonar end it, closing its cursors first.
 * Estado decides what each call may do, and it is read again after the cursors are closed because
 * that step can itself end the transaction. Each object registers with its connection on
 * construction and leaves on destruction, and the commands of that connection are reached through
 * the same shared object.
 */
#include "fb/transacao.h"

#include "fb/conexao.h"
#include "fb/impl/nucleo.h"

namespace corvane::fb {

using namespace Firebird;

namespace impl {

// Can be called repeatedly: an active transaction just returns its current handle. From any other
// state it builds a parameter block from Opcoes and starts a new one.
ITransaction* TTransacaoImpl::Garantir() {
  if (Estado == TEstadoTransacao::etAtiva) return Tra.get();
  if (!Conexao) throw EFirebird("a conexao da transacao nao existe mais");
  IAttachment* anexo = Conexao->AnexoAtivo();
  // TPB by hand: a handful of one-byte tags.
  std::vector<unsigned char> tpb{isc_tpb_version3};
  if (Opcoes.Isolamento == TIsolamento::tiInstantaneo) {
    tpb.push_back(isc_tpb_concurrency);
  } else {
    tpb.push_back(isc_tpb_read_committed);
    tpb.push_back(isc_tpb_rec_version);
  }
  tpb.push_back(Opcoes.SomenteLeitura ? isc_tpb_read : isc_tpb_write);
  if (Opcoes.Esperar) {
    tpb.push_back(isc_tpb_wait);
    if (Opcoes.EsperaSegundos > 0) {
      tpb.push_back(isc_tpb_lock_timeout);
      // The timeout is written as a length byte and then four bytes, lowest first: 300 seconds
      // becomes 4, 44, 1, 0, 0.
      tpb.push_back(4);
      unsigned v = static_cast<unsigned>(Opcoes.EsperaSegundos);
      for (int i = 0; i < 4; ++i) tpb.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
  } else {
    tpb.push_back(isc_tpb_nowait);
  }
  TChamada chamada(Conexao);
  TStatus st;
  // The new handle stays in a local until the status has been checked, so an exception from
  // Verificar leaves Tra and Estado as they were.
  TRef<ITransaction> nova(anexo->startTransaction(st.Ptr(), static_cast<unsigned>(tpb.size()), tpb.data()));
  Conexao->Verificar(st);
  Tra = std::move(nova);
  Estado = TEstadoTransacao::etAtiva;
  return Tra.get();
}

void TTransacaoImpl::FecharCursores() noexcept {
  if (!Conexao) return;
  // Other transactions may have cursors open on the same connection, so a cursor is closed here if
  // it was opened under this one.
  for (TComandoImpl* c : Conexao->Comandos)
    if (c->Cursor && c->TraExecucao == this) c->FecharCursor();
}

void TTransacaoImpl::Abandonar() noexcept {
  if (Estado != TEstadoTransacao::etAtiva) return;
  FecharCursores();
  if (Estado != TEstadoTransacao::etAtiva) return;  // a cursor of its own rolled it back
  TChamada chamada(Conexao);
  TStatus st;
  Tra->rollback(st.Ptr());
  // Firebird releases the interface itself when a rollback succeeds but not when it fails, hence
  // the two different ways of letting go of Tra.
  if (st.Falhou()) Tra.Soltar();
  else Tra.Esquecer();
  Estado = TEstadoTransacao::etInativa;
}

void TTransacaoImpl::Confirmar() {
  if (Estado != TEstadoTransacao::etAtiva) return;
  FecharCursores();
  // Reporting this matters: returning quietly would let the caller believe the work had been
  // committed.
  if (Estado != TEstadoTransacao::etAtiva) throw EFirebird("a transacao foi desfeita ao fechar um cursor");
  TChamada chamada(Conexao);
  TStatus st;
  Tra->commit(st.Ptr());
  // Neither Tra nor Estado is touched on this path, so after a failed commit the handle is still
  // there for a Rollback.
  if (st.Falhou()) {
    if (Conexao) Conexao->Lancar(st.Ptr());
    throw ErroDoStatus(st.Ptr());
  }
  Tra.Esquecer();
  Estado = TEstadoTransacao::etConfirmada;
}

}  // namespace impl

TTransacao::TTransacao(TConexao& aConexao, TOpcoesTransacao aOpcoes)
    : F(std::make_unique<impl::TTransacaoImpl>()) {
  F->Objeto = this;
  F->Conexao = impl::Acesso::De(aConexao);
  F->Dono = &aConexao;
  F->Opcoes = aOpcoes;
  // The connection's set holds a raw pointer to the implementation, which is why the destructor
  // has to erase it before F is freed.
  F->Conexao->Transacoes.insert(F.get());
}

TTransacao::~TTransacao() {
  // Rolled back, errors swallowed: a destructor has nobody to report to, and
  // a transaction that cannot be rolled back (the server is gone) dies with
  // the attachment on the server side anyway.
  F->Abandonar();
  if (F->Conexao) {
    // Commands can outlive the transaction. Their pointer to it is cleared so that it does not
    // dangle, and the flag records that it was taken away by destruction.
    for (impl::TComandoImpl* c : F->Conexao->Comandos)
      if (c->Transacao == this) {
        c->Transacao = nullptr;
        c->TransacaoDestruida = true;
      }
    F->Conexao->Transacoes.erase(F.get());
  }
}

void TTransacao::Iniciar() {
  if (F->Estado == TEstadoTransacao::etAtiva) throw EFirebird("a transacao ja esta ativa");
  F->Garantir();
}

void TTransacao::Commit() { F->Confirmar(); }

void TTransacao::Rollback() {
  if (F->Estado != TEstadoTransacao::etAtiva) return;
  F->FecharCursores();
  if (F->Estado != TEstadoTransacao::etAtiva) return;
  impl::TChamada chamada(F->Conexao);
  impl::TStatus st;
  F->Tra->rollback(st.Ptr());
  // On failure nothing more can be done with it: the handle is dropped and
  // the transaction counts as undone (the server undoes it with the
  // attachment).
  if (st.Falhou()) F->Tra.Soltar();
  else F->Tra.Esquecer();
  // Set before the checks below, which can throw, so even a failed rollback leaves the object
  // inactive and ready to start again.
  F->Estado = TEstadoTransacao::etDesfeita;
  if (F->Conexao) F->Conexao->Verificar(st);
  if (st.Falhou()) throw impl::ErroDoStatus(st.Ptr());
}

// Unlike Commit it refuses an inactive transaction. It closes no cursors and leaves Estado and Tra
// alone, so work goes on under the same handle.
void TTransacao::CommitRetaining() {
  if (F->Estado != TEstadoTransacao::etAtiva) throw EFirebird("a transacao nao esta ativa");
  impl::TChamada chamada(F->Conexao);
  impl::TStatus st;
  F->Tra->commitRetaining(st.Ptr());
  if (st.Falhou()) {
    if (F->Conexao) F->Conexao->Lancar(st.Ptr());
    throw impl::ErroDoStatus(st.Ptr());
  }
}

bool TTransacao::Ativa() const { return F->Estado == TEstadoTransacao::etAtiva; }
TEstadoTransacao TTransacao::Estado() const { return F->Estado; }
const TOpcoesTransacao& TTransacao::Opcoes() const { return F->Opcoes; }
bool TTransacao::SomenteLeitura() const { return F->Opcoes.SomenteLeitura; }
// Uses Dono because F->Conexao can be null, as the checks in the other methods show.
TConexao& TTransacao::Conexao() const { return *F->Dono; }

}  // namespace corvane::fb
