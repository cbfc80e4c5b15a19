// The reader of a table's columns and key, against a real database (UTF8 by
// default, so a text's bytes are four times its characters).
#include "copy/colunas.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fb/conexao.h"
#include "fb/transacao.h"
#include "support/ambiente_fb.h"

namespace corvane {
namespace {

using V = std::vector<std::string>;

// One column as "NOME|tipo|caracteres|bytes|obrigatoria".
V Descritas(const std::vector<TColuna>& aColunas) {
  V r;
  for (const auto& c : aColunas)
    r.push_back(c.Nome + "|" + std::to_string(c.Tipo) + "|" + std::to_string(c.Tamanho) + "|" +
                std::to_string(c.Bytes) + "|" + (c.Obrigatoria ? "1" : "0"));
  return r;
}

class Colunas : public ::testing::Test {
 protected:
  void SetUp() override {
    Banco = teste::BancoDeTeste();
    C.Conectar(Banco.Parametros());
    for (const char* sql : {
             "CREATE DOMAIN D_SIM_NAO CHAR(1) NOT NULL",
             // The key's order is not the fields' order.
             "CREATE TABLE ITEM_LOJA (EMPRESA SMALLINT NOT NULL, CODIGO BIGINT NOT NULL, "
             "DESCRICAO VARCHAR(60), UNIDADE CHAR(2), REFERENCIA VARCHAR(10) CHARACTER SET NONE, "
             "PRECO NUMERIC(15,2), QTD INTEGER, OBS BLOB SUB_TYPE TEXT, ATIVO D_SIM_NAO, "
             "DOBRO COMPUTED BY (PRECO * 2), CONSTRAINT PK_ITEM_LOJA PRIMARY KEY (CODIGO, EMPRESA))",
             "CREATE TABLE SEM_CHAVE (CODIGO INTEGER, NOME VARCHAR(5))",
         })
      C.ExecutarDireto(sql);
  }

  ferramentas::TBancoTemporario Banco;  // dropped after C lets go of it
  fb::TConexao C;
};

TEST_F(Colunas, TiposTamanhosEObrigatoriasNaOrdemDosCampos) {
  const V esperadas = {
      "EMPRESA|7|0|2|1",       "CODIGO|16|0|8|1",      "DESCRICAO|37|60|240|0",
      "UNIDADE|14|2|8|0",      "REFERENCIA|37|10|10|0", "PRECO|16|0|8|0",
      "QTD|8|0|4|0",           "OBS|261|0|8|0",         "ATIVO|14|1|4|1",
  };
  EXPECT_EQ(Descritas(ColunasDaTabela(C, "ITEM_LOJA")), esperadas);
  // Inside the caller's transaction the answer is the same.
  fb::TTransacao tr(C);
  tr.Iniciar();
  EXPECT_EQ(Descritas(ColunasDaTabela(C, "ITEM_LOJA", &tr)), esperadas);
  EXPECT_EQ(ChavePrimaria(C, "ITEM_LOJA", &tr), (V{"CODIGO", "EMPRESA"}));
  tr.Commit();
}

TEST_F(Colunas, ChaveNaOrdemDaChave) {
  EXPECT_EQ(ChavePrimaria(C, "ITEM_LOJA"), (V{"CODIGO", "EMPRESA"}));
  EXPECT_TRUE(ChavePrimaria(C, "SEM_CHAVE").empty());
  EXPECT_EQ(Descritas(ColunasDaTabela(C, "SEM_CHAVE")), (V{"CODIGO|8|0|4|0", "NOME|37|5|20|0"}));
}

TEST_F(Colunas, TabelaQueNaoExisteNaoTemColunaNemChave) {
  EXPECT_TRUE(ColunasDaTabela(C, "NAO_EXISTE").empty());
  EXPECT_TRUE(ChavePrimaria(C, "NAO_EXISTE").empty());
  // Names are the catalogue's: exact, upper case for unquoted ones.
  EXPECT_TRUE(ColunasDaTabela(C, "item_loja").empty());
}

TEST_F(Colunas, InteirosDosCodigos) {
  const auto colunas = ColunasDaTabela(C, "ITEM_LOJA");
  V inteiras;
  for (const auto& c : colunas)
    if (TipoInteiro(c.Tipo)) inteiras.push_back(c.Nome);
  // NUMERIC(15,2) is kept in a bigint: the type code alone counts it.
  EXPECT_EQ(inteiras, (V{"EMPRESA", "CODIGO", "PRECO", "QTD"}));
  EXPECT_TRUE(TemColuna(colunas, "codigo"));
  EXPECT_FALSE(TemColuna(colunas, "DOBRO"));  // computed: not stored
}

}  // namespace
}  // namespace corvane
