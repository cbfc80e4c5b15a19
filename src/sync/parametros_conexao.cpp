/*
 * Turns a connection record into parameter text through a list local to the call.
 */
#include "sync/parametros_conexao.h"

#include "fb/parametros.h"

namespace corvane {

std::string ParametrosDaConexao(const TConfigConexao& aConfig) {
  fb::TParametrosConexao p;
  aConfig.AplicarEm(p);
  return p.ComoTexto();
}

}  // namespace corvane
