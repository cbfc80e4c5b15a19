#pragma once
// A table as the database's own catalogue describes it: its stored columns
// and its primary key. The build, the journal and the upload all ask here,
// so they agree on which columns a table has and how long its texts are.
//
// Each question runs in aTransacao when given (the caller's snapshot), or in
// a transaction of its own otherwise. Database failures raise fb::EFirebird.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

namespace fb {
class TConexao;
class TTransacao;
}  // namespace fb

// A stored column. Texts are measured two ways: a rule that compares a length
// with a text counts characters (Tamanho); what a value takes in a message or
// as octets counts bytes (Bytes, four per character in UTF8).
struct TColuna {
  std::string Nome;
  int16_t Tipo = 0;          // RDB$FIELD_TYPE
  int32_t Tamanho = 0;       // characters of a text column; 0 when not text
  int32_t Bytes = 0;         // RDB$FIELD_LENGTH
  bool Obrigatoria = false;  // declared NOT NULL (on the column or its domain)
};

// Stored (not computed) columns in field order, names trimmed; empty when the
// table does not exist.
std::vector<TColuna> ColunasDaTabela(fb::TConexao& aConexao, std::string_view aTabela,
                                     fb::TTransacao* aTransacao = nullptr);
// Primary-key columns in key order, names trimmed; empty when the table has
// no primary key (or does not exist).
std::vector<std::string> ChavePrimaria(fb::TConexao& aConexao, std::string_view aTabela,
                                       fb::TTransacao* aTransacao = nullptr);
// An integer column type, the kind a code lives in: smallint (7), integer (8)
// or bigint (16). The scale is not read: a NUMERIC kept in one of these types
// answers true as well (the store keeps no code in one).
bool TipoInteiro(int32_t aTipo);
// A column of that name, ignoring case.
bool TemColuna(const std::vector<TColuna>& aColunas, std::string_view aNome);
// The columns' names quoted and joined by ", ", for a select or insert list.
std::string ListaDeColunas(const std::vector<TColuna>& aColunas);

// What the copy's catalogue answered, per table, kept by the worker while
// the copy stands (a test or bench keeps its own).
struct TMemoriaDaCopia {
  std::map<std::string, std::vector<TColuna>> Colunas;
  std::map<std::string, std::vector<std::string>> Chaves;
  std::map<std::string, bool> Existe;
};

}  // namespace corvane
