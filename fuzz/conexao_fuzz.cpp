// Connection files: the envelope as it comes from disk, and the content as
// it comes out of a valid envelope.
#include <cstdint>

#include "connection/conexao_cifrada.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aDados, std::size_t aTamanho) {
  using namespace corvane;
  if (aTamanho == 0) return 0;
  const std::string chave(32, '\x5A');
  const std::string bytes(reinterpret_cast<const char*>(aDados) + 1, aTamanho - 1);
  TConteudoConexao conteudo;
  std::string impressao;
  if (aDados[0] & 1) {
    (void)AbrirEnvelope(chave, bytes, conteudo, impressao);
  } else {
    // Sealed with the right key, so the content parser is reached.
    const std::string envelope = FecharEnvelope(chave, std::string(12, '\x01'), bytes);
    const TLeituraArquivo leitura = AbrirEnvelope(chave, envelope, conteudo, impressao);
    TConteudoConexao direto;
    const bool ok = LerConteudoConexao(bytes, direto);
    if (ok && leitura == laAlterado) __builtin_trap();
  }
  (void)MensagemDeLeitura(laFormato, "Conexao.dat", impressao, ImpressaoDaChave(chave));
  return 0;
}
