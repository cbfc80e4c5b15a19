// Series ownership, cash-register lots and reserved codes.
#include "sync/corvane.h"

namespace corvane {

// STUB: NFC-e series ownership (on FProximoDono).
void TCorvane::AcertarDonoSerie(const std::string& aPapel, bool aArmada) {}

// STUB: lots of the cash register (on FProximoLote).
void TCorvane::ReservarLotes() {}

// STUB: blocks of reserved codes (on FProximaReserva).
void TCorvane::ReservarCodigos() {}

// STUB: the cash-register lock (on FProximoPreso).
void TCorvane::PrenderCaixa() {}

}  // namespace corvane
