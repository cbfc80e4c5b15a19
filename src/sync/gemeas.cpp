// Twin rows of the armed download: what the copy made and the server now
// holds under its own codes.
#include "sync/corvane.h"

namespace corvane {

// STUB: hands the keys of a transaction the manager discarded (aUuid, in the
// copy aCopia) to the armed download, so that the copy takes the server's
// rows again; until the twin-row machinery exists, the download's own
// reconciliation brings those rows back.
void TCorvane::DescartarGemeas(const std::string& aUuid, const std::string& aCopia) {}

}  // namespace corvane
