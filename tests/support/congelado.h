#pragma once
// Freezes a server process (SIGSTOP: its connections stay open and nothing
// answers, as behind a failed switch) and lets it go on when the guard ends,
// so a failing test never leaves a stopped server behind.
#include <signal.h>
#include <sys/types.h>

namespace corvane::teste {

class TCongelado {
 public:
  explicit TCongelado(pid_t aPid) : FPid(aPid) { ::kill(FPid, SIGSTOP); }
  ~TCongelado() { Soltar(); }
  TCongelado(const TCongelado&) = delete;
  TCongelado& operator=(const TCongelado&) = delete;
  void Soltar() {
    if (FPid > 0) ::kill(FPid, SIGCONT);
    FPid = -1;
  }

 private:
  pid_t FPid;
};

}  // namespace corvane::teste
