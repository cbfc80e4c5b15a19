/*
 * Turns a database that already holds the store into a journaled copy, handing the triggers listed
 * before the switch-off to InstalarDiario.
 */
#include "support/diario_na_copia.h"

#include "copy/diario.h"
#include "fb/conexao.h"

namespace corvane::teste {

void InstalarDiarioNaLoja(fb::TConexao& aCopia) {
  PrimeiroValor(aCopia, "select rdb$set_context('USER_SESSION', 'SYNC_MOTOR', '1') from rdb$database");
  const auto gatilhos = GatilhosDaLoja(aCopia);
  DesligarGatilhos(aCopia);
  InstalarDiario(aCopia, gatilhos);
}

}  // namespace corvane::teste
