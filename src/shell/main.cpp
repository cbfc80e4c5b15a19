// Process entry: one instance per program folder, then the window with its
// tray icon, or, without a display, the same program without window until
// SIGTERM or SIGINT, which end it like "Sair". "--estado" only reports on the
// instance of a folder; "--vendas" on what its copy did without the server;
// "--diagnostico" checks one.
#include <QApplication>
#include <QSessionManager>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "platform/arquivos.h"
#include "platform/nomeados.h"
#include "platform/rede.h"
#include "shell/aviso_servico.h"
#include "shell/diagnostico.h"
#include "shell/estado_comando.h"
#include "shell/estado_publicado.h"
#include "shell/janela.h"
#include "shell/jornal.h"
#include "shell/linha_comando.h"
#include "shell/programa.h"
#include "shell/vendas_comando.h"
#include "support/log_operacao.h"
#include "support/pasta_programa.h"
#include "sync/nomes.h"

namespace {

std::atomic<int> gSinal{0};
static_assert(std::atomic<int>::is_always_lock_free);

// SIGTERM and SIGINT are blocked in every thread and taken by one of ours.
// The Firebird client chains a handler of its own to them on its first
// attach, which shuts the client down from its own thread while our threads
// still detach and close: the program could crash on its way out of a stop.
void TomarSinais() {
  sigset_t sinais;
  sigemptyset(&sinais);
  sigaddset(&sinais, SIGTERM);
  sigaddset(&sinais, SIGINT);
  pthread_sigmask(SIG_BLOCK, &sinais, nullptr);
  std::thread([sinais] {
    for (;;) {
      int sinal = 0;
      if (sigwait(&sinais, &sinal) == 0) gSinal.store(sinal);
    }
  }).detach();
}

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

// What the running instance tells others each second: the published file
// and the service manager's status line.
class TDivulgacao {
 public:
  TDivulgacao(corvane::TPrograma& aPrograma, corvane::TPublicadorEstado& aPublicador,
              corvane::TAvisoServico& aAviso)
      : FPrograma(aPrograma), FPublicador(aPublicador), FAviso(aAviso) {}

  // Once the thread runs.
  void Pronto() {
    corvane::TEstadoCopia e = FPrograma.Thread() ? FPrograma.Thread()->Estado()
                                                 : corvane::TEstadoCopia{};
    if (e.Estado.empty()) e.Estado = corvane::kIniciando;
    FPublicador.Publicar(e);
    FAviso.Pronto(corvane::LinhaDoEstado(e));
  }
  // After each tick.
  void Tique() {
    const corvane::TEstadoCopia& e = FPrograma.UltimoEstado();
    if (e.Estado.empty()) return;
    FPublicador.Publicar(e);
    FAviso.Estado(corvane::LinhaDoEstado(e));
  }
  void Parando() { FAviso.Parando("encerrando"); }
  // After the thread ended.
  int Fim(int aCodigo) {
    FPublicador.Retirar();
    return FPrograma.ReinicioPedido() ? corvane::kSaidaReinicio : aCodigo;
  }

