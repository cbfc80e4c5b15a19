// The upload's conflict checks, measured side by side in one run on two
// equal pairs of demo store and armed copy:
//  (a) N sales made in the copy plus, every tenth sale, a discount given on
//      an item of an older sale of the server, uploaded while nobody else
//      touched those items: every discount goes up through the conditional
//      write;
//  (b) the same backlog while another computer changed each of those items
//      on the server: every discount parks with its reason.
// Prints transactions per second of each and the time ratio (b) / (a);
// parking a conflict should cost no more than uploading it.
//
// Usage: conferencia_bench [sales, default 1000]
// bench-libs: corvane_upload corvane_copy corvane_loja corvane_servidor_firebird corvane_platform
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "comum/medidas.h"
#include "copy/armar.h"
#include "copy/diario.h"
#include "copy/politica.h"
#include "fb/comando.h"
#include "fb/conexao.h"
#include "loja/loja.h"
#include "loja/simuladores.h"
#include "platform/arquivos.h"
#include "servidor_firebird/servidor_firebird.h"
#include "support/pasta_programa.h"
#include "upload/subida_local.h"

namespace {

using namespace corvane;
using bancada::Relogio;
using bancada::Segundos;

const char* const kNoId = "{5B1DA000-0000-4000-8000-00000000C0F1}";
const char* const kComputador = "CAIXA01";

struct TResultado {
  int Subiram = 0;
  int Estacionaram = 0;
  double Segundos = 0;
  double SegundosEstacionando = 0;
};

// A server and a copy of the same store data, the copy armed as the worker
// leaves it; aConflito makes another computer change on the server every
// receivable the cash register pays.
TResultado Rodar(ferramentas::TServidorFirebird& aServidor, const std::string& aNome, int aVendas, bool aConflito) {
  auto bancoServ = aServidor.CriarBanco(aNome + "_servidor");
  auto bancoCopia = aServidor.CriarBanco(aNome + "_copia");
  fb::TConexao serv, motor, caixa;
  // Enough older sales of the server for one discounted item each.
  loja::TOpcoesLoja opcoes;
  opcoes.Escala.Vendas = std::max(opcoes.Escala.Vendas, aVendas / 10 + 10);
  serv.Conectar(bancoServ.Parametros());
  loja::CriarLoja(serv, opcoes);
  loja::RegistrarTerminal(serv, {.Nome = kComputador});
  motor.Conectar(bancoCopia.Parametros());
  loja::CriarLoja(motor, opcoes);
  loja::RegistrarTerminal(motor, {.Nome = kComputador});
  loja::Numero(motor, "select rdb$set_context('USER_SESSION', 'SYNC_MOTOR', '1') from rdb$database");
  const auto gatilhos = GatilhosDaLoja(motor);
  DesligarGatilhos(motor);
  InstalarDiario(motor, gatilhos);
  // Lots reserved as the worker would have, so the cash session opens.
  const std::int64_t lote = loja::Numero(serv, "select gen_id(GEN_LOTE_CAIXA, 5) from rdb$database");
  GuardarLotes(motor, lote, lote - 4);
  Armar(motor, "bancada", "");

  caixa.Conectar(bancoCopia.Parametros());
  loja::TPdv pdv(caixa, kComputador);
  pdv.AbrirCaixa(3);
  // One item of each of the server's older sales.
  std::vector<std::int64_t> itens;
  {
    fb::TComando q(caixa, nullptr,
                   "select first " + std::to_string(aVendas / 10) +
                       " min(CODIGO) from VENDAS_DETALHE where FKVENDA < 2000000000 group by FKVENDA order by 1");
    q.Abrir();
    while (q.Proximo()) itens.push_back(q.Campo(std::size_t{0}).ComoInt64());
  }
  std::size_t descontos = 0;
  for (int i = 0; i < aVendas; ++i) {
    pdv.Vender(loja::VendaTipica(i));
    if (i % 10 == 9 && descontos < itens.size()) {
      const std::string codigo = std::to_string(itens[descontos++]);
      caixa.ExecutarDireto("update VENDAS_DETALHE set DESCONTO = coalesce(DESCONTO, 0) + 1 where CODIGO = " + codigo);
      if (aConflito) serv.ExecutarDireto("update VENDAS_DETALHE set QTD = QTD + 1 where CODIGO = " + codigo);
    }
  }
  const auto espera = PorSubir(motor);

  TResultado r;
  const auto t0 = Relogio::now();
  {
    fb::TConexao servSubida;
    servSubida.Conectar(bancoServ.Parametros());
    TSubidaLocal subida(servSubida, motor, kNoId, kComputador);
    std::string detalhe;
    for (;;) {
      const auto t = Relogio::now();
      const auto d = subida.SubirUma(detalhe);
      if (d == dsNada) break;
      if (d == dsEstacionou) {
        ++r.Estacionaram;
        r.SegundosEstacionando += Segundos(t, Relogio::now());
      } else {
        ++r.Subiram;
      }
    }
  }
  r.Segundos = Segundos(t0, Relogio::now());
  fmt::print("   {}: {} transactions ({} items discounted): {} up, {} parked in {:.2f} s = {:.1f} tx/s "
             "({:.1f} ms per parked one)\n",
             aNome, espera, descontos, r.Subiram, r.Estacionaram, r.Segundos,
             (r.Subiram + r.Estacionaram) / std::max(r.Segundos, 1e-9),
             1000 * r.SegundosEstacionando / std::max(r.Estacionaram, 1));
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int vendas = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  try {
    ferramentas::TServidorFirebird servidor;
    servidor.Iniciar();
    const std::string pasta = plataforma::CriarPastaTemporaria("conferencia_bench_");
    DefinirPastaDoPrograma(pasta);
    AdotarPolitica(false);
    fmt::print("conferencia_bench: {} sales, a server item discounted every tenth\n", vendas);
    const TResultado limpa = Rodar(servidor, "sem_conflito", vendas, false);
    const TResultado conflito = Rodar(servidor, "com_conflito", vendas, true);
    fmt::print("(a) without conflicts: {:.2f} s; (b) 10% in conflict: {:.2f} s\n", limpa.Segundos, conflito.Segundos);
    fmt::print("    ratio conflicts / none (time): {:.2f}\n", conflito.Segundos / std::max(limpa.Segundos, 1e-9));
    const bool ok = limpa.Estacionaram == 0 && conflito.Estacionaram > 0 &&
                    conflito.Subiram + conflito.Estacionaram == limpa.Subiram;
    fmt::print("    check: {}\n", ok ? "every conflict parked, nothing else" : "MISMATCH");
    DefinirPastaDoPrograma({});
    plataforma::ApagarPasta(pasta);
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    fmt::print(stderr, "conferencia_bench: {}\n", e.what());
    return 1;
  }
}
