// The wake event: another process setting it by name cuts the loop's wait
// short; copia.ini is written and read back by the thread.
#include <gtest/gtest.h>

#include "platform/ini.h"
#include "platform/nomeados.h"
#include "platform/processos.h"
#include "sync/corvane.h"
#include "sync/corvane_teste.h"
#include "support/relogio_de_teste.h"
#include "sync/nomes.h"

namespace corvane::teste {
namespace {

using namespace std::chrono_literals;

TEST(Acordar, OutroProcessoEncurtaAEspera) {
  TPastaPrograma pasta;
  // On the test's clock the 15 s wait never ends by itself: only the event
  // can end it.
  TRelogioDeTeste relogio;
  TCorvaneTeste t(pasta.Copia(), 3059, "", "CAIXA01", "{ID}", "1.2.3.4", relogio);
  EXPECT_EQ(t.NomeDoEvento(), NomeDoEventoAcordar(pasta.Caminho()));
  t.Roteiro = [](TCorvaneTeste&, int) { throw EFalha("ruim"); };  // 15 s waits
  t.Limite = 2;
  t.Start();
  // Both conditions matter: a started cycle alone could still be running its script, while one
  // wait on the test clock shows the loop is already asleep when the event comes.
  ASSERT_TRUE(EsperarQue([&] { return t.Iniciados.load() >= 1 && relogio.Esperando() == 1; }));
  // Still one cycle here, so the second one seen below comes after the other process has run.
  ASSERT_EQ(t.Iniciados.load(), 1);

  plataforma::TOpcoesProcesso opcoes;
  // The helper takes the event name as its single argument and exits with 0 if the name is held, 1
  // if it is not and 2 on a wrong argument count.
  opcoes.Executavel = CORVANE_ACORDAR;
  opcoes.Argumentos = {t.NomeDoEvento()};
  opcoes.Limite = 10s;
  // Measured in real time because the test's clock stands still; the 5 s bound also covers
  // starting the helper process.
  auto antes = std::chrono::steady_clock::now();
  auto r = plataforma::RodarProcesso(opcoes);
  ASSERT_TRUE(r.Iniciou) << r.Erro;
  EXPECT_EQ(r.CodigoSaida, 0);
  EXPECT_TRUE(EsperarQue([&] { return t.Iniciados.load() >= 2; }, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - antes, 5s);
}

TEST(Acordar, NomeOcupadoDaLugarAEventoSemNome) {
  TPastaPrograma pasta;
  // Built before the worker so that it already holds the name when the worker asks for it, and it
  // stays in scope until the test ends.
  plataforma::TEventoNomeado outro(NomeDoEventoAcordar(pasta.Caminho()));
  ASSERT_TRUE(outro.Nomeado());
  TCorvaneTeste t(pasta.Copia(), 3059, "", "CAIXA01", "{ID}", "1.2.3.4");
  t.Roteiro = [](TCorvaneTeste&, int) { throw EFalha("ruim"); };
  t.Limite = 2;
  t.Start();
  ASSERT_TRUE(EsperarQue([&] { return t.Iniciados.load() >= 1; }));
  // No test clock is passed here, so the wait could end by itself; the 5 s limit below is shorter
  // than the 15 s that follow a failed cycle, so a second cycle in time means this call woke the
  // loop.
  t.Agora();  // its own event still wakes it
  EXPECT_TRUE(EsperarQue([&] { return t.Iniciados.load() >= 2; }, 5s));
}

// A thread that exposes the copia.ini routines.
class TCorvaneIni : public TCorvaneTeste {
 public:
  using TCorvaneTeste::TCorvaneTeste;
  void Gravar(const std::string& aEstado) { GravarIni(aEstado); }
  void Ler() { LerIni(); }
  void Atualizada() { GravarAtualizada(); }
  // Fills the fields directly, with no cycle run. The position and the row count do not fit in 32
  // bits, so a narrowing on the way to the file or back would show.
  void Preencher() {
    FLaco.Papel = "Q";
    FDescida.Baixo = 1234567890123;
    FMontagem.Estado.CriadaEm = MomentoLocal({2025, 3, 4, 5, 6, 7, 0});
    FDescida.AtualizadaEm = MomentoLocal({2025, 3, 5, 1, 2, 3, 0});
    FMontagem.Estado.Tabelas = 42;
    FMontagem.Estado.Linhas = 9876543210;
  }
  // Clears what Ler is expected to restore, so that the values checked afterwards can only come
  // from the file. AtualizadaEm keeps its value.
  void Zerar() {
    FLaco.Papel.clear();
    FDescida.Baixo = FDescida.BaixoGravado = FDescida.MaiorVisto = 0;
    FMontagem.Estado.CriadaEm = {};
    FMontagem.Estado.Tabelas = 0;
    FMontagem.Estado.Linhas = 0;
  }
  std::string PapelLido() const { return FLaco.Papel; }
  std::int64_t Baixo() const { return FDescida.Baixo; }
  std::int64_t BaixoGravado() const { return FDescida.BaixoGravado; }
  std::int64_t MaiorVisto() const { return FDescida.MaiorVisto; }
  TMomento Criada() const { return FMontagem.Estado.CriadaEm; }
  std::int32_t Tabelas() const { return FMontagem.Estado.Tabelas; }
  std::int64_t Linhas() const { return FMontagem.Estado.Linhas; }
  std::string Ini() const { return ArquivoIni(); }
};

// The thread is never started: the test calls the routines itself, so nothing else touches the
// fields between the steps.
TEST(CopiaIni, GravaELeDeVolta) {
  TPastaPrograma pasta;
  plataforma::CriarPastas(pasta.Copia());
  TCorvaneIni t(pasta.Copia(), 3059, "Server=srv\nPort=3050\nDatabase=/d/loja.fdb", "CAIXA01",
                "{ID-1}", "1.2.3.4");
  t.Preencher();
  t.Gravar("OK");
  plataforma::TArquivoIni ini(t.Ini());
  EXPECT_EQ(ini.Ler("Copia", "ESTADO"), "OK");
  EXPECT_EQ(ini.Ler("Copia", "PAPEL"), "Q");
  EXPECT_EQ(ini.Ler("Copia", "NO_ID"), "{ID-1}");
  // Built from the connection parameters with the letters in upper case: srv, 3050 and /d/loja.fdb
  // become SRV/3050:/D/LOJA.FDB.
  EXPECT_EQ(ini.Ler("Copia", "SERVIDOR"), "SRV/3050:/D/LOJA.FDB");
  EXPECT_EQ(ini.Ler("Copia", "BAIXO"), "1234567890123");
  EXPECT_EQ(ini.Ler("Copia", "CRIADA_EM"), "2025-03-04 05:06:07");
  EXPECT_EQ(ini.Ler("Copia", "TABELAS"), "42");
  EXPECT_EQ(ini.Ler("Copia", "LINHAS"), "9876543210");
  // Only the presence of the key is checked, not its value.
  EXPECT_TRUE(ini.ExisteChave("Copia", "PERFIL"));

  t.Atualizada();
  EXPECT_EQ(plataforma::TArquivoIni(t.Ini()).Ler("Copia", "ATUALIZADA_EM"), "2025-03-05 01:02:03");

  t.Zerar();
  t.Ler();
  EXPECT_EQ(t.PapelLido(), "Q");
  // The single BAIXO key restores three fields: the current position, the one known to be saved
  // and the highest seen.
  EXPECT_EQ(t.Baixo(), 1234567890123);
  EXPECT_EQ(t.BaixoGravado(), 1234567890123);
  EXPECT_EQ(t.MaiorVisto(), 1234567890123);
  EXPECT_EQ(t.Criada(), MomentoLocal({2025, 3, 4, 5, 6, 7, 0}));
  EXPECT_EQ(t.Tabelas(), 42);
  EXPECT_EQ(t.Linhas(), 9876543210);
}

TEST(CopiaIni, SemArquivoNadaMuda) {
  TPastaPrograma pasta;
  TCorvaneIni t(pasta.Copia(), 3059, "", "CAIXA01", "{ID-1}", "1.2.3.4");
  t.Ler();
  EXPECT_EQ(t.PapelLido(), "");
  // Expects -1 rather than 0, which keeps "no position read" apart from a saved position of 0.
  EXPECT_EQ(t.BaixoGravado(), -1);
}

TEST(CopiaIni, ValoresRuinsViramZero) {
  TPastaPrograma pasta;
  plataforma::CriarPastas(pasta.Copia());
  TCorvaneIni t(pasta.Copia(), 3059, "", "CAIXA01", "{ID-1}", "1.2.3.4");
  plataforma::TArquivoIni ini(t.Ini());
  // Neither text can be parsed: the position must come back as 0 and the moment as the empty
  // TMomento, without an exception leaving Ler.
  ini.Escrever("Copia", "BAIXO", "muito");
  ini.Escrever("Copia", "CRIADA_EM", "ontem");
  ini.Gravar();
  t.Ler();
  EXPECT_EQ(t.Baixo(), 0);
  EXPECT_EQ(t.Criada(), TMomento{});
}

// "ATUALIZADA_EM" at most once a minute.
TEST(CopiaIni, AtualizadaNoMaximoUmaVezPorMinuto) {
  TPastaPrograma pasta;
  plataforma::CriarPastas(pasta.Copia());
  TCorvaneIni t(pasta.Copia(), 3059, "", "CAIXA01", "{ID-1}", "1.2.3.4");
  t.Preencher();
  t.Atualizada();
  plataforma::TArquivoIni ini(t.Ini());
  // Replaces the time just written with a marker. The second call comes well within the minute, so
  // it must skip the write and leave the marker in place.
  ini.Escrever("Copia", "ATUALIZADA_EM", "marca");
  ini.Gravar();
  t.Atualizada();
  EXPECT_EQ(plataforma::TArquivoIni(t.Ini()).Ler("Copia", "ATUALIZADA_EM"), "marca");
}

}  // namespace
}  // namespace corvane::teste
