// The CHAVE of a SYNC_LOG row: split into values, read as numbers, checked
// against a table's key columns, grouped into batches.
#include <cstdint>

#include "sync/descida_regras.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aDados, std::size_t aTamanho) {
  using namespace corvane;
  if (aTamanho == 0) return 0;
  const std::string_view chave(reinterpret_cast<const char*>(aDados) + 1, aTamanho - 1);
  const auto partes = PartesDaChave(chave);
  static const std::int16_t kTipos[] = {7, 8, 16, 37};
  std::vector<std::int16_t> tipos;
  for (std::size_t i = 0; i < partes.size(); ++i) tipos.push_back(kTipos[(aDados[0] >> (i % 4 * 2)) & 3]);
  (void)ChaveCabe(partes, tipos);
  auto n = ChaveInteira(chave);
  if (n && std::to_string(*n).size() > chave.size() + 1) __builtin_trap();
  std::vector<TItemRegistro> itens;
  for (std::size_t i = 0; i < partes.size(); ++i) itens.push_back({static_cast<std::int32_t>(i % 3), partes[i]});
  for (const auto& lote : LotesDeChaves(itens, [](std::int32_t) { return true; }, 1 + aDados[0] % 4))
    if (lote.Chaves.size() != lote.Posicoes.size()) __builtin_trap();
  return 0;
}
