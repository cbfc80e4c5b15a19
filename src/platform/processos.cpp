/*
 * Starts child processes and inspects running ones through /proc. RodarProcesso and
 * IniciarProcesso both go through Lancar, which prepares all strings, forks, and learns over a
 * close-on-exec pipe whether NoFilho reached exec. RodarProcesso then feeds stdin and gathers
 * output in a poll loop until the child ends, the limit passes or the caller gives up, and it
 * reaps the child itself. IniciarProcesso returns the pid without waiting, which leaves reaping to
 * a later ColherFilho. The remaining functions work on any pid and treat zero and negatives as no
 * process.
 */
#include "platform/processos.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace corvane::plataforma {

namespace {

// Sole owner of a descriptor, with -1 for none. Moving leaves -1 behind, so one descriptor is
// closed once, and Fechar may be called early or repeatedly; closing a pipe end early is how the
// code below signals or detects end of file.
class TFd {
 public:
  TFd() = default;
  explicit TFd(int aFd) : FFd(aFd) {}
  ~TFd() { Fechar(); }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  TFd(TFd&& o) noexcept : FFd(o.FFd) { o.FFd = -1; }
  TFd& operator=(TFd&& o) noexcept {
    // Without this test a self-move would close the descriptor and then lose it.
    if (this != &o) {
      Fechar();
      FFd = o.FFd;
      o.FFd = -1;
    }
    return *this;
  }
  int Fd() const { return FFd; }
  void Fechar() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
  }
 private:
  int FFd = -1;
};

struct TPar {
  TFd Leitura, Escrita;
};

bool CriarPar(TPar& aPar) {
  int lFds[2];
  // Close-on-exec from the start, so a process launched at the same moment by another thread does
  // not inherit the ends and hold the pipe open.
  if (::pipe2(lFds, O_CLOEXEC) != 0) return false;
  aPar.Leitura = TFd(lFds[0]);
  aPar.Escrita = TFd(lFds[1]);
  return true;
}

// What the child needs, prepared before fork: between fork and exec only
// async-signal-safe calls are allowed.
struct TPreparo {
  std::vector<std::string> Textos;
  std::vector<char*> Argv;
  std::vector<std::string> TextosAmbiente;
  std::vector<char*> Envp;
  const char* Executavel = nullptr;
  const char* Pasta = nullptr;
  int MaiorFd = 1024;
};

void Preparar(const TOpcoesProcesso& aOpcoes, TPreparo& aP) {
  aP.Textos.push_back(aOpcoes.Executavel);
  for (const auto& a : aOpcoes.Argumentos) aP.Textos.push_back(a);
  // Pointers are taken only once the vector is complete: a later push_back could reallocate and
  // move the strings, leaving Argv dangling. The environment below follows the same order.
  for (auto& t : aP.Textos) aP.Argv.push_back(t.data());
  aP.Argv.push_back(nullptr);
  for (const auto& [lNome, lValor] : aOpcoes.Ambiente) aP.TextosAmbiente.push_back(lNome + "=" + lValor);
  for (auto& t : aP.TextosAmbiente) aP.Envp.push_back(t.data());
  aP.Envp.push_back(nullptr);
  // Borrowed from aOpcoes, not copied, so the options must outlive the TPreparo.
  aP.Executavel = aOpcoes.Executavel.c_str();
  aP.Pasta = aOpcoes.PastaDeTrabalho.empty() ? nullptr : aOpcoes.PastaDeTrabalho.c_str();
  const long lMax = ::sysconf(_SC_OPEN_MAX);
  // Upper bound for the child's closing loop when close_range fails. An undetermined limit (-1) or
  // one that does not fit an int becomes 65536.
  aP.MaiorFd = lMax > 0 && lMax < INT_MAX ? static_cast<int>(lMax) : 65536;
}

enum TEtapaFilho : int { efDup = 1, efPasta, efSessao, efExec };

