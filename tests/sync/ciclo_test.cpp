// The loop of the worker: how failed and good cycles are classified,
// logged, published and counted.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "fb/erro.h"
#include "platform/arquivos.h"
#include "sync/corvane.h"
#include "sync/corvane_teste.h"
#include "support/relogio_de_teste.h"

namespace corvane::teste {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<TCorvaneTeste> NovaThread(const TPastaPrograma& aPasta, const std::string& aParametros = {},
                                          TRelogio& aRelogio = RelogioDoSistema()) {
  return std::make_unique<TCorvaneTeste>(aPasta.Copia(), 3059, aParametros, "CAIXA01", "{ID}", "1.2.3.4",
                                         aRelogio);
}

fb::EFirebird ErroDeRede() {
  return fb::EFirebird({fb::codigos::ErroDeRede}, "Unable to complete network request to host");
}

TEST(Ciclo, CincoFalhasComServidorNoArPedemCopiaNovaUmaVez) {
  TPastaPrograma pasta;
  auto t = NovaThread(pasta);
  t->Roteiro = [](TCorvaneTeste& c, int) {
    c.ServidorOk() = true;
    throw EFalha("montagem da cópia ainda não disponível");
  };
  t->Start();
  ASSERT_TRUE(t->RodarAte(7));

  auto linhas = LinhasDoLog();
  auto avisos = Com(linhas, {"[AVISO]", "| copia nova |", "| 5 ciclos seguidos com erro e o servidor no ar"});
  EXPECT_EQ(avisos.size(), 1u);
  // The same error in consecutive cycles is logged once.
  auto erros = Com(linhas, {"[ERRO ]", "| ciclo | EFalha: montagem da cópia ainda não disponível"});
  EXPECT_EQ(erros.size(), 1u);
  EXPECT_TRUE(t->PedeRefazer());
  EXPECT_EQ(t->Falhas(), 2);  // started again after the fifth
  EXPECT_EQ(t->Relatos.load(), 7);  // each failure with the server reached is reported

  TEstadoCopia e = t->Estado();
  EXPECT_EQ(e.Estado, "com erro");
  EXPECT_EQ(e.Detalhe, "montagem da cópia ainda não disponível");
  EXPECT_EQ(e.Erro, "montagem da cópia ainda não disponível");
}

TEST(Ciclo, FalhasComACopiaArmadaNaoContam) {
  TPastaPrograma pasta;
  auto t = NovaThread(pasta);
  t->Roteiro = [](TCorvaneTeste& c, int) {
    c.EmModoLocal() = true;
    c.ServidorOk() = true;
    throw EFalha("falhou");
  };
  t->Start();
  ASSERT_TRUE(t->RodarAte(6));
  EXPECT_TRUE(Com(LinhasDoLog(), {"| copia nova |"}).empty());
  EXPECT_FALSE(t->PedeRefazer());
  EXPECT_EQ(t->Falhas(), 0);
}

TEST(Ciclo, FalhaSemServidorPublicaSemServidorSemRelatoNemContagem) {
  TPastaPrograma pasta;
  auto t = NovaThread(pasta);
  t->Roteiro = [](TCorvaneTeste& c, int) { throw ErroDeRede(); };
  t->Start();
  ASSERT_TRUE(t->RodarAte(6));
  auto linhas = LinhasDoLog();
  EXPECT_EQ(Com(linhas, {"[ERRO ]", "| servidor fora | EFirebird: Unable to complete network"}).size(), 1u);
  EXPECT_TRUE(Com(linhas, {"| copia nova |"}).empty());
  EXPECT_EQ(t->Relatos.load(), 0);
  EXPECT_EQ(t->Falhas(), 0);
  EXPECT_TRUE(t->ServidorFora());
  TEstadoCopia e = t->Estado();
  EXPECT_EQ(e.Estado, "sem servidor");
  EXPECT_EQ(e.Detalhe, "Unable to complete network request to host");
}

// Since when the server is away is kept across the failed cycles, the armed
// ones included, and forgotten once a cycle reaches it.
TEST(Ciclo, ForaDesdeOPrimeiroCicloSemServidorAteOServidorVoltar) {
  TPastaPrograma pasta;
  auto t = NovaThread(pasta);
  TMomento antes{}, depois{}, armada{};
  t->Roteiro = [&](TCorvaneTeste& c, int n) {
    if (n == 2) antes = c.Estado().ForaDesde;
    if (n == 3) {
      depois = c.Estado().ForaDesde;
      c.PublicarTeste("modo local", "o caixa vende pela cópia");
      armada = c.Estado().ForaDesde;
    }
    if (n <= 3) throw ErroDeRede();
    c.ServidorOk() = true;
    c.PublicarTeste("em dia", "");
  };
  t->Start();
  ASSERT_TRUE(t->RodarAte(4));
  EXPECT_NE(antes, TMomento{});
  EXPECT_EQ(depois, antes);
  EXPECT_EQ(armada, antes);
  EXPECT_EQ(t->Estado().ForaDesde, TMomento{});
}

TEST(Ciclo, ErroRepetidoUmaVezEVoltaAoNormalUmaVez) {
  TPastaPrograma pasta;
  auto t = NovaThread(pasta);
  // Cycles: A, A, good, good, B, A, good.
  t->Roteiro = [](TCorvaneTeste& c, int n) {
    c.ServidorOk() = true;
    if (n == 1 || n == 2 || n == 6) throw EFalha("erro A");
    if (n == 5) throw EFalha("erro B");
  };
  t->Start();
  ASSERT_TRUE(t->RodarAte(7));
  auto linhas = LinhasDoLog();
  EXPECT_EQ(Com(linhas, {"| ciclo | EFalha: erro A"}).size(), 2u);
  EXPECT_EQ(Com(linhas, {"| ciclo | EFalha: erro B"}).size(), 1u);
  auto normais = Com(linhas, {"[INFO ]", "| ciclo voltou ao normal"});
  EXPECT_EQ(normais.size(), 2u);
  // The line has no text part.
  const std::string fim = "| ciclo voltou ao normal";
  for (const auto& l : normais) EXPECT_EQ(l.substr(l.size() - fim.size()), fim);
  EXPECT_EQ(t->Falhas(), 0);
}

// The connection reported itself lost while a step was running, and the
// step failed with an error of its own.
TEST(Ciclo, ConexaoQueCaiNoMeioDaConsulta) {
  TPastaPrograma pasta;
  auto t = NovaThread(pasta);
  t->Roteiro = [](TCorvaneTeste& c, int) {
    c.ServidorOk() = true;
    c.ServidorCaiu() = true;
    throw EFalha("consulta interrompida");
  };
  t->Start();
  ASSERT_TRUE(t->RodarAte(1));
  auto linhas = LinhasDoLog();
  EXPECT_EQ(Com(linhas, {"[ERRO ]", "| servidor fora | a conexao com o servidor caiu no meio de uma "
                                    "consulta (EFalha: consulta interrompida)"})
                .size(),
            1u);
  EXPECT_TRUE(t->ServidorFora());
  EXPECT_EQ(t->Relatos.load(), 0);
  EXPECT_EQ(t->Falhas(), 0);
  EXPECT_EQ(t->Estado().Estado, "sem servidor");
  EXPECT_EQ(t->Estado().Detalhe, "consulta interrompida");
}

// A server-gone error after the server was reached: away, not counted.
TEST(Ciclo, ServidorQueSomeDepoisDeConectado) {
  TPastaPrograma pasta;
  auto t = NovaThread(pasta);
  t->Roteiro = [](TCorvaneTeste& c, int) {
    c.ServidorOk() = true;
    throw fb::EFirebird({fb::codigos::ConexaoPerdida}, "connection lost to database");
  };
  t->Start();
  ASSERT_TRUE(t->RodarAte(6));
  auto linhas = LinhasDoLog();
  EXPECT_EQ(Com(linhas, {"[ERRO ]", "| servidor fora | EFirebird: connection lost to database"}).size(), 1u);
  EXPECT_TRUE(Com(linhas, {"| copia nova |"}).empty());
  EXPECT_TRUE(t->ServidorFora());
  EXPECT_EQ(t->Relatos.load(), 0);
  EXPECT_EQ(t->Estado().Estado, "sem servidor");
}

TEST(Ciclo, ErroLongoCortadoEm250Caracteres) {
  TPastaPrograma pasta;
  auto t = NovaThread(pasta);
  std::string longo;
  for (int i = 0; i < 300; ++i) longo += "é";  // two bytes each: never cut inside one
  t->Roteiro = [longo](TCorvaneTeste& c, int) {
    c.ServidorOk() = true;
    throw EFalha(longo);
  };
  t->Start();
  ASSERT_TRUE(t->RodarAte(1));
  TEstadoCopia e = t->Estado();
  EXPECT_EQ(e.Erro.size(), 500u);
  EXPECT_EQ(e.Detalhe, longo);
}

TEST(Ciclo, EsperasDepoisDeCicloBomEDeCicloRuim) {
  TPastaPrograma pasta;
  TRelogioDeTeste relogio;
  auto t = NovaThread(pasta, {}, relogio);
  std::vector<std::uint64_t> inicios;
  std::mutex m;
  t->Roteiro = [&](TCorvaneTeste& c, int n) {
    {
      std::lock_guard<std::mutex> g(m);
      inicios.push_back(relogio.TickMs());
    }
    if (n == 2) throw EFalha("ruim");
  };
  t->Limite = 3;
  t->Start();
  // Without waking: cycle 2 comes about 2 s after cycle 1, on the test's
  // clock, which goes to the end of that wait.
  ASSERT_TRUE(EsperarQue([&] { return t->Iniciados.load() >= 1 && relogio.Esperando() == 1; }, 10s));
  relogio.AvancarAteOPrazo();
  ASSERT_TRUE(EsperarQue([&] { return t->Iniciados.load() >= 2; }, 10s));
  // Cycle 3 would come 15 s after the failure: the loop is in that wait.
  ASSERT_TRUE(EsperarQue([&] { return relogio.Esperas() >= 2 && relogio.Esperando() == 1; }, 10s));
  EXPECT_GT(relogio.Resta().value_or(0ms), 4s) << "a failed cycle must wait longer than 4 s";
  relogio.Avancar(4s);
  EXPECT_EQ(relogio.Esperando(), 1);
  t->Agora();
  ASSERT_TRUE(EsperarQue([&] { return t->Iniciados.load() >= 3; }, 5s));
  std::lock_guard<std::mutex> g(m);
  const auto entre = static_cast<std::int64_t>(inicios[1] - inicios[0]);
  EXPECT_GE(entre, 1900);
  EXPECT_LT(entre, 6000);
}

TEST(Ciclo, PararDuranteAEsperaTerminaLogo) {
  TPastaPrograma pasta;
  TRelogioDeTeste relogio;  // the 15 s wait never ends by itself
  auto t = NovaThread(pasta, {}, relogio);
  t->Roteiro = [](TCorvaneTeste&, int) { throw EFalha("ruim"); };
  t->Start();
  ASSERT_TRUE(EsperarQue([&] { return t->Iniciados.load() >= 1 && relogio.Esperando() == 1; }));
  auto antes = std::chrono::steady_clock::now();
  t->Parar();
  t->Esperar();
  EXPECT_LT(std::chrono::steady_clock::now() - antes, 3s);
  EXPECT_TRUE(t->Terminada());
  EXPECT_EQ(t->Iniciados.load(), 1);
}

TEST(Ciclo, EstadoInicialERefazer) {
  TPastaPrograma pasta;
  auto t = NovaThread(pasta);
  EXPECT_EQ(t->Estado().Estado, "iniciando");
  EXPECT_EQ(t->PastaCopia(), pasta.Caminho() + "Copia/");
  EXPECT_EQ(t->ConciliarS(), 600);
  t->Refazer();
  EXPECT_TRUE(t->PedeRefazer());
}

// Estado is always one whole update: the reader never sees the state word of
// one Publicar with the detail of another.
TEST(Ciclo, EstadoNuncaMeioAtualizado) {
  TPastaPrograma pasta;
  auto t = NovaThread(pasta);
  std::atomic<bool> fim{false};
  t->Roteiro = [&](TCorvaneTeste& c, int) {
    for (int i = 0; i < 20000 && !fim; ++i) {
      if (i % 2) c.PublicarTeste("em dia", "par em dia");
      else c.PublicarTeste("com erro", "par com erro");
    }
  };
  t->Limite = 1;
  t->Start();
  int lidos = 0;
  while (!t->Segurando.load() && lidos < 200000) {
    TEstadoCopia e = t->Estado();
    if (e.Estado != "iniciando") {
      ASSERT_EQ(e.Detalhe, "par " + e.Estado);
    }
    ++lidos;
  }
  fim = true;
}

// Failures before the session is up that do not say the server is away (a
// refused login, a text the server would not take, a failure of our own) are
// logged and shown as what they are, never as "servidor fora".
TEST(Ciclo, FalhaAntesDaSessaoSoEServidorForaQuandoOErroDiz) {
  struct TCaso {
    const char* Nome;
    std::function<void()> Falhar;
    const char* Categoria;
    const char* Texto;  // the log line's text begins so
    const char* Estado;
    bool Fora;
    const char* Parametros = "Server=loja\nDatabase=/dados/loja.fdb";
  };
  const std::vector<TCaso> casos = {
      {"senha recusada",
       [] {
         throw fb::EFirebird({fb::codigos::LoginRecusado},
                             "Your user name and password are not defined");
       },
       "| ciclo |", "EFirebird: Your user name and password are not defined",
       "com erro", false},
      {"texto malformado",
       [] { throw fb::EFirebird({335544849}, "Malformed string"); }, "| ciclo |",
       "EFirebird: Malformed string", "com erro", false},
      {"conversao de parametro",
       [] { throw fb::EFirebird("conversao impossivel do parametro NO"); }, "| ciclo |",
       "EFirebird: conversao impossivel", "com erro", false},
      {"rede", [] { throw ErroDeRede(); }, "| servidor fora |", "EFirebird: Unable to complete",
       "sem servidor", true},
      {"sonda", [] { throw EServidorMudo("o computador do servidor nao respondeu"); },
       "| servidor fora |", "EServidorMudo: o computador", "sem servidor", true},
      // No store database configured at all: no server to reach.
      {"sem loja configurada",
       [] { throw fb::EFirebird({335544344}, "I/O error during \"open\" operation for file \"\""); },
       "| servidor fora |", "EFirebird: I/O error", "sem servidor", false, ""},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.Nome);
    TPastaPrograma pasta;
    auto t = NovaThread(pasta, caso.Parametros);
    t->Roteiro = [&](TCorvaneTeste&, int) { caso.Falhar(); };
    t->Start();
    ASSERT_TRUE(t->RodarAte(2));
    auto linhas = Com(LinhasDoLog(), {"[ERRO ]", caso.Categoria, caso.Texto});
    EXPECT_EQ(linhas.size(), 1u);
    if (std::string(caso.Categoria) != "| servidor fora |") {
      EXPECT_TRUE(Com(LinhasDoLog(), {"| servidor fora |"}).empty());
    }
    EXPECT_EQ(t->Estado().Estado, caso.Estado);
    EXPECT_EQ(t->ServidorFora(), caso.Fora);
    // No session to report through, and nothing counted towards a new copy.
    EXPECT_EQ(t->Relatos.load(), 0);
    EXPECT_EQ(t->Falhas(), 0);
    t->Parar();
  }
}

