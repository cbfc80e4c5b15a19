// The probe of the server computer: after a cycle that ended with the server
// away, a silent computer must fail the next cycle within 2 s instead of
// costing the whole connection time-out again.
#include <charconv>
#include <fmt/format.h>

#include "fb/parametros.h"
#include "platform/rede.h"
#include "support/texto.h"
#include "sync/corvane.h"

namespace corvane {

namespace {
// A whole decimal number (after trimming), or nothing.
bool Numero(std::string_view aTexto, int& aValor) {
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

void TCorvane::SondarServidor() {
  TAlvoSonda alvo = AlvoDaSonda(FParametros);
  if (alvo.Host.empty()) return;
  if (!PortaResponde(alvo.Host, alvo.Porta, 2000))
    throw EServidorMudo(fmt::format(
        "O computador do servidor ({}, porta {}) não respondeu na rede em {} segundos: pode ser a "
        "rede, a VPN ou o servidor desligado.",
        alvo.Host, alvo.Porta, 2));
}

}  // namespace corvane
