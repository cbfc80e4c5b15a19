// The status as a Prometheus text file: well formed for a strict reader and
// for the official client's parser, one file per program folder written
// atomically by the publisher, following the program's state, and saying
// so when the program stopped.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/arquivos.h"
#include "shell/estado_publicado.h"
#include "shell/metricas.h"
#include "support/formato_prometheus.h"
#include "support/pasta_descartavel.h"

namespace corvane {
namespace {

using teste::LerPrometheus;

// Turns made-up states into metrics text and reads it back with two independent readers, the
// strict one and the Python client, so a format slip must get past both to go unnoticed. Publicado
// supplies the state, Serie builds the key of a sample and BemFormado runs both readers. The
// publisher tests use real folders: Publicar rewrites the program's single metrics file, and
// Retirar withdraws the published status but leaves that file behind with the final state.
TEstadoPublicado Publicado(std::string aEstado) {
  TEstadoPublicado p;
  p.Estado.Estado = std::move(aEstado);
  p.Estado.Papel = "C";
  p.Pid = 42;
  p.Versao = "1.2.3.4";
  return p;
}

// aMais is one ready label, placed by comparing it with "pasta". With estado="em dia" and folder
// /a/ the key is corvane_estado{estado="em dia",pasta="/a/"}, as "estado" sorts first.
std::string Serie(const std::string& aNome, const std::string& aPasta, const std::string& aMais = {}) {
  // Labels sorted by name, as LerPrometheus keys them.
  std::string r = aNome + "{";
  if (!aMais.empty() && aMais < "pasta") r += aMais + ",";
  // The folder goes in unescaped, because the reader's keys hold the values after undoing the
  // escapes.
  r += "pasta=\"" + aPasta + "\"";
  if (!aMais.empty() && aMais > "pasta") r += "," + aMais;
  return r + "}";
}

void BemFormado(const std::string& aTexto) {
  auto leitura = LerPrometheus(aTexto);
  // These failures do not stop the test, so the Python client still gives its opinion on the same
  // text.
  for (const auto& e : leitura.Erros) ADD_FAILURE() << e << "\n" << aTexto;
  auto python = teste::LerComClientePython(aTexto);
  EXPECT_EQ(python.CodigoSaida, 0) << python.Erro << python.Erros << "\n" << aTexto;
  // Every sample the strict reader saw, the client saw too.
  std::size_t linhas = 0;
  // The client's output has one line per sample; each true comparison adds 1.
  for (char c : python.Saida) linhas += c == '\n';
  EXPECT_EQ(linhas, leitura.Series.size()) << python.Saida;
}

TEST(Metricas, TextoDeCadaEstadoBemFormado) {
  const std::string pasta = "/srv/corvane/loja/";
  // The last name is not one of the program's usual states: whatever name is published must get
  // its own series.
  for (const char* estado : {"iniciando", "em dia", "sem servidor", "modo local", "com erro",
                             "montando", "um estado novo"}) {
    SCOPED_TRACE(estado);
    auto p = Publicado(estado);
    p.Estado.AtrasoS = 12;
    // Too large for 32 bits, which end at 4,294,967,295, and it would lose its last digit if
    // written with few significant figures.
    p.Estado.LogAplicado = 9'000'000'001;
    p.Estado.Tabelas = 85;
    p.Estado.Linhas = 123456;
    p.Estado.Bytes = 10'590'617;
    p.Estado.PorSubir = 3;
    p.Estado.Estacionadas = 1;
    // Milliseconds here, seconds in the metric: 1,700,000,123,456 becomes 1,700,000,123.456, so
    // the fraction has to survive.
    p.Estado.AtualizadaEm = TMomento{std::chrono::milliseconds(1'700'000'123'456)};
    const std::string texto = TextoDasMetricas(p, pasta, true);
    BemFormado(texto);
    auto l = LerPrometheus(texto);
    EXPECT_EQ(l.Series[Serie("corvane_estado", pasta, "estado=\"" + std::string(estado) + "\"")], 1);
    // Adds up the samples of every state; a second state left at 1 would make the sum 2.
    double soma = 0;
    for (const auto& [chave, valor] : l.Series)
      if (chave.rfind("corvane_estado{", 0) == 0) soma += valor;
    EXPECT_EQ(soma, 1) << "one state at a time";
    EXPECT_EQ(l.Series[Serie("corvane_rodando", pasta)], 1);
    EXPECT_EQ(l.Series[Serie("corvane_atraso_segundos", pasta)], 12);
    EXPECT_EQ(l.Series[Serie("corvane_log_aplicado", pasta)], 9'000'000'001.0);
    EXPECT_EQ(l.Series[Serie("corvane_tabelas", pasta)], 85);
    EXPECT_EQ(l.Series[Serie("corvane_copia_bytes", pasta)], 10'590'617);
    EXPECT_EQ(l.Series[Serie("corvane_transacoes_por_subir", pasta)], 3);
    EXPECT_EQ(l.Series[Serie("corvane_transacoes_estacionadas", pasta)], 1);
    EXPECT_DOUBLE_EQ(l.Series[Serie("corvane_atualizada_timestamp_seconds", pasta)], 1'700'000'123.456);
    EXPECT_EQ(l.Tipos["corvane_estado"], "gauge");
  }
}

// Folder names are the store's: quotes, backslashes and accents must not
// break the file.
TEST(Metricas, RotulosEscapados) {
  const std::string pasta = "/srv/loja \"São João\"\\2/";
  auto p = Publicado("em dia");
  p.Versao = "1\"2";
  const std::string texto = TextoDasMetricas(p, pasta, true);
  BemFormado(texto);
  auto l = LerPrometheus(texto);
  // count is used because [] would create a missing entry. Finding the raw folder name shows that
  // escaping and reading back cancel out.
  EXPECT_EQ(l.Series.count(Serie("corvane_rodando", pasta)), 1u) << texto;
  // Quote, backslash and line break are the three characters escaped in a label value; the break
  // becomes a backslash and an n.
  EXPECT_EQ(ValorDeRotulo("a\"b\\c\nd"), "a\\\"b\\\\c\\nd");
}

TEST(Metricas, ArquivoPorPasta) {
  // a and b differ only in final slashes and must share a file, or one program would leave two. c
  // is another program folder, so both can use the same collector folder.
  auto a = ArquivoDasMetricas("/var/lib/coletor", "/srv/corvane/loja");
  auto b = ArquivoDasMetricas("/var/lib/coletor/", "/srv/corvane/loja/");
  auto c = ArquivoDasMetricas("/var/lib/coletor", "/srv/corvane/outra/");
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(a.rfind("/var/lib/coletor/corvane_", 0), 0u) << a;
  EXPECT_EQ(a.substr(a.size() - 5), ".prom");
}

// The publisher writes the file with estado.ini, follows each change and,
// at the clean end, leaves it saying the program stopped.
TEST(Metricas, PublicadorSegueOEstado) {
  teste::TPastaTemporaria programa, coletor;
  TPublicadorEstado publicador(programa.Caminho(), 77, "1.2.3.4");
  publicador.DefinirPastaMetricas(coletor.Caminho());
  const std::string arquivo = ArquivoDasMetricas(coletor.Caminho(), programa.Caminho());
  // Reads the file afresh on each call. A missing file is recorded as a failure and then read as
  // empty text, so the empty optional is never dereferenced.
  auto ler = [&] {
    auto texto = plataforma::LerArquivo(arquivo);
    EXPECT_TRUE(texto) << arquivo;
    BemFormado(texto ? *texto : std::string());
    return LerPrometheus(texto ? *texto : std::string());
  };
  const std::string pasta = programa.Caminho();

  TEstadoCopia e;
  e.Estado = "iniciando";
  publicador.Publicar(e);
  EXPECT_EQ(ler().Series[Serie("corvane_estado", pasta, "estado=\"iniciando\"")], 1);

  e.Estado = "em dia";
  e.AtrasoS = 2;
  e.Tabelas = 85;
  e.LogAplicado = 1234;
  publicador.Publicar(e);
  auto l = ler();
  // A series that is absent also reads as 0 through [], so this holds whether the old state is
  // written as 0 or left out.
  EXPECT_EQ(l.Series[Serie("corvane_estado", pasta, "estado=\"iniciando\"")], 0);
  EXPECT_EQ(l.Series[Serie("corvane_estado", pasta, "estado=\"em dia\"")], 1);
  EXPECT_EQ(l.Series[Serie("corvane_log_aplicado", pasta)], 1234);

  // Only a figure changes and the state stays "em dia", so a publisher that wrote on state changes
  // alone would fail here.
  e.LogAplicado = 1300;
  publicador.Publicar(e);
  EXPECT_EQ(ler().Series[Serie("corvane_log_aplicado", pasta)], 1300);

  // After this call estado.ini can no longer be read, but the metrics file stays, with "parado" in
  // place of the last published state.
  publicador.Retirar();
  EXPECT_FALSE(LerEstadoPublicado(programa.Caminho()));
  l = ler();
  EXPECT_EQ(l.Series[Serie("corvane_rodando", pasta)], 0);
  EXPECT_EQ(l.Series[Serie("corvane_estado", pasta, "estado=\"parado\"")], 1);
  EXPECT_EQ(l.Series[Serie("corvane_estado", pasta, "estado=\"em dia\"")], 0);
  EXPECT_EQ(l.Series[Serie("corvane_log_aplicado", pasta)], 1300) << "the last figures known stay";

  // Only the one file: the temporary name never lingers for the collector.
  std::vector<std::string> nomes;
  for (const auto& f : std::filesystem::directory_iterator(coletor.Caminho()))
    nomes.push_back(f.path().filename().string());
  ASSERT_EQ(nomes.size(), 1u);
  // Joining the two works because Caminho() ends with a slash.
  EXPECT_EQ(coletor.Caminho() + nomes[0], arquivo);
}

// Without a folder configured nothing is written anywhere else.
TEST(Metricas, SemPastaNaoGrava) {
  teste::TPastaTemporaria programa;
  TPublicadorEstado publicador(programa.Caminho(), 77, "1.2.3.4");
  TEstadoCopia e;
  e.Estado = "em dia";
  publicador.Publicar(e);
  std::size_t arquivos = 0;
  // Counts every entry in the program's folder, so a metrics file or leftover temporary file there
  // would raise the total above 1.
  for ([[maybe_unused]] const auto& f : std::filesystem::directory_iterator(programa.Caminho())) ++arquivos;
  EXPECT_EQ(arquivos, 1u) << "only estado.ini";
}

}  // namespace
}  // namespace corvane
