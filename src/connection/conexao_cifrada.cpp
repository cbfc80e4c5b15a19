/*
 * Seals the store's connection settings into a small AES-GCM file and opens them again. Writing
 * turns the settings into name=value lines, seals them and replaces the file atomically. Reading
 * checks size, header and key fingerprint before it decrypts, and parses the text only once the
 * tag has matched. The envelope is 3 magic bytes, 1 version byte, 4 fingerprint bytes, the 12-byte
 * nonce, the ciphertext and a 16-byte tag. A file that cannot be used is reported as a
 * TLeituraArquivo value, while wrong key or nonce sizes in the cipher calls and cipher library
 * errors throw ECifra.
 */
#include "connection/conexao_cifrada.h"

#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

#include "configuracao_build.h"
#include "platform/arquivos.h"
#include "platform/cripto.h"
#include "support/texto.h"

namespace corvane {

namespace {

constexpr char kMagia[] = "CNX";
constexpr unsigned char kVersao = 1;
constexpr std::size_t kCabecalho = 8;   // magic, version, fingerprint
constexpr std::size_t kNonce = 12;
constexpr std::size_t kEtiqueta = 16;

// The library's error code as it appears in its message ("error:XXXXXXXX:"),
// 0 when the message carries none.
std::uint32_t CodigoDoErro(const std::string& aMensagem) {
  const auto lPos = aMensagem.find("error:");
  if (lPos == std::string::npos) return 0;
  const char* lInicio = aMensagem.data() + lPos + 6;
  const char* lFim = aMensagem.data() + aMensagem.size();
  std::uint32_t lCodigo = 0;
  // Parsing stops at the first character that is not a hex digit, so "error:0000002A:" gives 42.
  // No digits, or a value beyond 32 bits, gives 0.
  const auto lR = std::from_chars(lInicio, lFim, lCodigo, 16);
  return lR.ec == std::errc() ? lCodigo : 0;
}

// Decifrar ends its catch block with this call and no return, so it must go on throwing on every
// path.
[[noreturn]] void Recusou(const char* aPasso, const std::string& aMensagem) {
  throw ECifra(fmt::format("A cifra do Windows recusou {} (0x{:08x}).", aPasso,
                           CodigoDoErro(aMensagem)));
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool EhUtf8(const std::string& aTexto) {
  const auto* p = reinterpret_cast<const unsigned char*>(aTexto.data());
  const std::size_t n = aTexto.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t lSeguintes;
    // Range of the first byte after the lead. Only four leads narrow it: E0 and F0 to refuse
    // overlong forms, ED to refuse surrogates, F4 to stay within U+10FFFF. For example, E0 80 80
    // fails because 80 is below A0.
    unsigned char lMin = 0x80, lMax = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      lSeguintes = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      lSeguintes = 2;
      if (c == 0xE0) lMin = 0xA0;
      if (c == 0xED) lMax = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      lSeguintes = 3;
      if (c == 0xF0) lMin = 0x90;
      if (c == 0xF4) lMax = 0x8F;
    } else {
      return false;
    }
    // The last byte of the sequence sits at i + lSeguintes. With n = 2 and a three-byte lead at 0,
    // 0 + 2 >= 2 refuses the text before p[2] is read.
    if (i + lSeguintes >= n) return false;
    if (p[i + 1] < lMin || p[i + 1] > lMax) return false;
    for (std::size_t k = 2; k <= lSeguintes; ++k) {
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
    }
    i += lSeguintes + 1;
  }
  return true;
}

// Decimal 32-bit number, blanks allowed around it.
bool NumeroInteiro(const std::string& aTexto, std::int32_t& aNumero) {
  const std::string lT = Aparar(aTexto);
  if (lT.empty()) return false;
  const char* lInicio = lT.data();
  // from_chars does not accept a leading plus sign, so it is skipped here.
  if (*lInicio == '+') ++lInicio;
  std::int32_t lN = 0;
  const auto lR = std::from_chars(lInicio, lT.data() + lT.size(), lN, 10);
  // The whole text must be consumed: "3050x" stops at the x and is refused, leaving aNumero
  // untouched.
  if (lR.ec != std::errc() || lR.ptr != lT.data() + lT.size()) return false;
  aNumero = lN;
  return true;
}

// A line break inside a value would be read back as the start of another line, which could set a
// different field.
bool TemQuebra(const std::string& aValor) {
  return aValor.find_first_of("\r\n") != std::string::npos;
}

}  // namespace

