/*
 * Deploys, configures, starts and stops a private Firebird server that lives in one folder and
 * listens on 127.0.0.1. Preparar comes first: it extracts the kit if needed, settles both
 * configuration files and sets the SYSDBA password; Subir then launches the server and waits for
 * its port, and Descer ends it. FProcesso carries the process id between these calls, 0 meaning
 * that none is known. The server and the isql runs share the environment built by Ambiente, which
 * ties both to this folder.
 */
#include "engine/motor_particular.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <thread>
#include <typeinfo>

#include <cxxabi.h>
#include <fmt/format.h>

#include "motor_build.h"
#include "platform/arquivos.h"
#include "platform/cripto.h"
#include "platform/rede.h"
#include "platform/zip.h"
#include "support/log_operacao.h"
#include "support/sql_texto.h"
#include "support/texto.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;
using Relogio = std::chrono::steady_clock;

const char* const kOrigem = "Corvane";
const char* const kArquivoMotor = "firebird";
const char* const kArquivoIsql = "isql";
const char* const kPastaTrava = "trava";
const char* const kArquivoSeguranca = "security3.fdb";
const char* const kArquivoConf = "firebird.conf";
const char* const kArquivoBancos = "databases.conf";
const char* const kArquivoKit = "kit.zip";
const char* const kScriptConferir = "_conferir.sql";

long long MsDesde(Relogio::time_point aInicio) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Relogio::now() - aInicio).count();
}

// The demangled name is allocated with malloc and has to be released with free, which accepts the
// null left by a failure. In that case the raw type name is returned.
std::string NomeDaExcecao(const std::exception& aErro) {
  const char* bruto = typeid(aErro).name();
  int estado = 0;
  char* nome = abi::__cxa_demangle(bruto, nullptr, nullptr, &estado);
  std::string texto = (estado == 0 && nome) ? nome : bruto;
  std::free(nome);
  return texto;
}

// The lines of a text (LF or CR LF ends), without their ends.
std::vector<std::string> Linhas(const std::string& aTexto) {
  std::vector<std::string> linhas;
  std::string atual;
  for (char c : aTexto) {
    if (c == '\n') {
      // Drops a single CR before the LF, so "a\r\n\nb" gives "a", "" and "b".
      if (!atual.empty() && atual.back() == '\r') atual.pop_back();
      linhas.push_back(atual);
      atual.clear();
    } else {
      atual += c;
    }
  }
  // A last line without an end is kept, while a text ending in LF adds no empty line.
  if (!atual.empty()) linhas.push_back(atual);
  return linhas;
}

// Ends every line with LF, so a file read with CR LF is written back with LF.
std::string JuntarLinhas(const std::vector<std::string>& aLinhas) {
  std::string texto;
  for (const auto& l : aLinhas) texto += l + "\n";
  return texto;
}

// The key of an active "Key = value" line of a Firebird configuration file;
// empty for comments, blank lines and anything else.
std::string ChaveDaLinha(const std::string& aLinha) {
  std::string linha = Aparar(aLinha);
  // Tested after trimming, so an indented comment also counts as one.
  if (linha.empty() || linha[0] == '#') return {};
  auto igual = linha.find('=');
  if (igual == std::string::npos) return {};
  return Aparar(linha.substr(0, igual));
}

void RemoverBrancosFinais(std::string& aTexto) {
  while (!aTexto.empty() && (aTexto.back() == ' ' || aTexto.back() == '\t' ||
                             aTexto.back() == '\r' || aTexto.back() == '\n'))
    aTexto.pop_back();
}

// Writes aTexto only when the file holds something else.
void GravarSeDiferente(const std::string& aArquivo, const std::string& aTexto) {
  // A file that cannot be read counts as different and is written.
  auto atual = plataforma::LerArquivo(aArquivo);
  if (atual && *atual == aTexto) return;
  plataforma::GravarArquivoAtomico(aArquivo, aTexto);
}

// The secret never travels back in a message: isql may quote a failing
// statement in its error text.
std::string SemSegredo(std::string aTexto, const std::string& aSegredo) {
  // An empty secret would be found at every position, and the loop below would fill the text with
  // asterisks.
  if (aSegredo.empty()) return aTexto;
  // The search resumes after the three asterisks just written, so the replacement is not scanned
  // again.
  for (auto p = aTexto.find(aSegredo); p != std::string::npos;
       p = aTexto.find(aSegredo, p + 3))
    aTexto.replace(p, aSegredo.size(), "***");
  return aTexto;
}

}  // namespace

