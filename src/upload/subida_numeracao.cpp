// New codes on the server for rows made in the copy.
#include <fmt/format.h>

#include <algorithm>

#include "support/log_operacao.h"
#include "support/sql_texto.h"
#include "support/texto.h"
#include "upload/subida_estado.h"

namespace corvane {

int64_t TSubidaEstado::NovoCodigo(int32_t aPolitica) {
  const TTabelaLocal& p = TabelasLocais[aPolitica];
  const std::string& t = p.Nome;
  int64_t novo = 0;
  switch (p.ChaveServidor) {
    case csNumerador:
      if (IndiceReservavel(t, "CODIGO") >= 0)
        novo = MaiorCodigoReservavel(t) + 1;
      else
        novo = MaiorCodigo(t, true).value_or(0) + 1;
      break;
    case csGerador: {
      const std::string g = Aspas(p.Gerador);
      // :NOVO and :MAIOR belong to the block, not to the driver.
      auto q =
          Comando(FServ, FTx,
                  "execute block returns (NOVO bigint, MAIOR bigint) as begin NOVO = gen_id(" + g +
                      ", 1); select max(CODIGO) from " + Aspas(t) + " where CODIGO >= :NOVO and CODIGO < " +
                      std::to_string(kPrimeiroCodigoLocal) + " into :MAIOR; suspend; end",
                  false);
      q->Abrir();
      if (!q->Proximo()) throw ESubidaLocal(fmt::format("o gerador {} nao deu numero", p.Gerador));
      novo = q->Campo(std::size_t{0}).ComoInt64();
      const int64_t maior = q->Campo(1).EhNulo() ? 0 : q->Campo(1).ComoInt64();
      q->Fechar();
      if (maior >= novo) {
        // A text of its own for each step: prepared for this use only.
        fb::TComando avanco(
            FServ, &FTx,
            "select gen_id(" + g + ", " + std::to_string(maior - novo + 1) + ") from RDB$DATABASE");
        avanco.Abrir();
        if (!avanco.Proximo()) throw ESubidaLocal(fmt::format("o gerador {} nao deu numero", p.Gerador));
        novo = avanco.Campo(std::size_t{0}).ComoInt64();
        avanco.Fechar();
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

std::optional<int64_t> TSubidaEstado::MaiorCodigo(const std::string& aTabela, bool aAbaixoDaCopia) {
  // The key index is ascending and Firebird reads a max through it only as
  // a range: from the greatest code seen before, the range is a few rows.
  // Rows at or above that code are always the greatest ones; only when none
  // is left (deleted, or our own insert rolled back) is the whole range read.
  const std::string teto = aAbaixoDaCopia ? " and CODIGO < " + std::to_string(kPrimeiroCodigoLocal) : "";
  const std::string chave = (aAbaixoDaCopia ? "<|" : "*|") + aTabela;
  fb::TValor v;
  if (auto i = FMaiores.find(chave); i != FMaiores.end())
    v = Valor(FServ, FTx, "select max(CODIGO) from " + Aspas(aTabela) + " where CODIGO >= :DESDE" + teto,
              {{"DESDE", i->second}});
  if (v.EhNulo())
    v = Valor(FServ, FTx,
              "select max(CODIGO) from " + Aspas(aTabela) +
                  (aAbaixoDaCopia ? " where CODIGO < " + std::to_string(kPrimeiroCodigoLocal) : ""));
  if (v.EhNulo()) {
    FMaiores.erase(chave);
    return std::nullopt;
  }
  return FMaiores[chave] = v.ComoInt64();
}

int64_t TSubidaEstado::MaiorCodigoReservavel(const std::string& aTabela) {
  if (FTemReserva < 0)
    FTemReserva =
        Valor(FServ, FTx, "select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = 'SYNC_RESERVA'")
            .ComoInt64() > 0;
  if (!FTemReserva) return MaiorCodigo(aTabela, false).value_or(0);
  // The ends of the blocks reserved for the table count as codes in use.
  const fb::TValor fim =
      Valor(FServ, FTx, "select max(FIM) from SYNC_RESERVA where TABELA = :T", {{"T", Maiusculas(aTabela)}});
  const std::optional<int64_t> maior = MaiorCodigo(aTabela, true);
  if (fim.EhNulo()) return maior.value_or(0);
  return maior ? std::max(*maior, fim.ComoInt64()) : fim.ComoInt64();
}

}  // namespace corvane
