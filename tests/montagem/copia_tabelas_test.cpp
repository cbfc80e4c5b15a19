// The table-copy machinery between two small databases of one disposable
// server: "srv" stands for the store server, "cop" for the copy. The
// catalogue in force is replaced by small rows of each class.
#include "sync/copia_tabelas.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>

#include "copy/catalogo.h"
#include "fb/comando.h"
#include "fb/conexao.h"
#include "fb/erro.h"
#include "fb/transacao.h"
#include "support/ambiente_fb.h"
#include "sync/corvane_teste.h"
#include "sync/na_leitura.h"
#include "support/consultas.h"

namespace corvane {
namespace {

using teste::BancoDeTeste;

// Same schema on both sides except where a test says otherwise.
const char* const kEsquema[] = {
    "create table PROD (CODIGO integer not null primary key, NOME varchar(60), "
    "PRECO numeric(15,4), FOTO blob sub_type 0, OBRIG varchar(10) not null, DT date, HR time, "
    "TS timestamp, OBS blob sub_type 1, ATIVO char(1), QTD double precision, GRANDE bigint, "
    "LUCRO computed by (PRECO * 2))",
    "create table VENDA (CODIGO integer not null primary key, SITUACAO char(1))",
    "create table VENDA_ITEM (CODIGO integer not null primary key, FKVENDA integer, "
    "QTD numeric(15,3))",
    "create table CREDITO (CODIGO integer not null primary key, FK_CLIENTE integer, TIPO char(1), "
    "VALOR numeric(15,2), HISTORICO varchar(100) not null, DATA date not null, N integer not null, "
    "MOMENTO timestamp not null, COM_PADRAO integer default 5 not null, LIVRE varchar(5))",
    "create table PAR (A integer not null, B varchar(10) not null, V varchar(20), "
    "constraint PK_PAR primary key (A, B))",
    "create view VW_PROD as select CODIGO from PROD",
    "create table SYNC_SUBIDA_MAPA (NO_ID varchar(38), COPIA varchar(36), TABELA varchar(63), "
    "CODIGO_LOCAL bigint, CODIGO_SERVIDOR bigint, UUID varchar(38))",
};

// Credits ('G') count as positive and other types as negative, summed per client. The sign of the
// sum picks the type and the value goes out unsigned: 100.00 G and 30.00 U give S = 70, so G
// 70.00. A sum of zero yields no row. {C} stands directly after a finished condition, so its
// replacement must be empty or begin with " and ".
const char* const kSintese =
    "select FK_CLIENTE, case when S >= 0 then 'G' else 'U' end as TIPO, abs(S) as VALOR from "
    "(select FK_CLIENTE, sum(case when TIPO = 'G' then VALOR else -VALOR end) as S from CREDITO "
    "where FK_CLIENTE is not null{C} group by FK_CLIENTE) where S <> 0";

// The tests pick these rows by position, so their order must match the enum below. FALTA is in
// neither schema, VW_PROD is a view and ORFA hangs from the absent FALTA: the three exist to be
// refused by ExisteNosDois.
std::vector<TTabelaCopia> CatalogoDeTeste() {
  return {
      {.Nome = "PROD", .Classe = ccCadastro, .Excluir = ",FOTO,OBRIG,"},
      {.Nome = "VENDA", .Classe = ccDocumento, .Filtro = "SITUACAO = 'F'"},
      {.Nome = "VENDA_ITEM", .Classe = ccDocumento, .Mestre = "VENDA", .ColunaMestre = "FKVENDA"},
      {.Nome = "CREDITO", .Classe = ccSaldo, .ColunaCliente = "FK_CLIENTE",
       .ColunasSintese = "FK_CLIENTE,TIPO,VALOR", .Sintese = kSintese},
      {.Nome = "PAR", .Classe = ccRegra},
      {.Nome = "FALTA", .Classe = ccRegra},
      {.Nome = "VW_PROD", .Classe = ccRegra},
      {.Nome = "ORFA", .Classe = ccDocumento, .Mestre = "FALTA", .ColunaMestre = "FK"},
  };
}

// Positions in CatalogoDeTeste, passed wherever the machinery takes a catalogue index. Adding or
// moving a row there means doing the same here.
enum { iProd, iVenda, iItem, iCredito, iPar, iFalta, iVisao, iOrfa };

// Each test gets two fresh databases with the same schema, an open connection to each, and a
// copying machine built over them. The catalogue is a global, so the fixture swaps it for the
// small one and puts it back afterwards.
class CopiaTabelas : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the replacement: TearDown restores it, otherwise tests of the same program that
    // run later would see these eight rows.
    FCatalogoAntes = TabelasCopia;
    TabelasCopia = CatalogoDeTeste();
    FBancoServ = BancoDeTeste("srv");
    FBancoCopia = BancoDeTeste("cop");
    Serv.Conectar(FBancoServ.Parametros());
    Copia.Conectar(FBancoCopia.Parametros());
    for (const char* ddl : kEsquema) {
      Serv.ExecutarDireto(ddl);
      Copia.ExecutarDireto(ddl);
    }
    // One read-only transaction on the server, lent to the machine. Tests that open their own
    // source command on it must also finish it themselves.
    Leitura = std::make_unique<fb::TTransacao>(
        Serv, fb::TOpcoesTransacao{.SomenteLeitura = true});
    Maquina = std::make_unique<TCopiaDeTabelas>(Serv, *Leitura, Copia,
                                                Memoria);
  }
  // The reverse of SetUp: the machine goes before the transaction it was given, and the
  // transaction before the connection it runs on.
  void TearDown() override {
    Maquina.reset();
    Leitura.reset();
    Serv.Desconectar();
    Copia.Desconectar();
    TabelasCopia = FCatalogoAntes;
  }

