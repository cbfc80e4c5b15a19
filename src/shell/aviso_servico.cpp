#include "shell/aviso_servico.h"

#include <cstdlib>

#include <systemd/sd-daemon.h>

namespace corvane {

namespace {
// The protocol is line based: a status with a line break would end early.
std::string UmaLinha(std::string aTexto) {
  for (char& c : aTexto)
    if (c == '\n' || c == '\r') c = ' ';
  return aTexto;
}
}  // namespace

TAvisoServico::TAvisoServico() {
  const char* soquete = std::getenv("NOTIFY_SOCKET");
  FAtivo = soquete && *soquete;
}

void TAvisoServico::Enviar(const std::string& aTexto) {
  // A manager that went away is no reason to stop the copy.
  (void)sd_notify(0, aTexto.c_str());
}

void TAvisoServico::Pronto(const std::string& aLinha, TRelogio::time_point aAgora) {
  if (!FAtivo || FPronto) return;
  FPronto = true;
  FEnviada = UmaLinha(aLinha);
  FQuando = aAgora;
  Enviar("READY=1\nSTATUS=" + FEnviada);
}

void TAvisoServico::Estado(const std::string& aLinha, TRelogio::time_point aAgora) {
  if (!FAtivo || !FPronto) return;
  std::string linha = UmaLinha(aLinha);
  if (linha == FEnviada) return;
  if (aAgora - FQuando < std::chrono::seconds(1)) return;
  FEnviada = linha;
  FQuando = aAgora;
  Enviar("STATUS=" + linha);
}

void TAvisoServico::Parando(const std::string& aLinha) {
  if (!FAtivo) return;
  Enviar("STOPPING=1\nSTATUS=" + UmaLinha(aLinha));
}

}  // namespace corvane
