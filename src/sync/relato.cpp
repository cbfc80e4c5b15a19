// Reporting to SYNC_COPIA, pruning and the pulse of the armed copy.
#include "sync/corvane.h"

namespace corvane {

// STUB: the SYNC_COPIA report. Nothing is written yet, so the timer is not
// moved (a report that did not happen is due again).
void TCorvane::Relatar() {}

// STUB: pruning of SYNC_COPIA and SYNC_LOG; the timer moves so the step
// keeps its rhythm.
void TCorvane::Podar() { FProximaPoda = corvane::Agora() + std::chrono::seconds(600); }

// STUB: the pulse row of the armed copy.
void TCorvane::Pulsar(bool aEmDia) {}

}  // namespace corvane
