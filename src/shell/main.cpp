// Process entry: one instance per program folder, then the window with its
// tray icon, or, without a display, the same program without window until
// SIGTERM or SIGINT, which end it like "Sair".
#include <QApplication>
#include <QSessionManager>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "platform/arquivos.h"
#include "platform/nomeados.h"
#include "shell/janela.h"
#include "shell/programa.h"
#include "support/log_operacao.h"
#include "support/pasta_programa.h"
#include "sync/nomes.h"

namespace {

std::atomic<int> gSinal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void AoSinal(int aSinal) { gSinal.store(aSinal); }

const char* NomeDoSinal(int aSinal) { return aSinal == SIGINT ? "SIGINT" : "SIGTERM"; }

void RegistrarSinal() {
  corvane::LogInfo("Corvane", "sair pedido por sinal", NomeDoSinal(gSinal.load()));
}

bool TemTela() {
  for (const char* nome : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(nome);
    if (v && *v) return true;
  }
  return false;
}

int SemJanela(corvane::TPrograma& aPrograma) {
  using namespace std::chrono_literals;
  aPrograma.Criar();
  auto acao = aPrograma.Tique();
  while (acao != corvane::TAcaoTique::atFechar) {
    for (int i = 0; i < 10; ++i) {
      if (gSinal.load()) {
        RegistrarSinal();
        aPrograma.MarcarSair();
        aPrograma.Destruir();
        return 0;
      }
      std::this_thread::sleep_for(100ms);
    }
    acao = aPrograma.Tique();
  }
  aPrograma.Destruir();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string executavel = corvane::plataforma::CaminhoDoExecutavel();
  std::string pasta = corvane::PastaDoPrograma();
  auto mutex = std::make_unique<corvane::plataforma::TMutexNomeado>(corvane::NomeDoMutex(pasta));
  if (!mutex->Tomado()) return 0;

  std::signal(SIGTERM, AoSinal);
  std::signal(SIGINT, AoSinal);

  corvane::TPrograma programa(pasta, executavel, [&mutex] { mutex->Soltar(); });

  if (!TemTela()) return SemJanela(programa);

  // A display that cannot be opened falls back to the offscreen platform,
  // which is then run like no display at all.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
                                   ? "xcb;offscreen"
                                   : "wayland;xcb;offscreen");
  QApplication app(argc, argv);
  if (QGuiApplication::platformName() == "offscreen") return SemJanela(programa);
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setApplicationName("Corvane");

  programa.Criar();
  corvane::TfrmCorvane janela(&programa);
  // The end of the desktop session lets the program close (the window would
  // otherwise only hide).
  QObject::connect(&app, &QGuiApplication::commitDataRequest, &janela,
                   [&programa](QSessionManager&) { programa.MarcarSair(); });
  QTimer vigia;
  QObject::connect(&vigia, &QTimer::timeout, &janela, [&janela] {
    if (gSinal.load()) {
      RegistrarSinal();
      gSinal.store(0);
      janela.Encerrar();
    }
  });
  vigia.start(100);
  janela.Iniciar();
  janela.RelogioTimer();
  int codigo = app.exec();
  programa.Destruir();
  return codigo;
}
