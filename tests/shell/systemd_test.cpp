// The packaged unit corvane@.service under a real systemd: systemd runs as
// PID 1 of PID, mount and UTS namespaces of the test's own (its /run and
// /etc/systemd/system are tmpfs of that namespace), with its journal, and
// the built program as the unit's executable. Checked: readiness and the
// status line, AVISO/ERRO lines in the journal with their priority, a
// restart after SIGKILL, exit code 75 restarted after the executable is
// replaced, and a clean stop within the unit's timeout.
//
// Needs root (mounts, namespaces); skipped otherwise, with the reason.
#include <gtest/gtest.h>

#include <cstdlib>

#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/arquivos.h"
#include "platform/ini.h"
#include "platform/processos.h"
#include "shell/metricas.h"
#include "support/formato_prometheus.h"
#include "support/pasta_descartavel.h"
#include "support/porta_livre.h"
#include "sync/corvane_teste.h"

namespace corvane::teste {
namespace {

using namespace std::chrono_literals;

constexpr auto kPrazo = 120s;
const char* const kSystemd = "/lib/systemd/systemd";

std::string Substituir(std::string aTexto, const std::string& aDe, const std::string& aPara) {
  for (std::size_t p = aTexto.find(aDe); p != std::string::npos; p = aTexto.find(aDe, p + aPara.size()))
    aTexto.replace(p, aDe.size(), aPara);
  return aTexto;
}

std::string Aparado(std::string aTexto) {
  while (!aTexto.empty() && (aTexto.back() == '\n' || aTexto.back() == ' ')) aTexto.pop_back();
  return aTexto;
}

// A systemd of the test's own, as PID 1 of new namespaces.
class TSystemd {
 public:
  explicit TSystemd(const std::string& aPasta) : FPasta(aPasta) {
    const std::string init = FPasta + "init.sh";
    // Only the test's own units exist for it (SYSTEMD_UNIT_PATH without the
    // system's folders) and no generator runs: the machine's own boot units
    // (temporary files cleanup, udev, sysctl, mounts) must never run from
    // here, on a machine that is shared.
    plataforma::GravarArquivoAtomico(
        init,
        "#!/bin/sh\n"
        "set -e\n"
        "mount -t tmpfs corvane-run /run\n"
        "mount -t tmpfs corvane-geradores /usr/lib/systemd/system-generators\n"
        "export SYSTEMD_UNIT_PATH=\"$1/unidades\"\n"
        "exec " + std::string(kSystemd) + " --system --unit=corvane-teste.target --log-target=journal\n");
    ::chmod(init.c_str(), 0755);
    plataforma::TOpcoesProcesso o;
    o.Executavel = "/usr/bin/unshare";
    o.Argumentos = {"--pid", "--mount", "--uts", "--fork", "--mount-proc", init, FPasta};
    o.Ambiente = plataforma::AmbienteAtual();
    o.ArquivoSaida = FPasta + "unshare.txt";
    std::string erro;
    auto pid = plataforma::IniciarProcesso(o, erro);
    if (!pid) throw std::runtime_error(erro);
    FUnshare = *pid;
  }
  ~TSystemd() {
    if (FInit) {
      Dentro({"systemctl", "exit", "0"}, 30s);
      EsperarQue([&] { return plataforma::SaidaDoFilho(FUnshare).has_value(); }, 60s);
    }
    if (plataforma::ProcessoVivo(FUnshare)) {
      // PID 1 killed takes every process of its namespace with it.
      if (FInit) plataforma::Sinalizar(FInit, SIGKILL);
      plataforma::Sinalizar(FUnshare, SIGKILL);
    }
    EsperarQue([&] { return plataforma::SaidaDoFilho(FUnshare).has_value(); }, 30s);
  }

