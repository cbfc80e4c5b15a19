/*
 * Checks how a read-only transaction ends around a query: confirmed when the query answers, rolled
 * back when it throws, with the exception still reaching the caller. The fixture's table holds one
 * row, V = 10, read either inside the transaction under test or through a separate one. A
 * transaction that writes is refused and must stay active with its change pending.
 */
#include "sync/na_leitura.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "fb/comando.h"
#include "fb/conexao.h"
#include "fb/erro.h"
#include "fb/transacao.h"
#include "support/ambiente_fb.h"

namespace corvane {
namespace {

class NaLeituraTeste : public ::testing::Test {
 protected:
  void SetUp() override {
    FBanco = teste::BancoDeTeste();
    FConexao.Conectar(FBanco.Parametros());
    FConexao.ExecutarDireto("create table C (ID integer not null primary key, V integer)");
    fb::TComando(FConexao, nullptr, "insert into C values (1, 10)").Executar();
  }
  std::int64_t Ler(fb::TTransacao& t) {
    fb::TComando c(FConexao, &t, "select V from C where ID = 1");
    c.Abrir();
    // -1 means no row, distinct from the 10 and 11 the tests store.
    return c.Proximo() ? c.Campo(std::size_t{0}).ComoInt64() : -1;
  }
  std::int64_t LerConfirmado() {
    fb::TTransacao t(FConexao, {.SomenteLeitura = true});
    return Ler(t);
  }
  // Declared before FConexao, so destroyed after it: the connection goes away before its database.
  ferramentas::TBancoTemporario FBanco;
  fb::TConexao FConexao;
};

TEST_F(NaLeituraTeste, PerguntaRespondidaConfirmaPerguntaFalhaDesfaz) {
  fb::TTransacao leitura(FConexao, {.SomenteLeitura = true});
  std::int64_t v = 0;
  NaLeitura(leitura, [&] { v = Ler(leitura); });
  EXPECT_EQ(v, 10);
  EXPECT_EQ(leitura.Estado(), fb::TEstadoTransacao::etConfirmada);

  // The object confirmed above is used again, so etDesfeita can only come from this failed query.
  EXPECT_THROW(NaLeitura(leitura,
                         [&] { fb::TComando(FConexao, &leitura, "select X from NADA").Executar(); }),
               fb::EFirebird);
  EXPECT_EQ(leitura.Estado(), fb::TEstadoTransacao::etDesfeita);

  // The failure of a read rolls back, so it cannot hide behind the commit.
  EXPECT_THROW(NaLeitura(leitura, [&] { throw std::runtime_error("pergunta"); }), std::runtime_error);
  EXPECT_EQ(leitura.Estado(), fb::TEstadoTransacao::etDesfeita);
}

TEST_F(NaLeituraTeste, DesfazerLeituraDesfazEEngoleOErro) {
  fb::TTransacao leitura(FConexao, {.Isolamento = fb::TIsolamento::tiInstantaneo, .SomenteLeitura = true});
  // Reading first leaves the transaction active, giving the first DesfazerLeitura something to
  // roll back.
  EXPECT_EQ(Ler(leitura), 10);
  DesfazerLeitura(leitura);
  EXPECT_EQ(leitura.Estado(), fb::TEstadoTransacao::etDesfeita);
  DesfazerLeitura(leitura);  // inactive: nothing to do
  EXPECT_EQ(leitura.Estado(), fb::TEstadoTransacao::etDesfeita);
}

// A transaction that writes is never ended as a read: neither committed nor
// rolled back behind its owner's back, whatever the path.
TEST_F(NaLeituraTeste, TransacaoQueEscreveERecusada) {
  fb::TTransacao escrita(FConexao);
  fb::TComando(FConexao, &escrita, "update C set V = 11 where ID = 1").Executar();
  bool perguntou = false;
  EXPECT_THROW(NaLeitura(escrita, [&] { perguntou = true; }), std::logic_error);
  // The refusal comes before the query runs, not after it.
  EXPECT_FALSE(perguntou);
  EXPECT_THROW(DesfazerLeitura(escrita), std::logic_error);
  ASSERT_TRUE(escrita.Ativa());
  // The writer sees its own 11 while a separate reader still gets 10: the refusals neither
  // committed nor undid the update.
  EXPECT_EQ(Ler(escrita), 11);
  EXPECT_EQ(LerConfirmado(), 10);
  escrita.Commit();
  EXPECT_EQ(LerConfirmado(), 11);
}

}  // namespace
}  // namespace corvane
