// The clock interface: the system's waits end on their condition, their event
// or their time; the test clock stands still until the test moves it, and a
// wait on it ends when it passes the deadline.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/relogio.h"
#include "support/relogio_de_teste.h"

namespace corvane::teste {
namespace {

using namespace std::chrono_literals;

// Waits (really) until aCondicao holds; false after aTeto.
bool Ate(const std::function<bool()>& aCondicao, std::chrono::milliseconds aTeto = 10s) {
  const auto fim = std::chrono::steady_clock::now() + aTeto;
  while (!aCondicao()) {
    if (std::chrono::steady_clock::now() > fim) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(Relogio, DoSistemaEsperaACondicaoOEventoOuOTempo) {
  TRelogio& r = RelogioDoSistema();
  std::mutex m;
  std::condition_variable cv;
  bool pronto = false;

  // The time passes: the condition's value, false.
  const std::uint64_t t0 = r.TickMs();
  {
    std::unique_lock<std::mutex> trava(m);
    EXPECT_FALSE(r.Esperar(cv, trava, 30ms, [&] { return pronto; }));
  }
  EXPECT_GE(r.TickMs() - t0, 30u);

  // The condition comes first: true, long before the limit.
  std::thread outra([&] {
    std::lock_guard<std::mutex> g(m);
    pronto = true;
    cv.notify_all();
  });
  const auto antes = std::chrono::steady_clock::now();
  {
    std::unique_lock<std::mutex> trava(m);
    EXPECT_TRUE(r.Esperar(cv, trava, 30s, [&] { return pronto; }));
  }
  outra.join();
  EXPECT_LT(std::chrono::steady_clock::now() - antes, 10s);

  // An event of the system: waited once, for the whole limit.
  std::chrono::milliseconds pedido{0};
  EXPECT_TRUE(r.EsperarEvento(1234ms, [&](std::chrono::milliseconds aReal) {
    pedido = aReal;
    return true;
  }));
  EXPECT_EQ(pedido, 1234ms);

  const std::uint64_t t1 = r.TickMs();
  r.Dormir(20ms);
  EXPECT_GE(r.TickMs() - t1, 20u);
}

TEST(Relogio, AgoraDoProcessoSegueORelogioDefinido) {
  TRelogioDeTeste relogio(TMomento{} + std::chrono::hours(24 * 365 * 30));
  DefinirRelogio(&relogio);
  const TMomento antes = Agora();
  const std::uint64_t tick = TickMs();
  relogio.Avancar(1500ms);
  EXPECT_EQ(Agora() - antes, 1500ms);
  EXPECT_EQ(TickMs() - tick, 1500u);
  DefinirRelogio(nullptr);
  EXPECT_GT(Agora(), relogio.Agora());
}

TEST(RelogioDeTeste, ParadoAteAvancar) {
  const TMomento inicio = std::chrono::system_clock::now();
  TRelogioDeTeste r(inicio);
  EXPECT_EQ(r.Agora(), inicio);
  const std::uint64_t tick = r.TickMs();
  EXPECT_NE(tick, 0u) << "0 is the loop's 'never'";
  r.Avancar(2500ms);
  EXPECT_EQ(r.Agora(), inicio + 2500ms);
  EXPECT_EQ(r.TickMs(), tick + 2500);
  EXPECT_EQ(r.Esperando(), 0);
  EXPECT_FALSE(r.Resta());
}

// Each kind of wait, on its own thread: seen by the clock while it lasts,
// with the time it has left; it ends when the clock reaches its deadline.
TEST(RelogioDeTeste, EsperaTerminaQuandoORelogioPassaDoPrazo) {
  enum TTipo { tpCondicao, tpEvento, tpDormir };
  for (const TTipo tipo : {tpCondicao, tpEvento, tpDormir}) {
    SCOPED_TRACE(static_cast<int>(tipo));
    TRelogioDeTeste r;
    std::mutex m;
    std::condition_variable cv;
    std::atomic<bool> fim{false};
    std::atomic<int> resultado{-1};
    std::thread esperando([&] {
      switch (tipo) {
        case tpCondicao: {
          std::unique_lock<std::mutex> trava(m);
          resultado = r.Esperar(cv, trava, 15s, [] { return false; });
          break;
        }
        case tpEvento:
          resultado = r.EsperarEvento(15s, [](std::chrono::milliseconds aReal) {
            std::this_thread::sleep_for(aReal);
            return false;
          });
          break;
        case tpDormir:
          r.Dormir(15s);
          break;
      }
      fim = true;
    });
    ASSERT_TRUE(Ate([&] { return r.Esperando() == 1; }));
    EXPECT_EQ(r.Esperas(), 1u);
    EXPECT_EQ(r.Resta(), 15s);
    r.Avancar(14999ms);
    EXPECT_EQ(r.Resta(), 1ms);
    r.Avancar(1ms);
    EXPECT_TRUE(Ate([&] { return fim.load(); }));
    esperando.join();
    EXPECT_EQ(r.Esperando(), 0);
    if (tipo != tpDormir) {
      EXPECT_EQ(resultado.load(), 0);
    }
  }
}

// A wait ends on its condition or its event without the clock moving.
TEST(RelogioDeTeste, CondicaoEEventoTerminamAEsperaSemOTempoAndar) {
  TRelogioDeTeste r;
  std::mutex m;
  std::condition_variable cv;
  bool pronto = false;
  std::thread outra([&] {
    ASSERT_TRUE(Ate([&] { return r.Esperando() == 1; }));
    std::lock_guard<std::mutex> g(m);
    pronto = true;
    cv.notify_all();
  });
  {
    std::unique_lock<std::mutex> trava(m);
    EXPECT_TRUE(r.Esperar(cv, trava, 15s, [&] { return pronto; }));
  }
  outra.join();

  std::atomic<bool> evento{false};
  std::thread sinal([&] {
    ASSERT_TRUE(Ate([&] { return r.Esperando() == 1; }));
    evento = true;
  });
  EXPECT_TRUE(r.EsperarEvento(15s, [&](std::chrono::milliseconds aReal) {
    std::this_thread::sleep_for(aReal);
    return evento.exchange(false);
  }));
  sinal.join();
  EXPECT_EQ(r.Esperas(), 2u);
  EXPECT_EQ(r.Resta(), std::nullopt);
}

TEST(RelogioDeTeste, AvancarAteOPrazoLevaAoMaisProximo) {
  TRelogioDeTeste r;
  r.AvancarAteOPrazo();  // nothing waits: stays
  const std::uint64_t tick = r.TickMs();
  std::atomic<int> acabaram{0};
  std::thread longa([&] {
    r.Dormir(9s);
    ++acabaram;
  });
  std::thread curta([&] {
    r.Dormir(2s);
    ++acabaram;
  });
  ASSERT_TRUE(Ate([&] { return r.Esperando() == 2; }));
  EXPECT_EQ(r.Resta(), 2s);
  r.AvancarAteOPrazo();
  EXPECT_EQ(r.TickMs(), tick + 2000);
  ASSERT_TRUE(Ate([&] { return acabaram.load() == 1; }));
  EXPECT_EQ(r.Resta(), 7s);
  r.AvancarAteOPrazo();
  ASSERT_TRUE(Ate([&] { return acabaram.load() == 2; }));
  longa.join();
  curta.join();
  EXPECT_EQ(r.TickMs(), tick + 9000);
}

}  // namespace
}  // namespace corvane::teste
