// A shared document taken at the cash register (a pre-sale, a quote, a
// table, a cash session): its named columns go up only while the columns
// the policy compares are on the server as the cash register saw them.
#include <fmt/format.h>

#include <algorithm>

#include "copy/gatilhos.h"
#include "support/sql_texto.h"
#include "support/texto.h"
#include "upload/subida_estado.h"

namespace corvane {

namespace {

// A column absent from the image and one that is null both become a null parameter, so a caller
// who must tell them apart has to check the image first.
fb::TValor ComoParametro(const TImagem& aImagem, const std::string& aColuna) {
  const auto v = aImagem.find(aColuna);
  return v == aImagem.end() || !v->second ? fb::TValor() : fb::TValor(*v->second);
}

// "C=value, …" of the columns as read, nothing shortened.
std::string Itens(const std::vector<std::string>& aColunas, const TImagem& aImagem) {
  std::string r;
  for (const auto& c : aColunas) {
    const auto v = aImagem.find(c);
    r += (r.empty() ? "" : ", ") + c + "=" + (v == aImagem.end() || !v->second ? std::string("nulo") : *v->second);
  }
  return r;
}

// " and cast("C" as varchar(250)) is not distinct from cast(:Pn as varchar(250))" for each column.
std::string Iguais(const std::vector<std::string>& aColunas, const std::string& aPrefixo) {
  // The result opens with " and ", so it must follow another condition; an empty list adds
  // nothing. "is not distinct from" lets two nulls match, where "=" would fail and report a change
  // that never happened. Both sides are cast to the form the images hold.
  std::string r;
  for (std::size_t i = 0; i < aColunas.size(); ++i)
    r += " and cast(" + Aspas(aColunas[i]) + " as varchar(250)) is not distinct from cast(:" + aPrefixo +
         std::to_string(i) + " as varchar(250))";
  return r;
}

}  // namespace

// One run of SubirTomada: the table, its key and the lists the write uses.
struct TTomada {
  TSubidaEstado& S;
  const TTabelaLocal& Politica;
  const std::vector<std::string>& Chave;
  std::vector<std::string> Valores;    // of the key
  std::vector<std::string> Escritas;   // written columns, in field order
  std::vector<std::string> Conferem;   // of them, those compared
  // Kept here until the update succeeds. SubirTomada only then hands them to FPendentes, so a
  // refused document leaves nothing to settle.
  std::vector<TPendenciaSubida> Pendentes;

  TParametros DaChave() const {
    TParametros r;
    // The names K0, K1 and so on match those CondicaoDaChave writes without a prefix, paired by
    // position.
    for (std::size_t i = 0; i < Valores.size(); ++i) r.emplace_back("K" + std::to_string(i), Valores[i]);
    return r;
  }

  // The copy's codes of the written references turned into server codes;
  // false when the transaction parks (FMotivo set).
  bool Traduzir(TImagem& aImagem, bool aNovos) {
    // Runs on the new image with aNovos true and on the before-image with aNovos false. Only the
    // new one may drop a column or leave a reference pending; in the before-image, a code with no
    // server counterpart parks the transaction, because there would be nothing to compare the
    // server with.
    const std::string& t = Politica.Nome;
    for (const TColuna& c : S.Colunas(t, false)) {
      const std::string referida = TabelaReferida(Politica.Referencias, c.Nome);
      if (referida.empty()) continue;
      const auto escrita = std::find(Escritas.begin(), Escritas.end(), c.Nome);
      if (escrita == Escritas.end()) continue;
      const auto v = aImagem.find(c.Nome);
      if (v == aImagem.end() || !v->second) continue;
      const auto numero = ChaveNumerica(Aparar(*v->second));
      // Numbers outside the copy's range and texts that are no number go up as they are.
      if (!numero || !NaFaixaDaCopia(*numero)) continue;
      int64_t servidor = 0;
      std::string motivo;
      const TAlvoReferencia alvo = S.Referencia(referida, *numero, servidor, motivo);
      if (alvo == arNoServidor) {
        v->second = std::to_string(servidor);
      } else if (aNovos && alvo == arAdiante) {
        // A later transaction sets it.
        aImagem.erase(v);
        Escritas.erase(escrita);
        // The column also leaves the comparison, so neither the update's condition nor the refusal
        // text mentions it. The later pass over the before-image skips it too, since it is no
        // longer in Escritas.
        Conferem.erase(std::remove(Conferem.begin(), Conferem.end(), c.Nome), Conferem.end());
      } else if (aNovos && alvo == arNestaTransacao) {
        // AcertarPendentes finds the row again by CODIGO, so a table with another key cannot wait
        // for its reference.
        if (Chave.size() != 1 || !IguaisSemCaixa(Chave[0], "CODIGO"))
          throw ESubidaLocal(fmt::format("{}.{} aponta para uma linha desta transacao, e a chave de {} nao e o CODIGO",
                                         t, c.Nome, t));
        // A placeholder until AcertarPendentes writes the real code: null where the column allows
        // it, 0 where it is mandatory.
        v->second = c.Obrigatoria ? TValorImagem("0") : TValorImagem();
        Pendentes.push_back({t, ChaveNumerica(Valores[0]).value_or(0), c.Nome, referida, *numero, {}, false});
      } else {
        S.FMotivo = fmt::format("{}.{} {}", t, c.Nome,
                                motivo.empty() ? fmt::format("aponta para {} {}, que ainda não subiu", referida, *numero)
                                               : motivo);
        return false;
      }
    }
    return true;
  }

