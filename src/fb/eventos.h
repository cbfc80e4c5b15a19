#pragma once
// One named event of a Firebird server, waited for on an attachment of its
// own. The server delivers a POST_EVENT when the transaction that posted it
// commits (a rolled-back one never arrives), on the attachment's auxiliary
// connection (the server's RemoteAuxPort), to a thread of the client library.
// Several posts may arrive as one delivery. The wait is queued again after
// each delivery, for as long as the object lives.
//
// The client library does not tell when the auxiliary connection ends: the
// owner learns that the server is gone by Conferir, a round trip on the
// attachment.
//
// Threads: AoChegar runs on the client's event thread and must be short (set
// a flag, wake a thread). Everything else belongs to the thread
// that made the object. The destructor cancels the wait and returns only
// once no delivery is running, so the handlers may refer to things that die
// right after the object.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "fb/parametros.h"

namespace corvane::fb {

namespace impl { struct TEsperaDeEvento; }

struct TOuvinteDeEvento {
  std::string Nome;                    // the event's name, as POST_EVENT gives it
  std::function<void()> AoChegar;      // one or more posts committed
  // Bounds the attach's handshake and every later call (see
  // TConexao::LimiteDeChamada); 0: unbounded.
  std::chrono::milliseconds Limite{0};
};

class TEventos {
 public:
  // Attaches and queues the wait. Throws EFirebird (the attach's or the
  // queue's error, e.g. the auxiliary port refused).
  TEventos(const TParametrosConexao& aParametros, TOuvinteDeEvento aOuvinte);
  ~TEventos();  // cancels, waits for a delivery in progress, detaches; never throws
  TEventos(const TEventos&) = delete;
  TEventos& operator=(const TEventos&) = delete;

  // A round trip on the attachment (no statement): throws EFirebird when the
  // server is gone.
  void Conferir();
  // The attachment was found lost, or the wait could not be queued again.
  bool Perdida() const;
  // Posts committed since the wait was queued, as the server counts them.
  std::uint64_t Chegadas() const;

 private:
  std::unique_ptr<impl::TEsperaDeEvento> F;
};

}  // namespace corvane::fb
