// The real cycle against a real Firebird server (one per test program,
// started by the harness): failures with the server reached are counted and
// ask for a new copy after five; the first good cycle after them logs that
// the cycle is back to normal.
#include <gtest/gtest.h>

#include <algorithm>

#include "fb/conexao.h"
#include "fb/transacao.h"
#include "support/ambiente_fb.h"
#include "support/porta_livre.h"
#include "sync/corvane.h"
#include "sync/corvane_teste.h"
#include "sync/porta_muda.h"

namespace corvane::teste {
namespace {

using namespace std::chrono_literals;

int Conectados() { return static_cast<int>(Com(LinhasDoLog(), {"| servidor conectado |"}).size()); }

TEST(CicloNoServidor, CincoFalhasPedemCopiaNovaEDepoisVoltaAoNormal) {
  TPastaPrograma pasta;
  auto banco = BancoDeTeste();
  // A store database without VENDAS_TERMINAIS: reading the role fails after
  // the server was reached.
  TCorvane t(pasta.Copia(), 3059, banco.Parametros().ComoTexto(), "CAIXA01", "{ID-TESTE}", "1.2.3.4");
  t.Start();
  auto aviso = [] {
    return Com(LinhasDoLog(), {"[AVISO]", "| copia nova | 5 ciclos seguidos com erro e o servidor no ar"});
  };
  // Each failed cycle closes the connection, so every cycle connects anew.
  auto fim = std::chrono::steady_clock::now() + 90s;
  int vistos = 0;
  while (aviso().empty() && std::chrono::steady_clock::now() < fim) {
    int agora = Conectados();
    if (agora != vistos) {
      vistos = agora;
      if (agora < 5) EXPECT_TRUE(aviso().empty()) << "before the fifth failure";
    }
    t.Agora();
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(aviso().size(), 1u);
  // Five connections before the warning; the wake may have started a sixth
  // cycle since.
  {
    const auto linhas = LinhasDoLog();
    const auto avisoEm = std::find(linhas.begin(), linhas.end(), aviso()[0]);
    EXPECT_EQ(Com({linhas.begin(), avisoEm}, {"| servidor conectado |"}).size(), 5u);
  }
  auto erros = Com(LinhasDoLog(), {"[ERRO ]", "| ciclo | EFirebird: "});
  EXPECT_EQ(erros.size(), 1u);
  TEstadoCopia e = t.Estado();
  EXPECT_EQ(e.Estado, "com erro");
  EXPECT_NE(e.Erro.find("VENDAS_TERMINAIS"), std::string::npos) << e.Erro;

  // The table appears without this computer: the cycle ends well, waiting.
  {
    fb::TConexao c;
    c.Conectar(banco.Parametros());
    c.ExecutarDireto(
        "create table VENDAS_TERMINAIS (NOME varchar(35), PAPEL_SEM_SERVIDOR varchar(1))");
  }
  ASSERT_TRUE(EsperarQue(
      [&] {
        t.Agora();
        return !Com(LinhasDoLog(), {"| ciclo voltou ao normal"}).empty();
      },
      40s));
  ASSERT_TRUE(EsperarQue([&] { return t.Estado().Estado == "aguardando"; }, 10s));
  EXPECT_EQ(t.Estado().Detalhe,
            "este computador ainda não está cadastrado no servidor (abra o sistema nele uma vez)");
  // Another good cycle, begun after the line was written: no second line.
  const std::uint64_t feitos = t.Estado().Ciclos;
  ASSERT_TRUE(EsperarQue(
      [&] {
        t.Agora();
        return t.Estado().Ciclos >= feitos + 2;
      },
      40s));
  EXPECT_EQ(t.Estado().Estado, "aguardando");
  t.Parar();
  t.Esperar();
  EXPECT_EQ(Com(LinhasDoLog(), {"| ciclo voltou ao normal"}).size(), 1u);
  EXPECT_EQ(Com(LinhasDoLog(), {"[AVISO]", "| copia nova |"}).size(), 1u);
}

// The real cycle with a build that fails (and no report to write).
// A server that answers and refuses (the login, or a text it cannot take
// for this computer's identity) is not a server away: the log and the status
// carry the engine's own words.
TEST(CicloNoServidor, RecusaDoServidorNaoESeuSumico) {
  auto banco = BancoDeTeste();
  auto errada = banco.Parametros();
  errada.Definir("Password", "nao-e-esta");
  const struct {
    const char* Nome;
    std::string Parametros;
    std::string NoId;
    const char* Texto;
  } casos[] = {
      {"senha recusada", errada.ComoTexto(), "{ID-TESTE}", "| ciclo | EFirebird: Your user name and password"},
      {"identidade que nao e utf-8", banco.Parametros().ComoTexto(), "{ID-\xFF\xFE}", "Malformed string"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.Nome);
    TPastaPrograma pasta;
    TCorvane t(pasta.Copia(), 3059, c.Parametros, "CAIXA01", c.NoId, "1.2.3.4");
    t.Start();
    const auto erro = [&] { return Com(LinhasDoLog(), {"[ERRO ]", c.Texto}); };
    ASSERT_TRUE(EsperarQue([&] { return !erro().empty(); }, 60s)) << t.Estado().Estado << ": " << t.Estado().Detalhe;
    EXPECT_NE(erro()[0].find("| ciclo |"), std::string::npos) << erro()[0];
    EXPECT_TRUE(Com(LinhasDoLog(), {"| servidor fora |"}).empty());
    ASSERT_TRUE(EsperarQue([&] { return t.Estado().Estado == kComErro; }, 10s)) << t.Estado().Estado;
    EXPECT_TRUE(Com(LinhasDoLog(), {"| copia nova |"}).empty());
    t.Parar();
    t.Esperar();
  }
}

// A build that fails waits 300 s for its next attempt; meanwhile the cycle
// says when it comes, and the window's request builds at once.
TEST(CicloNoServidor, MontagemQueFalhaEsperaEPedidoDaJanelaMontaJa) {
  TPastaPrograma pasta;
  auto banco = BancoDeTeste();
  {
    fb::TConexao c;
    c.Conectar(banco.Parametros());
    c.ExecutarDireto("create table VENDAS_TERMINAIS (NOME varchar(35), PAPEL_SEM_SERVIDOR varchar(1))");
    c.ExecutarDireto("insert into VENDAS_TERMINAIS values ('CAIXA01', 'C')");
  }
  const int porta = PortaLivre();
  TCorvaneMontagemFalha t(pasta.Copia(), porta, banco.Parametros().ComoTexto(), "CAIXA01",
                          "{ID-TESTE}", "1.2.3.4");
  t.SemRelato = true;
  t.Start();
  const std::string espera = "a cópia não foi montada (não há cópia neste computador); nova tentativa às ";
  ASSERT_TRUE(EsperarDetalhe(t, espera, 90s)) << t.Estado().Detalhe;
  std::string hora = t.Estado().Detalhe.substr(espera.size());
  ASSERT_EQ(hora.size(), 5u) << hora;
  EXPECT_EQ(hora[2], ':');
  EXPECT_EQ(t.Estado().Estado, "com erro");
  EXPECT_EQ(t.Montagens.load(), 1);
  auto linhas = LinhasDoLog();
  EXPECT_EQ(Com(linhas, {"[AVISO]", "| copia nova | não há cópia neste computador"}).size(), 1u);
  EXPECT_EQ(Com(linhas, {"[ERRO ]", "| ciclo | EFalha: montagem de teste falhou"}).size(), 1u);
  // Waiting for the retry is a good cycle.
  EXPECT_TRUE(EsperarQue([&] { return !Com(LinhasDoLog(), {"| ciclo voltou ao normal"}).empty(); }, 5s));

  t.Refazer();
  ASSERT_TRUE(EsperarQue([&] { return t.Montagens.load() == 2; }, 30s));
  linhas = LinhasDoLog();
  EXPECT_EQ(Com(linhas, {"[INFO ]", "| copia nova | pedida na janela: monta agora, sem esperar a nova "
                                    "tentativa das " + hora})
                .size(),
            1u);
  EXPECT_EQ(Com(linhas, {"[AVISO]", "| copia nova | pedido de cópia nova"}).size(), 1u);
}

// The thread's steps called from the test, without the thread.
class TCorvanePapel : public TCorvane {
 public:
  using TCorvane::TCorvane;
  ~TCorvanePapel() override { FecharTudo(); }
  void Abrir() { AbrirServidor(); }
  std::string Papel() { return LerPapel(); }
  bool LeituraAtiva() const { return FServidor.Leitura && FServidor.Leitura->Ativa(); }
};

TEST(CicloNoServidor, PapelLidoDeVendasTerminais) {
  TPastaPrograma pasta;
  auto banco = BancoDeTeste();
  fb::TConexao c;
  c.Conectar(banco.Parametros());
  c.ExecutarDireto("create table VENDAS_TERMINAIS (NOME varchar(35), PAPEL_SEM_SERVIDOR varchar(3))");
  struct TCaso {
    const char* Valor;  // nullptr: NULL; "-": no row
    const char* Papel;
  };
  const TCaso casos[] = {{"C", "C"}, {" q ", "Q"}, {"", "N"}, {"  ", "N"}, {nullptr, "N"}, {"-", ""}};
  for (const auto& caso : casos) {
    c.ExecutarDireto("delete from VENDAS_TERMINAIS");
    std::string v = caso.Valor == nullptr ? "null" : "'" + std::string(caso.Valor) + "'";
    if (std::string(caso.Valor ? caso.Valor : "") != "-") {
      c.ExecutarDireto("insert into VENDAS_TERMINAIS values ('OUTRO', 'Q')");
      c.ExecutarDireto("insert into VENDAS_TERMINAIS values ('CAIXA01', " + v + ")");
    }
    TCorvanePapel t(pasta.Copia(), 3059, banco.Parametros().ComoTexto(), "CAIXA01", "{ID}", "1.2.3.4");
    t.Abrir();
    EXPECT_EQ(t.Papel(), caso.Papel) << v;
    EXPECT_FALSE(t.LeituraAtiva()) << "the read transaction is committed after the step";
  }
}

}  // namespace
}  // namespace corvane::teste
