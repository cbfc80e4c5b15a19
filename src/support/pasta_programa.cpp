/*
 * Resolves the program folder, preferring one set for the process over the folder the platform
 * reports for the executable.
 */
#include "support/pasta_programa.h"

#include <mutex>

#include "platform/arquivos.h"

namespace corvane {

namespace {

// A function-local static is built on first use, so calls during another file's static
// initialisation find it ready.
std::mutex& Trava() {
  static std::mutex lTrava;
  return lTrava;
}

std::string& PastaDefinida() {
  static std::string lPasta;  // guarded by Trava()
  return lPasta;
}

}  // namespace

std::string PastaDoPrograma() {
  {
    std::lock_guard lGuarda(Trava());
    if (!PastaDefinida().empty()) return PastaDefinida();
  }
  std::string lPasta = plataforma::PastaDoExecutavel();
  if (!lPasta.empty() && lPasta.back() != '/') lPasta += '/';
  return lPasta;
}

void DefinirPastaDoPrograma(const std::string& aPasta) {
  std::lock_guard lGuarda(Trava());
  PastaDefinida() = aPasta;
  if (!aPasta.empty() && aPasta.back() != '/') PastaDefinida() += '/';
}

}  // namespace corvane
