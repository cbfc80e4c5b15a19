/*
 * Supplies the time from the system or from a replacement held in one atomic pointer, and turns
 * instants into local dates and text. The free Agora() and TickMs() load that pointer on each
 * call, so a replacement reaches threads already running. The text functions all go through
 * DataHoraLocal and share its time zone and rounding.
 */
#include "support/relogio.h"

#include <atomic>
#include <ctime>
#include <thread>

#include <fmt/format.h>

namespace corvane {

namespace {

// Holds no state, so one instance serves all threads without a lock.
class TRelogioDoSistema final : public TRelogio {
 public:
  TMomento Agora() override { return std::chrono::system_clock::now(); }
  std::uint64_t TickMs() override {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
  }
  bool Esperar(std::condition_variable& aSinal, std::unique_lock<std::mutex>& aTrava,
               std::chrono::milliseconds aLimite, const std::function<bool()>& aPronto) override {
    // The predicate form tests aPronto before waiting and after each wake, so a spurious wake does
    // not end the wait.
    return aSinal.wait_for(aTrava, aLimite, aPronto);
  }
  bool EsperarEvento(std::chrono::milliseconds aLimite,
                     const std::function<bool(std::chrono::milliseconds)>& aEsperarReal) override {
    return aEsperarReal(aLimite);
  }
  void Dormir(std::chrono::milliseconds aTempo) override { std::this_thread::sleep_for(aTempo); }
};

std::atomic<TRelogio*> GRelogio{nullptr};

}  // namespace

TRelogio& RelogioDoSistema() {
  static TRelogioDoSistema lRelogio;
  return lRelogio;
}

TMomento Agora() {
  // Loaded once into a local: a second load after the test could find nullptr if the clock were
  // restored in between.
  TRelogio* const lRelogio = GRelogio.load();
  return lRelogio ? lRelogio->Agora() : std::chrono::system_clock::now();
}

void DefinirRelogio(TRelogio* aRelogio) { GRelogio.store(aRelogio); }

TDataHoraLocal DataHoraLocal(TMomento aMomento) {
  using namespace std::chrono;
  // Floor, not truncation: a moment before 1970 still lands in its own second.
  const auto lSegundos = floor<seconds>(aMomento);
  // The floor keeps this within 0 to 999: 1.5 s before 1970 floors to -2 s and leaves 500 ms,
  // where truncation would give -1 s and -500 ms.
  const auto lMs = duration_cast<milliseconds>(aMomento - lSegundos).count();
  const std::time_t lT = system_clock::to_time_t(lSegundos);
  std::tm lTm{};
  // Writes to the caller's own buffer; localtime shares one between threads.
  localtime_r(&lT, &lTm);
  TDataHoraLocal lR;
  lR.Ano = lTm.tm_year + 1900;
  lR.Mes = lTm.tm_mon + 1;
  lR.Dia = lTm.tm_mday;
  lR.Hora = lTm.tm_hour;
  lR.Minuto = lTm.tm_min;
  lR.Segundo = lTm.tm_sec;
  lR.Milissegundo = static_cast<int>(lMs);
  return lR;
}

TMomento MomentoLocal(const TDataHoraLocal& aData) {
  std::tm lTm{};
  lTm.tm_year = aData.Ano - 1900;
  lTm.tm_mon = aData.Mes - 1;
  lTm.tm_mday = aData.Dia;
  lTm.tm_hour = aData.Hora;
  lTm.tm_min = aData.Minuto;
  lTm.tm_sec = aData.Segundo;
  // Lets mktime work out whether daylight saving applies on that date; 0 would shift summer times
  // where it is observed.
  lTm.tm_isdst = -1;
  const std::time_t lT = std::mktime(&lTm);
  return std::chrono::system_clock::from_time_t(lT) +
         std::chrono::milliseconds(aData.Milissegundo);
}

std::string TextoData(TMomento aMomento) {
  const auto d = DataHoraLocal(aMomento);
  return fmt::format("{:04}-{:02}-{:02}", d.Ano, d.Mes, d.Dia);
}

std::string TextoDataHora(TMomento aMomento) {
  const auto d = DataHoraLocal(aMomento);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", d.Ano, d.Mes, d.Dia, d.Hora,
                     d.Minuto, d.Segundo);
}

std::string TextoDataHoraMs(TMomento aMomento) {
  const auto d = DataHoraLocal(aMomento);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", d.Ano, d.Mes, d.Dia, d.Hora,
                     d.Minuto, d.Segundo, d.Milissegundo);
}

std::string TextoHoraCompacta(TMomento aMomento) {
  const auto d = DataHoraLocal(aMomento);
  return fmt::format("{:02}{:02}{:02}", d.Hora, d.Minuto, d.Segundo);
}

std::uint64_t TickMs() {
  TRelogio* const lRelogio = GRelogio.load();
  return (lRelogio ? *lRelogio : RelogioDoSistema()).TickMs();
}

}  // namespace corvane
