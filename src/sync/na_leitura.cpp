#include "sync/na_leitura.h"

#include "fb/erro.h"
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

void CommitQuieto(fb::TTransacao& aTx) noexcept {
  try {
    aTx.Commit();
  } catch (...) {
    RollbackQuieto(aTx);
  }
}

void RollbackQuieto(fb::TTransacao& aTx) noexcept {
  try {
    aTx.Rollback();
  } catch (...) {
  }
}

bool DaClasse(const std::exception& aErro, fb::TClasseErro aClasse) {
  auto* f = dynamic_cast<const fb::EFirebird*>(&aErro);
  return f && f->Classe() == aClasse;
}

}  // namespace corvane
