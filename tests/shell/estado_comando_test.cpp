// "--estado" on a folder: whether an instance runs there and, when it does,
// what its window would show, with the exit code a monitoring script uses.
#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/nomeados.h"
#include "shell/estado_comando.h"
#include "shell/estado_publicado.h"
#include "shell/textos_janela.h"
#include "support/pasta_descartavel.h"
#include "sync/nomes.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// A fixed "now" passed to the query, so ages in the text come from subtraction and not from the
// clock: AtualizadaEm is set 3 s before it, which is why "há 3 s" can be expected word for word.
const TMomento kAgora = TMomento{std::chrono::seconds(1'700'000'200)};

// AtrasoS and Erro are left at their defaults; the "atraso 0 s" in the expected texts rests on
// that.
TEstadoPublicado Publicado(const std::string& aPalavra, long long aPid) {
  TEstadoPublicado p;
  p.Estado.Estado = aPalavra;
  p.Estado.Papel = "C";
  p.Estado.Detalhe = "detalhe de " + aPalavra;
  p.Estado.CriadaEm = kAgora - 1h;
  p.Estado.AtualizadaEm = kAgora - 3s;
  p.Estado.Tabelas = 85;
  p.Estado.Linhas = 1000;
  p.Estado.Bytes = 2 * 1048576;
  p.Pid = aPid;
  p.Versao = "0.1.0.0";
  return p;
}

// ASSERT_TRUE needs a function that returns void, and a failure leaves only this helper: the
// calling test goes on.
void Gravar(const std::string& aPasta, const TEstadoPublicado& aEstado) {
  std::string erro;
  ASSERT_TRUE(GravarEstadoPublicado(aPasta, aEstado, erro)) << erro;
}

bool Contem(const std::string& aTexto, const std::string& aPedaco) {
  return aTexto.find(aPedaco) != std::string::npos;
}

TEST(EstadoComando, SemInstancia) {
  teste::TPastaTemporaria t;
  auto r = ConsultarEstado(t.Caminho(), kAgora);
  EXPECT_EQ(r.Codigo, kEstadoParado);
  EXPECT_EQ(r.Texto, "Corvane em " + t.Caminho() + ": não está rodando\n");

  // The file of an instance that died tells its last state, nothing more.
  Gravar(t.Caminho(), Publicado("em dia", ::getpid()));
  // The pid in the file is this test's own, a living process, yet the answer stays "parado":
  // nobody holds the folder's mutex, and a live pid alone does not count as an instance.
  r = ConsultarEstado(t.Caminho(), kAgora);
  EXPECT_EQ(r.Codigo, kEstadoParado);
  EXPECT_EQ(r.Texto, "Corvane em " + t.Caminho() +
                         ": não está rodando\nÚltimo estado publicado: em dia · atraso 0 s · 85 "
                         "tabelas\n");
}

TEST(EstadoComando, InstanciaSemEstadoAinda) {
  teste::TPastaTemporaria t;
  // Holding the folder's mutex is what makes the query see an instance, so it must stay in scope
  // until the last query.
  plataforma::TMutexNomeado mutex(NomeDoMutex(t.Caminho()));
  ASSERT_TRUE(mutex.Tomado());
  auto r = ConsultarEstado(t.Caminho(), kAgora);
  EXPECT_EQ(r.Codigo, kEstadoOutro);
  EXPECT_EQ(r.Texto, "Corvane em " + t.Caminho() + ": rodando, ainda sem estado publicado\n");
  // A file left by an earlier process is not this instance's.
  Gravar(t.Caminho(), Publicado("em dia", 2'147'483'000));
  // The pid written, 2147483000, is above the highest one Linux gives out (4194304), so it cannot
  // match a live process. The word "em dia" in that file must not lead to kEstadoEmDia.
  r = ConsultarEstado(t.Caminho(), kAgora);
  EXPECT_EQ(r.Codigo, kEstadoOutro);
  EXPECT_TRUE(Contem(r.Texto, "ainda sem estado publicado")) << r.Texto;
}

TEST(EstadoComando, CadaEstadoComOsTextosDaJanela) {
  teste::TPastaTemporaria t;
  plataforma::TMutexNomeado mutex(NomeDoMutex(t.Caminho()));
  ASSERT_TRUE(mutex.Tomado());
  const std::pair<const char*, int> casos[] = {
      {"em dia", kEstadoEmDia},       {"com erro", kEstadoOutro}, {"sem servidor", kEstadoOutro},
      {"modo local", kEstadoOutro},   {"montando", kEstadoOutro}, {"aguardando", kEstadoOutro},
      {"iniciando", kEstadoOutro},    {"sem papel", kEstadoOutro}};
  for (auto [palavra, codigo] : casos) {
    // The file's pid and the mutex holder are both this process, so the file is accepted as the
    // running instance's.
    auto p = Publicado(palavra, ::getpid());
    p.Estado.Erro = std::string(palavra) == "com erro" ? "a conexão caiu" : "";
    Gravar(t.Caminho(), p);
    auto r = ConsultarEstado(t.Caminho(), kAgora);
    EXPECT_EQ(r.Codigo, codigo) << palavra;
    // Same state and same instant as the query, so a new wording in TextosDaJanela needs no change
    // in the loop.
    TTextosJanela j = TextosDaJanela(p.Estado, kAgora);
    EXPECT_TRUE(Contem(r.Texto, "Corvane em " + t.Caminho() + ": rodando (pid " +
                                    std::to_string(::getpid()) + ", versão 0.1.0.0)\n"))
        << r.Texto;
    for (const auto& linha : {j.Estado, j.Detalhe, j.Copia, j.Atualizada})
      if (!linha.empty()) EXPECT_TRUE(Contem(r.Texto, linha + "\n")) << palavra << "\n" << r.Texto;
    EXPECT_EQ(Contem(r.Texto, "Erro: a conexão caiu\n"), std::string(palavra) == "com erro")
        << r.Texto;
  }
  // Reads the file of the loop's last case, "sem papel". The literal text is needed because the
  // loop only compares two outputs with each other and would accept a mistake common to both.
  EXPECT_TRUE(Contem(ConsultarEstado(t.Caminho(), kAgora).Texto,
                     "Conferida com o servidor há 3 s   ·   atraso de 0 s"));
}

}  // namespace
}  // namespace corvane
