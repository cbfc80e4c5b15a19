// The worker's own loop (the TCorvane thread, as the program runs it) keeping
// a cash register's copy of the demo store current, with the loop's old
// rhythm (2 s after every good cycle, one batch of the log per cycle) and
// with the program's, side by side in one run:
//  1. catch-up: a backlog of N logged changes (new customers and products)
//     made on the server at once; keys per second from the wake-up until
//     the copy's position has passed the last of them;
//  2. freshness: the store's traffic at about 50 changes/s; time from the
//     server's commit to the end of the first cycle that began after it
//     (a cycle is a little longer than its download pass, so this errs
//     long), median and 99th percentile; and the load the worker puts on
//     the server: statements it executes there per second, and cycles per
//     second.
// The same copy serves both runs (built once, before any measurement).
//  2b. after a quiet spell: single changes, each after some seconds without
//     traffic, commit to the end of the first cycle that began after it; and
//     what an idle computer costs the server: statements per minute over a
//     quiet minute.
//  The program's rhythm runs twice: polling, then with the server's event
//  (servidor/eventos.sql applied between the runs).
//  3. restart: on the large demo store, products and customers updated on
//     the server (every column of theirs, three times each) while the
//     program was stopped; the program started again as after a restart
//     (the sweep due, the report due, nothing prepared), keys per second
//     from its start until the copy's position has passed the last change.
//
// Usage: ciclo_bench [changes in the backlog, default 100000; 0 leaves 1. and 2. out]
//                    [seconds of traffic, default 30]
//                    [cycle rhythm while the log moves, ms; default the program's]
//                    [products updated in 3., default 60000; 0 leaves 3. out]
//                    [customers updated in 3., default 14000]
// bench-libs: corvane_sync corvane_loja corvane_servidor_firebird corvane_platform
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "comum/medidas.h"
#include "engine/motor_particular.h"
#include "fb/comando.h"
#include "fb/conexao.h"
#include "loja/loja.h"
#include "loja/trafego.h"
#include "platform/arquivos.h"
#include "platform/ini.h"
#include "platform/rede.h"
#include "servidor_firebird/servidor_firebird.h"
#include "support/pasta_programa.h"
#include "sync/corvane.h"

namespace {

using namespace corvane;
using bancada::Percentil;
using bancada::Relogio;
using bancada::Segundos;
using loja::Numero;
using Parede = std::chrono::system_clock;

const char* const kComputador = "BANCADA01";

int PortaLivre() {
  for (int porta = 33100; porta < 33900; ++porta)
    if (plataforma::SondarPorta("127.0.0.1", porta, std::chrono::milliseconds(200)) ==
        plataforma::TRespostaPorta::rpRecusou)
      return porta;
  throw std::runtime_error("nenhuma porta livre para o motor");
}


// The real worker, its cycle noted from the inside (on the worker thread):
// when it began and ended, the position it left, the photo queue, and the
// statements executed on the server connection so far.
class TCorvaneBench : public TCorvane {
 public:
  TCorvaneBench(const std::string& aPastaCopia, int aPorta, const std::string& aParametros,
                const TRitmoDoCiclo& aRitmo)
      : TCorvane(aPastaCopia, aPorta, aParametros, kComputador, "{00000000-0000-0000-0000-00000000C1C1}",
                 "0.0.0.1") {
    FLaco.Ritmo = aRitmo;
  }
  ~TCorvaneBench() override {
    Parar();
    Esperar();
  }

  struct TCiclo {
    Parede::time_point Inicio, Fim;
    std::uint64_t Execucoes = 0;  // on the server, since the worker started
    bool Bom = true;
  };
  std::vector<TCiclo> Ciclos() const {
    std::lock_guard<std::mutex> t(FTravaCiclos);
    return FCiclos;
  }
  std::int64_t Baixo() const { return FBaixoVisto.load(); }
  std::size_t Fotos() const { return FFotosVistas.load(); }
  // No reconciliation under way nor due soon (it would take slices of the
  // cycles being measured).
  bool SemConciliacao() const { return FSemConciliacao.load(); }

