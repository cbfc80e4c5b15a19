// What N store computers cost one store server: N real corvane programs,
// each in its own folder under its own computer name (its own UTS
// namespace, as the store's computers each have one), build their copies
// of the small demo store and then keep them current, against one server.
// For each N, two phases:
//  - idle: no store traffic; only this bench's marker, one every 5 s (a
//    first change after a quiet spell each time);
//  - traffic: the store's traffic (16 business transactions a second, about
//    50 changed rows) and a marker every 2 s.
// Per phase: the server process's CPU seconds per minute (/proc/<pid>/stat
// of the Firebird server, over the first half of the phase), the statements
// the server ran per second (a trace session on the server over the second
// half, counting EXECUTE_STATEMENT_FINISH events, with those of the corvane
// programs apart; the trace costs the server CPU, hence the halves), the
// time from a marker's commit on the server to the marker read in each copy
// through its private engine (p50 and p99 over every marker and computer),
// and each computer's memory (VmRSS of corvane and of its private engine).
// Then the cost per added computer, idle and under traffic.
//
// Computers are added, never rebuilt: the N before stay up and current.
// Beyond the Ns asked, --maximo adds computers --passo at a time while the
// machine allows; it says where it stopped and why: new copies that do not
// get built, copies that no longer keep up (p99 over 10 s), the store's
// traffic no longer driven at its rate (the machine's CPU), the memory, or
// the time bound.
//
// bench-libs: corvane_computadores corvane_loja corvane_servidor_firebird corvane_platform corvane_fb
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "comum/medidas.h"
#include "computadores/computador_da_loja.h"
#include "computadores/opcoes.h"
#include "fb/comando.h"
#include "fb/conexao.h"
#include "fb/transacao.h"
#include "loja/loja.h"
#include "loja/trafego.h"
#include "platform/arquivos.h"
#include "platform/processos.h"
#include "servidor_firebird/servidor_firebird.h"

namespace {

using namespace corvane;
using namespace std::chrono_literals;
using bancada::Percentil;
using bancada::Relogio;
using bancada::Segundos;
using Parede = std::chrono::system_clock;

constexpr const char* kUso =
    "uso: loja_bench [--ns 1,5,10,20] [--maximo M] [--passo P] [--fase SEGUNDOS] [--trafego T]\n"
    "                [--teto MINUTOS] [--pasta DIR] [--manter] [--corvane EXE]\n"
    "\n"
    "  N computadores com o corvane de verdade contra um servidor da loja pequena de demonstracao,\n"
    "  parada e com o trafego da loja: CPU do servidor, comandos por segundo no servidor, do commit\n"
    "  a copia (p50, p99) e memoria de cada computador; no fim, o custo de cada computador a mais.\n"
    "\n"
    "  --ns LISTA     quantos computadores em cada medida, em ordem crescente (1,5,10,20)\n"
    "  --maximo M     depois da lista, mais computadores de P em P ate M enquanto a maquina\n"
    "                 aguentar: enquanto as copias acompanharem o trafego\n"
    "                 (p99 ate 10 s) e couberem na memoria (40; 0: so a lista)\n"
    "  --passo P      computadores a mais por medida alem da lista (10)\n"
    "  --fase S       segundos de cada fase, parada e com trafego (60)\n"
    "  --trafego T    passos do trafego da loja por segundo (16, cerca de 50 linhas/s)\n"
    "  --teto MIN     nenhuma medida nova depois de tantos minutos (17)\n"
    "  --pasta DIR    pasta de trabalho (uma nova em /tmp, apagada no fim)\n"
    "  --manter       nao apaga a pasta de trabalho\n"
    "\n"
    "  Rapido: loja_bench --ns 1,2 --maximo 0 --fase 20\n"
    "  Saida 0: a tabela saiu; 1: falhou; 2: uso; 77: sem root (cada computador tem o seu\n"
    "  nome num namespace UTS proprio).\n";

// Beyond it the copies are said not to keep up with the store.
constexpr double kP99Limite = 10;
// New copies not built by then are said not to build: a build that fails
// is tried again 5 min later, so this leaves room for two tries.
constexpr auto kMontagemLimite = std::chrono::minutes(12);

struct TOpcoes {
  std::vector<int> Ns{1, 5, 10, 20};
  int Maximo = 40;
  int Passo = 10;
  int FaseS = 60;
  double Trafego = 16;
  int TetoMin = 17;
  std::string Pasta;
  bool Manter = false;
  std::string Corvane = CORVANE_EXE;
};

std::atomic<bool> gInterrompido{false};
void AoInterromper(int) { gInterrompido = true; }

const Relogio::time_point gInicio = Relogio::now();
template <typename... A>
void Dizer(fmt::format_string<A...> aFormato, A&&... aArgs) {
  fmt::print("[{:6.0f}] {}\n", Segundos(gInicio, Relogio::now()),
             fmt::format(aFormato, std::forward<A>(aArgs)...));
}

bool Esperar(const std::function<bool()>& aCondicao, std::chrono::milliseconds aTeto,
             std::chrono::milliseconds aPasso = 200ms) {
  const auto fim = Relogio::now() + aTeto;
  for (;;) {
    if (aCondicao()) return true;
    if (Relogio::now() > fim || gInterrompido.load()) return false;
    std::this_thread::sleep_for(aPasso);
  }
}

// Sleeps until aAte, waking early when the run is interrupted.
void DormirAte(Relogio::time_point aAte) {
  while (Relogio::now() < aAte && !gInterrompido.load())
    std::this_thread::sleep_for(std::min<Relogio::duration>(aAte - Relogio::now(), 100ms));
}

// A thread joined when its holder goes, asked to stop first.
class TTarefa {
 public:
  TTarefa() = default;
  explicit TTarefa(std::function<void(const std::atomic<bool>&)> aCorpo)
      : FParar(std::make_unique<std::atomic<bool>>(false)) {
    FThread = std::thread([corpo = std::move(aCorpo), parar = FParar.get()] { corpo(*parar); });
  }
  ~TTarefa() { Juntar(); }
  TTarefa(const TTarefa&) = delete;
  TTarefa& operator=(const TTarefa&) = delete;
  void Juntar() {
    if (FParar) *FParar = true;
    if (FThread.joinable()) FThread.join();
  }

