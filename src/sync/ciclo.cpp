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
    FMotor = std::make_unique<TMotorParticular>(FPastaCopia + "Motor", FPorta);
    try {
      LerIni();
    } catch (const std::exception& e) {
      // An unreadable description must not stop the thread: the cycle then
      // finds the copy unusable and builds a new one.
      LogErro(kOrigem, "copia.ini", TextoDaExcecao(e));
    }
    FPorteiro = std::make_unique<TPorteiro>(TAcessoAoPedido{.ArquivoCopia = ArquivoCopia(),
                                                            .Porta = FPorta,
                                                            .PastaPrograma = FPastaPrograma,
                                                            .Acordar = [this] { FAcordar->Sinalizar(); }});
    FAviso = std::make_unique<TAvisoDoLog>(
        TAcessoAoAviso{.Acordar = [this] { FAcordar->Sinalizar(); }, .Tempos = FTemposAviso});
    while (!FTerminada.load()) {
      // The cycle reads the request itself before anything else.
      FPorteiro->Recolher();
      FInterrupcoesAntes = FPorteiro->Interrupcoes();
      const TMomento montagemAntes = FMontagem.Proxima;
      const bool refazerAntes = FRefazer.load();
      int espera = FRitmo.EsperaMs;
      FModoLocal.FSubidaCortada = false;
      FDescidaCheia = false;
      FDescidaAchou = false;
      const std::uint64_t inicio = FRelogio->TickMs();
      try {
        Ciclo();
        // A step that put up with its failed call (a warning, and on) still
        // met a server that did not answer within the limit: that is the
        // server away, not a good cycle.
        if (!Interrompido() && FServ && FServ->Cortada())
          throw fb::EFirebird({fb::codigos::ConexaoPerdida},
                              fmt::format("o servidor nao respondeu em {} ms", kLimiteChamadaServidor.count()));
        TratarSucesso();
        if (FDescidaAchou) FMudancasTick = FRelogio->TickMs();
        // A backlog of sales, or of the server's log, goes on at once: the
        // server is there now and the wait would only leave it idle. The
        // whole cycle runs between batches, so every step keeps its timer.
        if (FModoLocal.FSubidaCortada || (FRitmo.SeguirLoteCheio && FDescidaCheia)) {
          espera = 0;
        } else if (FServidorOk && !FModoLocal.FEmModoLocal && FLocal && FLocal->Conectada() && FConciliacao.Indice < 0 &&
                   FDescida.Fotos.empty() && FAviso && FAviso->Ativo()) {
          // A copy kept current, no sweep or photo slice under way: the
          // server's event wakes the wait at its next commit to the log.
          espera = EsperaComAviso();
        } else if (FRitmo.EsperaComMudancasMs > 0 && FMudancasTick != 0 &&
                   FRelogio->TickMs() - FMudancasTick < static_cast<std::uint64_t>(FRitmo.EsperaMs)) {
          // While the server's log keeps moving, cycles start at a steady
          // shorter rhythm (from start to start, so a slow cycle does not
          // stretch it); one quiet pass does not bring back the long wait.
          const std::uint64_t passou = FRelogio->TickMs() - inicio;
          const auto ritmo = static_cast<std::uint64_t>(FRitmo.EsperaComMudancasMs);
          espera = passou >= ritmo ? 0 : static_cast<int>(ritmo - passou);
        }
        if (Interrompido()) espera = TratarInterrupcao();
      } catch (const std::exception& e) {
        FOlhouTick = 0;
        if (Interrompido()) {
          // A build cut short by a request was not a failed build, and the
          // new copy is still owed.
          FMontagem.Proxima = montagemAntes;
          if (refazerAntes) FRefazer = true;
          espera = TratarInterrupcao();
        } else {
          espera = TratarFalha(e);
        }
      }
      {
        std::lock_guard<std::mutex> trava(FTrava);
        ++FEstado.Ciclos;
      }
      if (!FTerminada.load()) {
        // Every wait yields to a request (the doorman sets the wake event);
        // the idle connection is not cut for it.
        FPorteiro->Guardar(nullptr);
        if (espera > 0) FPorteiro->Vigiar();
        FRelogio->EsperarEvento(std::chrono::milliseconds(espera),
                                [this](std::chrono::milliseconds aReal) { return FAcordar->Esperar(aReal); });
      }
    }
  } catch (const std::exception& e) {
    LogErro(kOrigem, "ciclo", "a thread parou: " + TextoDaExcecao(e));
  } catch (...) {
    // Anything that is not a std::exception ends the thread; the
    // connections and the engine are still put away below.
    LogErro(kOrigem, "ciclo", "a thread parou por uma falha desconhecida");
  }
  FPorteiro.reset();
  FAviso.reset();
  try {
    FecharTudo();
  } catch (...) {
  }
  EsperarAnexosDeixados(kEsperaAnexosDeixados);
  if (FMotor) {
    if (FManterMotor.load()) FMotor->Soltar();
    FMotor.reset();
  }
  FTerminada = true;
}