  static void Rodar(fb::TConexao& aConexao, const std::string& aSql) {
    fb::TComando q(aConexao, nullptr, aSql);
    q.Executar();
  }
  // Reads the first column of the first row. NULL becomes -999999, a value none of the tests
  // expects, so it cannot pass for a real zero. The explicit std::size_t makes the argument a
  // column position; a bare 0 could also be taken for a null pointer.
  static std::int64_t Um(fb::TConexao& aConexao, const std::string& aSql) {
    fb::TComando q(aConexao, nullptr, aSql);
    q.Abrir();
    EXPECT_TRUE(q.Proximo()) << aSql;
    return q.Campo(std::size_t{0}).EhNulo() ? -999999 : q.Campo(std::size_t{0}).ComoInt64();
  }

  // Copies a table inside a snapshot of the server, as the build does.
  std::int64_t Copiar(int aIndice, const std::string& aCondicao = {}) {
    // The copy and the server's count share one snapshot, so rows committed in between cannot make
    // them differ. The count has to come before the Commit that ends it.
    fb::TTransacao retrato(Serv, {.Isolamento = fb::TIsolamento::tiInstantaneo,
                                  .SomenteLeitura = true});
    // Balances are never copied row by row: they are computed on the server, and client 0 asks for
    // all clients. The other classes go through CopiarTabela.
    std::int64_t n = TabelasCopia[aIndice].Classe == ccSaldo
                         ? Maquina->SintetizarSaldo(aIndice, retrato, 0)
                         : Maquina->CopiarTabela(aIndice, retrato, aCondicao);
    // The count takes no condition, so aCondicao must not narrow the rows, or the comparison below
    // fails.
    std::int64_t noServidor = Maquina->ContarNoServidor(aIndice, retrato);
    retrato.Commit();
    EXPECT_EQ(noServidor, n);
    EXPECT_EQ(Maquina->ContarNaCopia(aIndice), n);
    return n;
  }

  teste::TPastaPrograma Pasta;
  // Declared before the connections, so that they are destroyed after them.
  ferramentas::TBancoTemporario FBancoServ, FBancoCopia;
  fb::TConexao Serv, Copia;
  std::unique_ptr<fb::TTransacao> Leitura;
  // What the machine has already learned about tables and columns. It lives in the fixture so that
  // tests can look into it, or clear part of it to force a new question.
  TMemoriaDaCopia Memoria;
  std::unique_ptr<TCopiaDeTabelas> Maquina;
  std::vector<TTabelaCopia> FCatalogoAntes;
};

