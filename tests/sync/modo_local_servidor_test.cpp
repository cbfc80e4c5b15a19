// Local mode with a store server that goes away: sales made in the copy
// while the server is stopped go up once it answers, and a request for
// local mode made while the server is frozen is answered all the same. The
// server is the test program's own: the shared one must never stop.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <memory>

#include "connection/sessao_firebird.h"
#include "fb/comando.h"
#include "fb/conexao.h"
#include "fb/transacao.h"
#include "loja/loja.h"
#include "loja/simuladores.h"
#include "platform/ini.h"
#include "servidor_firebird/servidor_firebird.h"
#include "support/porta_livre.h"
#include "sync/corvane.h"
#include "sync/corvane_teste.h"
#include "support/congelado.h"

namespace corvane::teste {
namespace {

using namespace std::chrono_literals;

// Drives a real worker and a simulated point of sale against a server that the tests stop,
// restart, block or freeze. Each test starts from a new store database and a copy that is already
// current. The point of sale writes its sales to the copy, the worker uploads them, and the tests
// read the outcome from both databases. The worker runs in its own thread, so the tests poll its
// published state and match its text exactly; changing that wording breaks them. Sales are made
// only after local mode has been granted.
const char* const kNoId = "{99999999-8888-7777-6666-555555555555}";
const char* const kComputador = "CAIXA01";

// Reads one value as text, from the store or from the copy depending on the connection. SQL null
// becomes <null>, so a test can tell it from empty text.
std::string Um(fb::TConexao& aConexao, const std::string& aSql) {
  fb::TValor v = ValorUnico(aConexao, nullptr, aSql);
  return v.EhNulo() ? std::string("<null>") : v.ComoTexto();
}

std::vector<std::string> Coluna(fb::TConexao& aConexao, const std::string& aSql) {
  std::vector<std::string> r;
  fb::TComando q(aConexao, nullptr, aSql);
  q.Abrir();
  while (q.Proximo()) r.push_back(q.Campo(std::size_t{0}).ComoTexto());
  q.Fechar();
  return r;
}


// One server serves the whole suite, while the database, folder, port, worker and connections are
// new for each test. A test may end with the server stopped, so the clean-up cannot count on it
// running.
class ModoLocalServidor : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FServidor = std::make_unique<ferramentas::TServidorFirebird>();
    FServidor->Iniciar();
  }
  static void TearDownTestSuite() { FServidor.reset(); }

  // A demo store on the own server, this computer a cash register, and a
  // worker whose copy is built and current.
  void SetUp() override {
    // Named after the running test, so that no two tests of the suite share a database.
    FBanco = FServidor->CriarBanco(::testing::UnitTest::GetInstance()->current_test_info()->name());
    {
      fb::TConexao loja;
      loja.Conectar(FBanco.Parametros());
      loja::TOpcoesLoja opcoes;
      opcoes.Semente = 5;
      loja::CriarLoja(loja, opcoes);
      loja::RegistrarTerminal(loja, {.Nome = kComputador, .Papel = "C"});
    }
    FPasta = std::make_unique<TPastaPrograma>();
    FPorta = PortaLivre();
    FWorker = std::make_unique<TCorvane>(FPasta->Copia(), FPorta, FBanco.Parametros().ComoTexto(), kComputador,
                                         kNoId, "1.2.3.4");
    FWorker->Start();
    // Before this point the copy may still be under construction, and the point of sale could not
    // connect to it. If the wait fails, gtest skips the test body but still runs TearDown.
    ASSERT_TRUE(EsperarQue([&] { return FWorker->Estado().AtualizadaEm != TMomento{}; }, 240s))
        << FWorker->Estado().Estado << ": " << FWorker->Estado().Detalhe;
    FPdvConexao = std::make_unique<fb::TConexao>();
    // Connects to the copy's own engine on FPorta, not to the store server. That is what keeps the
    // sales going while the server is down.
    FPdvConexao->Conectar(ParametrosDaCopia(FPasta->Copia() + "/COPIA.FDB", FPorta, FPasta->Caminho()));
    FPdv = std::make_unique<loja::TPdv>(*FPdvConexao, kComputador);
  }
  void TearDown() override {
    // A test that failed between stopping and starting the server leaves it down. It has to be up
    // again for the next test, and before this test's database is let go.
    if (!FServidor->Rodando()) FServidor->Iniciar();
    // FPdv was built on FPdvConexao, so it goes first. Both go before the worker, whose engine
    // serves that connection.
    FPdv.reset();
    FPdvConexao.reset();
    // Null when SetUp failed before creating the worker.
    if (FWorker) {
      FWorker->Parar();
      FWorker->Esperar();
    }
    FWorker.reset();
    FPasta.reset();
    FBanco = ferramentas::TBancoTemporario();
  }

