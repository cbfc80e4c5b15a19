// The one routine of the policy that asks a database.
#include "copy/politica.h"
#include "support/sql_texto.h"
#include "fb/comando.h"
#include "fb/conexao.h"

namespace corvane {

// Each query opens its own command on the same connection and transaction, and no row or a null
// maximum, as from an empty table, becomes 0.
int64_t MaiorCodigoNoServidor(fb::TConexao& aConexao, fb::TTransacao* aTransacao,
                              std::string_view aTabela, std::string_view aCampo) {
  auto valor = [&](const std::string& aSql) -> int64_t {
    fb::TComando q(aConexao, aTransacao, aSql);
    q.Abrir();
    if (!q.Proximo()) return 0;
    const int64_t v = q.Campo(std::size_t(0)).EhNulo() ? 0 : q.Campo(std::size_t(0)).ComoInt64();
    q.Fechar();
    return v;
  };
  // The catalog is asked first because a query naming a missing SYNC_RESERVA would fail to
  // prepare.
  const bool reserva =
      valor("select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = 'SYNC_RESERVA'") > 0;
  if (IndiceReservavel(aTabela, aCampo) >= 0 && reserva)
    return valor(SqlDoMaiorComReserva(aTabela, aCampo));
  return valor(SqlDoMaior(aTabela, aCampo));
}

}  // namespace corvane
