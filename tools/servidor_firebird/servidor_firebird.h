#pragma once
// A disposable Firebird server for tests, benchmarks and the demo: Debian's
// SuperServer copied into a root folder of its own, with its own security
// database and SYSDBA password, its own lock folder, listening on 127.0.0.1
// at a free port. Nothing is shared with the system's Firebird.
//
// Usage:
//   corvane::ferramentas::TServidorFirebird servidor;
//   servidor.Iniciar();                           // throws std::runtime_error
//   auto banco = servidor.CriarBanco("teste");    // dropped when `banco` goes
//   corvane::fb::TConexao c;
//   c.Conectar(banco.Parametros());
//
// Threads: one thread drives the object. The server is a child process that
// dies with the thread that started it (PR_SET_PDEATHSIG), so a crashed test
// leaves no server behind (its root folder may remain under the temp dir).
#include <sys/types.h>

#include <memory>
#include <string>

#include "fb/parametros.h"

namespace corvane::ferramentas {

struct TOpcoesServidor {
  std::string Raiz;   // empty: a new folder under $TMPDIR (or /tmp), removed at the end
  int Porta = 0;      // 0: a free port chosen by the kernel
  std::string Senha;  // empty: a random SYSDBA password
  bool ManterRaiz = false;  // keep the root folder after stopping (a given Raiz is never removed)
};

class TServidorFirebird;

// A database created on the server and dropped (or deleted) with its holder.
class TBancoTemporario {
 public:
  TBancoTemporario() = default;
  TBancoTemporario(TServidorFirebird& aServidor, std::string aCaminho);
  ~TBancoTemporario();
  TBancoTemporario(TBancoTemporario&& aOutro) noexcept;
  TBancoTemporario& operator=(TBancoTemporario&& aOutro) noexcept;
  TBancoTemporario(const TBancoTemporario&) = delete;
  TBancoTemporario& operator=(const TBancoTemporario&) = delete;

  const std::string& Caminho() const { return FCaminho; }
  // SYSDBA parameters for this database on the server.
  fb::TParametrosConexao Parametros() const;
  // Drops now (a connection still attached makes the drop fail; then the
  // file is deleted when the server is not running). Never throws.
  void Apagar() noexcept;

 private:
  TServidorFirebird* FServidor = nullptr;
  std::string FCaminho;
};

class TServidorFirebird {
 public:
  explicit TServidorFirebird(TOpcoesServidor aOpcoes = {});
  // Stops the server and removes the root folder (unless kept). Never throws.
  ~TServidorFirebird();
  TServidorFirebird(const TServidorFirebird&) = delete;
  TServidorFirebird& operator=(const TServidorFirebird&) = delete;

  // Builds the root folder (first time), then starts the server and waits
  // until its port accepts connections. After Parar or Matar it starts the
  // same server again (same root, port and password). Throws
  // std::runtime_error with what went wrong.
  void Iniciar();
  // SIGTERM, up to 10 s for the server to end, then SIGKILL.
  void Parar() noexcept;
  // SIGKILL at once (to test a server that dies under open connections).
  void Matar() noexcept;
  bool Rodando() const;

  int Porta() const { return FPorta; }
  const std::string& Senha() const { return FSenha; }
  const std::string& Raiz() const { return FRaiz; }    // ends with '/'
  std::string PastaDeBancos() const { return FRaiz + "bancos/"; }
  pid_t Pid() const { return FPid; }

  // SYSDBA parameters (DriverID FB, Server 127.0.0.1, Port, Database,
  // User_Name, Password). aBanco: a full path, or a file name taken inside
  // PastaDeBancos.
  fb::TParametrosConexao Parametros(const std::string& aBanco) const;
  std::string CaminhoDoBanco(const std::string& aBanco) const;

  // Creates PastaDeBancos()/<aNome>.fdb (UTF8, page size 8192, forced
  // writes off) and returns its guard. A leftover file of the same name is
  // deleted first.
  TBancoTemporario CriarBanco(const std::string& aNome);

  // Environment for Firebird tools run against this root in embedded mode
  // (FIREBIRD, FIREBIRD_LOCK), merged into the current environment.
  std::string VariavelFirebird() const { return FRaiz; }
  std::string VariavelLock() const { return FRaiz + "lock/"; }

 private:
  void MontarRaiz();
  void DefinirSenha();
  TOpcoesServidor FOpcoes;
  std::string FRaiz;
  bool FRaizPropria = false;
  bool FMontada = false;
  int FPorta = 0;
  std::string FSenha;
  pid_t FPid = -1;
};

}  // namespace corvane::ferramentas
