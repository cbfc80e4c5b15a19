#include "fb/conexao.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fb/comando.h"
#include "fb/erro.h"
#include "fb/transacao.h"
#include "support/ambiente_fb.h"

namespace corvane::fb {
namespace {

TEST(Conexao, VersaoDoServidor) {
  auto banco = teste::BancoDeTeste();
  TConexao c;
  c.Conectar(banco.Parametros());
  EXPECT_TRUE(c.Conectada());
  EXPECT_EQ(c.VersaoDoServidor().substr(0, 2), "3.");
  EXPECT_EQ(c.VersaoPrincipal(), 3);
  c.Desconectar();
  EXPECT_FALSE(c.Conectada());
}

TEST(Conexao, SenhaErradaEhSenhaRecusada) {
  auto banco = teste::BancoDeTeste();
  auto p = banco.Parametros();
  p.Definir("Password", p.Valor("Password") + "x");
  TConexao c;
  try {
    c.Conectar(p);
    FAIL() << "conectou com senha errada";
  } catch (const EFirebird& e) {
    EXPECT_EQ(e.Classe(), TClasseErro::ceSenhaRecusada) << e.what();
    EXPECT_TRUE(e.Tem(codigos::LoginRecusado));
  }
  EXPECT_FALSE(c.Conectada());
  EXPECT_FALSE(c.Perdida());
}

TEST(Conexao, PortaSemServidorEhServidorFora) {
  auto p = teste::BancoDeTeste().Parametros();
  // A port nobody listens on: take one from the kernel and leave it closed.
  ferramentas::TServidorFirebird& s = teste::ServidorDeTeste();
  p.Definir("Port", std::to_string(s.Porta() == 1 ? 2 : 1));
  TConexao c;
  try {
    c.Conectar(p);
    FAIL();
  } catch (const EFirebird& e) {
    EXPECT_EQ(e.Classe(), TClasseErro::ceServidorFora) << e.what();
  }
}

TEST(Conexao, ChaveDuplicadaEEstrangeiraClassificadas) {
  auto banco = teste::BancoDeTeste();
  TConexao c;
  c.Conectar(banco.Parametros());
  c.ExecutarDireto("create table PAI (ID integer not null, COD varchar(5) unique, constraint PK_PAI primary key (ID))");
  c.ExecutarDireto("create table FILHO (ID integer not null primary key, PAI integer references PAI(ID))");
  TComando(c, nullptr, "insert into PAI values (1, 'A')").Executar();
  struct {
    const char* Sql;
    TClasseErro Classe;
  } casos[] = {
      {"insert into PAI values (1, 'B')", TClasseErro::ceChaveDuplicada},
      {"insert into PAI values (2, 'A')", TClasseErro::ceChaveDuplicada},
      {"insert into FILHO values (1, 99)", TClasseErro::ceChaveEstrangeira},
      {"insert into NADA values (1)", TClasseErro::ceOutro},
  };
  for (const auto& caso : casos) {
    try {
      TComando(c, nullptr, caso.Sql).Executar();
      ADD_FAILURE() << caso.Sql;
    } catch (const EFirebird& e) {
      EXPECT_EQ(NomeDaClasse(e.Classe()), std::string(NomeDaClasse(caso.Classe))) << caso.Sql << ": " << e.what();
      EXPECT_FALSE(e.Mensagem().empty());
      EXPECT_NE(e.Sqlcode(), 0);
    }
  }
  try {
    TComando(c, nullptr, "insert into PAI values (1, 'C')").Executar();
    ADD_FAILURE() << "chave repetida aceita";
  } catch (const EFirebird& e) {
    // The constraint and table names travel as texts of the status vector.
    EXPECT_NE(std::find(e.Textos().begin(), e.Textos().end(), "PK_PAI"), e.Textos().end()) << e.what();
  }
  TComando(c, nullptr, "insert into FILHO values (1, 1)").Executar();
  try {
    TComando(c, nullptr, "delete from PAI").Executar();
    ADD_FAILURE();
  } catch (const EFirebird& e) {
    EXPECT_EQ(e.Classe(), TClasseErro::ceChaveEstrangeira) << e.what();
  }
}

TEST(Conexao, ServidorMortoDerrubaAConexaoEAvisa) {
  // Its own server: killing the shared one would hurt the other tests.
  ferramentas::TServidorFirebird servidor;
  servidor.Iniciar();
  auto banco = servidor.CriarBanco("morto");
  TConexao c;
  int avisos = 0;
  c.AoPerderConexao([&] { ++avisos; });
  c.Conectar(banco.Parametros());
  TTransacao t(c);
  TComando q(c, &t, "select 1 from rdb$database");
  q.Abrir();
  ASSERT_TRUE(q.Proximo());
  q.Fechar();
  servidor.Matar();
  try {
    q.Abrir();
    q.Proximo();
    FAIL() << "consulta num servidor morto";
  } catch (const EFirebird& e) {
    EXPECT_EQ(e.Classe(), TClasseErro::ceServidorFora) << e.what();
  }
  EXPECT_EQ(avisos, 1);
  EXPECT_TRUE(c.Perdida());
  // Further failures do not notify again.
  EXPECT_THROW(TComando(c, &t, "select 1 from rdb$database").Executar(), EFirebird);
  EXPECT_EQ(avisos, 1);
  c.Desconectar();  // releases everything without throwing
  EXPECT_FALSE(c.Conectada());

  // A new server on the same root: connecting again works and clears the flag.
  servidor.Iniciar();
  c.Conectar(banco.Parametros());
  EXPECT_FALSE(c.Perdida());
  TComando n(c, nullptr, "select 2 from rdb$database");
  n.Executar();
  EXPECT_EQ(n.Campo(0).ComoInt64(), 2);
  t.Commit();  // the old transaction object works on the new attachment
  c.Desconectar();
}

TEST(Conexao, DesconectarComObjetosVivosEDepoisReusar) {
  auto banco = teste::BancoDeTeste();
  TConexao c;
  c.Conectar(banco.Parametros());
  TTransacao t(c);
  TComando q(c, &t, "select 1 from rdb$database");
  q.Abrir();
  c.Desconectar();
  EXPECT_FALSE(q.Aberto());
  EXPECT_FALSE(t.Ativa());
  c.Conectar(banco.Parametros());
  q.Abrir();
  EXPECT_TRUE(q.Proximo());
}

TEST(Conexao, ObjetosSobrevivemAConexao) {
  auto banco = teste::BancoDeTeste();
  auto c = std::make_unique<TConexao>();
  c->Conectar(banco.Parametros());
  TTransacao t(*c);
  TComando q(*c, &t, "select 1 from rdb$database");
  q.Abrir();
  c.reset();
  EXPECT_FALSE(q.Aberto());
  EXPECT_THROW(q.Abrir(), EFirebird);
  EXPECT_THROW(t.Iniciar(), EFirebird);
}

}  // namespace
}  // namespace corvane::fb
