// Steps whose rules come in later versions. Until then a change that would
// need them parks its transaction for a manager (nothing is lost: the
// journal keeps it, and later independent transactions still go up), and
// the warnings are not written. Replace these bodies, not their callers.
#include <fmt/format.h>

#include "copy/copia_local.h"
#include "support/sql_texto.h"
#include "support/texto.h"
#include "upload/subida_estado.h"

namespace corvane {

void TSubidaEstado::SubirUltimo(int32_t aPolitica, const std::string& aChave) {
  FMotivo = fmt::format("{} {} mudou na retaguarda e a juncao com o servidor ainda nao existe nesta versao",
                        TabelasLocais[aPolitica].Nome, ChaveLegivel(aChave));
}

// Writes warnings only; never parks.
void TSubidaEstado::AvisarEstoque(const std::map<std::string, fb::TValor>&) {}

// Writes warnings only; never parks.
void TSubidaEstado::AvisarLimites() {}

}  // namespace corvane
