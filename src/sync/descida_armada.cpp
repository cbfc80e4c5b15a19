// The armed download's rules: journaled rows protected, twin rows matched
// through the upload's code map, balances merged by policy.
#include "sync/descida_armada.h"

#include <algorithm>
#include <fmt/format.h>

#include "copy/catalogo.h"
#include "copy/diario.h"
#include "copy/politica.h"
#include "fb/comando.h"
#include "fb/conexao.h"
#include "fb/erro.h"
#include "fb/transacao.h"
#include "support/log_operacao.h"
#include "support/sql_texto.h"
#include "sync/copia_tabelas.h"
#include "sync/corvane.h"
#include "sync/na_leitura.h"

namespace corvane {

namespace {
constexpr const char* kOrigem = "Corvane";
// Codes per IN list when the code map is read in batches. It is also the block size of a twin
// batch: PosicionarLoteGemeas divides a key's position by it, so position 450 falls in block 2.
constexpr std::size_t kPorConsulta = 200;
// Character ceiling EmListas applies to one IN list. Long client or key lists become several
// statements instead of one oversized text.
constexpr std::size_t kTextoDaLista = 4000;
// Separator inside the in-memory keys. It stops a table name from running into the key that
// follows it, so a prefix search for one table does not catch a longer name starting with the same
// letters.
constexpr char kSep = '\x1f';

// The journal holds the key in a transaction not uploaded yet.
#define CORVANE_DIARIO                                                                                   \
  "exists (select 1 from SYNC_LOCAL_TX x where x.ESTADO in ('P', 'C') and exists (select 1 from "     \
  "SYNC_LOCAL_LINHA l where l.TX_ID = x.ID and l.TABELA = :T_ and l.CHAVE = :K_))"
// Condition text for statements on the copy. Whoever appends it has to bind T_ with the table name
// and K_ with the key as text.
const char* const kComDiario = CORVANE_DIARIO;
// Appended to updates so the journal test and the write are one statement. A row journaled after
// an earlier check is then skipped by the write itself.
const char* const kSemDiario = "not " CORVANE_DIARIO;
#undef CORVANE_DIARIO

// Joins the codes with commas for an IN list; 7 and 12 give "7,12". An empty vector gives empty
// text, which would make "in ()" invalid SQL, so callers pass at least one code.
std::string Numeros(const std::vector<std::int64_t>& aCodigos) {
  std::string r;
  for (auto c : aCodigos) r += (r.empty() ? "" : ",") + std::to_string(c);
  return r;
}

// Lists of codes whose text stays under aTeto characters.
std::vector<std::vector<std::int64_t>> EmListas(const std::vector<std::int64_t>& aCodigos, std::size_t aTeto,
                                                std::size_t aMaximo = SIZE_MAX) {
  std::vector<std::vector<std::int64_t>> r;
  std::size_t tamanho = 0;
  for (auto c : aCodigos) {
    // The digits of the code plus one for its comma.
    const std::size_t n = std::to_string(c).size() + 1;
    // r.empty() is tested first so that r.back() exists. With a ceiling of 10, the codes 1234 and
    // 5678 cost 5 each: the second would reach 10, so it opens a new list. A code longer than the
    // ceiling still gets a list of its own.
    if (r.empty() || tamanho + n >= aTeto || r.back().size() >= aMaximo) {
      r.emplace_back();
      tamanho = 0;
    }
    r.back().push_back(c);
    tamanho += n;
  }
  return r;
}

// Only plain integer types count as codes. A null or a value of another type fails this test, and
// TraduzirReferencia then passes it through unchanged.
bool Inteiro(const fb::TValor& v) {
  return v.Tipo() == fb::TTipoValor::tvInt16 || v.Tipo() == fb::TTipoValor::tvInt32 ||
         v.Tipo() == fb::TTipoValor::tvInt64;
}

// Blanks around a code are the server's to convert.
std::int64_t Numero(const TChave& aChave) { return aChave.NumeroAparado().value_or(-1); }

// Returns a pointer into TabelasLocais, or nullptr when the table has no policy. Callers have to
// test for null, because tables without a policy do reach these rules.
const TTabelaLocal* Politica(const std::string& aTabela) {
  const std::int32_t p = IndicePolitica(aTabela);
  return p >= 0 ? &TabelasLocais[p] : nullptr;
}
}  // namespace

// Key of PendentesCopia: table, separator twice, key text. With an empty key it is the prefix
// shared by the table's entries, which is how the range searches use it. The table name keeps its
// case here, unlike in ChaveGemea.
std::string ChavePendente(const std::string& aTabela, const std::string& aChave) {
  return aTabela + kSep + kSep + aChave;
}

// Key shared by MapaReverso, MapaInfo, R3Gemeas and the log records. The code in it is the
// server's, not the copy's, and the table is upper-cased so that names from the log, the catalog
// and the reference lists meet.
std::string ChaveGemea(const std::string& aTabela, std::int64_t aCodigo) {
  return Maiusculas(aTabela) + kSep + std::to_string(aCodigo);
}

// Codes from 1 up to, but not including, kPrimeiroCodigoLocal. Zero and negative codes belong
// neither here nor to CodigoDaCopia, and DesligarGemea relies on that when it stores a negated
// code in the map.
bool CodigoDoServidor(std::int64_t aCodigo) { return aCodigo >= 1 && aCodigo < kPrimeiroCodigoLocal; }

bool CodigoDaCopia(std::int64_t aCodigo) { return aCodigo >= kPrimeiroCodigoLocal; }

// Twins exist for document tables whose policy is dlSobe, and not under the profile tested by
// EmPerfilRetaguarda. For other dlSobe tables AntesDaChave ends the key without writing anything.
bool TabelaDeGemeas(const std::string& aTabela) {
  const std::int32_t i = IndiceCatalogo(aTabela);
  if (i < 0 || TabelasCopia[i].Classe != ccDocumento || EmPerfilRetaguarda()) return false;
  const TTabelaLocal* p = Politica(aTabela);
  return p && p->Destino == dlSobe;
}

// Narrows the twin tables to those whose server key comes from csNumerador. Only these have their
// map entry detached when the twin disappears from the server; the others get a warning.
bool GemeaNumerada(const std::string& aTabela) {
  const TTabelaLocal* p = Politica(aTabela);
  return TabelaDeGemeas(aTabela) && p && p->ChaveServidor == csNumerador;
}

// Walks the ordered set from the table's prefix until an entry no longer starts with it, so other
// tables' entries are not scanned. Keys that are not numbers are left out, since the result feeds
// IN lists on CODIGO.
std::vector<std::int64_t> ChavesPendentesDaTabela(const TEstadoArmado& aEstado, const std::string& aTabela) {
  const std::string prefixo = ChavePendente(aTabela, "");
  std::vector<std::int64_t> r;
  for (auto p = aEstado.PendentesCopia.lower_bound(prefixo);
       p != aEstado.PendentesCopia.end() && p->compare(0, prefixo.size(), prefixo) == 0; ++p)
    if (auto n = TChave(p->substr(prefixo.size())).Numero()) r.push_back(*n);
  return r;
}

// Encerrar compares this text with the last one it logged, so a counter added here also decides
// whether a pass is logged again.
std::string TextoDasGemeas(const TEstadoArmado& e) {
  return fmt::format(
      "{} linha(s) das tabelas do caixa: {} esperando a subida (sem ir ao servidor); mapa: {} chave(s) em {} "
      "consulta(s); linhas do servidor: {} em {} consulta(s); avulsas: {}",
      e.GemeasItens, e.GemeasEspera, e.GemeasChaves, e.GemeasConsultasMapa, e.GemeasLinhas,
      e.GemeasConsultasLinhas, e.GemeasAvulsas);
}

TDescidaArmada::TDescidaArmada(TEstadoArmado& aEstado, TAmbienteArmado aAmbiente)
    : E(aEstado), A(std::move(aAmbiente)) {}

// Commands go first because they hold pointers to the transactions they were built on. The write
// transaction is then rolled back and released, so work left uncommitted does not reach the copy.
TDescidaArmada::~TDescidaArmada() {
  FComandos.clear();
  if (FEscrita) RollbackQuieto(*FEscrita);
  FEscrita.reset();
}

// Caches one prepared command per connection, transaction and SQL text. The addresses are part of
// the key, so the cache must be emptied before a transaction is freed, or a new one at the same
// address would find a command bound to the old. The returned reference lasts until FComandos is
// cleared.
fb::TComando& TDescidaArmada::Comando(fb::TConexao& aConexao, fb::TTransacao* aTransacao, const std::string& aSql) {
  const std::string k = fmt::format("{}|{}|{}", static_cast<const void*>(&aConexao),
                                    static_cast<const void*>(aTransacao), aSql);
  auto& c = FComandos[k];
  if (!c) c = std::make_unique<fb::TComando>(aConexao, aTransacao, aSql);
  return *c;
}

// One write transaction on the copy, created at first use and shared by these rules. Each user
// commits or rolls back before returning, so a failure in one key does not carry another key's
// writes with it.
fb::TTransacao& TDescidaArmada::Escrita() {
  if (!FEscrita) FEscrita = std::make_unique<fb::TTransacao>(A.Copia);
  return *FEscrita;
}

// Combines the exception with what the environment reports about the server. Without a
// ServidorCaiu callback, the second argument is false and the exception alone decides.
bool TDescidaArmada::ServidorFora(const std::exception& aErro) const {
  return ServidorSeFoi(aErro, A.ServidorCaiu && A.ServidorCaiu());
}

// The names come in the same order as the columns selected through ListaDeColunas, so index i of
// this list matches index i of a row. The merges and updates below depend on that pairing.
std::vector<std::string> TDescidaArmada::NomesDasColunas(const std::string& aTabela) {
  std::vector<std::string> r;
  for (const auto& c : A.Tabelas.ColunasDaCopia(aTabela)) r.push_back(c.Nome);
  return r;
}

// Queues the key in A.Refazer, once even when several rules hand back the same one. A negative
// index, meaning a table outside the catalog, is ignored.
void TDescidaArmada::Devolver(std::int32_t aIndice, const TChave& aChave) {
  if (aIndice < 0) return;
  TItemRegistro item{aIndice, aChave};
  if (std::find(A.Refazer.begin(), A.Refazer.end(), item) == A.Refazer.end()) A.Refazer.push_back(item);
}

// ---- the pass -------------------------------------------------------------

void TDescidaArmada::Preparar() {
  // R3Gemeas outlives a pass, and its local codes mean something only in the copy they were read
  // from. When the copy's identity changes they are dropped.
  E.CopiaId = IdentidadeCopia(A.Copia);
  if (E.CopiaId != E.R3Copia) {
    E.R3Gemeas.clear();
    E.R3Copia = E.CopiaId;
  }
  // The map caches last one pass. Entries found missing are cached as well, so without this reset
  // an upload finished since the last pass would stay unknown.
  E.MapaReverso.clear();
  E.MapaInfo.clear();
  E.LoteGemeas.clear();
  E.GemeasItens = E.GemeasEspera = E.GemeasChaves = E.GemeasConsultasMapa = E.GemeasLinhas =
      E.GemeasConsultasLinhas = E.GemeasAvulsas = 0;
  E.PendentesCopia.clear();
  {
    // Takes a snapshot of the journaled keys not uploaded yet, which answers most pending
    // questions without a query. A null key is stored as empty text.
    fb::TComando q(A.Copia, nullptr,
                   "select distinct l.TABELA, l.CHAVE from SYNC_LOCAL_TX x left join SYNC_LOCAL_LINHA l on "
                   "l.TX_ID = x.ID where x.ESTADO in ('P', 'C') and l.TABELA is not null");
    q.Abrir();
    while (q.Proximo())
      E.PendentesCopia.insert(ChavePendente(Aparar(q.Campo(std::size_t{0}).ComoTexto()),
                                            q.Campo(std::size_t{1}).EhNulo() ? std::string()
                                                                            : q.Campo(std::size_t{1}).ComoTexto()));
  }
  // Clients with a journaled row in some balance table. The set is shared by all balance tables,
  // so a client held because of one of them is held in the others too.
  E.ClientesPendentes.clear();
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(TabelasCopia.size()); ++i) {
    const TTabelaCopia& t = TabelasCopia[i];
    if (t.Classe != ccSaldo || !A.Tabelas.ExisteNosDois(i)) continue;
    // The journal names rows by code while balances come down by client, so the pending codes are
    // turned into clients here. This needs PendentesCopia already filled.
    for (const auto& lista : EmListas(ChavesPendentesDaTabela(E, t.Nome), kTextoDaLista)) {
      fb::TComando q(A.Copia, nullptr,
                     "select distinct " + Aspas(t.ColunaCliente) + " from " + Aspas(t.Nome) + " where CODIGO in (" +
                         Numeros(lista) + ")");
      q.Abrir();
      while (q.Proximo())
        if (!q.Campo(std::size_t{0}).EhNulo()) E.ClientesPendentes.insert(q.Campo(std::size_t{0}).ComoInt32());
    }
  }
}

