// Pieces of the build that need no server: the gbak arguments, the
// restore's failure text and the swap of the database files.
#include "sync/montagem.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/arquivos.h"

namespace corvane {
namespace {

TEST(Estrutura, ArgumentosDoBackupPelosParametros) {
  struct Caso {
    std::string Parametros, Servico, Base;
  } casos[] = {
      {"Server=127.0.0.1\nPort=3050\nDatabase=/d/loja.fdb", "127.0.0.1/3050:service_mgr", "/d/loja.fdb"},
      {"Server= loja \nPort=\nDatabase= /d/loja.fdb ", "loja:service_mgr", "/d/loja.fdb"},
      // A host in front of the path, without Server: that host (Port unused).
      {"Database=loja:/d/x.fdb\nPort=3051", "loja:service_mgr", "/d/x.fdb"},
      // A drive letter is no host.
      {"Database=C:\\dados\\x.fdb\nPort=3050", "localhost/3050:service_mgr", "C:\\dados\\x.fdb"},
      {"Database=/d/x.fdb", "localhost:service_mgr", "/d/x.fdb"},
      {"Database=/d/x.fdb\nPort=3052", "localhost/3052:service_mgr", "/d/x.fdb"},
      // With Server set, a colon in Database stays in the path.
      {"Server=srv\nDatabase=loja:/d/x.fdb", "srv:service_mgr", "loja:/d/x.fdb"},
  };
  for (const auto& c : casos) {
    std::string senha;
    auto args = ArgumentosDoBackup(c.Parametros + "\nUser_Name=LOJA\nPassword=s3 'x\"", senha);
    EXPECT_EQ(args, (std::vector<std::string>{"-b", "-m", "-se", c.Servico, c.Base, "stdout", "-user",
                                              "LOJA", "-fetch_password", "stdin"}))
        << c.Parametros;
    // The password travels on standard input only.
    EXPECT_EQ(senha, "s3 'x\"");
    for (const auto& a : args) EXPECT_EQ(a.find("s3"), std::string::npos);
  }
}

TEST(Estrutura, ArgumentosDaRestauracao) {
  EXPECT_EQ(ArgumentosDaRestauracao("/c/estrutura.fbk", "127.0.0.1/3055:/c/COPIA_NOVA.FDB"),
            (std::vector<std::string>{"-c", "/c/estrutura.fbk", "127.0.0.1/3055:/c/COPIA_NOVA.FDB",
                                      "-user", "SYSDBA", "-fetch_password", "stdin"}));
}

TEST(Estrutura, TextoDaRestauracaoExplicaOProcessoPreso) {
  EXPECT_EQ(TextoDaRestauracao("  falhou  \n"), "falhou");
  std::string t = TextoDaRestauracao("gbak: ERROR: Waiting Callback From Other Process\n");
  EXPECT_EQ(t.rfind("um processo do Firebird 5 encerrado a forca neste computador", 0), 0u);
  EXPECT_NE(t.find("resolve | gbak: ERROR: Waiting Callback From Other Process"), std::string::npos);
}

class Troca : public ::testing::Test {
 protected:
  void SetUp() override { FPasta = plataforma::CriarPastaTemporaria("corvane_troca_"); }
  void TearDown() override { plataforma::ApagarPasta(FPasta); }
  std::string Arq(const std::string& aNome) { return FPasta + aNome; }
  void Gravar(const std::string& aNome, const std::string& aTexto) {
    plataforma::GravarArquivoAtomico(Arq(aNome), aTexto);
  }
  std::string Ler(const std::string& aNome) {
    return plataforma::LerArquivo(Arq(aNome)).value_or("<ausente>");
  }
  std::string FPasta;
};

TEST_F(Troca, NovaEntraNoLugarDaVelha) {
  Gravar("NOVA", "nova");
  Gravar("ATUAL", "atual");
  Gravar("VELHA", "resto de antes");
  int dormiu = 0;
  std::string erro = "?";
  EXPECT_TRUE(TrocarArquivos(Arq("NOVA"), Arq("ATUAL"), Arq("VELHA"), 20, [&] { ++dormiu; }, erro));
  EXPECT_EQ(Ler("ATUAL"), "nova");
  EXPECT_EQ(Ler("NOVA"), "<ausente>");
  EXPECT_EQ(Ler("VELHA"), "<ausente>");
  EXPECT_EQ(dormiu, 0);
  EXPECT_EQ(erro, "");
}

TEST_F(Troca, SemCopiaAnterior) {
  Gravar("NOVA", "nova");
  std::string erro;
  EXPECT_TRUE(TrocarArquivos(Arq("NOVA"), Arq("ATUAL"), Arq("VELHA"), 20, [] {}, erro));
  EXPECT_EQ(Ler("ATUAL"), "nova");
}

TEST_F(Troca, DesisteDepoisDasTentativasComAMensagemDoSistema) {
  // The new file cannot move: every attempt fails the same way.
  Gravar("ATUAL", "atual");
  int dormiu = 0;
  std::string erro;
  EXPECT_FALSE(TrocarArquivos(Arq("NOVA"), Arq("ATUAL"), Arq("VELHA"), 20, [&] { ++dormiu; }, erro));
  EXPECT_EQ(dormiu, 19);
  EXPECT_FALSE(erro.empty());
  EXPECT_NE(erro.find("No such file"), std::string::npos) << erro;
  // The copy in use is still there, under its own name.
  EXPECT_EQ(Ler("ATUAL"), "atual");
  EXPECT_EQ(Ler("VELHA"), "<ausente>");
}

// Programs attached wait like a failed attempt; an armed copy stops the
// swap at once; the copy in use never moves while either holds.
TEST_F(Troca, CopiaEmUsoEsperaOuDesiste) {
  struct TCaso {
    const char* Nome;
    std::vector<TUsoDaCopia> Usos;  // answer at each attempt; then free
    bool Trocou;
    int Dormiu;
    const char* Erro;
  };
  const TCaso casos[] = {
      {"conectado duas vezes", {{false, "1 programa(s)"}, {false, "1 programa(s)"}}, true, 2, ""},
      {"armada", {{true, "caixa vendendo"}}, false, 0, "caixa vendendo"},
      {"conectado sempre", std::vector<TUsoDaCopia>(20, {false, "1 programa(s)"}), false, 19, "1 programa(s)"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.Nome);
    Gravar("NOVA", "nova");
    Gravar("ATUAL", "atual");
    std::size_t vez = 0;
    int dormiu = 0;
    std::string erro;
    EXPECT_EQ(TrocarArquivos(Arq("NOVA"), Arq("ATUAL"), Arq("VELHA"), 20, [&] { ++dormiu; }, erro,
                             [&] { return vez < caso.Usos.size() ? caso.Usos[vez++] : TUsoDaCopia{}; }),
              caso.Trocou);
    EXPECT_EQ(dormiu, caso.Dormiu);
    EXPECT_EQ(erro, caso.Erro);
    EXPECT_EQ(Ler("ATUAL"), caso.Trocou ? "nova" : "atual");
    plataforma::ApagarArquivo(Arq("NOVA"));
  }
}

}  // namespace
}  // namespace corvane
