#pragma once
// The reconciliation's position between slices: a header of its own because
// the worker keeps it (corvane.h) and the sweep works on it (conciliacao.h),
// which includes the worker's header.
#include <cstdint>
#include <string>

#include "support/relogio.h"

namespace corvane {

// The sweep's position, kept between slices by whoever runs them.
struct TEstadoConciliacao {
  std::int32_t Indice = -1;        // table under way; -1 when no sweep is
  std::int64_t De = INT64_MIN;     // lower end of the range; INT64_MIN when no range walk
  std::string Chave;               // key column of the range walk
  std::int32_t Divergentes = 0;    // differences of the current sweep
  TMomento Inicio{};               // start of the current sweep
  std::int32_t Divergencias = 0;   // differences of the last complete sweep
  TMomento ConciliadaEm{};         // end of the last complete sweep
  TMomento Proxima{};              // earliest start of the next sweep
};

}  // namespace corvane