void TDescidaArmada::Encerrar(bool aLogar) {
  E.LoteGemeas.clear();
  // Some statements are bound to the pass's copy transaction, which the
  // download frees before these rules.
  FComandos.clear();
  if (FEscrita) RollbackQuieto(*FEscrita);
  FEscrita.reset();
  // Passes with fewer than 20 twin items are not worth a log line, and a pass whose figures equal
  // the last logged ones is skipped below.
  if (!aLogar || E.GemeasItens < 20) return;
  const std::string texto = TextoDasGemeas(E);
  if (texto == E.GemeasUltimoLog) return;
  LogInfo(kOrigem, "gemeas em lote", texto);
  E.GemeasUltimoLog = texto;
}

// ---- journal questions ----------------------------------------------------

bool TDescidaArmada::PendenteNaCopia(const std::string& aTabela, const TChave& aChave) const {
  // Looks only at the snapshot taken by Preparar. Rows journaled later are seen by LinhaComDiario
  // or by the condition inside the write.
  return E.PendentesCopia.count(ChavePendente(aTabela, aChave.Texto())) > 0;
}

bool TDescidaArmada::PendenteNaCopia(std::int32_t aIndice, const TChave& aChave) {
  // A row journaled after the pass began counts too: nothing is deleted
  // under the cash register's feet.
  const std::string& t = TabelasCopia.at(aIndice).Nome;
  // The snapshot is asked first because it costs no query; the journal is read only when the
  // snapshot says no.
  return PendenteNaCopia(t, aChave) || LinhaComDiario(t, aChave);
}

// Asks the journal itself, at the price of a query. RDB$DATABASE holds exactly one row, so the
// count is 1 when the condition holds and 0 when it does not.
bool TDescidaArmada::LinhaComDiario(const std::string& aTabela, const TChave& aChave) {
  auto& q = Comando(A.Copia, nullptr, std::string("select count(*) from RDB$DATABASE where ") + kComDiario);
  q.Definir("T_", fb::TValor(aTabela));
  q.Definir("K_", fb::TValor(aChave.Texto()));
  q.Executar(false);
  return q.Campo(std::size_t{0}).ComoInt64() > 0;
}

// Tells whether the copy deleted its row in a transaction in state 'S', without error, later than
// aSeq. If the twin was uploaded with sequence 12, a deletion at 15 counts and one at 9 does not.
// When the upload's sequence is unknown the callers pass 0, so a deletion with a positive sequence
// counts.
bool TDescidaArmada::ApagadaPelaCopia(const std::string& aTabela, std::int64_t aSeq, std::int64_t aLocal) {
  auto& q = Comando(A.Copia, nullptr,
                    "select count(*) from RDB$DATABASE where exists (select 1 from SYNC_LOCAL_LINHA l where "
                    "l.TABELA = :T and l.CHAVE = :K and l.OPERACAO = 'D' and exists (select 1 from SYNC_LOCAL_TX x "
                    "where x.ID = l.TX_ID and x.ESTADO = 'S' and x.ERRO is null and x.SEQ > :S))");
  q.Definir("T", fb::TValor(aTabela));
  q.Definir("K", fb::TValor(std::to_string(aLocal)));
  q.Definir("S", fb::TValor(aSeq));
  q.Executar(false);
  return q.Campo(std::size_t{0}).ComoInt64() > 0;
}

// A missing master arrives as zero and answers false without a query. Otherwise both the snapshot
// and the live journal are asked, because a child written under a document being edited would mix
// two states of it.
bool TDescidaArmada::MestrePendente(const std::string& aMestre, std::int64_t aCodigo) {
  if (aCodigo <= 0) return false;
  const TChave k = TChave::DoNumero(aCodigo);
  return PendenteNaCopia(aMestre, k) || LinhaComDiario(aMestre, k);
}

// ---- the code map ---------------------------------------------------------

bool TDescidaArmada::ConsultarMapa(const std::string& aTabela, std::int64_t aServidor, std::int64_t& aLocal) {
  // Several uploads may have mapped the same server code, so the row with the greatest SEQ_LOCAL
  // is taken and those without a sequence come last. Concatenating '' to NO_ID and COPIA makes
  // them expressions, which keeps Firebird from choosing an index on those columns.
  auto& q = Comando(A.Servidor, &A.Leitura,
                    "select first 1 m.CODIGO_LOCAL, s.SEQ_LOCAL, m.RDB$RECORD_VERSION from SYNC_SUBIDA_MAPA m left "
                    "join SYNC_SUBIDA s on s.UUID = m.UUID where m.TABELA = :T and m.CODIGO_SERVIDOR = :S and "
                    "m.NO_ID || '' = :N and m.COPIA || '' = :C order by s.SEQ_LOCAL desc nulls last");
  q.Definir("T", fb::TValor(aTabela));
  q.Definir("S", fb::TValor(aServidor));
  q.Definir("N", fb::TValor(A.NoId));
  q.Definir("C", fb::TValor(E.CopiaId));
  ++E.GemeasAvulsas;
  q.Abrir();
  bool achou = false;
  if (q.Proximo()) {
    achou = true;
    aLocal = q.Campo(std::size_t{0}).ComoInt64();
    const auto& s = q.Campo(std::size_t{1});
    // Keeps the upload's sequence, with 0 for null, and the record version of the map row.
    // ApagadaPelaCopia uses the first and VerificarApagadas the second. When nothing is found,
    // neither MapaInfo nor aLocal is touched.
    E.MapaInfo[ChaveGemea(aTabela, aServidor)] = {s.EhNulo() ? 0 : std::max<std::int64_t>(s.ComoInt64(), 0),
                                                   q.Campo(std::size_t{2}).ComoInt64()};
  }
  // The command is cached and will be run again, so its cursor has to be closed here.
  q.Fechar();
  return achou;
}

