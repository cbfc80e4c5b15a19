// The built program run the way the service manager runs it: headless, on
// a program folder given by --pasta, with NOTIFY_SOCKET naming a socket of
// the test's own. It says when it is ready and its status line; "--estado"
// reports on it while it runs, after it ended cleanly and after it was
// killed.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "fb/conexao.h"
#include "loja/loja.h"
#include "platform/arquivos.h"
#include "platform/ini.h"
#include "platform/processos.h"
#include "platform/rede.h"
#include "shell/estado_publicado.h"
#include "shell/metricas.h"
#include "support/formato_prometheus.h"
#include "support/ambiente_fb.h"
#include "support/porta_livre.h"
#include "sync/corvane_teste.h"

namespace corvane::teste {
namespace {

using namespace std::chrono_literals;
using TRelogioTeste = std::chrono::steady_clock;

// Far more than the program needs; the suite runs on a busy machine.
constexpr auto kPrazo = 90s;

struct TAviso {
  std::string Texto;
  std::chrono::system_clock::time_point Chegou;  // when the kernel queued it
};

// The notification socket: a datagram socket bound in the test's folder.
class TSocketDeAvisos {
 public:
  explicit TSocketDeAvisos(std::string aCaminho) : FCaminho(std::move(aCaminho)) {
    FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un end{};
    end.sun_family = AF_UNIX;
    FCaminho.copy(end.sun_path, sizeof end.sun_path - 1);
    int sim = 1;
    if (FFd < 0 || ::bind(FFd, reinterpret_cast<sockaddr*>(&end), sizeof end) != 0 ||
        ::setsockopt(FFd, SOL_SOCKET, SO_TIMESTAMP, &sim, sizeof sim) != 0)
      throw std::runtime_error("socket de avisos " + FCaminho);
  }
  ~TSocketDeAvisos() { ::close(FFd); }
  const std::string& Caminho() const { return FCaminho; }

  // Receives until aCondicao holds on what arrived so far; false after aTeto.
  bool EsperarQue(const std::function<bool(const std::vector<TAviso>&)>& aCondicao,
                  std::chrono::milliseconds aTeto) {
    auto fim = TRelogioTeste::now() + aTeto;
    while (!aCondicao(FAvisos)) {
      auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(fim - TRelogioTeste::now());
      if (resta.count() <= 0) return false;
      pollfd p{FFd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(resta.count())) <= 0) continue;
      // The kernel's arrival stamp, so that a test slow to read does not
      // bring two messages closer than they came.
      char buf[4096];
      alignas(cmsghdr) char controle[CMSG_SPACE(sizeof(timeval))];
      iovec iov{buf, sizeof buf};
      msghdr m{};
      m.msg_iov = &iov;
      m.msg_iovlen = 1;
      m.msg_control = controle;
      m.msg_controllen = sizeof controle;
      ssize_t n = ::recvmsg(FFd, &m, MSG_DONTWAIT);
      if (n <= 0) continue;
      auto chegou = std::chrono::system_clock::now();
      for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMP) {
          timeval tv;
          std::memcpy(&tv, CMSG_DATA(c), sizeof tv);
          chegou = std::chrono::system_clock::time_point(std::chrono::seconds(tv.tv_sec) +
                                                         std::chrono::microseconds(tv.tv_usec));
        }
      FAvisos.push_back({std::string(buf, static_cast<std::size_t>(n)), chegou});
    }
    return true;
  }
  const std::vector<TAviso>& Avisos() const { return FAvisos; }

 private:
  std::string FCaminho;
  int FFd = -1;
  std::vector<TAviso> FAvisos;
};

bool AlgumComeca(const std::vector<TAviso>& aAvisos, const std::string& aInicio) {
  for (const auto& a : aAvisos)
    if (a.Texto.rfind(aInicio, 0) == 0) return true;
  return false;
}

// A program folder with the built executable run on it from outside, as the
// packaged program is.
class TServico {
 public:
  TServico() : FPasta(plataforma::CriarPastaTemporaria("corvane_servico_")), FAvisos(FPasta + "notify") {
    plataforma::CriarPastas(FPasta + "programa");
    plataforma::CriarPastas(FPasta + "coletor");
    FPrograma = FPasta + "programa/";
  }
  ~TServico() {
    if (FPid) {
      if (plataforma::ProcessoVivo(*FPid)) plataforma::Sinalizar(*FPid, SIGKILL);
      plataforma::ColherFilho(*FPid);
    }
    for (pid_t m : plataforma::ProcessosDoExecutavel(FPrograma + "Copia/Motor/firebird"))
      plataforma::Sinalizar(m, SIGKILL);
    plataforma::ApagarPasta(FPasta);
  }
  const std::string& Programa() const { return FPrograma; }
  TSocketDeAvisos& Avisos() { return FAvisos; }

