// The steps that give way to a backlog: they wait while it lasts, each at
// most its bound, then take one turn and wait again.
#include <gtest/gtest.h>

#include <vector>

#include "sync/adiamento.h"

namespace corvane {
namespace {

// One call to Vez: whether there is a backlog to give way to, the tick in milliseconds, and
// whether the step is expected to run.
struct TChamada {
  bool Ceder;
  std::uint64_t Agora;
  bool Roda;
};

// The calls of a case share one TAdiamentos and run in order, so each result depends on the calls
// before it.
struct TCaso {
  const char* Nome;
  std::vector<TChamada> Chamadas;
};

// With a ceiling of 10000, a wait begun at 1000 still holds at 10999 and runs at 11000. In the
// fourth case the call at 2000 ends the first wait, so the next counts from 10500 and runs at
// 20500. A wait begun at tick 0 must count too, or 10001 would be too early.
TEST(Adiamento, EsperaNoMaximoOTetoDepoisRodaUmaVez) {
  const std::vector<TCaso> casos = {
      {"sem atraso roda sempre", {{false, 100, true}, {false, 200, true}, {false, 99999, true}}},
      {"atraso curto espera e roda quando acaba",
       {{true, 1000, false}, {true, 5000, false}, {false, 6000, true}, {false, 6100, true}}},
      {"atraso longo roda uma vez por teto",
       {{true, 1000, false},
        {true, 10999, false},
        {true, 11000, true},
        {true, 11001, false},
        {true, 20000, false},
        {true, 21001, true},
        {true, 21002, false}}},
      {"o fim do atraso apaga a espera",
       {{true, 1000, false}, {false, 2000, true}, {true, 10500, false}, {true, 20499, false}, {true, 20500, true}}},
      {"tick zero ainda conta como espera", {{true, 0, false}, {true, 5000, false}, {true, 10001, true}}},
  };
  for (const auto& caso : casos) {
    TAdiamentos a;
    a.TetoMs = 10000;
    int n = 0;
    for (const auto& c : caso.Chamadas) {
      EXPECT_EQ(a.Vez(TPassoAdiavel::paConciliar, c.Ceder, c.Agora), c.Roda)
          << caso.Nome << ", chamada " << n << " em " << c.Agora;
      ++n;
    }
  }
}

TEST(Adiamento, CadaPassoTemASuaEspera) {
  TAdiamentos a;
  a.TetoMs = 1000;
  EXPECT_FALSE(a.Vez(TPassoAdiavel::paRelatar, true, 100));
  EXPECT_FALSE(a.Vez(TPassoAdiavel::paFotos, true, 900));
  EXPECT_TRUE(a.Vez(TPassoAdiavel::paRelatar, true, 1100));
  EXPECT_FALSE(a.Vez(TPassoAdiavel::paFotos, true, 1100));
  EXPECT_TRUE(a.Vez(TPassoAdiavel::paFotos, true, 1900));
  a.Vez(TPassoAdiavel::paReservas, true, 2000);
  // Drops the wait begun at 2000; the call at 2500 begins another, which reaches its 1000 ms at
  // 3500.
  a.Zerar();
  EXPECT_FALSE(a.Vez(TPassoAdiavel::paReservas, true, 2500));
  EXPECT_TRUE(a.Vez(TPassoAdiavel::paReservas, true, 3500));
}

}  // namespace
}  // namespace corvane
