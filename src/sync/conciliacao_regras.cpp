/*
 * Builds the SQL texts that let two databases be summarised alike, and works out piece widths and
 * differing keys from the values handed in, with no state or connection of its own. A caller joins
 * the row expression to the summary head and adds a range or piece condition. Both sides need the
 * same column list, or equal rows would give different sums.
 */
#include "sync/conciliacao_regras.h"

#include <fmt/format.h>

#include <algorithm>

#include "support/sql_texto.h"

namespace corvane {

std::string ExpressaoHash(const std::vector<TColuna>& aColunas) {
  std::vector<std::string> grupos;
  std::string grupo;
  std::int64_t soma = 0;
  for (const auto& c : aColunas) {
    if (c.Tipo == 261 || c.Tipo == 10 || c.Tipo == 27) continue;
    std::int64_t w = 40;
    if (c.Tipo == 14 || c.Tipo == 37) w = c.Bytes < 1 ? 1 : c.Bytes;
    // The + 1 stands for the separator. At width 40 a column counts 41, so 487 of them (19967) fit
    // in one group and the next opens another.
    if (!grupo.empty() && soma + w + 1 > kTetoGrupoHash) {
      grupos.push_back(std::move(grupo));
      grupo.clear();
      soma = 0;
    }
    if (!grupo.empty()) grupo += " || '|' || ";
    grupo += fmt::format("coalesce(cast({} as varchar({}) character set octets), '')", Aspas(c.Nome), w);
    soma += w + 1;
  }
  if (!grupo.empty()) grupos.push_back(std::move(grupo));
  if (grupos.empty()) return "0";
  std::string e;
  for (const auto& g : grupos) {
    if (!e.empty()) e += " + ";
    e += "mod(hash(" + g + "), 1000000007)";
  }
  return e;
}

std::string CabecaDoResumo(const std::string& aExpressao) {
  return "select count(*), coalesce(sum(" + aExpressao + "), 0)";
}

std::string CondicaoDaFaixa(const std::string& aColuna, std::int64_t aDe) {
  const std::string c = Aspas(aColuna);
  return fmt::format("{} >= {} and {} < {}", c, aDe, c, aDe + kLarguraFaixa);
}

std::string CondicaoDaPeca(const std::string& aColuna, std::int64_t aDe, std::int64_t aLargura) {
  const std::string c = Aspas(aColuna);
  // Compares before adding, because the sum itself would overflow.
  if (aDe > INT64_MAX - aLargura) return fmt::format("{} >= {}", c, aDe);
  return fmt::format("{} >= {} and {} < {}", c, aDe, c, aDe + aLargura);
}

std::int64_t ProximaLarguraDaPeca(std::int64_t aLargura, std::uint64_t aMs) {
  const double ms = aMs < 1 ? 1.0 : static_cast<double>(aMs);
  double nova = static_cast<double>(aLargura) * static_cast<double>(kAlvoPecaMs) / ms;
  // From width 5000, a piece of 50 ms gives 10000; one of 10 ms would give 50000 but is held at
  // 10000, and one of 2000 ms would give 250 but is held at 625.
  nova = std::clamp(nova, static_cast<double>(aLargura) / 8, static_cast<double>(aLargura) * 2);
  return std::clamp(static_cast<std::int64_t>(nova), std::int64_t{1}, kTetoLarguraPeca);
}

std::vector<std::int64_t> ChavesDivergentes(const std::map<std::int64_t, std::string>& aServidor,
                                            const std::map<std::int64_t, std::string>& aCopia) {
  std::vector<std::int64_t> chaves;
  auto s = aServidor.begin();
  auto c = aCopia.begin();
  while (s != aServidor.end() || c != aCopia.end()) {
    // Both maps are walked in key order, so the smaller key is missing on the other side.
    if (c == aCopia.end() || (s != aServidor.end() && s->first < c->first)) {
      chaves.push_back(s->first);
      ++s;
    } else if (s == aServidor.end() || c->first < s->first) {
      chaves.push_back(c->first);
      ++c;
    } else {
      if (s->second != c->second) chaves.push_back(s->first);
      ++s;
      ++c;
    }
  }
  return chaves;
}

}  // namespace corvane
