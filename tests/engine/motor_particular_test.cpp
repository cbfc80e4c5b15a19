// The private engine, for real: deployed from the kit linked into this test
// program, started, probed, adopted and stopped in a temporary program folder.
#include "engine/motor_particular.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/arquivos.h"
#include "platform/cripto.h"
#include "platform/processos.h"
#include "platform/rede.h"
#include "support/log_operacao.h"
#include "support/pasta_programa.h"
#include "support/sql_texto.h"
#include "support/texto.h"
#include "support/porta_livre.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using plataforma::ArquivoExiste;
using plataforma::LerArquivo;

using teste::PortaLivre;

// Whether anything accepts connections on 127.0.0.1 at the port (without an
// engine object, whose destructor would stop what it finds).
bool PortaAtende(int aPorta) {
  // Only an accepted connection counts. A refusal and no answer within 400 ms both give false.
  return plataforma::SondarPorta("127.0.0.1", aPorta, std::chrono::milliseconds(400)) ==
         plataforma::TRespostaPorta::rpAceitou;
}

// A file that cannot be read gives empty text, so checks that need a file to exist ask
// ArquivoExiste instead.
std::string Ler(const std::string& aArquivo) { return LerArquivo(aArquivo).value_or(""); }

// Lines of today's "Corvane" log that carry this category (and text, when given).
int LinhasDoLog(const std::string& aCategoria, const std::string& aTexto = {}) {
  // Without a text the category matches as a beginning, so "motor descido" also counts the "motor
  // descido a forca" lines. With a text the line has to end with category and text exactly, which
  // tells the two apart.
  std::istringstream log(Ler(ArquivoDoLog("Corvane")));
  std::string linha;
  int n = 0;
  std::string alvo = "| " + aCategoria + (aTexto.empty() ? "" : " | " + aTexto);
  while (std::getline(log, linha)) {
    // The log's lines may end in CRLF and getline removes only the LF. A CR left behind would make
    // each comparison with the end of the line fail.
    if (!linha.empty() && linha.back() == '\r') linha.pop_back();
    if (linha.find(alvo) == std::string::npos) continue;
    if (aTexto.empty() || (linha.size() >= alvo.size() &&
                               linha.compare(linha.size() - alvo.size(), alvo.size(), alvo) == 0))
      ++n;
  }
  return n;
}

// Local addresses (hex, as the kernel writes them) listening on a TCP port.
std::set<std::string> EscutasNaPorta(const std::string& aTabela, int aPorta) {
  std::set<std::string> enderecos;
  std::istringstream tabela(Ler(aTabela));
  std::string linha;
  // The first line of the table holds the column titles.
  std::getline(tabela, linha);
  char porta[8];
  // The kernel writes the port as four hex digits in upper case, for instance 0BEA for 3050, so
  // the comparison is done on that text.
  std::snprintf(porta, sizeof porta, "%04X", aPorta);
  while (std::getline(tabela, linha)) {
    std::istringstream campos(linha);
    std::string sl, local, remoto, estado;
    campos >> sl >> local >> remoto >> estado;
    auto dois = local.rfind(':');
    // State 0A is a listening socket; connections open on the same port have other states and are
    // ignored. For "0100007F:0BEA" the part kept is "0100007F".
    if (estado == "0A" && dois != std::string::npos && local.substr(dois + 1) == porta)
      enderecos.insert(local.substr(0, dois));
  }
  return enderecos;
}

// Everything before the configuration block of firebird.conf.
std::string AntesDoBloco(const std::string& aConf) {
  // Without the marker, find gives npos and the whole text is returned.
  return aConf.substr(0, aConf.find(TMotorParticular::kMarcador));
}

// The complete block, compared byte for byte. The folder has to end with a slash because the file
// name is joined to it directly. The port appears in both the service port and the IPC name.
std::string BlocoEsperado(const std::string& aPasta, int aPorta) {
  return std::string(TMotorParticular::kMarcador) + "\nRemoteServicePort = " +
         std::to_string(aPorta) +
         "\nRemoteBindAddress = 127.0.0.1\nIpcName = CORV_COPIA_" + std::to_string(aPorta) +
         "\nServerMode = Super\nAuthServer = Srp256, Srp\nWireCrypt = Enabled\n"
         "SecurityDatabase = " + aPasta + "security3.fdb\n";
}

