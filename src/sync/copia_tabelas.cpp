/*
 * Moves table rows from the server into the copy: it works out which columns both sides share,
 * selects them with the table's own filters and writes them in batches. CopiarTabela and
 * GravarLinhas meet in Gravar, which may read ahead on a second thread and hands the rows to
 * TEscritaEmLote; balance tables are instead computed by a query on the server and stored under
 * negative codes. Columns, keys and existence, once found, are remembered in FMemoria. Writes join
 * the caller's copy transaction when one is given and otherwise run in one of their own. Free
 * functions create, switch off and rebuild the copy's indexes.
 */
#include "sync/copia_tabelas.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <set>
#include <thread>

#include "copy/catalogo.h"
#include "copy/colunas.h"
#include "copy/diario.h"
#include "copy/politica.h"
#include "support/sql_texto.h"
#include "support/texto.h"
#include "fb/comando.h"
#include "fb/conexao.h"
#include "fb/erro.h"
#include "fb/transacao.h"
#include "support/log_operacao.h"
#include "sync/na_leitura.h"

namespace corvane {

namespace {
constexpr const char* kOrigem = "Corvane";

// A batch is kept well under the engine's limit on the size of one message.
constexpr std::int64_t kBytesPorIda = 48000;
// Fewer rows than this, left at the end of a table, go one statement each.
constexpr std::size_t kMenorLote = 16;
// Blobs up to this many bytes come from the server as text in the row.
constexpr int kBlobEmLinha = 500;
// RDB$CHARACTER_SET_ID of UTF8.
constexpr std::int32_t kCharsetUtf8Id = 4;

// What a parameter of this field type may take in the message the client
// sends (texts travel as UTF-8 varchars rounded up to a power of two).
std::int64_t BytesDoParametro(std::int16_t aTipo, std::int32_t aTamanho) {
  // The estimate for a text doubles its byte length to cover the rounding up, plus 8: a varchar of
  // 100 bytes counts 208. Every other type counts a flat 16.
  switch (aTipo) {
    case 14:
    case 37:
      return 2 * static_cast<std::int64_t>(std::max(aTamanho, 1)) + 8;
    case 261:
      return 16;
    default:
      return 16;
  }
}

std::int64_t ValorInteiro(const fb::TValor& aValor, std::int64_t aNulo) {
  return aValor.EhNulo() ? aNulo : aValor.ComoInt64();
}

// Runs aEscrever in aDada when given; otherwise in a transaction of the copy's
// own (aPropria true), committed when aEscrever returns and rolled back when it
// throws.
template <class F>
std::int64_t NaCopia(fb::TConexao& aCopia, fb::TTransacao* aDada, F&& aEscrever) {
  // Stays empty when the caller gave a transaction; that is what the commit, the rollback and the
  // flag passed to aEscrever go by.
  std::unique_ptr<fb::TTransacao> propria;
  if (!aDada) propria = std::make_unique<fb::TTransacao>(aCopia);
  fb::TTransacao& tx = aDada ? *aDada : *propria;
  try {
    const std::int64_t linhas = aEscrever(tx, propria != nullptr);
    if (propria) tx.Commit();
    return linhas;
  } catch (...) {
    // A transaction given by the caller is left as it is: the rethrown error lets the caller undo
    // it together with its other work.
    if (propria) {
      RollbackQuieto(tx);
    }
    throw;
  }
}

// The first field of the first row (null when there is none), asked in
// aLeitura as NaLeitura does.
fb::TValor PrimeiroValor(fb::TConexao& aServidor, fb::TTransacao& aLeitura, const std::string& aSql) {
  fb::TValor v;
  NaLeitura(aLeitura, [&] {
    fb::TComando q(aServidor, &aLeitura, aSql);
    q.Abrir();
    // Taken into v, outside the lambda, before the query closes. With no row v keeps its initial
    // null, so no row and a null field look the same to the caller.
    if (q.Proximo()) v = q.Campo(std::size_t{0});
    q.Fechar();
  });
  return v;
}

// The rows of an open server query, read ahead on a thread of its own in
// blocks, while the owner writes the blocks already read: the server's
// fetches and blob reads no longer wait for the copy's writes, nor these for
// them. At most kBlocosAdiante blocks wait, so memory stays that of a few
// batches. Only this object's thread touches the query (and its connection)
// until the object is gone; its destructor stops the reading and waits for
// the fetch under way.
class TLeituraAdiante {
 public:
  static constexpr std::size_t kLinhasPorBloco = 128;
  static constexpr std::size_t kBlocosAdiante = 4;
  using TBloco = std::vector<std::vector<fb::TValor>>;

  explicit TLeituraAdiante(fb::TComando& aOrigem) : FOrigem(aOrigem), FLeitor([this] { Ler(); }) {}
  ~TLeituraAdiante() {
    {
      // Set under the lock so that the reader cannot test its wait condition, miss this change and
      // then sleep through the notification.
      std::lock_guard<std::mutex> t(FTrava);
      FParar = true;
    }
    FMudou.notify_all();
    FLeitor.join();
  }
  TLeituraAdiante(const TLeituraAdiante&) = delete;
  TLeituraAdiante& operator=(const TLeituraAdiante&) = delete;

  // The next block in aBloco; false at the end. A failure of the reading is
  // raised here, after the blocks read before it.
  bool Proximo(TBloco& aBloco) {
    std::unique_lock<std::mutex> t(FTrava);
    // Wakes for a block or for the end. Blocks still queued are handed out first even when FFim is
    // set, so the end or the error shows only once the queue is empty.
    FMudou.wait(t, [this] { return !FFila.empty() || FFim; });
    if (FFila.empty()) {
      if (FErro) std::rethrow_exception(FErro);
      return false;
    }
    aBloco = std::move(FFila.front());
    FFila.pop_front();
    t.unlock();
    // The reader may be asleep because the queue was full; taking a block made room for one more.
    FMudou.notify_all();
    return true;
  }