  void BancoIni(const fb::TParametrosConexao* aLoja) {
    plataforma::TArquivoIni ini(FPrograma + "Banco.ini");
    if (aLoja) {
      ini.Escrever("BD", "IP", aLoja->Valor("Server"));
      ini.Escrever("BD", "PORT", aLoja->Valor("Port"));
      ini.Escrever("BD", "Path", aLoja->Valor("Database"));
      ini.Escrever("BD", "USER", aLoja->Valor("User_Name"));
      ini.Escrever("BD", "PASS", aLoja->Valor("Password"));
    }
    ini.Escrever("COPIA", "PORTA", std::to_string(PortaLivre()));
    ini.Escrever("COPIA", "METRICAS", FPasta + "coletor");
    ini.Gravar();
  }
  // The metrics file as the collector would read it; empty when absent.
  TLeituraPrometheus Metricas() const {
    auto texto = plataforma::LerArquivo(ArquivoDasMetricas(FPasta + "coletor", FPrograma));
    if (!texto) return {};
    auto l = LerPrometheus(*texto);
    for (const auto& e : l.Erros) ADD_FAILURE() << e << "\n" << *texto;
    return l;
  }
  double Metrica(const std::string& aSerie) const {
    auto l = Metricas();
    auto i = l.Series.find(aSerie + (aSerie.find('{') == std::string::npos ? "{" : ",") + "pasta=\"" +
                           FPrograma + "\"}");
    return i == l.Series.end() ? -1 : i->second;
  }

  void Iniciar() {
    plataforma::TOpcoesProcesso o;
    o.Executavel = CORVANE_EXE;
    o.Argumentos = {"--pasta", FPrograma};
    o.Ambiente = plataforma::AmbienteAtual();
    o.Ambiente.erase("DISPLAY");
    o.Ambiente.erase("WAYLAND_DISPLAY");
    o.Ambiente["NOTIFY_SOCKET"] = FAvisos.Caminho();
    o.PastaDeTrabalho = "/";
    std::string erro;
    FPid = plataforma::IniciarProcesso(o, erro);
    if (!FPid) throw std::runtime_error(erro);
  }
  pid_t Pid() const { return *FPid; }
  // The exit code once it ended by itself or by a signal; nullopt past aTeto.
  std::optional<int> Saida(std::chrono::seconds aTeto) {
    std::optional<int> codigo;
    EsperarQue([&] { return (codigo = plataforma::SaidaDoFilho(*FPid)).has_value(); }, aTeto);
    return codigo;
  }

  // "corvane --estado" as a technician runs it: on the folder, or in it.
  plataforma::TResultadoProcesso Estado(bool aNaPasta = false) const {
    plataforma::TOpcoesProcesso o;
    o.Executavel = CORVANE_EXE;
    o.Argumentos = {"--estado"};
    if (!aNaPasta) o.Argumentos.push_back(FPrograma);
    o.Ambiente = plataforma::AmbienteAtual();
    o.Ambiente.erase("NOTIFY_SOCKET");
    o.PastaDeTrabalho = aNaPasta ? FPrograma : "/";
    o.Limite = 30s;
    return plataforma::RodarProcesso(o);
  }

 private:
  std::string FPasta;
  std::string FPrograma;
  TSocketDeAvisos FAvisos;
  std::optional<pid_t> FPid;
};

// Status lines go out only when they change, and never in bursts: the
// program sends at most one a second (the bound here leaves room for a
// program descheduled between its decision and its send).
void ConferirRitmo(const std::vector<TAviso>& aAvisos) {
  const TAviso* anterior = nullptr;
  for (const auto& a : aAvisos) {
    if (a.Texto.rfind("STATUS=", 0) != 0 && a.Texto.rfind("READY=1\nSTATUS=", 0) != 0) continue;
    if (anterior) {
      EXPECT_NE(a.Texto, anterior->Texto);
      EXPECT_GE(a.Chegou - anterior->Chegou, 500ms) << a.Texto;
    }
    anterior = &a;
  }
}