// Active (not commented) lines of a configuration file whose key is aChave.
std::vector<std::string> LinhasAtivas(const std::string& aTexto, const std::string& aChave) {
  // Comments and lines without '=' do not count. The key is trimmed and compared whole, so a
  // longer key that begins the same way is not taken, and the line is returned as written so its
  // value can be checked.
  std::vector<std::string> achadas;
  std::istringstream texto(aTexto);
  std::string linha;
  while (std::getline(texto, linha)) {
    auto inicio = linha.find_first_not_of(" \t");
    if (inicio == std::string::npos || linha[inicio] == '#') continue;
    auto igual = linha.find('=');
    if (igual == std::string::npos) continue;
    std::string chave = linha.substr(inicio, igual - inicio);
    while (!chave.empty() && (chave.back() == ' ' || chave.back() == '\t')) chave.pop_back();
    if (chave == aChave) achadas.push_back(linha);
  }
  return achadas;
}

// Deploying and starting a real engine is slow, so one folder and one port serve the whole suite.
// The log is shared too, which is why several tests count its lines over everything that ran
// before them.
class MotorParticularTeste : public ::testing::Test {
 protected:
  // The program folder has to be set before anything is logged or deployed, because the log and
  // the engine paths are built from it.
  static void SetUpTestSuite() {
    FPrograma = ComBarra(plataforma::CriarPastaTemporaria("corvane_motor_"));
    DefinirPastaDoPrograma(FPrograma);
    FMotor = FPrograma + "Copia/Motor/";
    FPorta = PortaLivre();
  }
  static void TearDownTestSuite() {
    // Nothing of the tests may outlive them.
    TMotorParticular(FMotor, FPorta).Descer();
    // The engine is stopped first, since its executable and databases live in the folder deleted
    // next.
    DefinirPastaDoPrograma({});
    plataforma::ApagarPasta(FPrograma);
  }
  // Deploys the shared engine folder once (the first test that needs it).
  static void Implantar() {
    // Each test that needs the engine's files calls this, so it can also be run alone. The flag is
    // set only at the end: a failed ASSERT leaves this function early, and the next test tries
    // again.
    if (FImplantado) return;
    TMotorParticular motor(FMotor, FPorta);
    motor.SenhaSysdba(kSenha);
    std::string erro;
    ASSERT_TRUE(motor.Preparar(erro)) << erro;
    // Gives up the hold on the engine so that the destructor, which stops what it finds, does
    // nothing here.
    motor.Soltar();
    FImplantado = true;
  }
  // What isql says when asked for the engine version through 127.0.0.1.
  static std::string PerguntarVersao(TMotorParticular& aMotor, const std::string& aSenha) {
    std::string texto;
    // isql's own CONNECT does not read a doubled quote in a password; CREATE
    // DATABASE does, so every question logs in by creating a new database.
    static int n = 0;
    // A new file name for each question, because CREATE DATABASE fails on a database that already
    // exists.
    std::string banco = FPrograma + "Copia/versao" + std::to_string(++n) + ".fdb";
    std::string sql = "create database '" + aMotor.Dsn(banco) + "'" +
                      " user 'SYSDBA' password " + TextoSql(aSenha) +
                      ";\nselect 'versao=' || rdb$get_context('SYSTEM', 'ENGINE_VERSION') "
                      "from rdb$database;\nexit;";
    // The SQL goes in through standard input with a limit of 60 seconds. The exit code is not
    // used: callers look for "versao=" after a login and for "password" after a refusal.
    aMotor.Rodar(aMotor.Ferramenta("isql"), {"-q"}, {}, texto, 60, sql);
    return texto;
  }

  // The apostrophe is there on purpose, so that each place that puts the password into SQL has to
  // double it.
  static constexpr const char* kSenha = "Senha'De_Teste1";
  static inline std::string FPrograma;
  static inline std::string FMotor;
  static inline int FPorta = 0;
  static inline bool FImplantado = false;
};

TEST_F(MotorParticularTeste, OKitEmbutidoConfereComSeuDigesto) {
  TKitMotor kit = KitEmbutido();
  // Asserted first, because the checks on the contents mean nothing if no kit was linked in.
  ASSERT_GT(kit.Arquivo.size(), 100000u);
  EXPECT_EQ(kit.Digesto.size(), 64u);
  // The digest is calculated again from the linked bytes and must be written in lower case: 32
  // bytes give the 64 digits checked above. "PK" is how a zip archive begins.
  EXPECT_EQ(plataforma::HexaMinusculo(plataforma::Sha256(kit.Arquivo)), kit.Digesto);
  EXPECT_EQ(kit.Arquivo.substr(0, 2), "PK");
  EXPECT_FALSE(kit.Versao.empty());
}

