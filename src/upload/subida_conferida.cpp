// A server row changed at the cash register goes up only where the server
// still holds what the cash register saw: the update (or delete) carries in
// its condition every compared value of the before-image, so a row changed
// meanwhile on the server matches nothing and the transaction parks with
// the difference.
#include <fmt/format.h>

#include <set>

#include "support/sql_texto.h"
#include "support/texto.h"
#include "upload/subida_estado.h"

namespace corvane {

namespace {

// Writes one changed or deleted row to the server on condition that the server still holds its
// before-image. SubirConferida translates the image, turns it into the where clause and runs a
// delete or an update; a count of one row means success, and otherwise ExplicarConflito reads the
// server row to word FMotivo. References to rows of the same transaction are set aside and join
// FPendentes once the update has matched.
fb::TValor ComoParametro(const TValorImagem& aValor) { return aValor ? fb::TValor(*aValor) : fb::TValor(); }

// One column of the set list: the new value from the image (as text) or
// from the copy's row.
struct TColunaConferida {
  std::string Nome;
  bool DoRetrato = false;
};

}  // namespace

void TSubidaEstado::SubirConferida(int32_t aPolitica, int64_t aCodigo) {
  const TTabelaLocal& p = TabelasLocais[aPolitica];
  const std::string& t = p.Nome;
  TImagem antes;
  if (!LerAntes(t, TChave::DoNumero(aCodigo), FTxId, antes)) {
    FMotivo = fmt::format(
        "{} {} veio do servidor e mudou no caixa, e a cópia não guardou como ela estava antes (cópia de uma versão "
        "anterior do modo local).",
        t, aCodigo);
    return;
  }
  if (!TraduzirRetrato(p, antes, FMotivo)) return;

  std::string onde = "CODIGO = :PK";
  TParametros condicao = {{"PK", aCodigo}};
  int i = 0;
  for (const auto& c : Comparaveis(t)) {
    const auto a = antes.find(c);
    // A column the before-image does not carry takes no part in the condition, so a change to it
    // on the server goes unnoticed here.
    if (a == antes.end()) continue;
    // The A names must differ from PK and from the D names of the set list, since the update sends
    // them together.
    const std::string nome = "A" + std::to_string(i++);
    // "is not distinct from" lets null match null, which "=" would not: a null before-value
    // matches a column still null and fails once the server filled it.
    onde += " and cast(" + Aspas(c) + " as varchar(250)) is not distinct from cast(:" + nome + " as varchar(250))";
    condicao.emplace_back(nome, ComoParametro(a->second));
  }

  TImagem depois;
  // No state after the transaction means the row was deleted in it; the delete carries the same
  // condition as the update.
  if (!ComoFicou(t, aCodigo, depois)) {
    if (NoServidor("delete from " + Aspas(t) + " where " + onde, condicao) == 1)
      ++FLinhas;
    else
      ExplicarConflito(aPolitica, antes, aCodigo);
    return;
  }

  std::set<std::string> deFora;
  std::vector<TPendenciaSubida> pendentes;
  for (const TColuna& c : Colunas(t, false)) {
    if (IguaisSemCaixa(c.Nome, "CODIGO")) continue;
    const auto d = depois.find(c.Nome);
    // A null needs no translation, but the key stays in depois, so the column is still set to null
    // below.
    if (d == depois.end() || !d->second) continue;
    // A reference into depois: codes translated here are what the update sends later.
    std::string& valor = *d->second;
    const std::string referida = TabelaReferida(p.Referencias, c.Nome);
    const auto numero = ChaveNumerica(Aparar(valor));
    if (!referida.empty() && numero) {
      int64_t servidor = 0;
      std::string motivo;
      switch (Referencia(referida, *numero, servidor, motivo)) {
        case arNoServidor:
          valor = std::to_string(servidor);
          break;
        case arImpedida:
        case arDesconhecida:
          FMotivo = fmt::format("{}.{} {}", t, c.Nome, motivo);
          return;
        case arNestaTransacao:
          // The target has no server code yet, so the column stays out of this update and waits.
          // For arAdiante it stays out as well but nothing is queued, and the server keeps its
          // present value.
          pendentes.push_back({t, aCodigo, c.Nome, referida, *numero, {}, false});
          deFora.insert(c.Nome);
          break;
        case arAdiante:
          deFora.insert(c.Nome);
          break;
      }
      continue;
    }
    if (NaLista(p.Textos, c.Nome)) {
      // Kept because valor is overwritten: the waiting entry needs the copy's text to translate it
      // again. Unlike a waiting reference, the text column is still written now.
      const std::string original = valor;
      const TTrocaNoTexto troca = TrocarCodigos(original);
      if (troca.Alvo == arImpedida) {
        FMotivo = fmt::format("{}.{} {}", t, c.Nome, troca.Motivo);
        return;
      }
      valor = troca.Texto;
      if (troca.Alvo == arNestaTransacao) pendentes.push_back({t, aCodigo, c.Nome, {}, 0, original, true});
      continue;
    }
    // No reference names the table of this number, so it cannot be translated, and sent as it is
    // it would carry a copy code to the server.
    if (TipoInteiro(c.Tipo) && NaFaixaDaCopia(ChaveNumerica(Aparar(valor)).value_or(0)))
      throw ESubidaLocal(fmt::format(
          "{}.{} tem {}, da faixa da copia, e a politica (uPoliticaLocal) nao diz de que tabela e esse codigo", t,
          c.Nome, Aparar(valor)));
  }

  std::vector<TColunaConferida> sets;
  std::string daCopia;
  for (const TColuna& c : Colunas(t, false)) {
    if (IguaisSemCaixa(c.Nome, "CODIGO") || deFora.count(c.Nome)) continue;
    const bool doRetrato = depois.count(c.Nome) > 0;
    sets.push_back({c.Nome, doRetrato});
    // Columns join daCopia in the order they join sets, which lets daLinha walk the fetched row in
    // step below.
    if (!doRetrato) daCopia += (daCopia.empty() ? "" : ", ") + Aspas(c.Nome);
  }
  // The columns the image does not carry (blobs, floating point, long
  // texts) take the copy's present values.
  std::vector<fb::TValor> linhaDaCopia;
  if (!daCopia.empty()) {
    auto q = Abrir(FLocal, FLeLocal, "select " + daCopia + " from " + Aspas(t) + " where CODIGO = :C",
                   {{"C", aCodigo}});
    if (q->Proximo()) {
      linhaDaCopia = q->Linha();
    } else {
      // The copy no longer has the row, although the image has its state after this transaction.
      // Columns without an image value are dropped, so linhaDaCopia stays empty and is not read.
      std::vector<TColunaConferida> ficam;
      for (auto& s : sets)
        if (s.DoRetrato) ficam.push_back(std::move(s));
      sets = std::move(ficam);
    }
  }

  std::string lista;
  TParametros parametros = condicao;
  std::size_t daLinha = 0;
  for (std::size_t j = 0; j < sets.size(); ++j) {
    const std::string nome = "D" + std::to_string(j);
    lista += (j ? ", " : "") + Aspas(sets[j].Nome) + " = ";
    if (sets[j].DoRetrato) {
      lista += "cast(:" + nome + " as varchar(250))";
      parametros.emplace_back(nome, ComoParametro(depois[sets[j].Nome]));
    } else {
      lista += ":" + nome;
      parametros.emplace_back(nome, linhaDaCopia.at(daLinha++));
    }
  }
  // Nothing left to set still proves the row is as the cash register saw it.
  if (lista.empty()) lista = "CODIGO = CODIGO";
  // The waiting references are handed over after the match, so a refused update leaves none
  // behind.
  if (NoServidor("update " + Aspas(t) + " set " + lista + " where " + onde, parametros) == 1) {
    ++FLinhas;
    FPendentes.insert(FPendentes.end(), pendentes.begin(), pendentes.end());
  } else {
    ExplicarConflito(aPolitica, antes, aCodigo);
  }
}

void TSubidaEstado::ExplicarConflito(int32_t aPolitica, const TImagem& aAntes, int64_t aCodigo) {
  const std::string linha = DescreverLinha(aPolitica, aAntes, aCodigo);
  TImagem la;
  if (!RetratoPorCodigo(FServ, FTx, TabelasLocais[aPolitica].Nome, aCodigo, la)) {
    FMotivo = fmt::format("{} não existe mais no servidor: saiu de lá enquanto o caixa estava sem ele.", linha);
    return;
  }
  // An empty difference means the values agree when read again although the statement did not
  // match one row; the reason then speaks of another program writing at that moment.
  const std::string diferencas = Diferencas(aAntes, la);
  FMotivo = fmt::format("{} mudou no servidor enquanto o caixa estava sem ele ({}).", linha,
                        diferencas.empty() ? "outro programa a gravava ao mesmo tempo" : diferencas);
}

}  // namespace corvane
