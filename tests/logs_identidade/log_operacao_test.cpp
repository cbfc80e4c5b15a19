/*
 * Drives the operation log from outside: a test writes lines through the Log routines into a
 * temporary program folder, then reads the files back and compares whole lines. A test clock that
 * stands still fixes the day folder, the time stamp and the suffix of a rotated file, so the
 * expected text can be written out literally. Program folder, clock and log context outlive a
 * single test, so the fixture installs the first two before a test and resets all three after it.
 * The later tests cover rotation, files changed from outside, paths that cannot be written and
 * several threads at once.
 */
#include "support/log_operacao.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

#include "logs_identidade/pasta_temporaria.h"
#include "platform/arquivos.h"
#include "support/pasta_programa.h"
#include "support/relogio.h"
#include "support/relogio_de_teste.h"

namespace corvane {
namespace {

using teste::Conteudo;
using teste::LinhasCrLf;
using teste::TPastaTemporaria;

// At namespace scope, so the pointer given to DefinirRelogio stays valid through a whole test.
// SetUp sets the time again, so an advance made by one test does not reach the next.
teste::TRelogioDeTeste GRelogio;

// Goes through local time because the log prints local time; the literals below then match in
// whatever zone the tests run.
TMomento Em(int aAno, int aMes, int aDia, int aHora, int aMinuto, int aSegundo, int aMs) {
  return MomentoLocal({aAno, aMes, aDia, aHora, aMinuto, aSegundo, aMs});
}

class LogOperacao : public ::testing::Test {
 protected:
  void SetUp() override {
    DefinirPastaDoPrograma(FPasta.Caminho());
    // Gives the stamp 10:20:30.045 and the rotation suffix _102030. The 45 ms also show that
    // milliseconds are padded to three digits.
    GRelogio.Acertar(Em(2024, 3, 15, 10, 20, 30, 45));
    DefinirRelogio(&GRelogio);
  }
  void TearDown() override {
    DefinirRelogio(nullptr);
    DefinirPastaDoPrograma({});
    // Zeros and an empty name print the same "u=0 e=0" as a context never set, so the next test
    // can expect that text.
    LogContexto(0, 0, {});
  }
  // Ends with a slash so that file names can be appended directly.
  std::string Dia(const std::string& aDia) const { return FPasta / ("logs/" + aDia + "/"); }
  std::string Hoje(const std::string& aArquivo) const { return Dia("2024-03-15") + aArquivo; }

