// Fault injection: a store server, N store computers each running the real
// corvane in its own program folder under its own computer name, the
// store's traffic and a point of sale selling from each copy while the
// server is away; faults at seeded random moments; at the end everything is
// brought back and the promises are checked. See the usage text below and
// the README section "Caos".
//
// Threads: the main thread owns the store server (its process dies with the
// thread that started it) and drives the rounds and the faults; one thread
// per point of sale, one for the traffic, one for the manager. Each thread
// has its own database connections.
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "computadores/computador_da_loja.h"
#include "computadores/opcoes.h"
#include "copy/catalogo.h"
#include "fb/comando.h"
#include "fb/conexao.h"
#include "fb/erro.h"
#include "fb/transacao.h"
#include "loja/loja.h"
#include "loja/simuladores.h"
#include "loja/trafego.h"
#include "platform/arquivos.h"
#include "servidor_firebird/servidor_firebird.h"
#include "shell/estado_publicado.h"
#include "support/sql_texto.h"
#include "sync/montagem.h"

namespace {

using namespace corvane;
using namespace std::chrono_literals;
using Relogio = std::chrono::steady_clock;

// The exit codes at the end are a contract for whoever runs this: Rodar returns 0, 1 or 3, and
// main returns 2 for bad options and 77 without root. Asking for help prints this text and exits
// with 0.
constexpr const char* kUso =
    "uso: caos [--computadores N] [--vendas V] [--falhas F] [--semente S] [--trafego T]\n"
    "          [--limite SEGUNDOS] [--pasta DIR] [--manter] [--corvane EXE]\n"
    "\n"
    "  Roda um servidor da loja, N computadores com o corvane de verdade (cada um na sua\n"
    "  pasta, com o seu nome num namespace UTS proprio: precisa de root), o trafego da\n"
    "  loja e o PDV vendendo pela copia sem o servidor; injeta F falhas em momentos\n"
    "  sorteados pela semente; no fim devolve tudo, espera as copias assentarem e confere\n"
    "  que nenhuma venda se perdeu ou subiu duas vezes, que estoque e crediario fecham,\n"
    "  que toda copia em dia e igual ao servidor e que nenhuma pendencia se repetiu.\n"
    "\n"
    "  --computadores N  computadores da loja (2)      --vendas V   vendas sem servidor por computador (20)\n"
    "  --falhas F        falhas injetadas (6)          --semente S  semente do sorteio (1)\n"
    "  --trafego T       passos do trafego por segundo (3)\n"
    "  --limite S        teto de tempo da rodada inteira, em segundos (1500)\n"
    "  --pasta DIR       pasta de trabalho (uma nova em /tmp); apagada no fim se tudo passou\n"
    "  --manter          nao apaga a pasta de trabalho\n"
    "\n"
    "  Curto (a suite):  caos --computadores 2 --vendas 20 --falhas 6\n"
    "  Longo:            caos --computadores 5 --vendas 200 --falhas 50\n"
    "  Saida 0: todas as garantias valeram; 1: alguma falhou; 2: uso; 3: o ambiente nao subiu;\n"
    "  77: sem root (nada rodou).\n";

// The defaults are repeated in the usage text, so a change here needs the same change there.
struct TOpcoes {
  int Computadores = 2;
  int Vendas = 20;
  int Falhas = 6;
  std::uint64_t Semente = 1;
  double Trafego = 3;
  int LimiteS = 1500;
  std::string Pasta;
  bool Manter = false;
  std::string Corvane = CORVANE_EXE;
};

// The order matters. The values index kNomesDasFalhas and the counters of TPlacar, and Sortear
// reaches the four faults of a computer by adding 0 to 3 to fMontagem, so those four must stay
// together and kTiposDeFalha last.
enum TFalha { fServidorParado, fServidorCongelado, fMontagem, fDescida, fSubida, fMotor, kTiposDeFalha };
const char* const kNomesDasFalhas[kTiposDeFalha] = {
    "servidor parado e religado", "servidor congelado (SIGSTOP/SIGCONT)", "corvane morto na montagem",
    "corvane morto na descida",   "corvane morto na subida",              "motor particular morto"};

// Rodada and Computador count from 0, the latter as an index into FPcs. For the two server faults
// Computador is a plain 0 that is not used.
struct TFalhaMarcada {
  TFalha Tipo;
  int Rodada;
  int Computador;
};

// Everything a line of the log should say, with the time since the start.
std::mutex gSaida;
// Steady clock, so a change of the machine's time does not bend the log's times or the bounds of
// the waits.
const Relogio::time_point gInicio = Relogio::now();
// The lock is held for the whole line, as the main thread, the points of sale and the manager all
// write here; the flush keeps the output complete up to the moment if the run is cut short.
template <typename... A>
void Dizer(fmt::format_string<A...> aFormato, A&&... aArgs) {
  const double s = std::chrono::duration<double>(Relogio::now() - gInicio).count();
  std::lock_guard<std::mutex> t(gSaida);
  std::cout << fmt::format("[{:7.1f}] ", s) << fmt::format(aFormato, std::forward<A>(aArgs)...) << std::endl;
}

// Set by SIGINT/SIGTERM: every wait gives up, and the run goes to its end
// (processes stopped, the work folder kept).
std::atomic<bool> gInterrompido{false};
// Runs in signal context, so it does nothing beyond raising the flag that Esperar polls.
void AoInterromper(int) { gInterrompido = true; }

// The condition is tested before the clock, so it gets at least one try whatever the bound, and
// the wait may overrun by one step or by a slow condition. False means either the bound passed or
// the run was interrupted; an exception from the condition goes through to the caller.
bool Esperar(const std::function<bool()>& aCondicao, std::chrono::milliseconds aTeto,
             std::chrono::milliseconds aPasso = 200ms) {
  const auto fim = Relogio::now() + aTeto;
  for (;;) {
    if (aCondicao()) return true;
    if (Relogio::now() > fim || gInterrompido.load()) return false;
    std::this_thread::sleep_for(aPasso);
  }
}

// Reads the whole result in a transaction of its own, so nothing stays open on the connection
// between calls. Values come as text and a null as "<null>", which std::stod and std::stoll reject
// with an exception: callers that convert use coalesce in the query or test for it first.
std::vector<std::vector<std::string>> Linhas(fb::TConexao& aConexao, const std::string& aSql,
                                             const std::vector<std::pair<std::string, fb::TValor>>& aParametros = {}) {
  fb::TTransacao tx(aConexao);
  fb::TComando q(aConexao, &tx, aSql);
  for (const auto& [nome, valor] : aParametros) q.Definir(nome, valor);
  q.Abrir();
  std::vector<std::vector<std::string>> r;
  while (q.Proximo()) {
    std::vector<std::string> linha;
    for (const auto& v : q.Linha()) linha.push_back(v.EhNulo() ? std::string("<null>") : v.ComoTexto());
    r.push_back(std::move(linha));
  }
  tx.Commit();
  return r;
}

// ---- what happened, shared by every thread -----------------------------------

struct TVendaRegistrada {
  // The number as in CAOS1, counted from 1, not an index into FPcs.
  int Computador = 0;
  // A local code names a sale only together with its copy: the check at the end looks up the pair
  // (Copia, Local) in SYNC_SUBIDA_MAPA.
  std::string Copia;           // SYNC_LOCAL_ESTADO.COPIA of the copy it was sold in
  std::int64_t Local = 0;      // VENDAS_MASTER.CODIGO in the copy
  double Total = 0;
  std::int64_t Cliente = 0;
  double Crediario = 0;        // value of its receivable, 0 when none
  bool SemServidor = false;    // sold while the server was away
  bool Ambigua = false;        // the sale call failed but the copy holds it
};

// The scoreboard the threads share. The plain containers and arrays are touched under Trava; the
// single counters and flags are atomic, so they can be polled in waits without taking the lock.
struct TPlacar {
  std::mutex Trava;
  std::vector<TVendaRegistrada> Vendas;                          // guarded by Trava
  // Kept by copy because a computer sells from another copy after a rebuild, and the sums of the
  // one before are gone from its database by then.
  std::map<std::string, std::map<std::string, double>> Deltas;  // copy -> "TABELA|CHAVE|COLUNA" -> sum; Trava
  std::array<int, kTiposDeFalha> Injetadas{};                    // Trava
  std::array<int, kTiposDeFalha> NaFase{};                       // Trava
  std::atomic<int> VendasFalhas{0};   // sale calls that failed and left nothing
  std::atomic<int> Forcadas{0};       // parked transactions the manager forced up
  std::atomic<int> Avisos{0};         // other pendencies seen (warnings for the manager)
  std::atomic<int> TrafegoPassos{0};
  // Lowered before the server is taken away and raised after it is back, so the traffic and the
  // manager do not start calls in between. A call already running may still be caught by the
  // fault.
  std::atomic<bool> ServidorNoAr{true};
  std::atomic<bool> FimDoTrafego{false};
  // Ends the manager's loop, and ends a point of sale that is waiting for a round; one in the
  // middle of a round first finishes it or reaches its own bound.
  std::atomic<bool> Fim{false};
  std::atomic<int> Rajada{0};         // traffic steps to take at once
  std::atomic<int> Rodada{0};         // the round the points of sale may start (1-based)
};

// ---- one store computer --------------------------------------------------------

// The computer and its number in this run (CAOS1, CAOS2, ...).
class TComputador : public ferramentas::TComputadorDaLoja {
 public:
  // The name must be the one Montar registers as a terminal, as the checks match the sales on the
  // server by it.
  TComputador(int aNumero, const std::string& aRaiz, int aPortaMotor, const fb::TParametrosConexao& aLoja,
              const std::string& aExe)
      : TComputadorDaLoja({.Nome = fmt::format("CAOS{}", aNumero),
                           .Raiz = aRaiz,
                           .PortaMotor = aPortaMotor,
                           .Loja = aLoja,
                           .Executavel = aExe}),
        FNumero(aNumero) {}
  int Numero() const { return FNumero; }

