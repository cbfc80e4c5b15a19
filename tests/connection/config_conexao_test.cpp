/*
 * Checks how connection settings are found, decoded and turned into database parameters, from
 * plain text in Banco.ini or from sealed envelopes in Conexao.dat and Conexao.novo. The file cases
 * write small files into a temporary folder, load them into a TConfigConexao, and compare the
 * fields, the read status and the message built from them. The connection in use and the current
 * key are shared by the whole process, so the first test depends on running before anything is
 * recorded, and the key tests put back the key they found.
 */
#include "connection/config_conexao.h"

#include <gtest/gtest.h>

#include "connection/chave_conexao.h"
#include "connection/envelope_teste.h"
#include "fb/erro.h"
#include "logs_identidade/pasta_temporaria.h"
#include "platform/arquivos.h"

namespace corvane {
namespace {

using teste::ChaveDeTeste;
using teste::Conteudo;
using teste::TPastaTemporaria;

// Must stay the first test of this file: nothing was recorded yet.
TEST(ConfigConexao, NadaEmUsoNoInicio) {
  TConfigConexao c;
  // Junk goes in first to show that ConexaoEmUso clears its output even when it returns false, so
  // no caller goes on with stale fields.
  c.Servidor = "lixo";
  EXPECT_FALSE(ConexaoEmUso(c));
  EXPECT_EQ(c.Servidor, "");
}

TEST(ConfigConexao, MarcarEmUso) {
  TConfigConexao c;
  c.Servidor = "srv";
  c.Senha = "s";
  MarcarEmUso(c);
  // A fresh object, so the values below can only come from what MarcarEmUso recorded.
  TConfigConexao lCopia;
  ASSERT_TRUE(ConexaoEmUso(lCopia));
  EXPECT_EQ(lCopia.Servidor, "srv");
  EXPECT_EQ(lCopia.Senha, "s");
}

TEST(ConfigConexao, ChaveCompiladaEhVaziaOuDeTrintaEDoisBytes) {
  const std::string lChave = ChaveCompilada();
  // A program may be built without a key, but a key of any other length would count as none, as
  // ChaveEmVigor shows.
  EXPECT_TRUE(lChave.empty() || lChave.size() == 32) << lChave.size();
}

TEST(ConfigConexao, ChaveDeHexa) {
  // The digits come in both cases, and 64 of them give 32 bytes.
  EXPECT_EQ(ChaveDeHexa("000102030405060708090a0b0c0d0e0f101112131415161718191A1B1C1D1E1F"),
            ChaveDeTeste());
  // Blanks and a line end around the digits are dropped before the length is checked.
  EXPECT_EQ(ChaveDeHexa(" 000102030405060708090a0b0c0d0e0f101112131415161718191A1B1C1D1E1F\n"),
            ChaveDeTeste());
  EXPECT_EQ(ChaveDeHexa(""), "");
  // 62 digits would give 31 bytes and 66 would give 33; both are refused with an empty result, not
  // padded or cut.
  EXPECT_EQ(ChaveDeHexa(std::string(62, 'a')), "");
  EXPECT_EQ(ChaveDeHexa(std::string(66, 'a')), "");
  // The length is right at 64, but one character that is not a hexadecimal digit spoils the whole
  // key.
  EXPECT_EQ(ChaveDeHexa(std::string(63, 'a') + "g"), "");
}

class ComChave : public ::testing::Test {
 protected:
  void SetUp() override {
    // Read before DefinirChave replaces it. Tests may then change the key freely, since TearDown
    // restores this value.
    FChaveAntes = ChaveAtual();
    DefinirChave(ChaveDeTeste());
  }
  void TearDown() override { DefinirChave(FChaveAntes); }
  // Seals with the test key itself, not with the key in force, so a test can change the current
  // key without changing how its files are written.
  void GravarDat(const std::string& aNome, const std::string& aClaro) {
    GravarArquivoSeguro(FPasta / aNome, FecharEnvelope(ChaveDeTeste(), teste::NonceDeTeste(), aClaro));
  }
  void GravarIni(const std::string& aTexto) {
    plataforma::GravarArquivoAtomico(FPasta / "Banco.ini", aTexto);
  }
  std::string FChaveAntes;
  TPastaTemporaria FPasta;
};

TEST_F(ComChave, ChaveEmVigor) {
  EXPECT_TRUE(TemChave());
  EXPECT_EQ(ChaveAtual(), ChaveDeTeste());
  EXPECT_EQ(ImpressaoDaChaveAtual(), ImpressaoDaChave(ChaveDeTeste()));
  // A key one byte short or long is treated like an empty one: the fingerprint and the derived
  // password come back empty instead of being computed from it.
  for (std::size_t n : {0u, 31u, 33u}) {
    DefinirChave(std::string(n, 'k'));
    EXPECT_FALSE(TemChave()) << n;
    EXPECT_EQ(ImpressaoDaChaveAtual(), "") << n;
    EXPECT_EQ(SenhaDerivada("Corvane: senha do motor"), "") << n;
  }
}

TEST_F(ComChave, SenhaDerivadaConfereComHmacIndependente) {
  // openssl dgst -sha256 -mac HMAC -macopt hexkey:000102...1f over the label.
  EXPECT_EQ(SenhaDerivada("Corvane: senha do motor"), "5B232AF44A341868C18C0E76AE20B6EB");
  // An empty label is still derived; only a missing key gives an empty result.
  EXPECT_EQ(SenhaDerivada(""), "D38B42096D80F45F826B44A9D5607DE7");
  EXPECT_EQ(SenhaDerivada("Corvane: impressao da chave 1").substr(0, 8), "3284710F");
}

TEST_F(ComChave, AjustarEndereco) {
  // A port written in the server beats the Porta field: "srv/3051" with 4000 gives 3051. If the
  // part after the slash is empty or not a number, the field's port stays, but the slash and what
  // follows are still cut off, so "srv/abc" with 4000 gives "srv" and 4000.
  const struct {
    const char* Servidor;
    int Porta;
    const char* Banco;
    const char* ServidorFim;
    int PortaFim;
    const char* BancoFim;
  } kCasos[] = {
      {"srv/3051", 3050, "/d/l.fdb", "srv", 3051, "/d/l.fdb"},
      {"srv/3051", 4000, "/d/l.fdb", "srv", 3051, "/d/l.fdb"},
      {"srv/abc", 4000, "/d/l.fdb", "srv", 4000, "/d/l.fdb"},
      {" srv / 3052 ", 3050, "x", "srv", 3052, "x"},
      {"srv/", 3050, "x", "srv", 3050, "x"},
      {"srv", 3050, "outro:C:\\b.fdb", "srv", 3050, "outro:C:\\b.fdb"},
      {"", 3050, "srv:C:\\dados\\loja.fdb", "srv", 3050, "C:\\dados\\loja.fdb"},
      {"", 3050, "srv/3051:/dados/loja.fdb", "srv", 3051, "/dados/loja.fdb"},
      {"", 3050, " srv :/dados/loja.fdb", "srv", 3050, "/dados/loja.fdb"},
      {"", 3050, "C:\\dados\\loja.fdb", "", 3050, "C:\\dados\\loja.fdb"},
      {"", 3050, "/dados/loja.fdb", "", 3050, "/dados/loja.fdb"},
      {"", 3050, "loja", "", 3050, "loja"},
      {"", 3050, "\\\\srv\\c:\\loja.fdb", "", 3050, "\\\\srv\\c:\\loja.fdb"},
      {"", 3050, "inet://srv:3051/loja", "", 3050, "inet://srv:3051/loja"},
      {"", 3050, "ab:/x", "ab", 3050, "/x"},
      {"", 3050, ":/x", "", 3050, ":/x"},
  };
  for (const auto& k : kCasos) {
    TConfigConexao c;
    c.Servidor = k.Servidor;
    c.Porta = k.Porta;
    c.Banco = k.Banco;
    AjustarEndereco(c);
    EXPECT_EQ(c.Servidor, k.ServidorFim) << k.Servidor << " | " << k.Banco;
    EXPECT_EQ(c.Porta, k.PortaFim) << k.Servidor << " | " << k.Banco;
    EXPECT_EQ(c.Banco, k.BancoFim) << k.Servidor << " | " << k.Banco;
  }
}

TEST_F(ComChave, EnderecoENomeDoArquivo) {
  TConfigConexao c;
  c.Banco = "/dados/loja.fdb";
  // With no server the address is the bare path, and the port is left out.
  EXPECT_EQ(c.Endereco(), "/dados/loja.fdb");
  c.Servidor = "srv";
  c.Porta = 3051;
  // This is a form AjustarEndereco can split back into the same server, port and path.
  EXPECT_EQ(c.Endereco(), "srv/3051:/dados/loja.fdb");
  EXPECT_EQ(c.NomeDoArquivo(), "Banco.ini");
  c.Origem = ocArquivo;
  c.Arquivo = "/pasta/Conexao.novo";
  EXPECT_EQ(c.NomeDoArquivo(), "Conexao.novo");
  // Arquivo still names Conexao.novo here, so the answer shows that Origem decides and the path
  // counts only for ocArquivo.
  c.Origem = ocBancoIni;
  EXPECT_EQ(c.NomeDoArquivo(), "Banco.ini");
}

TEST_F(ComChave, BancoIni) {
  // A missing key takes its default, but a key that is present and empty is kept empty: "USER="
  // gives "", not SYSDBA.
  const struct {
    const char* Texto;
    const char* Servidor;
    // Zero, negative and non-numeric ports fall back to 3050, and blanks around the number are
    // ignored. The address is split as in AjustarEndereco, so "ip=srv/3052" gives port 3052. A
    // PORTA in another section has no effect.
    int Porta;
    const char* Banco;
    const char* Usuario;
    const char* Senha;
  } kCasos[] = {
      {"[BD]\r\nIP=srv\r\nPORT=3051\r\nPath=/d/l.fdb\r\nUSER=ana\r\nPASS=x\r\n", "srv", 3051,
       "/d/l.fdb", "ana", "x"},
      {"[BD]\r\nIP=srv\r\nPORT=0\r\nPath=/d/l.fdb\r\n", "srv", 3050, "/d/l.fdb", "SYSDBA",
       CORVANE_TESTE_SENHA_PADRAO},
      {"[BD]\r\nPORT=-7\r\n", "", 3050, "", "SYSDBA", CORVANE_TESTE_SENHA_PADRAO},
      {"[BD]\r\nPORT=abc\r\n", "", 3050, "", "SYSDBA", CORVANE_TESTE_SENHA_PADRAO},
      {"[BD]\r\nPORT= 3055 \r\n", "", 3055, "", "SYSDBA", CORVANE_TESTE_SENHA_PADRAO},
      {"[bd]\r\nip=srv/3052\r\npath=/d/l.fdb\r\n", "srv", 3052, "/d/l.fdb", "SYSDBA",
       CORVANE_TESTE_SENHA_PADRAO},
      {"[BD]\r\nPath=srv:C:\\dados\\loja.fdb\r\n", "srv", 3050, "C:\\dados\\loja.fdb", "SYSDBA",
       CORVANE_TESTE_SENHA_PADRAO},
      {"[COPIA]\r\nPORTA=3059\r\n", "", 3050, "", "SYSDBA", CORVANE_TESTE_SENHA_PADRAO},
      {"[BD]\r\nUSER=\r\nPASS=\r\n", "", 3050, "", "", ""},
      // Damaged: cut in the middle, binary garbage, a section never closed.
      {"[BD]\r\nIP=sr", "sr", 3050, "", "SYSDBA", CORVANE_TESTE_SENHA_PADRAO},
      {"\xFE\xFF\x01[\x80\x81]\r\n=\x02\x03\r\n\xC3", "", 3050, "", "SYSDBA", CORVANE_TESTE_SENHA_PADRAO},
      {"[BD\r\nIP=srv\r\n", "srv", 3050, "", "SYSDBA", CORVANE_TESTE_SENHA_PADRAO},
  };
  for (const auto& k : kCasos) {
    GravarIni(k.Texto);
    TConfigConexao c;
    LerBancoIni(FPasta / "Banco.ini", c);
    EXPECT_EQ(c.Origem, ocBancoIni) << k.Texto;
    EXPECT_EQ(c.Arquivo, FPasta / "Banco.ini");
    // Even a damaged Banco.ini counts as read: the text cut after "IP=sr" gives the server "sr"
    // and defaults for the rest, with no message.
    EXPECT_EQ(c.Leitura, laOk);
    EXPECT_EQ(c.Servidor, k.Servidor) << k.Texto;
    EXPECT_EQ(c.Porta, k.Porta) << k.Texto;
    EXPECT_EQ(c.Banco, k.Banco) << k.Texto;
    EXPECT_EQ(c.Usuario, k.Usuario) << k.Texto;
    EXPECT_EQ(c.Senha, k.Senha) << k.Texto;
    EXPECT_EQ(DescreverLeitura(c), "");
  }
}

TEST_F(ComChave, NenhumArquivo) {
  TConfigConexao c;
  c.Servidor = "lixo";
  CarregarConexao(FPasta.Caminho(), c);
  // Finding no file is not a read error. Leitura stays laOk, so a caller must look at Origem or
  // Achou to tell this from a good read.
  EXPECT_EQ(c.Origem, ocNenhuma);
  EXPECT_FALSE(c.Achou());
  EXPECT_EQ(c.Leitura, laOk);
  EXPECT_EQ(c.Servidor, "");
  EXPECT_EQ(c.Porta, 3050);
  EXPECT_EQ(c.Usuario, "SYSDBA");
  EXPECT_EQ(DescreverLeitura(c), "");
}

TEST_F(ComChave, ConexaoDatTemPrecedencia) {
  GravarIni("[BD]\r\nIP=velho\r\nPath=/velho.fdb\r\n");
  TConfigConexao c;
  CarregarConexao(FPasta.Caminho(), c);
  EXPECT_EQ(c.Origem, ocBancoIni);
  EXPECT_EQ(c.Servidor, "velho");

  // Banco.ini stays in the folder, and the same object is loaded again, so every field checked
  // below must be replaced, not merged with the earlier read.
  GravarDat("Conexao.dat",
            "id=loja-1\r\nservidor= srv/3051 \r\nporta=3060\r\nbanco= /dados/loja.fdb \r\n"
            "usuario= ana \r\nsenha= s \r\n");
  CarregarConexao(FPasta.Caminho(), c);
  EXPECT_TRUE(c.Achou());
  EXPECT_EQ(c.Origem, ocArquivo);
  EXPECT_EQ(c.Arquivo, FPasta / "Conexao.dat");
  EXPECT_EQ(c.Leitura, laOk);
  EXPECT_EQ(c.Id, "loja-1");
  EXPECT_EQ(c.ImpressaoArquivo, ImpressaoDaChave(ChaveDeTeste()));
  EXPECT_EQ(c.Servidor, "srv");
  // The port inside "srv/3051" wins over porta=3060.
  EXPECT_EQ(c.Porta, 3051);
  EXPECT_EQ(c.Banco, "/dados/loja.fdb");
  // Server and database are trimmed, but user and password keep their blanks, which may be part of
  // the login.
  EXPECT_EQ(c.Usuario, " ana ");
  EXPECT_EQ(c.Senha, " s ");
  EXPECT_EQ(DescreverLeitura(c), "");

  // A Conexao.dat that does not read is reported, never replaced by Banco.ini.
  plataforma::GravarArquivoAtomico(FPasta / "Conexao.dat", "lixo");
  CarregarConexao(FPasta.Caminho(), c);
  EXPECT_EQ(c.Origem, ocArquivo);
  EXPECT_EQ(c.Leitura, laFormato);
  // The object held a good connection just before; a failed read must clear it so the old login is
  // not used by mistake.
  EXPECT_EQ(c.Servidor, "");
  EXPECT_EQ(c.Senha, "");
  EXPECT_EQ(DescreverLeitura(c), MensagemDeLeitura(laFormato, "Conexao.dat", "", ImpressaoDaChave(ChaveDeTeste())));
}

TEST_F(ComChave, PortaDoConteudo) {
  const struct {
    const char* Porta;
    int Esperada;
  } kCasos[] = {{"3051", 3051}, {"0", 3050}, {"-1", 3050}, {"x", 3050}, {"", 3050}};
  for (const auto& k : kCasos) {
    GravarDat("Conexao.dat", std::string("id=a\r\nservidor=s\r\nbanco=b\r\nusuario=u\r\nporta=") + k.Porta);
    TConfigConexao c;
    LerConexaoDat(FPasta / "Conexao.dat", c);
    // A bad port does not make the file unreadable; 3050 takes its place.
    EXPECT_EQ(c.Leitura, laOk);
    EXPECT_EQ(c.Porta, k.Esperada) << k.Porta;
  }
}

TEST_F(ComChave, LeiturasQueFalhamEAplicarEm) {
  GravarDat("Conexao.dat", "id=a\r\nservidor=srv\r\nbanco=b\r\nusuario=u\r\nsenha=s\r\n");
  const std::string lBom = Conteudo(FPasta / "Conexao.dat");
  std::string lAlterado = lBom;
  // This byte lies outside the key fingerprint, so the key still seems to match and the change
  // shows up only when the envelope is opened.
  lAlterado[30] ^= 1;
  std::string lOutraChave = lBom;
  // Bytes 4 to 7 carry the fingerprint of the sealing key, so one changed bit there makes the file
  // look sealed with another key.
  lOutraChave[4] ^= 1;
  const std::string lImpressao = ImpressaoDaChave(ChaveDeTeste());
  const struct {
    std::string Bytes;
    std::string Chave;
    TLeituraArquivo Leitura;
    // The fingerprint is reported even when the file cannot be opened, and is empty only for
    // "CNX", whose three bytes end before it starts.
    std::string ImpressaoArquivo;
  } kCasos[] = {
      {lAlterado, ChaveDeTeste(), laAlterado, lImpressao},
      {lOutraChave, ChaveDeTeste(), laOutraChave, Hexa(lOutraChave.substr(4, 4))},
      {"CNX", ChaveDeTeste(), laFormato, ""},
      // A build without key reads every file as laSemChave.
      {lBom, "", laSemChave, lImpressao},
  };
  for (const auto& k : kCasos) {
    DefinirChave(k.Chave);
    plataforma::GravarArquivoAtomico(FPasta / "Conexao.dat", k.Bytes);
    TConfigConexao c;
    CarregarConexao(FPasta.Caminho(), c);
    EXPECT_EQ(c.Origem, ocArquivo);
    EXPECT_EQ(c.Leitura, k.Leitura);
    EXPECT_EQ(c.ImpressaoArquivo, k.ImpressaoArquivo);
    EXPECT_EQ(DescreverLeitura(c), MensagemDeLeitura(k.Leitura, "Conexao.dat", k.ImpressaoArquivo,
                                                     ImpressaoDaChave(k.Chave)));
    EXPECT_NE(DescreverLeitura(c), "");

    fb::TParametrosConexao lParams;
    // An old password and an unrelated item go in first, to see which of them AplicarEm replaces.
    lParams.Definir("Password", "velha");
    lParams.Definir("Role", "R");
    c.AplicarEm(lParams);
    // Password is overwritten in its place, even by an empty value, so "velha" cannot survive a
    // failed read. Role is left alone, and the other items are appended after it.
    const std::vector<std::pair<std::string, std::string>> lEsperados = {
        {"Password", ""}, {"Role", "R"},        {"DriverID", "FB"}, {"Server", ""},
        {"Port", "3050"}, {"Database", ""},     {"User_Name", "SYSDBA"}};
    EXPECT_EQ(lParams.Itens(), lEsperados);

    fb::TParametrosConexao lNovos;
    c.AplicarEm(lNovos);
    // Into an empty list the same six items go in this fixed order, with Password last.
    const std::vector<std::pair<std::string, std::string>> lSeis = {
        {"DriverID", "FB"}, {"Server", ""},          {"Port", "3050"},
        {"Database", ""},   {"User_Name", "SYSDBA"}, {"Password", ""}};
    EXPECT_EQ(lNovos.Itens(), lSeis);
  }
}

TEST_F(ComChave, ConexaoNovaEPromocao) {
  TConfigConexao c;
  // With no Conexao.novo, both calls just return false, so they can be made without looking for
  // the file first.
  EXPECT_FALSE(LerConexaoNova(FPasta.Caminho(), c));
  EXPECT_FALSE(PromoverConexaoNova(FPasta.Caminho()));

  plataforma::GravarArquivoAtomico(FPasta / "Conexao.novo", "lixo");
  // False also covers a file that is there but does not read; Leitura and Arquivo then tell the
  // two cases apart.
  EXPECT_FALSE(LerConexaoNova(FPasta.Caminho(), c));
  EXPECT_EQ(c.Leitura, laFormato);
  EXPECT_EQ(c.Arquivo, FPasta / "Conexao.novo");
  EXPECT_EQ(DescreverLeitura(c).find("O Conexao.novo desta pasta"), 0u);

  GravarDat("Conexao.dat", "id=velho\r\nservidor=a\r\nbanco=b\r\nusuario=u\r\n");
  GravarDat("Conexao.novo", "id=novo\r\nservidor=c\r\nbanco=d\r\nusuario=u\r\nsenha=nova\r\n");
  ASSERT_TRUE(LerConexaoNova(FPasta.Caminho(), c));
  EXPECT_EQ(c.Id, "novo");
  EXPECT_EQ(c.Senha, "nova");
  // Taken before the promotion removes the file. The comparison below shows that Conexao.dat
  // receives these exact bytes and is not sealed again.
  const std::string lNovo = Conteudo(FPasta / "Conexao.novo");
  ASSERT_TRUE(PromoverConexaoNova(FPasta.Caminho()));
  EXPECT_FALSE(plataforma::ArquivoExiste(FPasta / "Conexao.novo"));
  EXPECT_EQ(Conteudo(FPasta / "Conexao.dat"), lNovo);
  CarregarConexao(FPasta.Caminho(), c);
  EXPECT_EQ(c.Id, "novo");
  EXPECT_FALSE(LerConexaoNova(FPasta.Caminho(), c));
}

TEST(SenhaRecusada, SoComOCodigoDeLoginRecusado) {
  EXPECT_TRUE(SenhaRecusada(fb::EFirebird({fb::codigos::LoginRecusado}, "login")));
  // The login code counts wherever it stands in the list, here second.
  EXPECT_TRUE(SenhaRecusada(fb::EFirebird({335544001, fb::codigos::LoginRecusado}, "login")));
  EXPECT_FALSE(SenhaRecusada(fb::EFirebird({fb::codigos::ErroDeRede}, "rede")));
  EXPECT_FALSE(SenhaRecusada(fb::EFirebird("sem codigos")));
  // Digits in the text of another exception type do not count; only the codes carried by EFirebird
  // do.
  EXPECT_FALSE(SenhaRecusada(std::runtime_error("335544472")));
}

}  // namespace
}  // namespace corvane