// Adds owner write permission to regular files that lack it. A failure on one entry skips that
// entry, and a failure of the walk itself ends it quietly, hence the two error codes.
void TirarSomenteLeitura(const std::string& aPasta) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(aPasta, ec), fim; !ec && it != fim; it.increment(ec)) {
    std::error_code ec2;
    if (!it->is_regular_file(ec2) || ec2) continue;
    auto estado = it->status(ec2);
    if (ec2) continue;
    if ((estado.permissions() & fs::perms::owner_write) == fs::perms::none)
      fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ec2);
  }
}

TMotorParticular::TMotorParticular(const std::string& aPasta, int aPorta)
    : TMotorParticular(aPasta, aPorta, KitEmbutido()) {}

// The IPC name comes from the port, so engines on different ports do not share one: port 3051
// gives CORV_COPIA_3051. FPasta keeps its final slash, and the paths below are built by appending
// to it.
TMotorParticular::TMotorParticular(const std::string& aPasta, int aPorta, TKitMotor aKit)
    : FPasta(ComBarra(aPasta)),
      FPorta(aPorta),
      FIpc("CORV_COPIA_" + std::to_string(aPorta)),
      FSenhaSysdba(CORVANE_MOTOR_SENHA_PADRAO),
      FKit(std::move(aKit)) {}

// Because Descer looks for an engine running from this folder when it knows none, even an object
// that never called Subir stops one here, unless Soltar was called.
TMotorParticular::~TMotorParticular() {
  if (!FSolto) Descer();
}

// The root folder "/" is left as it is, since cutting it would leave an empty path.
std::string TMotorParticular::PastaSemBarra() const {
  return FPasta.size() > 1 ? FPasta.substr(0, FPasta.size() - 1) : FPasta;
}

std::string TMotorParticular::Dsn(const std::string& aArquivo) const {
  return "127.0.0.1/" + std::to_string(FPorta) + ":" + aArquivo;
}

// Tells that something accepts connections on the port, not which process it is. An exception from
// the probe counts as no answer.
bool TMotorParticular::Atende(int aTetoMs) const {
  try {
    return plataforma::SondarPorta("127.0.0.1", FPorta, std::chrono::milliseconds(aTetoMs)) ==
           plataforma::TRespostaPorta::rpAceitou;
  } catch (...) {
    return false;
  }
}

plataforma::TAmbiente TMotorParticular::Ambiente() const {
  plataforma::TAmbiente ambiente;
  for (auto& [nome, valor] : plataforma::AmbienteAtual()) {
    // Inherited values would point the tools at another installation or supply another login, so
    // they are left out before our own are set.
    if (IguaisSemCaixa(nome, "FIREBIRD") || IguaisSemCaixa(nome, "FIREBIRD_LOCK") ||
        IguaisSemCaixa(nome, "ISC_USER") || IguaisSemCaixa(nome, "ISC_PASSWORD"))
      continue;
    ambiente[nome] = valor;
  }
  // Lock files and shared memory of our own: in the system's lock folder, a
  // process of another engine that is killed or frozen while it holds the
  // shared user-mapping cache hangs every attach of this one, and ours would
  // do the same to the store's server on this computer.
  ambiente["FIREBIRD_LOCK"] = FPasta + kPastaTrava;
  ambiente["FIREBIRD"] = PastaSemBarra();
  return ambiente;
}