  // Waits for PID 1 to say it runs; false with the reason in aPorque.
  bool Subir(std::string& aPorque) {
    bool ok = EsperarQue(
        [&] {
          if (!FInit) FInit = Filho();
          if (!FInit) return plataforma::SaidaDoFilho(FUnshare).has_value();
          auto r = Dentro({"systemctl", "is-system-running"}, 10s);
          FEstado = Aparado(r.Saida);
          return FEstado == "running" || FEstado == "degraded";
        },
        kPrazo);
    if (ok && FInit) return true;
    auto saida = plataforma::LerArquivo(FPasta + "unshare.txt");
    aPorque = "systemd não subiu (" + FEstado + "): " + (saida ? *saida : std::string());
    return false;
  }

  plataforma::TResultadoProcesso Dentro(const std::vector<std::string>& aComando,
                                        std::chrono::seconds aLimite = kPrazo) const {
    plataforma::TOpcoesProcesso o;
    o.Executavel = "/usr/bin/nsenter";
    o.Argumentos = {"-t", std::to_string(FInit), "-m", "-p", "-u", "--"};
    o.Argumentos.insert(o.Argumentos.end(), aComando.begin(), aComando.end());
    o.Ambiente = plataforma::AmbienteAtual();
    o.Ambiente.erase("NOTIFY_SOCKET");
    o.Limite = aLimite;
    return plataforma::RodarProcesso(o);
  }

  std::map<std::string, std::string> Propriedades(const std::string& aUnidade) const {
    auto r = Dentro({"systemctl", "show", aUnidade, "-p", "ActiveState", "-p", "SubState", "-p",
                     "StatusText", "-p", "MainPID", "-p", "NRestarts", "-p", "Result", "-p",
                     "ExecMainStatus"},
                    30s);
    std::map<std::string, std::string> p;
    std::istringstream linhas(r.Saida);
    for (std::string l; std::getline(linhas, l);) {
      auto igual = l.find('=');
      if (igual != std::string::npos) p[l.substr(0, igual)] = l.substr(igual + 1);
    }
    return p;
  }

 private:
  // The process unshare forked: PID 1 of the new namespace.
  pid_t Filho() const {
    auto filhos = plataforma::LerArquivo("/proc/" + std::to_string(FUnshare) + "/task/" +
                                         std::to_string(FUnshare) + "/children");
    if (!filhos || filhos->empty()) return 0;
    pid_t pid = static_cast<pid_t>(std::atol(filhos->c_str()));
    // Until the script execs, the child is still the shell.
    auto exe = plataforma::ExecutavelDoProcesso(pid);
    return exe.find("systemd") != std::string::npos ? pid : 0;
  }

