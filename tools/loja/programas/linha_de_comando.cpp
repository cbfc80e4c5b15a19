/*
 * Turns the command line into named options, flags and positional words, then turns those into
 * Firebird connection parameters. LerArgumentos fills a TArgumentos, whose getters give the
 * caller's default for an absent option and convert numbers only when asked. Conexao reads the
 * same options under a prefix, so one command line can describe two databases. Bad input is
 * reported by exceptions, which the caller must catch.
 */
#include "linha_de_comando.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace corvane::loja::cli {

std::string TArgumentos::Valor(const std::string& aNome, const std::string& aPadrao) const {
  const auto i = Opcoes.find(aNome);
  return i == Opcoes.end() ? aPadrao : i->second;
}

long long TArgumentos::Inteiro(const std::string& aNome, long long aPadrao) const {
  const auto i = Opcoes.find(aNome);
  if (i == Opcoes.end()) return aPadrao;
  std::size_t fim = 0;
  const long long v = std::stoll(i->second, &fim);
  // stoll stops at the first character it can't use, so "12x" gives 12 with fim 2 against a size
  // of 3 and is refused.
  if (fim != i->second.size()) throw std::invalid_argument("--" + aNome + " espera um numero inteiro");
  return v;
}

double TArgumentos::Real(const std::string& aNome, double aPadrao) const {
  const auto i = Opcoes.find(aNome);
  if (i == Opcoes.end()) return aPadrao;
  std::size_t fim = 0;
  const double v = std::stod(i->second, &fim);
  if (fim != i->second.size()) throw std::invalid_argument("--" + aNome + " espera um numero");
  return v;
}

TArgumentos LerArgumentos(int argc, char** argv, const std::set<std::string>& aMarcas) {
  TArgumentos a;
  for (int i = 1; i < argc; ++i) {
    std::string s = argv[i];
    // A bare "--" fails the size test and stays a positional word.
    if (s.rfind("--", 0) == 0 && s.size() > 2) {
      const std::string nome = s.substr(2);
      if (aMarcas.count(nome)) {
        a.Marcas.insert(nome);
      } else {
        if (i + 1 >= argc) throw std::invalid_argument("--" + nome + " sem valor");
        // The next word is taken whatever it looks like, so "--taxa -5" stores "-5". A repeated
        // option keeps its last value.
        a.Opcoes[nome] = argv[++i];
      }
    } else {
      a.Posicionais.push_back(std::move(s));
    }
  }
  return a;
}

fb::TParametrosConexao Conexao(const TArgumentos& aArgs, const std::string& aPrefixo) {
  const std::string banco = aArgs.Valor(aPrefixo + "banco");
  if (banco.empty()) throw std::invalid_argument("falta --" + aPrefixo + "banco");
  std::string usuario = aArgs.Valor(aPrefixo + "usuario");
  if (usuario.empty()) {
    const char* u = std::getenv("ISC_USER");
    usuario = u && *u ? u : "SYSDBA";
  }
  std::string senha;
  const std::string arquivo = aArgs.Valor(aPrefixo + "senha-arquivo");
  // A named password file decides alone: when it can't be read or has no line, the call throws and
  // ISC_PASSWORD is not tried.
  if (!arquivo.empty()) {
    std::ifstream f(arquivo);
    if (!f || !std::getline(f, senha)) throw std::invalid_argument("nao consegui ler a senha de " + arquivo);
    // A file with Windows line endings read on another system keeps the carriage return, which
    // would become part of the password.
    if (!senha.empty() && senha.back() == '\r') senha.pop_back();
  } else if (const char* p = std::getenv("ISC_PASSWORD"); p && *p) {
    senha = p;
  } else {
    throw std::invalid_argument("sem senha: use --" + aPrefixo + "senha-arquivo ou ISC_PASSWORD");
  }
  fb::TParametrosConexao p;
  p.Definir("DriverID", "FB");
  p.Definir("Server", aArgs.Valor(aPrefixo + "servidor", "127.0.0.1"));
  p.Definir("Port", aArgs.Valor(aPrefixo + "porta", "3050"));
  p.Definir("Database", banco);
  p.Definir("User_Name", usuario);
  p.Definir("Password", senha);
  return p;
}

}  // namespace corvane::loja::cli
