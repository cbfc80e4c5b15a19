// The server's event on SYNC_LOG (servidor/eventos.sql) against the demo
// store: the script applies and re-applies, the worker finds the trigger,
// a change reaches the copy without waiting for the loop's timer, and a lost
// event connection sends the worker back to its timers, said once.
#include "sync/aviso_do_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "connection/sessao_firebird.h"
#include "fb/conexao.h"
#include "loja/loja.h"
#include "platform/arquivos.h"
#include "support/ambiente_fb.h"
#include "support/porta_livre.h"
#include "support/retransmissor.h"
#include "sync/corvane.h"
#include "sync/corvane_teste.h"

namespace corvane::teste {
namespace {

using namespace std::chrono_literals;
using TRelogio = std::chrono::steady_clock;

const char* const kNoId = "{55555555-4444-3333-2222-111111111111}";
const char* const kComputador = "CAIXA01";

// The shipped script, statement by statement (its closing COMMIT is the
// caller's transaction's).
void AplicarScript(fb::TConexao& aConexao) {
  const auto texto = plataforma::LerArquivo(CORVANE_EVENTOS_SQL);
  ASSERT_TRUE(texto.has_value()) << CORVANE_EVENTOS_SQL;
  for (const auto& comando : loja::DividirScript(*texto))
    if (comando != "COMMIT") aConexao.ExecutarDireto(comando);
}

struct TLoja {
  ferramentas::TBancoTemporario Banco = BancoDeTeste();
  fb::TConexao Servidor;
  TLoja() {
    Servidor.Conectar(Banco.Parametros());
    loja::TOpcoesLoja opcoes;
    opcoes.Semente = 31;
    loja::CriarLoja(Servidor, opcoes);
    loja::RegistrarTerminal(Servidor, {.Nome = kComputador, .Papel = "C"});
  }
  void MudarProduto(std::int64_t aCodigo, const std::string& aDescricao) {
    Servidor.ExecutarDireto("UPDATE PRODUTO SET DESCRICAO = '" + aDescricao +
                            "' WHERE CODIGO = " + std::to_string(aCodigo));
  }
  std::int64_t UmProduto() { return loja::Numero(Servidor, "SELECT MIN(CODIGO) FROM PRODUTO"); }
};

// The worker with the test's rhythm and listener times.
class TCorvaneComAviso : public TCorvane {
 public:
  TCorvaneComAviso(const std::string& aPasta, int aPorta, const std::string& aParametros, TRitmoDoCiclo aRitmo,
                   TTemposDoAviso aTempos)
      : TCorvane(aPasta, aPorta, aParametros, kComputador, kNoId, "1.2.3.4") {
    FLaco.Ritmo = aRitmo;
    FVigias.TemposAviso = aTempos;
  }
  ~TCorvaneComAviso() override {
    Parar();
    Esperar();
  }
};

std::string DescricaoNaCopia(fb::TConexao& aCopia, std::int64_t aCodigo) {
  fb::TValor v = ValorUnico(aCopia, nullptr, "SELECT DESCRICAO FROM PRODUTO WHERE CODIGO = " + std::to_string(aCodigo));
  return v.EhNulo() ? std::string() : v.ComoTexto();
}

std::size_t Linhas(const std::vector<std::string>& aPedacos) { return Com(LinhasDoLog(), aPedacos).size(); }

TEST(AvisoDoLog, ScriptReaplicaEGatilhoEhAchadoSoAtivo) {
  TLoja loja;
  EXPECT_FALSE(AvisoNoServidor(loja.Servidor));
  AplicarScript(loja.Servidor);
  AplicarScript(loja.Servidor);
  EXPECT_TRUE(AvisoNoServidor(loja.Servidor));
  EXPECT_EQ(loja::Numero(loja.Servidor, "SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$RELATION_NAME = 'SYNC_LOG' "
                                        "AND RDB$TRIGGER_NAME = 'SYNC_LOG_AVISO'"),
            1);
  loja.Servidor.ExecutarDireto("ALTER TRIGGER SYNC_LOG_AVISO INACTIVE");
  EXPECT_FALSE(AvisoNoServidor(loja.Servidor));
  AplicarScript(loja.Servidor);
  EXPECT_TRUE(AvisoNoServidor(loja.Servidor));
}

TEST(AvisoDoLog, MudancaChegaACopiaSemEsperarOTempo) {
  TLoja loja;
  AplicarScript(loja.Servidor);
  TPastaPrograma pasta;
  const int porta = PortaLivre();
  // Without the event every change would wait at least a minute.
  TRitmoDoCiclo ritmo{.EsperaMs = 60000, .EsperaComMudancasMs = 0};
  TCorvaneComAviso t(pasta.Copia(), porta, loja.Banco.Parametros().ComoTexto(), ritmo, {});
  t.Start();
  ASSERT_TRUE(EsperarQue([&] { return t.Estado().AtualizadaEm != TMomento{}; }, 240s))
      << t.Estado().Estado << ": " << t.Estado().Detalhe;
  ASSERT_TRUE(EsperarQue([&] { return Linhas({"| aviso do servidor |", "ligado"}) == 1; }, 30s));
  fb::TConexao copia;
  copia.Conectar(ParametrosDaCopia(pasta.Copia() + "/COPIA.FDB", porta, pasta.Caminho()));
  const std::int64_t codigo = loja.UmProduto();
  for (int i = 0; i < 3; ++i) {
    const std::string descricao = "aviso " + std::to_string(i);
    const auto commit = TRelogio::now();
    loja.MudarProduto(codigo, descricao);
    ASSERT_TRUE(EsperarQue([&] { return DescricaoNaCopia(copia, codigo) == descricao; }, 30s)) << i;
    EXPECT_LT(TRelogio::now() - commit, 2s) << i;
  }
  EXPECT_EQ(Linhas({"| aviso do servidor |", "sem aviso"}), 0u);
}

TEST(AvisoDoLog, ConexaoDoAvisoCortadaVoltaAosTemposEDizUmaVez) {
  TLoja loja;
  AplicarScript(loja.Servidor);
  TRetransmissor link(ServidorDeTeste().Porta());
  fb::TParametrosConexao viaLink = loja.Banco.Parametros();
  viaLink.Definir("Port", std::to_string(link.Porta()));
  TPastaPrograma pasta;
  const int porta = PortaLivre();
  // The event would hold the loop for a minute; the timers alone, a second.
  TRitmoDoCiclo ritmo{.EsperaMs = 1000, .EsperaComMudancasMs = 0, .EsperaComAvisoMs = 60000};
  TTemposDoAviso tempos{.Conferencia = 300ms, .NovaTentativa = 1s};
  TCorvaneComAviso t(pasta.Copia(), porta, viaLink.ComoTexto(), ritmo, tempos);
  t.Start();
  ASSERT_TRUE(EsperarQue([&] { return t.Estado().AtualizadaEm != TMomento{}; }, 240s))
      << t.Estado().Estado << ": " << t.Estado().Detalhe;
  ASSERT_TRUE(EsperarQue([&] { return Linhas({"| aviso do servidor |", "ligado"}) == 1; }, 30s));

  // The link goes down and stays down across several of the listener's
  // tries: one line says so.
  link.Modo(TModoLink::Cortado);
  ASSERT_TRUE(EsperarQue([&] { return Linhas({"[AVISO]", "| aviso do servidor |", "sem aviso"}) == 1; }, 30s));
  ASSERT_TRUE(EsperarQue([&] { return t.Estado().Estado == kSemServidor; }, 60s)) << t.Estado().Estado;
  link.Modo(TModoLink::Normal);

  // Back: the change comes, by the timers or by the event once it is back.
  fb::TConexao copia;
  copia.Conectar(ParametrosDaCopia(pasta.Copia() + "/COPIA.FDB", porta, pasta.Caminho()));
  const std::int64_t codigo = loja.UmProduto();
  loja.MudarProduto(codigo, "depois do corte");
  ASSERT_TRUE(EsperarQue([&] { return DescricaoNaCopia(copia, codigo) == "depois do corte"; }, 60s));
  ASSERT_TRUE(EsperarQue([&] { return Linhas({"| aviso do servidor |", "de volta"}) == 1; }, 30s));
  EXPECT_EQ(Linhas({"| aviso do servidor |", "sem aviso"}), 1u);
}

TEST(AvisoDoLog, SemOScriptNadaMuda) {
  TLoja loja;
  TPastaPrograma pasta;
  const int porta = PortaLivre();
  TCorvaneComAviso t(pasta.Copia(), porta, loja.Banco.Parametros().ComoTexto(), {}, {});
  t.Start();
  ASSERT_TRUE(EsperarQue([&] { return t.Estado().AtualizadaEm != TMomento{}; }, 240s))
      << t.Estado().Estado << ": " << t.Estado().Detalhe;
  // The timers bring the change; the listener never attached.
  fb::TConexao copia;
  copia.Conectar(ParametrosDaCopia(pasta.Copia() + "/COPIA.FDB", porta, pasta.Caminho()));
  const std::int64_t codigo = loja.UmProduto();
  loja.MudarProduto(codigo, "sem aviso");
  ASSERT_TRUE(EsperarQue([&] { return DescricaoNaCopia(copia, codigo) == "sem aviso"; }, 30s));
  EXPECT_EQ(Linhas({"| aviso do servidor |"}), 0u);
}

}  // namespace
}  // namespace corvane::teste
