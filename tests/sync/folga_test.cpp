// The headroom without the server worked out from the days kept in
// folga.ini: the rates, the estimate and its text, and the file itself.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "platform/arquivos.h"
#include "support/pasta_descartavel.h"
#include "sync/folga.h"

namespace corvane {
namespace {

// Checks the headroom estimate step by step: day samples become rates, rates and a measure become
// days and text, and samples go through the ini file and back. Dates and figures are fixed, so
// nothing depends on the clock or on a database. A negative rate or size stands for not measured,
// which the tests keep apart from zero. Only the last test touches the disk, in a temporary
// folder.
TAmostraFolga Dia(std::string aDia, std::int64_t aBytes, std::int64_t aCaixas,
                  std::map<std::string, std::int64_t> aLinhas = {}) {
  return {.Dia = std::move(aDia), .Bytes = aBytes, .Caixas = aCaixas, .Linhas = std::move(aLinhas)};
}

TEST(Folga, RitmoDosUltimosDias) {
  // Three whole days before today: 2 + 4 + 3 sessions; today's 7 so far do
  // not count. The copy grew 30 MB in 3 days; PESSOA got 90 rows in 3.
  std::vector<TAmostraFolga> dias = {
      Dia("2026-03-01", 100'000'000, 2, {{"PESSOA", 1000}}),
      Dia("2026-03-02", 110'000'000, 4),
      Dia("2026-03-03", 120'000'000, 3, {{"PESSOA", 1060}}),
      Dia("2026-03-04", 130'000'000, 7, {{"PESSOA", 1090}, {"PRODUTO", 50}}),
  };
  // Today's sample is left out of the session average but is the end point of growth: (130 - 100)
  // million bytes over 3 days. 2 March has no PESSOA figure, and the rate still spans it.
  TRitmoFolga r = RitmoDasAmostras(dias, "2026-03-04");
  EXPECT_DOUBLE_EQ(r.CaixasDia, 3.0);
  EXPECT_DOUBLE_EQ(r.BytesDia, 10'000'000.0);
  EXPECT_DOUBLE_EQ(r.LinhasDia.at("PESSOA"), 30.0);
  // One day of PRODUTO says nothing yet.
  EXPECT_EQ(r.LinhasDia.count("PRODUTO"), 0u);

  // Today alone: no rate at all.
  TRitmoFolga hoje = RitmoDasAmostras({Dia("2026-03-04", 1, 9)}, "2026-03-04");
  EXPECT_LT(hoje.CaixasDia, 0);
  EXPECT_LT(hoje.BytesDia, 0);
  EXPECT_TRUE(hoje.LinhasDia.empty());
  // A copy rebuilt smaller, or rows deleted, is no negative use.
  TRitmoFolga menor = RitmoDasAmostras({Dia("2026-03-01", 50, 0, {{"PESSOA", 10}}),
                                        Dia("2026-03-02", 40, 0, {{"PESSOA", 5}})},
                                       "2026-03-02");
  // Bytes fall from 50 to 40; the rate stops at 0, since a negative one would read as not
  // measured.
  EXPECT_DOUBLE_EQ(menor.BytesDia, 0.0);
  EXPECT_DOUBLE_EQ(menor.LinhasDia.at("PESSOA"), 0.0);
  // Across a month's end.
  TRitmoFolga virada = RitmoDasAmostras({Dia("2026-02-27", -1, 4), Dia("2026-03-01", -1, 0)}, "2026-03-01");
  // The divisor is calendar days, not samples: 27 February to 1 March 2026 is two days, so 4 / 2 =
  // 2.
  EXPECT_DOUBLE_EQ(virada.CaixasDia, 2.0);
  EXPECT_LT(virada.BytesDia, 0);
}

TEST(Folga, EstimativaETexto) {
  TRitmoFolga ritmo;
  ritmo.CaixasDia = 2;
  ritmo.BytesDia = 1'048'576;
  // At 0 rows a day PRODUTO never runs out, so its 12 codes set no limit below.
  ritmo.LinhasDia = {{"PESSOA", 10}, {"PRODUTO", 0}};
  struct TCaso {
    const char* Nome;
    TFolgaMedida Medida;
    double Dias;
    const char* Texto;
  };
  // The smallest limit wins: 5 / 2 = 2.5 days of lots against 800 of disk, then 3 days of disk
  // against 50 / 2 = 25. A free disk of -1 is left out of the text.
  const TCaso casos[] = {
      {"caixa", {.LotesLivres = 5, .DiscoLivre = 800LL * 1'048'576}, 2.5,
       "sem o servidor: ~2 dias (5 caixas; disco para 2 anos)"},
      {"caixa curto", {.LotesLivres = 1, .DiscoLivre = -1}, 0.5, "sem o servidor: ~12 h (1 caixa)"},
      {"disco limita", {.LotesLivres = 50, .DiscoLivre = 3LL * 1'048'576}, 3, "sem o servidor: ~3 dias (50 caixas; disco para 3 dias)"},
      {"retaguarda",
       {.Codigos = {{"PRODUTO", "produto", 12}, {"PESSOA", "cadastro de pessoa", 40}, {"MARCA", "marca", 3}},
        .DiscoLivre = -1},
       4, "sem o servidor: ~4 dias (cadastro de pessoa: 40; marca: 3; produto: 12)"},
      {"sem ritmo", {.LotesLivres = 0}, -1, "sem o servidor: ritmo ainda não medido (0 caixas)"},
  };
  for (const auto& c : casos) {
    // Without a rate even 0 free lots give -1, not 0 days. The std::string makes this compare
    // characters, not pointers.
    TFolgaEstimada e = EstimarFolga(c.Medida, c.Nome == std::string("sem ritmo") ? TRitmoFolga{} : ritmo);
    EXPECT_DOUBLE_EQ(e.Dias, c.Dias) << c.Nome;
    EXPECT_EQ(e.Texto, c.Texto) << c.Nome;
  }
  // Durations are cut, not rounded: 0.99 day is 23.76 h and shows 23.
  const std::pair<double, const char*> duracoes[] = {
      {0, "~0 h"}, {0.99, "~23 h"}, {1, "~1 dia"}, {1.9, "~1 dia"}, {2, "~2 dias"},
      {60.9, "~60 dias"}, {61, "~2 meses"}, {729, "~24 meses"}, {730, "~2 anos"}, {1000, "~2 anos"}};
  for (auto [dias, texto] : duracoes) EXPECT_EQ(DuracaoDaFolga(dias), texto) << dias;
}

TEST(Folga, ArquivoDeIdaEVolta) {
  teste::TPastaTemporaria t;
  const std::string arquivo = t.Caminho() + "folga.ini";
  // A file that does not exist yet reads as an empty history.
  EXPECT_TRUE(LerArquivoFolga(arquivo).Dias.empty());
  TArquivoFolga f;
  f.UltimoLote = 812;
  for (int d = 1; d <= 10; ++d)
    f.Dias.push_back(Dia(fmt::format("2026-03-{:02d}", d), d * 1000, d % 3, {{"PESSOA", 100 + d}}));
  GravarArquivoFolga(arquivo, f);
  TArquivoFolga lido = LerArquivoFolga(arquivo);
  EXPECT_EQ(lido.UltimoLote, 812);
  // Ten days went in; 3 to 10 March come back, so the constant must be 8 here.
  ASSERT_EQ(lido.Dias.size(), static_cast<std::size_t>(kDiasDeAmostra));
  EXPECT_EQ(lido.Dias.front().Dia, "2026-03-03");
  EXPECT_EQ(lido.Dias.back().Dia, "2026-03-10");
  EXPECT_EQ(lido.Dias.back().Bytes, 10000);
  EXPECT_EQ(lido.Dias.back().Caixas, 1);
  EXPECT_EQ(lido.Dias.back().Linhas.at("PESSOA"), 110);

  // Damaged lines cost their own day or figure, nothing else.
  plataforma::GravarArquivoAtomico(arquivo,
                                   "[Folga]\r\nULTIMO_LOTE=7\r\n[Dias]\r\n2026-03-05=bytes=9;caixas=x;PESSOA=3\r\n"
                                   "ontem=bytes=1\r\n2026-3-6=bytes=2\r\n2026-03-04=lixo\r\n");
  lido = LerArquivoFolga(arquivo);
  EXPECT_EQ(lido.UltimoLote, 7);
  // Two lines have keys that are not full dates and are dropped; the other two come back sorted by
  // date.
  ASSERT_EQ(lido.Dias.size(), 2u);
  EXPECT_EQ(lido.Dias[0].Dia, "2026-03-04");
  EXPECT_EQ(lido.Dias[0].Bytes, -1);
  EXPECT_EQ(lido.Dias[1].Bytes, 9);
  EXPECT_EQ(lido.Dias[1].Caixas, 0);
  EXPECT_EQ(lido.Dias[1].Linhas.at("PESSOA"), 3);
}

}  // namespace
}  // namespace corvane
