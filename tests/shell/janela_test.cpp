// The window under a virtual display (this program runs under xvfb-run):
// geometry, texts of each state, and a screenshot of each for people to look
// at (saved into the test's output folder).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPixmap>

#include "platform/arquivos.h"
#include "shell/janela.h"
#include "shell/textos_janela.h"
#include "sync/corvane_teste.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// Builds the window first with no program behind it and then over a program whose copy thread
// follows a script, and compares geometry, texts and visibility with what is expected. In the
// state test one status record goes through Mostrar into the labels and also through
// TextosDaJanela and TextosDaFolga, and both results must agree. In the program test the scripted
// thread publishes a status and the timer's tick, called by hand, carries it to the labels. Qt
// needs a QApplication before any widget exists, so main creates one before running the tests.
std::string T(const QString& s) { return s.toStdString(); }

TEST(Janela, MedidasERotulos) {
  TfrmCorvane j(nullptr);
  EXPECT_EQ(j.width(), 520);
  EXPECT_EQ(j.height(), 300);
  // Equal limits keep the user from resizing the window, so the fixed rectangles below always fit
  // it.
  EXPECT_EQ(j.minimumSize(), j.maximumSize());
  EXPECT_EQ(T(j.windowTitle()), "Corvane");
  struct TCaso {
    QWidget* W;
    QRect R;
  };
  // Each rectangle is x, y, width, height. Labels run from 16 to 16 + 488 = 504, leaving 16 pixels
  // free on both sides of the 520; btnFechar ends on the same edge, 408 + 96 = 504.
  const TCaso casos[] = {
      {j.lblTitulo, {16, 14, 488, 21}},    {j.lblEstado, {16, 48, 488, 17}},
      {j.lblDetalhe, {16, 72, 488, 17}},   {j.lblCopia, {16, 96, 488, 17}},
      {j.lblAtualizada, {16, 120, 488, 17}}, {j.lblFolga, {16, 144, 488, 17}},
      {j.lblAviso, {16, 168, 488, 36}},    {j.lblErro, {16, 208, 488, 36}},
      {j.btnRefazer, {16, 256, 220, 30}},  {j.btnFechar, {408, 256, 96, 30}},
  };
  for (const auto& c : casos) EXPECT_EQ(c.W->geometry(), c.R) << T(c.W->objectName());
  EXPECT_EQ(T(j.lblTitulo->text()), "Cópia do banco neste computador");
  EXPECT_EQ(T(j.lblEstado->text()), "Situação: iniciando");
  EXPECT_EQ(T(j.btnRefazer->text()), "Montar a cópia de novo");
  EXPECT_EQ(T(j.btnFechar->text()), "Fechar");
  EXPECT_TRUE(j.lblTitulo->font().bold());
  EXPECT_EQ(j.lblTitulo->font().pixelSize(), 16);
  EXPECT_EQ(j.lblErro->font().pixelSize(), 12);
  EXPECT_TRUE(j.lblErro->wordWrap());
  EXPECT_TRUE(j.lblAviso->wordWrap());
  EXPECT_EQ(j.font().pixelSize(), 13);
  auto acoes = j.Menu->actions();
  // The separator counts as an action, so four means three commands and a line. The assert stops
  // the test here because the indexes below would read past a shorter list.
  ASSERT_EQ(acoes.size(), 4);
  EXPECT_EQ(T(acoes[0]->text()), "Ver a cópia");
  EXPECT_EQ(j.Menu->defaultAction(), acoes[0]);
  EXPECT_EQ(T(acoes[1]->text()), "Montar a cópia de novo");
  EXPECT_TRUE(acoes[2]->isSeparator());
  EXPECT_EQ(T(acoes[3]->text()), "Sair");
}