TEST_F(MotorParticularTeste, PrepararImplantaOKitUmaVezEEscreveAConfiguracao) {
  Implantar();
  // The text is given with the category, so the line has to name this folder and this kit version
  // and appear once.
  EXPECT_EQ(LinhasDoLog("motor extraido", FMotor + " | " + KitEmbutido().Versao), 1);
  EXPECT_EQ(LinhasDoLog("SYSDBA do motor acertado", FMotor), 1);
  // Working files of the preparation, the copied archive and the SQL script, must be gone once it
  // succeeds.
  EXPECT_FALSE(ArquivoExiste(FMotor + "kit.zip"));
  EXPECT_FALSE(ArquivoExiste(FMotor + "_conferir.sql"));
  for (const char* nome : {"firebird", "isql", "gbak", "firebird.msg", "firebird.conf",
                           "databases.conf", "plugins.conf", "security3.fdb",
                           "intl/libfbintl.so", "intl/fbintl.conf"})
    EXPECT_TRUE(ArquivoExiste(FMotor + nome)) << nome;
  for (const char* nome : {"firebird", "isql", "gbak"})
    EXPECT_NE(fs::status(FMotor + nome).permissions() & fs::perms::owner_exec, fs::perms::none)
        << nome;
  EXPECT_NE(fs::status(FMotor + "security3.fdb").permissions() & fs::perms::owner_write,
            fs::perms::none);

  std::string conf = Ler(FMotor + "firebird.conf");
  std::string bloco = BlocoEsperado(FMotor, FPorta);
  ASSERT_GE(conf.size(), bloco.size());
  // The block has to be the very end of the file, separated from the kit's own text by one empty
  // line.
  EXPECT_EQ(conf.substr(conf.size() - bloco.size()), bloco);
  EXPECT_EQ(conf.substr(conf.size() - bloco.size() - 2, 2), "\n\n");
  // Every key of the block is set once: the kit's own lines are commented.
  for (const char* chave : {"RemoteBindAddress", "RemoteServicePort", "SecurityDatabase",
                            "AuthServer", "WireCrypt", "ServerMode"})
    EXPECT_EQ(LinhasAtivas(conf, chave).size(), 1u) << chave;
  // The security database is also named in databases.conf. That entry must point to the file in
  // this folder, or the engine would look for its users elsewhere.
  std::vector<std::string> seguranca = LinhasAtivas(Ler(FMotor + "databases.conf"), "security.db");
  ASSERT_EQ(seguranca.size(), 1u);
  EXPECT_EQ(seguranca[0], "security.db = " + FMotor + "security3.fdb");
}

TEST_F(MotorParticularTeste, UmaPastaImplantadaNaoEExtraidaDeNovoEOBlocoSoMudaComAPorta) {
  Implantar();
  // Modification times show a rewrite that comparing contents would miss, namely the same bytes
  // written again.
  const auto motorAntes = fs::last_write_time(FMotor + "firebird");
  const auto confAntes = fs::last_write_time(FMotor + "firebird.conf");
  const std::string conf = Ler(FMotor + "firebird.conf");
  const std::string bancos = Ler(FMotor + "databases.conf");
  std::string erro;
  {
    TMotorParticular motor(FMotor, FPorta);
    motor.SenhaSysdba(kSenha);
    ASSERT_TRUE(motor.Preparar(erro)) << erro;
    motor.Soltar();
  }
  EXPECT_EQ(LinhasDoLog("motor extraido"), 1);
  EXPECT_EQ(fs::last_write_time(FMotor + "firebird"), motorAntes);
  EXPECT_EQ(fs::last_write_time(FMotor + "firebird.conf"), confAntes);
  EXPECT_EQ(Ler(FMotor + "firebird.conf"), conf);
  EXPECT_EQ(Ler(FMotor + "databases.conf"), bancos);

  {
    // A deployed folder is not checked against the kit again.
    TKitMotor outroKit = KitEmbutido();
    // With this digest a new folder would be refused. Success here shows that the digest is
    // checked only when the kit is about to be extracted.
    outroKit.Digesto = std::string(64, 'f');
    TMotorParticular motor(FMotor, FPorta, outroKit);
    motor.SenhaSysdba(kSenha);
    EXPECT_TRUE(motor.Preparar(erro)) << erro;
    motor.Soltar();
  }
  EXPECT_EQ(fs::last_write_time(FMotor + "firebird"), motorAntes);
  {
    // Only the configuration is written for this port and no engine is started on it, so it need
    // not be free.
    TMotorParticular outra(FMotor, FPorta + 1);
    outra.SenhaSysdba(kSenha);
    ASSERT_TRUE(outra.Preparar(erro)) << erro;
    outra.Soltar();
  }
  std::string mudado = Ler(FMotor + "firebird.conf");
  // The text before the marker stays the same and the block is replaced. Adding a second block at
  // the end would make the last comparison fail.
  EXPECT_EQ(AntesDoBloco(mudado), AntesDoBloco(conf));
  EXPECT_EQ(mudado.substr(AntesDoBloco(mudado).size()), BlocoEsperado(FMotor, FPorta + 1));

  {
    TMotorParticular volta(FMotor, FPorta);
    volta.SenhaSysdba(kSenha);
    ASSERT_TRUE(volta.Preparar(erro)) << erro;
    volta.Soltar();
  }
  // Going back to the first port restores the file byte for byte. The later tests that start the
  // engine need this configuration too.
  EXPECT_EQ(Ler(FMotor + "firebird.conf"), conf);
}

