// The journal inside a real copy, driven through separate point-of-sale
// sessions as the store's programs drive it.
#include <gtest/gtest.h>

#include "copia_fixture.h"
#include "copy/armar.h"
#include "copy/diario.h"
#include "copy/gatilhos.h"
#include "copy/politica.h"
#include "fb/comando.h"
#include "fb/erro.h"
#include "fb/transacao.h"
#include "support/sql_texto.h"

namespace corvane {
namespace {

using teste::Gravar;
using teste::Linhas;
using teste::Recusa;
using teste::TCopiaDeTeste;

using V = std::vector<std::string>;

// SEQ is given by commit order, while the rows are sorted by the order in which they were written.
// A result may therefore list SEQ 2 before SEQ 1.
const char* const kLinhas =
    "select t.SEQ, l.TABELA, l.CHAVE, l.OPERACAO from SYNC_LOCAL_LINHA l join SYNC_LOCAL_TX t on "
    "t.ID = l.TX_ID order by l.ID";

// State of a copy installed but not yet armed: the journal exists, nothing is waiting and the copy
// is not local. Tables with a policy have a pair of generated triggers, SC$ and SG$, and those
// without one have a single SB$. CONFIG, PRODUTO_SERIAL and the view have none.
TEST(Diario, Instalacao) {
  TCopiaDeTeste copia;
  auto& m = copia.Motor();
  EXPECT_TRUE(TemDiario(m));
  EXPECT_TRUE(TemIdentidadeCopia(m));
  EXPECT_EQ(VersaoDiario(m), 2);
  // The length of a UUID written as text: 32 digits and 4 hyphens.
  EXPECT_EQ(IdentidadeCopia(m).size(), 36u);
  // Starts non-empty to prove that EstaLocal clears it when the copy is not local.
  std::string pedido = "x";
  EXPECT_FALSE(EstaLocal(m, pedido));
  EXPECT_EQ(pedido, "");
  EXPECT_EQ(copia.GatilhosLoja(), (V{"VENDAS_MASTER_BI", "PRODUTO_AU"}));
  EXPECT_EQ(PrimeirosValores(m, "select NOME from SYNC_LOCAL_GATILHO order by NOME"),
            (V{"PRODUTO_AU", "VENDAS_MASTER_BI"}));
  // Every generated trigger off but the commit stamp.
  EXPECT_EQ(Linhas(m, "select trim(RDB$TRIGGER_NAME), RDB$TRIGGER_INACTIVE from RDB$TRIGGERS "
                      "where RDB$TRIGGER_NAME starting with 'S' and RDB$TRIGGER_NAME similar to "
                      "'S(C|G|B)$%' order by 1"),
            (V{"SB$COMPRA|1", "SB$GRUPO|1", "SB$PESSOA|1", "SB$SYNC_RESERVA|1",
               "SB$XMLPRODUTO|1", "SC$AUDITORIA_PDV_ITEM|1", "SC$COMMIT|0", "SC$CONTADOR_FISCAL|1",
               "SC$CONTAS|1", "SC$CONTAS_MOVIMENTO|1", "SC$ORCAMENTO|1", "SC$PRODUTO|1", "SC$PRODUTO_GRADE|1",
               "SC$VENDAS_DETALHE|1", "SC$VENDAS_FPG|1", "SC$VENDAS_MASTER|1",
               "SG$AUDITORIA_PDV_ITEM|1", "SG$CONTADOR_FISCAL|1", "SG$CONTAS|1", "SG$CONTAS_MOVIMENTO|1", "SG$ORCAMENTO|1",
               "SG$PRODUTO|1", "SG$PRODUTO_GRADE|1", "SG$VENDAS_DETALHE|1", "SG$VENDAS_FPG|1",
               "SG$VENDAS_MASTER|1"}));
  // The generator of a table with a range now numbers inside it (Firebird 3
  // gives the restart value + 1 next, later versions the restart value).
  const std::string proximo =
      PrimeiroValor(m, "select gen_id(GEN_VENDAS_DETALHE_ID, 1) from rdb$database");
  // Both answers lie past 2004999999, where the range of VENDAS_MASTER ends, so detail codes
  // cannot collide with sale codes.
  EXPECT_TRUE(proximo == "2005000001" || proximo == "2005000002") << proximo;
  for (const auto& i : IndicesDoDiario()) {
    // The 13 characters skipped are "CREATE INDEX ", and the name runs up to " ON ". An index
    // statement with another beginning, such as a unique one, would yield a wrong name here.
    const std::string nome = i.substr(13, i.find(" ON ") - 13);
    EXPECT_EQ(PrimeiroValor(m, "select count(*) from RDB$INDICES where RDB$INDEX_NAME = " +
                                   TextoSql(nome)),
              "1")
        << nome;
  }
  // The indexes are already there; creating them again must still report success.
  EXPECT_TRUE(CriarIndicesDiario(m));
  EXPECT_EQ(PorSubir(m), 0);
  EXPECT_FALSE(TemTransacoes(m));
}

// Installation is all or nothing: an error halfway leaves no exception, generator or version
// behind, and the error tells the step, the total and the statement.
TEST(Diario, InstalacaoQueFalhaNaoDeixaNada) {
  TCopiaDeTeste copia(false, false);
  auto& m = copia.Motor();
  // A leftover table makes the 7th statement fail.
  m.ExecutarDireto("CREATE TABLE SYNC_LOCAL_TX (X INTEGER)");
  const size_t n = ComandosDoDiario(m).size();
  try {
    // The list is written by hand because a copy built with aInstalar = false records no triggers.
    InstalarDiario(m, {"VENDAS_MASTER_BI"});
    FAIL() << "sem erro";
  } catch (const ECopiaLocal& e) {
    const std::string esperado = "preparar o modo local (7 de " + std::to_string(n) + "): ";
    EXPECT_EQ(std::string(e.what()).rfind(esperado, 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find(" | CREATE TABLE SYNC_LOCAL_TX (ID BIGINT"), std::string::npos)
        << e.what();
  }
  // The leftover SYNC_LOCAL_TX is still in the database at this point, so one table of that name
  // is not enough to count as a journal.
  EXPECT_FALSE(TemDiario(m));
  EXPECT_EQ(PrimeiroValor(m, "select count(*) from RDB$EXCEPTIONS where RDB$EXCEPTION_NAME = "
                             "'SYNC_SEM_SERVIDOR'"),
            "0");
  EXPECT_EQ(PrimeiroValor(m, "select count(*) from RDB$GENERATORS where RDB$GENERATOR_NAME = "
                             "'GEN_SYNC_LOCAL_TX'"),
            "0");
  EXPECT_EQ(VersaoDiario(m), 0);
}

// Two transactions overlap: a writes first and gets ID 1, but b commits first and gets SEQ 1. The
// journal must follow the commits, so the rows read 1|2 and 2|1.
TEST(Diario, OrdemDosCommitsNaoDaPrimeiraEscrita) {
  TCopiaDeTeste copia;
  Armar(copia.Motor(), "teste", "");
  auto a = copia.Sessao();
  auto b = copia.Sessao();
  fb::TTransacao ta(*a), tb(*b);
  a->ExecutarDireto("INSERT INTO VENDAS_MASTER (CODIGO, TOTAL) VALUES (2000000001, 10)", &ta);
  b->ExecutarDireto("INSERT INTO VENDAS_MASTER (CODIGO, TOTAL) VALUES (2000000002, 20)", &tb);
  tb.Commit();
  ta.Commit();
  auto& m = copia.Motor();
  EXPECT_EQ(Linhas(m, "select ID, SEQ, ESTADO from SYNC_LOCAL_TX order by ID"),
            (V{"1|2|P", "2|1|P"}));
  EXPECT_EQ(Linhas(m, kLinhas),
            (V{"2|VENDAS_MASTER|2000000001|I", "1|VENDAS_MASTER|2000000002|I"}));
  EXPECT_EQ(PrimeiroValor(m, "select count(*) from SYNC_LOCAL_TX where UUID is null or TX_FB is "
                             "null or INICIO is null or FIM is null"),
            "0");
  EXPECT_EQ(PorSubir(m), 2);
  EXPECT_TRUE(TemTransacoes(m));
  // Counts a and b but not the connection that asks.
  EXPECT_EQ(OutrasConexoes(m), 2);
}

TEST(Diario, SessaoJaAbertaAoArmarPassaAoDiario) {
  // The point of sale asks for local mode on its own connection and keeps
  // it: its next writes are guarded and journaled.
  TCopiaDeTeste copia;
  // Opened before Armar on purpose. The code 5 is outside the range and passes now; after arming,
  // the same connection has its 6 refused without reconnecting.
  auto s = copia.Sessao();
  Gravar(*s, {"INSERT INTO VENDAS_MASTER (CODIGO) VALUES (5)"});
  Armar(copia.Motor(), "teste", "");
  EXPECT_EQ(Recusa(*s, "INSERT INTO VENDAS_MASTER (CODIGO) VALUES (6)"),
            "Codigo fora da faixa do caixa em VENDAS_MASTER: 6");
  Gravar(*s, {"INSERT INTO VENDAS_MASTER (CODIGO) VALUES (2000000001)"});
  EXPECT_EQ(Linhas(copia.Motor(), kLinhas), V{"1|VENDAS_MASTER|2000000001|I"});
  // Disarming also reaches the open session: code 7 is accepted again and adds nothing, so the
  // journal still has its single row.
  Desarmar(copia.Motor());
  Gravar(*s, {"INSERT INTO VENDAS_MASTER (CODIGO) VALUES (7)"});
  EXPECT_EQ(PrimeiroValor(copia.Motor(), "select count(*) from SYNC_LOCAL_LINHA"), "1");
}

// Neither a rollback nor a write to local-only tables may leave a trace, not even an empty
// transaction row.
TEST(Diario, DesfeitaOuSoLocalNaoDeixaNada) {
  TCopiaDeTeste copia;
  Armar(copia.Motor(), "teste", "");
  auto s = copia.Sessao();
  {
    fb::TTransacao tr(*s);
    s->ExecutarDireto("INSERT INTO VENDAS_MASTER (CODIGO) VALUES (2000000001)", &tr);
    s->ExecutarDireto("INSERT INTO VENDAS_DETALHE (CODIGO, FKVENDA) VALUES (2005000001, 2000000001)", &tr);
    tr.Rollback();
  }
  // CONFIG and PRODUTO_SERIAL are free to change without the server, and their changes are not
  // journaled.
  Gravar(*s, {"INSERT INTO CONFIG (CODIGO, VALOR) VALUES (1, 'a')",
              "UPDATE CONFIG SET VALOR = 'b'", "INSERT INTO PRODUTO_SERIAL (CODIGO) VALUES (1)",
              "DELETE FROM PRODUTO_SERIAL"});
  auto& m = copia.Motor();
  for (const char* t : {"SYNC_LOCAL_TX", "SYNC_LOCAL_LINHA", "SYNC_LOCAL_SOMA", "SYNC_LOCAL_ANTES"})
    EXPECT_EQ(PrimeiroValor(m, std::string("select count(*) from ") + t), "0") << t;
  // The next journaled transaction still gets its stamp.
  Gravar(*s, {"INSERT INTO VENDAS_MASTER (CODIGO) VALUES (2000000003)"});
  // Still 1: the rolled-back transaction and the local-only one used up no commit number.
  EXPECT_EQ(Linhas(m, "select SEQ from SYNC_LOCAL_TX"), V{"1"});
}

struct CasoGuarda {
  const char* Nome;
  const char* Sql;
  const char* Mensagem;  // "" = accepted
};

// The cases share one session and run in order, and accepted writes stay committed. A case may
// depend on an earlier one, so reordering the list can change what a statement finds.
void ConferirGuardas(TCopiaDeTeste& aCopia, const std::vector<CasoGuarda>& aCasos) {
  auto s = aCopia.Sessao();
  for (const auto& c : aCasos) EXPECT_EQ(Recusa(*s, c.Sql), c.Mensagem) << c.Nome;
}

TEST(Diario, MensagensDasGuardasDoCaixa) {
  TCopiaDeTeste copia;
  auto& m = copia.Motor();
  // Guards fire per row, so an UPDATE or DELETE on an empty table would pass without being tested.
  // These rows give each such case something to hit, and go in before arming.
  Gravar(m, {"INSERT INTO PRODUTO (CODIGO, DESCRICAO, QTD_ATUAL, QTD_FISCAL) VALUES (1, 'P', 10, 10)",
             "INSERT INTO PRODUTO_GRADE (CODIGO, QTD) VALUES (1, 5)",
             "INSERT INTO ORCAMENTO (CODIGO, SITUACAO, TOTAL) VALUES (1, 'A', 5)",
             "INSERT INTO CONTAS (CODIGO, SITUACAO, LOTE) VALUES (1, 'F', 10)",
             "INSERT INTO CONTADOR_FISCAL (FKEMPRESA, MODELO, SERIE, ULTIMO_NUMERO) VALUES (1, '65', '1', 5)",
             "INSERT INTO COMPRA (ID) VALUES (1)"});
  // Makes lot 12 acceptable and leaves 13 refused below. Setting the lot to 0 passes without being
  // reserved.
  GuardarLotes(m, 12, 11);
  Armar(m, "teste", "");
  // Both ends of a range belong to it: 2000000000 and 2004999999 pass, while 2005000000 is
  // refused. Ranges are per table, so 2000000005 suits VENDAS_MASTER and not VENDAS_DETALHE. In
  // dlSoma and dlToma tables only the listed columns may change, but a blob, or ONLINE in PRODUTO,
  // may change along with them without a refusal.
  ConferirGuardas(copia, {
      {"faixa: abaixo", "INSERT INTO VENDAS_MASTER (CODIGO) VALUES (5)",
       "Codigo fora da faixa do caixa em VENDAS_MASTER: 5"},
      {"faixa: acima", "INSERT INTO VENDAS_MASTER (CODIGO) VALUES (2005000000)",
       "Codigo fora da faixa do caixa em VENDAS_MASTER: 2005000000"},
      {"faixa: nulo", "INSERT INTO VENDAS_MASTER (CODIGO) VALUES (NULL)",
       "Codigo fora da faixa do caixa em VENDAS_MASTER: nulo"},
      {"faixa: inicio", "INSERT INTO VENDAS_MASTER (CODIGO) VALUES (2000000000)", ""},
      {"faixa: fim", "INSERT INTO VENDAS_MASTER (CODIGO) VALUES (2004999999)", ""},
      {"faixa de outra tabela", "INSERT INTO VENDAS_DETALHE (CODIGO) VALUES (2000000005)",
       "Codigo fora da faixa do caixa em VENDAS_DETALHE: 2000000005"},
      {"dlSoma: insert", "INSERT INTO PRODUTO (CODIGO) VALUES (2)",
       "Sem o servidor nao se cria nem se apaga linha em PRODUTO"},
      {"dlSoma: delete", "DELETE FROM PRODUTO_GRADE",
       "Sem o servidor nao se cria nem se apaga linha em PRODUTO_GRADE"},
      {"dlSoma: outra coluna", "UPDATE PRODUTO SET DESCRICAO = 'Q'",
       "Sem o servidor so QTD_ATUAL,QTD_FISCAL pode mudar em PRODUTO"},
      {"dlSoma: coluna da lista", "UPDATE PRODUTO SET QTD_ATUAL = QTD_ATUAL - 1", ""},
      {"dlSoma: blob e ONLINE", "UPDATE PRODUTO SET FOTO = 'x', ONLINE = 'S'", ""},
      {"dlToma: outra coluna", "UPDATE ORCAMENTO SET TOTAL = 6",
       "Sem o servidor so SITUACAO pode mudar em ORCAMENTO"},
      {"dlToma: situacao e blob", "UPDATE ORCAMENTO SET SITUACAO = 'F', FOTO = 'x'", ""},
      {"dlMaximo: insert",
       "INSERT INTO CONTADOR_FISCAL (FKEMPRESA, MODELO, SERIE) VALUES (2, '65', '1')",
       "Sem o servidor nao se cria nem se apaga linha em CONTADOR_FISCAL"},
      {"dlMaximo: numero", "UPDATE CONTADOR_FISCAL SET ULTIMO_NUMERO = 6", ""},
      {"lote nao reservado", "UPDATE CONTAS SET LOTE = 13, SITUACAO = 'A'",
       "Sem o servidor o caixa so abre num dos lotes reservados com ele no ar, e o lote 13 nao e "
       "um deles: abra o caixa com o servidor no ar"},
      {"lote reservado", "UPDATE CONTAS SET LOTE = 12, SITUACAO = 'A'", ""},
      {"lote zerado", "UPDATE CONTAS SET LOTE = 0", ""},
      {"sem politica", "INSERT INTO GRUPO (CODIGO) VALUES (1)",
       "Sem o servidor nao se grava em GRUPO"},
      {"sem politica: update", "UPDATE COMPRA SET TOTAL = 1",
       "Sem o servidor nao se grava em COMPRA"},
      {"dlSoLocal", "INSERT INTO CONFIG (CODIGO) VALUES (1)", ""},
      {"dlDerivada", "INSERT INTO PRODUTO_SERIAL (CODIGO) VALUES (1)", ""},
  });
}

// Under this policy new codes must come from a block reserved for this computer, not from a fixed
// range, and the sales tables become read-only.
TEST(Diario, MensagensDasGuardasDaRetaguarda) {
  TCopiaDeTeste copia(true);
  auto& m = copia.Motor();
  Gravar(m, {"INSERT INTO PESSOA (CODIGO, NOME) VALUES (1, 'A')"});
  // The end comes before the start: codes 101 to 120 are reserved, both included. The lower-case
  // name must still be matched to PESSOA.
  GuardarReserva(m, "pessoa", 120, 101);
  // COMPRA has ID as its key rather than CODIGO, which shows that the guard checks the real key
  // column.
  GuardarReserva(m, "COMPRA", 10, 1);
  Armar(m, "teste", "");
  // Order matters for the delete from COMPRA: its row is the ID 10 inserted by an earlier case.
  // PESSOA refuses deletion by policy, COMPRA does not, and XMLPRODUTO refuses any write because
  // its rows have no key to be journaled by.
  ConferirGuardas(copia, {
      {"fora da reserva", "INSERT INTO PESSOA (CODIGO) VALUES (7)",
       "Codigo fora da reserva deste computador em PESSOA: 7"},
      {"reserva: nulo", "INSERT INTO PESSOA (CODIGO) VALUES (NULL)",
       "Codigo fora da reserva deste computador em PESSOA: nulo"},
      {"reserva: inicio", "INSERT INTO PESSOA (CODIGO) VALUES (101)", ""},
      {"reserva: fim", "INSERT INTO PESSOA (CODIGO) VALUES (120)", ""},
      {"reserva: depois", "INSERT INTO PESSOA (CODIGO) VALUES (121)",
       "Codigo fora da reserva deste computador em PESSOA: 121"},
      {"reserva por ID", "INSERT INTO COMPRA (ID) VALUES (11)",
       "Codigo fora da reserva deste computador em COMPRA: 11"},
      {"reserva por ID: dentro", "INSERT INTO COMPRA (ID) VALUES (10)", ""},
      {"proibe apagar", "DELETE FROM PESSOA WHERE CODIGO = 1",
       "Excluir em PESSOA so pelo servidor"},
      {"pode mudar", "UPDATE PESSOA SET NOME = 'B' WHERE CODIGO = 1", ""},
      {"sem chave primaria", "INSERT INTO XMLPRODUTO (FK_PRODUTO) VALUES (1)",
       "XMLPRODUTO nao tem chave primaria nesta base: so se grava pelo servidor"},
      {"apaga sem proibicao", "DELETE FROM COMPRA", ""},
      {"sem politica", "INSERT INTO VENDAS_MASTER (CODIGO) VALUES (1)",
       "Sem o servidor nao se grava em VENDAS_MASTER"},
  });
}

TEST(Diario, SessaoDoMotorESessaoDeConsulta) {
  TCopiaDeTeste copia;
  auto& m = copia.Motor();
  Armar(m, "teste", "");
  // The synchronizer writes anything, and nothing of it is journaled.
  Gravar(m, {"INSERT INTO VENDAS_MASTER (CODIGO, TOTAL) VALUES (5, 1)",
             "INSERT INTO GRUPO (CODIGO) VALUES (1)",
             "INSERT INTO PRODUTO (CODIGO, DESCRICAO) VALUES (1, 'P')",
             "UPDATE PRODUTO SET DESCRICAO = 'Q', QTD_ATUAL = 3", "DELETE FROM VENDAS_MASTER",
             "INSERT INTO CONTADOR_FISCAL (FKEMPRESA, MODELO, SERIE) VALUES (1, '65', '1')"});
  // The writes above include a code out of range and a table without a policy, both refused to a
  // point of sale, so the session mark bypasses guards and journal alike.
  EXPECT_EQ(PrimeiroValor(m, "select count(*) from SYNC_LOCAL_TX"), "0");
  EXPECT_EQ(PrimeiroValor(m, "select count(*) from SYNC_LOCAL_LINHA"), "0");

  auto s = copia.Sessao();
  // Marks this connection only, just as SYNC_MOTOR does for the synchronizer, but with the
  // opposite effect.
  PrimeiroValor(*s, "select rdb$set_context('USER_SESSION', 'SYNC_CONSULTA', '1') from rdb$database");
  const std::string consulta =
      "Sem o servidor este computador so consulta: gravar, so com o servidor de volta";
  // The code is within the range, so the refusal can come only from the session mark.
  EXPECT_EQ(Recusa(*s, "INSERT INTO VENDAS_MASTER (CODIGO) VALUES (2000000001)"), consulta);
  EXPECT_EQ(Recusa(*s, "UPDATE PRODUTO SET QTD_ATUAL = 1"), consulta);
  EXPECT_EQ(Recusa(*s, "UPDATE CONTADOR_FISCAL SET ULTIMO_NUMERO = 1"), consulta);
  // Local-only tables stay writable even in a session that may only consult.
  EXPECT_EQ(Recusa(*s, "INSERT INTO CONFIG (CODIGO) VALUES (1)"), "");
  EXPECT_EQ(PrimeiroValor(m, "select count(*) from SYNC_LOCAL_TX"), "0");
}

TEST(Diario, MudancaDeChaveEDeltas) {
  TCopiaDeTeste copia;
  auto& m = copia.Motor();
  Gravar(m, {"INSERT INTO PRODUTO (CODIGO, DESCRICAO, QTD_ATUAL, QTD_FISCAL) VALUES (7, 'P', 10, 4)"});
  Armar(m, "teste", "");
  auto s = copia.Sessao();
  // Changing a key gives two journal rows: U under the new key and D under the old one. With the
  // insert, this transaction has three.
  Gravar(*s, {"INSERT INTO VENDAS_MASTER (CODIGO) VALUES (2000000001)",
              "UPDATE VENDAS_MASTER SET CODIGO = 2000000002 WHERE CODIGO = 2000000001"});
  // What is kept for a dlSoma column is the difference, not the new value: 10 to 7 gives -3.
  Gravar(*s, {"UPDATE PRODUTO SET QTD_ATUAL = QTD_ATUAL - 3"});
  // 7 to 7.5 gives +0.5, and QTD_FISCAL going from 4 to 4 gives nothing.
  Gravar(*s, {"UPDATE PRODUTO SET QTD_ATUAL = 7.5, QTD_FISCAL = 4"});
  // No value changes here, so there is no delta, yet the row is still journaled as U.
  Gravar(*s, {"UPDATE PRODUTO SET QTD_ATUAL = 7.5"});
  EXPECT_EQ(Linhas(m, kLinhas), (V{"1|VENDAS_MASTER|2000000001|I", "1|VENDAS_MASTER|2000000002|U",
                                   "1|VENDAS_MASTER|2000000001|D", "2|PRODUTO|7|U",
                                   "3|PRODUTO|7|U", "4|PRODUTO|7|U"}));
  EXPECT_EQ(Linhas(m, "select t.SEQ, s.TABELA, s.CHAVE, s.COLUNA, s.DELTA from SYNC_LOCAL_SOMA s "
                      "join SYNC_LOCAL_TX t on t.ID = s.TX_ID order by s.ID"),
            (V{"2|PRODUTO|7|QTD_ATUAL|-3.000000", "3|PRODUTO|7|QTD_ATUAL|0.500000"}));
  // A sale's local rows keep no before values; a dlSoma table never does.
  EXPECT_EQ(PrimeiroValor(m, "select count(*) from SYNC_LOCAL_ANTES"), "0");
}

TEST(Diario, ValoresDeAntesUmaVezSoDeCodigosDoServidor) {
  TCopiaDeTeste copia;
  auto& m = copia.Motor();
  Gravar(m, {"INSERT INTO VENDAS_MASTER (CODIGO, SITUACAO, TOTAL, OBS, FOTO, DATA_HORA) VALUES "
             "(10, 'F', 100, 'obs', 'foto', '2026-01-02 10:20:30')",
             "INSERT INTO VENDAS_MASTER (CODIGO, TOTAL) VALUES (11, 5)",
             "INSERT INTO ORCAMENTO (CODIGO, SITUACAO, TOTAL) VALUES (1, 'A', 5)"});
  Armar(m, "teste", "");
  auto s = copia.Sessao();
  // Code 10 is changed twice, but its old values are stored once, as they were before the first
  // change: TOTAL 100 and SITUACAO F, not 150. Code 2000000001 was created in the local range and
  // keeps none. Deleting 11 stores the columns it had.
  Gravar(*s, {"UPDATE VENDAS_MASTER SET TOTAL = 150 WHERE CODIGO = 10",
              "UPDATE VENDAS_MASTER SET TOTAL = 200, SITUACAO = 'C' WHERE CODIGO = 10",
              "INSERT INTO VENDAS_MASTER (CODIGO, TOTAL) VALUES (2000000001, 1)",
              "UPDATE VENDAS_MASTER SET TOTAL = 2 WHERE CODIGO = 2000000001",
              "DELETE FROM VENDAS_MASTER WHERE CODIGO = 11"});
  // A new transaction stores them afresh, so code 10 now gives TOTAL 200 and SITUACAO C, the state
  // the first one left. ORCAMENTO stores A, not the F in between, and only SITUACAO, the one
  // column its guard lets change.
  Gravar(*s, {"UPDATE VENDAS_MASTER SET TOTAL = 300 WHERE CODIGO = 10",
              "UPDATE ORCAMENTO SET SITUACAO = 'F'", "UPDATE ORCAMENTO SET SITUACAO = 'C'"});
  // Unlike the old values, journal rows are not merged: each statement adds its own, even on the
  // same key.
  EXPECT_EQ(Linhas(m, kLinhas),
            (V{"1|VENDAS_MASTER|10|U", "1|VENDAS_MASTER|10|U", "1|VENDAS_MASTER|2000000001|I",
               "1|VENDAS_MASTER|2000000001|U", "1|VENDAS_MASTER|11|D", "2|VENDAS_MASTER|10|U",
               "2|ORCAMENTO|1|U", "2|ORCAMENTO|1|U"}));
  // Values from before the first change of each transaction; text beyond
  // 250 characters (OBS) and blobs are not kept.
  EXPECT_EQ(Linhas(m, "select t.SEQ, a.TABELA, a.CHAVE, a.COLUNA, a.VALOR from SYNC_LOCAL_ANTES a "
                      "join SYNC_LOCAL_TX t on t.ID = a.TX_ID order by a.ID"),
            (V{"1|VENDAS_MASTER|10|CODIGO|10", "1|VENDAS_MASTER|10|SITUACAO|F",
               "1|VENDAS_MASTER|10|TIPO|<null>", "1|VENDAS_MASTER|10|FK_MESA|<null>",
               "1|VENDAS_MASTER|10|LOTE|<null>", "1|VENDAS_MASTER|10|TOTAL|100.00",
               "1|VENDAS_MASTER|10|DATA_HORA|2026-01-02 10:20:30.0000",
               "1|VENDAS_MASTER|11|CODIGO|11", "1|VENDAS_MASTER|11|SITUACAO|<null>",
               "1|VENDAS_MASTER|11|TIPO|<null>", "1|VENDAS_MASTER|11|FK_MESA|<null>",
               "1|VENDAS_MASTER|11|LOTE|<null>", "1|VENDAS_MASTER|11|TOTAL|5.00",
               "1|VENDAS_MASTER|11|DATA_HORA|<null>",
               "2|VENDAS_MASTER|10|CODIGO|10", "2|VENDAS_MASTER|10|SITUACAO|C",
               "2|VENDAS_MASTER|10|TIPO|<null>", "2|VENDAS_MASTER|10|FK_MESA|<null>",
               "2|VENDAS_MASTER|10|LOTE|<null>", "2|VENDAS_MASTER|10|TOTAL|200.00",
               "2|VENDAS_MASTER|10|DATA_HORA|2026-01-02 10:20:30.0000",
               "2|ORCAMENTO|1|SITUACAO|A"}));
}

// Without a primary key a row cannot be named, so its key is written as "*". There is still one
// journal row per table row: two inserts, then an update and a delete that touch two rows each,
// make six.
TEST(Diario, TabelaSemChaveDaAsterisco) {
  TCopiaDeTeste copia;
  Armar(copia.Motor(), "teste", "");
  auto s = copia.Sessao();
  Gravar(*s, {"INSERT INTO AUDITORIA_PDV_ITEM (CODIGO, EVENTO) VALUES (2055000000, 'a')",
              "INSERT INTO AUDITORIA_PDV_ITEM (CODIGO, EVENTO) VALUES (2055000001, 'b')",
              "UPDATE AUDITORIA_PDV_ITEM SET EVENTO = 'c'", "DELETE FROM AUDITORIA_PDV_ITEM"});
  EXPECT_EQ(Linhas(copia.Motor(), kLinhas),
            (V{"1|AUDITORIA_PDV_ITEM|*|I", "1|AUDITORIA_PDV_ITEM|*|I", "1|AUDITORIA_PDV_ITEM|*|U",
               "1|AUDITORIA_PDV_ITEM|*|U", "1|AUDITORIA_PDV_ITEM|*|D", "1|AUDITORIA_PDV_ITEM|*|D"}));
}

TEST(Diario, ChaveComposta) {
  TCopiaDeTeste copia;
  auto& m = copia.Motor();
  Gravar(m, {"INSERT INTO CONTADOR_FISCAL (FKEMPRESA, MODELO, SERIE, ULTIMO_NUMERO) VALUES (1, '65', '2', 5)"});
  Armar(m, "teste", "");
  auto s = copia.Sessao();
  Gravar(*s, {"UPDATE CONTADOR_FISCAL SET ULTIMO_NUMERO = 6"});
  // The parts are joined by character 31 in the order of the primary key. The literal is split
  // because a hex escape takes in every hex digit that follows, and "\x1f65" would not be
  // character 31 followed by 65.
  EXPECT_EQ(Linhas(m, kLinhas), V{"1|CONTADOR_FISCAL|1\x1f" "65\x1f" "2|U"});
}

// Here old values are stored for changed columns only. One whose old value cannot be kept is still
// listed, with "+" before its name and a null value.
TEST(Diario, UltimoGuardaAntesPorColunaComMaisParaOQueNaoCabe) {
  TCopiaDeTeste copia(true);
  auto& m = copia.Motor();
  Gravar(m, {"INSERT INTO PRODUTO (CODIGO, DESCRICAO, QTD_ATUAL, PR_VENDA, ONLINE, PESO) VALUES "
             "(7, 'longa', 10, 9.90, 'N', 1.5)"});
  Armar(m, "teste", "");
  auto s = copia.Sessao();
  // DESCRICAO gets "+" although 'longa' is short, so the declared width of 300 decides, not the
  // text. PR_VENDA keeps 9.90, and its second change in the same transaction adds nothing. FOTO
  // and PESO get "+" as a blob and a floating-point number, and ONLINE leaves no entry. The last
  // statement changes the key and adds journal rows, but no old values.
  Gravar(*s, {"UPDATE PRODUTO SET DESCRICAO = 'outra', PR_VENDA = 10.50, QTD_ATUAL = 8, ONLINE = 'S'",
              "UPDATE PRODUTO SET PR_VENDA = 11, PESO = 2, FOTO = 'x'",
              "UPDATE PRODUTO SET CODIGO = 8"});
  EXPECT_EQ(Linhas(m, kLinhas), (V{"1|PRODUTO|7|U", "1|PRODUTO|7|U", "1|PRODUTO|8|U", "1|PRODUTO|7|D"}));
  EXPECT_EQ(Linhas(m, "select COLUNA, VALOR from SYNC_LOCAL_ANTES order by ID"),
            (V{"+DESCRICAO|<null>", "PR_VENDA|9.90", "+FOTO|<null>", "+PESO|<null>"}));
  // QTD_ATUAL goes from 10 to 8 and is kept as a difference, which is why it is absent from the
  // old values above.
  EXPECT_EQ(Linhas(m, "select CHAVE, COLUNA, DELTA from SYNC_LOCAL_SOMA order by ID"),
            V{"7|QTD_ATUAL|-2.000000"});
}

// Arming leaves 28 triggers active: ten SC$ and ten SG$ for tables with a policy, five SB$,
// SC$COMMIT and the two recorded store triggers. Disarming must bring that back to one, never to
// zero.
TEST(Diario, LigarGatilhosNuncaDesligaOCommit) {
  TCopiaDeTeste copia;
  auto& m = copia.Motor();
  const std::string ativos =
      "select count(*) from RDB$TRIGGERS where coalesce(RDB$TRIGGER_INACTIVE, 0) = 0 and "
      "coalesce(RDB$SYSTEM_FLAG, 0) = 0";
  const std::string commit =
      "select RDB$TRIGGER_INACTIVE from RDB$TRIGGERS where RDB$TRIGGER_NAME = 'SC$COMMIT'";
  EXPECT_EQ(PrimeiroValor(m, ativos), "1");
  // Simulates a copy whose commit trigger was found off, so that Armar has to turn it on again.
  m.ExecutarDireto("ALTER TRIGGER \"SC$COMMIT\" INACTIVE");
  EXPECT_EQ(Armar(m, "pedido do programa", ""), 0);
  std::string pedido;
  EXPECT_TRUE(EstaLocal(m, pedido));
  EXPECT_EQ(PrimeiroValor(m, "select DETALHE from SYNC_LOCAL_ESTADO"), "pedido do programa");
  // Every generated trigger (SC$COMMIT among them) and the two recorded
  // store triggers.
  EXPECT_EQ(PrimeiroValor(m, ativos), "28");
  EXPECT_EQ(PrimeiroValor(m, commit), "0");
  // This trigger was active when the store schema was made, but it was not recorded, so arming
  // must not bring it back.
  EXPECT_EQ(PrimeiroValor(m, "select RDB$TRIGGER_INACTIVE from RDB$TRIGGERS where "
                             "RDB$TRIGGER_NAME = 'TRG_PRODUTO_CARGA'"),
            "1");
  // Writes the request straight into the state row to show that EstaLocal reads it from there at
  // each call.
  m.ExecutarDireto("UPDATE SYNC_LOCAL_ESTADO SET PEDIDO = 'E'");
  EXPECT_TRUE(EstaLocal(m, pedido));
  EXPECT_EQ(pedido, "E");
  Desarmar(m);
  EXPECT_FALSE(EstaLocal(m, pedido));
  EXPECT_EQ(pedido, "");
  EXPECT_EQ(PrimeiroValor(m, ativos), "1");
  EXPECT_EQ(PrimeiroValor(m, commit), "0");
  // Asks directly for everything off on a copy already disarmed; the commit trigger has to stay on
  // even so.
  LigarGatilhos(m, false);
  EXPECT_EQ(PrimeiroValor(m, commit), "0");
}

}  // namespace
}  // namespace corvane
