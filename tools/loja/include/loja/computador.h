#pragma once
// A store computer on this machine: a program started under a computer name
// of its own, the way a real computer has one (its own UTS namespace, as
// root), without a display, killed if its starter dies.
#include <sys/types.h>

#include <optional>
#include <string>

namespace corvane::loja {

// Starts aExecutavel in aPasta under the name aNome; nullopt with aErro
// when it did not start.
std::optional<pid_t> IniciarComputador(const std::string& aNome, const std::string& aExecutavel,
                                       const std::string& aPasta, std::string& aErro);

}  // namespace corvane::loja
