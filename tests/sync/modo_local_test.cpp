// Local mode against the demo store: the point of sale's requests arm and
// give back the copy, parked transactions become the manager's pendencies
// and his resolutions come back, and a computer that lost its role keeps an
// armed copy until nothing waits in it.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "connection/sessao_firebird.h"
#include "copy/politica.h"
#include "engine/motor_particular.h"
#include "fb/comando.h"
#include "fb/conexao.h"
#include "loja/loja.h"
#include "loja/simuladores.h"
#include "platform/arquivos.h"
#include "platform/ini.h"
#include "support/ambiente_fb.h"
#include "support/porta_livre.h"
#include "sync/corvane.h"
#include "sync/corvane_teste.h"

namespace corvane::teste {
namespace {

using namespace std::chrono_literals;

const char* const kNoId = "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";
const char* const kComputador = "CAIXA01";

// A demo store with this computer registered as a cash register.
ferramentas::TBancoTemporario LojaComCaixa(const std::string& aNome) {
  auto banco = ServidorDeTeste().CriarBanco(aNome);
  fb::TConexao loja;
  loja.Conectar(banco.Parametros());
  loja::TOpcoesLoja opcoes;
  opcoes.Semente = 11;
  loja::CriarLoja(loja, opcoes);
  loja::RegistrarTerminal(loja, {.Nome = kComputador, .Papel = "C"});
  return banco;
}

// A connection to the copy as another program makes it; aMotor marks it as
// the synchronizer's (its writes into the journal tables are not refused).
std::unique_ptr<fb::TConexao> ConexaoDaCopia(const TPastaPrograma& aPasta, int aPorta, bool aMotor) {
  auto c = std::make_unique<fb::TConexao>();
  c->Conectar(ParametrosDaCopia(aPasta.Copia() + "/COPIA.FDB", aPorta, aPasta.Caminho()));
  if (aMotor)
    ValorUnico(*c, nullptr, "select rdb$set_context('USER_SESSION', 'SYNC_MOTOR', '1') from rdb$database");
  return c;
}

std::string Texto(fb::TConexao& aConexao, const std::string& aSql) {
  fb::TValor v = ValorUnico(aConexao, nullptr, aSql);
  return v.EhNulo() ? std::string("<null>") : v.ComoTexto();
}

void Executar(fb::TConexao& aConexao, const std::string& aSql) { aConexao.ExecutarDireto(aSql); }

// Waits until the armed cycle has written its pulse twice after now, so
// that a whole cycle has seen what the test did before.
bool EsperarCicloArmado(fb::TConexao& aCopia) {
  for (int i = 0; i < 2; ++i) {
    const std::string antes = Texto(aCopia, "select VISTO_EM from SYNC_LOCAL_PULSO where ID = 1");
    if (!EsperarQue([&] { return Texto(aCopia, "select VISTO_EM from SYNC_LOCAL_PULSO where ID = 1") != antes; },
                    60s))
      return false;
  }
  return true;
}

std::size_t QuantasNoLog(const std::vector<std::string>& aPedacos) { return Com(LinhasDoLog(), aPedacos).size(); }

// Starts a worker on the folder and waits until its copy is built and current.
std::unique_ptr<TCorvane> CaixaEmDia(const TPastaPrograma& aPasta, int aPorta,
                                     const ferramentas::TBancoTemporario& aBanco) {
  auto t = std::make_unique<TCorvane>(aPasta.Copia(), aPorta, aBanco.Parametros().ComoTexto(), kComputador, kNoId,
                                      "1.2.3.4");
  t->Start();
  EXPECT_TRUE(EsperarQue([&] { return t->Estado().AtualizadaEm != TMomento{}; }, 240s))
      << t->Estado().Estado << ": " << t->Estado().Detalhe;
  return t;
}

TEST(ModoLocal, ArmaDevolvePendenciasEResolucoes) {
  TPastaPrograma pasta;
  const int porta = PortaLivre();
  auto banco = LojaComCaixa("modo_local_pdv");
  fb::TConexao servidor;
  servidor.Conectar(banco.Parametros());
  const std::string ini = pasta.Copia() + "/copia.ini";

  auto t = CaixaEmDia(pasta, porta, banco);
  ASSERT_EQ(t->Estado().Estado, "em dia");
  const TMomento primeira = t->Estado().CriadaEm;

  // "L": the copy is armed and says so in copia.ini and in the status.
  auto pdvConexao = ConexaoDaCopia(pasta, porta, false);
  auto motor = ConexaoDaCopia(pasta, porta, true);
  loja::TPdv pdv(*pdvConexao, kComputador);
  pdv.PedirLocal();
  ASSERT_TRUE(pdv.EsperarLocal(60s));
  ASSERT_TRUE(EsperarQue([&] { return t->Estado().Estado == "modo local"; }, 60s)) << t->Estado().Detalhe;
  EXPECT_TRUE(t->Estado().Armada);
  EXPECT_EQ(t->Estado().Detalhe.rfind("o caixa vende pela cópia", 0), 0u) << t->Estado().Detalhe;
  {
    plataforma::TArquivoIni i(ini);
    EXPECT_EQ(i.Ler("ModoLocal", "ESTADO"), "L");
    EXPECT_EQ(i.Ler("ModoLocal", "PROGRAMA"), "pdv_simulador");
    EXPECT_FALSE(i.Ler("ModoLocal", "DESDE").empty());
  }
  EXPECT_EQ(QuantasNoLog({"[AVISO]", "| modo local | armando a copia para o caixa vender sem o servidor"}), 1u);
  EXPECT_EQ(QuantasNoLog({"[INFO ]", "| estado da copia | local"}), 1u);

  // "L" again on the armed copy changes nothing.
  pdv.PedirLocal();
  ASSERT_TRUE(EsperarCicloArmado(*motor));
  EXPECT_EQ(QuantasNoLog({"| modo local | armando a copia"}), 1u);
  EXPECT_EQ(QuantasNoLog({"| estado da copia |"}), 1u);
  EXPECT_EQ(pdv.EstadoDaCopia().first, "L");

  // Three sales, parked while no worker runs (nothing can take them up
  // first), become three pendencies once a worker runs again.
  t->ManterMotor(true);
  t->Parar();
  t->Esperar();
  t.reset();
  for (int i = 0; i < 3; ++i) pdv.Vender();
  Executar(*motor,
           "update SYNC_LOCAL_TX set ESTADO = 'C', ERRO = 'recusada no teste ' || ID where ESTADO = 'P'");
  const std::string copia = Texto(*motor, "select trim(COPIA) from SYNC_LOCAL_ESTADO where ID = 1");
  t = std::make_unique<TCorvane>(pasta.Copia(), porta, banco.Parametros().ComoTexto(), kComputador, kNoId,
                                 "1.2.3.4");
  t->Start();
  loja::TGerente gerente(servidor);
  ASSERT_TRUE(EsperarQue([&] { return gerente.Listar().size() == 3; }, 60s));
  ASSERT_TRUE(EsperarQue(
      [&] {
        return t->Estado().Detalhe == "o caixa vende pela cópia; 0 por subir, 3 estacionada(s) esperando o gerente";
      },
      60s))
      << t->Estado().Detalhe;
  EXPECT_EQ(t->Estado().PorSubir, 0);
  EXPECT_EQ(t->Estado().Estacionadas, 3);
  EXPECT_EQ(QuantasNoLog({"[AVISO]", "| pendencia para o gerente | 3 transacao(oes) estacionada(s) levada(s) ao "
                                     "servidor"}),
            1u);
  auto pendencias = gerente.Listar();
  for (const auto& p : pendencias) {
    EXPECT_EQ(p.Tipo, "E");
    EXPECT_EQ(p.Computador, kComputador);
    EXPECT_EQ(p.Copia, copia);
    const std::string tx = Texto(*motor, "select ID from SYNC_LOCAL_TX where UUID = '" + p.Uuid + "'");
    EXPECT_EQ(p.Detalhe, "recusada no teste " + tx);
    EXPECT_EQ(Texto(servidor, "select TX_LOCAL from SYNC_PENDENCIA where CODIGO = " + std::to_string(p.Codigo)),
              tx);
    const std::string linha = Texto(*motor,
                                    "select first 1 trim(TABELA) || ' ' || replace(CHAVE, ascii_char(31), '/') "
                                    "from SYNC_LOCAL_LINHA where TX_ID = " + tx + " order by ID");
    EXPECT_EQ(p.Referencia, linha);
  }

  // The manager forces the first, discards the second, leaves the third's
  // decision null; a pendency of an earlier copy of this computer is only
  // marked.
  ASSERT_EQ(pendencias.size(), 3u);
  ASSERT_TRUE(gerente.Resolver(pendencias[0].Codigo, true));
  ASSERT_TRUE(gerente.Resolver(pendencias[1].Codigo, false));
  Executar(servidor, "update SYNC_PENDENCIA set SITUACAO = 'R', RESOLVIDA_EM = current_timestamp where CODIGO = " +
                         std::to_string(pendencias[2].Codigo));
  Executar(servidor, std::string("insert into SYNC_PENDENCIA (CODIGO, NO_ID, COMPUTADOR, COPIA, TX_LOCAL, UUID, "
                                 "TIPO, REFERENCIA, DETALHE, SITUACAO, RESOLUCAO) values "
                                 "(gen_id(GEN_SYNC_PENDENCIA, 1), '") +
                         kNoId +
                         "', 'CAIXA01', '{00000000-0000-0000-0000-000000000001}', 1, "
                         "'{00000000-0000-0000-0000-000000000002}', 'E', 'X', 'Y', 'R', 'F')");
  ASSERT_TRUE(EsperarQue(
      [&] { return Texto(servidor, "select count(*) from SYNC_PENDENCIA where APLICADA_EM is null") == "0"; }, 60s));
  ASSERT_TRUE(EsperarCicloArmado(*motor));
  struct TCaso {
    std::string Uuid, Estado, Forcar, Log;
  };
  const std::vector<TCaso> casos = {
      {pendencias[0].Uuid, "P", "S", "aplicar a do caixa por cima"},
      {pendencias[1].Uuid, "S", "", "descartar a mudanca do caixa"},
      {pendencias[2].Uuid, "S", "", "descartar a mudanca do caixa"},
      {"{00000000-0000-0000-0000-000000000002}", "", "", "aplicar a do caixa por cima"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.Uuid);
    EXPECT_EQ(QuantasNoLog({"[INFO ]", "| pendencia resolvida pelo gerente | transacao " + c.Uuid + ": " + c.Log}),
              1u);
    if (c.Estado.empty()) continue;
    const std::string estado =
        Texto(*motor, "select trim(ESTADO) || '|' || coalesce(trim(FORCAR), '') from SYNC_LOCAL_TX where UUID = '" +
                          c.Uuid + "'");
    // A forced transaction goes back to the queue; an upload may already
    // have taken it.
    if (c.Forcar == "S")
      EXPECT_TRUE(estado == "P|S" || estado == "S|S") << estado;
    else
      EXPECT_EQ(estado.substr(0, 1), c.Estado);
  }
  // The other copy's decision (force) reached nothing in this journal.
  EXPECT_EQ(Texto(*motor, "select count(*) from SYNC_LOCAL_TX where FORCAR = 'S'"), "1");

  // A discarded transaction parked again reopens its pendency with the new
  // reason.
  Executar(*motor, "update SYNC_LOCAL_TX set ESTADO = 'C', ERRO = 'de novo' where UUID = '" + pendencias[1].Uuid + "'");
  const std::string codigo1 = std::to_string(pendencias[1].Codigo);
  ASSERT_TRUE(EsperarQue(
      [&] {
        return Texto(servidor, "select SITUACAO || '|' || DETALHE || '|' || coalesce(RESOLUCAO, '-') || '|' || "
                               "coalesce(cast(APLICADA_EM as varchar(30)), '-') from SYNC_PENDENCIA where "
                               "CODIGO = " + codigo1) == "A|de novo|-|-";
      },
      60s));
  EXPECT_EQ(Texto(servidor, "select count(*) from SYNC_PENDENCIA where UUID = '" + pendencias[1].Uuid + "'"), "1");

  // "E" while that transaction still waits for the manager: the copy stays
  // armed.
  pdv.Devolver();
  ASSERT_TRUE(EsperarCicloArmado(*motor));
  EXPECT_EQ(pdv.EstadoDaCopia().first, "L");
  EXPECT_TRUE(t->Estado().Armada);
  EXPECT_EQ(QuantasNoLog({"| modo local | a fila zerou"}), 0u);

  // Once the queue is empty and the other programs have left, it goes back
  // to mirror and is built again.
  ASSERT_TRUE(gerente.Resolver(pendencias[1].Codigo, false));
  ASSERT_TRUE(EsperarQue(
      [&] {
        return Texto(*motor, "select trim(ESTADO) from SYNC_LOCAL_TX where UUID = '" + pendencias[1].Uuid + "'") ==
               "S";
      },
      60s));
  Executar(*motor, "update SYNC_LOCAL_TX set ESTADO = 'S' where ESTADO = 'P'");  // what the upload would do
  ASSERT_TRUE(EsperarCicloArmado(*motor));
  EXPECT_TRUE(t->Estado().Armada) << "another program is still attached";
  pdvConexao.reset();
  motor.reset();
  ASSERT_TRUE(EsperarQue([&] { return t->Estado().CriadaEm > primeira && t->Estado().Estado == "em dia"; }, 240s))
      << t->Estado().Estado << ": " << t->Estado().Detalhe;
  EXPECT_FALSE(t->Estado().Armada);
  EXPECT_EQ(QuantasNoLog({"[AVISO]", "| modo local | a fila zerou e o caixa saiu da copia: ela volta a espelho e e "
                                     "refeita do servidor"}),
            1u);
  EXPECT_EQ(QuantasNoLog({"[INFO ]", "| estado da copia | espelho"}), 1u);
  EXPECT_EQ(QuantasNoLog({"[AVISO]", "| copia nova | pedido de cópia nova"}), 1u);
  {
    plataforma::TArquivoIni i(ini);
    EXPECT_EQ(i.Ler("ModoLocal", "ESTADO"), "E");
    EXPECT_EQ(i.Ler("ModoLocal", "PROGRAMA"), "");
  }
  t->Parar();
  t->Esperar();
}

// The worker's local-mode steps driven one by one on a copy the loop built.
class TPassos : public TCorvane {
 public:
  TPassos(const std::string& aPastaCopia, int aPorta, const std::string& aParametros)
      : TCorvane(aPastaCopia, aPorta, aParametros, kComputador, kNoId, "1.2.3.4") {
    FCopia.Motor = std::make_unique<TMotorParticular>(FIdentidade.PastaCopia + "Motor", aPorta);
  }
  ~TPassos() override { FecharTudo(); }
  void Garantir() { GarantirMotor(); }
  void Servidor() { AbrirServidor(); }
  void Conferir() { FModoLocal.Conferir(AmbienteModoLocal()); }
  void Descartar() { FModoLocal.DescartarCopia(AmbienteModoLocal()); }
  void Perfil() { AcertarPerfil(); }
  std::string& Papel() { return FLaco.Papel; }
  bool Armada() const { return FModoLocal.EmModoLocal(); }
  bool PedeRefazer() const { return FPedidos.Refazer.load(); }
  bool MotorAtende() const { return FCopia.Motor->Atende(400); }
};

TEST(ModoLocal, SemPapelGuardaACopiaArmadaAteAFilaZerar) {
  TPastaPrograma pasta;
  const int porta = PortaLivre();
  auto banco = LojaComCaixa("modo_local_sem_papel");
  {
    auto t = CaixaEmDia(pasta, porta, banco);
    t->ManterMotor(true);
    t->Parar();
    t->Esperar();
  }
  TPassos w(pasta.Copia(), porta, banco.Parametros().ComoTexto());
  w.Papel() = "C";
  w.Perfil();
  w.Garantir();
  auto pdvConexao = ConexaoDaCopia(pasta, porta, false);
  auto motor = ConexaoDaCopia(pasta, porta, true);
  loja::TPdv pdv(*pdvConexao, kComputador);
  pdv.PedirLocal();
  w.Conferir();
  ASSERT_TRUE(w.Armada());

  // Armed, the profile stays the one the copy was built with.
  w.Papel() = "Q";
  w.Perfil();
  EXPECT_FALSE(EmPerfilRetaguarda());

  // The role goes; a sale waits to go up: the copy stays.
  pdv.Vender();
  w.Papel() = "N";
  w.Servidor();
  w.Descartar();
  EXPECT_EQ(w.Estado().Estado, "sem papel");
  EXPECT_EQ(w.Estado().Detalhe, "a cópia tem venda feita sem o servidor por subir: ela fica até a fila zerar");
  EXPECT_FALSE(w.Estado().SemPapel);
  EXPECT_TRUE(plataforma::ArquivoExiste(pasta.Copia() + "/COPIA.FDB"));

  // Nothing waits but the copy is still armed: it stays too.
  Executar(*motor, "update SYNC_LOCAL_TX set ESTADO = 'S'");
  pdv.Devolver();
  pdvConexao.reset();
  motor.reset();
  w.Descartar();
  EXPECT_EQ(w.Estado().Detalhe, "a cópia tem venda feita sem o servidor por subir: ela fica até a fila zerar");
  EXPECT_TRUE(plataforma::ArquivoExiste(pasta.Copia() + "/COPIA.FDB"));

  // Disarmed, it is removed with its description and its server row.
  w.Conferir();
  EXPECT_FALSE(w.Armada());
  EXPECT_TRUE(w.PedeRefazer());
  w.Descartar();
  EXPECT_EQ(w.Estado().Estado, "sem papel");
  EXPECT_EQ(w.Estado().Detalhe, "este computador não guarda cópia");
  EXPECT_TRUE(w.Estado().SemPapel);
  EXPECT_FALSE(plataforma::ArquivoExiste(pasta.Copia() + "/COPIA.FDB"));
  EXPECT_FALSE(plataforma::ArquivoExiste(pasta.Copia() + "/copia.ini"));
  EXPECT_FALSE(w.MotorAtende());
  EXPECT_EQ(QuantasNoLog({"[INFO ]", "| copia apagada | o computador nao tem mais papel sem servidor"}), 1u);
  fb::TConexao servidor;
  servidor.Conectar(banco.Parametros());
  EXPECT_EQ(Texto(servidor, std::string("select count(*) from SYNC_COPIA where NO_ID = '") + kNoId + "'"), "0");
}

// The copy given back by the till is rebuilt even when the first attempt
// fails: the request outlives the failure and the retry builds it.
TEST(ModoLocal, CopiaDevolvidaQueNaoMontouTentaDeNovo) {
  TPastaPrograma pasta;
  const int porta = PortaLivre();
  auto banco = LojaComCaixa("modo_local_nova_tentativa");
  TCorvaneMontagemFalha t(pasta.Copia(), porta, banco.Parametros().ComoTexto(), kComputador, kNoId, "1.2.3.4");
  t.Falhar = false;
  t.Start();
  ASSERT_TRUE(EsperarQue([&] { return t.Estado().AtualizadaEm != TMomento{}; }, 240s))
      << t.Estado().Estado << ": " << t.Estado().Detalhe;
  const TMomento primeira = t.Estado().CriadaEm;

  t.Falhar = true;
  t.PedirCopiaNova();
  ASSERT_TRUE(EsperarDetalhe(t, "a cópia nova não foi montada; nova tentativa às ", 90s))
      << t.Estado().Estado << ": " << t.Estado().Detalhe;
  EXPECT_EQ(t.Falhas.load(), 1);
  EXPECT_EQ(t.Estado().Estado, "com erro");

  // The time of the retry comes: the same request builds the copy.
  t.Falhar = false;
  t.Adiantar = true;
  ASSERT_TRUE(EsperarQue(
      [&] {
        t.Agora();
        return t.Estado().CriadaEm > primeira && t.Estado().Estado == "em dia";
      },
      240s))
      << t.Estado().Estado << ": " << t.Estado().Detalhe;
  EXPECT_EQ(t.Falhas.load(), 1);
  EXPECT_EQ(QuantasNoLog({"[AVISO]", "| copia nova | pedido de cópia nova"}), 2u);
}

}  // namespace
}  // namespace corvane::teste