// A damaged copia.ini (cut, another encoding, garbage, a position that is
// not a number) never stops the thread: it starts, runs its cycles, and a
// position it cannot read is said and taken from the start of the log.
TEST(Ciclo, CopiaIniDanificadaNaoParaAThread) {
  std::string lixo;
  for (int i = 0; i < 4000; ++i) lixo += static_cast<char>((i * 89 + 1) % 256);
  const struct {
    const char* Nome;
    std::string Bytes;
    const char* Papel;  // FLaco.Papel after reading
    bool AvisoBaixo;
  } casos[] = {
      {"cortada", "[Copia]\r\nESTADO=OK\r\nPAPEL=C\r\nBAI", "C", false},
      {"baixo ilegivel", "[Copia]\r\nESTADO=OK\r\nPAPEL=Q\r\nBAIXO=12\xFF\r\n", "Q", true},
      {"utf-16", std::string("\xFF\xFE[\0C\0o\0p\0i\0a\0]\0\r\0\n\0P\0=\0C\0", 26), "", false},
      {"lixo binario", lixo, "", false},
      {"sem secao", "PAPEL=C\r\nBAIXO=7\r\n", "", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.Nome);
    TPastaPrograma pasta;
    ASSERT_TRUE(plataforma::CriarPastas(pasta.Copia()));
    plataforma::GravarArquivoAtomico(pasta.Copia() + "/copia.ini", c.Bytes);
    auto t = NovaThread(pasta);
    std::string papel = "?";
    t->Roteiro = [&](TCorvaneTeste& w, int n) {
      if (n == 1) papel = w.Papel();
      w.ServidorOk() = true;
    };
    t->Start();
    ASSERT_TRUE(t->RodarAte(2));
    EXPECT_EQ(papel, c.Papel);
    const auto avisos = Com(LinhasDoLog(), {"[AVISO]", "| copia.ini | BAIXO ilegivel ("});
    EXPECT_EQ(avisos.size(), c.AvisoBaixo ? 1u : 0u);
    EXPECT_TRUE(Com(LinhasDoLog(), {"[ERRO ]"}).empty());
  }
}

}  // namespace
}  // namespace corvane::teste
