/*
 * Pins the fixed rule tables of the two profiles and tries the helpers that read them.
 * AdotarPolitica copies one profile's table into the global TabelasLocais, and the lookups by
 * table name or by code answer from that copy, so their results depend on which profile was
 * adopted last. The other helpers work from their arguments alone: they search comma-framed lists,
 * pick a table out of a reference list, decide which columns can be kept and build the queries for
 * a table's greatest code.
 */
#include "copy/politica.h"

#include <gtest/gtest.h>

#include <set>

namespace corvane {
namespace {

// The adopted profile is process-wide state, so it goes back to CAIXA before and after each test;
// TearDown runs even when an ASSERT ended the body early.
class Politica : public ::testing::Test {
 protected:
  void SetUp() override { AdotarPolitica(false); }
  void TearDown() override { AdotarPolitica(false); }
};

TEST_F(Politica, TabelasComoFixadas) {
  // The sizes are fatal checks because the fixed indexes used further down, such as 32 and 14,
  // must exist before they are read.
  ASSERT_EQ(PoliticaCaixa.size(), 44u);
  ASSERT_EQ(PoliticaRetaguarda.size(), 38u);
  ASSERT_EQ(Reservaveis.size(), 15u);
  EXPECT_EQ(PoliticaCaixa.front().Nome, "VENDAS_MASTER");
  EXPECT_EQ(PoliticaCaixa.back().Nome, "SYNC_NO");
  EXPECT_EQ(PoliticaRetaguarda.front().Nome, "ORCAMENTO");
  EXPECT_EQ(PoliticaRetaguarda.back().Nome, "XML_DUPLICATA");
  // Every range is used by at most one table of a profile.
  for (const auto* pol : {&PoliticaCaixa, &PoliticaRetaguarda}) {
    // Made anew for each profile: the same range may serve one table in CAIXA and a different one
    // in RETAGUARDA.
    std::set<int32_t> faixas;
    for (const auto& t : *pol) {
      EXPECT_GE(t.Faixa, 0);
      EXPECT_LE(t.Faixa, kFaixas);
      // Range 0 means the table has none, so rows may share it; in RETAGUARDA 37 of the 38 rows
      // do.
      if (t.Faixa > 0) {
        EXPECT_TRUE(faixas.insert(t.Faixa).second) << t.Nome;
      }
      if (t.ChaveServidor == csGerador) {
        EXPECT_FALSE(t.Gerador.empty()) << t.Nome;
      }
    }
  }
  const auto& vm = PoliticaCaixa[0];
  EXPECT_EQ(vm.Destino, dlSobe);
  EXPECT_EQ(vm.Faixa, 1);
  EXPECT_EQ(vm.ChaveServidor, csNumerador);
  // The list opens and closes with a comma, the framing NaLista needs to match whole names.
  EXPECT_EQ(vm.Referencias, ",FK_NFE=NFE_MASTER,");
  EXPECT_EQ(vm.Filhos, ",VENDAS_DETALHE.FKVENDA,VENDAS_FPG.VENDAS_MASTER,");
  const auto& contas = PoliticaCaixa[32];
  EXPECT_EQ(contas.Nome, "CONTAS");
  EXPECT_EQ(contas.Destino, dlToma);
  EXPECT_EQ(contas.Colunas, ",SITUACAO,LOTE,ID_USUARIO,DATA_ABERTURA,VALOR_FECHAMENTO,NOME_COMPUTER,");
  EXPECT_EQ(contas.Confere, ",SITUACAO,LOTE,ID_USUARIO,");
  const auto& caixa = PoliticaCaixa[5];
  EXPECT_EQ(caixa.Referencias,
            ",FKVENDA=VENDAS_MASTER,FKRECEBER=CRECEBER,FK_PAI=CAIXA,RESUMO_CAIXA=RESUMO_CAIXA,");
  EXPECT_EQ(caixa.Textos, ",DOC,HISTORICO,");
  const auto& produto = PoliticaRetaguarda[2];
  EXPECT_EQ(produto.Nome, "PRODUTO");
  EXPECT_EQ(produto.Soma, ",QTD_ATUAL,QTD_FISCAL,ESTOQUE_AVARIADO,E_MEDIO,");
  EXPECT_TRUE(produto.ProibeApagar);
  // Bars part the groups and commas the columns inside them; the adjacent literals join into two
  // groups, the second starting at PRECO_PROMO_VAREJO.
  EXPECT_EQ(produto.Grupos,
            "|PR_CUSTO,PERC_CUSTO,PR_CUSTO2,MARGEM,PR_VENDA,PR_CUSTO_ANTERIOR,PR_VENDA_ANTERIOR,"
            "ULT_COMPRA,ULT_COMPRA_ANTERIOR,DT_ULT_COMP,DATA_PRECO|PRECO_PROMO_VAREJO,"
            "PRECO_PROMO_ATACADO,INICIO_PROMOCAO,FIM_PROMOCAO,QTD_ATACADO|");
  int grupos = 0, proibe = 0;
  for (const auto& t : PoliticaRetaguarda) {
    grupos += !t.Grupos.empty();
    proibe += t.ProibeApagar;
  }
  EXPECT_EQ(grupos, 1);
  EXPECT_EQ(proibe, 2);
  EXPECT_EQ(Reservaveis[0].Gerador, "GEN_ORCAMENTO_ID");
  EXPECT_EQ(Reservaveis[9].Campo, "ID");
  EXPECT_EQ(Reservaveis[12].Coisa, "lançamento de caixa");
  EXPECT_EQ(Reservaveis[14].Bloco, 10);
  EXPECT_EQ(Reservaveis[14].Minimo, 3);
}

TEST_F(Politica, PerfilEPapel) {
  struct {
    const char* Papel;
    bool Retaguarda;
  } casos[] = {{"Q", true}, {" q ", true}, {"C", false}, {"", false}, {"QQ", false}, {"X", false}};
  for (const auto& c : casos) EXPECT_EQ(PapelDeRetaguarda(c.Papel), c.Retaguarda) << c.Papel;
  EXPECT_EQ(NomeDoPerfil(true), "RETAGUARDA");
  EXPECT_EQ(NomeDoPerfil(false), "CAIXA");
  EXPECT_FALSE(EmPerfilRetaguarda());
  EXPECT_EQ(TabelasLocais.size(), PoliticaCaixa.size());
  AdotarPolitica(true);
  EXPECT_TRUE(EmPerfilRetaguarda());
  EXPECT_EQ(TabelasLocais.size(), PoliticaRetaguarda.size());
  TabelasLocais[0].Nome = "MUDADA";  // the array in force is a copy
  EXPECT_EQ(PoliticaRetaguarda[0].Nome, "ORCAMENTO");
}

TEST_F(Politica, Indices) {
  EXPECT_EQ(IndicePolitica("vendas_master"), 0);
  EXPECT_EQ(IndicePolitica("VENDAS"), -1);
  // The index belongs to the table in force, here CAIXA; the same PRODUTO sits at 2 in RETAGUARDA.
  EXPECT_EQ(IndicePolitica("PRODUTO"), 25);
  // Table and field must match the same row: COMPRA is reserved by ID, so asking for its CODIGO
  // gives -1.
  EXPECT_EQ(IndiceReservavel(" compra ", "id"), 9);
  EXPECT_EQ(IndiceReservavel("COMPRA", "CODIGO"), -1);
  EXPECT_EQ(IndiceReservavel("VENDAS_MASTER", "CODIGO"), -1);
}

TEST_F(Politica, Faixas) {
  // Each range holds 5,000,000 codes: range n starts at 2,000,000,000 + (n - 1) * 5,000,000, so
  // range 29 starts 28 * 5,000,000 = 140,000,000 above the first.
  EXPECT_EQ(InicioDaFaixa(1), 2000000000);
  EXPECT_EQ(FimDaFaixa(1), 2004999999);
  EXPECT_EQ(InicioDaFaixa(29), 2140000000);
  EXPECT_EQ(FimDaFaixa(29), 2144999999);
  // A 30th range would end at 2,149,999,999, beyond the 2,147,483,647 that a 32-bit code can hold.
  EXPECT_LE(FimDaFaixa(29), INT32_MAX);
  struct {
    int64_t Codigo;
    bool Retaguarda;
    const char* Tabela;  // nullptr: no row
    // Depends on the code alone, not on a table owning its range: 2000000000 stays local in
    // RETAGUARDA, where no table has range 1.
    bool Local;
  } casos[] = {
      {1999999999, false, nullptr, false},
      {2000000000, false, "VENDAS_MASTER", true},
      {2004999999, false, "VENDAS_MASTER", true},
      {2005000000, false, "VENDAS_DETALHE", true},
      {2080000000, false, "RESUMO_CAIXA", true},   // range 17 although dlSoLocal
      {2144999999, false, nullptr, true},          // range 29 has no table
      {2145000000, false, nullptr, false},
      {-5, false, nullptr, false},
      {INT64_MAX, false, nullptr, false},
      {2000000000, true, nullptr, true},           // only MENSAGEM_ZAP has a range
      {2085000000, true, "MENSAGEM_ZAP", true},
      {2089999999, true, "MENSAGEM_ZAP", true},
  };
  for (const auto& c : casos) {
    AdotarPolitica(c.Retaguarda);
    const int32_t i = PoliticaDoCodigo(c.Codigo);
    if (c.Tabela == nullptr)
      EXPECT_EQ(i, -1) << c.Codigo;
    else {
      // Fatal, since -1 turned into size_t would index far outside the array.
      ASSERT_GE(i, 0) << c.Codigo;
      EXPECT_EQ(TabelasLocais[size_t(i)].Nome, c.Tabela) << c.Codigo;
    }
    EXPECT_EQ(CodigoLocal(c.Codigo), c.Local) << c.Codigo;
  }
  AdotarPolitica(true);
  int comFaixa = 0;
  for (const auto& t : TabelasLocais) comFaixa += t.Faixa > 0;
  EXPECT_EQ(comFaixa, 1);
}

// A name matches only between two commas and without regard to case, so QTD is not found inside
// QTD_ATUAL, nor in a list that lacks the framing commas.
TEST_F(Politica, NaLista) {
  struct {
    const char* Lista;
    const char* Nome;
    bool Acha;
  } casos[] = {
      {",QTD_ATUAL,QTD_FISCAL,", "qtd_fiscal", true}, {",QTD_ATUAL,QTD_FISCAL,", "QTD_ATUAL", true},
      {",QTD_ATUAL,", "QTD", false},                  {",QTD_ATUAL,", "ATUAL", false},
      {"", "QTD", false},                              {",qtd,", "QTD", true},
      {"QTD", "QTD", false},
  };
  for (const auto& c : casos) EXPECT_EQ(NaLista(c.Lista, c.Nome), c.Acha) << c.Lista << " " << c.Nome;
}

TEST_F(Politica, ColunaGuardavel) {
  struct {
    // ONLINE is refused in either letter case by its name: type 8 passes for CODIGO but not for
    // it.
    const char* Nome;
    int16_t Tipo;
    // Counts for types 14 and 37: type 37 passes at 250 and fails at 251 and at 0, while a type
    // such as 8 passes with 0.
    int32_t Tamanho;
    bool Guarda;
  } casos[] = {
      {"ONLINE", 8, 0, false}, {"online", 37, 10, false}, {"CODIGO", 8, 0, true},
      {"A", 7, 0, true},       {"A", 12, 0, true},        {"A", 13, 0, true},
      {"A", 16, 0, true},      {"A", 23, 0, true},        {"A", 35, 0, true},
      {"A", 37, 250, true},    {"A", 37, 251, false},     {"A", 37, 0, false},
      {"A", 14, 1, true},      {"A", 14, 300, false},     {"A", 27, 0, false},
      {"A", 10, 0, false},     {"A", 261, 0, false},      {"A", 29, 0, false},
  };
  for (const auto& c : casos)
    EXPECT_EQ(ColunaGuardavel(c.Nome, c.Tipo, c.Tamanho), c.Guarda)
        << c.Nome << " " << c.Tipo << " " << c.Tamanho;
}

TEST_F(Politica, TabelaReferida) {
  const char* refs = ",FKVENDA=VENDAS_MASTER,FK_FPG=VENDAS_FPG,";
  EXPECT_EQ(TabelaReferida(refs, "fk_fpg"), "VENDAS_FPG");
  EXPECT_EQ(TabelaReferida(refs, "FKVENDA"), "VENDAS_MASTER");
  // VENDA ends the key FKVENDA and FK begins both keys, yet neither is a whole key, so the answer
  // is empty.
  EXPECT_EQ(TabelaReferida(refs, "VENDA"), "");
  EXPECT_EQ(TabelaReferida(refs, "FK"), "");
  EXPECT_EQ(TabelaReferida(",A=Tabela_x", "a"), "Tabela_x");  // not upper-cased, to the end
  EXPECT_EQ(TabelaReferida("", "A"), "");
}

TEST_F(Politica, TextosDoMaiorCodigo) {
  // The table's own maximum stops below 2,000,000,000, where the local ranges begin, so a local
  // code cannot pass for the greatest; the union adds the ends of reserved blocks. The quoted name
  // keeps its case while the literal is upper-cased.
  EXPECT_EQ(SqlDoMaiorComReserva("compra", "ID"),
            "select max(M) as MAIOR from (select max(\"ID\") as M from \"compra\" where \"ID\" < "
            "2000000000 union all select max(FIM) from SYNC_RESERVA where TABELA = 'COMPRA')");
  EXPECT_EQ(SqlDoMaior("MARCA", "CODIGO"), "select max(\"CODIGO\") from \"MARCA\"");
  // Names with quotes stay inside their quotes.
  EXPECT_EQ(SqlDoMaior("A\"B", "C'D"), "select max(\"C'D\") from \"A\"\"B\"");
  EXPECT_NE(SqlDoMaiorComReserva("O'X", "C").find("TABELA = 'O''X')"), std::string::npos);
}

}  // namespace
}  // namespace corvane