// Can be repeated on a folder already deployed: extraction is skipped when the engine file exists,
// whatever kit version is linked in, while the configuration is settled on each call. Exceptions
// are turned into aErro and false.
bool TMotorParticular::Preparar(std::string& aErro) {
  aErro.clear();
  try {
    if (!plataforma::CriarPastas(FPasta)) {
      aErro = "nao criou a pasta " + FPasta + ": " + std::strerror(errno);
      return false;
    }
    const std::string motor = FPasta + kArquivoMotor;
    if (!plataforma::ArquivoExiste(motor)) {
      if (FKit.Arquivo.empty()) {
        aErro = "o kit do Firebird nao veio dentro do executavel";
        return false;
      }
      const std::string zip = FPasta + kArquivoKit;
      plataforma::GravarArquivoAtomico(zip, FKit.Arquivo);
      // The digest is taken from what the disk gives back, and those same bytes are extracted, so
      // a bad write is caught before anything is unpacked.
      auto escrito = plataforma::LerArquivo(zip);
      if (!escrito ||
          !IguaisSemCaixa(plataforma::HexaMinusculo(plataforma::Sha256(*escrito)), FKit.Digesto)) {
        plataforma::ApagarArquivo(zip);
        aErro = "o kit do Firebird nao confere com o que foi compilado (SHA-256)";
        return false;
      }
      std::string erroZip;
      bool extraiu = plataforma::ExtrairZip(*escrito, FPasta, erroZip);
      plataforma::ApagarArquivo(zip);
      if (!extraiu) {
        // The engine file marks a deployed kit: a half-extracted one must not
        // pass for deployed on the next try.
        plataforma::ApagarArquivo(motor);
        aErro = "o kit do Firebird nao foi extraido: " + erroZip;
        return false;
      }
      // The configuration files just extracted may be read-only, and the steps below have to
      // rewrite them.
      TirarSomenteLeitura(FPasta);
      LogInfo(kOrigem, "motor extraido", FPasta + " | " + FKit.Versao);
    }

    // Ambiente points the lock directory here, so it must exist before the first isql run.
    if (!plataforma::CriarPastas(FPasta + kPastaTrava)) {
      aErro = "nao criou a pasta " + FPasta + kPastaTrava + ": " + std::strerror(errno);
      return false;
    }
    // Both files must be settled before isql runs, as it reads its configuration from this folder.
    if (!AcertarConf(aErro)) return false;
    if (!AcertarBancos(aErro)) return false;

    // With the port closed, isql opens the security database directly by its path and no password
    // is passed. When an engine already answers, this step is skipped and its password is left
    // alone.
    if (!Atende(400)) {
      std::string texto;
      std::string entrada = "create or alter user SYSDBA password " + TextoSql(FSenhaSysdba) +
                            " using plugin Srp;\ncommit;\nexit;";
      // The exit code is not used; ConferirSysdba decides by asking whether the user exists.
      Rodar(Ferramenta(kArquivoIsql), {"-user", "SYSDBA", "-q", FPasta + kArquivoSeguranca}, {},
            texto, 60, entrada);
      // Wiped before the outcome is examined, so the statement with the password does not outlive
      // its use.
      plataforma::Zerar(entrada);
      if (ConferirSysdba()) {
        LogInfo(kOrigem, "SYSDBA do motor acertado", FPasta);
      } else {
        aErro = "o SYSDBA do motor nao foi criado: " + Aparar(SemSegredo(texto, FSenhaSysdba));
        return false;
      }
    }
    return true;
  } catch (const std::exception& e) {
    aErro = NomeDaExcecao(e) + ": " + e.what();
    return false;
  }
}

bool TMotorParticular::AcertarConf(std::string& aErro) {
  const std::string arquivo = FPasta + kArquivoConf;
  auto lido = plataforma::LerArquivo(arquivo);
  if (!lido) {
    aErro = "o kit nao tem o firebird.conf";
    return false;
  }
  std::string texto = *lido;
  // Cuts the block written by an earlier run, so that its keys are not commented out below and the
  // blocks do not pile up.
  if (auto p = texto.find(kMarcador); p != std::string::npos) texto.resize(p);

  // A setting given twice makes the engine refuse to start ("Server
  // misconfigured") or take the kit's value: every key of the block is
  // commented out in the kit's part.
  const std::vector<std::pair<std::string, std::string>> bloco = {
      {"RemoteServicePort", std::to_string(FPorta)},
      {"RemoteBindAddress", "127.0.0.1"},
      {"IpcName", FIpc},
      {"ServerMode", "Super"},
      {"AuthServer", "Srp256, Srp"},
      {"WireCrypt", "Enabled"},
      {"SecurityDatabase", FPasta + kArquivoSeguranca},
  };
  auto linhas = Linhas(texto);
  for (auto& linha : linhas) {
    // The key is read before the line changes, and a line already commented has none, so repeated
    // runs do not add more than one "#".
    std::string chave = ChaveDaLinha(linha);
    for (const auto& [nome, valor] : bloco)
      if (!chave.empty() && IguaisSemCaixa(chave, nome)) linha = "#" + linha;
  }
  texto = JuntarLinhas(linhas);
  // Without this, the blank lines put before the marker would grow on each run and the file would
  // always differ from the one on disk.
  RemoverBrancosFinais(texto);

  std::string novo = texto + "\n\n" + kMarcador + "\n";
  for (const auto& [nome, valor] : bloco) novo += nome + " = " + valor + "\n";
  GravarSeDiferente(arquivo, novo);
  return true;
}

