// The real loop against the demo store on a disposable server: a cash
// register without a copy builds one and keeps it current; the window's
// request builds it again; the engine goes down with the thread.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <mutex>
#include <tuple>

#include "engine/motor_particular.h"
#include "fb/conexao.h"
#include "loja/loja.h"
#include "fb/comando.h"
#include "platform/ini.h"
#include "platform/processos.h"
#include "support/ambiente_fb.h"
#include "support/porta_livre.h"
#include "sync/corvane.h"
#include "sync/corvane_teste.h"
#include "sync/porta_muda.h"

namespace corvane::teste {
namespace {

using namespace std::chrono_literals;

const char* const kNoId = "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";

// The worker's steps called from the test on a copy left by the loop.
class TCorvaneSemThread : public TCorvane {
 public:
  TCorvaneSemThread(const std::string& aPastaCopia, int aPorta, const std::string& aParametros)
      : TCorvane(aPastaCopia, aPorta, aParametros, "CAIXA01", kNoId, "1.2.3.4") {
    FCopia.Motor = std::make_unique<TMotorParticular>(FIdentidade.PastaCopia + "Motor", aPorta);
  }
  ~TCorvaneSemThread() override { FecharTudo(); }
  void Garantir() { GarantirMotor(); }
  void AbrirACopia() { AbrirCopia(ArquivoCopia()); }
  void Fechar() { FecharCopia(); }
  void Livre() { FModoLocal.MarcarLivre(AmbienteModoLocal()); }
};

TEST(CicloNaLoja, CaixaMontaSegueEmDiaERemontaAPedido) {
  TPastaPrograma pasta;
  const int porta = PortaLivre();
  auto banco = ServidorDeTeste().CriarBanco("loja_ciclo");
  {
    fb::TConexao loja;
    loja.Conectar(banco.Parametros());
    loja::TOpcoesLoja opcoes;
    opcoes.Semente = 7;
    loja::CriarLoja(loja, opcoes);
    loja::RegistrarTerminal(loja, {.Nome = "CAIXA01", .Papel = "C"});
  }
  TCorvane t(pasta.Copia(), porta, banco.Parametros().ComoTexto(), "CAIXA01", kNoId, "1.2.3.4");
  t.Start();
  ASSERT_TRUE(EsperarQue([&] { return t.Estado().CriadaEm != TMomento{}; }, 180s))
      << t.Estado().Estado << ": " << t.Estado().Detalhe;
  ASSERT_TRUE(EsperarQue([&] { return t.Estado().AtualizadaEm != TMomento{}; }, 60s))
      << t.Estado().Estado << ": " << t.Estado().Detalhe;
  TEstadoCopia e = t.Estado();
  EXPECT_EQ(e.Estado, "em dia") << e.Detalhe;
  EXPECT_EQ(e.Papel, "C");
  EXPECT_GT(e.Tabelas, 0);
  EXPECT_GT(e.Linhas, 0);
  EXPECT_GT(e.Bytes, 0);
  EXPECT_EQ(e.Erro, "");

  plataforma::TArquivoIni ini(pasta.Copia() + "/copia.ini");
  EXPECT_EQ(ini.Ler("Copia", "ESTADO"), "OK");
  EXPECT_EQ(ini.Ler("Copia", "PAPEL"), "C");
  EXPECT_EQ(ini.Ler("Copia", "NO_ID"), kNoId);
  EXPECT_EQ(ini.Ler("Copia", "PERFIL"), "CAIXA");
  EXPECT_EQ(ini.Ler("Copia", "SERVIDOR"), EnderecoDosParametros(banco.Parametros().ComoTexto()));

  auto linhas = LinhasDoLog();
  EXPECT_EQ(Com(linhas, {"[INFO ]", "| papel do computador |  -> C"}).size(), 1u);
  EXPECT_EQ(Com(linhas, {"[AVISO]", "| copia nova | não há cópia neste computador"}).size(), 1u);
  EXPECT_TRUE(Com(linhas, {"[ERRO ]"}).empty()) << Com(linhas, {"[ERRO ]"})[0];

  // The window asks for a new copy: built in the next cycle.
  TMomento primeira = e.CriadaEm;
  std::this_thread::sleep_for(1100ms);  // a later second for the new copy's date
  t.Refazer();
  ASSERT_TRUE(EsperarQue([&] { return t.Estado().CriadaEm > primeira; }, 180s))
      << t.Estado().Estado << ": " << t.Estado().Detalhe;
  EXPECT_EQ(Com(LinhasDoLog(), {"[AVISO]", "| copia nova | pedido de cópia nova"}).size(), 1u);

  t.Parar();
  t.Esperar();
  EXPECT_TRUE(EsperarQue(
      [&] { return plataforma::ProcessosDoExecutavel(pasta.Copia() + "/Motor/firebird").empty(); },
      20s));

  // The copy's upload queue: free when open and empty; not free, with one
  // warning, when it cannot be counted.
  {
    TCorvaneSemThread w(pasta.Copia(), porta, banco.Parametros().ComoTexto());
    w.Garantir();
    w.Livre();
    w.Livre();
    EXPECT_EQ(w.Estado().LivreEm, TMomento{});
    EXPECT_EQ(Com(LinhasDoLog(), {"[AVISO]", "| copia livre para a versao nova | a copia nao esta aberta"}).size(), 1u);
    w.AbrirACopia();
    auto antes = corvane::Agora();
    w.Livre();
    EXPECT_GE(w.Estado().LivreEm, antes);
  }
  EXPECT_TRUE(EsperarQue(
      [&] { return plataforma::ProcessosDoExecutavel(pasta.Copia() + "/Motor/firebird").empty(); },
      20s));
}

// A worker whose waits after a good cycle are far longer than any test, so
// that only the loop's own follow-up can go on with the log.
class TCorvaneSemEspera : public TCorvane {
 public:
  TCorvaneSemEspera(const std::string& aPastaCopia, int aPorta, const std::string& aParametros)
      : TCorvane(aPastaCopia, aPorta, aParametros, "CAIXA01", kNoId, "1.2.3.4") {
    FLaco.Ritmo.EsperaMs = 600000;
    FLaco.Ritmo.EsperaComMudancasMs = 600000;
  }
  ~TCorvaneSemEspera() override {
    Parar();
    Esperar();
  }
};

TEST(CicloNaLoja, UmAtrasoDeVariosLotesSegueSemEsperarOCiclo) {
  TPastaPrograma pasta;
  auto banco = ServidorDeTeste().CriarBanco("loja_atraso");
  fb::TConexao loja;
  loja.Conectar(banco.Parametros());
  {
    loja::TOpcoesLoja opcoes;
    opcoes.Semente = 7;
    loja::CriarLoja(loja, opcoes);
    loja::TTerminal caixa;
    caixa.Nome = "CAIXA01";
    loja::RegistrarTerminal(loja, caixa);
  }
  TCorvaneSemEspera t(pasta.Copia(), PortaLivre(), banco.Parametros().ComoTexto());
  t.Start();
  ASSERT_TRUE(EsperarQue([&] { return t.Estado().CriadaEm != TMomento{}; }, 180s))
      << t.Estado().Estado << ": " << t.Estado().Detalhe;

  // More than two batches of the log, then one wake-up.
  loja.ExecutarDireto(
      "execute block as declare i integer = 0; begin while (i < 12000) do begin "
      "insert into PESSOA (CODIGO, RAZAO, CLI) values (7000000 + :i, 'cliente ' || :i, 'S'); "
      "i = i + 1; end end");
  std::int64_t fim = 0;
  {
    fb::TComando q(loja, nullptr, "select gen_id(GEN_SYNC_LOG, 0) from rdb$database");
    q.Abrir();
    ASSERT_TRUE(q.Proximo());
    fim = q.Campo(std::size_t{0}).ComoInt64();
  }
  t.Agora();
  auto baixo = [&] {
    plataforma::TArquivoIni ini(pasta.Copia() + "/copia.ini");
    return std::atoll(ini.Ler("Copia", "BAIXO").c_str());
  };
  EXPECT_TRUE(EsperarQue([&] { return baixo() >= fim; }, 120s))
      << "BAIXO " << baixo() << " de " << fim << "; " << t.Estado().Estado << ": " << t.Estado().Detalhe;
  EXPECT_TRUE(Com(LinhasDoLog(), {"[ERRO ]"}).empty());
}


// A worker that notes, after each cycle, whether its download read a full
// batch of the log and whether the sweep or the report moved in it.
class TCorvaneQueAnota : public TCorvane {
 public:
  TCorvaneQueAnota(const std::string& aPastaCopia, int aPorta, const std::string& aParametros, std::uint64_t aTetoMs)
      : TCorvane(aPastaCopia, aPorta, aParametros, "CAIXA01", kNoId, "1.2.3.4") {
    FLaco.Adiamentos.TetoMs = aTetoMs;
    // The armed pass's batch: a backlog of the test's size then takes several
    // cycles, as a far longer one does with the program's batch.
    FLaco.Ritmo.LinhasPorPasso = kLinhasPorLeitura;
  }
  ~TCorvaneQueAnota() override {
    Parar();
    Esperar();
  }
  struct TPasso {
    bool Cheia = false;      // the download read a full batch: the log has more
    bool Conciliou = false;  // the sweep took a slice (or began, or ended)
    bool Relatou = false;
  };
  std::vector<TPasso> Passos() const {
    std::lock_guard<std::mutex> t(FTravaPassos);
    return FPassos;
  }
  std::atomic<std::int64_t> Baixo{0};
  std::atomic<bool> Conciliada{false};

