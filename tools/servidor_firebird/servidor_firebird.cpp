/*
 * Builds a self-contained Firebird root, runs the server from it as a child process and hands out
 * databases that are dropped with their holders. The first start settles port and password, writes
 * the root, sets the SYSDBA password through embedded isql, then forks and polls the port; later
 * starts reuse that root. The child's pid is the shared state: stopping, killing and liveness
 * checks all reap through it and reset it to -1. Database holders keep a plain pointer to the
 * server object, so it must outlive them.
 */
#include "servidor_firebird/servidor_firebird.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "fb/conexao.h"
#include "fb/erro.h"
#include "platform/processos.h"
#include "support/sql_texto.h"

extern char** environ;

namespace corvane::ferramentas {

namespace fs = std::filesystem;

namespace {

// Where Debian's Firebird 3.0 keeps what the root needs.
const char* const kServidor = "/usr/sbin/firebird";
// Run from its installed place, not copied; the FIREBIRD variable is what points it at the private
// root.
const char* const kIsql = "/usr/bin/isql-fb";
const char* const kPastaLib = "/usr/lib/x86_64-linux-gnu/firebird/3.0/";
const char* const kPastaConf = "/etc/firebird/3.0/";
const char* const kSegurancaLimpa = "/var/lib/firebird/3.0/system/security3.fdb";
const char* const kSqlSeguranca = "/usr/share/firebird/3.0/security.sql";

std::string LerTexto(const fs::path& aArquivo) {
  std::ifstream f(aArquivo, std::ios::binary);
  if (!f) throw std::runtime_error("nao consegui ler " + aArquivo.string());
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void GravarTexto(const fs::path& aArquivo, const std::string& aTexto) {
  std::ofstream f(aArquivo, std::ios::binary | std::ios::trunc);
  f << aTexto;
  if (!f) throw std::runtime_error("nao consegui gravar " + aArquivo.string());
}

// Replaces every active (uncommented) "Nome = …" line by one "Nome = valor"
// line, or appends it when there was none: a key given twice confuses the
// server ("Server misconfigured" for security.db).
std::string SubstituirChave(const std::string& aTexto, const std::string& aNome, const std::string& aValor) {
  std::istringstream in(aTexto);
  std::string linha, saida;
  bool posta = false;
  while (std::getline(in, linha)) {
    std::size_t i = linha.find_first_not_of(" \t");
    // Active means the name comes first after optional blanks and the next non-blank is '='. For
    // "IpcName", "  IpcName = x" matches, while "#IpcName = x" and "IpcNameX = y" are kept as they
    // are.
    bool ativa = i != std::string::npos && linha.compare(i, aNome.size(), aNome) == 0 &&
                 linha.find_first_not_of(" \t", i + aNome.size()) != std::string::npos &&
                 linha[linha.find_first_not_of(" \t", i + aNome.size())] == '=';
    if (ativa) {
      // The first active line is replaced where it stands; later ones for the same key are
      // dropped.
      if (!posta) saida += aNome + " = " + aValor + "\n";
      posta = true;
      continue;
    }
    saida += linha + "\n";
  }
  if (!posta) saida += aNome + " = " + aValor + "\n";
  return saida;
}

std::string SenhaAleatoria() {
  static const char kLetras[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  std::random_device rd;
  std::string s;
  // The alphabet leaves out I, O, l, 0 and 1, which are easily misread. The -1 excludes the
  // terminating NUL, so the index runs from 0 to 56.
  for (int i = 0; i < 20; ++i) s += kLetras[rd() % (sizeof kLetras - 1)];
  return s;
}

int PortaLivre() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) throw std::runtime_error("socket falhou");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the kernel to pick a free one; getsockname then reads back which it chose.
  a.sin_port = 0;
  socklen_t n = sizeof a;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    close(s);
    throw std::runtime_error("nao consegui uma porta livre");
  }
  close(s);
  return ntohs(a.sin_port);
}

// One connection attempt on loopback, closed at once; Iniciar calls it repeatedly to learn when
// the server is listening.
bool PortaAceita(int aPorta) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(aPorta));
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// Copies the current environment without its Firebird settings, then adds this root's own.
// Inherited ISC_ variables could otherwise bring in another user, password or path. Serves both
// isql and the server.
std::vector<std::string> Ambiente(const std::string& aRaiz, const std::string& aLock) {
  std::vector<std::string> r;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (v.rfind("FIREBIRD=", 0) == 0 || v.rfind("FIREBIRD_LOCK=", 0) == 0 || v.rfind("ISC_", 0) == 0) continue;
    r.push_back(v);
  }
  r.push_back("FIREBIRD=" + aRaiz);
  r.push_back("FIREBIRD_LOCK=" + aLock);
  return r;
}