  // Static because gtest creates a new fixture object for each test, and the server has to outlive
  // them.
  inline static std::unique_ptr<ferramentas::TServidorFirebird> FServidor;
  ferramentas::TBancoTemporario FBanco;
  std::unique_ptr<TPastaPrograma> FPasta;
  int FPorta = 0;
  std::unique_ptr<TCorvane> FWorker;
  std::unique_ptr<fb::TConexao> FPdvConexao;
  std::unique_ptr<loja::TPdv> FPdv;
};

TEST_F(ModoLocalServidor, VendasSemServidorSobemQuandoEleVolta) {
  FPdv->PedirLocal();
  ASSERT_TRUE(FPdv->EsperarLocal(60s));
  std::map<int, double> estoque;
  {
    fb::TConexao olhar;
    olhar.Conectar(FBanco.Parametros());
    // Read while the server still answers. The test compares differences from these quantities, so
    // it does not depend on what the demo store holds.
    for (int p : {1, 2, 3}) estoque[p] = std::stod(Um(olhar, "select QTD_ATUAL from PRODUTO where CODIGO = " +
                                                                 std::to_string(p)));
  }

  // The server goes away; the point of sale goes on selling in the copy.
  FServidor->Parar();
  // The sales wait until the worker has noticed the outage, so none of them can go up before it.
  ASSERT_TRUE(EsperarQue([&] { return FWorker->Estado().Estado == kSemServidor; }, 60s))
      << FWorker->Estado().Estado << ": " << FWorker->Estado().Detalhe;
  std::vector<loja::TVendaFeita> vendas;
  loja::TPedidoVenda a;
  a.Itens = {{1, 2}, {2, 1}};
  loja::TPedidoVenda b;
  b.Itens = {{3, 1}};
  loja::TPedidoVenda c;
  c.Itens = {{1, 1}, {3, 2}};
  for (const auto* p : {&a, &b, &c}) vendas.push_back(FPdv->Vender(*p));
  // Sums the three sales: product 1 is 2 + 1, product 2 is 1, product 3 is 1 + 2.
  const std::map<int, double> vendido = {{1, 3}, {2, 1}, {3, 3}};

  // Back: everything goes up, in the copy's commit order, each once.
  FServidor->Iniciar();
  ASSERT_TRUE(EsperarQue([&] { return FWorker->Estado().Detalhe == "o caixa vende pela cópia; 0 por subir"; },
                         120s))
      << FWorker->Estado().Estado << ": " << FWorker->Estado().Detalhe;
  fb::TConexao olhar;
  olhar.Conectar(FBanco.Parametros());
  // Ordered by SEQ, so uuids[i] belongs to vendas[i]. The loop below relies on that, and on each
  // sale being one transaction.
  const auto uuids = Coluna(*FPdvConexao, "select trim(UUID) from SYNC_LOCAL_TX order by SEQ");
  ASSERT_EQ(uuids.size(), 3u);
  EXPECT_EQ(Um(*FPdvConexao, "select count(*) from SYNC_LOCAL_TX where ESTADO <> 'S'"), "0");
  EXPECT_EQ(Um(olhar, std::string("select count(*) from SYNC_SUBIDA where NO_ID = '") + kNoId + "'"), "3");
  std::int64_t anterior = 0;
  for (std::size_t i = 0; i < vendas.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Um(olhar, "select count(*) from SYNC_SUBIDA where UUID = '" + uuids[i] + "'"), "1");
    const std::string servidor =
        Um(olhar, std::string("select CODIGO_SERVIDOR from SYNC_SUBIDA_MAPA where NO_ID = '") + kNoId +
                      "' and TABELA = 'VENDAS_MASTER' and CODIGO_LOCAL = " + std::to_string(vendas[i].Venda));
    ASSERT_NE(servidor, "<null>");
    const std::int64_t codigo = std::stoll(servidor);
    EXPECT_LT(codigo, 2000000000);
    // Each code must be above the one before, which shows that the sales were numbered on the
    // server in the order they were made.
    EXPECT_GT(codigo, anterior);
    anterior = codigo;
    EXPECT_EQ(Um(olhar, "select count(*) from VENDAS_MASTER where CODIGO = " + servidor), "1");
    EXPECT_EQ(Um(olhar, "select count(*) from VENDAS_DETALHE where FKVENDA = " + servidor),
              std::to_string(vendas[i].Itens.size()));
    // The copy's own code must not appear on the server: the sale exists there only under the
    // mapped one.
    EXPECT_EQ(Um(olhar, "select count(*) from VENDAS_MASTER where CODIGO = " + std::to_string(vendas[i].Venda)),
              "0");
  }
  // A sale applied twice or lost would show here: product 1 must drop by exactly 3.
  for (const auto& [produto, quantidade] : vendido)
    EXPECT_DOUBLE_EQ(std::stod(Um(olhar, "select QTD_ATUAL from PRODUTO where CODIGO = " + std::to_string(produto))),
                     estoque[produto] - quantidade)
        << produto;
}

