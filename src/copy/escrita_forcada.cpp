#include "copy/escrita_forcada.h"

#include <stdexcept>

#include "copy/diario.h"

namespace corvane {

bool EscritaForcada(fb::TConexao& aConexao) {
  return PrimeiroValor(aConexao, "select MON$FORCED_WRITES from MON$DATABASE") == "1";
}

bool LigarEscritaForcada(fb::TConexao& aConexao) {
  if (EscritaForcada(aConexao)) return false;
  fb::DefinirEscritaForcada(aConexao.Parametros(), true);
  // The monitoring snapshot is per transaction: a fresh statement sees the
  // header as it is now.
  if (!EscritaForcada(aConexao))
    throw std::runtime_error("a escrita forcada da copia nao ligou");
  return true;
}

}  // namespace corvane
