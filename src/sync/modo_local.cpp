// Local mode: the profile of the copy, arming and disarming, the armed cycle
// and the discarding of a copy the computer no longer keeps.
#include "copy/catalogo.h"
#include "copy/copia_local.h"
#include "copy/politica.h"
#include "platform/arquivos.h"
#include "platform/ini.h"
#include "fb/conexao.h"
#include "support/log_operacao.h"
#include "sync/corvane.h"

namespace corvane {

namespace {
constexpr const char* kOrigem = "Corvane";
}

// STUB (partial): the profile that fits the role; the armed rule (an armed
// copy keeps the profile it was built with) comes with local mode.
void TCorvane::AcertarPerfil() {
  bool retaguarda = PapelDeRetaguarda(FPapel);
  if (FPerfilAcertado && retaguarda == EmPerfilRetaguarda()) return;
  AdotarPolitica(retaguarda);
  AdotarCatalogo(retaguarda);
  FColunas.clear();
  FChaves.clear();
  FExiste.clear();
  FPerfilAcertado = true;
  LogInfo(kOrigem, "perfil da copia",
          NomeDoPerfil(retaguarda) + " (papel " + FPapel + ", " +
              std::to_string(TabelasCopia.size()) + " tabelas)");
}

// STUB: the copy is never armed until the journal exists.
void TCorvane::ConferirModoLocal() { FEmModoLocal = false; }

// STUB: the armed cycle (upload, pendencies, report).
void TCorvane::CicloLocal() {}

// STUB: without the journal nothing waits to go up.
bool TCorvane::TemVendaPorSubir() { return false; }

// STUB (partial): without a copy on disk there is nothing to lose, so the
// description goes and the computer is marked as keeping none (the program
// then ends). A copy on disk is kept until the real discard (which checks its
// journal first) exists.
void TCorvane::DescartarCopia() {
  if (plataforma::ArquivoExiste(ArquivoCopia())) {
    Publicar(kSemPapel, "este computador não guarda cópia");
    return;
  }
  plataforma::ApagarArquivo(ArquivoIni());
  FIniModo.clear();
  FCriadaEm = {};
  FTabelas = 0;
  FLinhas = 0;
  Publicar(kSemPapel, "este computador não guarda cópia");
  std::lock_guard<std::mutex> trava(FTrava);
  FEstado.SemPapel = true;
}

// Whether the armed copy has nothing left to upload, for the window's
// new-version restart (which waits for a free copy).
void TCorvane::MarcarLivre() {
  bool livre = false;
  try {
    if (!FLocal || !FLocal->Conectada()) throw EFalha("a copia nao esta aberta");
    livre = PorSubir(*FLocal) == 0;
    FErroLivre.clear();
  } catch (const std::exception& e) {
    livre = false;
    if (FErroLivre != e.what()) {
      FErroLivre = e.what();
      LogAviso(kOrigem, "copia livre para a versao nova", e.what());
    }
  }
  std::lock_guard<std::mutex> trava(FTrava);
  FEstado.LivreEm = livre ? corvane::Agora() : TMomento{};
}

// STUB: the upload object comes with the upload.
void TCorvane::LiberarSubida() {}

}  // namespace corvane
