// Creates a demo store database on a Firebird server and loads it.
//
//   loja_criar --banco PATH [--servidor H] [--porta N] [--senha-arquivo F]
//              [--escala pequena|grande] [--semente N] [--data-base AAAA-MM-DD]
//              [--sem-dados] [--terminal NOME | --este-computador]
//              [--papel C|Q] [--serie S] [--serie-nfe S] [--empresa N]
//
// The database is created (it must not exist yet). With --terminal, or
// --este-computador (this computer's name as Corvane reads it), the
// terminal is registered in VENDAS_TERMINAIS with the role of --papel
// (default "C"). Prints the rows and the time of each step.
#include <fmt/format.h>

#include <chrono>
#include <iostream>

#include "fb/conexao.h"
#include "fb/erro.h"
#include "linha_de_comando.h"
#include "loja/loja.h"
#include "platform/rede.h"

using namespace corvane;

int main(int argc, char** argv) {
  try {
    const auto args = loja::cli::LerArgumentos(argc, argv, {"sem-dados", "este-computador", "ajuda"});
    if (args.Tem("ajuda")) {
      std::cout << "uso: loja_criar --banco CAMINHO [--servidor H] [--porta N] [--senha-arquivo F] "
                   "[--escala pequena|grande] [--semente N] [--data-base AAAA-MM-DD] [--sem-dados] "
                   "[--terminal NOME | --este-computador] [--papel C|Q] [--serie S] [--serie-nfe S] "
                   "[--empresa N]\n";
      return 0;
    }
    loja::TOpcoesLoja opcoes;
    opcoes.Escala = loja::EscalaPorNome(args.Valor("escala", "pequena"));
    opcoes.Semente = static_cast<std::uint64_t>(args.Inteiro("semente", 1));
    opcoes.DataBase = args.Valor("data-base", opcoes.DataBase);
    opcoes.ComDados = !args.Tem("sem-dados");

    const auto parametros = loja::cli::Conexao(args);
    fb::TConexao conexao;
    fb::TOpcoesBanco banco;
    banco.EscritaForcada = false;
    conexao.CriarBanco(parametros, banco);
    const auto resumo = loja::CriarLoja(conexao, opcoes);
    std::cout << fmt::format("loja criada em {}: {} linhas (esquema {:.1f} s, carga {:.1f} s, gatilhos {:.1f} s)\n",
                             parametros.Valor("Database"), resumo.Linhas, resumo.SegundosEsquema,
                             resumo.SegundosCarga, resumo.SegundosGatilhos);

    std::string terminal = args.Valor("terminal");
    if (args.Tem("este-computador")) terminal = plataforma::NomeDoComputador();
    if (!terminal.empty()) {
      loja::TTerminal t;
      t.Nome = terminal;
      t.Papel = args.Valor("papel", "C");
      t.Serie = args.Valor("serie", t.Serie);
      t.SerieNfe = args.Valor("serie-nfe", "");
      t.Empresa = static_cast<int>(args.Inteiro("empresa", 1));
      loja::RegistrarTerminal(conexao, t);
      std::cout << fmt::format("terminal {} registrado com o papel \"{}\" (serie da NFC-e {})\n", t.Nome, t.Papel,
                               t.Serie.empty() ? "nenhuma" : t.Serie);
    }
    conexao.Desconectar();
    return 0;
  } catch (const fb::EFirebird& e) {
    std::cerr << "loja_criar: " << e.Mensagem() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "loja_criar: " << e.what() << "\n";
  }
  return 1;
}
