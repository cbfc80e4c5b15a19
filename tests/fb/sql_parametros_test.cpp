#include "fb/sql_parametros.h"

#include <gtest/gtest.h>

namespace corvane::fb {
namespace {

struct TCaso {
  const char* Entrada;
  const char* Sql;
  std::vector<std::string> Nomes;
  bool Traduzir = true;
};

class TraducaoDeParametros : public ::testing::TestWithParam<TCaso> {};

TEST_P(TraducaoDeParametros, TextoENomes) {
  const TCaso& c = GetParam();
  TSqlTraduzido t = TraduzirParametros(c.Entrada, c.Traduzir);
  EXPECT_EQ(t.Sql, c.Sql);
  EXPECT_EQ(t.Nomes, c.Nomes);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, TraducaoDeParametros,
    ::testing::Values(
        TCaso{"select 1 from rdb$database", "select 1 from rdb$database", {}},
        TCaso{"select * from T where A = :P0 and B = :p1", "select * from T where A = ? and B = ?", {"P0", "P1"}},
        // one name filling several positions
        TCaso{"update T set A = :V where B = :V or C = :W", "update T set A = ? where B = ? or C = ?", {"V", "V", "W"}},
        // names inside literals, quoted identifiers and comments are text
        TCaso{"select ':X', \"a:Y\" from T where A = :Z", "select ':X', \"a:Y\" from T where A = ?", {"Z"}},
        TCaso{"select 'it''s :X' from T where A=:A", "select 'it''s :X' from T where A=?", {"A"}},
        TCaso{"select 1 -- :X here\nfrom T where A=:A", "select 1 -- :X here\nfrom T where A=?", {"A"}},
        TCaso{"select /* :X\n :Y */ 1 from T where A=:A", "select /* :X\n :Y */ 1 from T where A=?", {"A"}},
        TCaso{"select q'{it's :X}' from T where A=:A", "select q'{it's :X}' from T where A=?", {"A"}},
        TCaso{"select \"col\"\"x:Q\" from T", "select \"col\"\"x:Q\" from T", {}},
        // names with digits, underscore and $
        TCaso{"insert into T values (:COD_1, :a$b)", "insert into T values (?, ?)", {"COD_1", "A$B"}},
        // a bare '?' is a position without name
        TCaso{"select * from T where A = ? and B = :B", "select * from T where A = ? and B = ?", {"", "B"}},
        // '::' and a lone ':' are not parameters
        TCaso{"select a :: b, ':' from T", "select a :: b, ':' from T", {}},
        // a literal that never ends is kept as it is
        TCaso{"select 'abc :X", "select 'abc :X", {}},
        // PSQL bodies untouched when translation is off
        TCaso{"execute block returns (r int) as declare v int; begin v = 1; r = :v; suspend; end",
              "execute block returns (r int) as declare v int; begin v = 1; r = :v; suspend; end",
              {},
              false},
        TCaso{"execute block (x int = ?) returns (r int) as begin r = :x; suspend; end",
              "execute block (x int = ?) returns (r int) as begin r = :x; suspend; end",
              {""},
              false}));

}  // namespace
}  // namespace corvane::fb