std::string Hexa(const std::string& aBytes) { return plataforma::HexaMaiusculo(aBytes); }

std::string ImpressaoDaChave(const std::string& aChave) {
  if (aChave.size() != 32) return {};
  // Four bytes of the HMAC become eight hex digits. Changing the label changes every fingerprint,
  // and files already written would then be refused as laOutraChave.
  return Hexa(plataforma::HmacSha256(aChave, CORVANE_ROTULO_IMPRESSAO).substr(0, 4));
}

// A tag that does not match or has the wrong size returns false; a bad key or nonce size, or a
// library error, throws. aClaro holds text only when the result is true.
bool Decifrar(const std::string& aChave, const std::string& aNonce, const std::string& aCifrado,
              std::string& aClaro, const std::string& aEtiqueta, const std::string& aDadosExtra) {
  if (aChave.size() != 32) throw ECifra("A chave da cifra tem de ter 32 bytes.");
  if (aNonce.size() != kNonce) throw ECifra("O nonce da cifra tem de ter 12 bytes.");
  plataforma::Zerar(aClaro);
  aClaro.clear();
  if (aEtiqueta.size() != kEtiqueta) return false;
  try {
    const auto lR = plataforma::DecifrarAesGcm(aChave, aNonce, aCifrado, aEtiqueta, aDadosExtra,
                                               aClaro);
    if (lR != plataforma::TResultadoGcm::rgOk) {
      // GCM settles the tag at the end, so anything already written to aClaro is unauthenticated
      // and must not reach the caller.
      plataforma::Zerar(aClaro);
      aClaro.clear();
      return false;
    }
    return true;
  } catch (const plataforma::ECripto& e) {
    plataforma::Zerar(aClaro);
    aClaro.clear();
    Recusou("decifrar", e.what());
  }
}

// Fails only on invalid UTF-8. Unknown names are ignored, a repeated name keeps its last value,
// and missing fields stay at their defaults; AbrirEnvelope decides which ones are required.
bool LerConteudoConexao(const std::string& aTexto, TConteudoConexao& aConteudo) {
  aConteudo = {};
  if (!EhUtf8(aTexto)) return false;
  std::size_t lInicio = 0;
  while (lInicio < aTexto.size()) {
    std::size_t lFim = aTexto.find_first_of("\r\n", lInicio);
    if (lFim == std::string::npos) lFim = aTexto.size();
    const std::string_view lLinha(aTexto.data() + lInicio, lFim - lInicio);
    // A line ends at CR LF, LF or CR alone.
    if (lFim == aTexto.size()) {
      lInicio = lFim;
    } else if (aTexto[lFim] == '\r' && lFim + 1 < aTexto.size() && aTexto[lFim + 1] == '\n') {
      lInicio = lFim + 2;
    } else {
      lInicio = lFim + 1;
    }
    const auto lIgual = lLinha.find('=');
    // Only the first '=' splits the line, so "senha=a=b" gives the value "a=b". Blanks around
    // names and values are kept.
    if (lIgual == std::string_view::npos || lIgual == 0) continue;
    const std::string_view lNome = lLinha.substr(0, lIgual);
    std::string lValor(lLinha.substr(lIgual + 1));
    if (IguaisSemCaixa(lNome, "id")) {
      aConteudo.Id = lValor;
    } else if (IguaisSemCaixa(lNome, "servidor")) {
      aConteudo.Servidor = lValor;
    } else if (IguaisSemCaixa(lNome, "porta")) {
      std::int32_t lPorta = 0;
      // A port that is not a number becomes 0 and does not fail the reading.
      aConteudo.Porta = NumeroInteiro(lValor, lPorta) ? lPorta : 0;
    } else if (IguaisSemCaixa(lNome, "banco")) {
      aConteudo.Banco = lValor;
    } else if (IguaisSemCaixa(lNome, "usuario")) {
      aConteudo.Usuario = lValor;
    } else if (IguaisSemCaixa(lNome, "senha")) {
      plataforma::Zerar(aConteudo.Senha);
      aConteudo.Senha = lValor;
    } else if (IguaisSemCaixa(lNome, "gravado_em")) {
      aConteudo.GravadoEm = lValor;
    } else if (IguaisSemCaixa(lNome, "gravado_por")) {
      aConteudo.GravadoPor = lValor;
    }
    // Wiped for every name, since this copy may have held the password.
    plataforma::Zerar(lValor);
  }
  return true;
}