TEST(Janela, CadaEstadoComCaptura) {
  std::string saida = CORVANE_CAPTURAS;
  plataforma::CriarPastas(saida);
  // One instant serves both the window and the expected texts, so an age such as 40 seconds cannot
  // change between the two calculations.
  TMomento agora = std::chrono::system_clock::now();
  TEstadoCopia base;
  base.CriadaEm = agora - 26h;
  base.AtualizadaEm = agora - 40s;
  base.AtrasoS = 2;
  base.Bytes = 52428800;
  base.Tabelas = 87;
  base.Linhas = 1234567;
  struct TCaso {
    const char* Nome;
    const char* Estado;
    const char* Papel;
    const char* Detalhe;
    const char* Erro;
    bool Armada;
    bool SemCopia;
  };
  // Nome goes into the picture's file name, so it has no spaces and is unique. The last row must
  // stay last: the exact texts after the loop read what it left in the labels.
  const TCaso casos[] = {
      {"iniciando", "iniciando", "", "", "", false, true},
      {"montando", "montando", "C", "copiando PRODUTO (12 de 87)", "", false, true},
      {"em_dia", "em dia", "C", "a cópia está em dia", "", false, false},
      {"com_erro", "com erro", "Q", "Connection rejected by remote interface",
       "Connection rejected by remote interface", false, false},
      {"sem_servidor", "sem servidor", "C",
       "O computador do servidor (srv, porta 3050) não respondeu na rede em 2 segundos", "x", false, false},
      {"sem_servidor_armada", "sem servidor", "C", "rede", "", true, false},
      {"aguardando", "aguardando", "",
       "este computador ainda não está cadastrado no servidor (abra o sistema nele uma vez)", "", false, true},
      {"modo_local", "modo local", "C", "o caixa vende pela cópia", "", true, false},
      {"sem_papel", "sem papel", "N", "este computador não guarda cópia", "", false, true},
  };
  TfrmCorvane j(nullptr);
  j.show();
  for (const auto& c : casos) {
    // A fresh copy for each case, so what modo_local sets does not leak into the next one.
    TEstadoCopia e = base;
    e.Estado = c.Estado;
    e.Papel = c.Papel;
    e.Detalhe = c.Detalhe;
    e.Erro = c.Erro;
    e.Armada = c.Armada;
    // Only the two instants are cleared. Size, tables and rows keep the base figures, so the last
    // case also shows that the text for a missing copy does not depend on them being zero.
    if (c.SemCopia) {
      e.CriadaEm = {};
      e.AtualizadaEm = {};
    }
    // Nome is a char pointer; without the conversion, == would compare addresses.
    if (std::string(c.Nome) == "modo_local") {
      // Selling alone for three hours, with less than a day left.
      e.ForaDesde = agora - 3h;
      e.Esperando = 41;
      e.Folga = "sem o servidor: ~14 h (1 caixa; disco para 2 anos)";
      // 0.6 of a day is 14.4 hours, in step with the "~14 h" written in Folga.
      e.FolgaDias = 0.6;
      e.FolgaCurta = true;
      e.ContadoresParados = "modelo 65 | empresa 1 | serie 1";
    }
    j.Mostrar(e, agora);
    // Lets Qt deliver the pending show and paint events before the window is read and captured.
    QApplication::processEvents();
    TTextosJanela t = TextosDaJanela(e, agora);
    EXPECT_EQ(T(j.lblEstado->text()), t.Estado) << c.Nome;
    EXPECT_EQ(T(j.lblDetalhe->text()), t.Detalhe) << c.Nome;
    EXPECT_EQ(T(j.lblDetalhe->toolTip()), t.DicaDetalhe) << c.Nome;
    EXPECT_EQ(T(j.lblCopia->text()), t.Copia) << c.Nome;
    EXPECT_EQ(T(j.lblAtualizada->text()), t.Atualizada) << c.Nome;
    EXPECT_EQ(T(j.lblErro->text()), t.Erro) << c.Nome;
    TTextosFolga f = TextosDaFolga(e, agora);
    EXPECT_EQ(T(j.lblFolga->text()), f.Linha) << c.Nome;
    EXPECT_EQ(T(j.lblAviso->text()), f.Aviso) << c.Nome;
    QPixmap foto = j.grab();
    // The picture has the window's size in pixels only while the display's scale factor is 1.
    EXPECT_EQ(foto.size(), QSize(520, 300));
    QString arquivo = QString::fromStdString(saida + "/janela_" + c.Nome + ".png");
    EXPECT_TRUE(foto.save(arquivo)) << T(arquivo);
  }
  // A few exact texts, beyond agreeing with the text builder.
  EXPECT_EQ(T(j.lblEstado->text()), "Situação: sem papel   ·   papel: a conferir");
  EXPECT_EQ(T(j.lblCopia->text()), "Ainda não há cópia neste computador.");
  EXPECT_EQ(T(j.lblFolga->text()), "");
}

