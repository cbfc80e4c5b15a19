// Reconciliation of the copy with the server and the photo check.
#include "sync/conciliacao.h"

#include <algorithm>
#include <exception>
#include <map>
#include <thread>
#include <tuple>
#include <fmt/format.h>

#include "copy/catalogo.h"
#include "copy/politica.h"
#include "support/sql_texto.h"
#include "fb/comando.h"
#include "fb/conexao.h"
#include "fb/erro.h"
#include "fb/transacao.h"
#include "support/log_operacao.h"
#include "sync/conciliacao_regras.h"
#include "sync/copia_tabelas.h"
#include "sync/descida.h"
#include "sync/descida_armada.h"
#include "sync/na_leitura.h"

namespace corvane {

namespace {
constexpr const char* kOrigem = "Corvane";

bool ServidorFora(const std::exception& aErro) { return DaClasse(aErro, fb::TClasseErro::ceServidorFora); }

// Each side answers for its own rows; asked together (the server's part on a
// thread of its own, each connection still used by one thread at a time) a
// question takes the longer of the two instead of their sum.
template <class TLadoServidor, class TLadoCopia>
auto DosDoisLados(bool aJuntos, TLadoServidor aServidor, TLadoCopia aCopia) {
  using TServ = decltype(aServidor());
  using TCop = decltype(aCopia());
  // One after the other, the server is asked first, and if it fails the copy is not asked at all.
  if (!aJuntos) {
    TServ servidor = aServidor();
    return std::pair<TServ, TCop>(std::move(servidor), aCopia());
  }
  TServ servidor{};
  // An exception cannot leave a thread's function without ending the program, so it is carried
  // over and thrown again on the calling thread after the join.
  std::exception_ptr erro;
  std::thread lado([&] {
    try {
      servidor = aServidor();
    } catch (...) {
      erro = std::current_exception();
    }
  });
  TCop copia{};
  try {
    copia = aCopia();
  } catch (...) {
    // The thread writes to locals of this function, and destroying a joinable std::thread ends the
    // program, so it is joined before the copy's error goes on. When both sides fail, only the
    // copy's error is reported.
    lado.join();
    throw;
  }
  lado.join();
  if (erro) std::rethrow_exception(erro);
  return std::pair<TServ, TCop>(std::move(servidor), std::move(copia));
}

// "count/sum" of a summary query.
std::string LerResumo(fb::TComando& aConsulta) {
  // Two results are compared as plain text, so count and sum must both match: "120/987" differs
  // from "121/987". A query without a row gives an empty string.
  std::string r;
  aConsulta.Abrir();
  if (aConsulta.Proximo())
    r = aConsulta.Campo(std::size_t{0}).ComoTexto() + "/" + aConsulta.Campo(std::size_t{1}).ComoTexto();
  aConsulta.Fechar();
  return r;
}

// A min over no rows still returns one row holding null, so the caller tests the value for null to
// learn that nothing was found.
fb::TValor LerPrimeiro(fb::TComando& aConsulta) {
  fb::TValor v;
  aConsulta.Abrir();
  if (aConsulta.Proximo()) v = aConsulta.Campo(std::size_t{0});
  aConsulta.Fechar();
  return v;
}

}  // namespace

// The four statements of a walk over one column of one table, the stretch's
// bounds as BIGINT values so that any integer column takes any bound.
struct TConciliacao::TPreparadas {
  // Index and column together identify the one set that is kept; PreparadasDe builds another when
  // either changes.
  std::int32_t Indice = -1;
  std::string Coluna;
  std::unique_ptr<fb::TComando> ResumoServidor, ResumoCopia, MenorServidor, MenorCopia;
};

TConciliacao::TConciliacao(TEstadoConciliacao& aEstado, TAmbienteConciliacao aAmbiente)
    : E(aEstado), A(std::move(aAmbiente)) {}

// Defined here because TPreparadas is complete only in this file, and destroying the pointer to it
// needs the full type.
TConciliacao::~TConciliacao() = default;

// Lets the error handlers tell a failure of one table, which is logged and passed over, from a
// lost connection, which must reach the cycle.
bool TConciliacao::ConexoesDePe() const {
  return A.Servidor.Conectada() && !A.Servidor.Perdida() && A.Copia.Conectada() && !A.Copia.Perdida();
}

// The server side reads inside the shared read transaction and commits it at once, so it does not
// stay open between questions. The copy side passes no transaction of its own.
std::string TConciliacao::Resumo(bool aServidor, const std::string& aSql) {
  if (aServidor) {
    fb::TComando q(A.Servidor, &A.Leitura, aSql);
    std::string r = LerResumo(q);
    A.Leitura.Commit();
    return r;
  }
  fb::TComando q(A.Copia, nullptr, aSql);
  return LerResumo(q);
}

std::pair<std::string, std::string> TConciliacao::Resumos(const std::string& aSqlServidor,
                                                           const std::string& aSqlCopia) {
  // Counted before the two sides start, so that the counter is touched by the calling thread
  // alone.
  FConsultas += 2;
  return DosDoisLados(
      A.LadosJuntos, [&] { return Resumo(true, aSqlServidor); }, [&] { return Resumo(false, aSqlCopia); });
}

TConciliacao::TPreparadas& TConciliacao::PreparadasDe(std::int32_t aIndice, const std::string& aColuna) {
  if (FPreparadas && FPreparadas->Indice == aIndice && FPreparadas->Coluna == aColuna) return *FPreparadas;
  // The old statements go before the new ones are prepared, and the new set is stored only when
  // complete: a failure halfway leaves no set rather than a partial one.
  FPreparadas.reset();
  auto p = std::make_unique<TPreparadas>();
  p->Indice = aIndice;
  p->Coluna = aColuna;
  const std::string c = Aspas(aColuna);
  // The stretch is half open, DE included and ATE excluded, so neighbouring stretches share no
  // key. The bounds are parameters, which lets one preparation serve every stretch of the column,
  // whatever its width.
  const auto [servidor, copia] =
      ConsultasDoResumo(aIndice, c + " >= cast(:DE as bigint) and " + c + " < cast(:ATE as bigint)");
  p->ResumoServidor = std::make_unique<fb::TComando>(A.Servidor, &A.Leitura, servidor);
  p->ResumoCopia = std::make_unique<fb::TComando>(A.Copia, nullptr, copia);
  const std::string menor = fmt::format("select min({}) from {} where {} >= cast(:DE as bigint)", c,
                                        Aspas(TabelasCopia.at(aIndice).Nome), c);
  p->MenorServidor = std::make_unique<fb::TComando>(A.Servidor, &A.Leitura, menor);
  p->MenorCopia = std::make_unique<fb::TComando>(A.Copia, nullptr, menor);
  FPreparadas = std::move(p);
  return *FPreparadas;
}

std::pair<std::string, std::string> TConciliacao::ResumosDoIntervalo(std::int32_t aIndice,
                                                                      const std::string& aCondicao,
                                                                      const std::optional<TIntervalo>& aIntervalo) {
  // Without an interval (a whole table, the null piece, the last piece of the values) the
  // condition goes into the text of the query. With one, the prepared statements use only the
  // interval and ignore aCondicao, so both must describe the same rows.
  if (!aIntervalo || !A.Preparadas) {
    const auto [sqlServidor, sqlCopia] = ConsultasDoResumo(aIndice, aCondicao);
    return Resumos(sqlServidor, sqlCopia);
  }
  TPreparadas& p = PreparadasDe(aIndice, aIntervalo->Coluna);
  for (fb::TComando* q : {p.ResumoServidor.get(), p.ResumoCopia.get()}) {
    q->Definir("DE", fb::TValor(aIntervalo->De));
    q->Definir("ATE", fb::TValor(aIntervalo->Ate));
  }
  FConsultas += 2;
  return DosDoisLados(
      A.LadosJuntos,
      [&] {
        std::string r = LerResumo(*p.ResumoServidor);
        A.Leitura.Commit();
        return r;
      },
      [&] { return LerResumo(*p.ResumoCopia); });
}

// Finds the smallest value from aDesde on that exists on either side, or kSemFaixa when neither
// has one. Taking the lower of the two matters: with 1200 on the server and 900 in the copy it
// returns 900, so a row that exists only in the copy is still visited.
std::int64_t TConciliacao::MenorChave(std::int32_t aIndice, const std::string& aColuna, std::int64_t aDesde) {
  if (!A.Preparadas) return A.Tabelas.MenorChaveDesde(aIndice, aColuna, aDesde);
  TPreparadas& p = PreparadasDe(aIndice, aColuna);
  p.MenorServidor->Definir("DE", fb::TValor(aDesde));
  p.MenorCopia->Definir("DE", fb::TValor(aDesde));
  const auto [servidor, copia] = DosDoisLados(
      A.LadosJuntos,
      [&] {
        fb::TValor v;
        NaLeitura(A.Leitura, [&] { v = LerPrimeiro(*p.MenorServidor); });
        return v;
      },
      [&] { return LerPrimeiro(*p.MenorCopia); });
  if (servidor.EhNulo() && copia.EhNulo()) return kSemFaixa;
  if (servidor.EhNulo()) return copia.ComoInt64();
  if (copia.EhNulo()) return servidor.ComoInt64();
  return std::min(servidor.ComoInt64(), copia.ComoInt64());
}

// The query must give an integer key in its first column and the hash in its second. Should a key
// repeat, the last row read stays.
std::map<std::int64_t, std::string> TConciliacao::HashesPorChave(bool aServidor, const std::string& aSql) {
  std::map<std::int64_t, std::string> r;
  fb::TComando q(aServidor ? A.Servidor : A.Copia, aServidor ? &A.Leitura : nullptr, aSql);
  q.Abrir();
  while (q.Proximo()) r[q.Campo(std::size_t{0}).ComoInt64()] = q.Campo(std::size_t{1}).ComoTexto();
  if (aServidor) A.Leitura.Commit();
  return r;
}

void TConciliacao::Recarregar(std::int32_t aIndice, const std::string& aFaixa) {
  // The reload comes first; for PRODUTO the photo list is then filled, and ConferirFotos works
  // through it in later slices.
  A.Tabelas.RecarregarTabela(aIndice, aFaixa);
  if (IguaisSemCaixa(TabelasCopia.at(aIndice).Nome, "PRODUTO"))
    FilaDeFotos(A.Servidor, A.Leitura, A.Tabelas, A.Descida.Fotos);
}

std::pair<std::string, std::string> TConciliacao::ConsultasDoResumo(std::int32_t aIndice,
                                                                     const std::string& aCondicao) {
  // Both statements hash the same columns with the same expression; otherwise their results could
  // not be compared.
  const TTabelaCopia& t = TabelasCopia.at(aIndice);
  const auto& colunas = A.Tabelas.ColunasDaCopia(t.Nome);
  const std::string naCopia = " from " + Aspas(t.Nome) + A.Tabelas.OndeNaCopia(aIndice, aCondicao);
  // For a balance table the server's rows come from the synthesis query, so only the columns named
  // in ColunasSintese enter the hash. The condition is handed over as a further "and", to be
  // placed inside that query, while the copy filters its own table directly.
  if (t.Classe == ccSaldo) {
    std::vector<TColuna> sintese;
    for (const auto& c : colunas)
      if (NaLista("," + t.ColunasSintese + ",", c.Nome)) sintese.push_back(c);
    const std::string e = ExpressaoHash(sintese);
    return {CabecaDoResumo(e) + " from (" +
                ComCondicao(t.Sintese, aCondicao.empty() ? std::string() : " and (" + aCondicao + ")") + ")",
            CabecaDoResumo(e) + naCopia};
  }
  const std::string e = ExpressaoHash(colunas);
  return {CabecaDoResumo(e) + A.Tabelas.DeOndeCopiar(aIndice, aCondicao), CabecaDoResumo(e) + naCopia};
}

// Returns true only when the rows differed and were reloaded. False covers equal sides, a table
// missing on one of them, and a failure that was logged and passed over, so the walk moves on in
// all three.
bool TConciliacao::ConferirTabela(std::int32_t aIndice, const std::string& aFaixa,
                                  const std::optional<TIntervalo>& aIntervalo) {
  const TTabelaCopia t = TabelasCopia.at(aIndice);
  try {
    if (!A.Tabelas.ExisteNosDois(aIndice)) return false;
    std::string servidor, copia;
    // The first difference triggers the download and a second comparison; only a difference that
    // remains after it leads to a reload. In both cases the prepared statements are dropped before
    // the other work on the table begins.
    for (int tentativa = 0; tentativa < 2; ++tentativa) {
      std::tie(servidor, copia) = ResumosDoIntervalo(aIndice, aFaixa, aIntervalo);
      if (servidor == copia) return false;
      // A change logged but not applied yet explains many differences.
      if (tentativa == 0 && A.AplicarDescida) {
        FPreparadas.reset();
        A.AplicarDescida();
      }
    }
    LogAviso(kOrigem, "conciliacao: tabela divergente",
             fmt::format("{}{}: servidor {}, copia {}; recarregando", t.Nome,
                         aFaixa.empty() ? std::string() : " (" + aFaixa + ")", servidor, copia));
    FPreparadas.reset();
    Recarregar(aIndice, aFaixa);
    return true;
  } catch (const std::exception& e) {
    // The read transaction may be left open halfway through a question, so it is undone before
    // anything else uses it. The error is swallowed only if both connections still stand and the
    // server is not known to be away.
    FPreparadas.reset();
    if (A.Leitura.Ativa()) RollbackQuieto(A.Leitura);
    if (ConexoesDePe() && !(A.ServidorCaiu && A.ServidorCaiu()) && !ServidorFora(e)) {
      LogErro(kOrigem, "conciliacao: " + t.Nome, e.what());
      return false;
    }
    throw;
  }
}

// De at kSemFaixa means that the walk over the table has not begun, so index and start must change
// together: a start left from the previous table would skip the first keys of this one.
void TConciliacao::ProximaTabela() {
  ++E.Indice;
  E.De = kSemFaixa;
}

// False means that neither side has a key and that the index has already moved on; the caller must
// not check the old table any further.
bool TConciliacao::PrimeiraFaixa(std::int32_t aIndice) {
  E.De = MenorChave(aIndice, E.Chave, kSemFaixa);
  if (E.De != kSemFaixa) return true;
  ProximaTabela();
  return false;
}

// The next range starts at the next existing key, not at the end of this one. If the keys jump
// from 500 to 900000, the empty ranges between them cost one search instead of a comparison each.
void TConciliacao::FaixaConferida(std::int32_t aIndice, bool aDivergiu) {
  if (aDivergiu) ++E.Divergentes;
  E.De = MenorChave(aIndice, E.Chave, E.De + kLarguraFaixa);
  if (E.De == kSemFaixa) ProximaTabela();
}

// An index of zero or more is a round under way and continues regardless of the time. A new round
// starts only once Proxima has come, with the count and the start time reset.
bool TConciliacao::EmRodada() {
  if (E.Indice >= 0) return true;
  if (A.Relogio->Agora() < E.Proxima) return false;
  E.Indice = 0;
  E.De = kSemFaixa;
  E.Divergentes = 0;
  E.Inicio = A.Relogio->Agora();
  return true;
}

// aFormato needs two places, the count and then the seconds. It arrives as a run-time string, so
// fmt cannot check it while compiling and a wrong placeholder would throw here.
void TConciliacao::Concluir(const char* aCategoria, const char* aFormato) {
  const TMomento agora = A.Relogio->Agora();
  E.Indice = -1;
  E.De = kSemFaixa;
  // Divergentes counts during a round, while Divergencias keeps the result of the last finished
  // one. The next round is counted from the end of this one.
  E.Divergencias = E.Divergentes;
  E.ConciliadaEm = agora;
  E.Proxima = agora + std::chrono::seconds(A.ConciliarS);
  auto segundos = std::chrono::duration_cast<std::chrono::seconds>(agora - E.Inicio).count();
  LogInfo(kOrigem, aCategoria, fmt::format(fmt::runtime(aFormato), E.Divergentes, segundos));
}

// Chooses an integer column by which a table without a single numeric key can be compared in
// pieces: the client column of a balance table, otherwise the first key column. aNula tells the
// caller that the column may hold nulls, which no range covers. False leaves only the whole-table
// comparison.
bool TConciliacao::ColunaDasPecas(std::int32_t aIndice, std::string& aColuna, bool& aNula) {
  aColuna.clear();
  aNula = false;
  const TTabelaCopia& t = TabelasCopia.at(aIndice);
  if (!A.Tabelas.ExisteNosDois(aIndice)) return false;
  std::string coluna;
  if (t.Classe == ccSaldo) {
    // The server side is the synthesis: only its placeholder can narrow it.
    if (t.ColunaCliente.empty() || t.Sintese.find("{C}") == std::string::npos) return false;
    coluna = t.ColunaCliente;
    aNula = true;
  } else {
    const auto& chaves = A.Tabelas.ChavesDaTabela(t.Nome);
    if (chaves.empty()) return false;
    coluna = chaves[0];
  }
  // The pieces are bounded by integers, so a column of another type is refused. The name returned
  // is the one the copy's catalogue uses, whatever its case in the table's description.
  for (const auto& c : A.Tabelas.ColunasDaCopia(t.Nome))
    if (IguaisSemCaixa(c.Nome, coluna) && TipoInteiro(c.Tipo)) {
      aColuna = c.Nome;
      return true;
    }
  return false;
}

void TConciliacao::TabelaInteira(std::int32_t aIndice) {
  // The counter takes only tables present on both sides, while the step to the next table happens
  // in every case, so an absent table cannot hold the round.
  if (A.Tabelas.ExisteNosDois(aIndice)) ++FInteiras;
  if (ConferirTabela(aIndice, {})) ++E.Divergentes;
  ProximaTabela();
}

// Does one turn of a table walked in pieces. The first turn finds the starting value and checks
// the null rows if there may be any; each later one compares one piece. Pieces only detect a
// difference: the repair is left to TabelaInteira, which also ends the walk over this table.
void TConciliacao::PassoDaPeca(std::int32_t aIndice, const std::string& aColuna, bool aNula) {
  const std::string nome = TabelasCopia.at(aIndice).Nome;
  // True when the two sides differ under the condition.
  auto difere = [&](const std::string& aCondicao, const std::optional<TIntervalo>& aIntervalo = std::nullopt) {
    ++FPecas;
    const auto [servidor, copia] = ResumosDoIntervalo(aIndice, aCondicao, aIntervalo);
    return servidor != copia;
  };
  try {
    if (E.De == kSemFaixa) {
      E.Chave = aColuna;
      FLarguraPeca = kLarguraPeca;
      // Null rows satisfy neither bound of a range, so without this question a difference among
      // them would go unseen.
      if (aNula && difere(Aspas(aColuna) + " is null")) {
        TabelaInteira(aIndice);
        return;
      }
      E.De = MenorChave(aIndice, E.Chave, kSemFaixa);
      if (E.De == kSemFaixa) {
        ProximaTabela();
        return;
      }
      // The null piece took this turn; the first piece waits for the next.
      if (aNula) return;
    }
    const std::uint64_t inicio = A.Relogio->TickMs();
    const std::int64_t largura = FLarguraPeca;
    // The last piece of the values has no upper bound to give as a value.
    std::optional<TIntervalo> intervalo;
    // Adding the width near the top of the type would overflow. With a width of 1000 and De at
    // INT64_MAX - 500 no interval is made, and the piece is compared through the text of its
    // condition instead.
    if (E.De <= INT64_MAX - largura) intervalo = TIntervalo{E.Chave, E.De, E.De + largura};
    if (difere(CondicaoDaPeca(E.Chave, E.De, largura), intervalo)) {
      // Only the whole table says what differs and repairs it.
      TabelaInteira(aIndice);
      return;
    }
    // The same limit marks the last piece: nothing can lie beyond it, so the table ends without
    // another search.
    E.De = E.De > INT64_MAX - largura ? kSemFaixa : MenorChave(aIndice, E.Chave, E.De + largura);
    if (E.De == kSemFaixa) ProximaTabela();
    // The time this turn took sets the width of the next piece. The prepared statements survive
    // the change, since the width reaches them only through the bounds.
    FLarguraPeca = ProximaLarguraDaPeca(largura, A.Relogio->TickMs() - inicio);
  } catch (const std::exception& e) {
    FPreparadas.reset();
    if (A.Leitura.Ativa()) RollbackQuieto(A.Leitura);
    if (!ConexoesDePe() || (A.ServidorCaiu && A.ServidorCaiu()) || ServidorFora(e)) throw;
    LogErro(kOrigem, "conciliacao: " + nome, e.what());
    // After an error that concerns this table alone, the rest of it is left for the next round;
    // staying on the same piece would repeat the error and hold up the tables behind it.
    ProximaTabela();
  }
}

void TConciliacao::Conciliar() {
  if (!EmRodada()) return;
  const std::uint64_t inicio = A.Relogio->TickMs();
  const auto total = static_cast<std::int32_t>(TabelasCopia.size());
  // With a slice of 1000 ms and a longest turn of 200 ms, the next turn is guessed at 250 ms, so
  // none starts once 800 ms have passed. Zero means that no turn has been measured, which lets the
  // first one run however long it may take.
  std::uint64_t maiorPasso = 0;
  while (E.Indice < total && !(A.Parando && A.Parando())) {
    const std::uint64_t passou = A.Relogio->TickMs() - inicio;
    // The longest turn of this call, with a quarter more for the spread of
    // turn times, guesses the next one: a turn that would end past the slice
    // waits for the next call.
    if (passou >= A.FatiaMs || (maiorPasso > 0 && passou + maiorPasso + maiorPasso / 4 > A.FatiaMs)) break;
    const std::uint64_t t0 = A.Relogio->TickMs();
    const std::int32_t i = E.Indice;
    std::string chave;
    bool nula = false;
    const bool existe = A.Tabelas.ExisteNosDois(i);
    // A numeric key gives ranges that can be reloaded one by one. Failing that, an integer column
    // gives pieces that spare the reading of a large table at once, and the rest is compared
    // whole.
    if (existe && A.Tabelas.ChaveNumerica(i, chave)) {
      // The column is fixed when the walk over the table starts, because De is a value of that
      // column and means nothing in another.
      if (E.De == kSemFaixa) E.Chave = chave;
      if (E.De != kSemFaixa || PrimeiraFaixa(i)) {
        ++FFaixas;
        FaixaConferida(i, ConferirTabela(i, CondicaoDaFaixa(E.Chave, E.De),
                                         TIntervalo{E.Chave, E.De, E.De + kLarguraFaixa}));
      }
    } else if (existe && ColunaDasPecas(i, chave, nula)) {
      PassoDaPeca(i, chave, nula);
    } else {
      TabelaInteira(i);
    }
    maiorPasso = std::max(maiorPasso, A.Relogio->TickMs() - t0);
  }
  // Stopped by the slice or by a request to end, the round keeps its index and start in E, and the
  // next call continues from there.
  if (E.Indice < total) return;
  Concluir("conciliacao", "{} tabela(s) divergente(s) em {} s");
}

// Armed, only rule and master-data tables with no parent table are compared. A table that also
// appears in the local policy is accepted only with the destination dlSoma; a negative index means
// that it is not listed there.
bool TConciliacao::AceitaConciliacaoArmada(std::int32_t aIndice) {
  const TTabelaCopia& t = TabelasCopia.at(aIndice);
  if (t.Classe != ccRegra && t.Classe != ccCadastro) return false;
  if (!t.Mestre.empty()) return false;
  if (IguaisSemCaixa(t.Nome, "SCHEMA_MIGRACAO") || IguaisSemCaixa(t.Nome, "VENDAS_TERMINAIS")) return false;
  const std::int32_t p = IndicePolitica(t.Nome);
  if (p >= 0 && TabelasLocais[p].Destino != dlSoma) return false;
  return A.Tabelas.ExisteNosDois(aIndice);
}

// Unlike Conciliar, this never reloads rows: the differing keys go back to the download. That
// works by key, so tables without a single numeric key are passed over, and the final count is of
// ranges, not tables.
void TConciliacao::ConciliarArmada() {
  if (!EmRodada()) return;
  const std::uint64_t inicio = A.Relogio->TickMs();
  const auto total = static_cast<std::int32_t>(TabelasCopia.size());
  while (E.Indice < total && !(A.Parando && A.Parando()) && A.Relogio->TickMs() - inicio < A.FatiaMs) {
    const std::int32_t i = E.Indice;
    if (!AceitaConciliacaoArmada(i)) {
      ProximaTabela();
      continue;
    }
    if (E.De == kSemFaixa) {
      if (!A.Tabelas.ChaveNumerica(i, E.Chave)) {
        ProximaTabela();
        continue;
      }
      // On false the index already points to the next table, so the loop starts again with it.
      if (!PrimeiraFaixa(i)) continue;
    }
    ++FFaixas;
    FaixaConferida(i, ConferirFaixaArmada(i, E.Chave, E.De) > 0);
  }
  if (E.Indice < total) return;
  Concluir("conciliacao armada", "{} faixa(s) com chave devolvida a descida em {} s");
}

// Returns how many keys of the range went back to the download. Zero also stands for equal sides,
// for a range left aside because of its pending keys, and for a difference made up only of keys
// still pending in the copy.
std::int32_t TConciliacao::ConferirFaixaArmada(std::int32_t aIndice, const std::string& aChave,
                                                std::int64_t aDe) {
  const TTabelaCopia t = TabelasCopia.at(aIndice);
  std::int32_t contadas = 0;
  try {
    std::vector<std::int64_t> pendentes;
    if (A.PendentesDaTabela)
      for (auto k : A.PendentesDaTabela(aIndice))
        if (k >= aDe && k < aDe + kLarguraFaixa) pendentes.push_back(k);
    // Each pending key is written into the text of the query, so beyond this ceiling the range is
    // not compared in this round.
    if (pendentes.size() > kTetoPendentesFaixa) return 0;
    const std::string faixa = CondicaoDaFaixa(aChave, aDe);
    std::string condicao = faixa;
    // Changes not yet uploaded differ from the server by nature, so both sides leave those keys
    // out. Pending keys 7 and 3 add "not in (3,7)" to the condition.
    if (!pendentes.empty()) {
      std::sort(pendentes.begin(), pendentes.end());
      std::string lista;
      for (auto k : pendentes) lista += (lista.empty() ? "" : ",") + std::to_string(k);
      condicao += " and " + Aspas(aChave) + " not in (" + lista + ")";
    }
    // ONLINE stays out of the hash, so a difference in that column alone does not send a key back.
    std::vector<TColuna> colunas;
    for (const auto& c : A.Tabelas.ColunasDaCopia(t.Nome))
      if (!IguaisSemCaixa(c.Nome, "ONLINE")) colunas.push_back(c);
    const std::string e = ExpressaoHash(colunas);
    const auto [servidor, copia] =
        Resumos(CabecaDoResumo(e) + A.Tabelas.DeOndeCopiar(aIndice, condicao),
                CabecaDoResumo(e) + " from " + Aspas(t.Nome) + A.Tabelas.OndeNaCopia(aIndice, condicao));
    if (servidor == copia) return 0;
    // The hashes per key are read only after the summary has differed, and under the same
    // condition, so a range that agrees costs just one short question on each side.
    const std::string porChave = "select " + Aspas(aChave) + ", " + e;
    auto noServidor = HashesPorChave(true, porChave + A.Tabelas.DeOndeCopiar(aIndice, condicao));
    auto naCopia =
        HashesPorChave(false, porChave + " from " + Aspas(t.Nome) + A.Tabelas.OndeNaCopia(aIndice, condicao));
    for (auto k : ChavesDivergentes(noServidor, naCopia)) {
      const TChave chave = TChave::DoNumero(k);
      // DevolverChave: a key with journaled changes stays as the copy has it.
      if (A.PendenteNaCopia && A.PendenteNaCopia(aIndice, chave)) continue;
      TItemRegistro item{aIndice, chave};
      // A key already waiting from an earlier pass is not added twice, though it still enters the
      // count.
      if (std::find(A.Descida.Refazer.begin(), A.Descida.Refazer.end(), item) == A.Descida.Refazer.end()) A.Descida.Refazer.push_back(item);
      ++contadas;
    }
    LogAviso(kOrigem, "conciliacao armada: faixa divergente",
             fmt::format("{} ({}): servidor {}, copia {}; {} chave(s) de volta a descida", t.Nome, faixa,
                         servidor, copia, contadas));
    return contadas;
  } catch (const std::exception& ex) {
    if (A.Leitura.Ativa()) RollbackQuieto(A.Leitura);
    if (!(A.ServidorCaiu && A.ServidorCaiu()) && !ServidorFora(ex) && ConexoesDePe()) {
      LogErro(kOrigem, "conciliacao armada: " + t.Nome, ex.what());
      // Keys queued before the error stay in the list and stay counted; the walk then goes on to
      // the next range.
      return contadas;
    }
    throw;
  }
}

void TConciliacao::ConferirFotos() {
  const std::uint64_t inicio = A.Relogio->TickMs();
  // The photos' hashes are asked a group of products at a time, the codes as
  // parameters of one prepared list (the last repeated to fill it): one
  // statement on each side per group instead of one per changed product.
  constexpr std::size_t kPorVez = 16;
  // A null photo has no hash; replaced by -1 on both sides, two missing photos compare as equal.
  const std::string sqlHash = "select CODIGO, coalesce(hash(FOTO), -1) from PRODUTO where CODIGO in (" +
                              ListaDeParametros("C", kPorVez) + ")";
  try {
    fb::TComando noServidor(A.Servidor, &A.Leitura, sqlHash);
    fb::TComando naCopia(A.Copia, nullptr, sqlHash);
    while (!A.Descida.Fotos.empty() && A.Relogio->TickMs() - inicio < A.FatiaMs && !(A.Parando && A.Parando())) {
      // Taken from the end, and dropped from the list only once done: a
      // failure leaves the group for the next time.
      const std::size_t n = std::min(kPorVez, A.Descida.Fotos.size());
      const std::vector<std::int32_t> grupo(A.Descida.Fotos.end() - static_cast<std::ptrdiff_t>(n), A.Descida.Fotos.end());
      const auto hashes = [&](fb::TComando& q) {
        // With three products left, C0 to C2 take their codes and C3 to C15 repeat the third.
        // Repeated values in an "in" list do not repeat rows, so the result is unchanged.
        for (std::size_t i = 0; i < kPorVez; ++i)
          q.Definir(fmt::format("C{}", i), fb::TValor(grupo[std::min(i, n - 1)]));
        q.Abrir();
        std::map<std::int32_t, std::string> r;
        while (q.Proximo()) r[q.Campo(std::size_t{0}).ComoInt32()] = q.Campo(1).ComoTexto();
        q.Fechar();
        return r;
      };
      const auto servidor = hashes(noServidor);
      const auto copia = hashes(naCopia);
      for (auto codigo = grupo.rbegin(); codigo != grupo.rend(); ++codigo) {
        const auto s = servidor.find(*codigo);
        const auto c = copia.find(*codigo);
        // A product missing on either side is passed over: this step only updates photos and
        // creates no rows.
        if (s == servidor.end() || c == copia.end() || s->second == c->second) continue;
        fb::TValor foto;
        {
          fb::TComando q(A.Servidor, &A.Leitura, "select FOTO from PRODUTO where CODIGO = :C");
          q.Definir("C", fb::TValor(*codigo));
          q.Abrir();
          if (q.Proximo()) foto = q.Campo(std::size_t{0});
          q.Fechar();
        }
        // A null photo on the server is written as null, which clears the one in the copy.
        fb::TComando u(A.Copia, nullptr, "update PRODUTO set FOTO = :F where CODIGO = :C");
        u.Definir("F", foto);
        u.Definir("C", fb::TValor(*codigo));
        u.Executar();
      }
      // Dropped as a whole group. If a failure brings the group back, the photos already written
      // now have equal hashes and are not fetched again.
      A.Descida.Fotos.resize(A.Descida.Fotos.size() - n);
    }
  } catch (...) {
    // The read transaction is undone before the error leaves, so the next step does not inherit
    // it.
    DesfazerLeitura(A.Leitura);
    throw;
  }
  A.Leitura.Commit();
}

// ---- the worker's steps ---------------------------------------------------

void TCorvane::RodarConciliacao(const std::function<void(TConciliacao&)>& aPasso) {
  // The references below are taken straight from these pointers, so a step called before the
  // connections are open ends here with a clear error.
  if (!FServidor.Conexao || !FServidor.Leitura || !FCopia.Conexao)
    throw EFalha("conciliacao sem as conexoes abertas");
  // The helpers live for one step only. What has to last between steps, such as the position of
  // the sweep and the lists of keys and photos, is in FConciliacao and FDescida.
  TCopiaDeTabelas tabelas(*FServidor.Conexao, *FServidor.Leitura, *FCopia.Conexao, FCopia.Memoria);
  tabelas.Armada = FModoLocal.EmModoLocal();
  tabelas.NoId = FIdentidade.NoId;
  TAmbienteConciliacao ambiente{.Servidor = *FServidor.Conexao,
                                .Leitura = *FServidor.Leitura,
                                .Copia = *FCopia.Conexao,
                                .Tabelas = tabelas,
                                .Descida = FDescida,
                                .ConciliarS = FPedidos.ConciliarS.load()};
  ambiente.Parando = [this] { return Parando(); };
  ambiente.ServidorCaiu = [this] { return FServidor.Caiu.load(); };
  ambiente.AplicarDescida = [this] { AplicarDescida(); };
  ambiente.Relogio = FRelogio;
  // Armed, the sweep holds back every key the cash register journaled and
  // has not uploaded (also one journaled during the sweep), and the
  // synthesis leaves out this copy's own uploaded rows.
  std::unique_ptr<TDescidaArmada> armadas;
  if (tabelas.Armada) {
    armadas = RegrasArmadas(tabelas);
    armadas->Preparar();
    tabelas.CopiaId = FArmado.CopiaId;
    // The list is read anew on each call, so a sale journaled while the sweep runs is already held
    // back in the next range.
    ambiente.PendentesDaTabela = [this](std::int32_t aIndice) {
      return ChavesPendentesDaTabela(FArmado, TabelasCopia.at(aIndice).Nome);
    };
    // std::function needs captures that can be copied, which a unique_ptr is not. The plain
    // pointer stays valid because armadas is declared before conciliacao and so is destroyed after
    // it.
    TDescidaArmada* regras = armadas.get();
    ambiente.PendenteNaCopia = [regras](std::int32_t aIndice, const TChave& aChave) {
      return regras->PendenteNaCopia(aIndice, aChave);
    };
  }
  TConciliacao conciliacao(FConciliacao, std::move(ambiente));
  try {
    aPasso(conciliacao);
  } catch (...) {
    // Encerrar closes the armed rules on both ways out; here it comes before the error goes on to
    // the cycle.
    if (armadas) armadas->Encerrar(false);
    throw;
  }
  if (armadas) armadas->Encerrar(false);
}

void TCorvane::Conciliar() {
  RodarConciliacao([](TConciliacao& c) { c.Conciliar(); });
}

// The cycle takes this step in local mode, where Conciliar's reload would overwrite rows that hold
// sales not yet uploaded.
void TCorvane::ConciliarArmada() {
  RodarConciliacao([](TConciliacao& c) { c.ConciliarArmada(); });
}

void TCorvane::ConferirFotos() {
  RodarConciliacao([](TConciliacao& c) { c.ConferirFotos(); });
}

}  // namespace corvane
