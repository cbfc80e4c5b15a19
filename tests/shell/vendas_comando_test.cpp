// "corvane --vendas" on a folder: the server's check of what the ledger
// calls up, against a real server's SYNC_SUBIDA and SYNC_SUBIDA_MAPA, and
// the exit codes from a ledger and a connection file.
#include "shell/vendas_comando.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fb/conexao.h"
#include "fb/parametros.h"
#include "loja/loja.h"
#include "platform/arquivos.h"
#include "support/ambiente_fb.h"
#include "support/pasta_descartavel.h"
#include "support/porta_livre.h"

namespace corvane::teste {
namespace {

// Neither table has a primary key or a unique constraint, which the tests rely on: the same UUID
// has to go in twice for the "DUAS" case.
void CriarTabelasDeSubida(fb::TConexao& c) {
  c.ExecutarDireto(
      "create table SYNC_SUBIDA (UUID varchar(38) not null, NO_ID varchar(38), COPIA varchar(38), TX_LOCAL "
      "bigint, SEQ_LOCAL bigint, FEITA_EM timestamp, LINHAS integer)");
  c.ExecutarDireto(
      "create table SYNC_SUBIDA_MAPA (NO_ID varchar(38), COPIA varchar(38), TABELA varchar(63), CODIGO_LOCAL "
      "bigint, CODIGO_SERVIDOR bigint, UUID varchar(38))");
}

// Node and copy are the same fixed 'N' and 'C' that Mapa writes, so the rows of both tables agree
// on them; the columns not named stay null.
void Subida(fb::TConexao& c, const std::string& aUuid) {
  c.ExecutarDireto("insert into SYNC_SUBIDA (UUID, NO_ID, COPIA) values ('" + aUuid + "', 'N', 'C')");
}

void Mapa(fb::TConexao& c, const std::string& aUuid, const std::string& aTabela, std::int64_t aLocal,
          std::int64_t aServidor) {
  c.ExecutarDireto(
      fmt::format("insert into SYNC_SUBIDA_MAPA (NO_ID, COPIA, TABELA, CODIGO_LOCAL, CODIGO_SERVIDOR, "
                  "UUID) values ('N', 'C', '{}', {}, {}, '{}')",
                  aTabela, aLocal, aServidor, aUuid));
}

// An absent aMapa and an empty one are different things: without a map there are no codes to
// compare, while an empty map states that the ledger recorded none.
TTransacaoRazao Subiu(const std::string& aUuid, std::optional<std::vector<TCodigoMapeado>> aMapa) {
  TTransacaoRazao t;
  t.Uuid = aUuid;
  t.Situacao = TSituacaoRazao::srNoServidor;
  t.Mapa = std::move(aMapa);
  return t;
}

// The server rows are laid out first, one UUID for each situation, and the ledger's side is then
// built to agree with them or to differ in a single point, so each expected problem has one cause.
TEST(VendasComando, ConfereNoServidorComoORazaoRegistrou) {
  auto banco = BancoDeTeste();
  fb::TConexao c;
  c.Conectar(banco.Parametros());
  CriarTabelasDeSubida(c);
  Subida(c, "OK");
  Mapa(c, "OK", "VENDAS_MASTER", 2000000001, 10);
  Mapa(c, "OK", "VENDAS_DETALHE", 2000000002, 20);
  Subida(c, "APAGADA-DEPOIS");
  // The server's code is negative and the ledger below says 11: the check takes -11 as the same
  // code, so this case has no problem.
  Mapa(c, "APAGADA-DEPOIS", "VENDAS_MASTER", 2000000003, -11);
  Subida(c, "DUAS");
  Subida(c, "DUAS");
  Subida(c, "SEM-MAPA-CONHECIDO");
  // The server has a map here and the ledger has none, which must not be reported as an extra row.
  Mapa(c, "SEM-MAPA-CONHECIDO", "VENDAS_MASTER", 2000000004, 12);
  Subida(c, "FALTA-NO-MAPA");
  Subida(c, "OUTRO-CODIGO");
  Mapa(c, "OUTRO-CODIGO", "VENDAS_MASTER", 2000000005, 99);
  Subida(c, "A-MAIS-NO-MAPA");
  Mapa(c, "A-MAIS-NO-MAPA", "VENDAS_MASTER", 2000000006, 14);
  // The second row is the one the ledger lacks. The comparison runs both ways: codes missing from
  // the server's map and codes found just there are both problems.
  Mapa(c, "A-MAIS-NO-MAPA", "CRECEBER", 2000000007, 15);

  struct TCaso {
    TTransacaoRazao Transacao;
    std::vector<std::string> Problemas;
  };
  const std::vector<TCaso> casos = {
      {Subiu("OK", std::vector<TCodigoMapeado>{{"VENDAS_MASTER", 2000000001, 10},
                                               {"VENDAS_DETALHE", 2000000002, 20}}),
       {}},
      {Subiu("APAGADA-DEPOIS", std::vector<TCodigoMapeado>{{"VENDAS_MASTER", 2000000003, 11}}), {}},
      {Subiu("SEM-MAPA-CONHECIDO", std::nullopt), {}},
      {Subiu("NAO-ESTA", std::vector<TCodigoMapeado>{}), {"não está em SYNC_SUBIDA"}},
      {Subiu("DUAS", std::vector<TCodigoMapeado>{}), {"está 2 vezes em SYNC_SUBIDA"}},
      {Subiu("FALTA-NO-MAPA", std::vector<TCodigoMapeado>{{"VENDAS_MASTER", 2000000008, 16}}),
       {"VENDAS_MASTER 2000000008 não está em SYNC_SUBIDA_MAPA (o razão diz 16)"}},
      {Subiu("OUTRO-CODIGO", std::vector<TCodigoMapeado>{{"VENDAS_MASTER", 2000000005, 13}}),
       {"VENDAS_MASTER 2000000005: o servidor diz 99, o razão diz 13"}},
      {Subiu("A-MAIS-NO-MAPA", std::vector<TCodigoMapeado>{{"VENDAS_MASTER", 2000000006, 14}}),
       {"CRECEBER 2000000007 > 15 está em SYNC_SUBIDA_MAPA e não no razão"}},
  };
  std::vector<TTransacaoRazao> transacoes;
  for (const auto& caso : casos) transacoes.push_back(caso.Transacao);
  // Only what the ledger calls up is asked about.
  TTransacaoRazao esperando;
  // Its Situacao is left at the default, not srNoServidor. Nine transactions go in and eight
  // results must come out.
  esperando.Uuid = "ESPERANDO";
  transacoes.push_back(esperando);

  auto conferencias = ConferirNoServidor(c, transacoes);
  // Fatal on purpose: the loop below indexes both lists with the same i, and results are expected
  // in the order of the ledger's transactions.
  ASSERT_EQ(conferencias.size(), casos.size());
  for (std::size_t i = 0; i < casos.size(); ++i) {
    SCOPED_TRACE(casos[i].Transacao.Uuid);
    EXPECT_EQ(conferencias[i].Uuid, casos[i].Transacao.Uuid);
    EXPECT_EQ(conferencias[i].Problemas, casos[i].Problemas);
  }
}

// Em is the present moment for all records, so it cannot separate U1 from U2; the case with a
// start date tells them apart by the "fim" field.
TRegistroRazao Registro(const std::string& aEvento, const std::string& aUuid,
                        std::vector<std::pair<std::string, std::string>> aCampos = {}) {
  TRegistroRazao r;
  r.Em = Agora();
  r.Evento = aEvento;
  r.Uuid = aUuid;
  r.Campos = std::move(aCampos);
  return r;
}

std::string Resumo(const std::string& aTexto) {
  std::string s = aTexto;
  while (!s.empty() && s.back() == '\n') s.pop_back();
  // With no line break left, rfind returns npos and adding 1 wraps to 0, so a text of a single
  // line is returned whole.
  return s.substr(s.rfind('\n') + 1);
}

TEST(VendasComando, CodigosDeSaida) {
  auto banco = BancoDeTeste();
  {
    // The connection lives just in this block and is gone before the cases run; ConsultarVendas
    // reaches the database through the Banco.ini of each folder. U2 is not put on the server at
    // all, which the cases below depend on.
    fb::TConexao c;
    c.Conectar(banco.Parametros());
    CriarTabelasDeSubida(c);
    Subida(c, "U1");
    Mapa(c, "U1", "VENDAS_MASTER", 2000000001, 10);
  }
  // The starting ledger: U1 was made and went up with the same code the server holds, and U2 was
  // made and still waits.
  const std::vector<TRegistroRazao> base = {
      Registro("feita", "U1", {{"copia", "C"}, {"tx", "1"}, {"fim", "2026-06-01T09:00:00.0000"}}),
      Registro("subiu", "U1", {{"mapa", MapaDoRazao({{"VENDAS_MASTER", 2000000001, 10}})}}),
      Registro("feita", "U2", {{"copia", "C"}, {"tx", "2"}, {"fim", "2026-06-02T09:00:00.0000"}}),
  };
  struct TCaso {
    const char* Nome;
    // Appended after the base records, so they move U2 on from waiting: parked and then discarded
    // counts once, as discarded.
    std::vector<TRegistroRazao> Mais;
    bool ServidorNoAr;
    std::string Desde;
    int Codigo;
    std::string Resumo;
  };
  // The exit code follows what remains open. U2 waiting gives kVendasEsperando, and discarding it
  // gives kVendasResolvidas. A "subiu" record for U2 without a server row gives kVendasSemRastro,
  // and the same ledger with no server to ask gives kVendasSemServidor. Starting at 2026-06-02
  // leaves U1 out, so there is nothing to check on the server.
  const std::vector<TCaso> casos = {
      {"uma esperando",
       {},
       true,
       "",
       kVendasEsperando,
       "2 transações: 1 no servidor, 1 esperando, 0 estacionadas, 0 descartadas pelo gerente; nenhuma sem "
       "rastro"},
      {"a que espera foi descartada",
       {Registro("estacionada", "U2", {{"motivo", "m"}}),
        Registro("descartada", "U2", {{"por", "ana"}, {"em", ""}})},
       true,
       "",
       kVendasResolvidas,
       "2 transações: 1 no servidor, 0 esperando, 0 estacionadas, 1 descartada pelo gerente; nenhuma sem "
       "rastro"},
      {"so desde o dia em que a outra foi feita",
       {},
       true,
       "2026-06-02",
       kVendasEsperando,
       "1 transação: 0 no servidor, 1 esperando, 0 estacionadas, 0 descartadas pelo gerente; nenhuma a "
       "conferir no "
       "servidor"},
      {"a que sobe nao esta no servidor",
       {Registro("subiu", "U2", {{"mapa", ""}})},
       true,
       "",
       kVendasSemRastro,
       "2 transações: 2 no servidor, 0 esperando, 0 estacionadas, 0 descartadas pelo gerente; 1 sem rastro "
       "no "
       "servidor"},
      {"servidor fora", {Registro("subiu", "U2", {{"mapa", ""}})}, false, "", kVendasSemServidor, ""},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.Nome);
    // Ledger and Banco.ini belong to the folder, so a new one for each case keeps records from
    // adding up.
    TPastaTemporaria pasta;
    // A copy for each case, so the closed port of the last one does not reach the shared
    // database's parameters.
    fb::TParametrosConexao parametros = banco.Parametros();
    // A port nobody listens on: refused at once.
    if (!caso.ServidorNoAr) parametros.Definir("Port", std::to_string(PortaLivre()));
    loja::EscreverBancoIni(pasta.Caminho(), parametros, 0);
    std::vector<TRegistroRazao> registros = base;
    registros.insert(registros.end(), caso.Mais.begin(), caso.Mais.end());
    AnotarNoRazao(pasta.Caminho(), registros);
    auto r = ConsultarVendas({.Pasta = pasta.Caminho(), .Desde = caso.Desde});
    EXPECT_EQ(r.Codigo, caso.Codigo) << r.Texto;
    // An empty expected summary means the last line is not compared whole; the case without a
    // server checks parts of the text instead.
    if (!caso.Resumo.empty()) {
      EXPECT_EQ(Resumo(r.Texto), caso.Resumo) << r.Texto;
    }
    if (!caso.ServidorNoAr) {
      EXPECT_NE(Resumo(r.Texto).find("o servidor não pôde ser consultado"), std::string::npos) << r.Texto;
      // What the ledger knows is still shown.
      EXPECT_NE(r.Texto.find("U2"), std::string::npos) << r.Texto;
    }
  }
}

}  // namespace
}  // namespace corvane::teste
