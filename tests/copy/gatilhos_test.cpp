// The generated texts of the journal, checked without a server; the
// behaviour of the same texts inside a real copy is in copy_diario_test.
#include <gtest/gtest.h>

#include "copy/gatilhos.h"
#include "copy/colunas.h"

namespace corvane {
namespace {

// The generators that write several lines end them with CR LF and put nothing after the final END.
// Expected texts are compared byte by byte, so a bare line feed would make a comparison fail.
const std::string CRLF = "\r\n";

// The row of the policy in force; a dlSobe row without range for "SEM_FAIXA".
TTabelaLocal Politica(const std::string& aNome) {
  // This row is built by hand instead of looked up, so the case of a zero range does not depend on
  // what the policy tables contain. Fields not named here keep their defaults.
  if (aNome == "SEM_FAIXA") return {.Nome = aNome, .Destino = dlSobe, .Faixa = 0};
  // The lookup reads the policy in force at this moment, so a test that needs the other one must
  // call AdotarPolitica first. The row is returned by value and stays usable after a later switch.
  const int32_t i = IndicePolitica(aNome);
  // A negative index means the table has no policy. The failure is recorded with ADD_FAILURE
  // because the fatal assertions cannot be used in a function that returns a value. Leaving here
  // also keeps the negative index from being converted to a huge size_t below.
  if (i < 0) {
    ADD_FAILURE() << aNome;
    return {};
  }
  return TabelasLocais[size_t(i)];
}

// Each key column is cast to text and a null becomes an empty string, because in SQL one null
// operand would turn the whole concatenation into null. With no key columns the expression is the
// constant '*', so the rows of a keyless table share one key.
TEST(Gatilhos, ExpressaoChave) {
  EXPECT_EQ(ExpressaoChave({}, "NEW"), "'*'");
  EXPECT_EQ(ExpressaoChave({"CODIGO"}, "OLD"), "COALESCE(CAST(OLD.\"CODIGO\" AS VARCHAR(60)), '')");
  // The separator keeps composite keys apart: the pairs (1, 23) and (12, 3) would both read 123 if
  // the parts were simply joined.
  EXPECT_EQ(ExpressaoChave({"A", "B"}, "NEW"),
            "COALESCE(CAST(NEW.\"A\" AS VARCHAR(60)), '') || ASCII_CHAR(31) || "
            "COALESCE(CAST(NEW.\"B\" AS VARCHAR(60)), '')");
  // Each separator becomes a slash, the trailing one included. The literal is split in two because
  // a hexadecimal escape takes as many digits as follow it, so the 2 would otherwise be read as
  // part of the escape.
  EXPECT_EQ(ChaveLegivel("1\x1f" "2\x1f"), "1/2/");
}

// Positions are checked as well as texts, because later commands depend on earlier ones: an index
// comes after its table, and the commit trigger comes after the sequence and the table it uses.
TEST(Gatilhos, ComandosFixos) {
  const auto c = ComandosFixosDoDiario();
  // This must stop the test on failure, since the lines below index up to 21 and would read past
  // the end of a shorter list.
  ASSERT_EQ(c.size(), 22u);
  EXPECT_EQ(c[0], "CREATE EXCEPTION SYNC_SEM_SERVIDOR 'Sem o servidor isto nao pode ser gravado'");
  EXPECT_EQ(c[1], "CREATE SEQUENCE GEN_SYNC_LOCAL_TX");
  EXPECT_EQ(c[3], "CREATE SEQUENCE GEN_SYNC_LOCAL_SEQ");
  // Searching backwards from position 0 can only match at the start, so this is a prefix test. The
  // column list may change without breaking it.
  EXPECT_EQ(c[4].rfind("CREATE TABLE SYNC_LOCAL_ESTADO (", 0), 0u);
  EXPECT_EQ(c[8], "CREATE INDEX IDX_SYNC_LOCAL_LINHA_TX ON SYNC_LOCAL_LINHA (TX_ID)");
  EXPECT_EQ(c[12], "CREATE INDEX IDX_SYNC_LOCAL_ANTES ON SYNC_LOCAL_ANTES (TABELA, CHAVE, TX_ID)");
  // The five journal indexes fill positions 13 to 17 in the order in which IndicesDoDiario returns
  // them, so both lists must change together.
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(c[13 + i], IndicesDoDiario()[i]);
  EXPECT_EQ(c[18].rfind("CREATE TABLE SYNC_LOCAL_LOTE ", 0), 0u);
  EXPECT_EQ(c[20].rfind("CREATE TABLE SYNC_LOCAL_PULSO ", 0), 0u);
  // SEQ is drawn at commit while ID is drawn at the first journaled write, so only SEQ gives the
  // commit order. If transaction 1 starts first but commits after transaction 2, it gets SEQ 2. A
  // transaction that journaled nothing has no SYNC_TX in its context and skips the update.
  EXPECT_EQ(c[21],
            "CREATE TRIGGER \"SC$COMMIT\" ACTIVE ON TRANSACTION COMMIT AS DECLARE VARIABLE vTx "
            "BIGINT; BEGIN vTx = RDB$GET_CONTEXT('USER_TRANSACTION', 'SYNC_TX'); IF (vTx IS NOT "
            "NULL) THEN UPDATE SYNC_LOCAL_TX SET SEQ = GEN_ID(GEN_SYNC_LOCAL_SEQ, 1), FIM = "
            "CURRENT_TIMESTAMP WHERE ID = :vTx; END");
}

// Blocking triggers are created INACTIVE, so they refuse nothing until they are switched on. A
// session that has set SYNC_MOTOR leaves before the exception and can still write.
TEST(Gatilhos, Bloqueios) {
  EXPECT_EQ(BloqueioSemPolitica("GRUPO"),
            "CREATE TRIGGER \"SB$GRUPO\" FOR \"GRUPO\" INACTIVE BEFORE INSERT OR UPDATE OR DELETE "
            "POSITION 0 AS BEGIN   IF (RDB$GET_CONTEXT('USER_SESSION', 'SYNC_MOTOR') IS NOT NULL) "
            "THEN EXIT; EXCEPTION SYNC_SEM_SERVIDOR 'Sem o servidor nao se grava em GRUPO'; END");
  // Both kinds of block share the SB$ prefix, so a table can carry only one of them. Only the
  // message tells the user which reason applies.
  EXPECT_EQ(BloqueioSemChave("XMLPRODUTO"),
            "CREATE TRIGGER \"SB$XMLPRODUTO\" FOR \"XMLPRODUTO\" INACTIVE BEFORE INSERT OR UPDATE "
            "OR DELETE POSITION 0 AS BEGIN   IF (RDB$GET_CONTEXT('USER_SESSION', 'SYNC_MOTOR') IS "
            "NOT NULL) THEN EXIT; EXCEPTION SYNC_SEM_SERVIDOR 'XMLPRODUTO nao tem chave primaria "
            "nesta base: so se grava pelo servidor'; END");
  // A schema name with quotes cannot end the identifier or the message.
  EXPECT_EQ(BloqueioSemPolitica("A'B\"C"),
            "CREATE TRIGGER \"SB$A'B\"\"C\" FOR \"A'B\"\"C\" INACTIVE BEFORE INSERT OR UPDATE OR "
            "DELETE POSITION 0 AS BEGIN   IF (RDB$GET_CONTEXT('USER_SESSION', 'SYNC_MOTOR') IS NOT "
            "NULL) THEN EXIT; EXCEPTION SYNC_SEM_SERVIDOR 'Sem o servidor nao se grava em "
            "A''B\"C'; END");
}

TEST(Gatilhos, DiarioDeTabelaQueSobe) {
  // Of these four columns only CODIGO and TOTAL get a before value. OBS, with length 300, would
  // not fit the VARCHAR(250) into which old values are cast, and FOTO is left out too.
  const std::vector<TColuna> cols = {
      {"CODIGO", 8, 0}, {"OBS", 37, 300}, {"TOTAL", 16, 0}, {"FOTO", 261, 0}};
  const std::string t = GatilhoDiario(Politica("VENDAS_MASTER"), cols, {"CODIGO"});
  // Inserts and updates are journaled under the new key. When an update changes the key from 5 to
  // 7, the trigger writes a 'U' line for 7 and then a 'D' line for 5, so the old row is not left
  // behind unnoticed.
  const std::string nova = "COALESCE(CAST(NEW.\"CODIGO\" AS VARCHAR(60)), '')";
  const std::string velha = "COALESCE(CAST(OLD.\"CODIGO\" AS VARCHAR(60)), '')";
  // The first journaled row of a transaction draws an id, inserts its SYNC_LOCAL_TX row and stores
  // the id in the transaction context; later rows, in whatever table, reuse it. Before values are
  // kept only for an old CODIGO from 0 to 1999999999, and only once per key and transaction: a
  // TOTAL going from 10 to 12 to 15 keeps 10. The check must precede the inserts, which would
  // otherwise satisfy it themselves.
  const std::string esperado =
      "CREATE TRIGGER \"SC$VENDAS_MASTER\" FOR \"VENDAS_MASTER\" INACTIVE AFTER INSERT OR UPDATE "
      "OR DELETE POSITION 32000 AS" + CRLF +
      "DECLARE VARIABLE vTx BIGINT;" + CRLF +
      "DECLARE VARIABLE vChave VARCHAR(250);" + CRLF +
      "DECLARE VARIABLE vD NUMERIC(18,6);" + CRLF +
      "DECLARE VARIABLE vOk INTEGER;" + CRLF +
      "BEGIN" + CRLF +
      "  IF (RDB$GET_CONTEXT('USER_SESSION', 'SYNC_MOTOR') IS NOT NULL) THEN EXIT;" + CRLF +
      "  vTx = RDB$GET_CONTEXT('USER_TRANSACTION', 'SYNC_TX');" + CRLF +
      "  IF (vTx IS NULL) THEN" + CRLF +
      "  BEGIN" + CRLF +
      "    vTx = GEN_ID(GEN_SYNC_LOCAL_TX, 1);" + CRLF +
      "    INSERT INTO SYNC_LOCAL_TX (ID, UUID, TX_FB, INICIO) VALUES (:vTx, "
      "UUID_TO_CHAR(GEN_UUID()), CURRENT_TRANSACTION, CURRENT_TIMESTAMP);" + CRLF +
      "    vOk = RDB$SET_CONTEXT('USER_TRANSACTION', 'SYNC_TX', CAST(vTx AS VARCHAR(20)));" + CRLF +
      "  END" + CRLF +
      "  IF (DELETING) THEN vChave = " + velha + "; ELSE vChave = " + nova + ";" + CRLF +
      "  INSERT INTO SYNC_LOCAL_LINHA (ID, TX_ID, TABELA, CHAVE, OPERACAO) VALUES "
      "(GEN_ID(GEN_SYNC_LOCAL_LINHA, 1), :vTx, 'VENDAS_MASTER', :vChave, CASE WHEN INSERTING "
      "THEN 'I' WHEN UPDATING THEN 'U' ELSE 'D' END);" + CRLF +
      "  IF (UPDATING AND (" + nova + " <> " + velha + ")) THEN INSERT INTO SYNC_LOCAL_LINHA (ID, "
      "TX_ID, TABELA, CHAVE, OPERACAO) VALUES (GEN_ID(GEN_SYNC_LOCAL_LINHA, 1), :vTx, "
      "'VENDAS_MASTER', " + velha + ", 'D');" + CRLF +
      "  IF ((UPDATING OR DELETING) AND OLD.\"CODIGO\" >= 0 AND OLD.\"CODIGO\" < 2000000000 AND "
      "NOT EXISTS(SELECT 1 FROM SYNC_LOCAL_ANTES WHERE TX_ID = :vTx AND TABELA = "
      "'VENDAS_MASTER' AND CHAVE = :vChave)) THEN" + CRLF +
      "  BEGIN" + CRLF +
      "    INSERT INTO SYNC_LOCAL_ANTES (ID, TX_ID, TABELA, CHAVE, COLUNA, VALOR) VALUES "
      "(GEN_ID(GEN_SYNC_LOCAL_LINHA, 1), :vTx, 'VENDAS_MASTER', :vChave, 'CODIGO', "
      "CAST(OLD.\"CODIGO\" AS VARCHAR(250)));" + CRLF +
      "    INSERT INTO SYNC_LOCAL_ANTES (ID, TX_ID, TABELA, CHAVE, COLUNA, VALOR) VALUES "
      "(GEN_ID(GEN_SYNC_LOCAL_LINHA, 1), :vTx, 'VENDAS_MASTER', :vChave, 'TOTAL', "
      "CAST(OLD.\"TOTAL\" AS VARCHAR(250)));" + CRLF +
      "  END" + CRLF +
      "END";
  EXPECT_EQ(t, esperado);
}

// One table definition together with fragments its journal trigger must and must not contain.
// Fragments keep a case to what its destination changes, as the full text is already compared in
// DiarioDeTabelaQueSobe.
struct CasoDiario {
  const char* Tabela;
  std::vector<TColuna> Colunas;
  // Empty for a table without a primary key.
  std::vector<std::string> Chave;
  std::vector<std::string> Contem;
  std::vector<std::string> NaoContem;
};

TEST(Gatilhos, DiarioPorDestino) {
  // No policy is adopted here, so these rows rely on the tests that switch it setting it back to
  // false. For the summed columns, a quantity going from 10 to 7 gives a delta of -3, inserting 4
  // gives 4, deleting 4 gives -4, and an unchanged quantity gives 0 and writes no line.
  const std::vector<CasoDiario> casos = {
      // dlSobe without range keeps no before values.
      {"SEM_FAIXA", {{"CODIGO", 8, 0}, {"TEXTO", 37, 100}}, {"CODIGO"}, {"'U' ELSE 'D' END);"},
       {"SYNC_LOCAL_ANTES", "SYNC_LOCAL_SOMA", "vSqlAntes"}},
      // Without primary key: the key is "*" and no key-change line.
      {"VENDAS_FPG", {{"VENDAS_MASTER", 8, 0}, {"VALOR", 16, 0}}, {},
       {"IF (DELETING) THEN vChave = '*'; ELSE vChave = '*';"},
       {"'D');", "SYNC_LOCAL_ANTES"}},
      // dlSoma: deltas of the listed columns only, no before values.
      {"PRODUTO", {{"CODIGO", 8, 0}, {"QTD_ATUAL", 16, 0}, {"QTD_FISCAL", 16, 0}, {"NOME", 37, 80}},
       {"CODIGO"},
       {"  IF (INSERTING) THEN vD = COALESCE(NEW.\"QTD_ATUAL\", 0); ELSE IF (DELETING) THEN vD = "
        "-COALESCE(OLD.\"QTD_ATUAL\", 0); ELSE vD = COALESCE(NEW.\"QTD_ATUAL\", 0) - "
        "COALESCE(OLD.\"QTD_ATUAL\", 0);\r\n",
        "  IF (vD <> 0) THEN INSERT INTO SYNC_LOCAL_SOMA (ID, TX_ID, TABELA, CHAVE, COLUNA, DELTA) "
        "VALUES (GEN_ID(GEN_SYNC_LOCAL_LINHA, 1), :vTx, 'PRODUTO', :vChave, 'QTD_FISCAL', :vD);"},
       {"NEW.\"NOME\"", "SYNC_LOCAL_ANTES"}},
      // dlToma with Confere: before values of the Colunas (no blob), once.
      {"ORCAMENTO", {{"CODIGO", 8, 0}, {"SITUACAO", 14, 1}, {"OBS", 37, 50}}, {"CODIGO"},
       {"  IF (UPDATING AND NOT EXISTS(SELECT 1 FROM SYNC_LOCAL_ANTES WHERE TX_ID = :vTx AND "
        "TABELA = 'ORCAMENTO' AND CHAVE = :vChave)) THEN\r\n  BEGIN\r\n    INSERT INTO "
        "SYNC_LOCAL_ANTES (ID, TX_ID, TABELA, CHAVE, COLUNA, VALOR) VALUES "
        "(GEN_ID(GEN_SYNC_LOCAL_LINHA, 1), :vTx, 'ORCAMENTO', :vChave, 'SITUACAO', "
        "CAST(OLD.\"SITUACAO\" AS VARCHAR(250)));\r\n  END\r\n"},
       {"'OBS'", "'CODIGO', CAST"}},
      // dlMaximo keeps no before values.
      {"CONTADOR_FISCAL", {{"ULTIMO_NUMERO", 8, 0}, {"SERIE", 37, 3}}, {"SERIE"}, {},
       {"SYNC_LOCAL_ANTES", "SYNC_LOCAL_SOMA"}},
  };
  for (const auto& c : casos) {
    const std::string t = GatilhoDiario(Politica(c.Tabela), c.Colunas, c.Chave);
    for (const auto& s : c.Contem) EXPECT_NE(t.find(s), std::string::npos) << c.Tabela << "\n" << s << "\n" << t;
    for (const auto& s : c.NaoContem) EXPECT_EQ(t.find(s), std::string::npos) << c.Tabela << "\n" << s;
    // The five characters are CR, LF and END. A text shorter than that would make substr throw,
    // because the unsigned subtraction wraps around.
    EXPECT_EQ(t.substr(t.size() - 5), "\r\nEND") << c.Tabela;
  }
}

// Under the other policy PRODUTO keeps before values column by column and still sums its stock, so
// one trigger combines both ways of journaling.
TEST(Gatilhos, DiarioUltimo) {
  // This replaces the shared policy tables, so it has to run before Politica looks up PRODUTO.
  AdotarPolitica(true);
  const std::vector<TColuna> cols = {{"CODIGO", 8, 0},     {"DESCRICAO", 37, 300},
                                     {"PR_VENDA", 16, 0},  {"QTD_ATUAL", 16, 0},
                                     {"ONLINE", 14, 1},    {"FOTO", 261, 0},
                                     {"PESO", 27, 0}};
  const std::string t = GatilhoDiario(Politica("PRODUTO"), cols, {"CODIGO"});
  // The statement text is assigned to this variable when the trigger runs, so it must stay within
  // 600 characters if it is ever extended.
  EXPECT_NE(t.find("DECLARE VARIABLE vSqlAntes VARCHAR(600);\r\nBEGIN"), std::string::npos);
  // One parameterised statement serves all the kept columns. COLUNA is part of its NOT EXISTS
  // test, so each column keeps its first old value separately: a price changed early in the
  // transaction does not stop a description changed later from being recorded. The casts give the
  // parameters their types, which a bare select list could not supply.
  EXPECT_NE(t.find("  vSqlAntes = 'INSERT INTO SYNC_LOCAL_ANTES (ID, TX_ID, TABELA, CHAVE, COLUNA, "
                   "VALOR) SELECT GEN_ID(GEN_SYNC_LOCAL_LINHA, 1), CAST(:T AS BIGINT), CAST(:B AS "
                   "VARCHAR(63)), CAST(:C AS VARCHAR(250)), CAST(:K AS VARCHAR(63)), CAST(:V AS "
                   "VARCHAR(250)) FROM RDB$DATABASE WHERE NOT EXISTS (SELECT 1 FROM "
                   "SYNC_LOCAL_ANTES WHERE TX_ID = :T AND TABELA = :B AND CHAVE = :C AND COLUNA = "
                   ":K)';\r\n"),
            std::string::npos);
  // A plus sign before the column name, with a null value, records that the column changed without
  // keeping what it held; 300 characters would not fit in VALOR. IS DISTINCT FROM also notices a
  // change to or from null, where a plain inequality would yield null and skip the line.
  EXPECT_NE(t.find("  IF (UPDATING AND (NEW.\"DESCRICAO\" IS DISTINCT FROM OLD.\"DESCRICAO\")) "
                   "THEN EXECUTE STATEMENT (vSqlAntes) (T := vTx, B := 'PRODUTO', C := vChave, K "
                   ":= '+DESCRICAO', V := CAST(NULL AS VARCHAR(250)));\r\n"),
            std::string::npos);
  // A value that fits is stored under the plain column name, so a null here means that the old
  // value really was null, unlike the null of a name with a plus sign.
  EXPECT_NE(t.find("  IF (UPDATING AND (NEW.\"PR_VENDA\" IS DISTINCT FROM OLD.\"PR_VENDA\")) THEN "
                   "EXECUTE STATEMENT (vSqlAntes) (T := vTx, B := 'PRODUTO', C := vChave, K := "
                   "'PR_VENDA', V := CAST(OLD.\"PR_VENDA\" AS VARCHAR(250)));\r\n"),
            std::string::npos);
  EXPECT_NE(t.find("K := '+FOTO'"), std::string::npos);
  EXPECT_NE(t.find("K := '+PESO'"), std::string::npos);
  EXPECT_NE(t.find("vD = COALESCE(NEW.\"QTD_ATUAL\", 0)"), std::string::npos);
  EXPECT_EQ(t.find("K := 'QTD_ATUAL'"), std::string::npos);  // summed, not kept
  EXPECT_EQ(t.find("K := 'CODIGO'"), std::string::npos);     // key column
  EXPECT_EQ(t.find("ONLINE"), std::string::npos);
  // The policy is shared by the whole process, so leaving it switched would change the rows that
  // later tests look up. Failed EXPECT checks do not end the test, so this line is still reached
  // after them.
  AdotarPolitica(false);
}

// One table under one policy, with the rules its guard trigger must hold besides the common
// header.
struct CasoGuarda {
  const char* Tabela;
  bool Retaguarda;
  std::vector<TColuna> Colunas;
  std::vector<std::string> Regras;  // the rule lines, in order
};

TEST(Gatilhos, Guarda) {
  // Range limits are inclusive: for VENDAS_DETALHE, 2009999999 passes while 2010000000 and null
  // are refused. A null code also fails the reserve check, since BETWEEN matches no row for it.
  // Update rules compare only columns that may not change, so ORCAMENTO omits SITUACAO, and also
  // ONLINE and FOTO. With no column left to compare, as in PRODUTO_GRADE, the update rule is
  // absent instead of having an empty condition. In CONTAS, setting LOTE to null or 0 needs no
  // reserved lot.
  const std::vector<CasoGuarda> casos = {
      {"VENDAS_DETALHE", false, {{"CODIGO", 8, 0}, {"FKVENDA", 8, 0}},
       {"  IF (INSERTING AND (NEW.CODIGO IS NULL OR NEW.CODIGO < 2005000000 OR NEW.CODIGO > "
        "2009999999)) THEN EXCEPTION SYNC_SEM_SERVIDOR 'Codigo fora da faixa do caixa em "
        "VENDAS_DETALHE: ' || COALESCE(CAST(NEW.CODIGO AS VARCHAR(20)), 'nulo');"}},
      {"VENDAS_FPG", false, {{"ID", 8, 0}}, {}},       // no CODIGO: no rule
      {"MENSAGEM_ZAP", true, {{"CODIGO", 8, 0}},
       {"  IF (INSERTING AND (NEW.CODIGO IS NULL OR NEW.CODIGO < 2085000000 OR NEW.CODIGO > "
        "2089999999)) THEN EXCEPTION SYNC_SEM_SERVIDOR 'Codigo fora da faixa do caixa em "
        "MENSAGEM_ZAP: ' || COALESCE(CAST(NEW.CODIGO AS VARCHAR(20)), 'nulo');"}},
      {"ORCAMENTO", false,
       {{"CODIGO", 8, 0}, {"SITUACAO", 14, 1}, {"ONLINE", 14, 1}, {"FOTO", 261, 0}, {"OBS", 37, 9}},
       {"  IF (INSERTING OR DELETING) THEN EXCEPTION SYNC_SEM_SERVIDOR 'Sem o servidor nao se "
        "cria nem se apaga linha em ORCAMENTO';",
        "  IF (UPDATING AND (NEW.\"CODIGO\" IS DISTINCT FROM OLD.\"CODIGO\" OR NEW.\"OBS\" IS "
        "DISTINCT FROM OLD.\"OBS\")) THEN EXCEPTION SYNC_SEM_SERVIDOR 'Sem o servidor so SITUACAO "
        "pode mudar em ORCAMENTO';"}},
      {"PRODUTO_GRADE", false, {{"QTD", 16, 0}},
       {"  IF (INSERTING OR DELETING) THEN EXCEPTION SYNC_SEM_SERVIDOR 'Sem o servidor nao se "
        "cria nem se apaga linha em PRODUTO_GRADE';"}},
      {"CONTAS", false, {{"CODIGO", 8, 0}, {"LOTE", 8, 0}, {"SITUACAO", 14, 1}},
       {"  IF (INSERTING OR DELETING) THEN EXCEPTION SYNC_SEM_SERVIDOR 'Sem o servidor nao se "
        "cria nem se apaga linha em CONTAS';",
        "  IF (UPDATING AND (NEW.\"CODIGO\" IS DISTINCT FROM OLD.\"CODIGO\")) THEN EXCEPTION "
        "SYNC_SEM_SERVIDOR 'Sem o servidor so "
        "SITUACAO,LOTE,ID_USUARIO,DATA_ABERTURA,VALOR_FECHAMENTO,NOME_COMPUTER pode mudar em "
        "CONTAS';",
        "  IF (UPDATING AND (NEW.LOTE IS DISTINCT FROM OLD.LOTE) AND (COALESCE(NEW.LOTE, 0) <> 0) "
        "AND NOT EXISTS(SELECT 1 FROM SYNC_LOCAL_LOTE WHERE LOTE = NEW.LOTE)) THEN EXCEPTION "
        "SYNC_SEM_SERVIDOR 'Sem o servidor o caixa so abre num dos lotes reservados com ele no ar, "
        "e o lote ' || CAST(NEW.LOTE AS VARCHAR(20)) || ' nao e um deles: abra o caixa com o "
        "servidor no ar';"}},
      {"COMPRA", true, {{"ID", 8, 0}, {"XML", 261, 0}},
       {"  IF (INSERTING AND NOT EXISTS(SELECT 1 FROM SYNC_LOCAL_RESERVA r WHERE r.TABELA = "
        "'COMPRA' AND NEW.\"ID\" BETWEEN r.INICIO AND r.FIM)) THEN EXCEPTION SYNC_SEM_SERVIDOR "
        "'Codigo fora da reserva deste computador em COMPRA: ' || COALESCE(CAST(NEW.\"ID\" AS "
        "VARCHAR(20)), 'nulo');"}},
      {"PESSOA", true, {{"CODIGO", 8, 0}},
       {"  IF (INSERTING AND NOT EXISTS(SELECT 1 FROM SYNC_LOCAL_RESERVA r WHERE r.TABELA = "
        "'PESSOA' AND NEW.\"CODIGO\" BETWEEN r.INICIO AND r.FIM)) THEN EXCEPTION SYNC_SEM_SERVIDOR "
        "'Codigo fora da reserva deste computador em PESSOA: ' || COALESCE(CAST(NEW.\"CODIGO\" AS "
        "VARCHAR(20)), 'nulo');",
        "  IF (DELETING) THEN EXCEPTION SYNC_SEM_SERVIDOR 'Excluir em PESSOA so pelo servidor';"}},
      {"UNIDADE", true, {{"CODIGO", 8, 0}}, {}},  // not reservable, may delete
  };
  for (const auto& c : casos) {
    // Must come before the Politica call below, because the same table can have a different row
    // under each policy.
    AdotarPolitica(c.Retaguarda);
    // The header is present even when a table has no rules, so a read-only session is refused
    // there too. SYNC_MOTOR is tested first and exempts its session from everything after it.
    // Position 32000 lets BEFORE triggers with lower positions finish first, so the guard judges
    // the values they leave in NEW.
    std::string esperado =
        "CREATE TRIGGER \"SG$" + std::string(c.Tabela) + "\" FOR \"" + c.Tabela +
        "\" INACTIVE BEFORE INSERT OR UPDATE OR DELETE POSITION 32000 AS\r\nBEGIN\r\n"
        "  IF (RDB$GET_CONTEXT('USER_SESSION', 'SYNC_MOTOR') IS NOT NULL) THEN EXIT;\r\n"
        "  IF (RDB$GET_CONTEXT('USER_SESSION', 'SYNC_CONSULTA') IS NOT NULL) THEN EXCEPTION "
        "SYNC_SEM_SERVIDOR 'Sem o servidor este computador so consulta: gravar, so com o servidor "
        "de volta';\r\n";
    // Each rule brings its own line ending, so an empty list leaves END directly after the header.
    for (const auto& r : c.Regras) esperado += r + "\r\n";
    esperado += "END";
    // Whole texts are compared, so an extra rule or a changed order fails as surely as a missing
    // rule.
    EXPECT_EQ(GatilhoGuarda(Politica(c.Tabela), c.Colunas), esperado) << c.Tabela;
  }
  AdotarPolitica(false);
}

// The decision rests on the name alone, ignoring case. Prefixes count only with their dollar sign,
// so SLX is not caught. The load triggers are recognised by how the name ends and a few others by
// their full name, which is why adding a 2 to either lets the trigger through.
TEST(Gatilhos, GatilhosDaLojaQueFicamDesligados) {
  struct {
    const char* Nome;
    // True when the trigger must stay switched off.
    bool Fora;
  } casos[] = {
      {"SL$PRODUTO", true},         {"sf$x", true},          {"DT$A", true},
      {"SC$COMMIT", true},          {"SG$A", true},          {"SB$A", true},
      {"CONTAS_CAIXA_PRESO", true}, {"contador_fiscal_dono_serie", true},
      {"TRG_PRODUTO_CARGA", true},  {"TRG_CARGA", true},    {"TRG_PRODUTO_CARGA2", false},
      {"VENDAS_MASTER_BI", false},  {"SLX", false},          {"CONTAS_CAIXA_PRESO2", false},
  };
  for (const auto& c : casos) EXPECT_EQ(GatilhoFicaDesligado(c.Nome), c.Fora) << c.Nome;
}

}  // namespace
}  // namespace corvane
