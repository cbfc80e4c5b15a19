/*
 * Runs the path, folder and file helpers against the real filesystem, with no fakes in between.
 * Tests that create files build their paths from a local TPastaTeste, so nothing is handed from
 * one test to the next, and setup steps use ASSERT so that later checks don't run on a file that
 * was not made. Failure shows in two forms: most helpers return false or an empty optional, while
 * GravarArquivoAtomico throws std::system_error.
 */
#include "platform/arquivos.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

#include <unistd.h>

#include "platform/pasta_teste.h"

namespace corvane::plataforma {
namespace {

using teste::TPastaTeste;

TEST(Arquivos, CaminhoDoExecutavelApontaParaEsteTeste) {
  const std::string lExe = CaminhoDoExecutavel();
  // The name is fixed, so this passes only when the tests are built into a binary called
  // platform_test.
  EXPECT_EQ(NomeDoArquivo(lExe), "platform_test");
  EXPECT_TRUE(ArquivoExiste(lExe));
  EXPECT_EQ(PastaDoExecutavel() + "platform_test", lExe);
  EXPECT_EQ(PastaDoExecutavel().back(), '/');
}

TEST(Arquivos, NomesEPastas) {
  struct TCaso {
    std::string Caminho, Nome, Pasta;
  };
  // The folder keeps its trailing slash, so Pasta + Nome gives back the path in every row: "/c"
  // splits into "/" and "c".
  const TCaso lCasos[] = {
      {"/a/b/c.txt", "c.txt", "/a/b/"},
      {"c.txt", "c.txt", ""},
      {"/c", "c", "/"},
      {"/a/b/", "", "/a/b/"},
  };
  for (const auto& c : lCasos) {
    EXPECT_EQ(NomeDoArquivo(c.Caminho), c.Nome) << c.Caminho;
    EXPECT_EQ(PastaDoArquivo(c.Caminho), c.Pasta) << c.Caminho;
  }
  // A slash is added only where one is needed; with an empty folder, adding it would turn the
  // relative "b" into the absolute "/b".
  EXPECT_EQ(Juntar("/a", "b"), "/a/b");
  EXPECT_EQ(Juntar("/a/", "b"), "/a/b");
  EXPECT_EQ(Juntar("", "b"), "b");
}

TEST(Arquivos, CriarEApagarPastas) {
  TPastaTeste lTmp;
  EXPECT_EQ(lTmp.Caminho().back(), '/');
  const std::string lFunda = lTmp / "x/y/z";
  EXPECT_FALSE(PastaExiste(lFunda));
  EXPECT_TRUE(CriarPastas(lFunda));
  EXPECT_TRUE(CriarPastas(lFunda));  // already there
  EXPECT_TRUE(PastaExiste(lFunda));
  EXPECT_FALSE(ArquivoExiste(lFunda));
  // Puts a file three levels down, so that removing "x" has to clear a tree that is not empty.
  ASSERT_TRUE(AcrescentarAoArquivo(lFunda + "/f", "1"));
  EXPECT_TRUE(ApagarPasta(lTmp / "x"));
  EXPECT_FALSE(PastaExiste(lTmp / "x"));
  EXPECT_TRUE(ApagarPasta(lTmp / "x"));  // gone already: still true
  // A file stands where a folder is asked for.
  ASSERT_TRUE(AcrescentarAoArquivo(lTmp / "arq", "1"));
  EXPECT_FALSE(CriarPastas(lTmp / "arq/sub"));
}

TEST(Arquivos, PastasTemporariasSaoNovasEDistintas) {
  const std::string a = CriarPastaTemporaria("corvane_t_");
  const std::string b = CriarPastaTemporaria("corvane_t_");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.back(), '/');
  // The last slash is cut first, because NomeDoArquivo returns an empty name for a path that ends
  // in one.
  EXPECT_NE(NomeDoArquivo(a.substr(0, a.size() - 1)).find("corvane_t_"), std::string::npos);
  EXPECT_TRUE(PastaExiste(a));
  EXPECT_TRUE(PastaExiste(b));
  EXPECT_TRUE(ApagarPasta(a));
  EXPECT_TRUE(ApagarPasta(b));
}

// Free room as the filesystem counts it, and the errors of one with none.
TEST(Arquivos, EspacoLivreEDiscoCheio) {
  TPastaTeste p;
  const auto antes = EspacoLivre(p.Caminho());
  ASSERT_TRUE(antes);
  EXPECT_GT(*antes, 0);
  EXPECT_FALSE(EspacoLivre(p.Caminho() + "nao/existe"));
  // An exhausted quota counts as a full disk; a refused permission does not.
  EXPECT_TRUE(SemEspaco(ENOSPC));
  EXPECT_TRUE(SemEspaco(EDQUOT));
  EXPECT_FALSE(SemEspaco(EACCES));
  EXPECT_FALSE(SemEspaco(0));
}

TEST(Arquivos, TamanhoTempoLerEAcrescentar) {
  TPastaTeste lTmp;
  const std::string f = lTmp / "dados.bin";
  EXPECT_FALSE(TamanhoDoArquivo(f));
  EXPECT_FALSE(ModificadoEm(f));
  EXPECT_FALSE(LerArquivo(f));
  // The explicit length keeps the NUL, where a plain literal would end at "ab". These 4 bytes plus
  // the 2 appended next make the 6 expected below.
  ASSERT_TRUE(AcrescentarAoArquivo(f, std::string("ab\0c", 4)));
  ASSERT_TRUE(AcrescentarAoArquivo(f, "de"));
  EXPECT_EQ(TamanhoDoArquivo(f), 6);
  EXPECT_EQ(LerArquivo(f), std::string("ab\0cde", 6));
  // The limit is inclusive: 6 bytes pass with 6, and with 5 the result is empty rather than cut
  // short.
  EXPECT_EQ(LerArquivo(f, 6), std::string("ab\0cde", 6));
  EXPECT_FALSE(LerArquivo(f, 5));  // larger than the limit
  EXPECT_FALSE(LerArquivo(lTmp.Caminho()));  // a folder is not a file
  const auto lTempo = ModificadoEm(f);
  ASSERT_TRUE(lTempo);
  // The bound is 1.5e18, which a present-day time counted in seconds or milliseconds since 1970
  // would not reach.
  EXPECT_GT(*lTempo, 1'500'000'000LL * 1'000'000'000LL);
  EXPECT_TRUE(ApagarArquivo(f));
  EXPECT_FALSE(ArquivoExiste(f));
  // A second removal is false here, unlike ApagarPasta, which returns true for a folder already
  // gone.
  EXPECT_FALSE(ApagarArquivo(f));
  EXPECT_FALSE(AcrescentarAoArquivo(lTmp / "falta/f", "x"));
}

TEST(Arquivos, MoverSubstituindo) {
  TPastaTeste lTmp;
  ASSERT_TRUE(AcrescentarAoArquivo(lTmp / "a", "novo"));
  ASSERT_TRUE(AcrescentarAoArquivo(lTmp / "b", "velho"));
  ASSERT_TRUE(MoverSubstituindo(lTmp / "a", lTmp / "b"));
  EXPECT_FALSE(ArquivoExiste(lTmp / "a"));
  EXPECT_EQ(LerArquivo(lTmp / "b"), "novo");
  EXPECT_FALSE(MoverSubstituindo(lTmp / "a", lTmp / "b"));
  // The cause reaches the caller through errno, so it must survive until the function has
  // returned.
  EXPECT_EQ(errno, ENOENT);
}

TEST(Arquivos, GravarArquivoAtomico) {
  TPastaTeste lTmp;
  const std::string f = lTmp / "Conexao.dat";
  GravarArquivoAtomico(f, "primeiro");
  EXPECT_EQ(LerArquivo(f), "primeiro");
  GravarArquivoAtomico(f, std::string("\0\1\2", 3));
  EXPECT_EQ(LerArquivo(f), std::string("\0\1\2", 3));
  GravarArquivoAtomico(f, "");
  // An empty file reads as a present, empty string; an absent one would give an empty optional and
  // fail this comparison.
  EXPECT_EQ(LerArquivo(f), "");
  // No temporary file stays behind.
  EXPECT_FALSE(ArquivoExiste(f + "." + std::to_string(::getpid()) + ".gravando"));
}

TEST(Arquivos, GravarArquivoAtomicoFalhaSemTocarODestino) {
  TPastaTeste lTmp;
  EXPECT_THROW(GravarArquivoAtomico(lTmp / "falta/f", "x"), std::system_error);
  // The target is a folder: the move fails, the temporary file is removed.
  const std::string lAlvo = lTmp / "alvo";
  ASSERT_TRUE(CriarPastas(lAlvo + "/dentro"));
  try {
    GravarArquivoAtomico(lAlvo, "x");
    ADD_FAILURE() << "a pasta foi substituida";
  } catch (const std::system_error& e) {
    EXPECT_NE(e.code().value(), 0);
  }
  EXPECT_TRUE(PastaExiste(lAlvo + "/dentro"));
  EXPECT_FALSE(ArquivoExiste(lAlvo + "." + std::to_string(::getpid()) + ".gravando"));
}

}  // namespace
}  // namespace corvane::plataforma
