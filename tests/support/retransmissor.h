#pragma once
// A TCP relay on 127.0.0.1 between the worker and its store server, to
// break the link the ways a store's network breaks:
// - Normal: every byte goes through.
// - Mudo: the link goes silent; connections stay open and new ones are
//   accepted, but nothing reaches either side.
// - Cortado: every open connection is reset and new ones are refused.
// Aceitas counts the connections the relay accepted, so a test can tell
// when the worker is attaching.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace corvane::teste {

enum class TModoLink { Normal, Mudo, Cortado };

class TRetransmissor {
 public:
  explicit TRetransmissor(int aPortaDestino) : FDestino(aPortaDestino) {
    Escutar(0);
    FThread = std::thread([this] { Laco(); });
  }
  ~TRetransmissor() {
    FParar = true;
    FThread.join();
    for (auto& p : FPares) Fechar(p, false);
    if (FEscuta >= 0) ::close(FEscuta);
  }
  TRetransmissor(const TRetransmissor&) = delete;
  TRetransmissor& operator=(const TRetransmissor&) = delete;

  int Porta() const { return FPorta; }
  int Aceitas() const { return FAceitas.load(); }
  void Modo(TModoLink aModo) {
    std::lock_guard<std::mutex> trava(FTrava);
    FPedido = aModo;
  }

 private:
  struct TPar {
    int Cliente = -1;
    int Servidor = -1;
  };

  void Escutar(int aPorta) {
    FEscuta = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int um = 1;
    ::setsockopt(FEscuta, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
    sockaddr_in e = Endereco(aPorta);
    if (::bind(FEscuta, reinterpret_cast<sockaddr*>(&e), sizeof e) != 0 || ::listen(FEscuta, 64) != 0)
      throw std::runtime_error("retransmissor: a porta nao abriu");
    socklen_t tam = sizeof e;
    ::getsockname(FEscuta, reinterpret_cast<sockaddr*>(&e), &tam);
    FPorta = ntohs(e.sin_port);
  }

  static sockaddr_in Endereco(int aPorta) {
    sockaddr_in e{};
    e.sin_family = AF_INET;
    e.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    e.sin_port = htons(static_cast<uint16_t>(aPorta));
    return e;
  }

  // aReset: the peer gets a reset instead of an orderly end.
  static void Fechar(TPar& aPar, bool aReset) {
    for (int fd : {aPar.Cliente, aPar.Servidor}) {
      if (fd < 0) continue;
      if (aReset) {
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      }
      ::close(fd);
    }
    aPar.Cliente = aPar.Servidor = -1;
  }

  void Aceitar() {
    for (;;) {
      int c = ::accept4(FEscuta, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      ++FAceitas;
      TPar par{c, -1};
      if (FModo == TModoLink::Normal) {
        int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in e = Endereco(FDestino);
        if (::connect(s, reinterpret_cast<sockaddr*>(&e), sizeof e) != 0) {
          ::close(s);
          Fechar(par, true);
          continue;
        }
        par.Servidor = s;
      }
      FPares.push_back(par);
    }
  }

  // Moves what one side has to the other; false when the pair ended.
  static bool Passar(int aDe, int aPara) {
    char buf[65536];
    ssize_t n = ::recv(aDe, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    for (ssize_t feito = 0; feito < n;) {
      ssize_t m = ::send(aPara, buf + feito, static_cast<size_t>(n - feito), MSG_NOSIGNAL);
      if (m <= 0) return false;
      feito += m;
    }
    return true;
  }

  void Laco() {
    while (!FParar.load()) {
      TModoLink pedido;
      {
        std::lock_guard<std::mutex> trava(FTrava);
        pedido = FPedido;
      }
      if (pedido != FModo) {
        if (pedido == TModoLink::Cortado) {
          for (auto& p : FPares) Fechar(p, true);
          FPares.clear();
          ::close(FEscuta);
          FEscuta = -1;
        } else if (FModo == TModoLink::Cortado) {
          Escutar(FPorta);
        }
        if (pedido == TModoLink::Normal) {
          // What went silent does not come back: those connections end.
          for (auto& p : FPares) Fechar(p, true);
          FPares.clear();
        }
        FModo = pedido;
      }
      std::vector<pollfd> fds;
      if (FEscuta >= 0) fds.push_back({FEscuta, POLLIN, 0});
      if (FModo == TModoLink::Normal)
        for (auto& p : FPares) {
          fds.push_back({p.Cliente, POLLIN, 0});
          fds.push_back({p.Servidor, POLLIN, 0});
        }
      ::poll(fds.data(), fds.size(), 50);
      if (FEscuta >= 0 && (fds[0].revents & POLLIN)) Aceitar();
      if (FModo != TModoLink::Normal) continue;
      for (auto& p : FPares) {
        if (p.Cliente < 0) continue;
        if (!Passar(p.Cliente, p.Servidor) || !Passar(p.Servidor, p.Cliente)) Fechar(p, false);
      }
      std::erase_if(FPares, [](const TPar& p) { return p.Cliente < 0; });
    }
  }

  const int FDestino;
  int FPorta = 0;
  int FEscuta = -1;
  std::atomic<bool> FParar{false};
  std::atomic<int> FAceitas{0};
  std::mutex FTrava;
  TModoLink FPedido = TModoLink::Normal;  // guarded by FTrava
  TModoLink FModo = TModoLink::Normal;    // the relay's thread only
  std::vector<TPar> FPares;               // the relay's thread only
  std::thread FThread;                    // last: started once everything above is ready
};

}  // namespace corvane::teste
