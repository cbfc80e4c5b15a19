#include "fb/conexao.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "fb/comando.h"
#include "fb/erro.h"
#include "fb/transacao.h"
#include "support/ambiente_fb.h"
#include "support/congelado.h"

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

// The database exception raised is named by the status, wherever the PSQL
// that raised it ran; names in the text (the message, a constraint) name
// nothing.
TEST(Conexao, ExcecaoDoBancoPeloNomeQueOStatusDa) {
  auto banco = teste::BancoDeTeste();
  TConexao c;
  c.Conectar(banco.Parametros());
  for (const char* ddl : {
           "create exception EX_CAIXA 'caixa fechado'",
           "create exception EX_SERIE 'serie de outro computador'",
           "create table LOTE (ID integer not null primary key, V integer check (V >= 0))",
           "create table ITEM (ID integer not null primary key, LOTE integer, "
           "constraint EX_SERIE foreign key (LOTE) references LOTE(ID))",
           "create trigger LOTE_BU for LOTE before update as begin "
           "if (new.V = 7) then exception EX_CAIXA 'o lote ' || new.ID || ' e de EX_SERIE'; end",
           "create procedure FECHAR as begin exception EX_SERIE; end",
           "create procedure FECHAR_TUDO as begin execute procedure FECHAR; end",
           "create procedure TROCAR as begin "
           "begin exception EX_CAIXA; when exception EX_CAIXA do exception EX_SERIE 'trocada'; end end",
       })
    c.ExecutarDireto(ddl);
  TComando(c, nullptr, "insert into LOTE values (1, 0)").Executar();
  struct {
    const char* Sql;
    TClasseErro Classe;
    const char* Excecao;
    const char* NoTexto;
  } casos[] = {
      {"update LOTE set V = 7 where ID = 1", TClasseErro::ceOutro, "EX_CAIXA", "o lote 1 e de EX_SERIE"},
      {"execute procedure FECHAR", TClasseErro::ceOutro, "EX_SERIE", "serie de outro computador"},
      {"execute procedure FECHAR_TUDO", TClasseErro::ceOutro, "EX_SERIE", "FECHAR_TUDO"},
      {"execute procedure TROCAR", TClasseErro::ceOutro, "EX_SERIE", "trocada"},
      {"insert into ITEM values (1, 99)", TClasseErro::ceChaveEstrangeira, "", "EX_SERIE"},
      {"insert into LOTE values (1, 0)", TClasseErro::ceChaveDuplicada, "", "LOTE"},
      {"update LOTE set V = -1 where ID = 1", TClasseErro::ceOutro, "", "LOTE"},
  };
  for (const auto& caso : casos) {
    try {
      TComando(c, nullptr, caso.Sql).Executar();
      ADD_FAILURE() << caso.Sql;
    } catch (const EFirebird& e) {
      EXPECT_EQ(NomeDaClasse(e.Classe()), std::string(NomeDaClasse(caso.Classe))) << caso.Sql << ": " << e.what();
      EXPECT_EQ(e.Excecao(), caso.Excecao) << caso.Sql << ": " << e.what();
      EXPECT_EQ(e.Tem(codigos::Excecao), *caso.Excecao != 0) << caso.Sql << ": " << e.what();
      EXPECT_NE(e.Mensagem().find(caso.NoTexto), std::string::npos) << caso.Sql << ": " << e.what();
    }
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

namespace corvane::fb {
namespace {

using namespace std::chrono_literals;
using TRelogio = std::chrono::steady_clock;
using teste::TCongelado;


double Segundos(TRelogio::time_point aInicio) {
  return std::chrono::duration<double>(TRelogio::now() - aInicio).count();
}

constexpr auto kLimite = 2s;
constexpr double kMargem = 10.0;  // seconds beyond the limit before a call counts as hung

// A server that stops answering under an open connection: every kind of
// call gives up at its limit as "server gone", the connection is reported
// lost once, and disconnecting does not wait on the server.
TEST(LimiteDeChamada, ServidorCongeladoDerrubaCadaChamadaNoLimite) {
  ferramentas::TServidorFirebird servidor;
  servidor.Iniciar();
  auto banco = servidor.CriarBanco("congelado");
  {
    TConexao c;
    c.Conectar(banco.Parametros());
    c.ExecutarDireto("create table T (N integer)");
  }
  EXPECT_EQ(TConexao().LimiteDeChamada(), 0ms);  // unbounded unless asked

  struct TEstado {
    TConexao Conexao;
    std::unique_ptr<TTransacao> Transacao;
    std::unique_ptr<TComando> Comando;
  };
  struct TCaso {
    const char* Nome;
    std::function<void(TEstado&)> Preparar;  // while the server answers
    std::function<void(TEstado&)> Chamar;    // while it is frozen
  };
  std::vector<TCaso> casos = {
      {"consulta sem transacao", [](TEstado&) {},
       [](TEstado& e) { TComando(e.Conexao, nullptr, "select count(*) from rdb$relations").Executar(); }},
      {"leitura de cursor aberto",
       [](TEstado& e) {
         e.Comando = std::make_unique<TComando>(e.Conexao, nullptr, "select RDB$RELATION_NAME from RDB$RELATIONS");
         e.Comando->Abrir();
       },
       [](TEstado& e) {
         while (e.Comando->Proximo()) {
         }
       }},
      {"commit",
       [](TEstado& e) {
         e.Transacao = std::make_unique<TTransacao>(e.Conexao);
         TComando(e.Conexao, e.Transacao.get(), "insert into T values (1)").Executar();
       },
       [](TEstado& e) { e.Transacao->Commit(); }},
      {"rollback",
       [](TEstado& e) {
         e.Transacao = std::make_unique<TTransacao>(e.Conexao);
         TComando(e.Conexao, e.Transacao.get(), "insert into T values (2)").Executar();
       },
       [](TEstado& e) { e.Transacao->Rollback(); }},
      {"execucao direta", [](TEstado&) {}, [](TEstado& e) { e.Conexao.ExecutarDireto("create table U (N integer)"); }},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.Nome);
    TEstado e;
    int avisos = 0;
    e.Conexao.AoPerderConexao([&] { ++avisos; });
    e.Conexao.LimiteDeChamada(kLimite);
    e.Conexao.Conectar(banco.Parametros());
    caso.Preparar(e);
    TCongelado congelado(servidor.Pid());
    auto inicio = TRelogio::now();
    try {
      caso.Chamar(e);
      ADD_FAILURE() << "a chamada voltou de um servidor congelado";
    } catch (const EFirebird& erro) {
      EXPECT_EQ(erro.Classe(), TClasseErro::ceServidorFora) << erro.what();
    }
    double gasto = Segundos(inicio);
    EXPECT_GE(gasto, 1.5);
    EXPECT_LT(gasto, 2.0 + kMargem);
    EXPECT_EQ(avisos, 1);
    EXPECT_TRUE(e.Conexao.Perdida());
    // Everything still bound to the lost connection is put away at once.
    inicio = TRelogio::now();
    e.Comando.reset();
    e.Transacao.reset();
    e.Conexao.Desconectar();
    EXPECT_LT(Segundos(inicio), kMargem);
    EXPECT_FALSE(e.Conexao.Conectada());
  }

  // Disconnecting from a frozen server with work still open: the rollback
  // waits for the limit at most, the detach not at all.
  {
    TConexao c;
    c.LimiteDeChamada(kLimite);
    c.Conectar(banco.Parametros());
    TTransacao t(c);
    TComando(c, &t, "insert into T values (3)").Executar();
    TCongelado congelado(servidor.Pid());
    auto inicio = TRelogio::now();
    c.Desconectar();
    EXPECT_LT(Segundos(inicio), 2.0 + kMargem);
    EXPECT_FALSE(c.Conectada());
  }

  // Attaching to a frozen server fails too, as "server gone".
  {
    TCongelado congelado(servidor.Pid());
    TConexao c;
    c.LimiteDeChamada(kLimite);
    auto inicio = TRelogio::now();
    try {
      c.Conectar(banco.Parametros());
      ADD_FAILURE() << "conectou num servidor congelado";
    } catch (const EFirebird& erro) {
      EXPECT_EQ(erro.Classe(), TClasseErro::ceServidorFora) << erro.what();
    }
    EXPECT_LT(Segundos(inicio), 2.0 + kMargem);
    EXPECT_FALSE(c.Conectada());
  }

  // Once it answers again, a new connection works. (Whether the commit sent
  // before the freeze was applied cannot be known from here: its answer
  // never came.)
  TConexao c;
  c.LimiteDeChamada(kLimite);
  c.Conectar(banco.Parametros());
  TComando q(c, nullptr, "select count(*) from T");
  q.Executar();
  EXPECT_FALSE(q.Campo(0).EhNulo());
  EXPECT_FALSE(c.Perdida());
}

}  // namespace
}  // namespace corvane::fb

namespace corvane::fb {
namespace {

// The cut from another thread: a call held by a frozen server fails at once
// as the server gone (long before its limit), later calls too, the loss is
// reported once, and the cut tells when the call it cut began. Without an
// attachment, or after the connection is gone, the handle does nothing.
TEST(Corte, OutraThreadCortaAChamadaNoAr) {
  using namespace std::chrono_literals;
  using TRelogio = std::chrono::steady_clock;
  EXPECT_FALSE(TConexao().Corte()->Cortar().has_value());

  ferramentas::TServidorFirebird servidor;
  servidor.Iniciar();
  auto banco = servidor.CriarBanco("corte");
  std::shared_ptr<TCorte> corte;
  {
    TConexao c;
    int avisos = 0;
    c.AoPerderConexao([&] { ++avisos; });
    c.LimiteDeChamada(60s);
    c.Conectar(banco.Parametros());
    corte = c.Corte();
    EXPECT_FALSE(c.Cortada());
    std::optional<TRelogio::time_point> inicioDaChamada;
    teste::TCongelado congelado(servidor.Pid());
    const auto inicio = TRelogio::now();
    std::thread cortar([&] {
      std::this_thread::sleep_for(500ms);
      inicioDaChamada = corte->Cortar();
    });
    try {
      TComando(c, nullptr, "select count(*) from rdb$relations").Executar();
      ADD_FAILURE() << "a chamada voltou de um servidor congelado";
    } catch (const EFirebird& erro) {
      EXPECT_EQ(erro.Classe(), TClasseErro::ceServidorFora) << erro.what();
    }
    cortar.join();
    const double gasto = std::chrono::duration<double>(TRelogio::now() - inicio).count();
    EXPECT_LT(gasto, 10.0);
    ASSERT_TRUE(inicioDaChamada.has_value());
    EXPECT_GE(*inicioDaChamada, inicio);
    EXPECT_TRUE(c.Cortada());
    EXPECT_EQ(avisos, 1);
    const auto depois = TRelogio::now();
    EXPECT_THROW(TComando(c, nullptr, "select 1 from rdb$database").Executar(), EFirebird);
    EXPECT_LT(std::chrono::duration<double>(TRelogio::now() - depois).count(), 2.0);
    EXPECT_EQ(avisos, 1);
  }
  // The connection is gone; its handle outlives it harmlessly.
  EXPECT_FALSE(corte->Cortar().has_value());
}

}  // namespace
}  // namespace corvane::fb
