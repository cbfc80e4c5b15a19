#pragma once
// The operation log: one folder per day under "logs" in the program folder,
// one file per source, one line per event.
//
// Any thread may call these routines at any time. They never raise and never
// stop the caller: a line that cannot be written after five attempts (10 to
// 40 ms apart) is dropped. Each line is on disk when the routine returns.
#include <cstdint>
#include <string>

#include "support/relogio.h"

namespace corvane {

enum TNivelLog { nlPasso = 0, nlInfo = 1, nlAviso = 2, nlErro = 3 };

// Above this size a log file is set aside before the next line.
inline constexpr std::int64_t kLimiteArquivoLog = 5'242'880;

void LogPasso(const std::string& aOrigem, const std::string& aCategoria,
              const std::string& aTexto = {});
void LogInfo(const std::string& aOrigem, const std::string& aCategoria,
             const std::string& aTexto = {});
void LogAviso(const std::string& aOrigem, const std::string& aCategoria,
              const std::string& aTexto = {});
void LogErro(const std::string& aOrigem, const std::string& aCategoria,
             const std::string& aTexto = {});

// A PASSO line "<aOQue> (inicio)"; the result goes to LogFim.
TMomento LogInicio(const std::string& aOrigem, const std::string& aOQue);
// A PASSO line "<aOQue> (fim)" with the milliseconds since aInicio.
void LogFim(const std::string& aOrigem, const std::string& aOQue, const std::string& aTexto,
            TMomento aInicio);
// The INFO line of source "Sessao" that marks the start of the program.
void LogAbertura(const std::string& aVersao);
// Sets the context (u=, e=, t=) of every later line of the process.
void LogContexto(std::int32_t aU, std::int32_t aE, const std::string& aT);

// The routine behind all the others.
void EscreverLinha(TNivelLog aNivel, const std::string& aOrigem, const std::string& aCategoria,
                   const std::string& aTexto);

// Where AVISO and ERRO lines also go, besides the daily file (the system
// journal under a service manager). Set once, before other threads log;
// nullptr: nowhere else. Called outside the log's lock, never for PASSO or
// INFO; it must not log.
using TEspelhoLog = void (*)(TNivelLog aNivel, const std::string& aOrigem,
                             const std::string& aCategoria, const std::string& aTexto);
void DefinirEspelhoLog(TEspelhoLog aEspelho);

// Path of today's file of a source (the day folder is not created).
std::string ArquivoDoLog(const std::string& aOrigem);
// Line breaks become " / ", tabs one blank; nothing else changes.
std::string LimparTexto(const std::string& aTexto);
// The whole line, without its line break, as it goes into the file.
std::string MontarLinhaDoLog(TMomento aMomento, TNivelLog aNivel, const std::string& aCategoria,
                             const std::string& aTexto);

}  // namespace corvane
