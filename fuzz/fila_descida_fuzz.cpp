// descida_pendente.txt: the download's retry queue as read back from disk.
#include <cstdint>

#include "sync/descida_regras.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aDados, std::size_t aTamanho) {
  using namespace corvane;
  const std::string_view bytes(reinterpret_cast<const char*>(aDados), aTamanho);
  const TFilaLida lida = LerTextoDaFila(bytes);
  // What was read, written again and read back, is the same list.
  std::vector<std::string> nomes;
  std::vector<TItemRegistro> itens;
  for (const auto& l : lida.Linhas) {
    nomes.push_back(l.Tabela);
    itens.push_back({static_cast<std::int32_t>(nomes.size() - 1), l.Chave});
  }
  const std::string texto = TextoDaFila(itens, [&](std::int32_t i) { return nomes.at(i); });
  // The file gets its byte-order mark when written.
  const TFilaLida relida = LerTextoDaFila("\xEF\xBB\xBF" + texto);
  if (texto != relida.Texto) __builtin_trap();
  return 0;
}
