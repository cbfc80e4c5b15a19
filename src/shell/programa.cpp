/*
 * Runs the worker of one program folder and decides when the process has to end. Criar reads the
 * settings, makes the worker through FFabrica and starts it. After that the owner calls Tique
 * about once a second; it keeps the latest status in FUltimo and answers atFechar when the
 * executable was replaced or the computer has no role. Destruir stops the worker, and Reabrir uses
 * it before giving way to the new executable.
 */
#include "shell/programa.h"

#include <cstdlib>
#include <fmt/format.h>

#include "connection/chave_conexao.h"
#include "connection/config_conexao.h"
#include "platform/arquivos.h"
#include "platform/ini.h"
#include "platform/processos.h"
#include "platform/rede.h"
#include "shell/versao.h"
#include "support/log_operacao.h"
#include "support/no_computador.h"
#include "support/texto.h"
#include "sync/nomes.h"
#include "sync/parametros_conexao.h"

namespace corvane {

namespace {
constexpr const char* kOrigem = "Corvane";

// Writes the high and low 32 bits as two signed numbers: 5000000000 is 1 * 4294967296 + 705032704
// and gives "1.705032704". A low half from 2147483648 up prints as negative, which does no harm
// because stamps are only compared for equality.
std::string Palavras(std::int64_t aValor) {
  auto v = static_cast<std::uint64_t>(aValor);
  return fmt::format("{}.{}", static_cast<std::int32_t>(static_cast<std::uint32_t>(v >> 32)),
                     static_cast<std::int32_t>(static_cast<std::uint32_t>(v & 0xffffffffu)));
}
}  // namespace

TConfigLocal LerConfigLocal(const std::string& aPastaPrograma) {
  TConfigLocal c;
  plataforma::TArquivoIni ini(ComBarra(aPastaPrograma) + "Banco.ini");
  long long porta = ini.LerInteiro("COPIA", "PORTA", 3059);
  // A port the engine cannot listen on would only make every cycle fail.
  c.Porta = (porta >= 1 && porta <= 65535) ? static_cast<std::int32_t>(porta) : 3059;
  // Unlike the port, which falls back to its default, the interval is pulled to the nearest limit:
  // 10 becomes 30. The upper limit keeps the cast below from changing the value.
  long long s = ini.LerInteiro("COPIA", "CONCILIAR_S", 600);
  if (s < 30) s = 30;
  if (s > INT32_MAX) s = INT32_MAX;
  c.ConciliarS = static_cast<std::int32_t>(s);
  c.PastaMetricas = Aparar(ini.Ler("COPIA", "METRICAS"));
  return c;
}

std::string VersaoDoPrograma() { return CORVANE_VERSAO; }

std::string CarimboDoArquivo(const std::string& aCaminho) {
  auto tamanho = plataforma::TamanhoDoArquivo(aCaminho);
  auto hora = plataforma::ModificadoEm(aCaminho);
  // ConferirVersaoNova reads an empty stamp as "no change", so a moment when the executable is
  // missing during a replacement does not trigger a reopening.
  if (!tamanho || !hora) return {};
  return Palavras(*tamanho) + "|" + Palavras(*hora);
}

std::string ArquivoDaPartida(const std::string& aPastaPrograma) {
  std::string base;
  // Only an absolute XDG_CONFIG_HOME is used, as the XDG specification asks; a relative one falls
  // through to HOME.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else if (const char* casa = std::getenv("HOME"); casa && *casa) {
    base = std::string(casa) + "/.config";
  } else {
    return {};
  }
  return ComBarra(base) + "autostart/" + NomeDaPartida(aPastaPrograma) + ".desktop";
}

TPrograma::TPrograma(std::string aPastaPrograma, std::string aExecutavel,
                     std::function<void()> aSoltarMutex, TFabricaThread aFabrica)
    : FPasta(ComBarra(std::move(aPastaPrograma))),
      FExecutavel(std::move(aExecutavel)),
      FSoltarMutex(std::move(aSoltarMutex)),
      FFabrica(std::move(aFabrica)) {
  if (!FFabrica)
    FFabrica = [](const std::string& aPastaCopia, std::int32_t aPorta, const std::string& aParametros,
                  const std::string& aComputador, const std::string& aNoId,
                  const std::string& aVersao) {
      return std::make_unique<TCorvane>(aPastaCopia, aPorta, aParametros, aComputador, aNoId,
                                        aVersao);
    };
}

TPrograma::~TPrograma() { Destruir(); }

