#pragma once
// Steps that give way to a more urgent one: while the server's log has a
// backlog (unarmed) or sales wait to go up (armed), the sweep, the photos,
// the reservations, the report and the armed download wait, each at most a
// bound from the first cycle it waited; then it takes its turn once and may
// wait again. So none of them is starved however long the backlog lasts.
#include <array>
#include <cstdint>

namespace corvane {

enum class TPassoAdiavel : std::uint8_t {
  paConciliar,  // the sweep (a slice of it)
  paFotos,      // the photo check
  paReservas,   // lots, code blocks, the bound cash register
  paRelatar,    // the status report
  paDescerArmada,     // the armed download, while sales wait to go up
  paConciliarArmada,  // the armed sweep, the same
  paQuantos
};

struct TAdiamentos {
  // How long a step waits at most, from the first cycle it gave way.
  std::uint64_t TetoMs = 10000;
  // Tick of the first cycle each step gave way in the present wait; 0: none.
  std::array<std::uint64_t, static_cast<std::size_t>(TPassoAdiavel::paQuantos)> Desde{};

  // Whether the step runs in this cycle. aCeder: something more urgent has
  // work left. A step that has waited TetoMs runs once and starts a new wait.
  bool Vez(TPassoAdiavel aPasso, bool aCeder, std::uint64_t aAgoraMs);
  // Forgets every wait (a failed cycle, a new connection).
  void Zerar() { Desde.fill(0); }
};

}  // namespace corvane
