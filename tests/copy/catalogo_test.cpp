/*
 * Pins down the list of tables to copy in its two forms: the constant CatalogoBase, and the list
 * that CatalogoDeRetaguarda derives from it. The content tests read rows directly through Linha,
 * while the lookup tests ask by name and get their answer from whichever catalogue AdotarCatalogo
 * last put in force. That choice is shared by the whole program, not held by an object, so the
 * fixture sets it on both sides of a test. Sizes and positions are literal numbers here, so adding
 * or moving a table means updating them as well.
 */
#include "copy/catalogo.h"

#include <gtest/gtest.h>

#include <set>

#include "copy/politica.h"

namespace corvane {
namespace {

// Each test starts from the CAIXA profile and leaves it in force again.
class Catalogo : public ::testing::Test {
 protected:
  void SetUp() override { AdotarCatalogo(false); }
  // Needed because a test may end with the other catalogue adopted, as IndiceDoRegistroPorPerfil
  // does, and a later test outside this fixture would inherit it.
  void TearDown() override { AdotarCatalogo(false); }
};

// Exact, case-sensitive search that gives the first match or null. The pointer leads into the
// vector passed in, so that vector must outlive it; this is why Retaguarda keeps its list in a
// local before searching it.
const TTabelaCopia* Linha(const std::vector<TTabelaCopia>& aTabelas, const std::string& aNome) {
  for (const auto& t : aTabelas)
    if (t.Nome == aNome) return &t;
  return nullptr;
}

TEST_F(Catalogo, BaseNaOrdemEComAsClasses) {
  // Stops the test on a wrong size, since the fixed indexes below would read past the end of a
  // shorter list.
  ASSERT_EQ(CatalogoBase.size(), 85u);
  EXPECT_EQ(CatalogoBase.front().Nome, "CONFIG");
  // Positions 50 and 51 are the border where ccRegra gives way to ccCadastro, so a table inserted
  // earlier shifts both names.
  EXPECT_EQ(CatalogoBase[50].Nome, "SYNC_SERIE_DONO");
  EXPECT_EQ(CatalogoBase[50].Classe, ccRegra);
  EXPECT_EQ(CatalogoBase[51].Nome, "PRODUTO");
  EXPECT_EQ(CatalogoBase[51].Classe, ccCadastro);
  EXPECT_EQ(CatalogoBase[74].Nome, "PESSOA_CONTA");
  EXPECT_EQ(CatalogoBase[74].Classe, ccSaldo);
  EXPECT_EQ(CatalogoBase[77].Nome, "PRE_VENDA_MASTER");
  EXPECT_EQ(CatalogoBase.back().Nome, "NFCE_MASTER");
  EXPECT_EQ(CatalogoBase.back().Classe, ccDocumento);
  std::set<std::string> nomes;
  // insert gives second = false for a name already seen. A repeated name would leave its later row
  // out of reach of a search by name, which stops at the first.
  for (const auto& t : CatalogoBase) EXPECT_TRUE(nomes.insert(t.Nome).second) << t.Nome;
}

struct CasoLinha {
  const char* Nome;
  TClasseCopia Classe;
  const char* Filtro;
  const char* Excluir;
  const char* Mestre;
  const char* ColunaMestre;
};

// A detail row names its master table and its own column that points there: VENDAS_DETALHE reaches
// VENDAS_MASTER through FKVENDA. In VENDAS_FPG that column has the same name as the master table,
// so the repeated text is intended.
TEST_F(Catalogo, LinhasComCamposDaBase) {
  const CasoLinha casos[] = {
      {"PRODUTO", ccCadastro, "", ",FOTO,", "", ""},
      {"PRE_VENDA_MASTER", ccDocumento, "SITUACAO = 'F'", "", "", ""},
      {"PRE_VENDA_DETALHE", ccDocumento, "SITUACAO = 'F'", "", "PRE_VENDA_MASTER", "FK_PREVENDA"},
      {"ORCAMENTO", ccDocumento, "SITUACAO = 'F'", ",FOTO,", "", ""},
      {"ORCAMENTO_ITEM", ccDocumento, "", "", "ORCAMENTO", "FK_ORCAMENTO"},
      {"VENDAS_MASTER", ccDocumento, "not (SITUACAO in ('C', 'F'))", "", "", ""},
      {"VENDAS_DETALHE", ccDocumento, "", ",FOTO,", "VENDAS_MASTER", "FKVENDA"},
      {"VENDAS_FPG", ccDocumento, "", "", "VENDAS_MASTER", "VENDAS_MASTER"},
      {"NFCE_MASTER", ccDocumento, "CODIGO < 0", "", "", ""},
      {"CONTAS", ccRegra, "", "", "", ""},
  };
  for (const auto& c : casos) {
    const TTabelaCopia* t = Linha(CatalogoBase, c.Nome);
    ASSERT_NE(t, nullptr) << c.Nome;
    EXPECT_EQ(t->Classe, c.Classe) << c.Nome;
    EXPECT_EQ(t->Filtro, c.Filtro) << c.Nome;
    EXPECT_EQ(t->Excluir, c.Excluir) << c.Nome;
    EXPECT_EQ(t->Mestre, c.Mestre) << c.Nome;
    EXPECT_EQ(t->ColunaMestre, c.ColunaMestre) << c.Nome;
    EXPECT_EQ(t->Registro, "") << c.Nome;
  }
  const TTabelaCopia* p = Linha(CatalogoBase, "PESSOA");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Filtro, "coalesce(CLI, 'N') = 'S'");
  // The whole text is compared, so the order of the names and the commas at both ends count too.
  EXPECT_EQ(p->Excluir,
            ",FOTO,SALARIO,BANCO,AGENCIA,GERENTE,FONE_GERENTE,PAI,MAE,DT_NASC,SEXO,ECIVIL,"
            "DT_ADMISSAO,DT_DEMISSAO,DASH_EMAIL,DASH_SENHA,DASH_PROPRIETARIO,NUM_USU,AUTORIZ1,"
            "AUTORIZ2,AUTORIZ3,");
}

TEST_F(Catalogo, SaldosComSintese) {
  struct {
    const char* Nome;
    const char* Cliente;
    const char* Colunas;
    const char* Inicio;
  } casos[] = {
      {"PESSOA_CONTA", "FKPESSOA", "FKPESSOA,DATA_EMISSAO,ENTRADA,SAIDA",
       "select FKPESSOA, D as DATA_EMISSAO, sum(case when ENTRADA > 0"},
      {"CLIENTE_CREDITO", "FK_CLIENTE", "FK_CLIENTE,TIPO,VALOR",
       "select FK_CLIENTE, case when S >= 0 then 'G' else 'U' end as TIPO"},
      {"CRECEBER", "FKCLIENTE", "FKCLIENTE,DTVENCIMENTO,SITUACAO,VL_RESTANTE,VALOR",
       "select FKCLIENTE, DTVENCIMENTO, SITUACAO, sum(VL_RESTANTE) as VL_RESTANTE"},
  };
  for (const auto& c : casos) {
    const TTabelaCopia* t = Linha(CatalogoBase, c.Nome);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->Classe, ccSaldo);
    EXPECT_EQ(t->ColunaCliente, c.Cliente);
    EXPECT_EQ(t->ColunasSintese, c.Colunas);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(t->Sintese.rfind(c.Inicio, 0), 0u) << t->Sintese;
    // Exactly one place for the extra conditions.
    const auto p = t->Sintese.find("{C}");
    // Must stop here when the mark is missing: npos + 1 wraps to 0, and the next search would
    // start over from the beginning.
    ASSERT_NE(p, std::string::npos);
    EXPECT_EQ(t->Sintese.find("{C}", p + 1), std::string::npos);
  }
}

