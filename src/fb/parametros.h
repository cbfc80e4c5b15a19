#pragma once
// The name=value list that describes a connection ("DriverID", "Server",
// "Port", "Database", "User_Name", "Password"; optional "Role"). Ordered;
// names compared without regard to case.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::fb {

class TParametrosConexao {
 public:
  TParametrosConexao() = default;

  // One pair per line (LF or CRLF). The name is everything before the first
  // '=' (not trimmed, must not be empty: such lines are skipped); the value
  // everything after it. A name given twice keeps its last value, in the
  // position of its first appearance.
  static TParametrosConexao DeTexto(std::string_view aTexto);
  // "Name=Value" lines joined by '\n' (no final line break).
  std::string ComoTexto() const;

  // Value of a name; empty when absent.
  std::string Valor(std::string_view aNome) const;
  bool Tem(std::string_view aNome) const;
  // Replaces the value of an existing name (keeping its position and spelling)
  // or appends the pair.
  void Definir(std::string_view aNome, std::string_view aValor);
  void Remover(std::string_view aNome);
  const std::vector<std::pair<std::string, std::string>>& Itens() const { return FItens; }

  // The text handed to the client library: "Database" alone when "Server" is
  // empty; otherwise "Server/Port:Database" (or "Server:Database" when "Port"
  // is empty).
  std::string TextoDeConexao() const;

  // Same names (without case) with the same values, in the same order.
  bool operator==(const TParametrosConexao& aOutro) const;

 private:
  std::vector<std::pair<std::string, std::string>> FItens;
};

}  // namespace corvane::fb
