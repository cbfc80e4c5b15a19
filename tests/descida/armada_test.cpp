// The download while the copy is armed, against real servers: the demo store
// stands for the server, a second database made from the same store data is
// the copy, armed as the worker arms it; the point-of-sale simulator sells
// into it, the upload sends its transactions up, and the tests write on the
// server as the rest of the store would.
#include "sync/descida_armada.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "copy/catalogo.h"
#include "copy/armar.h"
#include "copy/diario.h"
#include "copy/politica.h"
#include "fb/comando.h"
#include "fb/conexao.h"
#include "fb/transacao.h"
#include "loja/loja.h"
#include "loja/simuladores.h"
#include "platform/arquivos.h"
#include "support/ambiente_fb.h"
#include "support/diario_na_copia.h"
#include "support/consultas.h"
#include "support/log_operacao.h"
#include "support/pasta_programa.h"
#include "support/sql_texto.h"
#include "sync/copia_tabelas.h"
#include "sync/corvane.h"
#include "sync/descida.h"
#include "upload/subida_local.h"


namespace corvane {
namespace {

using V = std::vector<std::string>;

// The identity the test's copy uploads under; Mapa filters SYNC_SUBIDA_MAPA by the same value, so
// uploads and lookups must both use it.
const char* const kNo = "{0A1B2C3D-0000-4000-8000-00000000BEEF}";

// A missing row gives an empty string and a null column gives "<null>", so a test can tell the two
// apart.
std::string Um(fb::TConexao& aConexao, const std::string& aSql) {
  fb::TComando q(aConexao, nullptr, aSql);
  q.Abrir();
  if (!q.Proximo()) return {};
  return q.Campo(std::size_t{0}).EhNulo() ? "<null>" : q.Campo(std::size_t{0}).ComoTexto();
}

// Text that is not a number, as Um returns for no row or for null, makes stoll throw, so missing
// data stops the test instead of reading as 0.
std::int64_t Num(fb::TConexao& aConexao, const std::string& aSql) { return std::stoll(Um(aConexao, aSql)); }
double Real(fb::TConexao& aConexao, const std::string& aSql) { return std::stod(Um(aConexao, aSql)); }

void Rodar(fb::TConexao& aConexao, const std::string& aSql) {
  fb::TComando q(aConexao, nullptr, aSql);
  q.Executar();
}

// One point-of-sale transaction in the copy.
void NoCaixa(fb::TConexao& aConexao, const V& aComandos) {
  // One transaction for all the commands, so the journal holds them as a single unit that one call
  // of Subir sends up.
  fb::TTransacao tx(aConexao);
  for (const auto& c : aComandos) aConexao.ExecutarDireto(c, &tx);
  tx.Commit();
}

// Counts the log lines that contain every piece, in whatever order. The log grows through the
// whole suite, so callers include the row's code to count their own lines alone.
int ContarNoLog(const V& aPedacos) {
  int n = 0;
  std::ifstream f(ArquivoDoLog("Corvane"));
  for (std::string l; std::getline(f, l);) {
    bool todas = true;
    for (const auto& p : aPedacos) todas = todas && l.find(p) != std::string::npos;
    n += todas;
  }
  return n;
}

// The fixture is itself the state of the download: it inherits the log position and the queue of
// keys to redo, and Passo hands that base to each pass. A new fixture object per test gives new
// state, while the databases and connections are static, so rows written by one test are still
// there for the next.
class Armada : public ::testing::Test, protected TEstadoDescida {
 protected:
  static void SetUpTestSuite() {
    FPasta = plataforma::CriarPastaTemporaria("corvane_armada_");
    DefinirPastaDoPrograma(FPasta);
    plataforma::CriarPastas(FPasta + "/Copia");
    AdotarPolitica(false);
    AdotarCatalogo(false);
    FBancoServ = std::make_unique<ferramentas::TBancoTemporario>(teste::BancoDeTeste("servidor"));
    FBancoCopia = std::make_unique<ferramentas::TBancoTemporario>(teste::BancoDeTeste("copia"));
    // The tests read and write the server through this connection, apart from FServ, which belongs
    // to the code under test.
    FOlhar = std::make_unique<fb::TConexao>();
    FOlhar->Conectar(FBancoServ->Parametros());
    loja::CriarLoja(*FOlhar);
    // The copy: the same store data, its triggers recorded and switched off,
    // the journal installed, then armed; the worker's session writes
    // without being journaled.
    FMotor = std::make_unique<fb::TConexao>();
    FMotor->Conectar(FBancoCopia->Parametros());
    loja::CriarLoja(*FMotor);
    // A copy has no foreign keys (rows come down in any order).
    for (const auto& l : teste::LinhasDaConsulta(*FMotor,
                                "select trim(RDB$CONSTRAINT_NAME), trim(RDB$RELATION_NAME) from "
                                "RDB$RELATION_CONSTRAINTS where RDB$CONSTRAINT_TYPE = 'FOREIGN KEY'")) {
      // Each line holds name, bar, table and a closing bar. For "FK_X|CAIXA|" the size is 11 and p
      // is 4, so the table is the 11 - 4 - 2 = 5 characters from position 5.
      const auto p = l.find('|');
      Rodar(*FMotor, "alter table " + Aspas(l.substr(p + 1, l.size() - p - 2)) + " drop constraint " +
                         Aspas(l.substr(0, p)));
    }
    teste::InstalarDiarioNaLoja(*FMotor);
    Armar(*FMotor, "teste da descida armada", "");
    FServ = std::make_unique<fb::TConexao>();
    FServ->Conectar(FBancoServ->Parametros());
    // Read committed lets this one long-lived transaction see what FOlhar commits between passes;
    // a snapshot would keep showing the server as it was at suite setup.
    FLeitura = std::make_unique<fb::TTransacao>(
        *FServ, fb::TOpcoesTransacao{fb::TIsolamento::tiLeituraConfirmada, true});
    // A second session on the copy, for the cash register: what it writes is journaled, unlike
    // what FMotor writes, so tests choose between the two by whether a change has to go up.
    FCaixa = std::make_unique<fb::TConexao>();
    FCaixa->Conectar(FBancoCopia->Parametros());
    FPdv = std::make_unique<loja::TPdv>(*FCaixa, "CAIXA01");
  }
  static void TearDownTestSuite() {
    // Dependents go first: the simulator before its connection, the read transaction before FServ,
    // and the connections before the temporary databases they are attached to.
    FPdv.reset();
    FCaixa.reset();
    FLeitura.reset();
    FServ.reset();
    FMotor.reset();
    FOlhar.reset();
    FBancoCopia.reset();
    FBancoServ.reset();
    DefinirPastaDoPrograma({});
    // Setting CORVANE_GUARDAR to anything keeps the folder, with its log and queue file, for a
    // look after the run.
    if (!std::getenv("CORVANE_GUARDAR")) plataforma::ApagarPasta(FPasta);
  }

