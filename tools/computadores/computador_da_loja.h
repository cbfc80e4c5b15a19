#pragma once
// A store computer on this machine: its own program folder (Banco.ini
// pointed at the store, the private engine's port, its own copy of the
// corvane executable) and the real program run under the computer's own
// name (loja/computador.h). What it says is read the way a technician
// reads it: the logs, copia.ini and the published status.
//
// The program is stopped and its private engine killed when the object
// goes, so a run that fails leaves nothing behind. Start it from one thread
// only: the parent-death signal follows the thread that started it.
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fb/conexao.h"
#include "fb/parametros.h"
#include "shell/estado_publicado.h"

namespace corvane::ferramentas {

struct TOpcoesComputador {
  std::string Nome;         // the computer's name, as the store's terminal row has it
  std::string Raiz;         // the folder gets Raiz + Nome + "/"
  int PortaMotor = 0;       // the private engine's port
  fb::TParametrosConexao Loja;
  std::string Executavel;   // the built corvane, copied into the folder
};

// A free port for a computer's private engine, not in aUsadas (and added
// to it). Below the kernel's ephemeral range (32768 up), where any outgoing
// connection or test server may take the port while an engine is down, and
// apart from the tests' own engines (20000-32000) that may run beside.
int PortaParaMotor(std::mt19937_64& aSorte, std::set<int>& aUsadas);

class TComputadorDaLoja {
 public:
  // Builds the folder; throws when the executable cannot be read.
  explicit TComputadorDaLoja(const TOpcoesComputador& aOpcoes);
  ~TComputadorDaLoja();
  TComputadorDaLoja(const TComputadorDaLoja&) = delete;
  TComputadorDaLoja& operator=(const TComputadorDaLoja&) = delete;

  const std::string& Nome() const { return FNome; }
  const std::string& Pasta() const { return FPasta; }
  std::string Exe() const { return FPasta + "corvane"; }
  std::string Copia() const { return FPasta + "Copia/COPIA.FDB"; }
  std::string MotorExe() const { return FPasta + "Copia/Motor/firebird"; }
  std::optional<pid_t> Pid() const { return FPid; }

  // Starts the program; throws when it did not start.
  void Iniciar();
  // SIGKILL, then reaps it.
  void Matar();
  // Asks the program to end (SIGTERM) without waiting; Parar waits.
  void PedirFim();
  // SIGTERM, up to 40 s for the end, then SIGKILL.
  void Parar();
  bool Vivo();
  // The private engine's processes, killed; how many there were.
  int MatarMotor();
  // The private engine's processes now.
  std::vector<pid_t> PidsDoMotor() const;

  // Lines of every day's log holding aTexto.
  int Contar(const std::string& aTexto) const;
  // The last line of the logs holding aTexto; empty when none.
  std::string UltimaCom(const std::string& aTexto) const;
  std::string UltimasLinhas(int aQuantas) const;

  std::string Ini(const std::string& aSecao, const std::string& aChave) const;
  std::optional<TEstadoPublicado> Estado() const;
  // A built copy that is a mirror (not armed for selling without the server).
  bool Espelho() const;
  // In step, as said by the instance running now (a killed one leaves its
  // last state behind).
  bool EmDia() const;

  // A connection to the copy through the private engine, as the store's
  // other programs open it.
  std::unique_ptr<fb::TConexao> ConectarCopia(std::chrono::seconds aLimite = std::chrono::seconds(20)) const;

 private:
  bool Colher(std::chrono::milliseconds aTeto);
  std::string FNome;
  std::string FPasta;
  int FPortaMotor;
  std::optional<pid_t> FPid;
};

}  // namespace corvane::ferramentas
