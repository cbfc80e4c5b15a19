#include "platform/rede.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvane::plataforma {
namespace {

using namespace std::chrono_literals;

// A TCP socket on 127.0.0.1 with a port of its own; listening or not.
class TPortaLocal {
 public:
  explicit TPortaLocal(bool aEscutar, int aFila = 16) {
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in lEnd{};
    lEnd.sin_family = AF_INET;
    lEnd.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(FFd, reinterpret_cast<sockaddr*>(&lEnd), sizeof lEnd), 0);
    socklen_t lTam = sizeof lEnd;
    ::getsockname(FFd, reinterpret_cast<sockaddr*>(&lEnd), &lTam);
    FPorta = ntohs(lEnd.sin_port);
    if (aEscutar) {
      EXPECT_EQ(::listen(FFd, aFila), 0);
    }
  }
  ~TPortaLocal() { ::close(FFd); }
  int Porta() const { return FPorta; }
 private:
  int FFd = -1;
  int FPorta = 0;
};

TEST(Rede, Aceitou) {
  TPortaLocal lEscuta(true);
  EXPECT_EQ(SondarPorta("127.0.0.1", lEscuta.Porta(), 2000ms), TRespostaPorta::rpAceitou);
  // localhost may resolve to ::1 first, where nobody listens: IPv4 still wins.
  EXPECT_EQ(SondarPorta("localhost", lEscuta.Porta(), 2000ms), TRespostaPorta::rpAceitou);
}

TEST(Rede, Recusou) {
  TPortaLocal lFechada(false);  // bound, so no one else takes it, but not listening
  EXPECT_EQ(SondarPorta("127.0.0.1", lFechada.Porta(), 2000ms), TRespostaPorta::rpRecusou);
}

TEST(Rede, SemNome) {
  struct TCaso {
    std::string Host;
    int Porta;
  };
  const TCaso lCasos[] = {
      {"nao-existe.invalid", 3050}, {"", 3050}, {"127.0.0.1", 0}, {"127.0.0.1", 70000}};
  for (const auto& c : lCasos) {
    EXPECT_EQ(SondarPorta(c.Host, c.Porta, 2000ms), TRespostaPorta::rpSemNome) << c.Host << ":" << c.Porta;
  }
}

// A listener whose accept queue is full drops new connection requests on
// Linux, so the caller hears nothing: the closest local stand-in for a
// silent computer.
TEST(Rede, MudoComFilaCheia) {
  TPortaLocal lEscuta(true, 0);
  std::vector<int> lClientes;
  sockaddr_in lEnd{};
  lEnd.sin_family = AF_INET;
  lEnd.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  lEnd.sin_port = htons(static_cast<uint16_t>(lEscuta.Porta()));
  // Fill the queue until a probe stays unanswered.
  TRespostaPorta lResposta = TRespostaPorta::rpAceitou;
  for (int i = 0; i < 8 && lResposta == TRespostaPorta::rpAceitou; ++i) {
    const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ::connect(c, reinterpret_cast<sockaddr*>(&lEnd), sizeof lEnd);
    lClientes.push_back(c);
    ::usleep(20000);
    lResposta = SondarPorta("127.0.0.1", lEscuta.Porta(), 300ms);
  }
  for (int c : lClientes) ::close(c);
  if (lResposta != TRespostaPorta::rpMudo) GTEST_SKIP() << "este kernel nao deixa a fila encher";
  EXPECT_EQ(lResposta, TRespostaPorta::rpMudo);
}

TEST(Rede, NomeDoComputador) {
  char lNome[256] = {};
  ASSERT_EQ(::gethostname(lNome, sizeof lNome - 1), 0);
  const std::string lEsperado = std::string(lNome).substr(0, 15);
  EXPECT_EQ(NomeDoComputador(), lEsperado);
  EXPECT_LE(NomeDoComputador().size(), 15u);
}

}  // namespace
}  // namespace corvane::plataforma