 private:
  int FNumero;
};

// ---- the point of sale of one computer -------------------------------------------

std::string TextoUnico(fb::TConexao& c, const std::string& aSql) {
  // First column of the first row, or an empty text when no row came. A null still reads "<null>".
  auto l = Linhas(c, aSql);
  return l.empty() || l[0].empty() ? std::string() : l[0][0];
}

// A point of sale on a thread of its own. In each round it asks for the copy, sells its share,
// waits for the queue to empty, saves the journal's sums, gives the copy back and waits for the
// rebuild. The main thread follows it through the atomic counters and lets it go on by raising
// FPlacar.Rodada.
class TCaixa {
 public:
  TCaixa(TComputador& aPc, TPlacar& aPlacar, std::vector<int> aPorRodada, std::chrono::seconds aTeto)
      : FPc(aPc), FPlacar(aPlacar), FPorRodada(std::move(aPorRodada)), FTeto(aTeto) {}

  // Set to zero by the main thread before it opens the round, so the count covers the current
  // round.
  std::atomic<int> VendidasNaRodada{0};
  // Runs ahead of RodadaFeita by the time of a rebuild; between the two the main thread can kill
  // the program in the middle of its build.
  std::atomic<int> Devolvidas{0};   // rounds whose copy was given back
  std::atomic<int> MontagensAntes{0};  // build lines in the log when the copy was last given back
  std::atomic<int> RodadaFeita{0};  // rounds whose copy was given back and rebuilt
  std::string Erro;                 // why it stopped early; read after join

  // Rounds are 0-based here while FPlacar.Rodada is 1-based: round r may start once Rodada is
  // greater than r. An exception ends this point of sale alone and leaves its reason in Erro,
  // which the main thread's waits look at so they do not sit out their full bound.
  void Rodar() {
    try {
      for (int r = 0; r < int(FPorRodada.size()); ++r) {
        if (!Esperar([&] { return FPlacar.Rodada.load() > r || FPlacar.Fim.load(); }, FTeto)) {
          Erro = fmt::format("a rodada {} nao comecou a tempo", r + 1);
          return;
        }
        // The wait above also succeeds on Fim, so it has to be told apart from a round that
        // opened.
        if (FPlacar.Fim.load()) return;
        Rodada(FPorRodada[std::size_t(r)]);
        RodadaFeita = r + 1;
      }
    } catch (const std::exception& e) {
      Erro = e.what();
      Dizer("{}: o PDV parou: {}", FPc.Nome(), Erro);
    }
  }

 private:
  // Runs aFazer on a connection to the copy, reconnecting while the copy
  // does not answer (its engine killed, the program being restarted).
  template <typename F>
  auto NaCopia(F&& aFazer) {
    // Any exception drops the connection and tries again on a new one until FTeto, so aFazer may
    // run more than once and must bear that. A sale does not go through here for that reason:
    // after a lost answer it could be made twice.
    const auto fim = Relogio::now() + FTeto;
    for (;;) {
      try {
        if (!FConexao || FConexao->Perdida()) FConexao = FPc.ConectarCopia();
        return aFazer(*FConexao);
      } catch (const std::exception& e) {
        FConexao.reset();
        if (Relogio::now() > fim) throw std::runtime_error(FPc.Nome() + ": a copia nao respondeu: " + e.what());
        std::this_thread::sleep_for(500ms);
      }
    }
  }

