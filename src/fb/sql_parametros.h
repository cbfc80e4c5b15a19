#pragma once
// Named parameters (":P0", ":NOME") turned into Firebird's positional '?'.
// Pure text processing: string literals ('..', q'{..}'), quoted identifiers
// ("..") and comments (-- and /* */) are copied untouched. A '?' already in
// the text is a position without name.
#include <string>
#include <string_view>
#include <vector>

namespace corvane::fb {

struct TSqlTraduzido {
  std::string Sql;                  // the text with '?' in place of each :NAME
  std::vector<std::string> Nomes;   // per position, the name in upper case ("" for a bare '?')
};

// aTraduzir false (PSQL bodies such as EXECUTE BLOCK, which use :var
// themselves): the text is kept and only bare '?' are counted.
TSqlTraduzido TraduzirParametros(std::string_view aSql, bool aTraduzir = true);

}  // namespace corvane::fb
