#pragma once
// Connection files: the envelope "CNX", version 1, key fingerprint, GCM nonce,
// ciphertext and tag, deciphered with AES-256-GCM, and the content lines
// name=value inside. Every problem of a file or key is an outcome, never an
// exception. No state is kept; any thread may call these routines.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace corvane {

enum TLeituraArquivo { laOk, laSemArquivo, laSemChave, laOutraChave, laAlterado, laFormato };

struct TConteudoConexao {
  std::string Id;
  std::string Servidor;
  std::int32_t Porta = 0;
  std::string Banco;
  std::string Usuario;
  std::string Senha;
  std::string GravadoEm;
  std::string GravadoPor;
};

// Raised when a caller passes a key or nonce of the wrong size, or when the
// cryptography library refuses an operation.
class ECifra : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::size_t kMinimoArquivoConexao = 37;
inline constexpr std::size_t kMaximoArquivoConexao = 65'536;

// aImpressao: the header's key fingerprint (8 uppercase hex characters), empty
// when the file is shorter than 37 bytes or lacks the magic.
TLeituraArquivo LerArquivoConexao(const std::string& aChave, const std::string& aArquivo,
                                  TConteudoConexao& aConteudo, std::string& aImpressao);
TLeituraArquivo AbrirEnvelope(const std::string& aChave, const std::string& aBytes,
                              TConteudoConexao& aConteudo, std::string& aImpressao);

// True with the plaintext; false when the tag does not match or is not 16
// bytes. Raises ECifra for a key other than 32 bytes, a nonce other than 12,
// or a refusal of the library.
bool Decifrar(const std::string& aChave, const std::string& aNonce, const std::string& aCifrado,
              std::string& aClaro, const std::string& aEtiqueta, const std::string& aDadosExtra);

// 8 uppercase hex characters for a 32-byte key, empty for any other length.
std::string ImpressaoDaChave(const std::string& aChave);
std::string Hexa(const std::string& aBytes);
// The user's message for an outcome (empty for laOk and laSemArquivo).
std::string MensagemDeLeitura(TLeituraArquivo aLeitura, const std::string& aArquivo,
                              const std::string& aImpressaoArquivo,
                              const std::string& aImpressaoChave);

// Writes a temporary file beside aArquivo and moves it over aArquivo with
// write-through; aArquivo is never touched before the move. Raises
// std::system_error on failure.
void GravarArquivoSeguro(const std::string& aArquivo, const std::string& aBytes);

// Parses the deciphered content (lines name=value); false when it is not UTF-8.
bool LerConteudoConexao(const std::string& aTexto, TConteudoConexao& aConteudo);

// --- Writing, for the technician's tool and the tests only. The program
// itself never enciphers a connection file.

// The content as lines name=value ended by CR LF. Raises ECifra when a value
// holds a line break (it would forge another line).
std::string TextoDoConteudo(const TConteudoConexao& aConteudo);
// The whole file for a plaintext, a 32-byte key and a 12-byte nonce.
std::string FecharEnvelope(const std::string& aChave, const std::string& aNonce,
                           const std::string& aClaro);
// Envelope with a random nonce, written with GravarArquivoSeguro.
void GravarArquivoConexao(const std::string& aChave, const std::string& aArquivo,
                          const TConteudoConexao& aConteudo);

}  // namespace corvane