 private:
  void Ler() {
    try {
      for (;;) {
        {
          // The lock covers just the wait, not the fetching below, so the owner can take blocks
          // while the server answers. With 4 blocks queued, one in the owner's hands and one read
          // ahead of the next wait at most, memory stays at a few hundred rows.
          std::unique_lock<std::mutex> t(FTrava);
          FMudou.wait(t, [this] { return FParar || FFila.size() < kBlocosAdiante; });
          if (FParar) return;
        }
        TBloco bloco;
        bloco.reserve(kLinhasPorBloco);
        bool fim = false;
        while (bloco.size() < kLinhasPorBloco) {
          if (!FOrigem.Proximo()) {
            fim = true;
            break;
          }
          bloco.push_back(FOrigem.Linha());
        }
        {
          std::lock_guard<std::mutex> t(FTrava);
          // The last block may be short or empty. 300 rows give blocks of 128, 128 and 44; 256
          // rows give two full ones and then an empty one, which is not queued but still brings
          // the end.
          if (!bloco.empty()) FFila.push_back(std::move(bloco));
          FFim = fim;
        }
        FMudou.notify_all();
        if (fim) return;
      }
    } catch (...) {
      {
        // The rows of the block being filled are dropped with it. The error is stored for Proximo
        // to raise on the owner's thread, since an exception leaving a thread's function would end
        // the program.
        std::lock_guard<std::mutex> t(FTrava);
        FErro = std::current_exception();
        FFim = true;
      }
      FMudou.notify_all();
    }
  }