// The kit is checked before anything is put in the folder, so a refusal leaves no archive,
// executable or configuration behind. A half-filled folder could later pass for a deployed one.
TEST_F(MotorParticularTeste, PrepararRecusaKitAusenteOuQueNaoConfere) {
  TKitMotor kit = KitEmbutido();
  struct Caso {
    const char* nome;
    TKitMotor kit;
    std::string erro;
  };
  std::string digestoErrado(64, '0');
  // No archive at all, a digest of zeros for the right archive, and an archive short of its last
  // byte under the right digest. The last two give the same message because only the comparison of
  // the two is known to have failed.
  std::vector<Caso> casos = {
      {"sem_kit", TKitMotor{{}, kit.Digesto, kit.Versao},
       "o kit do Firebird nao veio dentro do executavel"},
      {"digesto_errado", TKitMotor{kit.Arquivo, digestoErrado, kit.Versao},
       "o kit do Firebird nao confere com o que foi compilado (SHA-256)"},
      {"arquivo_trocado", TKitMotor{kit.Arquivo.substr(0, kit.Arquivo.size() - 1), kit.Digesto,
                                    kit.Versao},
       "o kit do Firebird nao confere com o que foi compilado (SHA-256)"},
  };
  for (auto& caso : casos) {
    std::string pasta = FPrograma + caso.nome + "/Motor/";
    TMotorParticular motor(pasta, PortaLivre(), caso.kit);
    std::string erro;
    EXPECT_FALSE(motor.Preparar(erro)) << caso.nome;
    EXPECT_EQ(erro, caso.erro) << caso.nome;
    EXPECT_FALSE(ArquivoExiste(pasta + "kit.zip")) << caso.nome;
    EXPECT_FALSE(ArquivoExiste(pasta + "firebird")) << caso.nome;
    EXPECT_FALSE(ArquivoExiste(pasta + "firebird.conf")) << caso.nome;
    motor.Soltar();
  }
}

TEST_F(MotorParticularTeste, PrepararSemFirebirdConfFalha) {
  std::string pasta = FPrograma + "sem_conf/Motor/";
  ASSERT_TRUE(plataforma::CriarPastas(pasta));
  // An empty file named firebird is enough for the folder to count as deployed. Extraction is
  // skipped, and the missing firebird.conf shows up when the block has to be written.
  plataforma::GravarArquivoAtomico(pasta + "firebird", "");
  TMotorParticular motor(pasta, PortaLivre());
  std::string erro;
  EXPECT_FALSE(motor.Preparar(erro));
  EXPECT_EQ(erro, "o kit nao tem o firebird.conf");
  motor.Soltar();
}

