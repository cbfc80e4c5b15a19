// The technician's tool, run as a child process and read back.
#include <gtest/gtest.h>

#include "connection/chave_conexao.h"
#include "connection/conexao_cifrada.h"
#include "connection/envelope_teste.h"
#include "logs_identidade/pasta_temporaria.h"
#include "platform/arquivos.h"
#include "platform/processos.h"

namespace corvane {
namespace {

using teste::TPastaTemporaria;

// Runs the tool that writes the encrypted connection file as a child process and judges it from
// outside, by exit code, output streams and the file it leaves. Both tests go through Rodar, which
// passes the arguments, sends the password on standard input and gives the child 30 seconds. The
// success test then opens the file with LerArquivoConexao, so writer and reader must agree on key,
// format and fields. The refusal test wants a nonzero exit, an error that names the cause and no
// file left behind.
plataforma::TResultadoProcesso Rodar(std::vector<std::string> aArgumentos, std::string aEntrada) {
  plataforma::TOpcoesProcesso lOpcoes;
  lOpcoes.Executavel = CORVANE_GRAVAR_CONEXAO;
  lOpcoes.Argumentos = std::move(aArgumentos);
  lOpcoes.Ambiente = plataforma::AmbienteAtual();
  lOpcoes.Entrada = std::move(aEntrada);
  lOpcoes.Limite = std::chrono::seconds(30);
  return plataforma::RodarProcesso(lOpcoes);
}

TEST(GravarConexao, GravaArquivoQueOProgramaLe) {
  TPastaTemporaria lPasta;
  // The same 32 bytes as ChaveDeTeste, but in lowercase hexadecimal and with a line break after
  // them in the file, so the tool has to accept both.
  const std::string lChaveHexa = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  ASSERT_TRUE(plataforma::AcrescentarAoArquivo(lPasta / "chave.hex", lChaveHexa + "\n"));
  // The space, the '@' and above all the '=' must survive the name=value lines of the content: a
  // reader that split at the last '=' would return only "1".
  const std::string lSenha = "s3nh@ secreta=1";
  // The password goes in on standard input, not among the arguments, and only its first line
  // counts: the comparison with lSenha below fails if the second line is kept.
  const auto lR = Rodar({"--saida", lPasta / "Conexao.dat", "--id", "loja-9", "--servidor", "srv",
                         "--porta", "3051", "--banco", "/dados/loja.fdb", "--usuario", "SYSDBA",
                         "--chave-hex-arquivo", lPasta / "chave.hex"},
                        lSenha + "\nsegunda linha ignorada\n");
  ASSERT_TRUE(lR.Iniciou) << lR.Erro;
  ASSERT_EQ(lR.CodigoSaida, 0) << lR.Erros;
  EXPECT_EQ(lR.Saida.find(lSenha), std::string::npos);
  EXPECT_EQ(lR.Erros.find(lSenha), std::string::npos);

  TConteudoConexao c;
  std::string lImpressao;
  ASSERT_EQ(LerArquivoConexao(teste::ChaveDeTeste(), lPasta / "Conexao.dat", c, lImpressao), laOk);
  EXPECT_EQ(lImpressao, ImpressaoDaChave(teste::ChaveDeTeste()));
  EXPECT_EQ(c.Id, "loja-9");
  EXPECT_EQ(c.Servidor, "srv");
  EXPECT_EQ(c.Porta, 3051);
  EXPECT_EQ(c.Banco, "/dados/loja.fdb");
  EXPECT_EQ(c.Usuario, "SYSDBA");
  EXPECT_EQ(c.Senha, lSenha);
  // Time and author change with each run and machine, so only their shape is checked.
  EXPECT_EQ(c.GravadoEm.size(), 19u) << c.GravadoEm;
  EXPECT_NE(c.GravadoPor.find('@'), std::string::npos) << c.GravadoPor;
}

TEST(GravarConexao, RecusasClaras) {
  TPastaTemporaria lPasta;
  ASSERT_TRUE(plataforma::AcrescentarAoArquivo(lPasta / "curta.hex", "0011"));
  // Enough for a file once a key is found: the last run of this test uses it as it stands, so
  // server and port may be left out.
  const std::vector<std::string> lBase = {"--saida", lPasta / "Conexao.dat", "--id", "a",
                                          "--banco", "b", "--usuario", "u"};
  auto Com = [&](std::vector<std::string> aMais) {
    std::vector<std::string> lArgs = lBase;
    lArgs.insert(lArgs.end(), aMais.begin(), aMais.end());
    return lArgs;
  };
  // Each case expects one cause. The port case also carries the short key (4 characters, not 64),
  // yet the message must speak of the port.
  const struct {
    std::vector<std::string> Argumentos;
    const char* Trecho;
  } kCasos[] = {
      {{"--id", "a"}, "falta --saida"},
      {Com({"--porta", "70000", "--chave-hex-arquivo", lPasta / "curta.hex"}), "porta"},
      {Com({"--chave-hex-arquivo", lPasta / "curta.hex"}), "64 caracteres hexadecimais"},
      {Com({"--chave-hex-arquivo", lPasta / "nao-existe.hex"}), "arquivo da chave"},
      {Com({"--desconhecida", "x"}), "opção desconhecida"},
  };
  for (const auto& k : kCasos) {
    const auto lR = Rodar(k.Argumentos, "senha\n");
    ASSERT_TRUE(lR.Iniciou) << lR.Erro;
    EXPECT_NE(lR.CodigoSaida, 0) << k.Trecho;
    EXPECT_NE(lR.Erros.find(k.Trecho), std::string::npos) << lR.Erros;
    // The cases share one folder, so a file left by one of them would also fail the cases after
    // it.
    EXPECT_FALSE(plataforma::ArquivoExiste(lPasta / "Conexao.dat"));
  }
  // Without a key file the compiled key is used; a build without one refuses.
  const auto lR = Rodar(lBase, "senha\n");
  if (ChaveCompilada().empty()) {
    EXPECT_NE(lR.CodigoSaida, 0);
    EXPECT_NE(lR.Erros.find("compilado sem a chave da conexão"), std::string::npos) << lR.Erros;
    EXPECT_FALSE(plataforma::ArquivoExiste(lPasta / "Conexao.dat"));
  } else {
    EXPECT_EQ(lR.CodigoSaida, 0) << lR.Erros;
    TConteudoConexao c;
    std::string lImpressao;
    // Reading with ChaveCompilada shows that the tool fell back to that very key.
    EXPECT_EQ(LerArquivoConexao(ChaveCompilada(), lPasta / "Conexao.dat", c, lImpressao), laOk);
  }
}

}  // namespace
}  // namespace corvane