  fb::TComando& FOrigem;
  std::mutex FTrava;
  std::condition_variable FMudou;
  std::deque<TBloco> FFila;  // guarded by FTrava, as are the three below
  bool FFim = false;
  bool FParar = false;
  std::exception_ptr FErro;
  std::thread FLeitor;  // last: starts once the fields above exist
};

}  // namespace

TCopiaDeTabelas::TCopiaDeTabelas(fb::TConexao& aServidor, fb::TTransacao& aLeitura,
                                 fb::TConexao& aCopia, TMemoriaDaCopia& aMemoria)
    : FServidor(aServidor), FLeitura(aLeitura), FCopia(aCopia), FMemoria(aMemoria) {}

// Gives 0 both for a null and for a query without rows.
std::int64_t TCopiaDeTabelas::ValorNoServidor(const std::string& aSql) {
  return ValorInteiro(PrimeiroValor(FServidor, FLeitura, aSql), 0);
}

// Keeps the copy's columns that the server also has under the same name, and remembers the list by
// table. Its order matters: the select list and the insert parameters are both built from it, so
// values are matched by position.
const std::vector<TColuna>& TCopiaDeTabelas::ColunasDaCopia(const std::string& aTabela) {
  auto achou = FMemoria.Colunas.find(aTabela);
  if (achou != FMemoria.Colunas.end()) return achou->second;

  std::int32_t i = IndiceCatalogo(aTabela);
  const std::string excluir = i >= 0 ? TabelasCopia[i].Excluir : std::string();

  std::set<std::string> noServidor;
  NaLeitura(FLeitura, [&] {
    for (auto& c : ColunasDaTabela(FServidor, aTabela, &FLeitura)) noServidor.insert(std::move(c.Nome));
  });

  std::vector<TColuna> colunas;
  for (auto& c : ColunasDaTabela(FCopia, aTabela)) {
    if (!noServidor.count(c.Nome)) continue;
    if (NaLista(excluir, c.Nome)) {
      // An excluded column that the copy requires has to come anyway, because an insert leaving it
      // out would be refused; the warning tells that the exclusion was not followed.
      if (!c.Obrigatoria) continue;
      LogAviso(kOrigem, "coluna excluida e obrigatoria vem assim mesmo", aTabela + "." + c.Nome);
    }
    colunas.push_back(std::move(c));
  }
  return FMemoria.Colunas[aTabela] = std::move(colunas);
}

const std::vector<std::string>& TCopiaDeTabelas::ChavesDaTabela(const std::string& aTabela) {
  auto achou = FMemoria.Chaves.find(aTabela);
  if (achou != FMemoria.Chaves.end()) return achou->second;
  std::vector<std::string> chaves = ChavePrimaria(FCopia, aTabela);
  return FMemoria.Chaves[aTabela] = std::move(chaves);
}

// A detail table counts as present only together with its master, since DeOndeCopiar joins the
// two. The answer is remembered, a negative one included, so a table created later is not noticed
// while FMemoria keeps it.
bool TCopiaDeTabelas::ExisteNosDois(std::int32_t aIndice) {
  const TTabelaCopia& t = TabelasCopia.at(aIndice);
  auto achou = FMemoria.Existe.find(t.Nome);
  if (achou != FMemoria.Existe.end()) return achou->second;
  std::string mestre = t.Mestre.empty() ? t.Nome : t.Mestre;
  // Without a master the same name fills both parameters and still matches a single catalogue row,
  // so 1 is expected; with a master, 2. Views are not counted.
  std::int64_t n = t.Mestre.empty() ? 1 : 2;
  // The names go as parameters: the question is the same, and no name can
  // change what it asks.
  const char* sql =
      "select count(*) from RDB$RELATIONS where RDB$VIEW_BLR is null and RDB$RELATION_NAME in "
      "(:N, :M)";
  std::int64_t noServidor = 0;
  NaLeitura(FLeitura, [&] {
    fb::TComando q(FServidor, &FLeitura, sql);
    q.Definir("N", fb::TValor(t.Nome));
    q.Definir("M", fb::TValor(mestre));
    q.Abrir();
    if (q.Proximo()) noServidor = ValorInteiro(q.Campo(std::size_t{0}), 0);
    q.Fechar();
  });
  std::int64_t naCopia = 0;
  {
    fb::TComando q(FCopia, nullptr, sql);
    q.Definir("N", fb::TValor(t.Nome));
    q.Definir("M", fb::TValor(mestre));
    q.Abrir();
    if (q.Proximo()) naCopia = ValorInteiro(q.Campo(std::size_t{0}), 0);
  }
  bool existe = noServidor == n && naCopia == n;
  FMemoria.Existe[t.Nome] = existe;
  return existe;
}

std::string TCopiaDeTabelas::DeOndeCopiar(std::int32_t aIndice, const std::string& aCondicao) const {
  const TTabelaCopia& t = TabelasCopia.at(aIndice);
  std::string r = " from " + Aspas(t.Nome);
  if (!t.Mestre.empty()) {
    std::int32_t m = IndiceCatalogo(t.Mestre);
    std::string filtroMestre = m >= 0 ? TabelasCopia[m].Filtro : std::string();
    // The detail keeps just the rows whose master passes the master's own filter. The subselect
    // exposes a single renamed column, M_CODIGO_, so unqualified names in the select list and the
    // filters still mean the detail table.
    r += " join (select CODIGO as M_CODIGO_ from " + Aspas(t.Mestre) +
         (filtroMestre.empty() ? std::string() : " where " + filtroMestre) +
         ") M_ on M_.M_CODIGO_ = " + Aspas(t.Nome) + "." + Aspas(t.ColunaMestre);
  }
  std::string w = t.Filtro.empty() ? std::string() : "(" + t.Filtro + ")";
  // Each part gets its own parentheses, so an "or" inside the filter or the condition cannot reach
  // past it: filter F and condition C become "(F) and (C)".
  if (!aCondicao.empty()) w += (w.empty() ? "" : " and ") + ("(" + aCondicao + ")");
  if (!w.empty()) r += " where " + w;
  return r;
}

// The copy's counterpart of DeOndeCopiar's where: it uses the filter of the table's class plus the
// condition, without the master join or the catalogue's Filtro. With neither part it returns an
// empty text, which means the whole table.
std::string TCopiaDeTabelas::OndeNaCopia(std::int32_t aIndice, const std::string& aCondicao) const {
  const TTabelaCopia& t = TabelasCopia.at(aIndice);
  std::string w = FiltroDaClasse(t.Classe);
  if (!aCondicao.empty()) w += (w.empty() ? "" : " and ") + ("(" + aCondicao + ")");
  return w.empty() ? std::string() : " where " + w;
}

// Clears aColuna first, so it stays empty on false. Balance tables, document tables and details of
// a master are turned down before their keys are looked at; a compound key or one that is not an
// integer fails later.
bool TCopiaDeTabelas::ChaveNumerica(std::int32_t aIndice, std::string& aColuna) {
  aColuna.clear();
  const TTabelaCopia& t = TabelasCopia.at(aIndice);
  if (t.Classe == ccSaldo || t.Classe == ccDocumento || !t.Mestre.empty()) return false;
  const auto& chaves = ChavesDaTabela(t.Nome);
  if (chaves.size() != 1) return false;
  for (const auto& c : ColunasDaCopia(t.Nome))
    if (IguaisSemCaixa(c.Nome, chaves[0]) && TipoInteiro(c.Tipo)) {
      aColuna = chaves[0];
      return true;
    }
  return false;
}

// Takes the smaller of both sides' minimums, so a key present on one side alone is not jumped
// over: 7000 on the server and 6500 in the copy give 6500. The table's filters are not applied, so
// the key found may belong to a row that a filtered query leaves out.
std::int64_t TCopiaDeTabelas::MenorChaveDesde(std::int32_t aIndice, const std::string& aColuna,
                                              std::int64_t aDesde) {
  const TTabelaCopia& t = TabelasCopia.at(aIndice);
  std::string sql = fmt::format("select min({}) from {} where {} >= {}", Aspas(aColuna),
                                Aspas(t.Nome), Aspas(aColuna), aDesde);
  fb::TValor servidor = PrimeiroValor(FServidor, FLeitura, sql);
  fb::TValor copia;
  {
    fb::TComando q(FCopia, nullptr, sql);
    q.Abrir();
    if (q.Proximo()) copia = q.Campo(std::size_t{0});
  }
  // INT64_MIN is the same value as kSemFaixa, the mark for no key left on either side.
  if (servidor.EhNulo() && copia.EhNulo()) return INT64_MIN;
  if (servidor.EhNulo()) return copia.ComoInt64();
  if (copia.EhNulo()) return servidor.ComoInt64();
  return std::min(servidor.ComoInt64(), copia.ComoInt64());
}

// The open query must give its fields in the order of aColunas, with no extra ones behind them, as
// no blob is expected in line here.
std::int64_t TCopiaDeTabelas::GravarLinhas(fb::TComando& aOrigem, const std::string& aTabela,
                                           bool aAtualizar,
                                           const std::vector<TColuna>& aColunas,
                                           fb::TTransacao* aNaCopia) {
  return Gravar(aOrigem, aTabela, aAtualizar, aColunas, aNaCopia, {});
}

std::int64_t TCopiaDeTabelas::Gravar(fb::TComando& aOrigem, const std::string& aTabela, bool aAtualizar,
                                     const std::vector<TColuna>& aColunas, fb::TTransacao* aNaCopia,
                                     const std::vector<TBlobEmLinha>& aEmLinha) {
  std::vector<TEscritaEmLote::TColunaAlvo> alvo;
  alvo.reserve(aColunas.size());
  for (const auto& c : aColunas) alvo.push_back({c.Nome, {}, c.Tipo, c.Bytes});
  std::vector<std::string> chaves;
  // Without keys the writer produces plain inserts; with them, "update or insert" matching on the
  // primary key.
  if (aAtualizar) chaves = ChavesDaTabela(aTabela);

  return NaCopia(FCopia, aNaCopia, [&](fb::TTransacao& tx, bool propria) {
    std::int64_t linhas = 0;
    TEscritaEmLote escrita(FCopia, tx, aTabela, std::move(alvo), std::move(chaves), LinhasPorIda);
    // The older way, kept for comparison, still asks for each block's count.
    escrita.ContarNaIda = !Adiantada;
    auto umaLinha = [&](std::vector<fb::TValor> aLinha) {
      // Has to come before Adicionar, which refuses a row whose number of values differs from the
      // number of parameters; the extra fields are cut off here.
      BlobsNoLugar(aLinha, aEmLinha, aColunas.size());
      escrita.Adicionar(std::move(aLinha));
      ++linhas;
      // Long copies commit in steps, but not inside a caller's transaction. With 5000 rows per
      // transaction, 12000 rows commit at 5000 and 10000, and NaCopia commits the last 2000. A
      // failure after that undoes just the rows since the latest step.
      if (propria && LinhasPorTransacao > 0 && linhas % LinhasPorTransacao == 0) {
        // Rows still waiting in the batch must be sent first, or they would fall into the next
        // transaction although already counted in this one.
        escrita.Descarregar();
        tx.Commit();
      }
    };
    if (Adiantada) {
      // Lives in this inner block so that its thread has ended before the code goes on, whether
      // the loop finishes or a write throws. Until then nobody else may touch aOrigem or the
      // server's connection.
      TLeituraAdiante adiante(aOrigem);
      TLeituraAdiante::TBloco bloco;
      while (adiante.Proximo(bloco))
        for (auto& linha : bloco) umaLinha(std::move(linha));
    } else {
      while (aOrigem.Proximo()) umaLinha(aOrigem.Linha());
    }
    escrita.Descarregar();
    return linhas;
  });
}

// Puts each short blob that came as text back in its own column. With 3 columns and the blob in
// position 1, the row (a, null, c, bytes) becomes (a, blob, c).
void TCopiaDeTabelas::BlobsNoLugar(std::vector<fb::TValor>& aLinha, const std::vector<TBlobEmLinha>& aEmLinha,
                                   std::size_t aColunas) {
  if (aEmLinha.empty()) return;
  for (const auto& b : aEmLinha)
    if (!aLinha[b.Extra].EhNulo()) {
      std::string bytes = aLinha[b.Extra].ComoTexto();
      aLinha[b.Coluna] =
          b.Texto ? fb::TValor::BlobTexto(std::move(bytes)) : fb::TValor::BlobBinario(std::move(bytes));
    }
  aLinha.resize(aColunas);
}

std::string TCopiaDeTabelas::ListaComBlobsEmLinha(const std::string& aTabela, const std::vector<TColuna>& aColunas,
                                                  std::vector<TBlobEmLinha>& aEmLinha) {
  aEmLinha.clear();
  const std::string lista = ListaDeColunas(aColunas);
  // Without a blob column the plain list is enough and the copy's catalogue is not asked.
  if (std::none_of(aColunas.begin(), aColunas.end(), [](const TColuna& c) { return c.Tipo == 261; }))
    return lista;
  // A blob read as a blob costs round trips of its own (open, read,
  // close); a short one comes as text in the row instead. Only where the
  // text is the blob's very bytes: binary blobs, and text blobs in UTF8,
  // the connection's character set.
  std::map<std::string, bool> porTexto;
  fb::TComando q(FCopia, nullptr,
                 "select trim(rf.RDB$FIELD_NAME), f.RDB$FIELD_SUB_TYPE, coalesce(f.RDB$CHARACTER_SET_ID, 0) "
                 "from RDB$RELATION_FIELDS rf join RDB$FIELDS f on f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE "
                 "where rf.RDB$RELATION_NAME = :T and f.RDB$FIELD_TYPE = 261");
  q.Definir("T", fb::TValor(aTabela));
  q.Abrir();
  while (q.Proximo()) {
    // A blob missing from porTexto, such as a text in another character set or of another subtype,
    // is read as a blob in the usual way.
    const std::int32_t subTipo = q.Campo(std::size_t{1}).EhNulo() ? 0 : q.Campo(std::size_t{1}).ComoInt32();
    if (subTipo == 0) porTexto[q.Campo(std::size_t{0}).ComoTexto()] = false;
    else if (subTipo == 1 && q.Campo(std::size_t{2}).ComoInt32() == kCharsetUtf8Id)
      porTexto[q.Campo(std::size_t{0}).ComoTexto()] = true;
  }
  std::string principais, extras;
  for (std::size_t k = 0; k < aColunas.size(); ++k) {
    const std::string c = Aspas(aColunas[k].Nome);
    auto achou = aColunas[k].Tipo == 261 ? porTexto.find(aColunas[k].Nome) : porTexto.end();
    if (!principais.empty()) principais += ", ";
    if (achou == porTexto.end()) {
      principais += c;
      continue;
    }
    const std::string curto = fmt::format("octet_length({}) <= {}", c, kBlobEmLinha);
    // The two expressions exclude each other: 500 bytes come as text and a null here, 501 as a
    // blob and a null extra. For a null blob the comparison is unknown, iif takes its last branch
    // and both fields are null.
    principais += fmt::format("iif({}, null, {})", curto, c);
    // As bytes, UTF8 text too: a UTF8 varchar would reserve four bytes a
    // character in every row's message, and fewer rows come per fetch.
    extras += fmt::format(", iif({}, cast({} as varchar({}) character set OCTETS), null)", curto, c, kBlobEmLinha);
    // Records where the extra will stand in the row: behind 10 columns the first gets position 10,
    // the second 11. The select must therefore append the extras in this same order.
    aEmLinha.push_back({k, aColunas.size() + aEmLinha.size(), achou->second});
  }
  return aEmLinha.empty() ? lista : principais + extras;
}

// Writes plain inserts, so rows of the same key must be gone from the copy beforehand. The server
// is read in aServidor, which lets the caller choose the view of the data; a table with no shared
// column copies nothing and returns 0.
std::int64_t TCopiaDeTabelas::CopiarTabela(std::int32_t aIndice, fb::TTransacao& aServidor,
                                           const std::string& aCondicao, fb::TTransacao* aNaCopia) {
  const TTabelaCopia& t = TabelasCopia.at(aIndice);
  std::vector<TColuna> colunas = ColunasDaCopia(t.Nome);
  if (colunas.empty()) return 0;
  std::vector<TBlobEmLinha> emLinha;
  const std::string lista = Adiantada ? ListaComBlobsEmLinha(t.Nome, colunas, emLinha) : ListaDeColunas(colunas);
  fb::TComando origem(FServidor, &aServidor, "select " + lista + DeOndeCopiar(aIndice, aCondicao));
  origem.Abrir();
  return Gravar(origem, t.Nome, false, colunas, aNaCopia, emLinha);
}

std::int64_t TCopiaDeTabelas::SintetizarSaldo(std::int32_t aIndice, fb::TTransacao& aServidor,
                                              std::int32_t aCliente, fb::TTransacao* aNaCopia) {
  // A code below 1 becomes an empty list, which means all clients.
  return SintetizarSaldos(aIndice, aServidor,
                          aCliente >= 1 ? std::vector<std::int32_t>{aCliente} : std::vector<std::int32_t>{},
                          aNaCopia);
}

// Replaces the synthesized rows of the given clients, or adds those of all clients when the list
// is empty. In that second case nothing is deleted here, so the caller clears the table first, as
// RecarregarTabela does.
std::int64_t TCopiaDeTabelas::SintetizarSaldos(std::int32_t aIndice, fb::TTransacao& aServidor,
                                               const std::vector<std::int32_t>& aClientes,
                                               fb::TTransacao* aNaCopia) {
  const TTabelaCopia t = TabelasCopia.at(aIndice);
  // " = X" for one client, " in (X, Y, ...)" for several: codes, never text.
  std::string dosClientes;
  if (aClientes.size() == 1) {
    dosClientes = " = " + std::to_string(aClientes[0]);
  } else if (!aClientes.empty()) {
    // Clients 3 and 8 give " in (3, 8)"; the same text serves the synthesis on the server and the
    // delete in the copy, so both cover the same clients.
    for (auto cliente : aClientes) dosClientes += (dosClientes.empty() ? " in (" : ", ") + std::to_string(cliente);
    dosClientes += ")";
  }
  std::string c;
  if (!dosClientes.empty()) c += " and " + t.ColunaCliente + dosClientes;
  // When armed, the codes that the server's map lists for this node, copy and table are kept out
  // of the synthesis.
  if (Armada)
    c += " and CODIGO not in (select m.CODIGO_SERVIDOR from SYNC_SUBIDA_MAPA m where m.NO_ID = " +
         TextoSql(NoId) + " and m.COPIA = " + TextoSql(CopiaId) + " and m.TABELA = " +
         TextoSql(t.Nome) + ")";
  // The condition begins with " and ", so the {C} mark has to stand behind a condition that the
  // synthesis already has.
  std::string sintese = ComCondicao(t.Sintese, c);

  // Target columns: the code, the synthesized ones, then a filler for every
  // other column the copy requires.
  std::vector<std::string> sintetizadas = SepararLista(t.ColunasSintese);
  // Looked up in upper case because the catalogue's list may write a name in another case. A name
  // not found gets type 0, which counts 16 bytes when the batch is sized.
  std::map<std::string, std::pair<std::int16_t, std::int32_t>> tipos;
  for (const auto& col : ColunasDaCopia(t.Nome)) tipos[Maiusculas(col.Nome)] = {col.Tipo, col.Bytes};
  auto tipoDe = [&](const std::string& aNome) {
    auto i = tipos.find(Maiusculas(aNome));
    return i == tipos.end() ? std::pair<std::int16_t, std::int32_t>{0, 0} : i->second;
  };
  std::vector<TEscritaEmLote::TColunaAlvo> alvo;
  alvo.push_back({"CODIGO", {}, tipoDe("CODIGO").first, tipoDe("CODIGO").second});
  for (const auto& s : sintetizadas) alvo.push_back({s, {}, tipoDe(s).first, tipoDe(s).second});
  {
    // Finds the columns that would make the insert fail if left out: not null, without a default
    // of their own or of their domain, and not computed.
    fb::TComando q(FCopia, nullptr,
                   "select trim(rf.RDB$FIELD_NAME), f.RDB$FIELD_TYPE from RDB$RELATION_FIELDS rf "
                   "join RDB$FIELDS f on f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE where "
                   "rf.RDB$RELATION_NAME = :T and coalesce(rf.RDB$NULL_FLAG, f.RDB$NULL_FLAG, 0) = 1 "
                   "and rf.RDB$DEFAULT_SOURCE is null and f.RDB$DEFAULT_SOURCE is null and "
                   "f.RDB$COMPUTED_BLR is null");
    q.Definir("T", fb::TValor(t.Nome));
    q.Abrir();
    while (q.Proximo()) {
      std::string nome = q.Campo(std::size_t{0}).ComoTexto();
      if (IguaisSemCaixa(nome, "CODIGO")) continue;
      bool sintetizada = false;
      for (const auto& s : sintetizadas) sintetizada = sintetizada || IguaisSemCaixa(s, nome);
      if (sintetizada) continue;
      std::string enchimento;
      // The filler is chosen by the engine's field type: today's date, the current time or
      // timestamp, an empty text for texts and blobs, and 0 for the rest.
      switch (q.Campo(std::size_t{1}).ComoInt32()) {
        case 12: enchimento = "current_date"; break;
        case 13: enchimento = "current_time"; break;
        case 14:
        case 37:
        case 261: enchimento = "''"; break;
        case 35: enchimento = "cast(current_timestamp as timestamp)"; break;
        default: enchimento = "0"; break;
      }
      // A filler is written into the statement as an expression and takes no parameter, so each
      // row still brings just the code and the synthesized values.
      alvo.push_back({nome, enchimento, 0, 0});
    }
  }

  return NaCopia(FCopia, aNaCopia, [&](fb::TTransacao& tx, bool) {
    std::int64_t linhas = 0;
    if (!dosClientes.empty()) {
      // Rows with a code of 0 or more are not synthesized and stay. The delete shares the
      // transaction with the inserts, so a failure brings the old balances back.
      fb::TComando apagar(FCopia, &tx,
                          "delete from " + Aspas(t.Nome) + " where " + Aspas(t.ColunaCliente) + dosClientes +
                              " and CODIGO < 0");
      apagar.Executar();
    }
    std::int64_t k = 0;
    {
      // Read after the delete and in the same transaction, so new codes go on below the lowest one
      // left and cannot collide. A lowest of -40 makes the first new code -41; an empty table or a
      // lowest of 12 starts at -1.
      fb::TComando menor(FCopia, &tx, "select min(CODIGO) from " + Aspas(t.Nome));
      menor.Abrir();
      if (menor.Proximo()) k = ValorInteiro(menor.Campo(std::size_t{0}), 0);
    }
    if (k > 0) k = 0;

    fb::TComando origem(FServidor, &aServidor, sintese);
    origem.Abrir();
    std::vector<std::size_t> fontes;
    // Fields are found by name, as the synthesis may give them in another order. A missing one
    // throws before any row is written.
    for (const auto& s : sintetizadas) {
      auto i = origem.IndiceDoCampo(s);
      if (!i) throw fb::EFirebird("a sintese de " + t.Nome + " nao traz a coluna " + s);
      fontes.push_back(*i);
    }
    TEscritaEmLote escrita(FCopia, tx, t.Nome, std::move(alvo), {}, LinhasPorIda);
    while (origem.Proximo()) {
      --k;
      std::vector<fb::TValor> valores;
      valores.reserve(fontes.size() + 1);
      // The code goes first because alvo begins with CODIGO; the others follow in the order of
      // sintetizadas.
      valores.emplace_back(k);
      for (std::size_t f : fontes) valores.push_back(origem.Campo(f));
      escrita.Adicionar(std::move(valores));
      ++linhas;
    }
    escrita.Descarregar();
    return linhas;
  });
}

// Counts what a full copy would bring: for a balance table the rows of its synthesis without a
// client condition, for the others the rows of the same from and where that CopiarTabela uses.
std::int64_t TCopiaDeTabelas::ContarNoServidor(std::int32_t aIndice, fb::TTransacao& aServidor) {
  const TTabelaCopia& t = TabelasCopia.at(aIndice);
  std::string sql = t.Classe == ccSaldo
                        ? "select count(*) from (" + ComCondicao(t.Sintese, "") + ")"
                        : "select count(*)" + DeOndeCopiar(aIndice, "");
  fb::TComando q(FServidor, &aServidor, sql);
  q.Abrir();
  std::int64_t n = 0;
  if (q.Proximo()) n = ValorInteiro(q.Campo(std::size_t{0}), 0);
  return n;
}

std::int64_t TCopiaDeTabelas::ContarNaCopia(std::int32_t aIndice) {
  const TTabelaCopia& t = TabelasCopia.at(aIndice);
  fb::TComando q(FCopia, nullptr,
                 "select count(*) from " + Aspas(t.Nome) + OndeNaCopia(aIndice, ""));
  q.Abrir();
  std::int64_t n = 0;
  if (q.Proximo()) n = ValorInteiro(q.Campo(std::size_t{0}), 0);
  return n;
}

std::int64_t TCopiaDeTabelas::RecarregarTabela(std::int32_t aIndice, const std::string& aCondicao) {
  const TTabelaCopia t = TabelasCopia.at(aIndice);
  // A snapshot gives the whole reload one consistent state of the server, however long the reading
  // takes.
  fb::TTransacao retrato(FServidor, {.Isolamento = fb::TIsolamento::tiInstantaneo,
                                     .SomenteLeitura = true});
  fb::TTransacao naCopia(FCopia);
  std::int64_t linhas = 0;
  try {
    retrato.Iniciar();
    naCopia.Iniciar();
    // Delete and refill share one transaction, so other readers of the copy go on seeing the old
    // rows until the commit, and a failure leaves them in place.
    fb::TComando apagar(FCopia, &naCopia,
                        "delete from " + Aspas(t.Nome) + OndeNaCopia(aIndice, aCondicao));
    apagar.Executar();
    linhas = t.Classe == ccSaldo ? SintetizarSaldo(aIndice, retrato, 0, &naCopia)
                                 : CopiarTabela(aIndice, retrato, aCondicao, &naCopia);
    // The copy is committed first, as it holds the work; the server's transaction has just read.
    naCopia.Commit();
    retrato.Commit();
  } catch (...) {
    RollbackQuieto(naCopia);
    RollbackQuieto(retrato);
    throw;
  }
  LogInfo(kOrigem, "tabela recarregada",
          t.Nome + (aCondicao.empty() ? std::string() : " (" + aCondicao + ")"));
  return linhas;
}

// Dropping the foreign keys took their indexes along; without one on the
// master column, every master applied by the download would scan the whole
// detail table to replace its children. A balance table is rebuilt client by
// client the same way, by its client column.
void IndexarColunasDeBusca(fb::TConexao& aCopia) {
  // The position in TabelasCopia goes into the index name, so the entry at position 12 gets
  // CV$MESTRE_12 or CV$CLIENTE_12. Tables that are neither details nor balances with a client
  // column are passed over.
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(TabelasCopia.size()); ++i) {
    const TTabelaCopia& t = TabelasCopia[i];
    std::string coluna, nome;
    if (!t.Mestre.empty() && !t.ColunaMestre.empty()) {
      coluna = t.ColunaMestre;
      nome = "CV$MESTRE_" + std::to_string(i);
    } else if (t.Classe == ccSaldo && !t.ColunaCliente.empty()) {
      coluna = t.ColunaCliente;
      nome = "CV$CLIENTE_" + std::to_string(i);
    } else {
      continue;
    }
    // Asks by column and not by index name: an index that has the column as its first segment
    // already serves the search, whatever it is called.
    fb::TComando q(aCopia, nullptr,
                   "select count(*) from RDB$INDICES i join RDB$INDEX_SEGMENTS s on "
                   "s.RDB$INDEX_NAME = i.RDB$INDEX_NAME and s.RDB$FIELD_POSITION = 0 "
                   "where i.RDB$RELATION_NAME = :T and s.RDB$FIELD_NAME = :C");
    q.Definir("T", Maiusculas(t.Nome));
    q.Definir("C", Maiusculas(coluna));
    q.Abrir();
    if (!q.Proximo() || q.Campo(std::size_t{0}).ComoInt64() > 0) continue;
    q.Fechar();
    std::int64_t naTabela = 0;
    {
      fb::TComando r(aCopia, nullptr,
                     "select count(*) from RDB$RELATION_FIELDS where RDB$RELATION_NAME = :T and "
                     "RDB$FIELD_NAME = :C");
      r.Definir("T", Maiusculas(t.Nome));
      r.Definir("C", Maiusculas(coluna));
      r.Abrir();
      if (r.Proximo()) naTabela = r.Campo(std::size_t{0}).ComoInt64();
    }
    // The table or the column may not exist in this copy; creating the index would then raise an
    // error.
    if (naTabela == 0) continue;
    aCopia.ExecutarDireto("create index " + Aspas(nome) + " on " + Aspas(t.Nome) + " (" + Aspas(coluna) + ")");
  }
}