// Runs isql in embedded mode against this root, the script on its stdin.
plataforma::TResultadoProcesso RodarIsql(const std::vector<std::string>& aArgs, const std::string& aRaiz,
                                         const std::string& aLock, const std::string& aScript) {
  plataforma::TOpcoesProcesso o;
  o.Executavel = kIsql;
  o.Argumentos = aArgs;
  for (const std::string& v : Ambiente(aRaiz, aLock)) {
    // Splits at the first '=' so that a value may contain more: "A=b=c" gives "A" and "b=c".
    std::size_t igual = v.find('=');
    o.Ambiente[v.substr(0, igual)] = igual == std::string::npos ? std::string() : v.substr(igual + 1);
  }
  o.Entrada = aScript;
  o.Limite = std::chrono::seconds(60);
  return plataforma::RodarProcesso(o);
}

// An exit code of 0 is not enough: isql can go on after a failed statement, so its output is
// searched for error text too.
bool IsqlFalhou(const plataforma::TResultadoProcesso& r) {
  return !r.Iniciou || r.CodigoSaida != 0 || r.Saida.find("Statement failed") != std::string::npos ||
         r.Erros.find("Statement failed") != std::string::npos || r.Erros.find("SQLSTATE") != std::string::npos;
}

std::string Relato(const plataforma::TResultadoProcesso& r) {
  return r.Erro + r.Erros + r.Saida;
}

}  // namespace

// ---------------------------------------------------------------- TBancoTemporario

TBancoTemporario::TBancoTemporario(TServidorFirebird& aServidor, std::string aCaminho)
    : FServidor(&aServidor), FCaminho(std::move(aCaminho)) {}

TBancoTemporario::~TBancoTemporario() { Apagar(); }

TBancoTemporario::TBancoTemporario(TBancoTemporario&& aOutro) noexcept
    : FServidor(aOutro.FServidor), FCaminho(std::move(aOutro.FCaminho)) {
  // Emptying the source makes its destructor's Apagar do nothing, so the database has a single
  // owner.
  aOutro.FServidor = nullptr;
  aOutro.FCaminho.clear();
}

TBancoTemporario& TBancoTemporario::operator=(TBancoTemporario&& aOutro) noexcept {
  if (this != &aOutro) {
    // The database held so far is dropped first, since nothing else would own it afterwards. The
    // self-assignment test above keeps an object from dropping its own database.
    Apagar();
    FServidor = aOutro.FServidor;
    FCaminho = std::move(aOutro.FCaminho);
    aOutro.FServidor = nullptr;
    aOutro.FCaminho.clear();
  }
  return *this;
}

// A holder that was default-constructed, moved from or already dropped has no server and throws
// std::logic_error.
fb::TParametrosConexao TBancoTemporario::Parametros() const {
  if (!FServidor) throw std::logic_error("banco temporario vazio");
  return FServidor->Parametros(FCaminho);
}

// Drops through a connection when the server runs, or deletes the file when it doesn't. The holder
// ends empty either way, so a second call returns at once.
void TBancoTemporario::Apagar() noexcept {
  if (!FServidor || FCaminho.empty()) return;
  try {
    if (FServidor->Rodando()) {
      fb::TConexao c;
      c.Conectar(FServidor->Parametros(FCaminho));
      c.ApagarBanco();
    }
  } catch (...) {
    // Still attached elsewhere, or the server is gone: the file goes below
    // when nobody holds it; otherwise it goes with the root folder.
  }
  std::error_code ec;
  // Asks again, because the server may have ended during the attempt above; a file is not removed
  // under a running server.
  if (!FServidor->Rodando()) fs::remove(FCaminho, ec);
  FServidor = nullptr;
  FCaminho.clear();
}

// ---------------------------------------------------------------- TServidorFirebird

TServidorFirebird::TServidorFirebird(TOpcoesServidor aOpcoes) : FOpcoes(std::move(aOpcoes)) {}

TServidorFirebird::~TServidorFirebird() {
  // The server must end before its root is deleted, as it runs from there and keeps its files
  // open.
  Parar();
  if (FRaizPropria && !FOpcoes.ManterRaiz && !FRaiz.empty()) {
    std::error_code ec;
    fs::remove_all(FRaiz, ec);
  }
}