// The derived list turns the sampled sales, order and balance rows into plain ccCadastro rows,
// dropping their filter, master and summary query while the sales and order rows keep their
// excluded columns. Its size is 85 - 1 + 69 = 153.
TEST_F(Catalogo, Retaguarda) {
  const auto r = CatalogoDeRetaguarda();
  ASSERT_EQ(r.size(), CatalogoBase.size() - 1 + CatalogoRetaguardaExtra.size());
  ASSERT_EQ(CatalogoRetaguardaExtra.size(), 69u);
  int nfce = 0;
  for (size_t i = 0; i < r.size(); ++i)
    if (r[i].Nome == "NFCE_MASTER") {
      ++nfce;
      EXPECT_EQ(r[i].Classe, ccCadastro);
      EXPECT_EQ(r[i].Excluir, ",XML,XML_CANCELAMENTO,");
      // Protects the r[i - 1] below, as i is unsigned and 0 - 1 would wrap.
      ASSERT_GT(i, 0u);
      EXPECT_EQ(r[i - 1].Nome, "VENDAS_COMPOSICAO");
    }
  EXPECT_EQ(nfce, 1);
  for (const char* n : {"VENDAS_MASTER", "VENDAS_DETALHE", "VENDAS_FPG", "PRE_VENDA_MASTER",
                        "PRE_VENDA_DETALHE", "ORCAMENTO", "ORCAMENTO_ITEM"}) {
    const TTabelaCopia* t = Linha(r, n);
    ASSERT_NE(t, nullptr) << n;
    EXPECT_EQ(t->Classe, ccCadastro) << n;
    EXPECT_EQ(t->Filtro, "") << n;
    EXPECT_EQ(t->Mestre, "") << n;
    EXPECT_EQ(t->ColunaMestre, "") << n;
    EXPECT_EQ(t->Excluir, Linha(CatalogoBase, n)->Excluir) << n;
  }
  for (const char* n : {"CRECEBER", "PESSOA_CONTA", "CLIENTE_CREDITO"}) {
    const TTabelaCopia* t = Linha(r, n);
    ASSERT_NE(t, nullptr) << n;
    EXPECT_EQ(t->Classe, ccCadastro) << n;
    EXPECT_EQ(t->Sintese, "") << n;
    EXPECT_EQ(t->ColunaCliente, "") << n;
    EXPECT_EQ(t->ColunasSintese, "") << n;
    // This mark becomes part of the name that IndiceDoRegistro accepts for the table.
    EXPECT_EQ(t->Registro, "#L") << n;
  }
  const TTabelaCopia* p = Linha(r, "PESSOA");
  EXPECT_EQ(p->Filtro, "");
  EXPECT_EQ(p->Excluir, ",FOTO,");
  EXPECT_EQ(Linha(r, "CRRECEBIMENTO_LOTE")->Excluir, ",DOCS,");
  EXPECT_EQ(Linha(r, "NFSE")->Excluir, ",XML_STRING,XML_CANC_STRING,XML_STRING_PROTOCOLO,");
  EXPECT_EQ(Linha(r, "PIX")->Excluir, "");
  EXPECT_EQ(r.back().Nome, "PIX");
  // The constant table itself never changes.
  EXPECT_EQ(Linha(CatalogoBase, "PESSOA")->Filtro, "coalesce(CLI, 'N') = 'S'");
}

