// The database sessions against real engines: the test program's Firebird
// server stands for the store server, a private engine deployed in a
// temporary program folder serves the copy.
#include "connection/sessao_firebird.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <stdexcept>

#include "connection/conexao_cifrada.h"
#include "connection/config_conexao.h"
#include "connection/senha_motor.h"
#include "engine/motor_particular.h"
#include "fb/comando.h"
#include "fb/erro.h"
#include "platform/arquivos.h"
#include "platform/cripto.h"
#include "platform/ini.h"
#include "support/ambiente_fb.h"
#include "support/log_operacao.h"
#include "support/pasta_programa.h"
#include "support/texto.h"
#include "support/porta_livre.h"

namespace corvane {
namespace {

using plataforma::ArquivoExiste;
using plataforma::Juntar;

// A missing or unreadable file comes back as an empty string, so a log that was not written yet
// counts as zero lines and a lost connection file fails a comparison instead of throwing.
std::string Ler(const std::string& aArquivo) {
  return plataforma::LerArquivo(aArquivo).value_or("");
}

// Lines of today's "Corvane" log with this category and, when given, text.
int LinhasDoLog(const std::string& aCategoria, const std::string& aTexto = {}) {
  std::istringstream log(Ler(ArquivoDoLog("Corvane")));
  // Without a text the target ends in a space, so the category has to be a whole word, as in "|
  // servidor conectado ". With a text it becomes "| category | text" and is held against the end
  // of the line.
  std::string linha, alvo = "| " + aCategoria + (aTexto.empty() ? " " : " | " + aTexto);
  int n = 0;
  while (std::getline(log, linha)) {
    // getline cuts at '\n' alone. A '\r' left behind would sit between the text and the end of the
    // line and spoil the match below.
    if (!linha.empty() && linha.back() == '\r') linha.pop_back();
    // The added space lets a line that stops right after the category still match the target that
    // ends in a space.
    linha += ' ';
    // With a text, the line must end in the target just before the added space. For a target of 20
    // characters and a line of 60 with its space, the comparison starts at 39 and covers 39 to 58.
    // The size test comes first because these are unsigned numbers, and a shorter line would wrap
    // the subtraction.
    if (aTexto.empty() ? linha.find(alvo) != std::string::npos
                       : linha.size() > alvo.size() &&
                             linha.compare(linha.size() - alvo.size() - 1, alvo.size(), alvo) == 0)
      ++n;
  }
  return n;
}

// Reads a variable of this very session, so it has to run on the connection that was marked. An
// unset variable is null and comes back as "<NULL>", which keeps it apart from one set to an empty
// text. The name goes into the SQL as it is and must hold no quote.
std::string Contexto(fb::TConexao& aConexao, const std::string& aNome) {
  fb::TValor v = ValorUnico(aConexao, nullptr,
                            "select rdb$get_context('USER_SESSION', '" + aNome +
                                "') from rdb$database");
  return v.EhNulo() ? "<NULL>" : v.ComoTexto();
}

using teste::PortaLivre;

// A program folder of its own for each test, set as the log's folder; the
// connection key is put back as it was.
class SessaoTeste : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder keeps its trailing slash because the tests build file names by plain
    // concatenation, as in FPasta + "Banco.ini".
    FPasta = ComBarra(plataforma::CriarPastaTemporaria("corvane_sessao_"));
    DefinirPastaDoPrograma(FPasta);
    // The key outlives a single test, so the one found here is kept for TearDown. A test may then
    // set or clear it freely.
    FChaveAntes = ChaveAtual();
  }
  void TearDown() override {
    DefinirChave(FChaveAntes);
    // The program folder is unset before it is deleted, so that the setting does not go on naming
    // a folder that is gone.
    DefinirPastaDoPrograma({});
    plataforma::ApagarPasta(FPasta);
  }

  // Describes a connection to the test server with a valid address and user. The tests vary the
  // id, the database and the password, so a wrong password is the one thing the server can refuse
  // when the database exists.
  TConteudoConexao Conteudo(const std::string& aId, const std::string& aBanco,
                            const std::string& aSenha) {
    TConteudoConexao c;
    c.Id = aId;
    c.Servidor = "127.0.0.1";
    c.Porta = teste::ServidorDeTeste().Porta();
    c.Banco = aBanco;
    c.Usuario = "SYSDBA";
    c.Senha = aSenha;
    return c;
  }

