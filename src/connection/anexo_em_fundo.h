#pragma once
// The attach to the store's server on a thread of its own. The client cannot
// cancel an attach (no attachment exists yet to cancel), and a server that
// accepts the connection but never answers holds it far past any call
// limit; so the caller waits for it only as long as it chooses, and an
// attach it stops waiting for is left behind: its thread ends it and drops
// the connection when the attach finally returns.
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

#include "fb/conexao.h"
#include "fb/parametros.h"

namespace corvane {

// The caller stopped waiting because aDesistir said so.
class EAnexoDeixado : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TEsperaDoAnexo {
  std::chrono::milliseconds Limite{0};   // 0: waits for the attach however long it takes
  std::function<bool()> Desistir;        // may be empty; polled while waiting
  std::chrono::milliseconds Passo{100};  // how often Desistir is asked
};

// Attaches aConexao (not connected; it keeps its call limit and handlers)
// with aParametros and gives it back connected. The attach's own error is
// thrown as it came. Past Limite, throws fb::EFirebird of the server gone
// ("o servidor nao respondeu em N ms ao conectar"); when Desistir turns true
// first, throws EAnexoDeixado. In both cases the connection stays with the
// attach's thread, which drops it (without its lost-connection handler) once
// the attach returns.
std::unique_ptr<fb::TConexao> ConectarEmFundo(std::unique_ptr<fb::TConexao> aConexao,
                                              const fb::TParametrosConexao& aParametros,
                                              const TEsperaDoAnexo& aEspera);

// Attaches left behind that have not returned yet.
int AnexosDeixados();
// Waits until no attach left behind is running or aLimite passes; true when none is.
bool EsperarAnexosDeixados(std::chrono::milliseconds aLimite);

}  // namespace corvane
