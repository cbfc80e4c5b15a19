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
  if (!FLaco.SilencioDesde) return kLimiteChamadaServidor;
  const auto passou = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                            *FLaco.SilencioDesde);
  return std::max(kAnexoMinimo, kLimiteChamadaServidor - passou);
}

void TCorvane::AbrirServidor() {
  // From here until the next cycle the worker is away from the copy.
  if (FVigias.Porteiro) FVigias.Porteiro->Vigiar();
  if (FServidor.Conexao && FServidor.Conexao->Conectada() && !FServidor.Conexao->Cortada()) {
    if (FVigias.Porteiro) FVigias.Porteiro->Guardar(FServidor.Conexao->Corte());
    return;
  }
  // The upload object and the download's kept statements hold statements on
  // the old connection.
  LiberarSubida();
  FCopia.PreparadosDescida.reset();
  TAberturaServidor abertura;
  abertura.PastaPrograma = FIdentidade.PastaPrograma;
  abertura.NoId = FIdentidade.NoId;
  abertura.ServidorFora = FLaco.ServidorFora;
  abertura.Sondar = [this] { SondarServidor(); };
  abertura.AoPerder = [this] { ServidorPerdido(); };
  abertura.Endereco = [this] { return EnderecoServidor(); };
  abertura.LimiteDoAnexo = LimiteDoAnexo();
  abertura.Desistir = [this] { return Interrompido(); };
  abertura.AoConectar = [this](fb::TConexao& aConexao) {
    FVigias.AvisoConferido = false;
    if (FVigias.Porteiro) FVigias.Porteiro->Guardar(aConexao.Corte());
  };
  const auto inicio = std::chrono::steady_clock::now();
  try {
    corvane::AbrirServidor(abertura, FServidor);
  } catch (const EAnexoDeixado&) {
    // The server had not answered the attach since it began.
    if (!FLaco.SilencioDesde || inicio < *FLaco.SilencioDesde) FLaco.SilencioDesde = inicio;
    throw;
  }
  FLaco.SilencioDesde.reset();
}

void TCorvane::AbrirCopia(const std::string& aArquivo) {
  const bool jaAberta = FCopia.Conexao && FCopia.Conexao->Conectada() &&
                        IguaisSemCaixa(FCopia.Conexao->Parametros().Valor("Database"), aArquivo);
  corvane::AbrirCopia(FCopia.Conexao, aArquivo, FIdentidade.Porta, FIdentidade.PastaPrograma,
                      [this] { FecharCopia(); });
  if (jaAberta || aArquivo != ArquivoCopia()) return;
  // A copy built before the build switched them on, or restored by hand.
  try {
    if (LigarEscritaForcada(*FCopia.Conexao))
      LogAviso("Corvane", "escrita forcada da copia",
               "a copia estava sem escrita forcada: ligada agora");
  } catch (const std::exception& e) {
    LogErro("Corvane", "escrita forcada da copia", TextoDaExcecao(e));
  }
}

}  // namespace corvane
