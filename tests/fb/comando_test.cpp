/*
 * Runs prepared SQL statements against a live Firebird database and checks that what is bound,
 * stored and read back agree, and that the way an execution ends decides which rows stay. The
 * tests create their tables with ExecutarDireto, bind values with Definir, then either call
 * Executar or walk Abrir and Proximo, and read the row through Campo. A statement given a null
 * transaction works in one of its own, so the next statement sees its writes once it has ended
 * normally. The last group of tests counts those writes from a second connection. The fixture
 * connects before a test body runs and disconnects after it.
 */
#include "fb/comando.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <vector>

#include "fb/conexao.h"
#include "fb/erro.h"
#include "fb/transacao.h"
#include "support/ambiente_fb.h"

namespace corvane::fb {
namespace {

// The database must be a new one for each test: the derived fixture creates the table ESCRITA in
// every SetUp, which would fail on a database that already had it.
class Comando : public ::testing::Test {
 protected:
  void SetUp() override {
    FBanco = teste::BancoDeTeste();
    FConexao.Conectar(FBanco.Parametros());
  }
  void TearDown() override { FConexao.Desconectar(); }
  ferramentas::TBancoTemporario FBanco;
  // Declared after FBanco, so it is destroyed before it: the connection never outlives the
  // database it is attached to, even if TearDown did not get to run.
  TConexao FConexao;
};

// Repeatable filler: the same seed gives the same bytes, so a failure can be reproduced. The
// product wraps modulo 2^32 by the rules of unsigned arithmetic, and the byte is taken from bits
// 16 to 23 because the low bits of such a generator repeat quickly. Seed 7 gives x = 3429651764,
// whose shifted value 52332 leaves 108 as the first byte.
std::string Bytes(std::size_t aTamanho, unsigned aSemente) {
  std::string r(aTamanho, '\0');
  unsigned x = aSemente;
  for (auto& c : r) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return r;
}

// Four rows go through the fifteen columns: the low ends of the types, the high ends, all nulls,
// and ordinary values with small negatives. TNumerico holds an unscaled integer and its scale, so
// {-1, 6} is -0.000001, a value whose sign is lost if the whole part is formatted alone.
TEST_F(Comando, TodoTipoIdaEVoltaExato) {
  FConexao.ExecutarDireto(
      "create table TIPOS (ID integer not null primary key, S smallint, I integer, B bigint, "
      "N numeric(18,6), D2 decimal(9,2), DB double precision, T varchar(200), C char(5), "
      "DT date, HR time, TS timestamp, BO boolean, BT blob sub_type text, BB blob sub_type binary, "
      "O varchar(10) character set octets)");
  // Grows by whole phrases, so it passes 100000 bytes without ending in the middle of a multi-byte
  // character.
  std::string textoLongo;
  while (textoLongo.size() < 100000) textoLongo += "ação, coração e pão — ";
  std::string binario = Bytes(70000, 7);
  // With a zero as the first byte, code that treated the blob as a C string would write nothing at
  // all.
  binario[0] = '\0';
  struct TLinha {
    std::vector<TValor> Valores;
  };
  std::vector<TLinha> linhas = {
      {{TValor(std::int16_t{-32768}), TValor(INT32_MIN), TValor(std::int64_t{INT64_MIN}),
        TValor(TNumerico{INT64_MIN, 6}), TValor(TNumerico{-99999999, 2}), TValor(-1.0e-300), TValor("São João ñ 日本"),
        TValor("é"), TValor(TData{1, 1, 1}), TValor(THora{0, 0, 0, 0}), TValor(TCarimbo{{1900, 1, 1}, {0, 0, 0, 1}}),
        TValor(false), TValor::BlobTexto(textoLongo), TValor::BlobBinario(binario), TValor(std::string("\x00\xff", 2))}},
      {{TValor(std::int16_t{32767}), TValor(INT32_MAX), TValor(std::int64_t{INT64_MAX}),
        TValor(TNumerico{INT64_MAX, 6}), TValor(TNumerico{99999999, 2}), TValor(1.7976931348623157e308),
        TValor(""), TValor("abcde"), TValor(TData{9999, 12, 31}), TValor(THora{23, 59, 59, 9999}),
        TValor(TCarimbo{{2024, 2, 29}, {13, 45, 7, 1234}}), TValor(true), TValor::BlobTexto(""),
        TValor::BlobBinario(std::string(1, '\0')), TValor("")}},
      {{TValor(), TValor(), TValor(), TValor(), TValor(), TValor(), TValor(), TValor(), TValor(), TValor(),
        TValor(), TValor(), TValor(), TValor(), TValor()}},
      {{TValor(std::int16_t{0}), TValor(0), TValor(std::int64_t{0}), TValor(TNumerico{-1, 6}),
        TValor(TNumerico{-1, 2}), TValor(0.1), TValor("x"), TValor("a"), TValor(TData{2000, 2, 29}),
        TValor(THora{12, 0, 0, 5}), TValor(TCarimbo{{1969, 12, 31}, {23, 59, 59, 9999}}), TValor(true),
        TValor::BlobTexto("olá"), TValor::BlobBinario("\x01\x02"), TValor("ok")}},
  };
  TTransacao t(FConexao);
  TComando ins(FConexao, &t,
               "insert into TIPOS values (:ID, :S, :I, :B, :N, :D2, :DB, :T, :C, :DT, :HR, :TS, :BO, :BT, :BB, :O)");
  // Same order as TLinha::Valores and as the select list below; the index i stands for one column
  // in all three, so a new column has to be added to each and to the bound of 15.
  const char* nomes[] = {"S", "I", "B", "N", "D2", "DB", "T", "C", "DT", "HR", "TS", "BO", "BT", "BB", "O"};
  for (std::size_t l = 0; l < linhas.size(); ++l) {
    ins.Definir("ID", static_cast<int>(l));
    for (std::size_t i = 0; i < 15; ++i) ins.Definir(nomes[i], linhas[l].Valores[i]);
    EXPECT_EQ(ins.Executar(), 1);
  }
  // The select below is given this same t, so a TTransacao has to be usable again after its commit
  // without an explicit call to start it.
  t.Commit();

  TComando sel(FConexao, &t, "select S, I, B, N, D2, DB, T, C, DT, HR, TS, BO, BT, BB, O from TIPOS order by ID");
  sel.Abrir();
  for (std::size_t l = 0; l < linhas.size(); ++l) {
    ASSERT_TRUE(sel.Proximo());
    for (std::size_t i = 0; i < 15; ++i) {
      TValor esperado = linhas[l].Valores[i];
      // CHAR(5) comes back padded to its 5 characters.
      if (i == 7 && !esperado.EhNulo()) {
        // The padding is counted in characters, not bytes. Bytes of the form 10xxxxxx continue a
        // UTF-8 character and are skipped: "é" has two bytes but one character, so it gets 4
        // spaces, and "abcde" gets none. The subtraction is unsigned, so a value of more than 5
        // characters would wrap to a huge count.
        std::string s = esperado.ComoTexto();
        std::size_t chars = 0;
        for (unsigned char c : s) chars += (c & 0xC0) != 0x80;
        esperado = TValor(s + std::string(5 - chars, ' '));
      }
      EXPECT_EQ(sel.Campo(i), esperado) << "linha " << l << " coluna " << nomes[i] << ": "
                                       << sel.Campo(i).ComoTexto().substr(0, 60) << " / "
                                       << esperado.ComoTexto().substr(0, 60);
    }
  }
  // Reaching the end closes the cursor by itself; no call to Fechar is needed before the commit.
  EXPECT_FALSE(sel.Proximo());
  EXPECT_FALSE(sel.Aberto());
  t.Commit();
}

// Short blobs go as text and the engine makes them; whatever the route,
// what is read back is what was written, at and past every bound.
TEST_F(Comando, BlobsCurtosELongosIdaEVoltaExatos) {
  FConexao.ExecutarDireto(
      "create table BL (ID integer not null primary key, BT blob sub_type text character set UTF8, "
      "BB blob sub_type binary, BN blob sub_type text character set NONE, "
      "BW blob sub_type text character set WIN1252)");
  // Valid UTF-8 of exactly n bytes, ending in a two-byte character.
  auto acentuado = [](std::size_t n) { return std::string(n - 2, 'a') + "ç"; };
  // One value for each blob column of BL, in the order of the select list. Nome only labels
  // failures.
  struct TCaso {
    const char* Nome;
    TValor Texto, Binario, SemCharset, Win;
  };
  // The sizes 16384 and 16385 sit on either side of the bound between the two routes. The random
  // bytes for the column with character set NONE are mostly not valid UTF-8, so any conversion on
  // the way would alter or reject them.
  const std::vector<TCaso> casos = {
      {"vazios", TValor::BlobTexto(""), TValor::BlobBinario(""), TValor::BlobTexto(""), TValor::BlobTexto("")},
      {"um byte", TValor::BlobTexto("a"), TValor::BlobBinario(std::string(1, '\0')), TValor::BlobTexto("b"),
       TValor::BlobTexto("ç")},
      {"no limite", TValor::BlobTexto(acentuado(16384)), TValor::BlobBinario(Bytes(16384, 3)),
       TValor::BlobTexto(Bytes(16384, 4)), TValor::BlobTexto(std::string(16384, 'w'))},
      {"passando", TValor::BlobTexto(acentuado(16385)), TValor::BlobBinario(Bytes(16385, 5)),
       TValor::BlobTexto(Bytes(16385, 6)), TValor::BlobTexto(std::string(16385, 'w'))},
      // Taken as bytes where the blob has no character set.
      {"utf-8 quebrado", TValor::BlobTexto("ok"), TValor::BlobBinario("\xff"), TValor::BlobTexto("\xc3"),
       TValor::BlobTexto("x")},
      {"texto comum", TValor("texto"), TValor("bytes"), TValor("nenhum"), TValor("Açúcar")},
      {"nulos", TValor(), TValor(), TValor(), TValor()},
  };
  {
    // No transaction is given, so each row is committed as it is inserted. An insert that throws
    // does not stop the loop, but its row is then missing and the comparisons below shift by one
    // from that case on.
    TComando ins(FConexao, nullptr, "insert into BL values (:ID, :BT, :BB, :BN, :BW)");
    for (std::size_t i = 0; i < casos.size(); ++i) {
      ins.Definir("ID", static_cast<int>(i));
      ins.Definir("BT", casos[i].Texto);
      ins.Definir("BB", casos[i].Binario);
      ins.Definir("BN", casos[i].SemCharset);
      ins.Definir("BW", casos[i].Win);
      EXPECT_NO_THROW(ins.Executar()) << casos[i].Nome;
    }
  }
  TComando sel(FConexao, nullptr, "select BT, BB, BN, BW from BL order by ID");
  sel.Abrir();
  for (const auto& c : casos) {
    ASSERT_TRUE(sel.Proximo()) << c.Nome;
    const TValor* esperados[] = {&c.Texto, &c.Binario, &c.SemCharset, &c.Win};
    // Compared as text because the "texto comum" case binds plain text and reads back a blob. The
    // marker keeps a null apart from an empty blob, which would otherwise both show as nothing.
    for (std::size_t i = 0; i < 4; ++i)
      EXPECT_EQ(sel.Campo(i).EhNulo() ? std::string("<nulo>") : sel.Campo(i).ComoTexto(),
                esperados[i]->EhNulo() ? std::string("<nulo>") : esperados[i]->ComoTexto())
          << c.Nome << ", coluna " << i;
  }
}

// Many blobs in one execution (a batch of rows in one block): those past
// what one message should carry go as blobs; every byte arrives.
TEST_F(Comando, MuitosBlobsNumaExecucao) {
  FConexao.ExecutarDireto("create table MB (ID integer not null primary key, B blob sub_type binary)");
  constexpr int kLinhas = 24;
  std::string declaracoes, corpo;
  // Builds one block parameter and one insert per row: "B0 type of column MB.B = ?, B1 type of
  // column MB.B = ?" and so on, with the comma left out before the first.
  for (int r = 0; r < kLinhas; ++r) {
    declaracoes += (r ? ", " : "") + fmt::format("B{} type of column MB.B = ?", r);
    corpo += fmt::format("insert into MB values ({}, :B{});\n", r, r);
  }
  // The last argument is false so that the text reaches the engine as written: :B0 in the body is
  // a variable of the block, not a parameter to bind. The parameters are the question marks, which
  // have no names and are set by position from zero.
  TComando lote(FConexao, nullptr, "execute block (" + declaracoes + ") as begin\n" + corpo + "end", false);
  std::vector<std::string> blobs;
  // Each blob is smaller than the 16384 bytes tested as the bound above, so what pushes some of
  // them onto the other route is their sum. The seed changes with r, so two blobs swapped between
  // rows would be noticed.
  for (int r = 0; r < kLinhas; ++r) blobs.push_back(Bytes(r % 3 == 0 ? 16000 : 9000 + r, 20 + r));  // about 280 KB
  for (int r = 0; r < kLinhas; ++r) lote.Definir(static_cast<std::size_t>(r), TValor::BlobBinario(blobs[r]));
  lote.Executar();
  TComando sel(FConexao, nullptr, "select B from MB order by ID");
  sel.Abrir();
  for (int r = 0; r < kLinhas; ++r) {
    ASSERT_TRUE(sel.Proximo());
    EXPECT_EQ(sel.Campo(std::size_t{0}).ComoTexto(), blobs[r]) << "linha " << r;
  }
}

// The metadata is available once the statement is built with its text; nothing is executed here
// and the table is empty.
TEST_F(Comando, MetadadosDasColunas) {
  FConexao.ExecutarDireto(
      "create table M (ID bigint not null primary key, VALOR numeric(15,4), NOME varchar(30), FOTO blob sub_type 0)");
  TComando c(FConexao, nullptr, "select ID, VALOR as PRECO, NOME, FOTO, 1+1 as CONTA from M");
  const auto& cols = c.Colunas();
  ASSERT_EQ(cols.size(), 5u);
  EXPECT_EQ(cols[0].Nome, "ID");
  EXPECT_EQ(cols[0].Relacao, "M");
  EXPECT_FALSE(cols[0].Anulavel);
  EXPECT_EQ(cols[0].TipoValor, TTipoValor::tvInt64);
  // Nome is the alias the query gives, Campo the column behind it.
  EXPECT_EQ(cols[1].Nome, "PRECO");
  EXPECT_EQ(cols[1].Campo, "VALOR");
  EXPECT_EQ(cols[1].Escala, 4);
  EXPECT_EQ(cols[1].TipoValor, TTipoValor::tvNumerico);
  EXPECT_TRUE(cols[1].Anulavel);
  EXPECT_EQ(cols[2].TipoValor, TTipoValor::tvTexto);
  // Tamanho counts bytes, not characters: 30 characters at up to 4 bytes each in UTF-8 make 120.
  EXPECT_EQ(cols[2].Tamanho, 30u * 4u);
  EXPECT_EQ(cols[3].SubTipo, 0);
  EXPECT_EQ(cols[3].TipoValor, TTipoValor::tvBlobBinario);
  // A computed column comes from no table, which is told by an empty name.
  EXPECT_EQ(cols[4].Relacao, "");
  // The lookup ignores case, and an unknown name gives an empty optional instead of an error.
  EXPECT_EQ(c.IndiceDoCampo("preco"), 1u);
  EXPECT_FALSE(c.IndiceDoCampo("nada").has_value());
}

// The same prepared statement takes values of different types from one execution to the next, so
// the conversion to the column's type has to be chosen per value, not once at preparation.
TEST_F(Comando, ParametrosComTiposDiferentesDosDaColuna) {
  FConexao.ExecutarDireto("create table P (ID bigint, N numeric(18,4), D date, T varchar(20), B blob sub_type text)");
  TComando c(FConexao, nullptr, "insert into P values (:ID, :N, :D, :T, :B)");
  c.Definir("ID", 5);                           // int for a bigint
  // Eighteen significant digits, more than a double can hold, so a conversion through floating
  // point would change the last ones. The exact route yields the unscaled integer
  // -123456789012345678 with scale 4.
  c.Definir("N", "-12345678901234.5678");        // text for a numeric, exact
  c.Definir("D", "2024-03-01");                  // text for a date
  c.Definir("T", TNumerico{1050, 2});            // a number for a text
  c.Definir("B", "texto que vira blob");         // text for a blob
  EXPECT_EQ(c.Executar(), 1);
  c.Definir("ID", std::int64_t{6});
  c.Definir("N", 2.5);                           // a double for a numeric
  // A timestamp bound to a date loses its time of day: 10:00 on 2 March is read back as 2 March.
  c.Definir("D", TCarimbo{{2024, 3, 2}, {10, 0, 0, 0}});
  c.Definir("T", true);
  c.Definir("B", TValor());
  EXPECT_EQ(c.Executar(), 1);
  TComando s(FConexao, nullptr, "select ID, N, D, T, B from P order by ID");
  s.Abrir();
  ASSERT_TRUE(s.Proximo());
  EXPECT_EQ(s.Campo("ID"), TValor(std::int64_t{5}));
  EXPECT_EQ(s.Campo("N").ComoTexto(), "-12345678901234.5678");
  EXPECT_EQ(s.Campo("D"), TValor(TData{2024, 3, 1}));
  EXPECT_EQ(s.Campo("T").ComoTexto(), "10.50");
  EXPECT_EQ(s.Campo("B"), TValor::BlobTexto("texto que vira blob"));
  ASSERT_TRUE(s.Proximo());
  EXPECT_EQ(s.Campo("N").ComoTexto(), "2.5000");
  EXPECT_EQ(s.Campo("D"), TValor(TData{2024, 3, 2}));
  EXPECT_EQ(s.Campo("T").ComoTexto(), "TRUE");
  EXPECT_TRUE(s.Campo("B").EhNulo());
  EXPECT_FALSE(s.Proximo());
}

TEST_F(Comando, PreparadoUmaVezExecutadoMuitas) {
  FConexao.ExecutarDireto("create table R (ID integer, NOME varchar(40))");
  // One explicit transaction for all 500 inserts. With a null transaction each Executar would
  // start and commit its own.
  TTransacao t(FConexao);
  TComando c(FConexao, &t, "insert into R values (:ID, :NOME)");
  for (int i = 0; i < 500; ++i) {
    c.Definir("ID", i);
    c.Definir("NOME", std::string(i % 37, 'x'));  // lengths vary: the message layout adapts
    c.Executar();
  }
  t.Commit();
  TComando s(FConexao, nullptr, "select count(*), sum(ID), sum(char_length(NOME)) from R");
  s.Abrir();
  ASSERT_TRUE(s.Proximo());
  EXPECT_EQ(s.Campo(0).ComoInt64(), 500);
  EXPECT_EQ(s.Campo(1).ComoInt64(), 499 * 500 / 2);
  // The lengths run from 0 to 36 and start over: 13 full rounds of 666 plus 0 to 18, which add
  // 171, make 8829.
  long soma = 0;
  for (int i = 0; i < 500; ++i) soma += i % 37;
  EXPECT_EQ(s.Campo(2).ComoInt64(), soma);
}

TEST_F(Comando, LinhasAfetadas) {
  FConexao.ExecutarDireto("create table A (ID integer, G integer)");
  TComando ins(FConexao, nullptr, "insert into A values (:I, :I / 10)");
  for (int i = 0; i < 30; ++i) {
    ins.Definir("I", i);
    ins.Executar();
  }
  // The counts depend on this order, as each statement changes what the next one finds. G is 1 for
  // IDs 10 to 19, hence 10 rows; then IDs 25 to 29 go, hence 5.
  EXPECT_EQ(TComando(FConexao, nullptr, "update A set G = G + 1 where G = 1").Executar(), 10);
  EXPECT_EQ(TComando(FConexao, nullptr, "delete from A where ID >= 25").Executar(), 5);
  EXPECT_EQ(TComando(FConexao, nullptr, "update A set G = 0 where ID < 0").Executar(), 0);
  // With false the count is not asked for and -1 comes back, but the delete still happens: the
  // next statement finds IDs 1 to 24, which is 24 rows and not 25.
  EXPECT_EQ(TComando(FConexao, nullptr, "delete from A where ID = 0").Executar(false), -1);
  EXPECT_EQ(TComando(FConexao, nullptr, "delete from A where ID < 25").Executar(), 24);
}

TEST_F(Comando, ParametroSemValorENomeDesconhecidoSaoErros) {
  TComando c(FConexao, nullptr, "select cast(:A as integer) + cast(:B as integer) from rdb$database");
  EXPECT_EQ(c.NomesDosParametros(), (std::vector<std::string>{"A", "B"}));
  // Parameter names match without regard to case, as this sets A.
  c.Definir("a", 1);
  // B has no value yet. The refusal must leave the statement usable and keep the value of A,
  // because below only B is set before Abrir succeeds and gives 1 + 2.
  EXPECT_THROW(c.Abrir(), EFirebird);
  EXPECT_THROW(c.Definir("C", 1), EFirebird);
  c.Definir("B", 2);
  c.Abrir();
  ASSERT_TRUE(c.Proximo());
  EXPECT_EQ(c.Campo(0).ComoInt64(), 3);
}

TEST_F(Comando, ExecuteBlockSemTraducao) {
  TComando c(FConexao, nullptr,
             "execute block (X integer = ?) returns (R integer) as declare V integer; begin V = :X * 2; R = :V; "
             "suspend; end",
             false);
  // The question mark has no name, so the parameter is reached by index; std::size_t selects that
  // overload.
  c.Definir(std::size_t{0}, 21);
  c.Abrir();
  ASSERT_TRUE(c.Proximo());
  EXPECT_EQ(c.Campo("R").ComoInt64(), 42);
}

TEST_F(Comando, SelectExecutadoGuardaAPrimeiraLinha) {
  TComando c(FConexao, nullptr,
             "select rdb$set_context('USER_SESSION', 'SYNC_MOTOR', '1') from rdb$database");
  // A select changes no rows, so the count is 0 even though a row was read. The variable lives in
  // USER_SESSION, which outlasts the statement's own transaction, so the next statement can see
  // it.
  EXPECT_EQ(c.Executar(), 0);
  TComando l(FConexao, nullptr, "select rdb$get_context('USER_SESSION', 'SYNC_MOTOR') as V from rdb$database");
  // Neither Abrir nor Proximo is called: Executar keeps the first row for Campo after the
  // execution has ended.
  l.Executar();
  EXPECT_EQ(l.Campo("V").ComoTexto(), "1");
}

TEST_F(Comando, ProcedimentoComSaidaPorExecutar) {
  FConexao.ExecutarDireto(
      "create procedure DOBRO (X numeric(18,2)) returns (Y numeric(18,2)) as begin Y = X * 2; end");
  TComando c(FConexao, nullptr, "execute procedure DOBRO(:X)");
  // The unscaled -12345 with scale 2 is -123.45, and doubled it is -246.90. The text keeps the
  // final zero because it follows the scale.
  c.Definir("X", TNumerico{-12345, 2});
  c.Executar();
  EXPECT_EQ(c.Campo("Y").ComoTexto(), "-246.90");
}

TEST_F(Comando, TextoAcentuadoNoBancoWin1252) {
  FConexao.ExecutarDireto(
      "create table W (T varchar(20) character set WIN1252, B blob sub_type text character set WIN1252)");
  TComando ins(FConexao, nullptr, "insert into W values (:T, :B)");
  // Twelve characters but 16 bytes in UTF-8, as four of them take two bytes. The octet_length read
  // below therefore tells whether the text was converted on its way to the column.
  ins.Definir("T", "Açúcar é pão");
  ins.Definir("B", TValor::BlobTexto("Coração ñ"));
  ins.Executar();
  TComando s(FConexao, nullptr, "select T, B, octet_length(T) from W");
  s.Abrir();
  ASSERT_TRUE(s.Proximo());
  EXPECT_EQ(s.Campo(0).ComoTexto(), "Açúcar é pão");
  EXPECT_EQ(s.Campo(1).ComoTexto(), "Coração ñ");
  EXPECT_EQ(s.Campo(2).ComoInt64(), 12);  // stored as one byte per character
}

}  // namespace
}  // namespace corvane::fb

