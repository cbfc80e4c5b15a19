// New codes on the server for rows made in the copy.
#include <fmt/format.h>

#include "support/log_operacao.h"
#include "support/sql_texto.h"
#include "upload/subida_estado.h"

namespace corvane {

int64_t TSubidaEstado::NovoCodigo(int32_t aPolitica) {
  const TTabelaLocal& p = TabelasLocais[aPolitica];
  const std::string& t = p.Nome;
  int64_t novo = 0;
  switch (p.ChaveServidor) {
    case csNumerador:
      if (IndiceReservavel(t, "CODIGO") >= 0) {
        novo = MaiorCodigoNoServidor(FServ, &FTx, t, "CODIGO") + 1;
      } else {
        novo = Valor(FServ, FTx,
                     "select coalesce(max(CODIGO), 0) + 1 from " + Aspas(t) + " where CODIGO < " +
                         std::to_string(kPrimeiroCodigoLocal))
                   .ComoInt64();
      }
      break;
    case csGerador: {
      const std::string g = Aspas(p.Gerador);
      // :NOVO and :MAIOR belong to the block, not to the driver.
      fb::TComando q(FServ, &FTx,
                     "execute block returns (NOVO bigint, MAIOR bigint) as begin NOVO = gen_id(" + g +
                         ", 1); select max(CODIGO) from " + Aspas(t) +
                         " where CODIGO >= :NOVO and CODIGO < " + std::to_string(kPrimeiroCodigoLocal) +
                         " into :MAIOR; suspend; end",
                     false);
      q.Abrir();
      if (!q.Proximo()) throw ESubidaLocal(fmt::format("o gerador {} nao deu numero", p.Gerador));
      novo = q.Campo(std::size_t{0}).ComoInt64();
      const int64_t maior = q.Campo(1).EhNulo() ? 0 : q.Campo(1).ComoInt64();
      q.Fechar();
      if (maior >= novo) {
        novo = Valor(FServ, FTx,
                     "select gen_id(" + g + ", " + std::to_string(maior - novo + 1) + ") from RDB$DATABASE")
                   .ComoInt64();
        LogAviso(
            "Corvane", "gerador ressincronizado na subida",
            fmt::format("{} estava atras de MAX({}.CODIGO) = {}; proximo {}", p.Gerador, t, maior, novo));
      }
      break;
    }
    default:
      throw ESubidaLocal(fmt::format("a politica nao diz como o servidor numera {}", t));
  }
  if (novo >= kPrimeiroCodigoLocal)
    throw ESubidaLocal(fmt::format("o codigo novo de {} no servidor ({}) caiu na faixa da copia", t, novo));
  return novo;
}

}  // namespace corvane
