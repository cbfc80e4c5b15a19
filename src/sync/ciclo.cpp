// The worker's loop and one cycle: the order of the steps, the failure
// classification and the waits between cycles.
#include <fmt/format.h>

#include <algorithm>

#include "engine/motor_particular.h"
#include "fb/conexao.h"
#include "fb/erro.h"
#include "fb/parametros.h"
#include "platform/arquivos.h"
#include "platform/nomeados.h"
#include "support/log_operacao.h"
#include "support/texto.h"
#include "sync/aviso_do_log.h"
#include "sync/corvane.h"
#include "sync/na_leitura.h"
#include "connection/anexo_em_fundo.h"
#include "connection/sessao_firebird.h"
#include "sync/porteiro.h"

namespace corvane {

namespace {
constexpr const char* kOrigem = "Corvane";
constexpr int kEsperaRuim = 15000;
constexpr int kFalhasParaRefazer = 5;
constexpr std::size_t kTetoErro = 250;
// How long the end of the thread waits for attaches left behind.
constexpr std::chrono::milliseconds kEsperaAnexosDeixados{3000};

bool ServidorSumiu(const std::exception& aErro) { return DaClasse(aErro, fb::TClasseErro::ceServidorFora); }

std::string HoraMinuto(TMomento aMomento) {
  TDataHoraLocal d = DataHoraLocal(aMomento);
  return fmt::format("{:02d}:{:02d}", d.Hora, d.Minuto);
}
}  // namespace

void TCorvane::Execute() {
  try {
    FCopia.Motor = std::make_unique<TMotorParticular>(FIdentidade.PastaCopia + "Motor", FIdentidade.Porta);
    try {
      LerIni();
    } catch (const std::exception& e) {
      // An unreadable description must not stop the thread: the cycle then
      // finds the copy unusable and builds a new one.
      LogErro(kOrigem, "copia.ini", TextoDaExcecao(e));
    }
    FVigias.Porteiro =
        std::make_unique<TPorteiro>(TAcessoAoPedido{.ArquivoCopia = ArquivoCopia(),
                                                    .Porta = FIdentidade.Porta,
                                                    .PastaPrograma = FIdentidade.PastaPrograma,
                                                    .Acordar = [this] { FPedidos.Acordar->Sinalizar(); }});
    FVigias.Aviso = std::make_unique<TAvisoDoLog>(
        TAcessoAoAviso{.Acordar = [this] { FPedidos.Acordar->Sinalizar(); }, .Tempos = FVigias.TemposAviso});
    while (!FPedidos.Terminada.load()) {
      // The cycle reads the request itself before anything else.
      FVigias.Porteiro->Recolher();
      FLaco.InterrupcoesAntes = FVigias.Porteiro->Interrupcoes();
      const TMomento montagemAntes = FMontagem.Estado.Proxima;
      const bool refazerAntes = FPedidos.Refazer.load();
      int espera = FLaco.Ritmo.EsperaMs;
      FModoLocal.Estado.SubidaCortada = false;
      FLaco.DescidaCheia = false;
      FLaco.DescidaAchou = false;
      const std::uint64_t inicio = FRelogio->TickMs();
      try {
        Ciclo();
        // A step that put up with its failed call (a warning, and on) still
        // met a server that did not answer within the limit: that is the
        // server away, not a good cycle.
        if (!Interrompido() && FServidor.Conexao && FServidor.Conexao->Cortada())
          throw fb::EFirebird({fb::codigos::ConexaoPerdida},
                              fmt::format("o servidor nao respondeu em {} ms", kLimiteChamadaServidor.count()));
        TratarSucesso();
        if (FLaco.DescidaAchou) FLaco.MudancasTick = FRelogio->TickMs();
        // A backlog of sales, or of the server's log, goes on at once: the
        // server is there now and the wait would only leave it idle. The
        // whole cycle runs between batches, so every step keeps its timer.
        if (FModoLocal.Estado.SubidaCortada || (FLaco.Ritmo.SeguirLoteCheio && FLaco.DescidaCheia)) {
          espera = 0;
        } else if (FLaco.ServidorOk && !FModoLocal.EmModoLocal() && FCopia.Conexao &&
                   FCopia.Conexao->Conectada() && FConciliacao.Indice < 0 && FDescida.Fotos.empty() &&
                   FVigias.Aviso && FVigias.Aviso->Ativo()) {
          // A copy kept current, no sweep or photo slice under way: the
          // server's event wakes the wait at its next commit to the log.
          espera = EsperaComAviso();
        } else if (FLaco.Ritmo.EsperaComMudancasMs > 0 && FLaco.MudancasTick != 0 &&
                   FRelogio->TickMs() - FLaco.MudancasTick <
                       static_cast<std::uint64_t>(FLaco.Ritmo.EsperaMs)) {
          // While the server's log keeps moving, cycles start at a steady
          // shorter rhythm (from start to start, so a slow cycle does not
          // stretch it); one quiet pass does not bring back the long wait.
          const std::uint64_t passou = FRelogio->TickMs() - inicio;
          const auto ritmo = static_cast<std::uint64_t>(FLaco.Ritmo.EsperaComMudancasMs);
          espera = passou >= ritmo ? 0 : static_cast<int>(ritmo - passou);
        }
        if (Interrompido()) espera = TratarInterrupcao();
      } catch (const std::exception& e) {
        FLaco.OlhouTick = 0;
        if (Interrompido()) {
          // A build cut short by a request was not a failed build, and the
          // new copy is still owed.
          FMontagem.Estado.Proxima = montagemAntes;
          if (refazerAntes) FPedidos.Refazer = true;
          espera = TratarInterrupcao();
        } else {
          espera = TratarFalha(e);
        }
      }
      {
        std::lock_guard<std::mutex> trava(FTrava);
        ++FEstado.Ciclos;
      }
      if (!FPedidos.Terminada.load()) {
        // Every wait yields to a request (the doorman sets the wake event);
        // the idle connection is not cut for it.
        FVigias.Porteiro->Guardar(nullptr);
        if (espera > 0) FVigias.Porteiro->Vigiar();
        FRelogio->EsperarEvento(std::chrono::milliseconds(espera), [this](std::chrono::milliseconds aReal) {
          return FPedidos.Acordar->Esperar(aReal);
        });
      }
    }
  } catch (const std::exception& e) {
    LogErro(kOrigem, "ciclo", "a thread parou: " + TextoDaExcecao(e));
  } catch (...) {
    // Anything that is not a std::exception ends the thread; the
    // connections and the engine are still put away below.
    LogErro(kOrigem, "ciclo", "a thread parou por uma falha desconhecida");
  }
  FVigias.Porteiro.reset();
  FVigias.Aviso.reset();
  try {
    FecharTudo();
  } catch (...) {
  }
  EsperarAnexosDeixados(kEsperaAnexosDeixados);
  if (FCopia.Motor) {
    if (FPedidos.ManterMotor.load()) FCopia.Motor->Soltar();
    FCopia.Motor.reset();
  }
  FPedidos.Terminada = true;
}

void TCorvane::TratarSucesso() {
  FLaco.ServidorFora = false;
  FLaco.SilencioDesde.reset();
  if (!FLaco.UltimoErro.empty()) LogInfo(kOrigem, "ciclo voltou ao normal");
  FLaco.UltimoErro.clear();
  FRelato.Estado.Erro.clear();
  FLaco.Falhas = 0;
}

bool TCorvane::Interrompido() const {
  return FVigias.Porteiro && FVigias.Porteiro->Interrupcoes() != FLaco.InterrupcoesAntes;
}

int TCorvane::TratarInterrupcao() {
  // No log, no state, no wait: the next cycle serves the request on its
  // armed path, which reads only the copy. The server's silence so far is
  // kept, so that its absence is still seen within the call limit.
  const auto desde = FVigias.Porteiro->SilencioDesde();
  if (desde && (!FLaco.SilencioDesde || *desde < *FLaco.SilencioDesde)) FLaco.SilencioDesde = desde;
  FecharTudo();
  return 0;
}

int TCorvane::TratarFalha(const std::exception& aErro) {
  FLaco.SilencioDesde.reset();
  bool sumiu = ServidorSumiu(aErro);
  if (sumiu) FLaco.ServidorOk = false;
  FLaco.ServidorFora = dynamic_cast<const EServidorMudo*>(&aErro) != nullptr || FServidor.Caiu || sumiu;
  std::string mensagem = aErro.what();
  std::string texto = TextoDaExcecao(aErro);
  if (FServidor.Caiu && FLaco.ServidorOk) {
    FLaco.ServidorOk = false;
    texto = "a conexao com o servidor caiu no meio de uma consulta (" + texto + ")";
  }
  // Failing before the session was up is not the server being away unless
  // the error says so: a refused login or a value the server would not take
  // comes from a server that answers, and the technician must read that.
  // Without any store database configured there is no server to reach.
  const bool semLoja =
      Aparar(fb::TParametrosConexao::DeTexto(FServidor.Parametros).Valor("Database")).empty();
  const bool outraCausa = !FLaco.ServidorOk && !FLaco.ServidorFora && !semLoja;
  FRelato.Estado.Erro = InicioUtf8(mensagem, kTetoErro);
  if (texto != FLaco.UltimoErro)
    LogErro(kOrigem, FLaco.ServidorOk || outraCausa ? "ciclo" : "servidor fora", texto);
  FLaco.UltimoErro = texto;
  if (outraCausa) {
    // No session to report through, and a new copy would not help.
    Publicar(kComErro, mensagem);
  } else if (FLaco.ServidorOk) {
    if (!FModoLocal.EmModoLocal()) {
      if (++FLaco.Falhas >= kFalhasParaRefazer) {
        FLaco.Falhas = 0;
        FPedidos.Refazer = true;
        LogAviso(kOrigem, "copia nova",
                 fmt::format("{} ciclos seguidos com erro e o servidor no ar", kFalhasParaRefazer));
      }
    }
    Publicar(kComErro, mensagem);
    try {
      Relatar();
    } catch (const std::exception& e) {
      LogAviso(kOrigem, "relato do erro", e.what());
    }
  } else {
    Publicar(kSemServidor, mensagem);
  }
  FecharTudo();
  return kEsperaRuim;
}

bool TCorvane::CicloLeve() const {
  return FLaco.Ritmo.EsperaComMudancasMs > 0 && FLaco.OlhouTick != 0 &&
         FRelogio->TickMs() - FLaco.OlhouTick < static_cast<std::uint64_t>(FLaco.Ritmo.EsperaMs) &&
         FCopia.Conexao && (FLaco.Papel == "C" || FLaco.Papel == "Q") && !FPedidos.Refazer.load() &&
         !FPedidos.RefazerOperador.load() && FRelogio->Agora() < FDescida.ProximoEsquema;
}

void TCorvane::ConferirAviso() {
  if (FVigias.AvisoConferido || !FVigias.Aviso) return;
  if (AvisoNoServidor(*FServidor.Conexao))
    FVigias.Aviso->Ligar(ParametrosDaSessao(FServidor.Parametros));
  else
    FVigias.Aviso->Desligar();
  FVigias.AvisoConferido = true;
}

int TCorvane::EsperaComAviso() const {
  const TMomento agora = FRelogio->Agora();
  std::optional<TMomento> proximo;
  for (const TMomento t :
       {FRelato.Estado.Proximo, FConciliacao.Proxima, FRelato.Estado.ProximaPoda, FDescida.ProximoEsquema,
        FDistribuicao.Proxima(), FReservas.Estado.ProximoDono, FReservas.Estado.ProximoLote, FReservas.Estado.ProximaReserva,
        FReservas.Estado.ProximoPreso, FFolga.Estado.Proxima})
    if (t > agora && (!proximo || t < *proximo)) proximo = t;
  const std::int64_t teto = std::max(FLaco.Ritmo.EsperaMs, FLaco.Ritmo.EsperaComAvisoMs);
  const std::int64_t ate =
      proximo ? std::chrono::duration_cast<std::chrono::milliseconds>(*proximo - agora).count() + 1 : teto;
  return static_cast<int>(std::clamp<std::int64_t>(ate, FLaco.Ritmo.EsperaMs, teto));
}

void TCorvane::Ciclo() {
  using namespace std::chrono_literals;
  FLaco.ServidorOk = false;

  // Armed path, on what is known locally, before any contact with the server.
  if ((FLaco.Papel == "C" || FLaco.Papel == "Q") && plataforma::ArquivoExiste(ArquivoCopia())) {
    GarantirMotor();
    FModoLocal.Conferir(AmbienteModoLocal());
    MedirFolga();
    if (FModoLocal.EmModoLocal()) {
      AcertarPerfil();
      FModoLocal.MarcarLivre(AmbienteModoLocal());
      Pulsar(false);
      FModoLocal.Ciclo(AmbienteModoLocal());
      // Sales still waiting to go up come first, then the server's log: the
      // armed download gives way to the upload, the armed sweep to both,
      // each at most FLaco.Adiamentos.TetoMs.
      const bool subindo = FModoLocal.Estado.SubidaCortada;
      if (FLaco.Adiamentos.Vez(TPassoAdiavel::paDescerArmada, subindo, FRelogio->TickMs())) DescerArmada();
      const bool atrasada = subindo || (FLaco.Ritmo.SeguirLoteCheio && FLaco.DescidaCheia);
      if (FModoLocal.EmModoLocal() && FLaco.Papel == "C" &&
          FLaco.Adiamentos.Vez(TPassoAdiavel::paConciliarArmada, atrasada, FRelogio->TickMs()))
        ConciliarArmada();
      if (FRelogio->Agora() >= FRelato.Estado.ProximaPoda) Podar();
      return;
    }
  }

  AbrirServidor();
  FLaco.ServidorOk = true;
  ConferirAviso();
  AtenderDistribuicao();

  // A cycle that comes sooner than the normal wait, after a download that
  // found changes, takes the role and the need of a new copy as the last
  // full look found them (less than that wait ago): only the download runs
  // more often, not the server reads around it.
  const bool leve = CicloLeve();
  std::string papel = leve ? FLaco.Papel : LerPapel();
  if (papel.empty()) {
    FLaco.OlhouTick = 0;
    Publicar(kAguardando,
             "este computador ainda não está cadastrado no servidor (abra o sistema nele uma vez)");
    return;
  }
  if (papel != FLaco.Papel) {
    LogInfo(kOrigem, "papel do computador", fmt::format("{} -> {}", FLaco.Papel, papel));
    FLaco.Papel = papel;
    FReservas.Estado.ProximoDono = {};
  }
  AcertarPerfil();
  AcertarDonoSerie(papel, false);
  if (papel != "C" && papel != "Q") {
    FModoLocal.DescartarCopia(AmbienteModoLocal());
    return;
  }
  GarantirMotor();

  std::string motivo;
  bool segue = false;
  bool nova = leve ? false : PrecisaCopiaNova(motivo, segue);
  if (!leve) FLaco.OlhouTick = nova || FPedidos.Refazer.load() ? 0 : FRelogio->TickMs();
  if (FPedidos.Refazer.load()) {
    if (!nova) segue = true;
    motivo = "pedido de cópia nova";
    nova = true;
  }
  if (FPedidos.RefazerOperador.exchange(false)) {
    if (nova && FRelogio->Agora() < FMontagem.Estado.Proxima) {
      LogInfo(kOrigem, "copia nova",
              fmt::format("pedida na janela: monta agora, sem esperar a nova tentativa das {}",
                          HoraMinuto(FMontagem.Estado.Proxima)));
      FMontagem.Estado.Proxima = {};
    }
  }
  if (nova && FModoLocal.TemVendaPorSubir(AmbienteModoLocal())) {
    segue = false;
    nova = false;
    Publicar(kComErro,
             "a cópia tem venda feita sem o servidor por subir; a cópia nova espera a fila zerar");
  }

  bool atrasada = false;
  if (nova && FRelogio->Agora() >= FMontagem.Estado.Proxima) {
    const bool pedida = FPedidos.Refazer.exchange(false);
    LogAviso(kOrigem, "copia nova", motivo);
    try {
      MontarCopia();
      FMontagem.Estado.Proxima = {};
      FMontagem.Estado.Erro.clear();
    } catch (const std::exception& e) {
      FMontagem.Estado.Proxima = FRelogio->Agora() + kNovaTentativaDaMontagem;
      FMontagem.Estado.Erro = e.what();
      // A request is the only thing that asks for the build (a copy given
      // back by the till looks sound): dropped here, the retry would never come.
      if (pedida) FPedidos.Refazer = true;
      throw;
    }
  } else if (!nova || segue) {
    AbrirCopia(ArquivoCopia());
    AplicarDescida();
    // While the log has more than a batch left the next one follows at
    // once, and the steps that take slices of their own give way to it.
    atrasada = FLaco.Ritmo.SeguirLoteCheio && FLaco.DescidaCheia;
    const std::uint64_t agora = FRelogio->TickMs();
    if (FLaco.Adiamentos.Vez(TPassoAdiavel::paConciliar, atrasada, agora)) Conciliar();
    if (!FDescida.Fotos.empty() && FLaco.Adiamentos.Vez(TPassoAdiavel::paFotos, atrasada, agora))
      ConferirFotos();
    if (FLaco.Adiamentos.Vez(TPassoAdiavel::paReservas, atrasada, agora)) {
      ReservarLotes();
      ReservarCodigos();
      PrenderCaixa();
    }
    if (nova && !FMontagem.Estado.Erro.empty()) {
      FRelato.Estado.Erro = InicioUtf8(FMontagem.Estado.Erro, kTetoErro);
      Publicar(kComErro,
               fmt::format("a cópia nova não foi montada; nova tentativa às {}, e a de agora segue em dia",
                           HoraMinuto(FMontagem.Estado.Proxima)));
    }
  } else {
    Publicar(kComErro, fmt::format("a cópia não foi montada ({}); nova tentativa às {}", motivo,
                                   HoraMinuto(FMontagem.Estado.Proxima)));
  }

  if (FLaco.Adiamentos.Vez(TPassoAdiavel::paRelatar, atrasada, FRelogio->TickMs()) &&
      FRelogio->Agora() >= FRelato.Estado.Proximo)
    Relatar();
  if (FRelogio->Agora() >= FRelato.Estado.ProximaPoda) Podar();
}

}  // namespace corvane