namespace corvane::fb {
namespace {

TEST_F(Comando, AbrirEmComandoQueNaoEhSelectDaUmaLinha) {
  FConexao.ExecutarDireto("create table RT (ID integer generated by default as identity, NOME varchar(10))");
  // An insert with RETURNING has no cursor to walk, yet Abrir accepts it and Proximo gives its one
  // row and then false. Reading to that false also ends the statement's own transaction normally
  // before the next round.
  TComando c(FConexao, nullptr, "insert into RT (NOME) values (:N) returning ID");
  for (int i = 1; i <= 3; ++i) {
    c.Definir("N", "n" + std::to_string(i));
    c.Abrir();
    ASSERT_TRUE(c.Proximo());
    EXPECT_EQ(c.Campo("ID").ComoInt64(), i);
    EXPECT_FALSE(c.Proximo());
  }
}

TEST_F(Comando, FimDoCursorDeixaCamposNulos) {
  TComando c(FConexao, nullptr, "select 1 as UM from rdb$database where 1 = :X");
  c.Definir("X", 1);
  c.Executar();
  EXPECT_EQ(c.Campo("UM").ComoInt64(), 1);
  // No row satisfies 1 = 2. The row kept from the first execution has to be cleared, or Campo
  // would still answer 1.
  c.Definir("X", 2);
  c.Executar();
  EXPECT_TRUE(c.Campo("UM").EhNulo());
}

}  // namespace
}  // namespace corvane::fb

