#include "fb/conexao.h"

#include <fmt/format.h>

#include <cctype>

#include "fb/comando.h"
#include "fb/impl/nucleo.h"

namespace corvane::fb {

using namespace Firebird;

namespace impl {

IMaster* Mestre() {
  static IMaster* mestre = fb_get_master_interface();
  return mestre;
}

IUtil* Util() {
  static IUtil* util = Mestre()->getUtilInterface();
  return util;
}

EFirebird ErroDoStatus(CheckStatusWrapper* aStatus) {
  TStatusDoErro r;
  // Firebird 3 reports `exception EX_X 'texto'` as isc_except, the
  // exception's number, isc_random with its name, isc_random with the text:
  // the first string after isc_except is the name.
  bool nomeDaExcecao = false;
  auto texto = [&](std::string aTexto) {
    if (nomeDaExcecao && r.Excecao.empty()) r.Excecao = aTexto;
    nomeDaExcecao = false;
    r.Textos.push_back(std::move(aTexto));
  };
  const intptr_t* v = aStatus->getErrors();
  for (const intptr_t* p = v; p && *p != isc_arg_end;) {
    switch (*p) {
      case isc_arg_gds:
        r.Codigos.push_back(p[1]);
        nomeDaExcecao = p[1] == isc_except || (nomeDaExcecao && p[1] == isc_random);
        p += 2;
        break;
      case isc_arg_string:
      case isc_arg_interpreted:
        if (p[1]) texto(reinterpret_cast<const char*>(p[1]));
        p += 2;
        break;
      case isc_arg_cstring:
        if (p[2]) texto(std::string(reinterpret_cast<const char*>(p[2]), static_cast<std::size_t>(p[1])));
        p += 3;
        break;
      default:  // number, sql_state, warning…: a tag and one value
        p += 2;
        break;
    }
  }
  char formatado[4096];
  unsigned n = Util()->formatStatus(formatado, sizeof formatado, aStatus);
  r.Mensagem.assign(formatado, n < sizeof formatado ? n : sizeof formatado - 1);
  while (!r.Mensagem.empty() && (r.Mensagem.back() == '\n' || r.Mensagem.back() == ' ')) r.Mensagem.pop_back();
  r.Sqlcode = static_cast<int>(isc_sqlcode(v));
  char estado[6] = {};
  fb_sqlstate(estado, v);
  r.SqlState.assign(estado, 5);
  return EFirebird(std::move(r));
}

TVigia::TVigia(IAttachment* aAnexo, std::chrono::milliseconds aLimite) : FLimite(aLimite) {
  aAnexo->addRef();
  FAnexo.Reter(aAnexo);
  FThread = std::thread([this] { Laco(); });
}

TVigia::~TVigia() {
  {
    std::lock_guard<std::mutex> trava(FMutex);
    FParar = true;
  }
  FSinal.notify_one();
  FThread.join();
}

void TVigia::Entrar() {
  bool acordar = false;
  {
    std::lock_guard<std::mutex> trava(FMutex);
    ++FProfundidade;
    FPrazo = std::chrono::steady_clock::now() + FLimite;
    // A watchdog waiting on an earlier deadline wakes at it and finds this
    // later one: only one asleep without a deadline needs the signal. A
    // signal per call costs two thread switches on every fetch.
    acordar = FSemPrazo;
  }
  if (acordar) FSinal.notify_one();
}

void TVigia::Sair() {
  std::lock_guard<std::mutex> trava(FMutex);
  if (--FProfundidade > 0) FPrazo = std::chrono::steady_clock::now() + FLimite;
}

std::optional<std::chrono::steady_clock::time_point> TVigia::Cortar() noexcept {
  std::lock_guard<std::mutex> trava(FMutex);
  std::optional<std::chrono::steady_clock::time_point> inicio;
  if (FProfundidade > 0) inicio = FPrazo - FLimite;
  if (FDisparou.load()) return inicio;
  FDisparou = true;  // before the cancel: see Laco
  TStatus st;
  FAnexo->cancelOperation(st.Ptr(), fb_cancel_abort);
  return inicio;
}

void TVigia::Laco() {
  std::unique_lock<std::mutex> trava(FMutex);
  while (!FParar) {
    bool armado = FProfundidade > 0 && !FDisparou.load();
    if (!armado) {
      FSemPrazo = true;
      FSinal.wait(trava);
      FSemPrazo = false;
    } else if (std::chrono::steady_clock::now() < FPrazo) {
      FSinal.wait_until(trava, FPrazo);
    } else {
      // Under the lock: the call cannot end (and the owner cannot go on to
      // drop the connection) while the attachment is being cancelled.
      // Marked first: the client may return from the aborted call, even
      // with success (a rollback), before cancelOperation returns here, and
      // the caller must already see the call as cut.
      FDisparou = true;
      TStatus st;
      FAnexo->cancelOperation(st.Ptr(), fb_cancel_abort);
    }
  }
}

EFirebird TConexaoImpl::Erro(CheckStatusWrapper* aStatus) const {
  EFirebird erro = ErroDoStatus(aStatus);
  if (!Vigia || !Vigia->Disparou()) return erro;
  // The socket was closed under the call: whatever the client says, the
  // server did not answer in time.
  std::vector<std::int64_t> codigos = erro.Codigos();
  if (erro.Classe() != TClasseErro::ceServidorFora) codigos.insert(codigos.begin(), codigos::ConexaoPerdida);
  return EFirebird(TStatusDoErro{
      .Codigos = std::move(codigos),
      .Mensagem = fmt::format("o servidor nao respondeu em {} ms ({})", Vigia->Limite().count(), erro.Mensagem()),
      .Sqlcode = erro.Sqlcode(),
      .SqlState = erro.SqlState(),
      .Textos = erro.Textos(),
      .Excecao = erro.Excecao(),
  });
}

void TConexaoImpl::Lancar(CheckStatusWrapper* aStatus) {
  EFirebird erro = Erro(aStatus);
  if (erro.Classe() == TClasseErro::ceServidorFora && !Perdida) {
    Perdida = true;
    if (AoPerder) AoPerder();
  }
  throw erro;
}

void TConexaoImpl::LancarCorte() {
  EFirebird erro({codigos::ConexaoPerdida},
                 fmt::format("o servidor nao respondeu em {} ms", Vigia ? Vigia->Limite().count() : Limite.count()));
  if (!Perdida) {
    Perdida = true;
    if (AoPerder) AoPerder();
  }
  throw erro;
}

void TConexaoImpl::MarcarPerdida() noexcept {
  if (Perdida) return;
  Perdida = true;
  try {
    if (AoPerder) AoPerder();
  } catch (...) {
  }
}

IAttachment* TConexaoImpl::AnexoAtivo() {
  if (!Anexo) throw EFirebird("a conexao com o banco nao esta aberta");
  return Anexo.get();
}

void TConexaoImpl::Soltar() noexcept {
  // Statements before transactions: a cursor must close before its
  // transaction ends.
  for (TComandoImpl* c : Comandos) c->Liberar();
  for (TTransacaoImpl* t : Transacoes) t->Abandonar();
  if (Anexo) {
    TChamada chamada(this);
    TStatus st;
    Anexo->detach(st.Ptr());
    if (st.Falhou()) {
      // Given up: the socket is closed first, so that releasing the
      // client's handle cannot wait on a server that does not answer.
      TStatus st2;
      Anexo->cancelOperation(st2.Ptr(), fb_cancel_abort);
      Anexo.Soltar();
    } else {
      Anexo.Esquecer();
    }
  }
  Desvigiar();
}

void TConexaoImpl::Vigiar() {
  Desvigiar();
  if (Anexo && Limite.count() > 0) {
    Vigia = std::make_unique<TVigia>(Anexo.get(), Limite);
    std::lock_guard<std::mutex> trava(Corte->FTrava);
    Corte->FVigia = Vigia.get();
  }
}

void TConexaoImpl::Desvigiar() noexcept {
  {
    std::lock_guard<std::mutex> trava(Corte->FTrava);
    Corte->FVigia = nullptr;
  }
  Vigia.reset();
}

namespace {

// Holder of an XPB builder (disposable).
class TXpb {
 public:
  explicit TXpb(unsigned aTipo) {
    TStatus st;
    FXpb = Util()->getXpbBuilder(&st, aTipo, nullptr, 0);
    if (st.Falhou()) throw ErroDoStatus(st.Ptr());
  }
  ~TXpb() { FXpb->dispose(); }
  TXpb(const TXpb&) = delete;
  TXpb& operator=(const TXpb&) = delete;
  void Texto(unsigned char aTag, const std::string& aValor) {
    TStatus st;
    FXpb->insertString(&st, aTag, aValor.c_str());
    Checar(st);
  }
  void Inteiro(unsigned char aTag, int aValor) {
    TStatus st;
    FXpb->insertInt(&st, aTag, aValor);
    Checar(st);
  }
  void Marca(unsigned char aTag) {
    TStatus st;
    FXpb->insertTag(&st, aTag);
    Checar(st);
  }
  unsigned Tamanho() {
    TStatus st;
    unsigned n = FXpb->getBufferLength(&st);
    Checar(st);
    return n;
  }
  const unsigned char* Dados() {
    TStatus st;
    const unsigned char* d = FXpb->getBuffer(&st);
    Checar(st);
    return d;
  }

