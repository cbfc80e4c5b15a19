// The engine kit archive: extracted into a folder of its own.
#include <cstdint>

#include "pasta_fuzz.h"
#include "platform/zip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aDados, std::size_t aTamanho) {
  using namespace corvane;
  const std::string pasta = fuzz::Pasta() + "kit/";
  std::string erro;
  (void)plataforma::ExtrairZip(std::string_view(reinterpret_cast<const char*>(aDados), aTamanho), pasta,
                               erro);
  // Nothing may land beside the folder (entries that would leave it are refused).
  if (!plataforma::ApagarPasta(pasta)) __builtin_trap();
  if (!plataforma::ArquivoExiste(fuzz::Pasta() + "fora") && plataforma::ArquivoExiste(fuzz::Pasta() + "../fora"))
    __builtin_trap();
  return 0;
}
