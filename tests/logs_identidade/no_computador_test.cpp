/*
 * Checks how the program tells whether it still runs on the computer it was installed on. Raw
 * anchors (network addresses, board, disk) are normalized, digested into a fingerprint such as
 * "M:..;B:..;D:..", and compared with the one stored in IdComputador.ini; the outcome keeps the
 * stored Id or makes a new one. Table tests cover the single functions first. The Identidade
 * fixture then runs the whole path with its own anchor source, a still clock and a temporary
 * folder, and reads the result from the ini file and the log. Anchors and identity are kept once
 * read, so the source must be set and the identity forgotten before EstabelecerIdentidade is
 * called.
 */
#include "support/no_computador.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "logs_identidade/pasta_temporaria.h"
#include "platform/ini.h"
#include "support/log_operacao.h"
#include "support/pasta_programa.h"
#include "support/relogio.h"
#include "support/relogio_de_teste.h"

namespace corvane {
namespace {

using teste::LinhasCrLf;
using teste::TPastaTemporaria;

// Digests computed apart from the program (first 8 hex digits of SHA-256).
constexpr const char* kMacs = "AA:BB:CC:DD:EE:01;AA:BB:CC:DD:EE:02";
// Digest of the whole joined list, separator included, not of one address. A change in order or
// letter case would give another value, hence the normalizing beforehand.
constexpr const char* kHMacs = "70e94dbd";
// Already in normalized form (upper case, no blanks), so the digest below holds both for direct
// calls and for raw anchors that pass through normalizing.
constexpr const char* kPlaca = "SERIALPLACA123";
constexpr const char* kHPlaca = "6b1b1128";
constexpr const char* kDisco = "DISCO-XYZ-789";
constexpr const char* kHDisco = "4f237a1a";

// What the fixture's anchors must produce; tests compare the stored and the reported fingerprint
// with it.
const std::string kImpressaoAtual =
    std::string("M:") + kHMacs + ";B:" + kHPlaca + ";D:" + kHDisco;

TAncorasBrutas GBrutas;
// Reads GBrutas when called, so a test can change the machine's anchors without writing another
// source.
TAncorasBrutas FonteDeTeste() { return GBrutas; }

teste::TRelogioDeTeste GRelogio;

// Blanks are removed and letters raised before the value is judged, which is how "a b" becomes
// "AB" and is dropped for having fewer than three characters. Filler texts are recognized in any
// letter case and spacing. "000" is long enough and stays.
TEST(NormalizarAncora, Tabela) {
  const struct {
    const char* Entrada;
    const char* Saida;
  } kCasos[] = {
      {"To be filled by O.E.M.", ""},
      {"  to BE filled  by o.e.m. ", ""},
      {"Default string", ""},
      {"DEFAULT STRING", ""},
      {"None", ""},
      {"none", ""},
      {"Not Applicable", ""},
      {"Invalid", ""},
      {"0", ""},
      {"  0  ", ""},
      {"AB", ""},
      {"a b", ""},
      {"", ""},
      {"abc", "ABC"},
      {" ab c ", "ABC"},
      {"wd-wx1234", "WD-WX1234"},
      {"00", ""},
      {"000", "000"},
      {"aa:bb:cc:dd:ee:ff", "AA:BB:CC:DD:EE:FF"},
  };
  for (const auto& c : kCasos) EXPECT_EQ(NormalizarAncora(c.Entrada), c.Saida) << c.Entrada;
}

// Five entries shrink to two: one is a repetition, one is empty and "x" is too short. Sorting
// makes the fingerprint independent of the order in which addresses are reported.
TEST(NormalizarAncoras, MacsOrdenadosSemRepeticao) {
  const auto lA = NormalizarAncoras(
      {{"aa:bb:cc:dd:ee:02", "AA:BB:CC:DD:EE:01", "aa:bb:cc:dd:ee:02", "", "x"}, " placa ", "None"});
  EXPECT_EQ(lA.Macs, "AA:BB:CC:DD:EE:01;AA:BB:CC:DD:EE:02");
  EXPECT_EQ(lA.Placa, "PLACA");
  EXPECT_EQ(lA.Disco, "");
  const auto lVazia = NormalizarAncoras({});
  EXPECT_EQ(lVazia.Macs, "");
  EXPECT_EQ(ImpressaoDasAncoras(lVazia), "M:-;B:-;D:-");
}

// Each anchor is digested on its own and an absent one becomes "-", so losing one leaves the other
// parts unchanged and comparable.
TEST(ImpressaoDasAncoras, ResumosIndependentes) {
  EXPECT_EQ(ImpressaoDasAncoras({kMacs, kPlaca, kDisco}), kImpressaoAtual);
  EXPECT_EQ(ImpressaoDasAncoras({"", kPlaca, ""}), std::string("M:-;B:") + kHPlaca + ";D:-");
}

// At least two anchors must be present on both sides and equal. One part may therefore change, but
// a fingerprint with a single anchor does not agree even with itself.
TEST(AncorasConferem, Tabela) {
  const struct {
    const char* A;
    const char* B;
    bool Conferem;
  } kCasos[] = {
      {"M:11111111;B:22222222;D:33333333", "M:11111111;B:22222222;D:33333333", true},
      {"M:99999999;B:22222222;D:33333333", "M:11111111;B:22222222;D:33333333", true},
      {"M:11111111;B:99999999;D:33333333", "M:11111111;B:22222222;D:33333333", true},
      {"M:99999999;B:99999999;D:33333333", "M:11111111;B:22222222;D:33333333", false},
      // An absent anchor never agrees, even when both lack it.
      {"M:11111111;B:-;D:-", "M:11111111;B:-;D:-", false},
      {"M:11111111;B:-;D:33333333", "M:11111111;B:-;D:33333333", true},
      {"M:-;B:22222222;D:33333333", "M:11111111;B:22222222;D:33333333", true},
      // Letter case of the item names is ignored; values are compared exactly.
      {"m:11111111;b:22222222;d:33333333", "M:11111111;B:22222222;D:33333333", true},
      {"M:AAAAAAAA;B:BBBBBBBB;D:-", "M:aaaaaaaa;B:bbbbbbbb;D:-", false},
      // Blanks around items are ignored; order does not matter.
      {" D:33333333 ; B:22222222 ", "M:11111111;B:22222222;D:33333333", true},
      // The first item of a letter counts.
      {"B:22222222;B:99999999;D:33333333", "M:1;B:22222222;D:33333333", true},
      {"", "M:11111111;B:22222222;D:33333333", false},
      {"M:11111111;B:22222222;D:33333333", "   ", false},
      {"M:11111111;B:22222222", "M:11111111;B:22222222", true},
      {"M:11111111", "M:11111111", false},
  };
  for (const auto& c : kCasos) {
    EXPECT_EQ(AncorasConferem(c.A, c.B), c.Conferem) << "[" << c.A << "] [" << c.B << "]";
  }
}

TEST(ImpressaoVazia, Tabela) {
  EXPECT_TRUE(ImpressaoVazia(""));
  EXPECT_TRUE(ImpressaoVazia("   "));
  EXPECT_TRUE(ImpressaoVazia("M:-;B:-;D:-"));
  EXPECT_TRUE(ImpressaoVazia(" m:-;b:-;d:- "));
  EXPECT_FALSE(ImpressaoVazia("M:-;B:-;D:12345678"));
  // Blanks are tolerated only around the whole text here, unlike AncorasConferem, which also
  // ignores them around each item.
  EXPECT_FALSE(ImpressaoVazia("M:-; B:-;D:-"));
}

// Lack of evidence counts as the same machine: an empty fingerprint on either side gives true.
// Texts equal apart from outer blanks and letter case also pass, even with the single anchor that
// AncorasConferem would refuse. Otherwise two anchors have to agree, so the last row, where only M
// does, is false.
TEST(MesmaMaquina, Tabela) {
  const struct {
    const char* Gravada;
    const char* Atual;
    bool Mesma;
  } kCasos[] = {
      {"", "M:11111111;B:22222222;D:33333333", true},
      {"M:-;B:-;D:-", "M:11111111;B:22222222;D:33333333", true},
      {"M:11111111;B:22222222;D:33333333", "M:-;B:-;D:-", true},
      {"M:-;B:-;D:-", "M:-;B:-;D:-", true},
      {" M:AAAAAAAA;B:-;D:- ", "m:aaaaaaaa;b:-;d:-", true},
      {"M:99999999;B:22222222;D:33333333", "M:11111111;B:22222222;D:33333333", true},
      {"M:99999999;B:99999999;D:33333333", "M:11111111;B:22222222;D:33333333", false},
      {"M:11111111;B:-;D:-", "M:11111111;B:22222222;D:-", false},
  };
  for (const auto& c : kCasos) {
    EXPECT_EQ(MesmaMaquina(c.Gravada, c.Atual), c.Mesma) << "[" << c.Gravada << "] [" << c.Atual << "]";
  }
}

// Runs on the real machine, whose values are unknown, so it checks properties instead: normalizing
// again changes nothing and the addresses are in order. Absent anchors are accepted.
TEST(LerAncoras, ValoresDaMaquinaJaNormalizados) {
  DefinirFonteAncoras(nullptr);
  const TAncorasMaquina lA = LerAncoras();
  std::vector<std::string> lMacs;
  std::size_t lInicio = 0;
  // Splits at ";". For the last item lFim becomes the size, so lInicio ends one past it and stops
  // the loop. The test for empty is needed because an empty list would otherwise give one empty
  // item.
  while (!lA.Macs.empty() && lInicio <= lA.Macs.size()) {
    auto lFim = lA.Macs.find(';', lInicio);
    if (lFim == std::string::npos) lFim = lA.Macs.size();
    lMacs.push_back(lA.Macs.substr(lInicio, lFim - lInicio));
    lInicio = lFim + 1;
  }
  for (std::size_t i = 0; i < lMacs.size(); ++i) {
    EXPECT_EQ(NormalizarAncora(lMacs[i]), lMacs[i]);
    if (i > 0) {
      // Strictly less, so a repeated address fails as well as a wrong order.
      EXPECT_LT(lMacs[i - 1], lMacs[i]);
    }
  }
  if (!lA.Placa.empty()) {
    EXPECT_EQ(NormalizarAncora(lA.Placa), lA.Placa);
  }
  if (!lA.Disco.empty()) {
    EXPECT_EQ(NormalizarAncora(lA.Disco), lA.Disco);
  }
  // Cached: the same answer again, and the fingerprint is built from it.
  EXPECT_EQ(LerAncoras().Macs, lA.Macs);
  EXPECT_EQ(ImpressaoDaMaquina(), ImpressaoDasAncoras(lA));
}

// Gives each test a program folder without an ini file, a fixed time and known anchors, as if the
// process had just started on a known machine.
class Identidade : public ::testing::Test {
 protected:
  void SetUp() override {
    DefinirPastaDoPrograma(FPasta.Caminho());
    GRelogio.Acertar(MomentoLocal({2024, 5, 6, 7, 8, 9, 10}));
    DefinirRelogio(&GRelogio);
    // Lower case and in descending order on purpose: only after normalizing do they give kMacs,
    // and with it kImpressaoAtual.
    GBrutas = {{"aa:bb:cc:dd:ee:02", "aa:bb:cc:dd:ee:01"}, kPlaca, kDisco};
    DefinirFonteAncoras(FonteDeTeste);
    // The identity is settled once per process; without this a test would get the one made by the
    // test before it.
    EsquecerIdentidade();
  }
  void TearDown() override {
    EsquecerIdentidade();
    DefinirFonteAncoras(nullptr);
    DefinirRelogio(nullptr);
    DefinirPastaDoPrograma({});
  }
  std::string Ini() const { return FPasta / "IdComputador.ini"; }
  // Plays the part of an earlier start by leaving an ini file with the given keys.
  void Gravar(const std::vector<std::pair<std::string, std::string>>& aChaves) {
    plataforma::TArquivoIni lIni(Ini());
    for (const auto& [k, v] : aChaves) lIni.Escrever("Computador", k, v);
    lIni.Gravar();
  }
  std::vector<std::string> Log() const {
    return LinhasCrLf(FPasta / "logs/2024-05-06/Conexao.log");
  }
  // Cuts the 23 characters of "2024-05-06 07:08:09.010" and the space after them. A line shorter
  // than 24 characters would make substr throw.
  static std::string SemHora(const std::string& aLinha) { return aLinha.substr(24); }

