#pragma once
// What the worker writes into the ledger (upload/razao.h): at each look it
// compares the journal of the armed copy with what the ledger last said of
// each transaction and appends one record per change it sees: a new
// transaction (waiting), parked, forced, up (with the codes the server gave,
// read from SYNC_SUBIDA_MAPA) or discarded by the manager (who and when, read
// from SYNC_PENDENCIA). The journal keeps marking a discard "S" like an
// upload; its ERRO ("descartada pelo gerente: ...") tells the two apart.
//
// Ownership: the connections are the caller's, used only during a call.
// Threads: the worker thread only.
// Failures: Observar raises what it cannot read or write; nothing it
// recorded is lost, and the next call looks again from what was written.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "upload/razao.h"

namespace corvane {

namespace fb {
class TConexao;
}

// What the ledger last said of a transaction, and which look found it.
struct TVistaRazao {
  std::string Copia;
  std::int64_t Tx = 0;
  TSituacaoRazao Situacao = TSituacaoRazao::srEsperando;
  bool Forcada = false;
  bool MapaConhecido = false;
};

struct TEstadoObservador {
  std::string PastaPrograma;
  bool Carregado = false;                     // the files were read
  std::map<std::string, TVistaRazao> Vistas;  // by UUID
  std::vector<std::string> Danos;             // damage found at the load, to be logged
  TMomento ProximaPoda{};                     // next pruning of old months
  std::string UltimaFalha;                    // last failure logged, so each is logged once
};

class TObservadorRazao {
 public:
  explicit TObservadorRazao(std::string aPastaPrograma);

  // Looks at the copy's journal (aCopia, a connection to the copy) and, when
  // aServidor is given (connected), asks the server for the codes of
  // uploaded transactions and for the manager's decisions. Gives the number
  // of records written.
  int Observar(fb::TConexao& aCopia, fb::TConexao* aServidor);

  // Damage found when the files were read (each once), for the log.
  std::vector<std::string> TomarDanos();

  // For the worker's cycle: Observar, then the pruning of old months (once
  // a day; the age from "Razao/razao.ini" [Razao] MESES, kMesesDoRazao by
  // default). Damage and failures are logged (AVISO "razao", each failure
  // once until a look succeeds) and never raised: the ledger must not stop
  // the store from selling or uploading.
  void ObservarNoCiclo(fb::TConexao& aCopia, fb::TConexao* aServidor);
  // The failure of the last look (a full disk...), empty once a look wrote
  // what it saw: for the status.
  const std::string& Falha() const { return F.UltimaFalha; }

 private:
  void Carregar();
  TEstadoObservador F;
};

// The worker's hook: creates the observer on first use (in aObservador) and
// calls ObservarNoCiclo.
void ObservarRazao(std::unique_ptr<TObservadorRazao>& aObservador, const std::string& aPastaPrograma,
                   fb::TConexao& aCopia, fb::TConexao* aServidor);

}  // namespace corvane