TLeituraArquivo AbrirEnvelope(const std::string& aChave, const std::string& aBytes,
                              TConteudoConexao& aConteudo, std::string& aImpressao) {
  aConteudo = {};
  aImpressao.clear();
  const std::size_t n = aBytes.size();
  // The fixed offsets below depend on this minimum: the ciphertext length is an unsigned
  // subtraction that would wrap for fewer than 36 bytes.
  if (n < kMinimoArquivoConexao) return laFormato;
  if (aBytes.compare(0, 3, kMagia) != 0) return laFormato;
  // Filled in before the version and key checks, so the caller has the file's fingerprint even
  // when they refuse it.
  aImpressao = Hexa(aBytes.substr(4, 4));
  if (static_cast<unsigned char>(aBytes[3]) != kVersao) return laFormato;
  if (aChave.size() != 32) return laSemChave;
  // Without this comparison a file sealed with another key would fail at the tag and be reported
  // as laAlterado.
  if (aImpressao != ImpressaoDaChave(aChave)) return laOutraChave;

  std::string lClaro;
  // The 8 header bytes go in as extra data, so the tag covers them too. In a 100-byte file the
  // ciphertext is the 64 bytes from offset 20 and the tag starts at 84.
  const bool lAutentico =
      Decifrar(aChave, aBytes.substr(kCabecalho, kNonce),
               aBytes.substr(kCabecalho + kNonce, n - kCabecalho - kNonce - kEtiqueta), lClaro,
               aBytes.substr(n - kEtiqueta), aBytes.substr(0, kCabecalho));
  if (!lAutentico) return laAlterado;
  const bool lUtf8 = LerConteudoConexao(lClaro, aConteudo);
  plataforma::Zerar(lClaro);
  if (!lUtf8) return laFormato;
  // Server, port and password may be missing; only these three fields are required.
  if (aConteudo.Id.empty() || aConteudo.Banco.empty() || aConteudo.Usuario.empty()) {
    return laFormato;
  }
  return laOk;
}

TLeituraArquivo LerArquivoConexao(const std::string& aChave, const std::string& aArquivo,
                                  TConteudoConexao& aConteudo, std::string& aImpressao) {
  aConteudo = {};
  aImpressao.clear();
  if (!plataforma::ArquivoExiste(aArquivo)) return laSemArquivo;
  // The size decides before any byte is read.
  const auto lTamanho = plataforma::TamanhoDoArquivo(aArquivo);
  if (!lTamanho || *lTamanho < 1 || *lTamanho > static_cast<std::int64_t>(kMaximoArquivoConexao)) {
    return laFormato;
  }
  // The limit is passed again because the file can change between the size query and the read.
  auto lBytes = plataforma::LerArquivo(aArquivo, kMaximoArquivoConexao);
  if (!lBytes || lBytes->empty()) return laFormato;
  return AbrirEnvelope(aChave, *lBytes, aConteudo, aImpressao);
}

