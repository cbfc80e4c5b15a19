// The command line: running on a folder, asking for the status of one, and
// the folder "--estado" looks at when none is given.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/arquivos.h"
#include "shell/linha_comando.h"
#include "support/pasta_descartavel.h"

namespace corvane {
namespace {

// Feeds tables of argument lists to LerLinhaDeComando and compares the mode, folder and date it
// reads, then checks the two functions that settle which folder is used. A row marked as an error
// only needs a non-empty Erro; its other expected values are not compared. The tables fix these
// rules: at most one folder, one mode at a time, and "--desde" only beside "--vendas". The folder
// tests use real directories, because links and the presence of Banco.ini decide their results.
struct TCasoLinha {
  std::vector<std::string> Argumentos;
  bool Estado;
  std::string Pasta;
  bool Ajuda;
  bool Erro;
};

TEST(LinhaDeComando, CadaForma) {
  // The folder may follow the mode or come through "--pasta", but not both. A single-dash word
  // other than "-h" ends the reading without an error: in "--pasta /srv/loja -platform xcb
  // --estado" the folder is kept and Estado stays false, since "--estado" comes after that point.
  // A lone "-", a bare folder and an unknown double-dash word are errors.
  const TCasoLinha casos[] = {
      {{}, false, "", false, false},
      {{"--estado"}, true, "", false, false},
      {{"--estado", "/srv/loja"}, true, "/srv/loja", false, false},
      {{"--pasta", "/srv/loja"}, false, "/srv/loja", false, false},
      {{"--pasta", "/srv/loja", "--estado"}, true, "/srv/loja", false, false},
      {{"--estado", "--pasta", "/srv/loja"}, true, "/srv/loja", false, false},
      {{"--ajuda"}, false, "", true, false},
      {{"-h"}, false, "", true, false},
      {{"--pasta"}, false, "", false, true},
      {{"--pasta", ""}, false, "", false, true},
      {{"--pasta", "/a", "--pasta", "/b"}, false, "", false, true},
      {{"--estado", "/a", "--pasta", "/b"}, false, "", false, true},
      {{"-session", "10abc"}, false, "", false, false},
      {{"--pasta", "/srv/loja", "-platform", "xcb", "--estado"}, false, "/srv/loja", false, false},
      {{"/srv/loja"}, false, "", false, true},
      {{"-"}, false, "", false, true},
      {{"--estadi"}, false, "", false, true},
  };
  for (const auto& c : casos) {
    std::string nome;
    for (const auto& a : c.Argumentos) nome += a + " ";
    auto l = LerLinhaDeComando(c.Argumentos);
    EXPECT_EQ(!l.Erro.empty(), c.Erro) << nome << l.Erro;
    if (c.Erro) continue;
    EXPECT_EQ(l.Estado, c.Estado) << nome;
    EXPECT_EQ(l.Pasta, c.Pasta) << nome;
    EXPECT_EQ(l.Ajuda, c.Ajuda) << nome;
    // The list comes back whole, including words the reading did not use, such as "-platform xcb".
    EXPECT_EQ(l.Argumentos, c.Argumentos) << nome;
  }
}

TEST(LinhaDeComando, Vendas) {
  // Dates are checked against the calendar and not only for their shape: 2024-02-29 passes because
  // 2024 is a leap year, while 2025-02-29, 2026-04-31 and month 13 fail. The order of the options
  // does not matter, but a repeated "--desde" is an error even when both dates are good.
  const struct {
    std::vector<std::string> Argumentos;
    std::string Pasta, Desde;
    bool Erro;
  } casos[] = {
      {{"--vendas"}, "", "", false},
      {{"--vendas", "/srv/loja"}, "/srv/loja", "", false},
      {{"--vendas", "--desde", "2026-12-01"}, "", "2026-12-01", false},
      {{"--vendas", "/srv/loja", "--desde", "2024-02-29"}, "/srv/loja", "2024-02-29", false},
      {{"--desde", "2026-12-01", "--vendas", "/srv/loja"}, "/srv/loja", "2026-12-01", false},
      {{"--pasta", "/srv/loja", "--vendas"}, "/srv/loja", "", false},
      {{"--vendas", "--desde"}, "", "", true},
      {{"--vendas", "--desde", "01/12/2026"}, "", "", true},
      {{"--vendas", "--desde", "2026-13-01"}, "", "", true},
      {{"--vendas", "--desde", "2025-02-29"}, "", "", true},
      {{"--vendas", "--desde", "2026-04-31"}, "", "", true},
      {{"--vendas", "--desde", "2026-12-01", "--desde", "2026-12-02"}, "", "", true},
      {{"--desde", "2026-12-01"}, "", "", true},
      {{"--estado", "--desde", "2026-12-01"}, "", "", true},
      {{"--vendas", "--estado"}, "", "", true},
      {{"--vendas", "/a", "--pasta", "/b"}, "", "", true},
  };
  for (const auto& c : casos) {
    std::string nome;
    for (const auto& a : c.Argumentos) nome += a + " ";
    auto l = LerLinhaDeComando(c.Argumentos);
    EXPECT_EQ(!l.Erro.empty(), c.Erro) << nome << l.Erro;
    if (c.Erro) continue;
    EXPECT_TRUE(l.Vendas) << nome;
    EXPECT_FALSE(l.Estado) << nome;
    EXPECT_EQ(l.Pasta, c.Pasta) << nome;
    EXPECT_EQ(l.Desde, c.Desde) << nome;
  }
  // Ties the help text to the accepted form; rewording that line of the help means changing this
  // one too.
  EXPECT_NE(UsoDoPrograma().find("--vendas [PASTA] [--desde AAAA-MM-DD]"), std::string::npos);
}

TEST(LinhaDeComando, Diagnostico) {
  // Two modes clash in either order, even when the first one already took its folder, as in
  // "--estado /a --diagnostico".
  const std::tuple<std::vector<std::string>, std::string, bool> casos[] = {
      {{"--diagnostico"}, "", false},
      {{"--diagnostico", "/srv/loja"}, "/srv/loja", false},
      {{"--pasta", "/srv/loja", "--diagnostico"}, "/srv/loja", false},
      {{"--diagnostico", "/a", "--pasta", "/b"}, "", true},
      {{"--diagnostico", "--estado"}, "", true},
      {{"--estado", "/a", "--diagnostico"}, "", true},
  };
  for (const auto& [argumentos, pasta, erro] : casos) {
    auto l = LerLinhaDeComando(argumentos);
    EXPECT_EQ(!l.Erro.empty(), erro) << argumentos.size() << l.Erro;
    if (erro) continue;
    EXPECT_TRUE(l.Diagnostico);
    EXPECT_FALSE(l.Estado);
    EXPECT_EQ(l.Pasta, pasta);
  }
  EXPECT_NE(UsoDoPrograma().find("--diagnostico [PASTA]"), std::string::npos);
}

// Every way of naming a folder gives the same text, so the same instance
// names; a missing folder or a file gives none.
TEST(LinhaDeComando, PastaCanonica) {
  teste::TPastaTemporaria t;
  plataforma::CriarPastas(t / "loja");
  std::filesystem::create_directory_symlink(t / "loja", t / "atalho");
  plataforma::GravarArquivoAtomico(t / "arquivo", "x");
  // The expected path is resolved as well, because the temporary folder may itself lie behind a
  // link. canonical leaves no final slash here, so one is added.
  const std::string loja = std::filesystem::canonical(t / "loja").string() + "/";
  EXPECT_EQ(PastaCanonica(t / "loja"), loja);
  EXPECT_EQ(PastaCanonica(t / "loja/"), loja);
  EXPECT_EQ(PastaCanonica(t / "atalho"), loja);
  // Goes out of the folder and back in, so the dots have to be resolved and not just kept as text.
  EXPECT_EQ(PastaCanonica(t / "loja/../loja/."), loja);
  EXPECT_EQ(PastaCanonica(t / "nao_ha"), "");
  // The path exists, so existence alone is not enough: it must be a directory.
  EXPECT_EQ(PastaCanonica(t / "arquivo"), "");
}

// The folder given wins only if it holds Banco.ini; otherwise the second argument, the fallback,
// is used. Both come back with a final slash, even when passed without one.
TEST(LinhaDeComando, PastaDaConsulta) {
  teste::TPastaTemporaria t;
  plataforma::CriarPastas(t / "com");
  plataforma::CriarPastas(t / "sem");
  plataforma::GravarArquivoAtomico(t / "com/Banco.ini", "[BD]\r\n");
  EXPECT_EQ(PastaDaConsulta(t / "com", "/opt/corvane/"), t / "com/");
  EXPECT_EQ(PastaDaConsulta(t / "sem", "/opt/corvane/"), "/opt/corvane/");
  EXPECT_EQ(PastaDaConsulta("", "/opt/corvane"), "/opt/corvane/");
}

}  // namespace
}  // namespace corvane
