#pragma once
// Reconciliation of the copy with the server and the photo check.
//
// TConciliacao compares, table by table (and for a table with one integer
// key, range by range of 5000 key values), the count and the sum of row
// hashes computed by the same SQL on both sides. A table judged as a whole
// is first compared piece by piece of an integer column both sides can
// split it by (its first key column, or a balance table's client column),
// so its work spreads over slices like a range walk; the first piece that
// differs sends it to the whole-table comparison. In the normal cycle a
// difference gets one more download pass and, if it stays, the table or
// range is reloaded; in the armed cycle the keys that differ are handed back
// to the download, never keys with journaled changes. Each call works at
// most 500 ms (the normal sweep also leaves for the next call a turn that
// its longest turn so far says would pass them); the sweep's position lives
// in the worker's fields, so it spreads over cycles and survives a failed
// one.
//
// Built by the worker for one call from references to its fields; owns
// only the statements it prepares for that call; only the worker thread
// uses it.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sync/conciliacao_regras.h"
#include "sync/corvane.h"
#include "sync/estado_conciliacao.h"
#include "sync/descida_regras.h"

namespace corvane {

namespace fb {
class TConexao;
class TTransacao;
}  // namespace fb
class TCopiaDeTabelas;

struct TAmbienteConciliacao {
  fb::TConexao& Servidor;
  fb::TTransacao& Leitura;
  fb::TConexao& Copia;
  TCopiaDeTabelas& Tabelas;
  // The download's photo queue and (armed) retry list, which the sweep feeds.
  TEstadoDescida& Descida;
  std::int32_t ConciliarS = 600;  // from the end of a sweep to the next
  std::function<bool()> Parando{};
  std::function<bool()> ServidorCaiu{};
  // One more download pass (normal mode), before a reload.
  std::function<void()> AplicarDescida{};
  // Armed: the journaled keys of a table (integer keys), and whether one key
  // has journaled changes not uploaded yet.
  std::function<std::vector<std::int64_t>(std::int32_t)> PendentesDaTabela{};
  std::function<bool(std::int32_t, const TChave&)> PendenteNaCopia{};
  // Work per call, in ms.
  std::uint64_t FatiaMs = 500;
  // The two summaries of a comparison are asked at once, the server's on a
  // thread of its own (each connection still used by one thread at a time);
  // off, one after the other, only to measure the older way.
  bool LadosJuntos = true;
  // A walk of ranges or pieces prepares its statements once per table and
  // call, the bounds going as values; off, every range is a new text, only to
  // measure the older way.
  bool Preparadas = true;
  // The slices of work and the sweep's timers read this clock.
  TRelogio* Relogio = &RelogioDoSistema();
};

// A stretch [De, Ate) of an integer column.
struct TIntervalo {
  std::string Coluna;
  std::int64_t De = 0;
  std::int64_t Ate = 0;
};

class TConciliacao {
 public:
  TConciliacao(TEstadoConciliacao& aEstado, TAmbienteConciliacao aAmbiente);
  ~TConciliacao();

  // Advances the normal sweep by at most one slice.
  void Conciliar();
  // Advances the armed sweep by at most one slice.
  void ConciliarArmada();
  // True when the table (or the range aFaixa) differed and was reloaded.
  // aIntervalo, when given, is aFaixa as bounds, so that the walk's prepared
  // statements serve it.
  bool ConferirTabela(std::int32_t aIndice, const std::string& aFaixa,
                      const std::optional<TIntervalo>& aIntervalo = std::nullopt);
  // Keys of the range [aDe, aDe + 5000) handed back to the download.
  std::int32_t ConferirFaixaArmada(std::int32_t aIndice, const std::string& aChave, std::int64_t aDe);
  bool AceitaConciliacaoArmada(std::int32_t aIndice);
  // Checks queued photos for at most one slice.
  void ConferirFotos();

  // The integer column that splits a table judged as a whole into pieces on
  // both sides (aNula: rows may lack it, so its null piece is compared too);
  // false when there is none and the table is compared in one step.
  bool ColunaDasPecas(std::int32_t aIndice, std::string& aColuna, bool& aNula);

  // Summary queries sent by this object (both sides), for tests and benches.
  std::int64_t Consultas() const { return FConsultas; }
  std::int64_t Faixas() const { return FFaixas; }
  // Pieces of tables judged as a whole compared, and tables compared in one
  // step (the repair of a piece that differed included).
  std::int64_t Pecas() const { return FPecas; }
  std::int64_t Inteiras() const { return FInteiras; }

 private:
  std::string Resumo(bool aServidor, const std::string& aSql);
  // The server's and the copy's summaries of one comparison.
  std::pair<std::string, std::string> Resumos(const std::string& aSqlServidor, const std::string& aSqlCopia);
  // The summaries of a stretch of the table, through the walk's statements
  // when they can take it.
  std::pair<std::string, std::string> ResumosDoIntervalo(std::int32_t aIndice, const std::string& aCondicao,
                                                          const std::optional<TIntervalo>& aIntervalo);
  // The smallest value of the column at or above aDesde on either side;
  // kSemFaixa when neither has one.
  std::int64_t MenorChave(std::int32_t aIndice, const std::string& aColuna, std::int64_t aDesde);
  struct TPreparadas;
  TPreparadas& PreparadasDe(std::int32_t aIndice, const std::string& aColuna);
  // The summary queries of the table under aCondicao (empty: all of it):
  // server, then copy. A balance table's condition goes into its synthesis.
  std::pair<std::string, std::string> ConsultasDoResumo(std::int32_t aIndice, const std::string& aCondicao);
  // One loop turn of the piece walk of a table judged as a whole.
  void PassoDaPeca(std::int32_t aIndice, const std::string& aColuna, bool aNula);
  // The whole-table comparison, then the next table.
  void TabelaInteira(std::int32_t aIndice);
  std::map<std::int64_t, std::string> HashesPorChave(bool aServidor, const std::string& aSql);
  void Recarregar(std::int32_t aIndice, const std::string& aFaixa);
  void ProximaTabela();
  // A round is under way, or one starts now that its time has come.
  bool EmRodada();
  // The table's first range of keys (E.De); false, and on to the next table,
  // when it has no rows.
  bool PrimeiraFaixa(std::int32_t aIndice);
  // The range at E.De was checked: counts a divergence, moves to the next
  // range or, after the last, to the next table.
  void FaixaConferida(std::int32_t aIndice, bool aDivergiu);
  void Concluir(const char* aCategoria, const char* aFormato);
  bool ConexoesDePe() const;

  TEstadoConciliacao& E;
  TAmbienteConciliacao A;
  std::int64_t FConsultas = 0;
  std::int64_t FFaixas = 0;
  std::int64_t FPecas = 0;
  std::int64_t FInteiras = 0;
  // Width of the next piece; starts again with each table and each call.
  std::int64_t FLarguraPeca = kLarguraPeca;
  // The statements of the walk under way; dropped on any failure and when a
  // download pass or a reload runs in between.
  std::unique_ptr<TPreparadas> FPreparadas;
};

}  // namespace corvane
