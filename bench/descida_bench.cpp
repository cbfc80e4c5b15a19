// Keeping the copy current, measured side by side in one run:
//  1. catch-up: N logged changes applied from a standing start (new customers
//     and new products), as keys per second of download work, against the
//     server re-reading the same rows in one query; then balance movements
//     of as many customers, and the store's own traffic (sales first of all),
//     caught up the same way;
//  2. steady state: the store's traffic at about 50 changes/s while the
//     download runs every 2 s as the cycle does; time from the server's
//     commit to the end of the pass that applied the change (the first pass
//     that began after the commit), median and 99th percentile;
//  3. a full reconciliation sweep of the copy in slices of 500 ms, with the
//     two sides of each comparison asked one after the other (before) and
//     at once (after): seconds of work, rows hashed per second, longest
//     slice;
// and the peak memory (VmHWM) of each phase.
//
// Usage: descida_bench [store scale: pequena|grande, default pequena]
//                      [changes to catch up, default 100000]
//                      [seconds of traffic, default 20]
//                      [rows added alike on both sides before the sweep, default 0]
//                      [changes of the store's own traffic to catch up, default 30000]
// bench-libs: corvane_sync corvane_loja corvane_servidor_firebird corvane_platform
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comum/medidas.h"
#include "copy/catalogo.h"
#include "copy/politica.h"
#include "support/sql_texto.h"
#include "fb/comando.h"
#include "fb/conexao.h"
#include "fb/transacao.h"
#include "loja/loja.h"
#include "platform/arquivos.h"
#include "loja/trafego.h"
#include "servidor_firebird/servidor_firebird.h"
#include "sync/conciliacao.h"
#include "sync/copia_tabelas.h"
#include "sync/descida.h"

namespace {

using namespace corvane;
using bancada::Relogio;
using bancada::Segundos;
using bancada::Percentil;
using bancada::PicoMiB;
using bancada::ZerarPico;

void Rodar(fb::TConexao& c, const std::string& sql) {
  fb::TComando q(c, nullptr, sql);
  q.Executar();
}
std::int64_t Numero(fb::TConexao& c, const std::string& sql) {
  fb::TComando q(c, nullptr, sql);
  q.Abrir();
  q.Proximo();
  return q.Campo(std::size_t{0}).EhNulo() ? 0 : q.Campo(std::size_t{0}).ComoInt64();
}

struct TCampos : TEstadoDescida {
  TEstadoConciliacao Conc;
  TMemoriaDaCopia Memoria;
};

struct TBancada {
  fb::TConexao Serv, Copia;
  std::unique_ptr<fb::TTransacao> Leitura;
  // Kept from one pass to the next, as the worker keeps them.
  std::unique_ptr<TPreparadosDaDescida> Preparados = std::make_unique<TPreparadosDaDescida>();
  TCampos C;
  std::string Pasta;

