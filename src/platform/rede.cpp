/*
 * Probes a TCP port by resolving the host and trying its addresses in turn, and reads the local
 * host name. SondarPorta fixes one deadline before resolving and hands it to Tentar for each
 * address, so the attempts share what is left of the limit instead of each getting a fresh one.
 * Tentar reduces one connect to accepted, refused or silent.
 */
#include "platform/rede.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvane::plataforma {

namespace {

struct TLiberaEnderecos {
  void operator()(addrinfo* p) const { freeaddrinfo(p); }
};

enum class TTentativa { ttAceitou, ttRecusou, ttMudo };

// Any failure other than ECONNREFUSED, such as no socket or an unreachable network, ends as
// ttMudo.
TTentativa Tentar(const addrinfo& aEnd, std::chrono::steady_clock::time_point aFim) {
  const int lFd = ::socket(aEnd.ai_family, aEnd.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                           aEnd.ai_protocol);
  if (lFd < 0) return TTentativa::ttMudo;
  struct TFecha {
    int Fd;
    ~TFecha() { ::close(Fd); }
  } lFecha{lFd};
  int lErro = 0;
  if (::connect(lFd, aEnd.ai_addr, aEnd.ai_addrlen) != 0) {
    lErro = errno;
    // The handshake goes on in the kernel after either error, so both wait in poll instead of
    // calling connect again.
    if (lErro == EINPROGRESS || lErro == EINTR) {
      for (;;) {
        // Recomputed on each pass, so a poll cut short by a signal does not start the limit over.
        const auto lResta = std::chrono::duration_cast<std::chrono::milliseconds>(
                                aFim - std::chrono::steady_clock::now())
                                .count();
        if (lResta <= 0) return TTentativa::ttMudo;
        pollfd p{lFd, POLLOUT, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(lResta, INT_MAX)));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return TTentativa::ttMudo;
        socklen_t lTam = sizeof lErro;
        // A poll that returns only says the attempt ended; SO_ERROR tells how, with 0 for
        // connected.
        if (::getsockopt(lFd, SOL_SOCKET, SO_ERROR, &lErro, &lTam) != 0) lErro = errno;
        break;
      }
    }
  }
  if (lErro == 0) return TTentativa::ttAceitou;
  if (lErro == ECONNREFUSED) return TTentativa::ttRecusou;
  return TTentativa::ttMudo;
}

}  // namespace

TRespostaPorta SondarPorta(const std::string& aHost, int aPorta,
                           std::chrono::milliseconds aLimite) {
  const auto lFim = std::chrono::steady_clock::now() + aLimite;
  // A port such as 0 or 65536 shares the answer of an unknown name, before any lookup.
  if (aHost.empty() || aPorta <= 0 || aPorta > 65535) return TRespostaPorta::rpSemNome;
  addrinfo lDica{};
  lDica.ai_family = AF_UNSPEC;
  lDica.ai_socktype = SOCK_STREAM;
  lDica.ai_flags = AI_NUMERICSERV;
  addrinfo* lLista = nullptr;
  if (::getaddrinfo(aHost.c_str(), std::to_string(aPorta).c_str(), &lDica, &lLista) != 0 ||
      lLista == nullptr) {
    return TRespostaPorta::rpSemNome;
  }
  std::unique_ptr<addrinfo, TLiberaEnderecos> lDono(lLista);
  // A name may resolve to several addresses (IPv6 and IPv4 for localhost):
  // one that accepts wins; a refusal beats silence.
  bool lRecusou = false;
  for (const addrinfo* a = lLista; a != nullptr; a = a->ai_next) {
    switch (Tentar(*a, lFim)) {
      case TTentativa::ttAceitou:
        return TRespostaPorta::rpAceitou;
      case TTentativa::ttRecusou:
        lRecusou = true;
        break;
      case TTentativa::ttMudo:
        break;
    }
  }
  return lRecusou ? TRespostaPorta::rpRecusou : TRespostaPorta::rpMudo;
}

std::string NomeDoComputador() {
  char lNome[256] = {};
  if (::gethostname(lNome, sizeof lNome - 1) != 0) return {};
  return std::string(lNome).substr(0, 15);
}

}  // namespace corvane::plataforma
