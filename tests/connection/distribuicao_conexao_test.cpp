// Taking up the connection file that the store publishes in CONEXAO_LOJA,
// against the demo store's schema on the test program's Firebird server.
#include "connection/distribuicao_conexao.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <ostream>
#include <system_error>

#include "connection/conexao_cifrada.h"
#include "connection/config_conexao.h"
#include "fb/comando.h"
#include "fb/conexao.h"
#include "loja/loja.h"
#include "platform/arquivos.h"
#include "platform/cripto.h"
#include "support/ambiente_fb.h"
#include "support/pasta_programa.h"
#include "support/texto.h"

namespace corvane {
namespace {

using plataforma::ArquivoExiste;
using plataforma::Juntar;

// No content becomes "", so snapshots can be taken and compared even where a case starts without
// the file.
std::string Ler(const std::string& aArquivo) { return plataforma::LerArquivo(aArquivo).value_or(""); }

// The search goes on after the inserted text, so an aPara that contains aDe is not replaced again:
// "a" to "aa" would otherwise never end. aDe must not be empty, or the loop would always find
// another match.
void Trocar(std::string& aTexto, const std::string& aDe, const std::string& aPara) {
  for (auto p = aTexto.find(aDe); p != std::string::npos; p = aTexto.find(aDe, p + aPara.size()))
    aTexto.replace(p, aDe.size(), aPara);
}

// A connection file's bytes for a content with this id.
std::string Envelope(const std::string& aChave, const std::string& aId) {
  TConteudoConexao c;
  c.Id = aId;
  c.Servidor = "srv";
  c.Banco = "/dados/loja.fdb";
  c.Usuario = "SYSDBA";
  // The password follows the id, so "B" gives "senha-B" and a test can tell from the login which
  // content was loaded.
  c.Senha = "senha-" + aId;
  // A new nonce each time makes two envelopes for the same id differ, so comparing bytes can tell
  // a kept file from one fetched again.
  return FecharEnvelope(aChave, plataforma::BytesAleatorios(12), TextoDoConteudo(c));
}

// The store's schema once for the program; each test gets a program folder
// and a key of its own and leaves the key in force as it found it.
class Distribuicao : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FLoja = std::make_unique<ferramentas::TBancoTemporario>(
        teste::ServidorDeTeste().CriarBanco("distribuicao_conexao"));
    FServidor = std::make_unique<fb::TConexao>();
    FServidor->Conectar(FLoja->Parametros());
    loja::CriarEsquema(*FServidor);
  }
  static void TearDownTestSuite() {
    // The connection goes before the temporary database it is open on.
    FServidor.reset();
    FLoja.reset();
  }
  void SetUp() override {
    FPasta = ComBarra(plataforma::CriarPastaTemporaria("corvane_distribuicao_"));
    DefinirPastaDoPrograma(FPasta);
    FChaveAntes = ChaveAtual();
    // The key is random for each test, so no test can open an envelope left by another.
    FChave = plataforma::BytesAleatorios(32);
    DefinirChave(FChave);
    // The database outlives the single test, so a row published by an earlier one must go; the
    // cases with no row depend on it.
    FServidor->ExecutarDireto("delete from CONEXAO_LOJA");
  }
  void TearDown() override {
    DefinirChave(FChaveAntes);
    // The program folder is reset before the directory is deleted, so the setting does not point
    // to a folder that is gone.
    DefinirPastaDoPrograma({});
    plataforma::ApagarPasta(FPasta);
  }

  // ID is fixed at 1 and matched, so publishing again replaces the row instead of adding one. The
  // id goes into IMPRESSAO exactly as given, blanks included, and the envelope is stored as a
  // binary blob.
  void Publicar(const std::string& aId, const std::string& aSituacao, const std::string& aArquivo) {
    fb::TComando q(*FServidor, nullptr,
                   "update or insert into CONEXAO_LOJA (ID, IMPRESSAO, SITUACAO, ARQUIVO, PUBLICADA_EM) "
                   "values (1, :I, :S, :A, current_timestamp) matching (ID)");
    q.Definir("I", fb::TValor(aId));
    q.Definir("S", fb::TValor(aSituacao));
    q.Definir("A", fb::TValor::BlobBinario(aArquivo));
    q.Executar();
  }

