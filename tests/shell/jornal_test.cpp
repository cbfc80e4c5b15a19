// The journal as the log's mirror under systemd: only AVISO and ERRO lines,
// with their priority and the text as the daily file has it; the daily file
// still gets every line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <syslog.h>

#include "platform/arquivos.h"
#include "shell/jornal.h"
#include "support/log_operacao.h"
#include "support/pasta_descartavel.h"
#include "support/pasta_programa.h"

namespace corvane {
namespace {

// Checks how a log line becomes a journal entry: its priority, its one-line message and whether
// its level is mirrored at all. Guardar takes the journal's place as the mirror and appends each
// call to GRecebidas, which the mirror test clears first and inspects afterwards. The mirror and
// the program folder are process-wide settings, so that test resets both.
struct TRecebida {
  TNivelLog Nivel;
  std::string Origem, Categoria, Texto;
};
std::vector<TRecebida> GRecebidas;

void Guardar(TNivelLog aNivel, const std::string& aOrigem, const std::string& aCategoria,
             const std::string& aTexto) {
  GRecebidas.push_back({aNivel, aOrigem, aCategoria, aTexto});
}

TEST(Jornal, PrioridadeEMensagem) {
  EXPECT_EQ(PrioridadeNoJornal(nlErro), LOG_ERR);
  EXPECT_EQ(PrioridadeNoJornal(nlAviso), LOG_WARNING);
  EXPECT_EQ(PrioridadeNoJornal(nlInfo), LOG_INFO);
  // A text of blanks is dropped together with its separator. In the third case CR LF becomes " / "
  // and the tab a space, so the message stays on one line.
  const std::tuple<std::string, std::string, std::string> casos[] = {
      {"servidor fora", "connection refused", "servidor fora | connection refused"},
      {"servidor fora", "   ", "servidor fora"},
      {"a\r\nb", "x\ty", "a / b | x y"},
  };
  for (const auto& [categoria, texto, mensagem] : casos)
    EXPECT_EQ(MensagemDoJornal(categoria, texto), mensagem);
}

TEST(Jornal, SoSobGerenteDeServico) {
  const char* variaveis[] = {"JOURNAL_STREAM", "NOTIFY_SOCKET", "INVOCATION_ID"};
  // The tests may themselves run under a service manager, so inherited variables are cleared
  // before expecting false.
  for (const char* v : variaveis) ::unsetenv(v);
  EXPECT_FALSE(SobGerenteDeServico());
  EXPECT_FALSE(LigarJornal());
  // Any one variable is enough. Each is removed again so that the next is tried alone.
  for (const char* v : variaveis) {
    ::setenv(v, "1", 1);
    EXPECT_TRUE(SobGerenteDeServico()) << v;
    ::unsetenv(v);
  }
}

TEST(Jornal, EspelhoSoDeAvisoEErro) {
  teste::TPastaTemporaria pasta;
  DefinirPastaDoPrograma(pasta.Caminho());
  GRecebidas.clear();
  DefinirEspelhoLog(&Guardar);
  LogPasso("Corvane", "passo");
  LogInfo("Corvane", "info");
  LogAviso("Corvane", "aviso", "texto do aviso");
  LogErro("Conexao", "erro");
  // Unplugged before the last error, which is why two lines are expected below and not three,
  // while the file still gets "depois".
  DefinirEspelhoLog(nullptr);
  LogErro("Corvane", "depois");
  ASSERT_EQ(GRecebidas.size(), 2u);
  EXPECT_EQ(GRecebidas[0].Nivel, nlAviso);
  EXPECT_EQ(GRecebidas[0].Categoria, "aviso");
  EXPECT_EQ(GRecebidas[0].Texto, "texto do aviso");
  EXPECT_EQ(GRecebidas[1].Nivel, nlErro);
  EXPECT_EQ(GRecebidas[1].Origem, "Conexao");
  // The daily files are written as always.
  auto corvane = plataforma::LerArquivo(ArquivoDoLog("Corvane"));
  ASSERT_TRUE(corvane);
  for (const char* c : {"| passo", "| info", "| aviso | texto do aviso", "| depois"})
    EXPECT_NE(corvane->find(c), std::string::npos) << c;
  DefinirPastaDoPrograma({});
}

}  // namespace
}  // namespace corvane