// Switches off the active indexes that are neither unique nor behind a constraint, so bulk writes
// need not maintain them. Uniqueness goes on being enforced. The returned names are what
// LigarIndices needs to switch the same ones on again.
std::vector<std::string> DesligarIndicesSecundarios(fb::TConexao& aCopia) {
  const std::vector<std::string> indices = PrimeirosValores(
      aCopia,
      "select trim(i.RDB$INDEX_NAME) from RDB$INDICES i where coalesce(i.RDB$SYSTEM_FLAG, 0) = 0 "
      "and coalesce(i.RDB$UNIQUE_FLAG, 0) = 0 and coalesce(i.RDB$INDEX_INACTIVE, 0) = 0 and not exists "
      "(select 1 from RDB$RELATION_CONSTRAINTS c where c.RDB$INDEX_NAME = i.RDB$INDEX_NAME) order by 1");
  for (const auto& nome : indices) aCopia.ExecutarDireto("alter index " + Aspas(nome) + " inactive");
  return indices;
}

void LigarIndices(fb::TConexao& aCopia, const std::vector<std::string>& aIndices) {
  // Activating an index makes the engine rebuild it from the rows present, so this belongs after
  // the bulk writes.
  for (const auto& nome : aIndices) aCopia.ExecutarDireto("alter index " + Aspas(nome) + " active");
}

