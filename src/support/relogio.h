#pragma once
// The clock of the program: the wall clock, the monotonic tick and the waits
// behind one interface, so a test can drive time instead of sleeping.
// Everything that stamps a time (log lines, the identity's creation date)
// asks the free Agora(); the worker reads and waits on the TRelogio it was
// given (the system's unless a test gave its own).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace corvane {

using TMomento = std::chrono::system_clock::time_point;

// Any thread may call any member; an implementation is shared by the threads
// of one worker.
class TRelogio {
 public:
  virtual ~TRelogio() = default;
  // The wall clock.
  virtual TMomento Agora() = 0;
  // Milliseconds of a monotonic clock (the tick count): for intervals only.
  virtual std::uint64_t TickMs() = 0;
  // Waits on aSinal, aTrava held as for condition_variable::wait, until
  // aPronto holds or aLimite has passed on this clock; gives aPronto().
  virtual bool Esperar(std::condition_variable& aSinal, std::unique_lock<std::mutex>& aTrava,
                       std::chrono::milliseconds aLimite, const std::function<bool()>& aPronto) = 0;
  // Waits for an event of the system (a socket, a pipe) that this clock
  // cannot see: aEsperarReal waits at most the real time it is given and
  // says whether the event came. True when it came before aLimite passed on
  // this clock.
  virtual bool EsperarEvento(std::chrono::milliseconds aLimite,
                             const std::function<bool(std::chrono::milliseconds)>& aEsperarReal) = 0;
  // Sleeps aTempo on this clock; nothing wakes it sooner.
  virtual void Dormir(std::chrono::milliseconds aTempo) = 0;
};

// The system's clocks and waits; lives as long as the process.
TRelogio& RelogioDoSistema();

// The current instant: the system clock unless a test set another.
TMomento Agora();
// Replaces the clock of Agora() and TickMs() for the whole process; the
// clock must outlive its use. nullptr restores the system clock.
void DefinirRelogio(TRelogio* aRelogio);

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
