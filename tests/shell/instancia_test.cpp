// The built program itself, copied into temporary program folders and run
// without a display: one instance per folder, and SIGTERM/SIGINT ending it
// like "Sair".
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

#include "platform/arquivos.h"
#include "platform/processos.h"
#include "sync/corvane_teste.h"

namespace corvane::teste {
namespace {

using namespace std::chrono_literals;

// How long a step of the program may take before the test gives up: far
// more than it needs, since the suite runs while the machine is busy
// (starting the private engine, stopping it on SIGTERM).
constexpr auto kPrazo = 60s;

class TPastaComPrograma {
 public:
  TPastaComPrograma() : FPasta(plataforma::CriarPastaTemporaria("corvane_inst_")) {
    auto bytes = plataforma::LerArquivo(CORVANE_EXE);
    if (!bytes) throw std::runtime_error("sem o executavel " CORVANE_EXE);
    plataforma::GravarArquivoAtomico(Exe(), *bytes);
    ::chmod(Exe().c_str(), 0755);
  }
  ~TPastaComPrograma() {
    for (pid_t p : FFilhos) {
      if (plataforma::ProcessoVivo(p)) plataforma::Sinalizar(p, SIGKILL);
      plataforma::ColherFilho(p);
    }
    // A restarted instance is no child of ours: found by its executable.
    for (pid_t p : plataforma::ProcessosDoExecutavel(Exe())) plataforma::Sinalizar(p, SIGKILL);
    plataforma::ApagarPasta(FPasta);
  }
  std::string Exe() const { return FPasta + "corvane"; }
  const std::string& Pasta() const { return FPasta; }

  plataforma::TOpcoesProcesso Opcoes() const {
    plataforma::TOpcoesProcesso o;
    o.Executavel = Exe();
    o.Ambiente = plataforma::AmbienteAtual();
    o.Ambiente.erase("DISPLAY");
    o.Ambiente.erase("WAYLAND_DISPLAY");
    o.Ambiente["XDG_CONFIG_HOME"] = FPasta + "config";
    o.PastaDeTrabalho = FPasta;
    return o;
  }
  pid_t Iniciar() {
    std::string erro;
    auto pid = plataforma::IniciarProcesso(Opcoes(), erro);
    if (!pid) throw std::runtime_error(erro);
    FFilhos.push_back(*pid);
    return *pid;
  }
  // The log lives in the program's own folder.
  std::vector<std::string> Log() const { return LogDoPrograma(FPasta); }
  bool Aberto() const { return !Com(Log(), {"| aberto |"}).empty(); }
  bool EsperarFim(pid_t aPid, std::chrono::seconds aTeto) {
    return EsperarQue(
        [&] {
          plataforma::ColherFilho(aPid);
          return !plataforma::ProcessoVivo(aPid);
        },
        aTeto);
  }

