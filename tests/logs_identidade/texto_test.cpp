// Numbers as a person of the store reads them.
#include "support/texto.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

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

TEST(Utf8Valido, Tabela) {
  const struct {
    std::string Texto;
    bool Valido;
  } casos[] = {
      {"", true},
      {"cópia", true},
      {"\xE2\x82\xAC", true},          // euro sign
      {"\xF0\x9F\x98\x80", true},      // outside the basic plane
      {"c\xF3pia", false},             // Latin-1
      {"\xC3", false},                 // cut in the middle
      {"\x80", false},                 // stray continuation
      {"\xC0\xAF", false},             // overlong
      {"\xE0\x80\xAF", false},         // overlong
      {"\xED\xA0\x80", false},         // surrogate
      {"\xF4\x90\x80\x80", false},     // above U+10FFFF
      {"\xFF\xFE", false},
      {std::string("a\0b", 3), true},  // a control character is still UTF-8
  };
  for (const auto& c : casos) EXPECT_EQ(Utf8Valido(c.Texto), c.Valido) << TextoVisivel(c.Texto);
}

TEST(TextoVisivel, Tabela) {
  const struct {
    std::string Texto;
    std::size_t Max;
    const char* Visivel;
  } casos[] = {
      {"abc", 80, "abc"},
      {"cópia", 80, "cópia"},
      {"c\xF3pia", 80, "c\\xF3pia"},
      {std::string("a\0b\r\n\x1f", 6), 80, "a\\x00b\\x0D\\x0A\\x1F"},
      {"a\\b", 80, "a\\x5Cb"},
      {"abcdef", 3, "abc..."},
      {"\xC3\xA9\xC3\xA9", 3, "\xC3\xA9\xC3\xA9"},  // a character is not cut
  };
  for (const auto& c : casos) EXPECT_EQ(TextoVisivel(c.Texto, c.Max), c.Visivel);
}

TEST(SepararLista, Tabela) {
  using V = std::vector<std::string>;
  const struct {
    std::string Lista;
    V Itens;
  } casos[] = {
      {"", {}},
      {",", {}},
      {",,", {}},
      {" , \t,", {}},
      {"A", {"A"}},
      {"A,B,C", {"A", "B", "C"}},
      {",QTD_ATUAL,QTD_FISCAL,", {"QTD_ATUAL", "QTD_FISCAL"}},  // the catalogue's ",COL," form
      {" A , B ", {"A", "B"}},
      {"A,,B", {"A", "B"}},
      {"A,\r\nB\n", {"A", "B"}},  // control characters trimmed like blanks
      {"NOME COMPLETO,X", {"NOME COMPLETO", "X"}},  // blanks inside an item stay
      {"a,A", {"a", "A"}},  // case kept, repeats kept
      {"A;B", {"A;B"}},  // only commas separate
  };
  for (const auto& c : casos) EXPECT_EQ(SepararLista(c.Lista), c.Itens) << c.Lista;
}

}  // namespace
}  // namespace corvane
