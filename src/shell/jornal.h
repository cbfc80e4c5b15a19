#pragma once
// AVISO and ERRO lines of the operation log also sent to the system journal,
// with their priority, when the program runs under systemd; the daily files
// are written as always. "journalctl -u corvane@..." then shows them.
#include <string>

#include "support/log_operacao.h"

namespace corvane {

// systemd started this process: JOURNAL_STREAM, NOTIFY_SOCKET or
// INVOCATION_ID is set.
bool SobGerenteDeServico();

// The journal's priority for a level: ERRO 3 (err), AVISO 4 (warning),
// otherwise 6 (info).
int PrioridadeNoJornal(TNivelLog aNivel);

// The journal's MESSAGE: the category and the text cleaned as in the daily
// file, "categoria | texto" (the category alone when the text is blank).
std::string MensagemDoJornal(const std::string& aCategoria, const std::string& aTexto);

// Installs the journal as the log's mirror when SobGerenteDeServico; true
// when it did. Before any other thread starts.
bool LigarJornal();

}  // namespace corvane
