// The point of sale, simulated, working in a copy the way the real one does.
//
//   pdv_simulador COMANDO [opcoes] --banco COPIA [--servidor H] [--porta N] [--senha-arquivo F]
//
// COMANDO:
//   pedir-local                     PEDIDO 'L' (with PEDIDO_EM, PEDIDO_POR)
//   esperar-local [--limite S]      waits until ESTADO is 'L' (exit 1 when the time runs out)
//   vender [--itens P:Q,P:Q] [--forma F] [--cliente C] [--andamento]
//          [--tipica [--primeira N]] [--quantas N]
//                                   --tipica: five items and two payments, a crediario
//                                   on every fourth sale (sale number N, N+1, ...);
//                                   --quantas: that many sales, one line each
//   abrir-caixa --conta K [--usuario U]
//   fechar-caixa --conta K
//   numeracao --pasta-copia DIR [--quantos N] --loja-banco PATH [--loja-servidor H]
//             [--loja-porta N] [--loja-senha-arquivo F]
//                                   reserves N NFC-e numbers on the store server for
//                                   this terminal's series and writes numeracao.ini
//   reservar TABELA                 takes one reserved code (back office)
//   cadastrar-marca DESCRICAO       a MARCA row with a reserved code
//   consulta                        marks the session read-only and tries a sale
//   devolver                        PEDIDO 'E'
// Other options: --computador NOME (default: this computer's name),
//   --modo servidor (the point of sale working on the store server: server codes).
#include <fmt/format.h>

#include <algorithm>
#include <iostream>
#include <sstream>

#include "fb/erro.h"
#include "linha_de_comando.h"
#include "loja/simuladores.h"
#include "platform/rede.h"

using namespace corvane;

namespace {

std::vector<loja::TItemVenda> LerItens(const std::string& aTexto) {
  std::vector<loja::TItemVenda> itens;
  std::stringstream s(aTexto);
  std::string par;
  while (std::getline(s, par, ',')) {
    const auto p = par.find(':');
    loja::TItemVenda item;
    item.Produto = std::stoll(par.substr(0, p));
    item.Quantidade = p == std::string::npos ? 1.0 : std::stod(par.substr(p + 1));
    itens.push_back(item);
  }
  if (itens.empty()) throw std::invalid_argument("--itens vazio");
  return itens;
}

int Usar() {
  std::cerr << "uso: pdv_simulador pedir-local|esperar-local|vender|abrir-caixa|fechar-caixa|numeracao|reservar|"
               "cadastrar-marca|consulta|devolver [opcoes] --banco COPIA (veja o cabecalho do fonte)\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const auto args = loja::cli::LerArgumentos(argc, argv, {"andamento", "tipica"});
    if (args.Posicionais.empty()) return Usar();
    const std::string comando = args.Posicionais[0];
    std::string computador = args.Valor("computador");
    if (computador.empty()) computador = plataforma::NomeDoComputador();
    const auto modo = args.Valor("modo", "copia") == "servidor" ? loja::TModoPdv::mpServidor : loja::TModoPdv::mpCopia;

    fb::TConexao conexao;
    conexao.Conectar(loja::cli::Conexao(args));
    loja::TPdv pdv(conexao, computador, modo);

    if (comando == "pedir-local") {
      pdv.PedirLocal();
      std::cout << "modo local pedido\n";
    } else if (comando == "esperar-local") {
      const auto limite = std::chrono::milliseconds(static_cast<long long>(args.Real("limite", 60) * 1000));
      if (!pdv.EsperarLocal(limite)) {
        std::cerr << "pdv_simulador: a copia nao ficou local a tempo\n";
        return 1;
      }
      std::cout << "copia local\n";
    } else if (comando == "devolver") {
      pdv.Devolver();
      std::cout << "copia devolvida ao servidor\n";
    } else if (comando == "vender" || comando == "consulta") {
      loja::TPedidoVenda pedido;
      if (args.Tem("itens")) pedido.Itens = LerItens(args.Valor("itens"));
      pedido.Forma = static_cast<int>(args.Inteiro("forma", 1));
      pedido.Cliente = args.Inteiro("cliente", 1);
      if (args.Tem("andamento")) pedido.Situacao = "X";
      if (comando == "consulta") pdv.MarcarConsulta();
      const auto quantas = comando == "consulta" ? 1 : std::max<std::int64_t>(1, args.Inteiro("quantas", 1));
      const auto primeira = args.Inteiro("primeira", 0);
      try {
        for (std::int64_t i = 0; i < quantas; ++i) {
          if (args.Tem("tipica")) pedido = loja::VendaTipica(primeira + i);
          const auto v = pdv.Vender(pedido);
          std::cout << fmt::format("venda {} ({} itens, {} pagamento(s), total {:.2f}, lote {}{})\n", v.Venda,
                                   v.Itens.size(), v.Pagamentos.size(), v.Total,
                                   v.Lote ? std::to_string(*v.Lote) : "nenhum",
                                   v.Receber ? fmt::format(", crediario {}", v.Receber) : std::string());
        }
      } catch (const fb::EFirebird& e) {
        if (comando != "consulta") throw;
        std::cout << "gravacao recusada na sessao de consulta: " << e.Mensagem() << "\n";
      }
    } else if (comando == "abrir-caixa") {
      const auto lote = pdv.AbrirCaixa(args.Inteiro("conta", 1), args.Inteiro("usuario", 2));
      std::cout << fmt::format("caixa aberto no lote {}\n", lote);
    } else if (comando == "fechar-caixa") {
      pdv.FecharCaixa(args.Inteiro("conta", 1));
      std::cout << "caixa fechado\n";
    } else if (comando == "numeracao") {
      const std::string pasta = args.Valor("pasta-copia");
      if (pasta.empty()) throw std::invalid_argument("falta --pasta-copia");
      fb::TConexao loja;
      loja.Conectar(loja::cli::Conexao(args, "loja-"));
      const auto [empresa, serie] = loja::SerieDoTerminal(loja, computador);
      const auto n = loja::ReservarNumeracao(loja, computador, "65", empresa, serie,
                                             static_cast<int>(args.Inteiro("quantos", 50)));
      const auto arquivo = loja::GravarNumeracao(pasta, {n});
      std::cout << fmt::format("NFC-e serie {} da empresa {}: reservado ate {} ({})\n", serie, empresa, n.Ultimo,
                               arquivo);
    } else if (comando == "reservar") {
      if (args.Posicionais.size() < 2) return Usar();
      const auto codigo = pdv.TomarCodigo(args.Posicionais[1]);
      if (!codigo) {
        std::cerr << "pdv_simulador: nenhum codigo reservado livre em " << args.Posicionais[1] << "\n";
        return 1;
      }
      std::cout << *codigo << "\n";
    } else if (comando == "cadastrar-marca") {
      if (args.Posicionais.size() < 2) return Usar();
      std::cout << fmt::format("marca {}\n", pdv.CadastrarMarca(args.Posicionais[1]));
    } else {
      return Usar();
    }
    return 0;
  } catch (const fb::EFirebird& e) {
    std::cerr << "pdv_simulador: " << e.Mensagem() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "pdv_simulador: " << e.what() << "\n";
  }
  return 1;
}
