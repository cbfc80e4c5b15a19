/*
 * Parses a command line against a table that callers fill through chained Valor and Marca calls.
 * Ler runs each option's callback as it meets it, so register all options first. A root check for
 * the programs stands beside it.
 */
#include "computadores/opcoes.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace corvane::computadores {

TOpcoesDaLinha& TOpcoesDaLinha::Valor(std::string aNome, std::function<void(const std::string&)> aGuardar) {
  FOpcoes.push_back({std::move(aNome), true, std::move(aGuardar)});
  return *this;
}

TOpcoesDaLinha& TOpcoesDaLinha::Marca(std::string aNome, std::function<void()> aGuardar) {
  // Wrapped to take an ignored string, so both kinds share one callback type.
  FOpcoes.push_back({std::move(aNome), false, [g = std::move(aGuardar)](const std::string&) { g(); }});
  return *this;
}

// Callbacks of options before a help request or an error have already run.
bool TOpcoesDaLinha::Ler(int argc, char** argv) const {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--ajuda" || a == "-h" || a == "--help") return false;
    const auto o = std::find_if(FOpcoes.begin(), FOpcoes.end(), [&](const TOpcao& x) { return x.Nome == a; });
    if (o == FOpcoes.end()) throw std::invalid_argument("opcao desconhecida: " + a);
    if (!o->ComValor) {
      o->Guardar({});
      continue;
    }
    if (i + 1 >= argc) throw std::invalid_argument("falta o valor de " + a);
    // The next argument is taken as it is, even when it starts with "--".
    o->Guardar(argv[++i]);
  }
  return true;
}

bool PodeDarNomesAosComputadores(const char* aPrograma) {
  if (::geteuid() == 0) return true;
  std::fprintf(stderr, "%s: precisa de root (cada computador roda no seu namespace UTS, unshare --uts)\n",
               aPrograma);
  return false;
}

}  // namespace corvane::computadores
