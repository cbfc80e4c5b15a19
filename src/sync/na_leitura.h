#pragma once
// Questions asked of the server in the worker's read transaction, and the
// ends of transactions on failure paths.
#include <exception>
#include <functional>

namespace corvane {

namespace fb {
class TTransacao;
enum class TClasseErro;
}

// Runs aPergunta (which asks the server in aLeitura) and ends aLeitura
// afterwards, so the read transaction never stays open between steps: a
// commit when the question was answered (a failing commit throws), a quiet
// rollback when it failed (the question's exception is rethrown). aLeitura
// must be read-only (std::logic_error otherwise): a transaction that writes
// decides itself what a failure keeps.
void NaLeitura(fb::TTransacao& aLeitura, const std::function<void()>& aPergunta);

// Ends a read-only transaction on a failure path: rolled back, any error of
// that swallowed, so a second failure does not hide the first. One that may
// write is refused (std::logic_error) before anything is done: what its
// failure keeps is its owner's decision, never a side effect of a read.
void DesfazerLeitura(fb::TTransacao& aLeitura);
// Rolls back any transaction, swallowing the error.
void RollbackQuieto(fb::TTransacao& aTx) noexcept;

// Whether aErro is a database error of that class.
bool DaClasse(const std::exception& aErro, fb::TClasseErro aClasse);
// A lost server goes to the cycle; every other failure stays in its step:
// the worker saw the server go (aCaiu), or aErro says it is gone.
bool ServidorSeFoi(const std::exception& aErro, bool aCaiu);

}  // namespace corvane
