#pragma once
// The download's rules that need no database: the work list of a
// pass, batches of integer keys, the retry queue's file format and the
// advance of the download position over the log numbers read. The thread's
// download (descida.cpp) is built on these; tests drive them directly.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "copy/chave.h"
#include "support/relogio.h"

namespace corvane {

// One (table, key) of a pass: the catalogue index in TabelasCopia and the key
// as SYNC_LOG writes it.
struct TItemRegistro {
  std::int32_t Indice = -1;
  TChave Chave;
  bool operator==(const TItemRegistro&) const = default;
};

// Keys per server query in a batch.
inline constexpr std::size_t kChavesPorLote = 200;
// Log rows read per armed pass; it stops reading at this many waiting keys.
inline constexpr std::int64_t kLinhasPorLeitura = 5000;
// Log rows read per pass outside armed mode: the backlog of a restart or an
// outage is read whole (some 40 MB of memory at most), so a key logged again
// and again in it is applied once, with the row the server has now.
inline constexpr std::int64_t kLinhasPorLeituraLivre = 250000;
// Outside armed mode the batches and groups of a pass share one copy
// transaction, committed after this many keys (a failed one is undone alone).
inline constexpr std::size_t kChavesPorTransacao = 5000;
// A log number that stays invisible this long after a later entry's moment
// belongs to a transaction that never committed.
inline constexpr std::int64_t kSegundosParaPular = 60;

// The work list of one pass: each (table, key) once, the first occurrence
// keeping its place.
class TListaTrabalho {
 public:
  // False when the pair was already in the list.
  bool Acrescentar(std::int32_t aIndice, const TChave& aChave);
  const std::vector<TItemRegistro>& Itens() const { return FItens; }
  std::size_t Tamanho() const { return FItens.size(); }
  bool Vazia() const { return FItens.empty(); }

 private:
  std::vector<TItemRegistro> FItens;
  std::set<std::pair<std::int32_t, std::string>> FVistos;
};

// The chunks of one table for the batch step: positions in the work list.
struct TLoteChaves {
  std::int32_t Indice = -1;
  std::vector<std::size_t> Posicoes;  // into the work list, in list order
  std::vector<std::int64_t> Chaves;   // the same entries' keys as numbers
};

// Groups the entries whose key is an integer (TChave::Numero) and whose table aAceita admits,
// by table (tables in the order of their first entry); a table with fewer
// than two such keys gives nothing; each table's keys go in chunks of at most
// aTamanho in list order. aAceita is asked once per table.
std::vector<TLoteChaves> LotesDeChaves(const std::vector<TItemRegistro>& aItens,
                                       const std::function<bool(std::int32_t)>& aAceita,
                                       std::size_t aTamanho = kChavesPorLote);

// ---- the retry queue file (descida_pendente.txt) ----

inline constexpr const char* kArquivoFilaDescida = "descida_pendente.txt";

// The file's text for a list: one line per entry, "table TAB key CR LF", in
// list order, without repeated (table, key) pairs and without keys holding
// TAB, LF or CR (they could not be read back). aNome gives the table's name
// of an index (entries whose name is empty are left out). No byte-order mark:
// the file gets it when written.
std::string TextoDaFila(const std::vector<TItemRegistro>& aItens,
                        const std::function<std::string(std::int32_t)>& aNome);

// A line of the file read back: the table's name and the key.
struct TLinhaFila {
  std::string Tabela;
  TChave Chave;
};
struct TFilaLida {
  std::vector<TLinhaFila> Linhas;  // lines with a table before a TAB
  std::string Texto;               // every line read, each followed by CR LF
};
// Parses the file's bytes: an optional UTF-8 byte-order mark, lines ended by
// CR LF or LF (a last line without end counts); a line whose TAB is missing
// or first is skipped (but kept in Texto, so an unchanged file is not
// rewritten); the key is everything after the first TAB.
TFilaLida LerTextoDaFila(std::string_view aBytes);

// Brings the file aArquivo in line with aTexto (TextoDaFila): nothing when
// aTexto equals aGravada; otherwise aTexto with a UTF-8 byte-order mark is
// written beside and moved over the file with write-through, or the file is
// deleted when aTexto is empty. aGravada := aTexto on success. Throws
// std::system_error (or std::runtime_error) when the file cannot be written
// or deleted, leaving aGravada as it was.
void GravarTextoDaFila(const std::string& aArquivo, const std::string& aTexto,
                       std::string& aGravada);

// ---- the download position ----

// A run of log numbers skipped as never committed: De to Ate, inclusive.
struct TSaltoRegistro {
  std::int64_t De = 0;
  std::int64_t Ate = 0;
};

// Moves aBaixo over the numbers read (aVistos, each with its MOMENTO), as
// far as it may: aBaixo + 1 read → taken and removed; otherwise the smallest
// number read, when its moment lies more than kSegundosParaPular whole
// seconds from aHoraServidor (either way), closes the gap before it, which
// is reported. Repeats until neither applies.
std::vector<TSaltoRegistro> AvancarPosicao(std::int64_t& aBaixo,
                                           std::map<std::int64_t, TMomento>& aVistos,
                                           TMomento aHoraServidor);

// Whole seconds between two moments, as an absolute value (saturated to
// 32 bits).
std::int32_t SegundosEntre(TMomento a, TMomento b);

}  // namespace corvane
