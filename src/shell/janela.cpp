/*
 * Shows the state of the local copy in a small fixed window with a tray icon, and passes the
 * user's requests on to TPrograma. A one-second timer calls Tique, whose answer decides whether to
 * do nothing, repaint the labels from the last state or close. Closing the window normally just
 * hides it, as the program has to go on working behind it; a real end needs the exit mark set in
 * TPrograma before close() is called. Without a tray the window is minimised instead of hidden. A
 * null FPrograma gives a window that shows what it is told and closes like any other.
 */
#include "shell/janela.h"

#include <QAction>
#include <QColor>
#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>

#include "support/log_operacao.h"
#include "shell/textos_janela.h"

namespace corvane {

namespace {
constexpr const char* kOrigem = "Corvane";

QString Q(const std::string& aTexto) { return QString::fromUtf8(aTexto.data(), static_cast<qsizetype>(aTexto.size())); }
}  // namespace

TfrmCorvane::TfrmCorvane(TPrograma* aPrograma, QWidget* aPai)
    : QWidget(aPai, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                        Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                        Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      FPrograma(aPrograma) {
  setWindowTitle("Corvane");
  setFixedSize(520, 300);
  setAutoFillBackground(true);
  QPalette paleta = palette();
  paleta.setColor(QPalette::Window, Qt::white);
  setPalette(paleta);
  QFont fonte("Segoe UI");
  fonte.setPixelSize(13);
  setFont(fonte);
  QIcon icone = style()->standardIcon(QStyle::SP_DriveHDIcon);
  setWindowIcon(icone);

  lblTitulo = Rotulo(16, 14, 488, 21);
  QFont titulo = fonte;
  titulo.setPixelSize(16);
  titulo.setBold(true);
  lblTitulo->setFont(titulo);
  lblTitulo->setText("Cópia do banco neste computador");
  lblEstado = Rotulo(16, 48, 488, 17);
  lblEstado->setText("Situação: iniciando");
  lblDetalhe = Rotulo(16, 72, 488, 17);
  lblCopia = Rotulo(16, 96, 488, 17);
  lblAtualizada = Rotulo(16, 120, 488, 17);
  lblFolga = Rotulo(16, 144, 488, 17);
  lblAviso = Rotulo(16, 168, 488, 36);
  lblAviso->setWordWrap(true);
  lblAviso->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QPalette laranja = lblAviso->palette();
  laranja.setColor(QPalette::WindowText, QColor(0xB3, 0x5C, 0x00));
  lblAviso->setPalette(laranja);
  lblErro = Rotulo(16, 208, 488, 36);
  QFont erro = fonte;
  erro.setPixelSize(12);
  lblErro->setFont(erro);
  lblErro->setWordWrap(true);
  lblErro->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QPalette vermelho = lblErro->palette();
  vermelho.setColor(QPalette::WindowText, Qt::red);
  lblErro->setPalette(vermelho);

  btnRefazer = new QPushButton("Montar a cópia de novo", this);
  btnRefazer->setGeometry(16, 256, 220, 30);
  btnFechar = new QPushButton("Fechar", this);
  btnFechar->setGeometry(408, 256, 96, 30);
  connect(btnRefazer, &QPushButton::clicked, this, &TfrmCorvane::mnRefazerClick);
  connect(btnFechar, &QPushButton::clicked, this, &TfrmCorvane::btnFecharClick);

  Menu = new QMenu(this);
  QAction* mnVer = Menu->addAction("Ver a cópia");
  Menu->setDefaultAction(mnVer);
  QAction* mnRefazer = Menu->addAction("Montar a cópia de novo");
  Menu->addSeparator();
  QAction* mnSair = Menu->addAction("Sair");
  connect(mnVer, &QAction::triggered, this, &TfrmCorvane::mnVerClick);
  connect(mnRefazer, &QAction::triggered, this, &TfrmCorvane::mnRefazerClick);
  connect(mnSair, &QAction::triggered, this, &TfrmCorvane::mnSairClick);

  // The code below tests Bandeja to know whether there is a tray, so it is created only when the
  // desktop offers one. Every use of it elsewhere needs that test.
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    Bandeja = new QSystemTrayIcon(icone, this);
    Bandeja->setToolTip("Corvane");
    Bandeja->setContextMenu(Menu);
    connect(Bandeja, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason aMotivo) {
              if (aMotivo == QSystemTrayIcon::DoubleClick) mnVerClick();
            });
    Bandeja->show();
  }
  // The menu is also the window's own, so "Sair" stays within reach on a
  // desktop without a tray.
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& aPonto) { Menu->popup(mapToGlobal(aPonto)); });

  if (QScreen* tela = QGuiApplication::primaryScreen()) {
    QRect area = tela->availableGeometry();
    // Half the window's size is taken off the centre point because move() places the top left
    // corner; for 520 by 300 that is 260 and 150 pixels.
    move(area.center() - QPoint(width() / 2, height() / 2));
  }

  Relogio = new QTimer(this);
  Relogio->setInterval(1000);
  connect(Relogio, &QTimer::timeout, this, &TfrmCorvane::RelogioTimer);
  // Without a program there is nothing to poll, and the labels change only through Mostrar.
  if (FPrograma) Relogio->start();
}