// Needs FPorta and FSenha already set, since both are written into the root. FMontada becomes true
// only after the last step, so a build that throws is redone by the next Iniciar.
void TServidorFirebird::MontarRaiz() {
  if (FOpcoes.Raiz.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string modelo = std::string(tmp && *tmp ? tmp : "/tmp") + "/corvane-fb-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so it needs a writable, NUL-terminated buffer.
    std::vector<char> b(modelo.begin(), modelo.end());
    b.push_back('\0');
    if (!mkdtemp(b.data())) throw std::runtime_error("nao consegui criar a pasta do servidor em " + modelo);
    FRaiz = std::string(b.data()) + "/";
    // Set as soon as the folder exists, so the destructor removes it even if a later step throws.
    FRaizPropria = true;
  } else {
    FRaiz = FOpcoes.Raiz;
    if (FRaiz.back() != '/') FRaiz += '/';
    fs::create_directories(FRaiz);
  }
  fs::path raiz(FRaiz);
  fs::create_directories(raiz / "intl");
  fs::create_directories(raiz / "lock");
  fs::create_directories(raiz / "bancos");
  auto copiar = [](const fs::path& de, const fs::path& para) {
    std::error_code ec;
    fs::copy_file(de, para, fs::copy_options::overwrite_existing, ec);
    if (ec) throw std::runtime_error("nao consegui copiar " + de.string() + ": " + ec.message());
  };
  copiar(kServidor, raiz / "firebird");
  fs::permissions(raiz / "firebird", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                  fs::perm_options::replace);
  copiar(std::string(kPastaLib) + "firebird.msg", raiz / "firebird.msg");
  copiar(std::string(kPastaConf) + "plugins.conf", raiz / "plugins.conf");
  copiar(std::string(kPastaLib) + "intl/libfbintl.so", raiz / "intl/libfbintl.so");
  copiar(std::string(kPastaConf) + "fbintl.conf", raiz / "intl/fbintl.conf");

  std::string seguranca = FRaiz + "security3.fdb";
  // Starts from the installed configuration and changes just these keys. It must be in place
  // before isql runs, because embedded mode reads the configuration of this root.
  std::string conf = LerTexto(std::string(kPastaConf) + "firebird.conf");
  conf = SubstituirChave(conf, "RemoteBindAddress", "127.0.0.1");
  conf = SubstituirChave(conf, "RemoteServicePort", std::to_string(FPorta));
  conf = SubstituirChave(conf, "SecurityDatabase", seguranca);
  // Each server its own IPC endpoint, so local-protocol clients never meet another.
  conf = SubstituirChave(conf, "IpcName", "CORVANE_TESTE_" + std::to_string(FPorta));
  GravarTexto(raiz / "firebird.conf", conf);
  std::string bancos = LerTexto(std::string(kPastaConf) + "databases.conf");
  bancos = SubstituirChave(bancos, "security.db", seguranca);
  GravarTexto(raiz / "databases.conf", bancos);

  std::error_code erroCopia;
  fs::copy_file(kSegurancaLimpa, seguranca, fs::copy_options::overwrite_existing, erroCopia);
  if (erroCopia) {
    // The installed security database is missing or unreadable (it belongs
    // to the firebird user): build one from the package's script.
    fs::remove(seguranca, erroCopia);
    // No database is named on the command line: the script creates one and stays connected to it
    // while the package's script runs.
    std::string sql = "create database " + TextoSql(seguranca) + ";\ninput " + TextoSql(kSqlSeguranca) +
                      ";\ncommit;\nexit;\n";
    auto r = RodarIsql({"-user", "SYSDBA", "-q"}, FRaiz, VariavelLock(), sql);
    if (IsqlFalhou(r) || !fs::exists(seguranca))
      throw std::runtime_error("nao consegui criar o banco de seguranca: " + Relato(r));
  }
  DefinirSenha();
  FMontada = true;
}

// Works on the security database file in embedded mode, before the server starts, so no earlier
// password is needed. "Create or alter" covers a database with or without a SYSDBA. The password
// travels on stdin, not in the argument list.
void TServidorFirebird::DefinirSenha() {
  std::string sql = "create or alter user SYSDBA password " + TextoSql(FSenha) +
                    " using plugin Srp;\ncommit;\nexit;\n";
  auto r = RodarIsql({"-user", "SYSDBA", "-q", FRaiz + "security3.fdb"}, FRaiz, VariavelLock(), sql);
  if (IsqlFalhou(r)) throw std::runtime_error("nao consegui definir a senha do SYSDBA: " + Relato(r));
}

