#pragma once
// The service manager's notification protocol (systemd, sd_notify): the
// program says when it is ready, its one-line status, and that it stops.
// Without a manager (no NOTIFY_SOCKET in the environment) every call does
// nothing, so the program runs as it always did.
//
// Every call comes from the main thread.
#include <chrono>
#include <string>

namespace corvane {

class TAvisoServico {
 public:
  using TRelogio = std::chrono::steady_clock;

  TAvisoServico();
  // A manager listens.
  bool Ativo() const { return FAtivo; }
  // READY=1 with the first status line.
  void Pronto(const std::string& aLinha, TRelogio::time_point aAgora = TRelogio::now());
  // The status line, sent only when it differs from the last one sent and at
  // most once a second; a change held back goes out at a later call.
  void Estado(const std::string& aLinha, TRelogio::time_point aAgora = TRelogio::now());
  // STOPPING=1, with the line telling why.
  void Parando(const std::string& aLinha);

 private:
  void Enviar(const std::string& aTexto);

  bool FAtivo = false;
  bool FPronto = false;
  std::string FEnviada;
  TRelogio::time_point FQuando{};
};

}  // namespace corvane