// ---- texts (no database needed beyond the fixture's objects) -------------

TEST_F(CopiaTabelas, ClausulasDeCadaClasse) {
  // DeOnde selects on the server, Onde delimits the server's rows inside the copy. The copy's text
  // does not repeat the catalogue's filter. It uses the range of codes of the class: documents
  // below 2000000000, balances below zero, and no limit for a register such as PROD.
  struct Caso {
    int Indice;
    std::string Condicao, DeOnde, Onde;
  } casos[] = {
      {iProd, "", " from \"PROD\"", ""},
      {iProd, "CODIGO = 5", " from \"PROD\" where (CODIGO = 5)", " where (CODIGO = 5)"},
      {iVenda, "", " from \"VENDA\" where (SITUACAO = 'F')", " where CODIGO < 2000000000"},
      {iVenda, "CODIGO > 1", " from \"VENDA\" where (SITUACAO = 'F') and (CODIGO > 1)",
       " where CODIGO < 2000000000 and (CODIGO > 1)"},
      {iItem, "",
       " from \"VENDA_ITEM\" join (select CODIGO as M_CODIGO_ from \"VENDA\" where SITUACAO = 'F') "
       "M_ on M_.M_CODIGO_ = \"VENDA_ITEM\".\"FKVENDA\"",
       " where CODIGO < 2000000000"},
      {iCredito, "", " from \"CREDITO\"", " where CODIGO < 0"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(Maquina->DeOndeCopiar(c.Indice, c.Condicao), c.DeOnde) << c.Indice;
    EXPECT_EQ(Maquina->OndeNaCopia(c.Indice, c.Condicao), c.Onde) << c.Indice;
  }
}

// Only the texts are checked, nothing is executed. V comes with a fixed expression, so 'x' is
// written into the statement and V takes no parameter. Passing A and B as the matching columns is
// what turns the insert into an update or insert.
TEST_F(CopiaTabelas, LoteDeLinhasEmUmBloco) {
  fb::TTransacao t(Copia);
  TEscritaEmLote e(Copia, t, "PAR", {{"A", {}, 8, 4}, {"B", {}, 37, 40}, {"V", "'x'", 0, 0}},
                   {"A", "B"}, 4);
  EXPECT_EQ(e.SqlDeUma(),
            "update or insert into \"PAR\" (\"A\", \"B\", \"V\") values (:P0, :P1, 'x') matching "
            "(\"A\", \"B\")");
  // Parameters are named row first, then column: P1_0 is A of the second row. Two rows of two
  // parameters make four question marks, to be filled in that order. Each takes the type of its
  // column.
  EXPECT_EQ(e.SqlDoLote(2),
            "execute block (P0_0 type of column \"PAR\".\"A\" = ?, P0_1 type of column "
            "\"PAR\".\"B\" = ?, P1_0 type of column \"PAR\".\"A\" = ?, P1_1 type of column "
            "\"PAR\".\"B\" = ?) as begin\n"
            "update or insert into \"PAR\" (\"A\", \"B\", \"V\") values (:P0_0, :P0_1, 'x') matching "
            "(\"A\", \"B\");\n"
            "update or insert into \"PAR\" (\"A\", \"B\", \"V\") values (:P1_0, :P1_1, 'x') matching "
            "(\"A\", \"B\");\n"
            "end");
}

// ---- columns, keys, presence ----------------------------------------------

TEST_F(CopiaTabelas, ColunasDosDoisLadosSemExcluidasNemCalculadas) {
  // The columns must be added before the first question about PROD, because the answer is
  // remembered.
  Serv.ExecutarDireto("alter table PROD add SO_SERV integer");
  Copia.ExecutarDireto("alter table PROD add SO_COPIA integer");
  const auto& c = Maquina->ColunasDaCopia("PROD");
  std::vector<std::string> nomes;
  for (const auto& x : c) nomes.push_back(x.Nome);
  // FOTO is excluded; OBRIG is excluded but NOT NULL in the copy, so it
  // comes with a warning; LUCRO is computed; SO_* exist on one side only.
  EXPECT_EQ(nomes, (std::vector<std::string>{"CODIGO", "NOME", "PRECO", "OBRIG", "DT", "HR", "TS",
                                             "OBS", "ATIVO", "QTD", "GRANDE"}));
  EXPECT_EQ(c[0].Tipo, 8);
  EXPECT_TRUE(TipoInteiro(c[0].Tipo));
  EXPECT_EQ(c[1].Tipo, 37);
  auto avisos = teste::Com(teste::LinhasDoLog(),
                           {"coluna excluida e obrigatoria vem assim mesmo", "PROD.OBRIG"});
  EXPECT_EQ(avisos.size(), 1u);
  // Cached: a second question does not ask (nor warn) again.
  Maquina->ColunasDaCopia("PROD");
  EXPECT_EQ(teste::Com(teste::LinhasDoLog(), {"PROD.OBRIG"}).size(), 1u);
  // The memory is keyed by table name.
  EXPECT_EQ(Memoria.Colunas.count("PROD"), 1u);
}

TEST_F(CopiaTabelas, ChavesEmOrdemEPresencaNosDoisLados) {
  // The order is that of the primary key's columns.
  EXPECT_EQ(Maquina->ChavesDaTabela("PAR"), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(Maquina->ChavesDaTabela("PROD"), (std::vector<std::string>{"CODIGO"}));
  EXPECT_TRUE(Maquina->ExisteNosDois(iProd));
  EXPECT_TRUE(Maquina->ExisteNosDois(iItem));
  EXPECT_FALSE(Maquina->ExisteNosDois(iFalta));  // neither side has it
  EXPECT_FALSE(Maquina->ExisteNosDois(iVisao));  // a view is not a table
  EXPECT_FALSE(Maquina->ExisteNosDois(iOrfa));   // its master is missing
  // Missing on the server alone is missing as well.
  Copia.ExecutarDireto("create table FALTA (CODIGO integer not null primary key)");
  // The earlier "no" is remembered. Without clearing it the next question would be answered from
  // memory and would not notice the new table.
  Memoria.Existe.clear();
  EXPECT_FALSE(Maquina->ExisteNosDois(iFalta));
  Serv.ExecutarDireto("create table FALTA (CODIGO integer not null primary key)");
  Memoria.Existe.clear();
  EXPECT_TRUE(Maquina->ExisteNosDois(iFalta));
}

TEST_F(CopiaTabelas, ChaveNumericaEMenorChave) {
  std::string coluna;
  EXPECT_TRUE(Maquina->ChaveNumerica(iProd, coluna));
  EXPECT_EQ(coluna, "CODIGO");
  EXPECT_FALSE(Maquina->ChaveNumerica(iPar, coluna));      // two key columns
  EXPECT_FALSE(Maquina->ChaveNumerica(iVenda, coluna));    // a document
  EXPECT_FALSE(Maquina->ChaveNumerica(iCredito, coluna));  // a balance
  EXPECT_FALSE(Maquina->ChaveNumerica(iItem, coluna));     // a detail
  // INT64_MIN means that neither side has a key from that point on; here both tables are still
  // empty.
  EXPECT_EQ(Maquina->MenorChaveDesde(iProd, "CODIGO", 0), INT64_MIN);
  Rodar(Serv, "insert into PROD (CODIGO, OBRIG) values (10, 'a')");
  Rodar(Serv, "insert into PROD (CODIGO, OBRIG) values (30, 'a')");
  // Key 20 exists only in the copy and must be found too, since the search takes the lower of both
  // sides. From 0 it gives 10, from 11 it gives 20, from 21 it gives 30, and from 31 nothing is
  // left.
  Rodar(Copia, "insert into PROD (CODIGO, OBRIG) values (20, 'a')");
  EXPECT_EQ(Maquina->MenorChaveDesde(iProd, "CODIGO", 0), 10);
  EXPECT_EQ(Maquina->MenorChaveDesde(iProd, "CODIGO", 11), 20);
  EXPECT_EQ(Maquina->MenorChaveDesde(iProd, "CODIGO", 21), 30);
  EXPECT_EQ(Maquina->MenorChaveDesde(iProd, "CODIGO", 31), INT64_MIN);
  // The search finishes the read transaction it used, so none stays open on the server between
  // calls.
  EXPECT_FALSE(Leitura->Ativa());
}

// ---- copying ---------------------------------------------------------------

// Every type travels exactly, in batches and row by row, across commits.
TEST_F(CopiaTabelas, CopiaExataEmLotesERodadas) {
  // The values are chosen to show any loss on the way: fractions of a second, a leap day, a bigint
  // beyond 32 bits, accents and repeating fractions. NULLs fall on different rows for NOME and
  // OBS. Every hundredth row has a FOTO, so its exclusion is really exercised.
  Serv.ExecutarDireto(
        "execute block as declare i integer = 1; begin while (i <= 1234) do begin "
        "insert into PROD (CODIGO, NOME, PRECO, FOTO, OBRIG, DT, HR, TS, OBS, ATIVO, QTD, GRANDE) "
        "values (:i, case when mod(:i, 7) = 0 then null else 'nome ' || :i || ' ção' end, "
        ":i * 1.2345, case when mod(:i, 100) = 0 then 'bytes' end, 'o', "
        "dateadd(:i day to date '2020-01-01'), time '13:45:07.1234', "
        "timestamp '2024-02-29 23:59:59.9999', case when mod(:i, 3) = 0 then 'texto longo ' || :i end, "
        "'S', :i / 3.0e0, 9000000000 + :i); i = i + 1; end end");
  const std::string todas =
      "select CODIGO, NOME, PRECO, OBRIG, DT, HR, TS, OBS, ATIVO, QTD, GRANDE, FOTO from PROD "
      "order by CODIGO";
  // None of the batch sizes above one divides 1234, so the last batch is short: 18 rows with 64, 2
  // rows with 7. 300 rows per transaction force several commits, 1 sends row by row, and 2000 fits
  // everything in one transaction.
  struct Caso {
    int PorIda;
    std::int64_t PorTransacao;
  } casos[] = {{64, 300}, {1, 500}, {7, 2000}};
  for (const auto& c : casos) {
    // CopiarTabela inserts and does not replace, so rows of the previous round would collide on
    // the key.
    Rodar(Copia, "delete from PROD");
    Maquina->LinhasPorIda = c.PorIda;
    Maquina->LinhasPorTransacao = c.PorTransacao;
    EXPECT_EQ(Copiar(iProd), 1234) << c.PorIda;
    // FOTO is selected last so that only the final field of each server line has to be rewritten
    // before comparing. The search for its separator starts before the closing bar.
    auto servidor = teste::LinhasDaConsulta(Serv, todas);
    // FOTO is not copied: the copy holds NULL there.
    for (auto& l : servidor) l = l.substr(0, l.rfind('|', l.size() - 2) + 1) + "<null>|";
    EXPECT_EQ(teste::LinhasDaConsulta(Copia, todas), servidor) << c.PorIda;
  }
}

TEST_F(CopiaTabelas, DocumentosPeloFiltroEDetalhesPeloMestre) {
  Rodar(Serv, "insert into VENDA values (1, 'F')");
  Rodar(Serv, "insert into VENDA values (2, 'C')");
  Rodar(Serv, "insert into VENDA values (3, 'F')");
  // Items go round the three sales: 1, 4 and 7 to sale 1, 2, 5 and 8 to sale 2, 3, 6 and 9 to sale
  // 3. Sale 2 fails the filter, so its three items stay behind and six travel.
  for (int i = 1; i <= 9; ++i)
    Rodar(Serv, "insert into VENDA_ITEM values (" + std::to_string(i) + ", " +
                    std::to_string((i - 1) % 3 + 1) + ", 1.5)");
  // A sale made in the copy (local code) is not the server's to count.
  Rodar(Copia, "insert into VENDA values (2000000001, 'A')");
  Rodar(Copia, "insert into VENDA_ITEM values (2000000001, 2000000001, 1)");
  EXPECT_EQ(Copiar(iVenda), 2);
  EXPECT_EQ(Copiar(iItem), 6);
  EXPECT_EQ(teste::LinhasDaConsulta(Copia, "select CODIGO from VENDA order by 1"),
            (std::vector<std::string>{"1|", "3|", "2000000001|"}));
  EXPECT_EQ(Um(Copia, "select count(*) from VENDA_ITEM where FKVENDA = 2"), 0);
  EXPECT_EQ(Um(Copia, "select count(*) from VENDA_ITEM where FKVENDA in (1, 3)"), 6);
}

TEST_F(CopiaTabelas, SaldosSintetizadosComCodigosNegativos) {
  const char* movimentos[] = {
      "(1, 10, 'G', 100.00)", "(2, 10, 'U', 30.00)",  // client 10: +70
      "(3, 11, 'G', 5.00)",   "(4, 11, 'U', 5.00)",   // client 11: zero, no row
      "(5, 12, 'U', 8.25)",                           // client 12: -8.25
      "(6, null, 'G', 1.00)",                         // no client: left out
      "(7, 13, 'G', 2.00)",
  };
  // The remaining mandatory columns are slipped in before the closing parenthesis: "(7, 13, 'G',
  // 2.00)" becomes "(7, 13, 'G', 2.00, 'h', current_date, 1, current_timestamp)".
  for (const char* m : movimentos)
    Rodar(Serv, std::string("insert into CREDITO (CODIGO, FK_CLIENTE, TIPO, VALOR, HISTORICO, DATA, "
                            "N, MOMENTO) values ") +
                    std::string(m).insert(std::string(m).size() - 1,
                                          ", 'h', current_date, 1, current_timestamp"));
  EXPECT_EQ(Copiar(iCredito), 3);
  const std::string saldo =
      "select CODIGO, FK_CLIENTE, TIPO, VALOR, HISTORICO, N, COM_PADRAO, LIVRE from CREDITO "
      "order by FK_CLIENTE";
  // Codes count down from -1 in client order. Mandatory columns that the synthesis does not supply
  // are filled in: empty text, zero, or the column's own default (5). LIVRE accepts NULL and stays
  // NULL.
  EXPECT_EQ(teste::LinhasDaConsulta(Copia, saldo),
            (std::vector<std::string>{"-1|10|G|70.00||0|5|<null>|", "-2|12|U|8.25||0|5|<null>|",
                                      "-3|13|G|2.00||0|5|<null>|"}));
  EXPECT_EQ(Um(Copia, "select count(*) from CREDITO where DATA = current_date"), 3);

  // One client again: its old rows go, the new ones take codes below all.
  Rodar(Serv, "insert into CREDITO (CODIGO, FK_CLIENTE, TIPO, VALOR, HISTORICO, DATA, N, MOMENTO) "
              "values (8, 10, 'U', 100.00, 'h', current_date, 1, current_timestamp)");
  fb::TTransacao retrato(Serv, {.Isolamento = fb::TIsolamento::tiInstantaneo, .SomenteLeitura = true});
  // Client 10 now has 100 - 30 - 100 = -30, so U 30.00. Its old row -1 is deleted and the lowest
  // code left is -3, so the new row takes -4. Clients 12 and 13 are not touched.
  EXPECT_EQ(Maquina->SintetizarSaldo(iCredito, retrato, 10), 1);
  retrato.Commit();
  EXPECT_EQ(teste::LinhasDaConsulta(Copia, "select CODIGO, FK_CLIENTE, TIPO, VALOR from CREDITO order by CODIGO desc"),
            (std::vector<std::string>{"-2|12|U|8.25|", "-3|13|G|2.00|", "-4|10|U|30.00|"}));

  // While armed, the server rows this copy's own uploads wrote stay out.
  Rodar(Serv, "insert into SYNC_SUBIDA_MAPA (NO_ID, COPIA, TABELA, CODIGO_LOCAL, CODIGO_SERVIDOR) "
              "values ('{NO}', 'c-1', 'CREDITO', 2000000009, 8)");
  // The three fields work together: NoId and CopiaId must equal those of the map row for server
  // row 8 to be recognised as this copy's own. Without that row the balance is 100 - 30 = 70
  // again.
  Maquina->Armada = true;
  Maquina->NoId = "{NO}";
  Maquina->CopiaId = "c-1";
  fb::TTransacao outro(Serv, {.Isolamento = fb::TIsolamento::tiInstantaneo, .SomenteLeitura = true});
  EXPECT_EQ(Maquina->SintetizarSaldo(iCredito, outro, 10), 1);
  outro.Commit();
  EXPECT_EQ(teste::LinhasDaConsulta(Copia, "select FK_CLIENTE, TIPO, VALOR from CREDITO where FK_CLIENTE = 10"),
            (std::vector<std::string>{"10|G|70.00|"}));
}

TEST_F(CopiaTabelas, AtualizarPorChaveSubstituiSemDuplicar) {
  Rodar(Serv, "insert into PAR values (1, 'a', 'novo')");
  Rodar(Serv, "insert into PAR values (2, 'b', 'dois')");
  Rodar(Copia, "insert into PAR values (1, 'a', 'velho')");
  const auto& colunas = Maquina->ColunasDaCopia("PAR");
  // Row by row first, then in a batch. The second round finds its rows already in place and must
  // still report 2 and add none.
  for (int porIda : {1, 8}) {
    Maquina->LinhasPorIda = porIda;
    // The select list comes from the same column list given to GravarLinhas, which keeps the
    // values and their destinations in the same order.
    fb::TComando origem(Serv, Leitura.get(), "select " + ListaDeColunas(colunas) + " from PAR");
    origem.Abrir();
    EXPECT_EQ(Maquina->GravarLinhas(origem, "PAR", true, colunas), 2);
    Leitura->Commit();
    EXPECT_EQ(teste::LinhasDaConsulta(Copia, "select A, B, V from PAR order by A"),
              (std::vector<std::string>{"1|a|novo|", "2|b|dois|"}));
  }
}

TEST_F(CopiaTabelas, FalhaDesfazATransacaoPropria) {
  Rodar(Serv, "insert into PAR values (1, 'a', 'x')");
  Rodar(Serv, "insert into PAR values (2, 'a', 'y')");
  // Collides with the second server row. The first, (1, 'a'), has no counterpart here, so if it
  // were found after the failure the transaction would not have been undone.
  Rodar(Copia, "insert into PAR values (2, 'a', 'ja')");
  fb::TTransacao retrato(Serv, {.Isolamento = fb::TIsolamento::tiInstantaneo, .SomenteLeitura = true});
  try {
    Maquina->CopiarTabela(iPar, retrato, "");
    ADD_FAILURE() << "a duplicate key must raise";
  } catch (const fb::EFirebird& e) {
    EXPECT_EQ(e.Classe(), fb::TClasseErro::ceChaveDuplicada) << e.what();
  }
  EXPECT_EQ(teste::LinhasDaConsulta(Copia, "select A, V from PAR"), (std::vector<std::string>{"2|ja|"}));
}

// Text blobs of every length arrive byte for byte, short ones sent in the
// row and long ones read as blobs, and the same without either.
TEST_F(CopiaTabelas, BlobsCurtosELongosChegamIguais) {
  // The remainder of the code by 6 picks the case: NULL, empty, short with accents, 500
  // characters, 501, and 3000 with multi-byte text. NULL and empty must stay distinct.
  Serv.ExecutarDireto(
      "execute block as declare i integer = 1; begin while (i <= 300) do begin "
      "insert into PROD (CODIGO, OBRIG, OBS) values (:i, 'o', case mod(:i, 6) "
      "when 0 then null when 1 then '' when 2 then 'ção ' || :i "
      "when 3 then lpad('', 500, 'x') when 4 then lpad('', 501, 'y') "
      "else lpad('', 3000, 'é' || :i) end); i = i + 1; end end");
  // Length in bytes and hash are compared besides the text, so a difference that the printed text
  // hides still fails.
  const std::string obs = "select CODIGO, OBS, octet_length(OBS), hash(OBS) from PROD order by CODIGO";
  for (bool adiantada : {true, false}) {
    Rodar(Copia, "delete from PROD");
    Maquina->Adiantada = adiantada;
    EXPECT_EQ(Copiar(iProd), 300) << adiantada;
    EXPECT_EQ(teste::LinhasDaConsulta(Copia, obs), teste::LinhasDaConsulta(Serv, obs)) << adiantada;
  }
}

// The server failing halfway through its rows (here row 700 divides by
// zero) raises from the writing, read ahead or not, and the copy's own
// transaction leaves nothing behind.
TEST_F(CopiaTabelas, FalhaNaLeituraDoServidorNaoDeixaNada) {
  Serv.ExecutarDireto(
      "execute block as declare i integer = 1; begin while (i <= 1000) do begin "
      "insert into PAR values (:i, 'a', 'v' || :i); i = i + 1; end end");
  const auto& colunas = Maquina->ColunasDaCopia("PAR");
  for (bool adiantada : {true, false}) {
    Maquina->Adiantada = adiantada;
    // The division is evaluated only when row 700 is fetched, so the command opens well and the
    // error arrives while rows are already being written.
    fb::TComando origem(Serv, Leitura.get(),
                        "select A, B, iif(A = 700, cast(1 / (A - 700) as varchar(20)), V) from PAR order by A");
    origem.Abrir();
    EXPECT_THROW(Maquina->GravarLinhas(origem, "PAR", false, colunas), fb::EFirebird) << adiantada;
    origem.Fechar();
    // The failed read leaves the shared transaction unfinished. It is rolled back here, after the
    // command is closed, so that the second round starts on a new one.
    RollbackQuieto(*Leitura);
    EXPECT_EQ(Um(Copia, "select count(*) from PAR"), 0) << adiantada;
  }
}

TEST_F(CopiaTabelas, RecarregarTrocaAsLinhasDeUmaVez) {
  Rodar(Serv, "insert into VENDA values (1, 'F')");
  Rodar(Serv, "insert into VENDA values (2, 'F')");
  Rodar(Copia, "insert into VENDA values (1, 'X')");
  Rodar(Copia, "insert into VENDA values (7, 'F')");           // gone from the server
  Rodar(Copia, "insert into VENDA values (2000000001, 'A')");  // local: stays
  // Row 1 is in the copy with 'X', which the catalogue's filter would not match. It is still
  // replaced, because the copy's rows are chosen by code range and not by the filter. The same
  // range spares 2000000001.
  EXPECT_EQ(Maquina->RecarregarTabela(iVenda, ""), 2);
  EXPECT_EQ(teste::LinhasDaConsulta(Copia, "select CODIGO, SITUACAO from VENDA order by 1"),
            (std::vector<std::string>{"1|F|", "2|F|", "2000000001|A|"}));
  Rodar(Serv, "update VENDA set SITUACAO = 'F' where CODIGO = 2");
  Rodar(Serv, "insert into VENDA values (3, 'F')");
  // The condition limits both the deletion and the copy, so only row 3 is loaded and rows 1 and 2
  // stay. 2000000001 also satisfies it but lies outside the range, hence four rows in the end.
  EXPECT_EQ(Maquina->RecarregarTabela(iVenda, "CODIGO >= 3"), 1);
  EXPECT_EQ(Um(Copia, "select count(*) from VENDA"), 4);
  EXPECT_EQ(teste::Com(teste::LinhasDoLog(), {"tabela recarregada", "VENDA (CODIGO >= 3)"}).size(),
            1u);
  // Balances reload through the synthesis.
  Rodar(Serv, "insert into CREDITO (CODIGO, FK_CLIENTE, TIPO, VALOR, HISTORICO, DATA, N, MOMENTO) "
              "values (1, 10, 'G', 4.00, 'h', current_date, 1, current_timestamp)");
  EXPECT_EQ(Maquina->RecarregarTabela(iCredito, ""), 1);
  // The second reload removes the previous balance before numbering, so the code is -1 again and
  // the row is not doubled.
  EXPECT_EQ(Maquina->RecarregarTabela(iCredito, ""), 1);
  EXPECT_EQ(teste::LinhasDaConsulta(Copia, "select CODIGO, VALOR from CREDITO"),
            (std::vector<std::string>{"-1|4.00|"}));
}

}  // namespace
}  // namespace corvane