  std::string Dat() const { return Juntar(FPasta, "Conexao.dat"); }
  std::string Novo() const { return Juntar(FPasta, "Conexao.novo"); }

  // "" absent, "#lixo" a file that does not read, "#pasta" a folder in its
  // place, else the id it carries.
  std::string NaPasta(const std::string& aArquivo) const {
    // Checked first, because a folder in the file's place has to be reported as such and not as
    // absent or unreadable.
    if (plataforma::PastaExiste(aArquivo)) return "#pasta";
    if (!ArquivoExiste(aArquivo)) return "";
    TConfigConexao c;
    LerConexaoDat(aArquivo, c);
    // The file is opened with the key in force, so that key must be the folder's own; otherwise a
    // good file would show up as "#lixo".
    return c.Leitura == laOk ? c.Id : "#lixo";
  }
  // The counterpart of NaPasta, using the same codes. An empty code leaves the place as it is and
  // deletes nothing, so a caller that reuses the folder has to clear it first.
  void PorNaPasta(const std::string& aArquivo, const std::string& aComo) const {
    if (aComo.empty()) return;
    if (aComo == "#pasta") {
      ASSERT_TRUE(plataforma::CriarPastas(aArquivo));
    } else if (aComo == "#lixo") {
      plataforma::GravarArquivoAtomico(aArquivo, "lixo");
    } else {
      GravarArquivoSeguro(aArquivo, Envelope(FChave, aComo));
    }
  }

  static inline std::unique_ptr<ferramentas::TBancoTemporario> FLoja;
  static inline std::unique_ptr<fb::TConexao> FServidor;
  std::string FPasta;
  std::string FChaveAntes;
  std::string FChave;
};

TEST_F(Distribuicao, TemConexaoLojaSoOndeATabelaExiste) {
  EXPECT_TRUE(TemConexaoLoja(*FServidor));
  // A database without the store's schema: the answer there must be false, not an exception.
  auto vazio = teste::BancoDeTeste();
  fb::TConexao c;
  c.Conectar(vazio.Parametros());
  EXPECT_FALSE(TemConexaoLoja(c));
}

// What the published file holds.
enum TPublicado { pbCerto, pbOutraChave, pbAlterado, pbLixo, pbOutroId };

// One row holds the folder before the call, the published row, and the outcome expected in
// TDistribuicaoConexao and in the folder afterwards.
struct TCaso {
  const char* Nome;
  bool SemChave;        // the program has no key (the folder was written with one)
  const char* Dat;      // the folder before: "" absent, "#lixo", "#pasta", or an id
  const char* Novo;
  const char* Id;       // IMPRESSAO; nullptr: no row
  const char* Situacao;
  TPublicado Publicado;
  // Expected outcome; in Evento %A is the file's key fingerprint, %C the
  // program's, %E the system's text for a folder where a file should be.
  const char* Vigente;
  const char* Pendente;
  // True both when the published file was downloaded straight into Conexao.dat and when a matching
  // Conexao.novo was moved there.
  bool Promoveu;
  const char* Evento;
  const char* DatDepois;
  const char* NovoDepois;
};

// GoogleTest finds this by the argument's type and prints the case name; without it a failure
// would show the struct's raw bytes.
void PrintTo(const TCaso& aCaso, std::ostream* aSaida) { *aSaida << aCaso.Nome; }

const char* const kSemChave =
    "a loja publicou a conexao nova, e este programa foi compilado sem a chave: ele nao a recebe";
// The placeholders are filled in by the test, since the fingerprints change with the random keys
// of each run.
const char* const kNaoAbre =
    "a conexao publicada nao abre com a chave deste programa (leitura %L, chave do arquivo %A, deste "
    "programa %C)";