// Fills MapaReverso and MapaInfo for many codes at once. Repeated codes, codes outside the
// server's range and codes already answered in this pass are dropped first; 450 remaining codes
// become three queries of 200, 200 and 50.
void TDescidaArmada::ConsultarMapaEmLote(const std::string& aTabela, const std::vector<std::int64_t>& aCodigos) {
  std::vector<std::int64_t> codigos;
  std::set<std::int64_t> vistos;
  for (auto c : aCodigos)
    if (CodigoDoServidor(c) && vistos.insert(c).second && !E.MapaReverso.count(ChaveGemea(aTabela, c)))
      codigos.push_back(c);
  for (std::size_t de = 0; de < codigos.size(); de += kPorConsulta) {
    const std::vector<std::int64_t> grupo(codigos.begin() + de,
                                          codigos.begin() + std::min(codigos.size(), de + kPorConsulta));
    fb::TComando q(A.Servidor, &A.Leitura,
                   "select m.CODIGO_SERVIDOR, m.CODIGO_LOCAL, s.SEQ_LOCAL, m.RDB$RECORD_VERSION from SYNC_SUBIDA_MAPA "
                   "m left join SYNC_SUBIDA s on s.UUID = m.UUID where m.TABELA = :T and m.CODIGO_SERVIDOR in (" +
                       Numeros(grupo) + ") and m.NO_ID || '' = :N and m.COPIA || '' = :C");
    q.Definir("T", fb::TValor(aTabela));
    q.Definir("N", fb::TValor(A.NoId));
    q.Definir("C", fb::TValor(E.CopiaId));
    ++E.GemeasConsultasMapa;
    // code -> (seq, local, version); the upload with the greatest SEQ_LOCAL wins.
    std::map<std::int64_t, std::tuple<std::int64_t, std::int64_t, std::int64_t>> melhor;
    q.Abrir();
    while (q.Proximo()) {
      const std::int64_t s = q.Campo(std::size_t{0}).ComoInt64();
      // A missing sequence becomes -1 so that it loses to a real one, even to 0. It is raised to 0
      // when stored in MapaInfo.
      const std::int64_t seq = q.Campo(std::size_t{2}).EhNulo() ? -1 : q.Campo(std::size_t{2}).ComoInt64();
      auto i = melhor.find(s);
      // Rows arrive in no set order, so the greatest sequence is picked here. On a tie the row
      // read first stays.
      if (i == melhor.end() || std::get<0>(i->second) < seq)
        melhor[s] = {seq, q.Campo(std::size_t{1}).ComoInt64(), q.Campo(std::size_t{3}).ComoInt64()};
    }
    for (auto c : grupo) {
      const std::string k = ChaveGemea(aTabela, c);
      auto i = melhor.find(c);
      if (i == melhor.end()) {
        // Zero means the server was asked and there is no twin. Caching that answer keeps
        // CodigoDaGemea from asking again, one code at a time.
        E.MapaReverso[k] = 0;
        continue;
      }
      E.MapaReverso[k] = std::get<1>(i->second);
      E.MapaInfo[k] = {std::max<std::int64_t>(std::get<0>(i->second), 0), std::get<2>(i->second)};
    }
  }
  E.GemeasChaves += static_cast<std::int32_t>(codigos.size());
}

// Gives the copy's code for a server code, from the cache when possible and otherwise with a
// single query whose answer is cached, including "no twin". It returns true only for a nonzero
// local code; in the other cases aLocal is 0.
bool TDescidaArmada::CodigoDaGemea(const std::string& aTabela, std::int64_t aServidor, std::int64_t& aLocal) {
  aLocal = 0;
  if (!CodigoDoServidor(aServidor)) return false;
  const std::string k = ChaveGemea(aTabela, aServidor);
  if (auto i = E.MapaReverso.find(k); i != E.MapaReverso.end()) {
    aLocal = i->second;
  } else {
    std::int64_t l = 0;
    if (!ConsultarMapa(aTabela, aServidor, l)) l = 0;
    E.MapaReverso[k] = l;
    aLocal = l;
  }
  return aLocal != 0;
}

// Replaces a server code in a reference column by the copy's own code, so the row written points
// at the local twin. Null, non-integer and non-reference values come back unchanged, as do codes
// without a twin, because such rows carry the server's code in the copy as well.
fb::TValor TDescidaArmada::TraduzirReferencia(const fb::TValor& aValor, const std::string& aReferencias,
                                              const std::string& aCampo) {
  const std::string tabela = TabelaReferida(aReferencias, aCampo);
  if (tabela.empty() || aValor.EhNulo() || !Inteiro(aValor)) return aValor;
  std::int64_t l = 0;
  if (!CodigoDaGemea(tabela, aValor.ComoInt64(), l)) return aValor;
  // Keeps the 32-bit type while the local code fits in it. A larger code, or a value that came in
  // another integer type, is returned as 64-bit.
  if (aValor.Tipo() == fb::TTipoValor::tvInt32 && l <= INT32_MAX) return fb::TValor(static_cast<std::int32_t>(l));
  return fb::TValor(l);
}

// Collects the reference codes of a set of rows and resolves them by batch, so that
// TraduzirReferencia later finds them in MapaReverso. Without this step each unseen code would
// cost its own server query.
void TDescidaArmada::PreverReferencias(const std::string& aReferencias, const std::vector<std::string>& aColunas,
                                       const std::vector<std::vector<fb::TValor>>& aLinhas) {
  std::map<std::string, std::vector<std::int64_t>> porTabela;
  for (std::size_t i = 0; i < aColunas.size(); ++i) {
    const std::string tabela = TabelaReferida(aReferencias, aColunas[i]);
    if (tabela.empty()) continue;
    // Codes are grouped by referenced table, not by column: two columns pointing at one table
    // share its queries. Duplicates may pile up here, since ConsultarMapaEmLote removes them.
    for (const auto& l : aLinhas)
      if (i < l.size() && !l[i].EhNulo() && Inteiro(l[i])) porTabela[Maiusculas(tabela)].push_back(l[i].ComoInt64());
  }
  for (const auto& [tabela, codigos] : porTabela) ConsultarMapaEmLote(tabela, codigos);
}

// ---- twin batches ---------------------------------------------------------

void TDescidaArmada::PrepararLotes(const std::vector<TItemRegistro>& aItens) { MontarLotesGemeas(aItens); }

// Only orders the keys into lists per table; no query runs here. The rows are read a block at a
// time when AplicarGemea reaches a key.
void TDescidaArmada::MontarLotesGemeas(const std::vector<TItemRegistro>& aItens) {
  E.LoteGemeas.clear();
  for (const auto& item : aItens) {
    const std::string& t = TabelasCopia.at(item.Indice).Nome;
    if (!A.Tabelas.ExisteNosDois(item.Indice) || !TabelaDeGemeas(t)) continue;
    const std::int64_t v = Numero(item.Chave);
    if (!CodigoDoServidor(v)) continue;
    // A twin known from an earlier pass to be waiting for its upload is left out. AplicarGemea
    // hands that key back before looking at the batch, so reading its row would be wasted.
    if (auto r = E.R3Gemeas.find(ChaveGemea(t, v));
        r != E.R3Gemeas.end() && PendenteNaCopia(t, TChave::DoNumero(r->second)))
      continue;
    auto& lote = E.LoteGemeas[Maiusculas(t)];
    if (!lote) lote = std::make_unique<TLoteGemeas>();
    // A key queued twice keeps its first position, so Posicao and Chaves stay in step.
    if (lote->Posicao.count(v)) continue;
    lote->Posicao[v] = static_cast<std::int32_t>(lote->Chaves.size());
    lote->Chaves.push_back(v);
  }
}

// Makes sure the block holding this key is the one in memory. A table has one block loaded at a
// time, so keys taken in queue order load each block once, while jumping between blocks would read
// them again. Keys outside the batch are left to single reads.
void TDescidaArmada::PosicionarLoteGemeas(const std::string& aTabela, std::int64_t aServidor) {
  auto i = E.LoteGemeas.find(Maiusculas(aTabela));
  if (i == E.LoteGemeas.end()) return;
  auto p = i->second->Posicao.find(aServidor);
  if (p == i->second->Posicao.end()) return;
  const std::int32_t bloco = p->second / static_cast<std::int32_t>(kPorConsulta);
  if (bloco != i->second->Bloco) CarregarBlocoGemeas(IndiceCatalogo(aTabela), *i->second, bloco);
}

