// What the journal costs the point of sale: the time of a typical sale
// (master, five items, two payments, five stock moves) written and committed
// in a copy, armed (store triggers, guards and journal on) against the same
// copy unarmed (every trigger off, as a mirror), and armed with forced writes
// on, as the copy in service runs (the first two run without them). Prints
// the medians and the ratios, and the filesystem the database is on (forced
// writes cost nothing on a memory filesystem). Starts a disposable Firebird
// server of its own.
//
// Usage: diario_bench [sales per round, default 200] [rounds, default 3]
// bench-libs: corvane_copy corvane_loja corvane_servidor_firebird
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <sys/vfs.h>

#include "comum/medidas.h"
#include "copy/armar.h"
#include "copy/diario.h"
#include "copy/politica.h"
#include "copy/escrita_forcada.h"
#include "fb/comando.h"
#include "fb/conexao.h"
#include "fb/transacao.h"
#include "loja/loja.h"
#include "servidor_firebird/servidor_firebird.h"

namespace {

using namespace corvane;
using bancada::Relogio;
using bancada::Percentil;

struct TMedida {
  std::vector<double> Venda;   // first write to end of commit, ms
  std::vector<double> Commit;  // the commit alone, ms
};

double Mediana(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The point of sale's statements, prepared once per session.
class TVendedor {
 public:
  explicit TVendedor(const fb::TParametrosConexao& aParametros) {
    FConexao.Conectar(aParametros);
    FTransacao = std::make_unique<fb::TTransacao>(FConexao);
    FMestre = Comando(
        "INSERT INTO VENDAS_MASTER (CODIGO, DATA_EMISSAO, DATA_HORA, SITUACAO, TIPO, LOTE, "
        "FKCLIENTE, FKEMPRESA, SUBTOTAL, TOTAL, COMPUTADOR) VALUES (:C, CURRENT_DATE, "
        "CURRENT_TIMESTAMP, 'F', 'V', NULL, 1, 1, :T, :T, 'BENCH')");
    FItem = Comando(
        "INSERT INTO VENDAS_DETALHE (CODIGO, FKVENDA, ITEM, FKPRODUTO, DESCRICAO, QTD, PRECO, "
        "TOTAL) VALUES (:C, :V, :I, :P, 'ITEM', :Q, 10, :T)");
    FPagamento = Comando(
        "INSERT INTO VENDAS_FPG (CODIGO, VENDAS_MASTER, FKFORMA, VALOR) VALUES (:C, :V, :F, :X)");
    FEstoque = Comando("UPDATE PRODUTO SET QTD_ATUAL = QTD_ATUAL - :Q WHERE CODIGO = :P");
  }

  void Vender(int64_t aN, TMedida& aMedida) {
    const int64_t venda = InicioDaFaixa(1) + aN;
    const auto t0 = Relogio::now();
    FMestre->Definir("C", venda);
    FMestre->Definir("T", fb::TNumerico{10000, 2});
    FMestre->Executar();
    for (int i = 0; i < 5; ++i) {
      const int64_t produto = 1 + (aN * 5 + i) % 50;
      FItem->Definir("C", InicioDaFaixa(2) + aN * 5 + i);
      FItem->Definir("V", venda);
      FItem->Definir("I", int32_t(i + 1));
      FItem->Definir("P", produto);
      FItem->Definir("Q", fb::TNumerico{2000, 3});
      FItem->Definir("T", fb::TNumerico{2000, 2});
      FItem->Executar();
      FEstoque->Definir("Q", fb::TNumerico{2000, 3});
      FEstoque->Definir("P", produto);
      FEstoque->Executar();
    }
    for (int i = 0; i < 2; ++i) {
      FPagamento->Definir("C", InicioDaFaixa(3) + aN * 2 + i);
      FPagamento->Definir("V", venda);
      FPagamento->Definir("F", int32_t(i + 1));
      FPagamento->Definir("X", fb::TNumerico{5000, 2});
      FPagamento->Executar();
    }
    const auto t1 = Relogio::now();
    FTransacao->Commit();
    const auto t2 = Relogio::now();
    aMedida.Venda.push_back(std::chrono::duration<double, std::milli>(t2 - t0).count());
    aMedida.Commit.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }

 private:
  std::unique_ptr<fb::TComando> Comando(const char* aSql) {
    return std::make_unique<fb::TComando>(FConexao, FTransacao.get(), aSql);
  }
  fb::TConexao FConexao;
  std::unique_ptr<fb::TTransacao> FTransacao;
  std::unique_ptr<fb::TComando> FMestre, FItem, FPagamento, FEstoque;
};

}  // namespace

int main(int argc, char** argv) {
  const int vendas = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
  const int rodadas = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  try {
    ferramentas::TServidorFirebird servidor;
    servidor.Iniciar();
    auto banco = servidor.CriarBanco("diario_bench");

    // The copy as a build leaves it: the store's schema and data, every
    // trigger off, the journal installed.
    fb::TConexao motor;
    motor.Conectar(banco.Parametros());
    loja::CriarLoja(motor);
    PrimeiroValor(motor, "select rdb$set_context('USER_SESSION', 'SYNC_MOTOR', '1') from rdb$database");
    const auto gatilhos = GatilhosDaLoja(motor);
    DesligarGatilhos(motor);
    InstalarDiario(motor, gatilhos);
    Armar(motor, "diario_bench", "");

    TMedida armada, espelho, forcada;
    int64_t n = 0;
    for (int r = 0; r < rodadas; ++r) {
      for (int modo = 0; modo < 3; ++modo) {
        const bool armar = modo > 0;
        LigarGatilhos(motor, armar);
        fb::DefinirEscritaForcada(banco.Parametros(), modo == 2);
        if (EscritaForcada(motor) != (modo == 2)) throw std::runtime_error("a escrita forcada nao mudou");
        // A fresh session sees the triggers as they are now.
        TVendedor pdv(banco.Parametros());
        for (int i = 0; i < 10; ++i) {
          TMedida aquecimento;
          pdv.Vender(n++, aquecimento);
        }
        for (int i = 0; i < vendas; ++i) pdv.Vender(n++, modo == 0 ? espelho : modo == 1 ? armada : forcada);
      }
    }
    struct statfs sistema {};
    const std::string arquivo = banco.Caminho();
    const bool naMemoria = ::statfs(arquivo.c_str(), &sistema) == 0 && sistema.f_type == 0x01021994;  // TMPFS_MAGIC
    const std::string linhas = PrimeiroValor(motor, "select count(*) from SYNC_LOCAL_LINHA");
    const std::string transacoes = PrimeiroValor(motor, "select count(*) from SYNC_LOCAL_TX");

    fmt::print("diario_bench: {} sales per round, {} rounds; each sale = 1 master, 5 items, "
               "2 payments, 5 stock moves, one transaction\n",
               vendas, rodadas);
    fmt::print("journal after the run: {} transactions, {} row lines\n", transacoes, linhas);
    fmt::print("database: {} ({})\n", arquivo, naMemoria ? "tmpfs: forced writes cost nothing here" : "on disk");
    fmt::print("{:<10} {:>14} {:>14} {:>14} {:>14}\n", "copy", "sale med ms", "sale p90 ms",
               "commit med ms", "commit p90 ms");
    for (const auto& [nome, m] : {std::pair<const char*, TMedida*>{"unarmed", &espelho},
                                  std::pair<const char*, TMedida*>{"armed", &armada},
                                  std::pair<const char*, TMedida*>{"armed+fw", &forcada}})
      fmt::print("{:<10} {:>14.3f} {:>14.3f} {:>14.3f} {:>14.3f}\n", nome, Mediana(m->Venda),
                 Percentil(m->Venda, 0.9), Mediana(m->Commit), Percentil(m->Commit, 0.9));
    fmt::print("ratio armed/unarmed, whole sale (writes + commit): {:.2f}\n",
               Mediana(armada.Venda) / Mediana(espelho.Venda));
    fmt::print("ratio armed/unarmed, commit alone: {:.2f}\n",
               Mediana(armada.Commit) / Mediana(espelho.Commit));
    fmt::print("forced writes, armed: whole sale {:.3f} ms more (ratio {:.2f}), commit {:.3f} ms more "
               "(ratio {:.2f})\n",
               Mediana(forcada.Venda) - Mediana(armada.Venda), Mediana(forcada.Venda) / Mediana(armada.Venda),
               Mediana(forcada.Commit) - Mediana(armada.Commit),
               Mediana(forcada.Commit) / Mediana(armada.Commit));
    motor.Desconectar();
    return 0;
  } catch (const std::exception& e) {
    fmt::print(stderr, "diario_bench: {}\n", e.what());
    return 1;
  }
}
