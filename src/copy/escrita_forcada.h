#pragma once
// Forced writes of the copy. Once the journal is installed, the copy holds
// sales that exist nowhere else until they go up: a write the operating
// system only keeps in its cache is lost with the power, so the copy in
// service always runs with them on, whatever the server's structure said
// when it was restored.
#include "fb/conexao.h"

namespace corvane {

// The header's setting as the engine reports it (MON$DATABASE).
bool EscritaForcada(fb::TConexao& aConexao);

// Switches them on when they are off and checks that they took; true when
// they were switched here. Raises when they cannot be switched on.
bool LigarEscritaForcada(fb::TConexao& aConexao);

// Switches them on in a database nothing else is attached to, and checks
// that they took. Raises when they cannot be switched on.
void LigarEscritaForcadaSozinha(const fb::TParametrosConexao& aParametros);

}  // namespace corvane
