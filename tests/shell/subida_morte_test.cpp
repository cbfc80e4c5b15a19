// The built program killed with SIGKILL again and again while it uploads the
// sales its armed copy took without the server, and started again each time:
// at the end every sale is on the server exactly once and every journal
// transaction is marked uploaded.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

#include <fmt/format.h>

#include <random>

#include "connection/sessao_firebird.h"
#include "copy/diario.h"
#include "fb/comando.h"
#include "fb/conexao.h"
#include "loja/loja.h"
#include "loja/simuladores.h"
#include "platform/arquivos.h"
#include "platform/ini.h"
#include "platform/processos.h"
#include "platform/rede.h"
#include "servidor_firebird/servidor_firebird.h"
#include "support/porta_livre.h"
#include "sync/corvane_teste.h"

namespace corvane::teste {
namespace {

using namespace std::chrono_literals;

// Enough sales that the upload, at about a hundred a second, is still going
// when the program is killed for the third time.
constexpr int kVendas = 400;

using loja::Numero;
using loja::Real;

std::vector<std::string> Textos(fb::TConexao& c, const std::string& sql) {
  fb::TComando q(c, nullptr, sql);
  q.Abrir();
  std::vector<std::string> r;
  while (q.Proximo()) r.push_back(q.Campo(std::size_t{0}).ComoTexto());
  std::sort(r.begin(), r.end());
  return r;
}

// The program in its own folder with a Banco.ini, as an installer leaves it.
class TProgramaNaPasta {
 public:
  TProgramaNaPasta(const fb::TParametrosConexao& aLoja, int aPortaMotor)
      : FPasta(plataforma::CriarPastaTemporaria("corvane_morte_")), FPortaMotor(aPortaMotor) {
    loja::EscreverBancoIni(FPasta, aLoja, aPortaMotor);
    auto bytes = plataforma::LerArquivo(CORVANE_EXE);
    if (!bytes) throw std::runtime_error("o programa nao foi construido: " CORVANE_EXE);
    plataforma::GravarArquivoAtomico(Exe(), *bytes);
    ::chmod(Exe().c_str(), 0755);
  }
  ~TProgramaNaPasta() {
    if (FPid) {
      plataforma::Sinalizar(*FPid, SIGTERM);
      EsperarQue(
          [&] {
            plataforma::ColherFilho(*FPid);
            return !plataforma::ProcessoVivo(*FPid);
          },
          30s);
      Matar();
    }
    for (pid_t m : plataforma::ProcessosDoExecutavel(FPasta + "Copia/Motor/firebird"))
      plataforma::Sinalizar(m, SIGKILL);
    plataforma::ApagarPasta(FPasta);
  }
  std::string Exe() const { return FPasta + "corvane"; }
  const std::string& Pasta() const { return FPasta; }
  std::string Copia() const { return FPasta + "Copia/COPIA.FDB"; }

  void Iniciar() {
    plataforma::TOpcoesProcesso o;
    o.Executavel = Exe();
    o.Ambiente = plataforma::AmbienteAtual();
    o.Ambiente.erase("DISPLAY");
    o.Ambiente.erase("WAYLAND_DISPLAY");
    o.PastaDeTrabalho = FPasta;
    std::string erro;
    FPid = plataforma::IniciarProcesso(o, erro);
    if (!FPid) throw std::runtime_error("o programa nao iniciou: " + erro);
  }
  // SIGKILL, then waits for the end; the private engine is left as the
  // killed program left it.
  void Matar() {
    if (!FPid) return;
    plataforma::Sinalizar(*FPid, SIGKILL);
    EsperarQue(
        [&] {
          plataforma::ColherFilho(*FPid);
          return !plataforma::ProcessoVivo(*FPid);
        },
        30s);
    FPid.reset();
  }
  // A connection to the copy, as the point of sale makes it.
  std::unique_ptr<fb::TConexao> ConectarCopia() {
    auto c = std::make_unique<fb::TConexao>();
    c->Conectar(ParametrosDaCopia(Copia(), FPortaMotor, FPasta));
    return c;
  }

