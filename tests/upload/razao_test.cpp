// The ledger of what a computer did alone: its line format, reading files
// with damaged parts, the transactions its records tell, and the pruning of
// old months.
#include "upload/razao.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/arquivos.h"
#include "support/pasta_descartavel.h"

namespace corvane {
namespace {

// Exercises the ledger from single lines up to whole folders, using small helpers that build
// local-time moments, build records and replace or read raw file bytes. The line tests turn a
// record into text and back, and check that altered text is refused. The file tests write through
// AnotarNoRazao into a temporary folder, sometimes damage the month file by hand, then read it
// with LerRazao, whose records feed ResumirRazao to give one state per transaction. The pruning
// test runs that same path after old months are removed. Tests share no state, since each one that
// touches disk makes its own folder.
TMomento Em(int aAno, int aMes, int aDia, int aHora = 10, int aMinuto = 0, int aSegundo = 0, int aMs = 0) {
  return MomentoLocal({aAno, aMes, aDia, aHora, aMinuto, aSegundo, aMs});
}

TRegistroRazao Registro(TMomento aEm, std::string aEvento, std::string aUuid,
                        std::vector<std::pair<std::string, std::string>> aCampos = {}) {
  TRegistroRazao r;
  r.Em = aEm;
  r.Evento = std::move(aEvento);
  r.Uuid = std::move(aUuid);
  r.Campos = std::move(aCampos);
  return r;
}

// Binary mode keeps the bytes exactly as given, so line breaks and NULs reach the disk
// untranslated. The old content is replaced, and the stream closes on return, so the next read
// sees everything.
void Gravar(const std::string& aCaminho, const std::string& aBytes) {
  std::ofstream f(aCaminho, std::ios::binary | std::ios::trunc);
  f << aBytes;
}

// A read that yields no value becomes an empty string, so a caller can't tell it from an empty
// file.
std::string Ler(const std::string& aCaminho) { return plataforma::LerArquivo(aCaminho).value_or(""); }

TEST(Razao, LinhaIdaEVolta) {
  // Joins the parts of a composite key. As a separate string it also keeps the hex escape from
  // running on into the "a" that follows it in the key below.
  const std::string sep(1, '\x1f');
  struct TCaso {
    const char* Nome;
    TRegistroRazao Registro;
  };
  // The checks after the loop pick rows 0 and 2 by position, so new rows belong at the end. The
  // key in the first row deliberately holds a comma, colon, greater-than sign, space and percent
  // sign, which must survive inside a list that uses such marks itself.
  const TCaso casos[] = {
      {"feita com itens de chave composta",
       Registro(Em(2026, 12, 16, 2, 30, 1, 123), "feita", "0D1F2E3C-0000-4000-8000-000000000001",
                {{"copia", "{C0P1A}"},
                 {"tx", "12"},
                 {"inicio", "2026-12-16T02:29:58.1234"},
                 {"fim", ""},
                 {"itens",
                  ItensDoRazao({{"VENDAS_MASTER", "2000000001"}, {"ITENS", "7" + sep + "a,b:c>d e%f"}})}})},
      {"estacionada com motivo de varias linhas e acentos",
       Registro(
           Em(2026, 1, 2), "estacionada", "U-2",
           {{"motivo",
             "O item 5 da venda mudou no servidor enquanto o caixa estava sem ele (a=1, b=2).\r\nlá #"}})},
      {"subiu com mapa",
       Registro(Em(2026, 1, 2), "subiu", "U-3",
                {{"mapa", MapaDoRazao({{"VENDAS_MASTER", 2000000001, 77}, {"X", 2000000002, -5}})}})},
      {"subiu sem mapa conhecido", Registro(Em(2026, 1, 2), "subiu", "U-4", {{"mapa", kMapaDesconhecido}})},
      {"subiu com mapa vazio", Registro(Em(2026, 1, 2), "subiu", "U-5", {{"mapa", ""}})},
      {"descartada",
       Registro(Em(2026, 1, 2), "descartada", "U-6",
                {{"por", "gerente simulador"}, {"em", "2026-01-02T09:00:00.0000"}, {"motivo", ""}})},
      {"sem campos", Registro(Em(2026, 2, 28, 23, 59, 59, 999), "forcada", "U-7")},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.Nome);
    const std::string linha = LinhaDoRazao(c.Registro);
    // One record must stay one physical line, because files are read line by line. The motive
    // holding a CR LF is the row that puts this to the test.
    EXPECT_EQ(linha.find('\n'), std::string::npos) << linha;
    EXPECT_EQ(linha.find('\r'), std::string::npos) << linha;
    auto volta = LerLinhaDoRazao(linha);
    // Must stop here on failure, as the lines below dereference the result.
    ASSERT_TRUE(volta) << linha;
    EXPECT_EQ(volta->Em, c.Registro.Em);
    EXPECT_EQ(volta->Evento, c.Registro.Evento);
    EXPECT_EQ(volta->Uuid, c.Registro.Uuid);
    // Compares the pairs in order, so fields must come back in the sequence they were written,
    // with empty values such as "fim" kept.
    EXPECT_EQ(volta->Campos, c.Registro.Campos);
  }
  // Lists come back as they went.
  auto itens = LerItensDoRazao(casos[0].Registro.Campo("itens"));
  ASSERT_TRUE(itens);
  EXPECT_EQ(*itens,
            (std::vector<TItemRazao>{{"VENDAS_MASTER", "2000000001"}, {"ITENS", "7" + sep + "a,b:c>d e%f"}}));
  // Covers a negative new code (-5) and two tables in one map.
  auto mapa = LerMapaDoRazao(casos[2].Registro.Campo("mapa"));
  ASSERT_TRUE(mapa);
  EXPECT_EQ(*mapa, (std::vector<TCodigoMapeado>{{"VENDAS_MASTER", 2000000001, 77}, {"X", 2000000002, -5}}));
}

TEST(Razao, UmaPessoaLeALinha) {
  const std::string linha =
      LinhaDoRazao(Registro(Em(2026, 12, 16, 2, 30, 1, 5), "subiu", "ABC-1",
                            {{"mapa", MapaDoRazao({{"VENDAS_MASTER", 2000000001, 77}})}}));
  // rfind with position 0 tests for a prefix only. The text stops at "#", so the checksum digits
  // aren't pinned, while the padding is: 5 ms must appear as ".005".
  EXPECT_EQ(linha.rfind("2026-12-16T02:30:01.005 subiu ABC-1 mapa=VENDAS_MASTER:2000000001>77 #", 0), 0u)
      << linha;
}

TEST(Razao, LinhasDanificadas) {
  const std::string boa = LinhaDoRazao(Registro(Em(2026, 3, 4), "subiu", "U-1", {{"mapa", ""}}));
  std::string somaTrocada = boa;
  // Swaps the last digit for one that is sure to differ: "0" becomes "1", anything else becomes
  // "0".
  somaTrocada.back() = somaTrocada.back() == '0' ? '1' : '0';
  std::string letraTrocada = boa;
  // The timestamp fills positions 0 to 22 and a space sits at 23, so 24 is the "s" of "subiu". The
  // checksum stays as it was and must no longer match, even for a change of case.
  letraTrocada[24] = 'S';
  const struct {
    const char* Nome;
    std::string Linha;
  } casos[] = {
      {"vazia", ""},
      {"lixo", "\x01\x02garbage"},
      {"cortada", boa.substr(0, boa.size() / 2)},
      {"sem o ultimo digito da soma", boa.substr(0, boa.size() - 1)},
      {"soma trocada", somaTrocada},
      {"letra trocada", letraTrocada},
      {"data impossivel", "2026-13-04T10:00:00.000 subiu U-1 #00000000"},
      {"escape malformado", "2026-03-04T10:00:00.000 subiu U%Z1 #00000000"},
  };
  for (const auto& c : casos) EXPECT_FALSE(LerLinhaDoRazao(c.Linha)) << c.Nome;
  // The untouched line must be accepted, otherwise a reader that refuses everything would pass the
  // loop above.
  EXPECT_TRUE(LerLinhaDoRazao(boa));
}

TEST(Razao, ArquivoComFimDanificadoELinhaRuimNoMeio) {
  teste::TPastaTemporaria pasta;
  const TMomento dia = Em(2026, 5, 10);
  AnotarNoRazao(pasta.Caminho(),
                {Registro(dia, "feita", "U-1", {{"tx", "1"}}), Registro(dia, "feita", "U-2")});
  const std::string arquivo = PastaDoRazao(pasta.Caminho()) + ArquivoDoMes(dia);
  ASSERT_TRUE(plataforma::ArquivoExiste(arquivo));
  // The name "2026-05.txt" is 11 characters long, year first, so names sort by age.
  EXPECT_EQ(arquivo.substr(arquivo.size() - 11), "2026-05.txt");

  struct TCaso {
    const char* Nome;
    std::string Acrescimo;  // after the two good lines
    std::size_t Registros;
    std::vector<std::string> Danos;
  };
  // A tail without a line break is reported as cut off, while a finished but unreadable line is
  // reported as ignored. The NUL row passes its length explicitly because a plain literal would
  // end at the first NUL. The last row shows that reading goes on past a bad line: two good lines
  // plus one after the garbage give 3 records.
  const TCaso casos[] = {
      {"nada", "", 2, {}},
      {"linha cortada no fim",
       "2026-05-10T10:00:00.000 subiu U-1 ma",
       2,
       {"Razao/2026-05.txt, linha 3: cortada no fim do arquivo (sem quebra de linha)"}},
      {"lixo no fim",
       std::string("\0\0\0\0", 4) + "\n",
       2,
       {"Razao/2026-05.txt, linha 3: ilegível, ignorada"}},
      {"lixo e depois uma linha boa",
       "xx yy\n" + LinhaDoRazao(Registro(dia, "subiu", "U-1", {{"mapa", ""}})) + "\n",
       3,
       {"Razao/2026-05.txt, linha 3: ilegível, ignorada"}},
  };
  // Every case starts again from these two good lines, so damage doesn't pile up from one row to
  // the next.
  const std::string base = Ler(arquivo);
  for (const auto& c : casos) {
    SCOPED_TRACE(c.Nome);
    Gravar(arquivo, base + c.Acrescimo);
    auto l = LerRazao(pasta.Caminho());
    EXPECT_EQ(l.Registros.size(), c.Registros);
    EXPECT_EQ(l.Danos, c.Danos);
  }

  // A record written after a torn tail starts on a line of its own: the
  // torn line stays the only damage.
  Gravar(arquivo, base + "2026-05-10T10:00:00.000 subiu U-1 ma");
  // The torn text now ends in a line break, so its message changes from cut off to ignored. Had
  // the new record been glued to it, both would be lost and only 2 records would remain.
  AnotarNoRazao(pasta.Caminho(), {Registro(dia, "subiu", "U-2", {{"mapa", ""}})});
  auto l = LerRazao(pasta.Caminho());
  EXPECT_EQ(l.Registros.size(), 3u);
  EXPECT_EQ(l.Danos, std::vector<std::string>{"Razao/2026-05.txt, linha 3: ilegível, ignorada"});
  auto t = ResumirRazao(l.Registros);
  ASSERT_EQ(t.size(), 2u);
  // U-1 is still waiting because its "subiu" was the torn line and doesn't count; U-2 has a whole
  // one.
  EXPECT_EQ(t[0].Situacao, TSituacaoRazao::srEsperando);
  EXPECT_EQ(t[1].Situacao, TSituacaoRazao::srNoServidor);
}

TEST(Razao, SemPastaEhRazaoVazio) {
  teste::TPastaTemporaria pasta;
  // Nothing has been written yet, so a missing ledger must read as empty and not as damage.
  auto l = LerRazao(pasta.Caminho());
  EXPECT_TRUE(l.Registros.empty());
  EXPECT_TRUE(l.Danos.empty());
}

TEST(Razao, CadaRegistroNoArquivoDoSeuMes) {
  teste::TPastaTemporaria pasta;
  // The two moments are one millisecond apart across midnight, so the file follows each record's
  // own month even within a single call.
  AnotarNoRazao(pasta.Caminho(), {Registro(Em(2026, 11, 30, 23, 59, 59, 999), "feita", "U-1"),
                                  Registro(Em(2026, 12, 1, 0, 0, 0, 0), "subiu", "U-1", {{"mapa", ""}})});
  EXPECT_TRUE(plataforma::ArquivoExiste(PastaDoRazao(pasta.Caminho()) + "2026-11.txt"));
  EXPECT_TRUE(plataforma::ArquivoExiste(PastaDoRazao(pasta.Caminho()) + "2026-12.txt"));
  // The transaction starts in one file and ends in the next, so its state comes out right only if
  // both months are read and joined.
  auto t = ResumirRazao(LerRazao(pasta.Caminho()).Registros);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].Situacao, TSituacaoRazao::srNoServidor);
}