  // Writes the connection in the [BD] section with no id of its own. A session opened from it is
  // therefore expected to carry "BANCO.INI" as its connection mark.
  void EscreverBancoIni(const std::string& aBanco, const std::string& aSenha) {
    plataforma::TArquivoIni ini(FPasta + "Banco.ini");
    ini.Escrever("BD", "IP", "127.0.0.1");
    ini.Escrever("BD", "PORT", std::to_string(teste::ServidorDeTeste().Porta()));
    ini.Escrever("BD", "Path", aBanco);
    ini.Escrever("BD", "USER", "SYSDBA");
    ini.Escrever("BD", "PASS", aSenha);
    ini.Gravar();
  }

  std::string FPasta;
  std::string FChaveAntes;
};

TEST(VersaoDoMotor, NumeroPrincipalEComandosDaSessao) {
  struct Caso {
    std::string versao;
    int principal;
  };
  // The number is read from the very start of the text up to the first dot: "10.2.0" gives 10 and
  // a bare "4" gives 4. A leading space or a prefix such as "WI-V" gives 0, the same as an empty
  // version.
  for (const Caso& c : std::vector<Caso>{{"3.0.11", 3}, {"4.0.5", 4}, {"5.0.1", 5},
                                         {"10.2.0", 10}, {"", 0}, {"WI-V4.0", 0},
                                         {" 4.0", 0}, {"4", 4}}) {
    EXPECT_EQ(VersaoPrincipal(c.versao), c.principal) << c.versao;
    std::vector<std::string> comandos = ComandosDeSessao(c.versao);
    // Version 10 must get the commands too, so the rule is "4 or later" and not a list of known
    // versions. An unread version counts as 0 and gets none, because an engine before 4 does not
    // know SET BIND.
    if (c.principal >= 4) {
      EXPECT_EQ(comandos, (std::vector<std::string>{"SET BIND OF INT128 TO LEGACY",
                                                     "SET BIND OF DECFLOAT TO LEGACY",
                                                     "SET BIND OF TIME ZONE TO LEGACY"}))
          << c.versao;
    } else {
      EXPECT_TRUE(comandos.empty()) << c.versao;
    }
  }
}

