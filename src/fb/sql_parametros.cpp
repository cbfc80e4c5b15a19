/*
 * Scans SQL text once from left to right, building the output text and the list of parameter names
 * together. Each branch recognises one construct at position i, copies or replaces it whole and
 * moves i past it, so markers inside literals, quoted identifiers and comments are not seen as
 * parameters. Nomes gains one entry for each '?' that stands for a position, in text order, which
 * keeps index and position aligned.
 */
#include "fb/sql_parametros.h"

#include <cctype>

#include "support/texto.h"

namespace corvane::fb {

namespace {

bool CaractereDeNome(char c) {
  // The cast is needed because std::isalnum is undefined for negative values, which a plain char
  // can hold for non-ASCII bytes.
  unsigned char u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_' || c == '$';
}

// Brackets close with their counterpart; any other delimiter closes with itself, as in q'!text!'.
char Fecho(char aAbre) {
  switch (aAbre) {
    case '(': return ')';
    case '[': return ']';
    case '{': return '}';
    case '<': return '>';
    default: return aAbre;
  }
}

}  // namespace

TSqlTraduzido TraduzirParametros(std::string_view aSql, bool aTraduzir) {
  TSqlTraduzido r;
  r.Sql.reserve(aSql.size());
  const std::size_t n = aSql.size();
  std::size_t i = 0;
  // Copies from i up to fim and moves i there. An unterminated construct passes n, so the rest of
  // the text is copied as it is.
  auto copiarAte = [&](std::size_t fim) {
    r.Sql.append(aSql.substr(i, fim - i));
    i = fim;
  };
  while (i < n) {
    char c = aSql[i];
    // q'<x>...<x>' alternative string literal (not part of a longer name).
    if ((c == 'q' || c == 'Q') && i + 2 < n && aSql[i + 1] == '\'' &&
        (i == 0 || !CaractereDeNome(aSql[i - 1]))) {
      char fecho = Fecho(aSql[i + 2]);
      std::size_t j = i + 3;
      while (j + 1 < n && !(aSql[j] == fecho && aSql[j + 1] == '\'')) ++j;
      copiarAte(j + 1 < n ? j + 2 : n);
      continue;
    }
    if (c == '\'' || c == '"') {
      // Doubled quote inside is an escaped quote: the scan just continues.
      std::size_t j = i + 1;
      while (j < n) {
        if (aSql[j] == c) {
          if (j + 1 < n && aSql[j + 1] == c) { j += 2; continue; }
          break;
        }
        ++j;
      }
      copiarAte(j < n ? j + 1 : n);
      continue;
    }
    if (c == '-' && i + 1 < n && aSql[i + 1] == '-') {
      // The line break is left for the main loop, which copies it as an ordinary character.
      std::size_t j = aSql.find('\n', i);
      copiarAte(j == std::string_view::npos ? n : j);
      continue;
    }
    if (c == '/' && i + 1 < n && aSql[i + 1] == '*') {
      std::size_t j = aSql.find("*/", i + 2);
      copiarAte(j == std::string_view::npos ? n : j + 2);
      continue;
    }
    if (c == '?') {
      r.Nomes.emplace_back();
      r.Sql += c;
      ++i;
      continue;
    }
    // A colon right after another colon does not start a name, and neither does one with no name
    // character behind it; both are copied as plain text.
    if (aTraduzir && c == ':' && i + 1 < n && CaractereDeNome(aSql[i + 1]) &&
        (i == 0 || aSql[i - 1] != ':')) {
      std::size_t j = i + 1;
      while (j < n && CaractereDeNome(aSql[j])) ++j;
      // A repeated name gets another entry: "a = :x or b = :X" gives two '?' and the names "X",
      // "X".
      std::string nome = Maiusculas(aSql.substr(i + 1, j - i - 1));
      r.Nomes.push_back(std::move(nome));
      r.Sql += '?';
      i = j;
      continue;
    }
    r.Sql += c;
    ++i;
  }
  return r;
}

}  // namespace corvane::fb
