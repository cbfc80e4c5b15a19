// Giving back what was sold without the server, measured side by side in one
// run on the demo store:
//  (a) a backlog of N sales made in an armed copy, uploaded by SubirUma until
//      nothing is left, as sales per second;
//  (b) the point-of-sale simulator writing the same N sales straight on the
//      server (server mode), as sales per second;
//      the time ratio upload / direct (goal: at most 2.0), and a check that
//      every uploaded sale is on the server exactly once;
//  (c) the peak memory of the upload;
//  (d) the same kind of backlog made while the server is down and drained by
//      the worker's own cycle (a TCorvane thread): seconds from the server's
//      return to the first and to the last sale on the server (goal: at most
//      60 s), and the loop's own pace, from the first sale on the server to
//      the last, against the direct writes of (b) (goal: at most 2.0).
// Each sale: master, five items, two payments, five stock moves, and on every
// fourth sale a crediario payment with the customer's receivable.
//
// Usage: subida_bench [sales, default 1000] [sales for (d), default the same]
// bench-libs: corvane_sync corvane_upload corvane_loja corvane_servidor_firebird corvane_platform
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "comum/medidas.h"
#include "connection/sessao_firebird.h"
#include "copy/armar.h"
#include "copy/diario.h"
#include "fb/comando.h"
#include "fb/conexao.h"
#include "loja/loja.h"
#include "loja/simuladores.h"
#include "platform/arquivos.h"
#include "servidor_firebird/servidor_firebird.h"
#include "support/log_operacao.h"
#include "support/pasta_programa.h"
#include "sync/corvane.h"
#include "upload/subida_local.h"

