// How soon the copy is armed when the point of sale asks for local mode
// 5 s into an outage of the store's server, and how soon the worker says
// "servidor fora" after the fault. The real worker runs from its start
// against a store server of the bench's own, through a relay that breaks the
// link; the outages take turns among the three kinds (the server's process
// frozen, the link cut with new connections refused, the link silent), each
// at a different moment of the worker's rhythm. After each outage the link
// comes back, the copy is given back and built again, as in a store.
// Prints every outage, then the median and the worst of each figure per
// kind and overall.
//
// Usage: pedido_bench [outages, default 20] [pequena|grande, default pequena]
// bench-libs: corvane_sync corvane_loja corvane_servidor_firebird corvane_platform
#include <fmt/format.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/congelado.h"
#include "../tests/support/retransmissor.h"
#include "comum/medidas.h"
#include "connection/sessao_firebird.h"
#include "fb/conexao.h"
#include "loja/loja.h"
#include "loja/simuladores.h"
#include "platform/arquivos.h"
#include "platform/ini.h"
#include "platform/rede.h"
#include "servidor_firebird/servidor_firebird.h"
#include "support/log_operacao.h"
#include "support/pasta_programa.h"
#include "sync/corvane.h"

namespace {

using namespace corvane;
using namespace std::chrono_literals;
using bancada::Relogio;
using bancada::Segundos;
using teste::TModoLink;

const char* const kNoId = "{5B1DA000-0000-4000-8000-00000000B0A7}";
const char* const kComputador = "CAIXA01";
const char* const kNomes[] = {"servidor congelado", "link cortado", "link mudo"};

bool Esperar(const std::function<bool()>& aCondicao, std::chrono::milliseconds aTeto) {
  const auto fim = Relogio::now() + aTeto;
  while (!aCondicao()) {
    if (Relogio::now() > fim) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

int PortaLivre() {
  for (int porta = 34100; porta < 34900; ++porta)
    if (plataforma::SondarPorta("127.0.0.1", porta, std::chrono::milliseconds(200)) ==
        plataforma::TRespostaPorta::rpRecusou)
      return porta;
  throw std::runtime_error("nenhuma porta livre para o motor");
}

int LinhasServidorFora() {
  const std::string texto = plataforma::LerArquivo(ArquivoDoLog("Corvane")).value_or(std::string());
  int n = 0;
  for (std::size_t p = texto.find("| servidor fora |"); p != std::string::npos;
       p = texto.find("| servidor fora |", p + 1))
    ++n;
  return n;
}

struct TMedida {
  int Tipo = 0;
  double Armou = 0;  // request to armed
  double Fora = 0;   // fault to "servidor fora"
};

void Resumo(const std::string& aNome, const std::vector<TMedida>& aMedidas) {
  std::vector<double> armou, fora;
  for (const auto& m : aMedidas) {
    armou.push_back(m.Armou);
    fora.push_back(m.Fora);
  }
  if (armou.empty()) return;
  std::printf("%-20s %2zu quedas | pedido -> armada: mediana %.2f s, pior %.2f s | queda -> \"servidor fora\": "
              "mediana %.2f s, pior %.2f s\n",
              aNome.c_str(), armou.size(), bancada::Percentil(armou, 0.5), bancada::Percentil(armou, 1.0),
              bancada::Percentil(fora, 0.5), bancada::Percentil(fora, 1.0));
}

}  // namespace

int main(int argc, char** argv) {
  const int quedas = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const std::string escala = argc > 2 ? argv[2] : "pequena";
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  try {
    ferramentas::TServidorFirebird servidor;
    servidor.Iniciar();
    const std::string pasta = plataforma::CriarPastaTemporaria("pedido_bench_");
    DefinirPastaDoPrograma(pasta);
    auto banco = servidor.CriarBanco("pedido");
    {
      fb::TConexao loja;
      loja.Conectar(banco.Parametros());
      loja::TOpcoesLoja opcoes;
      opcoes.Escala = loja::EscalaPorNome(escala);
      loja::CriarLoja(loja, opcoes);
      loja::RegistrarTerminal(loja, {.Nome = kComputador, .Papel = "C", .SerieNfe = {}});
    }
    teste::TRetransmissor link(servidor.Porta());
    fb::TParametrosConexao viaLink = banco.Parametros();
    viaLink.Definir("Port", std::to_string(link.Porta()));
    const int porta = PortaLivre();
    const std::string copia = pasta + "Copia/";
    TCorvane t(copia, porta, viaLink.ComoTexto(), kComputador, kNoId, "1.2.3.4");
    t.Start();
    if (!Esperar([&] { return t.Estado().Estado == kEmDia; }, 1800s))
      throw std::runtime_error("a copia nao ficou em dia: " + t.Estado().Detalhe);
    std::printf("loja %s, copia em dia; %d quedas\n", escala.c_str(), quedas);

    std::vector<TMedida> medidas;
    for (int i = 0; i < quedas; ++i) {
      const int tipo = i % 3;
      fb::TConexao pdvConexao;
      pdvConexao.Conectar(ParametrosDaCopia(copia + "COPIA.FDB", porta, pasta));
      loja::TPdv pdv(pdvConexao, kComputador);
      const TMomento criada = t.Estado().CriadaEm;
      // A different moment of the worker's rhythm each time.
      std::this_thread::sleep_for(std::chrono::milliseconds((i * 730) % 2000));
      const int foraAntes = LinhasServidorFora();
      std::optional<teste::TCongelado> congelado;
      const auto queda = Relogio::now();
      if (tipo == 0) congelado.emplace(servidor.Pid());
      if (tipo == 1) link.Modo(TModoLink::Cortado);
      if (tipo == 2) link.Modo(TModoLink::Mudo);
      std::optional<double> fora;
      const auto observar = [&] {
        if (!fora && LinhasServidorFora() > foraAntes) fora = Segundos(queda, Relogio::now());
      };
      Esperar([&] { return observar(), Segundos(queda, Relogio::now()) >= 5.0; }, 10s);
      const auto pedido = Relogio::now();
      pdv.PedirLocal();
      if (!Esperar([&] { return observar(), pdv.EstadoDaCopia().first == "L"; }, 120s))
        throw std::runtime_error("a copia nao armou: " + t.Estado().Detalhe);
      const double armou = Segundos(pedido, Relogio::now());
      if (!Esperar([&] { return observar(), fora.has_value(); }, 60s))
        throw std::runtime_error("o log nao disse \"servidor fora\"");
      medidas.push_back({tipo, armou, *fora});
      std::printf("queda %2d (%s): pedido -> armada %.2f s; queda -> \"servidor fora\" %.2f s\n", i + 1,
                  kNomes[tipo], armou, *fora);

      congelado.reset();
      link.Modo(TModoLink::Normal);
      if (!Esperar([&] { return t.Estado().Detalhe == "o caixa vende pela cópia; 0 por subir"; }, 300s))
        throw std::runtime_error("a copia nao voltou a subir: " + t.Estado().Detalhe);
      pdv.Devolver();
      pdvConexao.Desconectar();
      if (!Esperar(
              [&] {
                return plataforma::TArquivoIni(copia + "copia.ini").Ler("ModoLocal", "ESTADO") == "E" &&
                       t.Estado().CriadaEm > criada && t.Estado().Estado == kEmDia;
              },
              1800s))
        throw std::runtime_error("a copia nao foi refeita: " + t.Estado().Detalhe);
    }

    for (int tipo = 0; tipo < 3; ++tipo) {
      std::vector<TMedida> doTipo;
      for (const auto& m : medidas)
        if (m.Tipo == tipo) doTipo.push_back(m);
      Resumo(kNomes[tipo], doTipo);
    }
    Resumo("todas", medidas);
    t.Parar();
    t.Esperar();
    plataforma::ApagarPasta(pasta);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pedido_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
