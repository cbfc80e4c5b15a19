#pragma once
// "corvane --diagnostico": the technician's checklist for a program folder,
// one line per thing checked, each with what to do when it is wrong. It
// reads the folder's files, logs in to the store's server in a read-only
// transaction (every call bounded) and looks at this computer; it never
// writes to the server and never starts the copy's engine.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane {

// Exit codes of "--diagnostico" (2 is a wrong command line, as for "--estado").
inline constexpr int kDiagnosticoOk = 0;
inline constexpr int kDiagnosticoAvisos = 1;
inline constexpr int kDiagnosticoFalhas = 3;

enum class TSinal {
  sOk,        // ✔
  sAviso,     // ⚠ works, but someone should look
  sFalha,     // ✘ the copy cannot work this way
  sOpcional,  // · for information; never changes the exit code
};

struct TLinhaDiagnostico {
  TSinal Sinal = TSinal::sOk;
  std::string Texto;  // what was found
  std::string Acao;   // what to do; empty for ✔ and ·
};

struct TDiagnostico {
  std::string Pasta;
  std::vector<TLinhaDiagnostico> Linhas;
  // By the worst line.
  int Codigo() const;
  // The checklist as printed, each line ending with '\n'.
  std::string Texto() const;
};

struct TPedidoDiagnostico {
  std::string Pasta;       // the program folder, ending with '/'
  std::string Computador;  // the name looked up in VENDAS_TERMINAIS
  // Bound of the probe and of each call to the server.
  std::chrono::milliseconds Teto{std::chrono::seconds(10)};
};

TDiagnostico Diagnosticar(const TPedidoDiagnostico& aPedido);

// The clock line for a difference "server minus this computer".
TLinhaDiagnostico LinhaDoRelogio(std::chrono::milliseconds aDiferenca);

// The disk line: aLivre bytes free under the copy's folder; aCopia the
// copy's size (0: no copy yet); aServidor the server database's size (0:
// unknown), which bounds what a first copy can take.
TLinhaDiagnostico LinhaDoDisco(std::int64_t aLivre, std::int64_t aCopia, std::int64_t aServidor);

// "12,3 MiB" style sizes for people.
std::string TextoDeTamanho(std::int64_t aBytes);

}  // namespace corvane