  // The order of the steps is what makes the final sums possible: the queue must be empty before
  // the deltas are read, and they must be read before the copy is given back, since the rebuild
  // discards them.
  void Rodada(int aVendas) {
    NaCopia([&](fb::TConexao& c) {
      loja::TPdv pdv(c, FPc.Nome());
      pdv.PedirLocal();
      return 0;
    });
    const auto fimArmar = Relogio::now() + FTeto;
    // Each try waits five seconds at most, so a copy whose engine was killed meanwhile is reached
    // again through NaCopia.
    while (!NaCopia([&](fb::TConexao& c) { return loja::TPdv(c, FPc.Nome()).EsperarLocal(5s); })) {
      if (Relogio::now() > fimArmar) throw std::runtime_error("a copia nao foi armada");
    }
    // Read once the copy is armed and stamped on the sales of the round, as the copy is rebuilt
    // only after it is given back below.
    const std::string copia = NaCopia([](fb::TConexao& c) {
      return TextoUnico(c, "select trim(COPIA) from SYNC_LOCAL_ESTADO where ID = 1");
    });
    Dizer("{}: copia armada ({}), vendendo {}", FPc.Nome(), copia, aVendas);
    // Seeding with the copy's identity gives different copies different pauses, between 20 and 250
    // ms, so the computers do not sell in step.
    std::mt19937_64 sorte(std::hash<std::string>{}(copia));
    for (int i = 0; i < aVendas; ++i) {
      Vender(copia);
      ++VendidasNaRodada;
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 250)(sorte)));
    }
    // Everything up before the copy is given back: the journal's deltas are
    // read now, as they are lost with the copy rebuilt afterwards.
    const auto fimSubir = Relogio::now() + FTeto;
    // A parked transaction also has a state other than 'S', so this wait relies on RodarGerente to
    // force it up.
    while (NaCopia([](fb::TConexao& c) {
             return loja::Numero(c, "select count(*) from SYNC_LOCAL_TX where ESTADO <> 'S'");
           }) > 0) {
      if (Relogio::now() > fimSubir) throw std::runtime_error("a fila da copia nao zerou");
      std::this_thread::sleep_for(500ms);
    }
    auto deltas = NaCopia([](fb::TConexao& c) {
      return Linhas(c,
                    "select trim(s.TABELA), trim(s.CHAVE), trim(s.COLUNA), sum(s.DELTA) from SYNC_LOCAL_SOMA s "
                    "join SYNC_LOCAL_TX x on x.ID = s.TX_ID where x.ESTADO = 'S' group by 1, 2, 3");
    });
    {
      // The copy's sums are replaced, not added to, so they stand for its journal as read this
      // once.
      std::lock_guard<std::mutex> t(FPlacar.Trava);
      auto& d = FPlacar.Deltas[copia];
      d.clear();
      for (const auto& l : deltas) d[l[0] + "|" + l[1] + "|" + l[2]] = std::stod(l[3]);
    }
    // Both counts are taken before the copy is given back, because the rebuild may start at once.
    // Taken later, they could already include it, and the wait for one more "(fim)" line would not
    // end.
    const int inicio = FPc.Contar("montar a copia (inicio)");
    const int fim = FPc.Contar("montar a copia (fim)");
    // Stored before Devolvidas goes up: the main thread waits for Devolvidas and then reads this
    // count.
    MontagensAntes = inicio;
    NaCopia([&](fb::TConexao& c) {
      loja::TPdv(c, FPc.Nome()).Devolver();
      return 0;
    });
    // The point of sale leaves the copy: the copy is disarmed only while no
    // other program is attached.
    FConexao.reset();
    ++Devolvidas;
    Dizer("{}: fila zerada, copia devolvida", FPc.Nome());
    // A failed build is tried again later: the copy may take that on top.
    if (!Esperar([&] { return FPc.Contar("montar a copia (fim)") > fim; }, FTeto + kNovaTentativaDaMontagem,
                 500ms))
      throw std::runtime_error("a copia devolvida nao foi refeita");
  }

  // Makes one sale and records it once, also when the answer is lost. A failure starts another try
  // only when the journal shows no new transaction, or when the copy could not be asked.
  void Vender(const std::string& aCopia) {
    const auto fim = Relogio::now() + FTeto;
    for (;;) {
      // Still -1 in the handler means the failure came before the sale was attempted, so there is
      // nothing to look for.
      std::int64_t antes = -1;
      try {
        if (!FConexao || FConexao->Perdida()) FConexao = FPc.ConectarCopia();
        // The mark Conferir compares with: a count above it means that something was committed
        // during the call.
        antes = loja::Numero(*FConexao, "select count(*) from SYNC_LOCAL_TX");
        loja::TPdv pdv(*FConexao, FPc.Nome());
        // Sampled before the call, so a server coming back during the sale does not change how it
        // is counted.
        const bool semServidor = !FPlacar.ServidorNoAr.load();
        // The sequence moves on even when the call fails, so the next try makes the following
        // typical sale and not the same one.
        const auto v = pdv.Vender(loja::VendaTipica(FProxima++));
        TVendaRegistrada r;
        r.Computador = FPc.Numero();
        r.Copia = aCopia;
        r.Local = v.Venda;
        r.Total = v.Total;
        r.SemServidor = semServidor;
        // Runs after the sale was committed. If it throws, the handler below finds the sale
        // through the journal and records it, so it is not sold again.
        Completar(*FConexao, r, v.Receber);
        std::lock_guard<std::mutex> t(FPlacar.Trava);
        FPlacar.Vendas.push_back(r);
        return;
      } catch (const std::exception& e) {
        // After an error the state of the connection is unknown, so both the search below and the
        // next try open a new one.
        FConexao.reset();
        if (Relogio::now() > fim) throw std::runtime_error(std::string("o PDV nao conseguiu vender: ") + e.what());
        // Did the commit reach the copy before the failure? The journal
        // tells: one transaction more than before the call.
        if (antes >= 0) {
          try {
            if (auto r = Conferir(antes, aCopia)) {
              std::lock_guard<std::mutex> t(FPlacar.Trava);
              FPlacar.Vendas.push_back(*r);
              return;
            }
            ++FPlacar.VendasFalhas;
          } catch (const std::exception&) {
            ++FPlacar.VendasFalhas;  // unknown yet: counted as not made; the check below tells
          }
        }
        std::this_thread::sleep_for(500ms);
      }
    }
  }

  // Takes customer and value from the copy's own rows, so the final check compares the server with
  // what was stored and not with what was asked for. With no receivable, aReceber is 0 and
  // Crediario stays 0.
  void Completar(fb::TConexao& c, TVendaRegistrada& r, std::int64_t aReceber) {
    auto l = Linhas(c, "select FKCLIENTE from VENDAS_MASTER where CODIGO = :V", {{"V", fb::TValor(r.Local)}});
    r.Cliente = l.empty() ? 0 : std::stoll(l[0][0]);
    if (aReceber) {
      auto v = Linhas(c, "select VALOR from CRECEBER where CODIGO = :C", {{"C", fb::TValor(aReceber)}});
      r.Crediario = v.empty() ? 0 : std::stod(v[0][0]);
    }
  }

  // Two signs are needed before a failed call counts as a sale: more journal transactions than
  // before it, and a sale of this computer in the copy. The newest by code is taken, as this
  // thread makes the computer's sales one at a time and has recorded the earlier ones.
  std::optional<TVendaRegistrada> Conferir(std::int64_t aAntes, const std::string& aCopia) {
    auto c = FPc.ConectarCopia();
    if (loja::Numero(*c, "select count(*) from SYNC_LOCAL_TX") <= aAntes) return std::nullopt;
    // Codes from 2000000000 up are those made in a copy, so sales brought down from the server are
    // left out.
    auto l = Linhas(*c, "select first 1 CODIGO, TOTAL from VENDAS_MASTER where CODIGO >= 2000000000 and "
                        "upper(trim(COMPUTADOR)) = upper(:N) order by CODIGO desc",
                    {{"N", fb::TValor(FPc.Nome())}});
    if (l.empty()) return std::nullopt;
    TVendaRegistrada r;
    r.Computador = FPc.Numero();
    r.Copia = aCopia;
    r.Local = std::stoll(l[0][0]);
    r.Total = std::stod(l[0][1]);
    // The state before the failed call is not known here, so this is the state at the time of the
    // search; it feeds a count in the table and no guarantee.
    r.SemServidor = !FPlacar.ServidorNoAr.load();
    r.Ambigua = true;
    auto rec = Linhas(*c, "select first 1 CODIGO from CRECEBER where FK_VENDA = :V", {{"V", fb::TValor(r.Local)}});
    Completar(*c, r, rec.empty() ? 0 : std::stoll(rec[0][0]));
    Dizer("{}: a venda {} falhou na resposta mas ficou na copia", FPc.Nome(), r.Local);
    return r;
  }

  TComputador& FPc;
  TPlacar& FPlacar;
  std::vector<int> FPorRodada;
  std::chrono::seconds FTeto;
  // Used by this thread alone. It is reset before the rebuild and after an error, and the next
  // call opens it again.
  std::unique_ptr<fb::TConexao> FConexao;
  std::int64_t FProxima = 0;
};

// ---- the store's traffic and its manager ---------------------------------------------

void RodarTrafego(const fb::TParametrosConexao& aLoja, TPlacar& aPlacar, double aPorSegundo, std::uint64_t aSemente) {
  fb::TConexao c;
  // A server stopped by SIGSTOP keeps its sockets open and does not answer, so without a bound a
  // call caught by the freeze would hold this thread until the server was thawed.
  c.LimiteDeChamada(15s);
  std::unique_ptr<loja::TTrafego> trafego;
  loja::TOpcoesTrafego opcoes;
  opcoes.Semente = aSemente;
  opcoes.PorSegundo = aPorSegundo;
  // The stock check adds up sales and uploaded deltas and nothing else; a stock count by the
  // traffic would move QTD_ATUAL in a way that sum does not know.
  opcoes.Inventario = false;
  // Pause after a step, not a fixed beat: at 3 per second it is 333 ms plus the time of the step
  // itself. main refuses a rate of zero or less, which would break this division.
  const auto intervalo = std::chrono::duration<double>(1.0 / aPorSegundo);
  while (!aPlacar.FimDoTrafego.load()) {
    // The server being away is not an error here: the thread idles and keeps looking at
    // FimDoTrafego, so it can still be joined.
    if (!aPlacar.ServidorNoAr.load()) {
      std::this_thread::sleep_for(200ms);
      continue;
    }
    try {
      if (!c.Conectada() || c.Perdida()) c.Conectar(aLoja);
      // Made on the first connection and kept over later reconnections, so the sequence of the
      // traffic goes on instead of starting again from the seed.
      if (!trafego) trafego = std::make_unique<loja::TTrafego>(c, opcoes);
      trafego->Passo();
      ++aPlacar.TrafegoPassos;
    } catch (const loja::ERecusa&) {
    } catch (const std::exception&) {
      c.Desconectar();
      std::this_thread::sleep_for(500ms);
    }
    // A burst skips the pause. A refused or failed step uses up one of the burst too, so the burst
    // comes to an end whatever the steps do.
    if (aPlacar.Rajada.load() > 0) {
      --aPlacar.Rajada;
      continue;
    }
    std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(intervalo));
  }
}

// Forces up every parked transaction: the sales of this run are all good
// sales, so a manager who looks at them lets them through.
void RodarGerente(const fb::TParametrosConexao& aLoja, TPlacar& aPlacar) {
  fb::TConexao c;
  c.LimiteDeChamada(15s);
  // Warnings stay in the list from one pass to the next; remembering their codes makes each count
  // once.
  std::set<std::int64_t> vistos;
  while (!aPlacar.Fim.load()) {
    std::this_thread::sleep_for(1s);
    if (!aPlacar.ServidorNoAr.load()) continue;
    try {
      if (!c.Conectada() || c.Perdida()) c.Conectar(aLoja);
      loja::TGerente gerente(c, "caos");
      for (const auto& p : gerente.Listar()) {
        // Type 'E' is a parked transaction and needs a decision; the other types are counted and
        // left as they are.
        if (p.Tipo != "E") {
          if (vistos.insert(p.Codigo).second) ++aPlacar.Avisos;
          continue;
        }
        // Counted only when the call reports success, so one that was not resolved is met again at
        // the next pass, a second later.
        if (gerente.Resolver(p.Codigo, true)) {
          ++aPlacar.Forcadas;
          Dizer("gerente: transacao {} de {} forcada ({})", p.Uuid, p.Computador, p.Detalhe.substr(0, 160));
        }
      }
    } catch (const std::exception&) {
      c.Desconectar();
    }
  }
}

// ---- the comparison of a copy with the server ---------------------------------------

struct TComparacao {
  int Tabelas = 0;
  // Rows read from the server; extra rows of the copy add to Diferentes but not here.
  std::int64_t Linhas = 0;
  int Diferentes = 0;              // rows that differ, are missing or are extra
  // At most six, for the report; Chaves holds all the differences.
  std::vector<std::string> Exemplos;
  // The key text goes unchanged into a search on SYNC_LOG.CHAVE, so it must join its parts just as
  // that column does.
  std::vector<std::pair<std::string, std::string>> Chaves;  // (table, key text) of differences
};