 private:
  static void Checar(TStatus& st) {
    if (st.Falhou()) throw ErroDoStatus(st.Ptr());
  }
  IXpbBuilder* FXpb = nullptr;
};

void PreencherLogin(TXpb& aDpb, const TParametrosConexao& aParametros, std::chrono::milliseconds aLimite) {
  aDpb.Texto(isc_dpb_user_name, aParametros.Valor("User_Name"));
  aDpb.Texto(isc_dpb_password, aParametros.Valor("Password"));
  // The connection character set is always UTF8: every text in the program is UTF-8.
  aDpb.Texto(isc_dpb_lc_ctype, "UTF8");
  aDpb.Marca(isc_dpb_utf8_filename);
  std::string papel = aParametros.Valor("Role");
  if (!papel.empty()) aDpb.Texto(isc_dpb_sql_role_name, papel);
  // The attach has no attachment to cancel yet. The remote client bounds
  // each wait of the connection handshake by this many seconds (a server
  // that accepts the TCP connection but never answers fails with
  // "connection rejected by remote interface").
  if (aLimite.count() > 0)
    aDpb.Inteiro(isc_dpb_connect_timeout, static_cast<int>((aLimite.count() + 999) / 1000));
}

// Attaches to (or creates) a database; failures are thrown without the
// lost-connection notification (a failed attach is not a lost connection).
IAttachment* Anexar(TXpb& aDpb, const TParametrosConexao& aParametros, bool aCriar) {
  TRef<IProvider> provedor(Mestre()->getDispatcher());
  TStatus st;
  std::string texto = aParametros.TextoDeConexao();
  unsigned tamanho = aDpb.Tamanho();
  const unsigned char* dados = aDpb.Dados();
  IAttachment* anexo = aCriar ? provedor->createDatabase(st.Ptr(), texto.c_str(), tamanho, dados)
                              : provedor->attachDatabase(st.Ptr(), texto.c_str(), tamanho, dados);
  if (st.Falhou()) throw ErroDoStatus(st.Ptr());
  return anexo;
}

}  // namespace

}  // namespace impl

std::optional<std::chrono::steady_clock::time_point> TCorte::Cortar() noexcept {
  std::lock_guard<std::mutex> trava(FTrava);
  if (!FVigia) return std::nullopt;
  return FVigia->Cortar();
}

TConexao::TConexao() : F(std::make_unique<impl::TConexaoImpl>()) {}

TConexao::~TConexao() {
  Desconectar();
  for (auto* c : F->Comandos) c->Conexao = nullptr;
  for (auto* t : F->Transacoes) t->Conexao = nullptr;
}

void TConexao::Conectar(const TParametrosConexao& aParametros) {
  Desconectar();
  F->Parametros = aParametros;
  F->Perdida = false;
  impl::TXpb dpb(IXpbBuilder::DPB);
  impl::PreencherLogin(dpb, aParametros, F->Limite);
  F->Anexo.Reter(impl::Anexar(dpb, aParametros, false));
  F->Vigiar();
}

void TConexao::Desconectar() noexcept { F->Soltar(); }

bool TConexao::Conectada() const { return static_cast<bool>(F->Anexo); }

const TParametrosConexao& TConexao::Parametros() const { return F->Parametros; }

void TConexao::AoPerderConexao(std::function<void()> aAoPerder) { F->AoPerder = std::move(aAoPerder); }

void TConexao::LimiteDeChamada(std::chrono::milliseconds aLimite) {
  F->Limite = aLimite.count() > 0 ? aLimite : std::chrono::milliseconds(0);
  F->Vigiar();
}

std::chrono::milliseconds TConexao::LimiteDeChamada() const { return F->Limite; }

std::shared_ptr<TCorte> TConexao::Corte() const { return F->Corte; }

bool TConexao::Cortada() const { return F->Cortada(); }

bool TConexao::Perdida() const { return F->Perdida; }

std::uint64_t TConexao::Execucoes() const { return F->Execucoes; }

std::string TConexao::VersaoDoServidor() {
  TComando c(*this, nullptr,
             "SELECT RDB$GET_CONTEXT('SYSTEM', 'ENGINE_VERSION') AS V FROM RDB$DATABASE");
  c.Abrir();
  std::string v = c.Proximo() ? c.Campo(0).ComoTexto() : std::string();
  c.Fechar();
  std::size_t i = v.find_first_not_of(' '), f = v.find_last_not_of(' ');
  return i == std::string::npos ? std::string() : v.substr(i, f - i + 1);
}

int TConexao::VersaoPrincipal() {
  std::string v = VersaoDoServidor();
  int n = 0;
  for (char c : v) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    n = n * 10 + (c - '0');
  }
  return n;
}

