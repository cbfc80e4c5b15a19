// Two cash registers sell through an outage, each the built program under
// its own computer name: some of their transactions park, the manager
// discards one and forces another, one program is killed while it uploads,
// one copy is rebuilt afterwards. "corvane --vendas" on each computer then
// accounts for every transaction, and names one whose record a person
// removed from the server.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <set>

#include "connection/sessao_firebird.h"
#include "fb/comando.h"
#include "fb/conexao.h"
#include "loja/computador.h"
#include "loja/loja.h"
#include "loja/simuladores.h"
#include "platform/arquivos.h"
#include "platform/ini.h"
#include "platform/processos.h"
#include "servidor_firebird/servidor_firebird.h"
#include "support/porta_livre.h"
#include "sync/corvane_teste.h"

namespace corvane::teste {
namespace {

using namespace std::chrono_literals;

constexpr int kVendasA = 6;
// Enough that the upload is still going when it is first seen.
constexpr int kVendasB = 200;

using loja::Numero;

std::vector<std::string> Textos(fb::TConexao& c, const std::string& sql) {
  fb::TComando q(c, nullptr, sql);
  q.Abrir();
  std::vector<std::string> r;
  while (q.Proximo()) r.push_back(q.Campo(std::size_t{0}).ComoTexto());
  return r;
}

std::string Texto(fb::TConexao& c, const std::string& sql) {
  auto t = Textos(c, sql);
  return t.empty() ? std::string() : t.front();
}

// A store computer: the built program in its own folder, run under the
// computer's own name (a UTS namespace of its own, as root).
class TComputador {
 public:
  TComputador(std::string aNome, const fb::TParametrosConexao& aLoja)
      : FNome(std::move(aNome)),
        FPasta(plataforma::CriarPastaTemporaria("corvane_vendas_")),
        FPorta(PortaLivre()) {
    loja::EscreverBancoIni(FPasta, aLoja, FPorta);
    auto bytes = plataforma::LerArquivo(CORVANE_EXE);
    if (!bytes) throw std::runtime_error("o programa nao foi construido: " CORVANE_EXE);
    plataforma::GravarArquivoAtomico(Exe(), *bytes);
    ::chmod(Exe().c_str(), 0755);
  }
  ~TComputador() {
    Parar();
    for (pid_t m : plataforma::ProcessosDoExecutavel(FPasta + "Copia/Motor/firebird"))
      plataforma::Sinalizar(m, SIGKILL);
    plataforma::ApagarPasta(FPasta);
  }
  const std::string& Nome() const { return FNome; }
  const std::string& Pasta() const { return FPasta; }
  std::string Exe() const { return FPasta + "corvane"; }

  void Iniciar() {
    std::string erro;
    FPid = loja::IniciarComputador(FNome, Exe(), FPasta, erro);
    if (!FPid) throw std::runtime_error(FNome + ": o corvane nao iniciou: " + erro);
  }
  void Matar() { Sinal(SIGKILL); }
  void Parar() { Sinal(SIGTERM); }

  std::string Ini(const std::string& aSecao, const std::string& aChave) const {
    return plataforma::TArquivoIni(FPasta + "Copia/copia.ini").Ler(aSecao, aChave);
  }
  std::unique_ptr<fb::TConexao> ConectarCopia(bool aMotor = false) {
    auto c = std::make_unique<fb::TConexao>();
    c->LimiteDeChamada(20s);
    c->Conectar(ParametrosDaCopia(FPasta + "Copia/COPIA.FDB", FPorta, FPasta));
    if (aMotor)
      ValorUnico(*c, nullptr, "select rdb$set_context('USER_SESSION', 'SYNC_MOTOR', '1') from rdb$database");
    return c;
  }
  // Transactions of the copy not settled; -1 while it cannot be read.
  std::int64_t NaoResolvidas() {
    try {
      auto c = ConectarCopia();
      return Numero(*c, "select count(*) from SYNC_LOCAL_TX where ESTADO <> 'S'");
    } catch (const std::exception&) {
      return -1;
    }
  }

