// The worker's step that takes up a connection file published on the
// server: its outcome applied to the thread (parameters, the configuration
// in use, the copy reopened when the engine's password changes), its pace
// and its log, against the demo store's schema and the private engine.
#include <gtest/gtest.h>

#include <memory>

#include "connection/conexao_cifrada.h"
#include "connection/config_conexao.h"
#include "connection/senha_motor.h"
#include "connection/sessao_firebird.h"
#include "fb/comando.h"
#include "fb/conexao.h"
#include "fb/erro.h"
#include "fb/parametros.h"
#include "loja/loja.h"
#include "platform/arquivos.h"
#include "platform/cripto.h"
#include "platform/ini.h"
#include "support/ambiente_fb.h"
#include "support/porta_livre.h"
#include "sync/corvane_teste.h"
#include "sync/parametros_conexao.h"

namespace corvane::teste {
namespace {

using namespace std::chrono_literals;
using plataforma::ArquivoExiste;
using plataforma::Juntar;

const char* const kNoId = "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";

// The worker's steps, run by the test's script on the worker thread.
class TDistribuidor : public TCorvaneTeste {
 public:
  using TCorvaneTeste::TCorvaneTeste;
  void Garantir() { GarantirMotor(); }
  void Servidor() { AbrirServidor(); }
  void Copia(const std::string& aArquivo) { AbrirCopia(aArquivo); }
  void Atender() { AtenderDistribuicao(); }
  // The next pass is due now.
  void Vencer() { FDistribuicao.Vencer(); }
  fb::TConexao* Serv() { return FServidor.Conexao.get(); }
  fb::TConexao* Local() { return FCopia.Conexao.get(); }
  std::int32_t Porta() const { return FIdentidade.Porta; }
  const std::string& PastaPrograma() const { return FIdentidade.PastaPrograma; }
};

std::size_t Linhas(const std::vector<std::string>& aPedacos) { return Com(LinhasDoLog(), aPedacos).size(); }

// One store schema for the program; each test has its own program folder,
// a Banco.ini that points at the store, and a key that it puts back.
class DistribuicaoNoCiclo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FLoja = std::make_unique<ferramentas::TBancoTemporario>(ServidorDeTeste().CriarBanco("distribuicao_ciclo"));
    FServidor = std::make_unique<fb::TConexao>();
    FServidor->Conectar(FLoja->Parametros());
    loja::CriarEsquema(*FServidor);
  }
  static void TearDownTestSuite() {
    FServidor.reset();
    FLoja.reset();
  }
  void SetUp() override {
    FPasta = std::make_unique<TPastaPrograma>();
    FChaveAntes = ChaveAtual();
    FChave = plataforma::BytesAleatorios(32);
    DefinirChave(FChave);
    FServidor->ExecutarDireto("delete from CONEXAO_LOJA");
    plataforma::TArquivoIni ini(Juntar(Programa(), "Banco.ini"));
    ini.Escrever("BD", "IP", "127.0.0.1");
    ini.Escrever("BD", "PORT", std::to_string(ServidorDeTeste().Porta()));
    ini.Escrever("BD", "Path", FLoja->Caminho());
    ini.Escrever("BD", "USER", "SYSDBA");
    ini.Escrever("BD", "PASS", ServidorDeTeste().Senha());
    ini.Gravar();
  }
  void TearDown() override {
    DefinirChave(FChaveAntes);
    FPasta.reset();
  }

  const std::string& Programa() const { return FPasta->Caminho(); }

  // A connection file for the store, as a technician writes it.
  std::string Envelope(const std::string& aId, const std::string& aServidor = "127.0.0.1") {
    TConteudoConexao c;
    c.Id = aId;
    c.Servidor = aServidor;
    c.Porta = ServidorDeTeste().Porta();
    c.Banco = FLoja->Caminho();
    c.Usuario = "SYSDBA";
    c.Senha = ServidorDeTeste().Senha();
    return FecharEnvelope(FChave, plataforma::BytesAleatorios(12), TextoDoConteudo(c));
  }
  void Publicar(const std::string& aId, const std::string& aSituacao, const std::string& aArquivo) {
    fb::TComando q(*FServidor, nullptr,
                   "update or insert into CONEXAO_LOJA (ID, IMPRESSAO, SITUACAO, ARQUIVO) values (1, :I, :S, :A) "
                   "matching (ID)");
    q.Definir("I", fb::TValor(aId));
    q.Definir("S", fb::TValor(aSituacao));
    q.Definir("A", fb::TValor::BlobBinario(aArquivo));
    q.Executar();
  }
  std::unique_ptr<TDistribuidor> Trabalhador() {
    return std::make_unique<TDistribuidor>(FPasta->Copia(), PortaLivre(), "", "CAIXA01", kNoId, "1.2.3.4");
  }
  // Runs aRoteiro as the worker's first cycle and waits for it.
  void Rodar(TDistribuidor& aTrabalhador, const std::function<void(TDistribuidor&)>& aRoteiro) {
    std::atomic<bool> feito{false};
    aTrabalhador.Roteiro = [&](TCorvaneTeste& c, int) {
      aRoteiro(static_cast<TDistribuidor&>(c));
      feito = true;
    };
    aTrabalhador.Start();
    ASSERT_TRUE(aTrabalhador.RodarAte(1, 240s));
    EXPECT_TRUE(feito.load()) << aTrabalhador.Estado().Detalhe;
    aTrabalhador.Liberar = true;
    aTrabalhador.Parar();
    aTrabalhador.Esperar();
  }