void TServidorFirebird::Iniciar() {
  if (Rodando()) return;
  // Skipped on a restart, which keeps port, password and root. An option Porta of 0 takes a free
  // port; 3055 would be used as given.
  if (!FMontada) {
    FPorta = FOpcoes.Porta ? FOpcoes.Porta : PortaLivre();
    FSenha = FOpcoes.Senha.empty() ? SenhaAleatoria() : FOpcoes.Senha;
    MontarRaiz();
  }
  std::vector<std::string> amb = Ambiente(FRaiz, VariavelLock());
  std::string exe = FRaiz + "firebird";
  std::string registro = FRaiz + "firebird.out";
  // Started by hand rather than through the platform layer: the child must
  // die with its starter (PR_SET_PDEATHSIG), and its output goes to a file.
  pid_t pai = getpid();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork falhou");
  if (pid == 0) {
    // A session of its own keeps a Ctrl+C at the terminal from reaching the server directly; the
    // starter decides when to stop it.
    setsid();
    // The server dies with its starter, so no test run leaves one behind.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the starter died before prctl took effect, no death signal would come; a changed parent
    // pid reveals that.
    if (getppid() != pai) _exit(1);
    int nulo = open("/dev/null", O_RDONLY);
    // Appending keeps the output of earlier starts, so the text in a start error may include older
    // lines.
    int log = open(registro.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (nulo >= 0) dup2(nulo, 0);
    if (log >= 0) {
      dup2(log, 1);
      dup2(log, 2);
    }
    std::vector<char*> envp;
    for (auto& e : amb) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    chdir(FRaiz.c_str());
    execve(exe.c_str(), argv, envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and buffers inherited from the
    // parent, which sees the failure as a child that ended.
    _exit(127);
  }
  FPid = pid;
  auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < limite) {
    // Checked before the port, so a server that dies early is reported at once with its output
    // instead of after 20 seconds.
    if (!Rodando()) {
      std::string saida;
      try { saida = LerTexto(registro); } catch (...) {}
      throw std::runtime_error("o servidor Firebird terminou ao iniciar: " + saida);
    }
    if (PortaAceita(FPorta)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The child is alive but not listening; killing it resets FPid, so a later Iniciar can start
  // again.
  Matar();
  throw std::runtime_error("o servidor Firebird nao abriu a porta " + std::to_string(FPorta));
}

bool TServidorFirebird::Rodando() const {
  if (FPid <= 0) return false;
  int status = 0;
  // 0 means still running. Any other result means the child has ended, and was reaped here, or
  // can't be waited for.
  pid_t r = waitpid(FPid, &status, WNOHANG);
  if (r == 0) return true;
  // Forgets the pid even in this const method: once reaped, the kernel may give the number to
  // another process, which a later kill would hit.
  const_cast<TServidorFirebird*>(this)->FPid = -1;
  return false;
}

void TServidorFirebird::Parar() noexcept {
  if (!Rodando()) return;
  kill(FPid, SIGTERM);
  auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < limite) {
    // Reaps the child itself, so FPid must be reset here as well.
    if (waitpid(FPid, nullptr, WNOHANG) == FPid) {
      FPid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Matar();
}

void TServidorFirebird::Matar() noexcept {
  if (FPid <= 0) return;
  kill(FPid, SIGKILL);
  // Blocks until the child is reaped; SIGKILL can't be caught, so the wait is short. FMontada is
  // untouched, which lets Iniciar restart on the same root.
  waitpid(FPid, nullptr, 0);
  FPid = -1;
}

// "teste.fdb" becomes the root's "bancos/teste.fdb"; a name starting with '/' is returned
// unchanged.
std::string TServidorFirebird::CaminhoDoBanco(const std::string& aBanco) const {
  if (!aBanco.empty() && aBanco[0] == '/') return aBanco;
  return PastaDeBancos() + aBanco;
}

// Port and password are filled in by the first Iniciar, so call this after it.
fb::TParametrosConexao TServidorFirebird::Parametros(const std::string& aBanco) const {
  fb::TParametrosConexao p;
  p.Definir("DriverID", "FB");
  p.Definir("Server", "127.0.0.1");
  p.Definir("Port", std::to_string(FPorta));
  p.Definir("Database", CaminhoDoBanco(aBanco));
  p.Definir("User_Name", "SYSDBA");
  p.Definir("Password", FSenha);
  return p;
}

TBancoTemporario TServidorFirebird::CriarBanco(const std::string& aNome) {
  // Adds the extension unless a name already has it: "teste" gives "teste.fdb" and "a.fdb" stays,
  // while a bare ".fdb" counts as a name and gives ".fdb.fdb".
  std::string caminho = CaminhoDoBanco(aNome.size() > 4 && aNome.ends_with(".fdb") ? aNome : aNome + ".fdb");
  std::error_code ec;
  // The error is ignored because having no leftover file is the normal case.
  fs::remove(caminho, ec);
  fb::TConexao c;
  c.CriarBanco(Parametros(caminho));
  // Detached before the holder is returned, since an open connection would make its later drop
  // fail.
  c.Desconectar();
  return TBancoTemporario(*this, caminho);
}

}  // namespace corvane::ferramentas
