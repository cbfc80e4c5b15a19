#pragma once
// The command line. Without arguments the program runs as it always did, on
// the folder of its executable.
//
//   corvane [--pasta PASTA]      run on that program folder
//   corvane --estado [PASTA]     the status of the instance of a folder
//   corvane --vendas [PASTA] [--desde AAAA-MM-DD]
//                                the ledger of what the folder's copy did alone
//   corvane --diagnostico [PASTA] the technician's checklist of a folder
//
// Arguments from the first one with a single '-' on belong to the window
// toolkit (Qt) and are left to it.
#include <string>
#include <vector>

namespace corvane {

struct TLinhaDeComando {
  bool Estado = false;     // --estado
  bool Vendas = false;     // --vendas
  std::string Desde;       // --desde, "AAAA-MM-DD"; empty when none
  bool Diagnostico = false;  // --diagnostico
  bool Ajuda = false;      // --ajuda, --help, -h
  std::string Pasta;       // as given; empty when none
  std::string Erro;        // not empty: the line is wrong
  std::vector<std::string> Argumentos;  // everything after argv[0]
};

TLinhaDeComando LerLinhaDeComando(const std::vector<std::string>& aArgumentos);

// The usage text, ending with '\n'.
std::string UsoDoPrograma();

// The folder given, made absolute with links resolved and ending with '/',
// so that every way of naming it gives the same instance names; empty when
// it is not an existing folder.
std::string PastaCanonica(const std::string& aPasta);

// The folder "--estado" and "--diagnostico" look at without one given: the current folder when
// it holds "Banco.ini" (a packaged program lives apart from its folders),
// otherwise the program folder.
std::string PastaDaConsulta(const std::string& aAtual, const std::string& aPastaDoPrograma);

}  // namespace corvane
