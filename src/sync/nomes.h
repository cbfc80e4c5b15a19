#pragma once
// Names derived from the program folder, seen by other programs: the
// instance mutex, the wake event and the autostart entry. Each is built from
// the MD5 of the upper-cased folder (ASCII letters; other bytes kept), as
// lowercase hexadecimal.
#include <string>

namespace corvane {

// aPasta: the program folder, with or without its trailing '/'.
// "Global\Corvane_" + 32 hex of MD5(upper(folder without trailing '/')).
std::string NomeDoMutex(const std::string& aPasta);
// "Global\Corvane_acordar_" + the same 32 hex.
std::string NomeDoEventoAcordar(const std::string& aPasta);
// "Corvane_" + the first 8 hex of MD5(upper(folder WITH trailing '/')): the
// name of the autostart entry (without ".desktop").
std::string NomeDaPartida(const std::string& aPasta);

}  // namespace corvane
