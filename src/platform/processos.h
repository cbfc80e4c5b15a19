#pragma once
// Child processes. Every child starts in a new session with no terminal, with
// exactly the environment given (nothing inherited unless the caller copies it).
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

namespace corvane::plataforma {

using TAmbiente = std::map<std::string, std::string>;

// The environment of this process as a map.
TAmbiente AmbienteAtual();

// Every descriptor of this process other than the three standard handles
// is closed in the child.
struct TOpcoesProcesso {
  std::string Executavel;              // full path
  std::vector<std::string> Argumentos; // without argv[0]
  TAmbiente Ambiente;
  std::string PastaDeTrabalho;         // empty: the current folder
  std::string Entrada;                 // written to the child's stdin, then closed
  std::string ArquivoSaida;            // when set, stdout goes to this file instead of the pipe
  std::chrono::milliseconds Limite{0}; // 0: no time limit
  // Asked about every 100 ms while the child runs; true kills it (SIGKILL).
  std::function<bool()> Desistir;
};

struct TResultadoProcesso {
  bool Iniciou = false;      // false: the child could not be started (Erro says why)
  bool EstourouLimite = false; // killed (SIGKILL) because the time limit passed
  bool Desistiu = false;     // killed (SIGKILL) because Desistir said so
  int CodigoSaida = -1;      // exit code; -1 when killed or not started
  int Sinal = 0;             // signal that ended it, 0 when it exited
  std::string Saida;         // captured stdout (empty when ArquivoSaida was set)
  std::string Erros;         // captured stderr
  std::string Erro;          // why it could not start
};

// Runs the child to its end (or the limit) and captures its output. The
// child is killed (SIGKILL) if this process dies first.
TResultadoProcesso RodarProcesso(const TOpcoesProcesso& aOpcoes);

// Starts a child that outlives the call: stdin/stdout/stderr go to /dev/null
// (stdout to ArquivoSaida when set; Entrada and Limite are not used). Returns
// its pid, or nullopt with aErro filled (a missing executable or folder is
// reported here, not by a child that dies at once).
std::optional<pid_t> IniciarProcesso(const TOpcoesProcesso& aOpcoes, std::string& aErro);

// True while the process runs (a zombie waiting to be reaped counts as ended).
bool ProcessoVivo(pid_t aPid);
// Sends a signal; true when it was delivered.
bool Sinalizar(pid_t aPid, int aSinal);
// Reaps a child started by IniciarProcesso if it ended (non-blocking).
void ColherFilho(pid_t aPid);
// Non-blocking: when a child started by IniciarProcesso has ended, reaps it
// and gives its exit code (128 + signal when a signal ended it); nullopt while
// it runs or when aPid is not a child of this process (processos_filho.cpp).
std::optional<int> SaidaDoFilho(pid_t aPid);
// Executable path of a process (/proc/<pid>/exe), empty when unreadable.
std::string ExecutavelDoProcesso(pid_t aPid);
// Every pid whose executable is aExecutavel.
std::vector<pid_t> ProcessosDoExecutavel(const std::string& aExecutavel);

}  // namespace corvane::plataforma