  TPastaTemporaria FPasta;
};

// Upper case only, stricter than GuidValido: this is the form in which the program writes the
// identities it makes.
const std::regex kGuid(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\})");

TEST_F(Identidade, SemArquivoFazIdentidadeNova) {
  EstabelecerIdentidade();
  const std::string lId = IdComputador();
  EXPECT_TRUE(std::regex_match(lId, kGuid)) << lId;
  EXPECT_EQ(ImpressaoComputador(), kImpressaoAtual);
  EXPECT_EQ(OrigemComputador(), "");
  const plataforma::TArquivoIni lIni(Ini());
  // The exact list of keys also shows that a first identity has no "Origem": there is no earlier
  // computer to name.
  EXPECT_EQ(lIni.Chaves("Computador"), (std::vector<std::string>{"Id", "Impressao", "Criado"}));
  EXPECT_EQ(lIni.Ler("Computador", "Id"), lId);
  EXPECT_EQ(lIni.Ler("Computador", "Impressao"), kImpressaoAtual);
  EXPECT_EQ(lIni.Ler("Computador", "Criado"), "2024-05-06 07:08:09");
  const auto lLog = Log();
  ASSERT_EQ(lLog.size(), 3u);
  EXPECT_EQ(SemHora(lLog[0]), "[PASSO] u=0 e=0 | identidade do computador (inicio)");
  EXPECT_EQ(SemHora(lLog[1]), "[INFO ] u=0 e=0 | identidade do computador | identidade nova " +
                                  lId + ", " + kImpressaoAtual);
  EXPECT_EQ(SemHora(lLog[2]), "[PASSO] u=0 e=0 | identidade do computador (fim) | 0 ms | " + lId);
}

// Board and disk still agree, two of three, so the Id, its creation date and its origin stay.
// Storing the current fingerprint means the next comparison starts from today's parts, so a later
// change of one other part is again tolerated.
TEST_F(Identidade, UmaAncoraTrocadaMantemIdentidadeEReescreveImpressao) {
  const std::string lGravada = std::string("M:12345678;B:") + kHPlaca + ";D:" + kHDisco;
  Gravar({{"Id", "{11111111-2222-3333-4444-555555555555}"},
          {"Impressao", lGravada},
          {"Criado", "2020-01-01 00:00:00"},
          {"Origem", "{99999999-2222-3333-4444-555555555555}"}});
  EstabelecerIdentidade();
  EXPECT_EQ(IdComputador(), "{11111111-2222-3333-4444-555555555555}");
  EXPECT_EQ(OrigemComputador(), "{99999999-2222-3333-4444-555555555555}");
  const plataforma::TArquivoIni lIni(Ini());
  EXPECT_EQ(lIni.Ler("Computador", "Impressao"), kImpressaoAtual);
  EXPECT_EQ(lIni.Ler("Computador", "Criado"), "2020-01-01 00:00:00");
  const auto lLog = Log();
  ASSERT_EQ(lLog.size(), 2u);  // start and end only
}

// With the disk alone agreeing, the folder is taken as copied from another machine. The old Id is
// not lost: it moves to "Origem", while Id, fingerprint and creation date are renewed, and a
// warning records both sides.
TEST_F(Identidade, SoODiscoConfereEntaoEOutroComputador) {
  const std::string lGravada = std::string("M:12345678;B:87654321;D:") + kHDisco;
  const std::string lVelho = "{11111111-2222-3333-4444-555555555555}";
  Gravar({{"Id", lVelho}, {"Impressao", lGravada}, {"Criado", "2020-01-01 00:00:00"}});
  EstabelecerIdentidade();
  const std::string lId = IdComputador();
  EXPECT_NE(lId, lVelho);
  EXPECT_TRUE(std::regex_match(lId, kGuid));
  EXPECT_EQ(OrigemComputador(), lVelho);
  const plataforma::TArquivoIni lIni(Ini());
  EXPECT_EQ(lIni.Ler("Computador", "Id"), lId);
  EXPECT_EQ(lIni.Ler("Computador", "Origem"), lVelho);
  EXPECT_EQ(lIni.Ler("Computador", "Impressao"), kImpressaoAtual);
  EXPECT_EQ(lIni.Ler("Computador", "Criado"), "2024-05-06 07:08:09");
  const auto lLog = Log();
  ASSERT_EQ(lLog.size(), 3u);
  EXPECT_EQ(SemHora(lLog[1]), "[AVISO] u=0 e=0 | identidade do computador | a instalacao veio de "
                              "outra maquina (" + lVelho + ", " + lGravada +
                                  "): identidade nova " + lId + ", " + kImpressaoAtual);
}

// Three ways of having nothing to compare: neither side, only the current one, and only the stored
// one. The Id stays in all of them, but the fingerprint is rewritten only in the second, where
// current anchors exist; otherwise a failed reading would erase a good record.
TEST_F(Identidade, SemAncorasOuSemImpressaoGravadaMantem) {
  const struct {
    bool AncorasVazias;
    const char* Gravada;
  } kCasos[] = {{true, "M:-;B:-;D:-"}, {false, ""}, {true, "M:12345678;B:87654321;D:11111111"}};
  for (const auto& c : kCasos) {
    GBrutas = c.AncorasVazias ? TAncorasBrutas{}
                              : TAncorasBrutas{{"aa:bb:cc:dd:ee:02", "aa:bb:cc:dd:ee:01"}, kPlaca, kDisco};
    // Set again, and the identity forgotten, so that the case does not reuse what the previous one
    // read.
    DefinirFonteAncoras(FonteDeTeste);
    EsquecerIdentidade();
    Gravar({{"Id", "{AAAAAAAA-2222-3333-4444-555555555555}"}, {"Impressao", c.Gravada}});
    EstabelecerIdentidade();
    EXPECT_EQ(IdComputador(), "{AAAAAAAA-2222-3333-4444-555555555555}") << c.Gravada;
    const plataforma::TArquivoIni lIni(Ini());
    // Without anchors the stored fingerprint is left as it was.
    EXPECT_EQ(lIni.Ler("Computador", "Impressao"),
              c.AncorasVazias ? std::string(c.Gravada) : kImpressaoAtual);
    EXPECT_FALSE(lIni.ExisteChave("Computador", "Origem"));
  }
}

// The Id written to the file in between is not picked up: the second call does nothing until
// EsquecerIdentidade.
TEST_F(Identidade, SoAPrimeiraChamadaTrabalha) {
  EstabelecerIdentidade();
  const std::string lId = IdComputador();
  Gravar({{"Id", "{BBBBBBBB-2222-3333-4444-555555555555}"}});
  EstabelecerIdentidade();
  EXPECT_EQ(IdComputador(), lId);
}

TEST_F(Identidade, ArquivoQueNaoGravaDaIdentidadeSoDoProcesso) {
  // A folder in the place of the file: it reads as empty and cannot be replaced.
  ASSERT_TRUE(plataforma::CriarPastas(Ini()));
  EstabelecerIdentidade();
  const std::string lId = IdComputador();
  EXPECT_TRUE(std::regex_match(lId, kGuid)) << lId;
  const auto lLog = Log();
  ASSERT_FALSE(lLog.empty());
  // rfind with position 0 is a test for the beginning of the line; the reason after the path comes
  // from the system and is not compared.
  EXPECT_EQ(SemHora(lLog.back()).rfind("[ERRO ] u=0 e=0 | identidade do computador | " + Ini() + ": ", 0),
            0u)
      << lLog.back();
  EXPECT_TRUE(plataforma::PastaExiste(Ini()));
}

// Braces are required, dashes have fixed places and hex digits may have either letter case.
TEST(GuidValido, Tabela) {
  const struct {
    // A std::string with an explicit length, since one case holds a zero byte that would end a C
    // string. That case has the 38 characters of a valid text, so length alone cannot refuse it.
    std::string Texto;
    bool Valido;
  } kCasos[] = {
      {"{0F8FAD5B-D9CB-469F-A165-70867728950E}", true},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e}", true},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", false},
      {"{0F8FAD5B-D9CB-469F-A165-70867728950E", false},
      {"{0F8FAD5B-D9CB-469F-A165-70867728950E}}", false},
      {"{0F8FAD5BD-9CB-469F-A165-70867728950E}", false},
      {"{0F8FAD5B-D9CB-469F-A165-70867728950G}", false},
      {"{0F8FAD5B-D9CB-469F-A165-7086772895\xC3\xA9}", false},
      {std::string("{0F8FAD5B-D9CB-469F-A165-7086772895\0E}", 38), false},
      {"", false},
      {"{}", false},
  };
  for (const auto& c : kCasos) EXPECT_EQ(GuidValido(c.Texto), c.Valido) << c.Texto;
}