// Reads in one go what the keys of a block will need: their map entries, the server rows, the
// codes those rows refer to and the copy's matching rows. The map has to come first, because it
// decides which rows are read and under which local code.
void TDescidaArmada::CarregarBlocoGemeas(std::int32_t aIndice, TLoteGemeas& aLote, std::int32_t aBloco) {
  const TTabelaCopia& t = TabelasCopia.at(aIndice);
  aLote.Bloco = aBloco;
  aLote.Lidas.clear();
  aLote.Linhas.clear();
  aLote.LocaisLidos.clear();
  aLote.Locais.clear();
  const std::size_t de = static_cast<std::size_t>(aBloco) * kPorConsulta;
  // Both ends are clamped to the list, so the last block may be short. With 450 keys, block 2
  // covers positions 400 to 449.
  const std::vector<std::int64_t> codigos(aLote.Chaves.begin() + std::min(de, aLote.Chaves.size()),
                                          aLote.Chaves.begin() + std::min(de + kPorConsulta, aLote.Chaves.size()));
  try {
    ConsultarMapaEmLote(t.Nome, codigos);
    std::vector<std::int64_t> ler;
    for (auto c : codigos) {
      const std::int64_t l = E.MapaReverso[ChaveGemea(t.Nome, c)];
      // A key with a twin is read unless that twin is pending, since it will be handed back
      // anyway. A key without a twin is read only for a child table: a document the copy did not
      // upload is not brought down.
      if (l != 0 ? !PendenteNaCopia(t.Nome, TChave::DoNumero(l)) : !t.Mestre.empty()) ler.push_back(c);
    }
    if (!ler.empty()) {
      // False means asked for but not returned. Rows that arrive turn it to true, which lets
      // LinhaDoLote tell a row gone from the server from a row that was not asked for.
      for (auto c : ler) aLote.Lidas[c] = false;
      const auto& colunas = A.Tabelas.ColunasDaCopia(t.Nome);
      const auto nomes = NomesDasColunas(t.Nome);
      // Position of CODIGO in the row, needed to file each row under its code. The initial value,
      // the number of columns, means not found.
      std::size_t pos = nomes.size();
      for (std::size_t i = 0; i < nomes.size(); ++i)
        if (IguaisSemCaixa(nomes[i], "CODIGO")) pos = i;
      fb::TComando q(A.Servidor, &A.Leitura,
                     "select " + ListaDeColunas(colunas) + " from " + Aspas(t.Nome) + " where CODIGO in (" +
                         Numeros(ler) + ")");
      ++E.GemeasConsultasLinhas;
      E.GemeasLinhas += static_cast<std::int32_t>(ler.size());
      q.Abrir();
      std::vector<std::vector<fb::TValor>> linhas;
      while (q.Proximo()) {
        if (pos >= nomes.size()) continue;
        const std::int64_t c = q.Campo(pos).ComoInt64();
        aLote.Lidas[c] = true;
        aLote.Linhas[c] = q.Linha();
        linhas.push_back(q.Linha());
      }
      A.Leitura.Commit();
      if (const TTabelaLocal* p = Politica(t.Nome)) PreverReferencias(p->Referencias, nomes, linhas);
      // The copy's rows these keys will look at, in one query too. Rows
      // with server codes are written by this download alone; a twin's
      // local row that changes meanwhile is met by the conditions of the
      // write.
      std::vector<std::int64_t> locais;
      for (auto c : ler) {
        const std::int64_t l = E.MapaReverso[ChaveGemea(t.Nome, c)];
        // A twin lives in the copy under its local code. A child row of the server without a twin
        // is kept under the server's own code.
        locais.push_back(l != 0 ? l : c);
      }
      fb::TComando ql(A.Copia, nullptr,
                      "select CODIGO, " + (t.Mestre.empty() ? std::string("0") : Aspas(t.ColunaMestre)) + " from " +
                          Aspas(t.Nome) + " where CODIGO in (" + Numeros(locais) + ")");
      ql.Abrir();
      while (ql.Proximo())
        aLote.Locais[ql.Campo(std::size_t{0}).ComoInt64()] =
            ql.Campo(std::size_t{1}).EhNulo() ? 0 : ql.Campo(std::size_t{1}).ComoInt64();
      // LocaisLidos says which codes were asked for and Locais which ones exist. A code in the
      // first but not in the second is known to be absent, with no further query.
      aLote.LocaisLidos.insert(locais.begin(), locais.end());
    }
  } catch (...) {
    // A half-read block must not be taken for a complete one: an unread row would look deleted.
    // With everything cleared, LinhaDoLote answers -1 and the key falls back to its own query.
    aLote.Lidas.clear();
    aLote.Linhas.clear();
    aLote.LocaisLidos.clear();
    aLote.Locais.clear();
    DesfazerLeitura(A.Leitura);
    throw;
  }
  A.Leitura.Commit();
}

// Returns 1 with the row filled in, 0 when the server was asked and does not have it, and -1 when
// the batch cannot tell. Zero leads to a detach or a delete in AplicarGemea, so it must not stand
// in for -1.
int TDescidaArmada::LinhaDoLote(const std::string& aTabela, std::int64_t aServidor, std::vector<fb::TValor>& aLinha) {
  auto i = E.LoteGemeas.find(Maiusculas(aTabela));
  if (i == E.LoteGemeas.end()) return -1;
  auto l = i->second->Lidas.find(aServidor);
  if (l == i->second->Lidas.end()) return -1;
  if (!l->second) return 0;
  auto r = i->second->Linhas.find(aServidor);
  if (r == i->second->Linhas.end()) return -1;
  aLinha = r->second;
  return 1;
}

// ---- the rules of a key ---------------------------------------------------

TRegrasArmadas::TDesfecho TDescidaArmada::AntesDaChave(std::int32_t aIndice, const TChave& aChave) {
  // Decides whether the normal download goes on with the key (adSegue) or the key ends here
  // (adFeita). A key that cannot be written yet also ends here, after being put back in the queue.
  const TTabelaCopia& t = TabelasCopia.at(aIndice);
  const std::int32_t pol = IndicePolitica(t.Nome);
  if (t.Classe == ccSaldo || pol < 0 || TabelasLocais[pol].Destino != dlSobe) {
    if (IguaisSemCaixa(t.Nome, "SCHEMA_MIGRACAO")) return adFeita;
    // Under dlToma and dlUltimo the server's row replaces the copy's, so a journaled row has to be
    // uploaded first.
    if (pol >= 0 && (TabelasLocais[pol].Destino == dlToma || TabelasLocais[pol].Destino == dlUltimo) &&
        PendenteNaCopia(t.Nome, aChave)) {
      Devolver(aIndice, aChave);
      return adFeita;
    }
    if (t.Classe != ccSaldo) return adSegue;
    const std::int64_t n = Numero(aChave);
    // For a balance table the key is a client code. Text that is not a number, or a number outside
    // 32 bits, becomes 0, which ClientePendente answers with false.
    const std::int32_t cliente = n > 0 && n <= INT32_MAX ? static_cast<std::int32_t>(n) : 0;
    if (E.ClientesPendentes.count(cliente) || ClientePendente(aIndice, cliente)) {
      Devolver(aIndice, aChave);
      return adFeita;
    }
    return adSegue;
  }
  if (TabelaDeGemeas(t.Nome)) {
    // AplicarGemea may leave the server's read transaction open, so it is ended here on both
    // paths: undone on error, committed otherwise.
    try {
      AplicarGemea(aIndice, pol, aChave);
    } catch (...) {
      DesfazerLeitura(A.Leitura);
      throw;
    }
    A.Leitura.Commit();
  }
  return adFeita;
}