  static inline std::unique_ptr<ferramentas::TBancoTemporario> FLoja;
  static inline std::unique_ptr<fb::TConexao> FServidor;
  std::unique_ptr<TPastaPrograma> FPasta;
  std::string FChaveAntes;
  std::string FChave;
};

// A computer on Banco.ini receives "V": it gets Conexao.dat, its engine
// password changes from the factory default to the derived one, and the copy
// is closed and reopened with the engine brought in line. Then "P" and "V"
// of the next file, the password unchanged: the copy stays open.
TEST_F(DistribuicaoNoCiclo, BancoIniRecebeAConexaoEAcertaOMotor) {
  // Another name for the same server: the parameters change.
  Publicar("A", "V", Envelope("A", "localhost"));
  auto t = Trabalhador();
  Rodar(*t, [&](TDistribuidor& c) {
    const std::string copia = c.PastaCopia() + "COPIA.FDB";
    c.Garantir();
    {
      fb::TConexao criadora;
      criadora.CriarBanco(ParametrosDaCopia(copia, c.Porta(), c.PastaPrograma()));
    }
    c.Copia(copia);
    c.Servidor();
    ASSERT_TRUE(c.Local() && c.Local()->Conectada());
    ASSERT_EQ(SenhaDoMotor(c.PastaPrograma()), SenhaPadraoDoMotor());
    fb::TConexao* serv = c.Serv();
    const std::string parametrosAntes = c.Parametros();

    c.Atender();
    TConfigConexao dat;
    LerConexaoDat(Juntar(Programa(), "Conexao.dat"), dat);
    EXPECT_EQ(dat.Leitura, laOk);
    EXPECT_EQ(dat.Id, "A");
    EXPECT_EQ(Linhas({"[INFO ]", "| conexao da loja | a conexao nova da loja passou a valer neste computador (A)"}),
              1u);
    TConfigConexao emUso;
    ASSERT_TRUE(ConexaoEmUso(emUso));
    EXPECT_EQ(emUso.Id, "A");
    EXPECT_EQ(emUso.Origem, ocArquivo);
    const auto parametros = fb::TParametrosConexao::DeTexto(c.Parametros());
    EXPECT_NE(c.Parametros(), parametrosAntes);
    EXPECT_EQ(parametros.Valor("Server"), "localhost");
    EXPECT_EQ(parametros.Valor("Database"), FLoja->Caminho());
    EXPECT_EQ(parametros.Valor("Password"), ServidorDeTeste().Senha());
    // The server connection stays open until the next reconnection.
    EXPECT_EQ(c.Serv(), serv);
    EXPECT_TRUE(serv->Conectada());
    // The engine's password is now the derived one: the copy was closed ...
    EXPECT_EQ(SenhaDoMotor(c.PastaPrograma()), SenhaDerivadaDoMotor(c.PastaPrograma()));
    EXPECT_NE(SenhaDoMotor(c.PastaPrograma()), SenhaPadraoDoMotor());
    EXPECT_EQ(c.Local(), nullptr);
    // ... and reopens with the engine's SYSDBA password brought in line.
    c.Copia(copia);
    ASSERT_TRUE(c.Local() && c.Local()->Conectada());
    EXPECT_EQ(c.Local()->Parametros().Valor("Password"), SenhaDerivadaDoMotor(c.PastaPrograma()));
    EXPECT_EQ(Linhas({"[INFO ]", "| motor da copia | a senha do SYSDBA do motor foi acertada"}), 1u);

    // Not due yet: the next file is not looked at.
    const std::string novo = Envelope("B", "127.0.0.1");
    Publicar("B", "P", novo);
    c.Atender();
    EXPECT_FALSE(ArquivoExiste(Juntar(Programa(), "Conexao.novo")));

    c.Vencer();
    c.Atender();
    EXPECT_EQ(plataforma::LerArquivo(Juntar(Programa(), "Conexao.novo")).value_or(""), novo);
    const std::vector<std::string> recebida{
        "[INFO ]",
        "| conexao da loja | conexao nova preparada recebida (B): vale quando a senha for trocada no servidor"};
    EXPECT_EQ(Linhas(recebida), 1u);
    c.Vencer();
    c.Atender();
    EXPECT_EQ(Linhas(recebida), 1u);
    EXPECT_EQ(c.Parametros(), ParametrosDaConexao(dat));

    Publicar("B", "V", novo);
    fb::TConexao* local = c.Local();
    c.Vencer();
    c.Atender();
    EXPECT_EQ(plataforma::LerArquivo(Juntar(Programa(), "Conexao.dat")).value_or(""), novo);
    EXPECT_FALSE(ArquivoExiste(Juntar(Programa(), "Conexao.novo")));
    EXPECT_EQ(fb::TParametrosConexao::DeTexto(c.Parametros()).Valor("Server"), "127.0.0.1");
    ASSERT_TRUE(ConexaoEmUso(emUso));
    EXPECT_EQ(emUso.Id, "B");
    EXPECT_EQ(Linhas({"[INFO ]", "| conexao da loja | a conexao nova da loja passou a valer neste computador (B)"}),
              1u);
    // Derived before and after: the copy stays as it was.
    EXPECT_EQ(c.Local(), local);
    EXPECT_TRUE(local->Conectada());
    EXPECT_EQ(c.Serv(), serv);
    EXPECT_EQ(Linhas({"| motor da copia |"}), 1u);
  });
}