  void SetUp() override {
    AdotarPolitica(false);
    AdotarCatalogo(false);
    // Nothing pending in the copy; the download starts at the end of the log.
    Rodar(*FMotor, "update SYNC_LOCAL_TX set ESTADO = 'S' where ESTADO <> 'S'");
    S = NovaSubida();
    // A gen_id step of 0 reads the generator without moving it. All three marks start there, so
    // the log entries of earlier tests are not replayed.
    Baixo = MaiorVisto = BaixoGravado = Num(*FOlhar, "select gen_id(GEN_SYNC_LOG, 0) from rdb$database");
  }
  void TearDown() override { S.reset(); }

  static std::unique_ptr<TSubidaLocal> NovaSubida() {
    return std::make_unique<TSubidaLocal>(*FServ, *FMotor, kNo, "CAIXA01");
  }

  // Sends exactly one transaction, so a test that made three calls it three times. A failed ASSERT
  // here returns from this helper only, not from the test that called it.
  void Subir() {
    std::string d;
    ASSERT_EQ(S->SubirUma(d), dsSubiu) << d;
  }

  // The rules on the test's connections, with the test's fields.
  std::unique_ptr<TDescidaArmada> Regras(TCopiaDeTabelas& aTabelas) {
    // The rules get the fixture's own Refazer, so a key they queue is still there for the next
    // pass, and Estado likewise outlives the rules object.
    TAmbienteArmado a{.Servidor = *FServ, .Leitura = *FLeitura, .Copia = *FMotor, .Tabelas = aTabelas,
                      .Refazer = Refazer, .NoId = kNo, .Computador = "CAIXA01"};
    // Has to be set before the struct is moved into the rules; the flag lets a test see that the
    // rules asked for the upload to go on.
    a.LiberarSubida = [this] { SubidaLiberada = true; };
    return std::make_unique<TDescidaArmada>(Estado, std::move(a));
  }

  // One armed pass, as the worker runs it; the keys that went in groups.
  std::size_t Passo() {
    // The copier is new in each pass, but Memoria is shared by the suite, so what it remembers of
    // the copy carries over.
    TCopiaDeTabelas tabelas(*FServ, *FLeitura, *FMotor, Memoria);
    tabelas.Armada = true;
    tabelas.NoId = kNo;
    auto regras = Regras(tabelas);
    // Preparar comes before the next line because the rules fill the shared Estado, and the copier
    // must receive the copy's identity as it stands after the preparation.
    regras->Preparar();
    tabelas.CopiaId = Estado.CopiaId;
    TAmbienteDescida a{.Servidor = *FServ, .Leitura = *FLeitura, .Copia = *FMotor, .Tabelas = tabelas,
                       .PastaCopia = FPasta + "/Copia/"};
    a.Armada = true;
    // A plain pointer: regras is declared before d, so it is destroyed after it and stays valid
    // for the whole pass.
    a.Armadas = regras.get();
    // The cast passes the fixture's base by reference, so the position and the queue that the pass
    // leaves are what the next Passo starts from.
    TDescida d(static_cast<TEstadoDescida&>(*this), std::move(a));
    try {
      d.AplicarDescida();
    } catch (...) {
      // The rules are closed on both paths, here as failed, and the exception goes on so that the
      // test still fails.
      regras->Encerrar(false);
      throw;
    }
    regras->Encerrar(true);
    return d.EmGrupo();
  }

  // The key is the one the download works with. For a twin that is the server's code, not the
  // copy's, and for CRECEBER it is the client, so a receivable of client 4 waits under "4".
  bool NaFila(const std::string& aTabela, const std::string& aChave) const {
    return std::find(Refazer.begin(), Refazer.end(), TItemRegistro{IndiceCatalogo(aTabela), TChave(aChave)}) !=
           Refazer.end();
  }

  // The server code a copy code went up with (0 when not mapped).
  static std::int64_t Mapa(const std::string& aTabela, std::int64_t aLocal) {
    const std::string v =
        Um(*FOlhar, "select CODIGO_SERVIDOR from SYNC_SUBIDA_MAPA where NO_ID = '" + std::string(kNo) +
                        "' and TABELA = '" + aTabela + "' and CODIGO_LOCAL = " + std::to_string(aLocal));
    // No row and a null both become 0, so callers can test for a code above 0. A negative code
    // passes through unchanged; it marks a twin that was deleted on the server.
    return v.empty() || v == "<null>" ? 0 : std::stoll(v);
  }

  // A sale made in the copy, uploaded, and the upload's own log entries
  // taken in by a pass: the sale's local code and its server twin's.
  std::pair<std::int64_t, std::int64_t> VendaQueSubiu(loja::TPedidoVenda aPedido = {}) {
    const auto venda = FPdv->Vender(aPedido);
    Subir();
    Passo();
    const std::int64_t s = Mapa("VENDAS_MASTER", venda.Venda);
    // EXPECT rather than ASSERT, because a fatal check cannot be used in a function that returns a
    // value.
    EXPECT_GT(s, 0);
    return {venda.Venda, s};
  }

  // Joins the compared columns into one string, so a local row and its twin can be matched
  // although their codes differ. The coalesce calls matter because a single null operand makes the
  // whole concatenation null.
  static std::string Venda(fb::TConexao& c, std::int64_t aCodigo) {
    return Um(c, "select coalesce(COMPUTADOR, '') || '|' || coalesce(DESCONTO, 0) || '|' || TOTAL || '|' || "
                 "SITUACAO || '|' || FKCLIENTE from VENDAS_MASTER where CODIGO = " +
                     std::to_string(aCodigo));
  }

