/*
 * Checks the value types that pass between the program and the database: TNumerico, a 64-bit
 * integer with a count of decimal places, and TValor, which holds one value of a given type and
 * converts it on request. The numeric tests work at the limits of 64 bits, where rounding or a
 * change of scale could overflow. A conversion that cannot be done must throw EConversao.
 */
#include "fb/valor.h"

#include <gtest/gtest.h>

namespace corvane::fb {
namespace {

// Pairs read as integer and decimal places, so {12345, 3} is 12.345.
struct TCasoEscala {
  TNumerico De;
  int Escala;
  TNumerico Para;
};
class Reescala : public ::testing::TestWithParam<TCasoEscala> {};

TEST_P(Reescala, ArredondaMetadeParaLongeDoZero) {
  const auto& c = GetParam();
  TNumerico r = c.De.Reescalar(c.Escala);
  EXPECT_EQ(r.Valor, c.Para.Valor) << c.De.ComoTexto();
  EXPECT_EQ(r.Escala, c.Para.Escala);
}

// Taking 12.345 to two places leaves 1234.5 units, which rounds to 1235; -0.5 goes to -1, while
// 0.4 goes to 0. The INT64 limits check that rounding itself does not overflow.
INSTANTIATE_TEST_SUITE_P(
    Casos, Reescala,
    ::testing::Values(TCasoEscala{{12345, 3}, 2, {1235, 2}}, TCasoEscala{{-12345, 3}, 2, {-1235, 2}},
                      TCasoEscala{{12344, 3}, 2, {1234, 2}}, TCasoEscala{{-12344, 3}, 2, {-1234, 2}},
                      TCasoEscala{{5, 1}, 0, {1, 0}}, TCasoEscala{{-5, 1}, 0, {-1, 0}},
                      TCasoEscala{{4, 1}, 0, {0, 0}}, TCasoEscala{{12, 0}, 4, {120000, 4}},
                      TCasoEscala{{INT64_MAX, 6}, 0, {9223372036855, 0}},
                      TCasoEscala{{INT64_MIN, 6}, 0, {-9223372036855, 0}}));

TEST(TNumerico, EstouroAoAumentarEscalaLanca) {
  // INT64_MAX / 10 + 1 is 922337203685477581, and ten times that passes the maximum by 3. The
  // outer parentheses keep the macro from splitting its argument at the comma inside the braces.
  EXPECT_THROW((TNumerico{INT64_MAX / 10 + 1, 0}.Reescalar(1)), EConversao);
  EXPECT_THROW((TNumerico{INT64_MIN, 0}.Reescalar(1)), EConversao);
  // Ten to the 19th is already above the 64-bit maximum, so even 1 cannot be taken to that scale.
  EXPECT_THROW((TNumerico{1, 0}.Reescalar(19)), EConversao);
}

TEST(TNumerico, TextoExato) {
  struct {
    TNumerico N;
    const char* Texto;
  } casos[] = {{{0, 0}, "0"},           {{5, 6}, "0.000005"},     {{-5, 6}, "-0.000005"},
               {{123456, 2}, "1234.56"}, {{INT64_MAX, 6}, "9223372036854.775807"},
               {{INT64_MIN, 6}, "-9223372036854.775808"}, {{-100, 2}, "-1.00"}};
  for (const auto& c : casos) {
    EXPECT_EQ(c.N.ComoTexto(), c.Texto);
    TNumerico lido = TNumerico::DeTexto(c.Texto);
    // Value and scale are compared apart because == goes by amount, taking 1.50 and 1.5 as equal,
    // and would miss a lost trailing zero.
    EXPECT_EQ(lido.Valor, c.N.Valor) << c.Texto;
    EXPECT_EQ(lido.Escala, c.N.Escala) << c.Texto;
  }
  EXPECT_THROW(TNumerico::DeTexto("9223372036854775808"), EConversao);
  // The negative range reaches one further than the positive, so the digits refused above are
  // valid with a minus sign.
  EXPECT_EQ(TNumerico::DeTexto("-9223372036854775808").Valor, INT64_MIN);
  EXPECT_THROW(TNumerico::DeTexto("1.2.3"), EConversao);
  EXPECT_THROW(TNumerico::DeTexto("abc"), EConversao);
  EXPECT_THROW(TNumerico::DeTexto(""), EConversao);
  EXPECT_EQ((TNumerico{150, 2}), (TNumerico{15, 1}));
  EXPECT_FALSE((TNumerico{151, 2}) == (TNumerico{15, 1}));
}

TEST(TValor, ConversoesDeTexto) {
  EXPECT_EQ(TValor("42").ComoInt64(), 42);
  EXPECT_EQ(TValor(" -7 ").ComoInt32(), -7);
  EXPECT_EQ(TValor("2.5").ComoInt64(), 3);  // rounds half away from zero
  EXPECT_EQ(TValor("12.340").ComoNumerico().ComoTexto(), "12.340");
  EXPECT_DOUBLE_EQ(TValor("1e3").ComoDouble(), 1000.0);
  EXPECT_TRUE(TValor("true").ComoBool());
  EXPECT_FALSE(TValor("0").ComoBool());
  EXPECT_EQ(TValor("2024-02-29").ComoData(), (TData{2024, 2, 29}));
  // The fraction counts ten-thousandths of a second, so .1234 is 1234 and the .5 below is 5000.
  EXPECT_EQ(TValor("13:45:07.1234").ComoHora(), (THora{13, 45, 7, 1234}));
  EXPECT_EQ(TValor("2024-02-29 13:45:07.5").ComoCarimbo(), (TCarimbo{{2024, 2, 29}, {13, 45, 7, 5000}}));
  EXPECT_THROW(TValor("2023-02-29").ComoData(), EConversao);
  EXPECT_THROW(TValor("x").ComoInt64(), EConversao);
  EXPECT_THROW(TValor("70000").ComoInt16(), EConversao);
}

TEST(TValor, TiposDosConstrutores) {
  EXPECT_EQ(TValor().Tipo(), TTipoValor::tvNulo);
  EXPECT_EQ(TValor(std::int16_t{1}).Tipo(), TTipoValor::tvInt16);
  EXPECT_EQ(TValor(1).Tipo(), TTipoValor::tvInt32);
  EXPECT_EQ(TValor(1LL).Tipo(), TTipoValor::tvInt64);
  // std::int64_t may be long or long long depending on the platform; both must give tvInt64.
  EXPECT_EQ(TValor(std::int64_t{1}).Tipo(), TTipoValor::tvInt64);
  EXPECT_EQ(TValor(1.5).Tipo(), TTipoValor::tvDouble);
  EXPECT_EQ(TValor(true).Tipo(), TTipoValor::tvBooleano);
  // A literal would convert to bool more readily than to std::string, so this guards the choice of
  // constructor.
  EXPECT_EQ(TValor("a").Tipo(), TTipoValor::tvTexto);
  EXPECT_EQ(TValor::BlobBinario("a").Tipo(), TTipoValor::tvBlobBinario);
  EXPECT_THROW(TValor(std::uint64_t{UINT64_MAX}), EConversao);
  EXPECT_TRUE(TValor().EhNulo());
  EXPECT_EQ(TValor().ComoTexto(), "");
  // The shortest decimal text is expected, not the longer binary approximation of 0.1.
  EXPECT_EQ(TValor(0.1).ComoTexto(), "0.1");
  EXPECT_EQ(TValor(0.1).ComoNumerico().ComoTexto(), "0.1");
}

}  // namespace
}  // namespace corvane::fb
