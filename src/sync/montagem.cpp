// Building the copy. Until the build lands, PrecisaCopiaNova answers from
// "copia.ini" alone and MontarCopia refuses with a plain message, so the
// cycle runs its "copy due" branches and its retry timer.
#include "platform/arquivos.h"
#include "platform/ini.h"
#include "sync/corvane.h"

namespace corvane {

// STUB: only the tests on the files and "copia.ini" (no copy, unfinished
// build, another identity, another server). The profile, the migration book,
// the copy's journal and the server registration come with the build.
bool TCorvane::PrecisaCopiaNova(std::string& aMotivo, bool& aSegue) {
  aMotivo.clear();
  aSegue = false;
  if (!plataforma::ArquivoExiste(ArquivoCopia()) || !plataforma::ArquivoExiste(ArquivoIni())) {
    aMotivo = "não há cópia neste computador";
    return true;
  }
  plataforma::TArquivoIni ini(ArquivoIni());
  if (ini.Ler("Copia", "ESTADO") != "OK") {
    aMotivo = "a cópia anterior não terminou de ser montada";
    return true;
  }
  if (ini.Ler("Copia", "NO_ID") != FNoId) {
    aMotivo = "a cópia é de outra identidade de computador";
    return true;
  }
  if (ini.Ler("Copia", "SERVIDOR") != EnderecoServidor()) {
    aMotivo = "a cópia é de outro servidor";
    return true;
  }
  return false;
}

// STUB: the build itself.
void TCorvane::MontarCopia() { throw EFalha("montagem da cópia ainda não disponível"); }

}  // namespace corvane