std::string ComCondicao(const std::string& aSintese, const std::string& aCondicao) {
  std::string s = aSintese;
  auto p = s.find("{C}");
  // Replaces the first mark alone; an empty condition simply removes it, and a text without the
  // mark comes back unchanged.
  if (p != std::string::npos) s.replace(p, 3, aCondicao);
  return s;
}

// ---- TEscritaEmLote --------------------------------------------------------

TEscritaEmLote::TEscritaEmLote(fb::TConexao& aCopia, fb::TTransacao& aTransacao,
                               const std::string& aTabela, std::vector<TColunaAlvo> aColunas,
                               std::vector<std::string> aChaves, int aLinhasPorIda)
    : FCopia(aCopia),
      FTransacao(aTransacao),
      FTabela(aTabela),
      FColunas(std::move(aColunas)),
      FChaves(std::move(aChaves)) {
  // Sizes the batch by the estimated bytes of one row; columns with an expression send nothing and
  // are not counted.
  std::int64_t bytes = 0;
  for (const auto& c : FColunas)
    if (c.Expressao.empty()) {
      ++FParametros;
      bytes += BytesDoParametro(c.Tipo, c.Tamanho);
    }
  // A row of one integer and one varchar of 100 bytes takes 16 + 208 = 224, so 48000 / 224 allows
  // 214 rows, unless aLinhasPorIda is lower. A row larger than the whole limit still goes, one at
  // a time.
  std::int64_t cabem = bytes > 0 ? kBytesPorIda / bytes : aLinhasPorIda;
  FPorIda = static_cast<int>(std::clamp<std::int64_t>(cabem, 1, std::max(aLinhasPorIda, 1)));
  // A table without parameters (never in practice) goes row by row.
  if (FParametros == 0) FPorIda = 1;
  FPendentes.reserve(FPorIda);
}

