/*
 * Checks transactions against a real server: what each isolation level sees, how write conflicts
 * surface, and what commit, rollback and destruction do to commands bound to a transaction. Each
 * test starts from a table with the single row (1, 10), and several transactions share one
 * connection, with every command naming the one it runs in. Expected values such as 11 or 20 all
 * follow from that starting 10.
 */
#include "fb/transacao.h"

#include <gtest/gtest.h>

#include "fb/comando.h"
#include "fb/conexao.h"
#include "fb/erro.h"
#include "support/ambiente_fb.h"

namespace corvane::fb {
namespace {

class Transacao : public ::testing::Test {
 protected:
  void SetUp() override {
    FBanco = teste::BancoDeTeste();
    FConexao.Conectar(FBanco.Parametros());
    FConexao.ExecutarDireto("create table C (ID integer not null primary key, V integer)");
    // With no transaction given, the insert is committed on its own, which is why the tests'
    // separate transactions can see the row.
    TComando(FConexao, nullptr, "insert into C values (1, 10)").Executar();
  }
  std::int64_t Ler(TTransacao& t) {
    TComando c(FConexao, &t, "select V from C where ID = 1");
    c.Abrir();
    // -1 marks a missing row; no test stores that value, so it cannot pass for a real reading.
    return c.Proximo() ? c.Campo(0).ComoInt64() : -1;
  }
  // Declared before the connection and so destroyed after it: the connection goes first, then its
  // database.
  ferramentas::TBancoTemporario FBanco;
  TConexao FConexao;
};

TEST_F(Transacao, InstantaneoNaoVeCommitPosteriorLeituraConfirmadaVe) {
  TTransacao instantaneo(FConexao, {TIsolamento::tiInstantaneo, true});
  TTransacao confirmada(FConexao, {TIsolamento::tiLeituraConfirmada, true});
  // Both read before the update, so the snapshot is already fixed at 10 when 20 is committed; a
  // snapshot begun later would see 20.
  EXPECT_EQ(Ler(instantaneo), 10);
  EXPECT_EQ(Ler(confirmada), 10);
  {
    TTransacao escrita(FConexao);
    TComando(FConexao, &escrita, "update C set V = 20 where ID = 1").Executar();
    escrita.Commit();
    EXPECT_EQ(escrita.Estado(), TEstadoTransacao::etConfirmada);
  }
  EXPECT_TRUE(instantaneo.Ativa());
  EXPECT_EQ(Ler(instantaneo), 10);
  EXPECT_EQ(Ler(confirmada), 20);
  instantaneo.Commit();
  EXPECT_EQ(Ler(instantaneo), 20);  // a new transaction starts on the next use
}

TEST_F(Transacao, ConflitoDeTravaSurgeNaHora) {
  TTransacao a(FConexao), b(FConexao);
  TComando(FConexao, &a, "update C set V = 11 where ID = 1").Executar();
  // Transaction a still holds the changed row, and b runs with the default options, so this update
  // has to fail instead of waiting for a to end.
  TComando ub(FConexao, &b, "update C set V = 12 where ID = 1");
  try {
    ub.Executar();
    FAIL() << "o segundo update devia falhar";
  } catch (const EFirebird& e) {
    EXPECT_EQ(e.Classe(), TClasseErro::ceRegistroTravado) << e.what();
    EXPECT_TRUE(e.Tem(codigos::ConflitoDeAtualizacao) || e.Tem(codigos::ConflitoDeTrava)) << e.what();
  }
  EXPECT_TRUE(b.Ativa());  // a failed statement leaves its transaction going
  b.Rollback();
  a.Commit();
}

TEST_F(Transacao, EsperaLimitadaTambemTerminaEmRegistroTravado) {
  TTransacao a(FConexao);
  TOpcoesTransacao espera;
  espera.Esperar = true;
  // Nothing ends transaction a during the wait, since the same thread is blocked here, so the
  // one-second limit is the only way out.
  espera.EsperaSegundos = 1;
  TTransacao b(FConexao, espera);
  TComando(FConexao, &a, "update C set V = 11 where ID = 1").Executar();
  try {
    TComando(FConexao, &b, "update C set V = 12 where ID = 1").Executar();
    FAIL() << "o segundo update devia falhar depois da espera";
  } catch (const EFirebird& e) {
    EXPECT_EQ(e.Classe(), TClasseErro::ceRegistroTravado) << e.what();
  }
}

TEST_F(Transacao, ConflitoComTransacaoJaConfirmadaEmInstantaneo) {
  TTransacao antiga(FConexao, {TIsolamento::tiInstantaneo});
  // This read fixes the old snapshot. The next update commits by itself, so the conflict comes
  // from a newer row version and not from a lock still held.
  EXPECT_EQ(Ler(antiga), 10);
  TComando(FConexao, nullptr, "update C set V = 30 where ID = 1").Executar();
  try {
    TComando(FConexao, &antiga, "update C set V = 31 where ID = 1").Executar();
    FAIL() << "update de versao velha devia falhar";
  } catch (const EFirebird& e) {
    EXPECT_EQ(e.Classe(), TClasseErro::ceRegistroTravado) << e.what();
  }
}

TEST_F(Transacao, DestrutorDesfazTransacaoAtiva) {
  {
    TTransacao t(FConexao);
    TComando(FConexao, &t, "update C set V = 99 where ID = 1").Executar();
    EXPECT_TRUE(t.Ativa());
  }
  TTransacao l(FConexao, {TIsolamento::tiLeituraConfirmada, true});
  EXPECT_EQ(Ler(l), 10);
}

// The row goes from 10 to 11, back to 10 on the rollback, and to 11 again when the same command
// runs in a new transaction. CommitRetaining makes that 11 permanent, so the last rollback has
// nothing to undo; had the first one failed, the result would be 12.
TEST_F(Transacao, RollbackECommitRetaining) {
  TTransacao t(FConexao);
  TComando u(FConexao, &t, "update C set V = V + 1 where ID = 1");
  u.Executar();
  t.Rollback();
  EXPECT_EQ(t.Estado(), TEstadoTransacao::etDesfeita);
  u.Executar();
  t.CommitRetaining();
  EXPECT_TRUE(t.Ativa());
  t.Rollback();  // the retained part is already committed
  TTransacao l(FConexao);
  EXPECT_EQ(Ler(l), 11);
}

TEST_F(Transacao, SomenteLeituraRecusaEscrita) {
  TTransacao t(FConexao, {TIsolamento::tiLeituraConfirmada, true});
  EXPECT_TRUE(t.SomenteLeitura());
  EXPECT_FALSE(TTransacao(FConexao).SomenteLeitura());
  EXPECT_THROW(TComando(FConexao, &t, "update C set V = 0").Executar(), EFirebird);
}

TEST_F(Transacao, CommitFechaCursorAberto) {
  TTransacao t(FConexao);
  TComando c(FConexao, &t, "select V from C");
  c.Abrir();
  t.Commit();
  EXPECT_FALSE(c.Aberto());
  // Fetching from a cursor the commit closed reports the end of the rows and does not throw.
  EXPECT_FALSE(c.Proximo());
  c.Abrir();  // and the statement is reusable in a new transaction
  EXPECT_TRUE(c.Proximo());
}

TEST_F(Transacao, ComandoCuidaDaTransacaoQueMorreu) {
  // Held by pointer so that the transaction can die before the command that refers to it. The
  // command must notice: its cursor closes, and opening it again throws instead of using the dead
  // transaction.
  auto t = std::make_unique<TTransacao>(FConexao);
  TComando c(FConexao, t.get(), "select V from C");
  c.Abrir();
  t.reset();
  EXPECT_FALSE(c.Aberto());
  EXPECT_THROW(c.Abrir(), EFirebird);
}

}  // namespace
}  // namespace corvane::fb
