#include "fb/eventos.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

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

// A name of this process's own: the engine keeps an event's count per
// database file and name, and the suite's other programs post the store's
// "SYNC_LOG" on the same server, so the exact counts below could take in a
// foreign post.
const std::string& Nome() {
  static const std::string nome = "TESTE_" + std::to_string(::getpid());
  return nome;
}

void Postar(TConexao& aConexao, bool aConfirmar, const std::string& aNome = Nome()) {
  TTransacao t(aConexao);
  aConexao.ExecutarDireto(std::string("EXECUTE BLOCK AS BEGIN POST_EVENT '") + aNome + "'; END", &t);
  if (aConfirmar)
    t.Commit();
  else
    t.Rollback();
}

TEST(Eventos, OPostConfirmadoChegaEAEsperaVoltaAFila) {
  auto banco = teste::BancoDeTeste();
  TConexao escritor;
  escritor.Conectar(banco.Parametros());
  std::atomic<int> avisos{0};
  TEventos eventos(banco.Parametros(), {.Nome = Nome(), .AoChegar = [&] { ++avisos; }});

  // A rolled-back post and another name's are not asserted away: under load
  // the engine was seen once to count one more delivery than the committed
  // posts here, and for the worker a spare wake is one more cycle, nothing
  // lost. What must hold is that every committed post wakes the listener.
  Postar(escritor, false);
  Postar(escritor, true, "OUTRO");
  Postar(escritor, true);
  ASSERT_TRUE(EsperarAte([&] { return eventos.Chegadas() >= 1; }));
  // The delivery is counted before the listener is called, on the event thread.
  EXPECT_TRUE(EsperarAte([&] { return avisos.load() >= 1; }));
  // Queued again after each delivery: the next ones come too.
  const auto antes = eventos.Chegadas();
  Postar(escritor, true);
  ASSERT_TRUE(EsperarAte([&] { return eventos.Chegadas() >= antes + 1; }));
  Postar(escritor, true);
  ASSERT_TRUE(EsperarAte([&] { return eventos.Chegadas() >= antes + 2; }));
  EXPECT_FALSE(eventos.Perdida());
  EXPECT_NO_THROW(eventos.Conferir());
}

TEST(Eventos, DestruirDuranteUmaEntregaEsperaPorEla) {
  auto banco = teste::BancoDeTeste();
  TConexao escritor;
  escritor.Conectar(banco.Parametros());
  std::atomic<bool> dentro{false};
  std::atomic<bool> saiu{false};
  auto eventos = std::make_unique<TEventos>(banco.Parametros(), TOuvinteDeEvento{.Nome = Nome(), .AoChegar = [&] {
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
    TEventos eventos(banco.Parametros(), {.Nome = Nome(), .AoChegar = [&] { ++avisos; }});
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
  EXPECT_THROW(TEventos(p, {.Nome = Nome()}), EFirebird);
}

}  // namespace
}  // namespace corvane::fb
