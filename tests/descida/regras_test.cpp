// The download's and the reconciliation's rules that need no database: the
// work list, batches, the queue file, the position advance, the
// hash expression and the per-key comparison.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "copy/catalogo.h"
#include "copy/politica.h"
#include "platform/arquivos.h"
#include "sync/descida_armada.h"
#include "sync/conciliacao_regras.h"
#include "sync/descida.h"
#include "sync/descida_regras.h"
#include "sync/corvane_teste.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// One 0x1F byte, the mark between the parts of a composite key. It stays a separate string because
// a hex escape swallows every hex digit that follows it, so "\x1f65" in one literal would not be
// this byte followed by "65".
const std::string US(1, '\x1f');

// What makes an entry a duplicate is the table index and the key together: key "10" is accepted
// once under table 3 and once more under table 4. The result of Acrescentar says whether the entry
// was new.
TEST(ListaTrabalho, CadaParUmaVezNoPrimeiroLugar) {
  TListaTrabalho l;
  EXPECT_TRUE(l.Acrescentar(3, TChave("10")));
  EXPECT_TRUE(l.Acrescentar(4, TChave("10")));
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(l.Acrescentar(3, TChave("10")));
  EXPECT_TRUE(l.Acrescentar(3, TChave("11")));
  std::vector<TItemRegistro> esperado{{3, TChave("10")}, {4, TChave("10")}, {3, TChave("11")}};
  // The four refused repeats neither move {3, "10"} to the end nor add a place, so the order is
  // that of first arrival.
  EXPECT_EQ(l.Itens(), esperado);
}

// A batch needs one table with at least two integer keys that the callback accepts. Entries
// outside that are left out of the result, and the caller finds them by the positions no batch
// mentions. The 450 keys of table 1 give 200 + 200 + 50.
TEST(Lotes, AgrupaPorTabelaEmPedacosDe200) {
  std::vector<TItemRegistro> itens;
  for (int i = 0; i < 450; ++i) itens.push_back({1, TChave(std::to_string(1000 + i))});
  // Inserted in the middle of table 1's run, so grouping has to go by table and not by neighbours.
  // Key 1005 moves from position 5 to position 6.
  itens.insert(itens.begin() + 5, {2, TChave("7")});  // a table with one key: one by one
  itens.push_back({3, TChave("abc")});                 // not an integer
  itens.push_back({3, TChave("def")});
  itens.push_back({4, TChave("1")});
  itens.push_back({4, TChave("2")});  // refused table
  itens.push_back({5, TChave("9")});
  itens.push_back({5, TChave("8" + US + "1")});  // one integer key only
  int perguntas = 0;
  // The callback decides whether a table may be read in batches. Counting its calls checks that
  // the answer is kept per table instead of being asked again for each key.
  auto lotes = LotesDeChaves(itens, [&](std::int32_t i) {
    ++perguntas;
    return i != 4;
  });
  ASSERT_EQ(lotes.size(), 3u);
  EXPECT_EQ(lotes[0].Chaves.size(), 200u);
  EXPECT_EQ(lotes[1].Chaves.size(), 200u);
  EXPECT_EQ(lotes[2].Chaves.size(), 50u);
  for (const auto& l : lotes) EXPECT_EQ(l.Indice, 1);
  EXPECT_EQ(lotes[0].Chaves.front(), 1000);
  EXPECT_EQ(lotes[2].Chaves.back(), 1449);
  // Positions point into the list, past the inserted entry of table 2.
  EXPECT_EQ(lotes[0].Posicoes[4], 4u);
  // Index 5 of the batch is key 1005, which sits at position 6 because table 2's entry took
  // position 5.
  EXPECT_EQ(lotes[0].Posicoes[5], 6u);
  // Chaves and Posicoes run in parallel: entry k of one belongs to entry k of the other. Losing
  // that pairing would mark the wrong list entries as done.
  for (const auto& l : lotes)
    for (std::size_t k = 0; k < l.Posicoes.size(); ++k)
      EXPECT_EQ(itens[l.Posicoes[k]].Chave.Texto(), std::to_string(l.Chaves[k]));
  // Tables 1, 2, 4 and 5 asked once each; table 3 has no integer key.
  EXPECT_EQ(perguntas, 4);
  // A single key makes no batch even when the table is accepted.
  EXPECT_TRUE(LotesDeChaves({{1, TChave("5")}}, [](std::int32_t) { return true; }).empty());
}