TEscritaEmLote::~TEscritaEmLote() = default;

std::string TEscritaEmLote::SqlDeUma() const {
  std::string colunas, valores;
  std::size_t p = 0;
  for (const auto& c : FColunas) {
    if (!colunas.empty()) {
      colunas += ", ";
      valores += ", ";
    }
    colunas += Aspas(c.Nome);
    // Just the parameter columns take a number, so the names run P0, P1 and so on without gaps and
    // match the positions of the values given to Adicionar.
    valores += c.Expressao.empty() ? ":P" + std::to_string(p++) : c.Expressao;
  }
  std::string sql = (FChaves.empty() ? "insert into " : "update or insert into ") + Aspas(FTabela) +
                    " (" + colunas + ") values (" + valores + ")";
  if (!FChaves.empty()) {
    std::string chaves;
    for (const auto& k : FChaves) chaves += (chaves.empty() ? "" : ", ") + Aspas(k);
    sql += " matching (" + chaves + ")";
  }
  return sql;
}

std::string TEscritaEmLote::SqlDoLote(int aLinhas) const {
  std::string declaracoes, corpo, colunas, chaves;
  for (const auto& c : FColunas) colunas += (colunas.empty() ? "" : ", ") + Aspas(c.Nome);
  for (const auto& k : FChaves) chaves += (chaves.empty() ? "" : ", ") + Aspas(k);
  for (int r = 0; r < aLinhas; ++r) {
    std::string valores;
    std::size_t p = 0;
    for (const auto& c : FColunas) {
      if (!valores.empty()) valores += ", ";
      if (!c.Expressao.empty()) {
        valores += c.Expressao;
        continue;
      }
      // The header declares the parameters row by row, so the position of a '?' is row *
      // FParametros + p: with 3 parameters, P2_1 is position 7. Enviar fills them in this same
      // order.
      std::string nome = fmt::format("P{}_{}", r, p++);
      declaracoes += (declaracoes.empty() ? "" : ", ") + nome + " type of column " +
                     Aspas(FTabela) + "." + Aspas(c.Nome) + " = ?";
      valores += ":" + nome;
    }
    // Each row repeats the complete statement inside the block, so the text grows with the batch
    // while the client makes one trip for all its rows.
    corpo += (FChaves.empty() ? "insert into " : "update or insert into ") + Aspas(FTabela) + " (" +
             colunas + ") values (" + valores + ")" +
             (FChaves.empty() ? std::string() : " matching (" + chaves + ")") + ";\n";
  }
  return "execute block (" + declaracoes + ") as begin\n" + corpo + "end";
}