  // Destroyed with the fixture, after TearDown has already taken this folder away from the
  // program.
  TPastaTemporaria FPasta;
};

// Must stay the first test of the program: the context starts untouched.
TEST_F(LogOperacao, LinhaAntesDoContextoNaoTemT) {
  // No LogContexto call may come before this line. Even TearDown makes one, so after any other
  // test the untouched state could no longer be observed.
  LogInfo("Corvane", "conexao da loja", "ligado");
  const auto lLinhas = LinhasCrLf(Hoje("Corvane.log"));
  // ASSERT, not EXPECT: with fewer lines the indexing below would read past the end of the vector.
  ASSERT_EQ(lLinhas.size(), 1u);
  EXPECT_EQ(lLinhas[0], "2024-03-15 10:20:30.045 [INFO ] u=0 e=0 | conexao da loja | ligado");
}

TEST_F(LogOperacao, ContextoValeParaAsLinhasSeguintes) {
  LogContexto(5, -7, "PDV-01");
  LogAviso("Corvane", "servidor fora", "x");
  // An empty third argument removes the "t=" item altogether instead of printing it empty.
  LogContexto(0, 0, {});
  LogAviso("Corvane", "servidor fora", "y");
  const auto lLinhas = LinhasCrLf(Hoje("Corvane.log"));
  ASSERT_EQ(lLinhas.size(), 2u);
  EXPECT_EQ(lLinhas[0], "2024-03-15 10:20:30.045 [AVISO] u=5 e=-7 t=PDV-01 | servidor fora | x");
  EXPECT_EQ(lLinhas[1], "2024-03-15 10:20:30.045 [AVISO] u=0 e=0 | servidor fora | y");
}

// Labels are padded to five characters inside the brackets, which keeps the columns aligned. All
// four calls write to one file, so the order of kCasos is also the order of the expected lines.
TEST_F(LogOperacao, RotulosDosNiveis) {
  struct TCaso {
    void (*Rotina)(const std::string&, const std::string&, const std::string&);
    const char* Rotulo;
  };
  const TCaso kCasos[] = {
      {LogPasso, "[PASSO]"}, {LogInfo, "[INFO ]"}, {LogAviso, "[AVISO]"}, {LogErro, "[ERRO ]"}};
  for (const auto& c : kCasos) c.Rotina("Niveis", "cat", "t");
  const auto lLinhas = LinhasCrLf(Hoje("Niveis.log"));
  ASSERT_EQ(lLinhas.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(lLinhas[i], std::string("2024-03-15 10:20:30.045 ") + kCasos[i].Rotulo +
                              " u=0 e=0 | cat | t");
  }
}

// Blanks at the ends are dropped and each inner one becomes an underscore, so two inner spaces
// give "Minha__Origem". An origin with nothing left falls back to "Sistema".
TEST_F(LogOperacao, NomeDoArquivoDaOrigem) {
  const struct {
    const char* Origem;
    const char* Arquivo;
  } kCasos[] = {
      {"Minha Origem ", "Minha_Origem.log"},
      {"  Minha  Origem", "Minha__Origem.log"},
      {"", "Sistema.log"},
      {"   ", "Sistema.log"},
      {"Conexao", "Conexao.log"},
  };
  for (const auto& c : kCasos) {
    EXPECT_EQ(ArquivoDoLog(c.Origem), Hoje(c.Arquivo)) << "origem [" << c.Origem << "]";
    // Writes as well, to tie the name ArquivoDoLog announces to the file LogPasso really creates.
    LogPasso(c.Origem, "cat", {});
    EXPECT_TRUE(plataforma::ArquivoExiste(Hoje(c.Arquivo))) << c.Arquivo;
  }
}

// CR LF counts as one break and becomes one " / ". In "a\r\r\nb" the first CR stands alone and the
// pair follows, so two marks come out; "\n\r" is two breaks as well. The bar is kept although it
// also separates the fields of a line.
TEST_F(LogOperacao, LimpezaDeCategoriaETexto) {
  const struct {
    const char* Entrada;
    const char* Saida;
  } kCasos[] = {
      {"a\r\nb", "a / b"},   {"a\nb", "a / b"},       {"a\rb", "a / b"},
      {"a\r\r\nb", "a /  / b"}, {"a\n\rb", "a /  / b"}, {"x\ty", "x y"},
      {"a|b", "a|b"},        {" lados ", " lados "},  {"\r\n", " / "},
  };
  for (const auto& c : kCasos) EXPECT_EQ(LimparTexto(c.Entrada), c.Saida) << c.Entrada;
}

// Both fields are cleaned on the way to the file; otherwise the break in the category would split
// one call into two lines.
TEST_F(LogOperacao, CategoriaComQuebraETextoComTab) {
  LogInfo("Corvane", "a\r\nb", "x\ty");
  const auto lLinhas = LinhasCrLf(Hoje("Corvane.log"));
  ASSERT_EQ(lLinhas.size(), 1u);
  EXPECT_EQ(lLinhas[0], "2024-03-15 10:20:30.045 [INFO ] u=0 e=0 | a / b | x y");
}

// Whether there is a text is judged before cleaning: "\r\n" would clean to " / ", which is not
// blank, yet it leaves no third field.
TEST_F(LogOperacao, TextoSemConteudoNaoTemSeparadorFinal) {
  const char* const kTextos[] = {"", "   ", "\t", "\r\n"};
  for (const char* t : kTextos) LogErro("Branco", "categoria", t);
  LogErro("Branco", "categoria", "  com lados  ");
  const auto lLinhas = LinhasCrLf(Hoje("Branco.log"));
  ASSERT_EQ(lLinhas.size(), 5u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(lLinhas[i], "2024-03-15 10:20:30.045 [ERRO ] u=0 e=0 | categoria");
  }
  // The cleaned text itself is not trimmed.
  EXPECT_EQ(lLinhas[4], "2024-03-15 10:20:30.045 [ERRO ] u=0 e=0 | categoria |   com lados  ");
}

// The day folder follows the stamp of the line being written. The clock moves only 501 ms here,
// but the second line must leave the file used by the first.
TEST_F(LogOperacao, LinhaDepoisDaMeiaNoiteVaiParaOutroDia) {
  GRelogio.Acertar(Em(2024, 3, 14, 23, 59, 59, 999));
  LogInfo("Corvane", "antes", {});
  GRelogio.Acertar(Em(2024, 3, 15, 0, 0, 0, 500));
  LogInfo("Corvane", "depois", {});
  const auto lOntem = LinhasCrLf(Dia("2024-03-14") + "Corvane.log");
  const auto lHoje = LinhasCrLf(Dia("2024-03-15") + "Corvane.log");
  ASSERT_EQ(lOntem.size(), 1u);
  ASSERT_EQ(lHoje.size(), 1u);
  EXPECT_EQ(lOntem[0], "2024-03-14 23:59:59.999 [INFO ] u=0 e=0 | antes");
  EXPECT_EQ(lHoje[0], "2024-03-15 00:00:00.500 [INFO ] u=0 e=0 | depois");
}

// The size is looked at before the line is added and must exceed the limit. A file exactly at the
// limit takes the line without rotating and ends 49 bytes above it, CR LF included.
TEST_F(LogOperacao, RotacaoAcimaDeCincoMebibytes) {
  const struct {
    std::int64_t Tamanho;
    bool Roda;
  } kCasos[] = {{kLimiteArquivoLog - 1, false}, {kLimiteArquivoLog, false}, {kLimiteArquivoLog + 1, true}};
  int lN = 0;
  for (const auto& c : kCasos) {
    // A new origin per case: the clock stands still, so a shared name would give every rotation
    // the same target.
    const std::string lOrigem = "Rodar" + std::to_string(++lN);
    const std::string lArquivo = Hoje(lOrigem + ".log");
    const std::string lRodado = Hoje(lOrigem + "_102030.log");
    ASSERT_TRUE(plataforma::CriarPastas(Dia("2024-03-15")));
    ASSERT_TRUE(plataforma::AcrescentarAoArquivo(lArquivo, std::string(c.Tamanho, 'x')));
    LogInfo(lOrigem, "linha", {});
    if (c.Roda) {
      EXPECT_EQ(plataforma::TamanhoDoArquivo(lRodado).value_or(-1), c.Tamanho);
      EXPECT_EQ(LinhasCrLf(lArquivo),
                std::vector<std::string>{"2024-03-15 10:20:30.045 [INFO ] u=0 e=0 | linha"});
    } else {
      EXPECT_FALSE(plataforma::ArquivoExiste(lRodado));
      const std::string lTexto = "2024-03-15 10:20:30.045 [INFO ] u=0 e=0 | linha\r\n";
      EXPECT_EQ(plataforma::TamanhoDoArquivo(lArquivo).value_or(-1),
                c.Tamanho + static_cast<std::int64_t>(lTexto.size()));
    }
  }
}

TEST_F(LogOperacao, RotacaoNoMesmoSegundoNaoApagaAAnterior) {
  const std::string lArquivo = Hoje("Dupla.log");
  const std::string lRodado = Hoje("Dupla_102030.log");
  ASSERT_TRUE(plataforma::CriarPastas(Dia("2024-03-15")));
  ASSERT_TRUE(plataforma::AcrescentarAoArquivo(lRodado, "rodado antes\r\n"));
  ASSERT_TRUE(plataforma::AcrescentarAoArquivo(lArquivo, std::string(kLimiteArquivoLog + 1, 'x')));
  LogInfo("Dupla", "linha", {});
  EXPECT_EQ(Conteudo(lRodado), "rodado antes\r\n");
  // The line went into the large file, and the next line tries again.
  EXPECT_GT(plataforma::TamanhoDoArquivo(lArquivo).value_or(0), kLimiteArquivoLog + 1);
  // One second later the suffix is _102031, which is free. The file is still too large, so this
  // line rotates it, taking the earlier "linha" along.
  GRelogio.Avancar(std::chrono::seconds(1));
  LogInfo("Dupla", "outra", {});
  EXPECT_TRUE(plataforma::ArquivoExiste(Hoje("Dupla_102031.log")));
  EXPECT_EQ(LinhasCrLf(lArquivo),
            std::vector<std::string>{"2024-03-15 10:20:31.045 [INFO ] u=0 e=0 | outra"});
}

// The rotated file must hold exactly the bytes prepared here: a line written before the rotation
// would make it longer. All four lines belong in the new file.
TEST_F(LogOperacao, RotacaoComVariasThreadsGuardaOArquivoGrande) {
  const std::string lArquivo = Hoje("Corrida.log");
  ASSERT_TRUE(plataforma::CriarPastas(Dia("2024-03-15")));
  ASSERT_TRUE(plataforma::AcrescentarAoArquivo(lArquivo, std::string(kLimiteArquivoLog + 1, 'x')));
  std::vector<std::thread> lThreads;
  for (int t = 0; t < 4; ++t) lThreads.emplace_back([] { LogInfo("Corrida", "linha", {}); });
  for (auto& lT : lThreads) lT.join();
  EXPECT_EQ(plataforma::TamanhoDoArquivo(Hoje("Corrida_102030.log")).value_or(-1),
            kLimiteArquivoLog + 1);
  EXPECT_EQ(LinhasCrLf(lArquivo).size(), 4u);
}

// The file of the lines before is kept open; whatever happened to it
// between two lines, the next line lands in the file now at the path.
TEST_F(LogOperacao, LinhaVaiParaOArquivoQueEstaNoCaminho) {
  const std::string lArquivo = Hoje("Corvane.log");
  const std::string lMovido = Hoje("Movido.log");
  const struct {
    const char* Caso;
    std::function<void()> Mexer;
  } kCasos[] = {
      {"movido", [&] { std::filesystem::rename(lArquivo, lMovido); }},
      {"apagado", [&] { plataforma::ApagarArquivo(lArquivo); }},
      {"pasta apagada", [&] { plataforma::ApagarPasta(Dia("2024-03-15")); }},
      {"trocado por outro", [&] {
         plataforma::ApagarArquivo(lArquivo);
         ASSERT_TRUE(plataforma::AcrescentarAoArquivo(lArquivo, "de outro\r\n"));
       }},
  };
  for (const auto& c : kCasos) {
    LogInfo("Corvane", "antes", c.Caso);
    c.Mexer();
    LogInfo("Corvane", "depois", c.Caso);
    const auto lLinhas = LinhasCrLf(lArquivo);
    ASSERT_FALSE(lLinhas.empty()) << c.Caso;
    EXPECT_EQ(lLinhas.back(), std::string("2024-03-15 10:20:30.045 [INFO ] u=0 e=0 | depois | ") + c.Caso);
    // Removed so that the moved file of one case is not there for the next.
    plataforma::ApagarArquivo(lMovido);
  }
  // Relies on the replaced file being the last case: its foreign first line must survive, since
  // the log appends to what it finds.
  EXPECT_EQ(LinhasCrLf(lArquivo).front(), "de outro");
}

// LogFim counts from the moment LogInicio returned: 30.045 s plus 1234 ms gives 31.279. The same
// start can serve several ends, and a blank text is left out like an empty one.
TEST_F(LogOperacao, InicioEFim) {
  const TMomento lInicio = LogInicio("Tempo", "copia nova");
  GRelogio.Avancar(std::chrono::milliseconds(1234));
  LogFim("Tempo", "copia nova", {}, lInicio);
  LogFim("Tempo", "copia nova", "ok", lInicio);
  LogFim("Tempo", "copia nova", "  ", lInicio);
  const auto lLinhas = LinhasCrLf(Hoje("Tempo.log"));
  ASSERT_EQ(lLinhas.size(), 4u);
  EXPECT_EQ(lInicio, Em(2024, 3, 15, 10, 20, 30, 45));
  EXPECT_EQ(lLinhas[0], "2024-03-15 10:20:30.045 [PASSO] u=0 e=0 | copia nova (inicio)");
  EXPECT_EQ(lLinhas[1], "2024-03-15 10:20:31.279 [PASSO] u=0 e=0 | copia nova (fim) | 1234 ms");
  EXPECT_EQ(lLinhas[2],
            "2024-03-15 10:20:31.279 [PASSO] u=0 e=0 | copia nova (fim) | 1234 ms | ok");
  EXPECT_EQ(lLinhas[3], "2024-03-15 10:20:31.279 [PASSO] u=0 e=0 | copia nova (fim) | 1234 ms");
}

TEST_F(LogOperacao, Abertura) {
  LogAbertura("1.2.3.4");
  const auto lLinhas = LinhasCrLf(Hoje("Sessao.log"));
  ASSERT_EQ(lLinhas.size(), 1u);
  EXPECT_EQ(lLinhas[0], "2024-03-15 10:20:30.045 [INFO ] u=0 e=0 | sistema aberto | versao 1.2.3.4 | exe " +
                            plataforma::CaminhoDoExecutavel());
}

TEST_F(LogOperacao, ArquivoImpossivelNaoLevantaNemEscreve) {
  // A folder where the file should be: every attempt fails.
  ASSERT_TRUE(plataforma::CriarPastas(Hoje("Bloqueado.log")));
  EXPECT_NO_THROW(LogErro("Bloqueado", "cat", "texto"));
  // The log must not delete or replace whatever blocks its path.
  EXPECT_TRUE(plataforma::PastaExiste(Hoje("Bloqueado.log")));
  // A program folder that cannot exist (under a regular file).
  ASSERT_TRUE(plataforma::AcrescentarAoArquivo(FPasta / "arquivo", "x"));
  DefinirPastaDoPrograma(FPasta / "arquivo/sub");
  EXPECT_NO_THROW(LogErro("Corvane", "cat", "texto"));
}

TEST_F(LogOperacao, LinhasDeVariasThreadsNaoSeMisturam) {
  // Leaves the still clock, so the stamps are real and the run may cross midnight; that is why the
  // lines are gathered from every day folder below.
  DefinirRelogio(nullptr);
  constexpr int kThreads = 4, kLinhas = 150;
  std::vector<std::thread> lThreads;
  for (int t = 0; t < kThreads; ++t) {
    lThreads.emplace_back([t] {
      for (int i = 0; i < kLinhas; ++i) {
        LogPasso("Paralelo", "thread " + std::to_string(t), std::string(200, char('a' + t)));
      }
    });
  }
  for (auto& lT : lThreads) lT.join();
  std::vector<std::string> lTodas;
  for (const auto& lDia : std::filesystem::directory_iterator(FPasta / "logs")) {
    for (const auto& l : LinhasCrLf(lDia.path().string() + "/Paralelo.log")) lTodas.push_back(l);
  }
  ASSERT_EQ(lTodas.size(), static_cast<std::size_t>(kThreads * kLinhas));
  // Ties the thread number to its letter: thread 2 writes 200 times "c". Mixed lines would break
  // the shape or the pairing, and lost ones the total of 600.
  const std::regex lForma(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[PASSO\] u=0 e=0 \| thread ([0-3]) \| ([a-d]{200}))");
  for (const auto& l : lTodas) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, lForma)) << l;
    EXPECT_EQ(m[2].str(), std::string(200, char('a' + std::stoi(m[1].str()))));
  }
}

}  // namespace
}  // namespace corvane
