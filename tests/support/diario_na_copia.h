#pragma once
// A copy as the build leaves it, for tests that make their own: link
// corvane_teste_fb.
namespace corvane::fb {
class TConexao;
}  // namespace corvane::fb

namespace corvane::teste {

// On a database that already holds the store: marks the session as the
// synchronizer's, records the store's triggers and switches them off, then
// installs the journal under the policy in force.
void InstalarDiarioNaLoja(fb::TConexao& aCopia);

}  // namespace corvane::teste