// State P only stores the file as Conexao.novo and leaves Conexao.dat alone; state V makes it
// Conexao.dat and clears the pending one. With A in force, B pending and C published as V, C
// becomes Conexao.dat and B is gone. When the published file fails its check, the folder stays as
// it was, so in v_lixo both A and B remain. Without a key nothing is read or written, and Vigente
// and Pendente come back empty.
const TCaso kCasos[] = {
    {"p_nova", false, "A", "", "B", "P", pbCerto, "A", "B", false,
     "conexao nova preparada recebida (B): vale quando a senha for trocada no servidor", "A", "B"},
    {"p_ja_recebida", false, "A", "B", "B", "P", pbCerto, "A", "B", false, "", "A", "B"},
    {"p_da_vigente", false, "A", "", "A", "P", pbCerto, "A", "", false, "", "A", ""},
    {"p_sobre_novo_ilegivel", false, "A", "#lixo", "B", "P", pbCerto, "A", "B", false,
     "conexao nova preparada recebida (B): vale quando a senha for trocada no servidor", "A", "B"},
    {"v_da_pendente", false, "A", "B", "B", "V", pbCerto, "B", "", true,
     "a conexao nova da loja passou a valer neste computador (B)", "B", ""},
    {"v_sem_ter_visto_p", false, "A", "", "B", "V", pbCerto, "B", "", true,
     "a conexao nova da loja passou a valer neste computador (B)", "B", ""},
    {"v_nova_com_pendente_antiga", false, "A", "B", "C", "V", pbCerto, "C", "", true,
     "a conexao nova da loja passou a valer neste computador (C)", "C", ""},
    {"v_vigente_apaga_pendente_antiga", false, "A", "B", "A", "V", pbCerto, "A", "", false,
     "conexao preparada antiga apagada da pasta", "A", ""},
    {"v_vigente_sem_pendente", false, "A", "", "A", "V", pbCerto, "A", "", false, "", "A", ""},
    {"v_no_banco_ini", false, "", "", "A", "V", pbCerto, "A", "", true,
     "a conexao nova da loja passou a valer neste computador (A)", "A", ""},
    {"v_sobre_dat_ilegivel", false, "#lixo", "", "A", "V", pbCerto, "A", "", true,
     "a conexao nova da loja passou a valer neste computador (A)", "A", ""},
    // The state is compared trimmed and upper-cased, the id trimmed.
    {"v_minusculo_e_id_com_brancos", false, "A", "", "B  ", "v", pbCerto, "B", "", true,
     "a conexao nova da loja passou a valer neste computador (B)", "B", ""},
    {"situacao_desconhecida", false, "A", "", "B", "X", pbCerto, "A", "", false, "", "A", ""},
    {"sem_linha", false, "A", "B", nullptr, "", pbCerto, "A", "B", false, "", "A", "B"},
    {"id_em_branco", false, "A", "", "   ", "V", pbCerto, "A", "", false, "", "A", ""},
    {"p_de_outra_chave", false, "A", "", "B", "P", pbOutraChave, "A", "", false, kNaoAbre, "A", ""},
    {"v_alterado", false, "A", "", "B", "V", pbAlterado, "A", "", false, kNaoAbre, "A", ""},
    {"v_lixo", false, "A", "B", "C", "V", pbLixo, "A", "B", false, kNaoAbre, "A", "B"},
    {"p_de_outro_id", false, "A", "", "B", "P", pbOutroId, "A", "", false,
     "o arquivo publicado nao e o que a linha diz (OUTRA)", "A", ""},
    {"v_pendente_que_nao_se_move", false, "#pasta", "B", "B", "V", pbCerto, "", "B", false,
     "a conexao nova vale, e o Conexao.novo nao virou o Conexao.dat: %E", "#pasta", "B"},
    {"sem_chave_v", true, "A", "B", "C", "V", pbCerto, "", "", false, kSemChave, "A", "B"},
    {"sem_chave_p", true, "", "", "C", "P", pbCerto, "", "", false, kSemChave, "", ""},
    {"sem_chave_sem_linha", true, "A", "", nullptr, "", pbCerto, "", "", false, "", "A", ""},
};

// GoogleTest also runs the inherited SetUpTestSuite for this suite, so it gets a database of its
// own.
class Receber : public Distribuicao, public ::testing::WithParamInterface<TCaso> {};

