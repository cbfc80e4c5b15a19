#pragma once
// A clock the test drives: time stands still until Avancar moves it, and a
// wait on it ends when the clock passes its deadline (or its condition holds,
// or its event comes). The test sees the waits in progress and how long the
// nearest has left, so it can tell the loop is waiting, and for how long,
// without sleeping.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "support/relogio.h"

namespace corvane::teste {

class TRelogioDeTeste final : public TRelogio {
 public:
  // Starts at the present wall time and at a tick far from 0 (0 means "never"
  // to the loop's timers).
  explicit TRelogioDeTeste(TMomento aInicio = std::chrono::system_clock::now()) : FInicio(aInicio) {}

  TMomento Agora() override {
    std::lock_guard<std::mutex> trava(FTrava);
    return FInicio + FPassou;
  }
  std::uint64_t TickMs() override {
    std::lock_guard<std::mutex> trava(FTrava);
    return kTickInicial + static_cast<std::uint64_t>(FPassou.count());
  }

  bool Esperar(std::condition_variable& aSinal, std::unique_lock<std::mutex>& aTrava,
               std::chrono::milliseconds aLimite, const std::function<bool()>& aPronto) override {
    TEspera espera(*this, aLimite);
    while (!aPronto()) {
      if (espera.Passou()) return aPronto();
      aSinal.wait_for(aTrava, kFatia);
    }
    return true;
  }
  bool EsperarEvento(std::chrono::milliseconds aLimite,
                     const std::function<bool(std::chrono::milliseconds)>& aEsperarReal) override {
    TEspera espera(*this, aLimite);
    while (!espera.Passou())
      if (aEsperarReal(kFatia)) return true;
    return false;
  }
  void Dormir(std::chrono::milliseconds aTempo) override {
    TEspera espera(*this, aTempo);
    while (!espera.Passou()) std::this_thread::sleep_for(kFatia);
  }

  // Sets the wall clock, as the operator or the network's time would; the
  // tick and the waits go on unmoved.
  void Acertar(TMomento aAgora) {
    std::lock_guard<std::mutex> trava(FTrava);
    FInicio = aAgora - FPassou;
  }
  // Moves time on; waits whose deadline it passes end within a few real
  // milliseconds.
  void Avancar(std::chrono::milliseconds aTempo) {
    std::lock_guard<std::mutex> trava(FTrava);
    FPassou += aTempo;
  }
  // Moves time to the nearest deadline of the waits in progress (none: stays).
  void AvancarAteOPrazo() {
    std::lock_guard<std::mutex> trava(FTrava);
    if (const auto resta = RestaSemTrava()) FPassou += *resta;
  }
  // Waits in progress now, and waits ever begun.
  int Esperando() const {
    std::lock_guard<std::mutex> trava(FTrava);
    return static_cast<int>(FPrazos.size());
  }
  std::uint64_t Esperas() const {
    std::lock_guard<std::mutex> trava(FTrava);
    return FProxima;
  }
  // What the nearest wait in progress has left; none when nothing waits.
  std::optional<std::chrono::milliseconds> Resta() const {
    std::lock_guard<std::mutex> trava(FTrava);
    return RestaSemTrava();
  }

 private:
  static constexpr std::uint64_t kTickInicial = 1'000'000;
  // How often a wait looks at the clock, in real time.
  static constexpr std::chrono::milliseconds kFatia{2};

  // One wait in progress, known to the clock from its start to its end.
  class TEspera {
   public:
    TEspera(TRelogioDeTeste& aRelogio, std::chrono::milliseconds aLimite) : FRelogio(aRelogio) {
      std::lock_guard<std::mutex> trava(FRelogio.FTrava);
      FId = FRelogio.FProxima++;
      FPrazo = FRelogio.FPassou + std::max(aLimite, std::chrono::milliseconds{0});
      FRelogio.FPrazos[FId] = FPrazo;
    }
    ~TEspera() {
      std::lock_guard<std::mutex> trava(FRelogio.FTrava);
      FRelogio.FPrazos.erase(FId);
    }
    TEspera(const TEspera&) = delete;
    TEspera& operator=(const TEspera&) = delete;
    bool Passou() const {
      std::lock_guard<std::mutex> trava(FRelogio.FTrava);
      return FRelogio.FPassou >= FPrazo;
    }

   private:
    TRelogioDeTeste& FRelogio;
    std::uint64_t FId = 0;
    std::chrono::milliseconds FPrazo{0};
  };

  std::optional<std::chrono::milliseconds> RestaSemTrava() const {
    std::optional<std::chrono::milliseconds> resta;
    for (const auto& [id, prazo] : FPrazos) {
      const auto r = std::max(prazo - FPassou, std::chrono::milliseconds{0});
      if (!resta || r < *resta) resta = r;
    }
    return resta;
  }

  mutable std::mutex FTrava;
  TMomento FInicio;                                      // GUARDED_BY(FTrava)
  std::chrono::milliseconds FPassou{0};                  // GUARDED_BY(FTrava)
  std::uint64_t FProxima = 0;                            // GUARDED_BY(FTrava): id of the next wait
  std::map<std::uint64_t, std::chrono::milliseconds> FPrazos;  // GUARDED_BY(FTrava): deadline of each wait
};

}  // namespace corvane::teste