 private:
  std::unique_ptr<std::atomic<bool>> FParar;
  std::thread FThread;
};

// ---- statements on the server: a trace session ---------------------------------

struct TContagem {
  std::int64_t Todos = 0;
  std::int64_t DosComputadores = 0;  // attachments of a corvane process
  double Segundos = 0;
};

// Firebird's trace manager against the store server, started and stopped by
// this object (killed with it). Every finished statement of every database
// on that server is one event; the event names the client process.
class TRastro {
 public:
  TRastro(const ferramentas::TServidorFirebird& aServidor, const std::string& aPasta)
      : FServico(fmt::format("127.0.0.1/{}:service_mgr", aServidor.Porta())), FPasta(aPasta) {
    plataforma::GravarArquivoAtomico(FPasta + "rastro.conf",
                                     "database\n{\n\tenabled = true\n\tlog_statement_finish = true\n"
                                     "\ttime_threshold = 0\n\tmax_sql_length = 60\n}\n");
    // The disposable server's password, out of the command line.
    plataforma::GravarArquivoAtomico(FPasta + "rastro.senha", aServidor.Senha());
    ::chmod((FPasta + "rastro.senha").c_str(), 0600);
  }
  ~TRastro() { Encerrar(); }
  TRastro(const TRastro&) = delete;
  TRastro& operator=(const TRastro&) = delete;

  void Iniciar() {
    Encerrar();
    ++FVez;
    FSaida = FPasta + fmt::format("rastro_{}.txt", FVez);
    plataforma::TOpcoesProcesso o;
    o.Executavel = "/usr/bin/fbtracemgr";
    o.Argumentos = {"-se", FServico, "-user", "SYSDBA", "-fetch", FPasta + "rastro.senha",
                    "-start", "-name", "loja_bench", "-config", FPasta + "rastro.conf"};
    o.Ambiente = plataforma::AmbienteAtual();
    o.ArquivoSaida = FSaida;
    std::string erro;
    FPid = plataforma::IniciarProcesso(o, erro);
    if (!FPid) throw std::runtime_error("o rastro do servidor nao iniciou: " + erro);
    if (!Esperar([&] { return plataforma::LerArquivo(FSaida).value_or("").find("started") != std::string::npos; },
                 15s, 50ms) &&
        !gInterrompido.load())
      throw std::runtime_error("o rastro do servidor nao comecou: " + plataforma::LerArquivo(FSaida).value_or(""));
    FDesde = Relogio::now();
  }

  TContagem Parar() {
    TContagem r;
    r.Segundos = Segundos(FDesde, Relogio::now());
    Encerrar();
    std::ifstream f(FSaida);
    std::string linha;
    int depois = 0;  // lines since the last event's header
    while (std::getline(f, linha)) {
      if (linha.find("EXECUTE_STATEMENT_FINISH") != std::string::npos) {
        ++r.Todos;
        depois = 1;
        continue;
      }
      // The header's second line is the attachment, the third the process.
      if (depois > 0 && ++depois <= 3 && linha.find("/corvane:") != std::string::npos) {
        ++r.DosComputadores;
        depois = 0;
      }
    }
    return r;
  }