TEST(Servico, SemLojaAvisaEResponde) {
  TServico s;
  s.BancoIni(nullptr);
  s.Iniciar();
  auto& avisos = s.Avisos();
  ASSERT_TRUE(avisos.EsperarQue([](auto& a) { return !a.empty(); }, kPrazo));
  // Ready with the state of the moment: "iniciando", or already the first
  // cycle's when the worker was quicker.
  const std::string& primeira = avisos.Avisos().front().Texto;
  EXPECT_TRUE(primeira == "READY=1\nSTATUS=iniciando" ||
              primeira.rfind("READY=1\nSTATUS=sem servidor \u00b7 ", 0) == 0)
      << primeira;
  ASSERT_TRUE(avisos.EsperarQue([](auto& a) { return AlgumComeca(a, "STATUS=sem servidor"); }, kPrazo));

  for (bool naPasta : {false, true}) {
    auto r = s.Estado(naPasta);
    EXPECT_EQ(r.CodigoSaida, 1) << r.Saida << r.Erros;
    EXPECT_NE(r.Saida.find("Corvane em " + s.Programa() + ": rodando (pid " + std::to_string(s.Pid())),
              std::string::npos)
        << r.Saida;
    EXPECT_NE(r.Saida.find("Situação: sem servidor"), std::string::npos) << r.Saida;
    EXPECT_NE(r.Saida.find("Ainda não há cópia neste computador."), std::string::npos) << r.Saida;
  }

  ASSERT_TRUE(plataforma::Sinalizar(s.Pid(), SIGTERM));
  EXPECT_TRUE(avisos.EsperarQue([](auto& a) { return AlgumComeca(a, "STOPPING=1\n"); }, kPrazo));
  EXPECT_EQ(s.Saida(kPrazo), 0) << "a clean end is no failure: the service is not restarted";
  ConferirRitmo(avisos.Avisos());
  EXPECT_FALSE(plataforma::ArquivoExiste(ArquivoDoEstado(s.Programa())));
  auto r = s.Estado();
  EXPECT_EQ(r.CodigoSaida, 3) << r.Saida;
  EXPECT_EQ(r.Saida, "Corvane em " + s.Programa() + ": não está rodando\n");
}

// A crash leaves the file behind; the instance mutex went with the process.
TEST(Servico, MortoNaoEstaRodando) {
  TServico s;
  s.BancoIni(nullptr);
  s.Iniciar();
  ASSERT_TRUE(s.Avisos().EsperarQue([](auto& a) { return AlgumComeca(a, "READY=1"); }, kPrazo));
  ASSERT_TRUE(plataforma::Sinalizar(s.Pid(), SIGKILL));
  EXPECT_EQ(s.Saida(kPrazo), 128 + SIGKILL);
  EXPECT_TRUE(plataforma::ArquivoExiste(ArquivoDoEstado(s.Programa())));
  auto r = s.Estado();
  EXPECT_EQ(r.CodigoSaida, 3) << r.Saida;
  EXPECT_NE(r.Saida.find(": não está rodando\nÚltimo estado publicado: "), std::string::npos)
      << r.Saida;
}

TEST(Servico, EmDiaNaLoja) {
  auto banco = ServidorDeTeste().CriarBanco("loja_servico");
  {
    fb::TConexao loja;
    loja.Conectar(banco.Parametros());
    loja::TOpcoesLoja opcoes;
    opcoes.Semente = 5;
    loja::CriarLoja(loja, opcoes);
    loja::RegistrarTerminal(loja, {.Nome = plataforma::NomeDoComputador(), .Papel = "C"});
  }
  TServico s;
  auto parametros = banco.Parametros();
  s.BancoIni(&parametros);
  s.Iniciar();
  auto emDia = [](const std::vector<TAviso>& a) {
    for (const auto& x : a)
      if (x.Texto.rfind("STATUS=em dia \u00b7 atraso ", 0) == 0 &&
          x.Texto.find(" tabelas") != std::string::npos)
        return true;
    return false;
  };
  bool chegou = s.Avisos().EsperarQue(emDia, 180s);
  auto linhas = LogDoPrograma(s.Programa());
  ASSERT_TRUE(chegou) << (linhas.empty() ? std::string("(sem log)") : linhas.back());

  auto r = s.Estado();
  EXPECT_EQ(r.CodigoSaida, 0) << r.Saida << r.Erros;
  EXPECT_NE(r.Saida.find("Situação: em dia   \u00b7   papel: caixa\n"), std::string::npos) << r.Saida;
  // The metrics file followed the program into "em dia".
  EXPECT_TRUE(EsperarQue([&] { return s.Metrica("corvane_estado{estado=\"em dia\"") == 1; }, kPrazo));
  EXPECT_EQ(s.Metrica("corvane_estado{estado=\"iniciando\""), 0);
  EXPECT_GT(s.Metrica("corvane_tabelas"), 0);
  EXPECT_GT(s.Metrica("corvane_copia_bytes"), 0);
  EXPECT_GT(s.Metrica("corvane_atualizada_timestamp_seconds"), 0);
  EXPECT_NE(r.Saida.find("\nCópia de "), std::string::npos) << r.Saida;
  EXPECT_NE(r.Saida.find("\nConferida com o servidor há "), std::string::npos) << r.Saida;

  ASSERT_TRUE(plataforma::Sinalizar(s.Pid(), SIGTERM));
  EXPECT_EQ(s.Saida(kPrazo), 0);
  EXPECT_EQ(s.Metrica("corvane_rodando"), 0);
  EXPECT_EQ(s.Metrica("corvane_estado{estado=\"parado\""), 1);
  ConferirRitmo(s.Avisos().Avisos());
  EXPECT_EQ(Com(LogDoPrograma(s.Programa()), {"| fechado"}).size(), 1u);
}

}  // namespace
}  // namespace corvane::teste