namespace corvane::fb {
namespace {

// Conversion in both directions: a boolean bound to a smallint is stored as 0 or 1, and the
// integers 0 and 1 bound to a boolean as false and true. Ordering by FLAG puts the second row
// inserted first.
TEST_F(Comando, BooleanoEInteiroSeConvertem) {
  FConexao.ExecutarDireto("create table BI (FLAG smallint, ATIVO boolean)");
  TComando c(FConexao, nullptr, "insert into BI values (:F, :A)");
  c.Definir("F", true);
  c.Definir("A", 1);
  c.Executar();
  c.Definir("F", false);
  c.Definir("A", 0);
  c.Executar();
  TComando s(FConexao, nullptr, "select FLAG, ATIVO from BI order by FLAG");
  s.Abrir();
  ASSERT_TRUE(s.Proximo());
  EXPECT_EQ(s.Campo(0), TValor(std::int16_t{0}));
  EXPECT_EQ(s.Campo(1), TValor(false));
  ASSERT_TRUE(s.Proximo());
  EXPECT_EQ(s.Campo(0), TValor(std::int16_t{1}));
  EXPECT_EQ(s.Campo(1), TValor(true));
}

}  // namespace
}  // namespace corvane::fb

namespace corvane::fb {
namespace {

// A statement without a transaction runs in one of its own: committed only
// at the normal end of its execution or fetch, rolled back on every other
// end. The writes are made by the statement itself (a selectable procedure,
// EXECUTE BLOCK), so a commit where there should be none shows up as rows.
class TransacaoPropria : public Comando {
 protected:
  // The base goes first, since it opens the connection used here. The table and the exception must
  // exist before the procedures that refer to them. The commit trigger fires for each commit on
  // this database but raises only where FALHAR_COMMIT was set in that same transaction, so these
  // statements and the ordinary tests pass through it.
  void SetUp() override {
    Comando::SetUp();
    FConexao.ExecutarDireto("create table ESCRITA (N integer not null)");
    FConexao.ExecutarDireto("create exception FALHOU 'falhou de proposito'");
    FConexao.ExecutarDireto(
        "create procedure ESCREVE returns (N integer) as begin "
        "N = 1; insert into ESCRITA values (:N); suspend; "
        "N = 2; insert into ESCRITA values (:N); suspend; "
        "N = 3; insert into ESCRITA values (:N); suspend; end");
    FConexao.ExecutarDireto(
        "create procedure ESCREVE_E_FALHA returns (N integer) as begin "
        "N = 1; insert into ESCRITA values (:N); suspend; exception FALHOU; end");
    // A commit that fails for real: asked for by the transaction itself.
    FConexao.ExecutarDireto(
        "create trigger FALHA_NO_COMMIT on transaction commit as begin "
        "if (rdb$get_context('USER_TRANSACTION', 'FALHAR_COMMIT') = '1') then exception FALHOU; end");
  }
  // Rows committed, read on a connection of its own.
  std::int64_t Confirmadas() {
    // A separate connection sees nothing of what FConexao has not committed, and it still works
    // after the case that disconnects FConexao.
    TConexao outra;
    outra.Conectar(FBanco.Parametros());
    TComando q(outra, nullptr, "select count(*) from ESCRITA");
    q.Executar();
    return q.Campo(0).ComoInt64();
  }
};

// Writes, then asks its own commit to fail.
const char* const kBlocoQueFalhaNoCommit =
    "execute block returns (N integer) as declare X integer; begin N = 7; insert into ESCRITA values (:N); "
    "X = rdb$set_context('USER_TRANSACTION', 'FALHAR_COMMIT', '1'); suspend; end";

// Each case reads one row, abandons the cursor in its own way and expects no row to remain.
// ESCRITA is not emptied between cases, so a row leaked by one also fails those that follow.
TEST_F(TransacaoPropria, CursorQueNaoChegaAoFimDesfazSuasEscritas) {
  struct TCaso {
    const char* Nome;
    const char* Sql;
    // Takes the pointer itself by reference, so that a case can destroy the statement and not just
    // call it.
    std::function<void(std::unique_ptr<TComando>&)> Encerrar;
  };
  const char* procedimento = "select N from ESCREVE";
  const char* bloco =
      "execute block returns (N integer) as begin N = 5; insert into ESCRITA values (:N); suspend; "
      "N = 6; insert into ESCRITA values (:N); suspend; end";
  std::vector<TCaso> casos = {
      {"Fechar", procedimento, [](auto& q) { q->Fechar(); }},
      {"destrutor", procedimento, [](auto& q) { q.reset(); }},
      {"texto novo", procedimento, [](auto& q) { q->Sql("select 1 from rdb$database"); }},
      {"outra transacao", procedimento, [](auto& q) { q->Transacao(nullptr); }},
      {"Desconectar", procedimento, [this](auto&) { FConexao.Desconectar(); }},
      {"nova execucao", procedimento,
       [](auto& q) {
         // Opening again must first roll back the cursor already open; Fechar then ends the second
         // one, which is abandoned in turn.
         q->Abrir();
         q->Fechar();
       }},
      {"execute block, Fechar", bloco, [](auto& q) { q->Fechar(); }},
      {"execute block, destrutor", bloco, [](auto& q) { q.reset(); }},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.Nome);
    // The "Desconectar" case leaves the connection closed for the ones after it.
    if (!FConexao.Conectada()) FConexao.Conectar(FBanco.Parametros());
    // The text must go untranslated because :N inside the block is one of its own variables; the
    // procedure's select has no parameters and is indifferent to it.
    auto q = std::make_unique<TComando>(FConexao, nullptr, caso.Sql, false);
    q->Abrir();
    // For this row to arrive, the body has already made at least its first insert, so there is
    // something to undo.
    ASSERT_TRUE(q->Proximo());
    caso.Encerrar(q);
    EXPECT_EQ(Confirmadas(), 0);
  }
}

TEST_F(TransacaoPropria, CursorLidoAteOFimConfirma) {
  TComando q(FConexao, nullptr, "select N from ESCREVE");
  q.Abrir();
  int linhas = 0;
  while (q.Proximo()) ++linhas;
  EXPECT_EQ(linhas, 3);
  EXPECT_EQ(Confirmadas(), 3);
  // Executar on a select ends it after the first row: a normal end too.
  TComando e(FConexao, nullptr, "select N from ESCREVE");
  e.Executar();
  EXPECT_EQ(e.Campo(0).ComoInt64(), 1);
  // Three rows were there and the procedure inserts at least one more before its first suspend.
  // How far it runs beyond that depends on how many rows the engine produces ahead, so only the
  // lower bound is fixed.
  EXPECT_GE(Confirmadas(), 4);
}

TEST_F(TransacaoPropria, ExecucaoOuLeituraQueFalhaNaoDeixaNada) {
  TComando bloco(FConexao, nullptr,
                 "execute block as begin insert into ESCRITA values (1); exception FALHOU; end", false);
  EXPECT_THROW(bloco.Executar(), EFirebird);
  EXPECT_EQ(Confirmadas(), 0);

  TComando q(FConexao, nullptr, "select N from ESCREVE_E_FALHA");
  // Outside the try, so opening has to succeed: the procedure raises its exception only after the
  // first suspend, and the error must come from Proximo.
  q.Abrir();
  try {
    while (q.Proximo()) {
    }
    FAIL() << "a leitura devia falhar";
  } catch (const EFirebird& e) {
    EXPECT_NE(e.Mensagem().find("falhou de proposito"), std::string::npos) << e.what();
  }
  // A failed read closes the cursor and rolls back without a call to Fechar. An error raised by
  // SQL must not be taken for a lost connection, hence the check on Perdida below.
  EXPECT_FALSE(q.Aberto());
  EXPECT_EQ(Confirmadas(), 0);
  EXPECT_FALSE(FConexao.Perdida());
}

TEST_F(TransacaoPropria, CommitQueFalhaChegaAQuemChamou) {
  struct TCaso {
    const char* Nome;
    // Both ways of reaching a normal end are tried, since each commits from a different call:
    // Executar after the first row, Proximo on finding no more.
    std::function<void(TComando&)> Rodar;
  };
  std::vector<TCaso> casos = {
      {"Executar", [](TComando& q) { q.Executar(); }},
      {"fim da leitura",
       [](TComando& q) {
         q.Abrir();
         ASSERT_TRUE(q.Proximo());
         EXPECT_EQ(q.Campo(0).ComoInt64(), 7);
         q.Proximo();  // the end of the cursor: its commit fails
       }},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.Nome);
    TComando q(FConexao, nullptr, kBlocoQueFalhaNoCommit, false);
    try {
      caso.Rodar(q);
      ADD_FAILURE() << "o commit devia falhar";
    } catch (const EFirebird& e) {
      EXPECT_NE(e.Mensagem().find("falhou de proposito"), std::string::npos) << e.what();
    }
    // Checked while q is still alive, so the rollback is owed to the failed commit itself and not
    // to the destructor.
    EXPECT_FALSE(q.Aberto());
    EXPECT_EQ(Confirmadas(), 0);
  }
  // The statement and the connection go on working.
  TComando q(FConexao, nullptr, "select N from ESCREVE");
  q.Executar();
  EXPECT_EQ(q.Campo(0).ComoInt64(), 1);
  EXPECT_FALSE(FConexao.Perdida());

  // A transaction of the caller's: the failed commit leaves it active, to be rolled back.
  const std::int64_t antes = Confirmadas();
  TTransacao t(FConexao);
  TComando b(FConexao, &t, kBlocoQueFalhaNoCommit, false);
  b.Abrir();
  // Reading to the end does not commit here, as the transaction belongs to the caller. The error
  // that came out of Proximo in the cases above now appears at t.Commit().
  while (b.Proximo()) {
  }
  EXPECT_THROW(t.Commit(), EFirebird);
  EXPECT_TRUE(t.Ativa());
  t.Rollback();
  EXPECT_EQ(Confirmadas(), antes);
}

}  // namespace
}  // namespace corvane::fb
