// Two cash registers selling from their armed copies and a computer writing
// on the server, all changing an overlapping set of rows at random; then the
// uploads. Whatever a register journaled and did not park is on the server
// as the register left it, and every parked transaction becomes exactly one
// pendency for the manager.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "connection/sessao_firebird.h"
#include "copy/catalogo.h"
#include "copy/armar.h"
#include "copy/diario.h"
#include "copy/politica.h"
#include "fb/comando.h"
#include "fb/conexao.h"
#include "fb/transacao.h"
#include "loja/loja.h"
#include "loja/simuladores.h"
#include "support/ambiente_fb.h"
#include "support/diario_na_copia.h"
#include "support/consultas.h"
#include "support/texto.h"
#include "sync/corvane.h"
#include "sync/corvane_teste.h"
#include "upload/subida_local.h"

namespace corvane::teste {
namespace {

using V = std::vector<std::string>;


void UmaTransacao(fb::TConexao& aConexao, const std::string& aSql) {
  fb::TTransacao tx(aConexao);
  aConexao.ExecutarDireto(aSql, &tx);
  tx.Commit();
}

// A cash register: its armed copy, its point-of-sale session, and the worker
// object that takes its parked transactions to the server.
class TCaixa : public TCorvane {
 public:
  TCaixa(const TPastaPrograma& aPasta, const std::string& aNome, const std::string& aNoId,
         const ferramentas::TBancoTemporario& aServidor)
      : TCorvane(aPasta.Copia() + "_" + aNome, 0, "", aNome, aNoId, "1.0.0"),
        Banco(BancoDeTeste("copia_" + aNome)),
        Nome(aNome),
        NoId(aNoId) {
    fb::TConexao motor;
    motor.Conectar(Banco.Parametros());
    loja::CriarLoja(motor);
    teste::InstalarDiarioNaLoja(motor);
    Armar(motor, "teste de conflitos", "");
    FServidor.Conexao = NovaConexao();
    FServidor.Conexao->Conectar(aServidor.Parametros());
    FCopia.Conexao = std::make_unique<fb::TConexao>();
    FCopia.Conexao->Conectar(Banco.Parametros());
    ValorUnico(*FCopia.Conexao, nullptr,
               "select rdb$set_context('USER_SESSION', 'SYNC_MOTOR', '1') from rdb$database");
    Sessao.Conectar(Banco.Parametros());
    Subida = std::make_unique<TSubidaLocal>(*FServidor.Conexao, *FCopia.Conexao, NoId, Nome);
  }
  ~TCaixa() override {
    Subida.reset();
    FCopia.Conexao.reset();
    FServidor.Conexao.reset();
  }
  void Levar() { FModoLocal.LevarEstacionadas(AmbienteModoLocal()); }
  fb::TConexao& Copia() { return *FCopia.Conexao; }

