// Images of a row that the conflict checks compare: the before-images the
// copy's journal keeps, snapshots of the copy and of the server (every
// column cast by the database to VARCHAR(250), as the journal casts them),
// and their translation into server codes.
#include <fmt/format.h>

#include "support/sql_texto.h"
#include "support/texto.h"
#include "upload/subida_estado.h"

namespace corvane {

namespace {

// A database null becomes an empty optional, not an empty string, so the two stay different when
// images are compared.
TValorImagem ValorDaImagem(const fb::TValor& aValor) {
  if (aValor.EhNulo()) return std::nullopt;
  return aValor.ComoTexto();
}

// "cast("C" as varchar(250)), …" for the columns.
std::string Moldes(const std::vector<std::string>& aColunas) {
  // The test on r picks the separator: columns A and B give cast("A" as varchar(250)), cast("B" as
  // varchar(250)). An empty list gives an empty string, which cannot stand as a select list, so
  // callers deal with that case first.
  std::string r;
  for (const auto& c : aColunas) r += (r.empty() ? "cast(" : ", cast(") + Aspas(c) + " as varchar(250))";
  return r;
}

// The first row of an open snapshot query, one value per column.
bool LerRetrato(TUsoComando& aQuery, const std::vector<std::string>& aColunas, TImagem& aImagem) {
  // Cleared before the fetch, so a false result leaves no values of an earlier row behind. Fields
  // are matched to names by position, so the select list must follow the order of aColunas.
  aImagem.clear();
  if (!aQuery->Proximo()) return false;
  for (std::size_t i = 0; i < aColunas.size(); ++i) aImagem[aColunas[i]] = ValorDaImagem(aQuery->Campo(i));
  return true;
}

}  // namespace

// Builds the image from one journal record per column. It holds just the columns journaled for
// that transaction and key; false means there were none.
bool TSubidaEstado::LerAntes(const std::string& aTabela, const TChave& aChave, int64_t aTxId,
                             TImagem& aImagem) {
  aImagem.clear();
  auto q = Abrir(FLocal, FLeLocal,
                 "select COLUNA, VALOR from SYNC_LOCAL_ANTES where TX_ID = :T and TABELA = :B and CHAVE = :C",
                 {{"T", aTxId}, {"B", aTabela}, {"C", aChave.Texto()}});
  bool achou = false;
  while (q->Proximo()) {
    achou = true;
    aImagem[Aparar(q->Campo(std::size_t{0}).ComoTexto())] = ValorDaImagem(q->Campo(1));
  }
  return achou;
}

// The before-image of the next change to a key is also the state the row had until that change.
// With FSeq 10 and images journaled at 10 and 14, aDesta true reads the one of 10, and false the
// one of 14.
bool TSubidaEstado::AntesSeguinte(const std::string& aTabela, const TChave& aChave, bool aDesta,
                                  TImagem& aImagem) {
  aImagem.clear();
  const fb::TValor tx = Valor(FLocal, FLeLocal,
                              std::string("select first 1 a.TX_ID from SYNC_LOCAL_ANTES a join SYNC_LOCAL_TX x on "
                                          "x.ID = a.TX_ID where a.TABELA = :B and a.CHAVE = :C and x.SEQ ") +
                                  (aDesta ? ">=" : ">") + " :S order by x.SEQ",
                              {{"B", aTabela}, {"C", aChave.Texto()}, {"S", FSeq}});
  // Null means that no transaction in the range journaled this key; the image stays empty and the
  // caller chooses what to read instead.
  if (tx.EhNulo() || tx.ComoInt64() <= 0) return false;
  return LerAntes(aTabela, aChave, tx.ComoInt64(), aImagem);
}

// When nothing from this transaction onwards journaled the row, the copy's present row is still
// the state from before it. False means the row is in neither place.
bool TSubidaEstado::ComoEstavaAntes(const std::string& aTabela, int64_t aCodigo, TImagem& aImagem) {
  if (AntesSeguinte(aTabela, TChave::DoNumero(aCodigo), true, aImagem)) return true;
  return RetratoPorCodigo(FLocal, FLeLocal, aTabela, aCodigo, aImagem);
}

// Skips this transaction's own before-image. If the row changed at 10 and again at 14, what 10
// left is the before-image of 14; without a later change it is the row now in the copy.
bool TSubidaEstado::ComoFicou(const std::string& aTabela, int64_t aCodigo, TImagem& aImagem) {
  if (AntesSeguinte(aTabela, TChave::DoNumero(aCodigo), false, aImagem)) return true;
  return RetratoPorCodigo(FLocal, FLeLocal, aTabela, aCodigo, aImagem);
}

bool TSubidaEstado::RetratoPorCodigo(fb::TConexao& aConexao, fb::TTransacao& aTransacao,
                                     const std::string& aTabela, int64_t aCodigo, TImagem& aImagem) {
  const auto& colunas = Comparaveis(aTabela);
  // An empty column list would produce a select without columns, so it stops here with the table's
  // name.
  if (colunas.empty()) throw ESubidaLocal(fmt::format("{} nao tem coluna que a conferencia compare", aTabela));
  auto q = Abrir(aConexao, aTransacao,
                 "select " + Moldes(colunas) + " from " + Aspas(aTabela) + " where CODIGO = :C", {{"C", aCodigo}});
  return LerRetrato(q, colunas, aImagem);
}

bool TSubidaEstado::Retrato(fb::TConexao& aConexao, fb::TTransacao& aTransacao, const std::string& aTabela,
                            const std::vector<std::string>& aChave, const std::vector<std::string>& aValores,
                            TImagem& aImagem) {
  const auto& colunas = Comparaveis(aTabela);
  TParametros chave;
  // Values are bound as K0, K1 and so on, in key order, to fit the condition built from aChave.
  for (std::size_t i = 0; i < aValores.size(); ++i) chave.emplace_back("K" + std::to_string(i), aValores[i]);
  // A table without comparable columns selects the constant 1, so the result still tells whether
  // the row exists, with an empty image.
  auto q = Abrir(aConexao, aTransacao,
                 "select " + (colunas.empty() ? std::string("1") : Moldes(colunas)) + " from " + Aspas(aTabela) +
                     " where " + CondicaoDaChave(aChave),
                 chave);
  return LerRetrato(q, colunas, aImagem);
}

// Replaces values in place while walking the image. On false, aMotivo says which column stopped it
// and the columns already visited keep their server codes, so the image is then a mix and must not
// be compared.
bool TSubidaEstado::TraduzirRetrato(const TTabelaLocal& aPolitica, TImagem& aImagem, std::string& aMotivo) {
  const std::string& t = aPolitica.Nome;
  for (auto& [coluna, valor] : aImagem) {
    if (!valor) continue;
    const std::string referida = TabelaReferida(aPolitica.Referencias, coluna);
    if (!referida.empty()) {
      const auto v = ChaveNumerica(Aparar(*valor));
      // Text that is not a number, or a code outside the copy's range, needs no translation and
      // stays as it is.
      if (!v || !NaFaixaDaCopia(*v)) continue;
      int64_t servidor = 0;
      std::string motivo;
      // Only a code already on the server will do. A row still pending in this transaction also
      // ends in false, unlike in GravarLinha, which can postpone it.
      if (Referencia(referida, *v, servidor, motivo) == arNoServidor) {
        valor = std::to_string(servidor);
        continue;
      }
      aMotivo = fmt::format("{}.{} {}", t, coluna,
                            motivo.empty() ? fmt::format("aponta para {} {}, que ainda não subiu", referida, *v)
                                           : motivo);
      return false;
    }
    if (NaLista(aPolitica.Textos, coluna)) {
      const TTrocaNoTexto troca = TrocarCodigos(*valor);
      if (troca.Alvo == arNoServidor) {
        valor = troca.Texto;
        continue;
      }
      aMotivo = fmt::format("{}.{} {}", t, coluna,
                            troca.Motivo.empty() ? "tem o código de uma linha do caixa que ainda não subiu"
                                                 : troca.Motivo);
      return false;
    }
  }
  return true;
}

}  // namespace corvane
