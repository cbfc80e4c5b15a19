/*
 * Prepares a program folder, runs the program there as a child process and reads back the logs,
 * ini file and status it leaves on disk. FPid carries the shared state: Iniciar fills it, the
 * stopping methods signal it, and Colher empties it once the process is gone. The log and ini
 * queries do not look at FPid, so they also work after the program has stopped.
 */
#include "computadores/computador_da_loja.h"

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "connection/sessao_firebird.h"
#include "loja/computador.h"
#include "loja/loja.h"
#include "platform/arquivos.h"
#include "platform/ini.h"
#include "platform/processos.h"
#include "platform/rede.h"

namespace corvane::ferramentas {

namespace {

// Every line of every day's log, oldest day first.
template <typename F>
void CadaLinha(const std::string& aPasta, F&& aFazer) {
  // With the error code, a missing logs folder gives an empty walk instead of an exception.
  std::error_code e;
  std::vector<std::filesystem::path> dias;
  for (const auto& dia : std::filesystem::directory_iterator(aPasta + "logs", e)) dias.push_back(dia.path());
  // Directory order is unspecified; UltimaCom and UltimasLinhas need the sorted one to find the
  // latest lines.
  std::sort(dias.begin(), dias.end());
  for (const auto& d : dias) {
    std::ifstream f(d / "Corvane.log");
    std::string linha;
    while (std::getline(f, linha)) aFazer(linha);
  }
}

}  // namespace

int PortaParaMotor(std::mt19937_64& aSorte, std::set<int>& aUsadas) {
  for (;;) {
    const int porta = std::uniform_int_distribution<int>(10000, 19999)(aSorte);
    // Checked before probing, since a port already handed out also refuses while its engine is
    // down.
    if (aUsadas.count(porta)) continue;
    // Only a refusal counts as free; with any other result the loop draws again, and it ends only
    // on success.
    if (plataforma::SondarPorta("127.0.0.1", porta, std::chrono::milliseconds(300)) ==
        plataforma::TRespostaPorta::rpRecusou) {
      aUsadas.insert(porta);
      return porta;
    }
  }
}

// Raiz must bring its own trailing slash: "/tmp/x/" and "CAIXA1" give "/tmp/x/CAIXA1/".
TComputadorDaLoja::TComputadorDaLoja(const TOpcoesComputador& aOpcoes)
    : FNome(aOpcoes.Nome), FPasta(aOpcoes.Raiz + aOpcoes.Nome + "/"), FPortaMotor(aOpcoes.PortaMotor) {
  plataforma::CriarPastas(FPasta);
  loja::EscreverBancoIni(FPasta, aOpcoes.Loja, aOpcoes.PortaMotor);
  ::chmod((FPasta + "Banco.ini").c_str(), 0600);
  auto bytes = plataforma::LerArquivo(aOpcoes.Executavel);
  if (!bytes) throw std::runtime_error("o programa corvane nao foi encontrado: " + aOpcoes.Executavel);
  plataforma::GravarArquivoAtomico(Exe(), *bytes);
  ::chmod(Exe().c_str(), 0755);
}

TComputadorDaLoja::~TComputadorDaLoja() {
  // An exception escaping a destructor would end the process; swallowing it also lets MatarMotor
  // run when Parar fails.
  try {
    Parar();
  } catch (...) {
  }
  MatarMotor();
}

void TComputadorDaLoja::Iniciar() {
  std::string erro;
  // Call with no instance held: the assignment replaces FPid, and a process still running could no
  // longer be signalled or reaped from here.
  FPid = loja::IniciarComputador(FNome, Exe(), FPasta, erro);
  if (!FPid) throw std::runtime_error(FNome + ": o corvane nao iniciou: " + erro);
}

void TComputadorDaLoja::Matar() {
  if (!FPid) return;
  plataforma::Sinalizar(*FPid, SIGKILL);
  Colher(std::chrono::seconds(30));
}

// FPid stays set, so several computers can be asked first and then waited for with Parar.
void TComputadorDaLoja::PedirFim() {
  if (FPid) plataforma::Sinalizar(*FPid, SIGTERM);
}

void TComputadorDaLoja::Parar() {
  if (!FPid) return;
  plataforma::Sinalizar(*FPid, SIGTERM);
  // Colher leaves FPid set on timeout, which Matar needs; the worst case is 40 + 30 = 70 s.
  if (!Colher(std::chrono::seconds(40))) Matar();
}

bool TComputadorDaLoja::Vivo() {
  if (!FPid) return false;
  // An ended child keeps its pid until it is reaped, so reap before asking.
  plataforma::ColherFilho(*FPid);
  return plataforma::ProcessoVivo(*FPid);
}

// Matching on the path inside this folder keeps other computers' engines out of the list.
std::vector<pid_t> TComputadorDaLoja::PidsDoMotor() const { return plataforma::ProcessosDoExecutavel(MotorExe()); }

int TComputadorDaLoja::MatarMotor() {
  int n = 0;
  for (pid_t m : PidsDoMotor())
    if (plataforma::Sinalizar(m, SIGKILL)) ++n;
  return n;
}

// Counts lines, not occurrences: a line holding aTexto twice adds one.
int TComputadorDaLoja::Contar(const std::string& aTexto) const {
  int n = 0;
  CadaLinha(FPasta, [&](const std::string& l) {
    if (l.find(aTexto) != std::string::npos) ++n;
  });
  return n;
}

std::string TComputadorDaLoja::UltimaCom(const std::string& aTexto) const {
  std::string r;
  CadaLinha(FPasta, [&](const std::string& l) {
    if (l.find(aTexto) != std::string::npos) r = l;
  });
  return r;
}

std::string TComputadorDaLoja::UltimasLinhas(int aQuantas) const {
  std::vector<std::string> todas;
  CadaLinha(FPasta, [&](const std::string& l) { todas.push_back(l); });
  std::string r;
  // With 50 lines and aQuantas 20 it starts at index 30; with 5 lines, at 0. The comparison comes
  // first because the unsigned subtraction would wrap.
  for (std::size_t i = todas.size() > std::size_t(aQuantas) ? todas.size() - std::size_t(aQuantas) : 0;
       i < todas.size(); ++i)
    r += "    " + todas[i] + "\n";
  return r;
}

std::string TComputadorDaLoja::Ini(const std::string& aSecao, const std::string& aChave) const {
  return plataforma::TArquivoIni(FPasta + "Copia/copia.ini").Ler(aSecao, aChave);
}

std::optional<TEstadoPublicado> TComputadorDaLoja::Estado() const { return LerEstadoPublicado(FPasta); }

bool TComputadorDaLoja::Espelho() const {
  return Ini("Copia", "ESTADO") == "OK" && Ini("ModoLocal", "ESTADO") != "L";
}

bool TComputadorDaLoja::EmDia() const {
  auto e = Estado();
  return e && FPid && e->Pid == *FPid && e->Estado.Estado == kEmDia && !e->Estado.Armada;
}

std::unique_ptr<fb::TConexao> TComputadorDaLoja::ConectarCopia(std::chrono::seconds aLimite) const {
  auto c = std::make_unique<fb::TConexao>();
  c->LimiteDeChamada(aLimite);
  c->Conectar(ParametrosDaCopia(Copia(), FPortaMotor, FPasta));
  return c;
}

// FPid must be set. It is cleared only when the result is true.
bool TComputadorDaLoja::Colher(std::chrono::milliseconds aTeto) {
  const auto fim = std::chrono::steady_clock::now() + aTeto;
  for (;;) {
    plataforma::ColherFilho(*FPid);
    if (!plataforma::ProcessoVivo(*FPid)) {
      FPid.reset();
      return true;
    }
    // Tested after the liveness check, so even a zero aTeto gets one look.
    if (std::chrono::steady_clock::now() > fim) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace corvane::ferramentas