// Empty when the table does not exist in that database, which is how Comparar tells that there is
// nothing to compare.
std::vector<std::string> ColunasComparaveis(fb::TConexao& c, const std::string& aTabela) {
  // Blobs are left out (photos, texts the copy may trim); everything else counts.
  auto l = Linhas(c,
                  "select trim(rf.RDB$FIELD_NAME) from RDB$RELATION_FIELDS rf join RDB$FIELDS f on "
                  "f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE where rf.RDB$RELATION_NAME = :T and f.RDB$FIELD_TYPE <> 261 "
                  "order by rf.RDB$FIELD_POSITION",
                  {{"T", fb::TValor(aTabela)}});
  std::vector<std::string> r;
  for (auto& x : l) r.push_back(x[0]);
  return r;
}

// Gives the rows as key text to row text, so two databases can be compared by key whatever order
// the rows came in. Columns are joined in the order of aColunas, so both sides must be read with
// the same list.
std::map<std::string, std::string> LinhasDaTabela(fb::TConexao& c, const std::string& aTabela,
                                                  const std::vector<std::string>& aColunas,
                                                  const std::vector<std::string>& aChave, const std::string& aFiltro) {
  std::string sql = "select ";
  for (std::size_t i = 0; i < aColunas.size(); ++i) sql += (i ? ", " : "") + Aspas(aColunas[i]);
  sql += " from " + Aspas(aTabela);
  if (!aFiltro.empty()) sql += " where " + aFiltro;
  auto linhas = Linhas(c, sql);
  std::vector<std::size_t> posChave;
  // A key column that is not among the compared ones gets the position one past the end; the
  // length test further down turns it into an empty part of the key.
  for (const auto& k : aChave)
    posChave.push_back(std::size_t(std::find(aColunas.begin(), aColunas.end(), k) - aColunas.begin()));
  std::map<std::string, std::string> r;
  for (auto& l : linhas) {
    std::string chave, texto;
    for (std::size_t i = 0; i < l.size(); ++i) texto += (i ? "|" : "") + l[i];
    // Without a primary key the row is its own key: a changed row then shows as one missing and
    // one extra, and equal rows count as one.
    if (posChave.empty()) {
      chave = texto;
    } else {
      for (std::size_t j = 0; j < posChave.size(); ++j) {
        // The separator keeps keys apart that would read alike when joined: 1 and 12 against 11
        // and 2.
        if (j) chave += '\x1f';
        chave += posChave[j] < l.size() ? l[posChave[j]] : std::string();
      }
    }
    r[chave] = texto;
  }
  return r;
}

// The tables the copy carries row for row (rules and registers), compared
// column by column over the columns both sides have, minus those the
// catalogue leaves out. Balances are synthesized and documents follow their
// own filters; the sales checks cover those.
TComparacao Comparar(fb::TConexao& aServidor, fb::TConexao& aCopia) {
  TComparacao r;
  for (const auto& t : CatalogoBase) {
    // Only rules and registers are copied row for row, so a difference in another class would
    // prove nothing.
    if (t.Classe != ccRegra && t.Classe != ccCadastro) continue;
    const auto noServidor = ColunasComparaveis(aServidor, t.Nome);
    const auto naCopia = ColunasComparaveis(aCopia, t.Nome);
    if (noServidor.empty() || naCopia.empty()) continue;
    // The exclusion list has commas at both ends, so a name is looked for with its commas; without
    // them PR would also match inside PR_VENDA.
    std::vector<std::string> colunas;
    for (const auto& col : noServidor)
      if (std::find(naCopia.begin(), naCopia.end(), col) != naCopia.end() &&
          t.Excluir.find("," + col + ",") == std::string::npos)
        colunas.push_back(col);
    if (colunas.empty()) continue;
    // The server's key serves both sides, so a row gets the same key text wherever it is read.
    const auto chave = loja::ChavePrimaria(aServidor, t.Nome);
    // The two sides are read one after the other in separate transactions. While the traffic runs
    // they may differ for that alone, so the result counts only once the server has gone quiet.
    const auto a = LinhasDaTabela(aServidor, t.Nome, colunas, chave, t.Filtro);
    const auto b = LinhasDaTabela(aCopia, t.Nome, colunas, chave, t.Filtro);
    ++r.Tabelas;
    r.Linhas += std::int64_t(a.size());
    // Counts the difference and keeps its key in full, with a short form for the report in which
    // the unprintable separator reads as a slash.
    auto diferente = [&](const std::string& k, const std::string& como) {
      ++r.Diferentes;
      std::string mostrada = k;
      std::replace(mostrada.begin(), mostrada.end(), '\x1f', '/');
      if (r.Exemplos.size() < 6) r.Exemplos.push_back(t.Nome + " " + mostrada.substr(0, 60) + ": " + como);
      r.Chaves.emplace_back(t.Nome, k);
    };
    // This pass finds missing and changed rows; the one after it finds rows that only the copy
    // has.
    for (const auto& [k, v] : a) {
      auto i = b.find(k);
      if (i == b.end()) diferente(k, "falta na copia");
      else if (i->second != v) diferente(k, "servidor [" + v.substr(0, 80) + "] copia [" + i->second.substr(0, 80) + "]");
    }
    for (const auto& [k, v] : b)
      if (!a.count(k)) diferente(k, "sobra na copia");
  }
  return r;
}

// ---- the run ---------------------------------------------------------------------

class TCaos {
 public:
  // FSorte is seeded from FOpcoes, not from the argument, which was moved from; this needs FOpcoes
  // to stay declared before FSorte.
  explicit TCaos(TOpcoes aOpcoes) : FOpcoes(std::move(aOpcoes)), FSorte(FOpcoes.Semente) {}
  int Rodar();

 private:
  void Montar();
  void Sortear();
  void Injetar(const TFalhaMarcada& aFalha, int aMontagensAntes = 0);
  // aNaFase tells whether the fault fell in the phase it was meant for. The table shows both
  // counts, so a run whose kills missed their phases can be seen.
  void Marcar(TFalha aTipo, bool aNaFase) {
    std::lock_guard<std::mutex> t(FPlacar.Trava);
    ++FPlacar.Injetadas[aTipo];
    if (aNaFase) ++FPlacar.NaFase[aTipo];
  }
  bool EsperarEspelhos(std::chrono::seconds aTeto);
  void DerrubarServidor(TFalha aTipo);
  void VoltarServidor();
  void Reviver(TComputador& aPc);
  int Conferir(double aSegundosAssentar, bool aAssentou);
  // Both ends are included. The generator has no lock, so draws belong to the main thread; adding,
  // removing or reordering one changes what a given seed produces afterwards.
  int Sortear(int aDe, int aAte) { return std::uniform_int_distribution<int>(aDe, aAte)(FSorte); }

  TOpcoes FOpcoes;
  std::mt19937_64 FSorte;
  std::string FRaiz;
  std::unique_ptr<ferramentas::TServidorFirebird> FServidor;
  ferramentas::TBancoTemporario FBanco;
  fb::TParametrosConexao FLoja;
  std::vector<std::unique_ptr<TComputador>> FPcs;
  std::vector<std::unique_ptr<TCaixa>> FCaixas;
  std::vector<TFalhaMarcada> FFalhas;
  int FRodadas = 1;
  std::map<int, int> FMontagensVistas;  // computer -> build lines seen at its last kill in a build
  TPlacar FPlacar;
  // Tells VoltarServidor whether the server needs SIGCONT or a new start: a frozen process still
  // exists, so it must not be started again.
  bool FCongelado = false;
  std::int64_t FVendaInicial = 0;  // greatest VENDAS_MASTER.CODIGO before the run
  // Taken before the traffic starts; products made later have no entry and stay out of the stock
  // check.
  std::map<std::int64_t, double> FEstoqueInicial;
  // Checked at the end of each round, so a round under way is held by its own waits and not by
  // this deadline.
  Relogio::time_point FPrazo;
};

