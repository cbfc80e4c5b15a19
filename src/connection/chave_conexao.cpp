/*
 * Turns the hexadecimal key setting of the build into raw key bytes. Text that does not fit gives
 * an empty string instead of an exception, so callers must check the length before using the
 * result.
 */
#include "connection/chave_conexao.h"

#include <string_view>

#include "configuracao_build.h"

namespace corvane {

namespace {

int ValorHexa(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string ChaveDeHexa(std::string_view aTexto) {
  while (!aTexto.empty() && static_cast<unsigned char>(aTexto.front()) <= ' ') aTexto.remove_prefix(1);
  while (!aTexto.empty() && static_cast<unsigned char>(aTexto.back()) <= ' ') aTexto.remove_suffix(1);
  if (aTexto.size() != 64) return {};
  std::string lChave;
  lChave.reserve(32);
  for (std::size_t i = 0; i < aTexto.size(); i += 2) {
    const int lAlto = ValorHexa(aTexto[i]);
    const int lBaixo = ValorHexa(aTexto[i + 1]);
    if (lAlto < 0 || lBaixo < 0) return {};
    // Each pair of digits makes one byte, high half first: "5A" gives 5 * 16 + 10 = 90.
    lChave += static_cast<char>(lAlto * 16 + lBaixo);
  }
  return lChave;
}

// The build refuses anything but empty or 64 hex digits.
std::string ChaveCompilada() { return ChaveDeHexa(CORVANE_CHAVE_CONEXAO_HEXA); }

}  // namespace corvane