TEST(Janela, FecharSoEsconde) {
  TPrograma* nenhum = nullptr;
  TfrmCorvane j(nenhum);
  j.show();
  j.btnFecharClick();
  // Hidden behind the tray; without one (this virtual display has none)
  // minimized, so it can still be found.
  if (j.Bandeja) EXPECT_FALSE(j.isVisible());
  else EXPECT_TRUE(j.isMinimized());
  // Showing has to undo either outcome, hidden or minimized, hence the two checks.
  j.mnVerClick();
  EXPECT_TRUE(j.isVisible());
  EXPECT_FALSE(j.isMinimized());
  EXPECT_EQ(j.contextMenuPolicy(), Qt::CustomContextMenu);
}

// With the program behind it: the close box only hides (or minimizes) the
// window; "Sair" with the copy not armed closes it for real; the timer's
// tick fills the labels from the thread's status.
TEST(Janela, ComOProgramaFecharEscondeESairFecha) {
  teste::TPastaPrograma pasta;
  auto fabrica = [](const std::string& aPastaCopia, std::int32_t aPorta, const std::string& aParametros,
                    const std::string& aComputador, const std::string& aNoId, const std::string& aVersao) {
    auto t = std::make_unique<teste::TCorvaneTeste>(aPastaCopia, aPorta, aParametros, aComputador,
                                                    aNoId, aVersao);
    // The script sets role C, which the window shows as "caixa", and publishes the status that the
    // test waits for.
    t->Roteiro = [](teste::TCorvaneTeste& c, int) {
      c.Papel() = "C";
      c.PublicarTeste("em dia", "a cópia está em dia");
    };
    return std::unique_ptr<TCorvane>(std::move(t));
  };
  TPrograma p(pasta.Caminho(), pasta.Caminho() + "corvane", [] {}, fabrica);
  p.Criar();
  // Declared after the program, so it is destroyed first and never outlives the object it points
  // to.
  TfrmCorvane j(&p);
  // The status comes from another thread; a tick before it arrived would fill the labels with an
  // earlier state.
  ASSERT_TRUE(teste::EsperarQue([&] { return p.Thread()->Estado().Estado == "em dia"; }));
  j.RelogioTimer();
  EXPECT_EQ(T(j.lblEstado->text()), "Situação: em dia   ·   papel: caixa");
  EXPECT_EQ(T(j.lblDetalhe->text()), "a cópia está em dia");
  j.mnVerClick();
  EXPECT_TRUE(j.isVisible());
  // close() returns false when the window refuses the close event, which is how hiding differs
  // from closing.
  EXPECT_FALSE(j.close());
  EXPECT_TRUE(!j.isVisible() || j.isMinimized());
  EXPECT_FALSE(p.SairPedido());

  j.mnSairClick();
  EXPECT_TRUE(p.SairPedido());
  // With the timer stopped, no later tick can ask for the thread's status once Destruir has run.
  EXPECT_FALSE(j.Relogio->isActive());
  EXPECT_EQ(teste::Com(teste::LinhasDoLog(), {"[INFO ]", "| sair pedido na bandeja"}).size(), 1u);
  p.Destruir();
}

}  // namespace
}  // namespace corvane

int main(int argc, char** argv) {
  // Takes Qt's own options out of argv before googletest reads the rest, and lives until the last
  // test has returned.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
