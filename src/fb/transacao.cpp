#include "fb/transacao.h"

#include "fb/conexao.h"
#include "fb/impl/nucleo.h"

namespace corvane::fb {

using namespace Firebird;

namespace impl {

ITransaction* TTransacaoImpl::Garantir() {
  if (Estado == TEstadoTransacao::etAtiva) return Tra;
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
      tpb.push_back(4);
      unsigned v = static_cast<unsigned>(Opcoes.EsperaSegundos);
      for (int i = 0; i < 4; ++i) tpb.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
  } else {
    tpb.push_back(isc_tpb_nowait);
  }
  TStatus st;
  ITransaction* t = anexo->startTransaction(&st, static_cast<unsigned>(tpb.size()), tpb.data());
  Conexao->Verificar(st);
  Tra = t;
  Estado = TEstadoTransacao::etAtiva;
  return Tra;
}

void TTransacaoImpl::FecharCursores() noexcept {
  if (!Conexao) return;
  for (TComandoImpl* c : Conexao->Comandos)
    if (c->Cursor && c->TraExecucao == this) c->FecharCursor();
}

void TTransacaoImpl::Abandonar() noexcept {
  if (Estado != TEstadoTransacao::etAtiva) return;
  FecharCursores();
  TStatus st;
  Tra->rollback(&st);
  if (st.Falhou()) Tra->release();
  Tra = nullptr;
  Estado = TEstadoTransacao::etInativa;
}

}  // namespace impl

TTransacao::TTransacao(TConexao& aConexao, TOpcoesTransacao aOpcoes)
    : F(std::make_unique<impl::TTransacaoImpl>()) {
  F->Objeto = this;
  F->Conexao = impl::Acesso::De(aConexao);
  F->Dono = &aConexao;
  F->Opcoes = aOpcoes;
  F->Conexao->Transacoes.insert(F.get());
}

TTransacao::~TTransacao() {
  // Rolled back, errors swallowed: a destructor has nobody to report to, and
  // a transaction that cannot be rolled back (the server is gone) dies with
  // the attachment on the server side anyway.
  F->Abandonar();
  if (F->Conexao) {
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

void TTransacao::Commit() {
  if (F->Estado != TEstadoTransacao::etAtiva) return;
  F->FecharCursores();
  impl::TStatus st;
  F->Tra->commit(&st);
  if (st.Falhou()) {
    if (F->Conexao) F->Conexao->Lancar(st.Ptr());
    throw impl::ErroDoStatus(st.Ptr());
  }
  F->Tra = nullptr;
  F->Estado = TEstadoTransacao::etConfirmada;
}

void TTransacao::Rollback() {
  if (F->Estado != TEstadoTransacao::etAtiva) return;
  F->FecharCursores();
  impl::TStatus st;
  F->Tra->rollback(&st);
  if (st.Falhou()) {
    // Nothing more can be done with it: the handle is dropped and the
    // transaction counts as undone (the server undoes it with the attachment).
    F->Tra->release();
    F->Tra = nullptr;
    F->Estado = TEstadoTransacao::etDesfeita;
    if (F->Conexao) F->Conexao->Lancar(st.Ptr());
    throw impl::ErroDoStatus(st.Ptr());
  }
  F->Tra = nullptr;
  F->Estado = TEstadoTransacao::etDesfeita;
}

void TTransacao::CommitRetaining() {
  if (F->Estado != TEstadoTransacao::etAtiva) throw EFirebird("a transacao nao esta ativa");
  impl::TStatus st;
  F->Tra->commitRetaining(&st);
  if (st.Falhou()) {
    if (F->Conexao) F->Conexao->Lancar(st.Ptr());
    throw impl::ErroDoStatus(st.Ptr());
  }
}

bool TTransacao::Ativa() const { return F->Estado == TEstadoTransacao::etAtiva; }
TEstadoTransacao TTransacao::Estado() const { return F->Estado; }
const TOpcoesTransacao& TTransacao::Opcoes() const { return F->Opcoes; }
TConexao& TTransacao::Conexao() const { return *F->Dono; }

}  // namespace corvane::fb