  inline static std::string FPasta;
  inline static std::unique_ptr<ferramentas::TBancoTemporario> FBancoServ, FBancoCopia;
  inline static std::unique_ptr<fb::TConexao> FOlhar, FMotor, FServ, FCaixa;
  inline static std::unique_ptr<fb::TTransacao> FLeitura;
  inline static std::unique_ptr<loja::TPdv> FPdv;
  // Static like the connections, so each TCopiaDeTabelas built by a test works with the same
  // memory.
  inline static TMemoriaDaCopia Memoria;

  // Made anew in SetUp and released in TearDown, while the connections it refers to live on with
  // the suite.
  std::unique_ptr<TSubidaLocal> S;
  TEstadoArmado Estado;
  bool SubidaLiberada = false;
};

TEST_F(Armada, VendaQueSubiuRecebeAMudancaDoServidorSemSegundaLinha) {
  const auto [local, servidor] = VendaQueSubiu();
  // The pass inside VendaQueSubiu has already read the log entries of the upload, and they must
  // not have created a second row under the server's code.
  EXPECT_EQ(Um(*FMotor, "select count(*) from VENDAS_MASTER where CODIGO = " + std::to_string(servidor)), "0");

  Rodar(*FOlhar, "update VENDAS_MASTER set COMPUTADOR = 'GERENCIA', DESCONTO = 1.5 where CODIGO = " +
                     std::to_string(servidor));
  Passo();
  // The server changed the row under its own code; the copy must show the change under the local
  // one.
  EXPECT_EQ(Venda(*FMotor, local), Venda(*FOlhar, servidor));
  EXPECT_EQ(Um(*FMotor, "select COMPUTADOR from VENDAS_MASTER where CODIGO = " + std::to_string(local)), "GERENCIA");
  EXPECT_EQ(Um(*FMotor, "select count(*) from VENDAS_MASTER where CODIGO = " + std::to_string(servidor)), "0");
  EXPECT_EQ(ContarNoLog({"[INFO ]", "| gemea |",
                         "VENDAS_MASTER " + std::to_string(local) + " (no servidor, " + std::to_string(servidor) +
                             "): a mudanca do servidor chegou a linha do caixa"}),
            1);
  // The sale had nothing waiting to go up, so the change was applied at once and no key was left
  // for later.
  EXPECT_TRUE(Refazer.empty());
}

TEST_F(Armada, MudancaDoServidorEsperaASubidaDaMudancaDoCaixa) {
  const auto [local, servidor] = VendaQueSubiu();
  const std::string l = std::to_string(local), s = std::to_string(servidor);
  // Kept to prove that the server's new value stays out while the local change is waiting.
  const std::string antes = Um(*FMotor, "select coalesce(COMPUTADOR, '') from VENDAS_MASTER where CODIGO = " + l);
  // The cash register changes the sale again; the server changes it too.
  NoCaixa(*FCaixa, {"update VENDAS_MASTER set DESCONTO = 2 where CODIGO = " + l});
  Rodar(*FOlhar, "update VENDAS_MASTER set COMPUTADOR = 'GERENCIA' where CODIGO = " + s);
  // The second pass finds no new log entry for the sale, so it shows that the queue alone keeps
  // the row waiting and that a retry does not overwrite the local change.
  for (int passo = 0; passo < 2; ++passo) {
    Passo();
    EXPECT_EQ(Um(*FMotor, "select coalesce(COMPUTADOR, '') || '|' || DESCONTO from VENDAS_MASTER where CODIGO = " +
                              l),
              antes + "|2.00")
        << passo;
    EXPECT_TRUE(NaFila("VENDAS_MASTER", s)) << passo;
    // The wait is recorded under the server's code, and the entry must be gone once the row has
    // come down.
    EXPECT_EQ(Estado.R3Gemeas.count(ChaveGemea("VENDAS_MASTER", servidor)), 1u) << passo;
  }
  EXPECT_GE(Estado.GemeasEspera, 1);
  // After the upload of the cash register's change the server's row comes
  // down again (the upload wrote the copy's row over it: last writer).
  Subir();
  Passo();
  EXPECT_EQ(Venda(*FMotor, local), Venda(*FOlhar, servidor));
  EXPECT_FALSE(NaFila("VENDAS_MASTER", s));
  EXPECT_EQ(Estado.R3Gemeas.count(ChaveGemea("VENDAS_MASTER", servidor)), 0u);
}

TEST_F(Armada, ItemDoServidorNumDocumentoDoCaixaChegaESai) {
  const auto [local, servidor] = VendaQueSubiu();
  const std::string s = std::to_string(servidor);
  Rodar(*FOlhar, "insert into VENDAS_DETALHE (FKVENDA, ITEM, FKPRODUTO, DESCRICAO, QTD, PRECO, TOTAL) values (" + s +
                     ", 99, 3, 'brinde', 1, 0, 0)");
  // The insert leaves CODIGO to the server, so the new row is found again by its unusual item
  // number.
  const std::int64_t item = Num(*FOlhar, "select max(CODIGO) from VENDAS_DETALHE where ITEM = 99 and FKVENDA = " + s);
  // An item added on the server to a server document stays out of the copy.
  const std::int64_t outraVenda = Num(*FOlhar, "select min(CODIGO) from VENDAS_MASTER");
  Rodar(*FOlhar, "insert into VENDAS_DETALHE (FKVENDA, ITEM, FKPRODUTO, DESCRICAO, QTD, PRECO, TOTAL) values (" +
                     std::to_string(outraVenda) + ", 98, 3, 'alheio', 1, 0, 0)");
  const std::int64_t alheio = Num(*FOlhar, "select max(CODIGO) from VENDAS_DETALHE where ITEM = 98");
  Passo();
  // The item keeps the server's code, but its FKVENDA is rewritten to the sale's local code; with
  // the server's code it would hang from a document the copy does not have.
  EXPECT_EQ(Um(*FMotor, "select FKVENDA || '|' || DESCRICAO from VENDAS_DETALHE where CODIGO = " +
                            std::to_string(item)),
            std::to_string(local) + "|brinde");
  EXPECT_EQ(Um(*FMotor, "select count(*) from VENDAS_DETALHE where CODIGO = " + std::to_string(alheio)), "0");
  EXPECT_EQ(ContarNoLog({"| filho do servidor |", "VENDAS_DETALHE " + std::to_string(item) +
                                                      ", do servidor, no documento " + std::to_string(local) +
                                                      " deste caixa: chegou a copia"}),
            1);

  // The delete arrives with the code of a row that exists in the copy only because the server put
  // it there, so it is removed from the copy too.
  Rodar(*FOlhar, "delete from VENDAS_DETALHE where CODIGO = " + std::to_string(item));
  Passo();
  EXPECT_EQ(Um(*FMotor, "select count(*) from VENDAS_DETALHE where CODIGO = " + std::to_string(item)), "0");
  EXPECT_EQ(ContarNoLog({"| filho do servidor |", "VENDAS_DETALHE " + std::to_string(item) + " saiu do documento " +
                                                      std::to_string(local) + " deste caixa no servidor: saiu da copia"}),
            1);
  // The sale's own items are still the copy's.
  EXPECT_EQ(Um(*FMotor, "select count(*) from VENDAS_DETALHE where FKVENDA = " + std::to_string(local)), "1");
}

// The stock of a product (a dlSoma column) after each step is the server's
// value plus the cash register's deltas not uploaded yet.
TEST_F(Armada, SaldoEhOServidorMaisOsDeltasPorSubir) {
  const std::string p = "11";
  struct TPasso {
    const char* Nome;
    const char* NoServidor;  // an update of PRODUTO p on the server
    const char* NoCaixa;     // the same in the copy, journaled
    bool Sobe;               // the oldest pending transaction goes up
  };
  // With a starting stock of 100, the first sale leaves server 100 and copy 98. Receiving 10 gives
  // 110 and 108, and the next sale 110 and 107 with -3 waiting. Once the first sale goes up the
  // server has 108, -1 is waiting and the copy stays at 107.
  const TPasso passos[] = {
      {"caixa vende 2", nullptr, "QTD_ATUAL - 2", false},
      {"servidor recebe 10", "QTD_ATUAL + 10", nullptr, false},
      {"caixa vende 1", nullptr, "QTD_ATUAL - 1", false},
      {"primeira sobe", nullptr, nullptr, true},
      {"servidor vende 3", "QTD_ATUAL - 3", nullptr, false},
      {"caixa vende 0.5 e servidor recebe 4", "QTD_ATUAL + 4", "QTD_ATUAL - 0.5", false},
      {"segunda sobe", nullptr, nullptr, true},
      {"terceira sobe", nullptr, nullptr, true},
      {"servidor recebe 1", "QTD_ATUAL + 1", nullptr, false},
  };
  // Parked transactions (C) count as well as pending ones (P), because neither has reached the
  // server; the coalesce gives 0 when nothing is waiting.
  const std::string porSubir =
      "select coalesce(sum(s.DELTA), 0) from SYNC_LOCAL_TX x join SYNC_LOCAL_SOMA s on s.TX_ID = x.ID where "
      "x.ESTADO in ('P', 'C') and s.TABELA = 'PRODUTO' and s.CHAVE = '" + p + "' and s.COLUNA = 'QTD_ATUAL'";
  for (const auto& passo : passos) {
    // A null expression means that this side does nothing in the step, so one step can move the
    // server, the copy, both or neither.
    if (passo.NoServidor)
      Rodar(*FOlhar, "update PRODUTO set QTD_ATUAL = " + std::string(passo.NoServidor) + " where CODIGO = " + p);
    if (passo.NoCaixa)
      NoCaixa(*FCaixa, {"update PRODUTO set QTD_ATUAL = " + std::string(passo.NoCaixa) + " where CODIGO = " + p});
    if (passo.Sobe) Subir();
    // A pass follows every step, including those where only the copy changed, so the balance is
    // checked after each move and not just at the end.
    Passo();
    const double servidor = Real(*FOlhar, "select QTD_ATUAL from PRODUTO where CODIGO = " + p);
    // The quantities are read as doubles, so they are compared within a small tolerance.
    EXPECT_NEAR(Real(*FMotor, "select QTD_ATUAL from PRODUTO where CODIGO = " + p),
                servidor + Real(*FMotor, porSubir), 1e-9)
        << passo.Nome;
  }
  // With every delta uploaded, the last comparison in the loop was between the copy and the bare
  // server value.
  EXPECT_EQ(Real(*FMotor, porSubir), 0);
}

TEST_F(Armada, ContadorNaoDesceETomadaComDiarioFicaComoEsta) {
  // CONTADOR_FISCAL (dlMaximo): the server's lower number does not come down.
  const std::string chave = "FKEMPRESA = 2 and MODELO = '65' and SERIE = '5'";
  const std::string ultimo = "select ULTIMO_NUMERO from CONTADOR_FISCAL where " + chave;
  ASSERT_NE(Um(*FOlhar, ultimo), "");
  // The copy goes 50 ahead and the server only 1, so with a start of 100 the server's 101 must not
  // replace the copy's 150.
  NoCaixa(*FCaixa, {"update CONTADOR_FISCAL set ULTIMO_NUMERO = ULTIMO_NUMERO + 50 where " + chave});
  const std::int64_t noCaixa = Num(*FMotor, ultimo);
  Rodar(*FOlhar, "update CONTADOR_FISCAL set ULTIMO_NUMERO = ULTIMO_NUMERO + 1 where " + chave);
  // ORCAMENTO (dlToma): a row the cash register took stays as it left it.
  const std::string orc = Um(*FOlhar, "select first 1 CODIGO from ORCAMENTO order by CODIGO");
  ASSERT_FALSE(orc.empty());
  NoCaixa(*FCaixa, {"update ORCAMENTO set SITUACAO = 'F' where CODIGO = " + orc});
  Rodar(*FOlhar, "update ORCAMENTO set SITUACAO = 'C' where CODIGO = " + orc);
  Passo();
  EXPECT_EQ(Num(*FMotor, ultimo), noCaixa);
  EXPECT_EQ(Um(*FMotor, "select SITUACAO from ORCAMENTO where CODIGO = " + orc), "F");
  // The server's change is not lost: the key stays queued until the journal of the row has gone
  // up.
  EXPECT_TRUE(NaFila("ORCAMENTO", orc));
  // A higher number on the server comes down.
  Rodar(*FOlhar, "update CONTADOR_FISCAL set ULTIMO_NUMERO = " + std::to_string(noCaixa + 10) + " where " + chave);
  Passo();
  // No upload ran between the two passes, so for this table the greater number alone decides and
  // the waiting journal does not hold the row back.
  EXPECT_EQ(Num(*FMotor, ultimo), noCaixa + 10);
}

TEST_F(Armada, TerminalDesteCaixaGuardaContingenciaEEmpresa) {
  // Written through FMotor, so no journal entry protects the row; what keeps these two columns has
  // to be the rule for this register's own terminal.
  Rodar(*FMotor, "update VENDAS_TERMINAIS set CONTINGENCIA = 'S', EMPRESA_ATIVA = 2 where NOME = 'CAIXA01'");
  Rodar(*FOlhar, "update VENDAS_TERMINAIS set CONTINGENCIA = 'N', EMPRESA_ATIVA = 1, IMPRESSORA = 'Nova' where NOME "
                 "in ('CAIXA01', 'CAIXA02')");
  // Gives CAIXA02 the value S on the server alone, so the comparison below also proves that
  // another terminal's CONTINGENCIA does come down.
  Rodar(*FOlhar, "update VENDAS_TERMINAIS set CONTINGENCIA = 'S' where NOME = 'CAIXA02'");
  Passo();
  const std::string linha =
      "select CONTINGENCIA || '|' || EMPRESA_ATIVA || '|' || IMPRESSORA from VENDAS_TERMINAIS where NOME = ";
  // The protection goes by column, not by row: CONTINGENCIA and EMPRESA_ATIVA keep the local
  // values while IMPRESSORA still takes the server's.
  EXPECT_EQ(Um(*FMotor, linha + "'CAIXA01'"), "S|2|Nova");
  EXPECT_EQ(Um(*FMotor, linha + "'CAIXA02'"), Um(*FOlhar, linha + "'CAIXA02'"));
}

TEST_F(Armada, ReceberDoCaixaSegueOServidorEClientesVaoEmGrupo) {
  loja::TPedidoVenda pedido;
  pedido.Forma = 5;
  pedido.Cliente = 4;
  const auto venda = FPdv->Vender(pedido);
  // The rest of the test needs the receivable that this form of payment creates, so it stops here
  // without one.
  ASSERT_GT(venda.Receber, 0);
  Subir();
  Passo();
  const std::int64_t sr = Mapa("CRECEBER", venda.Receber);
  ASSERT_GT(sr, 0);
  const std::string local = "select VL_RESTANTE || '|' || SITUACAO from CRECEBER where CODIGO = " +
                            std::to_string(venda.Receber);
  // A payment on the server, and balance moves of other clients in the same pass.
  Rodar(*FOlhar, "update CRECEBER set VL_RESTANTE = 0, SITUACAO = 'P' where CODIGO = " + std::to_string(sr));
  // Setting DOC to itself changes no data, but it is still an update and reaches the log. It
  // brings in two clients other than 4, so the pass has several keys to group.
  Rodar(*FOlhar, "update CRECEBER set DOC = DOC where FKCLIENTE in (select distinct FKCLIENTE from CRECEBER "
                 "where FKCLIENTE <> 4 rows 2)");
  EXPECT_GE(Passo(), 2u);
  EXPECT_EQ(Um(*FMotor, local), "0.00|P");
  // The copy changes its receivable: its client waits while that is not up.
  NoCaixa(*FCaixa, {"update CRECEBER set HISTORICO = 'renegociado' where CODIGO = " + std::to_string(venda.Receber)});
  Rodar(*FOlhar, "update CRECEBER set SITUACAO = 'A' where CODIGO = " + std::to_string(sr));
  Passo();
  EXPECT_EQ(Um(*FMotor, local), "0.00|P");
  // The queue holds the client's code, not the receivable's, because these rows come down one
  // client at a time.
  EXPECT_TRUE(NaFila("CRECEBER", "4"));
  Subir();
  Passo();
  // Compared with the server as it is now, not with a fixed value, since the upload wrote to that
  // same row before the pass.
  EXPECT_EQ(Um(*FMotor, local), Um(*FOlhar, "select VL_RESTANTE || '|' || SITUACAO from CRECEBER where CODIGO = " +
                                                std::to_string(sr)));
  EXPECT_FALSE(NaFila("CRECEBER", "4"));
}

// A row the cash register journals after the pass was prepared is still
// protected: the conditions sit inside the writes.
TEST_F(Armada, DiarioDepoisDoPreparoTambemProtege) {
  loja::TPedidoVenda pedido;
  pedido.Forma = 5;
  pedido.Cliente = 7;
  const auto venda = FPdv->Vender(pedido);
  Subir();
  Passo();
  const std::int64_t sr = Mapa("CRECEBER", venda.Receber);
  ASSERT_GT(sr, 0);
  Rodar(*FOlhar, "update CRECEBER set VL_RESTANTE = 1 where CODIGO = " + std::to_string(sr));
  // The pass is taken apart by hand so that the cash register can write between Preparar and the
  // write of the balance, a moment that Passo gives no way to reach.
  TCopiaDeTabelas tabelas(*FServ, *FLeitura, *FMotor, Memoria);
  auto regras = Regras(tabelas);
  regras->Preparar();
  const std::string receber = std::to_string(venda.Receber);
  EXPECT_FALSE(regras->PendenteNaCopia(IndiceCatalogo("CRECEBER"), TChave(receber)));
  NoCaixa(*FCaixa, {"update CRECEBER set VL_RESTANTE = 3 where CODIGO = " + receber});
  // The answer changed without another Preparar, so the question is put to the journal as it
  // stands and not only to what was read at the start.
  EXPECT_TRUE(regras->PendenteNaCopia(IndiceCatalogo("CRECEBER"), TChave(receber)));
  // Would bring down the server's 1 for client 7 if the condition were checked only during the
  // preparation; the copy must keep its 3.
  regras->DepoisDoSaldo(IndiceCatalogo("CRECEBER"), 7);
  EXPECT_EQ(Um(*FMotor, "select VL_RESTANTE from CRECEBER where CODIGO = " + receber), "3.00");
  // Once it is up, the server's value comes down.
  Subir();
  // Written after the upload, which sent the copy's row to the server, so the 2 is the newest
  // value on both sides.
  Rodar(*FOlhar, "update CRECEBER set VL_RESTANTE = 2 where CODIGO = " + std::to_string(sr));
  Passo();
  EXPECT_EQ(Um(*FMotor, "select VL_RESTANTE from CRECEBER where CODIGO = " + receber), "2.00");
}

// A master changed on the server replaces its children in the copy, but not
// a child the cash register journaled and has not uploaded.
TEST_F(Armada, FilhoComDiarioFicaQuandoOMestreDesce) {
  const std::string orc = Um(*FOlhar, "select first 1 CODIGO from ORCAMENTO where SITUACAO = 'F' order by CODIGO");
  ASSERT_FALSE(orc.empty());
  // Both codes lie just below 2,000,000,000, where the local ranges begin, so they look like rows
  // that came from the server.
  const std::string item = "1999999001", alheio = "1999999002";
  Rodar(*FMotor, "insert into ORCAMENTO_ITEM (CODIGO, FK_ORCAMENTO, FKPRODUTO, QTD, PRECO, TOTAL) values (" + item +
                     ", " + orc + ", 1, 1, 1, 1)");
  Rodar(*FMotor, "insert into ORCAMENTO_ITEM (CODIGO, FK_ORCAMENTO, FKPRODUTO, QTD, PRECO, TOTAL) values (" +
                     alheio + ", " + orc + ", 1, 1, 1, 1)");
  // Only the first is journaled (a transaction parked for the manager).
  Rodar(*FMotor, "insert into SYNC_LOCAL_TX (ID, UUID, ESTADO, SEQ) values ((select coalesce(max(ID), 0) + 1000 from "
                 "SYNC_LOCAL_TX), '{FILHO}', 'C', (select coalesce(max(SEQ), 0) + 1000 from SYNC_LOCAL_TX))");
  // The entry is tied to the transaction by its UUID and names the child by table and key, which
  // is how the download recognizes the row as protected.
  Rodar(*FMotor, "insert into SYNC_LOCAL_LINHA (ID, TX_ID, TABELA, CHAVE, OPERACAO) values ((select coalesce(max(ID), "
                 "0) + 1000 from SYNC_LOCAL_LINHA), (select ID from SYNC_LOCAL_TX where UUID = '{FILHO}'), "
                 "'ORCAMENTO_ITEM', '" + item + "', 'I')");
  // Touches only the master; its change is what makes the pass replace all the children in the
  // copy.
  Rodar(*FOlhar, "update ORCAMENTO set TOTAL = TOTAL + 1 where CODIGO = " + orc);
  Passo();
  EXPECT_EQ(Um(*FMotor, "select TOTAL from ORCAMENTO where CODIGO = " + orc),
            Um(*FOlhar, "select TOTAL from ORCAMENTO where CODIGO = " + orc));
  EXPECT_EQ(Um(*FMotor, "select count(*) from ORCAMENTO_ITEM where CODIGO = " + item), "1");
  EXPECT_EQ(Um(*FMotor, "select count(*) from ORCAMENTO_ITEM where CODIGO = " + alheio), "0");
  // The server's children plus the one protected row: the unjournaled extra is gone and nothing
  // was duplicated.
  EXPECT_EQ(Um(*FMotor, "select count(*) from ORCAMENTO_ITEM where FK_ORCAMENTO = " + orc),
            std::to_string(Num(*FOlhar, "select count(*) from ORCAMENTO_ITEM where FK_ORCAMENTO = " + orc) + 1));
  // The made-up journal goes, so later tests find the journal's own numbers.
  Rodar(*FMotor, "delete from SYNC_LOCAL_LINHA where TX_ID = (select ID from SYNC_LOCAL_TX where UUID = '{FILHO}')");
  Rodar(*FMotor, "delete from SYNC_LOCAL_TX where UUID = '{FILHO}'");
  Rodar(*FMotor, "delete from ORCAMENTO_ITEM where CODIGO = " + item);
}

TEST_F(Armada, GemeaApagadaNoServidorMarcaOMapa) {
  const auto [local, servidor] = VendaQueSubiu();
  const std::string s = std::to_string(servidor);
  // Runs on the server in spite of the helper's name. The children go first because the server,
  // unlike the copy, keeps its foreign keys, and the single transaction makes the deletes arrive
  // together.
  NoCaixa(*FOlhar, {"delete from VENDAS_DETALHE where FKVENDA = " + s, "delete from VENDAS_FPG where VENDAS_MASTER = " + s,
                    "delete from CRECEBER where FK_VENDA = " + s, "delete from VENDAS_MASTER where CODIGO = " + s});
  Passo();
  // The map row is kept with its sign turned, so the pair is still known but no longer points to a
  // row on the server.
  EXPECT_EQ(Mapa("VENDAS_MASTER", local), -servidor);
  EXPECT_TRUE(SubidaLiberada);
  // The register's own sale is not deleted along with its twin.
  EXPECT_EQ(Um(*FMotor, "select count(*) from VENDAS_MASTER where CODIGO = " + std::to_string(local)), "1");
  EXPECT_EQ(ContarNoLog({"[AVISO]", "| gemea apagada no servidor |",
                         "VENDAS_MASTER " + std::to_string(local) + " (no servidor, " + s +
                             ") apagada no servidor: o mapa dela passa a apontar para fora do servidor (-" + s + ")"}),
            1);
}

// The copy deleted its own sale and that delete went up: the server's
// delete is the copy's own, and the map is left as it is.
TEST_F(Armada, ApagadaPeloCaixaNaoMarcaOMapa) {
  const auto [local, servidor] = VendaQueSubiu();
  const std::string l = std::to_string(local);
  // No foreign keys force this order in the copy, but the upload repeats the deletes on the
  // server, where they do.
  NoCaixa(*FCaixa, {"delete from VENDAS_DETALHE where FKVENDA = " + l, "delete from VENDAS_FPG where VENDAS_MASTER = " + l,
                    "delete from VENDAS_MASTER where CODIGO = " + l});
  Subir();
  ASSERT_EQ(Um(*FOlhar, "select count(*) from VENDAS_MASTER where CODIGO = " + std::to_string(servidor)), "0");
  Passo();
  // The code stays positive, which sets this case apart from a twin deleted by someone else on the
  // server.
  EXPECT_EQ(Mapa("VENDAS_MASTER", local), servidor);
  // The space after the code ends the number, so a longer code that begins with the same digits
  // would not match.
  EXPECT_EQ(ContarNoLog({"| gemea apagada no servidor |", "VENDAS_MASTER " + l + " "}), 0);
}

TEST_F(Armada, DescarteDoGerenteDevolveAsLinhasDoServidor) {
  const auto [local, servidor] = VendaQueSubiu();
  const std::string l = std::to_string(local), p = "12";
  // Takes a code without making a sale, for a master row that is inserted by hand and never goes
  // up.
  const std::int64_t nova = FPdv->ProximoCodigo("VENDAS_MASTER", 1);
  // One transaction with the three cases a discard has to treat: a row with a twin, a stock delta
  // and a row the server has never seen.
  NoCaixa(*FCaixa, {"update VENDAS_MASTER set DESCONTO = 5, COMPUTADOR = 'MUDOU' where CODIGO = " + l,
                    "update PRODUTO set QTD_ATUAL = QTD_ATUAL - 1 where CODIGO = " + p,
                    "insert into VENDAS_MASTER (CODIGO, SITUACAO, COMPUTADOR) values (" + std::to_string(nova) +
                        ", 'X', 'CAIXA01')"});
  const std::int64_t tx = Num(*FMotor, "select max(ID) from SYNC_LOCAL_TX");
  const std::string uuid = Um(*FMotor, "select trim(UUID) from SYNC_LOCAL_TX where ID = " + std::to_string(tx));
  // Parked, then discarded by the manager.
  Rodar(*FMotor, "update SYNC_LOCAL_TX set ESTADO = 'C', ERRO = 'conflito' where ID = " + std::to_string(tx));
  ASSERT_TRUE(ResolverTransacao(*FMotor, uuid, "D"));
  {
    // The rules live only for this block, yet the keys they queue stay in the fixture's Refazer,
    // where the next pass finds them.
    TCopiaDeTabelas tabelas(*FServ, *FLeitura, *FMotor, Memoria);
    auto regras = Regras(tabelas);
    regras->Preparar();
    regras->DescartarGemeas(uuid, IdentidadeCopia(*FMotor));
  }
  // The twin is queued by the server's code and the product by its own, which is the same on both
  // sides.
  EXPECT_TRUE(NaFila("VENDAS_MASTER", std::to_string(servidor)));
  EXPECT_TRUE(NaFila("PRODUTO", p));
  EXPECT_EQ(ContarNoLog({"[AVISO]", "| descarte do gerente |",
                         "transacao " + uuid +
                             ": 1 linha(s) que nunca subiram (o servidor nao tem a gemea delas) e 0 cuja gemea saiu "
                             "do servidor ficam na copia como o caixa as deixou"}),
            1);
  Passo();
  EXPECT_EQ(Venda(*FMotor, local), Venda(*FOlhar, servidor));
  // The discarded sale of one unit no longer counts as a waiting delta, so the copy shows the
  // server's stock without it.
  EXPECT_EQ(Um(*FMotor, "select QTD_ATUAL from PRODUTO where CODIGO = " + p),
            Um(*FOlhar, "select QTD_ATUAL from PRODUTO where CODIGO = " + p));
  // The server has no row to bring back here, so the pass leaves the inserted master as the cash
  // register wrote it.
  EXPECT_EQ(Um(*FMotor, "select COMPUTADOR from VENDAS_MASTER where CODIGO = " + std::to_string(nova)), "CAIXA01");
  EXPECT_TRUE(Refazer.empty());
}

TEST_F(Armada, MuitasGemeasVaoEmLotesEContam) {
  std::vector<std::pair<std::int64_t, std::int64_t>> vendas;
  for (int i = 0; i < 25; ++i) {
    const auto v = FPdv->Vender();
    // The second member is filled in after the uploads, when the map knows the server's codes.
    vendas.push_back({v.Venda, 0});
  }
  // Each sale is its own transaction and Subir sends one, so it takes 25 calls; the pass after
  // them absorbs the uploads' log entries, leaving only the update below for the next one.
  for (int i = 0; i < 25; ++i) Subir();
  Passo();
  std::string lista;
  for (auto& [l, s] : vendas) {
    s = Mapa("VENDAS_MASTER", l);
    ASSERT_GT(s, 0);
    // The comma goes before every code but the first, so the in-list has none at either end.
    lista += (lista.empty() ? "" : ",") + std::to_string(s);
  }
  Rodar(*FOlhar, "update VENDAS_MASTER set COMPUTADOR = 'LOTE' where CODIGO in (" + lista + ")");
  Passo();
  for (const auto& [l, s] : vendas) EXPECT_EQ(Venda(*FMotor, l), Venda(*FOlhar, s));
  EXPECT_EQ(Estado.GemeasItens, 25);
  EXPECT_EQ(Estado.GemeasAvulsas, 0);
  // One query fetched the rows of all 25 twins, and none was handled singly; a lookup per sale
  // would show up here as a larger count.
  EXPECT_EQ(Estado.GemeasConsultasLinhas, 1);
  EXPECT_EQ(ContarNoLog({"[INFO ]", "| gemeas em lote |", TextoDasGemeas(Estado)}), 1);
}

// The worker's own armed pass, on the test's connections.
class TCorvaneArmado : public TCorvane {
 public:
  using TCorvane::TCorvane;
  // Opens the worker's connections and its read transaction directly, so one pass can run without
  // the worker's own loop and start-up.
  void Usar(const fb::TParametrosConexao& aServidor, const fb::TParametrosConexao& aCopia) {
    FServidor.Conexao = std::make_unique<fb::TConexao>();
    FServidor.Conexao->Conectar(aServidor);
    FServidor.Leitura = std::make_unique<fb::TTransacao>(
        *FServidor.Conexao, fb::TOpcoesTransacao{fb::TIsolamento::tiLeituraConfirmada, true});
    FCopia.Conexao = std::make_unique<fb::TConexao>();
    FCopia.Conexao->Conectar(aCopia);
    // The variable belongs to this one session, so it has to be set on each new connection to the
    // copy; FCaixa does not receive it, and its writes go on being journaled.
    PrimeiroValor(*FCopia.Conexao,
                  "select rdb$set_context('USER_SESSION', 'SYNC_MOTOR', '1') from rdb$database");
  }
  // Both marks move together, as in SetUp, so the worker neither rereads older entries nor
  // believes it has seen later ones.
  void Posicao(std::int64_t aBaixo) { FDescida.Baixo = FDescida.MaiorVisto = aBaixo; }
  std::int64_t Baixo() const { return FDescida.Baixo; }
  std::string& Papel() { return FLaco.Papel; }
  bool EmDia() const { return FDescida.EmDia; }
  void DescerArmado() { DescerArmada(); }
  const TEstadoArmado& Armado() const { return FArmado; }
  void Descartar(const std::string& aUuid, const std::string& aCopia) { DescartarGemeas(aUuid, aCopia); }
  std::vector<TItemRegistro>& Fila() { return FDescida.Refazer; }
  void ConciliarArmado() {
    // Local mode is switched on by hand because no worker loop has run to enter it.
    FModoLocal.Estado.EmModoLocal = true;
    ConciliarArmada();
  }
};

TEST_F(Armada, PassoArmadoDoTrabalhador) {
  const auto [local, servidor] = VendaQueSubiu();
  TCorvaneArmado t(FPasta + "/Copia", 0, FBancoServ->Parametros().ComoTexto(), "CAIXA01", kNo, "1.0.0.0");
  t.Usar(FBancoServ->Parametros(), FBancoCopia->Parametros());
  t.Papel() = "C";
  // Takes the fixture's position, already moved past the upload's log entries by the pass in
  // VendaQueSubiu.
  t.Posicao(Baixo);
  // A plain row with no twin, changed in the same pass as the sale, so both ways down are covered
  // together.
  Rodar(*FOlhar, "update MARCA set DESCRICAO = 'armada' where CODIGO = 2");
  Rodar(*FOlhar, "update VENDAS_MASTER set COMPUTADOR = 'NO TRABALHADOR' where CODIGO = " + std::to_string(servidor));
  t.DescerArmado();
  EXPECT_TRUE(t.EmDia());
  // The position must reach the current end of the server's log, not just the last entry that
  // concerned these two rows.
  EXPECT_EQ(t.Baixo(), Num(*FOlhar, "select gen_id(GEN_SYNC_LOG, 0) from rdb$database"));
  EXPECT_EQ(Um(*FMotor, "select DESCRICAO from MARCA where CODIGO = 2"), "armada");
  EXPECT_EQ(Venda(*FMotor, local), Venda(*FOlhar, servidor));
  EXPECT_EQ(Um(*FMotor, "select count(*) from VENDAS_MASTER where CODIGO = " + std::to_string(servidor)), "0");
  EXPECT_EQ(t.Armado().CopiaId, IdentidadeCopia(*FMotor));
  // The armed pass does not publish "em dia".
  EXPECT_NE(t.Estado().Estado, "em dia");

  // A discard through the worker queues the twin, on disk too.
  NoCaixa(*FCaixa, {"update VENDAS_MASTER set COMPUTADOR = 'DESCARTADA' where CODIGO = " + std::to_string(local)});
  const std::string uuid = Um(*FMotor, "select trim(UUID) from SYNC_LOCAL_TX where ID = (select max(ID) from "
                                       "SYNC_LOCAL_TX)");
  Rodar(*FMotor, "update SYNC_LOCAL_TX set ESTADO = 'C', ERRO = 'conflito' where UUID = '" + uuid + "'");
  ASSERT_TRUE(ResolverTransacao(*FMotor, uuid, "D"));
  t.Descartar(uuid, IdentidadeCopia(*FMotor));
  // Compares the whole queue, so the sale's twin, under its server code, must be the only key in
  // it.
  EXPECT_EQ(t.Fila(), (std::vector<TItemRegistro>{{IndiceCatalogo("VENDAS_MASTER"), TChave(std::to_string(servidor))}}));
  // With the queue also on disk, the discarded row still comes down if the worker stops before the
  // next pass.
  EXPECT_TRUE(plataforma::ArquivoExiste(FPasta + "/Copia/" + kArquivoFilaDescida));
  t.DescerArmado();
  // The discarded local value gives way to the one the server has held since the first half of the
  // test.
  EXPECT_EQ(Um(*FMotor, "select COMPUTADOR from VENDAS_MASTER where CODIGO = " + std::to_string(local)),
            "NO TRABALHADOR");
  EXPECT_TRUE(t.Fila().empty());
}

TEST_F(Armada, ConciliacaoDoTrabalhadorSeguraAsChavesDoDiario) {
  TCorvaneArmado t(FPasta + "/Copia", 0, FBancoServ->Parametros().ComoTexto(), "CAIXA01", kNo, "1.0.0.0");
  t.Usar(FBancoServ->Parametros(), FBancoCopia->Parametros());
  t.Papel() = "C";
  const std::string conta = Um(*FMotor, "select min(CODIGO) from CONTAS");
  // Through the cash register's connection, so the change is journaled and waits for an upload
  // that this test never runs.
  NoCaixa(*FCaixa, {"update CONTAS set NOME_COMPUTER = 'SEGURA' where CODIGO = " + conta});
  t.ConciliarArmado();
  // The sweep knew the copy and what waits in its journal, as of now.
  EXPECT_EQ(t.Armado().CopiaId, IdentidadeCopia(*FMotor));
  EXPECT_EQ(t.Armado().PendentesCopia.count(ChavePendente("CONTAS", conta)), 1u);
  // The server still holds another value for the account, and the sweep must not put it back while
  // the journal entry is waiting.
  EXPECT_EQ(Um(*FMotor, "select NOME_COMPUTER from CONTAS where CODIGO = " + conta), "SEGURA");
}

}  // namespace
}  // namespace corvane
