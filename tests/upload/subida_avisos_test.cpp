// Warnings for a manager: what the sum of the cash registers did to stock,
// debt and credit on the server, which no single register could see.
#include "subida_fixture.h"

#include "support/texto.h"

namespace corvane::teste_subida {
namespace {

class AvisoAoGerente : public Subida {
 protected:
  // Runs a statement on the server and in the copy alike (not journaled).
  static void NosDois(const std::string& aSql) {
    Rodar(*FOlhar, aSql);
    Rodar(*FMotor, aSql);
  }
  static std::string Aviso(const std::string& aReferencia) {
    return Um(*FOlhar, "select count(*) || '|' || coalesce(max(DETALHE), '<null>') from SYNC_PENDENCIA where TIPO = 'L' and NO_ID = '" +
                           std::string(kNo) + "' and REFERENCIA = '" + aReferencia + "'");
  }
};

TEST_F(AvisoAoGerente, EstoqueQueDoisCaixasVenderam) {
  // Product 21 belongs to the company that blocks negative stock; 22 to one
  // that does not.
  NosDois("update PRODUTO set EMPRESA = 2, QTD_ATUAL = 1, DESCRICAO = 'Pao de queijo' where CODIGO = 21");
  NosDois("update PRODUTO set EMPRESA = 1, QTD_ATUAL = 1 where CODIGO = 22");
  loja::TPedidoVenda pedido;
  pedido.Itens = {{21, 1}, {22, 1}};
  FPdv->Vender(pedido);
  // Another register sold the same units meanwhile.
  Rodar(*FOlhar, "update PRODUTO set QTD_ATUAL = 0 where CODIGO in (21, 22)");
  std::string d;
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  EXPECT_EQ(Aviso("ESTOQUE 21"),
            "1|Estoque negativo depois da venda deste caixa: Pao de queijo (produto 21) ficou com -1 no servidor; tinha "
            "0 antes desta venda. Outro caixa vendeu a mesma unidade antes de as vendas se cruzarem: confira o estoque "
            "do produto.");
  EXPECT_EQ(Aviso("ESTOQUE 22"), "0|<null>");
  EXPECT_EQ(ContarNoLog({"[AVISO]", "| aviso para o gerente |", "(produto 21) ficou com -1"}), 1);

  // A later sale refreshes the open warning instead of adding one.
  pedido.Itens = {{21, 2.5}};
  FPdv->Vender(pedido);
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  EXPECT_EQ(Aviso("ESTOQUE 21").substr(0, 2), "1|");
  EXPECT_NE(Aviso("ESTOQUE 21").find("ficou com " + NumeroRegional(-3.5, 0, 3) + " no servidor; tinha -1 antes desta venda"),
            std::string::npos)
      << Aviso("ESTOQUE 21");
}

// A sale of more products than one question to the server holds: every
// product past zero is warned, in the first question and in the last.
TEST_F(AvisoAoGerente, EstoqueDeUmaVendaComMuitosProdutos) {
  NosDois("update PRODUTO set EMPRESA = 2, QTD_ATUAL = 1 where CODIGO between 30 and 49");
  loja::TPedidoVenda pedido;
  for (int codigo = 30; codigo <= 49; ++codigo) pedido.Itens.push_back({codigo, 1});
  FPdv->Vender(pedido);
  Rodar(*FOlhar, "update PRODUTO set QTD_ATUAL = 0 where CODIGO between 30 and 49");
  std::string d;
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  for (int codigo = 30; codigo <= 49; ++codigo)
    EXPECT_EQ(Aviso("ESTOQUE " + std::to_string(codigo)).substr(0, 2), "1|") << codigo;
}

TEST_F(AvisoAoGerente, FiadoAcimaDoLimiteSoPeloQueOutrosSomaram) {
  NosDois("insert into PESSOA (CODIGO, RAZAO, LIMITE) values (9001, 'Maria do Fiado', 100)");
  NosDois("insert into PESSOA (CODIGO, RAZAO, LIMITE) values (9002, 'Joao Sozinho', 1)");
  loja::TPedidoVenda pedido;
  pedido.Itens = {{1, 1}};
  pedido.Forma = 5;
  std::string d;

  // This register alone pushed the customer past the limit: it saw it.
  pedido.Cliente = 9002;
  FPdv->Vender(pedido);
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  EXPECT_EQ(Aviso("LIMITE 9002"), "0|<null>");

  // Another computer sold 500 on the account meanwhile.
  Rodar(*FOlhar, "insert into CRECEBER (CODIGO, FKCLIENTE, FKEMPRESA, SITUACAO, VALOR, VL_RESTANTE, DOC, PARCELA) values "
                 "(1990001, 9001, 1, 'A', 500, 500, 'OUTRO-1', 1)");
  pedido.Cliente = 9001;
  FPdv->Vender(pedido);
  const std::string naCopia = Um(*FCaixa, "select sum(VL_RESTANTE) from CRECEBER where FKCLIENTE = 9001");
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  const std::string aviso = Aviso("LIMITE 9001");
  EXPECT_EQ(aviso.rfind("1|Fiado acima do limite somando os caixas: Maria do Fiado (cliente 9001) deve R$ 5", 0), 0u)
      << aviso;
  EXPECT_NE(aviso.find("no servidor, com limite de R$ " + NumeroRegional(100, 2, 2) + ". Sem o servidor, este caixa via R$ "),
            std::string::npos)
      << aviso;
  EXPECT_FALSE(naCopia.empty());

  // The company's default customer is never warned about.
  Rodar(*FOlhar, "insert into CRECEBER (CODIGO, FKCLIENTE, FKEMPRESA, SITUACAO, VALOR, VL_RESTANTE, DOC, PARCELA) values "
                 "(1989999, 1, 1, 'A', 100000, 100000, 'OUTRO-2', 1)");
  pedido.Cliente = 1;
  FPdv->Vender(pedido);
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  EXPECT_EQ(Aviso("LIMITE 1"), "0|<null>");
}

TEST_F(AvisoAoGerente, CreditoUsadoEmDoisCaixas) {
  NosDois("insert into PESSOA (CODIGO, RAZAO) values (9003, 'Ana Credito')");
  NosDois("insert into CLIENTE_CREDITO (CODIGO, FK_CLIENTE, FKEMPRESA, TIPO, VALOR) values (990010, 9003, 1, 'G', 40)");
  const int64_t uso = ProximoLocal("CLIENTE_CREDITO", 9);
  NoCaixa(*FCaixa, {"insert into CLIENTE_CREDITO (CODIGO, FK_CLIENTE, FKEMPRESA, TIPO, VALOR) values (" +
                    std::to_string(uso) + ", 9003, 1, 'U', 30)"});
  Rodar(*FOlhar, "insert into CLIENTE_CREDITO (CODIGO, FK_CLIENTE, FKEMPRESA, TIPO, VALOR) values (990011, 9003, 1, 'U', "
                 "30)");
  std::string d;
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  EXPECT_EQ(Aviso("CREDITO 9003"),
            "1|Crédito do cliente usado em mais de um caixa: Ana Credito (cliente 9003) ficou com -R$ " +
                NumeroRegional(20, 2, 2) + " de crédito no servidor. Sem o servidor, este caixa via R$ " +
                NumeroRegional(10, 2, 2) + ".");
}

}  // namespace
}  // namespace corvane::teste_subida