namespace {

using namespace corvane;
using namespace std::chrono_literals;
using bancada::Relogio;
using bancada::Segundos;

const char* const kNoId = "{5B1DA000-0000-4000-8000-00000000BE4C}";
const char* const kComputador = "CAIXA01";
const char* const kDireto = "CAIXA02";

using loja::Numero;
using loja::Real;


bool EsperarQue(const std::function<bool()>& aCondicao, std::chrono::seconds aTeto) {
  const auto fim = Relogio::now() + aTeto;
  while (!aCondicao()) {
    if (Relogio::now() > fim) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// A loopback port the kernel has free now, for the copy's engine.
int PortaLivre() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  const bool ok = s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0;
  if (s >= 0) ::close(s);
  if (!ok) throw std::runtime_error("nao consegui uma porta livre");
  return ntohs(a.sin_port);
}

double MaxRssMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Sales of the copy's computer that the server holds, and their total.
struct TNoServidor {
  std::int64_t Vendas = 0;
  double Total = 0;
};
TNoServidor NoServidor(fb::TConexao& aServ, std::int64_t aAcima) {
  const std::string onde = fmt::format(" from VENDAS_MASTER where COMPUTADOR = '{}' and CODIGO > {}", kComputador, aAcima);
  return {Numero(aServ, "select count(*)" + onde), Real(aServ, "select coalesce(sum(TOTAL), 0)" + onde)};
}

}  // namespace

int main(int argc, char** argv) {
  const int vendas = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;
  const int vendasCiclo = argc > 2 ? std::max(10, std::atoi(argv[2])) : vendas;
  int saida = 0;
  // Lines show as they come, also when the output goes to a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  try {
    ferramentas::TServidorFirebird servidor;
    servidor.Iniciar();
    auto banco = servidor.CriarBanco("subida_bench");
    {
      fb::TConexao loja;
      loja.Conectar(banco.Parametros());
      loja::CriarLoja(loja);
      loja::TTerminal caixa;
      caixa.Nome = kComputador;
      loja::RegistrarTerminal(loja, caixa);
      // The computer that sells straight on the server keeps no copy.
      loja::TTerminal direto;
      direto.Nome = kDireto;
      direto.Papel = "";
      direto.Serie = "4";
      loja::RegistrarTerminal(loja, direto);
    }
    const std::string pasta = plataforma::CriarPastaTemporaria("subida_bench_");
    DefinirPastaDoPrograma(pasta);
    const std::string pastaCopia = pasta + "Copia/";
    const int porta = PortaLivre();

    // The copy, built by the worker as on a cash register.
    auto t0 = Relogio::now();
    auto worker = std::make_unique<TCorvane>(pastaCopia, porta, banco.Parametros().ComoTexto(), kComputador, kNoId,
                                             "1.0.0.0");
    worker->Start();
    if (!EsperarQue([&] { return worker->Estado().CriadaEm != TMomento{}; }, 300s))
      throw std::runtime_error("a copia nao foi montada: " + worker->Estado().Detalhe);
    fmt::print("subida_bench: copy built in {:.1f} s\n", Segundos(t0, Relogio::now()));

    fb::TConexao copia;
    copia.Conectar(ParametrosDaCopia(pastaCopia + "COPIA.FDB", porta, pasta));
    loja::TPdv pdvCopia(copia, kComputador, loja::TModoPdv::mpCopia);
    pdvCopia.PedirLocal();
    const bool armouSozinho = pdvCopia.EsperarLocal(60s);
    worker->ManterMotor(true);
    worker->Parar();
    worker->Esperar();
    worker.reset();
    if (!armouSozinho) {
      // A worker without local mode: the copy is armed the way it would be.
      fmt::print("   (the worker did not arm the copy: armed by the bench)\n");
      Armar(copia, "pedido do programa", pastaCopia + "numeracao.ini");
    }

    fb::TConexao serv;
    serv.Conectar(banco.Parametros());
    const std::int64_t acima = Numero(serv, "select coalesce(max(CODIGO), 0) from VENDAS_MASTER");

    // The backlog: sales made in the armed copy.
    t0 = Relogio::now();
    double totalCopia = 0;
    for (int i = 0; i < vendas; ++i) totalCopia += pdvCopia.Vender(loja::VendaTipica(i)).Total;
    const double sVendaCopia = Segundos(t0, Relogio::now());
    const auto fila = PorSubir(copia);
    fmt::print("backlog: {} sales in the armed copy in {:.1f} s; {} journal transactions to upload\n", vendas,
               sVendaCopia, fila);

    // (a) + (c): the upload.
    bancada::ZerarPico();
    const double rssAntes = MaxRssMiB();
    int subiram = 0, outras = 0;
    t0 = Relogio::now();
    {
      fb::TConexao servSubida, copiaSubida;
      servSubida.Conectar(banco.Parametros());
      copiaSubida.Conectar(ParametrosDaCopia(pastaCopia + "COPIA.FDB", porta, pasta));
      TSubidaLocal subida(servSubida, copiaSubida, kNoId, kComputador);
      std::string detalhe;
      for (;;) {
        const auto d = subida.SubirUma(detalhe);
        if (d == dsNada) break;
        if (d == dsSubiu) ++subiram;
        else ++outras;
        if (d == dsEstacionou) fmt::print("   parked: {}\n", detalhe);
      }
    }
    const double sSubida = Segundos(t0, Relogio::now());
    const double picoSubida = bancada::PicoMiB();
    const double rssDepois = MaxRssMiB();
    fmt::print("(a) upload: {} sales in {:.2f} s = {:.1f} sales/s ({} other outcomes)\n", subiram, sSubida,
               subiram / std::max(sSubida, 1e-9), outras);

    // (b): the same sales written straight on the server.
    {
      loja::TPdv direto(serv, kDireto, loja::TModoPdv::mpServidor);
      t0 = Relogio::now();
      for (int i = 0; i < vendas; ++i) direto.Vender(loja::VendaTipica(i));
    }
    const double sDireto = Segundos(t0, Relogio::now());
    fmt::print("(b) direct on the server: {} sales in {:.2f} s = {:.1f} sales/s\n", vendas, sDireto,
               vendas / sDireto);
    fmt::print("    ratio upload / direct (time): {:.2f} (goal <= 2.0){}\n", sSubida / sDireto,
               subiram == vendas ? "" : "  [not every sale went up]");

    // Every sale on the server exactly once.
    const auto noServidor = NoServidor(serv, acima);
    const auto subidas = Numero(serv, "select count(*) from SYNC_SUBIDA");
    const auto uuids = Numero(serv, "select count(distinct UUID) from SYNC_SUBIDA");
    const auto mapa = Numero(serv, "select count(*) from SYNC_SUBIDA_MAPA where TABELA = 'VENDAS_MASTER'");
    const auto mapaNoServidor = Numero(
        serv, "select count(distinct m.CODIGO_SERVIDOR) from SYNC_SUBIDA_MAPA m join VENDAS_MASTER v on v.CODIGO = "
              "m.CODIGO_SERVIDOR where m.TABELA = 'VENDAS_MASTER'");
    const auto marcadas = Numero(copia, "select count(*) from SYNC_LOCAL_TX where ESTADO = 'S'");
    const bool uma = noServidor.Vendas == vendas && subidas == fila && uuids == fila && mapa == vendas &&
                     mapaNoServidor == vendas && marcadas == fila &&
                     std::abs(noServidor.Total - totalCopia) < 0.005 * vendas;
    fmt::print("    check: server sales {} (total {:.2f}, copy {:.2f}), SYNC_SUBIDA {} ({} UUIDs), map {} -> {} "
               "server sales, journal 'S' {}: {}\n",
               noServidor.Vendas, noServidor.Total, totalCopia, subidas, uuids, mapa, mapaNoServidor, marcadas,
               uma ? "every sale exactly once" : "MISMATCH");
    if (!uma) saida = 1;
    fmt::print("(c) upload peak memory: VmHWM {:.1f} MiB during the upload; max RSS {:.1f} -> {:.1f} MiB\n",
               picoSubida, rssAntes, rssDepois);

    // (d): the worker drains a backlog made while the server was down.
    worker = std::make_unique<TCorvane>(pastaCopia, porta, banco.Parametros().ComoTexto(), kComputador, kNoId,
                                        "1.0.0.0");
    worker->Start();
    if (!EsperarQue([&] { return worker->Estado().Estado == kModoLocal; }, 60s)) {
      fmt::print("(d) skipped: the worker did not take the armed copy ({}: {})\n", worker->Estado().Estado,
                 worker->Estado().Detalhe);
    } else {
      const std::int64_t acimaD = Numero(serv, "select coalesce(max(CODIGO), 0) from VENDAS_MASTER");
      serv.Desconectar();
      servidor.Parar();
      if (!EsperarQue([&] { return !worker->Estado().Erro.empty(); }, 60s))
        fmt::print("   (the worker did not report the server's absence)\n");
      t0 = Relogio::now();
      for (int i = 0; i < vendasCiclo; ++i) pdvCopia.Vender(loja::VendaTipica(vendas + i));
      fmt::print("(d) {} sales in the copy with the server down in {:.1f} s ({} to upload)\n", vendasCiclo,
                 Segundos(t0, Relogio::now()), PorSubir(copia));
      const auto voltaNoRelogio = std::chrono::system_clock::now();
      servidor.Iniciar();
      const auto volta = Relogio::now();
      double primeira = -1, ultima = -1;
      std::chrono::system_clock::time_point primeiraNoRelogio{};
      std::unique_ptr<fb::TConexao> c;
      EsperarQue(
          [&] {
            try {
              if (!c) {
                c = std::make_unique<fb::TConexao>();
                c->Conectar(banco.Parametros());
              }
              const auto n = NoServidor(*c, acimaD).Vendas;
              if (n > 0 && primeira < 0) {
                primeira = Segundos(volta, Relogio::now());
                primeiraNoRelogio = std::chrono::system_clock::now();
              }
              if (n >= vendasCiclo) {
                ultima = Segundos(volta, Relogio::now());
                return true;
              }
            } catch (const std::exception&) {
              c.reset();
            }
            return false;
          },
          600s);
      c.reset();
      if (ultima < 0) {
        fmt::print("(d) the backlog was not on the server after 600 s ({}: {})\n", worker->Estado().Estado,
                   worker->Estado().Detalhe);
        saida = 1;
      } else {
        fmt::print("(d) worker cycle: {} sales on the server {:.1f} s after its return = {:.1f} sales/s "
                   "(goal <= 60 s); the first after {:.1f} s\n",
                   vendasCiclo, ultima, vendasCiclo / std::max(ultima, 1e-9), primeira);
        // The 15 s wait after a failure comes before the first attach; what
        // follows the first good one is the loop's own doing.
        const auto anexo = bancada::PrimeiraLinha(plataforma::LerArquivo(ArquivoDoLog("Corvane")).value_or(""),
                                                  "| servidor conectado |", voltaNoRelogio);
        if (anexo)
          fmt::print("    the first sale on the server {:.2f} s after the first good attach (goal <= 2 s)\n",
                     std::chrono::duration<double>(primeiraNoRelogio - *anexo).count());
        else
          fmt::print("    (no \"servidor conectado\" line after the server's return)\n");
        const double ritmo = ultima - primeira;
        const double direto = sDireto * vendasCiclo / vendas;
        fmt::print("    the loop's pace: from the first sale on the server to the last {:.1f} s = {:.1f} sales/s; "
                   "ratio to direct (time): {:.2f} (goal <= 2.0)\n",
                   ritmo, vendasCiclo / std::max(ritmo, 1e-9), ritmo / direto);
      }
      fmt::print("    status: {}: {}\n", worker->Estado().Estado, worker->Estado().Detalhe);
    }
    worker->Parar();
    worker->Esperar();
    worker.reset();
    copia.Desconectar();
    DefinirPastaDoPrograma({});
    plataforma::ApagarPasta(pasta);
  } catch (const std::exception& e) {
    fmt::print(stderr, "subida_bench: {}\n", e.what());
    return 1;
  }
  return saida;
}
