#pragma once
// Private machinery of the data-access layer: the only place that includes
// Firebird's headers.
//
// Two kinds of Firebird objects, each with its holder here:
// - IStatus and IXpbBuilder are disposable: dispose(), never release()
//   (TStatus; the XPB holder lives in conexao.cpp).
// - IAttachment, ITransaction, IStatement, IResultSet, IBlob,
//   IMessageMetadata, IMetadataBuilder and IProvider are reference-counted:
//   always held in a TRef.
//
// Ownership of reference-counted objects (Firebird 3 headers, which this
// layer is built against): a successful detach/dropDatabase, commit/rollback,
// free (statement), close (result set, blob) or cancel (blob) already
// releases the object, so after one of those succeeds the holder forgets it
// (Esquecer) and never releases it again. When such a call fails, or the
// holder ends without one, the reference is still ours and is released
// (Soltar). Firebird 4.0.1+/5 headers rename those calls "deprecated…" and
// add variants that do not release; moving to them means Soltar after
// success too.
#include <firebird/Interface.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fb/comando.h"
#include "fb/conexao.h"
#include "fb/erro.h"
#include "fb/parametros.h"
#include "fb/transacao.h"

namespace corvane::fb::impl {

Firebird::IMaster* Mestre();
Firebird::IUtil* Util();

// A status object for one call site; disposed with the holder.
class TStatus {
 public:
  TStatus() : FStatus(Mestre()->getStatus()), FWrapper(FStatus) {}
  ~TStatus() { FStatus->dispose(); }
  TStatus(const TStatus&) = delete;
  TStatus& operator=(const TStatus&) = delete;
  Firebird::CheckStatusWrapper* operator&() { return &FWrapper; }
  Firebird::CheckStatusWrapper* Ptr() { return &FWrapper; }
  bool Falhou() const { return (FWrapper.getState() & Firebird::IStatus::STATE_ERRORS) != 0; }

 private:
  Firebird::IStatus* FStatus;
  Firebird::CheckStatusWrapper FWrapper;
};

// Copies codes and texts out of the status at once.
EFirebird ErroDoStatus(Firebird::CheckStatusWrapper* aStatus);

// Holder of one reference to a reference-counted interface; see the
// ownership rule at the top of this file.
template <typename T> class TRef {
 public:
  TRef() = default;
  explicit TRef(T* aPtr) noexcept : FPtr(aPtr) {}
  ~TRef() { Soltar(); }
  TRef(TRef&& aOutro) noexcept : FPtr(std::exchange(aOutro.FPtr, nullptr)) {}
  TRef& operator=(TRef&& aOutro) noexcept {
    if (this != &aOutro) {
      Soltar();
      FPtr = std::exchange(aOutro.FPtr, nullptr);
    }
    return *this;
  }
  TRef(const TRef&) = delete;
  TRef& operator=(const TRef&) = delete;

  T* operator->() const noexcept { return FPtr; }
  T* get() const noexcept { return FPtr; }
  explicit operator bool() const noexcept { return FPtr != nullptr; }
  // Takes a new reference (what a Firebird call returned), releasing the old one.
  void Reter(T* aPtr) noexcept {
    Soltar();
    FPtr = aPtr;
  }
  // After a successful ending call: the object is gone already.
  void Esquecer() noexcept { FPtr = nullptr; }
  // On failure and at the end of scope: our reference is given back.
  void Soltar() noexcept {
    if (FPtr) FPtr->release();
    FPtr = nullptr;
  }

 private:
  T* FPtr = nullptr;
};

// Bounds every call on one attachment. A thread of its own sleeps until the
// deadline of the call in progress; past it, it cancels the attachment with
// fb_cancel_abort (the remote client closes the socket, so the call returns
// at once with a network error, and so does every later call). The
// attachment is held by an extra reference of the watchdog's, so a detach
// that succeeds while the watchdog cancels does not free it under it.
// Entrar/Sair are called by the thread that owns the connection; the
// watchdog's thread only reads the deadline and cancels.
class TVigia {
 public:
  TVigia(Firebird::IAttachment* aAnexo, std::chrono::milliseconds aLimite);
  ~TVigia();  // stops its thread and releases its reference
  TVigia(const TVigia&) = delete;
  TVigia& operator=(const TVigia&) = delete;

  void Entrar();  // a call begins (nested calls restart the deadline)
  void Sair();    // it ended: the watchdog will not touch the attachment for it
  // Cancels now, from any thread, whether a call is in flight or not; gives
  // the start of the call in flight, if any.
  std::optional<std::chrono::steady_clock::time_point> Cortar() noexcept;
  bool Disparou() const { return FDisparou.load(); }
  std::chrono::milliseconds Limite() const { return FLimite; }

 private:
  void Laco();
  const std::chrono::milliseconds FLimite;
  TRef<Firebird::IAttachment> FAnexo;
  std::mutex FMutex;
  std::condition_variable FSinal;
  // Guarded by FMutex:
  int FProfundidade = 0;
  std::chrono::steady_clock::time_point FPrazo;
  bool FParar = false;
  bool FSemPrazo = false;  // the watchdog waits for a call to begin
  std::atomic<bool> FDisparou{false};
  std::thread FThread;  // last: started once everything above is ready
};

struct TTransacaoImpl;
struct TComandoImpl;

struct TConexaoImpl {
  TRef<Firebird::IAttachment> Anexo;
  TParametrosConexao Parametros;
  std::function<void()> AoPerder;
  bool Perdida = false;
  std::chrono::milliseconds Limite{0};  // per call; 0: unbounded
  std::unique_ptr<TVigia> Vigia;        // while attached with a limit
  std::shared_ptr<TCorte> Corte = std::make_shared<TCorte>();  // points at Vigia
  // Live objects bound to this connection (they unregister themselves).
  std::set<TTransacaoImpl*> Transacoes;
  std::set<TComandoImpl*> Comandos;
  // Statements executed on this attachment (cursors opened included).
  std::uint64_t Execucoes = 0;

