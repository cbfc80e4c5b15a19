/*
 * Turns OpenSSL's EVP calls into functions that take and return raw byte strings and throw ECripto
 * on failure. Each OpenSSL object sits in a unique_ptr, so it is released even when Checar throws
 * between two steps. Hashes share Resumo, and both GCM directions follow the same strict order:
 * cipher, nonce length, key and nonce, additional data, text, tag. Deciphering hands over
 * plaintext only after the tag matches.
 */
#include "platform/cripto.h"

#include <climits>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

namespace corvane::plataforma {

namespace {

// Also used on the error path; freeing the context makes OpenSSL clear the key material held in
// it.
struct TLiberaCtx {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct TLiberaMdCtx {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct TLiberaMac {
  void operator()(EVP_MAC* p) const { EVP_MAC_free(p); }
};
struct TLiberaMacCtx {
  void operator()(EVP_MAC_CTX* p) const { EVP_MAC_CTX_free(p); }
};
using TCtxCifra = std::unique_ptr<EVP_CIPHER_CTX, TLiberaCtx>;

// Reports the oldest error in this thread's OpenSSL queue and empties the rest, so a later failure
// cannot show a stale cause. With an empty queue the text names just the step.
[[noreturn]] void Falhar(const std::string& aPasso) {
  const unsigned long lCodigo = ERR_get_error();
  ERR_clear_error();
  std::string lTexto = "a biblioteca de criptografia recusou " + aPasso;
  if (lCodigo != 0) {
    char lBuf[256];
    ERR_error_string_n(lCodigo, lBuf, sizeof lBuf);
    lTexto += " (";
    lTexto += lBuf;
    lTexto += ")";
  }
  throw ECripto(lTexto);
}

// Success is exactly 1; some EVP calls report failure with a negative number, which a plain truth
// test would accept.
void Checar(int aRetorno, const char* aPasso) {
  if (aRetorno != 1) Falhar(aPasso);
}

const unsigned char* U(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// EVP's cipher updates take an int length, so a larger size has to be refused before the cast
// changes its value.
int Tamanho(std::string_view s, const char* aPasso) {
  if (s.size() > static_cast<std::size_t>(INT_MAX)) throw ECripto(std::string(aPasso) + ": dados grandes demais");
  return static_cast<int>(s.size());
}

// The buffer fits the largest digest OpenSSL has, and lTam gives the real length: 32 for SHA-256,
// 16 for MD5. The result is raw bytes, to be passed through Hexa for display.
std::string Resumo(const EVP_MD* aTipo, std::string_view aDados) {
  std::unique_ptr<EVP_MD_CTX, TLiberaMdCtx> lCtx(EVP_MD_CTX_new());
  if (!lCtx) Falhar("criar resumo");
  Checar(EVP_DigestInit_ex(lCtx.get(), aTipo, nullptr), "iniciar resumo");
  Checar(EVP_DigestUpdate(lCtx.get(), aDados.data(), aDados.size()), "calcular resumo");
  unsigned char lSaida[EVP_MAX_MD_SIZE];
  unsigned int lTam = 0;
  Checar(EVP_DigestFinal_ex(lCtx.get(), lSaida, &lTam), "encerrar resumo");
  return std::string(reinterpret_cast<char*>(lSaida), lTam);
}

std::string Hexa(std::string_view aBytes, const char* aDigitos) {
  std::string lTexto;
  lTexto.reserve(aBytes.size() * 2);
  // The unsigned type keeps bytes from 0x80 up from becoming negative indexes; 0xAF splits into 10
  // and 15 and gives "af".
  for (unsigned char c : aBytes) {
    lTexto += aDigitos[c >> 4];
    lTexto += aDigitos[c & 0x0F];
  }
  return lTexto;
}

// The EVP init calls receive bare pointers and read the full key and nonce length, so a shorter
// string would be read past its end.
void ChecarTamanhos(std::string_view aChave, std::string_view aNonce) {
  if (aChave.size() != 32) throw ECripto("a chave AES-256 deve ter 32 bytes");
  if (aNonce.size() != 12) throw ECripto("o nonce GCM deve ter 12 bytes");
}

}  // namespace

std::string Sha256(std::string_view aDados) { return Resumo(EVP_sha256(), aDados); }

std::string Md5(std::string_view aDados) { return Resumo(EVP_md5(), aDados); }

std::string HmacSha256(std::string_view aChave, std::string_view aDados) {
  std::unique_ptr<EVP_MAC, TLiberaMac> lMac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  if (!lMac) Falhar("obter HMAC");
  std::unique_ptr<EVP_MAC_CTX, TLiberaMacCtx> lCtx(EVP_MAC_CTX_new(lMac.get()));
  if (!lCtx) Falhar("criar HMAC");
  // A writable array because the parameter constructor takes a non-const char pointer; the length
  // 0 passed with it tells OpenSSL to measure the string itself.
  char lDigest[] = "SHA256";
  const OSSL_PARAM lParams[] = {
      OSSL_PARAM_construct_utf8_string("digest", lDigest, 0),
      OSSL_PARAM_construct_end(),
  };
  // A null key pointer is refused even for an empty key.
  static const unsigned char kVazio = 0;
  const unsigned char* lChave = aChave.empty() ? &kVazio : U(aChave);
  Checar(EVP_MAC_init(lCtx.get(), lChave, aChave.size(), lParams), "iniciar HMAC");
  Checar(EVP_MAC_update(lCtx.get(), U(aDados), aDados.size()), "calcular HMAC");
  unsigned char lSaida[EVP_MAX_MD_SIZE];
  std::size_t lTam = 0;
  Checar(EVP_MAC_final(lCtx.get(), lSaida, &lTam, sizeof lSaida), "encerrar HMAC");
  return std::string(reinterpret_cast<char*>(lSaida), lTam);
}

std::string BytesAleatorios(std::size_t aQuantos) {
  std::string lBytes(aQuantos, '\0');
  if (aQuantos > static_cast<std::size_t>(INT_MAX)) throw ECripto("pedido de bytes aleatorios grande demais");
  // Zero bytes give an empty string without asking the generator. If the generator fails, Checar
  // throws, so the zero-filled buffer is never returned as random data.
  if (aQuantos > 0) {
    Checar(RAND_bytes(reinterpret_cast<unsigned char*>(lBytes.data()), static_cast<int>(aQuantos)),
           "gerar bytes aleatorios");
  }
  return lBytes;
}

std::string HexaMinusculo(std::string_view aBytes) { return Hexa(aBytes, "0123456789abcdef"); }

std::string HexaMaiusculo(std::string_view aBytes) { return Hexa(aBytes, "0123456789ABCDEF"); }

std::string NovoGuid() {
  // 16 bytes become 32 digits, cut at 0, 8, 12, 16 and 20 into groups of 8, 4, 4, 4 and 12.
  const std::string h = HexaMaiusculo(BytesAleatorios(16));
  return "{" + h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" +
         h.substr(16, 4) + "-" + h.substr(20, 12) + "}";
}

TResultadoGcm DecifrarAesGcm(std::string_view aChave, std::string_view aNonce,
                             std::string_view aCifrado, std::string_view aEtiqueta,
                             std::string_view aDadosExtra, std::string& aClaro) {
  ChecarTamanhos(aChave, aNonce);
  if (aEtiqueta.size() != 16) throw ECripto("a etiqueta GCM deve ter 16 bytes");
  TCtxCifra lCtx(EVP_CIPHER_CTX_new());
  if (!lCtx) Falhar("criar decifrador");
  // Only the cipher is chosen here. The nonce length must be settled before the nonce is given, so
  // key and nonce follow in a second init.
  Checar(EVP_DecryptInit_ex(lCtx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr),
         "iniciar decifrador");
  Checar(EVP_CIPHER_CTX_ctrl(lCtx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr), "tamanho do nonce");
  Checar(EVP_DecryptInit_ex(lCtx.get(), nullptr, nullptr, U(aChave), U(aNonce)), "chave e nonce");
  int lN = 0;
  if (!aDadosExtra.empty()) {
    // A null output marks the bytes as additional data: they count towards the tag but produce no
    // text, and they must go in before the ciphertext.
    Checar(EVP_DecryptUpdate(lCtx.get(), nullptr, &lN, U(aDadosExtra),
                             Tamanho(aDadosExtra, "dados extras")),
           "dados extras");
  }
  // GCM output is as long as its input. The text is built in a local string so that aClaro keeps
  // its old contents on a wrong tag or an exception.
  std::string lClaro(aCifrado.size(), '\0');
  int lTotal = 0;
  if (!aCifrado.empty()) {
    Checar(EVP_DecryptUpdate(lCtx.get(), reinterpret_cast<unsigned char*>(lClaro.data()), &lN,
                             U(aCifrado), Tamanho(aCifrado, "decifrar")),
           "decifrar");
    lTotal = lN;
  }
  // Copied because the control call takes a non-const pointer.
  std::string lEtiqueta(aEtiqueta);
  Checar(EVP_CIPHER_CTX_ctrl(lCtx.get(), EVP_CTRL_GCM_SET_TAG, 16, lEtiqueta.data()),
         "definir etiqueta");
  // Once the tag is set, the only way the final step fails in GCM is that
  // the tag does not match: an outcome, not an error.
  unsigned char lResto[16];
  if (EVP_DecryptFinal_ex(lCtx.get(), lResto, &lN) != 1) {
    ERR_clear_error();
    // These bytes were deciphered but failed authentication, so they are wiped before the buffer
    // is freed.
    Zerar(lClaro);
    return TResultadoGcm::rgEtiquetaErrada;
  }
  lClaro.resize(static_cast<std::size_t>(lTotal));
  // Wipes the caller's previous text before the move replaces its buffer.
  Zerar(aClaro);
  aClaro = std::move(lClaro);
  return TResultadoGcm::rgOk;
}

// The nonce comes from the caller, who must never use one twice with the same key: GCM loses both
// secrecy and authenticity when that happens. The caller also has to keep nonce and tag, since the
// returned string holds the ciphertext alone.
std::string CifrarAesGcm(std::string_view aChave, std::string_view aNonce,
                         std::string_view aClaro, std::string_view aDadosExtra,
                         std::string& aEtiqueta) {
  ChecarTamanhos(aChave, aNonce);
  TCtxCifra lCtx(EVP_CIPHER_CTX_new());
  if (!lCtx) Falhar("criar cifrador");
  Checar(EVP_EncryptInit_ex(lCtx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr),
         "iniciar cifrador");
  Checar(EVP_CIPHER_CTX_ctrl(lCtx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr), "tamanho do nonce");
  Checar(EVP_EncryptInit_ex(lCtx.get(), nullptr, nullptr, U(aChave), U(aNonce)), "chave e nonce");
  int lN = 0;
  if (!aDadosExtra.empty()) {
    Checar(EVP_EncryptUpdate(lCtx.get(), nullptr, &lN, U(aDadosExtra),
                             Tamanho(aDadosExtra, "dados extras")),
           "dados extras");
  }
  std::string lCifrado(aClaro.size(), '\0');
  int lTotal = 0;
  if (!aClaro.empty()) {
    Checar(EVP_EncryptUpdate(lCtx.get(), reinterpret_cast<unsigned char*>(lCifrado.data()), &lN,
                             U(aClaro), Tamanho(aClaro, "cifrar")),
           "cifrar");
    lTotal = lN;
  }
  unsigned char lResto[16];
  // In GCM this step adds no bytes, so lTotal stays as it is; it completes the tag, which can be
  // read only afterwards.
  Checar(EVP_EncryptFinal_ex(lCtx.get(), lResto, &lN), "encerrar cifra");
  lCifrado.resize(static_cast<std::size_t>(lTotal));
  std::string lEtiqueta(16, '\0');
  Checar(EVP_CIPHER_CTX_ctrl(lCtx.get(), EVP_CTRL_GCM_GET_TAG, 16, lEtiqueta.data()),
         "obter etiqueta");
  aEtiqueta = std::move(lEtiqueta);
  return lCifrado;
}

// The string keeps its length and ends up holding zero bytes.
void Zerar(std::string& aBytes) {
  if (!aBytes.empty()) OPENSSL_cleanse(aBytes.data(), aBytes.size());
}

}  // namespace corvane::plataforma