// Builds the server, the store and the terminals, then takes the starting figures, and only then
// creates the computers. The figures must come before the traffic and the points of sale start, or
// the first sales would fall outside the checks.
void TCaos::Montar() {
  FRaiz = FOpcoes.Pasta.empty() ? plataforma::CriarPastaTemporaria("caos_") : FOpcoes.Pasta;
  // Paths are made by appending to FRaiz, so it has to end in a slash.
  if (FRaiz.back() != '/') FRaiz += '/';
  plataforma::CriarPastas(FRaiz);
  ferramentas::TOpcoesServidor os;
  os.Raiz = FRaiz + "servidor/";
  FServidor = std::make_unique<ferramentas::TServidorFirebird>(os);
  FServidor->Iniciar();
  FBanco = FServidor->CriarBanco("loja");
  FLoja = FBanco.Parametros();
  {
    fb::TConexao c;
    c.Conectar(FLoja);
    loja::TOpcoesLoja opcoes;
    opcoes.Semente = FOpcoes.Semente;
    loja::CriarLoja(c, opcoes);
    for (int i = 1; i <= FOpcoes.Computadores; ++i) {
      loja::TTerminal t;
      t.Nome = fmt::format("CAOS{}", i);
      t.Serie = std::to_string(10 + i);
      loja::RegistrarTerminal(c, t);
    }
    // Zero in a store without sales, so "CODIGO greater than this" then covers all of them.
    FVendaInicial = loja::Numero(c, "select coalesce(max(CODIGO), 0) from VENDAS_MASTER");
    for (auto& l : Linhas(c, "select CODIGO, coalesce(QTD_ATUAL, 0) from PRODUTO"))
      FEstoqueInicial[std::stoll(l[0])] = std::stod(l[1]);
  }
  Dizer("loja em 127.0.0.1/{}:{}", FServidor->Porta(), FBanco.Caminho());
  std::set<int> portas{FServidor->Porta()};
  for (int i = 1; i <= FOpcoes.Computadores; ++i)
    FPcs.push_back(std::make_unique<TComputador>(i, FRaiz, ferramentas::PortaParaMotor(FSorte, portas), FLoja, FOpcoes.Corvane));
}

// Rounds: in each, the server goes away once (stopped or frozen) and every
// point of sale sells its share. The other faults fall on random rounds and
// computers, each at the phase it belongs to.
void TCaos::Sortear() {
  // A quarter of the faults gives the rounds, with at least five sales per round where possible.
  // Then two rounds are the least when two or more faults were asked for. Defaults: 6 / 4 is 1,
  // raised to 2, leaving 4 other faults, one of each kind. With 200 sales and 50 faults: 12 rounds
  // and 38 others. The inner max keeps the clamp's upper bound from falling below its lower one.
  FRodadas = std::clamp(FOpcoes.Falhas / 4, 1, std::max(1, FOpcoes.Vendas / 5));
  FRodadas = std::max(FRodadas, std::min(2, FOpcoes.Falhas));
  FRodadas = std::max(FRodadas, 1);
  const int outras = std::max(0, FOpcoes.Falhas - FRodadas);
  // Exactly one server fault per round; Rodar looks it up without testing for its absence.
  for (int r = 0; r < FRodadas; ++r)
    FFalhas.push_back({Sortear(0, 1) ? fServidorCongelado : fServidorParado, r, 0});
  // Each kind of the computer's faults at least once when there is room.
  for (int i = 0; i < outras; ++i) {
    // The first four take the kinds in order, and from the fifth on the kind is drawn.
    const TFalha tipo = i < 4 ? TFalha(fMontagem + i) : TFalha(fMontagem + Sortear(0, 3));
    FFalhas.push_back({tipo, Sortear(0, FRodadas - 1), Sortear(0, FOpcoes.Computadores - 1)});
  }
  Dizer("{} rodada(s), {} falha(s) sorteadas com a semente {}", FRodadas, FFalhas.size(), FOpcoes.Semente);
}

// Brings back a computer whose program has died, so a wait does not fail over that alone. It stops
// at the first computer not ready, so a dead one further on is restarted in a later pass. Every
// computer has to be ready in the same pass.
bool TCaos::EsperarEspelhos(std::chrono::seconds aTeto) {
  return Esperar(
      [&] {
        for (auto& pc : FPcs) {
          if (!pc->Vivo()) Reviver(*pc);
          if (!pc->Espelho() || !pc->EmDia()) return false;
        }
        return true;
      },
      aTeto, 500ms);
}

void TCaos::Reviver(TComputador& aPc) {
  Dizer("{}: o corvane nao esta rodando; religado", aPc.Nome());
  aPc.Iniciar();
}

void TCaos::DerrubarServidor(TFalha aTipo) {
  // Goes down before the server does, so the other threads stop starting calls on it. The two
  // faults then look different to a client: a stopped server breaks its connections, a frozen one
  // leaves them silent.
  FPlacar.ServidorNoAr = false;
  if (aTipo == fServidorCongelado) {
    ::kill(FServidor->Pid(), SIGSTOP);
    FCongelado = true;
    Dizer("servidor congelado (SIGSTOP, pid {})", FServidor->Pid());
  } else {
    FServidor->Parar();
    Dizer("servidor parado");
  }
  Marcar(aTipo, true);
}

// May be called when the server is already up: it then only raises the flag. The flag goes up
// last, when the server can take connections again.
void TCaos::VoltarServidor() {
  if (FCongelado) {
    ::kill(FServidor->Pid(), SIGCONT);
    FCongelado = false;
    Dizer("servidor descongelado (SIGCONT)");
  } else if (!FServidor->Rodando()) {
    FServidor->Iniciar();
    Dizer("servidor de volta");
  }
  FPlacar.ServidorNoAr = true;
}

// A fault of a computer, at the phase it belongs to. A phase that does not
// come within its bound still gets the kill, counted as outside the phase.
void TCaos::Injetar(const TFalhaMarcada& aFalha, int aMontagensAntes) {
  // Each case waits for a sign of its phase, adds a short random delay so that the kill falls at a
  // different point each time, kills, and restarts the program. The engine case leaves the program
  // running.
  TComputador& pc = *FPcs[std::size_t(aFalha.Computador)];
  bool naFase = false;
  switch (aFalha.Tipo) {
    case fMontagem: {
      // A build after aMontagensAntes build lines (a new program, a copy
      // just given back, or the build a kill before this one left to do):
      // the kill falls between its first line and its end.
      int& visto = FMontagensVistas[aFalha.Computador];
      // The later of two marks: the lines the caller counted and those seen at this computer's
      // last kill in a build. Without the second, a line left by a build already killed would pass
      // for a new one.
      const int antes = std::max(aMontagensAntes, visto);
      if (Esperar([&] { return pc.Contar("montar a copia (inicio)") > antes; }, 240s, 50ms)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(Sortear(0, 1500)));
        // The last build line still being a start shows that the build had not finished when the
        // delay ended.
        naFase = pc.UltimaCom("montar a copia (").find("(inicio)") != std::string::npos;
      }
      pc.Matar();
      // Read between the kill and the restart, so the build that the new process makes counts as
      // new for the next fault of this kind.
      visto = pc.Contar("montar a copia (inicio)");
      pc.Iniciar();
      break;
    }
    case fDescida: {
      // A burst of the store's traffic; the kill once the copy's status
      // shows a download applying it.
      auto antes = pc.Estado();
      // With no status published yet the reference is an empty moment, so the first one with a
      // time counts as a download.
      const auto atualizada = antes ? antes->Estado.AtualizadaEm : TMomento{};
      // Eighty traffic steps without pauses, to give the download something to apply during the
      // wait.
      FPlacar.Rajada = 80;
      naFase = Esperar(
          [&] {
            auto e = pc.Estado();
            return e && e->Estado.AtualizadaEm != atualizada;
          },
          30s, 20ms);
      std::this_thread::sleep_for(std::chrono::milliseconds(Sortear(0, 300)));
      pc.Matar();
      pc.Iniciar();
      break;
    }
    case fSubida: {
      // Counted before the wait, so upload lines already in the log do not count as the phase.
      const int antes = pc.Contar("subir a transacao");
      naFase = Esperar([&] { return pc.Contar("subir a transacao") > antes; }, 120s, 20ms);
      std::this_thread::sleep_for(std::chrono::milliseconds(Sortear(0, 120)));
      pc.Matar();
      pc.Iniciar();
      break;
    }
    case fMotor:
      // A second kill in a row waits for the engine to be started again.
      naFase = Esperar([&] { return pc.MatarMotor() > 0; }, 60s, 200ms);
      break;
    default:
      break;
  }
  Dizer("{}: {}{}", pc.Nome(), kNomesDasFalhas[aFalha.Tipo], naFase ? "" : " (fora da fase)");
  Marcar(aFalha.Tipo, naFase);
}

