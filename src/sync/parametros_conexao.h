#pragma once
// The server connection parameter list that the worker carries
// (TLigacaoServidor::Parametros), built from a connection record.
#include <string>

#include "connection/config_conexao.h"

namespace corvane {

// AplicarEm on an empty list, as text: one name=value pair per line.
std::string ParametrosDaConexao(const TConfigConexao& aConfig);

}  // namespace corvane