TEST_P(Receber, Caso) {
  const TCaso& c = GetParam();
  PorNaPasta(Dat(), c.Dat);
  PorNaPasta(Novo(), c.Novo);
  // Taken before the call, to prove later that files meant to stay were not rewritten.
  const std::string datAntes = Ler(Dat()), novoAntes = Ler(Novo());

  const std::string outraChave = plataforma::BytesAleatorios(32);
  // These starting values fit pbOutraChave, apart from the fingerprint; the other damaged kinds
  // set their own read status below.
  std::string publicado, impressaoArquivo = ImpressaoDaChave(FChave), leitura = "3";
  if (c.Id) {
    // The envelope carries the trimmed id while the row keeps the blanks, so "B  " in the row has
    // to match "B" in the file.
    const std::string id = Aparar(c.Id);
    switch (c.Publicado) {
      case pbCerto: publicado = Envelope(FChave, id); break;
      case pbOutraChave:
        publicado = Envelope(outraChave, id);
        impressaoArquivo = ImpressaoDaChave(outraChave);
        break;
      case pbAlterado:
        publicado = Envelope(FChave, id);
        // Only the last byte changes, so the fingerprint still names this program's key and the
        // expected message shows it on both sides.
        publicado.back() ^= 1;
        leitura = "4";
        break;
      case pbLixo:
        publicado = "lixo";
        // These bytes are too few to hold a fingerprint, so the message shows an empty one.
        impressaoArquivo.clear();
        leitura = "5";
        break;
      // This envelope opens with the right key, but its id differs from the one in the row, so
      // opening alone is not enough to accept it.
      case pbOutroId: publicado = Envelope(FChave, "OUTRA"); break;
    }
    Publicar(c.Id, c.Situacao, publicado);
  }

  if (c.SemChave) DefinirChave("");
  TDistribuicaoConexao d;
  // Leftovers go in on purpose: ReceberConexao must reset the result, or a quiet pass would repeat
  // an old event and claim a promotion.
  d.Evento = "restos de uma passada anterior";
  d.Promoveu = true;
  ReceberConexao(*FServidor, FPasta, d);
  // The key comes back before NaPasta reads the folder, or the cases without a key would find
  // "#lixo" in place of the ids.
  DefinirChave(FChave);

  std::string evento = c.Evento;
  Trocar(evento, "%L", leitura);
  Trocar(evento, "%A", impressaoArquivo);
  Trocar(evento, "%C", ImpressaoDaChave(FChave));
  // The text is taken from the system, so the check does not depend on the wording of one
  // platform.
  Trocar(evento, "%E", std::system_category().message(EISDIR));
  EXPECT_EQ(d.Evento, evento);
  EXPECT_EQ(d.Vigente, c.Vigente);
  EXPECT_EQ(d.Pendente, c.Pendente);
  EXPECT_EQ(d.Promoveu, c.Promoveu);
  EXPECT_EQ(NaPasta(Dat()), c.DatDepois);
  EXPECT_EQ(NaPasta(Novo()), c.NovoDepois);
  if (c.Promoveu) {
    EXPECT_EQ(d.NovaVigente.Leitura, laOk);
    EXPECT_EQ(d.NovaVigente.Id, c.Vigente);
    EXPECT_EQ(d.NovaVigente.Arquivo, Dat());
    EXPECT_EQ(d.NovaVigente.Senha, std::string("senha-") + c.Vigente);
    // Taken from the server, or moved over from "Conexao.novo": either way
    // the file's bytes, untouched.
    EXPECT_EQ(Ler(Dat()), std::string(c.Novo) == c.Vigente ? novoAntes : publicado);
  } else {
    // Without a promotion there is no new connection to hand over, so NovaVigente must stay empty.
    EXPECT_FALSE(d.NovaVigente.Achou());
    // One side is made a std::string so that the texts are compared and not the pointers.
    if (c.DatDepois == std::string(c.Dat)) {
      EXPECT_EQ(Ler(Dat()), datAntes);
    }
    if (c.NovoDepois == std::string(c.Novo)) {
      // In p_ja_recebida the published B is a different envelope from the B in the folder, so
      // equal bytes here show that a pending file with the same id is not fetched again.
      EXPECT_EQ(Ler(Novo()), novoAntes);
    } else if (*c.NovoDepois) {
      // Reached only when a new pending file was stored; a pending file that was removed has no
      // bytes to compare.
      EXPECT_EQ(Ler(Novo()), publicado);
    }
  }
}

// GoogleTest needs unique test names made of plain characters, so each Nome must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Distribuicao, Receber, ::testing::ValuesIn(kCasos),
                         [](const auto& i) { return std::string(i.param.Nome); });

