#pragma once
// The doorman of the copy: while the worker is busy with the server (a call,
// an attach, a build, the wait after a failure), a thread of its own looks
// at the point of sale's request in the copy (SYNC_LOCAL_ESTADO) every few
// hundred ms. A request the worker has not served yet (local mode asked and
// the copy not armed; the copy given back with nothing left to upload) is
// acted on once: the server call in flight is cut, the wake event set, and
// the worker's next cycle serves it on its armed path, which reads only the
// copy. An interruption counts as such, never as the server failing.
//
// Each look attaches to the private engine and detaches at once, so that the
// copy's count of other connections (which gates giving it back) sees the
// doorman only for the few ms of a look; the worker stops the looks before
// it reads the request itself.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "fb/conexao.h"

namespace corvane {

// How the doorman reaches the copy and wakes the worker.
struct TAcessoAoPedido {
  std::string ArquivoCopia;         // COPIA.FDB
  int Porta = 0;                    // the private engine's port
  std::string PastaPrograma;        // where the engine's password is kept
  std::function<void()> Acordar;    // sets the worker's wake event
  std::chrono::milliseconds Intervalo{250};
};

// What the doorman keeps; guarded by its lock.
struct TEstadoPorteiro {
  bool Vigiando = false;               // the worker is away from the copy
  bool Pausado = false;                // the copy's file is being replaced or removed
  bool Parar = false;
  std::string Atendido;                // the last request acted on (state, request, when)
  std::shared_ptr<fb::TCorte> Corte;   // the server connection in use
  // Start of the server call the last interruption cut: the server had not
  // answered since.
  std::optional<std::chrono::steady_clock::time_point> SilencioDesde;
};

// The request as one look found it.
struct TPedidoNaCopia {
  std::string Estado;    // "L" armed, else a mirror
  std::string Pedido;    // "L", "E" or empty
  std::string PedidoEm;  // when it was written, as text
  std::int32_t PorSubir = 0;
  // Whether the worker would act on it now.
  bool Pendente() const;
  std::string Chave() const { return Estado + "|" + Pedido + "|" + PedidoEm; }
};

class TPorteiro {
 public:
  explicit TPorteiro(TAcessoAoPedido aAcesso);
  ~TPorteiro();  // stops the thread
  TPorteiro(const TPorteiro&) = delete;
  TPorteiro& operator=(const TPorteiro&) = delete;

  // The worker turns to the server: looks begin.
  void Vigiar();
  // The worker is about to read the request itself: looks stop, and a look
  // in progress ends before this returns.
  void Recolher();
  // The copy's file is about to be replaced or removed: no look may hold it
  // open meanwhile (a look in progress ends before Pausar returns).
  void Pausar();
  void Retomar();
  // The server connection a request cuts (the handle outlives it harmlessly).
  void Guardar(std::shared_ptr<fb::TCorte> aCorte);
  // Requests acted on so far: a cycle that sees this change was interrupted.
  std::uint64_t Interrupcoes() const { return FInterrupcoes.load(); }
  // See TEstadoPorteiro::SilencioDesde; cleared by Recolher.
  std::optional<std::chrono::steady_clock::time_point> SilencioDesde();

 private:
  void Laco();
  // One look at the copy; false when it could not be read.
  bool Olhar(TPedidoNaCopia& aPedido) const;
  TAcessoAoPedido FAcesso;
  std::mutex FOlhando;  // held through a look
  std::mutex FTrava;
  std::condition_variable FSinal;
  TEstadoPorteiro FEstado;  // GUARDED_BY(FTrava)
  std::atomic<std::uint64_t> FInterrupcoes{0};
  std::thread FThread;  // last: started once everything above is ready
};

// Pausar for a scope (aPorteiro may be null).
class TPausaDoPorteiro {
 public:
  explicit TPausaDoPorteiro(TPorteiro* aPorteiro) : FPorteiro(aPorteiro) {
    if (FPorteiro) FPorteiro->Pausar();
  }
  ~TPausaDoPorteiro() {
    if (FPorteiro) FPorteiro->Retomar();
  }
  TPausaDoPorteiro(const TPausaDoPorteiro&) = delete;
  TPausaDoPorteiro& operator=(const TPausaDoPorteiro&) = delete;

 private:
  TPorteiro* FPorteiro;
};

}  // namespace corvane
