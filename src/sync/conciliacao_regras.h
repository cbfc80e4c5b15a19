#pragma once
// The reconciliation's SQL pieces and comparisons that need no database: the
// row hash expression computed alike on the server and in the copy, the key
// range condition and the per-key comparison of an armed range.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sync/corvane.h"

namespace corvane {

// Width of a range of key values compared at once.
inline constexpr std::int64_t kLarguraFaixa = 5000;
// Converted text a hash group may hold: one hash() call takes it whole.
inline constexpr std::int64_t kTetoGrupoHash = 20000;
// Width, in values of its column, of the first piece of a table compared
// whole; later pieces aim at kAlvoPecaMs each, up to kTetoLarguraPeca.
inline constexpr std::int64_t kLarguraPeca = 5000;
inline constexpr std::int64_t kAlvoPecaMs = 100;
inline constexpr std::int64_t kTetoLarguraPeca = 320000;
// Journaled keys above which an armed range is skipped.
inline constexpr std::size_t kTetoPendentesFaixa = 1000;
// No range walk under way.
inline constexpr std::int64_t kSemFaixa = INT64_MIN;

// The row hash over the columns (as ColunasDaCopia gives them): BLOB, FLOAT
// and DOUBLE columns left out; each other column as
// "coalesce(cast("COL" as varchar(W) character set octets), '')" (W its byte
// length for CHAR/VARCHAR, at least 1; 40 for every other type) joined by
// " || '|' || " into groups of at most kTetoGrupoHash (sum of W + 1); each
// group as "mod(hash(...), 1000000007)"; groups joined by " + "; "0" with no
// usable column.
std::string ExpressaoHash(const std::vector<TColuna>& aColunas);

// "select count(*), coalesce(sum(E), 0)": the head of a summary query.
std::string CabecaDoResumo(const std::string& aExpressao);

// The range with lower end aDe: "COL >= aDe and COL < aDe + 5000", the
// column quoted.
std::string CondicaoDaFaixa(const std::string& aColuna, std::int64_t aDe);

// A piece of a table compared whole: "COL >= aDe and COL < aDe + aLargura"
// (the column quoted), or "COL >= aDe" when the end would pass the 64-bit
// range.
std::string CondicaoDaPeca(const std::string& aColuna, std::int64_t aDe, std::int64_t aLargura);

// The width of the next piece after one of aLargura that took aMs: scaled
// towards kAlvoPecaMs, at most doubled or cut to an eighth at once, between
// 1 and kTetoLarguraPeca.
std::int64_t ProximaLarguraDaPeca(std::int64_t aLargura, std::uint64_t aMs);

// The keys that differ between two per-key hash lists: present on one side
// only, or with other hashes. In ascending order.
std::vector<std::int64_t> ChavesDivergentes(const std::map<std::int64_t, std::string>& aServidor,
                                            const std::map<std::int64_t, std::string>& aCopia);

}  // namespace corvane
