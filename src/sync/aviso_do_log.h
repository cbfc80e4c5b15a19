#pragma once
// The server's word that SYNC_LOG received rows: when the store's technician
// applied servidor/eventos.sql, a trigger posts the event "SYNC_LOG" at each
// commit that writes the log, and this listener wakes the worker on each
// delivery, so the copy follows the server without waiting for a timer.
//
// The listener attaches on a thread of its own (an attach can hold far past
// any limit, and the worker must never wait for it), with an attachment of
// its own (the event comes on its auxiliary connection, the server's
// RemoteAuxPort). Every few seconds it makes one round trip on it (no
// statement) to learn that the server is still there. A lost or refused
// attachment is said once (one AVISO line), the worker is woken to go back
// to its timers, and a new attach is tried later, in silence until it works.
//
// Wakes come at most once per Intervalo: a store in steady traffic posts
// many times a second, and the worker runs one cycle for all of them.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "fb/parametros.h"

namespace corvane {

// The trigger servidor/eventos.sql creates, and the event it posts.
inline constexpr const char* kGatilhoDoAviso = "SYNC_LOG_AVISO";
inline constexpr const char* kEventoDoAviso = "SYNC_LOG";

// Whether the trigger is on the server, active (one statement).
namespace fb { class TConexao; }
bool AvisoNoServidor(fb::TConexao& aServidor);

struct TTemposDoAviso {
  std::chrono::milliseconds Intervalo{150};      // least time between two wakes
  std::chrono::milliseconds Conferencia{10000};  // between two round trips on the attachment
  std::chrono::milliseconds NovaTentativa{60000};  // after a refused or lost attachment
  std::chrono::milliseconds Limite{6000};        // the attach's handshake and each call
};

struct TAcessoAoAviso {
  std::function<void()> Acordar;  // sets the worker's wake event
  TTemposDoAviso Tempos;
};

// What the listener keeps; guarded by its lock. Shared with its thread and
// with the event's deliveries, which may outlive the object for as long as
// an attach left behind takes.
struct TEstadoAviso {
  std::mutex Trava;
  std::condition_variable Sinal;
  bool Parar = false;
  std::optional<fb::TParametrosConexao> Querido;  // the server to listen to; none: not wanted
  bool Ativo = false;        // the wait is queued now
  bool Pendente = false;     // a delivery not yet passed on
  bool Avisado = false;      // the loss was said; quiet until it works again
  std::function<void()> Acordar;
  TTemposDoAviso Tempos;
  bool Terminou = false;     // the thread has ended
};

class TAvisoDoLog {
 public:
  explicit TAvisoDoLog(TAcessoAoAviso aAcesso);
  // Stops the thread: waits a little for an attach in progress, then leaves
  // it behind (it never wakes the worker after this).
  ~TAvisoDoLog();
  TAvisoDoLog(const TAvisoDoLog&) = delete;
  TAvisoDoLog& operator=(const TAvisoDoLog&) = delete;

  // The trigger is on this server: listen to it (attaching in the
  // background; returns at once). Other parameters than the ones in use
  // start over with these.
  void Ligar(const fb::TParametrosConexao& aParametros);
  // The trigger is gone, or the worker is away from the server: stop
  // listening (returns at once).
  void Desligar();
  // Deliveries come now: the worker may wait long between cycles.
  bool Ativo() const;

 private:
  std::shared_ptr<TEstadoAviso> F;
};

}  // namespace corvane
