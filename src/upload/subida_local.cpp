// Placeholder until the upload driver lands: nothing is ever pending.
#include "upload/subida_local.h"

namespace corvane {

struct TSubidaEstado {};

TSubidaLocal::TSubidaLocal(fb::TConexao&, fb::TConexao&, std::string, std::string)
    : F(std::make_unique<TSubidaEstado>()) {}
TSubidaLocal::~TSubidaLocal() = default;

TDesfechoSubida TSubidaLocal::SubirUma(std::string& aDetalhe) {
  aDetalhe.clear();
  return dsNada;
}

}  // namespace corvane
