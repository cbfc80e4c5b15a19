#pragma once
// The engine kit carried inside the program: a ZIP archive of the Firebird
// server, its tools, configuration, message file and an empty security
// database, assembled by the build and linked in as read-only data.
#include <string>
#include <string_view>

namespace corvane {

struct TKitMotor {
  std::string_view Arquivo;  // the archive bytes; empty when no kit was linked in
  std::string Digesto;       // SHA-256 the archive must have, 64 lower-case hex
  std::string Versao;        // engine version, for the log only
};

// The kit linked into this program.
TKitMotor KitEmbutido();

// The archive bytes alone (defined in the generated data unit).
std::string_view ArquivoDoKitEmbutido();

}  // namespace corvane
