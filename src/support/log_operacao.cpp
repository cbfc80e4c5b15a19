#include "support/log_operacao.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "platform/arquivos.h"
#include "support/pasta_programa.h"
#include "support/texto.h"

namespace corvane {

namespace {

// Serialises the appends (and the rotation, see EscreverLinha).
std::mutex GTravaLog;
// The log file last written, kept open: a line costs a stat and a write.
// A line written after it is gone (a global's destructor logging at exit)
// opens and closes the file as it goes.
bool GArquivoLogEncerrado = false;
struct TArquivoDoLog {
  plataforma::TArquivoDeAcrescimo Arquivo;
  ~TArquivoDoLog() { GArquivoLogEncerrado = true; }
} GArquivoLog;  // guarded by GTravaLog

std::atomic<TEspelhoLog> GEspelho{nullptr};

std::mutex GTravaContexto;
std::int32_t GContextoU = 0;   // guarded by GTravaContexto
std::int32_t GContextoE = 0;   // guarded by GTravaContexto
std::string GContextoT;        // guarded by GTravaContexto

const char* Rotulo(TNivelLog aNivel) {
  switch (aNivel) {
    case nlPasso: return "PASSO";
    case nlInfo: return "INFO ";
    case nlAviso: return "AVISO";
    case nlErro: return "ERRO ";
  }
  return "INFO ";
}

std::string NomeDaOrigem(const std::string& aOrigem) {
  std::string lNome = Aparar(aOrigem);
  if (lNome.empty()) return "Sistema";
  for (char& c : lNome) {
    if (c == ' ') c = '_';
  }
  return lNome;
}

std::string PastaDoDia(TMomento aMomento) {
  return PastaDoPrograma() + "logs/" + TextoData(aMomento) + "/";
}

// Sets a large file aside under a name with the time. An earlier file with
// that name (two rotations in one second) is never overwritten: the move
// fails and the line goes into the large file.
// Only a file larger than the limit (aTamanho, as found) is set aside; true
// when it was.
bool Rodar(const std::string& aArquivo, TMomento aMomento, std::optional<std::int64_t> aTamanho) {
  if (!aTamanho || *aTamanho <= kLimiteArquivoLog) return false;
  const std::string lBase = aArquivo.substr(0, aArquivo.size() - 4);  // without ".log"
  const std::string lDestino = lBase + "_" + TextoHoraCompacta(aMomento) + ".log";
  std::error_code lErro;
  if (std::filesystem::exists(lDestino, lErro) || lErro) return false;
  std::filesystem::rename(aArquivo, lDestino, lErro);
  return !lErro;
}

std::string ArquivoDoLogEm(const std::string& aOrigem, TMomento aMomento) {
  return PastaDoDia(aMomento) + NomeDaOrigem(aOrigem) + ".log";
}

}  // namespace

std::string LimparTexto(const std::string& aTexto) {
  std::string lR;
  lR.reserve(aTexto.size());
  for (std::size_t i = 0; i < aTexto.size(); ++i) {
    const char c = aTexto[i];
    if (c == '\r') {
      if (i + 1 < aTexto.size() && aTexto[i + 1] == '\n') ++i;
      lR += " / ";
    } else if (c == '\n') {
      lR += " / ";
    } else if (c == '\t') {
      lR += ' ';
    } else {
      lR += c;
    }
  }
  return lR;
}

std::string ArquivoDoLog(const std::string& aOrigem) { return ArquivoDoLogEm(aOrigem, Agora()); }

std::string MontarLinhaDoLog(TMomento aMomento, TNivelLog aNivel, const std::string& aCategoria,
                             const std::string& aTexto) {
  std::int32_t lU, lE;
  std::string lT;
  {
    std::lock_guard lGuarda(GTravaContexto);
    lU = GContextoU;
    lE = GContextoE;
    lT = GContextoT;
  }
  std::string lLinha = fmt::format("{} [{}] u={} e={}", TextoDataHoraMs(aMomento), Rotulo(aNivel),
                                   lU, lE);
  if (!lT.empty()) lLinha += " t=" + lT;
  lLinha += " | " + LimparTexto(aCategoria);
  if (!Aparar(aTexto).empty()) lLinha += " | " + LimparTexto(aTexto);
  return lLinha;
}

void DefinirEspelhoLog(TEspelhoLog aEspelho) { GEspelho.store(aEspelho); }

void EscreverLinha(TNivelLog aNivel, const std::string& aOrigem, const std::string& aCategoria,
                   const std::string& aTexto) {
  if (aNivel >= nlAviso) {
    if (TEspelhoLog espelho = GEspelho.load()) {
      try {
        espelho(aNivel, aOrigem, aCategoria, aTexto);
      } catch (...) {
      }
    }
  }
  try {
    // One instant for the folder, the rotation name and the line, so a line
    // stamped after midnight is in the new day's folder.
    const TMomento lAgora = Agora();
    const std::string lArquivo = ArquivoDoLogEm(aOrigem, lAgora);
    const std::string lLinha = MontarLinhaDoLog(lAgora, aNivel, aCategoria, aTexto) + "\r\n";

    // The rotation runs under the lock too: two threads that both found the
    // file large would otherwise let the second move a fresh file over the
    // one the first had just set aside.
    std::lock_guard lGuarda(GTravaLog);
    plataforma::TArquivoDeAcrescimo lDesteLance;  // closed with the line
    plataforma::TArquivoDeAcrescimo& lAberto = GArquivoLogEncerrado ? lDesteLance : GArquivoLog.Arquivo;
    for (int lTentativa = 1; lTentativa <= 5; ++lTentativa) {
      const auto lTamanho = lAberto.Olhar(lArquivo);
      try {
        if (Rodar(lArquivo, lAgora, lTamanho)) lAberto.Olhar(lArquivo);
      } catch (...) {
      }
      if (lAberto.Acrescentar(lArquivo, lLinha)) return;
      if (lTentativa < 5) std::this_thread::sleep_for(std::chrono::milliseconds(lTentativa * 10));
    }
  } catch (...) {
    // Logging never stops the caller.
  }
}

void LogPasso(const std::string& aOrigem, const std::string& aCategoria,
              const std::string& aTexto) {
  EscreverLinha(nlPasso, aOrigem, aCategoria, aTexto);
}

void LogInfo(const std::string& aOrigem, const std::string& aCategoria,
             const std::string& aTexto) {
  EscreverLinha(nlInfo, aOrigem, aCategoria, aTexto);
}

void LogAviso(const std::string& aOrigem, const std::string& aCategoria,
              const std::string& aTexto) {
  EscreverLinha(nlAviso, aOrigem, aCategoria, aTexto);
}

void LogErro(const std::string& aOrigem, const std::string& aCategoria,
             const std::string& aTexto) {
  EscreverLinha(nlErro, aOrigem, aCategoria, aTexto);
}

TMomento LogInicio(const std::string& aOrigem, const std::string& aOQue) {
  const TMomento lInicio = Agora();
  EscreverLinha(nlPasso, aOrigem, aOQue + " (inicio)", {});
  return lInicio;
}

void LogFim(const std::string& aOrigem, const std::string& aOQue, const std::string& aTexto,
            TMomento aInicio) {
  try {
    const auto lMs = std::chrono::duration_cast<std::chrono::milliseconds>(Agora() - aInicio).count();
    std::string lTexto = fmt::format("{} ms", std::llabs(lMs));
    if (!Aparar(aTexto).empty()) lTexto += " | " + aTexto;
    EscreverLinha(nlPasso, aOrigem, aOQue + " (fim)", lTexto);
  } catch (...) {
  }
}

void LogAbertura(const std::string& aVersao) {
  try {
    EscreverLinha(nlInfo, "Sessao", "sistema aberto",
                  fmt::format("versao {} | exe {}", aVersao, plataforma::CaminhoDoExecutavel()));
  } catch (...) {
  }
}

void LogContexto(std::int32_t aU, std::int32_t aE, const std::string& aT) {
  try {
    std::lock_guard lGuarda(GTravaContexto);
    GContextoU = aU;
    GContextoE = aE;
    GContextoT = aT;
  } catch (...) {
  }
}

}  // namespace corvane
