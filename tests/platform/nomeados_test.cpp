/*
 * Exercises named mutexes and named auto-reset events inside one process, between threads and
 * between processes. The usual pattern is to make a fresh name with NomeUnico, open it more than
 * once and check which holder owns it or which one a signal reaches. TOutroProcesso supplies the
 * second process: its constructor forks, runs an action in the child and returns once the child
 * has answered. The child then stays alive, with whatever it still holds, until Matar.
 */
#include "platform/nomeados.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/cripto.h"
#include "platform/processos.h"

namespace corvane::plataforma {
namespace {

using namespace std::chrono_literals;

// The random part adds 32 hex characters, so tests running side by side do not meet on a name.
// With "Corvane_acordar_" the total is 7 + 16 + 32 = 55 characters, well below the length refused
// in NomesInvalidos.
std::string NomeUnico(const char* aPrefixo) {
  return std::string("Global\\") + aPrefixo + HexaMinusculo(BytesAleatorios(16));
}

// A forked helper process that runs aFazer, tells the parent it is ready and
// then waits to be killed.
class TOutroProcesso {
 public:
  template <typename F>
  explicit TOutroProcesso(F aFazer) {
    int lPipe[2];
    if (::pipe(lPipe) != 0) throw std::runtime_error("pipe");
    FPid = ::fork();
    // The child works on its own copy of memory, so nothing aFazer changes is visible to the
    // parent. That is why the answer has to travel through the pipe.
    if (FPid == 0) {
      ::close(lPipe[0]);
      const char lOk = aFazer() ? 'S' : 'N';
      [[maybe_unused]] auto n = ::write(lPipe[1], &lOk, 1);
      ::pause();
      ::_exit(0);
    }
    ::close(lPipe[1]);
    // Blocks until the child has run aFazer, so its effects are in place when the constructor
    // returns. If the child dies first, the read meets end of file, because the parent has already
    // closed its own write end, and the answer is '?'.
    if (::read(lPipe[0], &FResposta, 1) != 1) FResposta = '?';
    ::close(lPipe[0]);
  }
  ~TOutroProcesso() { Matar(); }
  char Resposta() const { return FResposta; }
  // Reaps the child after killing it, so a test that checks a name next is not racing with a
  // process still on its way out. Resetting FPid makes a second call, such as the destructor's, do
  // nothing.
  void Matar() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGKILL);
    int s;
    ::waitpid(FPid, &s, 0);
    FPid = -1;
  }
 private:
  pid_t FPid = -1;
  char FResposta = '?';
};

TEST(Nomeados, MutexNoMesmoProcesso) {
  const std::string lNome = NomeUnico("Corvane_");
  TMutexNomeado a(lNome);
  EXPECT_TRUE(a.Tomado());
  {
    TMutexNomeado b(lNome);
    // Ownership belongs to the object, not the process: a second object in the same process fails
    // at once instead of waiting.
    EXPECT_FALSE(b.Tomado());
    TMutexNomeado outro(lNome + "x");
    EXPECT_TRUE(outro.Tomado());
  }
  a.Soltar();
  EXPECT_FALSE(a.Tomado());
  TMutexNomeado c(lNome);
  EXPECT_TRUE(c.Tomado());
}

TEST(Nomeados, MutexEntreProcessosSoltoQuandoODonoMorre) {
  const std::string lNome = NomeUnico("Corvane_");
  TOutroProcesso lOutro([&] {
    static TMutexNomeado m(lNome);  // kept until the process dies
    return m.Tomado();
  });
  ASSERT_EQ(lOutro.Resposta(), 'S');
  EXPECT_FALSE(TMutexNomeado(lNome).Tomado());
  lOutro.Matar();
  // SIGKILL runs no destructors in the child, so the name has to become free without any help from
  // its owner.
  EXPECT_TRUE(TMutexNomeado(lNome).Tomado());
}

TEST(Nomeados, MutexNaoPassaParaFilhos) {
  const std::string lNome = NomeUnico("Corvane_");
  auto m = std::make_unique<TMutexNomeado>(lNome);
  ASSERT_TRUE(m->Tomado());
  TOpcoesProcesso o;
  o.Executavel = "/bin/sleep";
  o.Argumentos = {"30"};
  std::string lErro;
  const auto lPid = IniciarProcesso(o, lErro);
  ASSERT_TRUE(lPid) << lErro;
  // The child is still sleeping here. Had it inherited what holds the name, dropping the parent's
  // object would not free it and the next check would fail.
  m.reset();
  EXPECT_TRUE(TMutexNomeado(lNome).Tomado()) << "o filho herdou o nome";
  Sinalizar(*lPid, SIGKILL);
  int s;
  ::waitpid(*lPid, &s, 0);
}

