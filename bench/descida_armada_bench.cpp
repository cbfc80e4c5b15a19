// The armed download's catch-up against the unarmed one, in one run and on
// the same log: a copy of the demo store armed with about 1,000 journaled
// rows not uploaded (the point-of-sale simulator's sales), then the server
// writes a stretch of changes of each kind (balance movements of many
// clients, product changes, customers, the store's own traffic); each
// stretch is caught up armed and unarmed from the same log position, in
// keys per second, and the ratio armed/unarmed is printed.
//
// Usage: descida_armada_bench [balance clients, default 5000]
//                             [product changes, default 2000]
//                             [customer changes, default 5000]
//                             [store traffic changes, default 5000]
//                             [journaled rows in the copy, default 1000]
// bench-libs: corvane_sync corvane_loja corvane_servidor_firebird corvane_platform
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "comum/medidas.h"
#include "copy/catalogo.h"
#include "copy/armar.h"
#include "copy/diario.h"
#include "copy/politica.h"
#include "fb/comando.h"
#include "fb/conexao.h"
#include "fb/transacao.h"
#include "loja/loja.h"
#include "loja/simuladores.h"
#include "loja/trafego.h"
#include "platform/arquivos.h"
#include "servidor_firebird/servidor_firebird.h"
#include "support/sql_texto.h"
#include "sync/copia_tabelas.h"
#include "sync/descida.h"
#include "sync/descida_armada.h"

namespace {

using namespace corvane;
using bancada::Relogio;
using bancada::Segundos;

const char* const kNo = "{0A1B2C3D-0000-4000-8000-0000000BE4C4}";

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

// The armed rules with every balance client taken one by one, as before
// they went in groups.
class TClienteACliente : public TDescidaArmada {
 public:
  using TDescidaArmada::TDescidaArmada;
  bool AceitaGrupo(std::int32_t) override { return false; }
};

struct TBancada {
  fb::TConexao Serv, Copia;
  std::unique_ptr<fb::TTransacao> Leitura;
  std::string Pasta;
  TMemoriaDaCopia Memoria;
  TEstadoArmado Armado;
  TEstadoDescida Descida;
  std::unique_ptr<TPreparadosDaDescida> Preparados = std::make_unique<TPreparadosDaDescida>();

  // One pass, armed as the worker runs it or unarmed; the keys applied.
  bool UmAUm = false;  // armed balance clients one by one