bool TMotorParticular::AcertarBancos(std::string& aErro) {
  // Exactly one security.db alias, naming the engine's own database: a second
  // one makes the engine answer "Server misconfigured".
  const std::string arquivo = FPasta + kArquivoBancos;
  const std::string linhaSeguranca = std::string("security.db = ") + FPasta + kArquivoSeguranca;
  auto lido = plataforma::LerArquivo(arquivo);
  // A missing file is not an error: it starts empty and gets the alias as its one line.
  std::vector<std::string> linhas = lido ? Linhas(*lido) : std::vector<std::string>{};
  bool achou = false;
  for (auto& linha : linhas) {
    if (!IguaisSemCaixa(ChaveDaLinha(linha), "security.db")) continue;
    // The first alias is rewritten to our path and later ones are commented out.
    linha = achou ? "#" + linha : linhaSeguranca;
    achou = true;
  }
  if (!achou) linhas.push_back(linhaSeguranca);
  GravarSeDiferente(arquivo, JuntarLinhas(linhas));
  return true;
}

// Runs a temporary script against the security database and deletes it even when the run throws.
// The exception then goes on to Preparar, which reports it.
bool TMotorParticular::ConferirSysdba() {
  const std::string script = FPasta + kScriptConferir;
  std::string texto;
  try {
    plataforma::GravarArquivoAtomico(
        script, "set heading off;\nselect count(*) from sec$users where sec$user_name = 'SYSDBA';\n");
    Rodar(Ferramenta(kArquivoIsql),
          {"-user", "SYSDBA", "-q", "-i", script, FPasta + kArquivoSeguranca}, {}, texto, 60, {});
  } catch (...) {
    plataforma::ApagarArquivo(script);
    throw;
  }
  plataforma::ApagarArquivo(script);
  auto linhas = Linhas(texto);
  // The count is read from the last line that is not blank, so messages printed before it do not
  // matter. Output with nothing in it means no.
  for (auto it = linhas.rbegin(); it != linhas.rend(); ++it) {
    std::string l = Aparar(*it);
    if (!l.empty()) return l == "1";
  }
  return false;
}

bool TMotorParticular::Terminou() {
  if (FProcesso == 0) return true;
  // A child of this process must be reaped, or it lingers as a zombie that
  // still counts as alive.
  if (plataforma::SaidaDoFilho(FProcesso)) return true;
  // Decides for an adopted engine, which is not a child of this process and so has no exit status
  // to collect here.
  return !plataforma::ProcessoVivo(FProcesso);
}

