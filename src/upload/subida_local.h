#pragma once
// TSubidaLocal: the upload of the transactions journaled in an armed copy,
// one per SubirUma call, in the order they were committed in the copy.
//
// Ownership: the two connections are the caller's and must outlive the
// object; the object owns its two transactions (a read-committed one on the
// server, a read-only snapshot on the copy) and its caches (code map,
// column lists), which live as long as the object. The owner replaces the
// object whenever either connection is closed or renewed.
// Threads: the worker thread only; no locks.
// Failures: SubirUma raises what it cannot turn into an outcome (the
// transaction then stays pending with the message in the copy); a
// record-locked error (fb::TClasseErro::ceRegistroTravado) means a server
// row is held by another transaction: try again in a later cycle.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace corvane {

namespace fb {
class TConexao;
}

enum TDesfechoSubida {
  dsNada,        // nothing pending in the copy; nothing done
  dsSubiu,       // went up and is marked "S" in the copy
  dsJaSubira,    // the server already had it; only the mark was missing
  dsEstacionou,  // parked: nothing on the server, "C" in the copy with the reason
};

// A failure of the upload that the program itself finds (a journal it
// cannot read, a key that is not a number, a commit not confirmed...). The
// engine's own failures come as fb::EFirebird.
class ESubidaLocal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TSubidaEstado;

class TSubidaLocal {
 public:
  TSubidaLocal(fb::TConexao& aServ, fb::TConexao& aLocal, std::string aNoId, std::string aComputador);
  // Rolls back the server transaction and commits the copy's read one; a
  // failure there is logged ("subida: soltar as transacoes"), never raised.
  ~TSubidaLocal();
  TSubidaLocal(const TSubidaLocal&) = delete;
  TSubidaLocal& operator=(const TSubidaLocal&) = delete;

  // Uploads the oldest pending journaled transaction; aDetalhe gets a
  // one-line account (empty for dsNada), for logging only.
  TDesfechoSubida SubirUma(std::string& aDetalhe);

  // Grouped, the marks of uploaded transactions reach the copy together,
  // every few calls, at a call with another outcome or a failure, or at
  // AssentarMarcas: a loop of uploads then flushes the copy's disk once per
  // group instead of once per sale. Until then other readers of the copy
  // still see those transactions pending. Off by default: the copy is
  // marked when SubirUma returns.
  void AgruparMarcas(bool aAgrupar);
  // Commits the marks that wait for their group.
  void AssentarMarcas();

 private:
  std::unique_ptr<TSubidaEstado> F;
};

}  // namespace corvane