TEST_F(MotorParticularTeste, OMotorAtendeSoEm127001EEAdotadoDescidoOuSolto) {
  Implantar();
  std::string erro;
  pid_t pid = 0;
  {
    TMotorParticular motor(FMotor, FPorta);
    // Nothing may answer on the port yet, otherwise Subir would find it in use and start no
    // process.
    EXPECT_FALSE(motor.Atende(400));
    ASSERT_TRUE(motor.Subir(erro)) << erro;
    EXPECT_TRUE(erro.empty());
    pid = motor.Processo();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(motor.Atende(400));
    EXPECT_EQ(LinhasDoLog("motor de pe"), 1);

    EXPECT_EQ(EscutasNaPorta("/proc/net/tcp", FPorta), std::set<std::string>{"0100007F"});
    EXPECT_TRUE(EscutasNaPorta("/proc/net/tcp6", FPorta).empty());

    // The right password gives a version line and the wrong one an error about the password, which
    // shows that the engine really checks the login and that the deployed SYSDBA password is in
    // force.
    std::string resposta = PerguntarVersao(motor, kSenha);
    EXPECT_NE(resposta.find("versao=3."), std::string::npos) << resposta;
    std::string recusa = PerguntarVersao(motor, "outra");
    EXPECT_EQ(recusa.find("versao="), std::string::npos) << recusa;
    EXPECT_NE(recusa.find("password"), std::string::npos) << recusa;

    // While the engine answers, Preparar neither touches the password nor fails.
    const int acertos = LinhasDoLog("SYSDBA do motor acertado");
    // The new password stays in the object only. Preparar sees the engine answering, writes no log
    // line about SYSDBA, and the old password still logs in below.
    motor.SenhaSysdba("nova-senha");
    ASSERT_TRUE(motor.Preparar(erro)) << erro;
    EXPECT_EQ(LinhasDoLog("SYSDBA do motor acertado"), acertos);
    resposta = PerguntarVersao(motor, kSenha);
    EXPECT_NE(resposta.find("versao=3."), std::string::npos) << resposta;
    // After this the destructor at the end of the block leaves the engine running, which the
    // blocks that follow depend on.
    motor.Soltar();
  }
  EXPECT_TRUE(plataforma::ProcessoVivo(pid));
  ASSERT_TRUE(PortaAtende(FPorta)) << "Soltar left it running";

  // An engine of another folder is never adopted nor stopped.
  TMotorParticular(FPrograma + "outra/Motor", FPorta).Descer();
  // The port is the same but the executable is in another folder, so Descer must not take the
  // process as its own.
  EXPECT_TRUE(plataforma::ProcessoVivo(pid));

  {
    // A later object finds the port answering, starts nothing, and stops the
    // engine by adopting it through its executable path.
    TMotorParticular segunda(FMotor, FPorta);
    ASSERT_TRUE(segunda.Subir(erro)) << erro;
    // Subir succeeds because the port answers, but this object started no process and has none to
    // report. The count of start lines therefore stays at 1.
    EXPECT_EQ(segunda.Processo(), 0);
    EXPECT_EQ(LinhasDoLog("motor de pe"), 1);
    // With no process of its own, Descer has to find it by the executable's path, which is what
    // the adoption line with the old process number records.
    segunda.Descer();
    EXPECT_EQ(LinhasDoLog("motor adotado",
                          "porta " + std::to_string(FPorta) +
                              ": o motor de pe e de um Corvane anterior (processo " +
                              std::to_string(pid) + ")"),
              1);
    // The text makes this an exact match on the port. The next check wants no forced stop, so the
    // engine left when asked.
    EXPECT_EQ(LinhasDoLog("motor descido", std::to_string(FPorta)), 1);
    EXPECT_EQ(LinhasDoLog("motor descido a forca"), 0);
    EXPECT_FALSE(segunda.Atende(400));
    EXPECT_FALSE(plataforma::ProcessoVivo(pid));
  }
  // Nothing left to stop: no second line.
  EXPECT_EQ(LinhasDoLog("motor descido", std::to_string(FPorta)), 1);

  {
    // The destructor stops an engine it started.
    TMotorParticular terceira(FMotor, FPorta);
    // The same folder and port start again after a normal stop. Soltar is not called this time, so
    // leaving the block has to end the process.
    ASSERT_TRUE(terceira.Subir(erro)) << erro;
    pid = terceira.Processo();
    ASSERT_GT(pid, 0);
  }
  EXPECT_FALSE(plataforma::ProcessoVivo(pid));
  EXPECT_FALSE(PortaAtende(FPorta));
}