 private:
  std::string FPasta;
  std::vector<pid_t> FFilhos;
};

TEST(Instancia, SegundaDaMesmaPastaTerminaOutraPastaRoda) {
  TPastaComPrograma a, b;
  pid_t primeira = a.Iniciar();
  ASSERT_TRUE(EsperarQue([&] { return a.Aberto(); }, kPrazo)) << "o programa nao abriu";

  auto opcoes = a.Opcoes();
  opcoes.Limite = 10s;
  auto antes = std::chrono::steady_clock::now();
  auto r = plataforma::RodarProcesso(opcoes);
  ASSERT_TRUE(r.Iniciou);
  EXPECT_FALSE(r.EstourouLimite);
  EXPECT_EQ(r.CodigoSaida, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - antes, 5s);
  EXPECT_EQ(Com(a.Log(), {"| aberto |"}).size(), 1u) << "the second instance must not open";
  EXPECT_TRUE(plataforma::ProcessoVivo(primeira));

  pid_t outra = b.Iniciar();
  // "aberto" is written only once the folder's mutex is held: past the point
  // where a second instance ends.
  ASSERT_TRUE(EsperarQue([&] { return b.Aberto(); }, kPrazo));
  EXPECT_TRUE(plataforma::ProcessoVivo(outra));

  // SIGTERM and SIGINT end each one like "Sair": the thread stopped and
  // awaited, the last line written.
  ASSERT_TRUE(plataforma::Sinalizar(primeira, SIGTERM));
  ASSERT_TRUE(plataforma::Sinalizar(outra, SIGINT));
  EXPECT_TRUE(a.EsperarFim(primeira, kPrazo));
  EXPECT_TRUE(b.EsperarFim(outra, kPrazo));
  EXPECT_EQ(Com(a.Log(), {"| sair pedido por sinal | SIGTERM"}).size(), 1u);
  EXPECT_EQ(Com(b.Log(), {"| sair pedido por sinal | SIGINT"}).size(), 1u);
  EXPECT_EQ(Com(a.Log(), {"| fechado"}).size(), 1u);
  EXPECT_EQ(Com(b.Log(), {"| fechado"}).size(), 1u);

  // With the first one gone, the folder is free again.
  pid_t terceira = a.Iniciar();
  EXPECT_TRUE(EsperarQue([&] { return Com(a.Log(), {"| aberto |"}).size() == 2; }, kPrazo));
  plataforma::Sinalizar(terceira, SIGTERM);
  EXPECT_TRUE(a.EsperarFim(terceira, kPrazo));
}

// Without a connection the program still opens, logs the start lines and
// publishes the thread's state (the cycles fail without a server).
TEST(Instancia, SemConexaoAbreEFicaSemServidor) {
  TPastaComPrograma a;
  pid_t p = a.Iniciar();
  ASSERT_TRUE(EsperarQue([&] { return !Com(a.Log(), {"| servidor fora |"}).empty(); }, kPrazo));
  auto linhas = a.Log();
  EXPECT_EQ(Com(linhas, {"| aberto | cópia em " + a.Pasta() + "Copia, motor na porta 3059"}).size(), 1u);
  plataforma::Sinalizar(p, SIGTERM);
  EXPECT_TRUE(a.EsperarFim(p, kPrazo));
  EXPECT_TRUE(plataforma::ArquivoExiste(a.Pasta() + "IdComputador.ini"));
}

// The executable replaced while the program runs (the copy not armed): at
// the next minute's check the program stops its thread, lets go of the
// folder and starts the new executable, which then holds the folder.
TEST(Instancia, ExecutavelTrocadoReabreNaVersaoNova) {
  TPastaComPrograma a;
  pid_t velho = a.Iniciar();
  ASSERT_TRUE(EsperarQue([&] { return a.Aberto(); }, kPrazo));
  std::this_thread::sleep_for(1s);
  auto bytes = plataforma::LerArquivo(a.Exe());
  ASSERT_TRUE(bytes);
  plataforma::GravarArquivoAtomico(a.Exe(), *bytes);  // a new file in its place
  ::chmod(a.Exe().c_str(), 0755);

  ASSERT_TRUE(EsperarQue([&] { return Com(a.Log(), {"| aberto |"}).size() == 2; }, 90s))
      << "the new version did not open";
  EXPECT_TRUE(a.EsperarFim(velho, kPrazo)) << "the old instance must end";
  auto linhas = a.Log();
  EXPECT_EQ(Com(linhas, {"[INFO ]", "| reabrindo na versao nova | o corvane foi trocado (era a "}).size(), 1u);
  EXPECT_TRUE(Com(linhas, {"a versao nova nao abriu"}).empty());

  // The new instance holds the folder: another start ends at once.
  auto opcoes = a.Opcoes();
  opcoes.Limite = 10s;
  auto r = plataforma::RodarProcesso(opcoes);
  EXPECT_EQ(r.CodigoSaida, 0);
  EXPECT_EQ(Com(a.Log(), {"| aberto |"}).size(), 2u);

  auto novos = plataforma::ProcessosDoExecutavel(a.Exe());
  ASSERT_EQ(novos.size(), 1u);
  plataforma::Sinalizar(novos[0], SIGTERM);
  EXPECT_TRUE(EsperarQue([&] { return !plataforma::ProcessoVivo(novos[0]); }, kPrazo));
  EXPECT_EQ(Com(a.Log(), {"| fechado"}).size(), 2u);
}

}  // namespace
}  // namespace corvane::teste
