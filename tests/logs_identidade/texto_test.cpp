// Numbers as a person of the store reads them.
#include "support/texto.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace corvane {
namespace {

TEST(Texto, NumeroRegionalSemRegiaoUsaOsSeparadoresDoBrasil) {
  // The separators are read once, on first use: this program's first.
  ::setenv("LC_ALL", "C", 1);
  struct {
    double Valor;
    int Min, Max;
    const char* Texto;
  } casos[] = {
      {0, 0, 3, "0"},
      {-3.5, 0, 3, "-3,5"},
      {1234.5, 0, 3, "1.234,5"},
      {1234567.891, 0, 3, "1.234.567,891"},
      {999.9996, 0, 3, "1.000"},
      {20, 2, 2, "20,00"},
      {-0.001, 2, 2, "0,00"},
      {100000, 2, 2, "100.000,00"},
  };
  for (const auto& c : casos) EXPECT_EQ(NumeroRegional(c.Valor, c.Min, c.Max), c.Texto) << c.Valor;
}

}  // namespace
}  // namespace corvane