TfrmCorvane::~TfrmCorvane() {
  // The timer stops before Destruir so that no tick can reach a program being taken down.
  if (Relogio) Relogio->stop();
  if (FPrograma) FPrograma->Destruir();
}

QLabel* TfrmCorvane::Rotulo(int x, int y, int w, int h) {
  auto* rotulo = new QLabel(this);
  rotulo->setGeometry(x, y, w, h);
  rotulo->setFixedSize(w, h);
  // Plain text is forced because a label guesses the format by default, and a server message
  // containing something like a tag would be shown as rich text.
  rotulo->setTextFormat(Qt::PlainText);
  return rotulo;
}

void TfrmCorvane::Mostrar(const TEstadoCopia& aEstado, TMomento aAgora) {
  TTextosJanela t = TextosDaJanela(aEstado, aAgora);
  lblEstado->setText(Q(t.Estado));
  lblDetalhe->setText(Q(t.Detalhe));
  lblDetalhe->setToolTip(Q(t.DicaDetalhe));
  lblCopia->setText(Q(t.Copia));
  lblAtualizada->setText(Q(t.Atualizada));
  TTextosFolga f = TextosDaFolga(aEstado, aAgora);
  lblFolga->setText(Q(f.Linha));
  QPalette corFolga = lblFolga->palette();
  // Both colours are set on each call, so the line returns to black once the slack is no longer
  // short.
  corFolga.setColor(QPalette::WindowText, f.Curta ? QColor(0xB3, 0x5C, 0x00) : QColor(Qt::black));
  lblFolga->setPalette(corFolga);
  lblAviso->setText(Q(f.Aviso));
  lblErro->setText(Q(t.Erro));
  if (Bandeja) Bandeja->setToolTip(Q(t.Bandeja));
}

void TfrmCorvane::RelogioTimer() {
  if (!FPrograma) return;
  switch (FPrograma->Tique()) {
    case TAcaoTique::atNada:
      break;
    case TAcaoTique::atMostrar:
      Mostrar(FPrograma->UltimoEstado(), corvane::Agora());
      break;
    case TAcaoTique::atFechar:
      // The timer stops first so that no further tick follows the order to close. close() then
      // goes through closeEvent, which ends the application only if SairPedido is true.
      Relogio->stop();
      close();
      break;
  }
}

void TfrmCorvane::mnVerClick() {
  // showNormal serves both a window hidden in the tray and one minimised to the task bar; the next
  // two calls bring it in front of other windows and give it the focus.
  showNormal();
  raise();
  activateWindow();
}

void TfrmCorvane::mnRefazerClick() {
  if (FPrograma) FPrograma->Refazer();
}

void TfrmCorvane::mnSairClick() {
  bool armada = FPrograma ? FPrograma->UltimoEstado().Armada : false;
  // The worker's own state replaces the one kept from the last tick, which may be out of date: a
  // copy armed since then must still raise the warning.
  if (FPrograma && FPrograma->Thread()) armada = FPrograma->Thread()->Estado().Armada;
  if (armada) {
    auto resposta = QMessageBox::warning(
        this, windowTitle(),
        "O caixa deste computador vende pela cópia que este programa mantém. Fechar o programa "
        "agora desliga a cópia: com o PDV aberto, ele perde o banco no meio da venda. Feche o "
        "PDV antes.\n\nFechar assim mesmo?",
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // "No" is the default button, and any answer but an explicit "Yes" keeps the program running.
    if (resposta != QMessageBox::Yes) {
      LogInfo(kOrigem, "sair recusado", "a copia esta armada e o operador ficou");
      return;
    }
  }
  LogInfo(kOrigem, "sair pedido na bandeja");
  Encerrar();
}

void TfrmCorvane::Encerrar() {
  // The mark must come before close(), because closeEvent checks it and would otherwise refuse the
  // close and hide the window.
  if (FPrograma) FPrograma->MarcarSair();
  Relogio->stop();
  close();
}

void TfrmCorvane::Esconder() {
  // Without a tray a hidden window could never be found again: it goes to
  // the task bar instead.
  if (Bandeja) hide();
  else showMinimized();
}

void TfrmCorvane::Iniciar() {
  // With a tray nothing is shown at the start, and the icon is the way to the window.
  if (!Bandeja) showMinimized();
}

void TfrmCorvane::btnFecharClick() { Esconder(); }

void TfrmCorvane::closeEvent(QCloseEvent* aEvento) {
  if (FPrograma && FPrograma->SairPedido()) {
    // The icon goes first so that it does not outlive the program on screen. quit() is called
    // outright because closing a window that is already hidden need not end the event loop.
    if (Bandeja) Bandeja->hide();
    aEvento->accept();
    QApplication::quit();
    return;
  }
  if (!FPrograma) {
    aEvento->accept();
    return;
  }
  // Ignoring the event keeps the window and the program behind it alive; the title bar's close
  // button thus does the same as "Fechar".
  aEvento->ignore();
  Esconder();
}

}  // namespace corvane