TEST_F(MotorParticularTeste, AmbienteDosFilhosSemVariaveisDeLoginEComFirebirdNaPasta) {
  ::setenv("ISC_USER", "fulano", 1);
  ::setenv("ISC_PASSWORD", "segredo", 1);
  ::setenv("FIREBIRD_LOCK", "/tmp/outro", 1);
  ::setenv("FIREBIRD", "/opt/firebird", 1);
  ::setenv("CORVANE_TESTE_FICA", "sim", 1);
  ASSERT_TRUE(plataforma::CriarPastas(FPrograma + "ambiente/Motor"));
  TMotorParticular motor(FPrograma + "ambiente/Motor", PortaLivre());
  std::string texto;
  // The env program prints the environment that a child receives, so the text shows what Rodar
  // passes on.
  EXPECT_EQ(motor.Rodar("/usr/bin/env", {}, {}, texto, 10, {}), 0);
  // The login variables must be gone, and the two Firebird paths must not appear with the values
  // set above.
  for (const char* proibida : {"ISC_USER=", "ISC_PASSWORD=", "/tmp/outro", "/opt/firebird"})
    EXPECT_EQ(texto.find(proibida), std::string::npos) << proibida;
  // Lock files of its own, never the folder every other engine shares.
  EXPECT_NE(texto.find("\nFIREBIRD_LOCK=" + FPrograma + "ambiente/Motor/trava\n"), std::string::npos)
      << texto;
  // The line break in front ties the match to the start of a line. The folder is given without a
  // slash at the end, as it was passed to the constructor.
  EXPECT_NE(texto.find("\nFIREBIRD=" + FPrograma + "ambiente/Motor\n"), std::string::npos)
      << texto;
  // Variables that have nothing to do with the engine pass through unchanged.
  EXPECT_NE(texto.find("CORVANE_TESTE_FICA=sim"), std::string::npos);
  // The environment belongs to the whole test process, so the values are removed before other
  // tests start children.
  for (const char* v : {"ISC_USER", "ISC_PASSWORD", "FIREBIRD_LOCK", "FIREBIRD",
                        "CORVANE_TESTE_FICA"})
    ::unsetenv(v);
  motor.Soltar();
}

TEST_F(MotorParticularTeste, RodarDevolveCodigoSaidaTextoELimite) {
  std::string pasta = FPrograma + "rodar/Motor/";
  ASSERT_TRUE(plataforma::CriarPastas(pasta));
  TMotorParticular motor(pasta, PortaLivre());
  // This object only runs programs and never starts an engine, so it gives up at once any claim on
  // one.
  motor.Soltar();
  // One call of Rodar and what it must give back. An empty saida leaves standard output in the
  // text, and a teto of 0 means no time limit.
  struct Caso {
    const char* nome;
    std::string exe;
    std::vector<std::string> args;
    std::string saida;
    unsigned teto;
    std::string entrada;
    int codigo;
    std::string texto;     // expected aTexto (exact)
    std::string arquivo;   // expected content of aSaida
  };
  // The input reaches the program with a line break added, which is why cat returns one. Programs
  // run in the engine's folder. When an output file is given, standard output goes there and the
  // text keeps only standard error. Arguments are passed without a shell, so "; rm -rf x" and
  // "$HOME" arrive as plain text.
  std::vector<Caso> casos = {
      {"codigo", "/bin/sh", {"-c", "echo um; exit 7"}, {}, 10, {}, 7, "um\n", {}},
      {"entrada", "/bin/cat", {}, {}, 10, "linha de entrada", 0, "linha de entrada\n", {}},
      {"pasta_de_trabalho", "/bin/sh", {"-c", "pwd"}, {}, 10, {}, 0, pasta.substr(0, pasta.size() - 1) + "\n", {}},
      {"saida_em_arquivo", "/bin/sh", {"-c", "echo para o arquivo; echo para o texto >&2"},
       pasta + "saida.txt", 10, {}, 0, "para o texto\n", "para o arquivo\n"},
      {"sem_limite", "/bin/sh", {"-c", "sleep 1.2; echo fim"}, {}, 0, {}, 0, "fim\n", {}},
      {"argumento_sem_shell", "/bin/echo", {"a b; rm -rf x", "$HOME"}, {}, 10, {}, 0,
       "a b; rm -rf x $HOME\n", {}},
  };
  for (auto& c : casos) {
    std::string texto;
    EXPECT_EQ(motor.Rodar(c.exe, c.args, c.saida, texto, c.teto, c.entrada), c.codigo) << c.nome;
    EXPECT_EQ(texto, c.texto) << c.nome;
    if (!c.saida.empty()) {
      EXPECT_EQ(Ler(c.saida), c.arquivo) << c.nome;
    }
  }

  std::string texto;
  auto inicio = std::chrono::steady_clock::now();
  // A limit of one second ends the program, and -2 tells this apart from an exit code of its own.
  // What was printed before the limit is kept.
  EXPECT_EQ(motor.Rodar("/bin/sh", {"-c", "echo antes; sleep 30; echo depois"}, {}, texto, 1, {}),
            -2);
  // Shows that Rodar does not wait for the sleep of 30 seconds; the bound is wide so that a slow
  // machine passes.
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(10));
  EXPECT_EQ(texto, "antes\n");

  // -1 means the program never ran, either because it could not be started or because its output
  // file could not be opened. The reason is then in the text.
  EXPECT_EQ(motor.Rodar(pasta + "nao_existe", {}, {}, texto, 10, {}), -1);
  EXPECT_FALSE(texto.empty());
  EXPECT_EQ(motor.Rodar("/bin/true", {}, pasta + "nao/existe/saida.txt", texto, 10, {}), -1);
  // A search from the end limited to position 0 matches only at the start of the text. The rest is
  // the system's own message and is not compared.
  EXPECT_EQ(texto.rfind("nao abriu " + pasta + "nao/existe/saida.txt: ", 0), 0u) << texto;
}

