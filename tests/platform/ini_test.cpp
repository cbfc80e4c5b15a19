/*
 * Pins how TArquivoIni parses, edits and rewrites INI text. Abrir puts exact bytes on disk and
 * loads them; Escrever, ApagarChave and ApagarSecao then change the loaded document, and Gravar
 * writes it back. Results are checked either byte by byte with LerArquivo or through a second
 * TArquivoIni that parses the file again. Section and key names match without regard to case,
 * rewritten lines end in CRLF, and unreadable content yields the caller's default, while a failed
 * write throws std::system_error.
 */
#include "platform/ini.h"

#include <gtest/gtest.h>

#include "platform/arquivos.h"
#include "platform/pasta_teste.h"

namespace corvane::plataforma {
namespace {

using teste::TPastaTeste;

// The object keeps the path, so a later Gravar rewrites this same t.ini. A second call with the
// same folder replaces the file.
TArquivoIni Abrir(const TPastaTeste& aTmp, const std::string& aTexto) {
  GravarArquivoAtomico(aTmp / "t.ini", aTexto);
  return TArquivoIni(aTmp / "t.ini");
}

TEST(Ini, ArquivoAusenteEDocumentoVazio) {
  TPastaTeste lTmp;
  // An absent file behaves as an empty document, and opening it must not create it.
  TArquivoIni lIni(lTmp / "nao_existe.ini");
  EXPECT_EQ(lIni.Caminho(), lTmp / "nao_existe.ini");
  EXPECT_FALSE(lIni.ExisteChave("A", "B"));
  EXPECT_EQ(lIni.Ler("A", "B", "padrao"), "padrao");
  EXPECT_TRUE(lIni.Secoes().empty());
  EXPECT_FALSE(ArquivoExiste(lTmp / "nao_existe.ini"));
}

TEST(Ini, RegrasDeLeitura) {
  TPastaTeste lTmp;
  // Blanks around keys and values are trimmed, and a pair of quotes is removed but protects the
  // blanks inside it. An unpaired quote stays as text. Only the first "=" splits the line, so
  // "Igual=a=b" gives "a=b". A key before the first section belongs to none and can't be reached
  // through "Copia".
  const auto lIni = Abrir(lTmp,
                          "chave_solta=fora\r\n"
                          "[Copia]\r\n"
                          "PORTA=3059\r\n"
                          "  Espacos  =   valor com meio   \r\n"
                          "Aspas=\"  entre aspas  \"\r\n"
                          "AspaSo=\"aberta\r\n"
                          "Igual=a=b\r\n"
                          "Vazia=\r\n"
                          ";Comentada=1\r\n"
                          "  ; Comentada2=1\r\n"
                          "sem igual\r\n"
                          "PORTA=9999\r\n"
                          "[ outra ]\r\n"
                          "x = 1\r\n"
                          "[COPIA]\r\n"
                          "Depois=2\r\n");
  struct TCaso {
    const char* Secao;
    const char* Chave;
    const char* Esperado;  // nullptr: absent
  };
  const TCaso lCasos[] = {
      {"COPIA", "porta", "3059"},  // first occurrence wins
      {"copia", "PORTA", "3059"},
      {"Copia", "espacos", "valor com meio"},
      {"Copia", "Aspas", "  entre aspas  "},
      {"Copia", "AspaSo", "\"aberta"},
      {"Copia", "Igual", "a=b"},
      {"Copia", "Vazia", ""},
      {"Copia", "Comentada", nullptr},
      {"Copia", "; Comentada2", nullptr},
      {"Copia", "sem igual", nullptr},
      {"Copia", "chave_solta", nullptr},
      {"OUTRA", "X", "1"},
      {"Copia", "x", nullptr},
      {"Copia", "Depois", "2"},  // a repeated section adds to the first
  };
  for (const auto& c : lCasos) {
    SCOPED_TRACE(std::string(c.Secao) + "/" + c.Chave);
    EXPECT_EQ(lIni.ExisteChave(c.Secao, c.Chave), c.Esperado != nullptr);
    // The marker default separates an absent key from "Vazia", which exists with an empty value.
    EXPECT_EQ(lIni.Ler(c.Secao, c.Chave, "<ausente>"), c.Esperado ? c.Esperado : "<ausente>");
  }
  // The repeated [COPIA] is merged into the first, whose spelling is kept, and the blanks inside
  // "[ outra ]" are trimmed.
  EXPECT_EQ(lIni.Secoes(), (std::vector<std::string>{"Copia", "outra"}));
  // The second PORTA is not listed again, and "Depois" comes last because its block does.
  EXPECT_EQ(lIni.Chaves("copia"),
            (std::vector<std::string>{"PORTA", "Espacos", "Aspas", "AspaSo", "Igual", "Vazia",
                                      "Depois"}));
}

TEST(Ini, LerInteiro) {
  TPastaTeste lTmp;
  // Blanks, a sign and quotes are accepted, but the whole value must be a number: "12abc" gives
  // the default, not 12. The value of h does not fit in a long long and also gives the default,
  // not a clamped number.
  const auto lIni = Abrir(lTmp,
                          "[N]\n"
                          "a=42\n"
                          "b= -7 \n"
                          "c=+5\n"
                          "d=12abc\n"
                          "e=\n"
                          "f=x\n"
                          "g=\"15\"\n"
                          "h=99999999999999999999999\n");
  struct TCaso {
    const char* Chave;
    long long Esperado;
  };
  const TCaso lCasos[] = {{"a", 42}, {"b", -7}, {"c", 5}, {"d", -1}, {"e", -1},
                          {"f", -1}, {"g", 15}, {"h", -1}, {"ausente", -1}};
  for (const auto& c : lCasos) {
    EXPECT_EQ(lIni.LerInteiro("N", c.Chave, -1), c.Esperado) << c.Chave;
  }
}

TEST(Ini, FinsDeLinhaEMarcaUtf8) {
  TPastaTeste lTmp;
  {
    const auto lIni = Abrir(lTmp, "[A]\nk=v\nj=w");  // LF, no final line end
    EXPECT_EQ(lIni.Ler("A", "k"), "v");
    EXPECT_EQ(lIni.Ler("A", "j"), "w");
  }
  {
    // The three mark bytes must be skipped before parsing, or the first line would not begin with
    // "[" and section A would be lost.
    const auto lIni = Abrir(lTmp, "\xEF\xBB\xBF[A]\r\nk=v\r\n");
    EXPECT_EQ(lIni.Ler("a", "K"), "v");
    EXPECT_EQ(lIni.Secoes(), std::vector<std::string>{"A"});
  }
}

TEST(Ini, EscreverMantemOResto) {
  TPastaTeste lTmp;
  auto lIni = Abrir(lTmp,
                    "; cabecalho\n"
                    "[COPIA]\n"
                    "PORTA=3059\n"
                    "; nota da porta\n"
                    "CONCILIAR_S=0\n"
                    "\n"
                    "[BD]\n"
                    "HOST=servidor\n");
  // The line takes the spelling of this call, "porta", while the header stays [COPIA] and the note
  // below keeps its place.
  lIni.Escrever("copia", "porta", "3060");       // replaced in place
  lIni.Escrever("Copia", "NOVA", "x");           // end of its section, before the blank
  lIni.Escrever("Extra", "Chave", "valor");      // new section at the end
  lIni.Gravar();
  // The input had LF only; every line comes back with CRLF. A blank line is put before the new
  // section.
  EXPECT_EQ(LerArquivo(lTmp / "t.ini"),
            "; cabecalho\r\n"
            "[COPIA]\r\n"
            "porta=3060\r\n"
            "; nota da porta\r\n"
            "CONCILIAR_S=0\r\n"
            "NOVA=x\r\n"
            "\r\n"
            "[BD]\r\n"
            "HOST=servidor\r\n"
            "\r\n"
            "[Extra]\r\n"
            "Chave=valor\r\n");
  const TArquivoIni lRelido(lTmp / "t.ini");
  EXPECT_EQ(lRelido.Ler("COPIA", "PORTA"), "3060");
  EXPECT_EQ(lRelido.Ler("extra", "chave"), "valor");
}

TEST(Ini, EscreverEmArquivoNovo) {
  TPastaTeste lTmp;
  TArquivoIni lIni(lTmp / "novo.ini");
  lIni.Escrever("COPIA", "PORTA", "3059");
  lIni.Escrever("COPIA", "CONCILIAR_S", "1");
  lIni.Gravar();
  // With nothing before it, the first section gets no blank line, and keys follow the order of the
  // calls.
  EXPECT_EQ(LerArquivo(lTmp / "novo.ini"), "[COPIA]\r\nPORTA=3059\r\nCONCILIAR_S=1\r\n");
}

TEST(Ini, EscreverNaMarcaUtf8) {
  TPastaTeste lTmp;
  auto lIni = Abrir(lTmp, "\xEF\xBB\xBF[A]\r\nk=v\r\n");
  lIni.Escrever("a", "K", "w");
  lIni.Gravar();
  // The mark is written back once, still ahead of the first section.
  EXPECT_EQ(LerArquivo(lTmp / "t.ini"), "\xEF\xBB\xBF[A]\r\nK=w\r\n");
}

TEST(Ini, ApagarChaveESecao) {
  TPastaTeste lTmp;
  auto lIni = Abrir(lTmp,
                    "\xEF\xBB\xBF[A]\n"
                    "k=1\n"
                    "m=2\n"
                    "[B]\n"
                    "k=3\n"
                    "[a]\n"
                    "k=4\n");
  // Reaches both [A] and [a], removing k=1 and k=4; leaving the second would make the old key
  // reappear with the value 4.
  lIni.ApagarChave("A", "K");
  EXPECT_FALSE(lIni.ExisteChave("A", "k"));  // every occurrence went
  EXPECT_EQ(lIni.Ler("B", "k"), "3");
  // Removing a key that isn't there does nothing.
  lIni.ApagarChave("A", "nada");
  // Both blocks of the section go, along with m=2. The mark shared the first line with [A], yet it
  // must stay at the top of the file, now before [B].
  lIni.ApagarSecao("a");
  EXPECT_EQ(lIni.Secoes(), std::vector<std::string>{"B"});
  EXPECT_FALSE(lIni.ExisteChave("A", "m"));
  lIni.Gravar();
  EXPECT_EQ(LerArquivo(lTmp / "t.ini"), "\xEF\xBB\xBF[B]\r\nk=3\r\n");
}

TEST(Ini, QuebraDeLinhaNaoCriaChaves) {
  TPastaTeste lTmp;
  TArquivoIni lIni(lTmp / "t.ini");
  // Written as it stands, this value would read back as a PORTA key and a [BD] section. Each CR or
  // LF becomes one space, so "\r\n" leaves two spaces and "\n" one.
  lIni.Escrever("COPIA", "ERRO", "falhou\r\nPORTA=1\n[BD]\nHOST=invasor");
  lIni.Gravar();
  const TArquivoIni lRelido(lTmp / "t.ini");
  EXPECT_EQ(lRelido.Chaves("COPIA"), std::vector<std::string>{"ERRO"});
  EXPECT_EQ(lRelido.Secoes(), std::vector<std::string>{"COPIA"});
  EXPECT_EQ(lRelido.Ler("COPIA", "ERRO"), "falhou  PORTA=1 [BD] HOST=invasor");
}

TEST(Ini, GravarFalhaComSystemError) {
  TPastaTeste lTmp;
  TArquivoIni lIni(lTmp / "falta/x.ini");
  // Changes memory only, so the absent folder first matters in Gravar.
  lIni.Escrever("A", "b", "c");
  EXPECT_THROW(lIni.Gravar(), std::system_error);
}

// Damaged files read as far as they go: never an exception, what still
// reads is kept, a rewrite keeps the rest and reads back.
TEST(Ini, ArquivoDanificado) {
  std::string lLixo;
  // A fixed formula gives the same bytes on each run. As 97 is odd, any 256 consecutive steps
  // produce every byte value once, NUL, CR and LF included.
  for (int i = 0; i < 3000; ++i) lLixo += static_cast<char>((i * 97 + 5) % 256);
  // A header with no closing bracket still opens its section, so BAIXO is found there. In the
  // UTF-16 case a NUL follows each character, so neither the section nor the key is recognised.
  // The huge case is one comment line of 16 MiB, after which reading must go on.
  const struct {
    const char* Nome;
    std::string Bytes;
    const char* Baixo;  // [Copia] BAIXO read back
  } kCasos[] = {
      {"cortado no valor", "[Copia]\r\nESTADO=OK\r\nBAIXO=12", "12"},
      {"cortado na chave", "[Copia]\r\nBAIXO=12\r\nESTA", "12"},
      {"sem secao", "BAIXO=12\r\n", ""},
      {"secao sem fecho", "[Copia\r\nBAIXO=12\r\n", "12"},
      {"utf-16", std::string("\xFF\xFE[\0C\0o\0p\0i\0a\0]\0\r\0\n\0B\0=\0" "1\0", 26), ""},
      {"lixo binario", lLixo, ""},
      {"nul no meio", std::string("[Copia]\r\nBAIXO=1\0" "2\r\n", 20), ""},
      {"enorme", "[Copia]\r\n" + std::string(16 << 20, ';') + "\r\nBAIXO=12\r\n", "12"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.Nome);
    TPastaTeste lTmp;
    TArquivoIni lIni = Abrir(lTmp, c.Bytes);
    const std::string lBaixo = lIni.Ler("Copia", "BAIXO");
    // Baixo is a plain C string and can't carry a NUL, so this case has its own check: the value
    // is three bytes, and as a number it gives the default rather than 1.
    if (std::string(c.Nome) != "nul no meio") {
      EXPECT_EQ(lBaixo, c.Baixo);
    } else {
      EXPECT_EQ(lBaixo, std::string("1\0" "2", 3));
      EXPECT_EQ(lIni.LerInteiro("Copia", "BAIXO", -1), -1);
    }
    // With "sem secao" this adds [Copia] after the loose BAIXO line; placed before it, the section
    // would take that key in and the last check would fail.
    lIni.Escrever("Copia", "ESTADO", "OK");
    lIni.Gravar();
    const TArquivoIni lRelido(lTmp / "t.ini");
    EXPECT_EQ(lRelido.Ler("Copia", "ESTADO"), "OK");
    // Compares with what was read before the rewrite, so even a value holding a NUL must come
    // through unchanged.
    EXPECT_EQ(lRelido.Ler("Copia", "BAIXO"), lBaixo);
  }
}

}  // namespace
}  // namespace corvane::plataforma
