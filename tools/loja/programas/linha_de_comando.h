#pragma once
// Command-line helpers shared by the demo-store programs.
//
// Connection options (with an optional prefix, e.g. "copia-" for the copy):
//   --<p>servidor HOST (127.0.0.1)  --<p>porta N (3050)  --<p>banco PATH
//   --<p>usuario NAME (ISC_USER, else SYSDBA)
//   --<p>senha-arquivo FILE  (first line is the password; else ISC_PASSWORD)
// A password is never taken from the command line: it would show in the
// process list.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fb/parametros.h"

namespace corvane::loja::cli {

struct TArgumentos {
  std::map<std::string, std::string> Opcoes;  // "--nome valor", without the dashes
  std::set<std::string> Marcas;               // flags without value
  std::vector<std::string> Posicionais;

  bool Tem(const std::string& aNome) const { return Opcoes.count(aNome) > 0 || Marcas.count(aNome) > 0; }
  std::string Valor(const std::string& aNome, const std::string& aPadrao = {}) const;
  long long Inteiro(const std::string& aNome, long long aPadrao) const;
  double Real(const std::string& aNome, double aPadrao) const;
};

// aMarcas: option names that take no value. Throws std::invalid_argument
// for an option without its value.
TArgumentos LerArgumentos(int argc, char** argv, const std::set<std::string>& aMarcas = {});

// Connection parameters from the options with the given prefix; throws
// std::invalid_argument when there is no database or no password.
fb::TParametrosConexao Conexao(const TArgumentos& aArgs, const std::string& aPrefixo = {});

}  // namespace corvane::loja::cli