 private:
  corvane::TPrograma& FPrograma;
  corvane::TPublicadorEstado& FPublicador;
  corvane::TAvisoServico& FAviso;
};

int SemJanela(corvane::TPrograma& aPrograma, TDivulgacao& aDivulgacao) {
  using namespace std::chrono_literals;
  aPrograma.Criar();
  aDivulgacao.Pronto();
  auto acao = aPrograma.Tique();
  aDivulgacao.Tique();
  while (acao != corvane::TAcaoTique::atFechar) {
    for (int i = 0; i < 10; ++i) {
      if (gSinal.load()) {
        RegistrarSinal();
        aDivulgacao.Parando();
        aPrograma.MarcarSair();
        aPrograma.Destruir();
        return aDivulgacao.Fim(0);
      }
      std::this_thread::sleep_for(100ms);
    }
    acao = aPrograma.Tique();
    aDivulgacao.Tique();
  }
  aDivulgacao.Parando();
  aPrograma.Destruir();
  return aDivulgacao.Fim(0);
}

std::string PastaAtual() {
  std::error_code erro;
  auto atual = std::filesystem::current_path(erro);
  return erro ? std::string() : atual.string();
}

// The folder "--estado" and "--diagnostico" look at; empty after telling
// that the one given does not exist.
std::string PastaConsultada(const corvane::TLinhaDeComando& aLinha) {
  if (aLinha.Pasta.empty()) return corvane::PastaDaConsulta(PastaAtual(), corvane::PastaDoPrograma());
  std::string pasta = corvane::PastaCanonica(aLinha.Pasta);
  if (pasta.empty()) std::cerr << "corvane: a pasta " << aLinha.Pasta << " não existe\n";
  return pasta;
}

int Estado(const corvane::TLinhaDeComando& aLinha) {
  std::string pasta = PastaConsultada(aLinha);
  if (pasta.empty()) return corvane::kEstadoUso;
  auto resposta = corvane::ConsultarEstado(pasta, corvane::Agora());
  std::cout << resposta.Texto << std::flush;
  return resposta.Codigo;
}

// "--vendas": the ledger of the folder, checked on the server.
int Vendas(const corvane::TLinhaDeComando& aLinha) {
  std::string pasta = PastaConsultada(aLinha);
  if (pasta.empty()) return corvane::kEstadoUso;
  auto resposta = corvane::ConsultarVendas({.Pasta = pasta, .Desde = aLinha.Desde});
  std::cout << resposta.Texto << std::flush;
  return resposta.Codigo;
}

int Diagnostico(const corvane::TLinhaDeComando& aLinha) {
  std::string pasta = PastaConsultada(aLinha);
  if (pasta.empty()) return corvane::kEstadoUso;
  // A line the checks log goes to the folder's logs, not beside the executable.
  corvane::DefinirPastaDoPrograma(pasta);
  auto d = corvane::Diagnosticar({.Pasta = pasta, .Computador = corvane::plataforma::NomeDoComputador()});
  std::cout << d.Texto() << std::flush;
  return d.Codigo();
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts: each inherits the block.
  TomarSinais();
  auto linha = corvane::LerLinhaDeComando(std::vector<std::string>(argv + 1, argv + argc));
  if (!linha.Erro.empty()) {
    std::cerr << "corvane: " << linha.Erro << "\n" << corvane::UsoDoPrograma();
    return corvane::kEstadoUso;
  }
  if (linha.Ajuda) {
    std::cout << corvane::UsoDoPrograma();
    return 0;
  }
  if (linha.Estado) return Estado(linha);
  if (linha.Vendas) return Vendas(linha);
  if (linha.Diagnostico) return Diagnostico(linha);
  if (!linha.Pasta.empty()) {
    std::string pasta = corvane::PastaCanonica(linha.Pasta);
    if (pasta.empty()) {
      std::cerr << "corvane: a pasta " << linha.Pasta << " não existe\n";
      return corvane::kEstadoUso;
    }
    corvane::DefinirPastaDoPrograma(pasta);
  }

  corvane::LigarJornal();
  std::string executavel = corvane::plataforma::CaminhoDoExecutavel();
  std::string pasta = corvane::PastaDoPrograma();
  auto mutex = std::make_unique<corvane::plataforma::TMutexNomeado>(corvane::NomeDoMutex(pasta));
  if (!mutex->Tomado()) return 0;


  corvane::TAvisoServico aviso;
  corvane::TPrograma programa(pasta, executavel, [&mutex] { mutex->Soltar(); });
  programa.DefinirArgumentos(linha.Argumentos);
  programa.DefinirReinicioPeloServico(aviso.Ativo());
  corvane::TPublicadorEstado publicador(pasta, static_cast<long long>(::getpid()),
                                        corvane::VersaoDoPrograma());
  publicador.DefinirPastaMetricas(corvane::LerConfigLocal(pasta).PastaMetricas);
  TDivulgacao divulgacao(programa, publicador, aviso);

  if (!TemTela()) return SemJanela(programa, divulgacao);

  // A display that cannot be opened falls back to the offscreen platform,
  // which is then run like no display at all.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
                                   ? "xcb;offscreen"
                                   : "wayland;xcb;offscreen");
  QApplication app(argc, argv);
  if (QGuiApplication::platformName() == "offscreen") return SemJanela(programa, divulgacao);
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setApplicationName("Corvane");

  programa.Criar();
  divulgacao.Pronto();
  corvane::TfrmCorvane janela(&programa);
  // The end of the desktop session lets the program close (the window would
  // otherwise only hide).
  QObject::connect(&app, &QGuiApplication::commitDataRequest, &janela,
                   [&programa](QSessionManager&) { programa.MarcarSair(); });
  QTimer vigia;
  QObject::connect(&vigia, &QTimer::timeout, &janela, [&janela, &divulgacao] {
    if (gSinal.load()) {
      RegistrarSinal();
      gSinal.store(0);
      divulgacao.Parando();
      janela.Encerrar();
    }
  });
  vigia.start(100);
  // The window ticks the program; what it published is passed on after.
  QTimer divulgar;
  QObject::connect(&divulgar, &QTimer::timeout, &janela, [&divulgacao] { divulgacao.Tique(); });
  divulgar.start(1000);
  janela.Iniciar();
  janela.RelogioTimer();
  divulgacao.Tique();
  int codigo = app.exec();
  divulgacao.Parando();
  programa.Destruir();
  return divulgacao.Fim(codigo);
}
