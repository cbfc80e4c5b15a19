// The probe of the server computer: where it goes, what counts as silence,
// and the loop failing fast with EServidorMudo once the server was away.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "fb/erro.h"
#include "sync/corvane.h"
#include "sync/corvane_teste.h"
#include "sync/porta_muda.h"

namespace corvane::teste {
namespace {

using namespace std::chrono_literals;

TEST(Sonda, AlvoDosParametros) {
  struct TCaso {
    std::string Parametros;
    std::string Host;
    int Porta;
  };
  const TCaso casos[] = {
      {"Server=srv\nPort=3050", "srv", 3050},
      {"Server=srv/3051\nPort=3050", "srv", 3051},
      {"Server= srv \nPort= 3052 ", "srv", 3052},
      {"Server=srv", "srv", 3050},
      {"Server=srv\nPort=abc", "srv", 3050},
      {"Server=srv/abc\nPort=3055", "srv", 3055},
      {"Server=srv/\nPort=3055", "srv", 3055},
      {"Server=10.0.0.5/3051:extra\nPort=3050", "10.0.0.5", 3050},
      {"Server=\nPort=3050", "", 3050},
      {"Database=/dados/loja.fdb", "", 3050},
      {"server=SRV\nport=3060", "SRV", 3060},
  };
  for (const auto& c : casos) {
    TAlvoSonda a = AlvoDaSonda(c.Parametros);
    EXPECT_EQ(a.Host, c.Host) << c.Parametros;
    EXPECT_EQ(a.Porta, c.Porta) << c.Parametros;
  }
}

TEST(Sonda, RecusaENomeDesconhecidoContamComoResposta) {
  TPortaLocal fechada(false);
  EXPECT_TRUE(PortaResponde("127.0.0.1", fechada.Porta(), 2000));
  EXPECT_TRUE(PortaResponde("nao-existe.invalid", 3050, 2000));
  TPortaLocal aberta(true);
  EXPECT_TRUE(PortaResponde("127.0.0.1", aberta.Porta(), 2000));
}

TEST(Sonda, SilencioNaoResponde) {
  TPortaLocal muda(true);
  if (!muda.Silenciar()) GTEST_SKIP() << "este kernel nao deixa a fila encher";
  auto antes = std::chrono::steady_clock::now();
  EXPECT_FALSE(PortaResponde("127.0.0.1", muda.Porta(), 2000));
  auto passou = std::chrono::steady_clock::now() - antes;
  EXPECT_GE(passou, 1900ms);
  EXPECT_LT(passou, 4s);
}

// A script that does what opening the server does around the probe: the
// probe only after a cycle that ended with the server away, then a network
// error (nobody answers the Firebird protocol on these ports).
void AbrirComoOServidor(TCorvaneTeste& c) {
  if (c.ServidorFora()) c.Sondar();
  throw fb::EFirebird({fb::codigos::ErroDeRede}, "Unable to complete network request to host");
}

TEST(Sonda, ServidorMudoFalhaOsCiclosSeguintesEmDoisSegundos) {
  TPastaPrograma pasta;
  TPortaLocal muda(true);
  if (!muda.Silenciar()) GTEST_SKIP() << "este kernel nao deixa a fila encher";
  std::string parametros = fmt::format("DriverID=FB\nServer=127.0.0.1\nPort={}\nDatabase=loja", muda.Porta());
  TCorvaneTeste t(pasta.Copia(), 3059, parametros, "CAIXA01", "{ID}", "1.2.3.4");
  std::vector<std::chrono::milliseconds> duracoes;
  std::mutex m;
  t.Roteiro = [&](TCorvaneTeste& c, int) {
    auto antes = std::chrono::steady_clock::now();
    try {
      AbrirComoOServidor(c);
    } catch (...) {
      std::lock_guard<std::mutex> g(m);
      duracoes.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - antes));
      throw;
    }
  };
  t.Start();
  ASSERT_TRUE(t.RodarAte(3, 60s));
  std::string mensagem = fmt::format(
      "O computador do servidor (127.0.0.1, porta {}) não respondeu na rede em 2 segundos: pode "
      "ser a rede, a VPN ou o servidor desligado.",
      muda.Porta());
  auto linhas = LinhasDoLog();
  EXPECT_EQ(Com(linhas, {"[ERRO ]", "| servidor fora | EServidorMudo: " + mensagem}).size(), 1u);
  EXPECT_EQ(t.Estado().Estado, "sem servidor");
  EXPECT_EQ(t.Estado().Detalhe, mensagem);
  std::lock_guard<std::mutex> g(m);
  ASSERT_EQ(duracoes.size(), 3u);
  for (int i = 1; i < 3; ++i) {
    EXPECT_GE(duracoes[i].count(), 1900) << i;
    EXPECT_LT(duracoes[i].count(), 5000) << i;
  }
}