// Runs in the child after fork. Reports the failing stage and errno on the
// error pipe (fd 3 after the shuffle), which exec closes on success.
[[noreturn]] void NoFilho(const TPreparo& aP, int aEntrada, int aSaida, int aErros, int aAviso,
                          pid_t aPaiQueEspera) {
  // aAviso is captured by reference because it changes to 3 further down. errno is read on entry,
  // so the call must directly follow the one that failed.
  auto lReportar = [&aAviso](int aEtapa) {
    const int lMsg[2] = {aEtapa, errno};
    [[maybe_unused]] ssize_t n = ::write(aAviso, lMsg, sizeof lMsg);
    ::_exit(127);
  };
  // Dispositions set to "ignore" survive exec; the child starts clean.
  struct sigaction lPadrao {};
  lPadrao.sa_handler = SIG_DFL;
  // SIGKILL and SIGSTOP refuse a new disposition; that failure is harmless and ignored.
  for (int s = 1; s < NSIG; ++s) ::sigaction(s, &lPadrao, nullptr);
  // The signal mask also survives exec, so whatever the forking thread had blocked is unblocked
  // here.
  sigset_t lVazio;
  sigemptyset(&lVazio);
  ::sigprocmask(SIG_SETMASK, &lVazio, nullptr);

  const int lOrigem[3] = {aEntrada, aSaida, aErros};
  for (int i = 0; i < 3; ++i) {
    // A descriptor already in place needs its close-on-exec flag cleared by hand; dup2 clears it
    // on the copy, but does nothing when both numbers are equal.
    if (lOrigem[i] == i) {
      if (::fcntl(i, F_SETFD, 0) != 0) lReportar(efDup);
    } else if (::dup2(lOrigem[i], i) < 0) {
      lReportar(efDup);
    }
  }
  if (aAviso != 3) {
    // Done after 0 to 2 are filled, since one of their sources may itself be number 3. The copy
    // lacks close-on-exec, which is set again next; otherwise the parent would not see end of file
    // after a successful exec.
    if (::dup2(aAviso, 3) < 0) lReportar(efDup);
    aAviso = 3;
  }
  ::fcntl(3, F_SETFD, FD_CLOEXEC);
  // Nothing else of this process (sockets, the instance name, database
  // files) may leak into the child.
  if (::close_range(4, ~0U, 0) != 0) {
    for (int fd = 4; fd < aP.MaiorFd; ++fd) ::close(fd);
  }
  // The new session makes the child leader of its own process group, which lets RodarProcesso kill
  // it and its descendants in that group with one kill(-pid).
  if (::setsid() < 0) lReportar(efSessao);
  // A tool the caller waits for dies with it: left running after the
  // program was killed, a restore would keep holding the copy it was
  // building and make the next build fail.
  if (aPaiQueEspera > 0) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) lReportar(efSessao);
    // The parent may have died before prctl took effect, in which case no signal would come; a
    // changed parent pid reveals that.
    if (::getppid() != aPaiQueEspera) ::_exit(127);
  }
  // Comes before execve, so a relative executable path is resolved against the new folder.
  if (aP.Pasta != nullptr && ::chdir(aP.Pasta) != 0) lReportar(efPasta);
  ::execve(aP.Executavel, aP.Argv.data(), aP.Envp.data());
  // Reached only when execve failed, as it does not return on success.
  lReportar(efExec);
  ::_exit(127);
}

std::string ErroDoFilho(const std::string& aExecutavel, int aEtapa, int aErrno,
                        const std::string& aPasta) {
  const std::string lCausa = std::strerror(aErrno);
  switch (aEtapa) {
    case efPasta:
      return "nao foi possivel entrar na pasta " + aPasta + ": " + lCausa;
    case efExec:
      return "nao foi possivel executar " + aExecutavel + ": " + lCausa;
    // Covers efDup and efSessao.
    default:
      return "nao foi possivel preparar o processo " + aExecutavel + ": " + lCausa;
  }
}

