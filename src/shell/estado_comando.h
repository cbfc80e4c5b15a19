#pragma once
// "corvane --estado": what a technician or a monitoring script learns about
// the instance of a program folder without a window. It reads what the
// running instance publishes and never opens a database.
#include <string>

#include "support/relogio.h"

namespace corvane {

// Exit codes of "--estado".
inline constexpr int kEstadoEmDia = 0;
inline constexpr int kEstadoOutro = 1;      // running, the copy not "em dia"
inline constexpr int kEstadoUso = 2;        // a wrong command line or folder
inline constexpr int kEstadoParado = 3;     // no instance runs in the folder

struct TRespostaEstado {
  int Codigo = kEstadoParado;
  std::string Texto;  // lines, each ending with '\n'
};

// aPasta: the program folder, ending with '/'.
TRespostaEstado ConsultarEstado(const std::string& aPasta, TMomento aAgora);

}  // namespace corvane
