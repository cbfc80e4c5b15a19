// The manager's program, simulated: lists the open pendencies on the store
// server and resolves one.
//
//   gerente_simulador listar   --banco PATH [--servidor H] [--porta N] [--senha-arquivo F]
//   gerente_simulador resolver CODIGO forcar|descartar --banco PATH ... [--nome QUEM]
#include <fmt/format.h>

#include <iostream>

#include "fb/erro.h"
#include "linha_de_comando.h"
#include "loja/simuladores.h"

using namespace corvane;

// The exit code tells the outcomes apart: 0 when done, 2 for a bad command, 1 when the pendency is
// not open or an exception was caught.
int main(int argc, char** argv) {
  try {
    const auto args = loja::cli::LerArgumentos(argc, argv);
    const auto& p = args.Posicionais;
    // The order of the tests matters: p[0] is read only after empty() is ruled out, and p[2] only
    // once the size is known to be 3, as in "resolver 12 forcar".
    if (p.empty() || (p[0] != "listar" && p[0] != "resolver") ||
        (p[0] == "resolver" && (p.size() != 3 || (p[2] != "forcar" && p[2] != "descartar")))) {
      std::cerr << "uso: gerente_simulador listar|resolver CODIGO forcar|descartar --banco CAMINHO "
                   "[--servidor H] [--porta N] [--senha-arquivo F] [--nome QUEM]\n";
      return 2;
    }
    fb::TConexao conexao;
    conexao.Conectar(loja::cli::Conexao(args));
    loja::TGerente gerente(conexao, args.Valor("nome", "gerente_simulador"));
    if (p[0] == "listar") {
      for (const auto& x : gerente.Listar()) {
        std::string referencia = x.Referencia;
        // Keys of several columns come joined by the character 31, which a terminal does not show,
        // so 5 and 2 print as "5/2". The change is made on a local copy because x is const.
        for (auto& c : referencia)
          if (c == '\x1f') c = '/';
        std::cout << fmt::format("{}\t{}\t{}\t{}\t{}\t{}\n", x.Codigo, x.Tipo, x.Computador, x.CriadaEm, referencia,
                                 x.Detalhe);
      }
      return 0;
    }
    const long long codigo = std::stoll(p[1]);
    // The check at the top let only "forcar" or "descartar" through, so false here means discard.
    if (!gerente.Resolver(codigo, p[2] == "forcar")) {
      std::cerr << fmt::format("gerente_simulador: nao ha pendencia aberta com o codigo {}\n", codigo);
      return 1;
    }
    std::cout << fmt::format("pendencia {} resolvida: {}\n", codigo, p[2]);
    return 0;
  } catch (const fb::EFirebird& e) {
    std::cerr << "gerente_simulador: " << e.Mensagem() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "gerente_simulador: " << e.what() << "\n";
  }
  return 1;
}
