#pragma once
// Hashes, random bytes and AES-256-GCM over OpenSSL. Byte strings are
// std::string (binary-safe).
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvane::plataforma {

// Raised when the cryptography library refuses an operation.
class ECripto : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string Sha256(std::string_view aDados);                        // 32 bytes
std::string Md5(std::string_view aDados);                           // 16 bytes
std::string HmacSha256(std::string_view aChave, std::string_view aDados);  // 32 bytes
std::string BytesAleatorios(std::size_t aQuantos);
std::string HexaMinusculo(std::string_view aBytes);
std::string HexaMaiusculo(std::string_view aBytes);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" from 16 random bytes, upper case.
std::string NovoGuid();

enum class TResultadoGcm { rgOk, rgEtiquetaErrada };

// AES-256-GCM decipher with a 12-byte nonce, additional data and a 16-byte
// tag. A tag mismatch is a result; any other failure raises ECripto.
TResultadoGcm DecifrarAesGcm(std::string_view aChave, std::string_view aNonce,
                             std::string_view aCifrado, std::string_view aEtiqueta,
                             std::string_view aDadosExtra, std::string& aClaro);
// AES-256-GCM encipher; returns the ciphertext and fills the 16-byte tag.
std::string CifrarAesGcm(std::string_view aChave, std::string_view aNonce,
                         std::string_view aClaro, std::string_view aDadosExtra,
                         std::string& aEtiqueta);

// Overwrites the bytes with zeros in a way the compiler keeps.
void Zerar(std::string& aBytes);

}  // namespace corvane::plataforma
