#pragma once
// Freezes a server process (SIGSTOP: its connections stay open and nothing
// answers, as behind a failed switch) and lets it go on when the guard ends,
// so a failing test never leaves a stopped server behind.
#include <dirent.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace corvane::teste {

class TCongelado {
 public:
  // The stop lands asynchronously: on a busy machine a thread of the server
  // can still answer a call made right after kill(). Returns once every
  // thread reads as stopped (bounded, so a vanished process does not hang).
  explicit TCongelado(pid_t aPid) : FPid(aPid) {
    ::kill(FPid, SIGSTOP);
    auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!TodasParadas() && std::chrono::steady_clock::now() < limite)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~TCongelado() { Soltar(); }
  TCongelado(const TCongelado&) = delete;
  TCongelado& operator=(const TCongelado&) = delete;
  void Soltar() {
    if (FPid > 0) ::kill(FPid, SIGCONT);
    FPid = -1;
  }

 private:
  bool TodasParadas() const {
    std::string pasta = "/proc/" + std::to_string(FPid) + "/task";
    DIR* d = ::opendir(pasta.c_str());
    if (!d) return true;
    bool todas = true;
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream stat(pasta + "/" + e->d_name + "/stat");
      std::string linha;
      std::getline(stat, linha);
      auto fecha = linha.rfind(')');
      if (fecha == std::string::npos || fecha + 2 >= linha.size()) continue;  // thread gone meanwhile
      char estado = linha[fecha + 2];
      if (estado != 'T' && estado != 't' && estado != 'X' && estado != 'Z') todas = false;
    }
    ::closedir(d);
    return todas;
  }

  pid_t FPid;
};

}  // namespace corvane::teste
