#include "platform/nomeados.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace corvane::plataforma {

namespace {

// Abstract-namespace address: a leading NUL, then the name's bytes exactly
// (no terminator; the length says where it ends).
socklen_t EnderecoAbstrato(const std::string& aNome, sockaddr_un& aEnd) {
  std::memset(&aEnd, 0, sizeof aEnd);
  aEnd.sun_family = AF_UNIX;
  if (aNome.empty() || aNome.size() > sizeof aEnd.sun_path - 1) {
    throw std::invalid_argument("nome de objeto nomeado vazio ou longo demais: " + aNome);
  }
  std::memcpy(aEnd.sun_path + 1, aNome.data(), aNome.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + aNome.size());
}

// Binds a new socket of the type to the name; -1 with errno when it cannot.
int Vincular(const std::string& aNome, int aTipo) {
  sockaddr_un lEnd;
  const socklen_t lTam = EnderecoAbstrato(aNome, lEnd);
  const int lFd = ::socket(AF_UNIX, aTipo | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (lFd < 0) return -1;
  if (::bind(lFd, reinterpret_cast<const sockaddr*>(&lEnd), lTam) != 0) {
    const int lErro = errno;
    ::close(lFd);
    errno = lErro;
    return -1;
  }
  return lFd;
}

void Drenar(int aFd) {
  char lLixo[64];
  for (;;) {
    const ssize_t n = ::recv(aFd, lLixo, sizeof lLixo, MSG_DONTWAIT);
    if (n >= 0) continue;
    if (errno == EINTR) continue;
    return;  // EAGAIN: nothing more pending
  }
}

}  // namespace

TMutexNomeado::TMutexNomeado(const std::string& aNome) {
  // Never listened on: a connect is refused, the name is simply held.
  FSocket = Vincular(aNome, SOCK_STREAM);
}

TMutexNomeado::~TMutexNomeado() { Soltar(); }

void TMutexNomeado::Soltar() {
  if (FSocket >= 0) ::close(FSocket);
  FSocket = -1;
}

TEventoNomeado::TEventoNomeado(const std::string& aNome) : FNome(aNome) {
  FSocket = Vincular(aNome, SOCK_DGRAM);
  if (FSocket >= 0) {
    FNomeado = true;
    return;
  }
  int lPar[2];
  if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, lPar) != 0) {
    throw std::system_error(errno, std::generic_category(), "criar evento " + aNome);
  }
  FSocket = lPar[0];
  FPar = lPar[1];
}

TEventoNomeado::~TEventoNomeado() {
  if (FSocket >= 0) ::close(FSocket);
  if (FPar >= 0) ::close(FPar);
}

void TEventoNomeado::Sinalizar() {
  const char lByte = 1;
  if (FNomeado) {
    sockaddr_un lEnd;
    const socklen_t lTam = EnderecoAbstrato(FNome, lEnd);
    // A full queue (EAGAIN) means the event is set already.
    while (::sendto(FSocket, &lByte, 1, MSG_DONTWAIT | MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&lEnd), lTam) < 0 &&
           errno == EINTR) {
    }
  } else {
    while (::send(FPar, &lByte, 1, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
  }
}

bool TEventoNomeado::Esperar(std::chrono::milliseconds aLimite) {
  using namespace std::chrono;
  const auto lFim = steady_clock::now() + aLimite;
  for (;;) {
    const auto lResta = duration_cast<milliseconds>(lFim - steady_clock::now()).count();
    pollfd p{FSocket, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(lResta, 0, INT_MAX)));
    if (r > 0) {
      Drenar(FSocket);
      return true;
    }
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool TEventoNomeado::SinalizarNome(const std::string& aNome) {
  sockaddr_un lEnd;
  const socklen_t lTam = EnderecoAbstrato(aNome, lEnd);
  const int lFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (lFd < 0) return false;
  const char lByte = 1;
  ssize_t n;
  do {
    n = ::sendto(lFd, &lByte, 1, MSG_DONTWAIT | MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&lEnd), lTam);
  } while (n < 0 && errno == EINTR);
  const int lErro = errno;
  ::close(lFd);
  // A full queue means the holder has signals pending: it is set.
  return n == 1 || (n < 0 && (lErro == EAGAIN || lErro == EWOULDBLOCK));
}

}  // namespace corvane::plataforma
