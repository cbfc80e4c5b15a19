/*
 * Runs real system programs to check how child processes are started, fed, limited, watched and
 * ended. RodarProcesso stays with the child and gathers its output, errors, exit code and signal
 * in one result. IniciarProcesso returns a pid at once, and the caller then has to poll and reap
 * the child through SaidaDoFilho, ColherFilho or waitpid. Shell prepares the options for a short
 * script, and Aguardar covers what happens some time after a call, such as the death of a
 * grandchild.
 */
#include "platform/processos.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/arquivos.h"
#include "platform/pasta_teste.h"

namespace corvane::plataforma {
namespace {

using namespace std::chrono_literals;
using teste::TPastaTeste;

TOpcoesProcesso Shell(const std::string& aScript) {
  TOpcoesProcesso o;
  o.Executavel = "/bin/sh";
  o.Argumentos = {"-c", aScript};
  // The child gets exactly this environment and not the parent's, so PATH must be given for
  // scripts to find tools such as sleep, head and mv.
  o.Ambiente = {{"PATH", "/usr/bin:/bin"}};
  return o;
}

// Waits a little for something that happens asynchronously.
template <typename F>
bool Aguardar(F aCondicao, std::chrono::milliseconds aLimite = 5000ms) {
  // The steady clock keeps the limit right even if the system time is changed during the wait.
  const auto lFim = std::chrono::steady_clock::now() + aLimite;
  while (std::chrono::steady_clock::now() < lFim) {
    if (aCondicao()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // Looks once more after the limit, since the condition may have come true during the last sleep.
  return aCondicao();
}

TEST(Processos, SaidaErrosECodigo) {
  const auto r = RodarProcesso(Shell("echo fora; echo erro >&2; exit 3"));
  ASSERT_TRUE(r.Iniciou) << r.Erro;
  EXPECT_FALSE(r.EstourouLimite);
  EXPECT_EQ(r.CodigoSaida, 3);
  // A normal exit leaves Sinal at 0. Death by a signal is the reverse, with the signal's number
  // and a code of -1, as FimPorSinal checks.
  EXPECT_EQ(r.Sinal, 0);
  EXPECT_EQ(r.Saida, "fora\n");
  EXPECT_EQ(r.Erros, "erro\n");
}

TEST(Processos, AmbienteExatoEArgumentos) {
  TOpcoesProcesso o;
  o.Executavel = "/usr/bin/env";
  o.Ambiente = {{"A", "1"}, {"B", "com espaco = e igual"}};
  const auto r = RodarProcesso(o);
  ASSERT_TRUE(r.Iniciou) << r.Erro;
  // Comparing the whole output proves that nothing from the parent's environment slipped in, and
  // that a value with its own "=" arrives uncut.
  EXPECT_EQ(r.Saida, "A=1\nB=com espaco = e igual\n");

  o.Executavel = "/usr/bin/printf";
  o.Argumentos = {"[%s]", "um arg", "", "$HOME;`x`"};
  // printf repeats its format for each argument, so the brackets show where each one starts and
  // ends. The empty argument survives as [], and "$HOME" and the backquotes stay as typed because
  // no shell is involved.
  EXPECT_EQ(RodarProcesso(o).Saida, "[um arg][][$HOME;`x`]");
}

TEST(Processos, PastaDeTrabalho) {
  TPastaTeste lTmp;
  TOpcoesProcesso o;
  o.Executavel = "/bin/pwd";
  o.PastaDeTrabalho = lTmp.Caminho();
  const auto r = RodarProcesso(o);
  ASSERT_TRUE(r.Iniciou) << r.Erro;
  // The temporary folder may be reached through a link while pwd prints the real path, hence
  // canonical.
  EXPECT_EQ(r.Saida, std::filesystem::canonical(lTmp.Caminho()).string() + "\n");
}

TEST(Processos, EntradaGrandeESaidasGrandesSemTravar) {
  std::string lEntrada;
  // Three million bytes are far more than a pipe holds. cat stops reading once its output pipe is
  // full, so the parent has to read while it is still writing. Numbered lines make a lost or
  // swapped block show up in the comparison.
  for (int i = 0; lEntrada.size() < 3'000'000; ++i) lEntrada += std::to_string(i) + "\n";
  TOpcoesProcesso o;
  o.Executavel = "/bin/cat";
  o.Entrada = lEntrada;
  o.Limite = 60s;
  auto r = RodarProcesso(o);
  ASSERT_TRUE(r.Iniciou) << r.Erro;
  EXPECT_FALSE(r.EstourouLimite);
  EXPECT_EQ(r.CodigoSaida, 0);
  EXPECT_EQ(r.Saida.size(), lEntrada.size());
  // EXPECT_TRUE on the comparison keeps a failure from printing both texts of 3 MB.
  EXPECT_TRUE(r.Saida == lEntrada);

  // Both pipes full at once.
  r = RodarProcesso(Shell("head -c 500000 /dev/zero >&2; head -c 700000 /dev/zero; "
                          "head -c 500000 /dev/zero >&2"));
  // The errors come in two halves of 500000 with the normal output between them. A parent that
  // read one stream to its end before the other would leave the child stuck on the full pipe.
  EXPECT_EQ(r.Erros.size(), 1'000'000u);
  EXPECT_EQ(r.Saida.size(), 700'000u);
}

TEST(Processos, FilhoQueNaoLeAEntradaNaoDerrubaOPai) {
  // The script closes its input at once, so the parent writes to a pipe without a reader. By
  // default that raises SIGPIPE and kills the writer; here the parent must carry on and still
  // report the child's own result.
  auto o = Shell("exec 0<&-; echo ok");
  o.Entrada = std::string(2'000'000, 'x');
  const auto r = RodarProcesso(o);
  ASSERT_TRUE(r.Iniciou) << r.Erro;
  EXPECT_EQ(r.Saida, "ok\n");
  EXPECT_EQ(r.CodigoSaida, 0);
}

TEST(Processos, EntradaVaziaDaFimDeArquivo) {
  TOpcoesProcesso o;
  o.Executavel = "/bin/cat";
  o.Limite = 10s;
  const auto r = RodarProcesso(o);
  // cat reads until end of file, so with nothing to send its input must still be closed, or it
  // would run into the 10s limit.
  EXPECT_FALSE(r.EstourouLimite);
  EXPECT_EQ(r.CodigoSaida, 0);
  EXPECT_EQ(r.Saida, "");
}

TEST(Processos, ArquivoSaida) {
  TPastaTeste lTmp;
  const std::string f = lTmp / "saida.txt";
  // The old text is longer than the new, so a file that was not truncated would show its tail in
  // the comparison below.
  ASSERT_TRUE(AcrescentarAoArquivo(f, "conteudo antigo bem mais longo\n"));
  auto o = Shell("echo para o arquivo; echo para os erros >&2");
  o.ArquivoSaida = f;
  const auto r = RodarProcesso(o);
  ASSERT_TRUE(r.Iniciou) << r.Erro;
  EXPECT_EQ(r.Saida, "");
  EXPECT_EQ(r.Erros, "para os erros\n");
  EXPECT_EQ(LerArquivo(f), "para o arquivo\n");

  // A missing parent folder is not created: the start itself fails, and the error names the path.
  o.ArquivoSaida = lTmp / "falta/saida.txt";
  const auto r2 = RodarProcesso(o);
  EXPECT_FALSE(r2.Iniciou);
  EXPECT_NE(r2.Erro.find("falta/saida.txt"), std::string::npos) << r2.Erro;
}

TEST(Processos, LimiteMataOGrupoInteiro) {
  // "$!" is the pid of the background sleep, a grandchild of this test. Its number has to survive
  // in Saida even though the call ends by the limit.
  auto o = Shell("sleep 30 & echo $!; sleep 30");
  o.Limite = 300ms;
  const auto lInicio = std::chrono::steady_clock::now();
  const auto r = RodarProcesso(o);
  EXPECT_LT(std::chrono::steady_clock::now() - lInicio, 10s);
  ASSERT_TRUE(r.Iniciou) << r.Erro;
  EXPECT_TRUE(r.EstourouLimite);
  EXPECT_EQ(r.CodigoSaida, -1);
  EXPECT_EQ(r.Sinal, SIGKILL);
  const pid_t lNeto = static_cast<pid_t>(std::atoi(r.Saida.c_str()));
  ASSERT_GT(lNeto, 0) << r.Saida;
  // The grandchild is not ours to reap and may take a moment to disappear, so its end is polled
  // for.
  EXPECT_TRUE(Aguardar([&] { return !ProcessoVivo(lNeto); })) << "o neto sobreviveu";
}

// The caller gives up on a child that has no end in sight (a tool waiting
// on a server that went silent): the whole group goes, as at the limit.
TEST(Processos, DesistirMataOGrupoSemEsperarOLimite) {
  auto o = Shell("sleep 30 & echo $!; sleep 30");
  o.Limite = 60s;
  int perguntas = 0;
  // Says yes only on the third question, so the test passes only if Desistir is asked again and
  // again while the child runs.
  o.Desistir = [&] { return ++perguntas >= 3; };
  const auto lInicio = std::chrono::steady_clock::now();
  const auto r = RodarProcesso(o);
  EXPECT_LT(std::chrono::steady_clock::now() - lInicio, 10s);
  ASSERT_TRUE(r.Iniciou) << r.Erro;
  EXPECT_TRUE(r.Desistiu);
  EXPECT_FALSE(r.EstourouLimite);
  EXPECT_EQ(r.Sinal, SIGKILL);
  const pid_t lNeto = static_cast<pid_t>(std::atoi(r.Saida.c_str()));
  ASSERT_GT(lNeto, 0) << r.Saida;
  EXPECT_TRUE(Aguardar([&] { return !ProcessoVivo(lNeto); })) << "o neto sobreviveu";
}

TEST(Processos, NetoComAsSaidasAbertasNaoPrendeAChamada) {
  // The shell ends at once, but the background sleep keeps its output pipes open for 30 seconds.
  // The call has to finish with the child instead of waiting for end of file on the pipes.
  auto o = Shell("sleep 30 & echo $!");
  o.Limite = 20s;
  const auto lInicio = std::chrono::steady_clock::now();
  const auto r = RodarProcesso(o);
  EXPECT_LT(std::chrono::steady_clock::now() - lInicio, 10s);
  EXPECT_FALSE(r.EstourouLimite);
  EXPECT_EQ(r.CodigoSaida, 0);
  const pid_t lNeto = static_cast<pid_t>(std::atoi(r.Saida.c_str()));
  ASSERT_GT(lNeto, 0) << r.Saida;
  // Success also proves that a normal end, unlike the limit, leaves the grandchild alive. It has
  // to be killed here or it would outlast the test.
  EXPECT_TRUE(Sinalizar(lNeto, SIGKILL));
}

TEST(Processos, FimPorSinal) {
  const auto r = RodarProcesso(Shell("kill -TERM $$"));
  ASSERT_TRUE(r.Iniciou);
  EXPECT_FALSE(r.EstourouLimite);
  EXPECT_EQ(r.Sinal, SIGTERM);
  EXPECT_EQ(r.CodigoSaida, -1);
}

TEST(Processos, NovaSessaoSemTerminal) {
  TOpcoesProcesso o;
  o.Executavel = "/bin/cat";
  o.Argumentos = {"/proc/self/stat"};
  const auto r = RodarProcesso(o);
  ASSERT_TRUE(r.Iniciou) << r.Erro;
  // pid (comm) state ppid pgrp session tty_nr ...
  const auto lFecha = r.Saida.rfind(')');
  ASSERT_NE(lFecha, std::string::npos);
  const std::string lPid = r.Saida.substr(0, r.Saida.find(' '));
  char lEstado = 0;
  long lPai = 0, lGrupo = 0, lSessao = 0, lTty = -1;
  ASSERT_EQ(std::sscanf(r.Saida.c_str() + lFecha + 2, "%c %ld %ld %ld %ld", &lEstado, &lPai, &lGrupo,
                        &lSessao, &lTty),
            5);
  // cat is started directly, so the pid it prints is the child's own. Session and group equal to
  // that pid mean it leads both, and a terminal number of 0 means it has none.
  EXPECT_EQ(std::to_string(lSessao), lPid);
  EXPECT_EQ(std::to_string(lGrupo), lPid);
  EXPECT_EQ(lTty, 0);
}

TEST(Processos, DescritoresNaoVazamParaOFilho) {
  const int lSemCloexec = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(lSemCloexec, 0);
  // Neither descriptor is marked close-on-exec: open was not asked for it and dup2 clears it on
  // the copy. A plain fork and exec would therefore hand both to the child.
  ASSERT_EQ(::dup2(lSemCloexec, 57), 57);
  const auto r = RodarProcesso(
      Shell("for f in 3 4 57 " + std::to_string(lSemCloexec) +
            "; do if [ -e /proc/$$/fd/$f ]; then echo vazou $f; fi; done; echo fim"));
  ::close(57);
  ::close(lSemCloexec);
  // The final "fim" proves that the loop ran, so silence about the descriptors is a real answer.
  EXPECT_EQ(r.Saida, "fim\n");
}

TEST(Processos, FalhasAoIniciar) {
  TPastaTeste lTmp;
  struct TCaso {
    const char* Nome;
    TOpcoesProcesso Opcoes;
    const char* Trecho;
  };
  TOpcoesProcesso lSemExe;
  lSemExe.Executavel = lTmp / "nao_existe";
  TOpcoesProcesso lSemPasta = Shell("true");
  lSemPasta.PastaDeTrabalho = lTmp / "nao_existe";
  ASSERT_TRUE(AcrescentarAoArquivo(lTmp / "texto", "nao sou programa"));
  TOpcoesProcesso lNaoExecutavel;
  lNaoExecutavel.Executavel = lTmp / "texto";
  const TCaso lCasos[] = {
      {"executavel ausente", lSemExe, "nao_existe"},
      {"pasta ausente", lSemPasta, "nao_existe"},
      {"sem permissao de execucao", lNaoExecutavel, "texto"},
  };
  // Both ways of starting must refuse the same options and name the path at fault. A failed start
  // shows in Iniciou or in the missing pid, and is not disguised as an exit code of the child.
  for (const auto& c : lCasos) {
    const auto r = RodarProcesso(c.Opcoes);
    EXPECT_FALSE(r.Iniciou) << c.Nome;
    EXPECT_NE(r.Erro.find(c.Trecho), std::string::npos) << c.Nome << ": " << r.Erro;
    std::string lErro;
    EXPECT_FALSE(IniciarProcesso(c.Opcoes, lErro)) << c.Nome;
    EXPECT_NE(lErro.find(c.Trecho), std::string::npos) << c.Nome << ": " << lErro;
  }
}

TEST(Processos, IniciarVigiarEColher) {
  TOpcoesProcesso o;
  o.Executavel = "/bin/sleep";
  o.Argumentos = {"30"};
  std::string lErro;
  const auto lPid = IniciarProcesso(o, lErro);
  ASSERT_TRUE(lPid) << lErro;
  EXPECT_TRUE(ProcessoVivo(*lPid));
  const std::string lReal = std::filesystem::canonical("/bin/sleep").string();
  EXPECT_EQ(ExecutavelDoProcesso(*lPid), lReal);
  // On systems where /bin is a link, the process reports the path under /usr/bin, so the given
  // path has to be resolved before comparing. Other sleeps may be running, hence a search and not
  // an exact list.
  const auto lPids = ProcessosDoExecutavel("/bin/sleep");
  EXPECT_NE(std::find(lPids.begin(), lPids.end(), *lPid), lPids.end());
  EXPECT_TRUE(Sinalizar(*lPid, SIGKILL));
  EXPECT_TRUE(Aguardar([&] {
    ColherFilho(*lPid);
    return !ProcessoVivo(*lPid);
  }));
  // A zombie already reads as not running; the reap may have come just
  // before it became one.
  ColherFilho(*lPid);
  // Signal 0 only asks whether the pid exists. A zombie would still accept it, so the refusal
  // shows that the child was really reaped.
  EXPECT_FALSE(Sinalizar(*lPid, 0));
}

TEST(Processos, SaidaDoFilhoIniciado) {
  std::string lErro;
  const auto lPid = IniciarProcesso(Shell("exit 7"), lErro);
  ASSERT_TRUE(lPid) << lErro;
  std::optional<int> lCodigo;
  // Empty while the child runs. The assignment inside the condition keeps the code that ended the
  // polling for the check below.
  EXPECT_TRUE(Aguardar([&] { return (lCodigo = SaidaDoFilho(*lPid)).has_value(); }));
  EXPECT_EQ(lCodigo, 7);
}

TEST(Processos, IniciarComArquivoSaida) {
  TPastaTeste lTmp;
  auto o = Shell("echo iniciado");
  o.ArquivoSaida = lTmp / "log.txt";
  std::string lErro;
  const auto lPid = IniciarProcesso(o, lErro);
  ASSERT_TRUE(lPid) << lErro;
  // The file is read only after the child has ended, when its output is complete.
  EXPECT_TRUE(Aguardar([&] { return SaidaDoFilho(*lPid).has_value(); }));
  EXPECT_EQ(LerArquivo(o.ArquivoSaida), "iniciado\n");
}

TEST(Processos, ExecutavelApagadoPerdeOSufixo) {
  TPastaTeste lTmp;
  const std::string lCopia = lTmp / "dorminhoco";
  // A private copy can be deleted without harm, and only this test runs it, so the pid list below
  // can be compared exactly.
  std::filesystem::copy_file("/bin/sleep", lCopia);
  TOpcoesProcesso o;
  o.Executavel = lCopia;
  o.Argumentos = {"30"};
  std::string lErro;
  const auto lPid = IniciarProcesso(o, lErro);
  ASSERT_TRUE(lPid) << lErro;
  ASSERT_TRUE(ApagarArquivo(lCopia));
  // Linux adds " (deleted)" to the path of a running program whose file is gone. Both queries must
  // still match the plain path.
  EXPECT_EQ(ExecutavelDoProcesso(*lPid), lCopia);
  const auto lPids = ProcessosDoExecutavel(lCopia);
  EXPECT_EQ(lPids, std::vector<pid_t>{*lPid});
  Sinalizar(*lPid, SIGKILL);
  Aguardar([&] { return SaidaDoFilho(*lPid).has_value(); });
}

// The iterator holds a descriptor of its own while counting. It is included in both readings, so
// they remain comparable.
std::size_t DescritoresAbertos() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(Processos, NenhumDescritorFicaAbertoNoPai) {
  const std::size_t lAntes = DescritoresAbertos();
  TPastaTeste lTmp;
  // Each round goes through captured output, output to a file, the time limit, both kinds of
  // failed start and a child started and reaped. A descriptor lost on any of these paths would
  // raise the final count.
  for (int i = 0; i < 5; ++i) {
    auto o = Shell("echo x; echo y >&2");
    o.Entrada = "entrada";
    RodarProcesso(o);
    o.ArquivoSaida = lTmp / "s.txt";
    RodarProcesso(o);
    o.Limite = std::chrono::milliseconds(50);
    o.Argumentos = {"-c", "sleep 5"};
    RodarProcesso(o);
    TOpcoesProcesso lRuim;
    lRuim.Executavel = lTmp / "nao_existe";
    RodarProcesso(lRuim);
    std::string lErro;
    IniciarProcesso(lRuim, lErro);
    const auto lPid = IniciarProcesso(Shell("exit 0"), lErro);
    ASSERT_TRUE(lPid);
    Aguardar([&] { return SaidaDoFilho(*lPid).has_value(); });
  }
  EXPECT_EQ(DescritoresAbertos(), lAntes);
}

TEST(Processos, ConsultasSimples) {
  EXPECT_EQ(ExecutavelDoProcesso(::getpid()), CaminhoDoExecutavel());
  EXPECT_TRUE(ProcessoVivo(::getpid()));
  EXPECT_FALSE(ProcessoVivo(0));
  EXPECT_FALSE(ProcessoVivo(-1));
  // For kill, 0 and -1 mean a whole group or nearly every process, so such pids have to be refused
  // and not passed on. Signal 0 keeps the check harmless.
  EXPECT_FALSE(Sinalizar(0, 0));
  EXPECT_FALSE(Sinalizar(-1, 0));
  EXPECT_EQ(ExecutavelDoProcesso(-5), "");
  ::setenv("CORVANE_TESTE_AMBIENTE", "a=b", 1);
  EXPECT_EQ(AmbienteAtual().at("CORVANE_TESTE_AMBIENTE"), "a=b");
}

// A tool run to its end dies with the program that waits for it: a program
// killed in the middle of a restore must not leave the restore running.
TEST(Processos, FilhoEsperadoMorreComOPai) {
  TPastaTeste lPasta;
  const std::string lArquivo = lPasta.Caminho() + "neto.pid";
  const pid_t lPai = ::fork();
  ASSERT_GE(lPai, 0);
  if (lPai == 0) {
    // The pid is written to a second name and then moved, so the file never appears half written.
    // exec keeps the shell's pid for the sleep, which makes the number read below the one to
    // watch.
    RodarProcesso(Shell("echo $$ > " + lArquivo + ".tmp; mv " + lArquivo + ".tmp " + lArquivo + "; exec sleep 60"));
    ::_exit(0);
  }
  std::string lTexto;
  ASSERT_TRUE(Aguardar([&] {
    lTexto = LerArquivo(lArquivo).value_or("");
    return !lTexto.empty();
  }, 20000ms));
  const pid_t lNeto = static_cast<pid_t>(std::stol(lTexto));
  ASSERT_TRUE(ProcessoVivo(lNeto));
  ::kill(lPai, SIGKILL);
  ::waitpid(lPai, nullptr, 0);
  // SIGKILL gave the waiting program no chance to clean up, so the child's end cannot depend on
  // code running there.
  EXPECT_TRUE(Aguardar([&] { return !ProcessoVivo(lNeto); }, 20000ms));
  // Clears away the sleep if the expectation above failed.
  if (ProcessoVivo(lNeto)) ::kill(lNeto, SIGKILL);
}

}  // namespace
}  // namespace corvane::plataforma
