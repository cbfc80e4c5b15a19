// The probe of the server computer.
#include "sync/sonda.h"

#include <charconv>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <fmt/format.h>

#include "connection/anexo_em_fundo.h"
#include "fb/parametros.h"
#include "platform/rede.h"
#include "support/texto.h"
#include "sync/corvane.h"  // EServidorMudo

namespace corvane {

namespace {
// A whole decimal number (after trimming), or nothing.
bool Numero(std::string_view aTexto, int& aValor) {
  // The result goes out only when the whole trimmed text parses, so "3050x" fails and leaves
  // aValor untouched, as does a number too large for an int.
  std::string t = Aparar(aTexto);
  if (t.empty()) return false;
  int v = 0;
  auto [fim, erro] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (erro != std::errc() || fim != t.data() + t.size()) return false;
  aValor = v;
  return true;
}
}  // namespace

TAlvoSonda AlvoDaSonda(const std::string& aParametros) {
  auto p = fb::TParametrosConexao::DeTexto(aParametros);
  TAlvoSonda alvo;
  alvo.Host = Aparar(p.Valor("Server"));
  int porta = 3050;
  if (!Numero(p.Valor("Port"), porta)) porta = 3050;
  alvo.Porta = porta;
  auto barra = alvo.Host.find('/');
  if (barra != std::string::npos) {
    // "db01/3051" gives host "db01" and port 3051. With "db01/abc" the port taken from "Port"
    // stays, but the suffix is still cut off the host.
    int outra = 0;
    if (Numero(alvo.Host.substr(barra + 1, 10), outra)) alvo.Porta = outra;
    alvo.Host = alvo.Host.substr(0, barra);
  }
  return alvo;
}

bool PortaResponde(const std::string& aHost, int aPorta, int aTetoMs) {
  auto r = plataforma::SondarPorta(aHost, aPorta, std::chrono::milliseconds(aTetoMs));
  return r != plataforma::TRespostaPorta::rpMudo;
}

void SondarServidor(const std::string& aParametros, const std::function<bool()>& aDesistir) {
  TAlvoSonda alvo = AlvoDaSonda(aParametros);
  if (alvo.Host.empty()) return;
  // On a thread of its own, so that a request in the copy need not wait
  // for the probe (a name lookup can take longer than its bound).
  struct TSonda {
    std::mutex Trava;
    std::condition_variable Pronta;
    bool Terminou = false;
    bool Respondeu = false;
  };
  // The detached thread and the caller share ownership, because a caller that gives up leaves
  // while the thread still runs and will write here later. The thread takes its own copy of alvo
  // for the same reason.
  auto sonda = std::make_shared<TSonda>();
  std::thread([sonda, alvo] {
    // This limit is the one the error message below states in seconds, so change both together.
    const bool respondeu = PortaResponde(alvo.Host, alvo.Porta, 2000);
    {
      std::lock_guard<std::mutex> trava(sonda->Trava);
      sonda->Respondeu = respondeu;
      sonda->Terminou = true;
    }
    sonda->Pronta.notify_all();
  }).detach();
  bool respondeu = false;
  {
    std::unique_lock<std::mutex> trava(sonda->Trava);
    // Testing Terminou catches an answer that came before the wait began. Each 100 ms that pass
    // without one return false and lead to the question to aDesistir.
    while (!sonda->Pronta.wait_for(trava, std::chrono::milliseconds(100), [&] { return sonda->Terminou; }))
      if (aDesistir()) throw EAnexoDeixado("a sonda do servidor foi deixada para tras");
    respondeu = sonda->Respondeu;
  }
  if (!respondeu)
    throw EServidorMudo(fmt::format(
        "O computador do servidor ({}, porta {}) não respondeu na rede em {} segundos: pode ser a "
        "rede, a VPN ou o servidor desligado.",
        alvo.Host, alvo.Porta, 2));
}

}  // namespace corvane