TEST_F(ModoLocalServidor, SubidaEsperaLinhaPresaNoServidor) {
  FPdv->PedirLocal();
  ASSERT_TRUE(FPdv->EsperarLocal(60s));
  // Counts afresh at each call, so the same check serves while the row is held and after it is let
  // go.
  const auto avisos = [] {
    return Com(LinhasDoLog(), {"[AVISO]", "| subida esperando | linha presa por outra transacao do servidor; tenta "
                                          "de novo no proximo ciclo: "})
        .size();
  };
  fb::TConexao outra;
  outra.Conectar(FBanco.Parametros());
  {
    // Another transaction of the server holds the product the sale moves.
    fb::TTransacao presa(outra);
    // Setting the column to itself changes no data, yet Firebird keeps the row locked until the
    // transaction ends.
    outra.ExecutarDireto("update PRODUTO set DESCRICAO = DESCRICAO where CODIGO = 1", &presa);
    loja::TPedidoVenda pedido;
    pedido.Itens = {{1, 1}};
    FPdv->Vender(pedido);
    const std::string esperando =
        "o caixa vende pela cópia; 1 por subir; a subida espera uma linha presa no servidor";
    ASSERT_TRUE(EsperarQue([&] { return FWorker->Estado().Detalhe == esperando; }, 60s))
        << FWorker->Estado().Detalhe;
    // A held row is a wait, not a refusal: the sale stays in the queue and is not parked for the
    // manager.
    EXPECT_EQ(FWorker->Estado().PorSubir, 1);
    EXPECT_EQ(FWorker->Estado().Estacionadas, 0);
    // Later cycles meet the same row: still one warning for the episode.
    for (int i = 0; i < 2; ++i) {
      // A changed VISTO_EM marks a new pulse, so the wait follows the worker's pace instead of a
      // fixed sleep.
      const std::string antes = Um(*FPdvConexao, "select VISTO_EM from SYNC_LOCAL_PULSO where ID = 1");
      ASSERT_TRUE(EsperarQue(
          [&] { return Um(*FPdvConexao, "select VISTO_EM from SYNC_LOCAL_PULSO where ID = 1") != antes; }, 60s));
    }
    // A cycle publishes its first line before the upload's: the end of one
    // is what says it still waits.
    EXPECT_TRUE(EsperarQue([&] { return FWorker->Estado().Detalhe == esperando; }, 60s)) << FWorker->Estado().Detalhe;
    EXPECT_EQ(avisos(), 1u);
    // Ends the lock. The sale then goes up without further action from the test, and without a
    // second warning.
    presa.Rollback();
  }
  ASSERT_TRUE(EsperarQue([&] { return FWorker->Estado().Detalhe == "o caixa vende pela cópia; 0 por subir"; }, 60s))
      << FWorker->Estado().Detalhe;
  EXPECT_EQ(avisos(), 1u);
}