// Brings one server change to a table the copy uploads. The code is resolved through the map and
// pending rows are put back. A twin is then updated, or dealt with as gone from the server; a
// child row without a twin is written or deleted according to the document it belongs to.
void TDescidaArmada::AplicarGemea(std::int32_t aIndice, std::int32_t aPolitica, const TChave& aChave) {
  const TTabelaCopia& t = TabelasCopia.at(aIndice);
  const TTabelaLocal& p = TabelasLocais.at(aPolitica);
  const std::int64_t v = Numero(aChave);
  // A code of the copy's own range is not a server key. ContarGemeas looks up its twin and, when
  // there is a live one, queues the server code instead; only the cases without one are logged
  // here.
  if (CodigoDaCopia(v)) {
    std::int32_t nunca = 0, fora = 0;
    ContarGemeas(t.Nome, {v}, E.CopiaId, nunca, fora);
    if (nunca + fora > 0)
      LogAviso(kOrigem, "descida: codigo da copia na fila",
               fmt::format("{} {}: {} -- a linha fica na copia como o caixa a deixou", t.Nome, v,
                           fora ? "a gemea saiu do servidor" : "nunca subiu (o servidor nao tem a gemea dela)"));
    return;
  }
  // Zero, negative codes and keys that are not numbers end here, since Numero gives -1 for the
  // last.
  if (v <= 0) return;
  ++E.GemeasItens;
  const std::string k = ChaveGemea(t.Nome, v);
  // R3Gemeas remembers twins found pending in earlier passes. While the local row is still
  // journaled, the key goes back without a trip to the server; once it is free, the entry is
  // forgotten and the key follows the full path.
  if (auto r = E.R3Gemeas.find(k); r != E.R3Gemeas.end()) {
    if (PendenteNaCopia(t.Nome, TChave::DoNumero(r->second))) {
      ++E.GemeasEspera;
      Devolver(aIndice, aChave);
      return;
    }
    E.R3Gemeas.erase(r);
  }
  // This has to come before CodigoDaGemea: loading the block fills the map cache, so the next line
  // does not ask for the code alone.
  PosicionarLoteGemeas(t.Nome, v);
  std::int64_t l = 0;
  bool gemea = CodigoDaGemea(t.Nome, v, l);
  // The first time a twin is seen waiting, its local code is recorded for the shortcut above.
  // GemeasEspera is not raised here, because that counter is for keys that did not go to the
  // server.
  if (gemea && PendenteNaCopia(t.Nome, TChave::DoNumero(l))) {
    E.R3Gemeas[k] = l;
    Devolver(aIndice, aChave);
    return;
  }
  if (gemea) {
    auto i = E.MapaInfo.find(k);
    // With no map details the sequence is 0, the widest question ApagadaPelaCopia can be asked.
    const std::int64_t seq = i == E.MapaInfo.end() ? 0 : i->second.first;
    // The copy deleted its row after that upload: the twin is not its own.
    if (ApagadaPelaCopia(t.Nome, seq, l)) gemea = false;
  }
  const bool filho = !t.Mestre.empty();
  // A server document without a twin here was not made by this copy and is left out. Child rows go
  // on, because the server may have added one to a document that is this copy's.
  if (!gemea && !filho) return;

  // The copy's row: the twin's, or the server code's for a child table.
  bool existe = false;
  std::int64_t mestreLocal = 0;
  // Sets existe and mestreLocal for a code, from the block when the code was asked for there and
  // otherwise by a query. Only one of the two calls below counts: a second call overwrites the
  // result of the first.
  auto lerLinhaLocal = [&](std::int64_t aCodigo) {
    if (auto b = E.LoteGemeas.find(Maiusculas(t.Nome));
        b != E.LoteGemeas.end() && b->second->LocaisLidos.count(aCodigo)) {
      auto r = b->second->Locais.find(aCodigo);
      existe = r != b->second->Locais.end();
      mestreLocal = existe && filho ? r->second : 0;
      return;
    }
    auto& q = Comando(A.Copia, nullptr,
                      "select " + (filho ? Aspas(t.ColunaMestre) : std::string("CODIGO")) + " from " + Aspas(t.Nome) +
                          " where CODIGO = :K");
    q.Definir("K", fb::TValor(aCodigo));
    q.Abrir();
    existe = q.Proximo();
    mestreLocal = existe && !q.Campo(std::size_t{0}).EhNulo() && filho ? q.Campo(std::size_t{0}).ComoInt64() : 0;
    q.Fechar();
  };
  if (gemea) {
    lerLinhaLocal(l);
    if (!existe) {
      // The map knows the twin but its row is no longer in the copy. A document is not recreated;
      // a child is treated as a plain server row and looked up again under its server code.
      if (!filho) return;
      gemea = false;
    }
  }
  if (!gemea) lerLinhaLocal(v);

  std::vector<fb::TValor> linha;
  int tem = LinhaDoLote(t.Nome, v, linha);
  // The batch has no answer for this key, so the row is read alone and the result takes the same 1
  // or 0 form.
  if (tem < 0) {
    auto& q = Comando(A.Servidor, &A.Leitura,
                      "select " + ListaDeColunas(A.Tabelas.ColunasDaCopia(t.Nome)) + " from " + Aspas(t.Nome) +
                          " where CODIGO = :K");
    q.Definir("K", fb::TValor(v));
    ++E.GemeasAvulsas;
    q.Abrir();
    tem = q.Proximo() ? 1 : 0;
    if (tem) linha = q.Linha();
    q.Fechar();
  }

  if (gemea) {
    if (tem) {
      fb::TTransacao& tx = Escrita();
      bool mudou = false;
      try {
        // AtualizarGemea writes through Escrita(), which is this same tx, so the commit below
        // covers its update.
        mudou = AtualizarGemea(aIndice, aPolitica, aChave, l, linha);
        tx.Commit();
      } catch (...) {
        RollbackQuieto(tx);
        throw;
      }
      if (mudou)
        LogInfo(kOrigem, "gemea",
                fmt::format("{} {} (no servidor, {}): a mudanca do servidor chegou a linha do caixa", t.Nome, l, v));
    } else if (GemeaNumerada(t.Nome)) {
      // The map still points at a code that the server may give to another row. Detaching it keeps
      // that later row from being written over this one.
      DesligarGemea(t.Nome, "saiu do servidor", v, l);
    } else if (E.AvisoGemea.insert(t.Nome + '\t' + aChave.Texto()).second) {
      // The insert into AvisoGemea succeeds once per table and key, so a key that keeps coming
      // back does not repeat the warning while the set holds it.
      LogAviso(kOrigem, "gemea apagada no servidor",
               fmt::format("{} {} (no servidor, {}) saiu do servidor: a linha do caixa fica na copia", t.Nome, l, v));
    }
    return;
  }

  // A child row of the server: it belongs in the copy only under a
  // document of this copy.
  const std::string& m = t.Mestre;
  // Stays 0 when the row is gone from the server or its master is null. CodigoDaGemea rejects 0,
  // so it then counts as no document.
  std::int64_t mestreServidor = 0;
  const auto nomes = NomesDasColunas(t.Nome);
  if (tem)
    for (std::size_t i = 0; i < nomes.size() && i < linha.size(); ++i)
      if (IguaisSemCaixa(nomes[i], t.ColunaMestre) && !linha[i].EhNulo()) mestreServidor = linha[i].ComoInt64();
  // The server row names its master by server code; it is turned into the copy's code so that it
  // can be compared with mestreLocal and tested for this copy's range.
  if (std::int64_t ml = 0; CodigoDaGemea(m, mestreServidor, ml)) mestreServidor = ml;
  // Neither the new document nor the one the copy had it under is this copy's, so the row has no
  // place here.
  if (!CodigoDaCopia(mestreServidor) && !CodigoDaCopia(mestreLocal)) return;
  // Held back when the row or either document is journaled. The old document matters too, because
  // moving the row away changes it as well.
  if (PendenteNaCopia(t.Nome, aChave) || MestrePendente(m, mestreServidor) || MestrePendente(m, mestreLocal)) {
    Devolver(aIndice, aChave);
    return;
  }
  fb::TTransacao& tx = Escrita();
  // If the row exists and its document is this copy's, it is written. If it was deleted or moved
  // to a document outside this copy, mestreLocal alone got it past the test above, and the row is
  // removed.
  const bool gravar = tem && CodigoDaCopia(mestreServidor);
  try {
    if (gravar) {
      const std::string valores = ListaDeParametros("P", nomes.size());
      // Matching on CODIGO makes the same statement insert a new child and overwrite one already
      // received. The row keeps the server's code.
      auto& w = Comando(A.Copia, &tx,
                        "update or insert into " + Aspas(t.Nome) + " (" +
                            ListaDeColunas(A.Tabelas.ColunasDaCopia(t.Nome)) + ") values (" + valores +
                            ") matching (CODIGO)");
      // Parameters are bound by position, so the values must follow the column list. Translation
      // makes the master column point at the local document.
      for (std::size_t i = 0; i < nomes.size() && i < linha.size(); ++i)
        w.Definir(i, TraduzirReferencia(linha[i], p.Referencias, nomes[i]));
      w.Executar(false);
    } else {
      // The bound on CODIGO keeps the statement away from rows numbered by the copy itself.
      auto& d = Comando(A.Copia, &tx,
                        "delete from " + Aspas(t.Nome) + " where CODIGO = :K and CODIGO < " +
                            std::to_string(kPrimeiroCodigoLocal));
      d.Definir("K", fb::TValor(v));
      d.Executar(false);
    }
    tx.Commit();
  } catch (...) {
    RollbackQuieto(tx);
    throw;
  }
  if (gravar)
    LogInfo(kOrigem, "filho do servidor",
            fmt::format("{} {}, do servidor, no documento {} deste caixa: chegou a copia", t.Nome, v, mestreServidor));
  else
    LogInfo(kOrigem, "filho do servidor",
            fmt::format("{} {} saiu do documento {} deste caixa no servidor: saiu da copia", t.Nome, v, mestreLocal));
}

// Writes the server's values over the copy's row, keeping its local code, and tells whether
// anything changed. The caller owns the commit. A row journaled meanwhile is put back in the queue
// and counts as unchanged.
bool TDescidaArmada::AtualizarGemea(std::int32_t aIndice, std::int32_t aPolitica, const TChave& aChave,
                                    std::int64_t aLocal, const std::vector<fb::TValor>& aLinha) {
  const TTabelaCopia& t = TabelasCopia.at(aIndice);
  const TTabelaLocal& p = TabelasLocais.at(aPolitica);
  const auto nomes = NomesDasColunas(t.Nome);
  std::string atribuicoes, condicoes;
  std::vector<std::size_t> usadas;
  for (std::size_t i = 0; i < nomes.size() && i < aLinha.size(); ++i) {
    // The twin has different codes on the two sides, so CODIGO is not assigned.
    if (IguaisSemCaixa(nomes[i], "CODIGO")) continue;
    const std::string c = Aspas(nomes[i]), par = ":P" + std::to_string(i);
    atribuicoes += (atribuicoes.empty() ? "" : ", ") + c + " = " + par;
    // "is distinct from" also compares nulls. A row that already has the server's values is not
    // touched, so it is not reported as changed.
    condicoes += (condicoes.empty() ? "" : " or ") + c + " is distinct from " + par;
    usadas.push_back(i);
  }
  if (usadas.empty()) return false;
  auto& q = Comando(A.Copia, &Escrita(),
                    "update " + Aspas(t.Nome) + " set " + atribuicoes + " where CODIGO = :L and (" + condicoes +
                        ") and " + kSemDiario);
  // Parameters are set by name because each one appears twice, in the assignment and in the
  // comparison. Their numbers follow the column positions, leaving a gap at CODIGO.
  for (auto i : usadas) q.Definir("P" + std::to_string(i), TraduzirReferencia(aLinha[i], p.Referencias, nomes[i]));
  q.Definir("L", fb::TValor(aLocal));
  q.Definir("T_", fb::TValor(t.Nome));
  q.Definir("K_", fb::TValor(std::to_string(aLocal)));
  const std::int64_t n = q.Executar(true);
  if (n > 0) return true;
  // No row updated means either that the values were equal or that the journal blocked the write.
  // Only the second case needs another try, so the journal is asked which it was.
  if (LinhaComDiario(t.Nome, TChave::DoNumero(aLocal))) {
    E.R3Gemeas[ChaveGemea(t.Nome, Numero(aChave))] = aLocal;
    Devolver(aIndice, aChave);
  }
  return false;
}

