/*
 * Keeps connection settings as an ordered list of name and value pairs and converts that list to
 * and from text. Parsing feeds each line to Definir, so text and direct calls obey the same rule
 * for repeated names. Lookups are linear scans of FItens that ignore the case of names, and
 * TextoDeConexao builds its result from three such lookups.
 */
#include "fb/parametros.h"

#include <algorithm>
#include <cctype>

#include "support/texto.h"

namespace corvane::fb {

TParametrosConexao TParametrosConexao::DeTexto(std::string_view aTexto) {
  TParametrosConexao p;
  std::size_t inicio = 0;
  // The <= still ends: the last line sets fim to size(), so inicio becomes size() + 1. Empty text
  // makes one pass over an empty line, which has no '=' and is skipped.
  while (inicio <= aTexto.size()) {
    std::size_t fim = aTexto.find('\n', inicio);
    if (fim == std::string_view::npos) fim = aTexto.size();
    std::string_view linha = aTexto.substr(inicio, fim - inicio);
    if (!linha.empty() && linha.back() == '\r') linha.remove_suffix(1);
    std::size_t igual = linha.find('=');
    // Going through Definir instead of appending is what merges repeated names.
    if (igual != std::string_view::npos && igual > 0) p.Definir(linha.substr(0, igual), linha.substr(igual + 1));
    inicio = fim + 1;
  }
  return p;
}

std::string TParametrosConexao::ComoTexto() const {
  std::string r;
  for (const auto& [nome, valor] : FItens) {
    if (!r.empty()) r += '\n';
    r += nome;
    r += '=';
    r += valor;
  }
  return r;
}

std::string TParametrosConexao::Valor(std::string_view aNome) const {
  for (const auto& [nome, valor] : FItens)
    if (IguaisSemCaixa(nome, aNome)) return valor;
  return {};
}

bool TParametrosConexao::Tem(std::string_view aNome) const {
  return std::any_of(FItens.begin(), FItens.end(), [&](const auto& i) { return IguaisSemCaixa(i.first, aNome); });
}

void TParametrosConexao::Definir(std::string_view aNome, std::string_view aValor) {
  for (auto& [nome, valor] : FItens)
    if (IguaisSemCaixa(nome, aNome)) {
      valor = std::string(aValor);
      return;
    }
  FItens.emplace_back(std::string(aNome), std::string(aValor));
}

// Removing a name that is not in the list changes nothing.
void TParametrosConexao::Remover(std::string_view aNome) {
  std::erase_if(FItens, [&](const auto& i) { return IguaisSemCaixa(i.first, aNome); });
}

std::string TParametrosConexao::TextoDeConexao() const {
  std::string servidor = Valor("Server"), porta = Valor("Port"), banco = Valor("Database");
  // Without a server the port is ignored. With Server "srv", Port "3050" and Database "x.fdb" the
  // result is "srv/3050:x.fdb".
  if (servidor.empty()) return banco;
  if (porta.empty()) return servidor + ":" + banco;
  return servidor + "/" + porta + ":" + banco;
}

bool TParametrosConexao::operator==(const TParametrosConexao& aOutro) const {
  // The sizes are compared first because std::equal is given no end for the second list and would
  // read past a shorter one.
  return FItens.size() == aOutro.FItens.size() &&
         std::equal(FItens.begin(), FItens.end(), aOutro.FItens.begin(),
                    [](const auto& a, const auto& b) { return IguaisSemCaixa(a.first, b.first) && a.second == b.second; });
}

}  // namespace corvane::fb
