// The demo store against a real server: schema, change log, store
// exceptions, data determinism, the traffic and the two simulators.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <tuple>

#include "fb/comando.h"
#include "fb/erro.h"
#include "fb/transacao.h"
#include "loja/loja.h"
#include "loja/simuladores.h"
#include "loja/trafego.h"
#include "platform/ini.h"
#include "support/ambiente_fb.h"

namespace corvane::loja {
namespace {

using ferramentas::TBancoTemporario;

// Reads the first column of the first row. No row and a NULL in that column both come back as
// nullopt, so a caller that must tell them apart needs another query.
std::optional<fb::TValor> Valor(fb::TConexao& c, const std::string& sql, fb::TTransacao* tx = nullptr) {
  fb::TComando q(c, tx, sql);
  q.Abrir();
  if (!q.Proximo() || q.Campo(0).EhNulo()) return std::nullopt;
  // The value is copied into a local before the query closes, because q ends with this function
  // and the result has to outlive it.
  fb::TValor v = q.Campo(0);
  q.Fechar();
  return v;
}
// Absent and NULL both become 0. A max() over no rows yields NULL and reads as 0 here, so an
// expected 0 proves "nothing there" only for queries such as count(*), which return a row in every
// case.
std::int64_t Numero(fb::TConexao& c, const std::string& sql, fb::TTransacao* tx = nullptr) {
  auto v = Valor(c, sql, tx);
  return v ? v->ComoInt64() : 0;
}
// NULL turns into an empty string. Since || in SQL yields NULL as soon as one part is NULL, a test
// that joins several columns in one query also fails when just one of them was left unfilled.
std::string Texto(fb::TConexao& c, const std::string& sql, fb::TTransacao* tx = nullptr) {
  auto v = Valor(c, sql, tx);
  return v ? v->ComoTexto() : std::string();
}

// One store for the tests that only read it or undo what they write.
class LojaComum : public ::testing::Test {
 protected:
  // Runs once for the whole suite, because creating and loading a store for each test would be
  // slow. Seed 7 is repeated in MesmaSementeMesmosDadosOutraSementeOutros, which compares a second
  // store with this one: change both together.
  static void SetUpTestSuite() {
    FBanco = std::make_unique<TBancoTemporario>(teste::ServidorDeTeste().CriarBanco("loja_comum"));
    FConexao = std::make_unique<fb::TConexao>();
    FConexao->Conectar(FBanco->Parametros());
    TOpcoesLoja opcoes;
    opcoes.Semente = 7;
    FResumo = CriarLoja(*FConexao, opcoes);
  }
  // The connection goes first, since it is attached to the database that the second line gives up.
  static void TearDownTestSuite() {
    FConexao.reset();
    FBanco.reset();
  }
  // Dereferences without a check, so it is valid only between SetUpTestSuite and
  // TearDownTestSuite.
  fb::TConexao& C() { return *FConexao; }
  // Static, because gtest builds a new fixture object for each test while the store has to survive
  // from one test to the next. Whatever a test commits is therefore seen by the tests after it.
  static inline std::unique_ptr<TBancoTemporario> FBanco;
  static inline std::unique_ptr<fb::TConexao> FConexao;
  static inline TResumoLoja FResumo;
};

// The input mixes the places where a semicolon must not split: a line comment, a block comment,
// single and double quotes, and a trigger body under SET TERM. The doubled quote in 'it''s;' must
// keep the text open, or the semicolon after it would count as outside.
TEST(Script, DivideNoTerminadorForaDeTextosEComentarios) {
  const auto comandos = DividirScript(
      "-- comentario; com ponto e virgula\n"
      "INSERT INTO T VALUES ('a;b', \"X;Y\");\n"
      "/* bloco; */ SELECT 1 FROM RDB$DATABASE;\n"
      "SET TERM ^ ;\n"
      "CREATE TRIGGER X FOR T AS BEGIN A = 'it''s;'; END^\n"
      "SET TERM ; ^\n"
      "COMMIT;");
  // Four commands out of the whole script: comments are dropped and the two SET TERM lines only
  // change the terminator, so neither shows up as a command. Asserted rather than expected,
  // because the lines below index the vector.
  ASSERT_EQ(comandos.size(), 4u);
  EXPECT_EQ(comandos[0], "INSERT INTO T VALUES ('a;b', \"X;Y\")");
  EXPECT_EQ(comandos[1], "SELECT 1 FROM RDB$DATABASE");
  EXPECT_EQ(comandos[2], "CREATE TRIGGER X FOR T AS BEGIN A = 'it''s;'; END");
  EXPECT_EQ(comandos[3], "COMMIT");
}

TEST(Escala, NomesConhecidosEDesconhecidos) {
  EXPECT_EQ(EscalaPorNome("pequena").Produtos, EscalaPequena().Produtos);
  EXPECT_EQ(EscalaPorNome("grande").Vendas, 300000);
  // An unknown name is refused instead of falling back to a default scale, so a typing error
  // cannot quietly load the wrong amount of data.
  EXPECT_THROW(EscalaPorNome("media"), std::invalid_argument);
}

TEST_F(LojaComum, TemTodasAsTabelasComChaveEGatilhoDeRegistro) {
  EXPECT_GT(FResumo.Linhas, 300);
  // Goes by the list the store itself publishes, so a table added there is checked here for its
  // existence, its key and an active trigger named SL$ plus the table name, with no change to this
  // test.
  for (const auto& tabela : TabelasRegistradas()) {
    SCOPED_TRACE(tabela);
    EXPECT_EQ(Numero(C(), "select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = '" + tabela + "'"), 1);
    EXPECT_EQ(Numero(C(), "select count(*) from RDB$TRIGGERS where RDB$TRIGGER_NAME = 'SL$" + tabela +
                              "' and coalesce(RDB$TRIGGER_INACTIVE, 0) = 0"),
              1);
    // The comparison works both ways: these two must have no primary key, and each other
    // registered table must have one. The key matters because the log identifies a row by it;
    // without one the log can only write "*", as the IBPT case further down shows.
    const bool semChave = tabela == "IBPT" || tabela == "XMLPRODUTO";
    EXPECT_EQ(ChavePrimaria(C(), tabela).empty(), semChave);
  }
  // Tables of the local policies that no catalogue carries.
  for (const char* t : {"NFCE_NUMERO_PENDENTE", "MENSAGEM_ZAP", "SYNC_FECHAMENTO_LOCAL", "NFE_NUMERO_PENDENTE",
                        "SCHEMA_MIGRACAO_LOCK", "SYNC_TERMINAL", "SYNC_NO", "PROD_ULTIMOS_PRECOS", "MENU_FAVORITO",
                        "CURVA_ABC", "XML_MASTER", "XML_DETAIL", "XML_DUPLICATA"})
    EXPECT_EQ(Numero(C(), std::string("select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = '") + t + "'"), 1)
        << t;
  // Vectors compare in order, so this fixes the order of the key columns too. The log joins the
  // values in that same order, for example 1, 65 and 2 for company, model and series.
  EXPECT_EQ(ChavePrimaria(C(), "CONTADOR_FISCAL"), (std::vector<std::string>{"FKEMPRESA", "MODELO", "SERIE"}));
  EXPECT_EQ(ChavePrimaria(C(), "USU_EMPRESA"), (std::vector<std::string>{"FK_USUARIO", "FK_EMPRESA"}));
}

TEST_F(LojaComum, TemOsObjetosDeSincronizacaoEDaLoja) {
  // Generators, exceptions and tables are looked up by name in the system tables, one query per
  // name, with the name added to the message so that a failure says which object is absent.
  for (const char* g : {"GEN_SYNC_LOG", "GEN_SYNC_PENDENCIA", "GEN_SYNC_RESERVA", "GEN_LOTE_CAIXA",
                        "GEN_ORCAMENTO_ID", "GEN_ORCAMENTO_ITEM_ID", "GEN_VENDAS_DETALHE_ID",
                        "GEN_CONTAS_MOVIMENTO_ID", "GEN_AUDITORIA_PDV", "GEN_AUDITORIA_PDV_ITEM", "GEN_NFCE_MASTER",
                        "GEN_NFCE_DETALHE", "GEN_LOG_NFCE", "GEN_NFCE_NUMERO_PENDENTE", "GEN_SYNC_FECHAMENTO_LOCAL",
                        "GEN_NFE_MASTER", "GEN_NFE_DETALHE", "GEN_NFE_FATURA", "GEN_NFE_REFERENCIA", "GEN_NFE_CARTA",
                        "GEN_NFE_NUMERO_PENDENTE"})
    EXPECT_EQ(Numero(C(), std::string("select count(*) from RDB$GENERATORS where RDB$GENERATOR_NAME = '") + g + "'"),
              1)
        << g;
  for (const char* e : {"EX_SERIE_INDISPONIVEL", "EX_SERIE_OBRIGATORIA", "EX_CAIXA_PRESO", "EX_DOCUMENTO_TOMADO"})
    EXPECT_EQ(Numero(C(), std::string("select count(*) from RDB$EXCEPTIONS where RDB$EXCEPTION_NAME = '") + e + "'"),
              1)
        << e;
  for (const char* t : {"SYNC_LOG", "SYNC_COPIA", "SYNC_SUBIDA", "SYNC_SUBIDA_MAPA", "SYNC_PENDENCIA",
                        "SYNC_RESERVA", "SYNC_RESERVA_TRAVA", "SYNC_CAIXA_LOCAL", "CONEXAO_LOJA", "LOG_ACESSO",
                        "ETIQUETA_FILA"})
    EXPECT_EQ(Numero(C(), std::string("select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = '") + t + "'"), 1)
        << t;
  EXPECT_EQ(Numero(C(), "select count(*) from SCHEMA_MIGRACAO where ID = '20261024_01' and SITUACAO = 'O'"), 1);
  // RDB$RELATIONS holds tables and views alike; a non-null RDB$VIEW_BLR is what shows that this
  // one is a view.
  EXPECT_EQ(Numero(C(), "select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = 'VW_VENDAS_DIA' and "
                        "RDB$VIEW_BLR is not null"),
            1);
  // The expression of a computed column is stored with the field definition, not with the table's
  // column, hence the join through RDB$FIELD_SOURCE to reach RDB$COMPUTED_BLR.
  EXPECT_EQ(Numero(C(), "select count(*) from RDB$RELATION_FIELDS rf join RDB$FIELDS f on f.RDB$FIELD_NAME = "
                        "rf.RDB$FIELD_SOURCE where rf.RDB$RELATION_NAME = 'PRODUTO' and rf.RDB$FIELD_NAME = 'LUCRO' "
                        "and f.RDB$COMPUTED_BLR is not null"),
            1);
  // Excluded columns that the copy must still fill.
  EXPECT_EQ(Numero(C(), "select count(*) from RDB$RELATION_FIELDS where RDB$RELATION_NAME = 'PESSOA' and "
                        "RDB$FIELD_NAME in ('NUM_USU', 'DASH_PROPRIETARIO') and RDB$NULL_FLAG = 1"),
            2);
  // The store's triggers the copy never switches on exist and are active.
  EXPECT_EQ(Numero(C(), "select count(*) from RDB$TRIGGERS where RDB$TRIGGER_NAME in ('CONTAS_CAIXA_PRESO', "
                        "'CONTADOR_FISCAL_DONO_SERIE', 'TRG_PRODUTO_CARGA') and coalesce(RDB$TRIGGER_INACTIVE, 0) = 0"),
            3);
}

TEST_F(LojaComum, DadosTemFotosVendasEmAndamentoESaldos) {
  EXPECT_EQ(Numero(C(), "select count(*) from PRODUTO"), EscalaPequena().Produtos);
  // One product in every FotoCada has a photo, so the expected count is the integer quotient of
  // the two scale values.
  EXPECT_EQ(Numero(C(), "select count(*) from PRODUTO where FOTO is not null"),
            EscalaPequena().Produtos / EscalaPequena().FotoCada);
  EXPECT_EQ(Numero(C(), "select count(*) from VENDAS_MASTER where SITUACAO = 'X'"), EscalaPequena().EmAndamento);
  // More items than sales, so at least some of the sales must have several lines.
  EXPECT_GT(Numero(C(), "select count(*) from VENDAS_DETALHE"), EscalaPequena().Vendas);
  EXPECT_GT(Numero(C(), "select count(*) from CRECEBER where VL_RESTANTE > 0"), 0);
  EXPECT_GT(Numero(C(), "select count(*) from PESSOA_CONTA"), 0);
  EXPECT_GT(Numero(C(), "select count(*) from CLIENTE_CREDITO"), 0);
  EXPECT_EQ(Texto(C(), "select trim(SITUACAO) from CONTAS where CODIGO = 1"), "A");
  // A step of 0 reads the generator without moving it. Register 1 must hold the last lot handed
  // out; a step of 1 here would use up a number and change what later tests see.
  EXPECT_EQ(Numero(C(), "select LOTE from CONTAS where CODIGO = 1"), Numero(C(), "select gen_id(GEN_LOTE_CAIXA, 0) from rdb$database"));
  // Searches for accented letters to show that the names went through the connection and the
  // column's character set unharmed. One match is enough.
  EXPECT_EQ(Numero(C(), "select count(*) from PESSOA where RAZAO containing 'ç' or RAZAO containing 'ã' or "
                        "RAZAO containing 'ú' or RAZAO containing 'ô'") > 0,
            true);
  // The load wrote nothing to the change log.
  EXPECT_EQ(Numero(C(), "select count(*) from SYNC_LOG where TABELA = 'VENDAS_DETALHE'"), 0);
}

// The defaulted comparison goes member by member, which lets whole vectors of expected and read
// rows be compared with one EXPECT_EQ, order included.
struct TLinhaLog {
  std::string Tabela, Chave, Operacao;
  bool operator==(const TLinhaLog&) const = default;
};
// Used by gtest when a comparison fails. The separator inside composite keys is not printable, so
// a copy of the key gets "/" in its place: the key of series 2 prints as [1/65/2].
std::ostream& operator<<(std::ostream& o, const TLinhaLog& l) {
  std::string chave = l.Chave;
  for (auto& c : chave)
    if (c == '\x1f') c = '/';
  return o << l.Tabela << " [" << chave << "] " << l.Operacao;
}

// Comandos run in order inside one transaction, and Esperado is the full list of log rows they
// must leave, sorted by ID. An empty list means that the commands must log nothing.
struct TCasoLog {
  const char* Nome;
  std::vector<std::string> Comandos;
  std::vector<TLinhaLog> Esperado;
};

TEST_F(LojaComum, CadaTipoDeTabelaEscreveOLogCerto) {
  // Kept as a separate string because a hex escape in C++ takes every hex digit that follows it:
  // written inside one literal, "\x1f65" would be read as a single escape and not as the separator
  // followed by 65.
  const std::string u(1, '\x1f');
  // Three rules show in the expected rows. A changed primary key logs U for the new key and D for
  // the old one. A balance table logs twice, the row itself under "#L" and the customer under the
  // plain name; moving it from customer 3 to 6 logs U for 6 and D for 3, and without a customer
  // only the "#L" row remains. Tables outside the catalogue, such as ETIQUETA_FILA in the second
  // case, add nothing.
  const std::vector<TCasoLog> casos = {
      {"cadastro inserido",
       {"insert into MARCA (CODIGO, DESCRICAO) values (900, 'Marca de teste')"},
       {{"MARCA", "900", "I"}}},
      {"cadastro alterado e apagado",
       {"update PRODUTO set PR_VENDA = PR_VENDA + 1 where CODIGO = 3", "delete from ETIQUETA_FILA",
        "delete from MARCA where CODIGO = 8"},
       {{"PRODUTO", "3", "U"}, {"MARCA", "8", "D"}}},
      {"chave de tres colunas",
       {"update CONTADOR_FISCAL set ULTIMO_NUMERO = ULTIMO_NUMERO + 1 where FKEMPRESA = 1 and MODELO = '65' and "
        "SERIE = '2'"},
       {{"CONTADOR_FISCAL", "1" + u + "65" + u + "2", "U"}}},
      {"chave de texto que muda",
       {"update UF set SIGLA = 'RJ' where SIGLA = 'MA'"},
       {{"UF", "RJ", "U"}, {"UF", "MA", "D"}}},
      {"tabela sem chave primaria", {"delete from IBPT where NCM = '17011400'"}, {{"IBPT", "*", "D"}}},
      {"documento", {"update VENDAS_MASTER set SITUACAO = 'C' where CODIGO = 5"}, {{"VENDAS_MASTER", "5", "U"}}},
      {"saldo inserido",
       {"insert into CRECEBER (CODIGO, FKCLIENTE, FKEMPRESA, SITUACAO, PARCELA, VALOR, VL_RESTANTE, DOC) values "
        "(9000, 4, 1, 'A', 1, 10, 10, 'T9000')"},
       {{"CRECEBER#L", "9000", "I"}, {"CRECEBER", "4", "I"}}},
      {"saldo que muda de cliente",
       {"insert into PESSOA_CONTA (CODIGO, FKPESSOA, ENTRADA, SAIDA) values (9001, 3, 5, 0)",
        "update PESSOA_CONTA set FKPESSOA = 6 where CODIGO = 9001"},
       {{"PESSOA_CONTA#L", "9001", "I"},
        {"PESSOA_CONTA", "3", "I"},
        {"PESSOA_CONTA#L", "9001", "U"},
        {"PESSOA_CONTA", "6", "U"},
        {"PESSOA_CONTA", "3", "D"}}},
      {"saldo apagado",
       {"insert into CLIENTE_CREDITO (CODIGO, FK_CLIENTE, TIPO, VALOR) values (9002, 7, 'G', 3)",
        "delete from CLIENTE_CREDITO where CODIGO = 9002"},
       {{"CLIENTE_CREDITO#L", "9002", "I"},
        {"CLIENTE_CREDITO", "7", "I"},
        {"CLIENTE_CREDITO#L", "9002", "D"},
        {"CLIENTE_CREDITO", "7", "D"}}},
      {"saldo sem cliente", {"insert into CRECEBER (CODIGO, SITUACAO, VALOR, VL_RESTANTE) values (9003, 'A', 1, 1)"},
       {{"CRECEBER#L", "9003", "I"}}},
      {"fora do catalogo", {"insert into LOG_ACESSO (FK_USUARIO, COMPUTADOR) values (1, 'X')"}, {}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.Nome);
    // One transaction per case, undone at the end, so the cases can change the same shared rows
    // without seeing each other's work.
    fb::TTransacao tx(C());
    // Marks where the log stands before the commands; only rows with a higher ID belong to the
    // case. The coalesce gives 0 when the log is empty, because a NULL bound would make the
    // comparison below match no row.
    const auto antes = Numero(C(), "select coalesce(max(ID), 0) from SYNC_LOG", &tx);
    for (const auto& sql : caso.Comandos) C().ExecutarDireto(sql, &tx);
    // Reads through the same transaction, since the log rows are not committed and another
    // transaction would not see them.
    fb::TComando q(C(), &tx,
                   "select trim(TABELA), CHAVE, OPERACAO, MOMENTO from SYNC_LOG where ID > :A order by ID");
    q.Definir("A", antes);
    q.Abrir();
    std::vector<TLinhaLog> lidas;
    while (q.Proximo()) {
      lidas.push_back({q.Campo(0).ComoTexto(), q.Campo(1).ComoTexto(), q.Campo(2).ComoTexto()});
      EXPECT_FALSE(q.Campo(3).EhNulo());
    }
    // Full equality, so a surplus row or a wrong order fails just as a missing row does.
    EXPECT_EQ(lidas, caso.Esperado);
    tx.Rollback();
  }
}

// Excecao is searched for inside the server's message, so the name of the exception is enough and
// the rest of the text may vary.
struct TCasoExcecao {
  const char* Nome;
  std::vector<std::string> Preparo;
  std::string Comando;
  const char* Excecao;  // nullptr: the command must pass
};

TEST_F(LojaComum, ExcecoesDaLojaOndeUmaLojaAsLevanta) {
  // Registers another computer as a node. The cases that give a lot or a series to that node
  // repeat this row in their own preparation, because each case is rolled back.
  const std::string no = "insert into SYNC_NO (NO_ID, COMPUTADOR) values ('{OUTRO}', 'CAIXA09')";
  // Most refusals have a partner that must pass with one thing changed: the number is free, the
  // register is open, or the session says it is the owner. A session proves ownership through
  // SYNC_NO_ID or, for a register, through COMPUTADOR, where 'caixa09' has to match the stored
  // 'CAIXA09' in spite of its case. With SYNC_MOTOR set, even a null series is accepted.
  const std::vector<TCasoExcecao> casos = {
      {"NFC-e sem serie", {}, "insert into NFCE_MASTER (FK_VENDA, FKEMPRESA, SERIE, NUMERO) values (1, 1, ' ', 1)",
       "EX_SERIE_OBRIGATORIA"},
      {"NF-e sem serie", {}, "insert into NFE_MASTER (FKVENDA, FKEMPRESA, NUMERO) values (1, 1, 1)",
       "EX_SERIE_OBRIGATORIA"},
      {"numero de NFC-e ja emitido", {},
       "insert into NFCE_MASTER (FK_VENDA, FKEMPRESA, SERIE, NUMERO) select 2, 1, '001', min(NUMERO) from NFCE_MASTER",
       "EX_DOCUMENTO_TOMADO"},
      {"numero de NFC-e livre", {},
       "insert into NFCE_MASTER (FK_VENDA, FKEMPRESA, SERIE, NUMERO) values (2, 1, '1', 999999)", nullptr},
      {"mesa com outra venda",
       {"update MESAS set SITUACAO = 'O', FK_VENDA = 10 where CODIGO = 4"},
       "update MESAS set FK_VENDA = 11 where CODIGO = 4", "EX_DOCUMENTO_TOMADO"},
      {"venda em caixa fechado", {"update CONTAS set SITUACAO = 'F' where CODIGO = 1"},
       "insert into VENDAS_MASTER (CODIGO, SITUACAO, LOTE) select 8000, 'F', LOTE from CONTAS where CODIGO = 1",
       "EX_CAIXA_PRESO"},
      {"venda em caixa aberto", {},
       "insert into VENDAS_MASTER (CODIGO, SITUACAO, LOTE) select 8000, 'F', LOTE from CONTAS where CODIGO = 1",
       nullptr},
      {"fechar caixa preso a outro computador",
       {no, "insert into SYNC_CAIXA_LOCAL (LOTE, NO_ID, COMPUTADOR, VENDAS) select LOTE, '{OUTRO}', 'CAIXA09', 2 "
            "from CONTAS where CODIGO = 1"},
       "update CONTAS set SITUACAO = 'F' where CODIGO = 1", "EX_CAIXA_PRESO"},
      {"fechar caixa preso, pelo proprio computador (Corvane)",
       {no, "insert into SYNC_CAIXA_LOCAL (LOTE, NO_ID, COMPUTADOR, VENDAS) select LOTE, '{OUTRO}', 'CAIXA09', 2 "
            "from CONTAS where CODIGO = 1",
        "select rdb$set_context('USER_SESSION', 'SYNC_NO_ID', '{OUTRO}') from rdb$database"},
       "update CONTAS set SITUACAO = 'F' where CODIGO = 1", nullptr},
      {"fechar caixa preso, pelo proprio computador (ponto de venda)",
       {no, "insert into SYNC_CAIXA_LOCAL (LOTE, NO_ID, COMPUTADOR, VENDAS) select LOTE, '{OUTRO}', 'CAIXA09', 2 "
            "from CONTAS where CODIGO = 1",
        "select rdb$set_context('USER_SESSION', 'COMPUTADOR', 'caixa09') from rdb$database"},
       "update CONTAS set SITUACAO = 'F' where CODIGO = 1", nullptr},
      {"serie com dono", {no, "insert into SYNC_SERIE_DONO (FKEMPRESA, MODELO, SERIE, NO_ID) values (1, '65', '2', '{OUTRO}')"},
       "update CONTADOR_FISCAL set ULTIMO_NUMERO = 50 where FKEMPRESA = 1 and MODELO = '65' and SERIE = '2'",
       "EX_SERIE_INDISPONIVEL"},
      {"serie com dono, pelo dono",
       {no, "insert into SYNC_SERIE_DONO (FKEMPRESA, MODELO, SERIE, NO_ID) values (1, '65', '2', '{OUTRO}')",
        "select rdb$set_context('USER_SESSION', 'SYNC_NO_ID', '{OUTRO}') from rdb$database"},
       "update CONTADOR_FISCAL set ULTIMO_NUMERO = 50 where FKEMPRESA = 1 and MODELO = '65' and SERIE = '2'", nullptr},
      {"a sessao do sincronizador nao e recusada",
       {"select rdb$set_context('USER_SESSION', 'SYNC_MOTOR', '1') from rdb$database"},
       "insert into NFCE_MASTER (CODIGO, FK_VENDA, FKEMPRESA, SERIE, NUMERO) values (-1, 1, 1, null, 1)", nullptr},
  };
  const std::string outro = "{0F0F0F0F-0000-4000-8000-000000000001}";
  // Takes the text by value and replaces each placeholder, 7 characters long, with the full
  // identifier. The search starts again from the beginning every time; it ends because the
  // identifier does not contain the placeholder.
  auto trocar = [&](std::string s) {
    for (auto p = s.find("{OUTRO}"); p != std::string::npos; p = s.find("{OUTRO}")) s.replace(p, 7, outro);
    return s;
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.Nome);
    // A connection per case: the session variables must not leak.
    fb::TConexao c;
    c.Conectar(FBanco->Parametros());
    // Preparation and command share this transaction, so the command's triggers see the prepared
    // rows although nothing is committed.
    fb::TTransacao tx(c);
    for (const auto& p : caso.Preparo) {
      fb::TComando q(c, &tx, trocar(p));
      // True only when the text begins with "select"; an "insert ... select" goes to the other
      // branch. The selects are there for their side effect, rdb$set_context, which happens as the
      // row is produced, so the result has to be fetched even though nobody reads it.
      if (p.rfind("select", 0) == 0) {
        q.Abrir();
        while (q.Proximo()) {
        }
      } else {
        q.Executar();
      }
    }
    try {
      c.ExecutarDireto(trocar(caso.Comando), &tx);
      // Reached only when the server accepted the command, which is right just for the cases
      // without an expected exception.
      EXPECT_EQ(caso.Excecao, nullptr) << "passou sem a excecao";
    } catch (const fb::EFirebird& e) {
      // Stops the test here when a command that should pass was refused; going on would hand a
      // null pointer to find below.
      ASSERT_NE(caso.Excecao, nullptr) << e.Mensagem();
      EXPECT_NE(e.Mensagem().find(caso.Excecao), std::string::npos) << e.Mensagem();
    }
    tx.Rollback();
  }
}

// Condenses a store into one text that can be compared. Each product and person is hashed and
// reduced modulo 1000003 so that the sums stay small, and a sum does not depend on the order in
// which rows are read. Photos count by their total length in bytes. A difference in a column not
// named here goes unnoticed.
std::string Impressao(fb::TConexao& c) {
  return Texto(c, "select count(*) || '/' || sum(mod(hash(DESCRICAO || '|' || PR_VENDA || '|' || QTD_ATUAL), 1000003)) "
                  "from PRODUTO") +
         "|" + Texto(c, "select count(*) || '/' || sum(TOTAL) from VENDAS_MASTER") + "|" +
         Texto(c, "select count(*) || '/' || sum(mod(hash(RAZAO), 1000003)) from PESSOA") + "|" +
         Texto(c, "select sum(octet_length(FOTO)) from PRODUTO");
}

TEST_F(LojaComum, MesmaSementeMesmosDadosOutraSementeOutros) {
  // Built with CriarEsquema and CarregarDados, while the shared store came from CriarLoja: equal
  // prints also show that both ways load the same data. The comparison holds only as long as no
  // test of this suite commits changes to PRODUTO, VENDAS_MASTER or PESSOA.
  auto igual = teste::ServidorDeTeste().CriarBanco("loja_mesma_semente");
  fb::TConexao c;
  c.Conectar(igual.Parametros());
  TOpcoesLoja opcoes;
  opcoes.Semente = 7;
  CriarEsquema(c);
  CarregarDados(c, opcoes);
  EXPECT_EQ(Impressao(c), Impressao(C()));
  // The same connection object is used again for the other store, so it lets go of the first
  // database before connecting to the next.
  c.Desconectar();

  auto outra = teste::ServidorDeTeste().CriarBanco("loja_outra_semente");
  c.Conectar(outra.Parametros());
  opcoes.Semente = 8;
  CriarEsquema(c);
  CarregarDados(c, opcoes);
  EXPECT_NE(Impressao(c), Impressao(C()));
}

TEST_F(LojaComum, RegistrarTerminalInsereEAtualiza) {
  // Only the name and the series are set. The C and the 1 in the text expected below come from the
  // defaults of TTerminal, and a change to those defaults shows up here.
  TTerminal t;
  t.Nome = "MAQUINA-TESTE";
  t.Serie = "7";
  RegistrarTerminal(C(), t);
  EXPECT_EQ(Texto(C(), "select PAPEL_SEM_SERVIDOR || '|' || SERIE || '|' || EMPRESA from VENDAS_TERMINAIS where "
                       "NOME = 'MAQUINA-TESTE'"),
            "C|7|1");
  // Registering a terminal must also leave exactly one NFC-e counter for its series, or there
  // would be no row to number from.
  EXPECT_EQ(Numero(C(), "select count(*) from CONTADOR_FISCAL where FKEMPRESA = 1 and MODELO = '65' and SERIE = '7'"),
            1);
  t.Papel = "Q";
  // The second call with the same name has to change the existing row. The count of 1 rules out a
  // second insert, and the Q shows that the new role was written.
  RegistrarTerminal(C(), t);
  EXPECT_EQ(Numero(C(), "select count(*) from VENDAS_TERMINAIS where NOME = 'MAQUINA-TESTE'"), 1);
  EXPECT_EQ(Texto(C(), "select PAPEL_SEM_SERVIDOR from VENDAS_TERMINAIS where NOME = 'MAQUINA-TESTE'"), "Q");
}

TEST_F(LojaComum, GerenteListaEResolvePendencias) {
  // Three rows are prepared: two that leave SITUACAO out and must be listed as open, and a third
  // already resolved that Listar has to skip.
  C().ExecutarDireto(
      "insert into SYNC_PENDENCIA (CODIGO, NO_ID, COMPUTADOR, COPIA, TX_LOCAL, UUID, TIPO, REFERENCIA, DETALHE) "
      "values (gen_id(GEN_SYNC_PENDENCIA, 1), '{N}', 'CAIXA01', 'c1', 5, 'u-1', 'E', 'VENDAS_MASTER 2000000000', "
      "'A venda 10 mudou no servidor')");
  C().ExecutarDireto(
      "insert into SYNC_PENDENCIA (CODIGO, NO_ID, COMPUTADOR, COPIA, TX_LOCAL, TIPO, REFERENCIA, DETALHE) "
      "values (gen_id(GEN_SYNC_PENDENCIA, 1), '{N}', 'CAIXA01', 'c1', 6, 'L', 'ESTOQUE 3', 'estoque negativo')");
  C().ExecutarDireto(
      "insert into SYNC_PENDENCIA (CODIGO, NO_ID, TIPO, SITUACAO, RESOLUCAO) values (gen_id(GEN_SYNC_PENDENCIA, 1), "
      "'{N}', 'E', 'R', 'F')");
  TGerente gerente(C(), "Gerente Zé");
  auto abertas = gerente.Listar();
  ASSERT_EQ(abertas.size(), 2u);
  // The list comes in the order of the codes, oldest first, which is what lets the checks below
  // tell the two rows apart by position.
  EXPECT_LT(abertas[0].Codigo, abertas[1].Codigo);
  EXPECT_EQ(abertas[0].Tipo, "E");
  EXPECT_EQ(abertas[0].Uuid, "u-1");
  EXPECT_EQ(abertas[1].Tipo, "L");
  EXPECT_FALSE(abertas[0].CriadaEm.empty());

  // True is stored as resolution F and false as D. The first answer stands: the repeated call with
  // the opposite choice returns false, and the text read further down still has the F.
  EXPECT_TRUE(gerente.Resolver(abertas[0].Codigo, true));
  EXPECT_FALSE(gerente.Resolver(abertas[0].Codigo, false));  // no longer open
  EXPECT_TRUE(gerente.Resolver(abertas[1].Codigo, false));
  // Situation, resolution and manager are joined into one text. The filter also requires that
  // APLICADA_EM is still null: resolving records the decision and does not mark it as applied.
  EXPECT_EQ(Texto(C(), "select SITUACAO || RESOLUCAO || RESOLVIDA_POR from SYNC_PENDENCIA where CODIGO = " +
                           std::to_string(abertas[0].Codigo) + " and RESOLVIDA_EM is not null and APLICADA_EM is null"),
            "RFGerente Zé");
  EXPECT_EQ(Texto(C(), "select SITUACAO || RESOLUCAO from SYNC_PENDENCIA where CODIGO = " +
                           std::to_string(abertas[1].Codigo)),
            "RD");
  EXPECT_TRUE(gerente.Listar().empty());
}

// A store with the copy's state tables, standing for a copy that Corvane
// built: the point of sale only needs these.
class PdvNaCopia : public ::testing::Test {
 protected:
  // Starts from a complete store with the default options and adds the three state tables on top.
  // Both the database and the state row are shared by the suite, so a test that changes the state
  // has to put it back.
  static void SetUpTestSuite() {
    FBanco = std::make_unique<TBancoTemporario>(teste::ServidorDeTeste().CriarBanco("loja_copia"));
    FConexao = std::make_unique<fb::TConexao>();
    FConexao->Conectar(FBanco->Parametros());
    CriarLoja(*FConexao);
    ExecutarScript(*FConexao,
                   "CREATE TABLE SYNC_LOCAL_ESTADO (ID INTEGER NOT NULL PRIMARY KEY, ESTADO CHAR(1), PEDIDO CHAR(1), "
                   "PEDIDO_EM TIMESTAMP, PEDIDO_POR VARCHAR(100), MUDOU_EM TIMESTAMP, DETALHE VARCHAR(250), VERSAO "
                   "SMALLINT, COPIA VARCHAR(38));"
                   "CREATE TABLE SYNC_LOCAL_LOTE (LOTE INTEGER NOT NULL PRIMARY KEY, RESERVADO_EM TIMESTAMP);"
                   "CREATE TABLE SYNC_LOCAL_RESERVA (TABELA VARCHAR(31) NOT NULL, INICIO BIGINT NOT NULL, FIM BIGINT "
                   "NOT NULL, PROXIMO BIGINT NOT NULL, RESERVADO_EM TIMESTAMP, CONSTRAINT PK_SYNC_LOCAL_RESERVA "
                   "PRIMARY KEY (TABELA, INICIO));");
    // The single state row, with ID 1 and state E. It has to exist before any test, since the
    // updates made further down on ID 1 would otherwise touch nothing and report no error.
    FConexao->ExecutarDireto("insert into SYNC_LOCAL_ESTADO (ID, ESTADO, VERSAO, COPIA, MUDOU_EM) values (1, 'E', 2, "
                             "'c0a1b2c3-0000-4000-8000-000000000000', current_timestamp)");
  }
  static void TearDownTestSuite() {
    FConexao.reset();
    FBanco.reset();
  }
  fb::TConexao& C() { return *FConexao; }
  static inline std::unique_ptr<TBancoTemporario> FBanco;
  static inline std::unique_ptr<fb::TConexao> FConexao;
};

TEST_F(PdvNaCopia, PedeEsperaEDevolveAModoLocal) {
  TPdv pdv(C(), "CAIXA01");
  // Asking changes only the request: the state stays E while PEDIDO becomes L, which together with
  // the author gives the text "EL" plus pdv_simulador.
  pdv.PedirLocal();
  EXPECT_EQ(Texto(C(), "select ESTADO || PEDIDO || PEDIDO_POR from SYNC_LOCAL_ESTADO where PEDIDO_EM is not null"),
            "ELpdv_simulador");
  // Nobody has armed the copy yet, so the wait has to give up after 300 ms and return false
  // instead of blocking.
  EXPECT_FALSE(pdv.EsperarLocal(std::chrono::milliseconds(300), std::chrono::milliseconds(50)));
  // The synchronizer arms the copy from its own connection.
  fb::TConexao sincronizador;
  // The change to L comes from a second connection, so the wait passes only if the point of sale
  // sees what others commit while it is polling.
  sincronizador.Conectar(FBanco->Parametros());
  sincronizador.ExecutarDireto("update SYNC_LOCAL_ESTADO set ESTADO = 'L', MUDOU_EM = current_timestamp where ID = 1");
  EXPECT_TRUE(pdv.EsperarLocal(std::chrono::milliseconds(5000), std::chrono::milliseconds(50)));
  pdv.Devolver();
  // Giving back is a request as well: the state is still L and the request is now E, until the
  // synchronizer acts on it.
  EXPECT_EQ(pdv.EstadoDaCopia(), (std::pair<std::string, std::string>{"L", "E"}));
  // Puts the shared row back to state E without a request, as the suite's setup left it.
  sincronizador.ExecutarDireto("update SYNC_LOCAL_ESTADO set ESTADO = 'E', PEDIDO = null where ID = 1");
}

TEST_F(PdvNaCopia, AbreVendeEFechaOCaixaComCodigosDaFaixa) {
  TPdv pdv(C(), "CAIXA03");
  const auto lote = pdv.AbrirCaixa(3);
  // Opening the register took a new lot from the generator. Reading it with step 0 gives that same
  // number as long as nobody else has drawn one since.
  EXPECT_EQ(lote, Numero(C(), "select gen_id(GEN_LOTE_CAIXA, 0) from rdb$database"));
  EXPECT_EQ(pdv.LoteAberto(), lote);
  EXPECT_EQ(Texto(C(), "select SITUACAO || '|' || NOME_COMPUTER || '|' || ID_USUARIO from CONTAS where CODIGO = 3"),
            "A|CAIXA03|2");
  const auto movimento = Numero(C(), "select max(CODIGO) from CONTAS_MOVIMENTO where LOTE = " + std::to_string(lote));
  // Each kind of record has its own range, chosen by number. In this test 5 is used for cash
  // movements, 1 for sales, 2 for items, 3 for payments and 7 for receivables.
  EXPECT_GE(movimento, InicioDaFaixaLocal(5));
  EXPECT_LE(movimento, FimDaFaixaLocal(5));

  // Read before the sale, so that the check below can compare with a drop of exactly 3, whatever
  // the stock was at the start.
  const double estoque = Valor(C(), "select QTD_ATUAL from PRODUTO where CODIGO = 2")->ComoDouble();
  TPedidoVenda pedido;
  // Each pair is product and quantity: 3 of product 2 and 1 of product 4.
  pedido.Itens = {{2, 3}, {4, 1}};
  pedido.Forma = 5;
  pedido.Cliente = 4;
  const auto v1 = pdv.Vender(pedido);
  const auto v2 = pdv.Vender();
  // The exact first code of the range holds only if no earlier test of this suite has sold in copy
  // mode. A new test that sells in the copy has to come after this one, or these lines need a
  // relative check.
  EXPECT_EQ(v1.Venda, InicioDaFaixaLocal(1));
  EXPECT_EQ(v2.Venda, InicioDaFaixaLocal(1) + 1);
  ASSERT_EQ(v1.Itens.size(), 2u);
  for (auto item : v1.Itens) {
    EXPECT_GE(item, InicioDaFaixaLocal(2));
    EXPECT_LE(item, FimDaFaixaLocal(2));
  }
  EXPECT_NE(v1.Itens[0], v1.Itens[1]);
  ASSERT_EQ(v1.Pagamentos.size(), 1u);
  EXPECT_EQ(v1.Pagamentos[0], InicioDaFaixaLocal(3));
  // The order was placed with payment form 5 for customer 4, and that creates the receivable. It
  // too takes the first code of its own range.
  EXPECT_EQ(v1.Receber, InicioDaFaixaLocal(7));
  EXPECT_EQ(v1.Lote, lote);
  EXPECT_DOUBLE_EQ(Valor(C(), "select QTD_ATUAL from PRODUTO where CODIGO = 2")->ComoDouble(), estoque - 3);
  EXPECT_EQ(Numero(C(), "select count(*) from VENDAS_DETALHE where FKVENDA = " + std::to_string(v1.Venda)), 2);
  EXPECT_EQ(Texto(C(), "select SITUACAO || FKCLIENTE from CRECEBER where CODIGO = " + std::to_string(v1.Receber)),
            "A4");

  // Closing must write the sum of both sales as the closing value and leave no open lot, which
  // LoteAberto reports as an empty optional.
  pdv.FecharCaixa(3);
  EXPECT_EQ(Texto(C(), "select SITUACAO from CONTAS where CODIGO = 3"), "F");
  EXPECT_DOUBLE_EQ(Valor(C(), "select VALOR_FECHAMENTO from CONTAS where CODIGO = 3")->ComoDouble(),
                   v1.Total + v2.Total);
  EXPECT_FALSE(pdv.LoteAberto().has_value());
}

TEST_F(PdvNaCopia, TomaCodigosReservadosAteAcabarem) {
  // Both ends belong to the reserve: 1051 to 1053 gives three codes, and PROXIMO is the next one
  // to hand out.
  C().ExecutarDireto("insert into SYNC_LOCAL_RESERVA (TABELA, INICIO, FIM, PROXIMO, RESERVADO_EM) values "
                     "('MARCA', 1051, 1053, 1051, current_timestamp)");
  TPdv pdv(C(), "ESCRITORIO");
  EXPECT_EQ(pdv.TomarCodigo("MARCA"), 1051);
  // Registering a brand draws on the same reserve as TomarCodigo, so it gets 1052 and the next
  // direct call gets 1053.
  EXPECT_EQ(pdv.CadastrarMarca("Marca do escritório"), 1052);
  EXPECT_EQ(Texto(C(), "select DESCRICAO from MARCA where CODIGO = 1052"), "Marca do escritório");
  EXPECT_EQ(pdv.TomarCodigo("MARCA"), 1053);
  // A used-up reserve and a table that never had one give the same answer, an empty optional.
  // CadastrarMarca cannot go on without a code, so it turns that answer into an exception.
  EXPECT_FALSE(pdv.TomarCodigo("MARCA").has_value());
  EXPECT_FALSE(pdv.TomarCodigo("PESSOA").has_value());
  EXPECT_THROW(pdv.CadastrarMarca("sem reserva"), std::runtime_error);
}

TEST_F(PdvNaCopia, ConsultaMarcaASessao) {
  // Variables of USER_SESSION live with the connection. Using one of its own keeps the query mark
  // off the connection that the other tests share.
  fb::TConexao c;
  c.Conectar(FBanco->Parametros());
  TPdv pdv(c, "CAIXA01");
  // The variable is still NULL after the point of sale is built, which Texto returns as an empty
  // string; only MarcarConsulta sets it.
  EXPECT_EQ(Texto(c, "select rdb$get_context('USER_SESSION', 'SYNC_CONSULTA') from rdb$database"), "");
  pdv.MarcarConsulta();
  EXPECT_EQ(Texto(c, "select rdb$get_context('USER_SESSION', 'SYNC_CONSULTA') from rdb$database"), "1");
  EXPECT_EQ(Texto(c, "select rdb$get_context('USER_SESSION', 'COMPUTADOR') from rdb$database"), "CAIXA01");
}

TEST_F(PdvNaCopia, NoServidorUsaCodigosDoServidorENumeracao) {
  TPdv pdv(C(), "CAIXA01", TModoPdv::mpServidor);
  // An order with no arguments, sold in server mode: its codes must stay below 2000000000. The
  // max() has the same limit because the shared store may already hold sales from the copy's
  // ranges, which would otherwise win.
  const auto venda = pdv.Vender();
  EXPECT_LT(venda.Venda, 2000000000);
  EXPECT_EQ(venda.Venda, Numero(C(), "select max(CODIGO) from VENDAS_MASTER where CODIGO < 2000000000"));
  EXPECT_LT(venda.Itens.at(0), 2000000000);
  EXPECT_EQ(venda.Lote, Numero(C(), "select LOTE from CONTAS where CODIGO = 1"));

  // The lower-case name has to find CAIXA01, so the lookup must not depend on case.
  const auto [empresa, serie] = SerieDoTerminal(C(), "caixa01");
  EXPECT_EQ(empresa, 1);
  EXPECT_EQ(serie, "1");
  const auto antes = Numero(C(), "select ULTIMO_NUMERO from CONTADOR_FISCAL where FKEMPRESA = 1 and MODELO = '65' "
                                 "and SERIE = '1'");
  // Reserves 20 numbers at once and reports the last of them: with the counter at 100 before the
  // call, Ultimo would be 120.
  const auto numeracao = ReservarNumeracao(C(), "CAIXA01", "65", empresa, serie, 20);
  EXPECT_EQ(numeracao.Ultimo, antes + 20);
  const auto pasta = std::filesystem::temp_directory_path() / "loja_test_numeracao";
  std::filesystem::create_directories(pasta);
  // The second entry is made up by hand, to show that several series fit in one file. Keys are
  // written as model, company and series, so the entries come back under 65|1|1 and 55|1|900.
  const auto arquivo = GravarNumeracao(pasta.string(), {numeracao, {"55", 1, "900", 12}});
  plataforma::TArquivoIni ini(arquivo);
  EXPECT_EQ(ini.LerInteiro("Numeracao", "65|1|1", 0), antes + 20);
  EXPECT_EQ(ini.LerInteiro("Numeracao", "55|1|900", 0), 12);
  std::filesystem::remove_all(pasta);
  // A terminal for which no series can be given is an error for the caller, not an empty series
  // that could end up in a document.
  EXPECT_THROW(SerieDoTerminal(C(), "ESCRITORIO"), std::runtime_error);
}

// The bench's sale: five items, two payments, a receivable on every
// crediario sale; the same code in the copy's ranges and on the server.
TEST_F(PdvNaCopia, VendaTipicaNaCopiaENoServidor) {
  // Both modes run over the same store, so the checks inside the loop look only at the rows of the
  // sale just made, or at the change in stock since before it.
  for (const auto modo : {TModoPdv::mpCopia, TModoPdv::mpServidor}) {
    SCOPED_TRACE(modo == TModoPdv::mpCopia ? "copia" : "servidor");
    TPdv pdv(C(), "CAIXA01", modo);
    for (std::int64_t n = 0; n < 4; ++n) {
      const auto pedido = VendaTipica(n, 2);
      // Taken again for every sale, because the sales before it may have lowered the stock of the
      // same product.
      const double estoque =
          Valor(C(), "select QTD_ATUAL from PRODUTO where CODIGO = " + std::to_string(pedido.Itens[0].Produto))
              ->ComoDouble();
      const auto v = pdv.Vender(pedido);
      ASSERT_EQ(v.Itens.size(), 5u);
      ASSERT_EQ(v.Pagamentos.size(), 2u);
      EXPECT_NE(v.Pagamentos[0], v.Pagamentos[1]);
      // One code of each kind is compared with the start of the local range: all three must lie at
      // or above it in the copy and below it on the server.
      for (auto codigo : {v.Venda, v.Itens[4], v.Pagamentos[1]})
        EXPECT_EQ(codigo >= InicioDaFaixaLocal(1), modo == TModoPdv::mpCopia) << codigo;
      const auto venda = std::to_string(v.Venda);
      // Counting distinct products shows that the five lines name five different ones, not one
      // product repeated.
      EXPECT_EQ(Numero(C(), "select count(distinct FKPRODUTO) from VENDAS_DETALHE where FKVENDA = " + venda), 5);
      // The payments add up to the total.
      EXPECT_NEAR(Valor(C(), "select sum(VALOR) from VENDAS_FPG where VENDAS_MASTER = " + venda)->ComoDouble(),
                  v.Total, 0.001);
      EXPECT_DOUBLE_EQ(
          Valor(C(), "select QTD_ATUAL from PRODUTO where CODIGO = " + std::to_string(pedido.Itens[0].Produto))
              ->ComoDouble(),
          estoque - pedido.Itens[0].Quantidade);
      // With 2 as the second argument of VendaTipica, the even sales are the ones on credit: 0 and
      // 2 out of the four. The others must report a receivable of 0 and leave no row behind.
      const bool crediario = n % 2 == 0;
      EXPECT_EQ(v.Receber != 0, crediario);
      EXPECT_EQ(Numero(C(), "select count(*) from CRECEBER where FK_VENDA = " + venda), crediario ? 1 : 0);
      if (crediario) {
        // What remains to be paid equals the payment made with form 5 and not the total of the
        // sale, because the other payment is already settled.
        EXPECT_NEAR(Valor(C(), "select VL_RESTANTE from CRECEBER where CODIGO = " + std::to_string(v.Receber))
                        ->ComoDouble(),
                    Valor(C(), "select VALOR from VENDAS_FPG where FKFORMA = 5 and VENDAS_MASTER = " + venda)
                        ->ComoDouble(),
                    0.001);
      }
    }
  }
}

TEST(Trafego, CadaMudancaConfirmadaEstaNoLog) {
  // A database of its own, since the traffic commits its changes and would disturb a shared store.
  auto banco = teste::BancoDeTeste();
  fb::TConexao c;
  c.Conectar(banco.Parametros());
  CriarLoja(c);
  TOpcoesTrafego opcoes;
  // 200 per second for 0.4 s aims at 80 steps, but a slow machine may manage fewer. The 40 steps
  // called by hand afterwards secure a minimum that does not depend on speed.
  opcoes.PorSegundo = 200;
  opcoes.Segundos = 0.4;
  opcoes.Semente = 3;
  TTrafego trafego(c, opcoes);
  auto mudancas = trafego.Rodar();
  for (int i = 0; i < 40; ++i) {
    // Nothing catches ERecusa here, so a refused step ends the test as a failure.
    auto r = trafego.Passo();
    mudancas.insert(mudancas.end(), r.begin(), r.end());
  }
  // More than the 40 manual steps, which shows that Rodar made at least one of its own.
  ASSERT_GT(trafego.Passos(), 40);
  std::set<std::string> tipos;
  for (const auto& m : mudancas) {
    SCOPED_TRACE(m.Tabela + " " + m.Chave);
    tipos.insert(m.Tipo);
    fb::TComando q(c, nullptr, "select count(*) from SYNC_LOG where TABELA = :T and CHAVE = :K and OPERACAO = :O");
    q.Definir("T", m.Tabela);
    q.Definir("K", m.Chave);
    q.Definir("O", std::string(1, m.Operacao));
    q.Abrir();
    q.Proximo();
    // At least one and not exactly one: the same row can be changed several times during the
    // traffic, and each change leaves its own log row with the same key and operation.
    EXPECT_GE(q.Campo(0).ComoInt64(), 1);
  }
  EXPECT_GE(tipos.size(), 5u);
  const auto csv = std::filesystem::temp_directory_path() / "loja_test_trafego.csv";
  TTrafego::GravarCsv(csv.string(), mudancas);
  std::ifstream f(csv);
  std::string linha;
  std::getline(f, linha);
  EXPECT_EQ(linha, "transacao,tipo,tabela,chave,operacao,confirmada_em_us,confirmada_em");
  std::size_t n = 0;
  while (std::getline(f, linha)) ++n;
  // After the header there must be one line for each change, no more and no fewer.
  EXPECT_EQ(n, mudancas.size());
  std::filesystem::remove(csv);
}

// Without inventory counts the traffic never sets a stock outright: the
// other kinds still run, and ACERTA_ESTOQUE gets no row.
TEST(Trafego, SemInventarioNaoAcertaEstoque) {
  auto banco = teste::BancoDeTeste();
  fb::TConexao c;
  c.Conectar(banco.Parametros());
  CriarLoja(c);
  TOpcoesTrafego opcoes;
  opcoes.Semente = 3;
  opcoes.Inventario = false;
  TTrafego trafego(c, opcoes);
  // Counted before the traffic starts, so the test holds whether or not the freshly loaded store
  // already has rows in this table.
  const auto antes = Numero(c, "select count(*) from ACERTA_ESTOQUE");
  std::set<std::string> tipos;
  for (int i = 0; i < 80; ++i) {
    // Refused steps do not matter to this test, so they are passed over and only the kinds of the
    // successful steps are collected.
    try {
      for (const auto& m : trafego.Passo()) tipos.insert(m.Tipo);
    } catch (const ERecusa&) {
    }
  }
  EXPECT_EQ(tipos.count("estoque"), 0u);
  // Without a minimum of kinds, a traffic that did nothing at all would also pass the two other
  // checks.
  EXPECT_GE(tipos.size(), 4u);
  EXPECT_EQ(Numero(c, "select count(*) from ACERTA_ESTOQUE"), antes);
}

// Every change a traffic reports is in SYSLOG; it returns how many.
std::size_t ConferirNoLog(fb::TConexao& c, const std::vector<TMudanca>& aMudancas) {
  std::size_t achadas = 0;
  for (const auto& m : aMudancas) {
    fb::TComando q(c, nullptr, "select count(*) from SYNC_LOG where TABELA = :T and CHAVE = :K and OPERACAO = :O");
    q.Definir("T", m.Tabela);
    q.Definir("K", m.Chave);
    q.Definir("O", std::string(1, m.Operacao));
    q.Abrir();
    q.Proximo();
    // The failure recorded here does not stop the loop, so one run lists every change that has no
    // log row. The count lets the caller check the total as well.
    if (q.Campo(0).ComoInt64() >= 1) ++achadas;
    else ADD_FAILURE() << "sem linha no log: " << m.Tipo << " " << m.Tabela << " [" << m.Chave << "] " << m.Operacao;
  }
  return achadas;
}

// Makes n attempts, which is not the same as n successful steps: a refused one adds no changes and
// is not repeated.
std::vector<TMudanca> Passos(TTrafego& t, int n) {
  std::vector<TMudanca> todas;
  for (int i = 0; i < n; ++i) {
    try {
      auto r = t.Passo();
      todas.insert(todas.end(), r.begin(), r.end());
    } catch (const ERecusa&) {
      // counted in Recusas(), checked by the caller
    }
  }
  return todas;
}

// Puts one refusal on each line with its attempt, kind, class and message, to be shown when a
// check fails.
std::string Recusas(const TTrafego& t) {
  std::string texto;
  for (const auto& r : t.Recusas())
    texto += std::to_string(r.Tentativa) + " " + r.Tipo + " " + fb::NomeDaClasse(r.Classe) + ": " + r.Mensagem + "\n";
  return texto;
}

// Products and customers the traffic made that it has not deleted.
std::set<std::pair<std::string, std::string>> Novos(const std::vector<TMudanca>& aMudancas) {
  // The changes have to be given in the order they happened. A product inserted and later deleted
  // is added and then removed; read the other way round it would wrongly stay as alive.
  std::set<std::pair<std::string, std::string>> vivos;
  for (const auto& m : aMudancas) {
    if (m.Tipo == "produto_novo" || m.Tipo == "cliente_novo") vivos.insert({m.Tabela, m.Chave});
    if (m.Operacao == 'D') vivos.erase({m.Tabela, m.Chave});
  }
  return vivos;
}

// Another writer gives balances and sales to what the traffic made, and a
// second traffic starts on the store the first one left (codes with gaps):
// the traffic deletes only what nothing refers to, picks only rows that
// exist, and no step is refused by a foreign key.
TEST(Trafego, ApagaSoOQueNadaReferenciaEEscolheLinhasQueExistem) {
  auto banco = teste::BancoDeTeste();
  fb::TConexao c;
  c.Conectar(banco.Parametros());
  CriarLoja(c);
  std::vector<std::string> recusas;
  TOpcoesTrafego opcoes;
  opcoes.Semente = 11;
  // The same options, callback included, serve both traffics, so this list gathers the refusals of
  // both. The later check therefore compares its size with the sum of the two counters.
  opcoes.AoRecusar = [&](const TRecusa& r) { recusas.push_back(r.Tipo); };
  TTrafego primeiro(c, opcoes);
  auto feitas = Passos(primeiro, 90);

  // Then every product and customer it made gets a sale item or a balance
  // from another writer before each step: none of them may go now.
  std::set<std::pair<std::string, std::string>> referenciados;
  // Counts up across all rounds, so every row written by the other writer gets a code of its own
  // in either table.
  std::int64_t codigo = 900000;
  for (int i = 0; i < 90; ++i) {
    fb::TTransacao tx(c);
    for (const auto& novo : Novos(feitas)) {
      // The insert tells whether the record was new to the set. Each product or customer gets its
      // reference once, in the first round after it appears.
      if (!referenciados.insert(novo).second) continue;
      const auto& [tabela, chave] = novo;
      ++codigo;
      if (tabela == "PESSOA")
        c.ExecutarDireto("insert into PESSOA_CONTA (CODIGO, FKPESSOA, ENTRADA, SAIDA) values (" +
                             std::to_string(codigo) + ", " + chave + ", 12.5, 0)",
                         &tx);
      else
        c.ExecutarDireto("insert into VENDAS_DETALHE (CODIGO, FKVENDA, ITEM, FKPRODUTO, QTD, PRECO, TOTAL) values (" +
                             std::to_string(codigo) + ", 1, 9, " + chave + ", 1, 1, 1)",
                         &tx);
    }
    // Has to be committed before the step, or the traffic could not see the new reference and
    // might choose that record for deletion.
    tx.Commit();
    auto r = Passos(primeiro, 1);
    feitas.insert(feitas.end(), r.begin(), r.end());
  }
  // Without enough referenced records the loop below would check almost nothing and pass. A change
  // to the drawing of steps can trip this line and call for another seed.
  ASSERT_GE(referenciados.size(), 4u) << "the seed must make products and customers for this test";
  for (const auto& [tabela, chave] : referenciados) {
    SCOPED_TRACE(tabela + " " + chave);
    EXPECT_EQ(Numero(c, "select count(*) from " + tabela + " where CODIGO = " + chave), 1);
  }

  // The store as the first traffic left it has gaps in its codes.
  EXPECT_GT(Numero(c, "select max(CODIGO) - count(*) from PESSOA where CODIGO < 2000000000") +
                Numero(c, "select max(CODIGO) - count(*) from PRODUTO where CODIGO < 2000000000"),
            0);
  // A different seed gives the second traffic its own sequence of steps on the store that the
  // first one left behind.
  opcoes.Semente = 12;
  TTrafego segundo(c, opcoes);
  auto outro = Passos(segundo, 90);

  // Refusals for other reasons are allowed; only those of the foreign key class would mean that a
  // deletion or a choice of row ignored the references.
  for (const auto* t : {&primeiro, &segundo})
    for (const auto& r : t->Recusas()) EXPECT_NE(r.Classe, fb::TClasseErro::ceChaveEstrangeira) << Recusas(*t);
  EXPECT_EQ(recusas.size(), static_cast<std::size_t>(primeiro.Recusados() + segundo.Recusados()));
  feitas.insert(feitas.end(), outro.begin(), outro.end());
  std::set<std::string> apagados;
  for (const auto& m : feitas)
    if (m.Operacao == 'D') apagados.insert(m.Tipo);
  // Equality says two things at once: both kinds of deletion did take place, and no other kind of
  // step deleted anything.
  EXPECT_EQ(apagados, (std::set<std::string>{"cliente_apagado", "produto_apagado"}));
  EXPECT_EQ(ConferirNoLog(c, feitas), feitas.size());
  // Every sale item and balance row the traffic reports names a row that exists.
  EXPECT_EQ(Numero(c, "select count(*) from VENDAS_DETALHE d where not exists(select 1 from PRODUTO p where "
                      "p.CODIGO = d.FKPRODUTO)"),
            0);
}

// A store exception raised by a trigger is a refused step: Passo throws
// ERecusa, counts it, and Rodar goes on.
TEST(Trafego, ExcecaoDaLojaEhPassoRecusadoERodarSegue) {
  auto banco = teste::BancoDeTeste();
  fb::TConexao c;
  c.Conectar(banco.Parametros());
  CriarLoja(c);
  // The trigger fires on every product update but raises only when the price changes, so steps
  // that touch just the stock still pass. "Is distinct from" also gives a definite answer when one
  // of the prices is NULL.
  c.ExecutarDireto(
      "create trigger RECUSA_PRECO for PRODUTO active before update position 50 as begin "
      "if (new.PR_VENDA is distinct from old.PR_VENDA) then exception EX_DOCUMENTO_TOMADO 'preco travado'; end");
  TOpcoesTrafego opcoes;
  opcoes.Semente = 5;
  // 400 per second for 0.25 s aims at 100 attempts, so that the draw is likely to include price
  // changes while the test stays short.
  opcoes.PorSegundo = 400;
  opcoes.Segundos = 0.25;
  std::vector<TRecusa> vistas;
  opcoes.AoRecusar = [&](const TRecusa& r) { vistas.push_back(r); };
  TTrafego trafego(c, opcoes);
  const auto mudancas = trafego.Rodar();
  // If no price change was drawn, the loop over the refusals would have nothing to check and the
  // test would prove nothing.
  ASSERT_GT(trafego.Recusados(), 0) << "the seed must draw price changes";
  ASSERT_EQ(vistas.size(), trafego.Recusas().size());
  // Attempt numbers have to grow strictly. Starting from 0 also requires the first one to be at
  // least 1.
  std::int64_t anterior = 0;
  for (const auto& r : trafego.Recusas()) {
    EXPECT_EQ(r.Tipo, "preco");
    // An exception raised by a trigger is classed as ceOutro, which keeps it apart from the
    // foreign key refusals that the previous test looks for.
    EXPECT_EQ(r.Classe, fb::TClasseErro::ceOutro);
    EXPECT_NE(r.Mensagem.find("preco travado"), std::string::npos) << r.Mensagem;
    EXPECT_GT(r.Tentativa, anterior);
    anterior = r.Tentativa;
  }
  EXPECT_GT(trafego.Passos(), 10);
  // A refused step must report no change; the log check after this line then confirms that
  // everything reported was really written.
  for (const auto& m : mudancas) EXPECT_NE(m.Tipo, "preco");
  EXPECT_EQ(ConferirNoLog(c, mudancas), mudancas.size());
  // Price changes throw ERecusa from Passo too.
  bool recusou = false;
  // Steps are drawn at random, so it tries up to 60 times and stops at the first refusal. Any
  // exception other than ERecusa leaves the loop and fails the test.
  for (int i = 0; i < 60 && !recusou; ++i) {
    try {
      trafego.Passo();
    } catch (const ERecusa& e) {
      recusou = true;
      EXPECT_EQ(e.Recusa().Tipo, "preco");
    }
  }
  EXPECT_TRUE(recusou);
}

}  // namespace
}  // namespace corvane::loja
