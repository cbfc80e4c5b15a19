// A back office's rows going up while another computer wrote on the server:
// column by column, and the later writer (by the server's change log and the
// transaction's end) where both changed the same column or group.
#include "subida_fixture.h"

#include <fmt/format.h>

#include <cstdlib>
#include <map>
#include <vector>

#include "servidor_firebird/servidor_firebird.h"

namespace corvane::teste_subida {
namespace {

class UltimoQueGravou : public Subida {
 protected:
  static void SetUpTestSuite() { Montar(true); }

  // The server's last change of a row put aMinutos away from the end of the
  // copy's transaction, as if that other computer wrote before or after.
  static void ServidorGravouEm(const std::string& aTabela, const std::string& aChave, int64_t aTx, int aMinutos) {
    const std::string fim = Um(*FMotor, "select FIM from SYNC_LOCAL_TX where ID = " + std::to_string(aTx));
    Rodar(*FOlhar, "update SYNC_LOG set MOMENTO = dateadd(" + std::to_string(aMinutos) + " minute to cast('" + fim +
                       "' as timestamp)) where TABELA = '" + aTabela + "' and CHAVE = '" + aChave + "'");
  }
  static std::string Produto(fb::TConexao& c, int aCodigo, const std::string& aColunas) {
    return Um(c, "select " + aColunas + " from PRODUTO where CODIGO = " + std::to_string(aCodigo));
  }
  static std::size_t NoLog(const std::string& aTexto) { return ContarNoLog({"| ultimo que gravou |", aTexto}); }
};

TEST_F(UltimoQueGravou, ColunasSemGrupoEmComumSobrevivemAsDuas) {
  NoCaixa(*FCaixa, {"update PRODUTO set PR_VENDA = 12.34 where CODIGO = 11"});
  Rodar(*FOlhar, "update PRODUTO set DESCRICAO = 'Nome dado no servidor' where CODIGO = 11");
  std::string d;
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  EXPECT_EQ(Produto(*FOlhar, 11, "PR_VENDA || '|' || DESCRICAO"), "12.34|Nome dado no servidor");
}

TEST_F(UltimoQueGravou, MesmaColunaFicaComQuemGravouPorUltimo) {
  struct {
    int Produto;
    int Minutos;  // the server's change against the transaction's end; 0: none logged
    const char* Fica;
    const char* Quem;
  } casos[] = {{12, 60, "La", "o servidor"}, {13, -60, "Aqui", "este computador"}, {14, 0, "Aqui", "este computador"}};
  for (const auto& c : casos) {
    const std::string p = std::to_string(c.Produto);
    NoCaixa(*FCaixa, {"update PRODUTO set DESCRICAO = 'Aqui' where CODIGO = " + p});
    const int64_t tx = UltimaTx();
    Rodar(*FOlhar, "update PRODUTO set DESCRICAO = 'La' where CODIGO = " + p);
    if (c.Minutos != 0)
      ServidorGravouEm("PRODUTO", p, tx, c.Minutos);
    else
      Rodar(*FOlhar, "delete from SYNC_LOG where TABELA = 'PRODUTO' and CHAVE = '" + p + "'");
    std::string d;
    ASSERT_EQ(Subir(&d), dsSubiu) << d;
    EXPECT_EQ(Produto(*FOlhar, c.Produto, "DESCRICAO"), c.Fica) << p;
    EXPECT_EQ(NoLog("PRODUTO " + p + ": DESCRICAO fica como " + c.Quem + " gravou (aqui "), 1u) << p;
  }
}

TEST_F(UltimoQueGravou, GrupoVaiInteiroDeQuemGravouPorUltimo) {
  struct {
    int Produto;
    int Minutos;
    bool ServidorFica;
  } casos[] = {{15, 60, true}, {16, -60, false}};
  for (const auto& c : casos) {
    const std::string p = std::to_string(c.Produto);
    const std::string custoAntes = Produto(*FOlhar, c.Produto, "PR_CUSTO");
    const std::string vendaAntes = Produto(*FOlhar, c.Produto, "PR_VENDA");
    NoCaixa(*FCaixa, {"update PRODUTO set PR_CUSTO = 3.21 where CODIGO = " + p});
    const int64_t tx = UltimaTx();
    Rodar(*FOlhar, "update PRODUTO set PR_VENDA = 45.67 where CODIGO = " + p);
    ServidorGravouEm("PRODUTO", p, tx, c.Minutos);
    std::string d;
    ASSERT_EQ(Subir(&d), dsSubiu) << d;
    if (c.ServidorFica) {
      EXPECT_EQ(Produto(*FOlhar, c.Produto, "PR_CUSTO || '|' || PR_VENDA"), custoAntes + "|45.67") << p;
      EXPECT_EQ(ContarNoLog({"PRODUTO " + p + ": o grupo PR_CUSTO,", "fica como o servidor gravou (la "}), 1) << p;
    } else {
      EXPECT_EQ(Produto(*FOlhar, c.Produto, "PR_CUSTO || '|' || PR_VENDA"), "3.2100|" + vendaAntes) << p;
      EXPECT_EQ(ContarNoLog({"PRODUTO " + p + ": o grupo PR_CUSTO,", "fica como este computador gravou (aqui "}), 1)
          << p;
    }
  }
}

// One transaction of many keys: each is decided by what the journal keeps
// of that key, as if it had gone up alone.
TEST_F(UltimoQueGravou, VariasChavesNumaTransacaoCadaUmaPorSi) {
  GuardarReserva(*FMotor, "MARCA", 950199, 950101);
  for (fb::TConexao* c : {FOlhar.get(), FMotor.get()})
    Rodar(*c, "insert into MARCA (CODIGO, DESCRICAO) values (950110, 'Vai embora')");
  Rodar(*FMotor, "insert into MARCA (CODIGO, DESCRICAO) values (950121, 'So na copia')");
  NoCaixa(*FCaixa, {"update PRODUTO set PR_VENDA = 21.21 where CODIGO = 21",
                    "update PRODUTO set DESCRICAO = 'Aqui' where CODIGO = 22",
                    "update PRODUTO set DESCRICAO = 'Aqui' where CODIGO = 23",
                    "insert into MARCA (CODIGO, DESCRICAO) values (950101, 'Nova daqui')",
                    "delete from MARCA where CODIGO = 950110",
                    // With another brand deleted in the same transaction, a
                    // brand the server lacks goes up as a new one.
                    "update MARCA set DESCRICAO = 'Mudou aqui' where CODIGO = 950121"});
  const int64_t tx = UltimaTx();
  for (const char* p : {"21", "22", "23"})
    Rodar(*FOlhar, std::string("update PRODUTO set DESCRICAO = 'La' where CODIGO = ") + p);
  ServidorGravouEm("PRODUTO", "22", tx, 60);
  ServidorGravouEm("PRODUTO", "23", tx, -60);
  std::string d;
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  EXPECT_EQ(Produto(*FOlhar, 21, "PR_VENDA || '|' || DESCRICAO"), "21.21|La");
  EXPECT_EQ(Produto(*FOlhar, 22, "DESCRICAO"), "La");
  EXPECT_EQ(Produto(*FOlhar, 23, "DESCRICAO"), "Aqui");
  EXPECT_EQ(NoLog("PRODUTO 21:"), 0u);
  EXPECT_EQ(NoLog("PRODUTO 22: DESCRICAO fica como o servidor gravou (aqui "), 1u);
  EXPECT_EQ(NoLog("PRODUTO 23: DESCRICAO fica como este computador gravou (aqui "), 1u);
  EXPECT_EQ(NoServidor("select list(CODIGO || '=' || DESCRICAO, ';') from (select CODIGO, DESCRICAO from MARCA where "
                       "CODIGO between 950100 and 950199 order by CODIGO)"),
            "950101=Nova daqui;950121=Mudou aqui");
  EXPECT_EQ(NoLog("MARCA 950121 foi apagado no servidor"), 0u);
}

TEST_F(UltimoQueGravou, LinhaNovaEChaveQueOServidorJaTem) {
  // A brand made here with a code of this computer's block goes up as it is.
  GuardarReserva(*FMotor, "MARCA", 950099, 950001);
  const int64_t nova = 950001;
  NoCaixa(*FCaixa, {"insert into MARCA (CODIGO, DESCRICAO) values (" + std::to_string(nova) + ", 'Daqui')"});
  std::string d;
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  EXPECT_EQ(NoServidor("select DESCRICAO from MARCA where CODIGO = " + std::to_string(nova)), "Daqui");

  // A system of an older version took the same code on the server.
  Rodar(*FOlhar, "insert into MARCA (CODIGO, DESCRICAO) values (950002, 'De la')");
  NoCaixa(*FCaixa, {"insert into MARCA (CODIGO, DESCRICAO) values (950002, 'Daqui')"});
  const int64_t tx = UltimaTx();
  ASSERT_EQ(Subir(&d), dsEstacionou) << d;
  EXPECT_EQ(Estado(tx), "C|a chave 950002 de MARCA ja existe no servidor: outro computador a usou (um sistema de versao "
                        "anterior numera sem olhar a reserva deste)");
  EXPECT_EQ(NoServidor("select DESCRICAO from MARCA where CODIGO = 950002"), "De la");
}

TEST_F(UltimoQueGravou, ApagadaNoServidorPerdeAMudancaDaqui) {
  Rodar(*FOlhar, "insert into MARCA (CODIGO, DESCRICAO) values (950010, 'Antes')");
  Rodar(*FMotor, "insert into MARCA (CODIGO, DESCRICAO) values (950010, 'Antes')");
  NoCaixa(*FCaixa, {"update MARCA set DESCRICAO = 'Depois' where CODIGO = 950010"});
  Rodar(*FOlhar, "delete from MARCA where CODIGO = 950010");
  std::string d;
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  EXPECT_EQ(NoServidor("select count(*) from MARCA where CODIGO = 950010"), "0");
  EXPECT_EQ(ContarNoLog({"[AVISO]", "| ultimo que gravou |",
                         "MARCA 950010 foi apagado no servidor: a mudanca deste computador nao sobe"}),
            1);
}

TEST_F(UltimoQueGravou, RetaguardaNaoAvisaEstoque) {
  for (fb::TConexao* c : {FOlhar.get(), FMotor.get()})
    Rodar(*c, "update PRODUTO set EMPRESA = 2, QTD_ATUAL = 1 where CODIGO = 31");
  NoCaixa(*FCaixa, {"update PRODUTO set QTD_ATUAL = QTD_ATUAL - 3 where CODIGO = 31"});
  std::string d;
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  EXPECT_EQ(NoServidor("select QTD_ATUAL from PRODUTO where CODIGO = 31"), "-2.000");
  EXPECT_EQ(NoServidor("select count(*) from SYNC_PENDENCIA where TIPO = 'L'"), "0");
}

// Marks committed by group, as the worker's loop does, with more pending
// transactions than are read ahead at once: each one is decided, logged and
// summed as it would be alone.
TEST_F(UltimoQueGravou, EmGrupoCadaTransacaoComoSozinha) {
  constexpr int kPrimeiro = 41, kUltimo = 58;
  std::map<int, std::string> qtd;
  std::vector<int64_t> txs;
  for (int p = kPrimeiro; p <= kUltimo; ++p) {
    const std::string c = std::to_string(p);
    qtd[p] = NoServidor("select QTD_ATUAL from PRODUTO where CODIGO = " + c);
    NoCaixa(*FCaixa, {"update PRODUTO set DESCRICAO = 'Aqui', QTD_ATUAL = QTD_ATUAL - 1 where CODIGO = " + c});
    txs.push_back(UltimaTx());
    Rodar(*FOlhar, "update PRODUTO set DESCRICAO = 'La' where CODIGO = " + c);
    ServidorGravouEm("PRODUTO", c, txs.back(), p % 2 ? 60 : -60);
  }
  S->AgruparMarcas(true);
  std::string d;
  for (std::size_t i = 0; i < txs.size(); ++i) {
    ASSERT_EQ(Subir(&d), dsSubiu) << d;
    // The stock's delta, and the description where this computer wrote last.
    const int linhas = (kPrimeiro + int(i)) % 2 ? 1 : 2;
    EXPECT_EQ(d, fmt::format("transacao {}: {} linha(s), 0 nova(s)", txs[i], linhas));
  }
  EXPECT_EQ(Subir(&d), dsNada) << d;
  S->AssentarMarcas();
  for (std::size_t i = 0; i < txs.size(); ++i) {
    const int p = kPrimeiro + int(i);
    const std::string c = std::to_string(p);
    const bool servidor = p % 2;
    EXPECT_EQ(Produto(*FOlhar, p, "DESCRICAO"), servidor ? "La" : "Aqui") << p;
    EXPECT_EQ(NoLog("PRODUTO " + c + ": DESCRICAO fica como " + (servidor ? "o servidor" : "este computador") +
                    " gravou (aqui "),
              1u)
        << p;
    EXPECT_DOUBLE_EQ(std::stod(NoServidor("select QTD_ATUAL from PRODUTO where CODIGO = " + c)),
                     std::stod(qtd[p]) - 1)
        << p;
    EXPECT_EQ(Estado(txs[i]), "S|<null>");
  }
}

// A back office's transaction whose upload committed while the answer was
// lost: found on the server, not written again over what came after it.
TEST_F(UltimoQueGravou, JaSubidaNaoGravaDeNovo) {
  NoCaixa(*FCaixa, {"update PRODUTO set DESCRICAO = 'Uma vez' where CODIGO = 59"});
  const int64_t tx = UltimaTx();
  std::string d;
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  Rodar(*FOlhar, "update PRODUTO set DESCRICAO = 'Depois' where CODIGO = 59");
  Rodar(*FMotor, "update SYNC_LOCAL_TX set ESTADO = 'P' where ID = " + std::to_string(tx));
  S = NovaSubida();
  ASSERT_EQ(Subir(&d), dsJaSubira) << d;
  EXPECT_EQ(Estado(tx), "S|<null>");
  EXPECT_EQ(Produto(*FOlhar, 59, "DESCRICAO"), "Depois");
  EXPECT_EQ(NoServidor("select count(*) from SYNC_SUBIDA where UUID = '" + Uuid(tx) + "'"), "1");
}

// The update a merge holds to send with the transaction's record is refused
// as it would be sent alone: the transaction parks with the row's reason,
// or the store's refusal, and the next one of the group still goes up.
TEST_F(UltimoQueGravou, EscritaGuardadaRecusadaEstacionaComOMotivoDaLinha) {
  Rodar(*FOlhar,
        "create unique index UQ_TESTE_UNICO on PRODUTO computed by (case when DESCRICAO starting with 'UNICO' then "
        "DESCRICAO end)");
  Rodar(*FOlhar,
        "create trigger TESTE_PRECO for PRODUTO before update as begin if (new.PR_VENDA < 0) then exception "
        "EX_CAIXA_PRESO 'preco negativo recusado'; end");
  Rodar(*FOlhar, "update PRODUTO set DESCRICAO = 'UNICO 1' where CODIGO = 25");
  S = NovaSubida();  // its statements on PRODUTO see the new trigger
  const struct {
    int Produto;
    const char* Mudanca;
    const char* Motivo;  // how the reason starts
    const char* Contem;
  } casos[] = {{24, "DESCRICAO = 'UNICO 1'", "C|o servidor recusou PRODUTO 24: ", "UQ_TESTE_UNICO"},
               {26, "PR_VENDA = -1", "C|o servidor recusou: ", "preco negativo recusado"}};
  for (const auto& c : casos) {
    const std::string p = std::to_string(c.Produto);
    const std::string antes = Produto(*FOlhar, c.Produto, "DESCRICAO || '|' || PR_VENDA");
    NoCaixa(*FCaixa, {"update PRODUTO set " + std::string(c.Mudanca) + " where CODIGO = " + p});
    const int64_t recusada = UltimaTx();
    NoCaixa(*FCaixa, {"update PRODUTO set DESCRICAO = 'Depois da recusa' where CODIGO = 27"});
    const int64_t seguinte = UltimaTx();
    S->AgruparMarcas(true);
    std::string d;
    ASSERT_EQ(Subir(&d), dsEstacionou) << p << ": " << d;
    ASSERT_EQ(Subir(&d), dsSubiu) << p << ": " << d;
    S->AssentarMarcas();
    S->AgruparMarcas(false);
    const std::string e = Estado(recusada);
    EXPECT_EQ(e.rfind(c.Motivo, 0), 0u) << e;
    EXPECT_NE(e.find(c.Contem), std::string::npos) << e;
    EXPECT_EQ(Produto(*FOlhar, c.Produto, "DESCRICAO || '|' || PR_VENDA"), antes) << p;
    EXPECT_EQ(NoServidor("select count(*) from SYNC_SUBIDA where UUID = '" + Uuid(recusada) + "'"), "0");
    EXPECT_EQ(Estado(seguinte), "S|<null>");
    EXPECT_EQ(Produto(*FOlhar, 27, "DESCRICAO"), "Depois da recusa");
  }
  S = NovaSubida();  // lets go of its statements on PRODUTO
  Rodar(*FOlhar, "drop trigger TESTE_PRECO");
  Rodar(*FOlhar, "drop index UQ_TESTE_UNICO");
}

// The last key's update commits inside its record's block only when nothing
// else of the transaction was written before it: a key written first goes in
// the same commit, grouped or not.
TEST_F(UltimoQueGravou, ChaveEscritaAntesDaGuardadaSobeComEla) {
  for (const bool agrupar : {false, true}) {
    const std::string a = agrupar ? "Em grupo" : "Sozinha";
    NoCaixa(*FCaixa, {"update PRODUTO set DESCRICAO = '" + a + " 31' where CODIGO = 31",
                      "update PRODUTO set DESCRICAO = '" + a + " 32' where CODIGO = 32"});
    const int64_t tx = UltimaTx();
    S->AgruparMarcas(agrupar);
    std::string d;
    ASSERT_EQ(Subir(&d), dsSubiu) << a << ": " << d;
    S->AssentarMarcas();
    S->AgruparMarcas(false);
    EXPECT_EQ(Produto(*FOlhar, 31, "DESCRICAO"), a + " 31");
    EXPECT_EQ(Produto(*FOlhar, 32, "DESCRICAO"), a + " 32");
    EXPECT_EQ(NoServidor("select LINHAS from SYNC_SUBIDA where UUID = '" + Uuid(tx) + "'"), "2") << a;
    EXPECT_EQ(Estado(tx), "S|<null>") << a;
  }
}

// A row held by another server transaction stops the upload as a record
// lock, also when the update would commit in its own block; it goes up at
// the next call.
TEST_F(UltimoQueGravou, LinhaPresaNoServidorEsperaEmGrupo) {
  NoCaixa(*FCaixa, {"update PRODUTO set DESCRICAO = 'Depois de presa' where CODIGO = 9"});
  const int64_t tx = UltimaTx();
  S->AgruparMarcas(true);
  SubirComOProduto9Preso(tx);
  std::string d;
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  S->AssentarMarcas();
  S->AgruparMarcas(false);
  EXPECT_EQ(Estado(tx), "S|<null>");
  EXPECT_EQ(Produto(*FOlhar, 9, "DESCRICAO"), "Depois de presa");
}

// The server refuses the commit of the block's own transaction: nothing of
// the transaction stays on the server, it waits pending with the message,
// and goes up once the server takes it.
TEST_F(UltimoQueGravou, CommitRecusadoNoBlocoSobeDeNovo) {
  const auto recusa = RecusarCommitsDaSubida();
  const std::string antes = Produto(*FOlhar, 33, "DESCRICAO");
  NoCaixa(*FCaixa, {"update PRODUTO set DESCRICAO = 'Commit recusado' where CODIGO = 33"});
  const int64_t tx = UltimaTx();
  S->AgruparMarcas(true);
  SubirComOCommitRecusado(tx);
  EXPECT_EQ(Produto(*FOlhar, 33, "DESCRICAO"), antes);
  EXPECT_EQ(NoServidor("select count(*) from SYNC_SUBIDA where UUID = '" + Uuid(tx) + "'"), "0");
  recusa.Aceitar();
  std::string d;
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  S->AssentarMarcas();
  S->AgruparMarcas(false);
  EXPECT_EQ(Produto(*FOlhar, 33, "DESCRICAO"), "Commit recusado");
  EXPECT_EQ(Estado(tx), "S|<null>");
}

// In a group, a transaction's opening (already up? its first key on the
// server) is read with the write of the one before it: one already up is
// not written again, and a blob left out of the reading ahead goes up.
TEST_F(UltimoQueGravou, EmGrupoAAberturaVemComAEscritaDaAnterior) {
  NoCaixa(*FCaixa, {"update PRODUTO set DESCRICAO = 'Primeira' where CODIGO = 28"});
  const int64_t primeira = UltimaTx();
  NoCaixa(*FCaixa, {"update PRODUTO set DESCRICAO = 'Ja subiu' where CODIGO = 29"});
  const int64_t jaSubiu = UltimaTx();
  NoCaixa(*FCaixa, {"update PRODUTO set DESCRICAO = 'Com blob', OBSERVACAO = 'observacao daqui' where CODIGO = 30"});
  const int64_t comBlob = UltimaTx();
  // Its commit's answer was lost: the server has it, the copy does not know.
  Rodar(*FOlhar, "insert into SYNC_SUBIDA (UUID, NO_ID, TX_LOCAL, LINHAS) values ('" + Uuid(jaSubiu) + "', '" +
                     std::string(kNo) + "', " + std::to_string(jaSubiu) + ", 1)");
  Rodar(*FOlhar, "update PRODUTO set DESCRICAO = 'Depois' where CODIGO = 29");
  S->AgruparMarcas(true);
  std::string d;
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  ASSERT_EQ(Subir(&d), dsJaSubira) << d;
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  EXPECT_EQ(Subir(&d), dsNada) << d;
  S->AssentarMarcas();
  S->AgruparMarcas(false);
  EXPECT_EQ(Produto(*FOlhar, 28, "DESCRICAO"), "Primeira");
  EXPECT_EQ(Produto(*FOlhar, 29, "DESCRICAO"), "Depois");
  EXPECT_EQ(Produto(*FOlhar, 30, "DESCRICAO || '|' || OBSERVACAO"), "Com blob|observacao daqui");
  for (const int64_t tx : {primeira, jaSubiu, comBlob}) EXPECT_EQ(Estado(tx), "S|<null>") << tx;
}

// The copy's engine runs with a clock five minutes ahead of the server's.
// The server wrote three minutes after this computer, by the real clock;
// read without the clock difference, this computer's end would look later.
TEST(UltimoQueGravouComRelogioAdiantado, AcertaPelaDiferencaDosRelogios) {
  const std::string pasta = plataforma::CriarPastaTemporaria("corvane_relogio_");
  DefinirPastaDoPrograma(pasta);
  AdotarPolitica(true);
  AdotarCatalogo(true);
  const char* tzAntes = std::getenv("TZ");
  const std::string tz = tzAntes ? tzAntes : "";
  ::setenv("TZ", "ADI-0:05", 1);
  ferramentas::TServidorFirebird adiantado;
  adiantado.Iniciar();
  if (tzAntes)
    ::setenv("TZ", tz.c_str(), 1);
  else
    ::unsetenv("TZ");
  {
    auto bancoServ = teste::BancoDeTeste("relogio_servidor");
    auto bancoCopia = adiantado.CriarBanco("relogio_copia");
    fb::TConexao serv, motor, caixa;
    serv.Conectar(bancoServ.Parametros());
    loja::CriarLoja(serv);
    motor.Conectar(bancoCopia.Parametros());
    loja::CriarLoja(motor);
    teste::InstalarDiarioNaLoja(motor);
    Armar(motor, "relogio adiantado", "");
    ASSERT_GT(std::stoll(Um(motor, "select datediff(second from cast('" +
                                       Um(serv, "select cast(current_timestamp as timestamp) from rdb$database") +
                                       "' as timestamp) to cast(current_timestamp as timestamp)) from rdb$database")),
              240);
    caixa.Conectar(bancoCopia.Parametros());
    NoCaixa(caixa, {"update PRODUTO set DESCRICAO = 'Aqui' where CODIGO = 7"});
    const std::string tx = Um(motor, "select max(ID) from SYNC_LOCAL_TX");
    Rodar(serv, "update PRODUTO set DESCRICAO = 'La' where CODIGO = 7");
    const std::string fim = Um(motor, "select FIM from SYNC_LOCAL_TX where ID = " + tx);
    Rodar(serv, "update SYNC_LOG set MOMENTO = dateadd(-2 minute to cast('" + fim +
                    "' as timestamp)) where TABELA = 'PRODUTO' and CHAVE = '7'");
    {
      TSubidaLocal subida(serv, motor, kNo, "ESCRITORIO");
      std::string d;
      ASSERT_EQ(subida.SubirUma(d), dsSubiu) << d;
    }
    EXPECT_EQ(Um(serv, "select DESCRICAO from PRODUTO where CODIGO = 7"), "La");
    EXPECT_EQ(ContarNoLog({"| ultimo que gravou |", "PRODUTO 7: DESCRICAO fica como o servidor gravou"}), 1);
    caixa.Desconectar();
    motor.Desconectar();
  }
  AdotarPolitica(false);
  AdotarCatalogo(false);
  DefinirPastaDoPrograma({});
  plataforma::ApagarPasta(pasta);
}

}  // namespace
}  // namespace corvane::teste_subida
