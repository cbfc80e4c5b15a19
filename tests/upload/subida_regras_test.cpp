/*
 * Runs the upload's small rules on literal inputs, with no database, and compares what comes back
 * with values written out here. The rules cover which codes belong to a copy, how keys and column
 * lists are parsed and quoted, when a server error counts as the store's refusal, and how values
 * and documents read in messages. Codes inside free text need a lookup, so TClassificador stands
 * in for it: it answers from a fixed map and records what it was asked, which lets a test check
 * both the replaced text and the questions behind it.
 */
#include "upload/subida_regras.h"

#include <gtest/gtest.h>

#include <map>

#include "copy/politica.h"

namespace corvane {
namespace {

// The range is closed at 2000000000 and open at 2145000000; both edges are tried from each side,
// so an off-by-one at either end fails here.
TEST(SubidaRegras, FaixaDaCopia) {
  struct {
    int64_t Codigo;
    bool Na;
  } casos[] = {{-1, false}, {1999999999, false}, {2000000000, true}, {2144999999, true}, {2145000000, false}};
  for (const auto& c : casos) EXPECT_EQ(NaFaixaDaCopia(c.Codigo), c.Na) << c.Codigo;
}

// The whole text must be one signed 64-bit decimal. Both extremes pass, while one past the
// maximum, a lone sign, a space or any trailing character gives no value instead of a partial
// number.
TEST(SubidaRegras, ChaveNumerica) {
  EXPECT_EQ(ChaveNumerica("2000000001"), 2000000001);
  EXPECT_EQ(ChaveNumerica("-5"), -5);
  EXPECT_EQ(ChaveNumerica("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(ChaveNumerica("-9223372036854775808"), INT64_MIN);
  // The last text is a two-part key joined by the 0x1f separator. Its literal is split because a
  // hex escape takes as many hex digits as follow, so "\x1f2" in one piece would swallow the 2.
  for (const char* t : {"", "-", "12a", " 1", "1.0", "9223372036854775808",
                        "1\x1f"
                        "2"})
    EXPECT_FALSE(ChaveNumerica(t).has_value()) << t;
}

TEST(SubidaRegras, ChavesEListas) {
  // Placeholders are numbered by position from K0, and a quote inside a column name is doubled, so
  // an odd name cannot end the identifier early.
  EXPECT_EQ(CondicaoDaChave({"FKEMPRESA", "MODELO", "SE\"RIE"}),
            "\"FKEMPRESA\" = :K0 and \"MODELO\" = :K1 and \"SE\"\"RIE\" = :K2");
  // Lists come with commas at the ends and stray blanks: blanks are trimmed and empty pieces
  // dropped, so a list of commas alone is an empty list.
  EXPECT_EQ(SepararLista(",QTD_ATUAL, QTD_FISCAL ,,"), (std::vector<std::string>{"QTD_ATUAL", "QTD_FISCAL"}));
  EXPECT_TRUE(SepararLista(",,").empty());
  EXPECT_EQ(ChaveDoMapa("VENDAS_MASTER", 2000000001), "VENDAS_MASTER|2000000001");
}

TEST(SubidaRegras, RecusaDaLoja) {
  // LF and CRLF both become " / ", which keeps a server message of several lines on one line.
  EXPECT_EQ(TextoDaRecusa("EX_CAIXA_PRESO",
                          "exception 3\nEX_CAIXA_PRESO\r\no caixa do lote 7 esta fechado\n-At trigger 'X'"),
            "exception 3 / EX_CAIXA_PRESO / o caixa do lote 7 esta fechado / -At trigger 'X'");
  // The exception name is matched without regard to case, and the text keeps its own.
  EXPECT_EQ(TextoDaRecusa("ex_serie_obrigatoria", "exception 1\nex_serie_obrigatoria\nNFC-e sem serie"),
            "exception 1 / ex_serie_obrigatoria / NFC-e sem serie");
  EXPECT_EQ(TextoDaRecusa("", "violation of FOREIGN KEY constraint"), "");
  // The input has 720 characters, 20 before the run of x, and the result stops at 600.
  EXPECT_EQ(TextoDaRecusa("EX_DOCUMENTO_TOMADO", "EX_DOCUMENTO_TOMADO " + std::string(700, 'x')).size(), 600u);
}

// Only the exception the status names counts: a name in the text (a
// message, a constraint) refuses nothing, and neither does an exception of
// another program, nor a name that merely contains one of the store's.
TEST(SubidaRegras, RecusaPeloNomeDaExcecaoNaoPeloTexto) {
  struct {
    const char* Excecao;
    const char* Mensagem;
  } casos[] = {
      {"", "violation of FOREIGN KEY constraint \"EX_CAIXA_PRESO\" on table \"VENDAS\""},
      {"EX_OUTRA", "exception 9\nEX_OUTRA\no caixa: EX_SERIE_INDISPONIVEL"},
      {"EX_CAIXA_PRESO_2", "exception 5\nEX_CAIXA_PRESO_2\nparecido"},
  };
  for (const auto& c : casos) EXPECT_EQ(TextoDaRecusa(c.Excecao, c.Mensagem), "") << c.Excecao;
}

// Targets by copy code; the server code of a code known there is code - 1999995000.
struct TClassificador {
  std::map<int64_t, TAlvoReferencia> Alvos;
  std::vector<std::pair<std::string, int64_t>> Pedidos;
  // The returned function holds this object by pointer, so the classifier must outlive it. Pedidos
  // grows over calls until a test clears it.
  TClassificarCodigo Funcao() {
    return [this](const std::string& t, int64_t c, int64_t& s, std::string& m) {
      Pedidos.emplace_back(t, c);
      auto i = Alvos.find(c);
      const TAlvoReferencia a = i == Alvos.end() ? arDesconhecida : i->second;
      if (a == arNoServidor) s = c - 1999995000;
      if (a == arImpedida) m = "aponta para " + t + " " + std::to_string(c) + ", que foi apagada";
      return a;
    };
  }
};

TEST(SubidaRegras, CodigosNoTexto) {
  AdotarPolitica(false);
  TClassificador k;
  // 2000000005 is left out on purpose: the lookup then answers arDesconhecida, the case of a code
  // never made here.
  k.Alvos = {{2000000001, arNoServidor},
             {2030000007, arNoServidor},
             {2000000002, arNestaTransacao},
             {2000000003, arAdiante},
             {2000000009, arImpedida}};
  // One verdict covers the whole text. An impeded code leaves the text untouched, even a code that
  // could be replaced (2000000001 stays), while a code still ahead lets known ones change:
  // 2000000001 becomes 5001 beside it.
  struct {
    std::string Texto;
    TAlvoReferencia Alvo;
    std::string Novo;
  } casos[] = {
      {"Venda 2000000001 no crediario", arNoServidor, "Venda 5001 no crediario"},
      {"V2000000001", arNoServidor, "V5001"},
      {"2000000001/2030000007", arNoServidor, "5001/30005007"},
      // Glued to other digits, more than ten digits, outside the ranges.
      {"12000000001 20000000010 2000000001x", arNoServidor, "12000000001 20000000010 5001x"},
      {"CPF 1234567890 e 2145000000", arNoServidor, "CPF 1234567890 e 2145000000"},
      // Never made here: stays, and does not hide a code of this transaction.
      {"2000000005 e 2000000002", arNestaTransacao, "2000000005 e 2000000002"},
      {"2000000002 e 2000000003 e 2000000001", arAdiante, "2000000002 e 2000000003 e 5001"},
      {"2000000001 e 2000000009", arImpedida, "2000000001 e 2000000009"},
      {"", arNoServidor, ""},
  };
  for (const auto& c : casos) {
    const TTrocaNoTexto r = TrocarCodigosNoTexto(c.Texto, k.Funcao());
    EXPECT_EQ(r.Alvo, c.Alvo) << c.Texto;
    EXPECT_EQ(r.Texto, c.Novo) << c.Texto;
    if (c.Alvo == arImpedida) {
      EXPECT_EQ(r.Motivo, "aponta para VENDAS_MASTER 2000000009, que foi apagada");
    }
  }
  // Range 29 has no table: never asked about.
  k.Pedidos.clear();
  EXPECT_EQ(TrocarCodigosNoTexto("2144999999", k.Funcao()).Texto, "2144999999");
  EXPECT_TRUE(k.Pedidos.empty());
  // The table comes from the code's range.
  TrocarCodigosNoTexto("2005000001 2030000007", k.Funcao());
  EXPECT_EQ(k.Pedidos, (std::vector<std::pair<std::string, int64_t>>{{"VENDAS_DETALHE", 2005000001},
                                                                     {"CRECEBER", 2030000007}}));
}

TEST(SubidaRegras, ValoresDasImagens) {
  const TValorImagem nulo;
  EXPECT_TRUE(MesmoValor(nulo, nulo));
  // Null equals null but not the empty text; trailing blanks do not count, while leading blanks
  // and case do.
  EXPECT_FALSE(MesmoValor(nulo, TValorImagem("")));
  EXPECT_TRUE(MesmoValor(TValorImagem("A  "), TValorImagem("A")));
  EXPECT_FALSE(MesmoValor(TValorImagem(" A"), TValorImagem("A")));
  EXPECT_FALSE(MesmoValor(TValorImagem("a"), TValorImagem("A")));

  EXPECT_EQ(MostrarValor(nulo), "nulo");
  EXPECT_EQ(MostrarValor(TValorImagem("abc   ")), "abc");
  const std::string quarenta(40, 'x');
  EXPECT_EQ(MostrarValor(TValorImagem(quarenta)), quarenta);
  // Characters, not bytes: forty accented letters still fit.
  std::string acentos;
  for (int i = 0; i < 40; ++i) acentos += "ç";
  EXPECT_EQ(MostrarValor(TValorImagem(acentos)), acentos);
  // Forty-one characters are one too many: 37 stay and three dots bring the result back to 40.
  // Each ç takes two bytes in UTF-8, hence 37 * 2 in the substr.
  EXPECT_EQ(MostrarValor(TValorImagem(acentos + "ã")), acentos.substr(0, 37 * 2) + "...");
}

TEST(SubidaRegras, DiferencasEntreOQueOCaixaViuEOServidor) {
  // Differences follow the order of the columns, and four at most are written out. With six
  // differing columns, A to D are shown on both sides and the rest become "e mais 2 coluna(s)".
  const TImagem viu = {{"A", "1"}, {"B", std::nullopt}, {"C", "x"}, {"D", "4"}, {"E", "5"}, {"F", "6"}, {"G", "7"}};
  struct {
    TImagem La;
    std::string Texto;
  } casos[] = {
      {{{"A", "1 "}, {"B", std::nullopt}}, ""},
      // A column only one side holds is not compared.
      {{{"Z", "9"}}, ""},
      {{{"A", "2"}}, "lá: A=2; o caixa viu: A=1"},
      {{{"B", "0"}, {"C", std::nullopt}}, "lá: B=0, C=nulo; o caixa viu: B=nulo, C=x"},
      {{{"A", "0"}, {"B", "0"}, {"C", "0"}, {"D", "0"}, {"E", "0"}, {"F", "0"}},
       "lá: A=0, B=0, C=0, D=0; o caixa viu: A=1, B=nulo, C=x, D=4; e mais 2 coluna(s)"},
  };
  for (const auto& c : casos) EXPECT_EQ(Diferencas(viu, c.La), c.Texto);
}

TEST(SubidaRegras, NomesNasMensagens) {
  // Only a plain ASCII first letter is raised; a text starting with a multibyte letter comes back
  // whole, as changing one byte would break the character.
  EXPECT_EQ(Maiuscula("a venda 5"), "A venda 5");
  EXPECT_EQ(Maiuscula("ção"), "ção");
  EXPECT_EQ(Maiuscula(""), "");
  // "de" joins a leading article, "a" into "da" and "o" into "do", in either case of the letter; a
  // name without an article gets a plain "de".
  EXPECT_EQ(DoDocumento("a venda 5"), "da venda 5");
  EXPECT_EQ(DoDocumento("A mesa 3 (venda 5)"), "da mesa 3 (venda 5)");
  EXPECT_EQ(DoDocumento("o delivery da venda 5"), "do delivery da venda 5");
  EXPECT_EQ(DoDocumento("ORCAMENTO 7"), "de ORCAMENTO 7");
  EXPECT_EQ(NomeDasLinhas("vendas_detalhe", 1), "item");
  EXPECT_EQ(NomeDasLinhas("VENDAS_DETALHE", 2), "itens");
  EXPECT_EQ(NomeDasLinhas("VENDAS_FPG", 1), "pagamento");
  EXPECT_EQ(NomeDasLinhas("VENDAS_FPG", 3), "pagamentos");
  // A table without a name of its own falls back to a wording that fits any count.
  EXPECT_EQ(NomeDasLinhas("CAIXA", 1), "linha(s) de CAIXA");
  EXPECT_EQ(TrocarPrimeira("a mesa 2000000001 (venda 2000000001)", "2000000001", "77"),
            "a mesa 77 (venda 2000000001)");
}

}  // namespace
}  // namespace corvane