TEST_F(SessaoTeste, SenhaDoMotorSegueAChaveEOConexaoDat) {
  const std::string chave = plataforma::BytesAleatorios(32);
  struct Caso {
    bool comChave;
    bool comArquivo;
    bool derivadaEmVigor;
  };
  // The derived password is in force when there is both a key and a Conexao.dat. With the key
  // alone it exists but is not in force, and without a key it cannot be made at all.
  for (const Caso& c : std::vector<Caso>{
           {true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}}) {
    DefinirChave(c.comChave ? chave : std::string());
    // The cases share one folder, so the file of the case before has to go first. The content "x"
    // written next is no real connection: the file's presence is what decides.
    plataforma::ApagarArquivo(FPasta + "Conexao.dat");
    if (c.comArquivo) plataforma::GravarArquivoAtomico(FPasta + "Conexao.dat", "x");
    const std::string derivada = SenhaDerivadaDoMotor(FPasta);
    if (c.comChave) {
      // The derived password is 32 uppercase hexadecimal digits and depends on the key and a fixed
      // label. The label is part of the contract: changing it would change the password of engines
      // already set up.
      ASSERT_EQ(derivada.size(), 32u);
      EXPECT_EQ(derivada, SenhaDerivada("Corvane: senha do motor da copia"));
      EXPECT_EQ(derivada.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    } else {
      EXPECT_TRUE(derivada.empty());
    }
    std::string emVigor = c.derivadaEmVigor ? derivada : SenhaPadraoDoMotor();
    // The alternative is the candidate that is not in force. With key and file it is the default,
    // with the key alone it is the derived one. Without a key there is no second candidate, so
    // both functions give the default.
    std::string outra = c.derivadaEmVigor || !c.comChave ? SenhaPadraoDoMotor() : derivada;
    EXPECT_EQ(SenhaDoMotor(FPasta), emVigor) << c.comChave << c.comArquivo;
    EXPECT_EQ(SenhaAlternativaDoMotor(FPasta), outra) << c.comChave << c.comArquivo;
  }
}

TEST_F(SessaoTeste, MarcasDaSessaoNoServidor) {
  auto banco = teste::BancoDeTeste();
  fb::TConexao conexao;
  conexao.Conectar(banco.Parametros());

  std::string versao;
  // A 3.x engine gets no SET BIND (it would refuse them).
  PrepararSessao(conexao, versao);
  // rfind with position 0 looks at the start of the text only, so this reads "begins with 3.".
  // PrepararSessao fills the version in as it prepares the session.
  EXPECT_EQ(versao.rfind("3.", 0), 0u) << versao;

  struct CasoNo {
    std::string id;
    std::string esperado;
  };
  // The cases run on one session, so the order counts: the blank id comes after a real one and has
  // to clear the mark, not leave the old one. Spaces around an id are dropped, and 45 characters
  // are cut to 38, the length of a GUID with its braces.
  for (const CasoNo& c : std::vector<CasoNo>{
           {"  {0A1B2C3D-0000-1111-2222-333344445555}  ", "{0A1B2C3D-0000-1111-2222-333344445555}"},
           {"   ", "<NULL>"},
           {"", "<NULL>"},
           {std::string(45, 'X'), std::string(38, 'X')}}) {
    MarcarNoNaSessao(conexao, c.id);
    EXPECT_EQ(Contexto(conexao, "SYNC_NO_ID"), c.esperado) << "[" << c.id << "]";
  }
  // Here an empty id is not cleared but replaced by "BANCO.INI". The quote in "O'Brien" must
  // arrive unchanged, neither breaking the statement nor doubled, and 50 characters are cut to 40.
  for (const CasoNo& c : std::vector<CasoNo>{{"", "BANCO.INI"},
                                             {"CX-2024-07", "CX-2024-07"},
                                             {"O'Brien", "O'Brien"},
                                             {std::string(50, 'I'), std::string(40, 'I')}}) {
    MarcarConexaoNaSessao(conexao, c.id);
    EXPECT_EQ(Contexto(conexao, "CONEXAO_LOJA"), c.esperado) << "[" << c.id << "]";
  }
}

TEST_F(SessaoTeste, ValorUnicoELeitura) {
  auto banco = teste::BancoDeTeste();
  fb::TConexao conexao;
  conexao.Conectar(banco.Parametros());
  conexao.ExecutarDireto("create table T (N integer, S varchar(10))");
  conexao.ExecutarDireto("insert into T values (7, 'sete')");

  // No row gives a null value and not an error, so callers have to test for null before they
  // convert. With several columns the first one is taken: "select S, N" gives "sete" and not 7.
  EXPECT_TRUE(ValorUnico(conexao, nullptr, "select N from T where N = 8").EhNulo());
  EXPECT_EQ(ValorUnico(conexao, nullptr, "select S, N from T").ComoTexto(), "sete");

  auto leitura = NovaLeitura(conexao);
  EXPECT_TRUE(leitura->Opcoes().SomenteLeitura);
  EXPECT_EQ(leitura->Opcoes().Isolamento, fb::TIsolamento::tiLeituraConfirmada);
  // This first read matters: it puts the transaction to work before the update, so the 9 read
  // below through the same transaction shows that it does not keep an old snapshot.
  EXPECT_EQ(ValorUnico(conexao, leitura.get(), "select N from T").ComoInt32(), 7);
  // Read committed: a row committed meanwhile is seen by the open transaction.
  conexao.ExecutarDireto("update T set N = 9");
  EXPECT_EQ(ValorUnico(conexao, leitura.get(), "select N from T").ComoInt32(), 9);
  // The command is built outside the check, so preparing a write in a read-only transaction has to
  // succeed and it is the execution that must fail. The refusal leaves the transaction usable,
  // since the commit after it still has to go through.
  fb::TComando escrita(conexao, leitura.get(), "update T set N = 10");
  EXPECT_THROW(escrita.Executar(), fb::EFirebird);
  leitura->Commit();
  EXPECT_FALSE(leitura->Ativa());
}

TEST_F(SessaoTeste, AbrirServidorPeloBancoIni) {
  auto banco = teste::BancoDeTeste();
  EscreverBancoIni(banco.Caminho(), teste::ServidorDeTeste().Senha());
  TLigacaoServidor servidor;
  // Starts as if the server had been lost, so that the check below shows a successful opening
  // clearing the flag.
  servidor.Caiu = true;
  int perdas = 0;
  // The spaces around the id check that AbrirServidor passes it through the same trimming as
  // MarcarNoNaSessao. AoPerder is counted because opening and reopening must not be reported as a
  // loss.
  TAberturaServidor abertura{
      .PastaPrograma = FPasta, .NoId = " {ID-DESTE-COMPUTADOR} ", .AoPerder = [&perdas] { ++perdas; }};

  AbrirServidor(abertura, servidor);
  ASSERT_TRUE(servidor.Conexao && servidor.Conexao->Conectada());
  // The store's server never holds the worker: every call is bounded.
  EXPECT_EQ(servidor.Conexao->LimiteDeChamada(), kLimiteChamadaServidor);
  ASSERT_TRUE(servidor.Leitura);
  EXPECT_TRUE(servidor.Leitura->Opcoes().SomenteLeitura);
  EXPECT_FALSE(servidor.Caiu);
  EXPECT_EQ(Contexto(*servidor.Conexao, "SYNC_NO_ID"), "{ID-DESTE-COMPUTADOR}");
  EXPECT_EQ(Contexto(*servidor.Conexao, "CONEXAO_LOJA"), "BANCO.INI");
  // The address is written as host/port:path, the form expected at the end of both log lines.
  const std::string endereco =
      "127.0.0.1/" + std::to_string(teste::ServidorDeTeste().Porta()) + ":" + banco.Caminho();
  EXPECT_EQ(LinhasDoLog("conexao da loja", "de Banco.ini | " + endereco), 1);
  EXPECT_EQ(LinhasDoLog("servidor conectado", endereco), 1);
  // The parameters stay in the link as text and are parsed back here. A later opening compares
  // against them to tell whether the store's connection changed.
  EXPECT_EQ(fb::TParametrosConexao::DeTexto(servidor.Parametros).Valor("Database"), banco.Caminho());

  // Already connected: nothing happens.
  fb::TConexao* antes = servidor.Conexao.get();
  AbrirServidor(abertura, servidor);
  // The same pointer means that the connection object was kept and not replaced by an equal one,
  // so the read transaction that hangs on it stays valid.
  EXPECT_EQ(servidor.Conexao.get(), antes);
  EXPECT_EQ(LinhasDoLog("servidor conectado"), 1);

  // After a disconnect the same file gives the same parameters: no new
  // "conexao da loja" line, a new connection.
  servidor.Conexao->Desconectar();
  AbrirServidor(abertura, servidor);
  EXPECT_TRUE(servidor.Conexao->Conectada());
  EXPECT_EQ(LinhasDoLog("conexao da loja"), 1);
  EXPECT_EQ(LinhasDoLog("servidor conectado"), 2);
  EXPECT_EQ(perdas, 0);
}

TEST_F(SessaoTeste, AbrirServidorSondaQuandoOServidorEstavaFora) {
  auto banco = teste::BancoDeTeste();
  EscreverBancoIni(banco.Caminho(), teste::ServidorDeTeste().Senha());
  TLigacaoServidor servidor;
  int sondas = 0;
  // With ServidorFora set, the probe runs before any attempt to connect. Its exception goes to the
  // caller as it is, and the valid Banco.ini is not used to connect.
  TAberturaServidor abertura{.PastaPrograma = FPasta, .ServidorFora = true, .Sondar = [&sondas] {
                               ++sondas;
                               throw std::runtime_error("mudo");
                             }};
  EXPECT_THROW(AbrirServidor(abertura, servidor), std::runtime_error);
  EXPECT_EQ(sondas, 1);
  // The link may hold no connection object or one that is not connected; either will do after a
  // failed probe.
  EXPECT_FALSE(servidor.Conexao && servidor.Conexao->Conectada());

  // With the flag off the probe is skipped: the count stays at 1, and a call would have thrown
  // again.
  abertura.ServidorFora = false;
  AbrirServidor(abertura, servidor);
  EXPECT_EQ(sondas, 1);
  EXPECT_TRUE(servidor.Conexao->Conectada());
}

TEST_F(SessaoTeste, SenhaRecusadaPassaParaAConexaoNovaEAPromove) {
  auto banco = teste::BancoDeTeste();
  const std::string chave = plataforma::BytesAleatorios(32);
  DefinirChave(chave);
  // Both files are sealed with the key in force, so both can be read. They differ in id and
  // password, which makes the refused login the sole reason to turn to the new one.
  GravarArquivoConexao(chave, FPasta + "Conexao.dat", Conteudo("VELHA-1", banco.Caminho(), "errada"));
  GravarArquivoConexao(chave, FPasta + "Conexao.novo",
                       Conteudo("NOVA-2", banco.Caminho(), teste::ServidorDeTeste().Senha()));
  // Read before the opening, because a successful promotion takes this file away.
  const std::string novo = Ler(FPasta + "Conexao.novo");

  TLigacaoServidor servidor;
  TAberturaServidor abertura{.PastaPrograma = FPasta, .NoId = "NO"};
  AbrirServidor(abertura, servidor);

  ASSERT_TRUE(servidor.Conexao->Conectada());
  // The limit on calls has to be set on the second connection as well, not just on the one the
  // server refused.
  EXPECT_EQ(servidor.Conexao->LimiteDeChamada(), kLimiteChamadaServidor);
  EXPECT_EQ(LinhasDoLog("conexao da loja",
                        "a senha da conexao em uso foi recusada; tentando a conexao nova "
                        "preparada (NOVA-2)"),
            1);
  EXPECT_EQ(LinhasDoLog("conexao da loja", "a conexao nova passou a valer neste computador (NOVA-2)"),
            1);
  EXPECT_FALSE(ArquivoExiste(FPasta + "Conexao.novo"));
  // Promotion keeps the content byte for byte: Conexao.dat now holds what Conexao.novo held. It is
  // expected only after the server accepted the new password, so a bad new file does not displace
  // the one in use.
  EXPECT_EQ(Ler(FPasta + "Conexao.dat"), novo);
  EXPECT_EQ(Contexto(*servidor.Conexao, "CONEXAO_LOJA"), "NOVA-2");
  TConfigConexao emUso;
  // The connection in use, the session mark and the parameters kept in the link must all have
  // moved to the new one. If one stayed behind, a later reading would take the connection for
  // changed.
  ASSERT_TRUE(ConexaoEmUso(emUso));
  EXPECT_EQ(emUso.Id, "NOVA-2");
  EXPECT_EQ(emUso.Arquivo, Juntar(FPasta, "Conexao.dat"));
  EXPECT_EQ(fb::TParametrosConexao::DeTexto(servidor.Parametros).Valor("Password"),
            teste::ServidorDeTeste().Senha());
}

TEST_F(SessaoTeste, SenhaRecusadaSemConexaoNovaVaiAoChamador) {
  auto banco = teste::BancoDeTeste();
  const std::string chave = plataforma::BytesAleatorios(32);
  DefinirChave(chave);
  GravarArquivoConexao(chave, FPasta + "Conexao.dat", Conteudo("VELHA-1", banco.Caminho(), "errada"));
  // A "Conexao.novo" that does not read is no way out either.
  plataforma::GravarArquivoAtomico(FPasta + "Conexao.novo", "lixo");
  TLigacaoServidor servidor;
  TAberturaServidor abertura{.PastaPrograma = FPasta, .NoId = "NO"};
  // A try block and not EXPECT_THROW, because the error itself is examined: the caller must
  // receive the refusal of the password and not the failure to read Conexao.novo.
  try {
    AbrirServidor(abertura, servidor);
    FAIL() << "connected with a refused password";
  } catch (const fb::EFirebird& e) {
    EXPECT_TRUE(SenhaRecusada(e)) << e.what();
  }
  EXPECT_EQ(LinhasDoLog("conexao da loja", "a conexao nova passou a valer neste computador (NOVA-2)"),
            0);
  // The unreadable file stays where it was, and no read transaction is left on a link that did not
  // open.
  EXPECT_TRUE(ArquivoExiste(FPasta + "Conexao.novo"));
  EXPECT_FALSE(servidor.Leitura);
}

TEST_F(SessaoTeste, ArquivoDeConexaoIlegivelMantemOsParametrosEAvisaUmaVez) {
  auto banco = teste::BancoDeTeste();
  DefinirChave(plataforma::BytesAleatorios(32));
  // Parameters that worked before; the file now in place does not read.
  std::string parametros = teste::ServidorDeTeste().Parametros(banco.Caminho()).ComoTexto();
  const std::string antes = parametros;
  plataforma::GravarArquivoAtomico(FPasta + "Conexao.dat", std::string(80, 'Z'));
  std::string aviso;
  // The text of the warning is carried from one call to the next. The second call finds the same
  // warning and logs nothing, so a file that stays bad does not fill the log at each attempt.
  LerConexaoLoja(FPasta, parametros, aviso);
  LerConexaoLoja(FPasta, parametros, aviso);
  EXPECT_EQ(parametros, antes);
  EXPECT_FALSE(aviso.empty());
  EXPECT_EQ(LinhasDoLog("conexao da loja", aviso), 1);

  // The link starts with the parameters and the warning of the calls above. AbrirServidor must
  // then connect with the old parameters and add no second line for the same file.
  TLigacaoServidor servidor{.Parametros = parametros, .AvisoConexao = aviso};
  AbrirServidor(TAberturaServidor{.PastaPrograma = FPasta}, servidor);
  EXPECT_TRUE(servidor.Conexao->Conectada());
  EXPECT_EQ(LinhasDoLog("conexao da loja", aviso), 1);
}

// The copy on a private engine of the test's own, deployed once per program.
class CopiaTeste : public SessaoTeste {
 protected:
  // Runs once for the whole suite, since the tests share one engine. A failure is kept in FErro,
  // and SetUp then fails each test with its text. Subir runs only if Preparar succeeded.
  static void SetUpTestSuite() {
    FPrograma = ComBarra(plataforma::CriarPastaTemporaria("corvane_copia_"));
    FPorta = PortaLivre();
    DefinirPastaDoPrograma(FPrograma);
    FMotor = std::make_unique<TMotorParticular>(FPrograma + "Copia/Motor", FPorta);
    FMotor->SenhaSysdba(SenhaPadraoDoMotor());
    std::string erro;
    if (!FMotor->Preparar(erro) || !FMotor->Subir(erro)) FErro = erro;
    DefinirPastaDoPrograma({});
  }
  static void TearDownTestSuite() {
    DefinirPastaDoPrograma(FPrograma);
    // The engine goes before its folder is deleted, because its files live there. The program
    // folder is set again for as long as the engine is being taken down.
    FMotor.reset();
    DefinirPastaDoPrograma({});
    plataforma::ApagarPasta(FPrograma);
  }
  void SetUp() override {
    // The base sets this test's own folder for the log, so counts of log lines start at zero
    // although the engine and its folder are shared.
    SessaoTeste::SetUp();
    ASSERT_TRUE(FErro.empty()) << FErro;
    // Without Conexao.dat the default password is in force, the one the engine was given. A test
    // that changes the engine's password has to bring it back before it ends, or CriarBanco below
    // would be refused.
    plataforma::ApagarArquivo(FPrograma + "Conexao.dat");
    // The engine is shared, so each test has a database file named after itself.
    FCopia = FPrograma + "Copia/COPIA_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".FDB";
    fb::TConexao criadora;
    criadora.CriarBanco(ParametrosDaCopia(FCopia, FPorta, FPrograma));
    criadora.Desconectar();
  }

  static inline std::string FPrograma;
  static inline int FPorta = 0;
  static inline std::unique_ptr<TMotorParticular> FMotor;
  static inline std::string FErro;
  std::string FCopia;
};

TEST_F(CopiaTeste, AbrirCopiaMarcaASessaoEGuardaAConexaoAberta) {
  std::unique_ptr<fb::TConexao> local;
  int fechamentos = 0;
  auto fechar = [&] { ++fechamentos; };
  AbrirCopia(local, FCopia, FPorta, FPrograma, fechar);
  ASSERT_TRUE(local && local->Conectada());
  EXPECT_EQ(local->LimiteDeChamada().count(), 0);  // the copy is local: unbounded
  // The callback ran once although there was no earlier connection to close: it announces that a
  // new one is being opened.
  EXPECT_EQ(fechamentos, 1);
  EXPECT_EQ(Contexto(*local, "SYNC_MOTOR"), "1");
  EXPECT_EQ(local->Parametros().Valor("Server"), "127.0.0.1");
  EXPECT_EQ(local->Parametros().Valor("User_Name"), "SYSDBA");

  fb::TConexao* antes = local.get();
  // An open copy is recognised by its path without regard to case. The three spellings must give
  // back the same object without calling the callback again.
  for (const std::string& caminho : std::vector<std::string>{FCopia, Minusculas(FCopia), Maiusculas(FCopia)}) {
    AbrirCopia(local, caminho, FPorta, FPrograma, fechar);
    EXPECT_EQ(local.get(), antes) << caminho;
  }
  EXPECT_EQ(fechamentos, 1);
  EXPECT_EQ(LinhasDoLog("motor da copia"), 0);
}

TEST_F(CopiaTeste, SenhaRecusadaPeloMotorEAcertadaComAOutraCandidata) {
  const std::string chave = plataforma::BytesAleatorios(32);
  DefinirChave(chave);
  // The connection file appears: the password in force becomes the derived
  // one while the engine still has the default.
  plataforma::GravarArquivoAtomico(FPrograma + "Conexao.dat", "x");
  // Guards the premise: if both passwords were equal, nothing would be refused and the repair
  // below would not be exercised.
  ASSERT_NE(SenhaDoMotor(FPrograma), SenhaPadraoDoMotor());

  std::unique_ptr<fb::TConexao> local;
  // The engine refuses the derived password, so the opening falls back on the other candidate, the
  // default, and changes the engine's password to the one in force. The connection handed back
  // must already carry the derived password.
  AbrirCopia(local, FCopia, FPorta, FPrograma);
  ASSERT_TRUE(local->Conectada());
  EXPECT_EQ(local->Parametros().Valor("Password"), SenhaDerivadaDoMotor(FPrograma));
  EXPECT_EQ(Contexto(*local, "SYNC_MOTOR"), "1");
  EXPECT_EQ(LinhasDoLog("motor da copia", "a senha do SYSDBA do motor foi acertada"), 1);

  // From now on the derived password opens the copy at once.
  std::unique_ptr<fb::TConexao> outra;
  AbrirCopia(outra, FCopia, FPorta, FPrograma);
  EXPECT_EQ(LinhasDoLog("motor da copia"), 1);
  fb::TConexao padrao;
  // Takes the right parameters and swaps in the old password, so a refusal can come from nothing
  // else.
  fb::TParametrosConexao comPadrao = ParametrosDaCopia(FCopia, FPorta, FPrograma);
  comPadrao.Definir("Password", SenhaPadraoDoMotor());
  try {
    padrao.Conectar(comPadrao);
    ADD_FAILURE() << "the default password still opens the engine";
  } catch (const fb::EFirebird& e) {
    EXPECT_TRUE(SenhaRecusada(e)) << e.what();
  }
  // Both connections are dropped before the password changes back. A connection still open in
  // local would be returned as it is, and no login would be tried.
  local.reset();
  outra.reset();

  // The file goes away: back to the default, repaired the same way.
  plataforma::ApagarArquivo(FPrograma + "Conexao.dat");
  AbrirCopia(local, FCopia, FPorta, FPrograma);
  EXPECT_EQ(local->Parametros().Valor("Password"), SenhaPadraoDoMotor());
  // The log is counted from the start of the test, so the second repair brings the total to 2.
  EXPECT_EQ(LinhasDoLog("motor da copia", "a senha do SYSDBA do motor foi acertada"), 2);
}

TEST_F(CopiaTeste, OutraFalhaDaCopiaVaiAoChamador) {
  std::unique_ptr<fb::TConexao> local;
  // A missing file is not a refused password: the error goes straight to the caller and no repair
  // of the engine's password is logged.
  EXPECT_THROW(AbrirCopia(local, FPrograma + "Copia/NAO_EXISTE.FDB", FPorta, FPrograma),
               fb::EFirebird);
  EXPECT_EQ(LinhasDoLog("motor da copia"), 0);
}

}  // namespace
}  // namespace corvane
