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

// Runs aPergunta (which asks the server in aLeitura) and commits aLeitura
// afterwards, also when the question fails, so the read transaction never stays
// open between steps. On failure the question's exception is rethrown and a
// failure of that commit is swallowed; on success a failing commit throws.
void NaLeitura(fb::TTransacao& aLeitura, const std::function<void()>& aPergunta);

// Ends a transaction on a failure path, where a second failure must not hide
// the first: CommitQuieto rolls back when the commit fails; neither throws.
void CommitQuieto(fb::TTransacao& aTx) noexcept;
void RollbackQuieto(fb::TTransacao& aTx) noexcept;

// Whether aErro is a database error of that class.
bool DaClasse(const std::exception& aErro, fb::TClasseErro aClasse);

}  // namespace corvane