// Cuts the link between a local row and a server code that is gone, without deleting the map row.
// The code is stored negated, so 57 becomes -57: it matches no later server row, and ContarGemeas
// counts it as gone from the server.
void TDescidaArmada::DesligarGemea(const std::string& aTabela, const std::string& aMotivo, std::int64_t aServidor,
                                   std::int64_t aLocal) {
  std::int64_t n = 0;
  {
    // The map lives on the server and A.Leitura is used for reading, so this write has a
    // transaction of its own. The caches are changed only after it commits.
    fb::TTransacao tx(A.Servidor);
    try {
      fb::TComando q(A.Servidor, &tx,
                     "update SYNC_SUBIDA_MAPA set CODIGO_SERVIDOR = :M where NO_ID = :N and COPIA = :C and TABELA = "
                     ":T and CODIGO_LOCAL = :L and CODIGO_SERVIDOR = :S");
      q.Definir("M", fb::TValor(-aServidor));
      q.Definir("N", fb::TValor(A.NoId));
      q.Definir("C", fb::TValor(E.CopiaId));
      q.Definir("T", fb::TValor(aTabela));
      q.Definir("L", fb::TValor(aLocal));
      // The old code is part of the condition: a map row that has meanwhile moved to another code
      // is left as it is, and n stays 0.
      q.Definir("S", fb::TValor(aServidor));
      n = q.Executar(true);
      tx.Commit();
    } catch (...) {
      RollbackQuieto(tx);
      throw;
    }
  }
  const std::string k = ChaveGemea(aTabela, aServidor);
  // The rest of the pass must see the code as having no twin. Zero in MapaReverso also prevents a
  // new query for it.
  E.MapaReverso[k] = 0;
  E.MapaInfo.erase(k);
  E.R3Gemeas.erase(k);
  // The callback is optional and runs whether or not a map row was changed.
  if (A.LiberarSubida) A.LiberarSubida();
  if (n == 0)
    LogAviso(kOrigem, "gemea apagada no servidor",
             fmt::format("{} {} (no servidor, {}) {}, e a linha do mapa ja nao estava nesse codigo: nada a marcar; a "
                         "linha do caixa fica na copia",
                         aTabela, aLocal, aServidor, aMotivo));
  else
    LogAviso(kOrigem, "gemea apagada no servidor",
             fmt::format("{} {} (no servidor, {}) {}: o mapa dela passa a apontar para fora do servidor ({}) -- o "
                         "codigo de la, que o servidor pode dar a outra linha, nao desce mais por cima dela nem "
                         "recebe a subida; a linha do caixa fica na copia",
                         aTabela, aLocal, aServidor, aMotivo, -aServidor));
}

// ---- deleted twins --------------------------------------------------------

void TDescidaArmada::RegistroLido(std::int64_t aId, const std::string& aTabela, const TChave& aChave,
                                  const std::string& aOperacao, std::int64_t aVersao) {
  RegistrarApagada(aId, aTabela, aChave, aOperacao, aVersao);
}

// Collects log entries for numbered twin tables while the log is read; the decision waits for
// VerificarApagadas. Entries that are not deletions are kept too, because one of them may be the
// upload's own and is needed to place the deletion before or after it.
void TDescidaArmada::RegistrarApagada(std::int64_t aId, const std::string& aTabela, const TChave& aChave,
                                      const std::string& aOperacao, std::int64_t aVersao) {
  const std::int32_t i = IndiceDoRegistro(aTabela);
  if (i < 0) return;
  const std::string& t = TabelasCopia[i].Nome;
  if (!GemeaNumerada(t)) return;
  const std::int64_t v = Numero(aChave);
  if (!CodigoDoServidor(v)) return;
  const std::string k = ChaveGemea(t, v);
  FDoRegistro[k] = {t, v};
  FEntradas[k].push_back({aId, aVersao});
  if (IguaisSemCaixa(Aparar(aOperacao), "D")) {
    // The latest deletion of the code is the one that counts. A new entry starts at 0.
    auto& d = FApagadas[k];
    d = std::max(d, aId);
  }
}

void TDescidaArmada::ConferirGemeasApagadas() { VerificarApagadas(); }

// Decides whether a deletion seen in the log hit the twin the map points at now. It depends on
// RegistrarApagada having seen the log entries first.
void TDescidaArmada::VerificarApagadas() {
  if (FApagadas.empty()) return;
  try {
    std::map<std::string, std::vector<std::int64_t>> porTabela;
    for (const auto& [k, id] : FApagadas) porTabela[FDoRegistro[k].first].push_back(FDoRegistro[k].second);
    // Resolves all deleted codes by batch, so that CodigoDaGemea in the loop below answers from
    // the cache.
    for (const auto& [t, codigos] : porTabela) ConsultarMapaEmLote(t, codigos);
    for (const auto& [k, idApagada] : FApagadas) {
      const auto& [t, s] = FDoRegistro[k];
      std::int64_t l = 0;
      if (!CodigoDaGemea(t, s, l)) continue;
      auto info = E.MapaInfo.find(k);
      // Without the map row's version, the deletion cannot be placed in relation to the upload.
      if (info == E.MapaInfo.end()) continue;
      const auto [seq, versao] = info->second;
      // The upload's own log entry is the one its server transaction wrote.
      std::int64_t daSubida = -1;
      // The map row's version is the number of the transaction that wrote it, so a log entry with
      // the same number came from that upload. The greatest such id is kept.
      for (const auto& [id, v] : FEntradas[k])
        if (v == versao) daSubida = std::max(daSubida, id);
      // A server code can be used again. If the upload's entry has id 52, a deletion with id 40
      // belongs to an earlier row and is ignored, while one with id 60 hit this twin. If the
      // upload's entry was not seen, the deletion is taken as valid.
      if (daSubida >= 0 && idApagada < daSubida) continue;
      // When the copy itself deleted the row after uploading it, the deletion on the server is
      // that one arriving back, and there is no local row to detach.
      if (!ApagadaPelaCopia(t, seq, l)) DesligarGemea(t, "apagada no servidor", s, l);
    }
  } catch (const std::exception& e) {
    // A lost server is passed on with FApagadas intact. Other errors are logged, and the deletions
    // collected so far are dropped below.
    if (ServidorFora(e)) throw;
    LogErro(kOrigem, "gemea apagada no servidor", TextoDaExcecao(e));
  }
  // Only the deletions are dropped. FEntradas and FDoRegistro stay, so a deletion read later can
  // still be compared with entries seen before it.
  FApagadas.clear();
}

// ---- merges by policy -----------------------------------------------------

void TDescidaArmada::MesclarLinha(std::int32_t aIndice, const TChave& aChave,
                                  const std::vector<fb::TValor>& aLinha, fb::TTransacao& aNaCopia,
                                  const std::function<void()>& aGravarNormal) {
  MesclarArmada(aIndice, aChave, aLinha, aNaCopia, aGravarNormal);
}

// Writes a server row into the copy column by column, as the table's policy says. When there is
// nothing to merge with, aGravarNormal does the plain write. Everything runs inside aNaCopia,
// which the caller commits.
void TDescidaArmada::MesclarArmada(std::int32_t aIndice, const TChave& aChave,
                                   const std::vector<fb::TValor>& aLinha, fb::TTransacao& aNaCopia,
                                   const std::function<void()>& aGravarNormal) {
  const TTabelaCopia& t = TabelasCopia.at(aIndice);
  const TTabelaLocal* p = Politica(t.Nome);
  // These tables have no column rules here and take the plain write, apart from VENDAS_TERMINAIS,
  // where the row of this very computer needs care.
  if (!p || p->Destino == dlSobe || p->Destino == dlDerivada || p->Destino == dlSoLocal) {
    if (IguaisSemCaixa(t.Nome, "VENDAS_TERMINAIS"))
      MesclarTerminal(aLinha, aNaCopia, aGravarNormal);
    else
      aGravarNormal();
    return;
  }
  const auto nomes = NomesDasColunas(t.Nome);
  const auto& chaves = A.Tabelas.ChavesDaTabela(t.Nome);
  std::string kc;
  std::vector<std::pair<std::string, std::size_t>> parametrosK;
  for (std::size_t j = 0; j < chaves.size(); ++j) {
    std::size_t pos = nomes.size();
    for (std::size_t i = 0; i < nomes.size(); ++i)
      if (IguaisSemCaixa(nomes[i], chaves[j])) pos = i;
    // A key column missing from the row makes it impossible to find the copy's row, so the plain
    // write takes over. The starting value of pos, the column count, ends up here as well when the
    // row has no more values than columns.
    if (pos >= aLinha.size()) {
      aGravarNormal();
      return;
    }
    kc += (kc.empty() ? "" : " and ") + Aspas(chaves[j]) + " = :K" + std::to_string(j);
    parametrosK.push_back({"K" + std::to_string(j), pos});
  }
  if (kc.empty()) {
    aGravarNormal();
    return;
  }
  {
    auto& q = Comando(A.Copia, &aNaCopia, "select count(*) from " + Aspas(t.Nome) + " where " + kc);
    for (const auto& [nome, pos] : parametrosK) q.Definir(nome, aLinha[pos]);
    q.Executar(false);
    // No row in the copy yet, so there is nothing to preserve and the plain write inserts it.
    if (q.Campo(std::size_t{0}).ComoInt64() == 0) {
      aGravarNormal();
      return;
    }
  }
  // Under these two policies the server's row replaces the copy's, so a journaled row is left
  // alone and tried again later. The other policies merge even then, because their expressions
  // take the copy's side into account.
  const bool toma = p->Destino == dlToma || p->Destino == dlUltimo;
  std::string atribuicoes, condicoes;
  std::vector<std::size_t> usadas;
  for (std::size_t i = 0; i < nomes.size() && i < aLinha.size(); ++i) {
    bool chave = false;
    for (const auto& c : chaves) chave = chave || IguaisSemCaixa(c, nomes[i]);
    if (chave) continue;
    const std::string c = Aspas(nomes[i]), par = ":P" + std::to_string(i);
    std::string a, cond;
    if (p->Destino == dlMaximo && NaLista(p->Colunas, nomes[i])) {
      // MAXVALUE gives null if one argument is null, hence the coalesce on both. A counter at 120
      // in the copy stays at 120 when the server sends 115, and its condition is then false, so
      // this column alone does not cause a write.
      a = c + " = maxvalue(coalesce(" + c + ", 0), coalesce(" + par + ", 0))";
      cond = "coalesce(" + c + ", 0) < coalesce(" + par + ", 0)";
    } else {
      std::string v = par;
      // The server's figure does not include what the copy has not uploaded, so the pending deltas
      // are added back. With 100 from the server and pending deltas of -3 and -2, the copy gets
      // 95. Without this, a download would undo the local movements until their upload.
      if ((p->Destino == dlSoma && NaLista(p->Colunas, nomes[i])) ||
          (p->Destino == dlUltimo && NaLista(p->Soma, nomes[i])))
        v = "cast(" + par +
            " as numeric(18,6)) + coalesce((select sum(s.DELTA) from SYNC_LOCAL_TX x join SYNC_LOCAL_SOMA s on "
            "s.TX_ID = x.ID where x.ESTADO in ('P', 'C') and s.TABELA = :T_ and s.CHAVE = :K_ and s.COLUNA = " +
            TextoSql(nomes[i]) + "), 0)";
      a = c + " = " + v;
      // Compares with the same full expression that is assigned, deltas included, so a balance
      // already right is not rewritten.
      cond = c + " is distinct from " + v;
    }
    atribuicoes += (atribuicoes.empty() ? "" : ", ") + a;
    condicoes += (condicoes.empty() ? "" : " or ") + cond;
    usadas.push_back(i);
  }
  if (usadas.empty()) return;
  std::string sql = "update " + Aspas(t.Nome) + " set " + atribuicoes + " where " + kc + " and (" + condicoes + ")";
  if (toma) sql += std::string(" and ") + kSemDiario;
  auto& q = Comando(A.Copia, &aNaCopia, sql);
  for (auto i : usadas) q.Definir("P" + std::to_string(i), TraduzirReferencia(aLinha[i], p->Referencias, nomes[i]));
  for (const auto& [nome, pos] : parametrosK) q.Definir(nome, aLinha[pos]);
  // T_ and K_ appear only when the statement has a delta sum or the journal condition, so their
  // presence is tested before they are bound.
  if (q.TemParametro("T_")) q.Definir("T_", fb::TValor(t.Nome));
  if (q.TemParametro("K_")) q.Definir("K_", fb::TValor(aChave.Texto()));
  const std::int64_t n = q.Executar(true);
  // Zero rows may just mean equal values. The key goes back only if the journal is what stopped
  // the write.
  if (toma && n == 0 && LinhaComDiario(t.Nome, aChave)) Devolver(aIndice, aChave);
}

