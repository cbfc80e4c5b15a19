#pragma once
// Named objects shared between processes of this computer: a mutex and an
// auto-reset wake event, both UNIX sockets in the abstract namespace, so the
// kernel releases them when the holder dies. A name is at most 107 bytes;
// an empty or longer name raises std::invalid_argument.
#include <chrono>
#include <string>

namespace corvane::plataforma {

class TMutexNomeado {
 public:
  // Tries to take the name. Tomado() tells whether this process holds it.
  explicit TMutexNomeado(const std::string& aNome);
  ~TMutexNomeado();
  TMutexNomeado(const TMutexNomeado&) = delete;
  TMutexNomeado& operator=(const TMutexNomeado&) = delete;
  bool Tomado() const { return FSocket >= 0; }
  void Soltar();
 private:
  int FSocket = -1;
};

class TEventoNomeado {
 public:
  // Binds the name; if it is taken, an unnamed event takes its place
  // (Nomeado() false) and only Sinalizar on this object wakes it.
  explicit TEventoNomeado(const std::string& aNome);
  ~TEventoNomeado();
  TEventoNomeado(const TEventoNomeado&) = delete;
  TEventoNomeado& operator=(const TEventoNomeado&) = delete;
  bool Nomeado() const { return FNomeado; }
  // Sets this event.
  void Sinalizar();
  // Waits until set or the time passes; true when set. Drains every pending
  // signal (auto-reset).
  bool Esperar(std::chrono::milliseconds aLimite);
  // Sets the event of that name, held by any process; false when nobody holds it.
  static bool SinalizarNome(const std::string& aNome);
 private:
  int FSocket = -1;
  int FPar = -1;  // write end when unnamed
  bool FNomeado = false;
  std::string FNome;
};

}  // namespace corvane::plataforma
