// Keeps writing store traffic on the server and records when each change
// was committed.
//
//   loja_trafego --banco PATH [--servidor H] [--porta N] [--senha-arquivo F]
//                [--taxa POR_SEGUNDO] [--duracao SEGUNDOS] [--semente N]
//                [--csv ARQUIVO]
#include <fmt/format.h>

#include <csignal>
#include <iostream>

#include "fb/erro.h"
#include "linha_de_comando.h"
#include "loja/trafego.h"

using namespace corvane;

namespace {
// Atomic because the signal handler sets it while Rodar is reading it.
std::atomic<bool> gParar{false};
void AoSinal(int) { gParar = true; }
}  // namespace

// Options are read and the connection made before any traffic starts; the changes stay in memory
// until Rodar returns, and only then is the CSV written.
int main(int argc, char** argv) {
  try {
    const auto args = loja::cli::LerArgumentos(argc, argv);
    loja::TOpcoesTrafego opcoes;
    opcoes.PorSegundo = args.Real("taxa", 10);
    opcoes.Segundos = args.Real("duracao", 60);
    opcoes.Semente = static_cast<std::uint64_t>(args.Inteiro("semente", 1));
    // Refusals go to standard error as they happen, which keeps standard output for the final
    // summary.
    opcoes.AoRecusar = [](const loja::TRecusa& r) {
      std::cerr << fmt::format("loja_trafego: passo {} ({}) recusado pela loja: {}\n", r.Tentativa, r.Tipo,
                               r.Mensagem);
    };
    fb::TConexao conexao;
    conexao.Conectar(loja::cli::Conexao(args));
    // From here on an interrupt only raises the flag, so Rodar returns what it has committed and
    // the CSV and summary still come out.
    std::signal(SIGINT, AoSinal);
    std::signal(SIGTERM, AoSinal);
    loja::TTrafego trafego(conexao, opcoes);
    const auto mudancas = trafego.Rodar(&gParar);
    const std::string csv = args.Valor("csv");
    if (!csv.empty()) loja::TTrafego::GravarCsv(csv, mudancas);
    // Rows outnumber transactions when a step touches several tables, as a sale does.
    std::cout << fmt::format("{} transacoes, {} recusadas, {} linhas mudadas{}\n", trafego.Passos(),
                             trafego.Recusados(), mudancas.size(), csv.empty() ? "" : " (" + csv + ")");
    return 0;
  } catch (const fb::EFirebird& e) {
    std::cerr << "loja_trafego: " << e.Mensagem() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "loja_trafego: " << e.what() << "\n";
  }
  return 1;
}