 private:
  std::string FPasta;
  int FPortaMotor;
  std::optional<pid_t> FPid;
};

TEST(SubidaComMortes, NenhumaVendaFaltaNemSobeDuasVezes) {
  ferramentas::TServidorFirebird servidor;
  servidor.Iniciar();
  auto banco = servidor.CriarBanco("loja_morte");
  const std::string computador = plataforma::NomeDoComputador();
  {
    fb::TConexao loja;
    loja.Conectar(banco.Parametros());
    loja::TOpcoesLoja opcoes;
    opcoes.Semente = 11;
    loja::CriarLoja(loja, opcoes);
    loja::TTerminal caixa;
    caixa.Nome = computador;
    loja::RegistrarTerminal(loja, caixa);
  }
  TProgramaNaPasta programa(banco.Parametros(), PortaLivre());
  programa.Iniciar();
  ASSERT_TRUE(EsperarQue(
      [&] { return plataforma::TArquivoIni(programa.Pasta() + "Copia/copia.ini").Ler("Copia", "ESTADO") == "OK"; },
      240s))
      << "a copia nao foi montada";

  // The server goes away; the point of sale asks for local mode and sells.
  std::int64_t acima = 0;
  double estoqueAntes = 0;
  {
    fb::TConexao serv;
    serv.Conectar(banco.Parametros());
    acima = Numero(serv, "select coalesce(max(CODIGO), 0) from VENDAS_MASTER");
    estoqueAntes = Real(serv, "select sum(QTD_ATUAL) from PRODUTO where CODIGO between 1 and 50");
  }
  servidor.Parar();
  double totalVendido = 0, quantidadeVendida = 0;
  {
    auto copia = programa.ConectarCopia();
    loja::TPdv pdv(*copia, computador);
    pdv.PedirLocal();
    ASSERT_TRUE(pdv.EsperarLocal(120s)) << "a copia nao foi armada";
    for (int i = 0; i < kVendas; ++i) {
      const auto pedido = loja::VendaTipica(i);
      for (const auto& item : pedido.Itens) quantidadeVendida += item.Quantidade;
      totalVendido += pdv.Vender(pedido).Total;
    }
    ASSERT_EQ(PorSubir(*copia), kVendas);
  }

  // The server is back: the program is killed at random points of the upload.
  servidor.Iniciar();
  std::random_device fonte;
  const unsigned semente = fonte();
  SCOPED_TRACE(fmt::format("semente {}", semente));
  std::mt19937 sorte(semente);
  const int mortes = std::uniform_int_distribution<int>(5, 10)(sorte);
  fb::TConexao serv;
  serv.Conectar(banco.Parametros());
  auto subidas = [&] { return Numero(serv, "select count(*) from SYNC_SUBIDA"); };
  int feitas = 0;
  for (; feitas < mortes; ++feitas) {
    const auto antes = subidas();
    if (antes >= kVendas) break;
    // Killed only once it has been seen uploading, at a random moment after.
    if (!EsperarQue([&] { return subidas() > antes; }, 120s)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 300)(sorte)));
    programa.Matar();
    programa.Iniciar();
  }
  RecordProperty("mortes", feitas);
  EXPECT_GE(feitas, 3) << "the upload ended before the program could be killed often";

  // Then it finishes on its own.
  auto pendentes = [&] {
    try {
      auto copia = programa.ConectarCopia();
      return Numero(*copia, "select count(*) from SYNC_LOCAL_TX where ESTADO <> 'S'");
    } catch (const std::exception&) {
      return std::int64_t{-1};
    }
  };
  ASSERT_TRUE(EsperarQue([&] { return pendentes() == 0; }, 300s))
      << pendentes() << " transacoes por subir; " << LogDoPrograma(programa.Pasta()).back();

  auto copia = programa.ConectarCopia();
  const auto uuidsCopia = Textos(*copia, "select trim(UUID) from SYNC_LOCAL_TX");
  EXPECT_EQ(uuidsCopia.size(), static_cast<std::size_t>(kVendas));
  EXPECT_EQ(Numero(*copia, "select count(*) from SYNC_LOCAL_TX where ESTADO = 'S'"), kVendas);
  // Every journal transaction once in SYNC_SUBIDA, nothing else there.
  EXPECT_EQ(Textos(serv, "select trim(UUID) from SYNC_SUBIDA"), uuidsCopia);

  const std::string vendas = fmt::format(
      "select CODIGO from VENDAS_MASTER where upper(trim(COMPUTADOR)) = upper('{}') and CODIGO > {}", computador, acima);
  EXPECT_EQ(Numero(serv, "select count(*) from (" + vendas + ")"), kVendas);
  EXPECT_NEAR(Real(serv, "select sum(TOTAL) from VENDAS_MASTER where CODIGO in (" + vendas + ")"), totalVendido,
              0.005);
  EXPECT_EQ(Numero(serv, "select count(*) from VENDAS_DETALHE where FKVENDA in (" + vendas + ")"), 5 * kVendas);
  EXPECT_EQ(Numero(serv, "select count(*) from VENDAS_FPG where VENDAS_MASTER in (" + vendas + ")"), 2 * kVendas);
  EXPECT_EQ(Numero(serv, "select count(*) from CRECEBER where FK_VENDA in (" + vendas + ")"), kVendas / 4);
  // Each sale's map entry points at one of those sales, none twice.
  EXPECT_EQ(Numero(serv, "select count(distinct CODIGO_SERVIDOR) from SYNC_SUBIDA_MAPA where TABELA = "
                         "'VENDAS_MASTER' and CODIGO_SERVIDOR in (" + vendas + ")"),
            kVendas);
  // The stock moves were applied once.
  EXPECT_NEAR(Real(serv, "select sum(QTD_ATUAL) from PRODUTO where CODIGO between 1 and 50"),
              estoqueAntes - quantidadeVendida, 0.001);
}

}  // namespace
}  // namespace corvane::teste
