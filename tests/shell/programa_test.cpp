// The program around the thread: the new-version restart (at once, or
// deferred while the armed copy has something to upload), and the end of a
// computer that keeps no copy.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "platform/arquivos.h"
#include "shell/programa.h"
#include "sync/corvane_teste.h"
#include "sync/nomes.h"

namespace corvane::teste {
namespace {

using namespace std::chrono_literals;

// Drives TPrograma by hand, calling Tique where the real program would be ticked, with a scripted
// thread and a shell script standing in for the executable. Each test sets gRoteiro before it
// creates the program, because the factory hands the script to the thread it builds. The outcome
// is read from the action each tick returns, from the log and from the "reaberto" file the script
// leaves when started. The flag below carries ManterMotor out of the thread's destructor, since
// the thread object is already gone when a test asks for it; tests that read it clear it first.
std::atomic<bool> gManterMotorNoFim{false};

// The thread of these tests: every cycle fails without a server, unless
// the test's script says otherwise; it remembers ManterMotor at its end.
class TThreadPrograma : public TCorvaneTeste {
 public:
  using TCorvaneTeste::TCorvaneTeste;
  // A derived destructor runs before its base's, so ManterMotor is read while the base part is
  // still whole.
  ~TThreadPrograma() override { gManterMotorNoFim = ManterMotor(); }
};

// Shared by the tests and not cleared between them, so each one assigns its own before creating
// the program.
std::function<void(TCorvaneTeste&, int)> gRoteiro;

TFabricaThread Fabrica() {
  return [](const std::string& aPastaCopia, std::int32_t aPorta, const std::string& aParametros,
            const std::string& aComputador, const std::string& aNoId, const std::string& aVersao) {
    auto t = std::make_unique<TThreadPrograma>(aPastaCopia, aPorta, aParametros, aComputador,
                                               aNoId, aVersao);
    t->Roteiro = gRoteiro;
    return std::unique_ptr<TCorvane>(std::move(t));
  };
}

// A stand-in for the executable: a script that leaves a mark when started.
std::string CriarExecutavel(const std::string& aPasta) {
  std::string exe = aPasta + "corvane.sh";
  // The mark goes beside the script itself, found through $0, so it lands in the test's own folder
  // whatever the working directory is.
  plataforma::GravarArquivoAtomico(exe, "#!/bin/sh\necho aberto > \"$(dirname \"$0\")/reaberto\"\n");
  ::chmod(exe.c_str(), 0755);
  return exe;
}

// Writes the same content again, so the exchange can be noticed only from the file's attributes.
// The pause sets the new modification time apart from the old one.
void Trocar(const std::string& aExe) {
  std::this_thread::sleep_for(20ms);
  plataforma::GravarArquivoAtomico(aExe, "#!/bin/sh\necho aberto > \"$(dirname \"$0\")/reaberto\"\n");
  ::chmod(aExe.c_str(), 0755);
}

TEST(Programa, ExecutavelTrocadoReabre) {
  TPastaPrograma pasta;
  std::string exe = CriarExecutavel(pasta.Caminho());
  gRoteiro = [](TCorvaneTeste&, int) { throw EFalha("sem servidor de teste"); };
  gManterMotorNoFim = false;
  bool soltou = false;
  TPrograma p(pasta.Caminho(), exe, [&] { soltou = true; }, Fabrica());
  p.Criar();
  // The exchange is expected to be seen on tick 60, so 59 quiet ticks come first and the file is
  // replaced just before the tick that looks.
  for (int i = 1; i < 60; ++i) ASSERT_EQ(p.Tique(), TAcaoTique::atMostrar) << i;
  Trocar(exe);
  EXPECT_EQ(p.Tique(), TAcaoTique::atFechar);
  // Here the program starts its successor itself, so it has to let go of the folder; compare the
  // service case below, where the callback must not run.
  EXPECT_TRUE(soltou);
  EXPECT_TRUE(p.SairPedido());
  EXPECT_EQ(p.Thread(), nullptr);
  // The engine is to stay up for the instance that takes over.
  EXPECT_TRUE(gManterMotorNoFim.load());
  // The script runs as a separate process, so its mark can appear some time after the tick
  // returns.
  EXPECT_TRUE(EsperarQue([&] { return plataforma::ArquivoExiste(pasta.Caminho() + "reaberto"); }, 5s));
  auto linhas = LinhasDoLog();
  EXPECT_EQ(Com(linhas, {"[INFO ]", "| reabrindo na versao nova | o corvane.sh foi trocado (era a " +
                                        VersaoDoPrograma() + ")"})
                .size(),
            1u);
  EXPECT_EQ(Com(linhas, {"[INFO ]", "| fechado"}).size(), 1u);
  EXPECT_EQ(Com(linhas, {"| aberto | cópia em " + pasta.Caminho() + "Copia, motor na porta 3059"}).size(), 1u);
  p.Destruir();  // twice is harmless
  EXPECT_EQ(Com(LinhasDoLog(), {"| fechado"}).size(), 1u);
}

// The new executable is started with the arguments the program was given
// (the folder of a packaged program is one of them).
TEST(Programa, ReabreComOsMesmosArgumentos) {
  TPastaPrograma pasta;
  std::string exe = pasta.Caminho() + "corvane.sh";
  // printf repeats its format for each argument, so a bar closes each one: a folder split at its
  // spaces would give "/srv/loja|com|espaço|". Writing to a temporary name and renaming it means
  // that once "reaberto" exists it is complete, and the test can read it at once.
  const std::string script = "#!/bin/sh\nprintf '%s|' \"$@\" > \"$(dirname \"$0\")/reaberto.tmp\"\n"
                             "mv \"$(dirname \"$0\")/reaberto.tmp\" \"$(dirname \"$0\")/reaberto\"\n";
  plataforma::GravarArquivoAtomico(exe, script);
  ::chmod(exe.c_str(), 0755);
  gRoteiro = [](TCorvaneTeste&, int) { throw EFalha("sem servidor de teste"); };
  TPrograma p(pasta.Caminho(), exe, [] {}, Fabrica());
  p.DefinirArgumentos({"--pasta", "/srv/loja com espaço"});
  p.Criar();
  for (int i = 1; i < 60; ++i) ASSERT_EQ(p.Tique(), TAcaoTique::atMostrar) << i;
  std::this_thread::sleep_for(20ms);
  // Trocar is not used because it would put the other script in place, which does not record the
  // arguments.
  plataforma::GravarArquivoAtomico(exe, script);
  ::chmod(exe.c_str(), 0755);
  EXPECT_EQ(p.Tique(), TAcaoTique::atFechar);
  // The restart was done here, so the caller is not asked for one.
  EXPECT_FALSE(p.ReinicioPedido());
  ASSERT_TRUE(EsperarQue([&] { return plataforma::ArquivoExiste(pasta.Caminho() + "reaberto"); }, 5s));
  EXPECT_EQ(plataforma::LerArquivo(pasta.Caminho() + "reaberto").value_or(""),
            "--pasta|/srv/loja com espaço|");
}

// Under a service manager the program only ends, keeping the instance mutex
// to its exit and the engine for the next instance; the manager starts the
// new executable.
TEST(Programa, PeloServicoSoTerminaParaReiniciar) {
  TPastaPrograma pasta;
  std::string exe = CriarExecutavel(pasta.Caminho());
  gRoteiro = [](TCorvaneTeste&, int) { throw EFalha("sem servidor de teste"); };
  gManterMotorNoFim = false;
  bool soltou = false;
  TPrograma p(pasta.Caminho(), exe, [&] { soltou = true; }, Fabrica());
  // Set before Criar, so the program knows from its start that it must not launch the successor.
  p.DefinirReinicioPeloServico(true);
  p.Criar();
  for (int i = 1; i < 60; ++i) ASSERT_EQ(p.Tique(), TAcaoTique::atMostrar) << i;
  Trocar(exe);
  EXPECT_EQ(p.Tique(), TAcaoTique::atFechar);
  EXPECT_TRUE(p.SairPedido());
  // This is what tells the caller that the end is a restart and not a plain exit.
  EXPECT_TRUE(p.ReinicioPedido());
  EXPECT_FALSE(soltou) << "nothing is started here, so the folder stays held to the exit";
  EXPECT_EQ(p.Thread(), nullptr);
  EXPECT_TRUE(gManterMotorNoFim.load());
  EXPECT_EQ(Com(LinhasDoLog(), {"[INFO ]", "| reabrindo na versao nova |"}).size(), 1u);
}

TEST(Programa, ExecutavelSemTrocaNaoReabre) {
  TPastaPrograma pasta;
  std::string exe = CriarExecutavel(pasta.Caminho());
  gRoteiro = [](TCorvaneTeste&, int) { throw EFalha("sem servidor de teste"); };
  TPrograma p(pasta.Caminho(), exe, [] {}, Fabrica());
  p.Criar();
  // Runs past tick 60, where the other tests see the exchange, and past its double, so that a
  // later look at an unchanged file is covered too.
  for (int i = 1; i <= 130; ++i) ASSERT_EQ(p.Tique(), TAcaoTique::atMostrar) << i;
  EXPECT_TRUE(Com(LinhasDoLog(), {"versao nova"}).empty());
}

TEST(Programa, CopiaArmadaComFilaAdiaATroca) {
  TPastaPrograma pasta;
  std::string exe = CriarExecutavel(pasta.Caminho());
  // Unlike the failing scripts, this one returns normally, leaving the thread in local mode with
  // the copy armed.
  gRoteiro = [](TCorvaneTeste& c, int) {
    c.EmModoLocal() = true;
    c.PublicarTeste("modo local", "o caixa vende pela cópia");
  };
  bool soltou = false;
  TPrograma p(pasta.Caminho(), exe, [&] { soltou = true; }, Fabrica());
  p.Criar();
  auto* t = static_cast<TCorvaneTeste*>(p.Thread());
  // The state comes from the thread's own cycle. Ticking before the copy is armed could let the
  // exchange through at once instead of deferring it.
  ASSERT_TRUE(EsperarQue([&] { return t->Estado().Armada; }));
  // Free long ago: more than 5 s in the past does not count.
  t->MudarEstado([](TEstadoCopia& e) { e.LivreEm = corvane::Agora() - 30s; });
  for (int i = 1; i < 60; ++i) p.Tique();
  Trocar(exe);
  // Of these 21 ticks the 11 even ones look again at whether the copy is free. None may restart,
  // and the waiting line checked below is still to be logged only once.
  for (int i = 60; i <= 80; ++i) ASSERT_EQ(p.Tique(), TAcaoTique::atMostrar) << i;
  EXPECT_FALSE(soltou);
  auto espera = Com(LinhasDoLog(), {"[INFO ]", "| versao nova espera | a copia tem gravacao por subir: "
                                               "o programa se reabre na versao nova quando a fila zerar"});
  EXPECT_EQ(espera.size(), 1u);

  // Seen free just now: the next even tick restarts.
  t->MudarEstado([](TEstadoCopia& e) { e.LivreEm = corvane::Agora(); });
  TAcaoTique a = p.Tique();  // tick 81: odd, no check
  EXPECT_EQ(a, TAcaoTique::atMostrar);
  EXPECT_EQ(p.Tique(), TAcaoTique::atFechar);  // tick 82
  EXPECT_TRUE(soltou);
  auto linhas = LinhasDoLog();
  EXPECT_EQ(Com(linhas, {"| versao nova com a copia armada | nada por subir: reabrindo agora, com o "
                         "motor da copia de pe"})
                .size(),
            1u);
  EXPECT_EQ(Com(linhas, {"| reabrindo na versao nova |"}).size(), 1u);
}

TEST(Programa, SemPapelRemoveAPartidaESai) {
  TPastaPrograma pasta;
  std::string exe = CriarExecutavel(pasta.Caminho());
  std::string config = pasta.Caminho() + "config/";
  // Set before the path is asked for, so that the autostart entry written and removed here is in
  // the test folder and not in the user's own configuration.
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  std::string partida = ArquivoDaPartida(pasta.Caminho());
  plataforma::CriarPastas(config + "autostart");
  plataforma::GravarArquivoAtomico(partida, "[Desktop Entry]\nExec=\"" + exe + "\"\n");
  gRoteiro = [](TCorvaneTeste& c, int) {
    c.MudarEstado([](TEstadoCopia& e) { e.SemPapel = true; });
  };
  TPrograma p(pasta.Caminho(), exe, [] {}, Fabrica());
  p.Criar();
  auto* t = static_cast<TCorvaneTeste*>(p.Thread());
  // The role is lost in the thread's cycle, so the tick has to wait until that state is visible.
  ASSERT_TRUE(EsperarQue([&] { return t->Estado().SemPapel; }));
  // The first tick already closes: this end does not wait for tick 60 as the check of the
  // executable does.
  EXPECT_EQ(p.Tique(), TAcaoTique::atFechar);
  EXPECT_TRUE(p.SairPedido());
  EXPECT_FALSE(plataforma::ArquivoExiste(partida));
  auto linhas = LinhasDoLog();
  EXPECT_EQ(Com(linhas, {"[INFO ]", "| nao sobe mais com o Windows | \"" + exe + "\""}).size(), 1u);
  EXPECT_EQ(Com(linhas, {"[INFO ]", "| saindo | o computador não tem papel sem servidor"}).size(), 1u);
  // Ended by hand while XDG_CONFIG_HOME still points at the test folder; left to the destructor,
  // it would come after the variable is gone.
  p.Destruir();
  unsetenv("XDG_CONFIG_HOME");
}

TEST(Programa, RefazerPedidoNaJanela) {
  TPastaPrograma pasta;
  std::string exe = CriarExecutavel(pasta.Caminho());
  gRoteiro = [](TCorvaneTeste&, int) { throw EFalha("x"); };
  TPrograma p(pasta.Caminho(), exe, [] {}, Fabrica());
  p.Criar();
  p.Refazer();
  // The cast holds because the factory builds only TThreadPrograma, which derives from
  // TCorvaneTeste. The request is checked on the thread itself, and then in the log.
  EXPECT_TRUE(static_cast<TCorvaneTeste*>(p.Thread())->PedeRefazer());
  EXPECT_EQ(Com(LinhasDoLog(), {"[INFO ]", "| cópia nova pedida na janela"}).size(), 1u);
}

}  // namespace
}  // namespace corvane::teste
