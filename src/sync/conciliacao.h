#pragma once
// Reconciliation of the copy with the server and the photo check.
//
// TConciliacao compares, table by table (and for a table with one integer
// key, range by range of 5000 key values), the count and the sum of row
// hashes computed by the same SQL on both sides. In the normal cycle a
// difference gets one more download pass and, if it stays, the table or
// range is reloaded; in the armed cycle the keys that differ are handed back
// to the download, never keys with journaled changes. Each call works at
// most 500 ms; the sweep's position lives in the worker's fields, so it
// spreads over cycles and survives a failed one.
//
// Built by the worker for one call from references to its fields; owns
// nothing; only the worker thread uses it.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sync/corvane.h"
#include "sync/descida_regras.h"

namespace corvane {

namespace fb {
class TConexao;
class TTransacao;
}  // namespace fb
class TCopiaDeTabelas;

struct TEstadoConciliacao {
  std::int32_t& Indice;        // table under way; -1 when no sweep is
  std::int64_t& De;            // lower end of the range; INT64_MIN when no range walk
  std::string& Chave;          // key column of the range walk
  std::int32_t& Divergentes;   // differences of the current sweep
  TMomento& Inicio;            // start of the current sweep
  std::int32_t& Divergencias;  // differences of the last complete sweep
  TMomento& ConciliadaEm;      // end of the last complete sweep
  TMomento& Proxima;           // earliest start of the next sweep
  std::int32_t ConciliarS = 600;
  std::vector<std::int32_t>& Fotos;         // products whose photo is to be checked
  std::vector<TItemRegistro>& Refazer;      // armed: the download's retry list
};

struct TAmbienteConciliacao {
  fb::TConexao& Servidor;
  fb::TTransacao& Leitura;
  fb::TConexao& Copia;
  TCopiaDeTabelas& Tabelas;
  std::function<bool()> Parando{};
  std::function<bool()> ServidorCaiu{};
  // One more download pass (normal mode), before a reload.
  std::function<void()> AplicarDescida{};
  // Armed: the journaled keys of a table (integer keys), and whether one key
  // has journaled changes not uploaded yet.
  std::function<std::vector<std::int64_t>(std::int32_t)> PendentesDaTabela{};
  std::function<bool(std::int32_t, const std::string&)> PendenteNaCopia{};
  // Work per call, in ms.
  std::uint64_t FatiaMs = 500;
};

class TConciliacao {
 public:
  TConciliacao(TEstadoConciliacao aEstado, TAmbienteConciliacao aAmbiente);

  // Advances the normal sweep by at most one slice.
  void Conciliar();
  // Advances the armed sweep by at most one slice.
  void ConciliarArmada();
  // True when the table (or the range aFaixa) differed and was reloaded.
  bool ConferirTabela(std::int32_t aIndice, const std::string& aFaixa);
  // Keys of the range [aDe, aDe + 5000) handed back to the download.
  std::int32_t ConferirFaixaArmada(std::int32_t aIndice, const std::string& aChave, std::int64_t aDe);
  bool AceitaConciliacaoArmada(std::int32_t aIndice);
  // Checks queued photos for at most one slice.
  void ConferirFotos();

  // Summary queries sent by this object (both sides), for tests and benches.
  std::int64_t Consultas() const { return FConsultas; }
  std::int64_t Faixas() const { return FFaixas; }

 private:
  std::string Resumo(bool aServidor, const std::string& aSql);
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

  TEstadoConciliacao E;
  TAmbienteConciliacao A;
  std::int64_t FConsultas = 0;
  std::int64_t FFaixas = 0;
};

}  // namespace corvane
