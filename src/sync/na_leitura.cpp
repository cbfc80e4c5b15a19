#include "sync/na_leitura.h"

#include "fb/transacao.h"

namespace corvane {

void NaLeitura(fb::TTransacao& aLeitura, const std::function<void()>& aPergunta) {
  try {
    aPergunta();
  } catch (...) {
    try {
      aLeitura.Commit();
    } catch (...) {
    }
    throw;
  }
  aLeitura.Commit();
}

}  // namespace corvane
