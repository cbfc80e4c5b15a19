#pragma once
// The texts generated for the journal of the copy from the local policy: the
// fixed journal objects, and the journal, guard and blocking triggers of each
// table. Pure: no database. Triggers are written with CR LF between lines.
#include <string>
#include <string_view>
#include <vector>

#include "copy/colunas.h"
#include "copy/politica.h"

namespace corvane {

// The CHAVE expression over NEW or OLD ("'*'" for a table without key).
std::string ExpressaoChave(const std::vector<std::string>& aChave, std::string_view aX);
// A CHAVE as a person reads it: the unit separator shown as "/".
std::string ChaveLegivel(std::string_view aChave);

// The fixed statements of the journal, from the exception to SC$COMMIT.
std::vector<std::string> ComandosFixosDoDiario();
// The five journal indexes, in order.
const std::vector<std::string>& IndicesDoDiario();
std::string GatilhoCommit();
// SC$ + table: the journal trigger of a policy table.
std::string GatilhoDiario(const TTabelaLocal& aPolitica, const std::vector<TColuna>& aColunas,
                          const std::vector<std::string>& aChave);
// SG$ + table: the guard trigger of a policy table.
std::string GatilhoGuarda(const TTabelaLocal& aPolitica, const std::vector<TColuna>& aColunas);
// SB$ + table: blocks every write of a table without policy.
std::string BloqueioSemPolitica(std::string_view aTabela);
// SB$ + table: blocks every write of a dlUltimo table without primary key.
std::string BloqueioSemChave(std::string_view aTabela);

// True for a store trigger that local mode never switches on (the copy's
// own generated triggers and the store's load and server-only triggers).
bool GatilhoFicaDesligado(std::string_view aNome);

}  // namespace corvane
