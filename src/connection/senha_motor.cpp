#include "connection/senha_motor.h"

#include <string_view>

#include "configuracao_build.h"
#include "connection/config_conexao.h"
#include "platform/arquivos.h"

namespace corvane {

namespace {

// The label belongs to the engine: a password derived with it opens nothing
// else that is derived from the same key.
constexpr std::string_view kRotuloMotor = "Corvane: senha do motor da copia";
static_assert(kRotuloMotor.size() == 32);

}  // namespace

std::string SenhaPadraoDoMotor() { return CORVANE_SENHA_PADRAO_SYSDBA; }

std::string SenhaDerivadaDoMotor(const std::string& /*aPastaPrograma*/) {
  return SenhaDerivada(std::string(kRotuloMotor));
}

std::string SenhaDoMotor(const std::string& aPastaPrograma) {
  if (TemChave() && plataforma::ArquivoExiste(plataforma::Juntar(aPastaPrograma, "Conexao.dat"))) {
    std::string derivada = SenhaDerivadaDoMotor(aPastaPrograma);
    if (!derivada.empty()) return derivada;
  }
  return SenhaPadraoDoMotor();
}

std::string SenhaAlternativaDoMotor(const std::string& aPastaPrograma) {
  std::string alternativa = SenhaDoMotor(aPastaPrograma) == SenhaPadraoDoMotor()
                                ? SenhaDerivadaDoMotor(aPastaPrograma)
                                : SenhaPadraoDoMotor();
  return alternativa.empty() ? SenhaPadraoDoMotor() : alternativa;
}

}  // namespace corvane
