/*
 * Starts a program as a child process under a host name of its own.
 */
#include "loja/computador.h"

#include "platform/processos.h"

namespace corvane::loja {

std::optional<pid_t> IniciarComputador(const std::string& aNome, const std::string& aExecutavel,
                                       const std::string& aPasta, std::string& aErro) {
  plataforma::TOpcoesProcesso o;
  o.Executavel = "/usr/bin/unshare";
  // The UTS namespace comes first, so hostname renames only the child; exec keeps the same
  // process, which is killed when its parent dies.
  o.Argumentos = {"--uts", "/usr/bin/setpriv", "--pdeathsig", "KILL", "/bin/sh", "-c",
                  "hostname \"$0\" && exec \"$1\"", aNome, aExecutavel};
  o.Ambiente = plataforma::AmbienteAtual();
  o.Ambiente.erase("DISPLAY");
  o.Ambiente.erase("WAYLAND_DISPLAY");
  o.PastaDeTrabalho = aPasta;
  return plataforma::IniciarProcesso(o, aErro);
}

}  // namespace corvane::loja