fb::TComando& TEscritaEmLote::Lote(int aLinhas) {
  // Keeps one prepared block for each number of rows, since the number is part of the text.
  auto& c = FLotes[aLinhas];
  if (!c) {
    // PSQL uses ":name" itself: the parameters are the '?' of the header.
    c = std::make_unique<fb::TComando>(FCopia, &FTransacao, SqlDoLote(aLinhas), false);
    c->Preparar();
  }
  return *c;
}

void TEscritaEmLote::Adicionar(std::vector<fb::TValor> aValores) {
  // Values are needed for the parameter columns alone, in column order. A wrong count is refused
  // before the row joins the batch, where it would shift the values of the rows behind it.
  if (aValores.size() != FParametros)
    throw fb::EFirebird(fmt::format("linha de {} com {} valores para {} colunas", FTabela,
                                    aValores.size(), FParametros));
  FPendentes.push_back(std::move(aValores));
  if (static_cast<int>(FPendentes.size()) >= FPorIda) Enviar(FPendentes.size());
}

// Must be called before the transaction is committed and before this object goes away; the
// destructor sends nothing.
void TEscritaEmLote::Descarregar() {
  if (!FPendentes.empty()) Enviar(FPendentes.size());
}

// Both callers pass the number of all pending rows. With 200 rows per trip, 450 rows make two
// blocks of 200 and one of 50; 410 rows leave 10, below kMenorLote, which go one by one.
void TEscritaEmLote::Enviar(std::size_t aLinhas) {
  // A short remainder costs less one row at a time than preparing a block
  // of its own, unless such a block is already prepared.
  bool valeOLote = aLinhas >= static_cast<std::size_t>(FPorIda) || aLinhas >= kMenorLote ||
                   FLotes.count(static_cast<int>(aLinhas)) != 0;
  if (aLinhas > 1 && valeOLote) {
    fb::TComando* lote = nullptr;
    try {
      // Just the preparation is guarded: at this point no value has been moved out, so the pending
      // rows can still go singly. An error while executing passes on to the caller.
      lote = &Lote(static_cast<int>(aLinhas));
    } catch (const fb::EFirebird&) {
      // The engine would not take this many rows in one block (a limit of
      // the message or the statement): from now on one row per statement.
      FLotes.erase(static_cast<int>(aLinhas));
      FPorIda = 1;
    }
    if (lote) {
      std::size_t p = 0;
      for (std::size_t r = 0; r < aLinhas; ++r)
        for (auto& v : FPendentes[r]) lote->Definir(p++, std::move(v));
      lote->Executar(ContarNaIda);
      // Counts rows sent, not rows the engine reports as changed.
      FEscritas += static_cast<std::int64_t>(aLinhas);
      FPendentes.clear();
      return;
    }
  }
  // Created on first use and then kept, so single rows share one statement.
  if (!FUma) FUma = std::make_unique<fb::TComando>(FCopia, &FTransacao, SqlDeUma());
  for (auto& linha : FPendentes) {
    for (std::size_t p = 0; p < linha.size(); ++p) FUma->Definir(p, std::move(linha[p]));
    FUma->Executar(ContarNaIda);
    ++FEscritas;
  }
  FPendentes.clear();
}

}  // namespace corvane
