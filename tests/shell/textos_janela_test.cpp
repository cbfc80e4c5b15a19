// The texts of the main window for each state, the role word, sizes and
// ages, and the local settings of "Banco.ini".
#include <gtest/gtest.h>

#include "platform/arquivos.h"
#include "shell/programa.h"
#include "shell/textos_janela.h"
#include "sync/nomes.h"
#include "support/pasta_descartavel.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// The match is exact and case-sensitive: "C" and "Q" have words of their own, while the empty
// role, "N", an unknown letter and even a lower-case "c" fall back to "a conferir".
TEST(Janela, PalavraDoPapel) {
  const std::pair<const char*, const char*> casos[] = {
      {"C", "caixa"}, {"Q", "consulta"}, {"N", "a conferir"}, {"", "a conferir"},
      {"c", "a conferir"}, {"X", "a conferir"}};
  for (auto [papel, palavra] : casos) EXPECT_EQ(PalavraDoPapel(papel), palavra) << papel;
}

// Below 1048576 bytes the size is in whole KB, cut and not rounded, so 1023 gives "0 KB" and
// 1048575 gives "1023 KB". From there on it is MB with one decimal, rounded, and a comma: 10590617
// / 1048576 is 10.0999994 and reads "10,1 MB". There is no larger unit, so 5 GB reads "5120,0 MB".
// A negative size counts as zero.
TEST(Janela, TamanhoDaCopia) {
  const std::pair<std::int64_t, const char*> casos[] = {
      {0, "0 KB"},          {1023, "0 KB"},          {1024, "1 KB"},
      {1048575, "1023 KB"}, {1048576, "1,0 MB"},     {1572864, "1,5 MB"},
      {10590617, "10,1 MB"}, {5368709120, "5120,0 MB"}, {-1, "0 KB"}};
  for (auto [bytes, texto] : casos) EXPECT_EQ(TamanhoDaCopia(bytes), texto) << bytes;
}

// The unit changes at twice its own length: seconds up to 119, minutes from 120 and hours from
// 7200. Divisions are cut, so 179 s is "2 min" and 7199 s is "119 min". Hours do not turn into
// days (90000 s is "25 h"), and a negative age, as from a clock set back, reads "0 s".
TEST(Janela, Idade) {
  const std::pair<std::int64_t, const char*> casos[] = {
      {0, "0 s"},       {119, "119 s"},  {120, "2 min"}, {179, "2 min"},
      {7199, "119 min"}, {7200, "2 h"},   {90000, "25 h"}, {-5, "0 s"}};
  for (auto [s, texto] : casos) EXPECT_EQ(Idade(s), texto) << s;
}

// Esperado is filled by position in the rows below, so a new or moved field in TTextosJanela
// shifts the expected texts. Nome serves just to identify the row when a check fails.
struct TCasoEstado {
  const char* Nome;
  TEstadoCopia Estado;
  TTextosJanela Esperado;
};