void TConexao::ExecutarDireto(std::string_view aSql, TTransacao* aTransacao) {
  IAttachment* anexo = F->AnexoAtivo();
  std::unique_ptr<TTransacao> propria;
  TTransacao* t = aTransacao;
  if (!t) {
    propria = std::make_unique<TTransacao>(*this);
    t = propria.get();
  }
  ITransaction* tra = impl::Acesso::De(*t)->Garantir();
  ++F->Execucoes;
  {
    impl::TChamada chamada(F.get());
    impl::TStatus st;
    anexo->execute(st.Ptr(), tra, static_cast<unsigned>(aSql.size()), aSql.data(), SQL_DIALECT_V6, nullptr,
                   nullptr, nullptr, nullptr);
    F->Verificar(st);
  }
  // A failure above rolls the own transaction back with `propria`.
  if (propria) propria->Commit();
}

void TConexao::CriarBanco(const TParametrosConexao& aParametros, const TOpcoesBanco& aOpcoes) {
  Desconectar();
  F->Parametros = aParametros;
  F->Perdida = false;
  impl::TXpb dpb(IXpbBuilder::DPB);
  impl::PreencherLogin(dpb, aParametros, F->Limite);
  dpb.Inteiro(isc_dpb_page_size, aOpcoes.TamanhoPagina);
  dpb.Inteiro(isc_dpb_sql_dialect, 3);
  dpb.Inteiro(isc_dpb_force_write, aOpcoes.EscritaForcada ? 1 : 0);
  if (!aOpcoes.Charset.empty()) dpb.Texto(isc_dpb_set_db_charset, aOpcoes.Charset);
  F->Anexo.Reter(impl::Anexar(dpb, aParametros, true));
  F->Vigiar();
}

void DefinirEscritaForcada(const TParametrosConexao& aParametros, bool aLigada) {
  impl::TXpb dpb(IXpbBuilder::DPB);
  impl::PreencherLogin(dpb, aParametros, std::chrono::milliseconds(0));
  dpb.Inteiro(isc_dpb_force_write, aLigada ? 1 : 0);
  impl::TRef<IAttachment> anexo(impl::Anexar(dpb, aParametros, false));
  impl::TStatus st;
  anexo->detach(st.Ptr());
  if (!st.Falhou()) anexo.Esquecer();
}

void TConexao::ApagarBanco() {
  IAttachment* anexo = F->AnexoAtivo();
  for (auto* c : F->Comandos) c->Liberar();
  for (auto* t : F->Transacoes) t->Abandonar();
  {
    impl::TChamada chamada(F.get());
    impl::TStatus st;
    anexo->dropDatabase(st.Ptr());
    if (st.Falhou()) F->Lancar(st.Ptr());  // still attached: the caller may retry or disconnect
  }
  F->Anexo.Esquecer();
  F->Desvigiar();
}

}  // namespace corvane::fb
