/*
 * Reads a table's stored columns and primary key from Firebird's system tables into plain vectors.
 * ColunasDaTabela and ChavePrimaria each run one query, while TemColuna and ListaDeColunas work on
 * a vector already read and do not touch the database.
 */
#include "copy/colunas.h"

#include "fb/comando.h"
#include "fb/conexao.h"
#include "support/sql_texto.h"
#include "support/texto.h"

namespace corvane {

namespace {

// A text's length in characters; a database of an old format may leave
// RDB$CHARACTER_LENGTH empty, and then its texts are one byte a character.
const char* const kColunas =
    "select trim(rf.RDB$FIELD_NAME), f.RDB$FIELD_TYPE, "
    "case when f.RDB$FIELD_TYPE in (14, 37) then coalesce(f.RDB$CHARACTER_LENGTH, "
    "f.RDB$FIELD_LENGTH) else 0 end, coalesce(f.RDB$FIELD_LENGTH, 0), "
    "coalesce(rf.RDB$NULL_FLAG, f.RDB$NULL_FLAG, 0) from RDB$RELATION_FIELDS rf join RDB$FIELDS f "
    "on f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE where rf.RDB$RELATION_NAME = :T and "
    "f.RDB$COMPUTED_BLR is null order by rf.RDB$FIELD_POSITION";

// Ordered by position in the key, not in the table: a key declared as (B, A) gives B first, the
// order in which the parts of a TChave are joined.
const char* const kChave =
    "select trim(s.RDB$FIELD_NAME) from RDB$RELATION_CONSTRAINTS rc join RDB$INDEX_SEGMENTS s on "
    "s.RDB$INDEX_NAME = rc.RDB$INDEX_NAME where rc.RDB$RELATION_NAME = :T and "
    "rc.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY' order by s.RDB$FIELD_POSITION";

}  // namespace

std::vector<TColuna> ColunasDaTabela(fb::TConexao& aConexao, std::string_view aTabela,
                                     fb::TTransacao* aTransacao) {
  std::vector<TColuna> r;
  fb::TComando q(aConexao, aTransacao, kColunas);
  // Compared exactly with the catalogue's name, so a name in the wrong case gives an empty result,
  // not an error.
  q.Definir("T", std::string(aTabela));
  q.Abrir();
  // Fields are read by position, so this list and the select list of kColunas must change
  // together.
  while (q.Proximo())
    r.push_back({.Nome = Aparar(q.Campo(std::size_t{0}).ComoTexto()),
                 .Tipo = q.Campo(std::size_t{1}).ComoInt16(),
                 .Tamanho = q.Campo(std::size_t{2}).ComoInt32(),
                 .Bytes = q.Campo(std::size_t{3}).ComoInt32(),
                 .Obrigatoria = q.Campo(std::size_t{4}).ComoInt32() != 0});
  return r;
}

std::vector<std::string> ChavePrimaria(fb::TConexao& aConexao, std::string_view aTabela,
                                       fb::TTransacao* aTransacao) {
  std::vector<std::string> r;
  fb::TComando q(aConexao, aTransacao, kChave);
  q.Definir("T", std::string(aTabela));
  q.Abrir();
  while (q.Proximo()) r.push_back(Aparar(q.Campo(std::size_t{0}).ComoTexto()));
  return r;
}

bool TipoInteiro(int32_t aTipo) { return aTipo == 7 || aTipo == 8 || aTipo == 16; }

// Ignores case, unlike the table name in the queries above.
bool TemColuna(const std::vector<TColuna>& aColunas, std::string_view aNome) {
  for (const auto& c : aColunas)
    if (IguaisSemCaixa(c.Nome, aNome)) return true;
  return false;
}

// Quoting keeps names that are reserved words usable; no columns give an empty text.
std::string ListaDeColunas(const std::vector<TColuna>& aColunas) {
  std::string r;
  for (const auto& c : aColunas) {
    if (!r.empty()) r += ", ";
    r += Aspas(c.Nome);
  }
  return r;
}

}  // namespace corvane