TEST_F(ModoLocalServidor, VendaRecusadaPelaLojaViraPendencia) {
  FPdv->PedirLocal();
  ASSERT_TRUE(FPdv->EsperarLocal(60s));
  // While no worker runs: the server closes cash lot 9001, the copy sells
  // in it.
  FWorker->ManterMotor(true);
  // The engine was told to stay up first, because FPdvConexao is still open on it and the sale
  // below needs it.
  FWorker->Parar();
  FWorker->Esperar();
  fb::TConexao olhar;
  olhar.Conectar(FBanco.Parametros());
  // With the worker stopped this row cannot reach the copy, so the copy accepts a sale that the
  // server will refuse.
  olhar.ExecutarDireto("insert into CONTAS (CODIGO, DESCRICAO, SITUACAO, LOTE) values (9001, 'Caixa 9', 'F', 9001)");
  loja::TPedidoVenda noLote;
  noLote.Lote = 9001;
  FPdv->Vender(noLote);
  // Same folder, port and node id, so the new worker goes on with the existing copy and its queue.
  FWorker = std::make_unique<TCorvane>(FPasta->Copia(), FPorta, FBanco.Parametros().ComoTexto(), kComputador, kNoId,
                                       "1.2.3.4");
  FWorker->Start();

  loja::TGerente gerente(olhar);
  ASSERT_TRUE(EsperarQue([&] { return gerente.Listar().size() == 1; }, 60s)) << FWorker->Estado().Detalhe;
  const auto p = gerente.Listar().at(0);
  const std::string erro = Um(*FPdvConexao, "select ERRO from SYNC_LOCAL_TX where UUID = '" + p.Uuid + "'");
  // Searching at position 0 tests only the prefix; the rest of the message is left open.
  EXPECT_EQ(erro.rfind("o servidor recusou: ", 0), 0u) << erro;
  EXPECT_EQ(p.Detalhe, erro);
  EXPECT_EQ(p.Tipo, "E");
  EXPECT_EQ(p.Referencia.rfind("VENDAS_MASTER ", 0), 0u) << p.Referencia;
  ASSERT_TRUE(EsperarQue(
      [&] {
        return FWorker->Estado().Detalhe ==
               "o caixa vende pela cópia; 0 por subir, 1 estacionada(s) esperando o gerente";
      },
      60s))
      << FWorker->Estado().Detalhe;
  EXPECT_EQ(FWorker->Estado().PorSubir, 0);
  // The refused sale has moved from one count to the other: 0 to go up and 1 parked, the reverse
  // of a sale waiting for a held row.
  EXPECT_EQ(FWorker->Estado().Estacionadas, 1);

  // Discarded by the manager: settled in the copy, the queue empties.
  ASSERT_TRUE(gerente.Resolver(p.Codigo, false));
  ASSERT_TRUE(EsperarQue([&] { return FWorker->Estado().Detalhe == "o caixa vende pela cópia; 0 por subir"; }, 60s))
      << FWorker->Estado().Detalhe;
  // A discarded sale ends in the same state S as an uploaded one. Only the missing SYNC_SUBIDA row
  // shows that it never went up.
  EXPECT_EQ(Um(*FPdvConexao, "select trim(ESTADO) from SYNC_LOCAL_TX where UUID = '" + p.Uuid + "'"), "S");
  EXPECT_EQ(Um(olhar, "select count(*) from SYNC_SUBIDA where UUID = '" + p.Uuid + "'"), "0");
}

TEST_F(ModoLocalServidor, PedidoLComServidorCongeladoArma) {
  // A frozen process keeps its connections open but answers nothing, so the worker gets no error
  // at once, as it could from a stopped server. The object lives to the end of the test body,
  // which covers both waits.
  TCongelado congelado(FServidor->Pid());
  FPdv->PedirLocal();
  // A call cut by its limit, the wait after a failed cycle, the arming.
  EXPECT_TRUE(FPdv->EsperarLocal(30s)) << FWorker->Estado().Estado << ": " << FWorker->Estado().Detalhe;
  // Polled rather than read once, as the ini may show the mode a moment after the point of sale
  // has its answer.
  EXPECT_TRUE(EsperarQue(
      [&] { return plataforma::TArquivoIni(FPasta->Copia() + "/copia.ini").Ler("ModoLocal", "ESTADO") == "L"; },
      10s));
}

}  // namespace
}  // namespace corvane::teste
