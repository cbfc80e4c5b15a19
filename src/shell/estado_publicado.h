#pragma once
// The status a running instance publishes for other programs of the computer
// ("corvane --estado", monitoring scripts): the worker's last status record
// in "estado.ini" in the program folder, rewritten atomically and only when it
// changes. It holds what the window shows and nothing secret; it is removed
// at a clean end, so a file left behind only tells the last state of an
// instance that died.
//
// Whether an instance runs at all is told by its instance mutex, never by
// the file.
#include <optional>
#include <string>

#include "sync/corvane.h"

namespace corvane {

// aPasta + "estado.ini".
std::string ArquivoDoEstado(const std::string& aPasta);

// What a reader gets back from the file.
struct TEstadoPublicado {
  TEstadoCopia Estado;
  long long Pid = 0;
  std::string Versao;
};

// One line for the service manager and the first look of a technician:
// "em dia · atraso 0 s · 85 tabelas". The delay only when it can be measured
// (a copy brought up to date and the server answering), the tables only when
// there is a copy, the error when one is shown.
std::string LinhaDoEstado(const TEstadoCopia& aEstado);

// The file's text for a state.
std::string TextoDoEstadoPublicado(const TEstadoPublicado& aEstado);
// Writes the file; false when it could not be written (aErro says why).
bool GravarEstadoPublicado(const std::string& aPasta, const TEstadoPublicado& aEstado,
                           std::string& aErro);
// nullopt when there is no file (or it holds no state word).
std::optional<TEstadoPublicado> LerEstadoPublicado(const std::string& aPasta);
void ApagarEstadoPublicado(const std::string& aPasta);

// The running instance's side: writes the file when what it would hold
// changes, logs a failure once per distinct text, removes the file at the
// clean end. Main thread only.
class TPublicadorEstado {
 public:
  TPublicadorEstado(std::string aPasta, long long aPid, std::string aVersao);
  // The collector's folder for the metrics file (metricas.h); empty: none.
  void DefinirPastaMetricas(std::string aPasta) { FPastaMetricas = std::move(aPasta); }
  void Publicar(const TEstadoCopia& aEstado);
  // Removes the file; the metrics file stays, saying the program stopped.
  void Retirar();

 private:
  void GravarMetricas(const TEstadoPublicado& aEstado, bool aRodando);

  std::string FPasta;
  long long FPid;
  std::string FVersao;
  std::string FGravado;  // the text last written
  std::string FErro;     // the failure last logged
  std::string FPastaMetricas;
  TEstadoPublicado FUltimo;      // the state last published
  std::string FMetricasGravadas;  // the metrics text last written
  std::string FErroMetricas;      // the metrics failure last logged
};

// True while some process holds the instance mutex of the folder. It only
// looks; taking the mutex to test it could turn away an instance starting
// at that very moment.
bool InstanciaRodando(const std::string& aPasta);

}  // namespace corvane
