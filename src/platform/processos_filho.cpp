/*
 * Reaps one ended child through waitpid and folds both kinds of ending into one number: exit 3
 * gives 3, SIGKILL gives 137.
 */
#include <sys/wait.h>

#include "platform/processos.h"

namespace corvane::plataforma {

std::optional<int> SaidaDoFilho(pid_t aPid) {
  if (aPid <= 0) return std::nullopt;
  int estado = 0;
  if (waitpid(aPid, &estado, WNOHANG) != aPid) return std::nullopt;
  if (WIFEXITED(estado)) return WEXITSTATUS(estado);
  if (WIFSIGNALED(estado)) return 128 + WTERMSIG(estado);
  return std::nullopt;
}

}  // namespace corvane::plataforma
