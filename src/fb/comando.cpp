/*
 * Runs SQL on a Firebird connection and turns values into message bytes and back. Sql splits the
 * text into final SQL and parameter names, and Definir stores values. Executar or Abrir then
 * prepares on first need, MontarEntrada packs the values into the input buffer, and LerLinha
 * decodes a row into Linha. A command given no transaction works in one of its own, committed when
 * an execution or cursor ends normally and abandoned on failure or early close. Engine calls
 * report through a TStatus, which Checar turns into an exception.
 */
#include "fb/comando.h"

#include <atomic>
#include <cctype>
#include <cstring>

#include "fb/conexao.h"
#include "fb/impl/nucleo.h"
#include "fb/sql_parametros.h"
#include "fb/transacao.h"
#include "support/texto.h"

namespace corvane::fb {

using namespace Firebird;

namespace {

constexpr unsigned kCharsetUtf8 = 4;
constexpr unsigned kCharsetOctets = 1;
constexpr unsigned kTamanhoSegmento = 32768;
// The largest length of a VARCHAR: with its two-byte count it takes 32767 bytes.
constexpr unsigned kMaxVarchar = 32765;
// Blob parameters up to this many bytes are sent as text, while the blobs of
// one execution sent that way stay within the second figure (a message has
// to stay well within what the engine takes in one).
constexpr std::size_t kBlobComoTexto = 16384;
constexpr std::size_t kBlobsComoTextoPorExecucao = 65536;
// One switch for all commands of the process, hence atomic; relaxed order is enough because no
// other data is published through it.
std::atomic<bool> gBlobsComoTexto{true};

// Expects a type code without its low bit, the engine's "may be null" flag; Preparar strips that
// bit before storing a type. With the flag left in, SQL_VARYING (448) would arrive as 449 and
// match nothing here.
bool TipoTexto(unsigned aTipo) { return aTipo == SQL_TEXT || aTipo == SQL_VARYING; }

// Types this layer reads as they come; anything else (the newer engines'
// INT128, DECFLOAT, time-zone types, arrays) is asked for as text.
bool TipoConhecido(unsigned aTipo) {
  switch (aTipo) {
    case SQL_TEXT: case SQL_VARYING: case SQL_SHORT: case SQL_LONG: case SQL_INT64:
    case SQL_FLOAT: case SQL_DOUBLE: case SQL_D_FLOAT: case SQL_TIMESTAMP: case SQL_TYPE_DATE:
    case SQL_TYPE_TIME: case SQL_BLOB: case SQL_BOOLEAN: case SQL_NULL:
      return true;
    default:
      return false;
  }
}

// aEscala is the count of decimals, already turned positive by Preparar. An integer column with
// decimals becomes tvNumerico: NUMERIC(9,2) arrives as SQL_LONG with 2 here, while a plain INTEGER
// has 0 and gives tvInt32. A blob of a sub type other than 1 counts as binary.
TTipoValor TipoValorDaColuna(unsigned aTipo, int aEscala, int aSubTipo) {
  switch (aTipo) {
    case SQL_TEXT: case SQL_VARYING: return TTipoValor::tvTexto;
    case SQL_SHORT: return aEscala ? TTipoValor::tvNumerico : TTipoValor::tvInt16;
    case SQL_LONG: return aEscala ? TTipoValor::tvNumerico : TTipoValor::tvInt32;
    case SQL_INT64: return aEscala ? TTipoValor::tvNumerico : TTipoValor::tvInt64;
    case SQL_FLOAT: case SQL_DOUBLE: case SQL_D_FLOAT: return TTipoValor::tvDouble;
    case SQL_TIMESTAMP: return TTipoValor::tvCarimbo;
    case SQL_TYPE_DATE: return TTipoValor::tvData;
    case SQL_TYPE_TIME: return TTipoValor::tvHora;
    case SQL_BLOB: return aSubTipo == 1 ? TTipoValor::tvBlobTexto : TTipoValor::tvBlobBinario;
    case SQL_BOOLEAN: return TTipoValor::tvBooleano;
    default: return TTipoValor::tvNulo;
  }
}

// Keeps the first aCaracteres UTF-8 characters: CHAR(n) in UTF8 arrives
// padded to 4n bytes, the engine's value is n characters.
std::string CortarCaracteres(const char* aDados, std::size_t aBytes, std::size_t aCaracteres) {
  // Each lead byte tells the length of its character. For a CHAR(3) of 12 bytes holding "aé" and
  // padding, the steps are 1, 2 and 1, so 4 bytes are kept.
  std::size_t i = 0, contados = 0;
  while (i < aBytes && contados < aCaracteres) {
    unsigned char c = static_cast<unsigned char>(aDados[i]);
    // A byte that starts no valid sequence counts as one character of one byte, so the loop moves
    // forward on malformed data too.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    i += n;
    ++contados;
  }
  // A sequence cut off by the end of the data makes i jump past it; without this the copy would
  // read beyond the buffer.
  if (i > aBytes) i = aBytes;
  return std::string(aDados, i);
}

using TCampoMsg = impl::TComandoImpl::TDescricao;

// Packs a field description into one number so that MontarEntrada can tell cheaply whether the
// message layout changed. The scale passes through unsigned char first: -2 becomes 254 and stays
// in its own eight bits instead of spreading its sign over the higher ones. Lengths below 2^24
// keep clear of the sub type's bits.
std::uint64_t Assinatura(const TCampoMsg& c) {
  return (static_cast<std::uint64_t>(c.Tipo) << 48) ^ (static_cast<std::uint64_t>(c.Tamanho) << 16) ^
         (static_cast<std::uint64_t>(static_cast<unsigned char>(c.Escala)) << 8) ^
         (static_cast<std::uint64_t>(c.Charset & 0xff)) ^ (static_cast<std::uint64_t>(c.SubTipo & 0xff) << 40);
}

}  // namespace

namespace impl {

namespace {

// The connection sees the status first and may throw itself. The second line covers a command
// whose connection is gone and any failure on which Verificar returns.
void Checar(TComandoImpl& c, TStatus& st) {
  if (c.Conexao) c.Conexao->Verificar(st);
  if (st.Falhou()) throw ErroDoStatus(st.Ptr());
}

// Picks the transaction to work in. The destroyed flag is tested before the pointer, so a command
// whose given transaction is gone fails instead of slipping into one of its own. The own
// transaction is created at first need and the same object serves later executions.
TTransacaoImpl* TransacaoDeUso(TComandoImpl& c) {
  if (!c.Conexao) throw EFirebird("a conexao do comando nao existe mais");
  if (c.TransacaoDestruida) throw EFirebird("a transacao do comando nao existe mais");
  if (c.Transacao) return Acesso::De(*c.Transacao);
  if (!c.Propria) c.Propria = std::make_unique<TTransacao>(*c.Dono);
  return Acesso::De(*c.Propria);
}

// Does nothing when the statement is already prepared, so callers may call it before every
// execution. It needs a started transaction because the engine prepares within one.
void Preparar(TComandoImpl& c, TTransacaoImpl* t) {
  if (c.Stmt) return;
  IAttachment* anexo = c.Conexao->AnexoAtivo();
  ITransaction* tra = t->Garantir();
  // Everything is built in holders of this scope and handed to the
  // statement at the end: a failure anywhere leaves it unprepared, with
  // nothing to clean up. The call guard comes first, so a statement released
  // on the way out is bounded too.
  TChamada chamada(c.Conexao);
  TStatus st;
  auto feito = [&] { Checar(c, st); };
  // The argument, an engine call, is evaluated before the body runs, so the status checked here is
  // that of this very call and a bad result never gets stored.
  auto valor = [&](auto v) {
    Checar(c, st);
    return v;
  };
  // The prefetch flag asks for the type and the descriptions together with the prepare, which
  // spares the getters below separate requests.
  TRef<IStatement> stmt(anexo->prepare(st.Ptr(), tra, static_cast<unsigned>(c.SqlFinal.size()), c.SqlFinal.c_str(),
                                       SQL_DIALECT_V6, IStatement::PREPARE_PREFETCH_METADATA));
  feito();
  unsigned tipoStmt = valor(stmt->getType(st.Ptr()));
  TRef<IMessageMetadata> entrada(stmt->getInputMetadata(st.Ptr()));
  feito();
  TRef<IMessageMetadata> saida(stmt->getOutputMetadata(st.Ptr()));
  feito();

  unsigned nEntrada = valor(entrada->getCount(st.Ptr()));
  std::vector<TComandoImpl::TDescricao> parametros(nEntrada);
  for (unsigned i = 0; i < nEntrada; ++i) {
    auto& p = parametros[i];
    // The low bit is the nullable flag; 497 becomes 496, SQL_LONG. MontarEntrada sets the bit
    // again for every parameter it sends.
    p.Tipo = valor(entrada->getType(st.Ptr(), i)) & ~1u;
    p.SubTipo = valor(entrada->getSubType(st.Ptr(), i));
    p.Tamanho = valor(entrada->getLength(st.Ptr(), i));
    p.Escala = valor(entrada->getScale(st.Ptr(), i));
    p.Charset = valor(entrada->getCharSet(st.Ptr(), i));
  }

  // Output: the statement's own metadata, with unknown types asked as text.
  unsigned n = valor(saida->getCount(st.Ptr()));
  // The builder starts from the statement's own output description, so columns not touched in the
  // loop keep theirs.
  TRef<IMetadataBuilder> construtor(saida->getBuilder(st.Ptr()));
  feito();
  std::vector<TColuna> colunas(n);
  for (unsigned i = 0; i < n; ++i) {
    TColuna& col = colunas[i];
    col.Nome = valor(saida->getAlias(st.Ptr(), i));
    col.Campo = valor(saida->getField(st.Ptr(), i));
    col.Relacao = valor(saida->getRelation(st.Ptr(), i));
    col.Dono = valor(saida->getOwner(st.Ptr(), i));
    unsigned tipo = valor(saida->getType(st.Ptr(), i)) & ~1u;
    col.SubTipo = valor(saida->getSubType(st.Ptr(), i));
    // The engine gives decimals as a negative scale, -2 for two of them; columns hold it positive.
    // Parametros above keep the engine's sign.
    col.Escala = -valor(saida->getScale(st.Ptr(), i));
    col.Tamanho = valor(saida->getLength(st.Ptr(), i));
    col.Charset = static_cast<int>(valor(saida->getCharSet(st.Ptr(), i)));
    col.Anulavel = valor(saida->isNullable(st.Ptr(), i));
    if (!TipoConhecido(tipo)) {
      // The request to the engine and the column's own description must change together: LerLinha
      // decodes by the latter, and a mismatch would make it misread the buffer.
      construtor->setType(st.Ptr(), i, SQL_VARYING);
      feito();
      construtor->setLength(st.Ptr(), i, 256);
      feito();
      construtor->setScale(st.Ptr(), i, 0);
      feito();
      construtor->setCharSet(st.Ptr(), i, kCharsetUtf8);
      feito();
      tipo = SQL_VARYING;
      col.Escala = 0;
      col.Tamanho = 256;
      col.Charset = kCharsetUtf8;
    }
    col.TipoSql = static_cast<int>(tipo);
    col.TipoValor = TipoValorDaColuna(tipo, col.Escala, col.SubTipo);
  }
  TRef<IMessageMetadata> metaSaida(construtor->getMetadata(st.Ptr()));
  feito();
  // Size and offsets come from the finished metadata, since a changed type above can move every
  // field after it.
  unsigned tamanhoSaida = valor(metaSaida->getMessageLength(st.Ptr()));
  std::vector<unsigned> offSaida(n), offNuloSaida(n);
  for (unsigned i = 0; i < n; ++i) {
    offSaida[i] = valor(metaSaida->getOffset(st.Ptr(), i));
    offNuloSaida[i] = valor(metaSaida->getNullOffset(st.Ptr(), i));
  }

  c.Stmt = std::move(stmt);
  c.TipoStmt = tipoStmt;
  c.MetaParametros = std::move(entrada);
  c.Parametros = std::move(parametros);
  // A PSQL body may use ':var' itself; then the statement's count rules.
  if (c.Valores.size() != nEntrada) {
    // The engine may count differently from the names found in the text. Positions added here are
    // unset, so MontarEntrada refuses to run until they get a value.
    c.Valores.resize(nEntrada);
    c.Definidos.resize(nEntrada, false);
    if (c.Nomes.size() != nEntrada) c.Nomes.resize(nEntrada);
  }
  c.Colunas = std::move(colunas);
  c.MetaSaida = std::move(metaSaida);
  c.BufSaida.assign(tamanhoSaida, 0);
  c.OffSaida = std::move(offSaida);
  c.OffNuloSaida = std::move(offNuloSaida);
  // One NULL per column, so Campo works on a prepared statement before its first row.
  c.Linha.assign(n, TValor());
}

// Creates a blob in tra, writes aBytes to it and returns its id for the input message. The
// statement that uses the id has to run in the same transaction. Empty aBytes skip the loop and
// give a blob of length zero.
ISC_QUAD EscreverBlob(TComandoImpl& c, ITransaction* tra, const std::string& aBytes, int aSubTipo,
                      unsigned aCharset) {
  IAttachment* anexo = c.Conexao->AnexoAtivo();
  ISC_QUAD id{};
  std::vector<unsigned char> bpb{isc_bpb_version1};
  if (aSubTipo == 1) {
    // Our text is UTF-8; the engine converts to the column's character set.
    unsigned char alvo = static_cast<unsigned char>(aCharset ? aCharset : kCharsetUtf8);
    // Each item is a tag, a length of 1 and one byte. Together they say: text in UTF-8 comes in,
    // text in character set alvo is stored.
    bpb.insert(bpb.end(), {isc_bpb_source_type, 1, 1, isc_bpb_source_interp, 1, kCharsetUtf8,
                           isc_bpb_target_type, 1, 1, isc_bpb_target_interp, 1, alvo});
  } else if (aSubTipo != 0) {
    unsigned char st = static_cast<unsigned char>(aSubTipo);
    // The same type on both sides, so no conversion between sub types is asked for.
    bpb.insert(bpb.end(), {isc_bpb_source_type, 1, st, isc_bpb_target_type, 1, st});
  }
  // Each call below restarts the limit (nested guards); this one also
  // bounds the release of a blob given up on the way out.
  TChamada chamada(c.Conexao);
  TStatus st;
  TRef<IBlob> blob(anexo->createBlob(st.Ptr(), tra, &id, static_cast<unsigned>(bpb.size()), bpb.data()));
  Checar(c, st);
  // Sent in pieces of at most 32768 bytes: 70000 bytes go as 32768, 32768 and 4464.
  for (std::size_t pos = 0; pos < aBytes.size(); pos += kTamanhoSegmento) {
    unsigned n = static_cast<unsigned>(std::min<std::size_t>(kTamanhoSegmento, aBytes.size() - pos));
    TChamada segmento(c.Conexao);
    blob->putSegment(st.Ptr(), n, aBytes.data() + pos);
    if (st.Falhou()) {
      // A status of its own for the cancel, so that its outcome does not overwrite the write error
      // still to be reported from st.
      TStatus st2;
      blob->cancel(st2.Ptr());
      // A cancel that succeeds has already released the interface; the holder must forget it or it
      // would be released twice. After a failed cancel the holder still has to release it.
      if (!st2.Falhou()) blob.Esquecer();
      Checar(c, st);
    }
  }
  TChamada fim(c.Conexao);
  blob->close(st.Ptr());
  Checar(c, st);
  // Reached only when the close succeeded, which released the blob; the same rule as for the
  // cancel above.
  blob.Esquecer();
  return id;
}

// Reads a whole blob into memory, appending pieces until the engine reports no more data. An empty
// blob gives an empty string.
std::string LerBlob(TComandoImpl& c, ITransaction* tra, ISC_QUAD aId) {
  IAttachment* anexo = c.Conexao->AnexoAtivo();
  TChamada chamada(c.Conexao);
  TStatus st;
  TRef<IBlob> blob(anexo->openBlob(st.Ptr(), tra, &aId, 0, nullptr));
  Checar(c, st);
  std::string r;
  std::vector<char> buf(65535);
  for (;;) {
    unsigned lidos = 0;
    TChamada segmento(c.Conexao);
    int res = blob->getSegment(st.Ptr(), static_cast<unsigned>(buf.size()), buf.data(), &lidos);
    // RESULT_SEGMENT means the segment did not fit and its rest comes with the next call. Both
    // results carry lidos good bytes, so both are appended.
    if (res == IStatus::RESULT_OK || res == IStatus::RESULT_SEGMENT) {
      r.append(buf.data(), lidos);
      continue;
    }
    if (res == IStatus::RESULT_NO_DATA) break;
    Checar(c, st);
    // Reached when the result is none of the expected ones but the status holds no error; without
    // it the loop would go on.
    throw EFirebird("falha ao ler blob");
  }
  TChamada fim(c.Conexao);
  blob->close(st.Ptr());
  Checar(c, st);
  blob.Esquecer();
  return r;
}

// Decides the message type of each parameter from the value bound to it
// (NULL keeps the statement's own description), builds the message
// metadata when that changed, and fills the buffer.
void MontarEntrada(TComandoImpl& c, ITransaction* tra) {
  // Missing values are looked for before anything else, so no blob is written for an execution
  // that cannot run. Definidos tells a parameter never set from one set to NULL. An unnamed one is
  // reported by position, as "#0".
  std::size_t n = c.Valores.size();
  for (std::size_t i = 0; i < n; ++i)
    if (!c.Definidos[i]) {
      std::string nome = c.Nomes[i].empty() ? "#" + std::to_string(i) : c.Nomes[i];
      throw EFirebird("parametro sem valor: " + nome);
    }
  // With no parameters MetaEntrada stays empty and the callers pass a null buffer to the engine.
  if (n == 0) return;
  TStatus st;
  std::vector<TCampoMsg> campos(n);
  std::vector<std::uint64_t> assinatura(n);
  std::size_t blobsEmTexto = 0;
  for (unsigned i = 0; i < n; ++i) {
    const TCampoMsg& p = c.Parametros[i];
    const TValor& v = c.Valores[i];
    // Starts as the statement's own description; the cases that just break, NULL and a blob too
    // big to go as text, leave it so.
    TCampoMsg m = p;
    auto texto = [&](std::size_t bytes) {
      m.Tipo = SQL_VARYING;
      m.SubTipo = 0;
      m.Escala = 0;
      m.Charset = TipoTexto(p.Tipo) ? p.Charset : kCharsetUtf8;
      // Rounded up so that texts of varying length reuse one message layout.
      unsigned t = 64;
      while (t < bytes && t < kMaxVarchar) t = std::min(t * 2, kMaxVarchar);
      m.Tamanho = std::max(t, TipoTexto(p.Tipo) ? p.Tamanho : 0u);
      if (bytes > m.Tamanho) m.Tamanho = static_cast<unsigned>(bytes);
    };
    auto fixo = [&](unsigned tipo, unsigned tamanho, int escala = 0) {
      m.Tipo = tipo;
      m.Tamanho = tamanho;
      m.Escala = escala;
      m.SubTipo = 0;
      m.Charset = 0;
    };
    // The value's type decides what is sent and the engine converts it to the column's: an int32 5
    // for a NUMERIC(18,2) goes as a four-byte integer and is stored as 5.00.
    switch (v.Tipo()) {
      case TTipoValor::tvNulo: break;
      case TTipoValor::tvInt16: fixo(SQL_SHORT, 2); break;
      case TTipoValor::tvInt32: fixo(SQL_LONG, 4); break;
      case TTipoValor::tvInt64: fixo(SQL_INT64, 8); break;
      // Back to the engine's negative sign: 12.34 held as Valor 1234 and Escala 2 is sent as 1234
      // with scale -2.
      case TTipoValor::tvNumerico: fixo(SQL_INT64, 8, -v.Como<TNumerico>().Escala); break;
      case TTipoValor::tvDouble: fixo(SQL_DOUBLE, 8); break;
      case TTipoValor::tvData: fixo(SQL_TYPE_DATE, 4); break;
      case TTipoValor::tvHora: fixo(SQL_TYPE_TIME, 4); break;
      case TTipoValor::tvCarimbo: fixo(SQL_TIMESTAMP, 8); break;
      case TTipoValor::tvBooleano: fixo(SQL_BOOLEAN, 1); break;
      case TTipoValor::tvTexto:
      case TTipoValor::tvBlobTexto:
      case TTipoValor::tvBlobBinario: {
        const std::string& b = v.Tipo() == TTipoValor::tvTexto ? v.Como<std::string>()
                               : v.Tipo() == TTipoValor::tvBlobTexto ? v.Como<TBlobTexto>().Bytes
                                                                     : v.Como<TBlobBinario>().Bytes;
        if (p.Tipo == SQL_BLOB) {
          // A blob of our own costs round trips (create, close); a short one
          // goes as text and the engine makes the blob. Only what the engine
          // takes as it is: bytes into a binary blob, valid UTF-8 into a
          // UTF-8 text blob. The rest is written as a blob of the parameter's
          // kind.
          const bool cabe = gBlobsComoTexto.load(std::memory_order_relaxed) && b.size() <= kBlobComoTexto &&
                            blobsEmTexto + b.size() <= kBlobsComoTextoPorExecucao &&
                            (p.SubTipo == 0 || (p.SubTipo == 1 && p.Charset == kCharsetUtf8 && Utf8Valido(b)));
          if (!cabe) break;
          blobsEmTexto += b.size();
          texto(b.size());
          // Replaces the UTF-8 label that texto gives for a parameter that is not text: as OCTETS,
          // binary bytes reach the blob without conversion.
          m.Charset = p.SubTipo == 0 ? kCharsetOctets : kCharsetUtf8;
          break;
        }
        // Refused here, by name, before any message is built for it.
        if (b.size() > kMaxVarchar && TipoTexto(p.Tipo))
          throw EFirebird("texto longo demais para o parametro " + (c.Nomes[i].empty() ? "#" + std::to_string(i) : c.Nomes[i]));
        texto(b.size());
        if (v.Tipo() == TTipoValor::tvBlobBinario && !TipoTexto(p.Tipo)) m.Charset = kCharsetOctets;
        break;
      }
    }
    // Firebird converts neither way between BOOLEAN and numbers; a flag kept
    // in a SMALLINT (or an integer given for a BOOLEAN) is still sensible.
    bool inteiro = v.Tipo() == TTipoValor::tvInt16 || v.Tipo() == TTipoValor::tvInt32 ||
                   v.Tipo() == TTipoValor::tvInt64;
    bool parametroInteiro = (p.Tipo == SQL_SHORT || p.Tipo == SQL_LONG || p.Tipo == SQL_INT64) && p.Escala == 0;
    // These two lines override the choice made in the switch. An integer for a BOOLEAN is sent as
    // BOOLEAN and filled through ComoBool; a boolean for an integer parameter goes as SMALLINT
    // through ComoInt16, which the engine widens if needed.
    if (p.Tipo == SQL_BOOLEAN && inteiro) fixo(SQL_BOOLEAN, 1);
    if (parametroInteiro && v.Tipo() == TTipoValor::tvBooleano) fixo(SQL_SHORT, 2);
    campos[i] = m;
    assinatura[i] = Assinatura(m);
  }
  // With the same signatures as last time the metadata, offsets and buffer are reused, so repeated
  // executions with values of like kind skip the rebuilding.
  if (!c.MetaEntrada || assinatura != c.AssinaturaEntrada) {
    // Built in holders and kept only when complete.
    TRef<IMetadataBuilder> b(c.MetaParametros->getBuilder(st.Ptr()));
    Checar(c, st);
    for (unsigned i = 0; i < n; ++i) {
      // Every field is marked nullable, whatever the statement says, so that the null indicator
      // written below counts.
      b->setType(st.Ptr(), i, campos[i].Tipo | 1u);
      Checar(c, st);
      b->setSubType(st.Ptr(), i, campos[i].SubTipo);
      Checar(c, st);
      b->setLength(st.Ptr(), i, campos[i].Tamanho);
      Checar(c, st);
      b->setScale(st.Ptr(), i, campos[i].Escala);
      Checar(c, st);
      b->setCharSet(st.Ptr(), i, campos[i].Charset);
      Checar(c, st);
    }
    TRef<IMessageMetadata> nova(b->getMetadata(st.Ptr()));
    Checar(c, st);
    unsigned tamanho = nova->getMessageLength(st.Ptr());
    Checar(c, st);
    std::vector<unsigned> off(n), offNulo(n);
    for (unsigned i = 0; i < n; ++i) {
      off[i] = nova->getOffset(st.Ptr(), i);
      Checar(c, st);
      offNulo[i] = nova->getNullOffset(st.Ptr(), i);
      Checar(c, st);
    }
    // Stored after the last call that can fail in the engine: an error above leaves the earlier
    // metadata, signature, buffer and offsets still matching one another.
    c.MetaEntrada = std::move(nova);
    c.AssinaturaEntrada = assinatura;
    c.BufEntrada.assign(tamanho, 0);
    c.OffEntrada = std::move(off);
    c.OffNuloEntrada = std::move(offNulo);
  }

  IUtil* util = Util();
  unsigned char* buf = c.BufEntrada.data();
  for (unsigned i = 0; i < n; ++i) {
    const TValor& v = c.Valores[i];
    unsigned off = c.OffEntrada[i];
    unsigned offNulo = c.OffNuloEntrada[i];
    // The indicator is -1 for NULL and 0 otherwise. It is written for both, since a reused buffer
    // still holds the one of the previous execution.
    short nulo = v.EhNulo() ? -1 : 0;
    std::memcpy(buf + offNulo, &nulo, sizeof nulo);
    if (v.EhNulo()) continue;
    unsigned char* d = buf + off;
    const TCampoMsg& m = campos[i];
    // Goes by the type chosen for the message, not by the value's, because the two differ where a
    // boolean stands for an integer or the reverse.
    switch (m.Tipo) {
      case SQL_SHORT: { std::int16_t x = v.ComoInt16(); std::memcpy(d, &x, 2); break; }
      case SQL_LONG: { std::int32_t x = v.ComoInt32(); std::memcpy(d, &x, 4); break; }
      case SQL_INT64: {
        // A scale other than 0 here comes from a TNumerico alone, whose unscaled integer is sent
        // as it is.
        std::int64_t x = m.Escala ? v.Como<TNumerico>().Valor : v.ComoInt64();
        std::memcpy(d, &x, 8);
        break;
      }
      case SQL_DOUBLE: { double x = v.ComoDouble(); std::memcpy(d, &x, 8); break; }
      case SQL_BOOLEAN: { FB_BOOLEAN x = v.ComoBool() ? FB_TRUE : FB_FALSE; std::memcpy(d, &x, 1); break; }
      case SQL_TYPE_DATE: {
        TData x = v.ComoData();
        ISC_DATE e = util->encodeDate(x.Ano, x.Mes, x.Dia);
        std::memcpy(d, &e, sizeof e);
        break;
      }
      case SQL_TYPE_TIME: {
        THora x = v.ComoHora();
        ISC_TIME e = util->encodeTime(x.Hora, x.Minuto, x.Segundo, x.Fracao);
        std::memcpy(d, &e, sizeof e);
        break;
      }
      case SQL_TIMESTAMP: {
        TCarimbo x = v.ComoCarimbo();
        ISC_TIMESTAMP e;
        e.timestamp_date = util->encodeDate(x.Data.Ano, x.Data.Mes, x.Data.Dia);
        e.timestamp_time = util->encodeTime(x.Hora.Hora, x.Hora.Minuto, x.Hora.Segundo, x.Hora.Fracao);
        std::memcpy(d, &e, sizeof e);
        break;
      }
      case SQL_VARYING: {
        std::string t = v.ComoTexto();
        // The layout is a two-byte count followed by the bytes: "abc" is written as 3 and then
        // three bytes. The field's length in the metadata leaves the count out.
        std::uint16_t len = static_cast<std::uint16_t>(t.size());
        std::memcpy(d, &len, 2);
        std::memcpy(d + 2, t.data(), t.size());
        break;
      }
      case SQL_BLOB: {
        // Only text and blob values get here, as other kinds were given a type of their own in the
        // first pass.
        std::string bytes = v.ComoTexto();
        ISC_QUAD id = EscreverBlob(c, tra, bytes, m.SubTipo, m.Charset);
        std::memcpy(d, &id, sizeof id);
        break;
      }
      default: {
        // NULL-only types never reach here; anything else goes as text.
        throw EFirebird("tipo de parametro nao suportado: " + std::to_string(m.Tipo));
      }
    }
  }
}

// Decodes BufSaida into Linha by the offsets kept by Preparar. Blob contents are fetched at once,
// so tra must still be active here, while the finished row no longer depends on the cursor or the
// transaction.
void LerLinha(TComandoImpl& c, ITransaction* tra) {
  IUtil* util = Util();
  const unsigned char* buf = c.BufSaida.data();
  for (unsigned i = 0; i < c.Colunas.size(); ++i) {
    const TColuna& col = c.Colunas[i];
    unsigned off = c.OffSaida[i];
    unsigned offNulo = c.OffNuloSaida[i];
    short nulo;
    std::memcpy(&nulo, buf + offNulo, sizeof nulo);
    TValor& v = c.Linha[i];
    if (nulo) {
      v = TValor();
      continue;
    }
    const unsigned char* d = buf + off;
    switch (static_cast<unsigned>(col.TipoSql)) {
      case SQL_TEXT: {
        const char* t = reinterpret_cast<const char*>(d);
        // The length is in bytes, four for each UTF-8 character: a CHAR(10) has 40 bytes and is
        // cut to 10 characters. In other character sets the whole field is kept, padding included.
        if (col.Charset == static_cast<int>(kCharsetUtf8)) v = CortarCaracteres(t, col.Tamanho, col.Tamanho / 4);
        else v = std::string(t, col.Tamanho);
        break;
      }
      case SQL_VARYING: {
        std::uint16_t len;
        std::memcpy(&len, d, 2);
        v = std::string(reinterpret_cast<const char*>(d + 2), len);
        break;
      }
      case SQL_SHORT: {
        std::int16_t x;
        std::memcpy(&x, d, 2);
        // The raw integer keeps its decimals apart: 1234 in a column with two of them becomes
        // TNumerico{1234, 2}, that is 12.34, with no rounding.
        v = col.Escala ? TValor(TNumerico{x, col.Escala}) : TValor(x);
        break;
      }
      case SQL_LONG: {
        std::int32_t x;
        std::memcpy(&x, d, 4);
        v = col.Escala ? TValor(TNumerico{x, col.Escala}) : TValor(x);
        break;
      }
      case SQL_INT64: {
        std::int64_t x;
        std::memcpy(&x, d, 8);
        v = col.Escala ? TValor(TNumerico{x, col.Escala}) : TValor(x);
        break;
      }
      case SQL_FLOAT: {
        float x;
        std::memcpy(&x, d, 4);
        v = static_cast<double>(x);
        break;
      }
      case SQL_DOUBLE:
      case SQL_D_FLOAT: {
        double x;
        std::memcpy(&x, d, 8);
        v = x;
        break;
      }
      case SQL_TYPE_DATE: {
        ISC_DATE e;
        std::memcpy(&e, d, sizeof e);
        unsigned a, m, dia;
        util->decodeDate(e, &a, &m, &dia);
        v = TData{static_cast<int>(a), static_cast<int>(m), static_cast<int>(dia)};
        break;
      }
      case SQL_TYPE_TIME: {
        ISC_TIME e;
        std::memcpy(&e, d, sizeof e);
        unsigned h, m, s, f;
        util->decodeTime(e, &h, &m, &s, &f);
        v = THora{static_cast<int>(h), static_cast<int>(m), static_cast<int>(s), static_cast<int>(f)};
        break;
      }
      case SQL_TIMESTAMP: {
        ISC_TIMESTAMP e;
        std::memcpy(&e, d, sizeof e);
        unsigned a, m, dia, h, mi, s, f;
        util->decodeDate(e.timestamp_date, &a, &m, &dia);
        util->decodeTime(e.timestamp_time, &h, &mi, &s, &f);
        v = TCarimbo{{static_cast<int>(a), static_cast<int>(m), static_cast<int>(dia)},
                     {static_cast<int>(h), static_cast<int>(mi), static_cast<int>(s), static_cast<int>(f)}};
        break;
      }
      case SQL_BOOLEAN: v = *d != 0; break;
      case SQL_BLOB: {
        ISC_QUAD id;
        std::memcpy(&id, d, sizeof id);
        std::string bytes = LerBlob(c, tra, id);
        v = col.SubTipo == 1 ? TValor::BlobTexto(std::move(bytes)) : TValor::BlobBinario(std::move(bytes));
        break;
      }
      default: v = TValor(); break;
    }
  }
}

bool EhSelect(unsigned aTipo) {
  return aTipo == isc_info_sql_stmt_select || aTipo == isc_info_sql_stmt_select_for_upd;
}

// The previous cursor is closed before anything else: if it ran in the own transaction, closing it
// abandons that transaction, which the new cursor is about to use. The cursor fields are set only
// after a successful open, so a failure leaves the command closed.
void AbrirCursor(TComandoImpl& c) {
  c.FecharCursor();
  TTransacaoImpl* t = TransacaoDeUso(c);
  bool propria = !c.Transacao;
  try {
    Preparar(c, t);
    ITransaction* tra = t->Garantir();
    MontarEntrada(c, tra);
    if (c.Conexao) ++c.Conexao->Execucoes;
    TChamada chamada(c.Conexao);
    TStatus st;
    TRef<IResultSet> rs(c.Stmt->openCursor(st.Ptr(), tra, c.MetaEntrada.get(),
                                           c.BufEntrada.empty() ? nullptr : c.BufEntrada.data(), c.MetaSaida.get(), 0));
    Checar(c, st);
    c.Cursor = std::move(rs);
    // Kept with the cursor because reading its blobs and ending it need the transaction it was
    // opened in.
    c.TraExecucao = t;
    c.NaPropria = propria;
  } catch (...) {
    if (propria) t->Abandonar();
    throw;
  }
}

}  // namespace

// The early end: whatever the own transaction did is abandoned, where TerminarCursor commits it.
// Errors of the close are swallowed, so destructors and error paths can call it. Without a cursor
// it still drops a waiting single row.
void TComandoImpl::FecharCursor() noexcept {
  LinhaUnica = false;
  if (!Cursor) return;
  TTransacaoImpl* t = TraExecucao;
  bool propria = NaPropria;
  TraExecucao = nullptr;
  NaPropria = false;
  {
    TChamada chamada(Conexao);
    TStatus st;
    Cursor->close(st.Ptr());
    // A failed close leaves the interface for the holder to release; a successful one has released
    // it already.
    if (st.Falhou()) Cursor.Soltar();
    else Cursor.Esquecer();
  }
  if (propria && t) t->Abandonar();
}

// The normal end, used once the rows wanted were read: closes the cursor and commits the own
// transaction. Unlike FecharCursor it reports failures, since a lost commit must reach the caller;
// the own transaction is then abandoned. A given transaction is left alone.
void TComandoImpl::TerminarCursor() {
  LinhaUnica = false;
  if (!Cursor) return;
  TTransacaoImpl* t = TraExecucao;
  bool propria = NaPropria && t;
  TraExecucao = nullptr;
  NaPropria = false;
  try {
    {
      TChamada chamada(Conexao);
      TStatus st;
      Cursor->close(st.Ptr());
      if (st.Falhou()) {
        Cursor.Soltar();
        Checar(*this, st);
      }
      Cursor.Esquecer();
    }
    if (propria) t->Confirmar();
  } catch (...) {
    if (propria) t->Abandonar();
    throw;
  }
}

// Closes the cursor before freeing the statement it came from, then drops what was built for that
// statement. The SQL text and the bound values stay.
void TComandoImpl::Liberar() noexcept {
  FecharCursor();
  if (Stmt) {
    TChamada chamada(Conexao);
    TStatus st;
    Stmt->free(st.Ptr());
    if (st.Falhou()) Stmt.Soltar();
    else Stmt.Esquecer();
  }
  MetaParametros.Soltar();
  MetaEntrada.Soltar();
  MetaSaida.Soltar();
  AssinaturaEntrada.clear();
  BufEntrada.clear();
  BufSaida.clear();
}

}  // namespace impl

// Nothing is sent to the engine yet. The connection keeps a pointer to the inner object in
// Comandos until the destructor removes it. A null aTransacao means the command uses its own.
TComando::TComando(TConexao& aConexao, TTransacao* aTransacao) : F(std::make_unique<impl::TComandoImpl>()) {
  F->Conexao = impl::Acesso::De(aConexao);
  F->Dono = &aConexao;
  F->Transacao = aTransacao;
  F->Conexao->Comandos.insert(F.get());
}

TComando::TComando(TConexao& aConexao, TTransacao* aTransacao, std::string_view aSql, bool aTraduzir)
    : TComando(aConexao, aTransacao) {
  Sql(aSql, aTraduzir);
}

// The order matters: cursor and statement go first, then the own transaction they may have used,
// and last the entry in the connection's list. Conexao is null when the connection is already
// gone.
TComando::~TComando() {
  F->Liberar();
  F->Propria.reset();
  if (F->Conexao) F->Conexao->Comandos.erase(F.get());
}

// Drops the previous statement with its values and columns. The text is just parsed here, so an
// SQL error shows at the first prepare. Nomes, Valores and Definidos must keep the same size, as
// they are read by one index.
void TComando::Sql(std::string_view aSql, bool aTraduzir) {
  F->Liberar();
  F->SqlOriginal = std::string(aSql);
  F->Traduzir = aTraduzir;
  TSqlTraduzido t = TraduzirParametros(aSql, aTraduzir);
  F->SqlFinal = std::move(t.Sql);
  F->Nomes = std::move(t.Nomes);
  F->Valores.assign(F->Nomes.size(), TValor());
  F->Definidos.assign(F->Nomes.size(), false);
  F->Colunas.clear();
  F->Linha.clear();
}

const std::string& TComando::Sql() const { return F->SqlOriginal; }

// An open cursor is closed under the old setting before the change. The prepared statement is
// kept, and null returns to the own transaction.
void TComando::Transacao(TTransacao* aTransacao) {
  F->FecharCursor();
  F->Transacao = aTransacao;
  F->TransacaoDestruida = false;
}

void TComando::Preparar() { impl::Preparar(*F, impl::TransacaoDeUso(*F)); }

bool TComando::Preparado() const { return static_cast<bool>(F->Stmt); }

// Before the prepare this counts the parameters found in the text; afterwards it is the engine's
// count.
std::size_t TComando::QuantosParametros() const { return F->Valores.size(); }

const std::vector<std::string>& TComando::NomesDosParametros() const { return F->Nomes; }

// Ignores case but takes the name without a leading ':', which Definir would strip.
bool TComando::TemParametro(std::string_view aNome) const {
  for (const auto& n : F->Nomes)
    if (!n.empty() && IguaisSemCaixa(n, aNome)) return true;
  return false;
}

// The name is put in upper case and loses a leading ':', so ":id" looks for "ID". A name used
// several times in the SQL gets the value at every position.
void TComando::Definir(std::string_view aNome, TValor aValor) {
  std::string nome = Maiusculas(aNome);
  if (!nome.empty() && nome[0] == ':') nome.erase(0, 1);
  bool achou = false;
  for (std::size_t i = 0; i < F->Nomes.size(); ++i)
    if (F->Nomes[i] == nome) {
      if (!achou) {
        achou = true;
      }
      Definir(i, aValor);
    }
  if (!achou) throw EFirebird("parametro desconhecido: " + std::string(aNome));
}

// Keeps the value without checking it against the parameter's type; a misfit shows when the
// statement is executed.
void TComando::Definir(std::size_t aPosicao, TValor aValor) {
  if (aPosicao >= F->Valores.size())
    throw EFirebird("posicao de parametro inexistente: " + std::to_string(aPosicao));
  F->Valores[aPosicao] = std::move(aValor);
  F->Definidos[aPosicao] = true;
}

// Parameters go back to unset, not to NULL: the next execution fails until each is given a value
// again.
void TComando::LimparParametros() {
  for (auto& v : F->Valores) v = TValor();
  F->Definidos.assign(F->Valores.size(), false);
}

// Returns the affected rows, -1 when aContarLinhas is false, or 0 for a select. Output of a
// statement that is not a select lands in Linha.
std::int64_t TComando::Executar(bool aContarLinhas) {
  impl::TComandoImpl& c = *F;
  c.FecharCursor();
  impl::TTransacaoImpl* t = impl::TransacaoDeUso(c);
  try {
    impl::Preparar(c, t);
  } catch (...) {
    if (!c.Transacao) t->Abandonar();
    throw;
  }
  if (impl::EhSelect(c.TipoStmt)) {
    // A select run for its effect (RDB$SET_CONTEXT…): first row kept, cursor
    // closed; that is the normal end of this execution (Proximo already
    // ended the cursor when there was no row).
    impl::AbrirCursor(c);
    if (Proximo()) c.TerminarCursor();
    return 0;
  }
  ITransaction* tra = t->Garantir();
  bool propria = !c.Transacao;
  std::int64_t linhas = 0;
  try {
    impl::MontarEntrada(c, tra);
    // A statement with output that is not a select hands its row over in the execute call itself,
    // with no cursor.
    bool comSaida = !c.Colunas.empty();
    if (c.Conexao) ++c.Conexao->Execucoes;
    {
      impl::TChamada chamada(c.Conexao);
      impl::TStatus st;
      c.Stmt->execute(st.Ptr(), tra, c.MetaEntrada.get(), c.BufEntrada.empty() ? nullptr : c.BufEntrada.data(),
                      comSaida ? c.MetaSaida.get() : nullptr, comSaida ? c.BufSaida.data() : nullptr);
      impl::Checar(c, st);
    }
    // Before the commit, because blob columns are read through the same transaction.
    if (comSaida) impl::LerLinha(c, tra);
    if (aContarLinhas) {
      impl::TChamada chamada(c.Conexao);
      impl::TStatus st;
      linhas = static_cast<std::int64_t>(c.Stmt->getAffectedRecords(st.Ptr()));
      impl::Checar(c, st);
    } else {
      linhas = -1;
    }
    if (propria) t->Confirmar();
  } catch (...) {
    // Never a commit here: the own transaction of a failed execution is undone.
    if (propria) t->Abandonar();
    throw;
  }
  return linhas;
}

// The statement type is known only after the prepare, and it decides between a cursor and a direct
// execution.
void TComando::Abrir() {
  impl::TComandoImpl& c = *F;
  if (!c.Stmt) Preparar();
  if (impl::EhSelect(c.TipoStmt)) {
    impl::AbrirCursor(c);
    return;
  }
  // EXECUTE PROCEDURE, a block without SUSPEND, … RETURNING: one row at most.
  Executar();
  // Set after Executar, which clears it at its start through FecharCursor. The row is already in
  // Linha, and an own transaction is already committed.
  c.LinhaUnica = !c.Colunas.empty();
}

bool TComando::Proximo() {
  impl::TComandoImpl& c = *F;
  // The single row was decoded by Executar, so it is just announced once; the next call finds no
  // cursor and returns false.
  if (c.LinhaUnica) {
    c.LinhaUnica = false;
    return true;
  }
  if (!c.Cursor) return false;
  impl::TStatus st;
  int r;
  {
    impl::TChamada chamada(c.Conexao);
    r = c.Cursor->fetchNext(st.Ptr(), c.BufSaida.data());
  }
  if (r == IStatus::RESULT_OK) {
    try {
      // A failure in decoding, such as a blob that cannot be read, ends the cursor and abandons
      // the own transaction.
      impl::LerLinha(c, c.TraExecucao->Tra.get());
    } catch (...) {
      c.FecharCursor();
      throw;
    }
    return true;
  }
  if (r == IStatus::RESULT_NO_DATA) {
    // After the last row the fields read as NULL instead of keeping old values. The call below may
    // still throw, since the own transaction is committed there.
    for (auto& v : c.Linha) v = TValor();
    c.TerminarCursor();
    return false;
  }
  // A fetch that failed ends the cursor early: its own transaction is undone.
  c.FecharCursor();
  // The fetch error is still in st, because the close above worked with a status of its own.
  if (c.Conexao) c.Conexao->Lancar(st.Ptr());
  throw impl::ErroDoStatus(st.Ptr());
}

// Stopping before the last row abandons the own transaction; when Proximo has returned false the
// cursor is already ended and this changes nothing.
void TComando::Fechar() noexcept { F->FecharCursor(); }

// Also true while the single row of a statement without a cursor waits for Proximo.
bool TComando::Aberto() const { return static_cast<bool>(F->Cursor) || F->LinhaUnica; }

std::size_t TComando::QuantosCampos() { return Colunas().size(); }

// Prepares when needed, so it may go to the engine and throw; QuantosCampos and IndiceDoCampo do
// so through it.
const std::vector<TColuna>& TComando::Colunas() {
  if (!F->Stmt) Preparar();
  return F->Colunas;
}

std::optional<std::size_t> TComando::IndiceDoCampo(std::string_view aNome) {
  const auto& cols = Colunas();
  for (std::size_t i = 0; i < cols.size(); ++i)
    if (IguaisSemCaixa(cols[i].Nome, aNome)) return i;
  return std::nullopt;
}

// The reference is into the current row: the next Proximo overwrites the value behind it, and a
// new Sql invalidates it.
const TValor& TComando::Campo(std::size_t aIndice) const {
  if (aIndice >= F->Linha.size()) throw EFirebird("campo inexistente: " + std::to_string(aIndice));
  return F->Linha[aIndice];
}

// Looks at what is already prepared and never prepares by itself. When two columns share a name
// the first one wins.
const TValor& TComando::Campo(std::string_view aNome) const {
  for (std::size_t i = 0; i < F->Colunas.size() && i < F->Linha.size(); ++i)
    if (IguaisSemCaixa(F->Colunas[i].Nome, aNome)) return F->Linha[i];
  throw EFirebird("campo inexistente: " + std::string(aNome));
}

const std::vector<TValor>& TComando::Linha() const { return F->Linha; }

// Acts on every command of the process, from its next execution on; metadata already built adapts
// through the changed signature.
void BlobsCurtosComoTexto(bool aSim) { gBlobsComoTexto.store(aSim, std::memory_order_relaxed); }

}  // namespace corvane::fb
