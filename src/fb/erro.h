#pragma once
// Errors of the data-access layer. Every failure reported by Firebird (and
// every misuse the layer itself detects, with no codes) is an EFirebird.
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace corvane::fb {

enum class TClasseErro {
  ceOutro,
  ceSenhaRecusada,     // login refused (335544472)
  ceServidorFora,      // network error, connection lost or shut down, server unavailable
  ceRegistroTravado,   // lock conflict, update conflict, deadlock
  ceChaveDuplicada,    // unique/primary key violated
  ceChaveEstrangeira,  // foreign key violated
};

// Scans every gds code (not only the first: a conflict comes as deadlock,
// then update conflict, then the blocking transaction) and gives the class.
// Precedence when several match: server gone, login refused, record locked,
// foreign key, duplicate key.
TClasseErro ClassificarErro(const std::vector<std::int64_t>& aCodigos);

// Name of the class ("ceServidorFora"), for logs and test messages.
const char* NomeDaClasse(TClasseErro aClasse);

// Known gds codes, so callers need not include Firebird headers.
namespace codigos {
inline constexpr std::int64_t LoginRecusado = 335544472;
inline constexpr std::int64_t ErroDeRede = 335544721;
inline constexpr std::int64_t ErroDeLeitura = 335544726;
inline constexpr std::int64_t ErroDeEscrita = 335544727;
inline constexpr std::int64_t ConexaoPerdida = 335544741;
inline constexpr std::int64_t ConexaoEncerrada = 335544856;
inline constexpr std::int64_t BancoDesligado = 335544528;
inline constexpr std::int64_t Indisponivel = 335544375;
inline constexpr std::int64_t FalhaDeConexao = 335544421;
inline constexpr std::int64_t ConflitoDeTrava = 335544345;
inline constexpr std::int64_t ConflitoDeAtualizacao = 335544451;
inline constexpr std::int64_t Impasse = 335544336;
inline constexpr std::int64_t RegistroTravado = 335544476;
inline constexpr std::int64_t ChaveUnica = 335544665;
inline constexpr std::int64_t IndiceUnicoDuplicado = 335544349;
inline constexpr std::int64_t ChaveEstrangeira = 335544466;
inline constexpr std::int64_t Excecao = 335544517;  // raised by PSQL `exception`
}  // namespace codigos

// What a failed call's status holds, copied out of it at once (the strings
// belong to the status object).
struct TStatusDoErro {
  std::vector<std::int64_t> Codigos;  // every isc_arg_gds code, in order
  std::string Mensagem;               // the engine's text, lines joined by '\n'
  int Sqlcode = 0;
  std::string SqlState;
  std::vector<std::string> Textos;  // the string arguments (constraint, table names…)
  // The name of the exception a PSQL `exception` raised, as the status gives
  // it after the exception code; empty for any other error.
  std::string Excecao;
};

class EFirebird : public std::exception {
 public:
  // aCodigos: every isc_arg_gds code of the status vector, in order.
  // aMensagem: the engine's text (lines joined by '\n').
  // aTextos: the string arguments of the vector (constraint, table names…).
  EFirebird(std::vector<std::int64_t> aCodigos, std::string aMensagem, int aSqlcode = 0,
            std::string aSqlState = {}, std::vector<std::string> aTextos = {});
  explicit EFirebird(TStatusDoErro aStatus);
  // A failure found by the layer itself (no status vector, ceOutro).
  explicit EFirebird(std::string aMensagem);

  const char* what() const noexcept override { return FMensagem.c_str(); }
  const std::string& Mensagem() const { return FMensagem; }
  const std::vector<std::int64_t>& Codigos() const { return FCodigos; }
  TClasseErro Classe() const { return FClasse; }
  bool Tem(std::int64_t aCodigo) const;
  std::int64_t CodigoPrincipal() const { return FCodigos.empty() ? 0 : FCodigos.front(); }
  int Sqlcode() const { return FSqlcode; }
  const std::string& SqlState() const { return FSqlState; }
  const std::vector<std::string>& Textos() const { return FTextos; }
  // Name of the database exception raised (EX_...), whatever its class;
  // empty when the failure was not one. Taken from the status, never from
  // the text, which any message or constraint name can fill.
  const std::string& Excecao() const { return FExcecao; }

 private:
  std::vector<std::int64_t> FCodigos;
  std::string FMensagem;
  int FSqlcode = 0;
  std::string FSqlState;
  std::vector<std::string> FTextos;
  std::string FExcecao;
  TClasseErro FClasse = TClasseErro::ceOutro;
};

}  // namespace corvane::fb