// The fingerprints appear only in the laOutraChave text. laOk and laSemArquivo give an empty
// string, so a caller has to handle a missing file itself.
std::string MensagemDeLeitura(TLeituraArquivo aLeitura, const std::string& aArquivo,
                              const std::string& aImpressaoArquivo,
                              const std::string& aImpressaoChave) {
  switch (aLeitura) {
    case laSemChave:
      return "Este programa foi compilado sem a chave da conexão, e por isso não abre o " +
             aArquivo + " desta loja. Chame o técnico que instalou o sistema.";
    case laOutraChave:
      return "O " + aArquivo + " desta pasta foi gravado com outra chave (" + aImpressaoArquivo +
             "), e este programa tem a chave " + aImpressaoChave +
             ": ele não é desta instalação. Copie o " + aArquivo +
             " de outro computador da loja ou chame o técnico que instalou o sistema.";
    case laAlterado:
      return "O " + aArquivo + " desta pasta está danificado ou foi alterado. Copie o " +
             aArquivo + " de outro computador da loja ou chame o técnico.";
    case laFormato:
      return "O " + aArquivo +
             " desta pasta não é um arquivo de conexão que este programa conheça. Copie o " +
             aArquivo + " de outro computador da loja ou chame o técnico.";
    case laOk:
    case laSemArquivo:
      break;
  }
  return {};
}

void GravarArquivoSeguro(const std::string& aArquivo, const std::string& aBytes) {
  plataforma::GravarArquivoAtomico(aArquivo, aBytes);
}

std::string TextoDoConteudo(const TConteudoConexao& aConteudo) {
  const std::pair<const char*, std::string> lLinhas[] = {
      {"id", aConteudo.Id},
      {"servidor", aConteudo.Servidor},
      {"porta", std::to_string(aConteudo.Porta)},
      {"banco", aConteudo.Banco},
      {"usuario", aConteudo.Usuario},
      {"senha", aConteudo.Senha},
      {"gravado_em", aConteudo.GravadoEm},
      {"gravado_por", aConteudo.GravadoPor},
  };
  std::string lTexto;
  for (const auto& [lNome, lValor] : lLinhas) {
    // Checked before the value is appended. The error names the field but does not show its value,
    // which may be the password.
    if (TemQuebra(lValor)) {
      plataforma::Zerar(lTexto);
      throw ECifra(std::string("O valor de ") + lNome + " não pode ter quebra de linha.");
    }
    lTexto += lNome;
    lTexto += '=';
    lTexto += lValor;
    lTexto += "\r\n";
  }
  return lTexto;
}

// The nonce comes from the caller and must differ for each sealing with the same key, because GCM
// loses its protection when one is repeated. The result is 36 bytes longer than aClaro.
std::string FecharEnvelope(const std::string& aChave, const std::string& aNonce,
                           const std::string& aClaro) {
  if (aChave.size() != 32) throw ECifra("A chave da cifra tem de ter 32 bytes.");
  if (aNonce.size() != kNonce) throw ECifra("O nonce da cifra tem de ter 12 bytes.");
  std::string lCabecalho(kMagia, 3);
  lCabecalho += static_cast<char>(kVersao);
  lCabecalho += plataforma::HmacSha256(aChave, CORVANE_ROTULO_IMPRESSAO).substr(0, 4);
  std::string lEtiqueta;
  std::string lCifrado;
  try {
    // lCabecalho must be the same 8 bytes that AbrirEnvelope passes as extra data, or the tag will
    // not match on reading.
    lCifrado = plataforma::CifrarAesGcm(aChave, aNonce, aClaro, lCabecalho, lEtiqueta);
  } catch (const plataforma::ECripto& e) {
    Recusou("cifrar", e.what());
  }
  return lCabecalho + aNonce + lCifrado + lEtiqueta;
}

void GravarArquivoConexao(const std::string& aChave, const std::string& aArquivo,
                          const TConteudoConexao& aConteudo) {
  std::string lClaro = TextoDoConteudo(aConteudo);
  std::string lArquivo;
  try {
    lArquivo = FecharEnvelope(aChave, plataforma::BytesAleatorios(kNonce), lClaro);
  } catch (...) {
    // The clear text includes the password, so it is wiped on this path as well as after a
    // successful sealing.
    plataforma::Zerar(lClaro);
    throw;
  }
  plataforma::Zerar(lClaro);
  // Checked before writing, so an oversized result leaves the existing file in place;
  // LerArquivoConexao would refuse it by the same limit.
  if (lArquivo.size() > kMaximoArquivoConexao) {
    throw ECifra("O conteúdo da conexão é grande demais para um arquivo de conexão.");
  }
  GravarArquivoSeguro(aArquivo, lArquivo);
}

}  // namespace corvane