// The instant comes from the caller because the ages in the expected texts are literals: the same
// aAgora must reach TextosDaJanela, or "há 75 s" would depend on how long the test took.
std::vector<TCasoEstado> CasosDeEstado(TMomento aAgora) {
  // Built from local time because the expected text shows "02/01/2025 03:04", day before month, as
  // the local clock would.
  TMomento criada = MomentoLocal({2025, 1, 2, 3, 4, 0, 0});
  TEstadoCopia base;
  base.CriadaEm = criada;
  base.AtualizadaEm = aAgora - 75s;
  base.AtrasoS = 3;
  // The extra 104858 bytes are a tenth of a MB rounded up, which makes 3.1000004 MB and the "3,1
  // MB" of the text below.
  base.Bytes = 3 * 1048576 + 104858;
  base.Tabelas = 120;
  base.Linhas = 45678;
  const std::string copia = "Cópia de 02/01/2025 03:04   ·   120 tabelas, 45678 linhas   ·   3,1 MB";

  std::vector<TCasoEstado> casos;
  // Each row starts from a fresh copy of base and changes just what its state needs, so no row
  // inherits a change from the one before.
  auto mais = [&](const char* nome, auto mudar, TTextosJanela esperado) {
    TEstadoCopia e = base;
    mudar(e);
    casos.push_back({nome, e, esperado});
  };
  // The state is reset whole, not just renamed: without CriadaEm the copy line says there is none
  // yet, and without AtualizadaEm the checked line is empty.
  mais("iniciando", [](TEstadoCopia& e) { e = TEstadoCopia{}; e.Estado = "iniciando"; },
       {"Situação: iniciando   ·   papel: a conferir", "", "", "Ainda não há cópia neste computador.",
        "", "", "Corvane: iniciando"});
  mais("em dia", [](TEstadoCopia& e) { e.Estado = "em dia"; e.Papel = "C"; e.Detalhe = "tudo certo"; },
       {"Situação: em dia   ·   papel: caixa", "tudo certo", "", copia,
        "Conferida com o servidor há 75 s   ·   atraso de 3 s", "", "Corvane: em dia"});
  // Outside "sem servidor" an error shows in its own field even when the detail says the same.
  // Compare the next row, where the error field stays empty.
  mais("com erro", [](TEstadoCopia& e) { e.Estado = "com erro"; e.Papel = "Q"; e.Detalhe = "falhou x"; e.Erro = "falhou x"; },
       {"Situação: com erro   ·   papel: consulta", "falhou x", "", copia,
        "Conferida com o servidor há 75 s   ·   atraso de 3 s", "falhou x", "Corvane: com erro"});
  // With the server down the detail becomes a fixed sentence chosen by role and Armada, and the
  // raw reason ("rede") moves to the hint. The error is left out and the delay is not shown,
  // though AtrasoS still holds 3.
  mais("sem servidor armada", [](TEstadoCopia& e) { e.Estado = "sem servidor"; e.Papel = "C"; e.Armada = true; e.Detalhe = "rede"; e.Erro = "rede"; },
       {"Situação: sem servidor   ·   papel: caixa",
        "O servidor não responde. Este caixa vende pela cópia, e o que ele vender sobe quando o servidor voltar.",
        "rede", copia,
        "Conferida com o servidor há 75 s   ·   sem o servidor não dá para medir o atraso", "",
        "Corvane: sem servidor"});
  // The state is recognised whatever its case, yet shown as it was written. An empty detail leaves
  // the hint empty too.
  mais("sem servidor caixa", [](TEstadoCopia& e) { e.Estado = "Sem Servidor"; e.Papel = "C"; e.Detalhe = ""; },
       {"Situação: Sem Servidor   ·   papel: caixa",
        "O servidor não responde. A cópia está pronta: este caixa pode vender por ela.", "", copia,
        "Conferida com o servidor há 75 s   ·   sem o servidor não dá para medir o atraso", "",
        "Corvane: Sem Servidor"});
  // With no AtualizadaEm the whole line goes, including the remark that the delay cannot be
  // measured.
  mais("sem servidor consulta", [](TEstadoCopia& e) { e.Estado = "sem servidor"; e.Papel = "Q"; e.Detalhe = "d"; e.AtualizadaEm = {}; },
       {"Situação: sem servidor   ·   papel: consulta",
        "O servidor não responde. A cópia está pronta: este computador pode consultar por ela.", "d",
        copia, "", "", "Corvane: sem servidor"});
  // Without a role the sentence promises neither selling nor consulting. The copy line and the
  // checked line are independent: here the first has no date and the second still has its age.
  mais("sem servidor sem papel", [](TEstadoCopia& e) { e.Estado = "sem servidor"; e.Papel = ""; e.Detalhe = "d"; e.CriadaEm = {}; },
       {"Situação: sem servidor   ·   papel: a conferir", "O servidor não responde.", "d",
        "Ainda não há cópia neste computador.",
        "Conferida com o servidor há 75 s   ·   sem o servidor não dá para medir o atraso", "",
        "Corvane: sem servidor"});
  mais("aguardando", [](TEstadoCopia& e) { e.Estado = "aguardando"; e.Papel = ""; e.Detalhe = "este computador ainda não está cadastrado no servidor (abra o sistema nele uma vez)"; e.CriadaEm = {}; e.AtualizadaEm = {}; },
       {"Situação: aguardando   ·   papel: a conferir",
        "este computador ainda não está cadastrado no servidor (abra o sistema nele uma vez)", "",
        "Ainda não há cópia neste computador.", "", "", "Corvane: aguardando"});
  // The age becomes 75 + 3600 = 3675 s, which is 61 min once cut.
  mais("montando", [](TEstadoCopia& e) { e.Estado = "montando"; e.Papel = "Q"; e.Detalhe = "tabela 3 de 120"; e.AtualizadaEm -= 3600s; },
       {"Situação: montando   ·   papel: consulta", "tabela 3 de 120", "", copia,
        "Conferida com o servidor há 61 min   ·   atraso de 3 s", "", "Corvane: montando"});
  // 75 + 10800 = 10875 s gives "3 h". Armada is set here as well, but the server-down sentence
  // depends on the state, so the detail stays as given.
  mais("modo local", [](TEstadoCopia& e) { e.Estado = "modo local"; e.Papel = "C"; e.Armada = true; e.Detalhe = "o caixa vende pela cópia"; e.AtualizadaEm -= 3 * 3600s; },
       {"Situação: modo local   ·   papel: caixa", "o caixa vende pela cópia", "", copia,
        "Conferida com o servidor há 3 h   ·   atraso de 3 s", "", "Corvane: modo local"});
  mais("sem papel", [](TEstadoCopia& e) { e.Estado = "sem papel"; e.Papel = "N"; e.Detalhe = "este computador não guarda cópia"; e.CriadaEm = {}; e.AtualizadaEm = {}; },
       {"Situação: sem papel   ·   papel: a conferir", "este computador não guarda cópia", "",
        "Ainda não há cópia neste computador.", "", "", "Corvane: sem papel"});
  return casos;
}

