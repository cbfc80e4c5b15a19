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

namespace {

std::string SemConferencia(const std::string& aTabela, const std::string& aChave) {
  return fmt::format("{} {} mudou no caixa e a conferencia com o servidor ainda nao existe nesta versao",
                     aTabela, ChaveLegivel(aChave));
}

}  // namespace

// Rows made in the copy under a document that came from the server would go
// up without the server's document being compared with what the cash
// register saw: they wait for the manager instead.
void TSubidaEstado::ConferirDocumentos(const std::vector<std::pair<std::string, std::string>>& aPares) {
  for (const auto& [tabela, chave] : aPares) {
    if (IndicePolitica(tabela) < 0) continue;
    const auto codigo = ChaveNumerica(chave);
    if (!codigo || *codigo < kPrimeiroCodigoLocal) continue;
    for (const TTabelaLocal& p : TabelasLocais) {
      for (const std::string& filho : SepararLista(p.Filhos)) {
        const std::size_t ponto = filho.find('.');
        if (ponto == std::string::npos || !IguaisSemCaixa(filho.substr(0, ponto), tabela)) continue;
        const std::string coluna = filho.substr(ponto + 1);
        const fb::TValor pai = Valor(
            FLocal, FLeLocal, "select " + Aspas(coluna) + " from " + Aspas(tabela) + " where CODIGO = :C",
            {{"C", *codigo}});
        if (pai.EhNulo()) continue;
        const int64_t c = pai.ComoInt64();
        if (c >= 0 && c < kPrimeiroCodigoLocal) {
          FMotivo = SemConferencia(p.Nome, std::to_string(c));
          return;
        }
      }
    }
  }
}

void TSubidaEstado::SubirConferida(int32_t aPolitica, int64_t aCodigo) {
  FMotivo = SemConferencia(TabelasLocais[aPolitica].Nome, std::to_string(aCodigo));
}

void TSubidaEstado::SubirTomada(int32_t aPolitica, const std::string& aChave) {
  FMotivo = SemConferencia(TabelasLocais[aPolitica].Nome, aChave);
}

void TSubidaEstado::SubirUltimo(int32_t aPolitica, const std::string& aChave) {
  FMotivo = fmt::format("{} {} mudou na retaguarda e a juncao com o servidor ainda nao existe nesta versao",
                        TabelasLocais[aPolitica].Nome, ChaveLegivel(aChave));
}

// Writes warnings only; never parks.
void TSubidaEstado::AvisarEstoque(const std::map<std::string, fb::TValor>&) {}

// Writes warnings only; never parks.
void TSubidaEstado::AvisarLimites() {}

}  // namespace corvane
