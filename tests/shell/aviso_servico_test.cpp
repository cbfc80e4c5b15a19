// The service manager's notifications, received on a socket of the test's
// own: readiness, a status sent only when it changes and at most once a
// second, and the stop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "shell/aviso_servico.h"
#include "support/pasta_descartavel.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// A datagram socket bound in a folder, named in NOTIFY_SOCKET while it lives.
class TOuvinte {
 public:
  explicit TOuvinte(const std::string& aCaminho) {
    FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un end{};
    end.sun_family = AF_UNIX;
    aCaminho.copy(end.sun_path, sizeof end.sun_path - 1);
    if (FFd < 0 || ::bind(FFd, reinterpret_cast<sockaddr*>(&end), sizeof end) != 0)
      throw std::runtime_error("socket de aviso");
    ::setenv("NOTIFY_SOCKET", aCaminho.c_str(), 1);
  }
  ~TOuvinte() {
    ::unsetenv("NOTIFY_SOCKET");
    ::close(FFd);
  }
  std::vector<std::string> Recebidas() {
    std::vector<std::string> r;
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(FFd, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0) return r;
      r.emplace_back(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  int FFd = -1;
};

TEST(AvisoServico, ProntoEstadoEParada) {
  teste::TPastaTemporaria t;
  TOuvinte ouvinte(t / "notify");
  TAvisoServico aviso;
  ASSERT_TRUE(aviso.Ativo());
  auto t0 = TAvisoServico::TRelogio::now();
  aviso.Estado("antes de pronto", t0);  // nothing before readiness
  aviso.Pronto("iniciando", t0);
  aviso.Pronto("de novo", t0 + 5s);     // readiness is told once
  aviso.Estado("iniciando", t0 + 2s);   // unchanged
  aviso.Estado("em dia", t0 + 500ms);   // too soon
  aviso.Estado("em dia", t0 + 1s);
  aviso.Estado("em dia", t0 + 3s);      // unchanged
  aviso.Estado("com erro\nduas linhas", t0 + 3s);
  aviso.Estado("sem servidor", t0 + 3500ms);  // too soon after the last one
  aviso.Estado("com erro duas linhas", t0 + 5s);  // what was sent already
  aviso.Parando("encerrando");
  const std::vector<std::string> esperadas = {
      "READY=1\nSTATUS=iniciando", "STATUS=em dia", "STATUS=com erro duas linhas",
      "STOPPING=1\nSTATUS=encerrando"};
  EXPECT_EQ(ouvinte.Recebidas(), esperadas);
}

TEST(AvisoServico, SemGerenteNadaAtivo) {
  ::unsetenv("NOTIFY_SOCKET");
  TAvisoServico aviso;
  EXPECT_FALSE(aviso.Ativo());
  aviso.Pronto("iniciando");
  aviso.Estado("em dia");
  aviso.Parando("encerrando");
}

}  // namespace
}  // namespace corvane
