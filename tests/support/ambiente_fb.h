#pragma once
// The Firebird server of a test program: one disposable server (its own
// root, security database, SYSDBA password and loopback port; see
// tools/servidor_firebird) started on first use and stopped, with its folder
// removed, when the program ends. Link corvane_teste_fb:
//
//   corvane_test(minha_area_test SOURCES a_test.cpp LIBS corvane_teste_fb ...)
//
//   #include "support/ambiente_fb.h"
//   TEST(Loja, Algo) {
//     auto banco = corvane::teste::BancoDeTeste();   // fresh, dropped at the end
//     corvane::fb::TConexao c;
//     c.Conectar(banco.Parametros());
//     ...
//   }
//
// Each test owns its databases (BancoDeTeste names them after the running
// test, so parallel test programs never meet: each has its own server).
// ServidorDeTeste() gives the server itself (Porta, Senha, Parametros,
// CriarBanco, Raiz). Do not Parar/Matar the shared server: a test that
// needs to kill a server starts its own TServidorFirebird.
// A failure to start the server throws std::runtime_error from the first
// call (the test then fails with the reason).
#include <string>

#include "servidor_firebird/servidor_firebird.h"

namespace corvane::teste {

ferramentas::TServidorFirebird& ServidorDeTeste();

// A new empty database (UTF8, dialect 3) named after the current test plus
// aSufixo; dropped when the returned guard goes out of scope.
ferramentas::TBancoTemporario BancoDeTeste(const std::string& aSufixo = {});

}  // namespace corvane::teste
