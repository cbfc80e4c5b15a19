#pragma once
// The clock of the program. Everything that stamps a time (log lines, the
// identity's creation date) asks it here, so tests can put the program at a
// chosen instant, such as just after midnight.
#include <chrono>
#include <cstdint>
#include <string>

namespace corvane {

using TMomento = std::chrono::system_clock::time_point;
using TRelogio = TMomento (*)();

// The current instant: the system clock unless a test set another.
TMomento Agora();
// Replaces the clock for the whole process; nullptr restores the system clock.
void DefinirRelogio(TRelogio aRelogio);

// Milliseconds of a monotonic clock (the tick count): for intervals only.
std::uint64_t TickMs();

// A moment broken down in local time.
struct TDataHoraLocal {
  int Ano = 0, Mes = 0, Dia = 0, Hora = 0, Minuto = 0, Segundo = 0, Milissegundo = 0;
};
TDataHoraLocal DataHoraLocal(TMomento aMomento);
// The local moment of a date and time (the inverse of DataHoraLocal).
TMomento MomentoLocal(const TDataHoraLocal& aData);

// "yyyy-mm-dd"
std::string TextoData(TMomento aMomento);
// "yyyy-mm-dd hh:nn:ss"
std::string TextoDataHora(TMomento aMomento);
// "yyyy-mm-dd hh:nn:ss.zzz"
std::string TextoDataHoraMs(TMomento aMomento);
// "hhnnss"
std::string TextoHoraCompacta(TMomento aMomento);

}  // namespace corvane