// A small name table in place of the real catalogue. An index outside 0 to 2 gives an empty name,
// which is how the queue text recognizes an entry it cannot write.
std::string NomeDe(std::int32_t i) {
  static const char* nomes[] = {"CONFIG", "PRODUTO", "CONTADOR_FISCAL"};
  return i >= 0 && i < 3 ? nomes[i] : "";
}

TEST(Fila, TextoDaFilaPulaRepetidasEChavesComQuebra) {
  std::vector<TItemRegistro> itens{
      {1, TChave("10")}, {2, TChave("1" + US + "65" + US + "3")}, {1, TChave("10")}, {1, TChave("com\ttab")},
      {1, TChave("com\nlf")}, {0, TChave("com\rcr")}, {9, TChave("sem tabela")}, {0, TChave("*")}, {1, TChave("")},
  };
  // Of nine entries four are written. The second {1, "10"} is a repeat, the keys with tab, LF or
  // CR would break the line format, and index 9 has no name. The empty key is kept, as a table
  // name followed by a tab and nothing else.
  EXPECT_EQ(TextoDaFila(itens, NomeDe),
            "PRODUTO\t10\r\nCONTADOR_FISCAL\t1" + US + "65" + US + "3\r\nCONFIG\t*\r\nPRODUTO\t\r\n");
  EXPECT_EQ(TextoDaFila({}, NomeDe), "");
}

// Reading gives two results: the entries that parse, and the text with the byte order mark removed
// and every line ended by CRLF. The text also keeps lines that gave no entry, so it can be
// compared with what a later write would produce.
TEST(Fila, LerTextoDaFila) {
  struct TCaso {
    std::string Bytes;
    std::vector<std::pair<std::string, std::string>> Linhas;
    std::string Texto;
  };
  // Only the first tab separates, so "CONFIG\t1\t2" gives the key "1\t2". A line without a tab, or
  // with nothing before it, gives no entry, while an empty key is valid. A bare LF and a last line
  // without an ending are both accepted.
  const TCaso casos[] = {
      {"\xEF\xBB\xBFPRODUTO\t10\r\nCONFIG\t*\r\n", {{"PRODUTO", "10"}, {"CONFIG", "*"}},
       "PRODUTO\t10\r\nCONFIG\t*\r\n"},
      {"PRODUTO\t10\nCONFIG\t1\t2", {{"PRODUTO", "10"}, {"CONFIG", "1\t2"}},
       "PRODUTO\t10\r\nCONFIG\t1\t2\r\n"},
      {"sem tab\r\n\tsem tabela\r\nPESSOA\t\r\n", {{"PESSOA", ""}},
       "sem tab\r\n\tsem tabela\r\nPESSOA\t\r\n"},
      {"", {}, ""},
      {"\xEF\xBB\xBF", {}, ""},
      {"AÇÃO\tção\r\n", {{"AÇÃO", "ção"}}, "AÇÃO\tção\r\n"},
  };
  for (const auto& c : casos) {
    auto lida = LerTextoDaFila(c.Bytes);
    std::vector<std::pair<std::string, std::string>> linhas;
    for (const auto& l : lida.Linhas) linhas.emplace_back(l.Tabela, l.Chave.Texto());
    EXPECT_EQ(linhas, c.Linhas) << c.Bytes;
    EXPECT_EQ(lida.Texto, c.Texto) << c.Bytes;
  }
}

// Each test gets a new folder and removes it afterwards, so whether the queue file exists depends
// on that test alone.
class FilaNoDisco : public ::testing::Test {
 protected:
  void SetUp() override { FPasta = plataforma::CriarPastaTemporaria("corvane_fila_"); }
  void TearDown() override { plataforma::ApagarPasta(FPasta); }
  std::string Arquivo() const { return FPasta + kArquivoFilaDescida; }
  std::string FPasta;
};