TEST(Razao, HistoriaDeCadaTransacao) {
  const TMomento d = Em(2026, 6, 1);
  // A goes up with an unknown map and gets its codes from a later "mapa" record. C is parked,
  // forced and then goes up, so it ends on the server but keeps the forced mark and who did it.
  const std::vector<TRegistroRazao> registros = {
      Registro(d, "feita", "A",
               {{"copia", "C1"},
                {"tx", "1"},
                {"fim", "2026-06-01T09:00:00.0000"},
                {"itens", ItensDoRazao({{"VENDAS_MASTER", "2000000001"}})}}),
      Registro(d, "feita", "B", {{"copia", "C1"}, {"tx", "2"}}),
      Registro(d, "feita", "C", {{"copia", "C1"}, {"tx", "3"}}),
      Registro(d, "feita", "D", {{"copia", "C1"}, {"tx", "4"}}),
      Registro(d, "feita", "E", {{"copia", "C1"}, {"tx", "5"}}),
      Registro(d, "subiu", "A", {{"mapa", kMapaDesconhecido}}),
      Registro(d, "estacionada", "B", {{"motivo", "mudou no servidor"}}),
      Registro(d, "estacionada", "C", {{"motivo", "outra"}}),
      Registro(d, "forcada", "C", {{"por", "ana"}, {"em", "2026-06-01T10:00:00.0000"}}),
      Registro(d, "subiu", "C", {{"mapa", ""}}),
      Registro(d, "estacionada", "D", {{"motivo", "x"}}),
      Registro(d, "descartada", "D", {{"por", "bia"}, {"em", "2026-06-01T11:00:00.0000"}, {"motivo", "x"}}),
      Registro(d, "mapa", "A", {{"mapa", MapaDoRazao({{"VENDAS_MASTER", 2000000001, 9}})}}),
      Registro(d, "subiu", "Z", {{"mapa", ""}}),  // its "feita" was pruned
  };
  auto t = ResumirRazao(registros);
  struct TEsperado {
    std::string Uuid;
    TSituacaoRazao Situacao;
    bool Forcada;
    std::string Por;
    // An empty map counts as known, as for C and Z; only an unknown one, or no upload at all,
    // leaves it without a value.
    bool MapaConhecido;
  };
  const std::vector<TEsperado> esperados = {
      {"A", TSituacaoRazao::srNoServidor, false, "", true},
      {"B", TSituacaoRazao::srEstacionada, false, "", false},
      {"C", TSituacaoRazao::srNoServidor, true, "ana", true},
      {"D", TSituacaoRazao::srDescartada, false, "bia", false},
      {"E", TSituacaoRazao::srEsperando, false, "", false},
      {"Z", TSituacaoRazao::srNoServidor, false, "", true},
  };
  ASSERT_EQ(t.size(), esperados.size());
  // Matching by index also fixes the order: transactions come out by their first record, which
  // puts Z last.
  for (std::size_t i = 0; i < t.size(); ++i) {
    SCOPED_TRACE(esperados[i].Uuid);
    EXPECT_EQ(t[i].Uuid, esperados[i].Uuid);
    EXPECT_EQ(t[i].Situacao, esperados[i].Situacao);
    EXPECT_EQ(t[i].Forcada, esperados[i].Forcada);
    EXPECT_EQ(t[i].Por, esperados[i].Por);
    EXPECT_EQ(t[i].Mapa.has_value(), esperados[i].MapaConhecido);
  }
  EXPECT_EQ(t[0].Itens, (std::vector<TItemRazao>{{"VENDAS_MASTER", "2000000001"}}));
  EXPECT_EQ(*t[0].Mapa, (std::vector<TCodigoMapeado>{{"VENDAS_MASTER", 2000000001, 9}}));
  EXPECT_EQ(t[1].Motivo, "mudou no servidor");
  EXPECT_TRUE(t[0].Final());
  // A parked transaction isn't settled, unlike one on the server or discarded. The pruning below
  // turns on this difference.
  EXPECT_FALSE(t[1].Final());
  EXPECT_TRUE(t[3].Final());
}