// The state is checked before the time, so a process already gone gives true even with a limit of
// 0.
bool TMotorParticular::EsperarFim(int aTetoMs) {
  auto inicio = Relogio::now();
  while (!Terminou()) {
    if (MsDesde(inicio) >= aTetoMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

bool TMotorParticular::Subir(std::string& aErro) {
  aErro.clear();
  // An answering port is enough, and FProcesso stays as it was. If it is 0, Descer later finds the
  // engine by its executable.
  if (Atende(400)) return true;
  // An engine kept from a start that never opened the port would otherwise
  // be left behind, unowned, when the new one replaces it.
  if (FProcesso != 0) Descer();

  plataforma::TOpcoesProcesso opcoes;
  opcoes.Executavel = FPasta + kArquivoMotor;
  opcoes.Ambiente = Ambiente();
  opcoes.PastaDeTrabalho = PastaSemBarra();
  std::string erro;
  auto pid = plataforma::IniciarProcesso(opcoes, erro);
  if (!pid) {
    aErro = "o motor nao subiu: " + erro;
    return false;
  }
  FProcesso = *pid;
  auto inicio = Relogio::now();
  for (;;) {
    // The id is kept on this timeout, so the next Subir or Descer can still end the slow engine.
    if (MsDesde(inicio) >= 20000) {
      aErro = fmt::format("o motor nao abriu a porta {} em 20 s", FPorta);
      return false;
    }
    if (Atende(200)) break;
    // Stops the wait at once when the engine exits early, for instance over a bad configuration,
    // instead of using up the 20 seconds.
    if (auto codigo = plataforma::SaidaDoFilho(FProcesso)) {
      aErro = fmt::format("o motor parou ao subir (codigo {}); veja o firebird.log em {}", *codigo,
                          FPasta);
      // The child has been reaped and the system may give its number to another process, so the id
      // must be forgotten.
      FProcesso = 0;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  LogInfo(kOrigem, "motor de pe", fmt::format("porta {} em {} ms", FPorta, MsDesde(inicio)));
  return true;
}

// Takes the first process running this folder's engine file and leaves FProcesso at 0 when there
// is none.
void TMotorParticular::Adotar() {
  std::error_code ec;
  // Links are resolved so that the path can equal the one of the running executable; if that
  // fails, the path is just normalized as text.
  fs::path caminho = fs::weakly_canonical(fs::path(FPasta + kArquivoMotor), ec);
  if (ec) caminho = fs::path(FPasta + kArquivoMotor).lexically_normal();
  for (pid_t pid : plataforma::ProcessosDoExecutavel(caminho.string())) {
    FProcesso = pid;
    // There is no hidden desktop on this system to take over with it.
    LogInfo(kOrigem, "motor adotado",
            fmt::format("porta {}: o motor de pe e de um Corvane anterior (processo {}){}", FPorta,
                        pid, ""));
    return;
  }
}

void TMotorParticular::Descer() {
  try {
    if (FProcesso == 0) Adotar();
    if (FProcesso == 0) return;
    // A polite request gets 10 seconds, then SIGKILL gets 5, so the call may block for about 15
    // seconds.
    bool pedido = plataforma::Sinalizar(FProcesso, SIGTERM);
    bool saiu = pedido && EsperarFim(10000);
    // A signal also fails when the process has already gone, so its end is checked again before
    // force is used.
    if (!saiu && !Terminou()) {
      plataforma::Sinalizar(FProcesso, SIGKILL);
      EsperarFim(5000);
      LogAviso(kOrigem, "motor descido a forca",
               fmt::format("porta {}: {}", FPorta,
                           pedido ? "nao saiu em 10 s depois do pedido"
                                  : "a janela dele nao foi achada"));
    }
    FProcesso = 0;
    LogInfo(kOrigem, "motor descido", std::to_string(FPorta));
  } catch (...) {
    // Stopping never fails for the caller; the engine is forgotten.
    FProcesso = 0;
  }
}

// Leaves the engine running past the destructor. A later explicit Descer would still look for it
// by its executable.
void TMotorParticular::Soltar() {
  FSolto = true;
  FProcesso = 0;
}

// Returns -1 when the output file or the tool could not be opened or started, -2 at the time
// limit, -3 when aDesistir gave up, 128 plus the number for a signal (137 for SIGKILL), and
// otherwise the tool's exit code. For -1, aTexto holds the reason; in the other cases it holds the
// captured output followed by the error text.
int TMotorParticular::Rodar(const std::string& aExe, const std::vector<std::string>& aArgs,
                            const std::string& aSaida, std::string& aTexto, unsigned aTetoSeg,
                            const std::string& aEntrada, const std::function<bool()>& aDesistir) {
  aTexto.clear();
  if (!aSaida.empty()) {
    // Created (or emptied) here so that a path that cannot be written is
    // told apart from a tool that did not start.
    std::FILE* f = std::fopen(aSaida.c_str(), "wb");
    if (!f) {
      aTexto = "nao abriu " + aSaida + ": " + std::strerror(errno);
      return -1;
    }
    std::fclose(f);
  }
  plataforma::TOpcoesProcesso opcoes;
  opcoes.Executavel = aExe;
  opcoes.Argumentos = aArgs;
  opcoes.Ambiente = Ambiente();
  opcoes.PastaDeTrabalho = PastaSemBarra();
  opcoes.ArquivoSaida = aSaida;
  // The added line end completes the last command, as in a script ending in "exit;".
  if (!aEntrada.empty()) opcoes.Entrada = aEntrada + "\n";
  // Widened before multiplying, so a large number of seconds does not wrap in unsigned arithmetic.
  opcoes.Limite = std::chrono::milliseconds(static_cast<long long>(aTetoSeg) * 1000);
  opcoes.Desistir = aDesistir;
  plataforma::TResultadoProcesso r = plataforma::RodarProcesso(opcoes);
  // This copy of the input may hold a password; the caller wipes its own.
  plataforma::Zerar(opcoes.Entrada);
  if (!r.Iniciou) {
    aTexto = r.Erro;
    return -1;
  }
  aTexto = r.Saida + r.Erros;
  // The limit and the giving up are tested before the signal, so a tool ended for either reason is
  // not reported as a crash.
  if (r.EstourouLimite) return -2;
  if (r.Desistiu) return -3;
  if (r.Sinal != 0) return 128 + r.Sinal;
  return r.CodigoSaida;
}

}  // namespace corvane