void TCorvane::TratarSucesso() {
  FServidorFora = false;
  FSilencioDesde.reset();
  if (!FUltimoErro.empty()) LogInfo(kOrigem, "ciclo voltou ao normal");
  FUltimoErro.clear();
  FRelato.Erro.clear();
  FFalhas = 0;
}

bool TCorvane::Interrompido() const { return FPorteiro && FPorteiro->Interrupcoes() != FInterrupcoesAntes; }

int TCorvane::TratarInterrupcao() {
  // No log, no state, no wait: the next cycle serves the request on its
  // armed path, which reads only the copy. The server's silence so far is
  // kept, so that its absence is still seen within the call limit.
  const auto desde = FPorteiro->SilencioDesde();
  if (desde && (!FSilencioDesde || *desde < *FSilencioDesde)) FSilencioDesde = desde;
  FecharTudo();
  return 0;
}

int TCorvane::TratarFalha(const std::exception& aErro) {
  FSilencioDesde.reset();
  bool sumiu = ServidorSumiu(aErro);
  if (sumiu) FServidorOk = false;
  FServidorFora = dynamic_cast<const EServidorMudo*>(&aErro) != nullptr || FServidorCaiu || sumiu;
  std::string mensagem = aErro.what();
  std::string texto = TextoDaExcecao(aErro);
  if (FServidorCaiu && FServidorOk) {
    FServidorOk = false;
    texto = "a conexao com o servidor caiu no meio de uma consulta (" + texto + ")";
  }
  // Failing before the session was up is not the server being away unless
  // the error says so: a refused login or a value the server would not take
  // comes from a server that answers, and the technician must read that.
  // Without any store database configured there is no server to reach.
  const bool semLoja = Aparar(fb::TParametrosConexao::DeTexto(FParametros).Valor("Database")).empty();
  const bool outraCausa = !FServidorOk && !FServidorFora && !semLoja;
  FRelato.Erro = InicioUtf8(mensagem, kTetoErro);
  if (texto != FUltimoErro) LogErro(kOrigem, FServidorOk || outraCausa ? "ciclo" : "servidor fora", texto);
  FUltimoErro = texto;
  if (outraCausa) {
    // No session to report through, and a new copy would not help.
    Publicar(kComErro, mensagem);
  } else if (FServidorOk) {
    if (!FModoLocal.FEmModoLocal) {
      if (++FFalhas >= kFalhasParaRefazer) {
        FFalhas = 0;
        FRefazer = true;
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
  return FRitmo.EsperaComMudancasMs > 0 && FOlhouTick != 0 &&
         FRelogio->TickMs() - FOlhouTick < static_cast<std::uint64_t>(FRitmo.EsperaMs) && FLocal &&
         (FPapel == "C" || FPapel == "Q") && !FRefazer.load() && !FRefazerOperador.load() &&
         FRelogio->Agora() < FDescida.ProximoEsquema;
}

void TCorvane::ConferirAviso() {
  if (FAvisoConferido || !FAviso) return;
  if (AvisoNoServidor(*FServ))
    FAviso->Ligar(ParametrosDaSessao(FParametros));
  else
    FAviso->Desligar();
  FAvisoConferido = true;
}

int TCorvane::EsperaComAviso() const {
  const TMomento agora = FRelogio->Agora();
  std::optional<TMomento> proximo;
  for (const TMomento t : {FRelato.Proximo, FConciliacao.Proxima, FProximaPoda, FDescida.ProximoEsquema, FProximaConexaoLoja,
                           FReservas.ProximoDono, FReservas.ProximoLote, FReservas.ProximaReserva,
                           FReservas.ProximoPreso, FFolga.Proxima})
    if (t > agora && (!proximo || t < *proximo)) proximo = t;
  const std::int64_t teto = std::max(FRitmo.EsperaMs, FRitmo.EsperaComAvisoMs);
  const std::int64_t ate =
      proximo ? std::chrono::duration_cast<std::chrono::milliseconds>(*proximo - agora).count() + 1 : teto;
  return static_cast<int>(std::clamp<std::int64_t>(ate, FRitmo.EsperaMs, teto));
}

void TCorvane::Ciclo() {
  using namespace std::chrono_literals;
  FServidorOk = false;

  // Armed path, on what is known locally, before any contact with the server.
  if ((FPapel == "C" || FPapel == "Q") && plataforma::ArquivoExiste(ArquivoCopia())) {
    GarantirMotor();
    ConferirModoLocal();
    MedirFolga();
    if (FModoLocal.FEmModoLocal) {
      AcertarPerfil();
      MarcarLivre();
      Pulsar(false);
      CicloLocal();
      // Sales still waiting to go up come first, then the server's log: the
      // armed download gives way to the upload, the armed sweep to both,
      // each at most FAdiamentos.TetoMs.
      const bool subindo = FModoLocal.FSubidaCortada;
      if (FAdiamentos.Vez(TPassoAdiavel::paDescerArmada, subindo, FRelogio->TickMs())) DescerArmada();
      const bool atrasada = subindo || (FRitmo.SeguirLoteCheio && FDescidaCheia);
      if (FModoLocal.FEmModoLocal && FPapel == "C" &&
          FAdiamentos.Vez(TPassoAdiavel::paConciliarArmada, atrasada, FRelogio->TickMs()))
        ConciliarArmada();
      if (FRelogio->Agora() >= FProximaPoda) Podar();
      return;
    }
  }

  AbrirServidor();
  FServidorOk = true;
  ConferirAviso();
  AtenderDistribuicao();

  // A cycle that comes sooner than the normal wait, after a download that
  // found changes, takes the role and the need of a new copy as the last
  // full look found them (less than that wait ago): only the download runs
  // more often, not the server reads around it.
  const bool leve = CicloLeve();
  std::string papel = leve ? FPapel : LerPapel();
  if (papel.empty()) {
    FOlhouTick = 0;
    Publicar(kAguardando,
             "este computador ainda não está cadastrado no servidor (abra o sistema nele uma vez)");
    return;
  }
  if (papel != FPapel) {
    LogInfo(kOrigem, "papel do computador", fmt::format("{} -> {}", FPapel, papel));
    FPapel = papel;
    FReservas.ProximoDono = {};
  }
  AcertarPerfil();
  AcertarDonoSerie(papel, false);
  if (papel != "C" && papel != "Q") {
    DescartarCopia();
    return;
  }
  GarantirMotor();

  std::string motivo;
  bool segue = false;
  bool nova = leve ? false : PrecisaCopiaNova(motivo, segue);
  if (!leve) FOlhouTick = nova || FRefazer.load() ? 0 : FRelogio->TickMs();
  if (FRefazer.load()) {
    if (!nova) segue = true;
    motivo = "pedido de cópia nova";
    nova = true;
  }
  if (FRefazerOperador.exchange(false)) {
    if (nova && FRelogio->Agora() < FMontagem.Proxima) {
      LogInfo(kOrigem, "copia nova",
              fmt::format("pedida na janela: monta agora, sem esperar a nova tentativa das {}",
                          HoraMinuto(FMontagem.Proxima)));
      FMontagem.Proxima = {};
    }
  }
  if (nova && TemVendaPorSubir()) {
    segue = false;
    nova = false;
    Publicar(kComErro,
             "a cópia tem venda feita sem o servidor por subir; a cópia nova espera a fila zerar");
  }

  bool atrasada = false;
  if (nova && FRelogio->Agora() >= FMontagem.Proxima) {
    FRefazer = false;
    LogAviso(kOrigem, "copia nova", motivo);
    try {
      MontarCopia();
      FMontagem.Proxima = {};
      FMontagem.Erro.clear();
    } catch (const std::exception& e) {
      FMontagem.Proxima = FRelogio->Agora() + 300s;
      FMontagem.Erro = e.what();
      throw;
    }
  } else if (!nova || segue) {
    AbrirCopia(ArquivoCopia());
    AplicarDescida();
    // While the log has more than a batch left the next one follows at
    // once, and the steps that take slices of their own give way to it.
    atrasada = FRitmo.SeguirLoteCheio && FDescidaCheia;
    const std::uint64_t agora = FRelogio->TickMs();
    if (FAdiamentos.Vez(TPassoAdiavel::paConciliar, atrasada, agora)) Conciliar();
    if (!FDescida.Fotos.empty() && FAdiamentos.Vez(TPassoAdiavel::paFotos, atrasada, agora)) ConferirFotos();
    if (FAdiamentos.Vez(TPassoAdiavel::paReservas, atrasada, agora)) {
      ReservarLotes();
      ReservarCodigos();
      PrenderCaixa();
    }
    if (nova && !FMontagem.Erro.empty()) {
      FRelato.Erro = InicioUtf8(FMontagem.Erro, kTetoErro);
      Publicar(kComErro,
               fmt::format("a cópia nova não foi montada; nova tentativa às {}, e a de agora segue em dia",
                           HoraMinuto(FMontagem.Proxima)));
    }
  } else {
    Publicar(kComErro, fmt::format("a cópia não foi montada ({}); nova tentativa às {}", motivo,
                                   HoraMinuto(FMontagem.Proxima)));
  }

  if (FAdiamentos.Vez(TPassoAdiavel::paRelatar, atrasada, FRelogio->TickMs()) && FRelogio->Agora() >= FRelato.Proximo)
    Relatar();
  if (FRelogio->Agora() >= FProximaPoda) Podar();
}

}  // namespace corvane
