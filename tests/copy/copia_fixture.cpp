/*
 * Creates a temporary database with a small store schema, turns it into a local copy, and offers
 * helpers to write to it and read it back. The constructor does the work in a fixed order: policy,
 * connection, tables and store triggers, the mark of the synchronizer's session, then the journal.
 * Tests prepare and inspect data through Motor() and make guarded writes through Sessao(), using
 * Gravar, Recusa and Linhas. The policy belongs to the whole program, so the copy built last
 * decides it for all.
 */
#include "copia_fixture.h"

#include "copy/diario.h"
#include "copy/politica.h"
#include "fb/comando.h"
#include "fb/erro.h"
#include "fb/transacao.h"

namespace corvane::teste {

namespace {

// Shapes the journal cares about: integer, numeric, text within and beyond
// 250 characters, blob, a column named ONLINE, composite and missing keys,
// generators, and store triggers of every kind GatilhosDaLoja sorts.
const std::vector<std::string> kEsquema = {
    "CREATE TABLE VENDAS_MASTER (CODIGO INTEGER NOT NULL PRIMARY KEY, SITUACAO CHAR(1), TIPO "
    "CHAR(1), FK_MESA INTEGER, LOTE INTEGER, TOTAL NUMERIC(15,2), OBS VARCHAR(300), FOTO BLOB "
    "SUB_TYPE BINARY, DATA_HORA TIMESTAMP)",
    "CREATE TABLE VENDAS_DETALHE (CODIGO INTEGER NOT NULL PRIMARY KEY, FKVENDA INTEGER, "
    "FKPRODUTO INTEGER, QTD NUMERIC(15,3), VALOR NUMERIC(15,2))",
    "CREATE TABLE VENDAS_FPG (CODIGO INTEGER NOT NULL PRIMARY KEY, VENDAS_MASTER INTEGER, VALOR "
    "NUMERIC(15,2))",
    "CREATE TABLE PRODUTO (CODIGO INTEGER NOT NULL PRIMARY KEY, DESCRICAO VARCHAR(300), "
    "QTD_ATUAL NUMERIC(15,3), QTD_FISCAL NUMERIC(15,3), PR_VENDA NUMERIC(15,2), FOTO BLOB "
    "SUB_TYPE BINARY, ONLINE CHAR(1), PESO DOUBLE PRECISION)",
    "CREATE TABLE PRODUTO_GRADE (CODIGO INTEGER NOT NULL PRIMARY KEY, FKPRODUTO INTEGER, QTD "
    "NUMERIC(15,3))",
    "CREATE TABLE ORCAMENTO (CODIGO INTEGER NOT NULL PRIMARY KEY, SITUACAO CHAR(1), TOTAL "
    "NUMERIC(15,2), FOTO BLOB SUB_TYPE BINARY)",
    "CREATE TABLE CONTAS (CODIGO INTEGER NOT NULL PRIMARY KEY, SITUACAO CHAR(1), LOTE INTEGER, "
    "DESCRICAO VARCHAR(60))",
    "CREATE TABLE CONTAS_MOVIMENTO (CODIGO INTEGER NOT NULL PRIMARY KEY, LOTE INTEGER, VALOR "
    "NUMERIC(15,2))",
    "CREATE TABLE CONTADOR_FISCAL (FKEMPRESA INTEGER NOT NULL, MODELO VARCHAR(2) NOT NULL, SERIE "
    "VARCHAR(10) NOT NULL, ULTIMO_NUMERO INTEGER, CONSTRAINT PK_CONTADOR_FISCAL PRIMARY KEY "
    "(FKEMPRESA, MODELO, SERIE))",
    "CREATE TABLE AUDITORIA_PDV_ITEM (CODIGO INTEGER, FK_VENDA INTEGER, EVENTO VARCHAR(40))",
    "CREATE TABLE CONFIG (CODIGO INTEGER NOT NULL PRIMARY KEY, VALOR VARCHAR(50))",
    "CREATE TABLE PRODUTO_SERIAL (CODIGO INTEGER NOT NULL PRIMARY KEY, SERIAL VARCHAR(30))",
    "CREATE TABLE GRUPO (CODIGO INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(40))",
    "CREATE TABLE PESSOA (CODIGO INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(60))",
    "CREATE TABLE COMPRA (ID INTEGER NOT NULL PRIMARY KEY, TOTAL NUMERIC(15,2))",
    "CREATE TABLE XMLPRODUTO (FK_PRODUTO INTEGER, CODIGO_FORNECEDOR VARCHAR(60))",
    "CREATE VIEW VW_VENDAS AS SELECT CODIGO, TOTAL FROM VENDAS_MASTER",
    "CREATE SEQUENCE GEN_VENDAS_DETALHE_ID",
    "CREATE SEQUENCE GEN_LOTE_CAIXA",
    "CREATE TABLE SYNC_RESERVA (ID INTEGER NOT NULL PRIMARY KEY, TABELA VARCHAR(31), CAMPO "
    "VARCHAR(31), NO_ID VARCHAR(38), INICIO BIGINT, FIM BIGINT)",
};

// Only the first two are meant to be recorded as the store's own. The others are left out by
// GatilhosDaLoja: one is inactive, and three are active but have names it sets apart.
const std::vector<std::string> kGatilhosLoja = {
    "CREATE TRIGGER VENDAS_MASTER_BI FOR VENDAS_MASTER ACTIVE BEFORE INSERT POSITION 0 AS BEGIN "
    "IF (NEW.SITUACAO IS NULL) THEN NEW.SITUACAO = 'X'; END",
    "CREATE TRIGGER PRODUTO_AU FOR PRODUTO ACTIVE AFTER UPDATE POSITION 0 AS BEGIN END",
    "CREATE TRIGGER PRODUTO_INATIVO FOR PRODUTO INACTIVE AFTER UPDATE POSITION 0 AS BEGIN END",
    "CREATE TRIGGER \"SL$PRODUTO\" FOR PRODUTO ACTIVE AFTER UPDATE POSITION 0 AS BEGIN END",
    "CREATE TRIGGER TRG_PRODUTO_CARGA FOR PRODUTO ACTIVE AFTER UPDATE POSITION 0 AS BEGIN END",
    "CREATE TRIGGER CONTAS_CAIXA_PRESO FOR CONTAS ACTIVE AFTER UPDATE POSITION 0 AS BEGIN END",
};

}  // namespace

TCopiaDeTeste::TCopiaDeTeste(bool aRetaguarda, bool aInstalar, const std::string& aSufixo)
    : FBanco(BancoDeTeste(std::string(aRetaguarda ? "retaguarda" : "caixa") + aSufixo)),
      FRetaguarda(aRetaguarda) {
  // Has to come before InstalarDiario, because the same schema gets different guards under each
  // policy: VENDAS_MASTER takes sales under CAIXA and refuses every write under RETAGUARDA.
  AdotarPolitica(aRetaguarda);
  FMotor.Conectar(FBanco.Parametros());
  for (const auto& c : kEsquema) FMotor.ExecutarDireto(c);
  for (const auto& c : kGatilhosLoja) FMotor.ExecutarDireto(c);
  // A USER_SESSION variable lives and dies with its connection, so this marks FMotor alone.
  // Connections from Sessao() lack it and are therefore guarded and journaled.
  PrimeiroValor(FMotor, "select rdb$set_context('USER_SESSION', 'SYNC_MOTOR', '1') from rdb$database");
  if (!aInstalar) return;
  // As a build does: record the store's triggers, switch every one off,
  // then install the journal.
  FGatilhos = GatilhosDaLoja(FMotor);
  // Must follow the reading of the list, which holds only active triggers; read after this step,
  // it would come back empty.
  DesligarGatilhos(FMotor);
  InstalarDiario(FMotor, FGatilhos);
}

// Connections given by Sessao() belong to the caller and should end first, as the temporary
// database goes away with this object.
TCopiaDeTeste::~TCopiaDeTeste() {
  FMotor.Desconectar();
  AdotarPolitica(false);
}

std::unique_ptr<fb::TConexao> TCopiaDeTeste::Sessao() {
  auto c = std::make_unique<fb::TConexao>();
  c->Conectar(FBanco.Parametros());
  return c;
}

// Each call is one transaction, and so at most one SEQ in the journal. A failing statement throws
// before Commit, leaving none of the list committed.
void Gravar(fb::TConexao& aConexao, const std::vector<std::string>& aComandos) {
  fb::TTransacao tr(aConexao);
  for (const auto& c : aComandos) aConexao.ExecutarDireto(c, &tr);
  tr.Commit();
}

// An accepted write stays committed, so later statements see it. The commit is inside the try, so
// a refusal raised only at commit is reported as text too.
std::string Recusa(fb::TConexao& aConexao, const std::string& aSql) {
  fb::TTransacao tr(aConexao);
  try {
    aConexao.ExecutarDireto(aSql, &tr);
    tr.Commit();
    return {};
  } catch (const fb::EFirebird& e) {
    tr.Rollback();
    // "exception N" / "-SYNC_SEM_SERVIDOR" / "-<message>" / "-At trigger ...".
    const std::string& m = e.Mensagem();
    const std::string marca = "SYNC_SEM_SERVIDOR\n";
    // The mark includes its line break, so the message starts right after it. From
    // "-SYNC_SEM_SERVIDOR", "-Codigo fora da faixa: 5", "-At trigger" on three lines, the code
    // drops one hyphen and returns "Codigo fora da faixa: 5"; without a third line it takes the
    // rest.
    const size_t p = m.find(marca);
    if (p == std::string::npos) return "outro erro: " + m;
    size_t i = p + marca.size();
    if (i < m.size() && m[i] == '-') ++i;
    const size_t f = m.find('\n', i);
    return m.substr(i, f == std::string::npos ? std::string::npos : f - i);
  }
}

std::vector<std::string> Linhas(fb::TConexao& aConexao, const std::string& aSql) {
  std::vector<std::string> r;
  fb::TComando q(aConexao, nullptr, aSql);
  q.Abrir();
  while (q.Proximo()) {
    std::string l;
    for (size_t i = 0; i < q.QuantosCampos(); ++i) {
      if (i > 0) l += "|";
      // Keeps a null apart from an empty text, which would otherwise look the same in the joined
      // row.
      l += q.Campo(i).EhNulo() ? "<null>" : q.Campo(i).ComoTexto();
    }
    r.push_back(l);
  }
  return r;
}

}  // namespace corvane::teste
