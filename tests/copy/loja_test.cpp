// The journal installed into a copy of the demo store (every catalogued
// table, the store's own triggers and data), driven by the point-of-sale
// simulator as the store's program would drive it.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "copy/armar.h"
#include "copy/colunas.h"
#include "copy/diario.h"
#include "copy/gatilhos.h"
#include "copy/politica.h"
#include "fb/comando.h"
#include "fb/conexao.h"
#include "fb/erro.h"
#include "loja/loja.h"
#include "loja/simuladores.h"
#include "support/ambiente_fb.h"
#include "support/sql_texto.h"

namespace corvane {
namespace {

using V = std::vector<std::string>;

// A copy of the demo store as a build leaves it: the store's triggers
// recorded then switched off, the journal installed under the given policy.
struct TCopiaDaLoja {
  ferramentas::TBancoTemporario Banco;
  fb::TConexao Motor;
  V Gatilhos;

  explicit TCopiaDaLoja(bool aRetaguarda) : Banco(teste::BancoDeTeste()) {
    AdotarPolitica(aRetaguarda);
    Motor.Conectar(Banco.Parametros());
    loja::CriarLoja(Motor);
    PrimeiroValor(Motor, "select rdb$set_context('USER_SESSION', 'SYNC_MOTOR', '1') from rdb$database");
    Gatilhos = GatilhosDaLoja(Motor);
    DesligarGatilhos(Motor);
    InstalarDiario(Motor, Gatilhos);
  }
  ~TCopiaDaLoja() {
    Motor.Desconectar();
    AdotarPolitica(false);
  }
  bool TemGatilho(const std::string& aNome) {
    return PrimeiroValor(Motor, "select count(*) from RDB$TRIGGERS where RDB$TRIGGER_NAME = " +
                                    TextoSql(aNome)) == "1";
  }
  // Every policy table of the store journaled and guarded (or blocked when a
  // dlUltimo table has no key), every table without policy blocked.
  void ConferirGatilhos() {
    for (const auto& p : TabelasLocais) {
      const bool semDiario = p.Destino == dlDerivada || p.Destino == dlSoLocal;
      if (ColunasDaTabela(Motor, p.Nome).empty()) continue;
      const bool semChave = p.Destino == dlUltimo && ChavePrimaria(Motor, p.Nome).empty();
      EXPECT_EQ(TemGatilho("SC$" + p.Nome), !semDiario && !semChave) << p.Nome;
      EXPECT_EQ(TemGatilho("SG$" + p.Nome), !semDiario && !semChave) << p.Nome;
      EXPECT_EQ(TemGatilho("SB$" + p.Nome), semChave) << p.Nome;
    }
    for (const auto& t : PrimeirosValores(
             Motor, "select trim(RDB$RELATION_NAME) from RDB$RELATIONS where "
                    "coalesce(RDB$SYSTEM_FLAG, 0) = 0 and RDB$VIEW_BLR is null and "
                    "RDB$RELATION_NAME not starting with 'SYNC_LOCAL_'"))
      if (IndicePolitica(t) < 0) EXPECT_TRUE(TemGatilho("SB$" + t)) << t;
  }
};

TEST(CopiaDaLoja, VendaNoCaixaArmado) {
  TCopiaDaLoja copia(false);
  auto& m = copia.Motor;
  // The store's own triggers to switch, without the change log, the load
  // triggers and the server-only ones.
  for (const char* n : {"VENDAS_DETALHE_BI", "VENDAS_MASTER_CAIXA", "PRODUTO_PRECO", "MESAS_TOMADA"})
    EXPECT_NE(std::find(copia.Gatilhos.begin(), copia.Gatilhos.end(), n), copia.Gatilhos.end()) << n;
  for (const auto& n : copia.Gatilhos) EXPECT_FALSE(GatilhoFicaDesligado(n)) << n;
  EXPECT_EQ(std::find(copia.Gatilhos.begin(), copia.Gatilhos.end(), "CONTAS_CAIXA_PRESO"),
            copia.Gatilhos.end());
  copia.ConferirGatilhos();
  EXPECT_FALSE(copia.TemGatilho("SB$VW_VENDAS_DIA"));

  const int64_t g = std::stoll(PrimeiroValor(m, "select gen_id(GEN_LOTE_CAIXA, 0) from rdb$database"));
  GuardarLotes(m, g + 3, g + 1);
  // The demo store leaves its last sales in progress in the open lot.
  const std::string emAndamento = PrimeiroValor(
      m, "select count(*) from VENDAS_MASTER where SITUACAO = 'X' and CODIGO < 2000000000 and "
         "coalesce(TIPO, 'V') in ('V', 'P') and coalesce(FK_MESA, 0) = 0");
  EXPECT_NE(emAndamento, "0");
  EXPECT_EQ(std::to_string(Armar(m, "pedido do programa", "")), emAndamento);
  EXPECT_EQ(PrimeiroValor(m, "select count(*) from VENDAS_MASTER where SITUACAO = 'X' and CODIGO "
                             "< 2000000000 and coalesce(TIPO, 'V') in ('V', 'P') and "
                             "coalesce(FK_MESA, 0) = 0"),
            "0");
  EXPECT_FALSE(LoteForaDaReserva(m));

  fb::TConexao sessao;
  sessao.Conectar(copia.Banco.Parametros());
  loja::TPdv pdv(sessao, "CAIXA03");
  EXPECT_EQ(pdv.AbrirCaixa(3), g + 1);
  loja::TPedidoVenda pedido;
  pedido.Itens = {{1, 2}, {2, 1}, {3, 1}, {4, 1}, {5, 3}};
  const auto venda = pdv.Vender(pedido);
  EXPECT_GE(venda.Venda, InicioDaFaixa(1));

  // Two transactions, in commit order, with the sale's rows.
  EXPECT_EQ(PrimeirosValores(m, "select SEQ from SYNC_LOCAL_TX order by ID"), (V{"1", "2"}));
  std::map<std::string, int> porTabela;
  for (const auto& l : PrimeirosValores(
           m, "select l.TABELA || ':' || l.OPERACAO from SYNC_LOCAL_LINHA l join SYNC_LOCAL_TX t "
              "on t.ID = l.TX_ID where t.SEQ = 2"))
    ++porTabela[l];
  EXPECT_EQ(porTabela["VENDAS_MASTER:I"], 1);
  EXPECT_EQ(porTabela["VENDAS_DETALHE:I"], 5);
  EXPECT_EQ(porTabela["VENDAS_FPG:I"], 1);
  EXPECT_EQ(porTabela["PRODUTO:U"], 5);
  EXPECT_EQ(PrimeirosValores(m, "select s.CHAVE || ':' || s.DELTA from SYNC_LOCAL_SOMA s join "
                                "SYNC_LOCAL_TX t on t.ID = s.TX_ID where t.SEQ = 2 and s.COLUNA "
                                "= 'QTD_ATUAL' order by cast(s.CHAVE as integer)"),
            (V{"1:-2.000000", "2:-1.000000", "3:-1.000000", "4:-1.000000", "5:-3.000000"}));
  // The cash register's opening keeps the values it had before.
  EXPECT_EQ(PrimeirosValores(m, "select a.COLUNA || '=' || coalesce(a.VALOR, '<null>') from "
                                "SYNC_LOCAL_ANTES a join SYNC_LOCAL_TX t on t.ID = a.TX_ID where "
                                "t.SEQ = 1 and a.TABELA = 'CONTAS' order by a.ID"),
            (V{"SITUACAO=F", "LOTE=<null>", "ID_USUARIO=<null>", "DATA_ABERTURA=<null>",
               "VALOR_FECHAMENTO=<null>", "NOME_COMPUTER=<null>"}));
  const auto lotes = LotesEmUso(m);
  ASSERT_FALSE(lotes.empty());
  EXPECT_EQ(lotes.back().Lote, g + 1);
  EXPECT_EQ(lotes.back().Vendas, 1);
  EXPECT_EQ(PorSubir(m), 2);

  // A read-only session of the point of sale is refused.
  fb::TConexao consulta;
  consulta.Conectar(copia.Banco.Parametros());
  loja::TPdv leitor(consulta, "CAIXA03");
  leitor.MarcarConsulta();
  try {
    leitor.Vender(pedido);
    ADD_FAILURE() << "venda gravada numa sessao de consulta";
  } catch (const fb::EFirebird& e) {
    EXPECT_NE(e.Mensagem().find("Sem o servidor este computador so consulta: gravar, so com o "
                                "servidor de volta"),
              std::string::npos)
        << e.Mensagem();
  }
  EXPECT_EQ(PorSubir(m), 2);
}

TEST(CopiaDaLoja, RetaguardaArmada) {
  TCopiaDaLoja copia(true);
  auto& m = copia.Motor;
  copia.ConferirGatilhos();
  EXPECT_TRUE(copia.TemGatilho("SB$XMLPRODUTO"));  // dlUltimo without key
  GuardarReserva(m, "MARCA", 1000, 991);
  EXPECT_EQ(Armar(m, "pedido do programa", ""), 0);
  fb::TConexao sessao;
  sessao.Conectar(copia.Banco.Parametros());
  loja::TPdv pdv(sessao, "RETAGUARDA01");
  EXPECT_EQ(pdv.CadastrarMarca("Nova"), 991);
  EXPECT_EQ(CodigosLivres(m, "MARCA"), 9);
  EXPECT_EQ(PrimeirosValores(m, "select TABELA || ':' || CHAVE || ':' || OPERACAO from "
                                "SYNC_LOCAL_LINHA order by ID"),
            V{"MARCA:991:I"});
  sessao.ExecutarDireto("update PRODUTO set PR_VENDA = PR_VENDA + 1, QTD_ATUAL = QTD_ATUAL + 2 "
                        "where CODIGO = 1");
  // The store's price trigger, switched on by the arming, moves two more
  // columns of the price group: each keeps its value from before.
  EXPECT_EQ(PrimeirosValores(m, "select COLUNA from SYNC_LOCAL_ANTES where TABELA = 'PRODUTO' "
                                "order by ID"),
            (V{"PR_VENDA", "PR_VENDA_ANTERIOR", "DATA_PRECO"}));
  EXPECT_EQ(PrimeirosValores(m, "select COLUNA || ':' || DELTA from SYNC_LOCAL_SOMA"),
            V{"QTD_ATUAL:2.000000"});
}

}  // namespace
}  // namespace corvane