 private:
  // Ctrl+C ends an interactive session; the server then closes it.
  void Encerrar() {
    if (!FPid) return;
    plataforma::Sinalizar(*FPid, SIGINT);
    const bool fim = Esperar(
        [&] {
          plataforma::ColherFilho(*FPid);
          return !plataforma::ProcessoVivo(*FPid);
        },
        10s, 20ms);
    if (!fim) {
      plataforma::Sinalizar(*FPid, SIGKILL);
      plataforma::ColherFilho(*FPid);
    }
    FPid.reset();
  }

  std::string FServico;
  std::string FPasta;
  std::string FSaida;
  int FVez = 0;
  std::optional<pid_t> FPid;
  Relogio::time_point FDesde;
};

// ---- one phase -------------------------------------------------------------------

struct TMemoria {
  std::string Nome;
  double Corvane = 0, Motor = 0;  // MiB
};

struct TFase {
  std::string Nome;
  double CpuServidor = 0;      // s per minute
  double CpuComputadores = 0;  // s per minute, every corvane and private engine together
  double CpuMotores = 0;       // of which the private engines (they also answer this bench's readers)
  double CpuBancada = 0;       // s per minute, this program (traffic, markers, readers)
  double Maquina = 0;          // fraction of every core busy (/proc/stat; other work on the machine counts)
  double Comandos = 0;         // per s on the server, every attachment
  double ComandosComputadores = 0;
  double Mudancas = 0;         // rows per s changed by the traffic
  double Passos = 0;           // the traffic's steps per s (refused ones too)
  int Marcas = 0;
  std::size_t Amostras = 0;
  int NaoVistas = 0;           // (marker, computer) pairs not seen within the bound
  double P50 = 0, P99 = 0, Maior = 0;
  std::vector<TMemoria> Memoria;
};

// A computer of this run and what reads its copy.
struct TPc {
  std::unique_ptr<ferramentas::TComputadorDaLoja> Computador;
  std::unique_ptr<fb::TConexao> Copia;
  std::unique_ptr<fb::TComando> Leitura;
};

class TBancada {
 public:
  explicit TBancada(TOpcoes aOpcoes) : FOpcoes(std::move(aOpcoes)) {}
  ~TBancada();
  int Rodar();

 private:
  void Montar();
  std::string Acrescentar(int aN);
  TFase Medir(const std::string& aNome, bool aTrafego, Relogio::duration aPeriodoMarca);
  void Marcar(const std::atomic<bool>& aParar, Relogio::duration aPeriodo, Relogio::time_point aFim,
              std::vector<double>& aAtrasos, int& aMarcas, int& aNaoVistas);
  std::optional<std::string> LerMarca(TPc& aPc);
  // CPU seconds so far of every corvane and of every private engine.
  std::pair<double, double> CpuDosComputadores();
  void Imprimir(int aN, const TFase& aFase);
  // The traffic held its rate (a machine out of CPU starves it too).
  bool TrafegoNoRitmo(const TFase& aFase) const { return aFase.Passos >= 0.9 * FOpcoes.Trafego; }

