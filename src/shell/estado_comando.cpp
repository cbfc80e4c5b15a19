/*
 * Answers from two separate facts: whether some process holds the folder's instance mutex, and
 * what estado.ini says. The mutex is asked first, and without it the file serves just to quote the
 * last known state. With it, the file counts if its pid belongs to a living process. The text is
 * then built from TextosDaJanela and TextosDaFolga, the same functions that feed the window.
 */
#include "shell/estado_comando.h"

#include <fmt/format.h>

#include "platform/arquivos.h"
#include "platform/processos.h"
#include "shell/estado_publicado.h"
#include "shell/textos_janela.h"
#include "support/texto.h"

namespace corvane {

TRespostaEstado ConsultarEstado(const std::string& aPasta, TMomento aAgora) {
  TRespostaEstado r;
  auto publicado = LerEstadoPublicado(aPasta);
  if (!InstanciaRodando(aPasta)) {
    r.Codigo = kEstadoParado;
    r.Texto = "Corvane em " + aPasta + ": não está rodando\n";
    if (publicado)
      r.Texto += "Último estado publicado: " + LinhaDoEstado(publicado->Estado) + "\n";
    return r;
  }
  // A file left by an instance that died, before the one now running wrote
  // its own, says nothing about this one.
  if (publicado && (publicado->Pid <= 0 ||
                    !plataforma::ProcessoVivo(static_cast<pid_t>(publicado->Pid))))
    publicado.reset();
  // A file that exists but cannot be opened gets its own message; without this step it would pass
  // for an instance that has published nothing yet.
  if (!publicado && plataforma::ArquivoExiste(ArquivoDoEstado(aPasta)) &&
      !plataforma::LerArquivo(ArquivoDoEstado(aPasta))) {
    r.Codigo = kEstadoOutro;
    r.Texto = "Corvane em " + aPasta + ": rodando, mas " + ArquivoDoEstado(aPasta) +
              " não pôde ser lido\n";
    return r;
  }
  if (!publicado) {
    r.Codigo = kEstadoOutro;
    r.Texto = "Corvane em " + aPasta + ": rodando, ainda sem estado publicado\n";
    return r;
  }
  const TEstadoCopia& e = publicado->Estado;
  TTextosJanela t = TextosDaJanela(e, aAgora);
  // Letter case is ignored, and any state word other than kEmDia gives 1 even though the instance
  // is running.
  r.Codigo = IguaisSemCaixa(e.Estado, kEmDia) ? kEstadoEmDia : kEstadoOutro;
  r.Texto = fmt::format("Corvane em {}: rodando (pid {}, versão {})\n", aPasta, publicado->Pid,
                        publicado->Versao);
  r.Texto += t.Estado + "\n";
  if (!t.Detalhe.empty()) r.Texto += t.Detalhe + "\n";
  if (!t.DicaDetalhe.empty()) r.Texto += "  (" + t.DicaDetalhe + ")\n";
  r.Texto += t.Copia + "\n";
  if (!t.Atualizada.empty()) r.Texto += t.Atualizada + "\n";
  TTextosFolga f = TextosDaFolga(e, aAgora);
  if (!f.Linha.empty()) r.Texto += f.Linha + "\n";
  if (!f.Aviso.empty()) r.Texto += f.Aviso + "\n";
  if (!t.Erro.empty()) r.Texto += "Erro: " + t.Erro + "\n";
  return r;
}

}  // namespace corvane
