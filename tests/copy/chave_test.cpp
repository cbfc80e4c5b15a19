// The key as the logs write it, read once: its parts, its number and whether
// it fits a table's key columns.
#include "copy/chave.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane {
namespace {

// One character with code 31, held as a std::string so that "1" + US joins text instead of trying
// to add two pointers.
const std::string US(1, '\x1f');

// The number of parts is the number of separators plus one. An empty text thus has one empty part,
// and "a" with a trailing separator has two; keeping those empty parts is what lets DasPartes
// rebuild the same text.
TEST(Chave, PartesNoCaractere31) {
  struct TCaso {
    std::string Chave;
    std::vector<std::string> Partes;
  };
  const TCaso casos[] = {
      {"42", {"42"}},
      {"1" + US + "65" + US + "3", {"1", "65", "3"}},
      {"1" + US + "65" + US, {"1", "65", ""}},
      {"", {""}},
      {"*", {"*"}},
      {"a" + US, {"a", ""}},
      {US + "b", {"", "b"}},
      {US, {"", ""}},
      {"x\ty", {"x\ty"}},  // only 31 separates
  };
  for (const auto& c : casos) {
    const TChave chave(c.Chave);
    EXPECT_EQ(chave.Partes(), c.Partes) << c.Chave;
    // Parte(i) is called below for every expected part, so a different count has to stop the test
    // first.
    ASSERT_EQ(chave.Tamanho(), c.Partes.size()) << c.Chave;
    for (std::size_t i = 0; i < c.Partes.size(); ++i) EXPECT_EQ(chave.Parte(i), c.Partes[i]) << c.Chave;
    // The text comes back as it was read, and so does a key made of its parts.
    EXPECT_EQ(chave.Texto(), c.Chave);
    EXPECT_EQ(TChave::DasPartes(c.Partes).Texto(), c.Chave);
    EXPECT_EQ(chave.Todas(), c.Chave == "*") << c.Chave;
  }
}

// NumeroDecimal and Numero accept one optional sign and digits over the whole text, within 64
// bits; leading zeros are fine. NumeroAparado first trims both ends and then applies the same
// rule, so " -7 " gives -7 but "4 2" still gives nothing.
TEST(Chave, NumeroSoComDigitos) {
  struct TCaso {
    std::string Texto;
    std::optional<std::int64_t> Valor;
    std::optional<std::int64_t> Aparado;  // blanks around allowed
  };
  const TCaso casos[] = {
      {"0", 0, 0},
      {"17", 17, 17},
      {"-5", -5, -5},
      {"+8", 8, 8},
      {"2000000001", 2000000001, 2000000001},
      {"9223372036854775807", INT64_MAX, INT64_MAX},
      {"-9223372036854775808", INT64_MIN, INT64_MIN},
      {"9223372036854775808", std::nullopt, std::nullopt},
      {"-9223372036854775809", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
      {" 1", std::nullopt, 1},
      {"1 ", std::nullopt, 1},
      {" -7 ", std::nullopt, -7},
      {"4 2", std::nullopt, std::nullopt},
      {"12a", std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
      {"12" + US + "3", std::nullopt, std::nullopt},
      {"1" + US + "2", std::nullopt, std::nullopt},
      {"12" + US, std::nullopt, 12},  // the separator is trimmed as a blank
      {"+-1", std::nullopt, std::nullopt},
      {"-+1", std::nullopt, std::nullopt},
      {"--1", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"007", 7, 7},
      {"*", std::nullopt, std::nullopt},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(NumeroDecimal(c.Texto), c.Valor) << c.Texto;
    const TChave chave(c.Texto);
    EXPECT_EQ(chave.Numero(), c.Valor) << c.Texto;
    EXPECT_EQ(chave.NumeroAparado(), c.Aparado) << c.Texto;
    // A one-part key's only part is the whole text.
    if (chave.Tamanho() == 1) {
      // The condition matters for "12" with a trailing separator: its first part alone reads as
      // 12, while the whole text is not a number.
      EXPECT_EQ(chave.NumeroDaParte(0), c.Valor) << c.Texto;
    }
  }
}

TEST(Chave, NumeroDeCadaParte) {
  // Parts are read strictly, without trimming, so " 3" gives no number although NumeroAparado
  // would accept that text on its own.
  const TChave chave("1" + US + "x" + US + " 3" + US + "-9223372036854775808");
  EXPECT_EQ(chave.Numero(), std::nullopt);
  EXPECT_EQ(chave.NumeroDaParte(0), 1);
  EXPECT_EQ(chave.NumeroDaParte(1), std::nullopt);
  EXPECT_EQ(chave.NumeroDaParte(2), std::nullopt);
  EXPECT_EQ(chave.NumeroDaParte(3), INT64_MIN);
}

TEST(Chave, DoNumero) {
  for (std::int64_t n : {std::int64_t{0}, std::int64_t{42}, std::int64_t{-3}, INT64_MAX, INT64_MIN}) {
    const TChave chave = TChave::DoNumero(n);
    EXPECT_EQ(chave.Texto(), std::to_string(n));
    EXPECT_EQ(chave.Numero(), n);
    EXPECT_EQ(chave, TChave(std::to_string(n)));
  }
}

TEST(Chave, ComparaPeloTexto) {
  EXPECT_EQ(TChave("10"), TChave(std::string("10")));
  EXPECT_NE(TChave("10"), TChave(" 10"));
  // Order is that of the characters, not of the numbers: '1' comes before '9', so 10 sorts before
  // 9.
  EXPECT_LT(TChave("10"), TChave("9"));
  EXPECT_EQ(TChave(), TChave(""));
  EXPECT_EQ(TChave().Tamanho(), 1u);
}

TEST(Chave, CabeNaTabela) {
  // Column type codes as the column reader reports them: SMALLINT, INTEGER, BIGINT and VARCHAR.
  const std::int16_t S = 7, I = 8, B = 16, T = 37;
  struct TCaso {
    std::string Chave;
    std::vector<std::int16_t> Tipos;
    bool Cabe;
  };
  const TCaso casos[] = {
      {"42", {I}, true},
      {"-42", {I}, true},
      {"1" + US + "65" + US + "A1", {I, I, T}, true},
      {"abc", {I}, false},
      {"", {I}, false},
      {" 42 ", {I}, true},
      {"1" + US + " 42 ", {I, I}, true},
      {"4 2", {I}, false},
      {"1.5", {I}, false},
      {"2147483648", {I}, false},
      {"2147483647", {I}, true},
      {"32768", {S}, false},
      {"-32768", {S}, true},
      {"9223372036854775808", {B}, false},
      {"9223372036854775807", {B}, true},
      {"1" + US + "2", {I}, false},
      {"1", {I, I}, false},
      {"cópia", {T}, true},
      {"c\xF3pia", {T}, false},
      {"", {T}, true},
      {"12" + US + "\xFF", {I, T}, false},
      {"12" + US + "2147483648", {I, I}, false},
  };
  // A key fits when it has exactly one part per column and each part suits its column. Integer
  // parts may have blanks around them but must be within the column's range, so 32768 fails for S
  // and would pass for I. Text parts must be valid UTF-8: a lone F3 byte followed by "pia" is not,
  // while an empty text is accepted.
  for (const auto& c : casos) EXPECT_EQ(TChave(c.Chave).Cabe(c.Tipos), c.Cabe) << c.Chave;
}

}  // namespace
}  // namespace corvane
