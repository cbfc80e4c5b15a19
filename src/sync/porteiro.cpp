/*
 * A background thread polls the copy for a pending request and, on a new one, cuts the server call
 * in flight and wakes the worker. FOlhando is held through a whole look and FTrava only for short
 * accesses to the shared state, so Recolher and Pausar wait for a look to end while the other
 * calls do not. Code that needs both locks takes FOlhando first.
 */
#include "sync/porteiro.h"

#include "connection/sessao_firebird.h"
#include "fb/comando.h"
#include "platform/arquivos.h"
#include "support/texto.h"

namespace corvane {

bool TPedidoNaCopia::Pendente() const {
  // On an armed copy "E" with PorSubir 3 is not pending yet; it becomes so at 0.
  if (Estado != "L") return Pedido == "L";
  return Pedido == "E" && PorSubir == 0;
}

TPorteiro::TPorteiro(TAcessoAoPedido aAcesso) : FAcesso(std::move(aAcesso)) {
  FThread = std::thread([this] { Laco(); });
}

TPorteiro::~TPorteiro() {
  {
    std::lock_guard<std::mutex> trava(FTrava);
    FEstado.Parar = true;
  }
  FSinal.notify_all();
  FThread.join();
}

void TPorteiro::Vigiar() {
  {
    std::lock_guard<std::mutex> trava(FTrava);
    if (FEstado.Vigiando) return;
    FEstado.Vigiando = true;
  }
  FSinal.notify_all();
}

void TPorteiro::Recolher() {
  std::lock_guard<std::mutex> olhando(FOlhando);
  std::lock_guard<std::mutex> trava(FTrava);
  // Atendido is kept, so a request already acted on does not interrupt again when watching
  // resumes.
  FEstado.Vigiando = false;
  FEstado.Corte.reset();
  FEstado.SilencioDesde.reset();
}

std::optional<std::chrono::steady_clock::time_point> TPorteiro::SilencioDesde() {
  std::lock_guard<std::mutex> trava(FTrava);
  return FEstado.SilencioDesde;
}

void TPorteiro::Pausar() {
  std::lock_guard<std::mutex> olhando(FOlhando);
  std::lock_guard<std::mutex> trava(FTrava);
  FEstado.Pausado = true;
}

void TPorteiro::Retomar() {
  {
    std::lock_guard<std::mutex> trava(FTrava);
    FEstado.Pausado = false;
  }
  FSinal.notify_all();
}

void TPorteiro::Guardar(std::shared_ptr<fb::TCorte> aCorte) {
  std::lock_guard<std::mutex> trava(FTrava);
  FEstado.Corte = std::move(aCorte);
}

bool TPorteiro::Olhar(TPedidoNaCopia& aPedido) const {
  if (!plataforma::ArquivoExiste(FAcesso.ArquivoCopia)) return false;
  try {
    fb::TConexao copia;
    copia.Conectar(ParametrosDaCopia(FAcesso.ArquivoCopia, FAcesso.Porta, FAcesso.PastaPrograma));
    // PEDIDO_EM goes into Chave, which lets a later request of the same kind count as new.
    fb::TComando q(copia, nullptr,
                   "select ESTADO, PEDIDO, cast(PEDIDO_EM as varchar(30)), (select count(*) from SYNC_LOCAL_TX "
                   "where ESTADO in ('P', 'C')) from SYNC_LOCAL_ESTADO where ID = 1");
    q.Abrir();
    if (!q.Proximo()) return false;
    aPedido.Estado = Aparar(q.Campo(std::size_t{0}).ComoTexto());
    aPedido.Pedido = Aparar(q.Campo(std::size_t{1}).ComoTexto());
    aPedido.PedidoEm = q.Campo(std::size_t{2}).ComoTexto();
    aPedido.PorSubir = static_cast<std::int32_t>(q.Campo(std::size_t{3}).ComoInt64());
    q.Fechar();
    return true;
  } catch (const std::exception&) {
    // No engine, no copy or no journal yet: nothing a request could ask.
    return false;
  }
}

void TPorteiro::Laco() {
  std::unique_lock<std::mutex> trava(FTrava);
  while (!FEstado.Parar) {
    if (!FEstado.Vigiando) {
      FSinal.wait(trava);
      continue;
    }
    // Released before FOlhando is taken: Recolher locks them in the opposite order, and holding
    // this one could deadlock.
    trava.unlock();
    {
      std::lock_guard<std::mutex> olhando(FOlhando);
      bool vigiando = false;
      {
        std::lock_guard<std::mutex> t(FTrava);
        // Read again under FOlhando, because Recolher or Pausar may have finished since the
        // unlock.
        vigiando = FEstado.Vigiando && !FEstado.Pausado && !FEstado.Parar;
      }
      TPedidoNaCopia pedido;
      if (vigiando && Olhar(pedido) && pedido.Pendente()) {
        bool novo = false;
        {
          // Under the lock: the worker that sees its call fail finds the
          // count raised and the silence noted.
          std::lock_guard<std::mutex> t(FTrava);
          novo = FEstado.Vigiando && pedido.Chave() != FEstado.Atendido;
          if (novo) {
            FEstado.Atendido = pedido.Chave();
            FInterrupcoes.fetch_add(1);
            if (FEstado.Corte) FEstado.SilencioDesde = FEstado.Corte->Cortar();
          }
        }
        // FOlhando is still held here, so Acordar must not call Recolher or Pausar.
        if (novo && FAcesso.Acordar) FAcesso.Acordar();
      }
    }
    trava.lock();
    if (!FEstado.Parar) FSinal.wait_for(trava, FAcesso.Intervalo);
  }
}

}  // namespace corvane
