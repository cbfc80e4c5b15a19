/*
 * Checks digests, HMAC, hex text, random bytes, GUIDs, AES-GCM and the wiping of strings.
 * Published vectors pin the exact output of the algorithms, while random keys and altered inputs
 * test the behaviour around them. Binary data travels in std::string and is turned into hex only
 * for comparison. AES-GCM fails in two distinct ways: a wrong size throws ECripto, and a tag that
 * does not match is returned as rgEtiquetaErrada.
 */
#include "platform/cripto.h"

#include <gtest/gtest.h>

#include <set>

namespace corvane::plataforma {
namespace {

// Takes two digits at a time, so "cafe" becomes the bytes 0xca and 0xfe. The bound i + 1 drops an
// odd last digit: "abc" gives just 0xab.
std::string DeHexa(std::string_view aHexa) {
  std::string lBytes;
  for (std::size_t i = 0; i + 1 < aHexa.size(); i += 2) {
    lBytes += static_cast<char>(std::stoi(std::string(aHexa.substr(i, 2)), nullptr, 16));
  }
  return lBytes;
}

TEST(Cripto, Resumos) {
  struct TCaso {
    // A function pointer lets one table drive both digests, as they share a signature and return
    // raw bytes.
    std::string (*Funcao)(std::string_view);
    std::string Entrada;
    const char* Esperado;
  };
  const TCaso lCasos[] = {
      {Sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {Sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {Sha256, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {Md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {Md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
  };
  for (const auto& c : lCasos) EXPECT_EQ(HexaMinusculo(c.Funcao(c.Entrada)), c.Esperado) << c.Entrada;
}

TEST(Cripto, HmacSha256Rfc4231) {
  EXPECT_EQ(HexaMinusculo(HmacSha256(std::string(20, '\x0b'), "Hi There")),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(HexaMinusculo(HmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // Case 6: a key longer than the block is hashed first.
  EXPECT_EQ(HexaMinusculo(HmacSha256(std::string(131, '\xaa'),
                                     "Test Using Larger Than Block-Size Key - Hash Key First")),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
  // An empty key is accepted, and the result is 32 raw bytes, not 64 hex digits.
  EXPECT_EQ(HmacSha256("", "x").size(), 32u);
}

TEST(Cripto, Hexa) {
  // The length is given because the first byte is NUL. Bytes below 16 must keep their leading
  // zero: 0x01 gives "01".
  const std::string lBytes("\x00\x01\xab\xff", 4);
  EXPECT_EQ(HexaMinusculo(lBytes), "0001abff");
  EXPECT_EQ(HexaMaiusculo(lBytes), "0001ABFF");
  EXPECT_EQ(HexaMinusculo(""), "");
}

TEST(Cripto, BytesAleatoriosEGuid) {
  EXPECT_EQ(BytesAleatorios(0), "");
  EXPECT_EQ(BytesAleatorios(33).size(), 33u);
  // Two honest draws of 16 bytes coincide with probability 2^-128, so a match here means a broken
  // generator.
  EXPECT_NE(BytesAleatorios(16), BytesAleatorios(16));
  std::set<std::string> lVistos;
  for (int i = 0; i < 50; ++i) {
    const std::string g = NovoGuid();
    // Two braces, 32 digits and 4 hyphens make 38. This is an ASSERT because the indexing below
    // relies on the size.
    ASSERT_EQ(g.size(), 38u);
    EXPECT_EQ(g.front(), '{');
    EXPECT_EQ(g.back(), '}');
    for (std::size_t p = 1; p < 37; ++p) {
      // Groups of 8, 4, 4, 4 and 12 digits, counted from index 1 after the brace, put the hyphens
      // at 9, 14, 19 and 24.
      if (p == 9 || p == 14 || p == 19 || p == 24) {
        EXPECT_EQ(g[p], '-') << g;
      } else {
        EXPECT_TRUE((g[p] >= '0' && g[p] <= '9') || (g[p] >= 'A' && g[p] <= 'F')) << g;
      }
    }
    lVistos.insert(g);
  }
  EXPECT_EQ(lVistos.size(), 50u);
}

// The 256-bit test case with additional data from the GCM submission.
const std::string kChave = DeHexa("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
const std::string kNonce = DeHexa("cafebabefacedbaddecaf888");
// 60 bytes, three full AES blocks and 12 bytes more, so the vector also covers a partial last
// block.
const std::string kClaro = DeHexa(
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
    "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39");
const std::string kExtra = DeHexa("feedfacedeadbeeffeedfacedeadbeefabaddad2");
const char* kCifradoHexa =
    "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
    "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662";
const char* kEtiquetaHexa = "76fc6ece0f4e1768cddf8853bb2d551b";

TEST(Cripto, AesGcmVetorConhecido) {
  std::string lEtiqueta;
  const std::string lCifrado = CifrarAesGcm(kChave, kNonce, kClaro, kExtra, lEtiqueta);
  EXPECT_EQ(HexaMinusculo(lCifrado), kCifradoHexa);
  EXPECT_EQ(HexaMinusculo(lEtiqueta), kEtiquetaHexa);
  std::string lClaro;
  // The tag comes before the additional data here, whereas CifrarAesGcm takes the additional data
  // first and hands the tag back last. All of these are strings, so the compiler won't notice a
  // swap.
  EXPECT_EQ(DecifrarAesGcm(kChave, kNonce, lCifrado, lEtiqueta, kExtra, lClaro),
            TResultadoGcm::rgOk);
  EXPECT_EQ(lClaro, kClaro);
}

TEST(Cripto, AesGcmIdaEVoltaEBitsTrocados) {
  const std::string lChave = BytesAleatorios(32);
  const std::string lNonce = BytesAleatorios(12);
  const std::string lExtra = "cabecalho do envelope";
  const std::string lMensagem = "senha=segredo;host=servidor";
  std::string lEtiqueta;
  const std::string lCifrado = CifrarAesGcm(lChave, lNonce, lMensagem, lExtra, lEtiqueta);
  // The table below flips bit 127 of the tag, which exists only if the tag has all 16 bytes.
  ASSERT_EQ(lEtiqueta.size(), 16u);
  ASSERT_EQ(lCifrado.size(), lMensagem.size());

  // Works on its own copy, so the originals stay intact for the other rows. Bit 127 is bit 7 of
  // byte 15, the last of the tag; bit 9 is bit 1 of byte 1.
  auto Trocar = [](std::string s, std::size_t aBit) {
    s[aBit / 8] = static_cast<char>(s[aBit / 8] ^ (1 << (aBit % 8)));
    return s;
  };
  struct TCaso {
    const char* Nome;
    std::string Cifrado, Etiqueta, Extra;
    TResultadoGcm Esperado;
  };
  const TCaso lCasos[] = {
      {"intacto", lCifrado, lEtiqueta, lExtra, TResultadoGcm::rgOk},
      {"etiqueta", lCifrado, Trocar(lEtiqueta, 0), lExtra, TResultadoGcm::rgEtiquetaErrada},
      {"etiqueta fim", lCifrado, Trocar(lEtiqueta, 127), lExtra, TResultadoGcm::rgEtiquetaErrada},
      {"dados extras", lCifrado, lEtiqueta, Trocar(lExtra, 5), TResultadoGcm::rgEtiquetaErrada},
      {"cifrado", Trocar(lCifrado, 9), lEtiqueta, lExtra, TResultadoGcm::rgEtiquetaErrada},
      {"sem dados extras", lCifrado, lEtiqueta, "", TResultadoGcm::rgEtiquetaErrada},
  };
  for (const auto& c : lCasos) {
    // A marker value shows whether the output was written: after a wrong tag it must still be
    // there, so no unverified plaintext reaches the caller.
    std::string lClaro = "intocado";
    EXPECT_EQ(DecifrarAesGcm(lChave, lNonce, c.Cifrado, c.Etiqueta, c.Extra, lClaro), c.Esperado)
        << c.Nome;
    EXPECT_EQ(lClaro, c.Esperado == TResultadoGcm::rgOk ? lMensagem : "intocado") << c.Nome;
  }
  // Empty message and no additional data still carry a tag.
  std::string lEtiquetaVazia;
  EXPECT_EQ(CifrarAesGcm(lChave, lNonce, "", "", lEtiquetaVazia), "");
  // Starts non-empty so that a successful decryption of nothing is seen to clear it.
  std::string lClaro = "x";
  EXPECT_EQ(DecifrarAesGcm(lChave, lNonce, "", lEtiquetaVazia, "", lClaro), TResultadoGcm::rgOk);
  EXPECT_EQ(lClaro, "");
}

TEST(Cripto, AesGcmTamanhosErradosLevantamECripto) {
  std::string lEtiqueta, lClaro;
  // Both have the right size, so each call below has exactly one wrong argument.
  const std::string lNonce(12, 'n'), lChave(32, 'k');
  // AES itself allows 16-byte keys, but these functions take 32 bytes only.
  EXPECT_THROW(CifrarAesGcm(std::string(16, 'k'), lNonce, "x", "", lEtiqueta), ECripto);
  EXPECT_THROW(CifrarAesGcm(lChave, std::string(16, 'n'), "x", "", lEtiqueta), ECripto);
  EXPECT_THROW(DecifrarAesGcm(std::string(31, 'k'), lNonce, "x", std::string(16, 't'), "", lClaro),
               ECripto);
  // A tag one byte short is a caller's error and throws; it is not reported as a wrong tag.
  EXPECT_THROW(DecifrarAesGcm(lChave, lNonce, "x", std::string(15, 't'), "", lClaro), ECripto);
}

TEST(Cripto, Zerar) {
  std::string s = "segredo";
  Zerar(s);
  // The bytes are overwritten but the length stays at 7; the string is not emptied.
  EXPECT_EQ(s, std::string(7, '\0'));
  std::string v;
  Zerar(v);
  EXPECT_TRUE(v.empty());
}

}  // namespace
}  // namespace corvane::plataforma
