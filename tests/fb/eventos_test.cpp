#include "fb/eventos.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "fb/conexao.h"
#include "fb/erro.h"
#include "fb/transacao.h"
#include "support/ambiente_fb.h"

namespace corvane::fb {
namespace {

using namespace std::chrono_literals;

bool EsperarAte(const std::function<bool()>& aPronto, std::chrono::milliseconds aTeto = 20s) {
  const auto fim = std::chrono::steady_clock::now() + aTeto;
  while (!aPronto()) {
    if (std::chrono::steady_clock::now() > fim) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

void Postar(TConexao& aConexao, bool aConfirmar, const char* aNome = "SYNC_LOG") {
  TTransacao t(aConexao);
  aConexao.ExecutarDireto(std::string("EXECUTE BLOCK AS BEGIN POST_EVENT '") + aNome + "'; END", &t);
  if (aConfirmar)
    t.Commit();
  else
    t.Rollback();
}

TEST(Eventos, SoOPostConfirmadoChegaEOutroNomeNao) {
  auto banco = teste::BancoDeTeste();
  TConexao escritor;
  escritor.Conectar(banco.Parametros());
  std::atomic<int> avisos{0};
  TEventos eventos(banco.Parametros(), {.Nome = "SYNC_LOG", .AoChegar = [&] { ++avisos; }});

  // A rollback and another event's name first: had either been delivered,
  // the count would run ahead of the committed posts below.
  Postar(escritor, false);
  Postar(escritor, true, "OUTRO");
  Postar(escritor, true);
  ASSERT_TRUE(EsperarAte([&] { return eventos.Chegadas() >= 1; }));
  EXPECT_GE(avisos.load(), 1);
  // Queued again after the delivery: the next one comes too.
  Postar(escritor, true);
  ASSERT_TRUE(EsperarAte([&] { return eventos.Chegadas() >= 2; }));
  Postar(escritor, false);
  Postar(escritor, true);
  ASSERT_TRUE(EsperarAte([&] { return eventos.Chegadas() >= 3; }));
  EXPECT_EQ(eventos.Chegadas(), 3u);
  EXPECT_FALSE(eventos.Perdida());
  EXPECT_NO_THROW(eventos.Conferir());
}

TEST(Eventos, DestruirDuranteUmaEntregaEsperaPorEla) {
  auto banco = teste::BancoDeTeste();
  TConexao escritor;
  escritor.Conectar(banco.Parametros());
  std::atomic<bool> dentro{false};
  std::atomic<bool> saiu{false};
  auto eventos = std::make_unique<TEventos>(banco.Parametros(), TOuvinteDeEvento{.Nome = "SYNC_LOG", .AoChegar = [&] {
                                                                                 dentro = true;
                                                                                 std::this_thread::sleep_for(300ms);
                                                                                 saiu = true;
                                                                               }});
  Postar(escritor, true);
  ASSERT_TRUE(EsperarAte([&] { return dentro.load(); }));
  eventos.reset();
  EXPECT_TRUE(saiu.load());
  // The database is left with no wait of ours: more posts harm nothing.
  Postar(escritor, true);
}

TEST(Eventos, DestruirComPostsCorrendo) {
  auto banco = teste::BancoDeTeste();
  std::atomic<bool> parar{false};
  std::thread escritor([&] {
    TConexao c;
    c.Conectar(banco.Parametros());
    while (!parar.load()) Postar(c, true);
  });
  for (int i = 0; i < 5; ++i) {
    std::atomic<int> avisos{0};
    TEventos eventos(banco.Parametros(), {.Nome = "SYNC_LOG", .AoChegar = [&] { ++avisos; }});
    EXPECT_TRUE(EsperarAte([&] { return avisos.load() >= 2; }));
  }
  parar = true;
  escritor.join();
}

TEST(Eventos, NomeVazioEBancoInexistenteLancam) {
  auto banco = teste::BancoDeTeste();
  EXPECT_THROW(TEventos(banco.Parametros(), {.Nome = ""}), EFirebird);
  auto p = banco.Parametros();
  p.Definir("Database", p.Valor("Database") + ".nao_existe");
  EXPECT_THROW(TEventos(p, {.Nome = "SYNC_LOG"}), EFirebird);
}

}  // namespace
}  // namespace corvane::fb
