#pragma once
// One attachment to a Firebird database. Connection character set is always
// UTF8; a lost connection is reported (never silently renewed).
//
// Ownership: TTransacao and TComando objects refer to their TConexao, which
// must outlive them. Desconectar (and the destructor) first closes every
// open cursor and statement of the connection and rolls back every active
// transaction; those objects stay valid C++ objects and may be reused after
// a new Conectar (statements are prepared again on their next use).
// Threads: one thread at a time per connection and everything bound to it
// (a connection with a call limit also runs a watchdog thread of its own,
// which only cancels).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "fb/parametros.h"

namespace corvane::fb {

class TTransacao;
class TComando;
namespace impl { struct TConexaoImpl; struct Acesso; class TVigia; }

// Cuts, from any thread, the attachment its connection holds at that moment,
// as the call limit does when it passes: the call in flight and every later
// call on that attachment fail at once as the server gone. Only a connection
// with a call limit can be cut (the cut goes through its watchdog); without
// an attachment, Cortar does nothing. The handle may outlive its connection.
class TCorte {
 public:
  // Gives the moment the call it cut began (the server has not answered
  // since), or nothing when no call was in flight.
  std::optional<std::chrono::steady_clock::time_point> Cortar() noexcept;

 private:
  friend struct impl::TConexaoImpl;
  std::mutex FTrava;
  impl::TVigia* FVigia = nullptr;  // guarded by FTrava; set while attached with a limit
};

struct TOpcoesBanco {
  int TamanhoPagina = 8192;
  std::string Charset = "UTF8";  // default character set of the new database
  bool EscritaForcada = false;   // forced writes off by default: tests and scratch databases
};

// Switches the database's forced writes (its header) on or off through an
// attachment of its own, made and dropped here: the engine applies the
// change to every attachment of the database at once. Needs the owner or
// SYSDBA. Throws EFirebird.
void DefinirEscritaForcada(const TParametrosConexao& aParametros, bool aLigada);

class TConexao {
 public:
  TConexao();
  ~TConexao();  // Desconectar; never throws
  TConexao(const TConexao&) = delete;
  TConexao& operator=(const TConexao&) = delete;

  // Attaches with the given parameters (a connected connection is first
  // disconnected). Throws EFirebird; a refused password has Classe()
  // ceSenhaRecusada (code 335544472).
  void Conectar(const TParametrosConexao& aParametros);
  // Detaches. Never throws: a detach that fails (the server is gone) still
  // releases the client's handles.
  void Desconectar() noexcept;
  bool Conectada() const;
  const TParametrosConexao& Parametros() const;

  // Called once, on the thread that made the failing call, the first time
  // any call on this connection (or its transactions and statements) fails
  // with a server-gone error. The failing call still throws afterwards. The
  // handler must not destroy the connection (it may set flags).
  void AoPerderConexao(std::function<void()> aAoPerder);
  // True once the connection was found lost (reset by Conectar).
  bool Perdida() const;
  // Statements executed through this object since it was made (cursors
  // opened and direct executions included; kept across Conectar): the load
  // it puts on the server, for measurements. Same thread as the calls.
  std::uint64_t Execucoes() const;

  // Bounds every call to the server made through this connection, its
  // transactions and statements: 0 (the default) leaves them unbounded.
  // Takes effect at once and on later Conectar/CriarBanco. A call (prepare,
  // execute, fetch, commit, rollback, blob transfer, detach…) still running
  // past the limit is cancelled by the connection's watchdog: the socket is
  // closed, the call throws EFirebird with Classe() ceServidorFora and the
  // connection counts as lost (AoPerderConexao fires); every later call on it
  // fails at once, and Desconectar does not wait. The attach has no
  // attachment to cancel: each wait of its connection handshake is bounded
  // by the limit rounded up to seconds (isc_dpb_connect_timeout), which
  // covers a server that accepts TCP connections but answers nothing. The
  // client applies it only until the protocol is accepted: a server that
  // stops answering later in the handshake (authentication, attach reply)
  // holds Conectar until the connection dies (the server's own
  // ConnectionTimeout, 180 s by default).
  void LimiteDeChamada(std::chrono::milliseconds aLimite);
  std::chrono::milliseconds LimiteDeChamada() const;
  // The handle that cuts this connection from another thread (see TCorte);
  // the same object for every attachment of this connection.
  std::shared_ptr<TCorte> Corte() const;
  // True once the watchdog or a TCorte cut the current attachment (reset by
  // Conectar).
  bool Cortada() const;

  // Engine version, e.g. "3.0.11" (RDB$GET_CONTEXT('SYSTEM','ENGINE_VERSION')).
  std::string VersaoDoServidor();
  // Leading number of VersaoDoServidor (3 for "3.0.11").
  int VersaoPrincipal();

  // Executes a statement without preparing it for reuse and without
  // parameters (DDL, SET BIND, ALTER USER). Without a transaction it runs in
  // a read-committed transaction of its own that is committed at once.
  void ExecutarDireto(std::string_view aSql, TTransacao* aTransacao = nullptr);

  // Creates a database (the file named by "Database" on "Server") and
  // leaves this connection attached to it.
  void CriarBanco(const TParametrosConexao& aParametros, const TOpcoesBanco& aOpcoes = {});
  // Drops the database this connection is attached to (then disconnected).
  void ApagarBanco();

 private:
  friend struct impl::Acesso;
  std::unique_ptr<impl::TConexaoImpl> F;
};

}  // namespace corvane::fb