// For the row of this computer, CONTINGENCIA and EMPRESA_ATIVA are the copy's to decide: they are
// read first, the server's row is written, and then they are put back. Rows of other terminals are
// written as they come.
void TDescidaArmada::MesclarTerminal(const std::vector<fb::TValor>& aLinha, fb::TTransacao& aNaCopia,
                                     const std::function<void()>& aGravarNormal) {
  const auto nomes = NomesDasColunas("VENDAS_TERMINAIS");
  fb::TValor nome;
  std::vector<std::string> guardadas;
  for (std::size_t i = 0; i < nomes.size() && i < aLinha.size(); ++i) {
    if (IguaisSemCaixa(nomes[i], "NOME")) nome = aLinha[i];
    if (IguaisSemCaixa(nomes[i], "CONTINGENCIA") || IguaisSemCaixa(nomes[i], "EMPRESA_ATIVA"))
      guardadas.push_back(nomes[i]);
  }
  // Names are compared without outer blanks or case. An empty computer name matches no row.
  const bool propria =
      !nome.EhNulo() && IguaisSemCaixa(Aparar(nome.ComoTexto()), Aparar(A.Computador)) && !A.Computador.empty();
  if (!propria || guardadas.empty()) {
    aGravarNormal();
    return;
  }
  std::string lista;
  for (const auto& g : guardadas) lista += (lista.empty() ? "" : ", ") + Aspas(g);
  std::vector<fb::TValor> antes;
  {
    auto& q = Comando(A.Copia, &aNaCopia, "select " + lista + " from VENDAS_TERMINAIS where NOME = :N");
    q.Definir("N", nome);
    q.Abrir();
    // Has to happen before aGravarNormal, which overwrites these columns.
    if (q.Proximo()) antes = q.Linha();
    q.Fechar();
  }
  aGravarNormal();
  // The copy had no such row, so the server's values stand.
  if (antes.empty()) return;
  std::string sets;
  for (std::size_t i = 0; i < guardadas.size(); ++i)
    sets += (i ? ", " : "") + Aspas(guardadas[i]) + " = :L" + std::to_string(i);
  auto& u = Comando(A.Copia, &aNaCopia, "update VENDAS_TERMINAIS set " + sets + " where NOME = :N");
  // antes was selected in the order of guardadas, so the two share the same index.
  for (std::size_t i = 0; i < guardadas.size(); ++i) u.Definir("L" + std::to_string(i), antes[i]);
  u.Definir("N", nome);
  u.Executar(false);
}

// ---- balances -------------------------------------------------------------

bool TDescidaArmada::ClientePendente(std::int32_t aIndice, std::int32_t aCliente) {
  // Form of ClientesPresos for a single client. A client of zero or less is not pending and costs
  // no query.
  return aCliente > 0 && ClientesPresos(aIndice, {aCliente}).count(aCliente) > 0;
}

bool TDescidaArmada::AceitaGrupo(std::int32_t aIndice) {
  return TabelasCopia.at(aIndice).Classe == ccSaldo;
}

// Splits the clients into those whose balances can be written now, returned in the order given,
// and those held by the journal, which go back to the queue one key each.
std::vector<std::int32_t> TDescidaArmada::ClientesLivres(std::int32_t aIndice,
                                                         const std::vector<std::int32_t>& aClientes) {
  const TTabelaCopia& t = TabelasCopia.at(aIndice);
  const TTabelaLocal* p = Politica(t.Nome);
  const bool toma = p && (p->Destino == dlToma || p->Destino == dlUltimo);
  std::vector<std::int32_t> aPerguntar;
  std::set<std::int32_t> presos;
  // The in-memory checks come first, so only the clients they leave open are passed to
  // ClientesPresos.
  for (auto c : aClientes)
    if (E.ClientesPendentes.count(c) || (toma && PendenteNaCopia(t.Nome, TChave::DoNumero(c))))
      presos.insert(c);
    else
      aPerguntar.push_back(c);
  presos.merge(ClientesPresos(aIndice, aPerguntar));
  std::vector<std::int32_t> livres;
  for (auto c : aClientes)
    if (presos.count(c))
      Devolver(aIndice, TChave::DoNumero(c));
    else
      livres.push_back(c);
  return livres;
}

// Finds clients whose synthesized balance rows, the ones with negative codes, are in the journal
// snapshot. These rows are journaled under their own code, so the client has to be read from the
// table.
std::set<std::int32_t> TDescidaArmada::ClientesPresos(std::int32_t aIndice,
                                                      const std::vector<std::int32_t>& aClientes) {
  const TTabelaCopia& t = TabelasCopia.at(aIndice);
  std::set<std::int32_t> presos;
  std::vector<std::int64_t> aPerguntar;
  for (auto c : aClientes)
    if (c > 0) aPerguntar.push_back(c);
  // The clients' synthesized rows with journaled changes (only when the
  // table has any journaled key at all).
  const std::string prefixo = ChavePendente(t.Nome, "");
  auto p0 = E.PendentesCopia.lower_bound(prefixo);
  // An entry at the lower bound that starts with the prefix proves the table has a journaled key.
  // When there is none, the query is skipped altogether.
  const bool algum = p0 != E.PendentesCopia.end() && p0->compare(0, prefixo.size(), prefixo) == 0;
  if (algum && !aPerguntar.empty()) {
    for (const auto& lista : EmListas(aPerguntar, kTextoDaLista)) {
      fb::TComando q(A.Copia, nullptr,
                     "select " + Aspas(t.ColunaCliente) + ", CODIGO from " + Aspas(t.Nome) + " where " +
                         Aspas(t.ColunaCliente) + " in (" + Numeros(lista) + ") and CODIGO < 0");
      q.Abrir();
      while (q.Proximo())
        if (PendenteNaCopia(t.Nome, TChave(q.Campo(std::size_t{1}).ComoTexto())))
          presos.insert(q.Campo(std::size_t{0}).ComoInt32());
    }
  }
  return presos;
}

void TDescidaArmada::DepoisDoSaldo(std::int32_t aIndice, std::int32_t aCliente) {
  AcertarSaldoGemeas(aIndice, {aCliente});
}

void TDescidaArmada::DepoisDosSaldos(std::int32_t aIndice, const std::vector<std::int32_t>& aClientes) {
  AcertarSaldoGemeas(aIndice, aClientes);
}

