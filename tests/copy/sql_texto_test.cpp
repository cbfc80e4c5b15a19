/*
 * Checks the helpers that put names and values into SQL text, which double inner quotes, number
 * parameters and shorten UTF-8 text without splitting a character.
 */
#include "support/sql_texto.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// The same input in its two forms: each form doubles only the quote character that surrounds it
// and leaves the other kind alone.
struct CasoCitacao {
  const char* Entrada;
  const char* Aspas;
  const char* TextoSql;
};

TEST(SqlTexto, CitacaoDobraAAspaInterna) {
  const CasoCitacao casos[] = {
      {"VENDAS_MASTER", "\"VENDAS_MASTER\"", "'VENDAS_MASTER'"},
      {"", "\"\"", "''"},
      {"SC$COMMIT", "\"SC$COMMIT\"", "'SC$COMMIT'"},
      // A name can never close its quote: the inner quote is doubled.
      {"A\"B", "\"A\"\"B\"", "'A\"B'"},
      {"x\" OR 1=1 --", "\"x\"\" OR 1=1 --\"", "'x\" OR 1=1 --'"},
      {"D'AVILA", "\"D'AVILA\"", "'D''AVILA'"},
      {"''", "\"''\"", "''''''"},
      {"ação", "\"ação\"", "'ação'"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(Aspas(c.Entrada), c.Aspas) << c.Entrada;
    EXPECT_EQ(TextoSql(c.Entrada), c.TextoSql) << c.Entrada;
  }
}

TEST(SqlTexto, DentroDoTextoSqlDobraSemCercar) {
  const struct {
    const char* Entrada;
    const char* Esperado;
  } casos[] = {
      {"VENDAS", "VENDAS"}, {"", ""}, {"D'AVILA", "D''AVILA"}, {"'", "''"}, {"A\"B", "A\"B"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(DentroDoTextoSql(c.Entrada), c.Esperado) << c.Entrada;
    // Adding the outer quotes by hand must give exactly TextoSql, so a piece can be placed inside
    // a longer literal.
    EXPECT_EQ("'" + DentroDoTextoSql(c.Entrada) + "'", TextoSql(c.Entrada)) << c.Entrada;
  }
}

TEST(SqlTexto, ListaDeParametros) {
  EXPECT_EQ(ListaDeParametros("P", 0), "");
  EXPECT_EQ(ListaDeParametros("P", 1), ":P0");
  EXPECT_EQ(ListaDeParametros("K", 3), ":K0, :K1, :K2");
}

TEST(SqlTexto, InicioUtf8NuncaCortaUmCaractere) {
  EXPECT_EQ(InicioUtf8("abc", 2), "ab");
  // The limit counts characters, not bytes: the two characters kept here take three bytes.
  EXPECT_EQ(InicioUtf8("ação", 2), "aç");
  EXPECT_EQ(InicioUtf8("ação", 10), "ação");
  EXPECT_EQ(InicioUtf8("", 3), "");
}

}  // namespace
}  // namespace corvane