TEST_F(FilaNoDisco, GravaComBomLeDeVoltaEApagaQuandoVazia) {
  std::vector<TItemRegistro> itens{{1, TChave("10")}, {2, TChave("1" + US + "2")}};
  std::string gravada;
  std::string texto = TextoDaFila(itens, NomeDe);
  // The last argument is the caller's memory of what was last written, and is updated by the call.
  // It starts empty here, so the text counts as changed and the file is created.
  GravarTextoDaFila(Arquivo(), texto, gravada);
  EXPECT_EQ(gravada, texto);
  auto bytes = plataforma::LerArquivo(Arquivo());
  ASSERT_TRUE(bytes);
  // The byte order mark exists only on disk. The remembered text does not carry it, otherwise
  // comparing it with a new TextoDaFila result would differ every time.
  EXPECT_EQ(*bytes, "\xEF\xBB\xBF" + texto);
  // No temporary file is left beside it.
  auto lida = LerTextoDaFila(*bytes);
  EXPECT_EQ(lida.Texto, texto);
  ASSERT_EQ(lida.Linhas.size(), 2u);
  EXPECT_EQ(lida.Linhas[1].Tabela, "CONTADOR_FISCAL");
  EXPECT_EQ(lida.Linhas[1].Chave.Texto(), "1" + US + "2");

  // The same text again writes nothing: a file changed behind our back stays.
  plataforma::GravarArquivoAtomico(Arquivo(), "outro");
  // The decision to write compares the new text with the remembered one and does not read the
  // disk, so the "outro" put there in between survives.
  GravarTextoDaFila(Arquivo(), texto, gravada);
  EXPECT_EQ(plataforma::LerArquivo(Arquivo()).value_or(""), "outro");

  // An empty queue is stored as no file at all: empty text deletes the file and clears the
  // remembered text.
  GravarTextoDaFila(Arquivo(), "", gravada);
  EXPECT_FALSE(plataforma::ArquivoExiste(Arquivo()));
  EXPECT_EQ(gravada, "");
  // Nothing to delete: still fine.
  gravada = "x";
  // The remembered "x" makes the empty text count as a change, which forces the deletion path
  // although the file is already gone.
  GravarTextoDaFila(Arquivo(), "", gravada);
  EXPECT_EQ(gravada, "");
}

TEST_F(FilaNoDisco, FalhaDeEscritaNaoMudaOGravado) {
  std::string gravada = "antes";
  // A folder that does not exist: the write fails and raises.
  EXPECT_ANY_THROW(GravarTextoDaFila(FPasta + "nao/existe/" + kArquivoFilaDescida, "PRODUTO\t1\r\n", gravada));
  // The remembered text changes only after a successful write. If it changed earlier, the next
  // call with the same text would find nothing new and the queue would never reach the disk.
  EXPECT_EQ(gravada, "antes");
}

// A moment well after the clock's zero, so small negative offsets such as Em(-1) are still
// ordinary times. The rules look only at differences between two such moments.
TMomento Em(int aSegundos) { return TMomento{} + std::chrono::hours(24 * 365 * 50) + std::chrono::seconds(aSegundos); }

// The position is the last number already passed, and the map holds the numbers seen beyond it
// with their times. AvancarPosicao changes both: 10, 11 and 12 follow 9 without a hole, so they
// are consumed and the position becomes 12.
TEST(Posicao, AvancaPelosNumerosSeguidos) {
  std::int64_t baixo = 9;
  std::map<std::int64_t, TMomento> vistos{{10, Em(0)}, {11, Em(0)}, {12, Em(1)}};
  auto saltos = AvancarPosicao(baixo, vistos, Em(5));
  EXPECT_EQ(baixo, 12);
  EXPECT_TRUE(vistos.empty());
  EXPECT_TRUE(saltos.empty());
}

