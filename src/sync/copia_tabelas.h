#pragma once
// The table-copy machinery: what the build, the download and the
// reconciliation share to move the rows of a catalogued table from the store
// server into the copy. Column lists, key columns, presence on both sides,
// the WHERE clauses of each class, the writing of rows, the synthesis of
// balances, counts and the reload of one table.
//
// Everything takes its connections and transactions explicitly, so it can
// be used (and tested) without the worker thread. One object per worker:
// it holds references to the connections and to the three caches the
// thread keeps (emptied whenever the copy is closed or the profile or the
// server's migration book changes); it owns neither.
//
// Catalogue rows are given by their index in TabelasCopia (the catalogue in
// force). Database failures raise fb::EFirebird; the caller decides what a
// failure means. Questions asked of the server in aLeitura (a read-committed,
// read-only transaction) commit it afterwards, also on failure, so it never
// stays open between steps.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "copy/colunas.h"
#include "fb/valor.h"
#include "sync/corvane.h"

namespace corvane {

namespace fb {
class TComando;
class TConexao;
class TTransacao;
}  // namespace fb

// The caches of the worker: by table name (columns, keys) and by catalogue
// name (presence on both sides).
class TCopiaDeTabelas {
 public:
  TCopiaDeTabelas(fb::TConexao& aServidor, fb::TTransacao& aLeitura, fb::TConexao& aCopia,
                  TMemoriaDaCopia& aMemoria);

  // The balance synthesis leaves out the server rows this copy's own
  // uploads created while the copy is armed (they are still local rows in
  // the copy): NoId and CopiaId name them in SYNC_SUBIDA_MAPA.
  bool Armada = false;
  std::string NoId;
  std::string CopiaId;
  // Rows per copy transaction when the writing owns its transaction.
  std::int64_t LinhasPorTransacao = 2000;
  // Rows written per round trip at most (several inserts in one EXECUTE
  // BLOCK); 1 writes one statement per row.
  int LinhasPorIda = 64;
  // GravarLinhas reads the server on a thread of its own while the calling
  // thread writes the copy (each connection still used by one thread at a
  // time), and sends its batches without asking for their row counts;
  // CopiarTabela has the server send short UTF8 text and binary blobs as
  // text fields, which need no blob reads. Off, the rows are read and
  // written in turn and every blob is read as a blob.
  bool Adiantada = true;

  // The copy's stored columns that the server also has, in the copy's field
  // order, less the catalogue row's Excluir (a NOT NULL one stays, with a
  // warning). Cached.
  const std::vector<TColuna>& ColunasDaCopia(const std::string& aTabela);
  // Primary-key columns in the copy, in key order. Cached.
  const std::vector<std::string>& ChavesDaTabela(const std::string& aTabela);
  // The table, and its master if it has one, are tables on both sides.
  // Cached by catalogue name.
  bool ExisteNosDois(std::int32_t aIndice);

  // " from T [join master] [where filter and (condition)]" on the server.
  std::string DeOndeCopiar(std::int32_t aIndice, const std::string& aCondicao) const;
  // " where class filter and (condition)" in the copy, or empty.
  std::string OndeNaCopia(std::int32_t aIndice, const std::string& aCondicao) const;

  // A table followed by one integer key column (not for balances,
  // documents or detail tables); aColuna receives its name.
  bool ChaveNumerica(std::int32_t aIndice, std::string& aColuna);
  // The smallest key >= aDesde on either side; INT64_MIN when neither has one.
  std::int64_t MenorChaveDesde(std::int32_t aIndice, const std::string& aColuna,
                               std::int64_t aDesde);

  // Writes every row of aOrigem (an open query on the server whose fields
  // are aColunas, in that order) into the copy: plain inserts, or
  // update-or-insert matching the key with aAtualizar. Inside aNaCopia when
  // given (not committed here); otherwise in transactions of its own,
  // committed every LinhasPorTransacao rows and at the end, rolled back on
  // failure. Result: rows written.
  std::int64_t GravarLinhas(fb::TComando& aOrigem, const std::string& aTabela, bool aAtualizar,
                            const std::vector<TColuna>& aColunas,
                            fb::TTransacao* aNaCopia = nullptr);
  // Copies the rows of a catalogued table that pass its filter (and
  // aCondicao) as read in aServidor; plain inserts. Result: rows written.
  std::int64_t CopiarTabela(std::int32_t aIndice, fb::TTransacao& aServidor,
                            const std::string& aCondicao, fb::TTransacao* aNaCopia = nullptr);
  // Writes the balance rows of a ccSaldo table (all clients, or aCliente
  // when >= 1, whose old synthesized rows are deleted first) with new codes
  // below every code already in the table. Result: rows written.
  std::int64_t SintetizarSaldo(std::int32_t aIndice, fb::TTransacao& aServidor,
                               std::int32_t aCliente, fb::TTransacao* aNaCopia = nullptr);
  // The same for several clients at once (all of them when aClientes is
  // empty), in one copy transaction.
  std::int64_t SintetizarSaldos(std::int32_t aIndice, fb::TTransacao& aServidor,
                                const std::vector<std::int32_t>& aClientes, fb::TTransacao* aNaCopia = nullptr);
  // Rows the copy should get from the server (synthesized rows for a
  // balance table).
  std::int64_t ContarNoServidor(std::int32_t aIndice, fb::TTransacao& aServidor);
  // Rows of the table in the copy under its class condition.
  std::int64_t ContarNaCopia(std::int32_t aIndice);
  // Replaces the table's rows (under its class condition and aCondicao) by
  // the server's, in one copy transaction and one server snapshot: the
  // delete and the new rows become visible together. Logs "tabela
  // recarregada". Result: rows written.
  std::int64_t RecarregarTabela(std::int32_t aIndice, const std::string& aCondicao);

