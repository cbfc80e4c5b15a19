#pragma once
// Questions asked of the server in the worker's read transaction.
#include <functional>

namespace corvane {

namespace fb {
class TTransacao;
}

// Runs aPergunta (which asks the server in aLeitura) and commits aLeitura
// afterwards, also when the question fails, so the read transaction never stays
// open between steps. On failure the question's exception is rethrown and a
// failure of that commit is swallowed; on success a failing commit throws.
void NaLeitura(fb::TTransacao& aLeitura, const std::function<void()>& aPergunta);

}  // namespace corvane
