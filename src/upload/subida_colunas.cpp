// Column and key lists of the tables that go up, read once per object.
#include <fmt/format.h>

#include <set>

#include "copy/catalogo.h"
#include "support/sql_texto.h"
#include "support/texto.h"
#include "upload/subida_estado.h"

namespace corvane {

namespace {

const char* const kColunasDaTabela =
    "select trim(rf.RDB$FIELD_NAME), f.RDB$FIELD_TYPE, coalesce(rf.RDB$NULL_FLAG, f.RDB$NULL_FLAG, 0), "
    "coalesce(f.RDB$CHARACTER_LENGTH, 0) from RDB$RELATION_FIELDS rf join RDB$FIELDS f on f.RDB$FIELD_NAME = "
    "rf.RDB$FIELD_SOURCE where rf.RDB$RELATION_NAME = :T and f.RDB$COMPUTED_BLR is null order by "
    "rf.RDB$FIELD_POSITION";

}  // namespace

const std::vector<TColunaSubida>& TSubidaEstado::Colunas(const std::string& aTabela, bool aTodas) {
  auto& cache = aTodas ? FColunasTodas : FColunas;
  if (auto i = cache.find(aTabela); i != cache.end()) return i->second;
  std::set<std::string> noServidor;
  {
    auto q = Abrir(FServ, FTx, kColunasDaTabela, {{"T", aTabela}});
    while (q->Proximo()) noServidor.insert(Aparar(q->Campo(std::size_t{0}).ComoTexto()));
  }
  std::string excluir;
  if (!aTodas) {
    const int32_t c = IndiceCatalogo(aTabela);
    if (c >= 0) excluir = Maiusculas(TabelasCopia[c].Excluir);
  }
  std::vector<TColunaSubida> r;
  auto q = Abrir(FLocal, FLeLocal, kColunasDaTabela, {{"T", aTabela}});
  while (q->Proximo()) {
    TColunaSubida c;
    c.Nome = Aparar(q->Campo(std::size_t{0}).ComoTexto());
    c.Tipo = q->Campo(1).ComoInt16();
    c.Obrigatoria = q->Campo(2).ComoInt32() == 1;
    c.Tamanho = q->Campo(3).ComoInt32();
    if (!noServidor.count(c.Nome)) continue;
    if (!aTodas && !c.Obrigatoria && excluir.find("," + Maiusculas(c.Nome) + ",") != std::string::npos)
      continue;
    r.push_back(std::move(c));
  }
  if (r.empty()) throw ESubidaLocal(fmt::format("{} nao existe no servidor ou na copia", aTabela));
  return cache.emplace(aTabela, std::move(r)).first->second;
}

const std::vector<std::string>& TSubidaEstado::Chave(const std::string& aTabela) {
  if (auto i = FChaves.find(aTabela); i != FChaves.end()) return i->second;
  std::vector<std::string> r;
  auto q =
      Abrir(FLocal, FLeLocal,
            "select trim(s.RDB$FIELD_NAME) from RDB$RELATION_CONSTRAINTS rc join RDB$INDEX_SEGMENTS s on "
            "s.RDB$INDEX_NAME = rc.RDB$INDEX_NAME where rc.RDB$RELATION_NAME = :T and rc.RDB$CONSTRAINT_TYPE "
            "= 'PRIMARY KEY' order by s.RDB$FIELD_POSITION",
            {{"T", aTabela}});
  while (q->Proximo()) r.push_back(Aparar(q->Campo(std::size_t{0}).ComoTexto()));
  return FChaves.emplace(aTabela, std::move(r)).first->second;
}

const std::vector<std::string>& TSubidaEstado::Comparaveis(const std::string& aTabela) {
  if (auto i = FComparaveis.find(aTabela); i != FComparaveis.end()) return i->second;
  std::vector<std::string> r;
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
                                                       const std::string& aChave) {
  const auto& k = Chave(aTabela);
  std::vector<std::string> valores = SepararChave(aChave);
  if (k.empty() || valores.size() != k.size())
    throw ESubidaLocal(fmt::format("a chave {} de {} nao casa com a chave da tabela", aChave, aTabela));
  return valores;
}

}  // namespace corvane
