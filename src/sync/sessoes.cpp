// The worker's two sessions, opened through the session routines with the
// worker's own fields.
#include <algorithm>

#include "connection/anexo_em_fundo.h"
#include "connection/sessao_firebird.h"
#include "copy/escrita_forcada.h"
#include "fb/conexao.h"
#include "fb/transacao.h"
#include "sync/corvane.h"
#include "sync/descida.h"
#include "sync/porteiro.h"
#include "support/log_operacao.h"
#include "support/texto.h"

namespace corvane {

namespace {
// The least an attach is given after a request cut the server short.
constexpr std::chrono::milliseconds kAnexoMinimo{1000};
}  // namespace

std::chrono::milliseconds TCorvane::LimiteDoAnexo() const {
  if (!FSilencioDesde) return kLimiteChamadaServidor;
  const auto passou = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                            *FSilencioDesde);
  return std::max(kAnexoMinimo, kLimiteChamadaServidor - passou);
}

void TCorvane::AbrirServidor() {
  // From here until the next cycle the worker is away from the copy.
  if (FPorteiro) FPorteiro->Vigiar();
  if (FServ && FServ->Conectada() && !FServ->Cortada()) {
    if (FPorteiro) FPorteiro->Guardar(FServ->Corte());
    return;
  }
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
  abertura.LimiteDoAnexo = LimiteDoAnexo();
  abertura.Desistir = [this] { return Interrompido(); };
  abertura.AoConectar = [this](fb::TConexao& aConexao) {
    FAvisoConferido = false;
    if (FPorteiro) FPorteiro->Guardar(aConexao.Corte());
  };
  TEstadoServidor estado{.Serv = FServ,
                         .Leitura = FLeitura,
                         .Parametros = FParametros,
                         .AvisoConexao = FAvisoConexao,
                         .ServidorCaiu = FServidorCaiu};
  const auto inicio = std::chrono::steady_clock::now();
  try {
    corvane::AbrirServidor(abertura, estado);
  } catch (const EAnexoDeixado&) {
    // The server had not answered the attach since it began.
    if (!FSilencioDesde || inicio < *FSilencioDesde) FSilencioDesde = inicio;
    throw;
  }
  FSilencioDesde.reset();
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