// Runs the whole test: builds the environment, starts the threads, drives the rounds, brings the
// server back, lets the copies settle, checks and cleans up. A problem during the rounds sets
// parou instead of returning, so the threads are still joined, the checks still print their table
// and the result is 1.
int TCaos::Rodar() {
  try {
    Montar();
  } catch (const std::exception& e) {
    std::cerr << "caos: o ambiente nao subiu: " << e.what() << "\n";
    return 3;
  }
  // The limit starts after Montar, so building the store does not use up the run's time.
  FPrazo = Relogio::now() + std::chrono::seconds(FOpcoes.LimiteS);
  Sortear();
  // Sales per round per computer: the whole share spread over the rounds.
  std::vector<int> porRodada(std::size_t(FRodadas), FOpcoes.Vendas / FRodadas);
  // The first rounds take the remainder: 200 sales in 12 rounds are 16 each with 8 left over, so
  // eight rounds get 17.
  for (int i = 0; i < FOpcoes.Vendas % FRodadas; ++i) ++porRodada[std::size_t(i)];
  // Bound of a single wait: a third of the limit, and never under 300 seconds; 500 with the
  // default limit.
  const auto teto = std::chrono::seconds(std::max(300, FOpcoes.LimiteS / 3));
  for (auto& pc : FPcs) FCaixas.push_back(std::make_unique<TCaixa>(*pc, FPlacar, porRodada, teto));

  std::thread trafego(RodarTrafego, FLoja, std::ref(FPlacar), FOpcoes.Trafego, FOpcoes.Semente);
  std::thread gerente(RodarGerente, FLoja, std::ref(FPlacar));
  std::vector<std::thread> caixas;
  // The lambda refers to the element of FCaixas, so that vector must not change while the threads
  // run.
  for (auto& c : FCaixas) caixas.emplace_back([&c] { c->Rodar(); });

  std::string parou;
  for (auto& pc : FPcs) pc->Iniciar();
  try {
    for (int r = 0; r < FRodadas && parou.empty(); ++r) {
      auto daRodada = [&](TFalha aTipo) {
        std::vector<TFalhaMarcada> v;
        for (const auto& f : FFalhas)
          if (f.Rodada == r && f.Tipo == aTipo) v.push_back(f);
        return v;
      };
      Dizer("rodada {} de {}", r + 1, FRodadas);
      // The first round's builds are the first copies; later rounds' follow
      // the copies given back at the end of the round before.
      if (r == 0)
        for (const auto& f : daRodada(fMontagem)) Injetar(f);
      if (!EsperarEspelhos(std::chrono::duration_cast<std::chrono::seconds>(teto))) {
        parou = "as copias nao ficaram em dia para a rodada";
        break;
      }
      // Download faults need copies that are up to date and a server that answers, so they come
      // after the first wait and before the server goes. The second wait brings the killed
      // computers back to a state they can sell from.
      for (const auto& f : daRodada(fDescida)) Injetar(f);
      if (!EsperarEspelhos(std::chrono::duration_cast<std::chrono::seconds>(teto))) {
        parou = "as copias nao voltaram a ficar em dia depois da descida";
        break;
      }
      // Not tested against end(), as Sortear gives every round one server fault.
      const auto servidor = std::find_if(FFalhas.begin(), FFalhas.end(), [&](const TFalhaMarcada& f) {
        return f.Rodada == r && (f.Tipo == fServidorParado || f.Tipo == fServidorCongelado);
      });
      DerrubarServidor(servidor->Tipo);
      // The counters are cleared before the round opens; the other way round, a first sale could
      // be wiped out and the half not seen.
      for (auto& c : FCaixas) c->VendidasNaRodada = 0;
      FPlacar.Rodada = r + 1;
      // Half of the round's sales without the server; engines die meanwhile.
      const auto metade = std::max(1, porRodada[std::size_t(r)] / 2);
      // Engine faults wait until their computer has made a sale in this round, so the engine dies
      // under a copy in use. The list is used from its end, one fault at a time.
      auto motores = daRodada(fMotor);
      const bool vendeu = Esperar(
          [&] {
            for (auto& c : FCaixas) {
              if (!motores.empty() && c->VendidasNaRodada.load() >= 1 &&
                  c.get() == FCaixas[std::size_t(motores.back().Computador)].get()) {
                Injetar(motores.back());
                motores.pop_back();
              }
            }
            // A point of sale no longer holds the wait when it has sold half, finished the round
            // or stopped with an error.
            for (auto& c : FCaixas)
              if (c->VendidasNaRodada.load() < metade && c->RodadaFeita.load() <= r && c->Erro.empty()) return false;
            return true;
          },
          teto, 100ms);
      // Engine faults whose moment did not come are still injected, before the server returns.
      for (const auto& f : motores) Injetar(f);
      VoltarServidor();
      if (!vendeu) Dizer("aviso: os PDVs nao venderam a metade da rodada a tempo");
      // The sales made offline start going up once the server is back, which is the moment an
      // upload can be hit.
      for (const auto& f : daRodada(fSubida)) Injetar(f);
      // The next round's build faults are injected here because the rebuild they aim at starts
      // when this round's copy is given back. By the time the next round began, that build would
      // be over.
      if (r + 1 < FRodadas) {
        for (auto& f : FFalhas) {
          if (f.Rodada != r + 1 || f.Tipo != fMontagem) continue;
          auto& caixa = *FCaixas[std::size_t(f.Computador)];
          if (Esperar([&] { return caixa.Devolvidas.load() > r || !caixa.Erro.empty(); }, teto, 200ms) &&
              caixa.Erro.empty())
            Injetar(f, caixa.MontagensAntes.load());
        }
      }
      for (std::size_t i = 0; i < FCaixas.size(); ++i) {
        // The extra time covers a rebuild that failed and is tried again later, the same allowance
        // the point of sale gives itself.
        if (!Esperar([&] { return FCaixas[i]->RodadaFeita.load() > r || !FCaixas[i]->Erro.empty(); },
                     teto + kNovaTentativaDaMontagem, 200ms) ||
            !FCaixas[i]->Erro.empty()) {
          parou = fmt::format("o PDV de {} nao terminou a rodada {}: {}", FPcs[i]->Nome(), r + 1, FCaixas[i]->Erro);
          Dizer("{}\n{}", parou, FPcs[i]->UltimasLinhas(15));
          break;
        }
      }
      // A reason set here replaces an earlier one, and an interruption replaces both.
      if (Relogio::now() > FPrazo) parou = "o teto de tempo passou";
      if (gInterrompido.load()) parou = "interrompido";
    }
  } catch (const std::exception& e) {
    parou = e.what();
  }
  // Also needed after an exception: the points of sale must reach the server to empty their
  // queues, and the checks read it.
  if (FCongelado || !FServidor->Rodando()) VoltarServidor();
  FPlacar.Fim = true;
  for (auto& t : caixas) t.join();

  // Everything back; the copies settle with the traffic stopped.
  FPlacar.FimDoTrafego = true;
  // The traffic must have ended before the copies are compared, or the server would go on changing
  // under the comparison.
  trafego.join();
  const auto assentar = Relogio::now();
  bool assentou = false;
  if (parou.empty()) {
    Dizer("tudo de volta; esperando as copias assentarem");
    // Being up to date by the copy's own status is not enough: the wait ends when the rows are
    // equal as well. A failed connection counts as not settled yet, and running out of time is not
    // final, as Conferir compares once more.
    assentou = Esperar(
        [&] {
          for (auto& pc : FPcs) {
            if (!pc->Vivo()) Reviver(*pc);
            if (!pc->Espelho() || !pc->EmDia()) return false;
          }
          try {
            fb::TConexao s;
            s.Conectar(FLoja);
            for (auto& pc : FPcs) {
              auto c = pc->ConectarCopia();
              if (Comparar(s, *c).Diferentes > 0) return false;
            }
            return true;
          } catch (const std::exception&) {
            return false;
          }
        },
        std::chrono::seconds(std::max(240, FOpcoes.LimiteS / 4)), 2s);
  }
  const double segundos = std::chrono::duration<double>(Relogio::now() - assentar).count();
  FPlacar.Fim = true;
  gerente.join();
  // Starts as a failure, so an exception in the checks cannot pass for success.
  int r = 1;
  try {
    r = Conferir(segundos, assentou);
  } catch (const std::exception& e) {
    std::cout << "caos: a conferencia falhou: " << e.what() << "\n";
  }
  if (!parou.empty()) {
    std::cout << "caos: a rodada parou antes do fim: " << parou << "\n";
    r = 1;
  }
  // The programs stop first; then any engine still running is killed.
  for (auto& pc : FPcs) pc->Parar();
  for (auto& pc : FPcs) pc->MatarMotor();
  // The folder goes only after a full success, as its logs and databases are what explains a
  // failure. The database goes first, then its server, then the folder that holds the server's
  // files.
  if (r == 0 && !FOpcoes.Manter) {
    FBanco.Apagar();
    FServidor.reset();
    plataforma::ApagarPasta(FRaiz);
  } else {
    std::cout << "caos: pasta de trabalho mantida em " << FRaiz << "\n";
  }
  return r;
}

// ---- the checks and the table -----------------------------------------------------

