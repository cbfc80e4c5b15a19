// Column and key lists of the tables that go up, read once per object.
#include <fmt/format.h>

#include <set>

#include "copy/catalogo.h"
#include "copy/colunas.h"
#include "copy/politica.h"
#include "support/sql_texto.h"
#include "support/texto.h"
#include "upload/subida_estado.h"

namespace corvane {

// Works out which columns, key and comparable columns of a table the upload uses, and keeps the
// answers in maps of the object, so a repeated call returns the same stored list. A column list
// follows the copy's columns in the copy's order, less those the server lacks. Colunas feeds
// Comparaveis, and Chave feeds ValoresDaChave. A table left with no column raises before anything
// is stored, so the next call reads it again.
const std::vector<TColuna>& TSubidaEstado::Colunas(const std::string& aTabela, bool aTodas) {
  auto& cache = aTodas ? FColunasTodas : FColunas;
  if (auto i = cache.find(aTabela); i != cache.end()) return i->second;
  std::set<std::string> noServidor;
  for (auto& c : ColunasDaTabela(FServ, aTabela, &FTx)) noServidor.insert(std::move(c.Nome));
  std::string excluir;
  if (!aTodas) {
    const int32_t c = IndiceCatalogo(aTabela);
    if (c >= 0) excluir = TabelasCopia[c].Excluir;
  }
  std::vector<TColuna> r;
  for (auto& c : ColunasDaTabela(FLocal, aTabela, &FLeLocal)) {
    if (!noServidor.count(c.Nome)) continue;
    // A mandatory column stays even when the exclusion list names it; aTodas skips the list
    // altogether.
    if (!aTodas && !c.Obrigatoria && NaLista(excluir, c.Nome)) continue;
    r.push_back(std::move(c));
  }
  if (r.empty()) throw ESubidaLocal(fmt::format("{} nao existe no servidor ou na copia", aTabela));
  return cache.emplace(aTabela, std::move(r)).first->second;
}

const std::vector<std::string>& TSubidaEstado::Chave(const std::string& aTabela) {
  if (auto i = FChaves.find(aTabela); i != FChaves.end()) return i->second;
  std::vector<std::string> r = ChavePrimaria(FLocal, aTabela, &FLeLocal);
  return FChaves.emplace(aTabela, std::move(r)).first->second;
}

const std::vector<std::string>& TSubidaEstado::Comparaveis(const std::string& aTabela) {
  if (auto i = FComparaveis.find(aTabela); i != FComparaveis.end()) return i->second;
  std::vector<std::string> r;
  // Starts from the filtered list, so a comparison never asks the server for a column it lacks.
  for (const auto& c : Colunas(aTabela, false))
    if (ColunaGuardavel(c.Nome, c.Tipo, c.Tamanho)) r.push_back(c.Nome);
  return FComparaveis.emplace(aTabela, std::move(r)).first->second;
}

fb::TValor TSubidaEstado::ValorNoServidor(const std::string& aTabela, const std::string& aColuna,
                                          int64_t aServidor) {
  return Valor(FServ, FTx, "select " + Aspas(aColuna) + " from " + Aspas(aTabela) + " where CODIGO = :C",
               {{"C", aServidor}});
}

std::vector<std::string> TSubidaEstado::ValoresDaChave(const std::string& aTabela,
                                                       const TChave& aChave) {
  const auto& k = Chave(aTabela);
  std::vector<std::string> valores = aChave.Partes();
  // A table without a primary key is refused too; with a two-column key, a journaled key of one
  // part raises.
  if (k.empty() || valores.size() != k.size())
    throw ESubidaLocal(fmt::format("a chave {} de {} nao casa com a chave da tabela", aChave.Texto(), aTabela));
  return valores;
}

}  // namespace corvane
