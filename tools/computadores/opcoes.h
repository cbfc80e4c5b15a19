#pragma once
// The command line of the programs that run several store computers (caos,
// loja_bench): "--name value" and "--flag" options, each with what it sets.
#include <functional>
#include <string>
#include <vector>

namespace corvane::computadores {

class TOpcoesDaLinha {
 public:
  TOpcoesDaLinha& Valor(std::string aNome, std::function<void(const std::string&)> aGuardar);
  TOpcoesDaLinha& Marca(std::string aNome, std::function<void()> aGuardar);
  // False when help was asked (--ajuda, -h, --help); throws
  // std::invalid_argument on an unknown option or a missing value.
  bool Ler(int argc, char** argv) const;

 private:
  struct TOpcao {
    std::string Nome;
    bool ComValor = false;
    std::function<void(const std::string&)> Guardar;
  };
  std::vector<TOpcao> FOpcoes;
};

// Each computer runs under a name of its own (unshare --uts): only root can.
// False, after saying so on stderr, when this process is not root.
bool PodeDarNomesAosComputadores(const char* aPrograma);

}  // namespace corvane::computadores
