// The cost of the back office's merge by the last writer, on the demo store:
//  (a) N product rows changed in a back office's armed copy (price and
//      description, one transaction each) after another computer changed the
//      description of every other one on the server: the upload merges each
//      row column by column and decides those conflicts by time;
//  (b) the same N changes written straight on the server, one transaction
//      each (the plain upload's writes, with nothing to compare).
// Prints milliseconds per row of each and the time ratio (a) / (b); the two
// run in alternating turns of a few rows.
//
// Usage: ultimo_bench [rows, default 1000]
// bench-libs: corvane_upload corvane_copy corvane_loja corvane_servidor_firebird corvane_platform
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "comum/medidas.h"
#include "copy/catalogo.h"
#include "copy/armar.h"
#include "copy/diario.h"
#include "copy/politica.h"
#include "fb/conexao.h"
#include "fb/transacao.h"
#include "loja/loja.h"
#include "platform/arquivos.h"
#include "servidor_firebird/servidor_firebird.h"
#include "support/pasta_programa.h"
#include "upload/subida_local.h"

namespace {

using namespace corvane;
using bancada::Relogio;
using bancada::Segundos;

const char* const kNoId = "{5B1DA000-0000-4000-8000-0000000017A0}";

std::string Mudanca(int aCodigo) {
  return fmt::format("update PRODUTO set PR_VENDA = {}.{:02}, DESCRICAO = 'Produto {} revisto' where CODIGO = {}",
                     10 + aCodigo % 90, aCodigo % 100, aCodigo, aCodigo);
}

void UmaTransacao(fb::TConexao& aConexao, const std::string& aSql) {
  fb::TTransacao tx(aConexao);
  aConexao.ExecutarDireto(aSql, &tx);
  tx.Commit();
}

}  // namespace

int main(int argc, char** argv) {
  const int linhas = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  try {
    ferramentas::TServidorFirebird servidor;
    servidor.Iniciar();
    const std::string pasta = plataforma::CriarPastaTemporaria("ultimo_bench_");
    DefinirPastaDoPrograma(pasta);
    AdotarPolitica(true);
    AdotarCatalogo(true);
    loja::TOpcoesLoja opcoes;
    opcoes.Escala.Produtos = linhas + 10;

    auto bancoServ = servidor.CriarBanco("ultimo_servidor");
    auto bancoCopia = servidor.CriarBanco("ultimo_copia");
    auto bancoDireto = servidor.CriarBanco("ultimo_direto");
    fb::TConexao serv, motor, caixa, direto;
    serv.Conectar(bancoServ.Parametros());
    loja::CriarLoja(serv, opcoes);
    direto.Conectar(bancoDireto.Parametros());
    loja::CriarLoja(direto, opcoes);
    motor.Conectar(bancoCopia.Parametros());
    loja::CriarLoja(motor, opcoes);
    loja::Numero(motor, "select rdb$set_context('USER_SESSION', 'SYNC_MOTOR', '1') from rdb$database");
    const auto gatilhos = GatilhosDaLoja(motor);
    DesligarGatilhos(motor);
    InstalarDiario(motor, gatilhos);
    Armar(motor, "bancada", "");
    caixa.Conectar(bancoCopia.Parametros());

    // The other computer wrote first, so every conflict goes to this one.
    for (int c = 2; c <= linhas; c += 2)
      UmaTransacao(serv, fmt::format("update PRODUTO set DESCRICAO = 'Produto {} do servidor' where CODIGO = {}", c, c));
    for (int c = 1; c <= linhas; ++c) UmaTransacao(caixa, Mudanca(c));
    fmt::print("ultimo_bench: {} product rows changed in the back office's copy, half of them also on the server\n",
               linhas);

    // The two run in turns of a few rows each, so that both meet the same
    // load of the machine.
    constexpr int kPorVez = 25;
    int subiram = 0, outras = 0;
    double sMescla = 0, sDireto = 0;
    {
      TSubidaLocal subida(serv, motor, kNoId, "ESCRITORIO");
      // As the worker's loop runs it: the copy's marks committed once per
      // turn, as at the end of each of its slices.
      subida.AgruparMarcas(true);
      std::string detalhe;
      bool acabou = false;
      int escritas = 0;
      while (!acabou || escritas < linhas) {
        auto t0 = Relogio::now();
        for (int i = 0; i < kPorVez && !acabou; ++i) {
          const auto d = subida.SubirUma(detalhe);
          if (d == dsNada)
            acabou = true;
          else if (d == dsSubiu)
            ++subiram;
          else
            ++outras;
        }
        subida.AssentarMarcas();
        sMescla += Segundos(t0, Relogio::now());
        t0 = Relogio::now();
        for (int i = 0; i < kPorVez && escritas < linhas; ++i) UmaTransacao(direto, Mudanca(++escritas));
        sDireto += Segundos(t0, Relogio::now());
      }
    }

    fmt::print("(a) merged upload: {} rows in {:.2f} s = {:.2f} ms per row ({} other outcomes)\n", subiram, sMescla,
               1000 * sMescla / std::max(subiram, 1), outras);
    fmt::print("(b) plain writes on the server: {} rows in {:.2f} s = {:.2f} ms per row\n", linhas, sDireto,
               1000 * sDireto / linhas);
    fmt::print("    ratio merge / plain (time): {:.2f}\n", sMescla / std::max(sDireto, 1e-9));
    const auto conflitos = loja::Numero(serv, "select count(*) from PRODUTO where DESCRICAO like '% revisto'");
    fmt::print("    check: {} rows keep this computer's description ({} expected)\n", conflitos, linhas);
    AdotarPolitica(false);
    AdotarCatalogo(false);
    DefinirPastaDoPrograma({});
    plataforma::ApagarPasta(pasta);
    return subiram == linhas && outras == 0 && conflitos == linhas ? 0 : 1;
  } catch (const std::exception& e) {
    fmt::print(stderr, "ultimo_bench: {}\n", e.what());
    return 1;
  }
}
