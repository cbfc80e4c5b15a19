/*
 * Runs a caller's reads in a transaction that must be read-only, committing on success and rolling
 * back on an exception, and classifies Firebird errors.
 */
#include "sync/na_leitura.h"

#include <stdexcept>

#include "fb/erro.h"
#include "fb/transacao.h"

namespace corvane {

namespace {

void ExigirSomenteLeitura(const fb::TTransacao& aLeitura) {
  if (!aLeitura.SomenteLeitura())
    throw std::logic_error("transacao que escreve tratada como leitura: so a de leitura e desfeita assim");
}

}  // namespace

void NaLeitura(fb::TTransacao& aLeitura, const std::function<void()>& aPergunta) {
  ExigirSomenteLeitura(aLeitura);
  try {
    aPergunta();
  } catch (...) {
    // Cannot throw, so the rethrow below still carries aPergunta's own exception.
    RollbackQuieto(aLeitura);
    throw;
  }
  // Outside the try: a failed commit reaches the caller without a rollback here.
  aLeitura.Commit();
}

void DesfazerLeitura(fb::TTransacao& aLeitura) {
  ExigirSomenteLeitura(aLeitura);
  RollbackQuieto(aLeitura);
}

void RollbackQuieto(fb::TTransacao& aTx) noexcept {
  try {
    aTx.Rollback();
  } catch (...) {
  }
}

bool DaClasse(const std::exception& aErro, fb::TClasseErro aClasse) {
  // Null for an exception of another type, which then answers false.
  auto* f = dynamic_cast<const fb::EFirebird*>(&aErro);
  return f && f->Classe() == aClasse;
}

bool ServidorSeFoi(const std::exception& aErro, bool aCaiu) {
  return aCaiu || DaClasse(aErro, fb::TClasseErro::ceServidorFora);
}

}  // namespace corvane
