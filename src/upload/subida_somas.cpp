// Balance deltas of a transaction, and the references that had to wait for
// rows of the same transaction.
#include <fmt/format.h>

#include "copy/gatilhos.h"
#include "support/log_operacao.h"
#include "support/sql_texto.h"
#include "support/texto.h"
#include "upload/subida_estado.h"

namespace corvane {

// Sends each balance as an amount to add, never as a final value, so what others did to the same
// balance on the server is kept. A row missing there is logged and skipped; it does not stop the
// transaction.
void TSubidaEstado::SubirSomas(int64_t aTxId) {
  std::vector<TSomaDaCopia> somas;
  if (auto a = FAdiante.Somas.find(aTxId); a != FAdiante.Somas.end()) {
    // Sums already read ahead are used once: they are moved out and their entry erased, so another
    // call for the same transaction reads the journal.
    somas = std::move(a->second);
    FAdiante.Somas.erase(a);
  } else {
    // Sums that come to zero over the transaction are not sent at all.
    auto q = Abrir(FLocal, FLeLocal,
                   "select TABELA, CHAVE, COLUNA, sum(DELTA) from SYNC_LOCAL_SOMA where TX_ID = :T group by "
                   "TABELA, CHAVE, COLUNA having sum(DELTA) <> 0 order by min(ID)",
                   {{"T", aTxId}});
    while (q->Proximo())
      somas.push_back({.Tabela = Aparar(q->Campo(std::size_t{0}).ComoTexto()),
                       .Chave = TChave(q->Campo(1).ComoTexto()),
                       .Coluna = Aparar(q->Campo(2).ComoTexto()),
                       .Delta = q->Campo(3)});
  }
  if (!somas.empty()) {
    // This comes before any sum is sent, and a reason set in FMotivo ends the method with no
    // balance touched.
    EscreverAdiada();
    if (!FMotivo.empty()) return;
  }
  std::map<std::string, fb::TValor> quedas;
  for (const auto& [t, chave, c, d] : somas) {
    const std::vector<std::string> valores = ValoresDaChave(t, chave);
    const auto& k = Chave(t);
    TParametros ps{{"D", d}};
    for (std::size_t i = 0; i < valores.size(); ++i) ps.emplace_back("K" + std::to_string(i), valores[i]);
    // A null balance counts as 0, so a delta of -2.5 leaves -2.5 instead of null.
    const int64_t n = NoServidor("update " + Aspas(t) + " set " + Aspas(c) + " = coalesce(" + Aspas(c) +
                                     ", 0) + cast(:D as numeric(18, 6)) where " + CondicaoDaChave(k),
                                 ps);
    if (n > 0) {
      const bool estoque = (IguaisSemCaixa(t, "PRODUTO") && IguaisSemCaixa(c, "QTD_ATUAL")) ||
                           (IguaisSemCaixa(t, "PRODUTO_GRADE") && IguaisSemCaixa(c, "QTD"));
      // Only falls in the two stock columns are gathered for AvisarEstoque; a rise, or another
      // column, does not enter.
      if (estoque && d.ComoNumerico().Valor < 0) {
        if (const auto codigo = ChaveNumerica(Aparar(valores[0])))
          quedas[Maiusculas(t) + "|" + std::to_string(*codigo)] = d;
      }
    } else {
      LogAviso("Corvane", "soma sem a linha no servidor",
               fmt::format("{} {}: {} {} ficou de fora (a linha nao existe mais no servidor)", t,
                           ChaveLegivel(chave.Texto()), c, d.ComoTexto()));
    }
    ++FLinhas;
  }
  AvisarEstoque(quedas);
}

// Must run once the transaction's rows are on the server: codes that were arNestaTransacao when
// the row was written can then resolve through the map. Each reference is classified again, and
// the first that still has no server code sets FMotivo and ends the loop, leaving the later ones
// unwritten.
void TSubidaEstado::AcertarPendentes() {
  for (const TPendenciaSubida& p : FPendentes) {
    TAlvoReferencia a;
    std::string motivo;
    fb::TValor v;
    if (p.EhTexto) {
      const TTrocaNoTexto troca = TrocarCodigos(p.Texto);
      a = troca.Alvo;
      motivo = troca.Motivo;
      v = troca.Texto;
    } else {
      int64_t servidor = 0;
      a = Referencia(p.Ref, p.Valor, servidor, motivo);
      v = servidor;
    }
    if (a != arNoServidor) {
      FMotivo = fmt::format("{}.{} {}", p.Tabela, p.Coluna,
                            motivo.empty() ? "aponta para uma linha desta transacao que nao subiu" : motivo);
      return;
    }
    // The row is found by CODIGO alone, so whoever adds a pending entry must have a table keyed by
    // that column.
    NoServidor("update " + Aspas(p.Tabela) + " set " + Aspas(p.Coluna) + " = :V where CODIGO = :PK",
               {{"V", v}, {"PK", p.CodigoServidor}}, false);
  }
}

}  // namespace corvane