  // One pass; the keys applied.
  std::size_t Passo(std::size_t* aEmGrupo = nullptr) {
    TCopiaDeTabelas tabelas(Serv, *Leitura, Copia, C.Memoria);
    TAmbienteDescida a{.Servidor = Serv, .Leitura = *Leitura, .Copia = Copia, .Tabelas = tabelas, .PastaCopia = Pasta};
    a.Preparados = Preparados.get();
    TDescida d(C, std::move(a));
    d.AplicarDescida();
    if (aEmGrupo) *aEmGrupo = d.EmGrupo() + d.EmLote();
    return d.Aplicadas();
  }
  std::int64_t Gerador() { return Numero(Serv, "select gen_id(GEN_SYNC_LOG, 0) from rdb$database"); }
  // Passes until the log is applied to its end: keys applied, passes, seconds.
  struct TRecuperacao {
    std::size_t Aplicadas = 0;
    int Passos = 0;
    double Segundos = 0;
  };
  TRecuperacao Recuperar() {
    TRecuperacao r;
    auto t0 = Relogio::now();
    while (C.Baixo < Gerador() || !C.Refazer.empty()) {
      r.Aplicadas += Passo();
      ++r.Passos;
    }
    r.Segundos = bancada::Segundos(t0, Relogio::now());
    return r;
  }
  void EmDia() {
    C.Baixo = C.MaiorVisto = C.BaixoGravado = Gerador();
    C.Vistos.clear();
    C.Refazer.clear();
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::string escala = argc > 1 ? argv[1] : "pequena";
  const int mudancas = argc > 2 ? std::atoi(argv[2]) : 100000;
  const double segundosTrafego = argc > 3 ? std::atof(argv[3]) : 20;
  const int extras = argc > 4 ? std::atoi(argv[4]) : 0;
  const std::int64_t mudancasLoja = argc > 5 ? std::atoll(argv[5]) : 30000;
  try {
    ferramentas::TServidorFirebird servidor;
    servidor.Iniciar();
    auto bancoServ = servidor.CriarBanco("descida_servidor");
    auto bancoCopia = servidor.CriarBanco("descida_copia");
    TBancada b;
    b.Pasta = plataforma::CriarPastaTemporaria("descida_bench_");
    b.Serv.Conectar(bancoServ.Parametros());
    b.Copia.Conectar(bancoCopia.Parametros());
    b.Leitura = std::make_unique<fb::TTransacao>(b.Serv, fb::TOpcoesTransacao{fb::TIsolamento::tiLeituraConfirmada, true});

    auto t = Relogio::now();
    loja::TOpcoesLoja opcoes;
    opcoes.Escala = loja::EscalaPorNome(escala);
    auto resumo = loja::CriarLoja(b.Serv, opcoes);
    loja::CriarEsquema(b.Copia);
    {
      fb::TComando q(b.Copia, nullptr,
                     "select trim(RDB$CONSTRAINT_NAME), trim(RDB$RELATION_NAME) from RDB$RELATION_CONSTRAINTS "
                     "where RDB$CONSTRAINT_TYPE = 'FOREIGN KEY'");
      std::vector<std::pair<std::string, std::string>> fks;
      q.Abrir();
      while (q.Proximo()) fks.emplace_back(q.Campo(std::size_t{0}).ComoTexto(), q.Campo(std::size_t{1}).ComoTexto());
      for (const auto& [nome, tabela] : fks)
        Rodar(b.Copia, "alter table " + Aspas(tabela) + " drop constraint " + Aspas(nome));
    }
    AdotarCatalogo(false);
    AdotarPolitica(false);
    IndexarColunasDeBusca(b.Copia);  // as the build leaves the copy
    std::int64_t linhasCopia = 0;
    {
      TCopiaDeTabelas tabelas(b.Serv, *b.Leitura, b.Copia, b.C.Memoria);
      for (std::int32_t i = 0; i < static_cast<std::int32_t>(TabelasCopia.size()); ++i)
        if (tabelas.ExisteNosDois(i)) linhasCopia += tabelas.RecarregarTabela(i, {});
    }
    fmt::print("loja {}: {} linhas no servidor, {} na copia; preparo {:.1f} s\n", escala, resumo.Linhas,
               linhasCopia, Segundos(t, Relogio::now()));

    // ---- 1. catch-up ----
    // Customers go in batches of integer keys; products one key at a time.
    const int clientes = mudancas * 4 / 5, produtos = mudancas - clientes;
    const std::int64_t base = 5000000;
    struct TParte {
      const char* Tabela;
      const char* Colunas;
      int Quantas;
    };
    const TParte partes[] = {{"PESSOA", "CODIGO, RAZAO, CLI", clientes}, {"PRODUTO", "CODIGO, DESCRICAO", produtos}};
    fmt::print("\n1. recuperacao a partir do zero\n");
    double tTotal = 0, tRelerTotal = 0;
    std::size_t aplicadasTotal = 0;
    ZerarPico();
    for (const auto& parte : partes) {
      b.EmDia();
      const std::string valores = std::string(parte.Tabela) == "PESSOA" ? "'cliente ' || :i, 'S'" : "'produto ' || :i";
      b.Serv.ExecutarDireto(fmt::format(
          "execute block as declare i integer = 0; begin while (i < {}) do begin "
          "insert into {} ({}) values ({} + :i, {}); i = i + 1; end end",
          parte.Quantas, parte.Tabela, parte.Colunas, base, valores));
      const std::int64_t logadas = b.Gerador() - b.C.Baixo;
      const auto [aplicadas, passos, tCatch] = b.Recuperar();
      // The server's own rate of reading the same rows again.
      auto t1 = Relogio::now();
      std::int64_t relidas = 0;
      {
        fb::TTransacao tx(b.Serv, {fb::TIsolamento::tiInstantaneo, true});
        fb::TComando q(b.Serv, &tx, fmt::format("select * from {} where CODIGO >= {}", parte.Tabela, base));
        q.Abrir();
        while (q.Proximo()) ++relidas;
        tx.Commit();
      }
      const double tReler = Segundos(t1, Relogio::now());
      tTotal += tCatch;
      tRelerTotal += tReler;
      aplicadasTotal += aplicadas;
      fmt::print("   {}: {} mudancas, {} chaves em {} passos, {:.2f} s = {:.0f} chaves/s; servidor relendo: "
                 "{:.0f} linhas/s (razao {:.1f}x)\n",
                 parte.Tabela, logadas, aplicadas, passos, tCatch, static_cast<double>(aplicadas) / tCatch,
                 static_cast<double>(relidas) / tReler, tCatch / tReler);
    }
    fmt::print("   total: {} chaves em {:.2f} s = {:.0f} chaves/s (meta 10000); servidor relendo {:.2f} s\n",
               aplicadasTotal, tTotal, static_cast<double>(aplicadasTotal) / tTotal, tRelerTotal);

    // Balance movements of as many customers (the new ones): one balance key
    // per customer, its balances synthesized again.
    {
      const int movimentos = std::min(clientes, 10000);
      b.EmDia();
      b.Serv.ExecutarDireto(fmt::format(
          "execute block as declare i integer = 0; begin while (i < {}) do begin "
          "insert into PESSOA_CONTA (CODIGO, FKPESSOA, DATA_EMISSAO, ENTRADA, SAIDA) "
          "values ({} + :i, {} + :i, current_date, 10, 0); i = i + 1; end end",
          movimentos, base, base));
      const std::int64_t logadas = b.Gerador() - b.C.Baixo;
      const auto [aplicadas, passos, tSaldos] = b.Recuperar();
      fmt::print("   saldos: {} movimentos ({} registros) de {} clientes, {} chaves em {} passos, {:.2f} s = "
                 "{:.0f} chaves/s\n",
                 movimentos, logadas, movimentos, aplicadas, passos, tSaldos,
                 static_cast<double>(aplicadas) / tSaldos);
    }

    // The store's own traffic, as fast as it commits: mostly sales (a master,
    // its items and payments, stock moves, balances), with price changes and
    // new customers and products. Refused steps leave log numbers that never
    // commit, so the pass runs until it has read the last committed entry.
    if (mudancasLoja > 0) {
      b.EmDia();
      fb::TConexao c;
      c.Conectar(bancoServ.Parametros());
      loja::TOpcoesTrafego ot;
      ot.Semente = 3;
      loja::TTrafego tr(c, ot);
      auto tg = Relogio::now();
      std::int64_t geradas = 0;
      int recusadas = 0;
      while (geradas < mudancasLoja) {
        try {
          geradas += static_cast<std::int64_t>(tr.Passo().size());
        } catch (const std::exception&) {
          ++recusadas;
        }
      }
      const double tGerar = Segundos(tg, Relogio::now());
      const std::int64_t ultimo = Numero(b.Serv, "select max(ID) from SYNC_LOG");
      const std::int64_t logadas = Numero(b.Serv, fmt::format("select count(*) from SYNC_LOG where ID > {}", b.C.Baixo));
      auto t0 = Relogio::now();
      std::size_t aplicadas = 0, emGrupo = 0;
      int passos = 0;
      while (b.C.MaiorVisto < ultimo || !b.C.Refazer.empty()) {
        std::size_t g = 0;
        aplicadas += b.Passo(&g);
        emGrupo += g;
        ++passos;
      }
      const double tCatch = Segundos(t0, Relogio::now());
      fmt::print("   movimento da loja ({} passos de negocio em {:.1f} s, {} recusados): {} mudancas, {} chaves "
                 "em {} passos ({} em lotes e grupos), {:.2f} s = {:.0f} chaves/s ({:.0f} mudancas do registro/s)\n",
                 tr.Passos(), tGerar, recusadas, logadas, aplicadas, passos, emGrupo, tCatch,
                 static_cast<double>(aplicadas) / tCatch, static_cast<double>(logadas) / tCatch);
    }
    fmt::print("   com a espera de 2 s entre ciclos e {} linhas por passo, o ciclo chega a {:.0f} chaves/s\n",
               kLinhasPorLeitura,
               static_cast<double>(kLinhasPorLeitura) /
                   (2.0 + tTotal * static_cast<double>(kLinhasPorLeitura) / static_cast<double>(aplicadasTotal)));
    fmt::print("   pico de memoria {:.1f} MiB\n", PicoMiB());

    // ---- 2. steady state ----
    b.EmDia();
    ZerarPico();
    std::atomic<bool> parar{false};
    std::vector<loja::TMudanca> feitas;
    int recusados = 0;
    std::thread trafego([&] {
      fb::TConexao c;
      c.Conectar(bancoServ.Parametros());
      loja::TOpcoesTrafego ot;
      ot.PorSegundo = 16;
      ot.Segundos = segundosTrafego;
      loja::TTrafego tr(c, ot);
      // Step by step, so that a step the store refuses does not end the run.
      auto proximo = Relogio::now();
      const auto fim = proximo + std::chrono::duration<double>(segundosTrafego);
      while (!parar && Relogio::now() < fim) {
        try {
          auto v = tr.Passo();
          feitas.insert(feitas.end(), v.begin(), v.end());
        } catch (const std::exception&) {
          ++recusados;
        }
        proximo += std::chrono::duration_cast<Relogio::duration>(std::chrono::duration<double>(1.0 / ot.PorSegundo));
        std::this_thread::sleep_until(proximo);
      }
    });
    struct TPasso {
      std::chrono::system_clock::time_point Inicio, Fim;
    };
    std::vector<TPasso> registro;
    auto fimTrafego = Relogio::now() + std::chrono::duration<double>(segundosTrafego + 3);
    while (Relogio::now() < fimTrafego) {
      TPasso p;
      p.Inicio = std::chrono::system_clock::now();
      b.Passo();
      p.Fim = std::chrono::system_clock::now();
      registro.push_back(p);
      std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    }
    parar = true;
    trafego.join();
    // A last pass after the traffic ended, so every change has one.
    {
      TPasso p;
      p.Inicio = std::chrono::system_clock::now();
      b.Passo();
      p.Fim = std::chrono::system_clock::now();
      registro.push_back(p);
    }
    std::vector<double> atrasos;
    for (const auto& m : feitas)
      for (const auto& p : registro)
        if (p.Inicio >= m.ConfirmadaEm) {
          atrasos.push_back(std::chrono::duration<double>(p.Fim - m.ConfirmadaEm).count());
          break;
        }
    fmt::print("\n2. regime: {} linhas mudadas em {:.0f} s ({:.0f} mudancas/s), passo a cada 2 s\n", feitas.size(),
               segundosTrafego, static_cast<double>(feitas.size()) / segundosTrafego);
    if (recusados) fmt::print("   ({} passos do trafego recusados pela loja)\n", recusados);
    fmt::print("   do commit no servidor a copia: mediana {:.2f} s, p99 {:.2f} s (meta p99 <= 3 s)\n",
               Percentil(atrasos, 0.5), Percentil(atrasos, 0.99));
    fmt::print("   pico de memoria {:.1f} MiB\n", PicoMiB());

    // ---- 3. reconciliation sweep ----
    if (extras > 0) {
      // Customers on the server outside the log, copied as they are.
      const std::string sql = fmt::format(
          "execute block as declare i integer = 0; begin while (i < {}) do begin "
          "insert into PESSOA (CODIGO, RAZAO, CLI, CPF_CNPJ) values (20000000 + :i, 'igual ' || :i, 'S', :i); "
          "i = i + 1; end end",
          extras);
      b.Preparados = std::make_unique<TPreparadosDaDescida>();  // none held on PESSOA while its trigger changes
      b.Serv.ExecutarDireto("alter trigger " + Aspas("SL$PESSOA") + " inactive");
      b.Serv.ExecutarDireto(sql);
      b.Serv.ExecutarDireto("alter trigger " + Aspas("SL$PESSOA") + " active");
      // Into the copy as a reload brings them: the very same values.
      TCopiaDeTabelas tabelas(b.Serv, *b.Leitura, b.Copia, b.C.Memoria);
      tabelas.RecarregarTabela(IndiceCatalogo("PESSOA"), "CODIGO >= 20000000");
    }
    b.EmDia();
    ZerarPico();
    std::int64_t linhasHash = 0;
    {
      TCopiaDeTabelas tabelas(b.Serv, *b.Leitura, b.Copia, b.C.Memoria);
      for (std::int32_t i = 0; i < static_cast<std::int32_t>(TabelasCopia.size()); ++i)
        if (tabelas.ExisteNosDois(i)) linhasHash += tabelas.ContarNaCopia(i);
    }
    // The whole sweep as the program sweeps (both sides of each question
    // asked at once, a table's statements prepared once per slice) or the
    // older way (one side after the other, every range a new text).
    struct TVarredura {
      double Trabalho = 0, MaiorFatia = 0;
      int Fatias = 0;
      std::int64_t Faixas = 0;
    };
    auto varrer = [&](bool aComoOPrograma, const char* aNome) {
      TVarredura v;
      b.C.Conc.Proxima = {};
      do {
        TCopiaDeTabelas tabelas(b.Serv, *b.Leitura, b.Copia, b.C.Memoria);
        TAmbienteConciliacao a{
            .Servidor = b.Serv, .Leitura = *b.Leitura, .Copia = b.Copia, .Tabelas = tabelas, .Descida = b.C};
        TBancada* bb = &b;
        a.AplicarDescida = [bb] { bb->Passo(); };
        a.LadosJuntos = aComoOPrograma;
        a.Preparadas = aComoOPrograma;
        TConciliacao c(b.C.Conc, std::move(a));
        auto f0 = Relogio::now();
        c.Conciliar();
        double s = Segundos(f0, Relogio::now());
        v.Trabalho += s;
        v.MaiorFatia = std::max(v.MaiorFatia, s);
        v.Faixas += c.Faixas();
        ++v.Fatias;
      } while (b.C.Conc.Indice >= 0);
      fmt::print("   {}: {} faixas, {} fatias; {} tabela(s) divergente(s); {:.2f} s de trabalho = {:.0f} linhas/s "
                 "comparadas (os dois lados); maior fatia {:.0f} ms; projecao para 1.000.000 linhas: {:.1f} s\n",
                 aNome, v.Faixas,
                 v.Fatias, b.C.Conc.Divergencias, v.Trabalho, static_cast<double>(linhasHash) / v.Trabalho,
                 v.MaiorFatia * 1000, 1e6 * v.Trabalho / static_cast<double>(linhasHash));
      return v;
    };
    fmt::print("\n3. conciliacao: {} linhas na copia\n", linhasHash);
    // Once unmeasured, so that the measured sweeps find the caches warm; then
    // each way twice, alternated, keeping the better of each (the machine's
    // other load comes and goes).
    varrer(true, "aquecimento");
    TVarredura antes, depois;
    for (int vez = 0; vez < 2; ++vez) {
      const TVarredura a = varrer(false, "antes (um lado depois do outro, cada faixa preparada)");
      const TVarredura d = varrer(true, "depois (os dois lados juntos, preparadas por tabela)");
      if (vez == 0 || a.Trabalho < antes.Trabalho) antes = a;
      if (vez == 0 || d.Trabalho < depois.Trabalho) depois = d;
    }
    fmt::print("   por 1.000.000 linhas: antes {:.1f} s, depois {:.1f} s (meta 10 s); depois/antes {:.2f}\n",
               1e6 * antes.Trabalho / static_cast<double>(linhasHash),
               1e6 * depois.Trabalho / static_cast<double>(linhasHash), depois.Trabalho / antes.Trabalho);
    fmt::print("   pico de memoria {:.1f} MiB\n", PicoMiB());
    b.Preparados.reset();
    b.Leitura.reset();
    b.Serv.Desconectar();
    b.Copia.Desconectar();
    plataforma::ApagarPasta(b.Pasta);
    return 0;
  } catch (const std::exception& e) {
    fmt::print(stderr, "descida_bench: {}\n", e.what());
    return 1;
  }
}
