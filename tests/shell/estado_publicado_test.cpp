// The status a running instance publishes: its one-line form, the file
// written and read back, written only when it changes, and the instance
// mutex seen without taking it.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>

#include "platform/arquivos.h"
#include "platform/nomeados.h"
#include "shell/estado_publicado.h"
#include "support/pasta_descartavel.h"
#include "sync/nomes.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

TMomento Em(long long aSegundos) { return TMomento{std::chrono::seconds(aSegundos)}; }

// aCopia and aAtualizada are separate so that a copy can exist without ever having been updated.
// aAtraso is stored even when aAtualizada is false.
TEstadoCopia Estado(std::string aPalavra, std::string aDetalhe, bool aCopia, bool aAtualizada,
                    std::int32_t aAtraso = 0) {
  TEstadoCopia e;
  e.Estado = std::move(aPalavra);
  e.Detalhe = std::move(aDetalhe);
  if (aCopia) {
    e.CriadaEm = Em(1'700'000'000);
    e.Tabelas = 85;
    e.Linhas = 12345;
  }
  if (aAtualizada) e.AtualizadaEm = Em(1'700'000'100);
  e.AtrasoS = aAtraso;
  return e;
}

TEST(EstadoPublicado, LinhaDoEstado) {
  const std::string longo(300, 'x');
  // The cases fix when each part appears: the delay needs AtualizadaEm and is dropped for "sem
  // servidor", the table count needs a copy, and the detail is left out for "em dia" and cut at
  // 160 characters otherwise.
  const std::pair<TEstadoCopia, std::string> casos[] = {
      {Estado("iniciando", "", false, false), "iniciando"},
      {Estado("em dia", "3 mudança(s) aplicada(s)", true, true), "em dia · atraso 0 s · 85 tabelas"},
      {Estado("em dia", "85 tabelas, 12345 linhas", true, false), "em dia · 85 tabelas"},
      {Estado("em dia", "", true, true, 7), "em dia · atraso 7 s · 85 tabelas"},
      {Estado("sem servidor", "connection refused", true, true, 7),
       "sem servidor · 85 tabelas · connection refused"},
      {Estado("com erro", "falhou", false, false), "com erro · falhou"},
      {Estado("modo local", "vendendo pela cópia", true, true, 2),
       "modo local · atraso 2 s · 85 tabelas · vendendo pela cópia"},
      {Estado("com erro", longo, false, false), "com erro · " + std::string(160, 'x')},
  };
  for (const auto& [estado, linha] : casos) EXPECT_EQ(LinhaDoEstado(estado), linha) << linha;
  // What the computer can do alone, and what puts it at risk.
  auto folga = [](auto aMudar) {
    // Each call starts from a fresh state whose line is "em dia · atraso 0 s · 85 tabelas", so an
    // expected text differs only by what the callback changed.
    TEstadoCopia e = Estado("em dia", "", true, true);
    aMudar(e);
    return LinhaDoEstado(e);
  };
  // Whole days, with the fraction dropped and not rounded: 3.5 gives "~3 dias".
  EXPECT_EQ(folga([](TEstadoCopia& e) { e.FolgaDias = 3.5; }), "em dia · atraso 0 s · 85 tabelas · folga ~3 dias");
  // Under one day the margin is told in hours: 0.25 * 24 = 6. FolgaCurta is what adds "atenção:"
  // before it.
  EXPECT_EQ(folga([](TEstadoCopia& e) {
              e.FolgaDias = 0.25;
              e.FolgaCurta = true;
            }),
            "em dia · atraso 0 s · 85 tabelas · atenção: folga ~6 h");
  EXPECT_EQ(folga([](TEstadoCopia& e) {
              e.Estado = "sem servidor";
              e.ForaDesde = Em(1'700'000'200);
              e.Esperando = 4;
            }),
            "sem servidor · 85 tabelas · 4 esperando o servidor");
  // The stopped counter's text is quoted in the line, while DiscoCheio only turns the warning on:
  // its "x" does not show.
  EXPECT_EQ(folga([](TEstadoCopia& e) {
              e.ContadoresParados = "modelo 65 | empresa 1 | serie 1";
              e.DiscoCheio = "disco cheio: x";
            }),
            "em dia · atraso 0 s · 85 tabelas · atenção: contador parado (modelo 65 | empresa 1 | "
            "serie 1) · atenção: disco cheio");
  // A long detail is cut between characters, never inside one.
  auto linha = LinhaDoEstado(Estado("com erro", std::string(159, 'x') + "ção", false, false));
  // The 159 x's and "ç" make 160 characters but 161 bytes in UTF-8, so the limit counts
  // characters; a limit in bytes would split or lose the "ç".
  EXPECT_EQ(linha, "com erro · " + std::string(159, 'x') + "ç");
}

TEST(EstadoPublicado, GravaELeDeVolta) {
  teste::TPastaTemporaria t;
  EXPECT_FALSE(LerEstadoPublicado(t.Caminho()));
  TEstadoPublicado p;
  // The file holds one KEY=value per line, so a line break inside a value would start another
  // entry. CR and LF each come back as a blank, hence the two blanks expected below, while the "="
  // inside the value survives.
  p.Estado = Estado("com erro", "linha um\r\nlinha=dois", true, true, 4);
  p.Estado.Papel = "C";
  p.Estado.Bytes = 10590617;
  p.Estado.Erro = "erro; com ponto e vírgula";
  p.Estado.Armada = true;
  // The 456 ms would be lost if the moment were stored in whole seconds.
  p.Estado.LivreEm = TMomento{std::chrono::milliseconds(1'700'000'123'456)};
  // Too big for 32 bits, as is DiscoLivre below, so a narrower type on the way out or back would
  // show.
  p.Estado.LogAplicado = 9'000'000'001;
  p.Estado.PorSubir = 7;
  p.Estado.Estacionadas = 2;
  p.Estado.LotesLivres = 3;
  p.Estado.CodigosLivres = "PESSOA=40;PRODUTO=12";
  p.Estado.DiscoLivre = 5'000'000'000;
  p.Estado.CrescimentoDia = 2'000'000;
  p.Estado.FolgaDias = 1.5;
  p.Estado.Folga = "sem o servidor: ~1 dia (3 caixas)";
  p.Estado.FolgaCurta = true;
  p.Estado.ForaDesde = TMomento{std::chrono::milliseconds(1'700'000'222'000)};
  p.Estado.Esperando = 12;
  p.Estado.ContadoresParados = "modelo 65 | empresa 1 | serie 1";
  p.Estado.DiscoCheio = "disco cheio: 3 MB";
  p.Pid = 4321;
  p.Versao = "0.1.0.0";
  std::string erro;
  ASSERT_TRUE(GravarEstadoPublicado(t.Caminho(), p, erro)) << erro;
  auto lido = LerEstadoPublicado(t.Caminho());
  ASSERT_TRUE(lido);
  const TEstadoCopia& e = lido->Estado;
  EXPECT_EQ(e.Estado, "com erro");
  EXPECT_EQ(e.Detalhe, "linha um  linha=dois");
  EXPECT_EQ(e.Papel, "C");
  EXPECT_EQ(e.CriadaEm, p.Estado.CriadaEm);
  EXPECT_EQ(e.AtualizadaEm, p.Estado.AtualizadaEm);
  EXPECT_EQ(e.LivreEm, p.Estado.LivreEm);
  EXPECT_EQ(e.AtrasoS, 4);
  EXPECT_EQ(e.Bytes, 10590617);
  EXPECT_EQ(e.Tabelas, 85);
  EXPECT_EQ(e.Linhas, 12345);
  EXPECT_EQ(e.Erro, "erro; com ponto e vírgula");
  EXPECT_TRUE(e.Armada);
  EXPECT_FALSE(e.SemPapel);
  EXPECT_EQ(e.LogAplicado, 9'000'000'001);
  EXPECT_EQ(e.PorSubir, 7);
  EXPECT_EQ(e.Estacionadas, 2);
  EXPECT_EQ(e.LotesLivres, 3);
  EXPECT_EQ(e.CodigosLivres, "PESSOA=40;PRODUTO=12");
  EXPECT_EQ(e.DiscoLivre, 5'000'000'000);
  EXPECT_EQ(e.CrescimentoDia, 2'000'000);
  EXPECT_DOUBLE_EQ(e.FolgaDias, 1.5);
  EXPECT_EQ(e.Folga, "sem o servidor: ~1 dia (3 caixas)");
  EXPECT_TRUE(e.FolgaCurta);
  EXPECT_EQ(e.ForaDesde, p.Estado.ForaDesde);
  EXPECT_EQ(e.Esperando, 12);
  EXPECT_EQ(e.ContadoresParados, "modelo 65 | empresa 1 | serie 1");
  EXPECT_EQ(e.DiscoCheio, "disco cheio: 3 MB");
  // A file of an older version reads as "not known".
  {
    TEstadoPublicado velho;
    velho.Estado = Estado("em dia", "", false, false);
    std::string texto = TextoDoEstadoPublicado(velho);
    // Cuts off LOTES_LIVRES and every key after it. The checks on Esperando and FolgaDias depend
    // on those keys being written later in the text than this one; moved before it, they would be
    // read from the file.
    texto = texto.substr(0, texto.find("LOTES_LIVRES="));
    plataforma::GravarArquivoAtomico(ArquivoDoEstado(t.Caminho()), texto);
    auto antigo = LerEstadoPublicado(t.Caminho());
    ASSERT_TRUE(antigo);
    // Not known is -1, kept apart from 0, which would say that there are no free lots.
    EXPECT_EQ(antigo->Estado.LotesLivres, -1);
    EXPECT_EQ(antigo->Estado.Esperando, -1);
    EXPECT_LT(antigo->Estado.FolgaDias, 0);
    // Replaces the cut file with the full state. The remaining checks on lido use what was read
    // before the cut.
    ASSERT_TRUE(GravarEstadoPublicado(t.Caminho(), p, erro)) << erro;
  }
  EXPECT_EQ(lido->Pid, 4321);
  EXPECT_EQ(lido->Versao, "0.1.0.0");
  // Nothing of the write is left beside it.
  auto arquivos = std::distance(std::filesystem::directory_iterator(t.Caminho()),
                                std::filesystem::directory_iterator());
  // Only the status file itself is counted; a temporary file left by any of the writes above would
  // make it 2.
  EXPECT_EQ(arquivos, 1);

  ApagarEstadoPublicado(t.Caminho());
  EXPECT_FALSE(LerEstadoPublicado(t.Caminho()));
}

// The file is rewritten when what it holds changes, not at every tick.
TEST(EstadoPublicado, PublicadorSoGravaMudanca) {
  teste::TPastaTemporaria t;
  // The pid and version are given once here and go into the files the publisher writes, as the 77
  // read back below shows.
  TPublicadorEstado publicador(t.Caminho(), 77, "1.2.3.4");
  auto e = Estado("em dia", "", true, true);
  publicador.Publicar(e);
  ASSERT_TRUE(LerEstadoPublicado(t.Caminho()));
  // Deleted without telling the publisher, so that a second write would be seen as the file coming
  // back. It also shows that the publisher compares with the state it remembers and not with what
  // is on disk.
  ApagarEstadoPublicado(t.Caminho());
  publicador.Publicar(e);
  EXPECT_FALSE(LerEstadoPublicado(t.Caminho())) << "the same state must not be written again";
  e.AtrasoS = 3;
  publicador.Publicar(e);
  auto lido = LerEstadoPublicado(t.Caminho());
  ASSERT_TRUE(lido);
  EXPECT_EQ(lido->Estado.AtrasoS, 3);
  EXPECT_EQ(lido->Pid, 77);
  // Unlike the plain deletion above, this also makes the publisher forget the last state, which is
  // why the same one is written again afterwards.
  publicador.Retirar();
  EXPECT_FALSE(LerEstadoPublicado(t.Caminho()));
  // After a removal the next state is written even when it is the same.
  publicador.Publicar(e);
  EXPECT_TRUE(LerEstadoPublicado(t.Caminho()));
}

TEST(EstadoPublicado, InstanciaRodandoSemTomarOMutex) {
  teste::TPastaTemporaria t;
  EXPECT_FALSE(InstanciaRodando(t.Caminho()));
  {
    // The inner block sets the holder's lifetime: its destructor frees the mutex at the closing
    // brace, and the last check of the test depends on that.
    plataforma::TMutexNomeado mutex(NomeDoMutex(t.Caminho()));
    ASSERT_TRUE(mutex.Tomado());
    EXPECT_TRUE(InstanciaRodando(t.Caminho()));
    // The same folder without its closing slash must lead to the same mutex name, or a path typed
    // either way would get different answers.
    EXPECT_TRUE(InstanciaRodando(t.Caminho().substr(0, t.Caminho().size() - 1)));
    EXPECT_FALSE(InstanciaRodando(t / "outra/"));
    // Looking did not take it from the holder.
    EXPECT_FALSE(plataforma::TMutexNomeado(NomeDoMutex(t.Caminho())).Tomado());
  }
  EXPECT_FALSE(InstanciaRodando(t.Caminho()));
}

}  // namespace
}  // namespace corvane
