/*
 * Runs one detached thread that holds an event attachment to the Firebird server and turns event
 * deliveries into wake calls for the worker. Ligar and Desligar only write the wanted parameters
 * into the shared state and signal; Laco compares them with what it holds and attaches, checks,
 * drops or retries. Each pass either does one such thing and starts over, since the lock may have
 * been released meanwhile, or sleeps. Trava guards the shared state, and slow calls to the server
 * are made without it, so Ligar, Desligar and Ativo do not wait for the network.
 */
#include "sync/aviso_do_log.h"

#include <fmt/format.h>

#include "fb/comando.h"
#include "fb/conexao.h"
#include "fb/eventos.h"
#include "support/log_operacao.h"

namespace corvane {

namespace {

constexpr const char* kOrigem = "Corvane";
constexpr const char* kCategoria = "aviso do servidor";
// How long the end of the worker waits for an attach in progress.
constexpr std::chrono::milliseconds kEsperaNoFim{3000};

using Relogio = std::chrono::steady_clock;

void Laco(const std::shared_ptr<TEstadoAviso>& e) {
  std::unique_ptr<fb::TEventos> eventos;
  std::optional<fb::TParametrosConexao> emUso;
  Relogio::time_point proximaTentativa{}, proximaConferencia{}, ultimoAcordar{};
  std::unique_lock<std::mutex> trava(e->Trava);
  // Drops the attachment; the lock is released meanwhile (a detach may take
  // up to the call limit).
  auto soltar = [&] {
    e->Ativo = false;
    emUso.reset();
    // Moved to a local first, so the attachment is destroyed unlocked while the shared state
    // already says it is inactive. The callers start a new pass afterwards, because the state may
    // have changed meanwhile.
    auto velho = std::move(eventos);
    trava.unlock();
    velho.reset();
    trava.lock();
  };
  auto perder = [&](const std::string& aMotivo) {
    soltar();
    proximaTentativa = Relogio::now() + e->Tempos.NovaTentativa;
    if (!e->Avisado) {
      e->Avisado = true;
      LogAviso(kOrigem, kCategoria,
               fmt::format("sem aviso do servidor ({}): a copia volta a olhar o servidor nos tempos de antes; nova "
                           "tentativa a cada {} s",
                           aMotivo, e->Tempos.NovaTentativa.count() / 1000));
    }
    // The worker may be in a long wait counted on the event.
    if (e->Acordar) e->Acordar();
  };
  while (!e->Parar) {
    const auto agora = Relogio::now();
    // Deliveries collapse into one flag: after a wake at 0 ms, deliveries at 20 and 90 ms give a
    // single wake at 150 ms with the default Intervalo.
    if (e->Pendente && agora >= ultimoAcordar + e->Tempos.Intervalo) {
      e->Pendente = false;
      ultimoAcordar = agora;
      if (e->Acordar) e->Acordar();
      continue;
    }
    // emUso is set whenever eventos is, so the dereference is valid. A change of server drops the
    // attachment here, and a later pass attaches with the new parameters.
    if (eventos && (!e->Querido || !(*e->Querido == *emUso))) {
      soltar();
      continue;
    }
    if (!eventos && e->Querido && agora >= proximaTentativa) {
      // Copied because Ligar may replace Querido once the lock is released; a change made during
      // the attach is caught by the comparison above on the next pass.
      const fb::TParametrosConexao parametros = *e->Querido;
      const auto limite = e->Tempos.Limite;
      trava.unlock();
      std::unique_ptr<fb::TEventos> novo;
      std::string erro;
      try {
        novo = std::make_unique<fb::TEventos>(parametros, fb::TOuvinteDeEvento{.Nome = kEventoDoAviso,
                                                                               .AoChegar =
                                                                                   [e] {
                                                                                     // A delivery only raises the flag; the wake itself
                                                                                     // is left to the loop, which spaces it.
                                                                                     std::lock_guard<std::mutex> t(
                                                                                         e->Trava);
                                                                                     e->Pendente = true;
                                                                                     e->Sinal.notify_all();
                                                                                   },
                                                                               .Limite = limite});
      } catch (const std::exception& x) {
        erro = x.what();
      }
      trava.lock();
      if (!novo) {
        perder(erro);
        continue;
      }
      eventos = std::move(novo);
      emUso = parametros;
      e->Ativo = true;
      proximaConferencia = Relogio::now() + e->Tempos.Conferencia;
      LogInfo(kOrigem, kCategoria,
              e->Avisado ? "de volta: a copia acompanha o servidor pelo aviso"
                         : "ligado: a copia acompanha o servidor pelo aviso, sem esperar os tempos");
      e->Avisado = false;
      continue;
    }
    if (eventos && agora >= proximaConferencia) {
      trava.unlock();
      std::string erro;
      try {
        eventos->Conferir();
        if (eventos->Perdida()) erro = "a espera pelo aviso nao pode ser refeita";
      } catch (const std::exception& x) {
        erro = x.what();
      }
      trava.lock();
      proximaConferencia = Relogio::now() + e->Tempos.Conferencia;
      if (!erro.empty()) perder(erro);
      continue;
    }
    // Sleeps until the earliest deadline that applies, or with no limit when there is none. The
    // waits carry no predicate: a spurious return just runs the checks again.
    std::optional<Relogio::time_point> ate;
    auto antes = [&](Relogio::time_point t) {
      if (!ate || t < *ate) ate = t;
    };
    if (e->Pendente) antes(ultimoAcordar + e->Tempos.Intervalo);
    if (eventos) antes(proximaConferencia);
    if (!eventos && e->Querido) antes(proximaTentativa);
    if (ate)
      e->Sinal.wait_until(trava, *ate);
    else
      e->Sinal.wait(trava);
  }
  soltar();
  e->Terminou = true;
  e->Sinal.notify_all();
}

}  // namespace

bool AvisoNoServidor(fb::TConexao& aServidor) {
  // A null RDB$TRIGGER_INACTIVE counts as active; a missing trigger gives no row and so false.
  fb::TComando c(aServidor, nullptr,
                 "SELECT 1 FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = :NOME AND RDB$RELATION_NAME = 'SYNC_LOG' "
                 "AND COALESCE(RDB$TRIGGER_INACTIVE, 0) = 0");
  c.Definir("NOME", fb::TValor(std::string(kGatilhoDoAviso)));
  c.Abrir();
  const bool tem = c.Proximo();
  c.Fechar();
  return tem;
}

TAvisoDoLog::TAvisoDoLog(TAcessoAoAviso aAcesso) : F(std::make_shared<TEstadoAviso>()) {
  F->Acordar = std::move(aAcesso.Acordar);
  F->Tempos = aAcesso.Tempos;
  // The thread owns a reference to the state, so it can outlive this object. The fields above are
  // written before it starts and need no lock.
  std::thread([e = F] { Laco(e); }).detach();
}

TAvisoDoLog::~TAvisoDoLog() {
  std::unique_lock<std::mutex> trava(F->Trava);
  F->Parar = true;
  // Acordar is called only with Trava held, so once it is cleared here no call is running and none
  // can follow, even if the wait below times out.
  F->Acordar = nullptr;
  F->Sinal.notify_all();
  F->Sinal.wait_for(trava, kEsperaNoFim, [this] { return F->Terminou; });
}

void TAvisoDoLog::Ligar(const fb::TParametrosConexao& aParametros) {
  std::lock_guard<std::mutex> trava(F->Trava);
  // Repeating the parameters already wanted leaves the attachment and the retry time as they are.
  if (F->Querido && *F->Querido == aParametros) return;
  F->Querido = aParametros;
  F->Sinal.notify_all();
}

void TAvisoDoLog::Desligar() {
  std::lock_guard<std::mutex> trava(F->Trava);
  if (!F->Querido) return;
  F->Querido.reset();
  F->Sinal.notify_all();
}

bool TAvisoDoLog::Ativo() const {
  std::lock_guard<std::mutex> trava(F->Trava);
  return F->Ativo;
}

}  // namespace corvane