TEST(Janela, TextosDeCadaEstado) {
  TMomento agora = std::chrono::system_clock::now();
  for (const auto& c : CasosDeEstado(agora)) {
    TTextosJanela t = TextosDaJanela(c.Estado, agora);
    EXPECT_EQ(t.Estado, c.Esperado.Estado) << c.Nome;
    EXPECT_EQ(t.Detalhe, c.Esperado.Detalhe) << c.Nome;
    EXPECT_EQ(t.DicaDetalhe, c.Esperado.DicaDetalhe) << c.Nome;
    EXPECT_EQ(t.Copia, c.Esperado.Copia) << c.Nome;
    EXPECT_EQ(t.Atualizada, c.Esperado.Atualizada) << c.Nome;
    EXPECT_EQ(t.Erro, c.Esperado.Erro) << c.Nome;
    EXPECT_EQ(t.Bandeja, c.Esperado.Bandeja) << c.Nome;
  }
}

// The headroom line and the warnings beside it.
TEST(Janela, FolgaEAvisos) {
  TMomento agora = std::chrono::system_clock::now();
  struct TCaso {
    const char* Nome;
    // An empty instant means the server is not out. Otherwise the line opens with the age since
    // then: 2h before agora reads "há 2 h".
    TMomento ForaDesde;
    std::int32_t Esperando;
    // The text arrives with its own "sem o servidor: " opening. With the server up just its first
    // letter is raised; with the server out the opening gives way to "folga: ", and an empty text
    // drops that part of the line.
    const char* Folga;
    bool Curta;
    // The counters and the disk text do not depend on the headroom: the last row has an empty line
    // and still warns. Warnings are joined by a space, counters before disk, each closed with a
    // full stop.
    const char* Contadores;
    const char* Disco;
    const char* LinhaFolga;
    const char* Aviso;
  };
  const TCaso casos[] = {
      {"nada ainda", {}, -1, "", false, "", "", "", ""},
      {"em dia", {}, 0, "sem o servidor: ~3 dias (5 caixas; disco para 2 anos)", false, "", "",
       "Sem o servidor: ~3 dias (5 caixas; disco para 2 anos)", ""},
      {"fora", agora - 2h, 12, "sem o servidor: ~3 dias (5 caixas)", false, "", "",
       "Sem o servidor há 2 h, 12 transações esperando   ·   folga: ~3 dias (5 caixas)", ""},
      {"fora com uma", agora - 30s, 1, "", false, "", "", "Sem o servidor há 30 s, 1 transação esperando",
       ""},
      {"curta", {}, 0, "sem o servidor: ~5 h (1 caixa)", true, "", "", "Sem o servidor: ~5 h (1 caixa)",
       "Atenção: menos de um dia de folga sem o servidor."},
      {"contador e disco", {}, 0, "", false, "modelo 65 | empresa 1 | serie 1",
       "disco cheio: 3 MB livres em /c/; o que for gravado na cópia pode não caber", "",
       "Atenção: o contador fiscal da cópia não avançou (modelo 65 | empresa 1 | serie 1); sem o "
       "servidor a numeração pode repetir até a próxima cópia. Atenção: disco cheio: 3 MB livres em "
       "/c/; o que for gravado na cópia pode não caber."},
  };
  for (const auto& c : casos) {
    TEstadoCopia e;
    // The state is "em dia" even in the rows where the server is out, which shows that the line
    // follows ForaDesde and not Estado.
    e.Estado = "em dia";
    e.ForaDesde = c.ForaDesde;
    e.Esperando = c.Esperando;
    e.Folga = c.Folga;
    e.FolgaCurta = c.Curta;
    e.ContadoresParados = c.Contadores;
    e.DiscoCheio = c.Disco;
    TTextosFolga t = TextosDaFolga(e, agora);
    EXPECT_EQ(t.Linha, c.LinhaFolga) << c.Nome;
    EXPECT_EQ(t.Curta, c.Curta) << c.Nome;
    EXPECT_EQ(t.Aviso, c.Aviso) << c.Nome;
  }
}

