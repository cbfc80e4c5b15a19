/*
 * Exercises the encrypted connection file at three levels: the bytes of the envelope, the
 * name=value text inside it, and the file on disk. Most cases seal a known text with a fixed key
 * and nonce, alter one thing, and check both the result code and the key fingerprint that comes
 * back. The envelope is 3 bytes of magic, 1 of version, 4 of fingerprint, 12 of nonce, the
 * ciphertext and a 16-byte tag, and the offsets in the tests rest on that layout. Tests that touch
 * the disk work in a temporary folder of their own.
 */
#include "connection/conexao_cifrada.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "connection/envelope_teste.h"
#include "logs_identidade/pasta_temporaria.h"
#include "platform/arquivos.h"
#include "platform/cripto.h"

namespace corvane {
namespace {

using teste::ChaveDeTeste;
using teste::ClaroDeTeste;
using teste::Conteudo;
using teste::EnvelopeDeTeste;
using teste::NonceDeTeste;
using teste::TPastaTemporaria;

// Lets a failed comparison print the name of the result instead of a number, which helps in the
// loops that run through many inputs.
const char* Nome(TLeituraArquivo a) {
  switch (a) {
    case laOk: return "laOk";
    case laSemArquivo: return "laSemArquivo";
    case laSemChave: return "laSemChave";
    case laOutraChave: return "laOutraChave";
    case laAlterado: return "laAlterado";
    case laFormato: return "laFormato";
  }
  return "?";
}

// Key and nonce are fixed, so the same text gives the same bytes each time and can be compared
// with a stored envelope.
std::string Envelope(const std::string& aClaro) {
  return FecharEnvelope(ChaveDeTeste(), NonceDeTeste(), aClaro);
}

// Puts the envelope first and defaults the key to the test key, so that only tests about other
// keys need to name one.
TLeituraArquivo Abrir(const std::string& aBytes, TConteudoConexao& aConteudo,
                      std::string& aImpressao, const std::string& aChave = ChaveDeTeste()) {
  return AbrirEnvelope(aChave, aBytes, aConteudo, aImpressao);
}

TEST(ConexaoCifrada, VetorConhecido) {
  // The expected fingerprint and envelope hold only for the default label; a build with another
  // one cannot reproduce them.
  if (!teste::RotuloPadrao()) GTEST_SKIP() << "build with another fingerprint label";
  EXPECT_EQ(ImpressaoDaChave(ChaveDeTeste()), teste::kImpressaoDeTeste);
  // Checks sealing against stored bytes, not just against opening. A change of format made on both
  // sides would still pass a round trip, but not this.
  EXPECT_EQ(Envelope(ClaroDeTeste()), EnvelopeDeTeste());
  TConteudoConexao c;
  std::string lImpressao;
  ASSERT_EQ(Abrir(EnvelopeDeTeste(), c, lImpressao), laOk);
  EXPECT_EQ(lImpressao, teste::kImpressaoDeTeste);
  EXPECT_EQ(c.Id, "loja-1");
  EXPECT_EQ(c.Servidor, "srv");
  EXPECT_EQ(c.Porta, 3051);
  EXPECT_EQ(c.Banco, "/dados/loja.fdb");
  EXPECT_EQ(c.Usuario, "SYSDBA");
  // The literal is split because a hex escape takes as many hex digits as follow, and the "d" of
  // "do" would be read as part of \xA9.
  EXPECT_EQ(c.Senha, "segr\xC3\xA9" "do");
}

TEST(ConexaoCifrada, ImpressaoDaChaveSoComTrintaEDoisBytes) {
  // Four bytes of fingerprint written as hexadecimal make 8 characters.
  EXPECT_EQ(ImpressaoDaChave(ChaveDeTeste()).size(), 8u);
  // Sizes around 32, including its half and its double, must give an empty fingerprint instead of
  // one for a padded or cut key.
  for (std::size_t n : {0u, 1u, 16u, 31u, 33u, 64u}) {
    EXPECT_EQ(ImpressaoDaChave(std::string(n, 'k')), "") << n;
  }
  EXPECT_NE(ImpressaoDaChave(std::string(32, 'a')), ImpressaoDaChave(std::string(32, 'b')));
}

TEST(ConexaoCifrada, Hexa) {
  EXPECT_EQ(Hexa(""), "");
  // The explicit length is needed because the text begins with a zero byte, where a plain literal
  // would end.
  EXPECT_EQ(Hexa(std::string("\x00\x01\xAB\xFF", 4)), "0001ABFF");
}

// Cuts the envelope at each length from 0 to one byte short of whole. Below the minimum it is not
// recognised at all; from there on the header can be read and the tag no longer matches.
TEST(ConexaoCifrada, CadaTruncamento) {
  const std::string lBom = Envelope(ClaroDeTeste());
  const std::string lImpressaoBoa = ImpressaoDaChave(ChaveDeTeste());
  TPastaTemporaria lPasta;
  for (std::size_t n = 0; n < lBom.size(); ++n) {
    const std::string lParte = lBom.substr(0, n);
    TConteudoConexao c;
    // Starts with junk so that the check below proves the call clears the fingerprint, not that it
    // was empty from the start.
    std::string lImpressao = "lixo";
    const TLeituraArquivo lEsperado = n < kMinimoArquivoConexao ? laFormato : laAlterado;
    const std::string lImpressaoEsperada = n < kMinimoArquivoConexao ? "" : lImpressaoBoa;
    EXPECT_EQ(Nome(Abrir(lParte, c, lImpressao)), Nome(lEsperado)) << n;
    EXPECT_EQ(lImpressao, lImpressaoEsperada) << n;
    EXPECT_EQ(c.Senha, "") << n;
    // The same through a file.
    const std::string lArquivo = lPasta / "Conexao.dat";
    plataforma::GravarArquivoAtomico(lArquivo, lParte);
    // Set to junk again, since the reading from memory has just filled it.
    lImpressao = "lixo";
    EXPECT_EQ(Nome(LerArquivoConexao(ChaveDeTeste(), lArquivo, c, lImpressao)), Nome(lEsperado)) << n;
    EXPECT_EQ(lImpressao, lImpressaoEsperada) << n;
  }
}

TEST(ConexaoCifrada, CadaBitTrocado) {
  const std::string lBom = Envelope(ClaroDeTeste());
  for (std::size_t i = 0; i < lBom.size(); ++i) {
    for (int b = 0; b < 8; ++b) {
      std::string lTrocado = lBom;
      // Flips a single bit, so each byte of the envelope is tried with eight different errors.
      lTrocado[i] = static_cast<char>(lTrocado[i] ^ (1 << b));
      TConteudoConexao c;
      std::string lImpressao;
      const TLeituraArquivo lR = Abrir(lTrocado, c, lImpressao);
      if (i < 3) {  // magic
        EXPECT_EQ(Nome(lR), Nome(laFormato)) << i << "/" << b;
        EXPECT_EQ(lImpressao, "") << i << "/" << b;
      } else if (i == 3) {  // version: the fingerprint is still reported
        // The version is judged before the fingerprint is compared, but the fingerprint is still
        // extracted for the message.
        EXPECT_EQ(Nome(lR), Nome(laFormato)) << i << "/" << b;
        EXPECT_EQ(lImpressao, ImpressaoDaChave(ChaveDeTeste()));
      } else if (i < 8) {  // fingerprint
        EXPECT_EQ(Nome(lR), Nome(laOutraChave)) << i << "/" << b;
        // What is reported is the fingerprint found in the file, flipped bit included, not the one
        // of the key in use.
        EXPECT_EQ(lImpressao, Hexa(lTrocado.substr(4, 4)));
      } else {  // nonce, ciphertext, tag
        EXPECT_EQ(Nome(lR), Nome(laAlterado)) << i << "/" << b;
        // Nothing of the deciphered text may reach the caller when the tag does not match.
        EXPECT_EQ(c.Id, "");
      }
    }
  }
}

TEST(ConexaoCifrada, CasosDoCabecalho) {
  const std::string lBom = Envelope(ClaroDeTeste());
  const std::string lImpressaoBoa = ImpressaoDaChave(ChaveDeTeste());
  TConteudoConexao c;
  std::string lImpressao;

  // 36 bytes: too short, no fingerprint.
  EXPECT_EQ(Abrir(lBom.substr(0, 36), c, lImpressao), laFormato);
  EXPECT_EQ(lImpressao, "");

  // 37 bytes (one byte of ciphertext) is deciphered: intact it reads as a
  // content without "id", and a flipped ciphertext byte is caught by the tag.
  const std::string l37 = Envelope("x");
  // 8 bytes of header, 12 of nonce, 1 of ciphertext and 16 of tag: the shortest envelope that is
  // deciphered.
  ASSERT_EQ(l37.size(), 37u);
  EXPECT_EQ(Abrir(l37, c, lImpressao), laFormato);
  EXPECT_EQ(lImpressao, lImpressaoBoa);
  std::string l37Trocado = l37;
  // Offset 20 is the first ciphertext byte, after the header and the nonce.
  l37Trocado[20] ^= 1;
  EXPECT_EQ(Abrir(l37Trocado, c, lImpressao), laAlterado);

  // Version 2: not this format, but the fingerprint is reported.
  std::string lV2 = lBom;
  lV2[3] = 2;
  EXPECT_EQ(Abrir(lV2, c, lImpressao), laFormato);
  EXPECT_EQ(lImpressao, lImpressaoBoa);

  // No key: laSemChave before any fingerprint comparison, even for a file of
  // another key.
  std::string lOutra = lBom;
  // Byte 5 lies in the fingerprint, so with a proper key this file would give laOutraChave.
  lOutra[5] ^= 0x40;
  for (const std::string& lChave : {std::string(), std::string(31, 'k'), std::string(33, 'k')}) {
    EXPECT_EQ(Abrir(lBom, c, lImpressao, lChave), laSemChave) << lChave.size();
    EXPECT_EQ(lImpressao, lImpressaoBoa);
    EXPECT_EQ(Abrir(lOutra, c, lImpressao, lChave), laSemChave) << lChave.size();
  }

  // Another key of the right size.
  std::string lOutraChave = ChaveDeTeste();
  // The key keeps its 32 bytes but has another fingerprint, so the mismatch is found by comparing
  // fingerprints and the tag is not needed.
  lOutraChave[0] ^= 1;
  EXPECT_EQ(Abrir(lBom, c, lImpressao, lOutraChave), laOutraChave);
  EXPECT_EQ(lImpressao, lImpressaoBoa);
}

TEST(ConexaoCifrada, RegrasDoConteudo) {
  // Rules the table fixes: id, banco and usuario must be present and not empty, senha may be
  // missing. Names ignore case but not blanks, so " id" and "id " are other names. The first
  // equals sign splits the line, a repeated name takes the last value, and unknown lines are
  // skipped. CR, LF and CR LF all end a line.
  const struct {
    const char* Claro;
    TLeituraArquivo Leitura;
    const char* Id;
    const char* Usuario;
    const char* Senha;
    // A port that is not a number or does not fit, such as 99999999999, reads as 0 without failing
    // the file, while -1 is kept as it is.
    int Porta;
  } kCasos[] = {
      {"id=a\r\nbanco=b\r\nusuario=u\r\n", laOk, "a", "u", "", 0},
      {"id=a\r\nbanco=b\r\n", laFormato, "a", "", "", 0},
      {"id=\r\nbanco=b\r\nusuario=u\r\n", laFormato, "", "u", "", 0},
      {"id=a\r\nbanco=\r\nusuario=u\r\n", laFormato, "a", "u", "", 0},
      {"ID=a\r\nBANCO=b\r\nUsuario=u\r\nSENHA=s", laOk, "a", "u", "s", 0},
      {" id=a\r\nbanco=b\r\nusuario=u\r\n", laFormato, "", "u", "", 0},
      {"id =a\r\nbanco=b\r\nusuario=u\r\n", laFormato, "", "u", "", 0},
      {"id=a\nbanco=b\nusuario=u\nsenha=s", laOk, "a", "u", "s", 0},
      {"id=a\rbanco=b\rusuario=u\rsenha=s\r", laOk, "a", "u", "s", 0},
      {"id=a\r\nid=c\r\nbanco=b\r\nusuario=u\r\n", laOk, "c", "u", "", 0},
      {"id=a=b\r\nbanco=b\r\nusuario= u \r\nsenha= s \r\n", laOk, "a=b", " u ", " s ", 0},
      {"=x\r\nid=a\r\nbanco=b\r\nusuario=u\r\noutro=1\r\nlixo\r\n", laOk, "a", "u", "", 0},
      {"id=a\r\nbanco=b\r\nusuario=u\r\nporta=3051\r\n", laOk, "a", "u", "", 3051},
      {"id=a\r\nbanco=b\r\nusuario=u\r\nporta=abc\r\n", laOk, "a", "u", "", 0},
      {"id=a\r\nbanco=b\r\nusuario=u\r\nporta=99999999999\r\n", laOk, "a", "u", "", 0},
      {"id=a\r\nbanco=b\r\nusuario=u\r\nporta=-1\r\n", laOk, "a", "u", "", -1},
      {"id=a\r\nbanco=b\r\nusuario=jos\xC3\xA9\r\n", laOk, "a", "jos\xC3\xA9", "", 0},
      {"id=a\r\nbanco=b\r\nusuario=\xFF\r\n", laFormato, "", "", "", 0},
      {"id=a\r\nbanco=b\r\nusuario=\xC0\xAF\r\n", laFormato, "", "", "", 0},
      {"id=a\r\nbanco=b\r\nusuario=\xED\xA0\x80\r\n", laFormato, "", "", "", 0},
      {"id=a\r\nbanco=b\r\nusuario=\xC3\r\n", laFormato, "", "", "", 0},
      {"id=a\r\nbanco=b\r\nusuario=\xF4\x90\x80\x80\r\n", laFormato, "", "", "", 0},
  };
  for (const auto& k : kCasos) {
    TConteudoConexao c;
    std::string lImpressao;
    EXPECT_EQ(Nome(Abrir(Envelope(k.Claro), c, lImpressao)), Nome(k.Leitura)) << k.Claro;
    // A missing field still leaves the others filled in, so the result code decides, not the
    // fields. Invalid UTF-8 is different: the whole content stays empty.
    EXPECT_EQ(c.Id, k.Id) << k.Claro;
    EXPECT_EQ(c.Usuario, k.Usuario) << k.Claro;
    EXPECT_EQ(c.Senha, k.Senha) << k.Claro;
    EXPECT_EQ(c.Porta, k.Porta) << k.Claro;
  }
}

TEST(ConexaoCifrada, LimitesDeTamanhoDoArquivo) {
  TPastaTemporaria lPasta;
  const std::string lArquivo = lPasta / "Conexao.dat";
  TConteudoConexao c;
  std::string lImpressao;

  EXPECT_EQ(LerArquivoConexao(ChaveDeTeste(), lArquivo, c, lImpressao), laSemArquivo);

  // Exactly 65 536 bytes is read; one byte more is refused before reading.
  const std::string lBase = "id=a\r\nbanco=b\r\nusuario=u\r\nenchimento=";
  // The envelope adds 36 bytes to the text (8 of header, 12 of nonce, 16 of tag), so the filler
  // takes what remains to reach the maximum exactly.
  const std::string lClaro = lBase + std::string(kMaximoArquivoConexao - 36 - lBase.size(), 'z');
  const std::string lMaximo = Envelope(lClaro);
  ASSERT_EQ(lMaximo.size(), kMaximoArquivoConexao);
  plataforma::GravarArquivoAtomico(lArquivo, lMaximo);
  EXPECT_EQ(LerArquivoConexao(ChaveDeTeste(), lArquivo, c, lImpressao), laOk);
  EXPECT_EQ(c.Id, "a");

  // Intact and well formed, one byte too long: only the size can be the reason for the refusal.
  const std::string lGrande = Envelope(lClaro + "z");
  ASSERT_EQ(lGrande.size(), kMaximoArquivoConexao + 1);
  plataforma::GravarArquivoAtomico(lArquivo, lGrande);
  lImpressao = "lixo";
  EXPECT_EQ(LerArquivoConexao(ChaveDeTeste(), lArquivo, c, lImpressao), laFormato);
  EXPECT_EQ(lImpressao, "");

  // A folder in the place of the file does not read.
  const std::string lPastaNoLugar = lPasta / "Pasta.dat";
  ASSERT_TRUE(plataforma::CriarPastas(lPastaNoLugar));
  // Only success is ruled out; which failure is reported is left open.
  EXPECT_NE(LerArquivoConexao(ChaveDeTeste(), lPastaNoLugar, c, lImpressao), laOk);
}

TEST(ConexaoCifrada, DecifrarRecusaTamanhosErrados) {
  // An old value in the output shows whether a failed call clears it.
  std::string lClaro = "velho";
  // A wrong key or nonce size is an error of the caller and throws, while a wrong tag size can
  // come from a damaged file and returns false.
  try {
    Decifrar(std::string(31, 'k'), NonceDeTeste(), "x", lClaro, std::string(16, 't'), "");
    FAIL() << "sem excecao";
  } catch (const ECifra& e) {
    EXPECT_STREQ(e.what(), "A chave da cifra tem de ter 32 bytes.");
  }
  try {
    Decifrar(ChaveDeTeste(), std::string(11, 'n'), "x", lClaro, std::string(16, 't'), "");
    FAIL() << "sem excecao";
  } catch (const ECifra& e) {
    EXPECT_STREQ(e.what(), "O nonce da cifra tem de ter 12 bytes.");
  }
  for (std::size_t n : {0u, 15u, 17u}) {
    lClaro = "velho";
    EXPECT_FALSE(Decifrar(ChaveDeTeste(), NonceDeTeste(), "x", lClaro, std::string(n, 't'), ""));
    EXPECT_EQ(lClaro, "");
  }
  // Right sizes, wrong tag: false and no output.
  const std::string lBom = Envelope(ClaroDeTeste());
  lClaro = "velho";
  std::string lEtiqueta = lBom.substr(lBom.size() - 16);
  lEtiqueta[0] ^= 1;
  // Takes the envelope apart by hand: nonce at 8, ciphertext from 20 up to the last 16 bytes, then
  // the tag. The first 8 bytes go in as additional data, which ties the header to the tag.
  EXPECT_FALSE(Decifrar(ChaveDeTeste(), lBom.substr(8, 12), lBom.substr(20, lBom.size() - 36),
                        lClaro, lEtiqueta, lBom.substr(0, 8)));
  EXPECT_EQ(lClaro, "");
  // Right tag, other additional data: false.
  EXPECT_FALSE(Decifrar(ChaveDeTeste(), lBom.substr(8, 12), lBom.substr(20, lBom.size() - 36),
                        lClaro, lBom.substr(lBom.size() - 16), "CNX\x01" "0000"));
  // The same pieces with the right header open, so the failures above come from the one part each
  // of them changed.
  EXPECT_TRUE(Decifrar(ChaveDeTeste(), lBom.substr(8, 12), lBom.substr(20, lBom.size() - 36),
                       lClaro, lBom.substr(lBom.size() - 16), lBom.substr(0, 8)));
  EXPECT_EQ(lClaro, ClaroDeTeste());
}

TEST(ConexaoCifrada, MensagensDeLeitura) {
  // An empty text means there is nothing to tell the user, which covers success and a missing
  // file. Only the case of another key shows fingerprints, the file's first and the program's
  // second.
  const struct {
    TLeituraArquivo Leitura;
    const char* Texto;
  } kCasos[] = {
      {laOk, ""},
      {laSemArquivo, ""},
      {laSemChave,
       "Este programa foi compilado sem a chave da conexão, e por isso não abre o Conexao.dat "
       "desta loja. Chame o técnico que instalou o sistema."},
      {laOutraChave,
       "O Conexao.dat desta pasta foi gravado com outra chave (AAAA0001), e este programa tem a "
       "chave BBBB0002: ele não é desta instalação. Copie o Conexao.dat de outro computador da "
       "loja ou chame o técnico que instalou o sistema."},
      {laAlterado,
       "O Conexao.dat desta pasta está danificado ou foi alterado. Copie o Conexao.dat de outro "
       "computador da loja ou chame o técnico."},
      {laFormato,
       "O Conexao.dat desta pasta não é um arquivo de conexão que este programa conheça. Copie o "
       "Conexao.dat de outro computador da loja ou chame o técnico."},
  };
  for (const auto& k : kCasos) {
    EXPECT_EQ(MensagemDeLeitura(k.Leitura, "Conexao.dat", "AAAA0001", "BBBB0002"), k.Texto)
        << Nome(k.Leitura);
  }
}

TEST(ConexaoCifrada, GravarArquivoSeguro) {
  TPastaTemporaria lPasta;
  const std::string lArquivo = lPasta / "Conexao.dat";
  GravarArquivoSeguro(lArquivo, "primeiro");
  EXPECT_EQ(Conteudo(lArquivo), "primeiro");
  // The content has a zero byte in the middle, which a write that stops at the end of a C string
  // would cut.
  GravarArquivoSeguro(lArquivo, std::string("seg\0undo", 8));
  EXPECT_EQ(Conteudo(lArquivo), std::string("seg\0undo", 8));
  GravarArquivoSeguro(lArquivo, "");
  // Empty content must leave an empty file, not remove it.
  EXPECT_TRUE(plataforma::ArquivoExiste(lArquivo));
  EXPECT_EQ(Conteudo(lArquivo), "");
  // No temporary file is left behind.
  int lArquivos = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(lPasta.Caminho())) ++lArquivos;
  EXPECT_EQ(lArquivos, 1);

