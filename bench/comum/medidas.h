#pragma once
// Measures shared by the bench programs (header only: bench/CMakeLists.txt
// makes a program of every bench/*.cpp, not of this folder).
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

namespace corvane::bancada {

using Relogio = std::chrono::steady_clock;

inline double Segundos(Relogio::time_point a, Relogio::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// The value below which the fraction p of the samples lie (0 when none).
inline double Percentil(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Peak resident memory (VmHWM) since the last ZerarPico, in MiB.
inline double PicoMiB() {
  std::ifstream f("/proc/self/status");
  std::string linha;
  while (std::getline(f, linha))
    if (linha.rfind("VmHWM:", 0) == 0) return std::stod(linha.substr(6)) / 1024.0;
  return 0;
}
inline void ZerarPico() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace corvane::bancada