using PastaTemp = teste::TPastaTemporaria;

TEST(ConfigLocal, PortaEConciliar) {
  struct TCaso {
    const char* Ini;  // nullptr: no Banco.ini
    int Porta;
    int Conciliar;
  };
  // The two settings treat bad values differently. An interval under 30 is raised to 30 (5 and -7
  // alike), while a port outside the range, 0 or 70000, goes back to 3059. Text that is not a
  // number gives the default in both. Sections and keys ignore case, blanks around a value are
  // dropped, and PORT under [BD] is not read as PORTA.
  const TCaso casos[] = {
      {nullptr, 3059, 600},
      {"[COPIA]\r\n", 3059, 600},
      {"[COPIA]\r\nCONCILIAR_S=5\r\n", 3059, 30},
      {"[COPIA]\r\nCONCILIAR_S=30\r\nPORTA=3100\r\n", 3100, 30},
      {"[copia]\r\nconciliar_s=900\r\nporta= 4000 \r\n", 4000, 900},
      {"[COPIA]\r\nCONCILIAR_S=abc\r\nPORTA=abc\r\n", 3059, 600},
      {"[COPIA]\r\nCONCILIAR_S=-7\r\nPORTA=0\r\n", 3059, 30},
      {"[COPIA]\r\nPORTA=70000\r\n", 3059, 600},
      {"[BD]\r\nPORT=3051\r\n", 3059, 600},
  };
  for (const auto& c : casos) {
    // A new folder for each row, so the row without a Banco.ini cannot find one left by another.
    PastaTemp p;
    if (c.Ini) plataforma::GravarArquivoAtomico(p.Caminho() + "Banco.ini", c.Ini);
    TConfigLocal cfg = LerConfigLocal(p.Caminho());
    EXPECT_EQ(cfg.Porta, c.Porta) << (c.Ini ? c.Ini : "(sem arquivo)");
    EXPECT_EQ(cfg.ConciliarS, c.Conciliar) << (c.Ini ? c.Ini : "(sem arquivo)");
  }
}

TEST(Programa, VersaoEmQuatroNumeros) {
  std::string v = VersaoDoPrograma();
  int a, b, c, d;
  char resto;
  EXPECT_EQ(std::sscanf(v.c_str(), "%d.%d.%d.%d%c", &a, &b, &c, &d, &resto), 4) << v;
}

TEST(Programa, CarimboMudaQuandoOArquivoETrocado) {
  PastaTemp p;
  std::string arquivo = p.Caminho() + "corvane";
  // A file that does not exist has an empty stamp, not an error.
  EXPECT_EQ(CarimboDoArquivo(arquivo), "");
  plataforma::GravarArquivoAtomico(arquivo, "versao 1");
  std::string antes = CarimboDoArquivo(arquivo);
  EXPECT_NE(antes, "");
  EXPECT_EQ(CarimboDoArquivo(arquivo), antes);
  // Both contents have 8 bytes, so the size cannot tell them apart; the pause lets the
  // modification time differ.
  std::this_thread::sleep_for(20ms);
  plataforma::GravarArquivoAtomico(arquivo, "versao 2");  // same size, new file
  EXPECT_NE(CarimboDoArquivo(arquivo), antes);
  // "%d.%d|%d.%d": the 64-bit size and time as two signed 32-bit words.
  int n = 0;
  for (char ch : antes) n += ch == '.' ? 1 : 0;
  EXPECT_EQ(n, 2);
  // The part before the bar is the size, high word first: "versao 1" has 8 bytes, hence 0 and 8.
  EXPECT_EQ(antes.substr(0, antes.find('|')), "0.8");
}

TEST(Programa, ArquivoDaPartida) {
  // Copied into a string before HOME is changed, since the pointer from getenv may not survive a
  // setenv. The last line of the test puts the value back.
  std::string casa = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("XDG_CONFIG_HOME", "/tmp/cfg-teste", 1);
  EXPECT_EQ(ArquivoDaPartida("/opt/corvane/"),
            "/tmp/cfg-teste/autostart/" + NomeDaPartida("/opt/corvane/") + ".desktop");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/home/loja", 1);
  // With XDG_CONFIG_HOME unset the path falls back to .config under HOME. The folder is given
  // without its final slash and must still yield the same name as with it.
  EXPECT_EQ(ArquivoDaPartida("/opt/corvane"),
            "/home/loja/.config/autostart/" + NomeDaPartida("/opt/corvane/") + ".desktop");
  setenv("HOME", casa.c_str(), 1);
}

}  // namespace
}  // namespace corvane
