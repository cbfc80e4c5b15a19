#pragma once
// The password that the private engine's SYSDBA account must carry. While
// the program has a connection key and a "Conexao.dat" beside it, the
// password is derived from the key; otherwise it is Firebird's factory
// default. Any thread may call these routines (the key in force is read under
// its own lock).
#include <string>

namespace corvane {

// Firebird's factory-default SYSDBA password (a setting of the build).
std::string SenhaPadraoDoMotor();
// HMAC-SHA-256 of the connection key in force over the engine's label, first
// 16 bytes as 32 upper-case hexadecimal characters; empty without a key.
std::string SenhaDerivadaDoMotor(const std::string& aPastaPrograma);
// The password in force: the derived one when there is a key and
// aPastaPrograma holds "Conexao.dat", otherwise the default.
std::string SenhaDoMotor(const std::string& aPastaPrograma);
// The other candidate: the derived password when the one in force is the
// default, otherwise the default; the default when the derived one is empty.
std::string SenhaAlternativaDoMotor(const std::string& aPastaPrograma);

}  // namespace corvane
