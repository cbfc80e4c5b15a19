// Taking up a connection file distributed through the server.
#include "sync/corvane.h"

namespace corvane {

// STUB: the distribution step (on FProximaConexaoLoja).
void TCorvane::AtenderDistribuicao() {}

}  // namespace corvane