  // "corvane --vendas" on the folder.
  plataforma::TResultadoProcesso Vendas() const {
    plataforma::TOpcoesProcesso o;
    o.Executavel = Exe();
    o.Argumentos = {"--vendas", FPasta};
    o.Ambiente = plataforma::AmbienteAtual();
    o.Limite = 60s;
    return plataforma::RodarProcesso(o);
  }
  std::string Log() const {
    std::string r;
    auto l = LogDoPrograma(FPasta);
    for (std::size_t i = l.size() > 15 ? l.size() - 15 : 0; i < l.size(); ++i) r += "    " + l[i] + "\n";
    return r;
  }

 private:
  void Sinal(int aSinal) {
    if (!FPid) return;
    plataforma::Sinalizar(*FPid, aSinal);
    EsperarQue(
        [&] {
          plataforma::ColherFilho(*FPid);
          return !plataforma::ProcessoVivo(*FPid);
        },
        40s);
    if (plataforma::ProcessoVivo(*FPid)) {
      plataforma::Sinalizar(*FPid, SIGKILL);
      EsperarQue(
          [&] {
            plataforma::ColherFilho(*FPid);
            return !plataforma::ProcessoVivo(*FPid);
          },
          20s);
    }
    FPid.reset();
  }
  std::string FNome;
  std::string FPasta;
  int FPorta;
  std::optional<pid_t> FPid;
};

// The last line of the command's output: the summary.
std::string Resumo(const plataforma::TResultadoProcesso& r) {
  std::string s = r.Saida;
  while (!s.empty() && s.back() == '\n') s.pop_back();
  const auto p = s.rfind('\n');
  return p == std::string::npos ? s : s.substr(p + 1);
}

// Waits until "--vendas" gives aCodigo and the summary aResumo (any when
// empty): the ledger follows the copy a cycle later. The last run's result
// either way.
plataforma::TResultadoProcesso VendasAte(const TComputador& aComputador, int aCodigo,
                                         const std::string& aResumo = {}) {
  plataforma::TResultadoProcesso r;
  EsperarQue(
      [&] {
        r = aComputador.Vendas();
        return r.CodigoSaida == aCodigo && (aResumo.empty() || Resumo(r) == aResumo);
      },
      120s);
  return r;
}

TEST(VendasSemServidor, CadaComputadorPrestaContaDeCadaTransacao) {
  if (::geteuid() != 0) GTEST_SKIP() << "cada computador roda no seu namespace UTS: precisa de root";
  ferramentas::TServidorFirebird servidor;
  servidor.Iniciar();
  auto banco = servidor.CriarBanco("loja_vendas");
  {
    fb::TConexao loja;
    loja.Conectar(banco.Parametros());
    loja::TOpcoesLoja opcoes;
    opcoes.Semente = 11;
    loja::CriarLoja(loja, opcoes);
    loja::RegistrarTerminal(loja,
                            {.Nome = "VENDAS1", .Papel = "C", .Serie = "3", .SerieNfe = "", .Empresa = 1});
    loja::RegistrarTerminal(loja,
                            {.Nome = "VENDAS2", .Papel = "C", .Serie = "4", .SerieNfe = "", .Empresa = 1});
  }
  TComputador a("VENDAS1", banco.Parametros());
  TComputador b("VENDAS2", banco.Parametros());
  a.Iniciar();
  b.Iniciar();
  for (auto* c : {&a, &b})
    ASSERT_TRUE(EsperarQue([&] { return c->Ini("Copia", "ESTADO") == "OK"; }, 300s))
        << c->Nome() << ": a copia nao foi montada\n"
        << c->Log();

  // The outage: each point of sale arms its copy and sells.
  servidor.Parar();
  std::vector<std::string> uuidsA, uuidsB;
  std::string copiaA, copiaB;
  for (auto [c, vendas] : {std::pair{&a, kVendasA}, std::pair{&b, kVendasB}}) {
    auto conexao = c->ConectarCopia();
    loja::TPdv pdv(*conexao, c->Nome());
    pdv.PedirLocal();
    ASSERT_TRUE(pdv.EsperarLocal(120s)) << c->Nome() << ": a copia nao foi armada\n" << c->Log();
    for (int i = 0; i < vendas; ++i) pdv.Vender(loja::VendaTipica(i));
  }
  {
    auto ca = a.ConectarCopia(true);
    copiaA = Texto(*ca, "select trim(COPIA) from SYNC_LOCAL_ESTADO where ID = 1");
    uuidsA = Textos(*ca, "select trim(UUID) from SYNC_LOCAL_TX order by SEQ");
    // Two of register A's sales cannot go up by themselves.
    ca->ExecutarDireto(
        "update SYNC_LOCAL_TX set ESTADO = 'C', ERRO = 'o cliente mudou no servidor (teste)' where ID in "
        "(select "
        "first 2 ID from SYNC_LOCAL_TX order by SEQ desc)");
    auto cb = b.ConectarCopia();
    copiaB = Texto(*cb, "select trim(COPIA) from SYNC_LOCAL_ESTADO where ID = 1");
    uuidsB = Textos(*cb, "select trim(UUID) from SYNC_LOCAL_TX order by SEQ");
  }
  ASSERT_EQ(uuidsA.size(), static_cast<std::size_t>(kVendasA));
  ASSERT_EQ(uuidsB.size(), static_cast<std::size_t>(kVendasB));

  // While the server is away the ledger already knows every sale; nothing
  // is up, so there is nothing to ask the server.
  const std::string resumoFora =
      "6 transações: 0 no servidor, 4 esperando, 2 estacionadas, 0 descartadas pelo gerente; nenhuma a "
      "conferir "
      "no servidor";
  auto fora = VendasAte(a, 1, resumoFora);
  EXPECT_EQ(fora.CodigoSaida, 1) << fora.Saida << fora.Erros;
  EXPECT_EQ(Resumo(fora), resumoFora) << fora.Saida << a.Log();
  EXPECT_NE(fora.Saida.find("    motivo: o cliente mudou no servidor (teste)"), std::string::npos)
      << fora.Saida;

  // The server is back; register B is killed once it is seen uploading.
  servidor.Iniciar();
  fb::TConexao serv;
  serv.Conectar(banco.Parametros());
  auto subidasB = [&] {
    return Numero(serv, "select count(*) from SYNC_SUBIDA where COPIA = '" + copiaB + "'");
  };
  ASSERT_TRUE(EsperarQue([&] { return subidasB() > 0; }, 180s)) << b.Log();
  b.Matar();
  const auto antesDaMorte = subidasB();
  RecordProperty("subidas_de_B_antes_da_morte", static_cast<int>(antesDaMorte));
  EXPECT_LT(antesDaMorte, kVendasB) << "B had finished its upload before it was killed";
  b.Iniciar();

  // The manager discards one parked transaction and forces the other.
  loja::TGerente gerente(serv);
  std::vector<loja::TPendencia> pendencias;
  ASSERT_TRUE(EsperarQue(
      [&] {
        pendencias.clear();
        for (const auto& p : gerente.Listar())
          if (p.Tipo == "E") pendencias.push_back(p);
        return pendencias.size() == 2;
      },
      180s))
      << a.Log();
  ASSERT_TRUE(gerente.Resolver(pendencias[0].Codigo, false));
  ASSERT_TRUE(gerente.Resolver(pendencias[1].Codigo, true));
  const std::string descartada = pendencias[0].Uuid, forcada = pendencias[1].Uuid;

  for (auto* c : {&a, &b})
    ASSERT_TRUE(EsperarQue([&] { return c->NaoResolvidas() == 0; }, 300s)) << c->Nome() << "\n" << c->Log();

  // Register A gives its copy back: it is rebuilt, and its journal is gone.
  {
    auto conexao = a.ConectarCopia();
    loja::TPdv(*conexao, a.Nome()).Devolver();
  }
  ASSERT_TRUE(EsperarQue(
      [&] {
        try {
          auto c = a.ConectarCopia();
          const std::string agora = Texto(*c, "select trim(COPIA) from SYNC_LOCAL_ESTADO where ID = 1");
          return !agora.empty() && agora != copiaA && a.Ini("Copia", "ESTADO") == "OK";
        } catch (const std::exception&) {
          return false;
        }
      },
      300s))
      << a.Log();
  {
    auto c = a.ConectarCopia();
    EXPECT_EQ(Numero(*c, "select count(*) from SYNC_LOCAL_TX"), 0);
  }

  // Every transaction of each computer, accounted for.
  const std::string resumoA =
      "6 transações: 5 no servidor, 0 esperando, 0 estacionadas, 1 descartada pelo gerente; nenhuma sem "
      "rastro";
  auto ra = VendasAte(a, 0, resumoA);
  ASSERT_EQ(ra.CodigoSaida, 0) << ra.Saida << ra.Erros << a.Log();
  EXPECT_EQ(Resumo(ra), resumoA) << ra.Saida;
  for (const auto& u : uuidsA) EXPECT_NE(ra.Saida.find(u), std::string::npos) << u << "\n" << ra.Saida;
  EXPECT_NE(ra.Saida.find(descartada + "  descartada pelo gerente"), std::string::npos) << ra.Saida;
  EXPECT_NE(ra.Saida.find("descartada por gerente_simulador em "), std::string::npos) << ra.Saida;
  EXPECT_NE(ra.Saida.find(forcada + "  no servidor (forçada pelo gerente)"), std::string::npos) << ra.Saida;
  EXPECT_NE(ra.Saida.find("forçada por gerente_simulador em "), std::string::npos) << ra.Saida;

  const std::string resumoB = fmt::format(
      "{} transações: {} no servidor, 0 esperando, 0 estacionadas, 0 descartadas pelo gerente; nenhuma sem "
      "rastro",
      kVendasB, kVendasB);
  auto rb = VendasAte(b, 0, resumoB);
  ASSERT_EQ(rb.CodigoSaida, 0) << rb.Saida << rb.Erros << b.Log();
  EXPECT_EQ(Resumo(rb), resumoB) << rb.Saida;
  for (const auto& u : uuidsB) EXPECT_NE(rb.Saida.find(u), std::string::npos) << u;
  // The codes the server gave are in the ledger.
  const std::string local = Texto(serv,
                                  "select first 1 CODIGO_LOCAL from SYNC_SUBIDA_MAPA where TABELA = "
                                  "'VENDAS_MASTER' and UUID = '" +
                                      uuidsB.front() + "'");
  ASSERT_FALSE(local.empty());
  const std::string venda =
      local + " → " +
      Texto(
          serv,
          "select CODIGO_SERVIDOR from SYNC_SUBIDA_MAPA where TABELA = 'VENDAS_MASTER' and CODIGO_LOCAL = " +
              local + " and UUID = '" + uuidsB.front() + "'");
  EXPECT_NE(rb.Saida.find("VENDAS_MASTER " + venda), std::string::npos) << venda << "\n"
                                                                        << rb.Saida.substr(0, 2000);

  // A record removed by hand from the server is named.
  const std::string sumida = uuidsB[kVendasB / 2];
  serv.ExecutarDireto("delete from SYNC_SUBIDA where UUID = '" + sumida + "'");
  auto sem = b.Vendas();
  EXPECT_EQ(sem.CodigoSaida, 4) << sem.Saida;
  EXPECT_NE(sem.Saida.find("SEM RASTRO NO SERVIDOR: transação " + sumida + " não está em SYNC_SUBIDA"),
            std::string::npos)
      << sem.Saida;
  EXPECT_NE(Resumo(sem).find("; 1 sem rastro no servidor"), std::string::npos) << Resumo(sem);

  // With the server gone the ledger is still shown, and says it could not ask.
  serv.Desconectar();
  servidor.Parar();
  auto semServidor = a.Vendas();
  EXPECT_EQ(semServidor.CodigoSaida, 3) << semServidor.Saida;
  EXPECT_NE(Resumo(semServidor).find("6 transações: 5 no servidor"), std::string::npos) << semServidor.Saida;
  EXPECT_NE(Resumo(semServidor).find("o servidor não pôde ser consultado"), std::string::npos)
      << semServidor.Saida;
}

}  // namespace
}  // namespace corvane::teste
