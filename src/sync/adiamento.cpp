#include "sync/adiamento.h"

namespace corvane {

bool TAdiamentos::Vez(TPassoAdiavel aPasso, bool aCeder, std::uint64_t aAgoraMs) {
  std::uint64_t& desde = Desde.at(static_cast<std::size_t>(aPasso));
  if (!aCeder) {
    desde = 0;
    return true;
  }
  if (desde == 0) {
    // A tick of 0 would read as "not waiting".
    desde = aAgoraMs == 0 ? 1 : aAgoraMs;
    return false;
  }
  if (aAgoraMs - desde < TetoMs) return false;
  desde = 0;
  return true;
}

}  // namespace corvane
