/*
 * Sends lines of the operation log to the systemd journal. LigarJornal looks at the environment
 * and, under a service manager, hands AoJornal to the log as its mirror. AoJornal cleans a line it
 * gets, turns its level into a syslog priority and sends both with the origin and the category as
 * separate fields.
 */
#include "shell/jornal.h"

#include <cstdlib>
#include <syslog.h>

#include <systemd/sd-journal.h>

#include "support/texto.h"

namespace corvane {

namespace {

bool Definida(const char* aNome) {
  const char* v = std::getenv(aNome);
  // A variable that is set but empty counts as not set.
  return v && *v;
}

void AoJornal(TNivelLog aNivel, const std::string& aOrigem, const std::string& aCategoria,
              const std::string& aTexto) {
  const std::string mensagem = MensagemDoJornal(aCategoria, aTexto);
  // A blank origin becomes "Sistema", so CORVANE_ORIGEM has a value to filter on.
  const std::string origem = Aparar(aOrigem).empty() ? std::string("Sistema") : Aparar(aOrigem);
  // A journal that went away costs the line there, never the program.
  (void)sd_journal_send("MESSAGE=%s", mensagem.c_str(), "PRIORITY=%d", PrioridadeNoJornal(aNivel),
                        "SYSLOG_IDENTIFIER=corvane", "CORVANE_ORIGEM=%s", origem.c_str(),
                        "CORVANE_CATEGORIA=%s", LimparTexto(aCategoria).c_str(), nullptr);
}

}  // namespace

bool SobGerenteDeServico() {
  return Definida("JOURNAL_STREAM") || Definida("NOTIFY_SOCKET") || Definida("INVOCATION_ID");
}

int PrioridadeNoJornal(TNivelLog aNivel) {
  switch (aNivel) {
    case nlErro: return LOG_ERR;
    case nlAviso: return LOG_WARNING;
    default: return LOG_INFO;
  }
}

std::string MensagemDoJornal(const std::string& aCategoria, const std::string& aTexto) {
  std::string m = LimparTexto(aCategoria);
  if (!Aparar(aTexto).empty()) m += " | " + LimparTexto(aTexto);
  return m;
}

bool LigarJornal() {
  if (!SobGerenteDeServico()) return false;
  DefinirEspelhoLog(&AoJornal);
  return true;
}

}  // namespace corvane