  ferramentas::TBancoTemporario Banco;
  std::string Nome, NoId;
  fb::TConexao Sessao;  // the point of sale's, journaled
  std::unique_ptr<TSubidaLocal> Subida;
};

TEST(Conflitos, DoisCaixasEUmServidorMudandoAsMesmasLinhas) {
  TPastaPrograma pasta;
  AdotarPolitica(false);
  AdotarCatalogo(false);
  auto banco = BancoDeTeste("servidor");
  fb::TConexao servidor;
  servidor.Conectar(banco.Parametros());
  loja::CriarLoja(servidor);
  TCaixa a(pasta, "CAIXA01", "{C0F1C700-0000-4000-8000-00000000000A}", banco);
  TCaixa b(pasta, "CAIXA02", "{C0F1C700-0000-4000-8000-00000000000B}", banco);

  // The rows: the first item of 24 sales of the server, and those sales.
  // Register A touches the first 16, B the last 16, the server writer the
  // first 12: some rows are changed by one side only, some by two, some by
  // all three.
  std::vector<std::string> itens, vendas;
  {
    fb::TComando q(servidor, nullptr,
                   "select first 24 FKVENDA, min(CODIGO) from VENDAS_DETALHE group by FKVENDA order by FKVENDA");
    q.Abrir();
    while (q.Proximo()) {
      vendas.push_back(q.Campo(std::size_t{0}).ComoTexto());
      itens.push_back(q.Campo(std::size_t{1}).ComoTexto());
    }
  }
  ASSERT_EQ(itens.size(), 24u);

  // The server's values of every row, as the other computer leaves them.
  const auto retrato = [&] {
    std::map<std::string, std::string> r;
    for (std::size_t k = 0; k < itens.size(); ++k) {
      r["VENDAS_DETALHE " + itens[k]] = PrimeiroValorDe(servidor, "select QTD from VENDAS_DETALHE where CODIGO = " + itens[k]);
      r["VENDAS_MASTER " + vendas[k]] = PrimeiroValorDe(servidor, "select DESCONTO from VENDAS_MASTER where CODIGO = " + vendas[k]);
    }
    return r;
  };
  const auto original = retrato();

  const unsigned semente = 20261215;
  std::mt19937 sorte(semente);
  const auto qualquer = [&](int n) { return int(sorte() % unsigned(n)); };
  for (int passo = 0; passo < 80; ++passo) {
    const int sorteio = qualquer(5);
    const int quem = sorteio < 2 ? 0 : sorteio < 4 ? 1 : 2;
    const int k = quem == 0 ? qualquer(16) : quem == 1 ? 8 + qualquer(16) : qualquer(12);
    const std::string valor = std::to_string(1 + qualquer(50));
    const std::string sql = qualquer(4) == 0
                                ? "update VENDAS_MASTER set DESCONTO = " + valor + " where CODIGO = " + vendas[k]
                                : "update VENDAS_DETALHE set QTD = " + valor + " where CODIGO = " + itens[k];
    if (quem == 2)
      UmaTransacao(servidor, sql);
    else
      UmaTransacao((quem == 0 ? a : b).Sessao, sql);
  }
  const auto doOutro = retrato();
  // The server comes back: one register uploads, then the other.
  for (TCaixa* c : {&a, &b}) {
    std::string d;
    while (c->Subida->SubirUma(d) != dsNada) {
    }
  }
  // What the second register uploaded may stand over what the first did (its
  // before-image matched the server): the first's copy no longer speaks for
  // those keys until the download brings them.
  std::set<std::string> deB;
  {
    fb::TComando q(b.Copia(), nullptr,
                   "select distinct trim(l.TABELA) || ' ' || l.CHAVE from SYNC_LOCAL_LINHA l join SYNC_LOCAL_TX x on "
                   "x.ID = l.TX_ID where x.ESTADO = 'S'");
    q.Abrir();
    while (q.Proximo()) deB.insert(q.Campo(std::size_t{0}).ComoTexto());
  }

  for (TCaixa* c : {&a, &b}) {
    SCOPED_TRACE(c->Nome + ", semente " + std::to_string(semente));
    EXPECT_EQ(PorSubir(c->Copia()), Estacionadas(c->Copia()));
    // Keys of parked transactions; every other journaled key must match.
    std::set<std::string> paradas;
    {
      fb::TComando q(c->Copia(), nullptr,
                     "select distinct trim(l.TABELA) || ' ' || l.CHAVE from SYNC_LOCAL_LINHA l join SYNC_LOCAL_TX x on "
                     "x.ID = l.TX_ID where x.ESTADO = 'C'");
      q.Abrir();
      while (q.Proximo()) paradas.insert(q.Campo(std::size_t{0}).ComoTexto());
    }
    fb::TComando q(c->Copia(), nullptr,
                   "select distinct trim(l.TABELA), l.CHAVE from SYNC_LOCAL_LINHA l join SYNC_LOCAL_TX x on x.ID = "
                   "l.TX_ID where x.ESTADO = 'S'");
    q.Abrir();
    int conferidas = 0;
    while (q.Proximo()) {
      const std::string tabela = q.Campo(std::size_t{0}).ComoTexto(), chave = Aparar(q.Campo(1).ComoTexto());
      if (paradas.count(tabela + " " + chave) || (c == &a && deB.count(tabela + " " + chave))) continue;
      const std::string colunas =
          tabela == "VENDAS_MASTER" ? "DESCONTO || '|' || TOTAL" : "QTD || '|' || coalesce(DESCONTO, 0)";
      const std::string onde = " from " + tabela + " where CODIGO = " + chave;
      EXPECT_EQ(PrimeiroValorDe(servidor, "select " + colunas + onde), PrimeiroValorDe(c->Copia(), "select " + colunas + onde))
          << tabela << " " << chave;
      ++conferidas;
    }
    EXPECT_GT(conferidas, 0);

    // Every parked transaction: one pendency, also when taken twice.
    c->Levar();
    c->Levar();
    fb::TComando e(c->Copia(), nullptr, "select trim(UUID) from SYNC_LOCAL_TX where ESTADO = 'C'");
    e.Abrir();
    while (e.Proximo()) {
      const std::string uuid = e.Campo(std::size_t{0}).ComoTexto();
      EXPECT_EQ(PrimeiroValorDe(servidor, "select count(*) from SYNC_PENDENCIA where UUID = '" + uuid + "'"), "1") << uuid;
    }
  }
  // What the other computer changed is never overwritten by a register that
  // had not seen it: every such transaction parked.
  const auto depois = retrato();
  int mudadasLa = 0;
  for (const auto& [chave, valor] : doOutro) {
    if (valor == original.at(chave)) continue;
    ++mudadasLa;
    EXPECT_EQ(depois.at(chave), valor) << chave;
  }
  EXPECT_GT(mudadasLa, 0);
  // Both registers had something parked and something up: the run met conflicts.
  EXPECT_GT(Estacionadas(a.Copia()) + Estacionadas(b.Copia()), 0);
}

}  // namespace
}  // namespace corvane::teste