// Each text is logged once while it stays the same; a pass with nothing to
// say forgets it. A program without a key writes nothing; a file that
// cannot be written is a warning.
TEST_F(DistribuicaoNoCiclo, CadaTextoUmaVez) {
  const std::string semChave =
      "| conexao da loja | a loja publicou a conexao nova, e este programa foi compilado sem a chave: ele nao a "
      "recebe";
  Publicar("A", "V", Envelope("A"));
  auto t = Trabalhador();
  Rodar(*t, [&](TDistribuidor& c) {
    c.Servidor();
    DefinirChave("");
    for (int i = 0; i < 3; ++i) {
      c.Vencer();
      c.Atender();
    }
    EXPECT_EQ(Linhas({"[INFO ]", semChave}), 1u);
    EXPECT_FALSE(ArquivoExiste(Juntar(Programa(), "Conexao.dat")));
    EXPECT_FALSE(ArquivoExiste(Juntar(Programa(), "Conexao.novo")));
    // The row goes away and comes back: said again.
    FServidor->ExecutarDireto("delete from CONEXAO_LOJA");
    c.Vencer();
    c.Atender();
    Publicar("A", "V", Envelope("A"));
    c.Vencer();
    c.Atender();
    EXPECT_EQ(Linhas({"[INFO ]", semChave}), 2u);
    EXPECT_EQ(Linhas({"| conexao da loja |"}), 2u + Linhas({"| conexao da loja | de Banco.ini"}));

    // With the key: "Conexao.novo" cannot be written (a folder holds its
    // name); the warning once, and nothing else changes.
    DefinirChave(FChave);
    ASSERT_TRUE(plataforma::CriarPastas(Juntar(Programa(), "Conexao.novo")));
    Publicar("B", "P", Envelope("B"));
    for (int i = 0; i < 3; ++i) {
      c.Vencer();
      EXPECT_NO_THROW(c.Atender());
    }
    const auto avisos = Com(LinhasDoLog(), {"[AVISO]", "| conexao da loja |"});
    ASSERT_EQ(avisos.size(), 1u);
    EXPECT_NE(avisos[0].find("Conexao.novo"), std::string::npos) << avisos[0];
    EXPECT_FALSE(ArquivoExiste(Juntar(Programa(), "Conexao.dat")));
    EXPECT_TRUE(c.Serv() && c.Serv()->Conectada());
  });
}

// The server gone in the middle of the step fails the cycle; it is no
// warning of the step.
TEST_F(DistribuicaoNoCiclo, ServidorPerdidoVaiAoCiclo) {
  Publicar("A", "P", Envelope("A"));
  auto t = Trabalhador();
  Rodar(*t, [&](TDistribuidor& c) {
    c.Servidor();
    const std::int64_t sessao =
        ValorUnico(*c.Serv(), nullptr, "select current_connection from rdb$database").ComoInt64();
    {
      fb::TComando q(*FServidor, nullptr, "delete from MON$ATTACHMENTS where MON$ATTACHMENT_ID = :A");
      q.Definir("A", fb::TValor(sessao));
      q.Executar();
    }
    c.Vencer();
    try {
      c.Atender();
      ADD_FAILURE() << "the step went on without its server";
    } catch (const fb::EFirebird& e) {
      EXPECT_EQ(e.Classe(), fb::TClasseErro::ceServidorFora) << e.what();
    }
    EXPECT_EQ(Linhas({"[AVISO]", "| conexao da loja |"}), 0u);
    EXPECT_FALSE(ArquivoExiste(Juntar(Programa(), "Conexao.novo")));
  });
}

}  // namespace
}  // namespace corvane::teste