TEST(Razao, PodaPorIdade) {
  struct TCaso {
    const char* Nome;
    TMomento Agora;
    int Meses;
    std::vector<std::string> Removidos;
  };
  // Months 2024-01 (settled), 2024-06 (holds the start of a transaction
  // still waiting), 2025-12 and 2026-12 (settled).
  const TCaso casos[] = {
      {"nada tao velho", Em(2026, 12, 16), 36, {}},
      {"so o mes resolvido mais velho", Em(2026, 12, 16), 24, {"2024-01.txt"}},
      {"o mes com transacao aberta fica", Em(2026, 12, 16), 6, {"2024-01.txt", "2025-12.txt"}},
      {"o mes corrente nunca sai", Em(2026, 12, 16), 1, {"2024-01.txt", "2025-12.txt"}},
      {"idade invalida nao poda", Em(2026, 12, 16), 0, {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.Nome);
    // Pruning deletes files, so each case needs a fresh folder with all four months.
    teste::TPastaTemporaria pasta;
    AnotarNoRazao(
        pasta.Caminho(),
        {Registro(Em(2024, 1, 5), "feita", "VELHA"),
         Registro(Em(2024, 1, 6), "subiu", "VELHA", {{"mapa", ""}}),
         Registro(Em(2024, 6, 5), "feita", "ABERTA"), Registro(Em(2025, 12, 5), "feita", "DEZ"),
         Registro(Em(2025, 12, 6), "descartada", "DEZ"), Registro(Em(2026, 12, 5), "feita", "AGORA"),
         Registro(Em(2026, 12, 6), "subiu", "AGORA", {{"mapa", ""}})});
    // The result lists bare file names, oldest first, without the folder prefix that damage
    // messages carry.
    EXPECT_EQ(PodarRazao(pasta.Caminho(), c.Agora, c.Meses), c.Removidos);
    auto t = ResumirRazao(LerRazao(pasta.Caminho()).Registros);
    bool aberta = false;
    for (const auto& x : t) aberta = aberta || x.Uuid == "ABERTA";
    // Holds for every row: the waiting transaction must still be readable however short the age
    // limit is.
    EXPECT_TRUE(aberta);
  }
}

}  // namespace
}  // namespace corvane