TEST(Sonda, PortaRecusadaPassaNaSonda) {
  TPastaPrograma pasta;
  TPortaLocal fechada(false);
  std::string parametros = fmt::format("Server=127.0.0.1/{}\nPort=3050", fechada.Porta());
  TCorvaneTeste t(pasta.Copia(), 3059, parametros, "CAIXA01", "{ID}", "1.2.3.4");
  t.Roteiro = [](TCorvaneTeste& c, int) { AbrirComoOServidor(c); };
  t.Start();
  ASSERT_TRUE(t.RodarAte(3));
  auto linhas = LinhasDoLog();
  EXPECT_TRUE(Com(linhas, {"EServidorMudo"}).empty());
  EXPECT_EQ(Com(linhas, {"| servidor fora | EFirebird: Unable to complete"}).size(), 1u);
}

TEST(Sonda, SemServidorNaoHaSonda) {
  TPastaPrograma pasta;
  TCorvaneTeste t(pasta.Copia(), 3059, "Server=\nPort=3050", "CAIXA01", "{ID}", "1.2.3.4");
  t.Roteiro = [](TCorvaneTeste& c, int) { AbrirComoOServidor(c); };
  t.Start();
  ASSERT_TRUE(t.RodarAte(2));
  EXPECT_TRUE(Com(LinhasDoLog(), {"EServidorMudo"}).empty());
}

// The real cycle, the real opening of the server: a refused port passes the
// probe (the connection attempt reports it), then the same port gone silent
// fails the next cycle within about 2 s with EServidorMudo.
TEST(Sonda, CicloDeVerdadeComPortaRecusadaDepoisMuda) {
  TPastaPrograma pasta;
  TPortaLocal porta(false);
  std::string parametros = fmt::format(
      "DriverID=FB\nServer=127.0.0.1\nPort={}\nDatabase=/loja/loja.fdb\nUser_Name=SYSDBA\nPassword=x",
      porta.Porta());
  TCorvane t(pasta.Copia(), 3059, parametros, "CAIXA01", "{ID}", "1.2.3.4");
  t.Start();
  // After a failed cycle the loop waits 15 s: nothing but the test's wake
  // starts another, so a count of finished cycles names each one.
  const auto fimDoCiclo = [&](std::uint64_t aFeitos) {
    return EsperarQue([&] { return t.Estado().Ciclos > aFeitos; }, 10s);
  };
  auto servidorFora = [] { return Com(LinhasDoLog(), {"[ERRO ]", "| servidor fora |"}); };
  ASSERT_TRUE(EsperarQue([&] { return !servidorFora().empty(); }, 30s));
  ASSERT_TRUE(fimDoCiclo(0));
  EXPECT_EQ(t.Estado().Estado, "sem servidor");
  std::string primeiro = t.Estado().Detalhe;
  EXPECT_EQ(servidorFora()[0].find("EServidorMudo"), std::string::npos);

  // Second cycle, the server away: probed, refused, so it passes and the
  // connection attempt fails the same way (logged once).
  std::uint64_t feitos = t.Estado().Ciclos;
  t.Agora();
  ASSERT_TRUE(fimDoCiclo(feitos));
  EXPECT_EQ(servidorFora().size(), 1u);
  EXPECT_EQ(t.Estado().Detalhe, primeiro);

  porta.Escutar();
  if (!porta.Silenciar()) GTEST_SKIP() << "este kernel nao deixa a fila encher";
  feitos = t.Estado().Ciclos;
  auto antes = std::chrono::steady_clock::now();
  t.Agora();
  ASSERT_TRUE(EsperarQue([&] { return t.Estado().Detalhe.find("não respondeu na rede") != std::string::npos; }, 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - antes, 5s);
  ASSERT_TRUE(fimDoCiclo(feitos));
  EXPECT_EQ(t.Estado().Detalhe,
            fmt::format("O computador do servidor (127.0.0.1, porta {}) não respondeu na rede em 2 "
                        "segundos: pode ser a rede, a VPN ou o servidor desligado.",
                        porta.Porta()));
  EXPECT_EQ(t.Estado().Estado, "sem servidor");
  // Each later cycle fails the same way, within the probe's time.
  feitos = t.Estado().Ciclos;
  antes = std::chrono::steady_clock::now();
  t.Agora();
  ASSERT_TRUE(fimDoCiclo(feitos));
  t.Parar();
  t.Esperar();
  EXPECT_LT(std::chrono::steady_clock::now() - antes, 5s);
  EXPECT_EQ(Com(LinhasDoLog(), {"| servidor fora | EServidorMudo: "}).size(), 1u);
}

}  // namespace
}  // namespace corvane::teste
