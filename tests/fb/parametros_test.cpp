/*
 * Checks the connection parameter list: parsing it from name=value lines, editing it, writing it
 * back as text and deriving the connection string from it. Names match without regard to case, and
 * entries keep the order in which they first appeared.
 */
#include "fb/parametros.h"

#include <gtest/gtest.h>

namespace corvane::fb {
namespace {

TEST(TParametrosConexao, LeLinhasNomeValor) {
  auto p = TParametrosConexao::DeTexto(
      "DriverID=FB\r\nServer=loja\nPort=3050\n\nsem igual\n=vazio\nDatabase=C:\\b=d.fdb\nuser_name=SYSDBA\nPassword= a b \n");
  EXPECT_EQ(p.Valor("driverid"), "FB");
  EXPECT_EQ(p.Valor("SERVER"), "loja");
  EXPECT_EQ(p.Valor("Database"), "C:\\b=d.fdb");  // only the first '=' separates
  EXPECT_EQ(p.Valor("User_Name"), "SYSDBA");
  EXPECT_EQ(p.Valor("Password"), " a b ");  // values are not trimmed
  EXPECT_FALSE(p.Tem("sem igual"));
  // Nine lines go in and six stay: the blank one, the one without '=' and the one with an empty
  // name are dropped.
  EXPECT_EQ(p.Itens().size(), 6u);
}

TEST(TParametrosConexao, NomeRepetidoFicaComOUltimoValor) {
  auto p = TParametrosConexao::DeTexto("Port=1\nServer=x\nPORT=2");
  EXPECT_EQ(p.Valor("Port"), "2");
  // The repeat replaces the value in place, so the first spelling and position survive: Port=1
  // becomes Port=2, still ahead of Server.
  EXPECT_EQ(p.ComoTexto(), "Port=2\nServer=x");
}

TEST(TParametrosConexao, DefinirSubstituiOuAcrescenta) {
  TParametrosConexao p;
  p.Definir("Server", "a");
  p.Definir("Port", "1");
  p.Definir("SERVER", "b");
  EXPECT_EQ(p.ComoTexto(), "Server=b\nPort=1");
  p.Remover("server");
  EXPECT_EQ(p.ComoTexto(), "Port=1");
  EXPECT_EQ(TParametrosConexao::DeTexto(p.ComoTexto()), p);
}

struct TCasoEndereco {
  const char* Texto;
  const char* Esperado;
};
class EnderecoDeConexao : public ::testing::TestWithParam<TCasoEndereco> {};

TEST_P(EnderecoDeConexao, Montado) {
  // The port shows only together with a server: an empty or absent Server gives the bare database
  // path even when Port is set.
  EXPECT_EQ(TParametrosConexao::DeTexto(GetParam().Texto).TextoDeConexao(), GetParam().Esperado);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, EnderecoDeConexao,
    ::testing::Values(TCasoEndereco{"Server=\nPort=3050\nDatabase=/d/x.fdb", "/d/x.fdb"},
                      TCasoEndereco{"Database=/d/x.fdb", "/d/x.fdb"},
                      TCasoEndereco{"Server=10.0.0.5\nPort=3051\nDatabase=C:\\Loja\\B.FDB", "10.0.0.5/3051:C:\\Loja\\B.FDB"},
                      TCasoEndereco{"Server=loja\nDatabase=alias", "loja:alias"}));

}  // namespace
}  // namespace corvane::fb