TEST(Nomeados, EventoAutoReset) {
  const std::string lNome = NomeUnico("Corvane_acordar_");
  TEventoNomeado e(lNome);
  ASSERT_TRUE(e.Nomeado());
  EXPECT_FALSE(e.Esperar(0ms));
  // Three signals, two by name and one through the object, merge into one set state: the first
  // wait uses them all up and the second finds nothing. A limit of 0ms turns the wait into a poll.
  EXPECT_TRUE(TEventoNomeado::SinalizarNome(lNome));
  EXPECT_TRUE(TEventoNomeado::SinalizarNome(lNome));
  e.Sinalizar();
  EXPECT_TRUE(e.Esperar(0ms));
  EXPECT_FALSE(e.Esperar(0ms)) << "sinais pendentes nao foram drenados";
  e.Sinalizar();
  EXPECT_TRUE(e.Esperar(1000ms));
  EXPECT_FALSE(e.Esperar(0ms));
}

TEST(Nomeados, EsperarRespeitaOLimite) {
  TEventoNomeado e(NomeUnico("Corvane_acordar_"));
  const auto lInicio = std::chrono::steady_clock::now();
  EXPECT_FALSE(e.Esperar(150ms));
  const auto lPassou = std::chrono::steady_clock::now() - lInicio;
  // The lower bound sits 10ms under the limit to tolerate timer rounding; the upper one is loose
  // so that a busy computer does not fail the test.
  EXPECT_GE(lPassou, 140ms);
  EXPECT_LT(lPassou, 10s);
}

TEST(Nomeados, SinalDeOutraThreadAcorda) {
  const std::string lNome = NomeUnico("Corvane_acordar_");
  TEventoNomeado e(lNome);
  std::thread t([&] {
    std::this_thread::sleep_for(50ms);
    TEventoNomeado::SinalizarNome(lNome);
  });
  const auto lInicio = std::chrono::steady_clock::now();
  EXPECT_TRUE(e.Esperar(30s));
  // Ending far below the 30s limit shows that the signal, not the timeout, woke the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - lInicio, 10s);
  t.join();
}

TEST(Nomeados, SinalDeOutroProcesso) {
  const std::string lNome = NomeUnico("Corvane_acordar_");
  TEventoNomeado e(lNome);
  TOutroProcesso lOutro([&] { return TEventoNomeado::SinalizarNome(lNome); });
  EXPECT_EQ(lOutro.Resposta(), 'S');
  EXPECT_TRUE(e.Esperar(5s));
}

TEST(Nomeados, NomeOcupadoViraEventoSemNome) {
  const std::string lNome = NomeUnico("Corvane_acordar_");
  TEventoNomeado lDono(lNome);
  TEventoNomeado lSegundo(lNome);
  ASSERT_TRUE(lDono.Nomeado());
  EXPECT_FALSE(lSegundo.Nomeado());
  // The object without the name still works through its own methods, but the two do not share
  // signals: a signal sent by name reaches only lDono.
  lSegundo.Sinalizar();
  EXPECT_TRUE(lSegundo.Esperar(0ms));
  EXPECT_FALSE(lDono.Esperar(0ms));
  EXPECT_TRUE(TEventoNomeado::SinalizarNome(lNome));
  EXPECT_TRUE(lDono.Esperar(0ms));
  EXPECT_FALSE(lSegundo.Esperar(0ms));
}

TEST(Nomeados, SinalizarNomeSemDono) {
  const std::string lNome = NomeUnico("Corvane_acordar_");
  EXPECT_FALSE(TEventoNomeado::SinalizarNome(lNome));
  {
    TEventoNomeado e(lNome);
    EXPECT_TRUE(TEventoNomeado::SinalizarNome(lNome));
  }
  // The name disappears with its owner at the end of the block, so a signal has nobody to reach
  // again.
  EXPECT_FALSE(TEventoNomeado::SinalizarNome(lNome));
  // A mutex of that name is no event.
  TMutexNomeado m(lNome);
  EXPECT_FALSE(TEventoNomeado::SinalizarNome(lNome));
}

TEST(Nomeados, MuitosSinaisNaoTravam) {
  const std::string lNome = NomeUnico("Corvane_acordar_");
  TEventoNomeado e(lNome);
  for (int i = 0; i < 5000; ++i) {
    ASSERT_TRUE(TEventoNomeado::SinalizarNome(lNome)) << i;  // a full queue is still "set"
    e.Sinalizar();
  }
  // One wait clears the backlog of ten thousand signals sent while nobody was reading.
  EXPECT_TRUE(e.Esperar(0ms));
  EXPECT_FALSE(e.Esperar(0ms));
}

TEST(Nomeados, NomesInvalidos) {
  EXPECT_THROW(TMutexNomeado(std::string(200, 'x')), std::invalid_argument);
  // An empty name throws; it does not quietly become an event without a name, as an occupied one
  // does.
  EXPECT_THROW(TEventoNomeado(""), std::invalid_argument);
  EXPECT_THROW(TEventoNomeado::SinalizarNome(std::string(108, 'x')), std::invalid_argument);
  EXPECT_TRUE(TMutexNomeado(std::string(107, 'y') ).Tomado());
}

}  // namespace
}  // namespace corvane::plataforma
