// The disposable server harness itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fb/comando.h"
#include "fb/conexao.h"
#include "fb/erro.h"
#include "support/ambiente_fb.h"

namespace corvane::ferramentas {
namespace {

// A file that cannot be opened reads as an empty string, so the counts made on it come out as 0.
std::string Ler(const std::string& aArquivo) {
  std::ifstream f(aArquivo);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

int Ocorrencias(const std::string& aTexto, const std::string& aTrecho) {
  int n = 0;
  // The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
  // twice in "aaa".
  for (std::size_t p = aTexto.find(aTrecho); p != std::string::npos; p = aTexto.find(aTrecho, p + 1)) ++n;
  return n;
}

TEST(ServidorFirebird, DoisServidoresIsoladosEPastaRemovidaNoFim) {
  TServidorFirebird& compartilhado = teste::ServidorDeTeste();
  // Kept outside the block because the folder is checked after the server that owned it is
  // destroyed.
  std::string raiz;
  {
    TServidorFirebird outro;
    outro.Iniciar();
    raiz = outro.Raiz();
    EXPECT_NE(outro.Porta(), compartilhado.Porta());
    EXPECT_NE(outro.Senha(), compartilhado.Senha());
    EXPECT_NE(outro.Raiz(), compartilhado.Raiz());
    // One active line per key: a duplicate makes the server misconfigured.
    std::string bancos = Ler(raiz + "databases.conf");
    // The leading line break ties the match to the start of a line, so a commented-out entry such
    // as "#security.db" is not counted.
    EXPECT_EQ(Ocorrencias(bancos, "\nsecurity.db"), 1) << bancos;
    std::string conf = Ler(raiz + "firebird.conf");
    EXPECT_EQ(Ocorrencias(conf, "\nRemoteBindAddress"), 1);
    EXPECT_NE(conf.find("RemoteBindAddress = 127.0.0.1"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(raiz + "intl/libfbintl.so"));

    // The other server's password does not open this one.
    auto banco = outro.CriarBanco("isolado");
    auto p = banco.Parametros();
    p.Definir("Password", compartilhado.Senha());
    fb::TConexao c;
    EXPECT_THROW(c.Conectar(p), fb::EFirebird);
    c.Conectar(banco.Parametros());
    // Character sets beyond the built-in ones are installed (intl).
    fb::TComando w(c, nullptr, "select cast(_utf8 'ção' as varchar(5) character set WIN1252) from rdb$database");
    // The text is three characters but five bytes in UTF-8; it must survive the conversion to
    // WIN1252 and back.
    w.Executar();
    EXPECT_EQ(w.Campo(0).ComoTexto(), "ção");
    c.Desconectar();
    std::string arquivo = banco.Caminho();
    banco.Apagar();
    EXPECT_FALSE(std::filesystem::exists(arquivo));
  }
  // Leaving the block destroyed the second server: its folder must be gone while the shared one
  // keeps running.
  EXPECT_FALSE(std::filesystem::exists(raiz));
  EXPECT_TRUE(compartilhado.Rodando());
}

TEST(ServidorFirebird, PararEIniciarDeNovoMantemSenhaEPorta) {
  TServidorFirebird s;
  s.Iniciar();
  // Port, password and database are taken before the stop, so that the parameters handed out
  // earlier are shown to work after the restart.
  int porta = s.Porta();
  std::string senha = s.Senha();
  auto banco = s.CriarBanco("volta");
  s.Parar();
  EXPECT_FALSE(s.Rodando());
  s.Iniciar();
  EXPECT_EQ(s.Porta(), porta);
  EXPECT_EQ(s.Senha(), senha);
  fb::TConexao c;
  c.Conectar(banco.Parametros());
  EXPECT_TRUE(c.Conectada());
}

}  // namespace
}  // namespace corvane::ferramentas