// After a client's balance is written, the copy's own balance rows for that client take the values
// of their twins. Rows are found in the copy, matched through the map on the server, and written
// back under their local codes.
void TDescidaArmada::AcertarSaldoGemeas(std::int32_t aIndice, const std::vector<std::int32_t>& aClientes) {
  const TTabelaCopia& t = TabelasCopia.at(aIndice);
  std::vector<std::string> colunas;
  // The client column is left out because it is compared with the twin's, not copied from it.
  for (const auto& c : SepararLista(t.ColunasSintese))
    if (!IguaisSemCaixa(c, t.ColunaCliente)) colunas.push_back(c);
  if (colunas.empty() || aClientes.empty()) return;
  std::vector<std::int64_t> clientes;
  for (auto c : aClientes)
    if (c > 0) clientes.push_back(c);
  // The copy's own rows of these clients (local code -> client), not journaled.
  std::map<std::int64_t, std::int64_t> locais;
  for (const auto& lista : EmListas(clientes, kTextoDaLista)) {
    fb::TComando q(A.Copia, nullptr,
                   "select CODIGO, " + Aspas(t.ColunaCliente) + " from " + Aspas(t.Nome) + " where " +
                       Aspas(t.ColunaCliente) + " in (" + Numeros(lista) + ") and CODIGO >= " +
                       std::to_string(kPrimeiroCodigoLocal));
    q.Abrir();
    while (q.Proximo()) {
      const std::int64_t codigo = q.Campo(std::size_t{0}).ComoInt64();
      // Journaled rows are skipped: their values have not reached the server, so the twin's would
      // be older.
      if (!PendenteNaCopia(t.Nome, TChave::DoNumero(codigo))) locais[codigo] = q.Campo(std::size_t{1}).ComoInt64();
    }
  }
  if (locais.empty()) return;
  std::vector<std::int64_t> codigos;
  for (const auto& [c, cliente] : locais) codigos.push_back(c);

  std::string lista;
  for (const auto& c : colunas) lista += ", t." + Aspas(c);
  struct TAcerto {
    std::int64_t Local = 0, Servidor = 0;
    bool Fora = false;
    std::vector<fb::TValor> Valores;
  };
  std::vector<TAcerto> acertos;
  try {
    for (const auto& grupo : EmListas(codigos, kTextoDaLista)) {
      // The twin's client is compared here, so one query serves many clients.
      fb::TComando q(A.Servidor, &A.Leitura,
                     "select m.CODIGO_LOCAL, m.CODIGO_SERVIDOR, t.CODIGO, t." + Aspas(t.ColunaCliente) + lista +
                         " from SYNC_SUBIDA_MAPA m left join " + Aspas(t.Nome) +
                         " t on t.CODIGO = m.CODIGO_SERVIDOR where m.NO_ID = :N and m.COPIA = :P and m.TABELA = :T "
                         "and m.CODIGO_LOCAL in (" + Numeros(grupo) + ")");
      q.Definir("N", fb::TValor(A.NoId));
      q.Definir("P", fb::TValor(E.CopiaId));
      q.Definir("T", fb::TValor(t.Nome));
      q.Abrir();
      while (q.Proximo()) {
        TAcerto a;
        a.Local = q.Campo(std::size_t{0}).ComoInt64();
        a.Servidor = q.Campo(std::size_t{1}).EhNulo() ? 0 : q.Campo(std::size_t{1}).ComoInt64();
        const auto& cliente = q.Campo(std::size_t{3});
        // With the left join, a null t.CODIGO means that the twin is gone, which includes map
        // entries holding a negated code. A twin now under another client is refused too. Local
        // rows absent from the map return nothing and stay as they are.
        a.Fora = q.Campo(std::size_t{2}).EhNulo() || cliente.EhNulo() || cliente.ComoInt64() != locais[a.Local];
        // The four fixed columns come first in the select, so the balance columns start at 4.
        for (std::size_t i = 0; i < colunas.size(); ++i) a.Valores.push_back(q.Campo(4 + i));
        acertos.push_back(std::move(a));
      }
    }
  } catch (...) {
    DesfazerLeitura(A.Leitura);
    throw;
  }
  // All the server's values are held in acertos by now, so its read ends before the copy is
  // written.
  A.Leitura.Commit();

  std::string sets, conds;
  for (std::size_t i = 0; i < colunas.size(); ++i) {
    sets += (i ? ", " : "") + Aspas(colunas[i]) + " = :S" + std::to_string(i);
    conds += (i ? " or " : "") + Aspas(colunas[i]) + " is distinct from :S" + std::to_string(i);
  }
  // All the corrections of this call share one transaction: a failure undoes them together.
  fb::TTransacao& tx = Escrita();
  try {
    // Like every write of these rules, the row is left alone when the
    // cash register journaled it meanwhile.
    auto& u = Comando(A.Copia, &tx,
                      "update " + Aspas(t.Nome) + " set " + sets + " where CODIGO = :L_ and (" + conds + ") and " +
                          kSemDiario);
    for (const auto& a : acertos) {
      if (a.Fora) {
        LogAviso(kOrigem, "saldo: linha do caixa fora do servidor",
                 fmt::format("{} {} (la, {}): fica na copia", t.Nome, a.Local, a.Servidor));
        continue;
      }
      for (std::size_t i = 0; i < a.Valores.size(); ++i) u.Definir("S" + std::to_string(i), a.Valores[i]);
      u.Definir("L_", fb::TValor(a.Local));
      u.Definir("T_", fb::TValor(t.Nome));
      u.Definir("K_", fb::TValor(std::to_string(a.Local)));
      u.Executar(false);
    }
    tx.Commit();
  } catch (...) {
    RollbackQuieto(tx);
    throw;
  }
}

// ---- a manager's discard --------------------------------------------------

void TDescidaArmada::ContarGemeas(const std::string& aTabela, const std::vector<std::int64_t>& aCodigos,
                                  const std::string& aCopia, std::int32_t& aNunca, std::int32_t& aFora) {
  // Sorts local codes by what the map says. One that is absent counts in aNunca, one mapped to
  // null, zero or a negated code such as -57 counts in aFora, and one mapped to 57 puts key 57
  // back in the queue. Both counters are reset here, so callers add up the results of several
  // calls.
  aNunca = aFora = 0;
  const std::int32_t indice = IndiceCatalogo(aTabela);
  // Uses a transaction of its own, so that A.Leitura is not involved and can be in any state when
  // this is called.
  fb::TTransacao tx(A.Servidor, fb::TOpcoesTransacao{fb::TIsolamento::tiLeituraConfirmada, true});
  try {
    for (std::size_t de = 0; de < aCodigos.size(); de += kPorConsulta) {
      const std::vector<std::int64_t> grupo(aCodigos.begin() + de,
                                            aCodigos.begin() + std::min(aCodigos.size(), de + kPorConsulta));
      std::map<std::int64_t, std::int64_t> mapa;
      fb::TComando q(A.Servidor, &tx,
                     "select CODIGO_LOCAL, CODIGO_SERVIDOR from SYNC_SUBIDA_MAPA where NO_ID = :N and COPIA = :C and "
                     "TABELA = :T and CODIGO_LOCAL in (" + Numeros(grupo) + ")");
      q.Definir("N", fb::TValor(A.NoId));
      q.Definir("C", fb::TValor(aCopia));
      q.Definir("T", fb::TValor(aTabela));
      q.Abrir();
      while (q.Proximo())
        mapa[q.Campo(std::size_t{0}).ComoInt64()] =
            q.Campo(std::size_t{1}).EhNulo() ? 0 : q.Campo(std::size_t{1}).ComoInt64();
      for (auto c : grupo) {
        auto i = mapa.find(c);
        if (i == mapa.end())
          ++aNunca;
        else if (i->second <= 0)
          ++aFora;
        else
          Devolver(indice, TChave::DoNumero(i->second));
      }
    }
    tx.Commit();
  } catch (...) {
    RollbackQuieto(tx);
    throw;
  }
}

// After a journaled transaction is discarded, the rows it touched are queued so that the server's
// state comes down again. The journal lines of that UUID must still exist when this runs. aCopia
// names the copy whose map is read, which need not be E.CopiaId.
void TDescidaArmada::DescartarGemeas(const std::string& aUuid, const std::string& aCopia) {
  std::map<std::string, std::vector<std::int64_t>> porTabela;
  {
    fb::TComando q(A.Copia, nullptr,
                   "select distinct l.TABELA, l.CHAVE from SYNC_LOCAL_TX x join SYNC_LOCAL_LINHA l on l.TX_ID = x.ID "
                   "where x.UUID = :U");
    q.Definir("U", fb::TValor(aUuid));
    q.Abrir();
    while (q.Proximo()) {
      const std::string tabela = Aparar(q.Campo(std::size_t{0}).ComoTexto());
      const TChave chave(q.Campo(std::size_t{1}).EhNulo() ? std::string() : q.Campo(std::size_t{1}).ComoTexto());
      const std::int32_t i = IndiceCatalogo(tabela);
      if (i < 0) continue;
      const std::int64_t v = Numero(chave);
      // A local code means nothing as a server key, so these are gathered by table for
      // ContarGemeas to translate. Other keys are the same on both sides and are queued directly.
      if (TabelaDeGemeas(TabelasCopia[i].Nome) && CodigoDaCopia(v))
        porTabela[TabelasCopia[i].Nome].push_back(v);
      else
        Devolver(i, chave);
    }
  }
  std::int32_t nunca = 0, fora = 0;
  for (const auto& [tabela, codigos] : porTabela) {
    std::int32_t n = 0, f = 0;
    ContarGemeas(tabela, codigos, aCopia, n, f);
    nunca += n;
    fora += f;
  }
  // These rows have no server row to restore them from, so the log tells how many keep the
  // discarded values.
  if (nunca + fora > 0)
    LogAviso(kOrigem, "descarte do gerente",
             fmt::format("transacao {}: {} linha(s) que nunca subiram (o servidor nao tem a gemea delas) e {} cuja "
                         "gemea saiu do servidor ficam na copia como o caixa as deixou",
                         aUuid, nunca, fora));
}

}  // namespace corvane
