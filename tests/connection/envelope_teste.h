#pragma once
// A connection file computed apart from the program (an independent AES-GCM
// implementation), its key and its content.
#include <string>

namespace corvane::teste {

inline std::string DeHexa(const std::string& aHexa) {
  std::string lR;
  for (std::size_t i = 0; i + 1 < aHexa.size(); i += 2) {
    lR += static_cast<char>(std::stoi(aHexa.substr(i, 2), nullptr, 16));
  }
  return lR;
}

// 00 01 02 ... 1F
inline std::string ChaveDeTeste() { return DeHexa("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F"); }
inline std::string NonceDeTeste() { return DeHexa("A0A1A2A3A4A5A6A7A8A9AAAB"); }
// HMAC-SHA-256 of the default label "Corvane: impressao da chave 1" keyed with
// ChaveDeTeste, first 4 bytes.
inline const char* kImpressaoDeTeste = "3284710F";
inline const char* kRotuloPadrao = "Corvane: impressao da chave 1";

inline std::string ClaroDeTeste() {
  return "id=loja-1\r\nservidor=srv\r\nporta=3051\r\nbanco=/dados/loja.fdb\r\nusuario=SYSDBA\r\n"
         "senha=segr\xC3\xA9" "do\r\n";
}

inline std::string EnvelopeDeTeste() {
  return DeHexa(
      "434E58013284710FA0A1A2A3A4A5A6A7A8A9AAAB8F7C41412AA1639253688DA0"
      "6208B6B714C32B2DE1C53461967E49F40BCA4832E24376F2A54032533CF339E7"
      "6D1BE79634342A2708B13418253C0654D103F0D1C6D5EA5263FCB7A4B6A3F212"
      "FCABA2D2AC36D8C1A2B35AD38A1A3390FE55D08E5E5CB4D954B21F5E205783E7");
}

inline bool RotuloPadrao() { return std::string(CORVANE_TESTE_ROTULO) == kRotuloPadrao; }

}  // namespace corvane::teste
