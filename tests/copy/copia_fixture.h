#pragma once
// A small copy for the journal tests: a few store tables named and shaped as
// in the catalogue, on the test program's server, with the journal installed
// as a build installs it (store triggers recorded, then switched off).
#include <memory>
#include <string>
#include <vector>

#include "fb/conexao.h"
#include "support/ambiente_fb.h"

namespace corvane::teste {

class TCopiaDeTeste {
 public:
  // aRetaguarda: installed under the RETAGUARDA policy (kept in force until
  // the object ends, then CAIXA again).
  // aSufixo tells apart two copies of one test.
  explicit TCopiaDeTeste(bool aRetaguarda = false, bool aInstalar = true,
                         const std::string& aSufixo = {});
  ~TCopiaDeTeste();

  // The synchronizer's connection (SYNC_MOTOR set).
  fb::TConexao& Motor() { return FMotor; }
  // A new point-of-sale session (no context set).
  std::unique_ptr<fb::TConexao> Sessao();
  // The store's triggers recorded at installation.
  const std::vector<std::string>& GatilhosLoja() const { return FGatilhos; }
  const ferramentas::TBancoTemporario& Banco() const { return FBanco; }

 private:
  ferramentas::TBancoTemporario FBanco;
  fb::TConexao FMotor;
  std::vector<std::string> FGatilhos;
  bool FRetaguarda;
};

// Runs the statements in one transaction of the session and commits.
void Gravar(fb::TConexao& aConexao, const std::vector<std::string>& aComandos);
// Runs one statement in a transaction of its own; gives the text of the
// SYNC_SEM_SERVIDOR refusal, "" when the write went through, or the whole
// message of any other failure prefixed with "outro erro: ".
std::string Recusa(fb::TConexao& aConexao, const std::string& aSql);
// All rows of a query, each as its columns' texts joined by '|'.
std::vector<std::string> Linhas(fb::TConexao& aConexao, const std::string& aSql);

}  // namespace corvane::teste