  std::string FPasta;
  pid_t FUnshare = 0;
  pid_t FInit = 0;
  std::string FEstado;
};

std::string Escapar(const std::string& aPasta) {
  plataforma::TOpcoesProcesso o;
  o.Executavel = "/usr/bin/systemd-escape";
  o.Argumentos = {"--path", aPasta};
  o.Ambiente = plataforma::AmbienteAtual();
  o.Limite = 30s;
  return Aparado(plataforma::RodarProcesso(o).Saida);
}

bool CopiarExecutavel(const std::string& aDestino) {
  auto bytes = plataforma::LerArquivo(CORVANE_EXE);
  if (!bytes) return false;
  plataforma::GravarArquivoAtomico(aDestino, *bytes);
  return ::chmod(aDestino.c_str(), 0755) == 0;
}

TEST(SystemdDeVerdade, ProntoReiniciaTrocaEPara) {
  if (::geteuid() != 0) GTEST_SKIP() << "systemd como PID 1 de namespaces próprios precisa de root aqui";
  if (!plataforma::ArquivoExiste(kSystemd)) GTEST_SKIP() << "sem " << kSystemd;

  TPastaTemporaria t("corvane_systemd_");
  const std::string programa = t / "loja/";
  const std::string coletor = t / "coletor/";
  const std::string exe = t / "bin/corvane";
  plataforma::CriarPastas(programa);
  plataforma::CriarPastas(coletor);
  plataforma::CriarPastas(t / "bin");
  plataforma::CriarPastas(t / "unidades");
  ASSERT_TRUE(CopiarExecutavel(exe));
  {
    // No store: the program runs "sem servidor", logging why.
    plataforma::TArquivoIni ini(programa + "Banco.ini");
    ini.Escrever("BD", "IP", "127.0.0.1");
    ini.Escrever("BD", "PORT", std::to_string(PortaLivre()));
    ini.Escrever("BD", "Path", "/nao/ha/loja.fdb");
    ini.Escrever("COPIA", "PORTA", std::to_string(PortaLivre()));
    ini.Escrever("COPIA", "METRICAS", coletor);
    ini.Gravar();
  }
  auto modelo = plataforma::LerArquivo(CORVANE_UNIDADE);
  ASSERT_TRUE(modelo) << CORVANE_UNIDADE;
  plataforma::GravarArquivoAtomico(
      t / "unidades/corvane@.service",
      Substituir(Substituir(*modelo, "@CORVANE_BIN@", exe), "@CORVANE_DOC@", t.Caminho()));
  // A sanitizer build's program takes its options (suppressions, where
  // reports go) from the environment, which systemd does not pass on.
  std::string ambiente;
  for (const char* nome : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* valor = std::getenv(nome))
      ambiente += std::string("Environment=\"") + nome + "=" + Substituir(valor, "%", "%%") + "\"\n";
  if (!ambiente.empty()) {
    plataforma::CriarPastas(t / "unidades/corvane@.service.d");
    plataforma::GravarArquivoAtomico(t / "unidades/corvane@.service.d/sanitizar.conf", "[Service]\n" + ambiente);
  }
  // The targets the unit's default dependencies name, empty, and the
  // journal's own units.
  for (const char* alvo : {"sysinit.target", "basic.target", "shutdown.target", "network-online.target"})
    plataforma::GravarArquivoAtomico(t / "unidades/" + alvo, "[Unit]\nDefaultDependencies=no\n");
  plataforma::GravarArquivoAtomico(t / "unidades/corvane-teste.target",
                                   "[Unit]\nDescription=Corvane em teste\nDefaultDependencies=no\n"
                                   "Wants=systemd-journald.socket systemd-journald.service\n"
                                   "After=systemd-journald.socket\n");
  for (const char* u : {"systemd-journald.service", "systemd-journald.socket", "systemd-journald-dev-log.socket",
                        "systemd-journald-audit.socket", "exit.target", "systemd-exit.service"}) {
    auto texto = plataforma::LerArquivo(std::string("/usr/lib/systemd/system/") + u);
    if (texto) plataforma::GravarArquivoAtomico(t / "unidades/" + u, *texto);
  }

  TSystemd systemd(t.Caminho());
  std::string porque;
  if (!systemd.Subir(porque)) GTEST_SKIP() << porque;
  const std::string unidade = "corvane@" + Escapar(programa.substr(0, programa.size() - 1)) + ".service";

  // Ready: "start" of a Type=notify unit returns after READY=1.
  auto inicio = systemd.Dentro({"systemctl", "start", unidade});
  ASSERT_EQ(inicio.CodigoSaida, 0) << inicio.Saida << inicio.Erros;
  auto p = systemd.Propriedades(unidade);
  EXPECT_EQ(p["ActiveState"], "active");
  EXPECT_EQ(p["SubState"], "running");
  const std::string primeiro = p["MainPID"];
  ASSERT_TRUE(EsperarQue(
      [&] { return systemd.Propriedades(unidade)["StatusText"].rfind("sem servidor", 0) == 0; }, kPrazo))
      << systemd.Propriedades(unidade)["StatusText"];
  auto estado = systemd.Dentro({exe, "--estado", programa}, 30s);
  EXPECT_EQ(estado.CodigoSaida, 1) << estado.Saida;
  EXPECT_NE(estado.Saida.find("rodando (pid " + primeiro + ","), std::string::npos) << estado.Saida;
  auto prom = plataforma::LerArquivo(ArquivoDasMetricas(coletor, programa));
  ASSERT_TRUE(prom);
  EXPECT_TRUE(LerPrometheus(*prom).Erros.empty()) << *prom;
  EXPECT_NE(prom->find("estado=\"sem servidor\"} 1\n"), std::string::npos) << *prom;

  // The journal holds the ERRO lines, at their priority, and no INFO line.
  ASSERT_TRUE(EsperarQue(
      [&] {
        auto r = systemd.Dentro({"journalctl", "-u", unidade, "-p", "err", "-o", "cat", "--no-pager"}, 30s);
        return r.Saida.find("servidor fora | ") != std::string::npos;
      },
      kPrazo))
      << systemd.Dentro({"journalctl", "--no-pager", "-n", "50"}).Saida;
  auto jornal = systemd.Dentro({"journalctl", "-u", unidade, "-o", "cat", "--no-pager"}, 30s).Saida;
  EXPECT_EQ(jornal.find("| aberto"), std::string::npos) << jornal;
  EXPECT_EQ(jornal.find("aberto | "), std::string::npos) << jornal;
  auto campos = systemd.Dentro({"journalctl", "-u", unidade, "-p", "err", "-o", "verbose", "--no-pager"}, 30s);
  EXPECT_NE(campos.Saida.find("SYSLOG_IDENTIFIER=corvane"), std::string::npos) << campos.Saida;
  EXPECT_NE(campos.Saida.find("PRIORITY=3"), std::string::npos) << campos.Saida;
  EXPECT_FALSE(Com(LogDoPrograma(programa), {"[ERRO ]", "| servidor fora | "}).empty())
      << "the daily file as always";

  // SIGKILL: restarted (Restart=on-failure).
  auto morte = systemd.Dentro({"systemctl", "kill", "--kill-whom=main", "-s", "KILL", unidade}, 30s);
  ASSERT_EQ(morte.CodigoSaida, 0) << morte.Erros;
  std::string segundo;
  ASSERT_TRUE(EsperarQue(
      [&] {
        auto q = systemd.Propriedades(unidade);
        segundo = q["MainPID"];
        return q["ActiveState"] == "active" && q["NRestarts"] == "1" && segundo != "0" && segundo != primeiro;
      },
      kPrazo))
      << systemd.Dentro({"systemctl", "status", "--no-pager", unidade}).Saida;

  // A new executable: the program ends with 75 and systemd starts the new one.
  ASSERT_TRUE(CopiarExecutavel(exe));
  std::string terceiro;
  ASSERT_TRUE(EsperarQue(
      [&] {
        auto q = systemd.Propriedades(unidade);
        terceiro = q["MainPID"];
        return q["ActiveState"] == "active" && q["NRestarts"] == "2" && terceiro != "0" && terceiro != segundo;
      },
      180s))
      << systemd.Dentro({"systemctl", "status", "--no-pager", unidade}).Saida;
  // 75 is a success for the unit (no failure logged) that is restarted all
  // the same; a plain 0 would not be.
  auto saidas = systemd.Dentro({"journalctl", "-u", unidade, "-o", "cat", "--no-pager"}, 30s).Saida;
  const auto fim = saidas.find("Deactivated successfully.");
  EXPECT_NE(fim, std::string::npos) << saidas;
  EXPECT_NE(saidas.find("restart counter is at 2", fim), std::string::npos) << saidas;
  EXPECT_FALSE(Com(LogDoPrograma(programa), {"| reabrindo na versao nova | "}).empty());

  // A clean stop, within TimeoutStopSec: no timeout, exit code 0.
  auto parada = systemd.Dentro({"systemctl", "stop", unidade});
  EXPECT_EQ(parada.CodigoSaida, 0) << parada.Erros;
  p = systemd.Propriedades(unidade);
  EXPECT_EQ(p["ActiveState"], "inactive");
  EXPECT_EQ(p["Result"], "success");
  EXPECT_EQ(p["ExecMainStatus"], "0");
  prom = plataforma::LerArquivo(ArquivoDasMetricas(coletor, programa));
  ASSERT_TRUE(prom);
  EXPECT_NE(prom->find("corvane_rodando{pasta=\"" + programa + "\"} 0\n"), std::string::npos) << *prom;
}

}  // namespace
}  // namespace corvane::teste
