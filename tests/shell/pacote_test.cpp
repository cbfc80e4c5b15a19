// The Debian package as CPack builds it from this build: what it holds, what
// it depends on, its unit accepted by systemd, and its program, taken out
// into a scratch root, answering "--estado".
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "platform/arquivos.h"
#include "platform/processos.h"
#include "sync/corvane_teste.h"

namespace corvane::teste {
namespace {

using namespace std::chrono_literals;

// Builds the Debian package once for the whole suite and checks it from outside, with the dpkg
// tools, systemd-analyze and the packaged program itself. The suite setup leaves the scratch
// folder, the CPack result and the path of the .deb in static pointers, and SetUp stops each test
// when CPack failed or left no package. Tests that need the files unpacked share one scratch root,
// extracted by whichever asks first, so their order does not matter. Commands that run to
// completion go through one helper, which limits them to 120 s and drops NOTIFY_SOCKET, so that
// they cannot report to a service manager above the tests.
plataforma::TResultadoProcesso Rodar(const std::string& aExe, std::vector<std::string> aArgs,
                                     const std::string& aPasta = "/") {
  plataforma::TOpcoesProcesso o;
  o.Executavel = aExe;
  o.Argumentos = std::move(aArgs);
  o.Ambiente = plataforma::AmbienteAtual();
  o.Ambiente.erase("NOTIFY_SOCKET");
  o.PastaDeTrabalho = aPasta;
  o.Limite = 120s;
  return plataforma::RodarProcesso(o);
}

// Joins the three texts of a result, so that a failed assertion shows the reason whichever of them
// holds it.
std::string Texto(const plataforma::TResultadoProcesso& r) { return r.Saida + r.Erros + r.Erro; }

// The Depends field of the control file, split at the commas.
std::vector<std::string> Dependencias(const std::string& aInfo) {
  std::vector<std::string> r;
  // dpkg-deb indents each control field by one space. Matching from the line break keeps
  // "Pre-Depends: " from being taken for this field.
  auto i = aInfo.find("\n Depends: ");
  if (i == std::string::npos) return r;
  // 11 is the length of the text searched for, so i now stands on the first character of the
  // value.
  i += 11;
  // When no line break follows, npos - i is still larger than what is left, and substr stops at
  // the end of the text.
  std::string campo = aInfo.substr(i, aInfo.find('\n', i) - i);
  std::size_t inicio = 0;
  // With "libssl3 (>= 3.0), libzip4" the comma is at 16, so the first piece is cut to "libssl3";
  // the second starts at 17 and ends at 25, the size. inicio then becomes 26 and the loop ends.
  while (inicio <= campo.size()) {
    auto fim = campo.find(',', inicio);
    if (fim == std::string::npos) fim = campo.size();
    std::string d = campo.substr(inicio, fim - inicio);
    d.erase(0, d.find_first_not_of(' '));
    // Of alternatives written "a | b" only the first name is kept, as the cut is at the first
    // space.
    d = d.substr(0, d.find(' '));  // without the version
    if (!d.empty()) r.push_back(d);
    inicio = fim + 1;
  }
  return r;
}

class Pacote : public ::testing::Test {
 protected:
  // Only records what CPack gave. Judging it is left to SetUp, so that every test that runs shows
  // CPack's own text on failure.
  static void SetUpTestSuite() {
    FPasta = new std::string(plataforma::CriarPastaTemporaria("corvane_pacote_"));
    FCpack = new plataforma::TResultadoProcesso(
        Rodar(CORVANE_CPACK, {"--config", CORVANE_BUILD "/CPackConfig.cmake", "-G", "DEB", "-B",
                              *FPasta + "saida"}));
    FDeb = new std::string();
    std::error_code erro;
    // With the error code, a missing output folder gives an empty loop instead of an exception;
    // FDeb then stays empty and SetUp reports it.
    for (const auto& e : std::filesystem::directory_iterator(*FPasta + "saida", erro))
      if (e.path().extension() == ".deb") *FDeb = e.path().string();
  }
  static void TearDownTestSuite() {
    plataforma::ApagarPasta(*FPasta);
    delete FPasta;
    delete FCpack;
    delete FDeb;
  }
  // A fatal failure here makes GoogleTest skip the test body, so the tests can use FDeb without
  // checking it.
  void SetUp() override {
    ASSERT_EQ(FCpack->CodigoSaida, 0) << Texto(*FCpack);
    ASSERT_FALSE(FDeb->empty()) << Texto(*FCpack);
  }
  // The package taken out into a scratch root (once).
  static std::string Raiz() {
    std::string raiz = *FPasta + "raiz/";
    if (!plataforma::PastaExiste(raiz)) {
      auto r = Rodar("/usr/bin/dpkg", {"-x", *FDeb, raiz});
      // EXPECT and not ASSERT, because the ASSERT macros need a function that returns void.
      EXPECT_EQ(r.CodigoSaida, 0) << Texto(r);
    }
    return raiz;
  }

