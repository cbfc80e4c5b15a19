// Reconciliation of the copy with the server and the photo check.
#include "sync/corvane.h"

namespace corvane {

// STUB: the reconciliation sweep (on FProximaConciliacao).
void TCorvane::Conciliar() {}

// STUB: the armed copy's reconciliation in slices.
void TCorvane::ConciliarArmada() {}

// STUB: the photo check; the queue is left as it is.
void TCorvane::ConferirFotos() {}

}  // namespace corvane