TEST(Posicao, BuracoSeguraAteSessentaSegundos) {
  // 10 and 12 visible, 11 taken by a transaction still open.
  std::int64_t baixo = 9;
  std::map<std::int64_t, TMomento> vistos{{10, Em(0)}, {12, Em(0)}};
  EXPECT_TRUE(AvancarPosicao(baixo, vistos, Em(30)).empty());
  // 10 follows 9 and is consumed. 12 stays in the map because moving past it would lose 11 if that
  // transaction commits later.
  EXPECT_EQ(baixo, 10);
  ASSERT_EQ(vistos.size(), 1u);
  EXPECT_EQ(vistos.begin()->first, 12);
  // Exactly 60 whole seconds: still waiting.
  EXPECT_TRUE(AvancarPosicao(baixo, vistos, Em(60) + 900ms).empty());
  EXPECT_EQ(baixo, 10);
  // 11 commits late: read now, the position goes on over it.
  auto copia = vistos;
  // Both arguments are changed by the call, so the late commit is tried on copies and the
  // originals go on to the case where 11 never comes.
  auto baixo2 = baixo;
  copia[11] = Em(-1);
  EXPECT_TRUE(AvancarPosicao(baixo2, copia, Em(61)).empty());
  // With 11 present there is no hole left, so nothing is reported as skipped even though 12 is
  // already 61 seconds old.
  EXPECT_EQ(baixo2, 12);
  // 11 never comes: skipped once entry 12 is more than a minute old.
  auto saltos = AvancarPosicao(baixo, vistos, Em(61));
  // The age is now 61, and the limit is passed only above 60. The hole is returned as a closed
  // range, here 11 to 11, so the caller can tell which numbers were given up.
  ASSERT_EQ(saltos.size(), 1u);
  EXPECT_EQ(saltos[0].De, 11);
  EXPECT_EQ(saltos[0].Ate, 11);
  EXPECT_EQ(baixo, 12);
  EXPECT_TRUE(vistos.empty());
}

// The age is the distance between the two clocks in either direction: 100 seconds for entries 5
// and 6, 200 for entry 9. A signed age would be negative here and would hold the gaps until the
// server's clock caught up.
TEST(Posicao, ServidorAtrasadoContaComoDiferencaAbsoluta) {
  std::int64_t baixo = 0;
  std::map<std::int64_t, TMomento> vistos{{5, Em(100)}, {6, Em(100)}, {9, Em(200)}};
  // The server's clock far behind the entries: the gap is closed all the same.
  auto saltos = AvancarPosicao(baixo, vistos, Em(0));
  ASSERT_EQ(saltos.size(), 2u);
  // From position 0 the first hole is 1 to 4. Entries 5 and 6 are then consumed in a row, and 7 to
  // 8 is the second hole before 9.
  EXPECT_EQ(saltos[0].De, 1);
  EXPECT_EQ(saltos[0].Ate, 4);
  EXPECT_EQ(saltos[1].De, 7);
  EXPECT_EQ(saltos[1].Ate, 8);
  EXPECT_EQ(baixo, 9);
}

// 15 is already behind position 20, so it is dropped without moving the position back or opening a
// gap. 21 is then the next number.
TEST(Posicao, NumerosAbaixoDaPosicaoSaoDescartados) {
  std::int64_t baixo = 20;
  std::map<std::int64_t, TMomento> vistos{{15, Em(0)}, {21, Em(0)}};
  AvancarPosicao(baixo, vistos, Em(0));
  EXPECT_EQ(baixo, 21);
  EXPECT_TRUE(vistos.empty());
}

TEST(Posicao, SegundosEntre) {
  EXPECT_EQ(SegundosEntre(Em(0), Em(61)), 61);
  EXPECT_EQ(SegundosEntre(Em(61), Em(0)), 61);
  EXPECT_EQ(SegundosEntre(Em(0), Em(0) + 999ms), 0);
}

// Builds a column from the three fields the hash expression needs; the others keep their defaults.
TColuna Col(std::string aNome, std::int16_t aTipo, std::int32_t aBytes = 0) {
  return {.Nome = std::move(aNome), .Tipo = aTipo, .Bytes = aBytes};
}

