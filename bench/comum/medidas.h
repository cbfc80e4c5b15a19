#pragma once
// Measures shared by the bench programs (header only: bench/CMakeLists.txt
// makes a program of every bench/*.cpp, not of this folder).
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <ctime>
#include <optional>
#include <sstream>
#include <fstream>
#include <string>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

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

// The wall time of the first line of a log text at or after aDesde that
// holds aMarca (lines start "AAAA-MM-DD HH:NN:SS.ZZZ", local time).
inline std::optional<std::chrono::system_clock::time_point> PrimeiraLinha(
    const std::string& aTexto, const std::string& aMarca, std::chrono::system_clock::time_point aDesde) {
  std::istringstream linhas(aTexto);
  std::string l;
  while (std::getline(linhas, l)) {
    if (l.size() < 23 || l.find(aMarca) == std::string::npos) continue;
    std::tm tm{};
    int ms = 0;
    if (std::sscanf(l.c_str(), "%d-%d-%d %d:%d:%d.%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &ms) != 7)
      continue;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    auto t = std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(ms);
    if (t >= aDesde) return t;
  }
  return std::nullopt;
}

// CPU time (user + system) a process has used so far, in seconds; 0 when
// it is gone. From /proc/<pid>/stat (fields 14 and 15, counted after the
// command name, which may hold spaces).
inline double CpuSegundos(pid_t aPid) {
  std::ifstream f("/proc/" + std::to_string(aPid) + "/stat");
  std::string texto;
  std::getline(f, texto);
  const auto fim = texto.rfind(')');
  if (fim == std::string::npos) return 0;
  std::istringstream campos(texto.substr(fim + 2));
  std::string campo;
  unsigned long long usuario = 0, sistema = 0;
  for (int i = 3; i <= 15 && campos >> campo; ++i) {
    if (i == 14) usuario = std::stoull(campo);
    if (i == 15) sistema = std::stoull(campo);
  }
  return static_cast<double>(usuario + sistema) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Resident memory (VmRSS) of a process now, in MiB; 0 when it is gone.
inline double RssMiB(pid_t aPid) {
  std::ifstream f("/proc/" + std::to_string(aPid) + "/status");
  std::string linha;
  while (std::getline(f, linha))
    if (linha.rfind("VmRSS:", 0) == 0) return std::stod(linha.substr(6)) / 1024.0;
  return 0;
}

// A line of /proc/meminfo ("MemAvailable", "MemTotal"), in MiB.
inline double MemoriaMiB(const std::string& aCampo) {
  std::ifstream f("/proc/meminfo");
  std::string linha;
  while (std::getline(f, linha))
    if (linha.rfind(aCampo + ":", 0) == 0) return std::stod(linha.substr(aCampo.size() + 1)) / 1024.0;
  return 0;
}

// The machine's CPU time so far (/proc/stat, every core), in clock ticks:
// busy (all but idle and iowait) and total.
struct TCpuMaquina {
  unsigned long long Ocupado = 0, Total = 0;
};
inline TCpuMaquina CpuMaquina() {
  std::ifstream f("/proc/stat");
  std::string rotulo;
  f >> rotulo;
  TCpuMaquina r;
  unsigned long long v = 0;
  for (int i = 0; i < 8 && f >> v; ++i) {
    r.Total += v;
    if (i != 3 && i != 4) r.Ocupado += v;
  }
  return r;
}

}  // namespace corvane::bancada
