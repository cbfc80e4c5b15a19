// The texts generated for the journal of the copy: fixed objects, the
// journal, guard and blocking triggers. Pure: no database.
#include "copy/gatilhos.h"

#include "support/sql_texto.h"

namespace corvane {

namespace {

const char* const kCRLF = "\r\n";
// Opens the body of each generated table trigger, ahead of any journal insert or exception. The
// variable belongs to the session, so other connections to the copy are still journaled and
// guarded.
const char* const kSaiSeMotor =
    "  IF (RDB$GET_CONTEXT('USER_SESSION', 'SYNC_MOTOR') IS NOT NULL) THEN EXIT;";

bool NaChave(const std::vector<std::string>& aChave, std::string_view aColuna) {
  for (const auto& k : aChave)
    if (IguaisSemCaixa(k, aColuna)) return true;
  return false;
}

// Builds one INSERT that saves a column's OLD value. It uses vTx and vChave, so it fits only
// inside GatilhoDiario's body after both are set. Its ID comes from the generator that also
// numbers SYNC_LOCAL_LINHA and SYNC_LOCAL_SOMA, so IDs are comparable across the three tables.
std::string LinhaAntes(const std::string& aTabela, const std::string& aColuna) {
  return "    INSERT INTO SYNC_LOCAL_ANTES (ID, TX_ID, TABELA, CHAVE, COLUNA, VALOR) VALUES "
         "(GEN_ID(GEN_SYNC_LOCAL_LINHA, 1), :vTx, " +
         TextoSql(aTabela) + ", :vChave, " + TextoSql(aColuna) + ", CAST(OLD." + Aspas(aColuna) +
         " AS VARCHAR(250)));";
}

}  // namespace

// ---- helpers

std::string ExpressaoChave(const std::vector<std::string>& aChave, std::string_view aX) {
  if (aChave.empty()) return "'*'";
  std::string r;
  // Company 1 and code 25 become "1", character 31, "25"; the separator keeps that apart from 12
  // and 5. COALESCE is needed because one null part would turn the whole concatenation into null.
  // Four full parts take 4 x 60 + 3 = 243 characters, within the 250 of CHAVE.
  for (size_t i = 0; i < aChave.size(); ++i) {
    if (i > 0) r += " || ASCII_CHAR(31) || ";
    r += "COALESCE(CAST(" + std::string(aX) + "." + Aspas(aChave[i]) + " AS VARCHAR(60)), '')";
  }
  return r;
}

std::string ChaveLegivel(std::string_view aChave) {
  // For display only: a "/" that was already in a key value can no longer be told from a
  // separator, so the result must not be used to look a row up.
  std::string r(aChave);
  for (char& c : r)
    if (c == '\x1f') c = '/';
  return r;
}

bool GatilhoFicaDesligado(std::string_view aNome) {
  // The prefixes and names below are in capitals, so the name is raised to match them whatever its
  // case.
  const std::string n = Maiusculas(aNome);
  for (const char* p : {"SL$", "SF$", "DT$", "SC$", "SG$", "SB$"})
    if (n.rfind(p, 0) == 0) return true;
  if (n == "CONTAS_CAIXA_PRESO" || n == "CONTADOR_FISCAL_DONO_SERIE") return true;
  // The length test keeps size() - 6 from wrapping around on a short name. The two patterns may
  // share the underscore: "TRG_CARGA" matches as well as "TRG_CLIENTES_CARGA".
  return n.size() >= 6 && n.rfind("TRG_", 0) == 0 && n.compare(n.size() - 6, 6, "_CARGA") == 0;
}

// ---- generated texts -------------------------------------------------------

std::string GatilhoCommit() {
  // SYNC_TX is set by the first journaled write of a transaction, so one that journaled nothing
  // passes straight through. SEQ is drawn at commit and not at the start: if transaction 10 begins
  // before 11 but 11 commits first, 11 gets the lower SEQ. Unlike the table triggers, this one is
  // created active.
  return "CREATE TRIGGER " + Aspas("SC$COMMIT") +
         " ACTIVE ON TRANSACTION COMMIT AS DECLARE VARIABLE vTx BIGINT; BEGIN vTx = "
         "RDB$GET_CONTEXT('USER_TRANSACTION', 'SYNC_TX'); IF (vTx IS NOT NULL) THEN UPDATE "
         "SYNC_LOCAL_TX SET SEQ = GEN_ID(GEN_SYNC_LOCAL_SEQ, 1), FIM = CURRENT_TIMESTAMP WHERE "
         "ID = :vTx; END";
}

const std::vector<std::string>& IndicesDoDiario() {
  // Kept as a list of its own so that missing indexes can be created later in an existing copy.
  // The indexes that ComandosFixosDoDiario writes beside their tables are not in it.
  static const std::vector<std::string> k = {
      "CREATE INDEX IDX_SYNC_LOCAL_TX_ESTADO ON SYNC_LOCAL_TX (ESTADO, SEQ)",
      "CREATE INDEX IDX_SYNC_LOCAL_TX_UUID ON SYNC_LOCAL_TX (UUID)",
      "CREATE INDEX IDX_SYNC_LOCAL_LINHA_CHAVE ON SYNC_LOCAL_LINHA (TABELA, CHAVE)",
      "CREATE INDEX IDX_SYNC_LOCAL_SOMA_CHAVE ON SYNC_LOCAL_SOMA (TABELA, CHAVE)",
      "CREATE INDEX IDX_SYNC_LOCAL_ANTES_TX ON SYNC_LOCAL_ANTES (TX_ID)",
  };
  return k;
}

std::vector<std::string> ComandosFixosDoDiario() {
  // Order matters: each table comes before its indexes, and the exception, sequences and tables
  // come before the triggers that name them. ESTADO defaults to 'P' because the journal trigger
  // inserts the SYNC_LOCAL_TX row without a state, and PorSubir counts on finding it.
  std::vector<std::string> r = {
      "CREATE EXCEPTION SYNC_SEM_SERVIDOR 'Sem o servidor isto nao pode ser gravado'",
      "CREATE SEQUENCE GEN_SYNC_LOCAL_TX",
      "CREATE SEQUENCE GEN_SYNC_LOCAL_LINHA",
      "CREATE SEQUENCE GEN_SYNC_LOCAL_SEQ",
      "CREATE TABLE SYNC_LOCAL_ESTADO (ID INTEGER NOT NULL PRIMARY KEY, ESTADO CHAR(1), PEDIDO "
      "CHAR(1), PEDIDO_EM TIMESTAMP, PEDIDO_POR VARCHAR(100), MUDOU_EM TIMESTAMP, DETALHE "
      "VARCHAR(250), VERSAO SMALLINT, COPIA VARCHAR(38))",
      "CREATE TABLE SYNC_LOCAL_GATILHO (NOME VARCHAR(63) NOT NULL PRIMARY KEY)",
      "CREATE TABLE SYNC_LOCAL_TX (ID BIGINT NOT NULL PRIMARY KEY, UUID VARCHAR(38), TX_FB "
      "BIGINT, INICIO TIMESTAMP, FIM TIMESTAMP, SEQ BIGINT, ESTADO CHAR(1) DEFAULT 'P', ERRO "
      "VARCHAR(1000), FORCAR CHAR(1))",
      "CREATE TABLE SYNC_LOCAL_LINHA (ID BIGINT NOT NULL PRIMARY KEY, TX_ID BIGINT NOT NULL, "
      "TABELA VARCHAR(63) NOT NULL, CHAVE VARCHAR(250), OPERACAO CHAR(1) NOT NULL)",
      "CREATE INDEX IDX_SYNC_LOCAL_LINHA_TX ON SYNC_LOCAL_LINHA (TX_ID)",
      "CREATE TABLE SYNC_LOCAL_SOMA (ID BIGINT NOT NULL PRIMARY KEY, TX_ID BIGINT NOT NULL, "
      "TABELA VARCHAR(63) NOT NULL, CHAVE VARCHAR(250), COLUNA VARCHAR(63) NOT NULL, DELTA "
      "NUMERIC(18,6))",
      "CREATE INDEX IDX_SYNC_LOCAL_SOMA_TX ON SYNC_LOCAL_SOMA (TX_ID)",
      "CREATE TABLE SYNC_LOCAL_ANTES (ID BIGINT NOT NULL PRIMARY KEY, TX_ID BIGINT NOT NULL, "
      "TABELA VARCHAR(63) NOT NULL, CHAVE VARCHAR(250), COLUNA VARCHAR(63) NOT NULL, VALOR "
      "VARCHAR(250))",
      "CREATE INDEX IDX_SYNC_LOCAL_ANTES ON SYNC_LOCAL_ANTES (TABELA, CHAVE, TX_ID)",
  };
  for (const auto& i : IndicesDoDiario()) r.push_back(i);
  r.push_back("CREATE TABLE SYNC_LOCAL_LOTE (LOTE INTEGER NOT NULL PRIMARY KEY, RESERVADO_EM "
              "TIMESTAMP)");
  // INICIO is part of the key, so a table can hold several reserved blocks at once; the guard
  // accepts a code that falls in any of them.
  r.push_back(
      "CREATE TABLE SYNC_LOCAL_RESERVA (TABELA VARCHAR(31) NOT NULL, INICIO BIGINT NOT NULL, FIM "
      "BIGINT NOT NULL, PROXIMO BIGINT NOT NULL, RESERVADO_EM TIMESTAMP, CONSTRAINT "
      "PK_SYNC_LOCAL_RESERVA PRIMARY KEY (TABELA, INICIO))");
  r.push_back("CREATE TABLE SYNC_LOCAL_PULSO (ID INTEGER NOT NULL PRIMARY KEY, VISTO_EM "
              "TIMESTAMP, EM_DIA_EM TIMESTAMP)");
  // Comes last because its body names SYNC_LOCAL_TX and GEN_SYNC_LOCAL_SEQ, which must exist by
  // then.
  r.push_back(GatilhoCommit());
  return r;
}

std::string GatilhoDiario(const TTabelaLocal& aPolitica, const std::vector<TColuna>& aColunas,
                          const std::vector<std::string>& aChave) {
  const std::string& T = aPolitica.Nome;
  const std::string tab = TextoSql(T);
  const std::string chaveNova = ExpressaoChave(aChave, "NEW");
  const std::string chaveVelha = ExpressaoChave(aChave, "OLD");
  std::string s;
  auto linha = [&s](const std::string& aLinha) { s += aLinha + kCRLF; };

  // Created inactive, so installing changes nothing until the triggers are switched on. Running
  // AFTER the write, it sees the final values of a row that the guard has already let through.
  linha("CREATE TRIGGER " + Aspas("SC$" + T) + " FOR " + Aspas(T) +
        " INACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 32000 AS");
  linha("DECLARE VARIABLE vTx BIGINT;");
  linha("DECLARE VARIABLE vChave VARCHAR(250);");
  linha("DECLARE VARIABLE vD NUMERIC(18,6);");
  linha("DECLARE VARIABLE vOk INTEGER;");
  // Has to hold the whole statement assigned to it further down; lengthen both together.
  if (aPolitica.Destino == dlUltimo) linha("DECLARE VARIABLE vSqlAntes VARCHAR(600);");
  linha("BEGIN");
  linha(kSaiSeMotor);
  // The first journaled row of a transaction opens its SYNC_LOCAL_TX entry, and later rows of any
  // table find it through SYNC_TX. A sale with one header and three items gives one entry and four
  // lines.
  linha("  vTx = RDB$GET_CONTEXT('USER_TRANSACTION', 'SYNC_TX');");
  linha("  IF (vTx IS NULL) THEN");
  linha("  BEGIN");
  linha("    vTx = GEN_ID(GEN_SYNC_LOCAL_TX, 1);");
  linha("    INSERT INTO SYNC_LOCAL_TX (ID, UUID, TX_FB, INICIO) VALUES (:vTx, "
        "UUID_TO_CHAR(GEN_UUID()), CURRENT_TRANSACTION, CURRENT_TIMESTAMP);");
  // Context variables hold text, hence the cast; 20 characters fit any BIGINT, sign included. vOk
  // only receives the function's result.
  linha("    vOk = RDB$SET_CONTEXT('USER_TRANSACTION', 'SYNC_TX', CAST(vTx AS VARCHAR(20)));");
  linha("  END");
  linha("  IF (DELETING) THEN vChave = " + chaveVelha + "; ELSE vChave = " + chaveNova + ";");
  linha("  INSERT INTO SYNC_LOCAL_LINHA (ID, TX_ID, TABELA, CHAVE, OPERACAO) VALUES "
        "(GEN_ID(GEN_SYNC_LOCAL_LINHA, 1), :vTx, " +
        tab + ", :vChave, CASE WHEN INSERTING THEN 'I' WHEN UPDATING THEN 'U' ELSE 'D' END);");
  // An update that changes the key leaves two lines: code 7 changed to 9 gives 'U' for 9 and 'D'
  // for 7, so the old row is not forgotten. Without a key both expressions are '*' and could never
  // differ.
  if (!aChave.empty())
    linha("  IF (UPDATING AND (" + chaveNova + " <> " + chaveVelha +
          ")) THEN INSERT INTO SYNC_LOCAL_LINHA (ID, TX_ID, TABELA, CHAVE, OPERACAO) "
          "VALUES (GEN_ID(GEN_SYNC_LOCAL_LINHA, 1), :vTx, " +
          tab + ", " + chaveVelha + ", 'D');");

  // Deltas of the summed columns.
  const std::string* somadas = nullptr;
  // The summed columns sit in a different list for each destination: Colunas for dlSoma, Soma for
  // dlUltimo. Other destinations record no deltas.
  if (aPolitica.Destino == dlSoma) somadas = &aPolitica.Colunas;
  if (aPolitica.Destino == dlUltimo) somadas = &aPolitica.Soma;
  if (somadas != nullptr)
    for (const auto& c : aColunas) {
      if (!NaLista(*somadas, c.Nome)) continue;
      const std::string C = Aspas(c.Nome);
      // The journal keeps the change and not the resulting value: 10 updated to 7 gives -3, an
      // insert of 4 gives 4, a delete of 7 gives -7. Nulls count as 0, and a zero difference
      // writes no row.
      linha("  IF (INSERTING) THEN vD = COALESCE(NEW." + C + ", 0); ELSE IF (DELETING) THEN vD = "
            "-COALESCE(OLD." + C + ", 0); ELSE vD = COALESCE(NEW." + C + ", 0) - COALESCE(OLD." +
            C + ", 0);");
      linha("  IF (vD <> 0) THEN INSERT INTO SYNC_LOCAL_SOMA (ID, TX_ID, TABELA, CHAVE, COLUNA, "
            "DELTA) VALUES (GEN_ID(GEN_SYNC_LOCAL_LINHA, 1), :vTx, " +
            tab + ", :vChave, " + TextoSql(c.Nome) + ", :vD);");
    }

  // Before values.
  if (aPolitica.Destino == dlToma && !aPolitica.Confere.empty()) {
    // Type 261 is a blob, which is left out of the saved values.
    std::vector<std::string> linhas;
    for (const auto& c : aColunas)
      if (NaLista(aPolitica.Colunas, c.Nome) && c.Tipo != 261) linhas.push_back(LinhaAntes(T, c.Nome));
    if (!linhas.empty()) {
      // Only the first update of a row in a transaction saves its values, so they are the ones
      // from before the transaction: 100 changed to 120 and then to 90 keeps 100. The test ignores
      // COLUNA because the block saves all the columns together.
      linha("  IF (UPDATING AND NOT EXISTS(SELECT 1 FROM SYNC_LOCAL_ANTES WHERE TX_ID = :vTx AND "
            "TABELA = " + tab + " AND CHAVE = :vChave)) THEN");
      linha("  BEGIN");
      for (const auto& l : linhas) linha(l);
      linha("  END");
    }
  } else if (aPolitica.Destino == dlSobe && aPolitica.Faixa > 0 && TemColuna(aColunas, "CODIGO")) {
    const std::string cod = Aspas("CODIGO");
    // Deletes save their old values here too. Only rows whose old code lies from 0 to 1999999999
    // qualify; a null code makes the comparison unknown and saves nothing.
    linha("  IF ((UPDATING OR DELETING) AND OLD." + cod + " >= 0 AND OLD." + cod +
          " < 2000000000 AND NOT EXISTS(SELECT 1 FROM SYNC_LOCAL_ANTES WHERE TX_ID = :vTx AND "
          "TABELA = " + tab + " AND CHAVE = :vChave)) THEN");
    linha("  BEGIN");
    for (const auto& c : aColunas)
      if (ColunaGuardavel(c.Nome, c.Tipo, c.Tamanho)) linha(LinhaAntes(T, c.Nome));
    linha("  END");
  } else if (aPolitica.Destino == dlUltimo) {
    // Here the test includes COLUNA, so each column keeps its own first value: a price going 5, 6,
    // 7 with a name change in between keeps 5 and the old name. The casts give the parameters a
    // type, which Firebird cannot infer in a select list. RDB$DATABASE has a single row, so at
    // most one is inserted.
    linha("  vSqlAntes = 'INSERT INTO SYNC_LOCAL_ANTES (ID, TX_ID, TABELA, CHAVE, COLUNA, VALOR) "
          "SELECT GEN_ID(GEN_SYNC_LOCAL_LINHA, 1), CAST(:T AS BIGINT), CAST(:B AS VARCHAR(63)), "
          "CAST(:C AS VARCHAR(250)), CAST(:K AS VARCHAR(63)), CAST(:V AS VARCHAR(250)) FROM "
          "RDB$DATABASE WHERE NOT EXISTS (SELECT 1 FROM SYNC_LOCAL_ANTES WHERE TX_ID = :T AND "
          "TABELA = :B AND CHAVE = :C AND COLUNA = :K)';");
    for (const auto& c : aColunas) {
      // Summed columns are already covered by their deltas, and a key change by the extra 'D'
      // line.
      if (NaLista(aPolitica.Soma, c.Nome) || NaLista(",ONLINE,", c.Nome) || NaChave(aChave, c.Nome))
        continue;
      const std::string C = Aspas(c.Nome);
      const std::string se = "  IF (UPDATING AND (NEW." + C + " IS DISTINCT FROM OLD." + C +
                             ")) THEN EXECUTE STATEMENT (vSqlAntes) (T := vTx, B := " + tab +
                             ", C := vChave, K := ";
      // A column whose value cannot be kept still leaves a mark that it changed: its name with "+"
      // in front, as in "+FOTO", and a null value.
      if (ColunaGuardavel(c.Nome, c.Tipo, c.Tamanho))
        linha(se + TextoSql(c.Nome) + ", V := CAST(OLD." + C + " AS VARCHAR(250)));");
      else
        linha(se + TextoSql("+" + c.Nome) + ", V := CAST(NULL AS VARCHAR(250)));");
    }
  }
  s += "END";
  return s;
}

std::string GatilhoGuarda(const TTabelaLocal& aPolitica, const std::vector<TColuna>& aColunas) {
  const std::string& T = aPolitica.Nome;
  const std::string t = DentroDoTextoSql(T);
  std::string s;
  auto linha = [&s](const std::string& aLinha) { s += aLinha + kCRLF; };

  // Position 32000 puts it after the BEFORE triggers with lower positions, so it judges the values
  // they leave, such as a code they filled in.
  linha("CREATE TRIGGER " + Aspas("SG$" + T) + " FOR " + Aspas(T) +
        " INACTIVE BEFORE INSERT OR UPDATE OR DELETE POSITION 32000 AS");
  linha("BEGIN");
  linha(kSaiSeMotor);
  // A session with SYNC_CONSULTA set is refused every write here, before the table's own policy is
  // looked at.
  linha("  IF (RDB$GET_CONTEXT('USER_SESSION', 'SYNC_CONSULTA') IS NOT NULL) THEN EXCEPTION "
        "SYNC_SEM_SERVIDOR 'Sem o servidor este computador so consulta: gravar, so com o "
        "servidor de volta';");
  switch (aPolitica.Destino) {
    case dlSobe:
      // Only inserts are checked; updates and deletes of existing rows pass whatever their code.
      if (aPolitica.Faixa > 0 && TemColuna(aColunas, "CODIGO"))
        // A null code is refused too (with "nulo"): compared as it is, a null
        // would slip past both bounds.
        linha("  IF (INSERTING AND (NEW.CODIGO IS NULL OR NEW.CODIGO < " + std::to_string(InicioDaFaixa(aPolitica.Faixa)) +
              " OR NEW.CODIGO > " + std::to_string(FimDaFaixa(aPolitica.Faixa)) +
              ")) THEN EXCEPTION SYNC_SEM_SERVIDOR 'Codigo fora da faixa do caixa em " + t +
              ": ' || COALESCE(CAST(NEW.CODIGO AS VARCHAR(20)), 'nulo');");
      break;
    case dlSoma:
    case dlMaximo:
    case dlToma: {
      linha("  IF (INSERTING OR DELETING) THEN EXCEPTION SYNC_SEM_SERVIDOR 'Sem o servidor nao se "
            "cria nem se apaga linha em " + t + "';");
      std::string comparacoes;
      // Collects the columns that must not change. With CODIGO, NOME and SALDO and the list
      // ",SALDO,", it compares CODIGO and NOME, so an update of SALDO alone passes. IS DISTINCT
      // FROM also catches a change to or from null.
      for (const auto& c : aColunas) {
        if (c.Tipo == 261 || NaLista(aPolitica.Colunas, c.Nome) || NaLista(",ONLINE,", c.Nome))
          continue;
        if (!comparacoes.empty()) comparacoes += " OR ";
        comparacoes += "NEW." + Aspas(c.Nome) + " IS DISTINCT FROM OLD." + Aspas(c.Nome);
      }
      if (!comparacoes.empty()) {
        const std::string& l = aPolitica.Colunas;
        // The list carries a comma at each end, which the message drops: ",SALDO,LIMITE," is shown
        // as "SALDO,LIMITE". The size test keeps an empty list from wrapping the length.
        const std::string lista = l.size() >= 2 ? l.substr(1, l.size() - 2) : std::string();
        linha("  IF (UPDATING AND (" + comparacoes + ")) THEN EXCEPTION SYNC_SEM_SERVIDOR "
              "'Sem o servidor so " + DentroDoTextoSql(lista) + " pode mudar em " + t + "';");
      }
      // Clearing the lot to null or 0, or leaving it as it was, is allowed; any other lot must
      // have its row in SYNC_LOCAL_LOTE.
      if (IguaisSemCaixa(T, "CONTAS") && TemColuna(aColunas, "LOTE"))
        linha("  IF (UPDATING AND (NEW.LOTE IS DISTINCT FROM OLD.LOTE) AND (COALESCE(NEW.LOTE, 0) "
              "<> 0) AND NOT EXISTS(SELECT 1 FROM SYNC_LOCAL_LOTE WHERE LOTE = NEW.LOTE)) THEN "
              "EXCEPTION SYNC_SEM_SERVIDOR 'Sem o servidor o caixa so abre num dos lotes "
              "reservados com ele no ar, e o lote ' || CAST(NEW.LOTE AS VARCHAR(20)) || ' nao e "
              "um deles: abra o caixa com o servidor no ar';");
      break;
    }
    case dlUltimo: {
      // The reserved field is looked up as CODIGO first and as ID only when that is not found. A
      // table with neither gets no check on its codes.
      int32_t r = IndiceReservavel(T, "CODIGO");
      if (r < 0) r = IndiceReservavel(T, "ID");
      if (r >= 0 && TemColuna(aColunas, Reservaveis[size_t(r)].Campo)) {
        const std::string F = Aspas(Reservaveis[size_t(r)].Campo);
        // Both ends of a block count: with 501 to 600 reserved, 600 passes and 601 is refused
        // unless another block covers it. A null code matches no block, so it is refused too and
        // shown as "nulo".
        linha("  IF (INSERTING AND NOT EXISTS(SELECT 1 FROM SYNC_LOCAL_RESERVA r WHERE r.TABELA = " +
              TextoSql(T) + " AND NEW." + F + " BETWEEN r.INICIO AND r.FIM)) THEN EXCEPTION "
              "SYNC_SEM_SERVIDOR 'Codigo fora da reserva deste computador em " + t +
              ": ' || COALESCE(CAST(NEW." + F + " AS VARCHAR(20)), 'nulo');");
      }
      if (aPolitica.ProibeApagar)
        linha("  IF (DELETING) THEN EXCEPTION SYNC_SEM_SERVIDOR 'Excluir em " + t +
              " so pelo servidor';");
      break;
    }
    // Any other destination keeps only the SYNC_CONSULTA check above.
    default:
      break;
  }
  s += "END";
  return s;
}

std::string BloqueioSemPolitica(std::string_view aTabela) {
  const std::string T(aTabela);
  // Position 0 makes it fire ahead of BEFORE triggers with higher positions, so the write is
  // refused before they run.
  return "CREATE TRIGGER " + Aspas("SB$" + T) + " FOR " + Aspas(T) +
         " INACTIVE BEFORE INSERT OR UPDATE OR DELETE POSITION 0 AS BEGIN " + kSaiSeMotor +
         " EXCEPTION SYNC_SEM_SERVIDOR 'Sem o servidor nao se grava em " + DentroDoTextoSql(T) + "'; END";
}

std::string BloqueioSemChave(std::string_view aTabela) {
  const std::string T(aTabela);
  // Same form as BloqueioSemPolitica and the same SB$ name. The two cannot meet on one table,
  // since this one is for tables with a policy; only the message differs.
  return "CREATE TRIGGER " + Aspas("SB$" + T) + " FOR " + Aspas(T) +
         " INACTIVE BEFORE INSERT OR UPDATE OR DELETE POSITION 0 AS BEGIN " + kSaiSeMotor +
         " EXCEPTION SYNC_SEM_SERVIDOR '" + DentroDoTextoSql(T) +
         " nao tem chave primaria nesta base: so se grava pelo servidor'; END";
}

}  // namespace corvane
