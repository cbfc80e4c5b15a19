/*
 * Keeps one server for the whole process, started on first use and again if found stopped, and
 * opens databases on it named after the running test.
 */
#include "support/ambiente_fb.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>

namespace corvane::teste {

ferramentas::TServidorFirebird& ServidorDeTeste() {
  // Destroyed at exit: stops the server and removes its root.
  static std::unique_ptr<ferramentas::TServidorFirebird> servidor;
  if (!servidor) {
    auto novo = std::make_unique<ferramentas::TServidorFirebird>();
    novo->Iniciar();
    // Stored only once Iniciar has returned, so a start that throws leaves the pointer null and
    // the next call tries afresh.
    servidor = std::move(novo);
  } else if (!servidor->Rodando()) {
    servidor->Iniciar();
  }
  return *servidor;
}

ferramentas::TBancoTemporario BancoDeTeste(const std::string& aSufixo) {
  std::string nome;
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
    nome = std::string(info->test_suite_name()) + "_" + info->name();
  else
    nome = "banco";
  if (!aSufixo.empty()) nome += "_" + aSufixo;
  // Parameterized tests carry slashes: suite "Lojas/Venda", test "Abre/0" and suffix "b" give
  // Lojas_Venda_Abre_0_b.
  for (auto& c : nome)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
  return ServidorDeTeste().CriarBanco(nome);
}

}  // namespace corvane::teste