 protected:
  void Ciclo() override {
    const auto inicio = Parede::now();
    try {
      TCorvane::Ciclo();
    } catch (...) {
      Anotar(inicio, false);
      throw;
    }
    Anotar(inicio, true);
  }

 private:
  void Anotar(Parede::time_point aInicio, bool aBom) {
    const std::uint64_t agora = FServidor.Conexao ? FServidor.Conexao->Execucoes() : 0;
    if (FServidor.Conexao.get() != FConexaoVista || agora < FExecucoesVistas) FExecucoesVistas = 0;
    FConexaoVista = FServidor.Conexao.get();
    FExecucoes += agora - FExecucoesVistas;
    FExecucoesVistas = agora;
    FBaixoVisto = FDescida.Baixo;
    FFotosVistas = FDescida.Fotos.size();
    FSemConciliacao = FConciliacao.Indice < 0 && FConciliacao.Proxima > corvane::Agora() + std::chrono::seconds(300);
    std::lock_guard<std::mutex> t(FTravaCiclos);
    FCiclos.push_back({aInicio, Parede::now(), FExecucoes, aBom});
  }

  const fb::TConexao* FConexaoVista = nullptr;
  std::uint64_t FExecucoesVistas = 0;
  std::uint64_t FExecucoes = 0;
  std::atomic<std::int64_t> FBaixoVisto{-1};
  std::atomic<std::size_t> FFotosVistas{0};
  std::atomic<bool> FSemConciliacao{false};
  mutable std::mutex FTravaCiclos;
  std::vector<TCiclo> FCiclos;
};

template <typename F>
bool EsperarQue(F aCondicao, std::chrono::seconds aTeto) {
  const auto fim = Relogio::now() + aTeto;
  while (!aCondicao()) {
    if (Relogio::now() > fim) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

struct TResultado {
  std::int64_t Chaves = 0;
  double SegundosRecuperacao = 0;
  std::size_t CiclosRecuperacao = 0;
  std::string DuracoesRecuperacao;  // ms of each cycle
  std::size_t Mudancas = 0;
  int Recusados = 0;
  double P50 = 0, P99 = 0;
  double P50Regime = 0, P99Regime = 0;  // without the first 3 s
  double ComandosPorSegundo = 0, CiclosPorSegundo = 0;
  double ComandosPorCiclo = 0;
  double CicloP50 = 0, CicloMaior = 0;  // s, cycles within the traffic
  std::vector<double> Atrasos;          // s, each change of the traffic
  std::vector<double> Quietos;          // s, each change after a quiet spell
  double ComandosParadoPorMinuto = 0;
};

struct TBancada {
  ferramentas::TServidorFirebird& Servidor;
  fb::TParametrosConexao Parametros;
  std::string PastaCopia;
  int Porta = 0;
  int Mudancas = 100000;
  double SegundosTrafego = 30;
  std::int64_t Base = 5000000;  // first code of the backlog's rows; moved on per run
  std::uint64_t Semente = 11;
  int Quietos = 5;                       // changes after a quiet spell
  std::chrono::seconds Quieto{5};         // the spell before each
  std::chrono::seconds Parado{60};        // the idle measure

  TResultado Rodar(const char* aNome, const TRitmoDoCiclo& aRitmo, bool aManterMotor) {
    TResultado r;
    fb::TConexao serv;
    serv.Conectar(Parametros);
    auto w = std::make_unique<TCorvaneBench>(PastaCopia, Porta, Parametros.ComoTexto(), aRitmo);
    w->Start();
    // Current and quiet: the position at the log's end, the photo queue empty.
    auto emDia = [&] {
      const std::int64_t fim = Numero(serv, "select gen_id(GEN_SYNC_LOG, 0) from rdb$database");
      return w->Baixo() >= fim && w->Fotos() == 0 && w->SemConciliacao() && w->Estado().Estado == kEmDia;
    };
    if (!EsperarQue(emDia, std::chrono::seconds(600)))
      throw std::runtime_error(fmt::format("{}: a copia nao ficou em dia: {}: {}", aNome, w->Estado().Estado,
                                           w->Estado().Detalhe));

    // ---- 1. backlog ----
    const int clientes = Mudancas * 4 / 5, produtos = Mudancas - clientes;
    serv.ExecutarDireto(fmt::format(
        "execute block as declare i integer = 0; begin "
        "while (i < {0}) do begin insert into PESSOA (CODIGO, RAZAO, CLI) values ({2} + :i, 'cliente ' || :i, "
        "'S'); i = i + 1; end "
        "i = 0; while (i < {1}) do begin insert into PRODUTO (CODIGO, DESCRICAO) values ({2} + :i, "
        "'produto ' || :i); i = i + 1; end end",
        clientes, produtos, Base));
    Base += 1000000;
    const std::int64_t alvo = Numero(serv, "select gen_id(GEN_SYNC_LOG, 0) from rdb$database");
    r.Chaves = Numero(serv, fmt::format("select count(*) from SYNC_LOG where ID > {}", w->Baixo()));
    const std::size_t ciclosAntes = w->Ciclos().size();
    const auto t0 = Relogio::now();
    w->Agora();
    if (!EsperarQue([&] { return w->Baixo() >= alvo; }, std::chrono::seconds(900)))
      throw std::runtime_error(fmt::format("{}: o atraso nao foi alcancado", aNome));
    r.SegundosRecuperacao = Segundos(t0, Relogio::now());
    r.CiclosRecuperacao = w->Ciclos().size() - ciclosAntes;
    {
      const auto v = w->Ciclos();
      std::string texto;
      for (std::size_t i = ciclosAntes; i < v.size(); ++i)
        texto += fmt::format(" {:.0f}", std::chrono::duration<double, std::milli>(v[i].Fim - v[i].Inicio).count());
      r.DuracoesRecuperacao = texto;
    }
    if (!EsperarQue(emDia, std::chrono::seconds(600)))
      throw std::runtime_error(fmt::format("{}: as fotos nao foram conferidas", aNome));

    // ---- 2. traffic ----
    std::vector<loja::TMudanca> feitas;
    const auto inicioTrafego = Parede::now();
    {
      fb::TConexao c;
      c.Conectar(Parametros);
      loja::TOpcoesTrafego ot;
      ot.PorSegundo = 16;
      ot.Segundos = SegundosTrafego;
      ot.Semente = Semente++;
      loja::TTrafego tr(c, ot);
      auto proximo = Relogio::now();
      const auto fim = proximo + std::chrono::duration<double>(SegundosTrafego);
      while (Relogio::now() < fim) {
        try {
          auto v = tr.Passo();
          feitas.insert(feitas.end(), v.begin(), v.end());
        } catch (const loja::ERecusa&) {
          ++r.Recusados;
        }
        proximo += std::chrono::duration_cast<Relogio::duration>(std::chrono::duration<double>(1.0 / ot.PorSegundo));
        std::this_thread::sleep_until(proximo);
      }
    }
    const auto fimTrafego = Parede::now();
    // Every change has a cycle that began after it.
    const std::size_t ciclosNoFim = w->Ciclos().size();
    w->Agora();
    if (!EsperarQue([&] { return w->Ciclos().size() > ciclosNoFim + 1; }, std::chrono::seconds(60)))
      throw std::runtime_error(fmt::format("{}: o ciclo parou", aNome));
    const auto ciclos = w->Ciclos();
    // In steady state: the changes after the first 3 s of traffic (the
    // first ones may find the worker in its quiet wait).
    std::vector<double> atrasos, emRegime;
    const auto regime = inicioTrafego + std::chrono::seconds(3);
    for (const auto& m : feitas)
      for (const auto& c : ciclos)
        if (c.Inicio >= m.ConfirmadaEm) {
          const double a = std::chrono::duration<double>(c.Fim - m.ConfirmadaEm).count();
          atrasos.push_back(a);
          if (m.ConfirmadaEm >= regime) emRegime.push_back(a);
          break;
        }
    r.Mudancas = feitas.size();
    r.Atrasos = atrasos;
    r.P50 = Percentil(atrasos, 0.5);
    r.P99 = Percentil(atrasos, 0.99);
    r.P50Regime = Percentil(emRegime, 0.5);
    r.P99Regime = Percentil(emRegime, 0.99);
    // The load: statements between the first and the last cycle that ended
    // within the traffic.
    const TCorvaneBench::TCiclo* primeiro = nullptr;
    const TCorvaneBench::TCiclo* ultimo = nullptr;
    std::size_t n = 0;
    std::vector<double> duracoes;
    for (const auto& c : ciclos) {
      if (c.Fim < inicioTrafego || c.Fim > fimTrafego) continue;
      duracoes.push_back(std::chrono::duration<double>(c.Fim - c.Inicio).count());
      if (!primeiro) primeiro = &c;
      ultimo = &c;
      ++n;
    }
    r.CicloP50 = Percentil(duracoes, 0.5);
    r.CicloMaior = duracoes.empty() ? 0 : *std::max_element(duracoes.begin(), duracoes.end());
    if (primeiro && ultimo != primeiro) {
      const double s = std::chrono::duration<double>(ultimo->Fim - primeiro->Fim).count();
      const double comandos = static_cast<double>(ultimo->Execucoes - primeiro->Execucoes);
      r.ComandosPorSegundo = comandos / s;
      r.CiclosPorSegundo = static_cast<double>(n - 1) / s;
      r.ComandosPorCiclo = comandos / static_cast<double>(n - 1);
    }
    for (const auto& c : ciclos)
      if (!c.Bom) throw std::runtime_error(fmt::format("{}: um ciclo falhou: {}", aNome, w->Estado().Erro));

    // ---- 2b. quiet spells, then a quiet minute ----
    {
      fb::TConexao c;
      c.Conectar(Parametros);
      const std::int64_t codigo = Numero(c, "select min(CODIGO) from PRODUTO");
      for (int i = 0; i < Quietos; ++i) {
        std::this_thread::sleep_for(Quieto);
        c.ExecutarDireto(fmt::format("update PRODUTO set DESCRICAO = 'quieto {} {}' where CODIGO = {}", aNome, i,
                                     codigo));
        const auto commit = Parede::now();
        std::optional<double> atraso;
        if (!EsperarQue(
                [&] {
                  for (const auto& ciclo : w->Ciclos())
                    if (ciclo.Inicio >= commit) {
                      atraso = std::chrono::duration<double>(ciclo.Fim - commit).count();
                      return true;
                    }
                  return false;
                },
                std::chrono::seconds(300)))
          throw std::runtime_error(fmt::format("{}: nenhum ciclo depois da mudanca quieta", aNome));
        r.Quietos.push_back(*atraso);
      }
    }
    auto execucoes = [&] {
      const auto v = w->Ciclos();
      return v.empty() ? std::uint64_t{0} : v.back().Execucoes;
    };
    const std::uint64_t antesParado = execucoes();
    std::this_thread::sleep_for(Parado);
    r.ComandosParadoPorMinuto = static_cast<double>(execucoes() - antesParado) * 60.0 /
                                static_cast<double>(Parado.count());
    for (const auto& c : w->Ciclos())
      if (!c.Bom) throw std::runtime_error(fmt::format("{}: um ciclo falhou: {}", aNome, w->Estado().Erro));
    w->ManterMotor(aManterMotor);
    w.reset();
    return r;
  }
};

// The columns a statement may write (not computed), but the key.
std::vector<std::string> ColunasGravaveis(fb::TConexao& aConexao, const std::string& aTabela) {
  std::vector<std::string> colunas;
  fb::TComando q(aConexao, nullptr,
                 "select trim(rf.RDB$FIELD_NAME) from RDB$RELATION_FIELDS rf join RDB$FIELDS f on f.RDB$FIELD_NAME "
                 "= rf.RDB$FIELD_SOURCE where rf.RDB$RELATION_NAME = :T and f.RDB$COMPUTED_BLR is null and "
                 "trim(rf.RDB$FIELD_NAME) <> 'CODIGO' order by rf.RDB$FIELD_POSITION");
  q.Definir("T", fb::TValor(aTabela));
  q.Abrir();
  while (q.Proximo()) colunas.push_back(q.Campo(std::size_t{0}).ComoTexto());
  return colunas;
}

struct TReinicio {
  std::int64_t Produtos = 0, Clientes = 0;
  std::int64_t Linhas = 0;  // log rows behind the copy at the start
  std::int64_t Chaves = 0;  // distinct keys among them
  double SegundosLoja = 0, SegundosMontagem = 0, SegundosMudancas = 0;
  double Segundos = 0;      // from the start to the position past the last change in copia.ini
  double SegundosCiclo = 0; // from the start to the end of the cycle that applied it
  std::size_t Ciclos = 0;
  std::string Duracoes;     // ms of each cycle
};

// The large store's rows updated while the program is stopped, then the
// program's start, as a store computer finds them after a restart.
TReinicio MedirReinicio(ferramentas::TServidorFirebird& aServidor, const std::string& aPasta, int aPorta,
                        int aProdutos, int aClientes) {
  TReinicio r;
  auto banco = aServidor.CriarBanco("loja_grande");
  fb::TConexao serv;
  serv.Conectar(banco.Parametros());
  auto t = Relogio::now();
  {
    loja::TOpcoesLoja opcoes;
    opcoes.Escala = loja::EscalaGrande();
    loja::CriarLoja(serv, opcoes);
    loja::TTerminal terminal;
    terminal.Nome = kComputador;
    loja::RegistrarTerminal(serv, terminal);
  }
  r.SegundosLoja = Segundos(t, Relogio::now());
  const std::string copia = aPasta + "CopiaGrande/";
  plataforma::CriarPastas(copia);
  const std::string parametros = banco.Parametros().ComoTexto();
  const TRitmoDoCiclo programa;

  t = Relogio::now();
  std::int64_t baixo = 0;
  {
    auto w = std::make_unique<TCorvaneBench>(copia, aPorta, parametros, programa);
    w->Start();
    auto emDia = [&] {
      const std::int64_t fim = Numero(serv, "select gen_id(GEN_SYNC_LOG, 0) from rdb$database");
      return w->Baixo() >= fim && w->Estado().Estado == kEmDia;
    };
    if (!EsperarQue(emDia, std::chrono::seconds(3600)))
      throw std::runtime_error(
          fmt::format("loja grande: a copia nao ficou em dia: {}: {}", w->Estado().Estado, w->Estado().Detalhe));
    baixo = w->Baixo();
    w->ManterMotor(true);
  }
  r.SegundosMontagem = Segundos(t, Relogio::now());

  // Every column of the rows, three times, as a day of price and register
  // work would leave them.
  t = Relogio::now();
  for (int vez = 0; vez < 3; ++vez) {
    for (const auto& [tabela, onde, quantas] :
         {std::tuple<std::string, std::string, int>{"PRODUTO", "", aProdutos},
          std::tuple<std::string, std::string, int>{"PESSOA", " where CLI = 'S'", aClientes}}) {
      std::string lista;
      for (const auto& c : ColunasGravaveis(serv, tabela)) {
        const std::string nome = "\"" + c + "\"";
        lista += (lista.empty() ? "" : ", ") + nome + " = " + nome;
      }
      serv.ExecutarDireto(fmt::format("update {} set {}{} order by CODIGO rows {}", tabela, lista, onde, quantas));
    }
  }
  r.SegundosMudancas = Segundos(t, Relogio::now());
  const std::int64_t alvo = Numero(serv, "select gen_id(GEN_SYNC_LOG, 0) from rdb$database");
  const std::string acima = fmt::format(" from SYNC_LOG where ID > {}", baixo);
  r.Linhas = Numero(serv, "select count(*)" + acima);
  r.Chaves = Numero(serv, "select count(*) from (select distinct TABELA, CHAVE" + acima + ")");
  r.Produtos = Numero(serv, "select count(distinct CHAVE)" + acima + " and TABELA = 'PRODUTO'");
  r.Clientes = Numero(serv, "select count(distinct CHAVE)" + acima + " and TABELA = 'PESSOA'");

  // The measure runs from the program's start.
  t = Relogio::now();
  auto w = std::make_unique<TCorvaneBench>(copia, aPorta, parametros, programa);
  w->Start();
  // The copy holds the changes once the worker writes their position (after
  // the commit), as the store's other programs read it; the rest of that
  // cycle (a sweep slice, reservations) is timed apart.
  const std::string ini = copia + "copia.ini";
  if (!EsperarQue([&] { return plataforma::TArquivoIni(ini).LerInteiro("Copia", "BAIXO", -1) >= alvo; },
                  std::chrono::seconds(1800)))
    throw std::runtime_error("loja grande: o atraso nao foi alcancado");
  r.Segundos = Segundos(t, Relogio::now());
  if (!EsperarQue([&] { return w->Baixo() >= alvo; }, std::chrono::seconds(600)))
    throw std::runtime_error("loja grande: o ciclo do atraso nao terminou");
  r.SegundosCiclo = Segundos(t, Relogio::now());
  const auto ciclos = w->Ciclos();
  r.Ciclos = ciclos.size();
  for (const auto& c : ciclos)
    r.Duracoes += fmt::format(" {:.0f}", std::chrono::duration<double, std::milli>(c.Fim - c.Inicio).count());
  for (const auto& c : ciclos)
    if (!c.Bom) throw std::runtime_error(fmt::format("loja grande: um ciclo falhou: {}", w->Estado().Erro));
  w->ManterMotor(false);
  w.reset();
  return r;
}

void Imprimir(const char* aNome, const TResultado& r) {
  fmt::print("{}\n", aNome);
  fmt::print("   1. atraso de {} mudancas: alcancado em {:.2f} s, {} ciclos = {:.0f} chaves/s\n", r.Chaves,
             r.SegundosRecuperacao, r.CiclosRecuperacao, static_cast<double>(r.Chaves) / r.SegundosRecuperacao);
  fmt::print("      ciclos (ms):{}\n", r.DuracoesRecuperacao);
  fmt::print("   2. {} linhas mudadas ({} passos recusados): do commit a copia mediana {:.2f} s, p99 {:.2f} s\n",
             r.Mudancas, r.Recusados, r.P50, r.P99);
  fmt::print("      sem os 3 primeiros segundos do trafego: mediana {:.2f} s, p99 {:.2f} s\n", r.P50Regime,
             r.P99Regime);
  fmt::print("      carga no servidor: {:.1f} comandos/s, {:.2f} ciclos/s, {:.1f} comandos por ciclo\n",
             r.ComandosPorSegundo, r.CiclosPorSegundo, r.ComandosPorCiclo);
  fmt::print("      duracao de um ciclo: mediana {:.0f} ms, maior {:.0f} ms\n", r.CicloP50 * 1000, r.CicloMaior * 1000);
  if (!r.Quietos.empty()) {
    std::string cada;
    for (double q : r.Quietos) cada += fmt::format(" {:.0f}", q * 1000);
    fmt::print("  2b. mudanca depois de um silencio: mediana {:.2f} s, p99 {:.2f} s (ms:{})\n", Percentil(r.Quietos, 0.5),
               Percentil(r.Quietos, 0.99), cada);
    fmt::print("      parado: {:.1f} comandos por minuto no servidor\n", r.ComandosParadoPorMinuto);
  }
}

// The commit-to-copy figures of the whole run: the traffic's and the quiet
// spells' changes together.
std::vector<double> Todos(const TResultado& r) {
  std::vector<double> v = r.Atrasos;
  v.insert(v.end(), r.Quietos.begin(), r.Quietos.end());
  return v;
}

// servidor/eventos.sql as the technician applies it.
void AplicarEventos(const fb::TParametrosConexao& aParametros) {
  const auto texto = plataforma::LerArquivo(std::string(CORVANE_FONTES) + "/servidor/eventos.sql");
  if (!texto) throw std::runtime_error("servidor/eventos.sql nao foi lido");
  fb::TConexao c;
  c.Conectar(aParametros);
  for (const auto& comando : loja::DividirScript(*texto))
    if (comando != "COMMIT") c.ExecutarDireto(comando);
}

}  // namespace

int main(int argc, char** argv) {
  const int mudancas = argc > 1 ? std::atoi(argv[1]) : 100000;
  const double segundosTrafego = argc > 2 ? std::atof(argv[2]) : 30;
  // Lines show as they come, also when the output goes to a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  TRitmoDoCiclo depois;
  if (argc > 3) depois.EsperaComMudancasMs = std::atoi(argv[3]);
  const int produtosReinicio = argc > 4 ? std::atoi(argv[4]) : 60000;
  const int clientesReinicio = argc > 5 ? std::atoi(argv[5]) : 14000;
  TRitmoDoCiclo antes;
  antes.EsperaMs = 2000;
  antes.EsperaComMudancasMs = 0;
  antes.SeguirLoteCheio = false;
  try {
    std::string pasta = plataforma::CriarPastaTemporaria("corvane_ciclo_bench_");
    DefinirPastaDoPrograma(pasta);
    const std::string copia = pasta + "Copia/";
    plataforma::CriarPastas(copia);

    ferramentas::TServidorFirebird servidor;
    servidor.Iniciar();
    // 0 changes: only the restart's catch-up (line 3).
    if (mudancas > 0) {
      auto banco = servidor.CriarBanco("loja");
      {
        fb::TConexao c;
        c.Conectar(banco.Parametros());
        auto t = Relogio::now();
        auto resumo = loja::CriarLoja(c);
        loja::TTerminal terminal;
        terminal.Nome = kComputador;
        terminal.Papel = "C";
        loja::RegistrarTerminal(c, terminal);
        fmt::print("loja pequena: {} linhas (criada em {:.1f} s)\n", resumo.Linhas, Segundos(t, Relogio::now()));
      }
      TBancada b{.Servidor = servidor, .Parametros = banco.Parametros(), .PastaCopia = copia, .Porta = PortaLivre()};
      b.Mudancas = mudancas;
      b.SegundosTrafego = segundosTrafego;

      fmt::print("ritmo de antes: {} ms depois de cada ciclo bom, um lote de {} linhas do registro por ciclo\n",
                 antes.EsperaMs, kLinhasPorLeitura);
      fmt::print("ritmo de agora: lote cheio segue na hora; um ciclo a cada {} ms (de inicio a inicio) enquanto "
                 "o registro mudou nos ultimos {} ms, senao {} ms depois do ciclo\n",
                 depois.EsperaComMudancasMs, depois.EsperaMs, depois.EsperaMs);
      // The first run builds the copy (not measured); the engine stays up
      // between the runs, as a program restart would find it.
      TResultado a = b.Rodar("antes", antes, true);
      Imprimir("antes", a);
      TResultado d = b.Rodar("agora", depois, true);
      Imprimir("agora", d);
      AplicarEventos(banco.Parametros());
      fmt::print("\ncom o aviso do servidor (servidor/eventos.sql aplicado): espera parada ate {} ms, cortada pelo "
                 "proximo tempo dos outros passos\n",
                 depois.EsperaComAvisoMs);
      TResultado v = b.Rodar("com aviso", depois, false);
      Imprimir("com aviso", v);

      const double ka = static_cast<double>(a.Chaves) / a.SegundosRecuperacao;
      const double kd = static_cast<double>(d.Chaves) / d.SegundosRecuperacao;
      fmt::print("\nagora / antes\n");
      fmt::print("   1. recuperacao: {:.0f} -> {:.0f} chaves/s = {:.2f}x (meta >= 10000 chaves/s)\n", ka, kd, kd / ka);
      fmt::print("   2. do commit a copia: mediana {:.2f} -> {:.2f} s, p99 {:.2f} -> {:.2f} s (meta p99 <= 1 s)\n",
                 a.P50, d.P50, a.P99, d.P99);
      fmt::print("      sem os 3 primeiros segundos: mediana {:.2f} -> {:.2f} s, p99 {:.2f} -> {:.2f} s\n", a.P50Regime,
                 d.P50Regime, a.P99Regime, d.P99Regime);
      fmt::print("      comandos no servidor por computador: {:.1f} -> {:.1f} por s = {:.2f}x (meta <= 2x)\n",
                 a.ComandosPorSegundo, d.ComandosPorSegundo, d.ComandosPorSegundo / a.ComandosPorSegundo);
      const auto td = Todos(d), tv = Todos(v);
      fmt::print("\ncom aviso / agora (sem aviso)\n");
      fmt::print("   2. do commit a copia, trafego e silencios juntos: mediana {:.3f} -> {:.3f} s, p99 {:.3f} -> {:.3f} s "
                 "(meta com aviso p99 <= 0.250 s)\n",
                 Percentil(td, 0.5), Percentil(tv, 0.5), Percentil(td, 0.99), Percentil(tv, 0.99));
      fmt::print("      so o trafego: mediana {:.3f} -> {:.3f} s, p99 {:.3f} -> {:.3f} s\n", d.P50, v.P50, d.P99, v.P99);
      fmt::print("      depois de {} s de silencio: mediana {:.3f} -> {:.3f} s, p99 {:.3f} -> {:.3f} s\n", b.Quieto.count(),
                 Percentil(d.Quietos, 0.5), Percentil(v.Quietos, 0.5), Percentil(d.Quietos, 0.99),
                 Percentil(v.Quietos, 0.99));
      fmt::print("      comandos no servidor sob trafego: {:.1f} -> {:.1f} por s\n", d.ComandosPorSegundo,
                 v.ComandosPorSegundo);
      fmt::print("      parado: {:.1f} -> {:.1f} comandos por minuto (meta: nao mais que sem aviso)\n",
                 d.ComandosParadoPorMinuto, v.ComandosParadoPorMinuto);
    }

    if (produtosReinicio > 0) {
      const TReinicio r = MedirReinicio(servidor, pasta, PortaLivre(), produtosReinicio, clientesReinicio);
      fmt::print("\nloja grande: criada em {:.0f} s, copia montada e em dia em {:.0f} s\n", r.SegundosLoja,
                 r.SegundosMontagem);
      fmt::print("   3. reinicio: {} produtos e {} clientes mudados no servidor (todas as colunas, 3 vezes; {:.0f} s) "
                 "com o programa parado: {} chaves, {} linhas do registro\n",
                 r.Produtos, r.Clientes, r.SegundosMudancas, r.Chaves, r.Linhas);
      fmt::print("      alcancado em {:.2f} s desde o inicio do programa (posicao gravada na copia.ini) = {:.0f} chaves/s, "
                 "{:.0f} linhas do registro/s (meta >= 10000 chaves/s)\n",
                 r.Segundos, static_cast<double>(r.Chaves) / r.Segundos, static_cast<double>(r.Linhas) / r.Segundos);
      fmt::print("      fim do ciclo que o aplicou (com a fatia da conciliacao e as reservas) em {:.2f} s, {} ciclos = "
                 "{:.0f} chaves/s\n",
                 r.SegundosCiclo, r.Ciclos, static_cast<double>(r.Chaves) / r.SegundosCiclo);
      fmt::print("      ciclos (ms):{}\n", r.Duracoes);
    }
    plataforma::ApagarPasta(pasta);
    return 0;
  } catch (const std::exception& e) {
    fmt::print(stderr, "ciclo_bench: {}\n", e.what());
    return 1;
  }
}