// A damaged file gives a usable identity, a line that says so, and a file
// that keeps that identity at the next start.
TEST_F(Identidade, ArquivoDanificadoDaIdentidadeNovaQueFica) {
  const std::string kValido = "{11111111-2222-3333-4444-555555555555}";
  // A fixed pattern, so a failure can be repeated. As 37 is odd, each run of 256 bytes goes
  // through every byte value once: 11, 48, 85 and so on.
  const std::string kLixo = [] {
    std::string b;
    for (int i = 0; i < 4096; ++i) b += static_cast<char>((i * 37 + 11) % 256);
    return b;
  }();
  // A present but malformed Id is reported, with unprintable bytes written as \xFF. An Id outside
  // the section, or in a file that cannot be understood, simply counts as absent and gives no
  // warning. A bad origin is ignored without costing the valid Id.
  const struct {
    const char* Nome;
    std::string Bytes;
    bool MantemId;       // the stored Id stays
    const char* Aviso;   // the AVISO line's text begins so; empty: none
  } kCasos[] = {
      {"id que nao e guid", "[Computador]\r\nId=abc\r\n", false,
       "Id gravado nao e um GUID (abc): tomado como ausente"},
      {"id com bytes soltos", "[Computador]\r\nId={11111111-2222-3333-4444-55555555555\xFF}\r\n", false,
       "Id gravado nao e um GUID ({11111111-2222-3333-4444-55555555555\\xFF})"},
      {"id cortado", "[Computador]\r\nId={11111111-2222-3333-44", false,
       "Id gravado nao e um GUID ({11111111-2222-3333-44)"},
      {"id sem chaves", "[Computador]\r\nId=11111111-2222-3333-4444-555555555555\r\n", false,
       "Id gravado nao e um GUID"},
      {"origem danificada", "[Computador]\r\nId=" + kValido + "\r\nOrigem=z\x01\x02z\r\n", true,
       "Origem gravada nao e um GUID (z\\x01\\x02z): ignorada"},
      {"sem secao", "Id=" + kValido + "\r\n", false, ""},
      {"lixo binario", kLixo, false, ""},
      {"utf-16", std::string("\xFF\xFE[\0C\0o\0m\0p\0]\0\r\0\n\0I\0d\0=\0x\0", 26), false, ""},
      {"enorme", "[Computador]\r\n" + std::string(8 << 20, 'x') + "\r\nId=" + kValido + "\r\n", true, ""},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.Nome);
    EsquecerIdentidade();
    // Without the earlier cases' lines, the counts below belong to this case alone.
    plataforma::ApagarPasta(FPasta / "logs");
    // Writes raw bytes, bypassing the ini class, which would produce a well-formed file.
    plataforma::GravarArquivoAtomico(Ini(), c.Bytes);
    EstabelecerIdentidade();
    const std::string lId = IdComputador();
    EXPECT_TRUE(std::regex_match(lId, kGuid)) << lId;
    EXPECT_EQ(lId == kValido, c.MantemId) << lId;
    EXPECT_EQ(OrigemComputador(), "");
    const auto lLog = Log();
    std::vector<std::string> lAvisos, lNovas;
    for (const auto& l : lLog) {
      if (l.find("[AVISO]") != std::string::npos) lAvisos.push_back(l);
      if (l.find("| identidade nova " + lId) != std::string::npos) lNovas.push_back(l);
    }
    if (*c.Aviso) {
      ASSERT_EQ(lAvisos.size(), 1u);
      // Looks for the beginning of the text only, as the table gives some warnings in part.
      EXPECT_NE(lAvisos[0].find(std::string("| identidade do computador | ") + c.Aviso), std::string::npos)
          << lAvisos[0];
    } else {
      EXPECT_TRUE(lAvisos.empty());
    }
    EXPECT_EQ(lNovas.size(), c.MantemId ? 0u : 1u);
    EXPECT_TRUE(std::none_of(lLog.begin(), lLog.end(),
                             [](const std::string& l) { return l.find("[ERRO ]") != std::string::npos; }));
    // The next start keeps what this one settled.
    EsquecerIdentidade();
    // Simulates the next start: the Id must now come from the repaired file, otherwise the
    // computer would change identity each time.
    EstabelecerIdentidade();
    EXPECT_EQ(IdComputador(), lId);
  }
}

}  // namespace
}  // namespace corvane
