// The real worker against a store server that stops answering (frozen with
// SIGSTOP: its connections stay open, nothing answers). The worker must
// fail the cycle as "servidor fora" within its bound instead of hanging in
// a call, and come back by itself once the server answers again.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "fb/conexao.h"
#include "loja/loja.h"
#include "servidor_firebird/servidor_firebird.h"
#include "support/porta_livre.h"
#include "sync/corvane.h"
#include "sync/corvane_teste.h"
#include "support/congelado.h"

namespace corvane::teste {
namespace {

using namespace std::chrono_literals;

const char* const kNoId = "{11111111-2222-3333-4444-555555555555}";


TEST(ServidorMudo, CicloFalhaComoServidorForaEVoltaSozinho) {
  // A server of its own: the shared one must never be frozen.
  ferramentas::TServidorFirebird servidor;
  servidor.Iniciar();
  auto banco = servidor.CriarBanco("loja_muda");
  {
    fb::TConexao loja;
    loja.Conectar(banco.Parametros());
    loja::TOpcoesLoja opcoes;
    opcoes.Semente = 11;
    loja::CriarLoja(loja, opcoes);
    loja::RegistrarTerminal(loja, {.Nome = "CAIXA01", .Papel = "C"});
  }
  TPastaPrograma pasta;
  TCorvane t(pasta.Copia(), PortaLivre(), banco.Parametros().ComoTexto(), "CAIXA01", kNoId, "1.2.3.4");
  t.Start();
  ASSERT_TRUE(EsperarQue([&] { return t.Estado().AtualizadaEm != TMomento{}; }, 240s))
      << t.Estado().Estado << ": " << t.Estado().Detalhe;
  ASSERT_EQ(t.Estado().Estado, kEmDia) << t.Estado().Detalhe;

  const auto foraDoAr = [] { return Com(LinhasDoLog(), {"[ERRO ]", "| servidor fora |"}); };
  const auto normal = [] { return Com(LinhasDoLog(), {"[INFO ]", "| ciclo voltou ao normal"}); };
  ASSERT_TRUE(foraDoAr().empty()) << foraDoAr()[0];
  {
    TCongelado congelado(servidor.Pid());
    auto inicio = std::chrono::steady_clock::now();
    // Generous: a cycle in progress, the 10 s limit of its call, the log line.
    ASSERT_TRUE(EsperarQue([&] { return !foraDoAr().empty(); }, 30s))
        << t.Estado().Estado << ": " << t.Estado().Detalhe;
    const double segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    RecordProperty("segundos_ate_servidor_fora", std::to_string(segundos));
    std::printf("servidor congelado: \"servidor fora\" no log em %.1f s\n", segundos);
    EXPECT_TRUE(normal().empty());
  }
  // Answering again: the worker comes back on its own.
  ASSERT_TRUE(EsperarQue([&] { return !normal().empty(); }, 90s))
      << t.Estado().Estado << ": " << t.Estado().Detalhe;
  EXPECT_TRUE(EsperarQue([&] { return t.Estado().Estado == kEmDia; }, 60s))
      << t.Estado().Estado << ": " << t.Estado().Detalhe;

  t.Parar();
  t.Esperar();
}

}  // namespace
}  // namespace corvane::teste