  // The status as EFirebird; once the watchdog cancelled the attachment,
  // every error on it is the server gone.
  EFirebird Erro(Firebird::CheckStatusWrapper* aStatus) const;
  // Throws Erro(aStatus) after firing the lost-connection notification when
  // it says the server is gone.
  [[noreturn]] void Lancar(Firebird::CheckStatusWrapper* aStatus);
  // After a call: throws its error, or the server gone when the watchdog cut
  // this connection (the client reports some calls on a closed socket, such
  // as a rollback, as done).
  void Verificar(TStatus& aStatus) {
    if (aStatus.Falhou()) Lancar(aStatus.Ptr());
    if (Cortada()) LancarCorte();
  }
  bool Cortada() const { return Vigia && Vigia->Disparou(); }
  [[noreturn]] void LancarCorte();
  // Marks the connection lost and notifies once; never throws (a handler
  // that throws is ignored here), for paths that cannot report.
  void MarcarPerdida() noexcept;
  Firebird::IAttachment* AnexoAtivo();  // throws when not connected
  void Soltar() noexcept;                // closes everything, detaches or releases
  void Vigiar();                         // (re)starts the watchdog for Anexo and Limite
  void Desvigiar() noexcept;             // ends the watchdog, out of the cut's reach first
};

// One call to the server on a connection (nullptr: none), bounded by its
// watchdog from construction to destruction. Declared before the holders a
// scope may release on its way out, so those releases are bounded too.
// A call the watchdog cut leaves the connection lost, also on the paths
// that report nothing (rollbacks and closes of destructors).
class TChamada {
 public:
  explicit TChamada(TConexaoImpl* aConexao)
      : FConexao(aConexao), FVigia(aConexao ? aConexao->Vigia.get() : nullptr) {
    if (FVigia) FVigia->Entrar();
  }
  ~TChamada() {
    if (!FVigia) return;
    FVigia->Sair();
    if (FVigia->Disparou()) FConexao->MarcarPerdida();
  }
  TChamada(const TChamada&) = delete;
  TChamada& operator=(const TChamada&) = delete;

 private:
  TConexaoImpl* FConexao;
  TVigia* FVigia;
};

struct TTransacaoImpl {
  TTransacao* Objeto;
  TConexaoImpl* Conexao;  // nullptr once the connection object is gone
  TConexao* Dono;
  TOpcoesTransacao Opcoes;
  TRef<Firebird::ITransaction> Tra;
  TEstadoTransacao Estado = TEstadoTransacao::etInativa;

  Firebird::ITransaction* Garantir();  // starts when inactive
  void FecharCursores() noexcept;       // cursors of statements running in it
  void Abandonar() noexcept;            // rollback or release, without throwing
  // Commits; on failure the transaction stays active and the error is thrown.
  void Confirmar();
};

struct TComandoImpl {
  TConexaoImpl* Conexao;  // nullptr once the connection object is gone
  TConexao* Dono;
  TTransacao* Transacao = nullptr;      // the caller's, or nullptr: a transaction per execution
  bool TransacaoDestruida = false;      // the caller's transaction object died before us
  std::unique_ptr<TTransacao> Propria;  // the per-execution transaction
  std::string SqlOriginal;
  bool Traduzir = true;
  std::vector<std::string> Nomes;       // per position (from the translated text)
  std::string SqlFinal;

  TRef<Firebird::IStatement> Stmt;
  unsigned TipoStmt = 0;
  TRef<Firebird::IResultSet> Cursor;
  TTransacaoImpl* TraExecucao = nullptr;  // transaction of the open cursor
  bool NaPropria = false;                 // the open cursor runs in Propria
  bool LinhaUnica = false;                // Abrir on a non-select: its one output row awaits Proximo

  std::vector<TValor> Valores;
  std::vector<bool> Definidos;
  TRef<Firebird::IMessageMetadata> MetaParametros;  // as the statement describes them
  TRef<Firebird::IMessageMetadata> MetaEntrada;     // what we send
  struct TDescricao {
    unsigned Tipo = 0;
    int SubTipo = 0;
    unsigned Tamanho = 0;
    int Escala = 0;  // Firebird's (zero or negative)
    unsigned Charset = 0;
  };
  std::vector<TDescricao> Parametros;  // read once per preparation
  std::vector<std::uint64_t> AssinaturaEntrada;
  std::vector<unsigned char> BufEntrada;
  std::vector<unsigned> OffEntrada, OffNuloEntrada;

  TRef<Firebird::IMessageMetadata> MetaSaida;
  std::vector<unsigned char> BufSaida;
  std::vector<unsigned> OffSaida, OffNuloSaida;
  std::vector<TColuna> Colunas;
  std::vector<TValor> Linha;

  // Early end (Fechar, a new execution, an error, the destructor): closes
  // the cursor and rolls back Propria when the cursor ran in it. Never
  // commits: a fetch that did not reach its end must not leave writes.
  void FecharCursor() noexcept;
  // Normal end of a fetch: closes the cursor and commits Propria when the
  // cursor ran in it. A failed close or commit rolls Propria back and throws.
  void TerminarCursor();
  void Liberar() noexcept;  // FecharCursor, free the statement, drop metadata
};

struct Acesso {
  static TConexaoImpl* De(TConexao& c) { return c.F.get(); }
  static TTransacaoImpl* De(TTransacao& t) { return t.F.get(); }
};

}  // namespace corvane::fb::impl
