// The point of sale's request against a store server that goes away while
// the worker reads it: the copy is armed within 3 s of the request whatever
// the worker was waiting for (a call, an attach, the wait after a failure),
// and the worker says "servidor fora" within 10 s of the fault. Each case
// has a store server of its own (one is frozen) and a relay between the
// worker and it that breaks the link the way a store's network does.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

#include "connection/sessao_firebird.h"
#include "fb/comando.h"
#include "fb/conexao.h"
#include "loja/loja.h"
#include "loja/simuladores.h"
#include "platform/ini.h"
#include "servidor_firebird/servidor_firebird.h"
#include "support/congelado.h"
#include "support/porta_livre.h"
#include "sync/corvane.h"
#include "sync/corvane_teste.h"
#include "support/retransmissor.h"

namespace corvane::teste {
namespace {

using namespace std::chrono_literals;
using TRelogio = std::chrono::steady_clock;

const char* const kNoId = "{44444444-3333-2222-1111-000000000000}";
const char* const kComputador = "CAIXA01";
constexpr double kTetoArmar = 3.0;        // from the request to the armed copy
constexpr double kTetoServidorFora = 10.0;  // from the fault to "servidor fora"

enum class TQueda {
  Congelado,  // the server's process stopped: connections open, nothing answers
  Cortado,    // connections reset, new ones refused
  Mudo,       // the link accepts and never answers
};

struct TCaso {
  const char* Nome;
  TQueda Queda;
  bool NoAnexo;  // the request comes while the worker attaches through the silent link
};

std::string Um(fb::TConexao& aConexao, const std::string& aSql) {
  fb::TValor v = ValorUnico(aConexao, nullptr, aSql);
  return v.EhNulo() ? std::string("<null>") : v.ComoTexto();
}

double Segundos(TRelogio::time_point aDesde) {
  return std::chrono::duration<double>(TRelogio::now() - aDesde).count();
}

// When each sign of the outage was first seen, in seconds from the fault.
struct TMarcos {
  std::optional<double> ForaNoLog;     // the "servidor fora" line
  std::optional<double> ForaNoEstado;  // the published state "sem servidor"
};

class PedidoNaQueda : public ::testing::TestWithParam<TCaso> {};

TEST_P(PedidoNaQueda, CopiaArmaLogoEServidorForaEmDezSegundos) {
  const TCaso& caso = GetParam();
  ferramentas::TServidorFirebird servidor;
  servidor.Iniciar();
  auto banco = servidor.CriarBanco("pedido");
  {
    fb::TConexao loja;
    loja.Conectar(banco.Parametros());
    loja::TOpcoesLoja opcoes;
    opcoes.Semente = 23;
    loja::CriarLoja(loja, opcoes);
    loja::RegistrarTerminal(loja, {.Nome = kComputador, .Papel = "C"});
  }
  TRetransmissor link(servidor.Porta());
  fb::TParametrosConexao viaLink = banco.Parametros();
  viaLink.Definir("Port", std::to_string(link.Porta()));

  TPastaPrograma pasta;
  const int porta = PortaLivre();
  TCorvane t(pasta.Copia(), porta, viaLink.ComoTexto(), kComputador, kNoId, "1.2.3.4");
  t.Start();
  ASSERT_TRUE(EsperarQue([&] { return t.Estado().AtualizadaEm != TMomento{}; }, 240s))
      << t.Estado().Estado << ": " << t.Estado().Detalhe;
  ASSERT_EQ(t.Estado().Estado, kEmDia) << t.Estado().Detalhe;
  const TMomento criada = t.Estado().CriadaEm;
  auto pdvConexao = std::make_unique<fb::TConexao>();
  pdvConexao->Conectar(ParametrosDaCopia(pasta.Copia() + "/COPIA.FDB", porta, pasta.Caminho()));
  auto pdv = std::make_unique<loja::TPdv>(*pdvConexao, kComputador);

  // The outage begins while the worker reads the server (a cycle every 2 s).
  TMarcos marcos;
  std::optional<TCongelado> congelado;
  const auto queda = TRelogio::now();
  switch (caso.Queda) {
    case TQueda::Congelado:
      congelado.emplace(servidor.Pid());
      break;
    case TQueda::Cortado:
      link.Modo(TModoLink::Cortado);
      break;
    case TQueda::Mudo:
      link.Modo(TModoLink::Mudo);
      break;
  }
  const auto observar = [&] {
    if (!marcos.ForaNoLog && !Com(LinhasDoLog(), {"[ERRO ]", "| servidor fora |"}).empty())
      marcos.ForaNoLog = Segundos(queda);
    if (!marcos.ForaNoEstado && t.Estado().Estado == kSemServidor) marcos.ForaNoEstado = Segundos(queda);
  };
  const auto observarAte = [&](const std::function<bool()>& aCondicao, std::chrono::milliseconds aTeto) {
    return EsperarQue(
        [&] {
          observar();
          return aCondicao();
        },
        aTeto);
  };

  if (caso.NoAnexo) {
    // After the first failure and its wait, the worker probes the link and
    // attaches through it: the request lands while that attach hangs.
    ASSERT_TRUE(observarAte([&] { return marcos.ForaNoLog.has_value(); }, 30s));
    const int aceitas = link.Aceitas();
    ASSERT_TRUE(observarAte([&] { return link.Aceitas() > aceitas; }, 40s));
    observarAte([] { return false; }, 500ms);
  } else {
    observarAte([] { return false; }, 5s);
  }
  const auto pedido = TRelogio::now();
  pdv->PedirLocal();
  ASSERT_TRUE(observarAte([&] { return pdv->EstadoDaCopia().first == "L"; }, 30s))
      << t.Estado().Estado << ": " << t.Estado().Detalhe;
  const double armou = Segundos(pedido);
  ASSERT_TRUE(observarAte([&] { return marcos.ForaNoLog && marcos.ForaNoEstado; }, 30s))
      << t.Estado().Estado << ": " << t.Estado().Detalhe;
  std::printf("%s: pedido a %.1f s da queda, copia armada %.2f s depois; \"servidor fora\" no log a %.2f s da "
              "queda, estado \"sem servidor\" a %.2f s\n",
              caso.Nome, std::chrono::duration<double>(pedido - queda).count(), armou, *marcos.ForaNoLog,
              *marcos.ForaNoEstado);
  RecordProperty("segundos_pedido_ate_armada", std::to_string(armou));
  RecordProperty("segundos_ate_servidor_fora", std::to_string(*marcos.ForaNoLog));
  const auto oLog = [] {
    std::string texto;
    for (const auto& l : LinhasDoLog()) texto += l + "\n";
    return texto;
  };
  EXPECT_LT(armou, kTetoArmar) << oLog();
  EXPECT_LT(*marcos.ForaNoLog, kTetoServidorFora) << oLog();
  EXPECT_LT(*marcos.ForaNoEstado, kTetoServidorFora);
  EXPECT_TRUE(EsperarQue(
      [&] { return plataforma::TArquivoIni(pasta.Copia() + "/copia.ini").Ler("ModoLocal", "ESTADO") == "L"; }, 10s));

  // A sale while armed; then the link comes back and it goes up once.
  loja::TPedidoVenda venda;
  venda.Itens = {{1, 2}, {2, 1}};
  pdv->Vender(venda);
  congelado.reset();
  link.Modo(TModoLink::Normal);
  ASSERT_TRUE(EsperarQue([&] { return t.Estado().Detalhe == "o caixa vende pela cópia; 0 por subir"; }, 120s))
      << t.Estado().Estado << ": " << t.Estado().Detalhe;
  const std::string uuid = Um(*pdvConexao, "select trim(UUID) from SYNC_LOCAL_TX");

  // Given back: the copy leaves local mode and is built again from the server.
  pdv->Devolver();
  pdv.reset();
  pdvConexao.reset();
  ASSERT_TRUE(EsperarQue(
      [&] {
        return plataforma::TArquivoIni(pasta.Copia() + "/copia.ini").Ler("ModoLocal", "ESTADO") == "E" &&
               t.Estado().CriadaEm > criada && t.Estado().Estado == kEmDia;
      },
      240s))
      << t.Estado().Estado << ": " << t.Estado().Detalhe;
  fb::TConexao olhar;
  olhar.Conectar(banco.Parametros());
  EXPECT_EQ(Um(olhar, "select count(*) from SYNC_SUBIDA where UUID = '" + uuid + "'"), "1");
  EXPECT_EQ(Um(olhar, std::string("select count(*) from SYNC_SUBIDA where NO_ID = '") + kNoId + "'"), "1");

  t.Parar();
  t.Esperar();
}

INSTANTIATE_TEST_SUITE_P(Quedas, PedidoNaQueda,
                         ::testing::Values(TCaso{"servidor_congelado", TQueda::Congelado, false},
                                           TCaso{"link_cortado", TQueda::Cortado, false},
                                           TCaso{"link_mudo", TQueda::Mudo, false},
                                           TCaso{"link_mudo_no_anexo", TQueda::Mudo, true}),
                         [](const ::testing::TestParamInfo<TCaso>& aInfo) { return std::string(aInfo.param.Nome); });

}  // namespace
}  // namespace corvane::teste