  // True when the server's row already holds each written value, compared as text and with nulls
  // matching nulls.
  bool ServidorJaIgual(const TImagem& aNovos) {
    TParametros ps = DaChave();
    for (std::size_t i = 0; i < Escritas.size(); ++i) ps.emplace_back("D" + std::to_string(i), ComoParametro(aNovos, Escritas[i]));
    return S.Valor(S.FServ, S.FTx,
                   "select count(*) from " + Aspas(Politica.Nome) + " where " + CondicaoDaChave(Chave) +
                       Iguais(Escritas, "D"),
                   ps)
               .ComoInt64() == 1;
  }

  // The test and the write are one statement, so no change can slip in between comparing and
  // updating. With X and Y written and only X compared, it sets X from :D0 and Y from :D1, where
  // the key matches and X still equals :A0. False means the row is gone or a compared column
  // differs. Without aAntigos the key alone decides.
  bool Tomar(const TImagem& aNovos, const TImagem* aAntigos) {
    TParametros ps = DaChave();
    std::string sets;
    for (std::size_t i = 0; i < Escritas.size(); ++i) {
      sets += (i ? ", " : "") + Aspas(Escritas[i]) + " = cast(:D" + std::to_string(i) + " as varchar(250))";
      ps.emplace_back("D" + std::to_string(i), ComoParametro(aNovos, Escritas[i]));
    }
    std::string onde = CondicaoDaChave(Chave);
    if (aAntigos) {
      onde += Iguais(Conferem, "A");
      for (std::size_t j = 0; j < Conferem.size(); ++j)
        ps.emplace_back("A" + std::to_string(j), ComoParametro(*aAntigos, Conferem[j]));
    }
    return S.NoServidor("update " + Aspas(Politica.Nome) + " set " + sets + " where " + onde, ps) == 1;
  }
};

void TSubidaEstado::SubirTomada(int32_t aPolitica, const TChave& aChave) {
  const TTabelaLocal& p = TabelasLocais[aPolitica];
  const std::string& t = p.Nome;
  TTomada tomada{.S = *this, .Politica = p, .Chave = Chave(t), .Valores = aChave.Partes()};
  // Key values are bound by position, so their count must equal that of the key columns before any
  // statement is built.
  if (tomada.Chave.empty() || tomada.Valores.size() != tomada.Chave.size())
    throw ESubidaLocal(fmt::format("a chave {} de {} nao casa com a chave da tabela", aChave.Texto(), t));
  for (const TColuna& c : Colunas(t, false))
    if (NaLista(p.Colunas, c.Nome)) {
      // Conferem is filled only inside this test, so a compared column is always a written one
      // too; a column that Confere names but Colunas does not is left out.
      tomada.Escritas.push_back(c.Nome);
      if (NaLista(p.Confere, c.Nome)) tomada.Conferem.push_back(c.Nome);
    }
  if (tomada.Conferem.empty() && !FForcar)
    throw ESubidaLocal(fmt::format("as colunas que conferem {} nao existem nos dois lados", t));

  TImagem antes;
  // Unless forced, each compared column must be in this image. ComoParametro would turn a missing
  // one into null, and the update would then test the server against a value the cash register
  // never saw.
  LerAntes(t, aChave, FTxId, antes);
  if (!FForcar)
    for (const auto& c : tomada.Conferem)
      if (!antes.count(c))
        throw ESubidaLocal(fmt::format("{} {} mudou no caixa sem o retrato de antes ({})", t, ChaveLegivel(aChave.Texto()), c));

  // What this transaction left: the next transaction's before-image, or the
  // copy's row.
  TImagem novos;
  if (!AntesSeguinte(t, aChave, false, novos)) {
    // Cast as the images are, so that values read from the copy compare as equal text with those
    // of the journal.
    std::string lista;
    for (const auto& c : tomada.Escritas) lista += (lista.empty() ? "cast(" : ", cast(") + Aspas(c) + " as varchar(250))";
    auto q = Abrir(FLocal, FLeLocal, "select " + lista + " from " + Aspas(t) + " where " + CondicaoDaChave(tomada.Chave),
                   tomada.DaChave());
    if (!q->Proximo())
      throw ESubidaLocal(fmt::format("{} {} sumiu da copia (a tomada nao apaga linha)", t, ChaveLegivel(aChave.Texto())));
    for (std::size_t i = 0; i < tomada.Escritas.size(); ++i)
      novos[tomada.Escritas[i]] = q->Campo(i).EhNulo() ? TValorImagem() : TValorImagem(q->Campo(i).ComoTexto());
  }
  // Two different endings: a false result means FMotivo is set and the transaction parks, while an
  // empty Escritas means that later transactions set all the columns and there is nothing to do
  // here.
  if (!tomada.Traduzir(novos, true) || tomada.Escritas.empty()) return;

  bool feita = false;
  if (FForcar) {
    // Forcing skips the comparison with the before-image. A server row that already has the new
    // values counts as done without an update; otherwise the row is written by key alone.
    feita = tomada.ServidorJaIgual(novos) || tomada.Tomar(novos, nullptr);
  } else {
    // The before-image needs server codes as well: if the cash register saw 2000000007 and that
    // row is 812 on the server, Tomar must look for 812.
    if (!tomada.Traduzir(antes, false)) return;
    bool mudou = false;
    for (const auto& c : tomada.Escritas) {
      const auto a = antes.find(c);
      const auto n = novos.find(c);
      // Both images are translated by now, so the same reference has the same text in each. A
      // column missing from the before-image counts as changed.
      mudou = mudou || a == antes.end() || !MesmoValor(a->second, n == novos.end() ? TValorImagem() : n->second);
    }
    // Nothing to take: no update is sent and FLinhas does not count the document.
    if (!mudou) return;
    feita = tomada.Tomar(novos, &antes);
  }
  if (feita) {
    ++FLinhas;
    FPendentes.insert(FPendentes.end(), tomada.Pendentes.begin(), tomada.Pendentes.end());
    return;
  }

  // The update touched no row, so the server is read again just to word the reason. If that finds
  // no row, the text says the line no longer exists; otherwise it shows the compared columns as
  // they are there beside what the cash register saw.
  TImagem la;
  std::string lista;
  for (const auto& c : tomada.Conferem) lista += (lista.empty() ? "cast(" : ", cast(") + Aspas(c) + " as varchar(250))";
  std::string textoLa = "a linha nao existe mais";
  // A forced run may arrive here with nothing to compare, and a select without columns would not
  // be valid SQL.
  if (!lista.empty()) {
    auto q = Abrir(FServ, FTx, "select " + lista + " from " + Aspas(t) + " where " + CondicaoDaChave(tomada.Chave),
                   tomada.DaChave());
    if (q->Proximo()) {
      for (std::size_t i = 0; i < tomada.Conferem.size(); ++i)
        la[tomada.Conferem[i]] = q->Campo(i).EhNulo() ? TValorImagem() : TValorImagem(q->Campo(i).ComoTexto());
      textoLa = Itens(tomada.Conferem, la);
    }
  }
  FMotivo = fmt::format("documento compartilhado: {} {} mudou no servidor sem o caixa ver (la: {}; o caixa viu: {})", t,
                        ChaveLegivel(aChave.Texto()), textoLa, Itens(tomada.Conferem, antes));
}

}  // namespace corvane
