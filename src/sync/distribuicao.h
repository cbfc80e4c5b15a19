#pragma once
// The step that takes up a connection file distributed through the server:
// the new parameters serve the next server connection, and the copy is
// reopened when the engine's password changed with it.
#include <atomic>
#include <functional>
#include <string>

#include "support/relogio.h"

namespace corvane {

namespace fb {
class TConexao;
}  // namespace fb

// What a pass needs from the worker.
struct TAmbienteDistribuicao {
  TRelogio& Relogio;
  fb::TConexao& Servidor;
  const std::string& PastaPrograma;
  std::string& Parametros;                // replaced when a new file takes over
  const std::atomic<bool>& ServidorCaiu;  // a failure then goes to the loop
  std::function<void()> FecharCopia;      // the engine's password changed
};

class TDistribuicao {
 public:
  // At most every 30 s; raises only when the server is gone.
  void Atender(const TAmbienteDistribuicao& aAmbiente);
  // When the next pass is due; Vencer: now.
  TMomento Proxima() const { return FProxima; }
  void Vencer() { FProxima = {}; }

 private:
  TMomento FProxima{};
  std::string FEvento;  // the last event or failure logged, said once
};

}  // namespace corvane