  // The copy's connection (for callers that add statements of their own).
  fb::TConexao& Copia() { return FCopia; }

  // A blob column (Coluna) whose short values come in an extra field of the
  // query (Extra, null when the value is long or null).
  struct TBlobEmLinha {
    std::size_t Coluna = 0;
    std::size_t Extra = 0;
    bool Texto = true;
  };
  // The select list of aColunas of aTabela in which short blobs also come
  // as text in extra fields after the columns (aEmLinha says where each
  // goes); the plain list when the table has no such blob.
  std::string ListaComBlobsEmLinha(const std::string& aTabela, const std::vector<TColuna>& aColunas,
                                   std::vector<TBlobEmLinha>& aEmLinha);
  // A row read with that list made one of aColunas values: the short blobs
  // in their columns, the extra fields gone.
  static void BlobsNoLugar(std::vector<fb::TValor>& aLinha, const std::vector<TBlobEmLinha>& aEmLinha,
                           std::size_t aColunas);

 private:
  std::int64_t Gravar(fb::TComando& aOrigem, const std::string& aTabela, bool aAtualizar,
                      const std::vector<TColuna>& aColunas, fb::TTransacao* aNaCopia,
                      const std::vector<TBlobEmLinha>& aEmLinha);
  std::int64_t ValorNoServidor(const std::string& aSql);
  fb::TConexao& FServidor;
  fb::TTransacao& FLeitura;
  fb::TConexao& FCopia;
  TMemoriaDaCopia& FMemoria;
};

// Rows written into one table of the copy, several per round trip: a batch
// of n rows goes as one EXECUTE BLOCK with n statements whose parameters
// take the columns' own types; the rows that do not fill a batch go one
// statement each. Holds at most one batch of values. Every column listed is
// either a parameter (its value given per row) or a fixed SQL expression.
// A balance table's synthesis with its first "{C}" removed (aCondicao
// empty) or replaced by aCondicao.
std::string ComCondicao(const std::string& aSintese, const std::string& aCondicao);

// Indexes the copy's detail tables by their master column and its balance
// tables by their client column, where no index starts with that column
// (the copy has no foreign keys, which would have brought them).
void IndexarColunasDeBusca(fb::TConexao& aCopia);

// Around the load of a new copy: its secondary indexes (active, neither
// unique nor behind a constraint) are switched off, so that rows go in
// without updating them one by one, and switched on again afterwards, each
// then built at once from its sorted keys. Returns the names switched off.
std::vector<std::string> DesligarIndicesSecundarios(fb::TConexao& aCopia);
void LigarIndices(fb::TConexao& aCopia, const std::vector<std::string>& aIndices);

class TEscritaEmLote {
 public:
  struct TColunaAlvo {
    std::string Nome;
    std::string Expressao;     // empty: a parameter
    std::int16_t Tipo = 0;     // Firebird field type code, to size a batch
    std::int32_t Tamanho = 0;  // field length in bytes, to size a batch
  };
  // aChaves not empty: "update or insert ... matching (aChaves)".
  TEscritaEmLote(fb::TConexao& aCopia, fb::TTransacao& aTransacao, const std::string& aTabela,
                 std::vector<TColunaAlvo> aColunas, std::vector<std::string> aChaves,
                 int aLinhasPorIda);
  ~TEscritaEmLote();
  TEscritaEmLote(const TEscritaEmLote&) = delete;
  TEscritaEmLote& operator=(const TEscritaEmLote&) = delete;

  // Values of the parameter columns of one row, in order. May send a batch.
  void Adicionar(std::vector<fb::TValor> aValores);
  // Sends what is held. Call before committing.
  void Descarregar();
  // Rows sent to the copy so far.
  std::int64_t Escritas() const { return FEscritas; }
  // Rows per batch in use (1 when batches could not be used).
  int LinhasPorIda() const { return FPorIda; }
  // True: each block also asks the engine how many rows it wrote (a round
  // trip more). Nothing needs it: Escritas counts them anyway.
  bool ContarNaIda = false;

  // The single-row statement and the text of a batch of n rows.
  std::string SqlDeUma() const;
  std::string SqlDoLote(int aLinhas) const;

 private:
  void Enviar(std::size_t aLinhas);
  fb::TComando& Lote(int aLinhas);
  fb::TConexao& FCopia;
  fb::TTransacao& FTransacao;
  std::string FTabela;
  std::vector<TColunaAlvo> FColunas;
  std::vector<std::string> FChaves;
  std::size_t FParametros = 0;  // parameter columns per row
  int FPorIda = 1;
  std::vector<std::vector<fb::TValor>> FPendentes;
  std::unique_ptr<fb::TComando> FUma;
  // Prepared batches by their number of rows (the full one and the
  // remainders left at each commit).
  std::map<int, std::unique_ptr<fb::TComando>> FLotes;
  std::int64_t FEscritas = 0;
};

}  // namespace corvane