void TPrograma::Criar() {
  DefinirChave(ChaveCompilada());
  EstabelecerIdentidade();
  std::string computador = plataforma::NomeDoComputador();
  LogContexto(0, 0, computador);
  FVersao = VersaoDoPrograma();
  // The stamp of the executable at opening, against which ConferirVersaoNova compares later ones.
  FArquivo = CarimboDoArquivo(FExecutavel);
  LogAbertura(FVersao);

  TConfigConexao conexao;
  CarregarConexao(FPasta, conexao);
  std::string problema = DescreverLeitura(conexao);
  // A bad connection is logged but does not stop the opening: the worker is made and started all
  // the same.
  if (!problema.empty()) LogErro(kOrigem, "conexao da loja", problema);
  std::string parametros = ParametrosDaConexao(conexao);

  TConfigLocal local = LerConfigLocal(FPasta);
  FCorv = FFabrica(FPasta + "Copia", local.Porta, parametros, computador, IdComputador(), FVersao);
  // Set before Start, so the thread has the interval from its first cycle.
  FCorv->ConciliarS(local.ConciliarS);
  LogInfo(kOrigem, "aberto",
          fmt::format("cópia em {}Copia, motor na porta {}", FPasta, local.Porta));
  FCorv->Start();
}

TAcaoTique TPrograma::Tique() {
  if (!FCorv) return TAcaoTique::atNada;
  ++FTique;
  // At one tick a second the executable is checked once a minute. While a replacement is waiting
  // it is checked every second tick, because the copy may count as free for only five seconds and
  // a check per minute could miss that.
  if (FTique % 60 == 0 || (FTrocaAdiada && FTique % 2 == 0)) {
    if (ConferirVersaoNova()) return TAcaoTique::atFechar;
  }
  FUltimo = FCorv->Estado();
  // The autostart entry goes first, so that the next login does not start a program that would
  // only close again.
  if (FUltimo.SemPapel) {
    RemoverPartida();
    LogInfo(kOrigem, "saindo", "o computador não tem papel sem servidor");
    FSair = true;
    return TAcaoTique::atFechar;
  }
  return TAcaoTique::atMostrar;
}

bool TPrograma::ConferirVersaoNova() {
  std::string agora = CarimboDoArquivo(FExecutavel);
  if (agora.empty() || agora == FArquivo) return false;
  TEstadoCopia estado = FCorv->Estado();
  if (estado.Armada) {
    // An armed copy allows the reopening only just after it was seen free: a LivreEm 3 seconds old
    // goes ahead, one 8 seconds old or unset waits.
    auto livre = estado.LivreEm;
    auto idade = corvane::Agora() - livre;
    if (livre != TMomento{} && idade <= std::chrono::seconds(5)) {
      LogInfo(kOrigem, "versao nova com a copia armada",
              "nada por subir: reabrindo agora, com o motor da copia de pe");
    } else {
      // The flag keeps this line from being logged at each check, and also makes Tique check more
      // often.
      if (!FTrocaAdiada) {
        LogInfo(kOrigem, "versao nova espera",
                "a copia tem gravacao por subir: o programa se reabre na versao nova quando a "
                "fila zerar");
        FTrocaAdiada = true;
      }
      return false;
    }
  }
  Reabrir();
  return true;
}

void TPrograma::Reabrir() {
  // Must come before Destruir, which releases FCorv.
  FCorv->ManterMotor(true);
  LogInfo(kOrigem, "reabrindo na versao nova",
          "o " + plataforma::NomeDoArquivo(FExecutavel) + " foi trocado (era a " + FVersao + ")");
  Destruir();
  if (FReinicioPeloServico) {
    // A process started here would run unwatched, the service seen as
    // ended; the manager starts the new executable itself.
    FReinicioPedido = true;
    FSair = true;
    return;
  }
  // The order matters: the worker has ended by now, so two processes do not work on the same copy,
  // and the mutex is released before the start because main exits at once when it finds it taken.
  if (FSoltarMutex) FSoltarMutex();
  plataforma::TOpcoesProcesso opcoes;
  opcoes.Executavel = FExecutavel;
  opcoes.Argumentos = FArgumentos;
  opcoes.Ambiente = plataforma::AmbienteAtual();
  opcoes.PastaDeTrabalho = plataforma::PastaDoArquivo(FExecutavel);
  std::string erro;
  if (!plataforma::IniciarProcesso(opcoes, erro))
    LogErro(kOrigem, "a versao nova nao abriu", FExecutavel + ": " + erro);
  // Set even when the start failed: the worker is already gone, so this process has to end either
  // way.
  FSair = true;
}

void TPrograma::RemoverPartida() {
  std::string arquivo = ArquivoDaPartida(FPasta);
  if (arquivo.empty() || !plataforma::ArquivoExiste(arquivo)) return;
  if (plataforma::ApagarArquivo(arquivo))
    LogInfo(kOrigem, "nao sobe mais com o Windows", "\"" + FExecutavel + "\"");
}

void TPrograma::Refazer() {
  LogInfo(kOrigem, "cópia nova pedida na janela");
  if (FCorv) FCorv->Refazer();
}

void TPrograma::Destruir() {
  // Lets the destructor run after an explicit call without stopping or logging twice.
  if (!FCorv) return;
  FCorv->Parar();
  // Waits for the thread to finish before the object it runs on is released.
  FCorv->Esperar();
  FCorv.reset();
  LogInfo(kOrigem, "fechado");
}

}  // namespace corvane