  std::size_t Passo(bool aArmada) {
    TCopiaDeTabelas tabelas(Serv, *Leitura, Copia, Memoria);
    tabelas.Armada = aArmada;
    tabelas.NoId = kNo;
    std::unique_ptr<TDescidaArmada> regras;
    TAmbienteDescida a{.Servidor = Serv, .Leitura = *Leitura, .Copia = Copia, .Tabelas = tabelas, .PastaCopia = Pasta};
    a.Armada = aArmada;
    if (aArmada) {
      TAmbienteArmado aa{.Servidor = Serv, .Leitura = *Leitura, .Copia = Copia, .Tabelas = tabelas,
                         .Refazer = Descida.Refazer, .NoId = kNo, .Computador = "CAIXA01"};
      if (UmAUm)
        regras = std::make_unique<TClienteACliente>(Armado, std::move(aa));
      else
        regras = std::make_unique<TDescidaArmada>(Armado, std::move(aa));
      regras->Preparar();
      tabelas.CopiaId = Armado.CopiaId;
      a.Armadas = regras.get();
    } else {
      a.Preparados = Preparados.get();
    }
    TDescida d(Descida, std::move(a));
    try {
      d.AplicarDescida();
    } catch (...) {
      if (regras) regras->Encerrar(false);
      throw;
    }
    if (regras) regras->Encerrar(false);
    return d.Aplicadas();
  }
  std::int64_t Ultimo() { return Numero(Serv, "select coalesce(max(ID), 0) from SYNC_LOG"); }
  void Posicao(std::int64_t aBaixo) {
    Descida.Baixo = Descida.MaiorVisto = Descida.BaixoGravado = aBaixo;
    Descida.Vistos.clear();
    Descida.Refazer.clear();
    Descida.Falhas.clear();
  }
  // From aDe until every entry up to aAte is read and nothing waits: keys
  // applied and seconds. Keys that wait for the upload stay waiting in the
  // armed run; the stretch ends when a pass applies nothing more.
  std::pair<std::size_t, double> Recuperar(std::int64_t aDe, std::int64_t aAte, bool aArmada) {
    Posicao(aDe);
    std::size_t aplicadas = 0;
    auto t0 = Relogio::now();
    std::size_t ultimo = 1;
    while (Descida.MaiorVisto < aAte || (!Descida.Refazer.empty() && ultimo > 0)) {
      ultimo = Passo(aArmada);
      aplicadas += ultimo;
    }
    return {aplicadas, Segundos(t0, Relogio::now())};
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int clientes = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int produtos = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int cadastros = argc > 3 ? std::atoi(argv[3]) : 5000;
  const int trafego = argc > 4 ? std::atoi(argv[4]) : 5000;
  const int diario = argc > 5 ? std::atoi(argv[5]) : 1000;
  try {
    ferramentas::TServidorFirebird servidor;
    servidor.Iniciar();
    auto bancoServ = servidor.CriarBanco("armada_servidor");
    auto bancoCopia = servidor.CriarBanco("armada_copia");
    TBancada b;
    b.Pasta = plataforma::CriarPastaTemporaria("descida_armada_bench_");
    b.Serv.Conectar(bancoServ.Parametros());
    b.Copia.Conectar(bancoCopia.Parametros());
    b.Leitura = std::make_unique<fb::TTransacao>(b.Serv, fb::TOpcoesTransacao{fb::TIsolamento::tiLeituraConfirmada, true});
    AdotarCatalogo(false);
    AdotarPolitica(false);

    auto t = Relogio::now();
    loja::CriarLoja(b.Serv);
    // The copy: the same store data without foreign keys, the journal
    // installed and armed; this session writes as the worker's does.
    loja::CriarLoja(b.Copia);
    {
      std::vector<std::pair<std::string, std::string>> fks;
      fb::TComando q(b.Copia, nullptr,
                     "select trim(RDB$CONSTRAINT_NAME), trim(RDB$RELATION_NAME) from RDB$RELATION_CONSTRAINTS "
                     "where RDB$CONSTRAINT_TYPE = 'FOREIGN KEY'");
      q.Abrir();
      while (q.Proximo()) fks.emplace_back(q.Campo(std::size_t{0}).ComoTexto(), q.Campo(std::size_t{1}).ComoTexto());
      for (const auto& [nome, tabela] : fks) Rodar(b.Copia, "alter table " + Aspas(tabela) + " drop constraint " + Aspas(nome));
    }
    IndexarColunasDeBusca(b.Copia);
    PrimeiroValor(b.Copia, "select rdb$set_context('USER_SESSION', 'SYNC_MOTOR', '1') from rdb$database");
    const auto gatilhos = GatilhosDaLoja(b.Copia);
    DesligarGatilhos(b.Copia);
    InstalarDiario(b.Copia, gatilhos);
    Armar(b.Copia, "bancada da descida armada", "");
    CriarIndicesDiario(b.Copia);
    // The journaled rows: sales of the point of sale, not uploaded.
    fb::TConexao caixa;
    caixa.Conectar(bancoCopia.Parametros());
    loja::TPdv pdv(caixa, "CAIXA01");
    int vendas = 0;
    while (Numero(b.Copia, "select count(*) from SYNC_LOCAL_LINHA l join SYNC_LOCAL_TX x on x.ID = l.TX_ID where "
                           "x.ESTADO = 'P'") < diario)
      pdv.Vender(loja::VendaTipica(++vendas));
    const std::int64_t linhasDiario = Numero(b.Copia, "select count(*) from SYNC_LOCAL_LINHA");
    fmt::print("copia armada: {} vendas do caixa, {} linhas no diario por subir; preparo {:.1f} s\n", vendas,
               linhasDiario, Segundos(t, Relogio::now()));

    // The stretches of the log, written one after the other on the server.
    struct TTrecho {
      std::string Nome;
      std::int64_t De = 0, Ate = 0;
    };
    std::vector<TTrecho> trechos;
    auto trecho = [&](const std::string& aNome, const std::function<void()>& aEscrever) {
      TTrecho tr{aNome, b.Ultimo(), 0};
      aEscrever();
      tr.Ate = b.Ultimo();
      trechos.push_back(tr);
    };
    const std::int64_t base = 5000000;
    trecho(fmt::format("{} clientes novos", std::max(cadastros, clientes)), [&] {
      b.Serv.ExecutarDireto(fmt::format(
          "execute block as declare i integer = 0; begin while (i < {}) do begin "
          "insert into PESSOA (CODIGO, RAZAO, CLI) values ({} + :i, 'cliente ' || :i, 'S'); i = i + 1; end end",
          std::max(cadastros, clientes), base, base));
    });
    // The balance movements are of the customers just made (the server has
    // foreign keys).
    trecho(fmt::format("saldos de {} clientes", clientes), [&] {
      b.Serv.ExecutarDireto(fmt::format(
          "execute block as declare i integer = 0; begin while (i < {}) do begin "
          "insert into PESSOA_CONTA (CODIGO, FKPESSOA, DATA_EMISSAO, ENTRADA, SAIDA) "
          "values ({} + :i, {} + :i, current_date, 10, 0); i = i + 1; end end",
          clientes, base, base));
    });
    trecho(fmt::format("{} mudancas de produtos", produtos), [&] {
      const std::int64_t n = Numero(b.Serv, "select count(*) from PRODUTO");
      for (int feitas = 0; feitas < produtos; feitas += static_cast<int>(n))
        b.Serv.ExecutarDireto(fmt::format("update PRODUTO set QTD_ATUAL = coalesce(QTD_ATUAL, 0) + 1 rows {}",
                                          std::min<std::int64_t>(n, produtos - feitas)));
    });
    trecho(fmt::format("movimento da loja ({} mudancas)", trafego), [&] {
      fb::TConexao c;
      c.Conectar(bancoServ.Parametros());
      loja::TOpcoesTrafego ot;
      ot.Semente = 5;
      loja::TTrafego tr(c, ot);
      std::int64_t geradas = 0;
      while (geradas < trafego) {
        try {
          geradas += static_cast<std::int64_t>(tr.Passo().size());
        } catch (const std::exception&) {
        }
      }
    });

    fmt::print("\nrecuperacao de cada trecho do registro, armada e sem armar (a mesma posicao de partida)\n");
    double tArmada = 0, tNormal = 0;
    std::size_t kArmada = 0, kNormal = 0;
    for (const auto& tr : trechos) {
      // Unarmed first, so the armed run meets a copy already level with the
      // server and does the same reads and writes.
      const auto [kn, sn] = b.Recuperar(tr.De, tr.Ate, false);
      const auto [ka, sa] = b.Recuperar(tr.De, tr.Ate, true);
      const double vn = static_cast<double>(kn) / sn, va = static_cast<double>(ka) / sa;
      fmt::print("   {}: {} registros; sem armar {} chaves em {:.2f} s = {:.0f} chaves/s; armada {} chaves em "
                 "{:.2f} s = {:.0f} chaves/s ({} esperando a subida); razao armada/sem armar {:.2f}\n",
                 tr.Nome, tr.Ate - tr.De, kn, sn, vn, ka, sa, va, b.Descida.Refazer.size(), va / vn);
      if (tr.Nome.rfind("saldos", 0) == 0) {
        b.UmAUm = true;
        const auto [ku, su] = b.Recuperar(tr.De, tr.Ate, true);
        b.UmAUm = false;
        // Keys retried after the time limit of a pass count again in the
        // passes' own count: the rate is of the stretch's keys.
        const double vu = static_cast<double>(kn) / su;
        fmt::print("      os mesmos saldos armados cliente a cliente: {} chaves em {:.2f} s = {:.0f} chaves/s ({} "
                   "aplicacoes); em grupos {:.1f}x mais rapido\n",
                   kn, su, vu, ku, va / vu);
      }
      tArmada += sa;
      tNormal += sn;
      kArmada += ka;
      kNormal += kn;
    }
    fmt::print("   total: sem armar {:.0f} chaves/s, armada {:.0f} chaves/s; razao {:.2f}\n",
               static_cast<double>(kNormal) / tNormal, static_cast<double>(kArmada) / tArmada,
               (static_cast<double>(kArmada) / tArmada) / (static_cast<double>(kNormal) / tNormal));
    fmt::print("   gemeas do ultimo passo armado: {}\n", TextoDasGemeas(b.Armado));
    b.Leitura.reset();
    plataforma::ApagarPasta(b.Pasta);
    return 0;
  } catch (const std::exception& e) {
    fmt::print(stderr, "falhou: {}\n", e.what());
    return 1;
  }
}