TEST_F(Distribuicao, PreparadaEDepoisEmVigor) {
  PorNaPasta(Dat(), "A");
  const std::string publicado = Envelope(FChave, "B");
  Publicar("B", "P", publicado);
  TDistribuicaoConexao d;
  ReceberConexao(*FServidor, FPasta, d);
  EXPECT_EQ(d.Pendente, "B");
  EXPECT_EQ(Ler(Novo()), publicado);
  // The row has not changed and B is already pending, so the second pass has nothing to report.
  ReceberConexao(*FServidor, FPasta, d);
  EXPECT_EQ(d.Evento, "");
  EXPECT_EQ(NaPasta(Dat()), "A");

  // Only the state changes here; the bytes are those already waiting in Conexao.novo.
  Publicar("B", "V", publicado);
  ReceberConexao(*FServidor, FPasta, d);
  EXPECT_TRUE(d.Promoveu);
  EXPECT_EQ(d.Evento, "a conexao nova da loja passou a valer neste computador (B)");
  EXPECT_EQ(Ler(Dat()), publicado);
  EXPECT_FALSE(ArquivoExiste(Novo()));
  // Conexao.dat already carries B, so a further pass neither promotes again nor repeats the event,
  // and the same row can be checked over and over.
  ReceberConexao(*FServidor, FPasta, d);
  EXPECT_FALSE(d.Promoveu);
  EXPECT_EQ(d.Evento, "");
  EXPECT_EQ(d.Vigente, "B");
}

TEST_F(Distribuicao, BaixarPublicadaConfereOIdDaLinha) {
  const std::string publicado = Envelope(FChave, "B");
  Publicar("B", "P", publicado);
  // Filled in advance to show that both outputs are overwritten, the reason being emptied on
  // success.
  std::string bytes = "resto", motivo = "resto";
  EXPECT_TRUE(BaixarPublicada(*FServidor, "B", bytes, motivo));
  EXPECT_EQ(bytes, publicado);
  EXPECT_EQ(motivo, "");

  // The row changed between the look at IMPRESSAO and the download.
  Publicar("B2", "P", Envelope(FChave, "B2"));
  // The caller asks for B but the row now holds B2, a good file in itself; it is refused, and the
  // bytes from the earlier call are cleared.
  EXPECT_FALSE(BaixarPublicada(*FServidor, "B", bytes, motivo));
  EXPECT_EQ(motivo, "a conexao publicada mudou no meio da conferencia");
  EXPECT_EQ(bytes, "");

  // A file that does not open gives no bytes either.
  Publicar("B", "P", "lixo");
  EXPECT_FALSE(BaixarPublicada(*FServidor, "B", bytes, motivo));
  EXPECT_EQ(bytes, "");
}

// A file that cannot be written goes to the caller, the other file untouched.
TEST_F(Distribuicao, FalhaAoGravarVaiAoChamador) {
  struct TFalha {
    const char* Situacao;
    const char* Dat;
    const char* Novo;
  };
  // With P the blocked file is Conexao.novo, with V it is Conexao.dat. V has nothing pending here,
  // so it has to write the download itself, and that failure is thrown; in
  // v_pendente_que_nao_se_move the failed move only becomes an event.
  for (const TFalha& f : {TFalha{"P", "A", "#pasta"}, TFalha{"V", "#pasta", ""}}) {
    SCOPED_TRACE(f.Situacao);
    // Both rounds share one folder and PorNaPasta deletes nothing, so what the first round left, a
    // file Conexao.dat and a folder Conexao.novo, must go first.
    plataforma::ApagarPasta(Dat());
    plataforma::ApagarArquivo(Dat());
    plataforma::ApagarPasta(Novo());
    PorNaPasta(Dat(), f.Dat);
    PorNaPasta(Novo(), f.Novo);
    const std::string datAntes = Ler(Dat());
    Publicar("B", f.Situacao, Envelope(FChave, "B"));
    TDistribuicaoConexao d;
    EXPECT_THROW(ReceberConexao(*FServidor, FPasta, d), std::system_error);
    // The folder in the way is still there and the other place is as it was, so a later pass
    // starts from the same state.
    EXPECT_EQ(NaPasta(Dat()), f.Dat);
    EXPECT_EQ(NaPasta(Novo()), f.Novo);
    EXPECT_EQ(Ler(Dat()), datAntes);
  }
}

}  // namespace
}  // namespace corvane
