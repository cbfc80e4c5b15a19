// Twin rows of the armed download: what the copy made and the server now
// holds under its own codes.
#include "sync/copia_tabelas.h"
#include "sync/corvane.h"
#include "sync/descida_armada.h"

namespace corvane {

// The rows of a transaction the manager discarded go to the retry list (its
// rows made in the copy through their server twins), so that the copy takes
// the server's rows again in the next armed pass.
void TCorvane::DescartarGemeas(const std::string& aUuid, const std::string& aCopia) {
  if (!FServ || !FLeitura || !FLocal) throw EFalha("descarte sem as conexoes abertas");
  TCopiaDeTabelas tabelas(*FServ, *FLeitura, *FLocal, FMemoria);
  RegrasArmadas(tabelas)->DescartarGemeas(aUuid, aCopia);
  // Kept on disk at once: the resolution is already applied in the copy.
  GravarFilaDescida();
}

}  // namespace corvane
