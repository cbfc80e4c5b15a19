#pragma once
// Ports on 127.0.0.1 for the probe tests: one that refuses (bound, not
// listening) and one that stays silent (a listener whose accept queue is
// full: Linux then drops new connection requests without a word).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/rede.h"

namespace corvane::teste {

class TPortaLocal {
 public:
  explicit TPortaLocal(bool aEscutar) {
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in e{};
    e.sin_family = AF_INET;
    e.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FFd, reinterpret_cast<sockaddr*>(&e), sizeof e);
    socklen_t tam = sizeof e;
    ::getsockname(FFd, reinterpret_cast<sockaddr*>(&e), &tam);
    FPorta = ntohs(e.sin_port);
    if (aEscutar) ::listen(FFd, 0);
  }
  ~TPortaLocal() {
    for (int c : FClientes) ::close(c);
    ::close(FFd);
  }
  TPortaLocal(const TPortaLocal&) = delete;
  TPortaLocal& operator=(const TPortaLocal&) = delete;
  int Porta() const { return FPorta; }
  // A port bound without listening starts listening (with an accept queue
  // of its own, to be filled by Silenciar).
  void Escutar() { ::listen(FFd, 0); }

  // Fills the accept queue until a probe of 300 ms hears nothing; false when
  // this kernel does not let it fill.
  bool Silenciar() {
    sockaddr_in e{};
    e.sin_family = AF_INET;
    e.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    e.sin_port = htons(static_cast<uint16_t>(FPorta));
    for (int i = 0; i < 8; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ::connect(c, reinterpret_cast<sockaddr*>(&e), sizeof e);
      FClientes.push_back(c);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (plataforma::SondarPorta("127.0.0.1", FPorta, std::chrono::milliseconds(300)) ==
          plataforma::TRespostaPorta::rpMudo)
        return true;
    }
    return false;
  }

 private:
  int FFd = -1;
  int FPorta = 0;
  std::vector<int> FClientes;
};

}  // namespace corvane::teste
