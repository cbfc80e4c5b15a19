// The worker's two sessions, opened through the session routines with the
// worker's own fields.
#include "connection/sessao_firebird.h"
#include "copy/escrita_forcada.h"
#include "fb/conexao.h"
#include "fb/transacao.h"
#include "sync/corvane.h"
#include "sync/descida.h"
#include "support/log_operacao.h"
#include "support/texto.h"

namespace corvane {

void TCorvane::AbrirServidor() {
  if (FServ && FServ->Conectada()) return;
  // The upload object and the download's kept statements hold statements on
  // the old connection.
  LiberarSubida();
  FPreparadosDescida.reset();
  TAberturaServidor abertura;
  abertura.PastaPrograma = FPastaPrograma;
  abertura.NoId = FNoId;
  abertura.ServidorFora = FServidorFora;
  abertura.Sondar = [this] { SondarServidor(); };
  abertura.AoPerder = [this] { ServidorPerdido(); };
  abertura.Endereco = [this] { return EnderecoServidor(); };
  TEstadoServidor estado{FServ, FLeitura, FParametros, FAvisoConexao, FServidorCaiu};
  corvane::AbrirServidor(abertura, estado);
}

void TCorvane::AbrirCopia(const std::string& aArquivo) {
  const bool jaAberta = FLocal && FLocal->Conectada() &&
                        IguaisSemCaixa(FLocal->Parametros().Valor("Database"), aArquivo);
  corvane::AbrirCopia(FLocal, aArquivo, FPorta, FPastaPrograma, [this] { FecharCopia(); });
  if (jaAberta || aArquivo != ArquivoCopia()) return;
  // A copy built before the build switched them on, or restored by hand.
  try {
    if (LigarEscritaForcada(*FLocal))
      LogAviso("Corvane", "escrita forcada da copia",
               "a copia estava sem escrita forcada: ligada agora");
  } catch (const std::exception& e) {
    LogErro("Corvane", "escrita forcada da copia", TextoDaExcecao(e));
  }
}

}  // namespace corvane