// Columns of types 261, 10 and 27 are left out of the hash. When no column remains the expression
// is the constant 0, which can still be summed in the query.
TEST(Hash, Expressao) {
  EXPECT_EQ(ExpressaoHash({}), "0");
  EXPECT_EQ(ExpressaoHash({Col("FOTO", 261), Col("X", 10), Col("Y", 27)}), "0");
  // Types 37 and 14 are cast at their byte size, with 0 raised to 1, and type 8 is cast to 40.
  // Without coalesce one null would make the whole concatenation null, and the '|' keeps "ab" +
  // "c" apart from "a" + "bc".
  EXPECT_EQ(ExpressaoHash({Col("CODIGO", 8, 4), Col("NOME", 37, 60), Col("FLAG", 14, 0), Col("FOTO", 261)}),
            "mod(hash(coalesce(cast(\"CODIGO\" as varchar(40) character set octets), '') || '|' || "
            "coalesce(cast(\"NOME\" as varchar(60) character set octets), '') || '|' || "
            "coalesce(cast(\"FLAG\" as varchar(1) character set octets), '')), 1000000007)");
  // A quote in a name cannot leave the identifier.
  EXPECT_NE(ExpressaoHash({Col("A\"B", 8)}).find("\"A\"\"B\""), std::string::npos);
}

// Each column costs its cast width plus one for the separator. A and B use 10001 + 9999 = 20000,
// which is still accepted, and C's 41 more open a second group. The groups are hashed apart and
// their remainders added.
TEST(Hash, GruposAbaixoDe20000) {
  // 10000 + 1 and 9998 + 1 fit 20000 exactly; the next column starts a group.
  auto e = ExpressaoHash({Col("A", 37, 10000), Col("B", 37, 9998), Col("C", 8)});
  EXPECT_EQ(e,
            "mod(hash(coalesce(cast(\"A\" as varchar(10000) character set octets), '') || '|' || "
            "coalesce(cast(\"B\" as varchar(9998) character set octets), '')), 1000000007) + "
            "mod(hash(coalesce(cast(\"C\" as varchar(40) character set octets), '')), 1000000007)");
  // A single column wider than the limit stays alone in its group.
  auto f = ExpressaoHash({Col("A", 37, 30000), Col("B", 8)});
  EXPECT_EQ(f,
            "mod(hash(coalesce(cast(\"A\" as varchar(30000) character set octets), '')), 1000000007) + "
            "mod(hash(coalesce(cast(\"B\" as varchar(40) character set octets), '')), 1000000007)");
}

// A range covers 5000 keys with the end excluded: 1 + 5000 = 5001 and -7 + 5000 = 4993. The next
// range can start at that end without counting a key twice.
TEST(Faixa, Condicao) {
  EXPECT_EQ(CondicaoDaFaixa("CODIGO", 1), "\"CODIGO\" >= 1 and \"CODIGO\" < 5001");
  EXPECT_EQ(CondicaoDaFaixa("ID", -7), "\"ID\" >= -7 and \"ID\" < 4993");
  // The sum over a range without rows is null in SQL, and coalesce turns it into 0 so that two
  // empty sides compare equal.
  EXPECT_EQ(CabecaDoResumo("0"), "select count(*), coalesce(sum(0), 0)");
}

TEST(Faixa, ChavesDivergentes) {
  std::map<std::int64_t, std::string> s{{1, "a"}, {2, "b"}, {3, "c"}, {5, "e"}};
  std::map<std::int64_t, std::string> c{{1, "a"}, {2, "x"}, {4, "d"}, {5, "e"}};
  // 2 has different values, 3 exists only in the first map and 4 only in the second. A key missing
  // on either side therefore counts as different, and the result comes in ascending order.
  EXPECT_EQ(ChavesDivergentes(s, c), (std::vector<std::int64_t>{2, 3, 4}));
  EXPECT_TRUE(ChavesDivergentes(s, s).empty());
  EXPECT_EQ(ChavesDivergentes({}, c), (std::vector<std::int64_t>{1, 2, 4, 5}));
}

// ---- the armed download's keys and twin tables ----

TEST(Armada, FaixasDeCodigos) {
  const struct {
    std::int64_t Codigo;
    bool Servidor, Copia;
  } casos[] = {{-5, false, false},        {0, false, false},          {1, true, false},
               {1999999999, true, false}, {2000000000, false, true}, {2144999999, false, true}};
  // The two ranges meet between 1999999999 and 2000000000 without overlapping. Zero and negative
  // codes belong to neither side.
  for (const auto& c : casos) {
    EXPECT_EQ(CodigoDoServidor(c.Codigo), c.Servidor) << c.Codigo;
    EXPECT_EQ(CodigoDaCopia(c.Codigo), c.Copia) << c.Codigo;
  }
}

