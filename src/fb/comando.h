#pragma once
// A statement bound to a connection and (optionally) a transaction: prepared
// once, executed many times with new values. Forward-only cursor.
//
// Parameters: ":NOME" in the text (translated to '?' unless switched off),
// bound by name (case-insensitive; one name may fill several positions) or
// by position (0-based). Every position must be bound before execution
// (NULL is bound with TValor()); a missing one is an EFirebird. Values keep
// their binding across executions until changed or LimparParametros. A value
// whose type differs from the parameter's (text for a NUMERIC, an int for a
// BIGINT, text for a blob) is sent in its own type and converted by the
// server.
//
// Without a transaction (nullptr) each execution runs in a read-committed
// read-write transaction of its own. It is committed only at the normal end
// of the execution: when Executar succeeds, or when Proximo reaches the end
// of the cursor; a commit that fails is rolled back and thrown from there.
// Every other end rolls it back: a failed execution or fetch, Fechar before
// the end, a new execution or text, Transacao(), the destructor. A cursor
// that writes (a selectable procedure, EXECUTE BLOCK with SUSPEND) keeps its
// writes only when read to the end.
//
// With a transaction, an inactive one is started on first use. The
// statement must not outlive its connection; see conexao.h.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fb/valor.h"

namespace corvane::fb {

class TConexao;
class TTransacao;
namespace impl { struct TComandoImpl; struct Acesso; }

// Firebird SQL types as reported in column metadata (sqltype without the
// null flag): SQL_TEXT 452, SQL_VARYING 448, SQL_SHORT 500, SQL_LONG 496,
// SQL_INT64 580, SQL_DOUBLE 480, SQL_FLOAT 482, SQL_TYPE_DATE 570,
// SQL_TYPE_TIME 560, SQL_TIMESTAMP 510, SQL_BLOB 520, SQL_BOOLEAN 32764.
struct TColuna {
  std::string Nome;      // alias (what the select list calls it)
  std::string Campo;     // field name in its relation ("" for expressions)
  std::string Relacao;   // table/view ("" for expressions)
  std::string Dono;
  int TipoSql = 0;
  int SubTipo = 0;       // blob sub_type (0 binary, 1 text)
  int Escala = 0;        // decimal places (2 for NUMERIC(9,2)); never negative
  unsigned Tamanho = 0;  // bytes in the message (for texts: characters * 4 in UTF8)
  int Charset = 0;
  bool Anulavel = true;
  TTipoValor TipoValor = TTipoValor::tvNulo;  // type of the TValor the column yields
};

class TComando {
 public:
  TComando(TConexao& aConexao, TTransacao* aTransacao = nullptr);
  TComando(TConexao& aConexao, TTransacao* aTransacao, std::string_view aSql,
           bool aTraduzirParametros = true);
  ~TComando();  // closes the cursor and frees the statement; never throws
  TComando(const TComando&) = delete;
  TComando& operator=(const TComando&) = delete;

  // New text: frees the prepared statement and forgets the bindings.
  void Sql(std::string_view aSql, bool aTraduzirParametros = true);
  const std::string& Sql() const;
  // Changes the transaction used by the next execution (closes a cursor).
  void Transacao(TTransacao* aTransacao);

  // Prepares now (otherwise done by the first execution). Throws EFirebird.
  void Preparar();
  bool Preparado() const;

  // Parameters. Names are known without preparing; the count of positions
  // is that of the translated text.
  std::size_t QuantosParametros() const;
  const std::vector<std::string>& NomesDosParametros() const;  // per position
  bool TemParametro(std::string_view aNome) const;
  void Definir(std::string_view aNome, TValor aValor);  // unknown name: EFirebird
  void Definir(std::size_t aPosicao, TValor aValor);
  void LimparParametros();

  // Executes a statement that returns no cursor (or a singleton row, such as
  // EXECUTE PROCEDURE with outputs, read afterwards through Campo). Returns
  // the rows inserted, updated or deleted. A SELECT is opened, its first row
  // kept in the fields (all NULL when there is none) and closed (the normal
  // end: its own transaction is committed); returns 0.
  // aContarLinhas false skips the count (one network round trip less, for
  // bulk copies) and returns -1.
  std::int64_t Executar(bool aContarLinhas = true);

  // Opens the cursor (closing one still open). Proximo() fetches the next
  // row: false at the end (the cursor is then closed, its own transaction
  // committed, and every field reads NULL). Fechar closes early. A statement that is not a SELECT (EXECUTE PROCEDURE, INSERT …
  // RETURNING) is executed by Abrir and yields its one output row.
  void Abrir();
  bool Proximo();
  void Fechar() noexcept;
  bool Aberto() const;

  // Output columns (after Preparar/Abrir/Executar).
  std::size_t QuantosCampos();
  const std::vector<TColuna>& Colunas();
  // Index of a column by alias, without regard to case.
  std::optional<std::size_t> IndiceDoCampo(std::string_view aNome);
  // Values of the current row (the last one fetched; empty before the
  // first execution).
  const TValor& Campo(std::size_t aIndice) const;
  const TValor& Campo(std::string_view aNome) const;  // unknown name: EFirebird
  const std::vector<TValor>& Linha() const;

 private:
  friend struct impl::Acesso;
  std::unique_ptr<impl::TComandoImpl> F;
};

// Short blob parameters go as text (the default). Off, every blob is made
// by the client first, as before; only benches measuring that way turn it
// off. Process-wide.
void BlobsCurtosComoTexto(bool aSim);

}  // namespace corvane::fb
