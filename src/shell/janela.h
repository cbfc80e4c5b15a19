#pragma once
// The main window (TfrmCorvane): hidden behind the tray icon, it shows the
// worker's status once a second. It drives a TPrograma; without one (tests)
// it is only the window, filled through Mostrar.
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include "shell/programa.h"
#include "sync/corvane.h"

namespace corvane {

class TfrmCorvane : public QWidget {
  Q_OBJECT
 public:
  explicit TfrmCorvane(TPrograma* aPrograma, QWidget* aPai = nullptr);
  ~TfrmCorvane() override;

  // Fills the labels and the tray hint from a status.
  void Mostrar(const TEstadoCopia& aEstado, TMomento aAgora);
  // The program must end (a signal, the end of the session): closes for real.
  void Encerrar();
  // At start the window stays hidden behind the tray; without a tray it
  // starts minimized.
  void Iniciar();

  QLabel* lblTitulo = nullptr;
  QLabel* lblEstado = nullptr;
  QLabel* lblDetalhe = nullptr;
  QLabel* lblCopia = nullptr;
  QLabel* lblAtualizada = nullptr;
  QLabel* lblFolga = nullptr;
  QLabel* lblAviso = nullptr;
  QLabel* lblErro = nullptr;
  QPushButton* btnRefazer = nullptr;
  QPushButton* btnFechar = nullptr;
  QSystemTrayIcon* Bandeja = nullptr;  // only when the desktop has a tray
  QMenu* Menu = nullptr;
  QTimer* Relogio = nullptr;

 public slots:
  void RelogioTimer();
  void mnVerClick();
  void mnRefazerClick();
  void mnSairClick();
  void btnFecharClick();

 protected:
  void closeEvent(QCloseEvent* aEvento) override;

 private:
  QLabel* Rotulo(int x, int y, int w, int h);
  void Esconder();
  TPrograma* FPrograma;
};

}  // namespace corvane