 protected:
  void Ciclo() override {
    const auto conciliacao = std::make_tuple(FConciliacao.Indice, FConciliacao.De, FConciliacao.Chave, FConciliacao.ConciliadaEm);
    const int relatos = FRelatos;
    TCorvane::Ciclo();
    TPasso p{.Cheia = FLaco.DescidaCheia,
             .Conciliou = conciliacao != std::make_tuple(FConciliacao.Indice, FConciliacao.De,
                                                         FConciliacao.Chave, FConciliacao.ConciliadaEm),
             .Relatou = FRelatos != relatos};
    Baixo = FDescida.Baixo;
    Conciliada = FConciliacao.ConciliadaEm != TMomento{};
    std::lock_guard<std::mutex> t(FTravaPassos);
    FPassos.push_back(p);
  }
  void Relatar() override {
    ++FRelatos;
    TCorvane::Relatar();
  }

 private:
  int FRelatos = 0;
  mutable std::mutex FTravaPassos;
  std::vector<TPasso> FPassos;
};

TEST(CicloNaLoja, AoReiniciarComAtrasoADescidaVemAntesDaConciliacaoEDoRelato) {
  TPastaPrograma pasta;
  const int porta = PortaLivre();
  auto banco = ServidorDeTeste().CriarBanco("loja_ordem");
  fb::TConexao loja;
  loja.Conectar(banco.Parametros());
  {
    loja::TOpcoesLoja opcoes;
    opcoes.Semente = 7;
    loja::CriarLoja(loja, opcoes);
    loja::TTerminal caixa;
    caixa.Nome = "CAIXA01";
    loja::RegistrarTerminal(loja, caixa);
  }
  {
    TCorvane t(pasta.Copia(), porta, banco.Parametros().ComoTexto(), "CAIXA01", kNoId, "1.2.3.4");
    t.Start();
    ASSERT_TRUE(EsperarQue([&] { return t.Estado().AtualizadaEm != TMomento{}; }, 180s))
        << t.Estado().Estado << ": " << t.Estado().Detalhe;
    t.Parar();
    t.Esperar();
  }

  // Made while the program was stopped: more than two batches of the log.
  // At the restart the sweep and the report are due at once.
  loja.ExecutarDireto(
      "execute block as declare i integer = 0; begin while (i < 12000) do begin "
      "insert into PESSOA (CODIGO, RAZAO, CLI) values (7100000 + :i, 'cliente ' || :i, 'S'); "
      "i = i + 1; end end");
  const std::int64_t fim = loja::Numero(loja, "select gen_id(GEN_SYNC_LOG, 0) from rdb$database");

  // A bound longer than the test: nothing may take its turn while the log
  // has a backlog.
  TCorvaneQueAnota t(pasta.Copia(), porta, banco.Parametros().ComoTexto(), 600000);
  t.Start();
  ASSERT_TRUE(EsperarQue([&] { return t.Baixo.load() >= fim && t.Conciliada.load(); }, 180s))
      << "BAIXO " << t.Baixo.load() << " de " << fim << "; " << t.Estado().Estado << ": " << t.Estado().Detalhe;
  const auto passos = t.Passos();
  std::size_t cheias = 0;
  bool relatou = false, conciliou = false;
  for (std::size_t i = 0; i < passos.size(); ++i) {
    const auto& p = passos[i];
    if (p.Cheia) {
      ++cheias;
      EXPECT_FALSE(p.Conciliou) << "ciclo " << i << " com o registro atrasado";
      EXPECT_FALSE(p.Relatou) << "ciclo " << i << " com o registro atrasado";
      EXPECT_FALSE(relatou || conciliou) << "ciclo " << i << ": o atraso voltou depois de alcancado";
    }
    relatou = relatou || p.Relatou;
    conciliou = conciliou || p.Conciliou;
  }
  EXPECT_GE(cheias, 2u);
  EXPECT_TRUE(conciliou);
  EXPECT_TRUE(EsperarQue(
      [&] {
        for (const auto& p : t.Passos())
          if (p.Relatou) return true;
        return false;
      },
      60s));
  EXPECT_EQ(loja::Numero(loja, fmt::format("select count(*) from SYNC_COPIA where NO_ID = '{}'", kNoId)), 1);
  EXPECT_TRUE(Com(LinhasDoLog(), {"[ERRO ]"}).empty());
}

}  // namespace
}  // namespace corvane::teste
