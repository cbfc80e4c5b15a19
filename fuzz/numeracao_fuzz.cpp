// numeracao.ini as the point of sale leaves it: the fiscal counters read.
#include <cstdint>

#include "copy/copia_local.h"
#include "pasta_fuzz.h"
#include "support/texto.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aDados, std::size_t aTamanho) {
  using namespace corvane;
  const std::string arquivo = fuzz::ComoArquivo("numeracao.ini", aDados, aTamanho);
  const TNumeracaoLida lida = LerNumeracao(arquivo);
  for (const auto& c : lida.Contadores)
    if (c.Ultimo <= 0 || !Utf8Valido(c.Modelo) || !Utf8Valido(c.Serie)) __builtin_trap();
  return 0;
}