  // A folder that does not exist: the error reaches the caller.
  EXPECT_THROW(GravarArquivoSeguro(lPasta / "nao/existe/Conexao.dat", "x"), std::system_error);
  // A folder in the place of the target: the move fails, the temporary file
  // is removed and the folder stays.
  const std::string lAlvo = lPasta / "Alvo.dat";
  // The folder has something inside, so it cannot be replaced by a file when the temporary one is
  // moved onto it.
  ASSERT_TRUE(plataforma::CriarPastas(lAlvo + "/dentro"));
  EXPECT_THROW(GravarArquivoSeguro(lAlvo, "x"), std::system_error);
  EXPECT_TRUE(plataforma::PastaExiste(lAlvo + "/dentro"));
  lArquivos = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(lPasta.Caminho())) ++lArquivos;
  // Conexao.dat and the folder Alvo.dat, with no temporary file besides them.
  EXPECT_EQ(lArquivos, 2);
}

TEST(ConexaoCifrada, GravarEReler) {
  TPastaTemporaria lPasta;
  TConteudoConexao lOriginal;
  lOriginal.Id = "loja-7";
  lOriginal.Servidor = "srv";
  lOriginal.Porta = 3052;
  lOriginal.Banco = "/dados/loja.fdb";
  lOriginal.Usuario = "SYSDBA";
  // An equals sign, a semicolon and a blank must come back unchanged, since only line breaks and
  // the first equals sign have a meaning in the text.
  lOriginal.Senha = "a=b;c d";
  lOriginal.GravadoEm = "2024-01-02 03:04:05";
  lOriginal.GravadoPor = "tecnico@maquina";
  GravarArquivoConexao(ChaveDeTeste(), lPasta / "Conexao.dat", lOriginal);
  TConteudoConexao c;
  std::string lImpressao;
  ASSERT_EQ(LerArquivoConexao(ChaveDeTeste(), lPasta / "Conexao.dat", c, lImpressao), laOk);
  EXPECT_EQ(lImpressao, ImpressaoDaChave(ChaveDeTeste()));
  EXPECT_EQ(c.Id, lOriginal.Id);
  EXPECT_EQ(c.Servidor, lOriginal.Servidor);
  EXPECT_EQ(c.Porta, lOriginal.Porta);
  EXPECT_EQ(c.Banco, lOriginal.Banco);
  EXPECT_EQ(c.Usuario, lOriginal.Usuario);
  EXPECT_EQ(c.Senha, lOriginal.Senha);
  EXPECT_EQ(c.GravadoEm, lOriginal.GravadoEm);
  EXPECT_EQ(c.GravadoPor, lOriginal.GravadoPor);

  // Two writes use two nonces.
  const std::string lPrimeiro = Conteudo(lPasta / "Conexao.dat");
  GravarArquivoConexao(ChaveDeTeste(), lPasta / "Conexao.dat", lOriginal);
  // Bytes 8 to 19 are the nonce. Using one twice with the same key would weaken the cipher, so
  // even the same content must be written with a new one.
  EXPECT_NE(lPrimeiro.substr(8, 12), Conteudo(lPasta / "Conexao.dat").substr(8, 12));

  // A value with a line break would forge another line: refused.
  lOriginal.Senha = "x\r\nid=outro";
  EXPECT_THROW(GravarArquivoConexao(ChaveDeTeste(), lPasta / "Outro.dat", lOriginal), ECifra);
  // The refusal comes before anything is written, so no file appears.
  EXPECT_FALSE(plataforma::ArquivoExiste(lPasta / "Outro.dat"));
}

}  // namespace
}  // namespace corvane
