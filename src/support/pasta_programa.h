#pragma once
// The program folder: where the logs, "IdComputador.ini", "Banco.ini" and the
// connection files live. By default the folder of the executable; tests (and
// a caller that runs the program from elsewhere) set another one before any
// other thread starts.
#include <string>

namespace corvane {

// The folder, always ending with '/'.
std::string PastaDoPrograma();
// Replaces the folder for the whole process; an empty text restores the
// folder of the executable.
void DefinirPastaDoPrograma(const std::string& aPasta);

}  // namespace corvane