TEST(Armada, ChavesDosMapas) {
  // The pending key has two separators between table and key, the twin key only one, and the twin
  // key also puts the table name in upper case.
  EXPECT_EQ(ChavePendente("PRODUTO", "12"), "PRODUTO" + US + US + "12");
  EXPECT_EQ(ChaveGemea("vendas_master", 42), "VENDAS_MASTER" + US + "42");
  TEstadoArmado e;
  // "x" and the composite "3" + US + "4" are valid pending keys but not single integers, so the
  // list of integer keys leaves them out.
  for (const std::string& k : {std::string("12"), std::string("7"), std::string("x"), "3" + US + "4"}) e.PendentesCopia.insert(ChavePendente("PRODUTO", k));
  // One table name begins with PRODUTO and the other is its beginning. They come out only if the
  // search compares the separators along with the name.
  e.PendentesCopia.insert(ChavePendente("PRODUTO_GRADE", "99"));
  e.PendentesCopia.insert(ChavePendente("PRODUT", "5"));
  auto chaves = ChavesPendentesDaTabela(e, "PRODUTO");
  // Sorted here because the test asks for no order in the returned keys.
  std::sort(chaves.begin(), chaves.end());
  EXPECT_EQ(chaves, (std::vector<std::int64_t>{7, 12}));
}

TEST(Armada, TabelasDeGemeasSoNoPerfilDoCaixa) {
  const struct {
    const char* Tabela;
    bool Gemeas, Numerada;
  } casos[] = {
      {"VENDAS_MASTER", true, true},   // document, goes up, numbered on the server
      {"VENDAS_DETALHE", true, false}, // numbered by a generator
      {"VENDAS_FPG", true, true},
      {"CRECEBER", false, false},      // a balance table
      {"PRODUTO", false, false},       // dlSoma
      {"ORCAMENTO", false, false},     // dlToma
      {"MARCA", false, false},         // no policy row
  };
  // Catalogue and policy are state of the whole process, so the test sets both before asking. With
  // true no table has twins.
  AdotarCatalogo(false);
  AdotarPolitica(false);
  for (const auto& c : casos) {
    EXPECT_EQ(TabelaDeGemeas(c.Tabela), c.Gemeas) << c.Tabela;
    EXPECT_EQ(GemeaNumerada(c.Tabela), c.Numerada) << c.Tabela;
  }
  AdotarCatalogo(true);
  AdotarPolitica(true);
  for (const auto& c : casos) EXPECT_FALSE(TabelaDeGemeas(c.Tabela)) << c.Tabela;
  // Put back for the tests that follow. The checks above are EXPECT and not ASSERT, so a failing
  // one does not skip this.
  AdotarCatalogo(false);
  AdotarPolitica(false);
}

TEST(Armada, LinhaDosContadores) {
  TEstadoArmado e;
  // The items split into waiting ones and keys looked up: 2 + 23 = 25. The fields are set by hand,
  // so only their places in the text are tested.
  e.GemeasItens = 25;
  e.GemeasEspera = 2;
  e.GemeasChaves = 23;
  e.GemeasConsultasMapa = 1;
  e.GemeasLinhas = 21;
  e.GemeasConsultasLinhas = 1;
  e.GemeasAvulsas = 3;
  EXPECT_EQ(TextoDasGemeas(e),
            "25 linha(s) das tabelas do caixa: 2 esperando a subida (sem ir ao servidor); mapa: 23 chave(s) em 1 "
            "consulta(s); linhas do servidor: 21 em 1 consulta(s); avulsas: 3");
}

