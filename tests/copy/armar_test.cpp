// Arming upkeep: resolutions, counters, lots, reserved codes, old sales.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "copia_fixture.h"
#include "copy/armar.h"
#include "copy/diario.h"
#include "copy/politica.h"
#include "fb/comando.h"
#include "fb/transacao.h"
#include "platform/arquivos.h"
#include "support/log_operacao.h"
#include "support/pasta_programa.h"

namespace corvane {
namespace {

using teste::Gravar;
using teste::Linhas;
using teste::TCopiaDeTeste;
using V = std::vector<std::string>;

// A program folder of the test's own, so its log can be read back.
class PastaDoTeste {
 public:
  // Points the program folder, and with it the log, at a directory named after the test and the
  // process, so that test processes running at once do not mix their logs. Whatever an earlier run
  // left under the same name is removed first. Pasta() ends in "/" because the tests append file
  // names straight to it.
  PastaDoTeste() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    FPasta = (std::filesystem::temp_directory_path() /
              (std::string("corvane_copy_") + info->name() + "_" + std::to_string(::getpid())))
                 .string() + "/";
    std::filesystem::remove_all(FPasta);
    std::filesystem::create_directories(FPasta);
    DefinirPastaDoPrograma(FPasta);
  }
  // The program folder is reset before the directory goes away. Removal takes an error_code so
  // that a file still in use cannot throw out of the destructor.
  ~PastaDoTeste() {
    DefinirPastaDoPrograma("");
    std::error_code e;
    std::filesystem::remove_all(FPasta, e);
  }
  const std::string& Pasta() const { return FPasta; }
  // Lines of the "Corvane" log that contain aParte.
  V LinhasDoLog(const std::string& aParte) const {
    V r;
    const auto texto = plataforma::LerArquivo(ArquivoDoLog("Corvane"));
    // With no log yet the answer is an empty list, the same as a log without matching lines.
    if (!texto) return r;
    size_t i = 0;
    while (i < texto->size()) {
      size_t f = texto->find("\r\n", i);
      // A last line without CRLF still counts: f becomes the size of the text, and i = f + 2 then
      // ends the loop.
      if (f == std::string::npos) f = texto->size();
      const std::string l = texto->substr(i, f - i);
      if (l.find(aParte) != std::string::npos) r.push_back(l);
      i = f + 2;
    }
    return r;
  }

