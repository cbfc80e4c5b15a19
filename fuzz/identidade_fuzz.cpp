// IdComputador.ini: the stored Id, fingerprint and origin as they come from
// the file, and the whole identity made from a damaged file.
#include <cstdint>

#include "pasta_fuzz.h"
#include "support/no_computador.h"
#include "support/pasta_programa.h"
#include "support/texto.h"

namespace {
corvane::TAncorasBrutas Ancoras() { return {{"00:11:22:33:44:55"}, "PLACA123", "DISCO456"}; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aDados, std::size_t aTamanho) {
  using namespace corvane;
  static const bool preparado = [] {
    DefinirPastaDoPrograma(fuzz::Pasta());
    DefinirFonteAncoras(&Ancoras);
    return true;
  }();
  (void)preparado;
  const std::string texto(reinterpret_cast<const char*>(aDados), aTamanho);
  const auto meio = texto.find('\n');
  const std::string a = texto.substr(0, meio);
  const std::string b = meio == std::string::npos ? std::string() : texto.substr(meio + 1);
  (void)MesmaMaquina(a, b);
  (void)AncorasConferem(a, b);
  (void)NormalizarAncora(a);
  if (GuidValido(a) && a.size() != 38) __builtin_trap();
  (void)TextoVisivel(texto);

  fuzz::ComoArquivo("IdComputador.ini", aDados, aTamanho);
  EsquecerIdentidade();
  EstabelecerIdentidade();
  if (!GuidValido(IdComputador())) __builtin_trap();
  // Every input writes its lines: the log folder is emptied now and then.
  static unsigned vezes = 0;
  if (++vezes % 1000 == 0) plataforma::ApagarPasta(fuzz::Pasta() + "logs/");
  return 0;
}