  static std::string* FPasta;
  static plataforma::TResultadoProcesso* FCpack;
  static std::string* FDeb;
};
std::string* Pacote::FPasta = nullptr;
plataforma::TResultadoProcesso* Pacote::FCpack = nullptr;
std::string* Pacote::FDeb = nullptr;

TEST_F(Pacote, ConteudoEDependencias) {
  auto info = Rodar("/usr/bin/dpkg-deb", {"--info", *FDeb});
  ASSERT_EQ(info.CodigoSaida, 0) << Texto(info);
  EXPECT_NE(info.Saida.find("\n Package: corvane\n"), std::string::npos) << info.Saida;
  auto deps = Dependencias(info.Saida);
  // What the executable links, and the Firebird its private engine needs.
  for (const char* d : {"libfbclient2", "firebird3.0-server-core", "firebird3.0-utils",
                        "libqt6widgets6", "libqt6gui6", "libqt6core6", "libssl3", "libzip4",
                        "libpcre2-8-0", "libsystemd0", "libfmt9"})
    EXPECT_NE(std::find(deps.begin(), deps.end(), d), deps.end()) << d << "\n" << info.Saida;
  // Nothing of the build.
  for (const auto& d : deps) {
    EXPECT_EQ(d.find("-dev"), std::string::npos) << d;
    // Whole names are compared here, so a runtime package such as libgcc-s1 is not refused for
    // containing "gcc".
    for (const char* b : {"cmake", "g++", "gcc", "build-essential", "googletest", "xvfb"})
      EXPECT_NE(d, b);
  }

  auto lista = Rodar("/usr/bin/dpkg-deb", {"--contents", *FDeb});
  ASSERT_EQ(lista.CodigoSaida, 0) << Texto(lista);
  // The listing ends each regular file's line with its path, so the added line break keeps a
  // longer name from matching.
  for (const char* arquivo :
       {"./usr/bin/corvane", "./usr/lib/systemd/system/corvane@.service",
        "./usr/share/doc/corvane/README.pasta", "./usr/share/doc/corvane/Banco.ini.exemplo"})
    EXPECT_NE(lista.Saida.find(std::string(arquivo) + "\n"), std::string::npos) << arquivo << "\n"
                                                                                 << lista.Saida;
}

// The unit as packaged, checked by systemd itself. The check wants the
// executable present; the machine running the tests has the packaged one
// only in the scratch root, so the copy checked names it there.
TEST_F(Pacote, UnidadeAceitaPeloSystemd) {
  std::string raiz = Raiz();
  auto unidade = plataforma::LerArquivo(raiz + "usr/lib/systemd/system/corvane@.service");
  ASSERT_TRUE(unidade);
  const std::string exec = "\nExecStart=/usr/bin/corvane --pasta %f\n";
  auto i = unidade->find(exec);
  ASSERT_NE(i, std::string::npos) << *unidade;
  EXPECT_NE(unidade->find("\nDocumentation=file:/usr/share/doc/corvane/README.pasta\n"),
            std::string::npos);
  // The line breaks on both sides make each setting match as a whole line. Status 75 counts as a
  // success, after which Restart=on-failure alone would not restart the unit; the force line is
  // what brings it back.
  for (const char* linha : {"\nType=notify\n", "\nRestart=on-failure\n", "\nKillSignal=SIGTERM\n",
                            "\nRestartForceExitStatus=75\n", "\nSuccessExitStatus=75\n"})
    EXPECT_NE(unidade->find(linha), std::string::npos) << linha;

  // Skipped only at this point, so the checks on the unit's text above also run where the tool is
  // absent.
  if (std::string(CORVANE_SYSTEMD_ANALYZE).empty())
    GTEST_SKIP() << "systemd-analyze não está instalado (scripts/setup instala o pacote systemd)";
  std::string copia = *unidade;
  // i was found in *unidade, and is valid here because the copy is still identical to it.
  copia.replace(i, exec.size(), "\nExecStart=" + raiz + "usr/bin/corvane --pasta %f\n");
  std::string pasta = *FPasta + "unidade/";
  plataforma::CriarPastas(pasta);
  plataforma::GravarArquivoAtomico(pasta + "corvane@.service", copia);
  // The file is saved as the template, but an instance name is verified, so that %f has a value:
  // "srv-corvane-loja" becomes /srv/corvane/loja.
  auto r = Rodar(CORVANE_SYSTEMD_ANALYZE, {"verify", pasta + "corvane@srv-corvane-loja.service"});
  EXPECT_EQ(r.CodigoSaida, 0) << Texto(r);
  // The tool can exit with 0 and still print warnings, so its error output must be empty too.
  EXPECT_EQ(r.Erros, "") << "systemd warned about the unit";
}

TEST_F(Pacote, EstadoNaRaizDeTeste) {
  std::string exe = Raiz() + "usr/bin/corvane";
  ASSERT_TRUE(plataforma::ArquivoExiste(exe));
  std::string pasta = *FPasta + "loja/";
  plataforma::CriarPastas(pasta);

  auto r = Rodar(exe, {"--estado", pasta});
  EXPECT_EQ(r.CodigoSaida, 3) << Texto(r);
  EXPECT_EQ(r.Saida, "Corvane em " + pasta + ": não está rodando\n");

  // An instance of the built program on that folder, seen by the packaged one.
  plataforma::TOpcoesProcesso o;
  o.Executavel = CORVANE_EXE;
  o.Argumentos = {"--pasta", pasta};
  o.Ambiente = plataforma::AmbienteAtual();
  o.Ambiente.erase("DISPLAY");
  o.Ambiente.erase("WAYLAND_DISPLAY");
  o.Ambiente.erase("NOTIFY_SOCKET");
  std::string erro;
  auto pid = plataforma::IniciarProcesso(o, erro);
  ASSERT_TRUE(pid) << erro;
  bool viu = EsperarQue(
      [&] {
        // r is assigned by reference, so the checks after the wait look at the last answer
        // received. Until the instance holds the folder and has published its state, the answer
        // can differ, hence the retries.
        r = Rodar(exe, {"--estado", pasta});
        return r.CodigoSaida == 1 && r.Saida.find("Situação: ") != std::string::npos;
      },
      90s);
  EXPECT_TRUE(viu) << Texto(r);
  // The pid ties the answer to the process started above.
  EXPECT_NE(r.Saida.find(": rodando (pid " + std::to_string(*pid)), std::string::npos) << r.Saida;
  plataforma::Sinalizar(*pid, SIGTERM);
  EXPECT_TRUE(EsperarQue([&] { return plataforma::SaidaDoFilho(*pid).has_value(); }, 90s));
  // A process that outlived the wait is killed, so that it does not go on using the folder the
  // suite is about to erase.
  if (plataforma::ProcessoVivo(*pid)) plataforma::Sinalizar(*pid, SIGKILL);
  plataforma::ColherFilho(*pid);
}

}  // namespace
}  // namespace corvane::teste
