// The server documents a transaction touches, checked before any of its
// rows is written: a document the server changed, removed or gave children
// the cash register did not see parks the transaction, with the reason in
// the words a manager reads.
#include <fmt/format.h>

#include <set>

#include "support/sql_texto.h"
#include "support/texto.h"
#include "upload/subida_estado.h"

namespace corvane {

namespace {

// Decides whether the documents behind a transaction's keys still stand on the server as the copy
// last knew them. ConferirDocumentos sorts the keys into two maps, server documents and closed
// copy documents that already went up, and passes them on to the checks of the document and of its
// children. The verdict travels in FMotivo: the first text put there ends the checks, so it has to
// be empty on entry. Codes below kPrimeiroCodigoLocal are taken as the server's own, the others as
// the copy's, which need the map.
bool EhDocumento(const TTabelaLocal& aPolitica) { return !SepararLista(aPolitica.Filhos).empty(); }

// "TABLE.COLUMN" of a Filhos entry.
struct TFilho {
  std::string Tabela;
  std::string Coluna;
};
std::vector<TFilho> FilhosDe(const TTabelaLocal& aPolitica) {
  std::vector<TFilho> r;
  for (const auto& e : SepararLista(aPolitica.Filhos)) {
    // The split is at the first dot, so "A.B" gives table A and column B. An entry without a dot
    // is dropped here, though EhDocumento still counts it.
    const std::size_t ponto = e.find('.');
    if (ponto != std::string::npos) r.push_back({e.substr(0, ponto), e.substr(ponto + 1)});
  }
  return r;
}

// Null, or text that yields no number, becomes -1, which the range tests in ConferirDocumentos
// then turn away.
int64_t ComoNumero(const TValorImagem& aValor) {
  if (!aValor) return -1;
  return ChaveNumerica(Aparar(*aValor)).value_or(-1);
}

std::string Pendencia(const std::string& aDocumento) {
  return fmt::format(
      "{} tem outra pendência deste caixa esperando o gerente, e esta depende dela: resolva as duas, a outra "
      "primeiro.",
      aDocumento);
}

std::string Sumiu(const std::string& aRow) {
  return fmt::format("{} não existe mais no servidor: saiu de lá enquanto o caixa estava sem ele.", aRow);
}

}  // namespace

std::string TSubidaEstado::NomeDoDocumento(const std::string& aTabela, int64_t aCodigo) {
  if (!IguaisSemCaixa(aTabela, "VENDAS_MASTER")) return fmt::format("{} {}", aTabela, aCodigo);
  auto q = Abrir(FLocal, FLeLocal,
                 "select coalesce(FK_MESA, 0), coalesce(TIPO, '') from VENDAS_MASTER where CODIGO = :C",
                 {{"C", aCodigo}});
  // A sale the copy does not hold still gets a name, the plain one at the end. A table number
  // above zero wins over the delivery type.
  if (q->Proximo()) {
    const int64_t mesa = q->Campo(std::size_t{0}).ComoInt64();
    if (mesa > 0) return fmt::format("a mesa {} (venda {})", mesa, aCodigo);
    if (IguaisSemCaixa(Aparar(q->Campo(1).ComoTexto()), "D")) return fmt::format("o delivery da venda {}", aCodigo);
  }
  return fmt::format("a venda {}", aCodigo);
}

std::string TSubidaEstado::DescreverLinha(int32_t aPolitica, const TImagem& aImagem, int64_t aCodigo) {
  const TTabelaLocal& p = TabelasLocais[aPolitica];
  if (EhDocumento(p)) return Maiuscula(NomeDoDocumento(p.Nome, aCodigo));
  // For a row that is no document itself, the first policy that lists its table as a child and
  // whose link column is filled in the image names the parent. A link that is not a number shows
  // as code 0.
  for (const TTabelaLocal& pai : TabelasLocais)
    for (const TFilho& f : FilhosDe(pai)) {
      if (!IguaisSemCaixa(f.Tabela, p.Nome)) continue;
      const auto v = aImagem.find(Maiusculas(f.Coluna));
      if (v == aImagem.end() || !v->second) continue;
      const int64_t codigoPai = ChaveNumerica(Aparar(*v->second)).value_or(0);
      return fmt::format("O {} {} {}", NomeDasLinhas(p.Nome, 1), aCodigo,
                         DoDocumento(NomeDoDocumento(pai.Nome, codigoPai)));
    }
  return fmt::format("{} {}", p.Nome, aCodigo);
}

// The value the column had before this transaction, from its before-image; -1 stands alike for no
// image, no such column, null and not a number.
int64_t TSubidaEstado::ValorAntes(const std::string& aTabela, const TChave& aChave, const std::string& aColuna) {
  TImagem antes;
  if (!LerAntes(aTabela, aChave, FTxId, antes)) return -1;
  const auto v = antes.find(Maiusculas(aColuna));
  return v == antes.end() ? -1 : ComoNumero(v->second);
}

// Looks for the parent code in up to three places: the copy's row; then, for a server code, the
// first before-image from this transaction on; or, for a copy code, the mapped row on the server.
// A row that is found with a null link ends the search with -1.
int64_t TSubidaEstado::CodigoDoPai(const std::string& aTabela, const std::string& aColuna, int64_t aCodigo) {
  if (aCodigo < 0) return -1;
  const std::string sql = "select " + Aspas(aColuna) + " from " + Aspas(aTabela) + " where CODIGO = :C";
  // The result tells whether a row was there, not whether its link was filled, so a null link is
  // not mistaken for a missing row.
  const auto primeiro = [](TUsoComando& q, int64_t& aValor) {
    if (!q->Proximo()) return false;
    aValor = q->Campo(std::size_t{0}).EhNulo() ? -1 : q->Campo(std::size_t{0}).ComoInt64();
    return true;
  };
  int64_t valor = -1;
  {
    auto q = Abrir(FLocal, FLeLocal, sql, {{"C", aCodigo}});
    if (primeiro(q, valor)) return valor;
  }
  if (aCodigo < kPrimeiroCodigoLocal) {
    TImagem antes;
    if (!AntesSeguinte(aTabela, TChave::DoNumero(aCodigo), true, antes)) return -1;
    const auto v = antes.find(Maiusculas(aColuna));
    return v == antes.end() ? -1 : ComoNumero(v->second);
  }
  int64_t servidor = 0;
  if (!MapaValido(aTabela, aCodigo, servidor)) return -1;
  auto q = Abrir(FServ, FTx, sql, {{"C", servidor}});
  return primeiro(q, valor) ? valor : -1;
}

bool TSubidaEstado::DocumentoFechado(int32_t aPolitica, int64_t aCodigo, int64_t& aServidor) {
  const std::string& t = TabelasLocais[aPolitica].Nome;
  bool temSituacao = false;
  for (const auto& c : Colunas(t, false)) temSituacao = temSituacao || IguaisSemCaixa(c.Nome, "SITUACAO");
  // A table without SITUACAO never gets as far as asking the map. On success MapaValidoAntes has
  // filled aServidor, which the caller stores next to the copy's code.
  if (!temSituacao || !MapaValidoAntes(t, aCodigo, aServidor)) return false;
  auto q = Abrir(FLocal, FLeLocal, "select coalesce(SITUACAO, '') from " + Aspas(t) + " where CODIGO = :C",
                 {{"C", aCodigo}});
  if (!q->Proximo()) return false;
  const std::string s = Aparar(q->Campo(std::size_t{0}).ComoTexto());
  return s == "F" || s == "C";
}

bool TSubidaEstado::TemEstacionadaAntes(const std::string& aTabela, int64_t aCodigo) {
  // The comparison with FSeq is strict, so the transaction going up does not block itself: with
  // FSeq 40, a line of state C at 39 counts and one at 40 does not.
  auto q = Abrir(FLocal, FLeLocal,
                 "select first 1 1 from SYNC_LOCAL_LINHA l join SYNC_LOCAL_TX x on x.ID = l.TX_ID where l.TABELA = "
                 ":T and l.CHAVE = :K and x.ESTADO = 'C' and x.SEQ < :S",
                 {{"T", aTabela}, {"K", std::to_string(aCodigo)}, {"S", FSeq}});
  return q->Proximo();
}

bool TSubidaEstado::SubiuDaqui(const std::string& aTabela, int64_t aServidor) {
  // Adding an empty string to NO_ID and COPIA keeps Firebird from using an index on those two
  // columns, which leaves the search to TABELA and CODIGO_SERVIDOR.
  return Valor(FServ, FTx,
               "select count(*) from SYNC_SUBIDA_MAPA where TABELA = :T and CODIGO_SERVIDOR = :S and NO_ID || '' = "
               ":N and COPIA || '' = :C",
               {{"T", aTabela}, {"S", aServidor}, {"N", FNoId}, {"C", FCopia}})
             .ComoInt64() > 0;
}

void TSubidaEstado::ConferirDocumentos(const std::vector<std::pair<std::string, TChave>>& aPares) {
  // (policy, code) -> whether the master row itself is in the transaction.
  std::map<std::pair<int32_t, int64_t>, bool> servidor;
  // (policy, copy code) -> server code, for documents of the copy that went up.
  std::map<std::pair<int32_t, int64_t>, int64_t> daCopia;
  for (const auto& [tabela, chave] : aPares) {
    const int32_t i = IndicePolitica(tabela);
    if (i < 0) continue;
    const TTabelaLocal& p = TabelasLocais[i];
    if (EhDocumento(p) && p.Destino == dlSobe) {
      const int64_t c = chave.Numero().value_or(-1);
      if (c < 0) continue;
      int64_t s = 0;
      // The assignment overwrites a false left by a child handled earlier, while the emplace calls
      // below leave an existing true alone. The order of the keys therefore does not change the
      // result.
      if (c < kPrimeiroCodigoLocal)
        servidor[{i, c}] = true;
      else if (DocumentoFechado(i, c, s))
        daCopia[{i, c}] = s;
    } else if (p.Destino == dlToma) {
      // A taken row reaches its documents through COLUMN=TABLE references, read as they were
      // before this transaction. Zero, null and copy codes are passed over.
      for (const auto& e : SepararLista(p.Referencias)) {
        const std::size_t igual = e.find('=');
        if (igual == std::string::npos) continue;
        const int32_t j = IndicePolitica(e.substr(igual + 1));
        if (j < 0 || !EhDocumento(TabelasLocais[j])) continue;
        const int64_t v = ValorAntes(tabela, chave, e.substr(0, igual));
        if (v > 0 && v < kPrimeiroCodigoLocal) servidor.emplace(std::make_pair(j, v), false);
      }
    } else {
      // Other rows are matched against the child lists of the policies. A child points to its
      // document by code, and a document reached this way is entered as false: its master row is
      // not known to be in the transaction.
      for (std::size_t j = 0; j < TabelasLocais.size(); ++j)
        for (const TFilho& f : FilhosDe(TabelasLocais[j])) {
          if (!IguaisSemCaixa(f.Tabela, tabela)) continue;
          const int64_t pai = CodigoDoPai(tabela, f.Coluna, chave.Numero().value_or(-1));
          if (pai >= 0 && pai < kPrimeiroCodigoLocal) servidor.emplace(std::make_pair(int32_t(j), pai), false);
        }
    }
  }
  // The map is ordered by policy index and then by code, so when several documents fail, the
  // reason given is that of the first in this order.
  for (const auto& [documento, mestre] : servidor) {
    ConferirDocumento(documento.first, mestre, documento.second);
    if (!FMotivo.empty()) return;
  }
  for (const auto& [documento, s] : daCopia) {
    const TTabelaLocal& p = TabelasLocais[documento.first];
    const int64_t c = documento.second;
    if (TemEstacionadaAntes(p.Nome, c)) {
      // The name is built with the copy's code; the server's code takes its place because that is
      // the number found on the server.
      FMotivo = Pendencia(Maiuscula(TrocarPrimeira(NomeDoDocumento(p.Nome, c), std::to_string(c), std::to_string(s))));
      return;
    }
    for (const TFilho& f : FilhosDe(p)) {
      // Both codes are needed: the server's children link to s, the copy's to c.
      ConferirFilhos(documento.first, f.Tabela, f.Coluna, s, c);
      if (!FMotivo.empty()) return;
    }
  }
}

void TSubidaEstado::ConferirDocumento(int32_t aPolitica, bool aMestreNaTx, int64_t aCodigo) {
  const TTabelaLocal& p = TabelasLocais[aPolitica];
  const std::string& t = p.Nome;
  if (TemEstacionadaAntes(t, aCodigo)) {
    FMotivo = Pendencia(Maiuscula(NomeDoDocumento(t, aCodigo)));
    return;
  }
  TImagem antes;
  // With no earlier state to compare, the document passes with FMotivo still empty.
  if (!ComoEstavaAntes(t, aCodigo, antes)) return;
  // Translation has to come before the comparison: the server's snapshot holds server codes, and
  // an untranslated copy code would show up as a difference.
  if (!TraduzirRetrato(p, antes, FMotivo)) return;
  TImagem la;
  if (!RetratoPorCodigo(FServ, FTx, t, aCodigo, la)) {
    FMotivo = Sumiu(Maiuscula(NomeDoDocumento(t, aCodigo)));
    return;
  }
  const std::string diferencas = Diferencas(antes, la);
  if (!diferencas.empty()) {
    FMotivo = fmt::format("{} mudou no servidor enquanto o caixa estava sem ele ({}).",
                          Maiuscula(NomeDoDocumento(t, aCodigo)), diferencas);
    return;
  }
  // When the master row is not in the transaction the children are not compared, so a child
  // another computer added to the same document does not park it.
  if (!aMestreNaTx) return;
  for (const TFilho& f : FilhosDe(p)) {
    ConferirFilhos(aPolitica, f.Tabela, f.Coluna, aCodigo, aCodigo);
    if (!FMotivo.empty()) return;
  }
}

// Builds the children expected under the document, reads those the server has, and parks on one
// that differs, is extra or is missing. For a server document aServidor and aLocal are equal; for
// a copy document aLocal finds the copy's rows and aServidor the server's.
void TSubidaEstado::ConferirFilhos(int32_t aPolitica, const std::string& aFilho, const std::string& aColuna,
                                   int64_t aServidor, int64_t aLocal) {
  const std::string& t = TabelasLocais[aPolitica].Nome;
  const int32_t pf = IndicePolitica(aFilho);
  // This raises instead of parking, because the policy table contradicts itself whatever the
  // server holds.
  if (pf < 0) throw ESubidaLocal(fmt::format("{} e filho de {} na politica e nao tem politica propria", aFilho, t));
  const TTabelaLocal& politicaFilho = TabelasLocais[pf];
  const std::string nome = TrocarPrimeira(NomeDoDocumento(t, aLocal), std::to_string(aLocal), std::to_string(aServidor));
  const std::string servidorTexto = std::to_string(aServidor);
  const std::string coluna = Maiusculas(aColuna);

  // Server code -> what the cash register saw of the child (nothing for a
  // child made in the copy: it went up as this copy wrote it).
  std::map<int64_t, std::optional<TImagem>> esperados;
  // A child of the server as it was when this transaction began; false when
  // the transaction parks.
  const auto guardar = [&](int64_t x) {
    TImagem imagem;
    ComoEstavaAntes(aFilho, x, imagem);
    if (!TraduzirRetrato(politicaFilho, imagem, FMotivo)) return false;
    // The link is compared after translation, hence with the server's document code. A child whose
    // image lacks the link, or which then hung on another document, is not expected here.
    const auto v = imagem.find(coluna);
    if (v != imagem.end() && v->second && Aparar(*v->second) == servidorTexto)
      esperados[x] = std::move(imagem);
    else
      esperados.erase(x);
    return true;
  };

  std::vector<int64_t> naCopia;
  {
    auto q = Abrir(FLocal, FLeLocal, "select CODIGO from " + Aspas(aFilho) + " where " + Aspas(aColuna) + " = :D",
                   {{"D", aLocal}});
    while (q->Proximo()) naCopia.push_back(q->Campo(std::size_t{0}).ComoInt64());
  }
  for (const int64_t x : naCopia) {
    if (x < 0) continue;
    if (x < kPrimeiroCodigoLocal) {
      if (!guardar(x)) return;
      continue;
    }
    // A copy child whose last journaled operation is neither insert nor update is not expected on
    // the server.
    const std::string op = UltimaOperacao(aFilho, x);
    if (op != "I" && op != "U") continue;
    int64_t s = 0;
    if (!MapaValidoAntes(aFilho, x, s)) {
      FMotivo = fmt::format("{}.{} depende de {} {}, que ainda não subiu", aFilho, aColuna, aFilho, x);
      return;
    }
    esperados[s] = std::nullopt;
  }

  std::vector<int64_t> sairam;
  {
    // Finds children that belonged to this document before this or a later transaction moved or
    // deleted them. The copy no longer lists them under it, yet the server should still have them.
    auto q = Abrir(FLocal, FLeLocal,
                   "select distinct a.CHAVE from SYNC_LOCAL_ANTES a join SYNC_LOCAL_TX x on x.ID = a.TX_ID where "
                   "a.TABELA = :F and a.COLUNA = :C and a.VALOR = :D and x.SEQ >= :S",
                   {{"F", aFilho}, {"C", coluna}, {"D", std::to_string(aLocal)}, {"S", FSeq}});
    while (q->Proximo()) sairam.push_back(TChave(q->Campo(std::size_t{0}).ComoTexto()).NumeroAparado().value_or(-1));
  }
  // The return is reached when guardar fails, with the reason already in FMotivo.
  for (const int64_t x : sairam)
    if (x >= 0 && x < kPrimeiroCodigoLocal && !esperados.count(x) && !guardar(x)) return;

  const auto& comparaveis = Comparaveis(aFilho);
  // CODIGO is field 0, so comparable column i is read from field i + 1 below. The casts give texts
  // that can be compared with the image's.
  std::string lista = "CODIGO";
  for (const auto& c : comparaveis) lista += ", cast(" + Aspas(c) + " as varchar(250))";
  std::set<int64_t> vistos;
  std::vector<int64_t> novos;
  {
    auto q = Abrir(FServ, FTx,
                   "select " + lista + " from " + Aspas(aFilho) + " where " + Aspas(aColuna) + " = :D order by CODIGO",
                   {{"D", aServidor}});
    while (q->Proximo()) {
      const int64_t s = q->Campo(std::size_t{0}).ComoInt64();
      const auto e = esperados.find(s);
      if (e == esperados.end()) {
        novos.push_back(s);
        continue;
      }
      // Marked as seen even without an image, so a child this copy uploaded has to exist but is
      // not compared.
      vistos.insert(s);
      if (!e->second) continue;
      TImagem la;
      for (std::size_t i = 0; i < comparaveis.size(); ++i) {
        const fb::TValor& v = q->Campo(i + 1);
        la[comparaveis[i]] = v.EhNulo() ? TValorImagem() : TValorImagem(v.ComoTexto());
      }
      const std::string diferencas = Diferencas(*e->second, la);
      if (!diferencas.empty()) {
        FMotivo = fmt::format("O {} {} {} mudou no servidor enquanto o caixa estava sem ele ({}).",
                              NomeDasLinhas(aFilho, 1), s, DoDocumento(nome), diferencas);
        return;
      }
    }
  }
  // Rows this copy's own uploads put there are not news to it.
  std::vector<int64_t> deOutro;
  for (const int64_t s : novos)
    if (!SubiuDaqui(aFilho, s)) deOutro.push_back(s);

  // Missing children are reported when no foreign row turned up. With 11 and 12 expected and 11
  // and 13 found, 13 from another computer is the reason given and the loss of 12 goes
  // unmentioned.
  if (deOutro.empty()) {
    for (const auto& [s, imagem] : esperados)
      if (!vistos.count(s)) {
        FMotivo = fmt::format("O {} {} {} foi tirado no servidor enquanto o caixa estava sem ele.",
                              NomeDasLinhas(aFilho, 1), s, DoDocumento(nome));
        return;
      }
    return;
  }
  std::string codigos;
  // At most five codes are listed: seven rows give five codes and the dots, five rows give no
  // dots.
  for (std::size_t i = 0; i < deOutro.size() && i < 5; ++i) codigos += (i ? ", " : "") + std::to_string(deOutro[i]);
  if (deOutro.size() > 5) codigos += "...";
  const int64_t n = int64_t(deOutro.size());
  FMotivo = fmt::format(
      "{} recebeu no servidor {} {} que o caixa não viu ({} {}), lançado(s) em outro computador enquanto este "
      "estava sem o servidor.",
      Maiuscula(nome), n, NomeDasLinhas(aFilho, n), n == 1 ? "código" : "códigos", codigos);
}

}  // namespace corvane