// A stand-in for the engine, to meet the failures of a start.
std::string MotorFalso(const std::string& aPasta, const std::string& aScript) {
  // EXPECT is used because ASSERT cannot stand in a function that returns a value.
  EXPECT_TRUE(plataforma::CriarPastas(aPasta));
  plataforma::GravarArquivoAtomico(aPasta + "firebird", "#!/bin/sh\n" + aScript + "\n");
  // The script is launched directly through its first line, which needs the execute permission.
  fs::permissions(aPasta + "firebird", fs::perms::owner_all);
  return aPasta;
}

// The fake engine ends at once with code 3. Subir has to notice the dead process and report its
// code, instead of waiting for a port that will never open.
TEST_F(MotorParticularTeste, UmMotorQueParaAoSubirDaOCodigoEAPasta) {
  std::string pasta = MotorFalso(FPrograma + "para/Motor/", "exit 3");
  TMotorParticular motor(pasta, PortaLivre());
  std::string erro;
  EXPECT_FALSE(motor.Subir(erro));
  EXPECT_EQ(erro, "o motor parou ao subir (codigo 3); veja o firebird.log em " + pasta);
  // A process that has ended is no longer kept, so a later Descer has nothing to stop.
  EXPECT_EQ(motor.Processo(), 0);
}

TEST_F(MotorParticularTeste, UmMotorQueNaoAbreAPortaFicaDePeEDescerODerrubaAForca) {
  // It ignores the polite request, as a hung engine would.
  std::string pasta =
      MotorFalso(FPrograma + "mudo/Motor/", "trap '' TERM\nwhile :; do sleep 0.2; done");
  int porta = PortaLivre();
  TMotorParticular motor(pasta, porta);
  std::string erro;
  // The process lives but never listens, so this call lasts the full 20 seconds of the wait.
  EXPECT_FALSE(motor.Subir(erro));
  EXPECT_EQ(erro, "o motor nao abriu a porta " + std::to_string(porta) + " em 20 s");
  // A slow engine is not killed when the start fails. The object keeps its process number, and
  // that is how Descer can still reach it.
  pid_t pid = motor.Processo();
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(plataforma::ProcessoVivo(pid));
  // Descer asks first and waits 10 seconds. The script ignores TERM, so it has to be killed, and
  // the process number is cleared afterwards.
  motor.Descer();
  EXPECT_FALSE(plataforma::ProcessoVivo(pid));
  EXPECT_EQ(motor.Processo(), 0);
  EXPECT_EQ(LinhasDoLog("motor descido a forca",
                        "porta " + std::to_string(porta) + ": nao saiu em 10 s depois do pedido"),
            1);
  // A forced stop also writes the ordinary line, so the log shows the engine as stopped in both
  // cases. The text keeps the forced line out of this count.
  EXPECT_EQ(LinhasDoLog("motor descido", std::to_string(porta)), 1);
}

}  // namespace
}  // namespace corvane