int TCaos::Conferir(double aSegundosAssentar, bool aAssentou) {
  // Collects every violation instead of stopping at the first, so one run shows the whole picture.
  // The sales and sums recorded by the points of sale are the expectation, and the server's tables
  // are what is compared with them.
  std::vector<std::string> violacoes;
  fb::TConexao s;
  s.Conectar(FLoja);
  std::vector<TVendaRegistrada> vendas;
  std::map<std::string, std::map<std::string, double>> deltas;
  {
    std::lock_guard<std::mutex> t(FPlacar.Trava);
    vendas = FPlacar.Vendas;
    deltas = FPlacar.Deltas;
  }

  // Sales: each sale of the copies is on the server once, with its total.
  std::map<std::pair<std::string, std::int64_t>, std::vector<std::int64_t>> mapa;
  // Maps copy and local code to the codes the server gave; a list, so a second entry for the same
  // sale does not overwrite the first.
  for (auto& l : Linhas(s, "select trim(COPIA), CODIGO_LOCAL, CODIGO_SERVIDOR from SYNC_SUBIDA_MAPA where TABELA = "
                           "'VENDAS_MASTER'"))
    mapa[{l[0], std::stoll(l[1])}].push_back(std::stoll(l[2]));
  // Holds the traffic's sales too: they are above the starting code as well, but carry other
  // computer names.
  std::map<std::int64_t, std::pair<std::string, double>> noServidor;  // code -> (computer, total)
  for (auto& l : Linhas(s, "select CODIGO, upper(trim(COMPUTADOR)), TOTAL from VENDAS_MASTER where CODIGO > :C",
                        {{"C", fb::TValor(FVendaInicial)}}))
    noServidor[std::stoll(l[0])] = {l[1], std::stod(l[2])};
  int subidas = 0, perdidas = 0, duplicadas = 0, semServidor = 0, ambiguas = 0;
  std::map<int, int> doComputador;
  for (const auto& v : vendas) {
    if (v.SemServidor) ++semServidor;
    if (v.Ambigua) ++ambiguas;
    ++doComputador[v.Computador];
    auto i = mapa.find({v.Copia, v.Local});
    // A sale is lost when the map has no entry for it, and also when the entry points at a code
    // the server does not hold.
    if (i == mapa.end() || i->second.empty() || !noServidor.count(i->second[0])) {
      ++perdidas;
      violacoes.push_back(fmt::format("venda {} da copia {} (CAOS{}) nao esta no servidor", v.Local, v.Copia,
                                      v.Computador));
      continue;
    }
    ++subidas;
    const auto& [comp, total] = noServidor[i->second[0]];
    // Totals are compared to half a cent, as both were read as text into doubles.
    if (std::fabs(total - v.Total) > 0.005 || comp != fmt::format("CAOS{}", v.Computador))
      violacoes.push_back(fmt::format("venda {} da copia {} subiu como {} com total {:.2f} de {} (feita: {:.2f})",
                                      v.Local, v.Copia, i->second[0], total, comp, v.Total));
  }
  // Duplicates are found by count per computer name and not through the map, so a second row that
  // the map does not mention still shows. Fewer sales than made is not reported here, as the loop
  // above names the missing ones.
  for (int i = 1; i <= FOpcoes.Computadores; ++i) {
    const std::string nome = fmt::format("CAOS{}", i);
    int noServ = 0;
    for (const auto& [codigo, x] : noServidor)
      if (x.first == nome) ++noServ;
    if (noServ > doComputador[i]) {
      duplicadas += noServ - doComputador[i];
      violacoes.push_back(fmt::format("{}: {} venda(s) no servidor para {} feitas", nome, noServ, doComputador[i]));
    }
  }
  if (auto n = loja::Numero(s, "select count(*) from (select UUID from SYNC_SUBIDA group by UUID having count(*) > 1)"))
    violacoes.push_back(fmt::format("{} transacao(oes) registradas mais de uma vez em SYNC_SUBIDA", n));

  // Stock: the server's own sales plus every uploaded delta.
  std::map<std::int64_t, double> vendidoNoServidor;
  // Sales present in the map are excluded because their stock moves are already in the uploaded
  // deltas; counted here as well, they would be taken off twice.
  for (auto& l : Linhas(s,
                        "select d.FKPRODUTO, sum(d.QTD) from VENDAS_DETALHE d join VENDAS_MASTER m on m.CODIGO = "
                        "d.FKVENDA where m.CODIGO > :C and not exists (select 1 from SYNC_SUBIDA_MAPA p where "
                        "p.TABELA = 'VENDAS_MASTER' and p.CODIGO_SERVIDOR = m.CODIGO) group by 1",
                        {{"C", fb::TValor(FVendaInicial)}}))
    vendidoNoServidor[std::stoll(l[0])] = std::stod(l[1]);
  std::map<std::int64_t, double> subiu;
  for (const auto& [copia, d] : deltas)
    for (const auto& [chave, delta] : d) {
      // Cut at the first and the last bar, so a bar inside the key would stay in it:
      // PRODUTO|11|QTD_ATUAL gives PRODUTO, 11 and QTD_ATUAL.
      const auto p1 = chave.find('|'), p2 = chave.rfind('|');
      const std::string tabela = chave.substr(0, p1), k = chave.substr(p1 + 1, p2 - p1 - 1),
                        coluna = chave.substr(p2 + 1);
      if (tabela == "PRODUTO" && coluna == "QTD_ATUAL") subiu[std::stoll(k)] += delta;
    }
  int produtos = 0;
  for (auto& l : Linhas(s, "select CODIGO, coalesce(QTD_ATUAL, 0) from PRODUTO")) {
    const auto p = std::stoll(l[0]);
    auto i = FEstoqueInicial.find(p);
    if (i == FEstoqueInicial.end()) continue;  // made by the traffic
    ++produtos;
    // Deltas are signed, so they are added: 100 at the start, 4 sold on the server and a delta of
    // -3 give 93. A product without sales or deltas reads as zero in both maps.
    const double esperado = i->second - vendidoNoServidor[p] + subiu[p];
    if (std::fabs(esperado - std::stod(l[1])) > 0.0005)
      violacoes.push_back(fmt::format("estoque do produto {}: {} no servidor, esperado {:.3f} (inicial {:.3f}, "
                                      "vendas do servidor {:.3f}, deltas subidos {:.3f})",
                                      p, l[1], esperado, i->second, vendidoNoServidor[p], subiu[p]));
  }
  // The offline sales' own stock moves are what the journals uploaded.
  {
    // Compares the journals with the items of the sales that went up. A sale of 3 leaves a delta
    // of -3, so the two must add up to zero.
    std::map<std::int64_t, double> itens;
    for (auto& l : Linhas(s,
                          "select d.FKPRODUTO, sum(d.QTD) from VENDAS_DETALHE d join SYNC_SUBIDA_MAPA p on p.TABELA = "
                          "'VENDAS_MASTER' and p.CODIGO_SERVIDOR = d.FKVENDA group by 1"))
      itens[std::stoll(l[0])] = std::stod(l[1]);
    for (const auto& [p, q] : subiu)
      if (std::fabs(q + itens[p]) > 0.0005)
        violacoes.push_back(fmt::format("produto {}: deltas subidos {:.3f}, itens das vendas subidas {:.3f}", p, q,
                                        itens[p]));
  }

  // Customer balances: the receivables that went up are those the copies
  // made, once each, with their values.
  std::map<std::int64_t, std::pair<int, double>> esperado, achado;
  // Sums by customer, with the count beside the value, so two errors that cancel out in money
  // still show in the number of receivables.
  for (const auto& v : vendas)
    if (v.Crediario > 0) {
      ++esperado[v.Cliente].first;
      esperado[v.Cliente].second += v.Crediario;
    }
  for (auto& l : Linhas(s, "select r.FKCLIENTE, count(*), sum(r.VALOR) from CRECEBER r join SYNC_SUBIDA_MAPA p on "
                           "p.TABELA = 'CRECEBER' and p.CODIGO_SERVIDOR = r.CODIGO group by 1"))
    achado[std::stoll(l[0])] = {std::stoi(l[1]), std::stod(l[2])};
  // Customers of both sides are joined, so a receivable on the server that no copy made is caught,
  // not just a missing one.
  std::set<std::int64_t> todosClientes;
  for (const auto& [cliente, x] : esperado) todosClientes.insert(cliente);
  for (const auto& [cliente, x] : achado) todosClientes.insert(cliente);
  const int clientes = int(todosClientes.size());
  for (const auto cliente : todosClientes) {
    const auto e = esperado[cliente], a = achado[cliente];
    if (e.first != a.first || std::fabs(e.second - a.second) > 0.005)
      violacoes.push_back(fmt::format("crediario do cliente {}: {} titulo(s) de {:.2f} subidos, feitos {} de {:.2f}",
                                      cliente, a.first, a.second, e.first, e.second));
  }

  // Pendencies: none twice.
  if (auto n = loja::Numero(s, "select count(*) from (select UUID from SYNC_PENDENCIA where TIPO = 'E' group by UUID "
                               "having count(*) > 1)"))
    violacoes.push_back(fmt::format("{} pendencia(s) repetidas para a mesma transacao", n));
  // The manager forces parked transactions up during the run, so one still open at the end is a
  // sale that did not get through.
  const auto abertas = loja::Numero(s, "select count(*) from SYNC_PENDENCIA where TIPO = 'E' and SITUACAO = 'A'");
  if (abertas) violacoes.push_back(fmt::format("{} pendencia(s) de transacao ainda abertas no fim", abertas));

  // Copies: every copy "em dia" equals the server; a difference whose key
  // the download position already passed, and that no retry holds, is a key
  // the position skipped.
  int emDia = 0, iguais = 0;
  std::int64_t linhasComparadas = 0;
  int tabelasComparadas = 0;
  for (auto& pc : FPcs) {
    // A copy that is not up to date is a violation in itself and is not compared, as its
    // differences would be expected.
    if (!pc->EmDia() || !pc->Espelho()) {
      violacoes.push_back(fmt::format("{}: a copia nao ficou em dia ({})", pc->Nome(),
                                      pc->Estado() ? pc->Estado()->Estado.Estado : std::string("sem estado")));
      continue;
    }
    ++emDia;
    try {
      auto c = pc->ConectarCopia();
      auto cmp = Comparar(s, *c);
      linhasComparadas += cmp.Linhas;
      // The figure of the last copy compared, not a sum, unlike the rows above.
      tabelasComparadas = cmp.Tabelas;
      if (cmp.Diferentes == 0) {
        ++iguais;
        continue;
      }
      violacoes.push_back(fmt::format("{}: copia em dia com {} linha(s) diferentes do servidor", pc->Nome(),
                                      cmp.Diferentes));
      for (auto& e : cmp.Exemplos) violacoes.push_back("    " + e);
      // max() over no rows returns a null, which becomes 0 here and reads as "nothing logged" or
      // "nothing applied".
      auto numero = [&](const std::string& aSql, std::vector<std::pair<std::string, fb::TValor>> aParametros) {
        auto l = Linhas(s, aSql, aParametros);
        return l.empty() || l[0][0] == "<null>" ? std::int64_t{0} : std::stoll(l[0][0]);
      };
      const auto aplicado = numero("select max(LOG_APLICADO) from SYNC_COPIA where upper(trim(COMPUTADOR)) = :N",
                                   {{"N", fb::TValor(pc->Nome())}});
      // The keys the download still holds for another try; a file that is not there counts as an
      // empty list.
      const auto fila = plataforma::LerArquivo(pc->Pasta() + "Copia/descida_pendente.txt").value_or("");
      int passou = 0;
      for (const auto& [tabela, chave] : cmp.Chaves) {
        const auto id = numero("select max(ID) from SYNC_LOG where TABELA = :T and CHAVE = :K",
                               {{"T", fb::TValor(tabela)}, {"K", fb::TValor(chave)}});
        // With position 500, a key last logged as 480 should have arrived and counts as skipped
        // unless it waits in the list; one logged as 510 is still to come and does not count.
        if (id > 0 && id <= aplicado && fila.find(chave) == std::string::npos) ++passou;
      }
      if (passou)
        violacoes.push_back(fmt::format("{}: a posicao da descida ({}) passou {} chave(s) nao aplicadas", pc->Nome(),
                                        aplicado, passou));
    } catch (const std::exception& e) {
      violacoes.push_back(fmt::format("{}: a copia nao pode ser comparada: {}", pc->Nome(), e.what()));
    }
  }

  // The table.
  std::array<int, kTiposDeFalha> injetadas{}, naFase{};
  {
    std::lock_guard<std::mutex> t(FPlacar.Trava);
    injetadas = FPlacar.Injetadas;
    naFase = FPlacar.NaFase;
  }
  int total = 0;
  std::cout << "\n== caos: " << FOpcoes.Computadores << " computador(es), " << FRodadas << " rodada(s), semente "
            << FOpcoes.Semente << " ==\n";
  std::cout << fmt::format("{:<42} {:>9} {:>9}\n", "falha", "injetadas", "na fase");
  // The table is printed whether or not a guarantee failed, so a passing run also shows how much
  // it exercised.
  for (int i = 0; i < kTiposDeFalha; ++i) {
    std::cout << fmt::format("{:<42} {:>9} {:>9}\n", kNomesDasFalhas[i], injetadas[std::size_t(i)],
                             naFase[std::size_t(i)]);
    total += injetadas[std::size_t(i)];
  }
  std::cout << fmt::format("{:<42} {:>9}\n", "total", total);
  std::cout << fmt::format("{:<42} {:>9}\n", "vendas feitas pela copia", vendas.size());
  std::cout << fmt::format("{:<42} {:>9}\n", "  das quais com o servidor fora", semServidor);
  std::cout << fmt::format("{:<42} {:>9}\n", "  das quais sem resposta mas gravadas", ambiguas);
  std::cout << fmt::format("{:<42} {:>9}\n", "vendas subidas", subidas);
  std::cout << fmt::format("{:<42} {:>9}\n", "vendas perdidas", perdidas);
  std::cout << fmt::format("{:<42} {:>9}\n", "vendas duplicadas", duplicadas);
  std::cout << fmt::format("{:<42} {:>9}\n", "tentativas de venda que nao gravaram", FPlacar.VendasFalhas.load());
  std::cout << fmt::format("{:<42} {:>9}\n", "transacoes estacionadas e forcadas", FPlacar.Forcadas.load());
  std::cout << fmt::format("{:<42} {:>9}\n", "avisos ao gerente", FPlacar.Avisos.load());
  std::cout << fmt::format("{:<42} {:>9}\n", "passos do trafego da loja", FPlacar.TrafegoPassos.load());
  std::cout << fmt::format("{:<42} {:>9}\n", "produtos conferidos (estoque)", produtos);
  std::cout << fmt::format("{:<42} {:>9}\n", "clientes conferidos (crediario)", clientes);
  std::cout << fmt::format("{:<42} {:>6}/{}\n", "copias em dia e iguais ao servidor", iguais, FPcs.size());
  std::cout << fmt::format("{:<42} {:>9}\n", "  tabelas comparadas por copia", tabelasComparadas);
  std::cout << fmt::format("{:<42} {:>9}\n", "  linhas comparadas (todas as copias)", linhasComparadas);
  std::cout << fmt::format("{:<42} {:>8.1f}s{}\n", "tempo para assentar", aSegundosAssentar,
                           aAssentou ? "" : " (nao assentou)");
  (void)emDia;
  if (violacoes.empty()) {
    std::cout << "garantias: todas valeram\n";
    return 0;
  }
  std::cout << "garantias violadas:\n";
  for (const auto& v : violacoes) std::cout << "  " << v << "\n";
  // The end of each program's log goes with the violations, as a first hint before the kept folder
  // is opened.
  for (auto& pc : FPcs) std::cout << "  " << pc->Nome() << ", ultimas linhas do log:\n" << pc->UltimasLinhas(8);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  TOpcoes o;
  try {
    // A number that cannot be read throws from the conversion and ends in the handler below, with
    // the usage text and exit code 2. A false result asks for the usage alone and exits with 0.
    const bool seguir = computadores::TOpcoesDaLinha()
                            .Valor("--computadores", [&](const std::string& v) { o.Computadores = std::stoi(v); })
                            .Valor("--vendas", [&](const std::string& v) { o.Vendas = std::stoi(v); })
                            .Valor("--falhas", [&](const std::string& v) { o.Falhas = std::stoi(v); })
                            .Valor("--semente", [&](const std::string& v) { o.Semente = std::stoull(v); })
                            .Valor("--trafego", [&](const std::string& v) { o.Trafego = std::stod(v); })
                            .Valor("--limite", [&](const std::string& v) { o.LimiteS = std::stoi(v); })
                            .Valor("--pasta", [&](const std::string& v) { o.Pasta = v; })
                            .Valor("--corvane", [&](const std::string& v) { o.Corvane = v; })
                            .Marca("--manter", [&] { o.Manter = true; })
                            .Ler(argc, argv);
    if (!seguir) {
      std::cout << kUso;
      return 0;
    }
    // Tested here because the code further on relies on it: the rate is a divisor, and the rounds
    // and shares assume at least one sale and one fault.
    if (o.Computadores < 1 || o.Computadores > 29 || o.Vendas < 1 || o.Falhas < 1 || o.Trafego <= 0)
      throw std::invalid_argument("valores fora da faixa");
  } catch (const std::exception& e) {
    std::cerr << "caos: " << e.what() << "\n" << kUso;
    return 2;
  }
  // Tested before anything is created, so a run without root leaves no server or folder behind.
  if (!computadores::PodeDarNomesAosComputadores("caos")) return 77;
  // The run cuts connections on purpose, and a write to a closed one would otherwise end this
  // process; ignored, it comes back as an error that the threads handle.
  std::signal(SIGPIPE, SIG_IGN);
  // With both signals caught, an interrupted run still goes through the shutdown in Rodar and does
  // not leave a frozen server or running programs behind.
  std::signal(SIGINT, AoInterromper);
  std::signal(SIGTERM, AoInterromper);
  return TCaos(o).Rodar();
}