// Blocks until the child ends and reaps it. Gives the raw wait status, or -1 when waitpid fails,
// which must not be decoded with the W* macros.
int EsperarFilho(pid_t aPid) {
  int lStatus = 0;
  while (::waitpid(aPid, &lStatus, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return lStatus;
}

// Forks and execs; on success returns the pid, otherwise -1 with aErro.
// The descriptors given become the child's standard handles.
// aMorrerComOPai: the child is killed when the calling thread ends (the
// caller waits for it); otherwise it outlives this process.
pid_t Lancar(const TOpcoesProcesso& aOpcoes, int aEntrada, int aSaida, int aErros,
             std::string& aErro, bool aMorrerComOPai) {
  TPreparo lP;
  Preparar(aOpcoes, lP);
  TPar lAviso;
  if (!CriarPar(lAviso)) {
    aErro = std::string("nao foi possivel criar um pipe: ") + std::strerror(errno);
    return -1;
  }
  // Taken before the fork so the child can compare it with getppid; 0 turns the tie to the parent
  // off.
  const pid_t lPai = aMorrerComOPai ? ::getpid() : 0;
  const pid_t lPid = ::fork();
  if (lPid < 0) {
    aErro = std::string("nao foi possivel criar o processo: ") + std::strerror(errno);
    return -1;
  }
  if (lPid == 0) NoFilho(lP, aEntrada, aSaida, aErros, lAviso.Escrita.Fd(), lPai);
  // The parent's copy of the write end must go first, or the read below would never reach end of
  // file.
  lAviso.Escrita.Fechar();
  int lMsg[2] = {0, 0};
  std::size_t lLidos = 0;
  while (lLidos < sizeof lMsg) {
    const ssize_t n = ::read(lAviso.Leitura.Fd(), reinterpret_cast<char*>(lMsg) + lLidos,
                             sizeof lMsg - lLidos);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    lLidos += static_cast<std::size_t>(n);
  }
  // A full message (two ints) means a stage failed before exec, and the child is reaped here. End
  // of file with nothing read means exec closed the pipe.
  if (lLidos == sizeof lMsg) {
    EsperarFilho(lPid);
    aErro = ErroDoFilho(aOpcoes.Executavel, lMsg[0], lMsg[1], aOpcoes.PastaDeTrabalho);
    return -1;
  }
  return lPid;
}

void PreencherFim(int aStatus, TResultadoProcesso& aR) {
  if (WIFEXITED(aStatus)) {
    aR.CodigoSaida = WEXITSTATUS(aStatus);
  } else if (WIFSIGNALED(aStatus)) {
    aR.Sinal = WTERMSIG(aStatus);
  }
}

// Writes to the child's stdin without letting a closed pipe kill this
// process with SIGPIPE: the signal is blocked in this thread and a pending
// one is consumed.
ssize_t EscreverSemSigpipe(int aFd, const char* aDados, std::size_t aTam) {
  sigset_t lPipe, lAntes;
  sigemptyset(&lPipe);
  sigaddset(&lPipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &lPipe, &lAntes);
  const ssize_t n = ::write(aFd, aDados, aTam);
  // Kept because sigtimedwait and the mask calls may change errno, and RodarProcesso decides by it
  // whether to close the input.
  const int lErro = errno;
  if (n < 0 && lErro == EPIPE) {
    const timespec lZero{0, 0};
    while (::sigtimedwait(&lPipe, nullptr, &lZero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &lAntes, nullptr);
  errno = lErro;
  return n;
}

// Makes one read of at most 64 KiB. True means the pipe is still open, even if nothing arrived;
// false means it has been closed here.
bool LerDisponivel(TFd& aFd, std::string* aDestino) {
  char lBloco[65536];
  const ssize_t n = ::read(aFd.Fd(), lBloco, sizeof lBloco);
  if (n > 0) {
    if (aDestino) aDestino->append(lBloco, static_cast<std::size_t>(n));
    return true;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  aFd.Fechar();  // end of file or error
  return false;
}

// Linux appends this suffix to the exe link once the file is unlinked. Trimming it turns "/opt/app
// (deleted)" into "/opt/app", so a process still running a replaced binary is found by its path.
std::string SemDeleted(std::string aCaminho) {
  constexpr std::string_view kSufixo = " (deleted)";
  if (aCaminho.size() >= kSufixo.size() &&
      aCaminho.compare(aCaminho.size() - kSufixo.size(), kSufixo.size(), kSufixo) == 0) {
    aCaminho.resize(aCaminho.size() - kSufixo.size());
  }
  return aCaminho;
}

}  // namespace

TAmbiente AmbienteAtual() {
  TAmbiente lAmbiente;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string lPar = *e;
    // Splits at the first equals sign: "A=b=c" gives the name A and the value "b=c". Entries
    // without a name are skipped.
    const auto lIgual = lPar.find('=');
    if (lIgual == std::string::npos || lIgual == 0) continue;
    lAmbiente.emplace(lPar.substr(0, lIgual), lPar.substr(lIgual + 1));
  }
  return lAmbiente;
}

// Runs the child to its end and returns its output and outcome. Iniciou stays unset and Erro is
// filled when a pipe, the output file or the launch fails; a nonzero exit code is not an Erro.
TResultadoProcesso RodarProcesso(const TOpcoesProcesso& aOpcoes) {
  TResultadoProcesso lR;
  TPar lEntrada, lSaida, lErros;
  if (!CriarPar(lEntrada) || !CriarPar(lSaida) || !CriarPar(lErros)) {
    lR.Erro = std::string("nao foi possivel criar um pipe: ") + std::strerror(errno);
    return lR;
  }
  TFd lArquivo;
  if (!aOpcoes.ArquivoSaida.empty()) {
    lArquivo = TFd(::open(aOpcoes.ArquivoSaida.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (lArquivo.Fd() < 0) {
      lR.Erro = "nao foi possivel criar " + aOpcoes.ArquivoSaida + ": " + std::strerror(errno);
      return lR;
    }
  }
  const auto lInicio = std::chrono::steady_clock::now();
  const pid_t lPid = Lancar(aOpcoes, lEntrada.Leitura.Fd(),
                            lArquivo.Fd() >= 0 ? lArquivo.Fd() : lSaida.Escrita.Fd(),
                            lErros.Escrita.Fd(), lR.Erro, true);
  // The child holds its own copies. Keeping these open would prevent end of file on the output
  // pipes and hide a closed stdin.
  lEntrada.Leitura.Fechar();
  lSaida.Escrita.Fechar();
  lErros.Escrita.Fechar();
  lArquivo.Fechar();
  if (lPid < 0) return lR;
  lR.Iniciou = true;
  if (!aOpcoes.ArquivoSaida.empty()) lSaida.Leitura.Fechar();  // stdout went to the file

  // Non-blocking, so a large input cannot stall this call in write while the child is itself
  // stalled on a full output pipe.
  for (TFd* f : {&lEntrada.Escrita, &lSaida.Leitura, &lErros.Leitura}) {
    if (f->Fd() >= 0) ::fcntl(f->Fd(), F_SETFL, ::fcntl(f->Fd(), F_GETFL) | O_NONBLOCK);
  }
  // With nothing to send, the child sees end of file on stdin at once.
  if (aOpcoes.Entrada.empty()) lEntrada.Escrita.Fechar();
  // The child's end is watched too: a grandchild that keeps the pipes open
  // must not hold this call after the child itself has ended.
  TFd lPidFd(static_cast<int>(::syscall(SYS_pidfd_open, lPid, 0)));
  std::size_t lEscritos = 0;
  bool lTerminou = false;
  int lStatus = 0;

  for (;;) {
    // -1 lets poll wait without end, as when Limite is zero or negative. Otherwise the rest of the
    // limit is used: 1000 ms with 400 passed gives 600.
    int lEspera = -1;
    if (aOpcoes.Limite.count() > 0) {
      const auto lPassou = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - lInicio);
      const auto lResta = aOpcoes.Limite - lPassou;
      if (lResta.count() <= 0) {
        lR.EstourouLimite = true;
        break;
      }
      lEspera = static_cast<int>(std::min<long long>(lResta.count(), INT_MAX));
    }
    // Without a pidfd, poll cannot wake at the child's end, so waitpid is tried at least every 50
    // ms.
    if (lPidFd.Fd() < 0 && (lEspera < 0 || lEspera > 50)) lEspera = 50;
    if (aOpcoes.Desistir) {
      if (aOpcoes.Desistir()) {
        lR.Desistiu = true;
        break;
      }
      // Caps the wait so Desistir is asked again even while the pipes are silent.
      if (lEspera < 0 || lEspera > 100) lEspera = 100;
    }
    pollfd lFds[4];
    nfds_t n = 0;
    if (lEntrada.Escrita.Fd() >= 0) lFds[n++] = {lEntrada.Escrita.Fd(), POLLOUT, 0};
    if (lSaida.Leitura.Fd() >= 0) lFds[n++] = {lSaida.Leitura.Fd(), POLLIN, 0};
    if (lErros.Leitura.Fd() >= 0) lFds[n++] = {lErros.Leitura.Fd(), POLLIN, 0};
    // Must stay the last entry: the test after the loop reads the pidfd's result from lFds[n - 1].
    if (lPidFd.Fd() >= 0) lFds[n++] = {lPidFd.Fd(), POLLIN, 0};
    const int lProntos = ::poll(n > 0 ? lFds : nullptr, n, lEspera);
    if (lProntos < 0 && errno != EINTR) break;
    for (nfds_t i = 0; lProntos > 0 && i < n; ++i) {
      if (lFds[i].revents == 0) continue;
      if (lFds[i].fd == lEntrada.Escrita.Fd()) {
        const ssize_t w = EscreverSemSigpipe(lEntrada.Escrita.Fd(), aOpcoes.Entrada.data() + lEscritos,
                                             aOpcoes.Entrada.size() - lEscritos);
        if (w > 0) lEscritos += static_cast<std::size_t>(w);
        // A child that closes stdin early only ends the feeding. Once all is written, closing
        // tells the child the input is complete.
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || lEscritos == aOpcoes.Entrada.size()) {
          lEntrada.Escrita.Fechar();
        }
      } else if (lFds[i].fd == lSaida.Leitura.Fd()) {
        LerDisponivel(lSaida.Leitura, &lR.Saida);
      } else if (lFds[i].fd == lErros.Leitura.Fd()) {
        LerDisponivel(lErros.Leitura, &lR.Erros);
      }
    }
    if (lPidFd.Fd() < 0 || (lProntos > 0 && lFds[n - 1].revents != 0)) {
      // WNOHANG because, without a pidfd, this also runs while the child is still working.
      if (::waitpid(lPid, &lStatus, WNOHANG) == lPid) {
        lTerminou = true;
        break;
      }
    }
  }

  // The child has not been reaped yet, so its pid cannot have been reused by another process.
  if (lR.EstourouLimite || lR.Desistiu) {
    ::kill(-lPid, SIGKILL);
    ::kill(lPid, SIGKILL);
  } else if (lTerminou) {
    // What the child wrote before it ended is already in the pipes.
    for (auto [lFd, lDestino] : {std::pair{&lSaida.Leitura, &lR.Saida},
                                 std::pair{&lErros.Leitura, &lR.Erros}}) {
      while (lFd->Fd() >= 0) {
        pollfd p{lFd->Fd(), POLLIN, 0};
        // A zero timeout takes what is pending and does not wait for end of file, which a
        // grandchild holding the pipe could delay.
        if (::poll(&p, 1, 0) <= 0) break;
        if (!LerDisponivel(*lFd, lDestino)) break;
      }
    }
  }
  // Skipped when the loop already reaped the child; a second wait would lose the status.
  if (!lTerminou) lStatus = EsperarFilho(lPid);
  // A child stopped by this call reports -1 and SIGKILL whatever its real status, even if it
  // exited just before the kill.
  if (lR.EstourouLimite || lR.Desistiu) {
    lR.CodigoSaida = -1;
    lR.Sinal = SIGKILL;
  } else if (lStatus != -1) {
    PreencherFim(lStatus, lR);
  }
  return lR;
}

// Standard input and errors go to /dev/null, as does output unless ArquivoSaida is given. Entrada,
// Limite and Desistir play no part here.
std::optional<pid_t> IniciarProcesso(const TOpcoesProcesso& aOpcoes, std::string& aErro) {
  TFd lNulo(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (lNulo.Fd() < 0) {
    aErro = std::string("nao foi possivel abrir /dev/null: ") + std::strerror(errno);
    return std::nullopt;
  }
  TFd lArquivo;
  if (!aOpcoes.ArquivoSaida.empty()) {
    lArquivo = TFd(::open(aOpcoes.ArquivoSaida.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (lArquivo.Fd() < 0) {
      aErro = "nao foi possivel criar " + aOpcoes.ArquivoSaida + ": " + std::strerror(errno);
      return std::nullopt;
    }
  }
  const pid_t lPid = Lancar(aOpcoes, lNulo.Fd(), lArquivo.Fd() >= 0 ? lArquivo.Fd() : lNulo.Fd(),
                            lNulo.Fd(), aErro, false);
  if (lPid < 0) return std::nullopt;
  return lPid;
}

bool ProcessoVivo(pid_t aPid) {
  if (aPid <= 0) return false;
  // EPERM still proves that the process exists; it merely belongs to someone else.
  if (::kill(aPid, 0) != 0 && errno != EPERM) return false;
  // A zombie still answers kill(0) but runs no more.
  std::ifstream lStat("/proc/" + std::to_string(aPid) + "/stat");
  std::string lLinha;
  if (!std::getline(lStat, lLinha)) return true;
  // The name in parentheses may itself hold blanks and parentheses, so the last one counts: in "42
  // (a (b) c) S 1" the state S sits two characters after it. An unreadable or short line counts as
  // alive.
  const auto lFecha = lLinha.rfind(')');
  if (lFecha == std::string::npos || lFecha + 2 >= lLinha.size()) return true;
  const char lEstado = lLinha[lFecha + 2];
  return lEstado != 'Z' && lEstado != 'X';
}

bool Sinalizar(pid_t aPid, int aSinal) {
  if (aPid <= 0) return false;  // 0 and negatives would reach whole groups
  return ::kill(aPid, aSinal) == 0;
}

// Reaps the child if it has ended and returns at once if it still runs, so it may have to be
// called again later.
void ColherFilho(pid_t aPid) {
  if (aPid <= 0) return;
  int lStatus = 0;
  while (::waitpid(aPid, &lStatus, WNOHANG) < 0 && errno == EINTR) {
  }
}

std::string ExecutavelDoProcesso(pid_t aPid) {
  if (aPid <= 0) return {};
  const std::string lLink = "/proc/" + std::to_string(aPid) + "/exe";
  char lBuf[PATH_MAX + 32];
  // readlink writes no terminator, so the string is built from the returned length. A failure,
  // such as missing permission, gives an empty result.
  const ssize_t n = ::readlink(lLink.c_str(), lBuf, sizeof lBuf - 1);
  if (n <= 0) return {};
  return SemDeleted(std::string(lBuf, static_cast<std::size_t>(n)));
}

std::vector<pid_t> ProcessosDoExecutavel(const std::string& aExecutavel) {
  std::vector<pid_t> lPids;
  // The exe link shows a resolved path, so symbolic links in the argument are resolved too. When
  // realpath fails, for example because the file is gone, the path is compared as given.
  std::string lCanonico = aExecutavel;
  if (char* r = ::realpath(aExecutavel.c_str(), nullptr)) {
    lCanonico = r;
    std::free(r);
  }
  DIR* lDir = ::opendir("/proc");
  if (lDir == nullptr) return lPids;
  while (const dirent* e = ::readdir(lDir)) {
    char* lFim = nullptr;
    const long lPid = std::strtol(e->d_name, &lFim, 10);
    // Only names that are entirely a positive number are processes; "self" parses as 0 and is
    // skipped.
    if (lPid <= 0 || *lFim != '\0') continue;
    const std::string lExe = ExecutavelDoProcesso(static_cast<pid_t>(lPid));
    // The calling process is listed too when it runs this executable.
    if (!lExe.empty() && (lExe == lCanonico || lExe == aExecutavel)) {
      lPids.push_back(static_cast<pid_t>(lPid));
    }
  }
  ::closedir(lDir);
  return lPids;
}

}  // namespace corvane::plataforma
