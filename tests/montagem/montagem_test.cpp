// Pieces of the build that need no server: the gbak arguments, the
// restore's failure text and the swap of the database files.
#include "sync/montagem.h"

#include <gtest/gtest.h>

#include <vector>

#include "copy/politica.h"
#include "engine/motor_particular.h"
#include "fb/conexao.h"
#include "platform/arquivos.h"
#include "platform/ini.h"
#include "support/pasta_descartavel.h"
#include "support/relogio_de_teste.h"
#include "sync/copia_tabelas.h"
#include "sync/corvane.h"
#include "sync/descida.h"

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

// The build as a step of its own, given what it needs by name and no worker
// (nor database: each case ends before the copy would be opened).
class Passo : public ::testing::Test {
 protected:
  Passo() {
    FLigacaoServidor.Parametros = "Server=loja\nPort=3050\nDatabase=/d/loja.fdb";
    plataforma::GravarArquivoAtomico(FPasta / "COPIA.FDB", "copia");
    plataforma::TArquivoIni ini(FPasta / "copia.ini");
    ini.Escrever("Copia", "ESTADO", "OK");
    ini.Escrever("Copia", "NO_ID", FIdentidade.NoId);
    ini.Escrever("Copia", "SERVIDOR", EnderecoDosParametros(FLigacaoServidor.Parametros));
    ini.Escrever("Copia", "PERFIL", NomeDoPerfil(PapelDeRetaguarda(FPapel)));
    ini.Escrever("Copia", "ESQUEMA", "1/4");
    ini.Gravar();
  }

  TAmbienteMontagem Ambiente() {
    return {.Relogio = FRelogio,
            .Identidade = FIdentidade,
            .Servidor = FLigacaoServidor,
            .Copia = FLigacaoCopia,
            .Papel = FPapel,
            .Armada = FArmada,
            .ConciliarS = FConciliarS,
            .Porteiro = nullptr,
            .Descida = FDescida,
            .Conciliacao = FConciliacao,
            .Livro = FLivro,
            .ProximoRelato = FProximoRelato,
            .Folga = FFolga,
            .Publicar = [](const std::string&, const std::string&) {},
            .InscreverCopia = [](const std::string&) {},
            .LivroMigracoes =
                [this](fb::TTransacao* aTransacao) {
                  FLivrosPedidos.push_back(aTransacao);
                  return std::string("2/5");
                },
            .AbrirCopia =
                [this](const std::string& aArquivo) {
                  FAberta = aArquivo;
                  throw EFalha("a copia seria aberta aqui");
                },
            .FecharCopia = [] {},
            .GravarIni = [](const std::string&) {},
            .GravarAtualizada = [] {},
            .GravarFilaDescida = [] { return true; },
            .GuardarContadoresParados = [](const std::vector<std::string>&) {},
            .Interrompido = [] { return false; },
            .Parando = [] { return false; }};
  }

  teste::TPastaTemporaria FPasta;
  teste::TRelogioDeTeste FRelogio;
  TIdentidade FIdentidade{.PastaCopia = FPasta.Caminho(), .NoId = "{no}"};
  TLigacaoServidor FLigacaoServidor;
  TLigacaoCopia FLigacaoCopia;
  std::string FPapel = "C";
  bool FArmada = false;
  std::atomic<std::int32_t> FConciliarS{600};
  TEstadoDescida FDescida;
  TEstadoConciliacao FConciliacao;
  TEstadoLivro FLivro;
  TMomento FProximoRelato{};
  TEstadoFolga FFolga;
  std::vector<fb::TTransacao*> FLivrosPedidos;
  std::string FAberta;
  TMontagem FMontagem;
};

// Each reason read from copia.ini, and the migration book asked of the
// server only when its time on the given clock has come.
TEST_F(Passo, PrecisaCopiaNovaPeloQueLheDeram) {
  const std::string ini = FPasta / "copia.ini";
  const std::string guardado = plataforma::LerArquivo(ini).value_or("");
  struct TCaso {
    const char* Nome;
    std::function<void()> Mudar;
    std::string Motivo;
    bool Segue;
    std::size_t LivrosPedidos;
  };
  const TCaso casos[] = {
      {"sem copia", [&] { plataforma::ApagarArquivo(FPasta / "COPIA.FDB"); },
       "não há cópia neste computador", false, 0},
      {"sem copia.ini", [&] { plataforma::ApagarArquivo(ini); }, "não há cópia neste computador", false, 0},
      {"montagem pela metade",
       [&] {
         plataforma::TArquivoIni i(ini);
         i.Escrever("Copia", "ESTADO", "MONTANDO");
         i.Gravar();
       },
       "a cópia anterior não terminou de ser montada", false, 0},
      {"outra identidade", [&] { FIdentidade.NoId = "{outro}"; }, "a cópia é de outra identidade de computador",
       false, 0},
      {"outro servidor", [&] { FLigacaoServidor.Parametros = "Server=outra\nDatabase=/d/loja.fdb"; },
       "a cópia é de outro servidor", false, 0},
      {"outro papel", [&] { FPapel = "Q"; }, "a cópia é de outro papel do computador", false, 0},
      {"livro na hora", [&] { FDescida.ProximoEsquema = FRelogio.Agora(); },
       "o livro de migrações do servidor mudou", true, 1},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.Nome);
    plataforma::GravarArquivoAtomico(FPasta / "COPIA.FDB", "copia");
    plataforma::GravarArquivoAtomico(ini, guardado);
    const TIdentidade identidade = FIdentidade;
    const std::string parametros = FLigacaoServidor.Parametros;
    FPapel = "C";
    FDescida.ProximoEsquema = FRelogio.Agora() + std::chrono::seconds(5);
    FLivrosPedidos.clear();
    caso.Mudar();
    std::string motivo = "?";
    bool segue = !caso.Segue;
    EXPECT_TRUE(FMontagem.PrecisaCopiaNova(Ambiente(), motivo, segue));
    EXPECT_EQ(motivo, caso.Motivo);
    EXPECT_EQ(segue, caso.Segue);
    ASSERT_EQ(FLivrosPedidos.size(), caso.LivrosPedidos);
    if (caso.LivrosPedidos > 0) {
      EXPECT_EQ(FLivrosPedidos[0], nullptr);  // in the shared read transaction
      EXPECT_EQ(FDescida.ProximoEsquema, FRelogio.Agora() + std::chrono::seconds(30));
    }
    EXPECT_EQ(FAberta, "");
    FIdentidade = identidade;
    FLigacaoServidor.Parametros = parametros;
  }

  // Nothing in copia.ini calls for a new copy and the book is not due: the
  // copy itself is looked at next, where the worker opens it.
  FDescida.ProximoEsquema = FRelogio.Agora() + std::chrono::seconds(5);
  FLivrosPedidos.clear();
  std::string motivo;
  bool segue = false;
  EXPECT_THROW(FMontagem.PrecisaCopiaNova(Ambiente(), motivo, segue), EFalha);
  EXPECT_EQ(FAberta, FPasta / "COPIA.FDB");
  EXPECT_TRUE(FLivrosPedidos.empty());
}

// The table-copy machinery needs both connections open.
TEST_F(Passo, MaquinaSemConexoesRecusa) {
  EXPECT_THROW(FMontagem.Maquina(Ambiente()), EFalha);
}

}  // namespace
}  // namespace corvane
