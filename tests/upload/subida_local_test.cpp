// The upload against real servers: the demo store stands for the server, a
// second database made from the same store data is the copy, armed as the
// worker arms it, and the point-of-sale simulator sells into it.
#include "upload/subida_local.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "copy/catalogo.h"
#include "copy/armar.h"
#include "copy/politica.h"
#include "fb/comando.h"
#include "fb/conexao.h"
#include "fb/erro.h"
#include "fb/transacao.h"
#include "loja/loja.h"
#include "loja/simuladores.h"
#include "platform/arquivos.h"
#include "support/ambiente_fb.h"
#include "support/consultas.h"
#include "support/log_operacao.h"
#include "support/pasta_programa.h"
#include "support/sql_texto.h"

#include "subida_fixture.h"

namespace corvane::teste_subida {
namespace {

// SetUp marks every open transaction of the copy as S, so the call has nothing to take. The
// fixture's Subir hands SubirUma a fresh string and then copies it over d, so the starting "x"
// must be gone and the detail of an idle call is empty.
TEST_F(Subida, NadaPendente) {
  // Tests of the suite share one server, so SYNC_SUBIDA may already hold rows. The test compares
  // counts before and after instead of expecting zero.
  const std::string antes = NoServidor("select count(*) from SYNC_SUBIDA");
  std::string d = "x";
  EXPECT_EQ(Subir(&d), dsNada);
  EXPECT_EQ(d, "");
  EXPECT_EQ(NoServidor("select count(*) from SYNC_SUBIDA"), antes);
}

// Follows one credit sale from the copy to the server: new rows get server codes, references and
// texts that carry the sale's code are rewritten to match, stock goes up as a delta, and one
// SYNC_SUBIDA row with its map entries records the upload.
TEST_F(Subida, VendaNoCrediarioSobeComCodigosDoServidor) {
  // Other computers sold meanwhile: the server's stock is not the copy's.
  Rodar(*FOlhar, "update PRODUTO set QTD_ATUAL = coalesce(QTD_ATUAL, 0) + 10 where CODIGO in (1, 2)");
  // Read after the 10 units were added, so q1 and q2 are the server's own figures. An upload that
  // wrote the copy's stock over them, instead of adding the delta, would fail the checks at the
  // end.
  const double q1 = std::stod(Qtd(*FOlhar, 1)), q2 = std::stod(Qtd(*FOlhar, 2));
  loja::TPedidoVenda pedido;
  // Product 1 comes twice, with 2 and 1 units. Its moves must reach the server as one delta of -3,
  // which is why three items give only two product rows in the count below.
  pedido.Itens = {{1, 2}, {2, 1}, {1, 1}};
  pedido.Forma = 5;
  pedido.Cliente = 3;
  const auto venda = FPdv->Vender(pedido);
  ASSERT_GE(venda.Venda, InicioDaFaixa(1));
  const int64_t tx = TxDe("VENDAS_MASTER", venda.Venda);
  // Taken before the upload, because the sale is expected to get this maximum plus one. Codes from
  // 2000000000 up are left out, since that is where the copy's own codes lie.
  const int64_t maiorVenda = Num(*FOlhar, "select max(CODIGO) from VENDAS_MASTER where CODIGO < 2000000000");

  std::string d;
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  // Rows: master, 3 items, payment, receivable, and 2 product deltas.
  EXPECT_EQ(d, "transacao " + std::to_string(tx) + ": 8 linha(s), 6 nova(s)");
  EXPECT_EQ(Estado(tx), "S|<null>");

  const int64_t sv = Mapa("VENDAS_MASTER", venda.Venda);
  EXPECT_EQ(sv, maiorVenda + 1);
  const std::string cv = std::to_string(sv);
  // The same columns are read on both sides under different sale codes. Customer 3 exists in both
  // databases under the same code, so FKCLIENTE must arrive unchanged while the sale's own code is
  // translated.
  EXPECT_EQ(NoServidor("select TOTAL || '|' || trim(SITUACAO) || '|' || FKCLIENTE from VENDAS_MASTER where "
                       "CODIGO = " +
                       cv),
            Um(*FCaixa,
               "select TOTAL || '|' || trim(SITUACAO) || '|' || FKCLIENTE from VENDAS_MASTER where "
               "CODIGO = " +
                   std::to_string(venda.Venda)));
  for (const int64_t item : venda.Itens) {
    // Mapa gives 0 for a code that was not mapped, so the lower bound catches an item without an
    // entry, and the upper bound catches one that kept its copy code.
    const int64_t si = Mapa("VENDAS_DETALHE", item);
    ASSERT_GT(si, 0);
    EXPECT_LT(si, 2000000000);
    EXPECT_EQ(NoServidor("select FKVENDA from VENDAS_DETALHE where CODIGO = " + std::to_string(si)), cv);
  }
  const int64_t sp = Mapa("VENDAS_FPG", venda.Pagamentos.at(0));
  EXPECT_EQ(NoServidor("select VENDAS_MASTER from VENDAS_FPG where CODIGO = " + std::to_string(sp)), cv);
  const int64_t sr = Mapa("CRECEBER", venda.Receber);
  // The receivable carries the sale's code three times: as the FK_VENDA reference, after a "V" in
  // DOC, and inside the HISTORICO sentence. All three must show the server's code, or the debt
  // would name a sale the server does not know.
  EXPECT_EQ(NoServidor("select FK_VENDA || '|' || DOC || '|' || HISTORICO from CRECEBER where CODIGO = " +
                       std::to_string(sr)),
            cv + "|V" + cv + "|Venda " + cv + " no crediário");
  // Stock: the server's value plus the copy's deltas.
  EXPECT_DOUBLE_EQ(std::stod(Qtd(*FOlhar, 1)), q1 - 3);
  EXPECT_DOUBLE_EQ(std::stod(Qtd(*FOlhar, 2)), q2 - 1);
  // The record of the upload.
  EXPECT_EQ(
      NoServidor("select NO_ID || '|' || TX_LOCAL || '|' || LINHAS || '|' || iif(FEITA_EM is null, 'n', "
                 "'s') from SYNC_SUBIDA where UUID = '" +
                 Uuid(tx) + "'"),
      std::string(kNo) + "|" + std::to_string(tx) + "|8|s");
  // One map entry per new row: master, three items, payment and receivable. The two stock deltas
  // change rows that exist on both sides, so they count among the 8 rows but add nothing to the
  // map.
  EXPECT_EQ(NoServidor("select count(*) from SYNC_SUBIDA_MAPA where UUID = '" + Uuid(tx) + "'"), "6");
  // Each map entry also holds the identity of the copy it came from, read from SYNC_LOCAL_ESTADO.
  // The distinct query must give that one value. A copy without this identity is refused, as
  // CopiaSemIdentidade checks.
  EXPECT_EQ(NoServidor("select distinct COPIA from SYNC_SUBIDA_MAPA where UUID = '" + Uuid(tx) + "'"),
            Um(*FMotor, "select COPIA from SYNC_LOCAL_ESTADO"));
  EXPECT_EQ(ContarNoLog({"[INFO ]", "| subiu |", d}), 1);
  EXPECT_EQ(Subir(), dsNada);
}

// Checks that copy codes are translated wherever they stand: in references to a sale that went up
// earlier, in references between rows of the same transaction whatever their order, and inside
// texts, where a longer number that merely contains a code must stay as it is.
TEST_F(Subida, ReferenciasEntreTransacoesENaMesma) {
  const auto venda = FPdv->Vender();
  // A later transaction: a cash entry written before the movement it
  // depends on; both point at the sale of the earlier transaction.
  const int64_t caixa = ProximoLocal("CAIXA", 6);
  const int64_t mov = ProximoLocal("CONTAS_MOVIMENTO", 5);
  const std::string v = std::to_string(venda.Venda), c = std::to_string(caixa);
  // The first CAIXA row points at the second before that one is inserted, and the second names the
  // first in its text, so numbers for both must be known before either is written. The last
  // argument binds the long note to :P in the same transaction, which keeps it all in one upload.
  NoCaixa(*FCaixa,
          {"insert into CAIXA (CODIGO, FKVENDA, FK_PAI, VALOR, TIPO, DOC, HISTORICO) values (" + c + ", " +
               v + ", " + std::to_string(caixa + 1) + ", 5, 'E', '" + v + "', 'Venda " + v + " pai " +
               std::to_string(caixa + 1) + " e x" + v + "1 e 2004999999')",
           "insert into CAIXA (CODIGO, FKVENDA, VALOR, TIPO, HISTORICO) values (" +
               std::to_string(caixa + 1) + ", " + v + ", 5, 'E', 'Lancamento " + c + "')",
           "insert into CONTAS_MOVIMENTO (CODIGO, FKCONTA, FKVENDA, VALOR, TIPO, HISTORICO) values (" +
               std::to_string(mov) + ", 1, " + v + ", 5, 'E', 'Troco')"},
          // A long text blob on the sale that already went up.
          {"update VENDAS_MASTER set OBSERVACAO = :P where CODIGO = " + v, Nota()});
  // The sale is the older transaction and goes up first, so its map entry is on the server before
  // the cash entries need it.
  ASSERT_EQ(Subir(), dsSubiu);
  // A new object reads the map of the sale from the server.
  S = NovaSubida();
  std::string d;
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  const std::string sv = std::to_string(Mapa("VENDAS_MASTER", venda.Venda));
  const std::string s1 = std::to_string(Mapa("CAIXA", caixa)), s2 = std::to_string(Mapa("CAIXA", caixa + 1));
  // Three codes in the text are translated, but two numbers stay: the sale's code preceded by "x"
  // and followed by "1" is part of a longer number, and 2004999999 is not a code this test
  // created. Replacing by plain substring would damage the first of them.
  EXPECT_EQ(NoServidor("select FKVENDA || '|' || FK_PAI || '|' || DOC || '|' || HISTORICO from CAIXA where "
                       "CODIGO = " +
                       s1),
            sv + "|" + s2 + "|" + sv + "|Venda " + sv + " pai " + s2 + " e x" + v + "1 e 2004999999");
  EXPECT_EQ(NoServidor("select FKVENDA || '|' || HISTORICO from CAIXA where CODIGO = " + s2),
            sv + "|Lancamento " + s1);
  EXPECT_EQ(NoServidor("select FKVENDA from CONTAS_MOVIMENTO where CODIGO = " +
                       std::to_string(Mapa("CONTAS_MOVIMENTO", mov))),
            sv);
  // The note is at least 40000 bytes, has accented characters and quotes 2004999999. It must come
  // back exactly equal, so neither the splitting into blob segments nor the rewriting of codes may
  // alter it.
  EXPECT_EQ(NoServidor("select OBSERVACAO from VENDAS_MASTER where CODIGO = " + sv), Nota());
}

// Stock is sent as the sum of a transaction's moves per product, not as the copy's value. The test
// covers a sum of zero, a sum of several moves, and a sum whose product is gone from the server.
TEST_F(Subida, SomasPorTransacao) {
  const double q7 = std::stod(Qtd(*FOlhar, 7)), q8 = std::stod(Qtd(*FOlhar, 8));
  Rodar(*FOlhar, "update PRODUTO set QTD_ATUAL = coalesce(QTD_ATUAL, 0) + 100 where CODIGO = 8");
  // Moves that cancel out are not sent; the others add to the server's value.
  NoCaixa(*FCaixa, {"update PRODUTO set QTD_ATUAL = QTD_ATUAL - 1.5 where CODIGO = 7",
                    "update PRODUTO set QTD_ATUAL = QTD_ATUAL + 1.5 where CODIGO = 7",
                    "update PRODUTO set QTD_ATUAL = QTD_ATUAL - 0.25 where CODIGO = 8",
                    "update PRODUTO set QTD_ATUAL = QTD_ATUAL - 0.5 where CODIGO = 8"});
  const int64_t tx = UltimaTx();
  std::string d;
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  // Product 7 moves by -1.5 and +1.5, which is zero and sends no row. Product 8 moves by -0.25 and
  // -0.5, which makes one row of -0.75. That gives 1 row, and none is new.
  EXPECT_EQ(d, "transacao " + std::to_string(tx) + ": 1 linha(s), 0 nova(s)");
  EXPECT_DOUBLE_EQ(std::stod(Qtd(*FOlhar, 7)), q7);
  EXPECT_DOUBLE_EQ(std::stod(Qtd(*FOlhar, 8)), q8 + 100 - 0.75);

  // A product gone from the server: its delta is left out, the rest goes up.
  const std::string p =
      Um(*FOlhar,
         "select min(p.CODIGO) from PRODUTO p where p.CODIGO > 10 and not exists (select 1 from "
         "PRODUTO_GRADE g where g.FK_PRODUTO = p.CODIGO) and not exists (select 1 from "
         "ESTOQUE_LOTE l where l.FK_PRODUTO = p.CODIGO)");
  // The query looks above code 10, away from the products other tests of this file use by number,
  // and for one without grade or lot rows. min() over no rows gives null, which Um returns as
  // "<null>", so the test stops here if the store has no such product.
  ASSERT_NE(p, "<null>");
  Rodar(*FOlhar, "delete from PRODUTO where CODIGO = " + p);
  NoCaixa(*FCaixa, {"update PRODUTO set QTD_ATUAL = QTD_ATUAL - 2 where CODIGO = " + p,
                    "update PRODUTO set QTD_ATUAL = QTD_ATUAL - 1 where CODIGO = 8"});
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  // The delta of the removed product still counts in the total, so the detail says 2 rows although
  // only product 8 changed. The loss is reported in the log instead, and the transaction is
  // neither parked nor left pending.
  EXPECT_EQ(d, "transacao " + std::to_string(UltimaTx()) + ": 2 linha(s), 0 nova(s)");
  // Both transactions add up on the server: 100 put in by hand, less 0.75 from the first upload
  // and 1 from this one.
  EXPECT_DOUBLE_EQ(std::stod(Qtd(*FOlhar, 8)), q8 + 100 - 1.75);
  EXPECT_EQ(ContarNoLog({"[AVISO]", "| soma sem a linha no servidor |",
                         "PRODUTO " + p +
                             ": QTD_ATUAL -2.000000 ficou de fora (a linha nao existe mais no servidor)"}),
            1);
}

// A locked row on the server is a passing condition: the transaction stays pending with the error
// text instead of parking, and the next call sends it without anyone stepping in.
TEST_F(Subida, LinhaPresaNoServidorEsperaOProximoCiclo) {
  const double q9 = std::stod(Qtd(*FOlhar, 9));
  NoCaixa(*FCaixa, {"update PRODUTO set QTD_ATUAL = QTD_ATUAL - 1 where CODIGO = 9"});
  const int64_t tx = UltimaTx();
  SubirComOProduto9Preso(tx);
  std::string d;
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  // The failed call had stored its message with state P. A successful upload must clear ERRO as
  // well as set the state.
  EXPECT_EQ(Estado(tx), "S|<null>");
  // One unit less, not two: the failed attempt must leave nothing on the server that the second
  // would add to.
  EXPECT_DOUBLE_EQ(std::stod(Qtd(*FOlhar, 9)), q9 - 1);
}

// With AgruparMarcas on, the marks written in the copy after each upload wait in one open
// transaction and become visible together. The server side is still committed upload by upload.
// The test shows three ways the group closes: a failure, AssentarMarcas, and a call that finds
// nothing to send.
TEST_F(Subida, MarcasEmGrupoChegamNaCopiaJuntas) {
  std::vector<int64_t> txs;
  for (int i = 0; i < 3; ++i) txs.push_back(TxDe("VENDAS_MASTER", FPdv->Vender().Venda));
  // Becomes the fourth transaction, behind the three sales. It touches product 9, the row
  // SubirComOProduto9Preso locks, so the failure comes while three marks are still open.
  NoCaixa(*FCaixa, {"update PRODUTO set QTD_ATUAL = QTD_ATUAL - 1 where CODIGO = 9"});
  const int64_t presa = UltimaTx();
  S->AgruparMarcas(true);
  for (const int64_t tx : txs) {
    std::string d;
    ASSERT_EQ(Subir(&d), dsSubiu) << d;
    EXPECT_EQ(NoServidor("select count(*) from SYNC_SUBIDA where UUID = '" + Uuid(tx) + "'"), "1");
    // Other readers of the copy see it pending until its group is committed.
    EXPECT_EQ(Estado(tx), "P|<null>");
  }
  // A failure commits the group with its own mark.
  SubirComOProduto9Preso(presa);
  // The failure had to commit its own P mark with the message, and the three waiting S marks went
  // with it. Were they rolled back instead, the sales would look pending again though the server
  // has them.
  for (const int64_t tx : txs) EXPECT_EQ(Estado(tx), "S|<null>");
  std::string d;
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  // The upload succeeded, but its S mark is in a new open group, so readers still see the P row
  // committed by the failure. Only the first two characters are compared because ERRO still holds
  // the lock message.
  EXPECT_EQ(Estado(presa).substr(0, 2), "P|");
  S->AssentarMarcas();
  EXPECT_EQ(Estado(presa), "S|<null>");
  // A sale made while the group was open is not missed.
  const int64_t depois = TxDe("VENDAS_MASTER", FPdv->Vender().Venda);
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  // Nothing calls AssentarMarcas after this sale, yet its mark is visible right below: the call
  // that finds no pending transaction closes the group. It must also not take the sale again
  // because of the uncommitted mark.
  EXPECT_EQ(Subir(), dsNada);
  EXPECT_EQ(Estado(depois), "S|<null>");
  EXPECT_EQ(NoServidor("select count(*) from SYNC_SUBIDA where UUID = '" + Uuid(depois) + "'"), "1");
}

TEST_F(Subida, CommitRecusadoSobeDeNovo) {
  // The guard has to be kept in a variable: its destructor empties COMMIT_TESTE, so a discarded
  // return value would let the commits pass at once. The helper also creates a table, an exception
  // and a trigger with fixed names, so it can run once per suite.
  const auto recusa = RecusarCommitsDaSubida();
  const auto venda = FPdv->Vender();
  const int64_t tx = TxDe("VENDAS_MASTER", venda.Venda);
  const std::string vendas = NoServidor("select count(*) from VENDAS_MASTER");
  SubirComOCommitRecusado(tx);
  // A refused commit must undo the whole upload: no sale and no SYNC_SUBIDA row. A record left
  // behind would make the next call answer dsJaSubira for a sale the server does not have.
  EXPECT_EQ(NoServidor("select count(*) from VENDAS_MASTER"), vendas);
  EXPECT_EQ(NoServidor("select count(*) from SYNC_SUBIDA where UUID = '" + Uuid(tx) + "'"), "0");
  // Lets the commits through before the guard goes out of scope. The destructor runs the same
  // delete again, which then finds no rows.
  recusa.Aceitar();
  std::string d;
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  EXPECT_EQ(NoServidor("select count(*) from VENDAS_MASTER"), std::to_string(std::stoll(vendas) + 1));
  EXPECT_GT(Mapa("VENDAS_MASTER", venda.Venda), 0);
  EXPECT_EQ(Estado(tx), "S|<null>");
}

// Covers a crash between the two commits: the server has the upload, but the copy still says
// pending. The UUID in SYNC_SUBIDA is what recognises it, so the call just repairs the mark and
// must not write the sale twice.
TEST_F(Subida, JaSubira) {
  const auto venda = FPdv->Vender();
  const int64_t tx = TxDe("VENDAS_MASTER", venda.Venda);
  // Its earlier upload committed, and the mark in the copy was lost.
  Rodar(*FOlhar, "insert into SYNC_SUBIDA (UUID, NO_ID, TX_LOCAL) values ('" + Uuid(tx) + "', '" + kNo +
                     "', " + std::to_string(tx) + ")");
  const std::string vendas = NoServidor("select count(*) from VENDAS_MASTER");
  std::string d;
  EXPECT_EQ(Subir(&d), dsJaSubira);
  EXPECT_EQ(d, "transacao " + std::to_string(tx) + " ja tinha subido (so faltava a marca na copia)");
  EXPECT_EQ(Estado(tx), "S|<null>");
  EXPECT_EQ(NoServidor("select count(*) from VENDAS_MASTER"), vendas);
  // Copy codes of removed rows come back, so the map is asked by upload.
  EXPECT_EQ(NoServidor("select count(*) from SYNC_SUBIDA_MAPA where UUID = '" + Uuid(tx) + "'"), "0");
  // The repaired mark is enough to take the transaction out of the queue.
  EXPECT_EQ(Subir(), dsNada);
}

// When a rule of the store itself refuses a row, trying again would not help, so the transaction
// parks with the server's text for the manager, and the ones behind it keep going up.
TEST_F(Subida, RecusaDaLojaEstacionaEAsSeguintesSobem) {
  // On the server the cash lot 9001 was closed meanwhile.
  Rodar(*FOlhar,
        "insert into CONTAS (CODIGO, DESCRICAO, SITUACAO, LOTE) values (9001, 'Caixa 9', 'F', 9001)");
  loja::TPedidoVenda noLote;
  noLote.Lote = 9001;
  const auto presa = FPdv->Vender(noLote);
  // Sold after the refused sale and independent of it, so it shows that a parked transaction does
  // not hold the queue.
  const auto livre = FPdv->Vender();
  const int64_t tx1 = TxDe("VENDAS_MASTER", presa.Venda), tx2 = TxDe("VENDAS_MASTER", livre.Venda);
  const std::string vendas = NoServidor("select count(*) from VENDAS_MASTER");

  std::string d;
  ASSERT_EQ(Subir(&d), dsEstacionou);
  const std::string e = Estado(tx1);
  EXPECT_EQ(e.rfind("C|o servidor recusou: ", 0), 0u) << e;
  EXPECT_NE(e.find("EX_CAIXA_PRESO"), std::string::npos) << e;
  EXPECT_NE(e.find("o caixa do lote 9001 esta fechado"), std::string::npos) << e;
  // The stored reason must be a single line. The check of the log below depends on this too, since
  // ContarNoLog looks for the whole detail within one line.
  EXPECT_EQ(e.find('\n'), std::string::npos) << e;
  EXPECT_EQ(d, "transacao " + std::to_string(tx1) + ": " + e.substr(2));
  EXPECT_EQ(ContarNoLog({"[AVISO]", "| transacao estacionada |", d}), 1);
  // Parking must leave no trace on the server: the sale count, the upload record and the map are
  // all as before, so a later forced upload can start from nothing.
  EXPECT_EQ(NoServidor("select count(*) from VENDAS_MASTER"), vendas);
  EXPECT_EQ(NoServidor("select count(*) from SYNC_SUBIDA where UUID = '" + Uuid(tx1) + "'"), "0");
  EXPECT_EQ(NoServidor("select count(*) from SYNC_SUBIDA_MAPA where UUID = '" + Uuid(tx1) + "'"), "0");

  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  EXPECT_EQ(Estado(tx2), "S|<null>");
  EXPECT_GT(Mapa("VENDAS_MASTER", livre.Venda), 0);
  EXPECT_EQ(Estado(tx1).substr(0, 2), "C|");
  // Parked transactions are not taken again on their own; with the free sale up, the queue counts
  // as empty.
  EXPECT_EQ(Subir(), dsNada);
}

// Reasons found by the upload itself, before any rule of the store: references the server could
// not resolve. Each case parks one transaction and then checks that an independent one behind it
// goes up.
TEST_F(Subida, MotivosQueEstacionam) {
  const auto venda = FPdv->Vender();
  // The sale goes up before the cases run, so the independent movement of each case points at a
  // sale that is already mapped and has no reason of its own to park.
  ASSERT_EQ(Subir(), dsSubiu);
  const int64_t sv = Mapa("VENDAS_MASTER", venda.Venda);
  struct {
    std::string Nome;
    V Comandos;
    std::string Motivo;  // "%1" stands for the code the case makes
  } casos[] = {
      {"saldo do caixa",
       {"insert into CAIXA (CODIGO, FKRECEBER, VALOR) values (%1, -5, 1)"},
       "CAIXA.FKRECEBER aponta para CRECEBER -5, linha de saldo que so existe no caixa"},
      {"codigo que o caixa nao fez",
       {"insert into CAIXA (CODIGO, FKVENDA, VALOR) values (%1, 2004000000, 1)"},
       "CAIXA.FKVENDA aponta para VENDAS_MASTER 2004000000, que nao foi criada no caixa"},
  };
  for (const auto& c : casos) {
    const int64_t caixa = ProximoLocal("CAIXA", 6), fpg = ProximoLocal("VENDAS_FPG", 3);
    const std::string daCopia[] = {
        std::to_string(caixa), std::to_string(fpg),
        Um(*FCaixa, "select min(CODIGO) from VENDAS_MASTER where CODIGO > 0 and CODIGO < 2000000000"),
        Um(*FCaixa, "select min(CODIGO) from CONTAS")};
    // Replaces %1 to %4 with the codes in daCopia. The marks are two characters long, hence the
    // fixed length, and the search restarts from the beginning each time, which ends because the
    // values put in hold no "%".
    auto trocar = [&](std::string s) {
      for (int i = 0; i < 4; ++i)
        for (auto p = s.find("%" + std::to_string(i + 1)); p != std::string::npos;
             p = s.find("%" + std::to_string(i + 1)))
          s.replace(p, 2, daCopia[i]);
      return s;
    };
    V comandos;
    for (const std::string& s : c.Comandos) comandos.push_back(trocar(s));
    NoCaixa(*FCaixa, comandos);
    const int64_t tx = UltimaTx();
    // An independent transaction after it.
    NoCaixa(*FCaixa, {"insert into CONTAS_MOVIMENTO (CODIGO, FKVENDA, VALOR) values (" +
                      std::to_string(ProximoLocal("CONTAS_MOVIMENTO", 5)) + ", " +
                      std::to_string(venda.Venda) + ", 1)"});
    const int64_t depois = UltimaTx();
    std::string d;
    EXPECT_EQ(Subir(&d), dsEstacionou) << c.Nome << ": " << d;
    EXPECT_EQ(Estado(tx), "C|" + trocar(c.Motivo)) << c.Nome;
    EXPECT_EQ(NoServidor("select count(*) from SYNC_SUBIDA where UUID = '" + Uuid(tx) + "'"), "0") << c.Nome;
    EXPECT_EQ(Subir(&d), dsSubiu) << c.Nome << ": " << d;
    EXPECT_EQ(Estado(depois), "S|<null>") << c.Nome;
  }
  // One movement per case, all on the sale made at the start, so this number has to follow the
  // number of cases.
  EXPECT_EQ(NoServidor("select count(*) from CONTAS_MOVIMENTO where FKVENDA = " + std::to_string(sv)), "2");
}

// A transaction that changes a row made by a parked one must park as well, since the server has no
// such row yet. The manager then settles both, and the order of the two decisions matters.
TEST_F(Subida, LinhaFeitaNumaTransacaoEstacionadaEspera) {
  const int64_t a = ProximoLocal("CAIXA", 6);
  const std::string ca = std::to_string(a);
  // The second row points at the balance row -5, which parks the whole transaction. The first row
  // has no fault of its own, but does not go up either, and it is the one the next transaction
  // changes.
  NoCaixa(*FCaixa,
          {"insert into CAIXA (CODIGO, VALOR) values (" + ca + ", 1)",
           "insert into CAIXA (CODIGO, FKRECEBER, VALOR) values (" + std::to_string(a + 1) + ", -5, 1)"});
  const int64_t tx1 = UltimaTx();
  NoCaixa(*FCaixa, {"update CAIXA set VALOR = 2 where CODIGO = " + ca});
  const int64_t tx2 = UltimaTx();
  std::string d;
  ASSERT_EQ(Subir(&d), dsEstacionou) << d;
  ASSERT_EQ(Subir(&d), dsEstacionou) << d;
  EXPECT_EQ(Estado(tx2), "C|CAIXA.CODIGO depende de CAIXA " + ca + ", de uma transacao estacionada");
  EXPECT_EQ(NoServidor("select count(*) from SYNC_SUBIDA_MAPA where UUID in ('" + Uuid(tx1) + "', '" +
                       Uuid(tx2) + "')"),
            "0");
  // The manager discards the first and forces the second: the row goes up.
  ASSERT_TRUE(ResolverTransacao(*FMotor, Uuid(tx1), "D"));
  ASSERT_TRUE(ResolverTransacao(*FMotor, Uuid(tx2), "F"));
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  // The forced transaction holds just an update, but the server has no row for it, so it must be
  // written as a new one with the value the copy has now, 2. Without a map entry the code asked
  // for would be 0 and no row would be found.
  EXPECT_EQ(NoServidor("select VALOR from CAIXA where CODIGO = " + std::to_string(Mapa("CAIXA", a))), "2.00");
}

// An entry the upload cannot interpret raises ESubidaLocal and stays pending with the message. It
// is not parked and not skipped, and it is met again on every call until someone settles it.
TEST_F(Subida, ExcecaoDeixaPendenteComAMensagem) {
  // Journal entries the upload cannot carry, as an older or damaged copy
  // might hold them.
  struct {
    // The third key has two parts joined by the 0x1f character. Its literal is split after \x1f
    // because a hexadecimal escape in C++ takes all hex digits that follow, so "\x1f65" written as
    // one piece would be read as a single character.
    std::string Tabela, Chave, Mensagem;
  } casos[] = {
      {"TABELA_QUE_NAO_HA", "1", "o diario tem TABELA_QUE_NAO_HA, que a politica nao conhece"},
      {"VENDAS_MASTER", "abc", "a chave abc de VENDAS_MASTER nao e numero"},
      {"CONTADOR_FISCAL",
       "1\x1f"
       "65",
       "a chave 1\x1f"
       "65 de CONTADOR_FISCAL nao casa com a chave da tabela"},
  };
  for (const auto& c : casos) {
    fb::TTransacao tx(*FMotor);
    // A transaction is forged by hand in the journal: a header already closed in state P, and one
    // row that refers to it. Both are committed together, so the uploader cannot meet a header
    // without its row.
    const int64_t id = Num(*FMotor, "select gen_id(GEN_SYNC_LOCAL_TX, 1) from rdb$database");
    fb::TComando q(
        *FMotor, &tx,
        "insert into SYNC_LOCAL_TX (ID, UUID, INICIO, FIM, SEQ, ESTADO) values (:I, "
        "uuid_to_char(gen_uuid()), current_timestamp, current_timestamp, gen_id(GEN_SYNC_LOCAL_SEQ, 1), "
        "'P')");
    q.Definir("I", id);
    q.Executar();
    fb::TComando l(*FMotor, &tx,
                   "insert into SYNC_LOCAL_LINHA (ID, TX_ID, TABELA, CHAVE, OPERACAO) values "
                   "(gen_id(GEN_SYNC_LOCAL_LINHA, 1), :I, :T, :K, 'U')");
    l.Definir("I", id);
    l.Definir("T", c.Tabela);
    l.Definir("K", c.Chave);
    l.Executar();
    tx.Commit();
    const std::string subidas = NoServidor("select count(*) from SYNC_SUBIDA");
    for (int vez = 0; vez < 2; ++vez) {
      try {
        std::string d;
        Subir(&d);
        ADD_FAILURE() << c.Tabela << ": subiu sem erro: " << d;
      } catch (const ESubidaLocal& e) {
        EXPECT_EQ(e.what(), c.Mensagem);
      }
      // Taken again, first, at the next call.
      EXPECT_EQ(Estado(id), "P|" + c.Mensagem);
    }
    EXPECT_EQ(NoServidor("select count(*) from SYNC_SUBIDA"), subidas);
    // Settled by hand, because an entry that keeps failing is taken first each time and would
    // stand in the way of the next case.
    Rodar(*FMotor, "update SYNC_LOCAL_TX set ESTADO = 'S' where ID = " + std::to_string(id));
  }
}

// Numbers of VENDAS_FPG come from the maximum plus one, so two computers can pick the same one.
// The upload must see the duplicate key, take a new number and finish within the same call.
TEST_F(Subida, NumeroTomadoNoServidorETentaDeNovo) {
  // Another computer takes the payment's number between the maximum and the
  // insert, once.
  Rodar(*FOlhar, "create table ROUBO_TESTE (N integer)");
  // The trigger writes a rival payment with the very code being inserted. The autonomous
  // transaction makes it outlive the upload's rollback. The marker row is deleted first, so the
  // rival's own insert, which fires the trigger again, finds the table empty and does not recurse.
  Rodar(*FOlhar,
        "create trigger ROUBO_TESTE_FPG for VENDAS_FPG active before insert position 0 as begin "
        "if (exists(select 1 from ROUBO_TESTE)) then in autonomous transaction do begin "
        "delete from ROUBO_TESTE; insert into VENDAS_FPG (CODIGO, VALOR) values (new.CODIGO, 0); end end");
  Rodar(*FOlhar, "insert into ROUBO_TESTE (N) values (1)");
  const auto venda = FPdv->Vender();
  const int64_t livre = Num(*FOlhar, "select max(CODIGO) from VENDAS_FPG where CODIGO < 2000000000") + 1;
  std::string d;
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  // This is the rival row, with value 0 and no sale. If the maximum was 500, the rival holds 501
  // and the payment of the sale ends at 502.
  EXPECT_EQ(NoServidor("select VALOR || '|' || coalesce(VENDAS_MASTER, 0) from VENDAS_FPG where CODIGO = " +
                       std::to_string(livre)),
            "0.00|0");
  const int64_t sp = Mapa("VENDAS_FPG", venda.Pagamentos.at(0));
  EXPECT_EQ(sp, livre + 1);
  EXPECT_EQ(NoServidor("select VENDAS_MASTER from VENDAS_FPG where CODIGO = " + std::to_string(sp)),
            std::to_string(Mapa("VENDAS_MASTER", venda.Venda)));
  EXPECT_EQ(NoServidor("select count(*) from ROUBO_TESTE"), "0");
}

TEST_F(Subida, NumeroPorMaximoAcompanhaOServidor) {
  // One object keeps uploading while the server's greatest payment code
  // moves under it: removed rows (the greatest it saw among them) and rows
  // written above it by another computer. Each new number is still the
  // server's maximum plus one.
  struct {
    const char* Nome;
    // Say the greatest code is 50 and none is skipped. The first case deletes 48 to 50, and the
    // next number must be 48 although the object has already used 50. The second case writes 57,
    // and the next must be 58. A maximum remembered from the first sale would fail both.
    std::string Servidor;  // run on the server after the first sale went up
  } casos[] = {
      {"maiores apagados",
       "delete from VENDAS_FPG where CODIGO >= (select max(CODIGO) - 2 from VENDAS_FPG "
       "where CODIGO < 2000000000) and CODIGO < 2000000000"},
      {"outro caixa acima",
       "insert into VENDAS_FPG (CODIGO, VALOR) values ((select max(CODIGO) + 7 from "
       "VENDAS_FPG where CODIGO < 2000000000), 0)"},
  };
  for (const auto& [nome, servidor] : casos) {
    SCOPED_TRACE(nome);
    std::string d;
    // This first sale makes the same uploader object take a payment number before the server's
    // maximum moves. A new object per case would not test what it remembers.
    FPdv->Vender();
    ASSERT_EQ(Subir(&d), dsSubiu) << d;
    Rodar(*FOlhar, servidor);
    const int64_t livre = Num(*FOlhar, "select max(CODIGO) from VENDAS_FPG where CODIGO < 2000000000") + 1;
    const auto venda = FPdv->Vender();
    ASSERT_EQ(Subir(&d), dsSubiu) << d;
    EXPECT_EQ(Mapa("VENDAS_FPG", venda.Pagamentos.at(0)), livre);
  }
}

TEST_F(Subida, ReferenciaAUmCodigoApagadoEFeitoDeNovoAdiante) {
  // The code went up, then a later transaction deletes it and another makes
  // it again: a row of an earlier transaction that points at it must not
  // take the old server row.
  const int64_t a = ProximoLocal("CAIXA", 6), b = a + 1;
  const std::string ca = std::to_string(a), cb = std::to_string(b);
  // Four transactions in order: make the code, point at it from another row, delete it, make it
  // again. The uploads below follow this order, one per call.
  NoCaixa(*FCaixa, {"insert into CAIXA (CODIGO, VALOR) values (" + ca + ", 1)"});
  std::string d;
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  // Makes sure the code does have a map entry, so the empty reference found below comes from the
  // later deletion and not from a code that was never mapped.
  ASSERT_GT(Mapa("CAIXA", a), 0);
  NoCaixa(*FCaixa, {"insert into CAIXA (CODIGO, FK_PAI, VALOR) values (" + cb + ", " + ca + ", 2)"});
  NoCaixa(*FCaixa, {"delete from CAIXA where CODIGO = " + ca});
  NoCaixa(*FCaixa, {"insert into CAIXA (CODIGO, VALOR) values (" + ca + ", 3)"});
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  EXPECT_EQ(
      NoServidor("select coalesce(FK_PAI, -1) from CAIXA where CODIGO = " + std::to_string(Mapa("CAIXA", b))),
      "-1");
  // This call sends the deletion, and the next one the new row under the same copy code. The value
  // 3.00 shows the map now leads to the new server row.
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  EXPECT_EQ(NoServidor("select VALOR from CAIXA where CODIGO = " + std::to_string(Mapa("CAIXA", a))), "3.00");
}

// Retrying with a new number cures a taken code but not another unique column. The number of tries
// must therefore be bounded, and the error must then reach the caller with the transaction still
// pending.
TEST_F(Subida, ChaveSempreRepetidaDesisteNaQuintaVez) {
  // A unique key that no new number cures.
  Rodar(*FOlhar,
        "insert into VENDAS_FPG (CODIGO, VALOR, NSU) values ((select max(CODIGO) + 1 from VENDAS_FPG "
        "where CODIGO < 2000000000), 1, 'REPETIDO')");
  Rodar(*FOlhar, "create unique index IX_TESTE_FPG_NSU on VENDAS_FPG (NSU)");
  Rodar(*FOlhar, "create table TENTATIVAS_TESTE (N integer)");
  // Counts the attempts in an autonomous transaction, because the rows of a failed attempt are
  // rolled back. The trigger is created after the first REPETIDO row was inserted, so that row is
  // not counted.
  Rodar(*FOlhar,
        "create trigger TENTATIVAS_TESTE_FPG for VENDAS_FPG active before insert position 1 as begin "
        "if (new.NSU = 'REPETIDO') then in autonomous transaction do insert into TENTATIVAS_TESTE (N) values "
        "(1); "
        "end");
  const int64_t fpg = ProximoLocal("VENDAS_FPG", 3);
  NoCaixa(*FCaixa, {"insert into VENDAS_FPG (CODIGO, VALOR, NSU) values (" + std::to_string(fpg) +
                    ", 1, 'REPETIDO')"});
  const int64_t tx = UltimaTx();
  try {
    Subir();
    ADD_FAILURE() << "subiu com a chave repetida";
  } catch (const fb::EFirebird& e) {
    EXPECT_EQ(e.Classe(), fb::TClasseErro::ceChaveDuplicada) << e.Mensagem();
    EXPECT_EQ(Estado(tx), "P|" + e.Mensagem());
  }
  EXPECT_EQ(NoServidor("select count(*) from TENTATIVAS_TESTE"), "5");
}

// A generator that fell behind the table would give out codes that exist. The upload must move it
// past the maximum, say so in the log, and number the new rows from there.
TEST_F(Subida, GeradorAtrasadoAvanca) {
  const int64_t maior = Num(*FOlhar, "select max(CODIGO) from VENDAS_DETALHE where CODIGO < 2000000000");
  // The sequence is about to restart at 1, so a table whose codes end at 3 or lower might not
  // leave it behind by enough for the two items.
  ASSERT_GT(maior, 3);
  FOlhar->ExecutarDireto("alter sequence GEN_VENDAS_DETALHE_ID restart with 1");
  loja::TPedidoVenda pedido;
  pedido.Itens = {{4, 1}, {5, 1}};
  const auto venda = FPdv->Vender(pedido);
  std::string d;
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  // With a maximum of 40, the items get 41 and 42. The warning names 41 as the next number and
  // appears once, since the second item finds the generator already in step.
  EXPECT_EQ(Mapa("VENDAS_DETALHE", venda.Itens[0]), maior + 1);
  EXPECT_EQ(Mapa("VENDAS_DETALHE", venda.Itens[1]), maior + 2);
  EXPECT_EQ(ContarNoLog({"[AVISO]", "| gerador ressincronizado na subida |",
                         "GEN_VENDAS_DETALHE_ID estava atras de MAX(VENDAS_DETALHE.CODIGO) = " +
                             std::to_string(maior) + "; proximo " + std::to_string(maior + 1)}),
            1);
}

// A row made and removed inside one transaction cancels out: there is nothing to send, and the
// transaction still counts as uploaded. A surviving row that refers to such a row cannot be sent
// truthfully, so that transaction parks.
TEST_F(Subida, ApagadaNaMesmaTransacaoNaoSobe) {
  const int64_t caixa = ProximoLocal("CAIXA", 6);
  const std::string c = std::to_string(caixa);
  // Made and removed in one transaction; a row that points at it cannot go up.
  NoCaixa(*FCaixa, {"insert into CAIXA (CODIGO, VALOR) values (" + c + ", 1)",
                    "delete from CAIXA where CODIGO = " + c});
  std::string d;
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  EXPECT_EQ(d, "transacao " + std::to_string(UltimaTx()) + ": 0 linha(s), 0 nova(s)");
  EXPECT_EQ(NoServidor("select count(*) from SYNC_SUBIDA_MAPA where UUID = '" + Uuid(UltimaTx()) + "'"), "0");
  NoCaixa(*FCaixa, {"insert into CAIXA (CODIGO, VALOR) values (" + std::to_string(caixa + 1) + ", 1)",
                    "insert into CAIXA (CODIGO, FK_PAI, VALOR) values (" + std::to_string(caixa + 2) + ", " +
                        std::to_string(caixa + 1) + ", 1)",
                    "delete from CAIXA where CODIGO = " + std::to_string(caixa + 1)});
  ASSERT_EQ(Subir(&d), dsEstacionou) << d;
  EXPECT_EQ(Estado(UltimaTx()), "C|CAIXA.FK_PAI aponta para uma linha desta transacao que nao subiu");
}

// Rows made at the cash register are changed again after going up. The map leads the change to the
// server row, and the test then covers that row gone from the server and, last, the deletion
// coming from the copy.
TEST_F(Subida, LinhaDoCaixaQueJaSubiu) {
  const auto venda = FPdv->Vender();
  ASSERT_EQ(Subir(), dsSubiu);
  const std::string v = std::to_string(venda.Venda), sv = std::to_string(Mapa("VENDAS_MASTER", venda.Venda));
  // Changed again in the copy: the server row takes the copy's values.
  NoCaixa(*FCaixa, {"update VENDAS_MASTER set TOTAL = 77, SITUACAO = 'C' where CODIGO = " + v});
  std::string d;
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  // One row and none new: the map entry turns the change into an update of the existing server row
  // instead of a second sale.
  EXPECT_EQ(d, "transacao " + std::to_string(UltimaTx()) + ": 1 linha(s), 0 nova(s)");
  EXPECT_EQ(NoServidor("select TOTAL || trim(SITUACAO) from VENDAS_MASTER where CODIGO = " + sv), "77.00C");
  // Gone from the server meanwhile, by someone else.
  for (const char* t :
       {"delete from VENDAS_FPG where VENDAS_MASTER = ", "delete from VENDAS_DETALHE where FKVENDA = ",
        "delete from VENDAS_MASTER where CODIGO = "})
    Rodar(*FOlhar, t + sv);
  NoCaixa(*FCaixa, {"update VENDAS_MASTER set TOTAL = 78 where CODIGO = " + v});
  ASSERT_EQ(Subir(&d), dsEstacionou) << d;
  // The sale is closed in the copy, so its children are checked first.
  int64_t primeiroItem = INT64_MAX;
  // The reason names the missing item with the lowest server code, so the test finds the smallest
  // mapped code, starting from the largest possible value.
  for (const int64_t i : venda.Itens) primeiroItem = std::min(primeiroItem, Mapa("VENDAS_DETALHE", i));
  EXPECT_EQ(Estado(UltimaTx()), "C|O item " + std::to_string(primeiroItem) + " da venda " + sv +
                                    " foi tirado no servidor enquanto o caixa estava sem ele.");
  // Still open, it would only find its own row gone.
  NoCaixa(*FCaixa, {"update VENDAS_MASTER set TOTAL = 79, SITUACAO = 'A' where CODIGO = " + v});
  // The transaction just before the latest is the parked one with total 78. It is discarded first,
  // because a change of the same sale would otherwise park for depending on it and the message
  // below would be a different one.
  ASSERT_TRUE(ResolverTransacao(*FMotor, Uuid(UltimaTx() - 1), "D"));
  ASSERT_EQ(Subir(&d), dsEstacionou) << d;
  EXPECT_EQ(Estado(UltimaTx()),
            "C|VENDAS_MASTER " + v + " subiu (no servidor, " + sv + ") e nao esta mais la");

  // Removed in the copy after it went up: removed on the server too.
  const auto outra = FPdv->Vender();
  ASSERT_EQ(Subir(), dsSubiu);
  const std::string o = std::to_string(outra.Venda), so = std::to_string(Mapa("VENDAS_MASTER", outra.Venda));
  NoCaixa(*FCaixa, {"delete from VENDAS_FPG where VENDAS_MASTER = " + o,
                    "delete from VENDAS_DETALHE where FKVENDA = " + o,
                    "delete from VENDAS_MASTER where CODIGO = " + o});
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  // Three rows: payment, item and master of a default sale. The map turns each deleted copy code
  // into the server code to delete.
  EXPECT_EQ(d, "transacao " + std::to_string(UltimaTx()) + ": 3 linha(s), 0 nova(s)");
  EXPECT_EQ(
      NoServidor("select (select count(*) from VENDAS_MASTER where CODIGO = " + so +
                 ") + (select count(*) from VENDAS_DETALHE where FKVENDA = " + so +
                 ") + (select count(*) from VENDAS_FPG where VENDAS_MASTER = " + so + ") from rdb$database"),
      "0");
}

// The sale comes from the server, so it has the same code on both sides and needs no translation.
// Changed on both sides, it parks; after the manager's "F" the comparison is skipped and the
// copy's values win.
TEST_F(Subida, ForcadaPeloGerenteSobeSemConferir) {
  const std::string sv0 =
      Um(*FCaixa, "select min(CODIGO) from VENDAS_MASTER where CODIGO > 0 and CODIGO < 2000000000");
  const int64_t fpg = ProximoLocal("VENDAS_FPG", 3);
  NoCaixa(*FCaixa, {"update VENDAS_MASTER set TOTAL = 123.45 where CODIGO = " + sv0,
                    "insert into VENDAS_FPG (CODIGO, VENDAS_MASTER, FKFORMA, VALOR) values (" +
                        std::to_string(fpg) + ", " + sv0 + ", 1, 123.45)"});
  const int64_t tx = UltimaTx();
  // Another computer changed the sale meanwhile.
  const std::string totalLa = NoServidor("select TOTAL from VENDAS_MASTER where CODIGO = " + sv0);
  Rodar(*FOlhar, "update VENDAS_MASTER set TOTAL = 99.99 where CODIGO = " + sv0);
  std::string d;
  ASSERT_EQ(Subir(&d), dsEstacionou) << d;
  EXPECT_EQ(Estado(tx), "C|A venda " + sv0 + " mudou no servidor enquanto o caixa estava sem ele (lá: TOTAL=99.99; o "
                        "caixa viu: TOTAL=" + totalLa + ").");
  ASSERT_TRUE(ResolverTransacao(*FMotor, Uuid(tx), "F"));
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  // Two rows, the changed sale and its payment, of which just the payment is new. The forced total
  // 123.45 replaces the 99.99 written by the other computer.
  EXPECT_EQ(d, "transacao " + std::to_string(tx) + ": 2 linha(s), 1 nova(s)");
  EXPECT_EQ(NoServidor("select TOTAL from VENDAS_MASTER where CODIGO = " + sv0), "123.45");
  EXPECT_EQ(NoServidor("select VENDAS_MASTER from VENDAS_FPG where CODIGO = " +
                       std::to_string(Mapa("VENDAS_FPG", fpg))),
            sv0);
}

// The fiscal counter goes up as a maximum: a higher number from the copy raises the server's, a
// lower one leaves it alone. Taking it back would let a document number be used twice.
TEST_F(Subida, ContadorSoSobe) {
  const std::string k = Um(*FCaixa,
                           "select first 1 FKEMPRESA || '|' || trim(MODELO) || '|' || trim(SERIE) from "
                           "CONTADOR_FISCAL order by 1");
  ASSERT_FALSE(k.empty());
  // The key comes as company, model and series joined by "|". The two positions cut it back into
  // the three conditions that pick the same row in both databases.
  const auto p1 = k.find('|'), p2 = k.find('|', p1 + 1);
  const std::string onde = "FKEMPRESA = " + k.substr(0, p1) + " and MODELO = '" +
                           k.substr(p1 + 1, p2 - p1 - 1) + "' and SERIE = '" + k.substr(p2 + 1) + "'";
  struct {
    int Servidor, Caixa;
    bool DeOutro;  // the series belongs to another computer on the server
    TDesfechoSubida Desfecho;
    // From 100 on the server, 150 in the copy raises it to 150. From 300, the copy's 200 changes
    // nothing, yet the transaction counts as uploaded. In the last case 450 would raise 400, but
    // the series belongs to another computer, so the server refuses and 400 stays.
    int Fica;
  } casos[] = {
      {100, 150, false, dsSubiu, 150}, {300, 200, false, dsSubiu, 300}, {400, 450, true, dsEstacionou, 400}};
  Rodar(*FOlhar,
        "update or insert into SYNC_NO (NO_ID, COMPUTADOR) values ('{OUTRO}', 'CAIXA09') matching (NO_ID)");
  for (const auto& c : casos) {
    Rodar(*FOlhar, "delete from SYNC_SERIE_DONO");
    Rodar(*FOlhar,
          "update CONTADOR_FISCAL set ULTIMO_NUMERO = " + std::to_string(c.Servidor) + " where " + onde);
    // The owner table holds the series without leading zeros, so '001' is stored as '1'. A series
    // of zeros would become empty, which nullif and coalesce turn into '0'. The owner is {OUTRO},
    // not the node that uploads.
    if (c.DeOutro)
      Rodar(*FOlhar,
            "insert into SYNC_SERIE_DONO (FKEMPRESA, MODELO, SERIE, NO_ID) select FKEMPRESA, MODELO, "
            "coalesce(nullif(trim(leading '0' from trim(SERIE)), ''), '0'), '{OUTRO}' from CONTADOR_FISCAL "
            "where " +
                onde);
    NoCaixa(*FCaixa,
            {"update CONTADOR_FISCAL set ULTIMO_NUMERO = " + std::to_string(c.Caixa) + " where " + onde});
    std::string d;
    EXPECT_EQ(Subir(&d), c.Desfecho) << c.Caixa << ": " << d;
    EXPECT_EQ(NoServidor("select ULTIMO_NUMERO from CONTADOR_FISCAL where " + onde), std::to_string(c.Fica));
    if (c.DeOutro) {
      EXPECT_NE(Estado(UltimaTx()).find("C|o servidor recusou: "), std::string::npos) << Estado(UltimaTx());
      EXPECT_NE(Estado(UltimaTx()).find("EX_SERIE_INDISPONIVEL"), std::string::npos) << Estado(UltimaTx());
    }
  }
  // The server lives until the suite ends, and an owner left here would go on refusing this series
  // in later tests.
  Rodar(*FOlhar, "delete from SYNC_SERIE_DONO");
}

// A deleted copy code may be used again. Inside one transaction the two steps amount to a change
// of the same server row; across two transactions they are a real deletion followed by a new row.
TEST_F(Subida, CodigoDoCaixaRefeito) {
  const int64_t c = ProximoLocal("CAIXA", 6);
  const std::string cc = std::to_string(c);
  NoCaixa(*FCaixa, {"insert into CAIXA (CODIGO, VALOR) values (" + cc + ", 1)"});
  ASSERT_EQ(Subir(), dsSubiu);
  const int64_t m = Mapa("CAIXA", c);
  // Removed and made again inside one transaction: the server row is kept
  // and the map entry written again by this upload.
  NoCaixa(*FCaixa, {"delete from CAIXA where CODIGO = " + cc,
                    "insert into CAIXA (CODIGO, VALOR) values (" + cc + ", 5)"});
  const int64_t tx2 = UltimaTx();
  std::string d;
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  EXPECT_EQ(d, "transacao " + std::to_string(tx2) + ": 1 linha(s), 0 nova(s)");
  EXPECT_EQ(NoServidor("select VALOR from CAIXA where CODIGO = " + std::to_string(m)), "5.00");
  EXPECT_EQ(
      NoServidor("select CODIGO_SERVIDOR || '|' || UUID from SYNC_SUBIDA_MAPA where TABELA = 'CAIXA' and "
                 "CODIGO_LOCAL = " +
                 cc),
      std::to_string(m) + "|" + Uuid(tx2));
  // Removed by one transaction and made again by a later one: the first
  // removes the server row, the second makes a new one.
  NoCaixa(*FCaixa, {"delete from CAIXA where CODIGO = " + cc});
  const int64_t tx3 = UltimaTx();
  // Kept apart from the deletion on purpose: it is already waiting when the deletion goes up, and
  // must not turn that deletion into an update.
  NoCaixa(*FCaixa, {"insert into CAIXA (CODIGO, VALOR) values (" + cc + ", 9)"});
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  EXPECT_EQ(d, "transacao " + std::to_string(tx3) + ": 1 linha(s), 0 nova(s)");
  EXPECT_EQ(NoServidor("select count(*) from CAIXA where CODIGO = " + std::to_string(m)), "0");
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  // A number taken by maximum plus one may well be the freed one again.
  const int64_t n = Mapa("CAIXA", c);
  EXPECT_EQ(NoServidor("select VALOR from CAIXA where CODIGO = " + std::to_string(n)), "9.00");
}

// The first transaction points at a row that a later one makes. It goes up with the reference
// empty instead of parking, and the later transaction, which touches the row again, fills it in.
TEST_F(Subida, ReferenciaAUmaLinhaDeTransacaoPosterior) {
  const int64_t a = ProximoLocal("CAIXA", 6), b = a + 1;
  const std::string ca = std::to_string(a), cb = std::to_string(b);
  NoCaixa(*FCaixa, {"insert into CAIXA (CODIGO, FK_PAI, VALOR) values (" + ca + ", " + cb + ", 1)"});
  NoCaixa(*FCaixa, {"insert into CAIXA (CODIGO, VALOR) values (" + cb + ", 2)",
                    "update CAIXA set VALOR = 3 where CODIGO = " + ca});
  std::string d;
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  const std::string sa = std::to_string(Mapa("CAIXA", a));
  EXPECT_EQ(NoServidor("select coalesce(FK_PAI, -1) from CAIXA where CODIGO = " + sa), "-1");
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  // The update changed only VALOR, yet FK_PAI must be filled as well, so the row has to be sent
  // with its reference and not just with the column that was changed.
  EXPECT_EQ(NoServidor("select FK_PAI || '|' || VALOR from CAIXA where CODIGO = " + sa),
            std::to_string(Mapa("CAIXA", b)) + "|3.00");
}

// A copy set up before uploads existed has no identity, either because the COPIA column is absent
// or because it is null. Both must stop with the same message before anything is written to the
// server, since map entries carry that identity.
TEST_F(Subida, CopiaSemIdentidade) {
  struct {
    const char* Nome;
    const char* Estado;
  } casos[] = {
      {"sem_coluna", "create table SYNC_LOCAL_ESTADO (ID integer not null primary key, ESTADO char(1))"},
      {"sem_valor", "create table SYNC_LOCAL_ESTADO (ID integer not null primary key, COPIA varchar(38))"},
  };
  for (const auto& [nome, estado] : casos) {
    auto banco = teste::BancoDeTeste(nome);
    fb::TConexao velha;
    velha.Conectar(banco.Parametros());
    velha.ExecutarDireto(estado);
    Rodar(velha, "insert into SYNC_LOCAL_ESTADO (ID) values (1)");
    const std::string subidas = NoServidor("select count(*) from SYNC_SUBIDA");
    {
      // The uploader refers to both connections, so the inner block ends its life before the old
      // copy is disconnected.
      TSubidaLocal s(*FServ, velha, kNo, "CAIXA01");
      std::string d;
      try {
        s.SubirUma(d);
        ADD_FAILURE() << estado;
      } catch (const ESubidaLocal& e) {
        EXPECT_STREQ(e.what(), "a copia nao tem a identidade da montagem (COPIA): ela e de antes da subida");
      }
    }
    EXPECT_EQ(NoServidor("select count(*) from SYNC_SUBIDA"), subidas);
    velha.Desconectar();
  }
}

}  // namespace
}  // namespace corvane::teste_subida