  TOpcoes FOpcoes;
  std::string FRaiz;
  std::unique_ptr<ferramentas::TServidorFirebird> FServidor;
  ferramentas::TBancoTemporario FBanco;
  fb::TParametrosConexao FLoja;
  std::unique_ptr<TRastro> FRastro;
  std::vector<TPc> FPcs;
  std::mt19937_64 FSorte{7};
  std::set<int> FPortas;
  std::int64_t FProdutoMarca = 0;
  std::int64_t FMarca = 0;
  std::uint64_t FSementeTrafego = 1;
};

TBancada::~TBancada() {
  // Every program asked to end at once, then each waited for (and its
  // engine killed) by its own destructor.
  for (auto& pc : FPcs) {
    pc.Leitura.reset();
    pc.Copia.reset();
    if (pc.Computador) pc.Computador->PedirFim();
  }
  FPcs.clear();
  FRastro.reset();
  if (FServidor) {
    FBanco.Apagar();
    FServidor.reset();
  }
  if (!FRaiz.empty() && !FOpcoes.Manter && FOpcoes.Pasta.empty()) plataforma::ApagarPasta(FRaiz);
}

void TBancada::Montar() {
  FRaiz = FOpcoes.Pasta.empty() ? plataforma::CriarPastaTemporaria("loja_bench_") : FOpcoes.Pasta;
  if (FRaiz.back() != '/') FRaiz += '/';
  plataforma::CriarPastas(FRaiz);
  ferramentas::TOpcoesServidor os;
  os.Raiz = FRaiz + "servidor/";
  FServidor = std::make_unique<ferramentas::TServidorFirebird>(os);
  FServidor->Iniciar();
  FPortas.insert(FServidor->Porta());
  FBanco = FServidor->CriarBanco("loja");
  FLoja = FBanco.Parametros();
  fb::TConexao c;
  c.Conectar(FLoja);
  const auto t = Relogio::now();
  const auto resumo = loja::CriarLoja(c);
  // The marker: a product of its own, inside the traffic's range of codes
  // (above it the traffic would pick it for nearly every sale). Only this
  // bench writes its description.
  FProdutoMarca = loja::Numero(c, "select max(CODIGO) from PRODUTO where CODIGO < 2000000000") + 1;
  c.ExecutarDireto(fmt::format("insert into PRODUTO (CODIGO, DESCRICAO) values ({}, 'loja_bench 0')", FProdutoMarca));
  Dizer("loja pequena de demonstracao: {} linhas (criada em {:.0f} s); servidor pid {} em 127.0.0.1/{}", resumo.Linhas,
        Segundos(t, Relogio::now()), FServidor->Pid(), FServidor->Porta());
  FRastro = std::make_unique<TRastro>(*FServidor, FRaiz);
}

// Starts computers up to aN and waits until every copy is built and
// current. Empty when they got there; else why not.
std::string TBancada::Acrescentar(int aN) {
  const auto t = Relogio::now();
  const std::size_t antes = FPcs.size();
  {
    fb::TConexao c;
    c.Conectar(FLoja);
    for (int i = int(FPcs.size()) + 1; i <= aN; ++i) {
      loja::TTerminal terminal;
      terminal.Nome = fmt::format("LOJA{:02}", i);
      terminal.Serie = std::to_string(10 + i);
      loja::RegistrarTerminal(c, terminal);
      TPc pc;
      pc.Computador = std::make_unique<ferramentas::TComputadorDaLoja>(ferramentas::TOpcoesComputador{
          .Nome = terminal.Nome,
          .Raiz = FRaiz,
          .PortaMotor = ferramentas::PortaParaMotor(FSorte, FPortas),
          .Loja = FLoja,
          .Executavel = FOpcoes.Corvane});
      pc.Computador->Iniciar();
      FPcs.push_back(std::move(pc));
    }
  }
  const bool prontos = Esperar(
      [&] {
        for (auto& pc : FPcs) {
          if (!pc.Computador->Vivo()) throw std::runtime_error(pc.Computador->Nome() + ": o corvane parou\n" +
                                                               pc.Computador->UltimasLinhas(12));
          if (!pc.Computador->Espelho() || !pc.Computador->EmDia()) return false;
        }
        return true;
      },
      kMontagemLimite, 500ms);
  if (!prontos) {
    // What each computer behind says, and its last error.
    std::string atras;
    for (auto& pc : FPcs) {
      if (pc.Computador->Espelho() && pc.Computador->EmDia()) continue;
      const auto e = pc.Computador->Estado();
      atras += fmt::format("\n  {}: {} ({})\n    {}", pc.Computador->Nome(), e ? e->Estado.Estado : "sem estado",
                           e ? e->Estado.Detalhe : "", pc.Computador->UltimaCom("[ERRO ]"));
    }
    return fmt::format("com {} computadores as copias nao ficaram em dia em {} min:{}", aN,
                       std::chrono::duration_cast<std::chrono::minutes>(kMontagemLimite).count(), atras);
  }
  Dizer("{} computador(es): {} copia(s) nova(s) montadas e em dia em {:.0f} s", aN, FPcs.size() - antes,
        Segundos(t, Relogio::now()));
  return {};
}

std::optional<std::string> TBancada::LerMarca(TPc& aPc) {
  try {
    if (!aPc.Copia || aPc.Copia->Perdida()) {
      aPc.Leitura.reset();
      aPc.Copia = aPc.Computador->ConectarCopia(5s);
      aPc.Leitura = std::make_unique<fb::TComando>(*aPc.Copia, nullptr,
                                                   "select DESCRICAO from PRODUTO where CODIGO = :C");
      aPc.Leitura->Definir("C", fb::TValor(FProdutoMarca));
    }
    aPc.Leitura->Abrir();
    std::optional<std::string> r;
    if (aPc.Leitura->Proximo()) r = aPc.Leitura->Campo(std::size_t{0}).ComoTexto();
    aPc.Leitura->Fechar();
    return r;
  } catch (const std::exception&) {
    aPc.Leitura.reset();
    aPc.Copia.reset();
    return std::nullopt;
  }
}

// One marker every aPeriodo until aFim: committed on the server, then every
// copy read (each about every 20 ms) until it shows the marker or 30 s pass.
void TBancada::Marcar(const std::atomic<bool>& aParar, Relogio::duration aPeriodo, Relogio::time_point aFim,
                      std::vector<double>& aAtrasos, int& aMarcas, int& aNaoVistas) {
  fb::TConexao c;
  c.Conectar(FLoja);
  fb::TComando marcar(c, nullptr, "update PRODUTO set DESCRICAO = :D where CODIGO = :C");
  marcar.Definir("C", fb::TValor(FProdutoMarca));
  auto proxima = Relogio::now();
  while (!aParar.load() && !gInterrompido.load() && proxima < aFim) {
    DormirAte(proxima);
    const std::string texto = fmt::format("loja_bench {}", ++FMarca);
    marcar.Definir("D", fb::TValor(texto));
    marcar.Executar();
    const auto confirmada = Relogio::now();
    ++aMarcas;
    std::vector<std::size_t> faltam(FPcs.size());
    std::iota(faltam.begin(), faltam.end(), std::size_t{0});
    while (!faltam.empty() && Relogio::now() < confirmada + 30s && !gInterrompido.load()) {
      std::vector<std::size_t> ainda;
      for (auto i : faltam) {
        if (LerMarca(FPcs[i]) == texto)
          aAtrasos.push_back(Segundos(confirmada, Relogio::now()));
        else
          ainda.push_back(i);
      }
      faltam = std::move(ainda);
      if (!faltam.empty()) std::this_thread::sleep_for(20ms);
    }
    aNaoVistas += int(faltam.size());
    proxima += aPeriodo;
  }
}

std::pair<double, double> TBancada::CpuDosComputadores() {
  double corvane = 0, motor = 0;
  for (auto& pc : FPcs) {
    if (auto pid = pc.Computador->Pid()) corvane += bancada::CpuSegundos(*pid);
    for (pid_t m : pc.Computador->PidsDoMotor()) motor += bancada::CpuSegundos(m);
  }
  return {corvane, motor};
}

TFase TBancada::Medir(const std::string& aNome, bool aTrafego, Relogio::duration aPeriodoMarca) {
  TFase r;
  r.Nome = aNome;
  const auto duracao = std::chrono::seconds(FOpcoes.FaseS);
  const auto inicio = Relogio::now();
  const auto fim = inicio + duracao;

  std::atomic<std::int64_t> mudancas{0}, passos{0};
  std::optional<TTarefa> trafego;
  if (aTrafego) {
    trafego.emplace([&, semente = FSementeTrafego++](const std::atomic<bool>& aParar) {
     try {
      fb::TConexao c;
      c.Conectar(FLoja);
      loja::TOpcoesTrafego ot;
      ot.PorSegundo = FOpcoes.Trafego;
      ot.Semente = semente;
      ot.Inventario = false;
      loja::TTrafego tr(c, ot);
      auto proximo = Relogio::now();
      const auto passo = std::chrono::duration_cast<Relogio::duration>(std::chrono::duration<double>(1.0 / ot.PorSegundo));
      while (!aParar.load() && !gInterrompido.load() && Relogio::now() < fim) {
        try {
          ++passos;
          mudancas += std::int64_t(tr.Passo().size());
        } catch (const loja::ERecusa&) {
        }
        proximo += passo;
        std::this_thread::sleep_until(proximo);
      }
     } catch (const std::exception& e) {
      Dizer("trafego: {}", e.what());
     }
    });
  }
  std::vector<double> atrasos;
  TTarefa marcas([&](const std::atomic<bool>& aParar) {
    try {
      Marcar(aParar, aPeriodoMarca, fim, atrasos, r.Marcas, r.NaoVistas);
    } catch (const std::exception& e) {
      Dizer("marcas: {}", e.what());
    }
  });

  // First half: CPU without the trace; second half: the statements.
  const pid_t servidor = FServidor->Pid();
  const auto [corvane0, motor0] = CpuDosComputadores();
  const double cpu0 = bancada::CpuSegundos(servidor), bancada0 = bancada::CpuSegundos(::getpid());
  const auto maq0 = bancada::CpuMaquina();
  const auto t0 = Relogio::now();
  DormirAte(inicio + duracao / 2);
  const double janela = Segundos(t0, Relogio::now());
  const auto maq1 = bancada::CpuMaquina();
  r.CpuServidor = (bancada::CpuSegundos(servidor) - cpu0) * 60 / janela;
  const auto [corvane1, motor1] = CpuDosComputadores();
  r.CpuComputadores = (corvane1 - corvane0 + motor1 - motor0) * 60 / janela;
  r.CpuMotores = (motor1 - motor0) * 60 / janela;
  r.CpuBancada = (bancada::CpuSegundos(::getpid()) - bancada0) * 60 / janela;
  r.Maquina = double(maq1.Ocupado - maq0.Ocupado) / double(std::max(1ULL, maq1.Total - maq0.Total));
  for (auto& pc : FPcs) {
    TMemoria m{.Nome = pc.Computador->Nome()};
    if (auto pid = pc.Computador->Pid()) m.Corvane = bancada::RssMiB(*pid);
    for (pid_t p : pc.Computador->PidsDoMotor()) m.Motor += bancada::RssMiB(p);
    r.Memoria.push_back(m);
  }
  FRastro->Iniciar();
  DormirAte(fim);
  const auto contagem = FRastro->Parar();
  r.Comandos = double(contagem.Todos) / contagem.Segundos;
  r.ComandosComputadores = double(contagem.DosComputadores) / contagem.Segundos;
  if (trafego) trafego->Juntar();
  r.Mudancas = double(mudancas.load()) / Segundos(inicio, Relogio::now());
  r.Passos = double(passos.load()) / Segundos(inicio, Relogio::now());
  marcas.Juntar();
  r.Amostras = atrasos.size();
  r.P50 = Percentil(atrasos, 0.5);
  r.P99 = Percentil(atrasos, 0.99);
  r.Maior = atrasos.empty() ? 0 : *std::max_element(atrasos.begin(), atrasos.end());
  return r;
}

void TBancada::Imprimir(int aN, const TFase& f) {
  double corvane = 0, motor = 0, maior = 0;
  for (const auto& m : f.Memoria) {
    corvane += m.Corvane;
    motor += m.Motor;
    maior = std::max(maior, m.Corvane + m.Motor);
  }
  const double n = double(std::max<std::size_t>(1, f.Memoria.size()));
  fmt::print("N={:<3} {:<8} cpu servidor {:5.1f} s/min | comandos no servidor {:6.1f}/s, dos computadores {:6.1f}/s "
             "({:5.2f}/s cada) | commit->copia p50 {:.2f} s p99 {:.2f} s maior {:.2f} s ({} amostras de {} marcas{}) | "
             "memoria por computador {:.0f} MiB (corvane {:.0f} + motor {:.0f}; maior {:.0f}) | "
             "cpu computadores {:.1f} s/min (motores {:.1f}), bancada {:.1f} s/min, maquina {:.0f}%{}\n",
             aN, f.Nome, f.CpuServidor, f.Comandos, f.ComandosComputadores, f.ComandosComputadores / aN, f.P50, f.P99,
             f.Maior, f.Amostras, f.Marcas, f.NaoVistas ? fmt::format(", {} nao vistas", f.NaoVistas) : "",
             (corvane + motor) / n, corvane / n, motor / n, maior, f.CpuComputadores, f.CpuMotores, f.CpuBancada, f.Maquina * 100,
             f.Passos > 0 ? fmt::format(" | trafego {:.0f} linhas/s, {:.1f} de {} passos/s{}", f.Mudancas, f.Passos,
                                        FOpcoes.Trafego, TrafegoNoRitmo(f) ? "" : " (abaixo do ritmo)")
                          : "");
}

// Least squares slope of y over x.
double Inclinacao(const std::vector<double>& x, const std::vector<double>& y) {
  const double n = double(x.size());
  if (x.size() < 2) return 0;
  const double mx = std::accumulate(x.begin(), x.end(), 0.0) / n, my = std::accumulate(y.begin(), y.end(), 0.0) / n;
  double sxy = 0, sxx = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sxy += (x[i] - mx) * (y[i] - my);
    sxx += (x[i] - mx) * (x[i] - mx);
  }
  return sxx > 0 ? sxy / sxx : 0;
}