 private:
  std::string FPasta;
};

// The sizes are compared first because the subtraction is unsigned: with a text shorter than aFim
// it would wrap to a huge position and compare would throw.
bool Termina(const std::string& aTexto, const std::string& aFim) {
  return aTexto.size() >= aFim.size() && aTexto.compare(aTexto.size() - aFim.size(), aFim.size(), aFim) == 0;
}

// Only a parked row (ESTADO 'C') is changed. "F" sends it back to 'P' with FORCAR 'S' and clears
// ERRO; the other resolutions tried here close it as 'S' and put the discard text before the old
// error. For rows that are not parked the result tells whether the request already holds: true for
// an unknown UUID, a row in 'S' or one already forced, false for a pending row without FORCAR.
TEST(Armar, ResolverTransacaoSegueSuaTabela) {
  TCopiaDeTeste copia;
  auto& m = copia.Motor();
  // The discard prefix has 25 characters, so 990 more make 1015, and ResolverTransacao has to cut
  // the text to 1000 for u10 below.
  const std::string longo(990, 'e');
  Gravar(m, {
      "INSERT INTO SYNC_LOCAL_TX (ID, UUID, ESTADO, ERRO) VALUES (1, 'u1', 'C', 'conflito')",
      "INSERT INTO SYNC_LOCAL_TX (ID, UUID, ESTADO) VALUES (2, 'u2', 'C')",
      "INSERT INTO SYNC_LOCAL_TX (ID, UUID, ESTADO, ERRO) VALUES (3, 'u3', 'C', 'conflito')",
      "INSERT INTO SYNC_LOCAL_TX (ID, UUID, ESTADO, FORCAR, ERRO) VALUES (4, 'u4', 'P', 'S', 'falha')",
      "INSERT INTO SYNC_LOCAL_TX (ID, UUID, ESTADO, ERRO) VALUES (5, 'u5', 'P', 'falha')",
      "INSERT INTO SYNC_LOCAL_TX (ID, UUID, ESTADO, ERRO) VALUES (6, 'u6', 'P', 'falha')",
      "INSERT INTO SYNC_LOCAL_TX (ID, UUID, ESTADO, ERRO) VALUES (7, 'u7', 'S', 'x')",
      "INSERT INTO SYNC_LOCAL_TX (ID, UUID, ESTADO, ERRO) VALUES (8, 'u8', 'S', 'x')",
      "INSERT INTO SYNC_LOCAL_TX (ID, UUID, ESTADO, ERRO) VALUES (9, 'u9', 'C', 'c')",
      "INSERT INTO SYNC_LOCAL_TX (ID, UUID, ESTADO, ERRO) VALUES (10, 'u10', 'C', '" + longo + "')",
      "INSERT INTO SYNC_LOCAL_TX (ID, UUID, ESTADO, ERRO) VALUES (11, 'u11', NULL, 'falha')",
  });
  // The rows in 'C' are 1, 2, 3, 9 and 10.
  EXPECT_EQ(Estacionadas(m), 5);
  struct {
    const char* Uuid;
    const char* Resolucao;
    bool Resultado;
    const char* Depois;  // ESTADO|FORCAR|ERRO afterwards ("" when absent)
  } casos[] = {
      {"nenhum", "F", true, ""},
      {"u1", "D", true, "S|<null>|descartada pelo gerente: conflito"},
      {"u2", "", true, "S|<null>|descartada pelo gerente: "},
      {"u3", "F", true, "P|S|<null>"},
      {"u4", "F", true, "P|S|falha"},      // already forced: no write
      {"u5", "F", false, "P|<null>|falha"},
      {"u6", "D", false, "P|<null>|falha"},
      {"u7", "D", true, "S|<null>|x"},
      {"u8", "F", true, "S|<null>|x"},
      {"u9", "f", true, "S|<null>|descartada pelo gerente: c"},  // only "F" forces
      {"u11", "F", false, "<null>|<null>|falha"},               // read as "P", not parked
  };
  // Each case has its own row, so the order of the cases does not matter.
  for (const auto& c : casos) {
    EXPECT_EQ(ResolverTransacao(m, c.Uuid, c.Resolucao), c.Resultado) << c.Uuid;
    const auto l = Linhas(m, std::string("select ESTADO, FORCAR, ERRO from SYNC_LOCAL_TX where UUID = '") +
                                 c.Uuid + "'");
    EXPECT_EQ(l.empty() ? "" : l[0], c.Depois) << c.Uuid;
  }
  EXPECT_TRUE(ResolverTransacao(m, "u10", "X"));
  const std::string erro = PrimeiroValor(m, "select ERRO from SYNC_LOCAL_TX where UUID = 'u10'");
  EXPECT_EQ(erro.size(), 1000u);
  EXPECT_EQ(erro.rfind("descartada pelo gerente: eee", 0), 0u);
  EXPECT_EQ(Estacionadas(m), 0);
  // u11 is not counted: its ESTADO is still null, although ResolverTransacao treats it as pending.
  EXPECT_EQ(PorSubir(m), 4);  // u3, u4, u5, u6
}

TEST(Armar, AvancarContadoresPeloNumeracao) {
  PastaDoTeste pasta;
  TCopiaDeTeste copia;
  auto& m = copia.Motor();
  // The columns are company, model, series, last number, while the keys of the file are
  // model|company|series: "65|2|1" is the row (2, '65', '1').
  Gravar(m, {
      "INSERT INTO CONTADOR_FISCAL VALUES (1, '65', '1', 10)",
      "INSERT INTO CONTADOR_FISCAL VALUES (1, '55', '2', 100)",
      "INSERT INTO CONTADOR_FISCAL VALUES (2, '65', '1', NULL)",
      "INSERT INTO CONTADOR_FISCAL VALUES (1, '65', '3', NULL)",
      "INSERT INTO CONTADOR_FISCAL VALUES (1, '65', '4', NULL)",
      "INSERT INTO CONTADOR_FISCAL VALUES (3, '65', '1', 1)",
  });
  const std::string arquivo = pasta.Pasta() + "numeracao.ini";
  {
    // Binary mode keeps each CRLF as written on every platform. The inner block closes the stream,
    // so the file is complete before AvancarContadores reads it.
    std::ofstream f(arquivo, std::ios::binary);
    f << "[Numeracao]\r\n"
         "65|1|1=15\r\n"    // raised and logged
         "55|1|2=50\r\n"    // already above: left alone, not logged
         "65|2|1=7\r\n"     // null: raised
         "65|1|3=0\r\n"     // zero: skipped
         "65|1|4=abc\r\n"   // not a number: skipped
         "65|3=20\r\n"      // two parts: skipped
         "65|x|1=20\r\n"    // company not a number: skipped
         "65|3|1|9=20\r\n"  // four parts: skipped
         "[Outra]\r\n"
         "65|3|1=99\r\n";
  }
  // Neither an empty path nor a missing file is an error: the counter stays at 10.
  AvancarContadores(m, "");
  AvancarContadores(m, pasta.Pasta() + "nao_existe.ini");
  EXPECT_EQ(PrimeiroValor(m, "select ULTIMO_NUMERO from CONTADOR_FISCAL where FKEMPRESA = 1 and SERIE = '1'"), "10");
  AvancarContadores(m, arquivo);
  // Counters only go up: 10 becomes 15 and null becomes 7, but 100 is not lowered to 50. Company 3
  // keeps 1 because its 99 stands under another section.
  EXPECT_EQ(Linhas(m, "select FKEMPRESA, MODELO, SERIE, ULTIMO_NUMERO from CONTADOR_FISCAL order by 1, 2, 3"),
            (V{"1|55|2|100", "1|65|1|15", "1|65|3|<null>", "1|65|4|<null>", "2|65|1|7", "3|65|1|1"}));
  const V avisos = pasta.LinhasDoLog("contador da copia avancado");
  ASSERT_EQ(avisos.size(), 2u);
  EXPECT_NE(avisos[0].find("[AVISO"), std::string::npos) << avisos[0];
  EXPECT_TRUE(Termina(avisos[0], "| contador da copia avancado | modelo 65 | empresa 1 | serie 1: vai a "
                                 "15, o ultimo que o caixa reservou com o servidor"))
      << avisos[0];
  EXPECT_TRUE(Termina(avisos[1], "modelo 65 | empresa 2 | serie 1: vai a 7, o ultimo que o caixa "
                                 "reservou com o servidor"))
      << avisos[1];
  // Run again: nothing moves, nothing is logged.
  AvancarContadores(m, arquivo);
  EXPECT_EQ(pasta.LinhasDoLog("contador da copia avancado").size(), 2u);
  // A failure is logged, never raised.
  TCopiaDeTeste semContador(false, false, "sem_contador");
  // Same log folder as the first copy, so the search below uses the text of the failure line,
  // which differs from that of the advance line.
  semContador.Motor().ExecutarDireto("DROP TABLE CONTADOR_FISCAL");
  AvancarContadores(semContador.Motor(), arquivo);
  const V erros = pasta.LinhasDoLog("contador da copia pelo numeracao.ini");
  // One line for the whole run, although three keys of the file hold usable numbers.
  ASSERT_EQ(erros.size(), 1u);
  EXPECT_NE(erros[0].find("[ERRO"), std::string::npos) << erros[0];
}

// A counter the copy refuses is named, so that arming, which goes on, can
// say which numbers may repeat; a copy without the table names them all.
TEST(Armar, ContadorQueNaoAvancaENomeado) {
  PastaDoTeste pasta;
  TCopiaDeTeste copia(false, true, "contador_parado");
  auto& m = copia.Motor();
  Gravar(m, {"INSERT INTO CONTADOR_FISCAL VALUES (1, '65', '1', 10)",
             "INSERT INTO CONTADOR_FISCAL VALUES (1, '65', '2', 10)",
             "INSERT INTO CONTADOR_FISCAL VALUES (1, '55', '7', 10)"});
  const std::string arquivo = pasta.Pasta() + "numeracao.ini";
  // The second value does not fit the column: that counter stays at 10.
  plataforma::GravarArquivoAtomico(arquivo, "[Numeracao]\r\n65|1|1=15\r\n65|1|2=99999999999\r\n55|1|7=12\r\n");
  const TArmacao armacao = ArmarCopia(m, "teste", arquivo);
  // ArmarCopia hands on the list that AvancarContadores returns, with each counter named by model,
  // company and series.
  EXPECT_EQ(armacao.ContadoresParados, V{"modelo 65 | empresa 1 | serie 2"});
  // Series 7 comes after the refused key in the file and still reaches 12, so a refusal does not
  // end the loop or undo the 15 written before it.
  EXPECT_EQ(Linhas(m, "select MODELO, SERIE, ULTIMO_NUMERO from CONTADOR_FISCAL order by 1, 2"),
            (V{"55|7|12", "65|1|15", "65|2|10"}));
  // Armed all the same: the store must sell.
  EXPECT_EQ(PrimeiroValor(m, "select ESTADO from SYNC_LOCAL_ESTADO"), "L");
  // The second run names the same counter again because it is still behind; the other two have
  // reached their numbers and are not reported.
  EXPECT_TRUE(AvancarContadores(m, arquivo) == V{"modelo 65 | empresa 1 | serie 2"});
  EXPECT_TRUE(AvancarContadores(m, "").empty());

  TCopiaDeTeste semContador(false, false, "contador_sem_tabela");
  semContador.Motor().ExecutarDireto("DROP TABLE CONTADOR_FISCAL");
  // The names come in the order of the file, not sorted by model.
  EXPECT_EQ(AvancarContadores(semContador.Motor(), arquivo),
            (V{"modelo 65 | empresa 1 | serie 1", "modelo 65 | empresa 1 | serie 2",
               "modelo 55 | empresa 1 | serie 7"}));
}

// A damaged numeracao.ini (bytes that are not UTF-8, a text the column
// cannot hold, cut, another encoding, garbage) never stops the other
// counters and always says what was left aside.
TEST(Armar, NumeracaoDanificadaNaoSeguraOsOutrosContadores) {
  std::string lixo;
  // 61 shares no factor with 256, so every byte value turns up once in each 256 steps. The
  // sequence is fixed, which makes a failure repeatable.
  for (int i = 0; i < 5000; ++i) lixo += static_cast<char>((i * 61 + 3) % 256);
  // Avisos counts keys set aside before they reach the database, Erros those the database refused:
  // the 3000-digit series is valid text and fails only there. A cut line without '=' gives
  // neither. Where no [Numeracao] section can be read, the counter stays at 10 without a message.
  // The UTF-16 text needs its explicit length of 44 because it holds zero bytes, and its literals
  // are split so that "\0" followed by a digit is not read as a longer octal escape.
  const struct {
    const char* Nome;
    std::string Bytes;
    const char* Ultimo;  // counter 1|65|1 afterwards
    std::size_t Avisos;  // "chave danificada" lines
    std::size_t Erros;   // counters the copy refused
  } casos[] = {
      {"chave que nao e utf-8", "[Numeracao]\r\n6\xFF|1|1=40\r\n65|1|1=15\r\n", "15", 1, 0},
      {"caractere de controle", "[Numeracao]\r\n65|1|\x01=40\r\n65|1|1=15\r\n", "15", 1, 0},
      {"serie longa demais", "[Numeracao]\r\n65|1|" + std::string(3000, '9') + "=40\r\n65|1|1=15\r\n", "15", 0, 1},
      {"cortado", "[Numeracao]\r\n65|1|1=15\r\n65|1|", "15", 0, 0},
      {"utf-16", std::string("\xFF\xFE[\0N\0u\0m\0e\0r\0a\0c\0a\0o\0]\0\r\0\n\0" "6\0" "5\0|\0" "1\0|\0" "1\0=\0" "9\0", 44),
       "10", 0, 0},
      {"lixo binario", lixo, "10", 0, 0},
      {"sem secao", "65|1|1=15\r\n", "10", 0, 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.Nome);
    // Made anew for each case: all cases share the test name and therefore the path, and lines
    // from an earlier case would spoil the counts.
    PastaDoTeste pasta;
    TCopiaDeTeste copia(false, false, "numeracao_danificada");
    auto& m = copia.Motor();
    Gravar(m, {"INSERT INTO CONTADOR_FISCAL VALUES (1, '65', '1', 10)"});
    const std::string arquivo = pasta.Pasta() + "numeracao.ini";
    plataforma::GravarArquivoAtomico(arquivo, c.Bytes);
    AvancarContadores(m, arquivo);
    EXPECT_EQ(PrimeiroValor(m, "select ULTIMO_NUMERO from CONTADOR_FISCAL where FKEMPRESA = 1 and "
                               "MODELO = '65' and SERIE = '1'"),
              c.Ultimo);
    // The bars tie the search to the whole message field, which leaves out the "contador da copia
    // avancado" lines of the counters that did move.
    const V linhas = pasta.LinhasDoLog("| contador da copia pelo numeracao.ini |");
    std::size_t avisos = 0, erros = 0;
    for (const auto& l : linhas) {
      if (l.find("[AVISO") != std::string::npos && l.find("chave danificada deixada de lado") != std::string::npos)
        ++avisos;
      if (l.find("[ERRO") != std::string::npos) ++erros;
    }
    EXPECT_EQ(avisos, c.Avisos);
    EXPECT_EQ(erros, c.Erros);
  }
}

TEST(Armar, LimparVendasAntigasSoAsDoServidorEmAndamento) {
  // The first argument picks the kind of copy: true for the back office, false for the cash
  // register.
  for (const bool retaguarda : {false, true}) {
    TCopiaDeTeste copia(retaguarda);
    auto& m = copia.Motor();
    Gravar(m, {
        "INSERT INTO VENDAS_MASTER (CODIGO, SITUACAO, TIPO, FK_MESA) VALUES (1, 'X', NULL, NULL)",
        "INSERT INTO VENDAS_MASTER (CODIGO, SITUACAO, TIPO, FK_MESA) VALUES (2, 'X', 'P', NULL)",
        "INSERT INTO VENDAS_MASTER (CODIGO, SITUACAO, TIPO, FK_MESA) VALUES (3, 'X', 'V', 5)",
        "INSERT INTO VENDAS_MASTER (CODIGO, SITUACAO, TIPO, FK_MESA) VALUES (4, 'X', 'D', NULL)",
        "INSERT INTO VENDAS_MASTER (CODIGO, SITUACAO, TIPO, FK_MESA) VALUES (5, 'F', 'V', NULL)",
        "INSERT INTO VENDAS_MASTER (CODIGO, SITUACAO, TIPO, FK_MESA) VALUES (6, 'X', 'V', 0)",
        "INSERT INTO VENDAS_MASTER (CODIGO, SITUACAO, TIPO, FK_MESA) VALUES (2000000001, 'X', 'V', NULL)",
        "INSERT INTO VENDAS_DETALHE (CODIGO, FKVENDA) VALUES (1, 1)",
        "INSERT INTO VENDAS_DETALHE (CODIGO, FKVENDA) VALUES (2, 3)",
        "INSERT INTO VENDAS_FPG (CODIGO, VENDAS_MASTER) VALUES (1, 2)",
        "INSERT INTO VENDAS_FPG (CODIGO, VENDAS_MASTER) VALUES (2, 5)",
    });
    // Only the cash register drops them, before the triggers go on.
    EXPECT_EQ(Armar(m, "teste", ""), retaguarda ? 0 : 3);
    // Sales 1, 2 and 6 go: situation 'X', a low code, no table (null or 0) and type null, 'P' or
    // 'V'. Sale 3 stays for its table 5, sale 4 for type 'D', sale 5 for situation 'F', and
    // 2000000001 because its code lies in the range the copy gives out itself.
    const V mestres = retaguarda ? V{"1", "2", "3", "4", "5", "6", "2000000001"}
                                 : V{"3", "4", "5", "2000000001"};
    // Items and payments go with their sale: the item of sale 1 and the payment of sale 2, while
    // those of sales 3 and 5 stay.
    const V itens = retaguarda ? V{"1", "3"} : V{"3"};
    const V pagamentos = retaguarda ? V{"2", "5"} : V{"5"};
    EXPECT_EQ(PrimeirosValores(m, "select CODIGO from VENDAS_MASTER order by 1"), mestres);
    EXPECT_EQ(PrimeirosValores(m, "select FKVENDA from VENDAS_DETALHE order by 1"), itens);
    EXPECT_EQ(PrimeirosValores(m, "select VENDAS_MASTER from VENDAS_FPG order by 1"), pagamentos);
    // The choice by kind of copy is made in Armar. Called directly, LimparVendasAntigas also
    // removes the three sales from a back office copy; on the cash register nothing is left to
    // remove.
    EXPECT_EQ(LimparVendasAntigas(m), retaguarda ? 3 : 0);
    // The removals must leave no entry in SYNC_LOCAL_TX, the table whose pending rows PorSubir
    // counts.
    EXPECT_EQ(PrimeiroValor(m, "select count(*) from SYNC_LOCAL_TX"), "0");
  }
}

TEST(Armar, LotesDoCaixa) {
  PastaDoTeste pasta;
  {
    TCopiaDeTeste semDiario(false, false);
    // -1 means that the copy has no lot table, as opposed to 0 further down, where the table
    // exists but holds no free lot. The other calls in this block must also get by without the
    // table.
    EXPECT_EQ(LotesLivres(semDiario.Motor()), -1);
    EXPECT_FALSE(LoteForaDaReserva(semDiario.Motor()));
    EXPECT_FALSE(TemReservaLocal(semDiario.Motor()));
    EXPECT_TRUE(CriarIndicesDiario(semDiario.Motor()));
    AcertarLoteCaixa(semDiario.Motor());  // nothing to do, nothing raised
  }
  TCopiaDeTeste copia;
  auto& m = copia.Motor();
  // A step of 0 reads the generator without moving it.
  const std::string gerador = "select gen_id(GEN_LOTE_CAIXA, 0) from rdb$database";
  const std::string lotes = "select LOTE from SYNC_LOCAL_LOTE order by 1";
  EXPECT_EQ(LotesLivres(m), 0);
  AcertarLoteCaixa(m);
  EXPECT_EQ(pasta.LinhasDoLog("| lote do caixa sem servidor | a copia nao tem lote reservado: sem o "
                              "servidor o caixa vende no lote aberto, mas nao abre outro")
                .size(),
            1u);

  // The last lot comes first, then the first one. The generator stops at 9, one below the run, so
  // that the next lot drawn is 10.
  GuardarLotes(m, 12, 10);
  EXPECT_EQ(PrimeiroValor(m, gerador), "9");
  EXPECT_EQ(PrimeirosValores(m, lotes), (V{"10", "11", "12"}));
  EXPECT_EQ(LotesLivres(m), 3);
  EXPECT_FALSE(LoteForaDaReserva(m));

  // A run below the generator: the generator stays, the run is recorded.
  GuardarLotes(m, 8, 5);
  EXPECT_EQ(PrimeiroValor(m, gerador), "9");
  // A new run replaces the old one: 10 to 12 are gone.
  EXPECT_EQ(PrimeirosValores(m, lotes), (V{"5", "6", "7", "8"}));
  // Only lots above the generator are free, and 5 to 8 all lie below 9.
  EXPECT_EQ(LotesLivres(m), 0);
  // The next lot, 10, is not recorded, but no recorded lot lies ahead of it either, and the answer
  // is false.
  EXPECT_FALSE(LoteForaDaReserva(m));

  GuardarLotes(m, 30, 20);
  EXPECT_EQ(PrimeiroValor(m, gerador), "19");
  m.ExecutarDireto("ALTER SEQUENCE GEN_LOTE_CAIXA RESTART WITH 5");
  // Whether the sequence now reads 4 or 5 depends on the server release, so the value is only
  // printed on failure. Either way the next lot falls short of 20.
  const std::string g = PrimeiroValor(m, gerador);
  EXPECT_TRUE(LoteForaDaReserva(m)) << g;
  AcertarLoteCaixa(m);
  // Back to one below the lowest recorded lot, 20.
  EXPECT_EQ(PrimeiroValor(m, gerador), "19");
  EXPECT_FALSE(LoteForaDaReserva(m));
  EXPECT_EQ(pasta.LinhasDoLog("| lote do caixa sem servidor | o proximo caixa aberto na copia ganha o lote 20").size(), 1u);
  // Inside the reserve: the generator is left where it is.
  PrimeiroValor(m, "select gen_id(GEN_LOTE_CAIXA, 6) from rdb$database");
  AcertarLoteCaixa(m);
  // 19 + 6 = 25, so the next lot is 26, which lies within 20 to 30; moving back to 19 would give
  // out lots 20 to 25 again.
  EXPECT_EQ(PrimeiroValor(m, gerador), "25");
  EXPECT_EQ(pasta.LinhasDoLog("ganha o lote 26").size(), 1u);
  // 26 to 30.
  EXPECT_EQ(LotesLivres(m), 5);
}

TEST(Armar, LotesEmUso) {
  TCopiaDeTeste copia;
  auto& m = copia.Motor();
  EXPECT_TRUE(LotesEmUso(m).empty());
  Gravar(m, {
      "INSERT INTO VENDAS_MASTER (CODIGO, LOTE) VALUES (2000000001, 7)",
      "INSERT INTO VENDAS_MASTER (CODIGO, LOTE) VALUES (2000000002, 7)",
      "INSERT INTO VENDAS_MASTER (CODIGO, LOTE) VALUES (2000000003, 9)",
      "INSERT INTO VENDAS_MASTER (CODIGO, LOTE) VALUES (2000000004, 0)",
      "INSERT INTO VENDAS_MASTER (CODIGO, LOTE) VALUES (10, 7)",
      "INSERT INTO VENDAS_MASTER (CODIGO, LOTE) VALUES (11, 4)",
      "INSERT INTO CONTAS_MOVIMENTO (CODIGO, LOTE) VALUES (2020000001, 8)",
      "INSERT INTO CONTAS_MOVIMENTO (CODIGO, LOTE) VALUES (3, 3)",
      "INSERT INTO CONTAS (CODIGO, LOTE) VALUES (1, 11)",
      "INSERT INTO CONTAS (CODIGO, LOTE) VALUES (2, 12)",
      "INSERT INTO SYNC_LOCAL_ANTES (ID, TX_ID, TABELA, CHAVE, COLUNA, VALOR) VALUES (1, 1, 'CONTAS', '1', 'LOTE', '6')",
      "INSERT INTO SYNC_LOCAL_ANTES (ID, TX_ID, TABELA, CHAVE, COLUNA, VALOR) VALUES (2, 1, 'CONTAS', '1', 'SITUACAO', 'F')",
      "INSERT INTO SYNC_LOCAL_ANTES (ID, TX_ID, TABELA, CHAVE, COLUNA, VALOR) VALUES (3, 2, 'CONTAS', '5', 'LOTE', '0')",
  });
  // Only sales with codes in the copy's own range count: lot 7 has two, and sale 10 adds nothing.
  // Lot 8 comes from a cash movement in that range and so has no sales. Lot 11 belongs to account
  // 1, which has rows in SYNC_LOCAL_ANTES, and 6 is the earlier lot kept there; account 2 has no
  // such rows, so 12 is missing. Lot 0 is left out throughout. The result is in order of lot.
  V r;
  for (const auto& l : LotesEmUso(m)) r.push_back(std::to_string(l.Lote) + ":" + std::to_string(l.Vendas));
  EXPECT_EQ(r, (V{"6:0", "7:2", "8:0", "9:1", "11:0"}));
}

TEST(Armar, ReservaDeCodigos) {
  TCopiaDeTeste copia(true);
  auto& m = copia.Motor();
  EXPECT_TRUE(TemReservaLocal(m));
  EXPECT_EQ(CodigosLivres(m, "PESSOA"), 0);
  // Last code first, then the first one. The name is stored in capitals, and CodigosLivres finds
  // it in either case.
  GuardarReserva(m, "pessoa", 120, 101);
  {
    // Inside the caller's transaction: undone with it.
    fb::TTransacao tr(m);
    tr.Iniciar();
    GuardarReserva(m, "PESSOA", 300, 201, &tr);
    // The block 201 to 300 must be absent from the list below, which shows that GuardarReserva
    // neither commits the caller's transaction nor writes outside it.
    tr.Rollback();
  }
  fb::TTransacao inativa(m);
  GuardarReserva(m, "PESSOA", 209, 200, &inativa);  // not active: its own transaction
  EXPECT_EQ(Linhas(m, "select TABELA, INICIO, FIM, PROXIMO from SYNC_LOCAL_RESERVA order by INICIO"),
            (V{"PESSOA|101|120|101", "PESSOA|200|209|200"}));
  // Free codes are added up over the blocks: 20 from 101 to 120 and 10 from 200 to 209.
  EXPECT_EQ(CodigosLivres(m, "Pessoa"), 30);
  m.ExecutarDireto("UPDATE SYNC_LOCAL_RESERVA SET PROXIMO = 111 WHERE INICIO = 101");
  // PROXIMO one past FIM marks a used-up block, which adds 0; the first block still has 111 to
  // 120, hence 10.
  m.ExecutarDireto("UPDATE SYNC_LOCAL_RESERVA SET PROXIMO = 210 WHERE INICIO = 200");
  EXPECT_EQ(CodigosLivres(m, "PESSOA"), 10);
  EXPECT_EQ(CodigosLivres(m, "COMPRA"), 0);
  // The quotes must be taken as part of the name, which matches no table. Pasted into the
  // statement they would make its condition true and count the 10 codes of PESSOA.
  EXPECT_EQ(CodigosLivres(m, "x' or '1' = '1"), 0);
  EXPECT_THROW(GuardarReserva(m, "PESSOA", 5, 101), std::exception);  // same block twice
}

TEST(Armar, MaiorCodigoNoServidor) {
  TCopiaDeTeste servidor(false, false);
  auto& s = servidor.Motor();
  // An empty table gives 0, not an error.
  EXPECT_EQ(MaiorCodigoNoServidor(s, nullptr, "PESSOA", "CODIGO"), 0);
  EXPECT_EQ(MaiorCodigoNoServidor(s, nullptr, "GRUPO", "CODIGO"), 0);
  Gravar(s, {"INSERT INTO PESSOA (CODIGO) VALUES (5)", "INSERT INTO PESSOA (CODIGO) VALUES (2000000001)",
             "INSERT INTO GRUPO (CODIGO) VALUES (3)", "INSERT INTO GRUPO (CODIGO) VALUES (2000000009)",
             "INSERT INTO COMPRA (ID) VALUES (8)"});
  // For PESSOA the code 2000000001 is passed over, as one given out by a copy, and 5 is the
  // highest of the server's own. GRUPO, not being reservable, has no such range, so its 2000000009
  // counts.
  EXPECT_EQ(MaiorCodigoNoServidor(s, nullptr, "PESSOA", "CODIGO"), 5);
  EXPECT_EQ(MaiorCodigoNoServidor(s, nullptr, "GRUPO", "CODIGO"), 2000000009);
  EXPECT_EQ(MaiorCodigoNoServidor(s, nullptr, "COMPRA", "ID"), 8);
  Gravar(s, {"INSERT INTO SYNC_RESERVA (ID, TABELA, CAMPO, INICIO, FIM) VALUES (1, 'PESSOA', 'CODIGO', 6, 50)",
             "INSERT INTO SYNC_RESERVA (ID, TABELA, CAMPO, INICIO, FIM) VALUES (2, 'GRUPO', 'CODIGO', 6, 60)"});
  fb::TTransacao tr(s);
  // The end of a block already handed out counts as used even though no row has reached it: the
  // higher of 5 and 50.
  EXPECT_EQ(MaiorCodigoNoServidor(s, &tr, "PESSOA", "CODIGO"), 50);
  EXPECT_EQ(MaiorCodigoNoServidor(s, &tr, "GRUPO", "CODIGO"), 2000000009);  // not reservable
  // Ends the transaction before the DROP, since one that has read SYNC_RESERVA can keep the table
  // in use.
  tr.Commit();
  s.ExecutarDireto("DROP TABLE SYNC_RESERVA");
  // Without SYNC_RESERVA no range is set apart, and the plain maximum of the column is returned.
  EXPECT_EQ(MaiorCodigoNoServidor(s, nullptr, "PESSOA", "CODIGO"), 2000000001);
  // A missing table must throw: 0 would look like an empty one, and numbering would start from the
  // beginning.
  EXPECT_THROW(MaiorCodigoNoServidor(s, nullptr, "NAO_EXISTE", "CODIGO"), std::exception);
}

TEST(Armar, CriarIndicesQueFaltam) {
  PastaDoTeste pasta;
  TCopiaDeTeste copia;
  auto& m = copia.Motor();
  // Both indexes are dropped so that the call has to create more than one and log each under its
  // own name.
  m.ExecutarDireto("DROP INDEX IDX_SYNC_LOCAL_TX_UUID");
  m.ExecutarDireto("DROP INDEX IDX_SYNC_LOCAL_ANTES_TX");
  EXPECT_TRUE(CriarIndicesDiario(m));
  // Asks the database catalogue, so the check does not rest on the return value or the log alone.
  EXPECT_EQ(PrimeiroValor(m, "select count(*) from RDB$INDICES where RDB$INDEX_NAME in "
                             "('IDX_SYNC_LOCAL_TX_UUID', 'IDX_SYNC_LOCAL_ANTES_TX')"),
            "2");
  const V criados = pasta.LinhasDoLog("| indice do diario da copia |");
  ASSERT_EQ(criados.size(), 2u);
  EXPECT_TRUE(Termina(criados[0], "IDX_SYNC_LOCAL_TX_UUID criado")) << criados[0];
  EXPECT_TRUE(Termina(criados[1], "IDX_SYNC_LOCAL_ANTES_TX criado")) << criados[1];
  // True means that the indexes are in place, not that some were created; the log count stays at 2
  // because existing ones are passed over.
  EXPECT_TRUE(CriarIndicesDiario(m));
  EXPECT_EQ(pasta.LinhasDoLog("| indice do diario da copia |").size(), 2u);
}

}  // namespace
}  // namespace corvane