TEST_F(Catalogo, IndiceEFiltroDaClasse) {
  // The lookup ignores case but wants the whole name, so VENDAS does not find VENDAS_MASTER. PIX
  // is missing at first because it belongs only to the list adopted further down.
  EXPECT_EQ(IndiceCatalogo("config"), 0);
  EXPECT_EQ(IndiceCatalogo("VENDAS"), -1);
  EXPECT_EQ(IndiceCatalogo("PIX"), -1);
  AdotarCatalogo(true);
  EXPECT_GE(IndiceCatalogo("pix"), 0);
  EXPECT_EQ(FiltroDaClasse(ccSaldo), "CODIGO < 0");
  EXPECT_EQ(FiltroDaClasse(ccDocumento), "CODIGO < 2000000000");
  EXPECT_EQ(FiltroDaClasse(ccRegra), "");
  EXPECT_EQ(FiltroDaClasse(ccCadastro), "");
}

// A row with a Registro mark answers only to its name plus the mark, and a row without one only to
// the bare name. CRECEBER is therefore found bare in one profile and as CRECEBER#L in the other,
// and neither form is accepted in both.
TEST_F(Catalogo, IndiceDoRegistroPorPerfil) {
  struct {
    bool Retaguarda;
    const char* Nome;
    bool Acha;
  } casos[] = {
      {false, "CRECEBER", true},    {false, "CRECEBER#L", false}, {false, "creceber#l", false},
      {false, "PRODUTO", true},     {false, "PRODUTO#L", false},   {false, "NADA", false},
      {false, "#L", false},         {true, "CRECEBER", false},    {true, "CRECEBER#L", true},
      {true, "pessoa_conta#l", true}, {true, "PRODUTO", true},    {true, "NADA#L", false},
  };
  for (const auto& c : casos) {
    AdotarCatalogo(c.Retaguarda);
    const int32_t i = IndiceDoRegistro(c.Nome);
    // Zero is a valid index, the one CONFIG has, so found means >= 0 and not > 0.
    EXPECT_EQ(i >= 0, c.Acha) << c.Nome << " retaguarda=" << c.Retaguarda;
  }
  AdotarCatalogo(true);
  EXPECT_EQ(IndiceDoRegistro("CRECEBER#L"), IndiceCatalogo("CRECEBER"));
}

}  // namespace
}  // namespace corvane