int TBancada::Rodar() {
  Montar();
  const auto teto = gInicio + std::chrono::minutes(FOpcoes.TetoMin);
  std::vector<int> plano = FOpcoes.Ns;
  const int nucleos = int(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
  fmt::print("maquina: {} nucleos, {:.1f} GiB de memoria ({:.1f} GiB livres); fases de {} s; trafego {} passos/s\n",
             nucleos, bancada::MemoriaMiB("MemTotal") / 1024, bancada::MemoriaMiB("MemAvailable") / 1024,
             FOpcoes.FaseS, FOpcoes.Trafego);
  fmt::print("cpu: /proc/<pid>/stat na primeira metade de cada fase; comandos: uma sessao de trace do Firebird no "
             "servidor (fbtracemgr, eventos EXECUTE_STATEMENT_FINISH, os dos processos corvane a parte) na segunda "
             "metade; commit->copia: a marca lida em cada copia pelo seu motor particular\n");
  struct TLinha {
    int N;
    TFase Parada, Trafego;
  };
  std::vector<TLinha> linhas;
  std::string parou;
  for (std::size_t i = 0; i < plano.size() || (FOpcoes.Maximo > 0 && parou.empty()); ++i) {
    int n = 0;
    if (i < plano.size()) {
      n = plano[i];
    } else {
      n = (linhas.empty() ? 0 : linhas.back().N) + FOpcoes.Passo;
      if (n > FOpcoes.Maximo) {
        parou = fmt::format("o maximo pedido ({}) foi alcancado", FOpcoes.Maximo);
        break;
      }
      // Room for the next computers: what the largest so far holds, with
      // half again for growth, and 2 GiB left to the machine.
      double porComputador = 0;
      for (const auto& m : linhas.back().Trafego.Memoria) porComputador = std::max(porComputador, m.Corvane + m.Motor);
      const double precisa = (n - linhas.back().N) * porComputador * 1.5 + 2048;
      if (bancada::MemoriaMiB("MemAvailable") < precisa) {
        parou = fmt::format("a memoria da maquina: {:.0f} MiB livres, {} computadores a mais pediriam {:.0f}",
                            bancada::MemoriaMiB("MemAvailable"), n - linhas.back().N, precisa);
        break;
      }
    }
    if (Relogio::now() > teto) {
      parou = fmt::format("o teto de tempo ({} min) passou", FOpcoes.TetoMin);
      break;
    }
    if (gInterrompido.load()) {
      parou = "interrompido";
      break;
    }
    parou = Acrescentar(n);
    if (!parou.empty()) break;
    // The first cycles after a build (photos, the first reports) are not
    // the computers' steady cost.
    DormirAte(Relogio::now() + std::chrono::seconds(std::max(5, FOpcoes.FaseS / 6)));
    TLinha l;
    l.N = n;
    l.Parada = Medir("parada", false, 5s);
    Imprimir(n, l.Parada);
    l.Trafego = Medir("trafego", true, 2s);
    Imprimir(n, l.Trafego);
    std::string cada;
    for (const auto& m : l.Trafego.Memoria) cada += fmt::format(" {}={:.0f}+{:.0f}", m.Nome, m.Corvane, m.Motor);
    fmt::print("N={:<3} memoria de cada computador (MiB, corvane+motor, com trafego):{}\n", n, cada);
    linhas.push_back(l);
    if (gInterrompido.load()) {
      parou = "interrompido";
      break;
    }
    // Where the machine gives out: the copies no longer keep up with the
    // traffic. What the CPU was doing then says why.
    const auto& t = l.Trafego;
    if (!TrafegoNoRitmo(t)) {
      parou = fmt::format(
          "com {} computadores a CPU da maquina acabou: o trafego da loja nao manteve o ritmo ({:.1f} de {} "
          "passos/s); CPU com trafego: maquina {:.0f}% ocupada, servidor {:.0f} s/min, computadores {:.0f} s/min, "
          "bancada {:.0f} s/min, de {} s/min que a maquina tem",
          n, t.Passos, FOpcoes.Trafego, t.Maquina * 100, t.CpuServidor, t.CpuComputadores, t.CpuBancada,
          60 * nucleos);
    } else if (t.NaoVistas > 0 || t.P99 > kP99Limite) {
      parou = fmt::format(
          "com {} computadores as copias nao acompanham o trafego (p99 {:.1f} s, {} marcas nao vistas); CPU "
          "com trafego: maquina {:.0f}% ocupada, servidor {:.0f} s/min, computadores {:.0f} s/min, bancada {:.0f} "
          "s/min, de {} s/min que a maquina tem",
          n, t.P99, t.NaoVistas, t.Maquina * 100, t.CpuServidor, t.CpuComputadores, t.CpuBancada, 60 * nucleos);
    }
    if (!parou.empty() && i + 1 < plano.size()) {
      Dizer("parada antes do fim da lista: {}", parou);
      break;
    }
  }

  // The cost of one computer more: slopes over every N measured.
  if (linhas.size() >= 2) {
    std::vector<double> x, xT, cpuP, cpuT, cmdP, cmdT, mem;
    std::vector<int> fora;
    for (const auto& l : linhas) {
      x.push_back(l.N);
      cpuP.push_back(l.Parada.CpuServidor);
      cmdP.push_back(l.Parada.ComandosComputadores);
      if (TrafegoNoRitmo(l.Trafego)) {
        xT.push_back(l.N);
        cpuT.push_back(l.Trafego.CpuServidor);
        cmdT.push_back(l.Trafego.ComandosComputadores);
      } else {
        fora.push_back(l.N);
      }
      double soma = 0;
      for (const auto& m : l.Trafego.Memoria) soma += m.Corvane + m.Motor;
      mem.push_back(soma);
    }
    fmt::print("\ncusto de cada computador a mais (inclinacao sobre N):\n");
    fmt::print("  parada  (N = {}): {:.2f} s de CPU do servidor por minuto, {:.2f} comandos/s no servidor "
               "({:.0f} por minuto)\n",
               fmt::join(x, ", "), Inclinacao(x, cpuP), Inclinacao(x, cmdP), 60 * Inclinacao(x, cmdP));
    if (xT.size() >= 2)
      fmt::print("  trafego (N = {}): {:.2f} s de CPU do servidor por minuto, {:.2f} comandos/s no servidor "
                 "({:.0f} por minuto)\n",
                 fmt::join(xT, ", "), Inclinacao(xT, cpuT), Inclinacao(xT, cmdT), 60 * Inclinacao(xT, cmdT));
    else
      fmt::print("  trafego: menos de duas medidas no ritmo pedido\n");
    if (!fora.empty())
      fmt::print("  (com trafego, fora da conta: N = {}, o trafego abaixo do ritmo pedido)\n", fmt::join(fora, ", "));
    fmt::print("  memoria (N = {}): {:.0f} MiB por computador (corvane e motor)\n", fmt::join(x, ", "),
               Inclinacao(x, mem));
    const double porComputador = mem.back() / x.back();
    fmt::print("  a memoria livre ({:.1f} GiB) caberia mais {:.0f} computadores desses\n",
               bancada::MemoriaMiB("MemAvailable") / 1024,
               std::max(0.0, (bancada::MemoriaMiB("MemAvailable") - 2048) / porComputador));
  }
  fmt::print("parou em N = {}: {}\n", linhas.empty() ? 0 : linhas.back().N,
             parou.empty() ? std::string("fim da lista") : parou);
  return linhas.empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  TOpcoes o;
  try {
    const bool seguir = computadores::TOpcoesDaLinha()
                            .Valor("--ns",
                                   [&](const std::string& v) {
                                     o.Ns.clear();
                                     std::istringstream lista(v);
                                     std::string n;
                                     while (std::getline(lista, n, ',')) o.Ns.push_back(std::stoi(n));
                                   })
                            .Valor("--maximo", [&](const std::string& v) { o.Maximo = std::stoi(v); })
                            .Valor("--passo", [&](const std::string& v) { o.Passo = std::stoi(v); })
                            .Valor("--fase", [&](const std::string& v) { o.FaseS = std::stoi(v); })
                            .Valor("--trafego", [&](const std::string& v) { o.Trafego = std::stod(v); })
                            .Valor("--teto", [&](const std::string& v) { o.TetoMin = std::stoi(v); })
                            .Valor("--pasta", [&](const std::string& v) { o.Pasta = v; })
                            .Valor("--corvane", [&](const std::string& v) { o.Corvane = v; })
                            .Marca("--manter", [&] { o.Manter = true; })
                            .Ler(argc, argv);
    if (!seguir) {
      fmt::print("{}", kUso);
      return 0;
    }
    if (o.Ns.empty() || !std::is_sorted(o.Ns.begin(), o.Ns.end()) || o.Ns.front() < 1 ||
        std::adjacent_find(o.Ns.begin(), o.Ns.end()) != o.Ns.end() || o.Ns.back() > 99 || o.Maximo > 99 ||
        o.Passo < 1 || o.FaseS < 4 || o.Trafego <= 0)
      throw std::invalid_argument("valores fora da faixa");
  } catch (const std::exception& e) {
    fmt::print(stderr, "loja_bench: {}\n{}", e.what(), kUso);
    return 2;
  }
  if (!computadores::PodeDarNomesAosComputadores("loja_bench")) return 77;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGINT, AoInterromper);
  std::signal(SIGTERM, AoInterromper);
  try {
    return TBancada(o).Rodar();
  } catch (const std::exception& e) {
    fmt::print(stderr, "loja_bench: {}\n", e.what());
    return 1;
  }
}