// A damaged queue file (cut, another encoding, garbage, huge) never stops the
// thread: what still reads is kept, the rest is named in one line.
TEST(Fila, ArquivoDanificadoGuardaOQueSeLe) {
  // Reading the queue turns table names into catalogue indexes, so the catalogue has to be chosen
  // before the indexes below are asked for.
  AdotarCatalogo(false);
  std::string lixo;
  // Repeatable garbage: 131 is odd, so each run of 256 steps goes through all byte values, tabs
  // and line breaks included.
  for (int i = 0; i < 70000; ++i) lixo += static_cast<char>((i * 131 + 7) % 256);
  std::string enorme = "\xEF\xBB\xBF";
  for (int i = 1; i <= 100000; ++i) enorme += "PRODUTO\t" + std::to_string(i) + "\r\n";
  struct TCaso {
    const char* Nome;
    std::string Bytes;
    std::vector<TItemRegistro> Lidas;
    std::size_t Ilegiveis;
  };
  // Marks a case whose number of damaged lines is not worth fixing; the check then wants just the
  // one warning.
  constexpr std::size_t kAlguma = SIZE_MAX;  // some, however many
  const std::int32_t produto = IndiceCatalogo("PRODUTO");
  const std::int32_t empresa = IndiceCatalogo("EMPRESA");
  ASSERT_GE(produto, 0);
  ASSERT_GE(empresa, 0);
  // A cut inside a key cannot be noticed: "EMPRESA\t7" reads as a whole entry. The UTF-16 text
  // needs its length, 24, because it contains zero bytes. Its LF ends one line and the zero byte
  // after it makes another, hence 2. The "\0" and "1" are separate literals because "\01" would be
  // one octal escape. Key bytes that are not UTF-8 are kept as they are.
  const TCaso casos[] = {
      {"cortado", "\xEF\xBB\xBFPRODUTO\t10\r\nEMPRESA\t7\r\nPROD", {{produto, TChave("10")}, {empresa, TChave("7")}}, 1},
      {"cortado na chave", "PRODUTO\t10\r\nEMPRESA\t7", {{produto, TChave("10")}, {empresa, TChave("7")}}, 0},
      {"tabela desconhecida", "NAO_EXISTE\t1\r\nPRODUTO\t2\r\n", {{produto, TChave("2")}}, 1},
      {"utf-16", std::string("\xFF\xFEP\0R\0O\0D\0U\0T\0O\0\t\0" "1\0\r\0\n\0", 24), {}, 2},
      {"lixo binario", lixo, {}, kAlguma},
      {"chave que nao e utf-8", "PRODUTO\t\xFF\xFE\r\n", {{produto, TChave("\xFF\xFE")}}, 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.Nome);
    // A new program folder for each case, so the warnings counted below come from this case alone.
    teste::TPastaPrograma pasta;
    ASSERT_TRUE(plataforma::CriarPastas(pasta.Copia()));
    const std::string copia = pasta.Copia() + "/";
    plataforma::GravarArquivoAtomico(copia + kArquivoFilaDescida, c.Bytes);
    std::vector<TItemRegistro> fila;
    std::string gravada;
    ASSERT_NO_THROW(LerFilaDescida(copia, fila, gravada));
    EXPECT_EQ(fila, c.Lidas);
    const auto avisos = teste::Com(teste::LinhasDoLog(), {"[AVISO]", "| fila da descida no disco |"});
    if (c.Ilegiveis == 0) {
      EXPECT_TRUE(avisos.empty());
    } else {
      // However many lines are damaged there is a single warning, and it carries their number. A
      // warning per line would flood the log with a file of garbage.
      ASSERT_EQ(avisos.size(), 1u);
      if (c.Ilegiveis != kAlguma)
        EXPECT_NE(avisos[0].find(std::to_string(c.Ilegiveis) + " linha(s) que nao se leem"), std::string::npos)
            << avisos[0];
    }
    // What was read is written back without the damaged lines.
    GravarFilaDescida(copia, fila, gravada);
    std::vector<TItemRegistro> relida;
    std::string gravada2;
    LerFilaDescida(copia, relida, gravada2);
    // The rewritten file must give the same entries. Where nothing could be read, the second
    // reading has to be empty as well.
    EXPECT_EQ(relida, fila);
  }
  {
    SCOPED_TRACE("enorme");
    teste::TPastaPrograma pasta;
    ASSERT_TRUE(plataforma::CriarPastas(pasta.Copia()));
    plataforma::GravarArquivoAtomico(pasta.Copia() + "/" + kArquivoFilaDescida, enorme);
    std::vector<TItemRegistro> fila;
    std::string gravada;
    LerFilaDescida(pasta.Copia() + "/", fila, gravada);
    // The keys 1 to 100000 are all different, so neither the removal of repeats nor a size limit
    // may take any away.
    EXPECT_EQ(fila.size(), 100000u);
  }
}

}  // namespace
}  // namespace corvane
