// Getting ready for a time without the server, against the demo store: the
// fiscal series a cash register owns, the lots reserved for it, the blocks
// of codes of back-office computers reserving at once, and the lots bound
// to a computer while its sales wait.
//
// Each computer is a worker object with its own name and identity, given
// through the constructor exactly as the program passes what it read from
// the machine; the steps run on the test's threads with the worker's own
// connections to the server and to a copy of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connection/sessao_firebird.h"
#include "copy/catalogo.h"
#include "copy/armar.h"
#include "copy/diario.h"
#include "copy/politica.h"
#include "fb/comando.h"
#include "fb/conexao.h"
#include "fb/transacao.h"
#include "loja/loja.h"
#include "platform/arquivos.h"
#include "loja/simuladores.h"
#include "support/ambiente_fb.h"
#include "support/diario_na_copia.h"
#include "support/consultas.h"
#include "support/texto.h"
#include "sync/corvane.h"
#include "sync/corvane_teste.h"
#include "sync/folga.h"
#include "upload/subida_local.h"

namespace corvane::teste {
namespace {

using V = std::vector<std::string>;

std::int64_t Num(fb::TConexao& aConexao, const std::string& aSql) { return std::stoll(PrimeiroValorDe(aConexao, aSql)); }
void Rodar(fb::TConexao& aConexao, const std::string& aSql) { aConexao.ExecutarDireto(aSql); }

V Linhas(fb::TConexao& aConexao, const std::string& aSql) {
  V r;
  fb::TComando q(aConexao, nullptr, aSql);
  q.Abrir();
  while (q.Proximo()) {
    std::string l;
    for (std::size_t i = 0; i < q.Linha().size(); ++i)
      l += (i ? "|" : "") + (q.Campo(i).EhNulo() ? std::string("<null>") : Aparar(q.Campo(i).ComoTexto()));
    r.push_back(l);
  }
  return r;
}

std::size_t NoLog(const V& aPedacos) { return Com(LinhasDoLog(), aPedacos).size(); }

// A store database on the test server.
struct TLoja {
  ferramentas::TBancoTemporario Banco;
  fb::TConexao Olhar;
  explicit TLoja(const std::string& aNome, bool aComDados = false) : Banco(BancoDeTeste(aNome)) {
    Olhar.Conectar(Banco.Parametros());
    loja::TOpcoesLoja opcoes;
    opcoes.ComDados = aComDados;
    loja::CriarLoja(Olhar, opcoes);
  }
};

// A copy as the build leaves it: the store's data, its triggers switched
// off, the journal installed under the profile in force.
struct TCopia {
  TLoja Loja;
  explicit TCopia(const std::string& aNome, bool aComDados = false) : Loja(aNome, aComDados) {
    teste::InstalarDiarioNaLoja(Loja.Olhar);
  }
  fb::TConexao& Motor() { return Loja.Olhar; }
};

// One store computer: the worker's reservation steps on its own connections.
class TComputador : public TCorvane {
 public:
  TComputador(const TPastaPrograma& aPasta, const std::string& aNome, const std::string& aNoId)
      : TCorvane(aPasta.Copia() + "_" + aNome, 0, "", aNome, aNoId, "1.0.0") {}

  void Ligar(const TLoja& aServidor, const TLoja* aCopia) {
    FServidor.Conexao = NovaConexao([this] { ServidorPerdido(); });
    FServidor.Conexao->Conectar(aServidor.Banco.Parametros());
    FServidor.Leitura = NovaLeitura(*FServidor.Conexao);
    if (aCopia == nullptr) return;
    FCopia.Conexao = std::make_unique<fb::TConexao>();
    FCopia.Conexao->Conectar(aCopia->Banco.Parametros());
    ValorUnico(*FCopia.Conexao, nullptr,
               "select rdb$set_context('USER_SESSION', 'SYNC_MOTOR', '1') from rdb$database");
  }
  ~TComputador() override {
    FModoLocal.LiberarSubida();
    FServidor.Leitura.reset();
  }

  void Papel(const std::string& aPapel) { FLaco.Papel = aPapel; }
  void Armada(bool aArmada) { FModoLocal.Estado.EmModoLocal = aArmada; }
  // Each call runs the step now, as when its timer has passed.
  void Dono(bool aArmada = false) {
    FReservas.Estado.ProximoDono = {};
    AcertarDonoSerie(FLaco.Papel, aArmada);
  }
  void Lotes() {
    FReservas.Estado.ProximoLote = {};
    ReservarLotes();
  }
  void Codigos() {
    FReservas.Estado.ProximaReserva = {};
    ReservarCodigos();
  }
  void Prender() { PrenderCaixa(); }
  void PrenderJa() {
    FReservas.Estado.ProximoPreso = {};
    PrenderCaixa();
  }
  const TEstadoReservas& Reservas() const { return FReservas.Estado; }
  // The headroom measured now, as the status publishes it.
  TEstadoCopia Medir() {
    FFolga.Estado.Proxima = {};
    MedirFolga();
    Publicar(kEmDia, "");
    return Estado();
  }
  std::string ArquivoDaFolga() const { return ArquivoFolga(); }
  fb::TConexao& Copia() { return *FCopia.Conexao; }
  fb::TConexao& Servidor() { return *FServidor.Conexao; }
};

const char* const kNo = "{5E1E5E1E-0000-4000-8000-000000000001}";
const char* const kOutroNo = "{5E1E5E1E-0000-4000-8000-000000000002}";

void InscreverNoServidor(fb::TConexao& aServ, const std::string& aNoId, const std::string& aComputador) {
  Rodar(aServ, "insert into SYNC_NO (NO_ID, COMPUTADOR) values ('" + aNoId + "', '" + aComputador + "')");
}

// ---- series ownership -------------------------------------------------------

struct TCasoSerie {
  const char* Nome;
  loja::TTerminal Terminal;
  V Preparo;              // run on the server before the step
  V Donos;                // SYNC_SERIE_DONO rows of this computer: "model|series"
  const char* Texto;      // the line logged, "" for none
  const char* Nivel;      // "[AVISO]" or "[INFO ]"
};

class DonoDaSerie : public ::testing::TestWithParam<TCasoSerie> {};

TEST_P(DonoDaSerie, DaALinhaOuONaoEmiteUmaVez) {
  const TCasoSerie& c = GetParam();
  TPastaPrograma pasta;
  TLoja servidor("serie");
  loja::RegistrarTerminal(servidor.Olhar, c.Terminal);
  for (const auto& sql : c.Preparo) Rodar(servidor.Olhar, sql);
  TComputador pdv(pasta, c.Terminal.Nome, kNo);
  pdv.Ligar(servidor, nullptr);
  pdv.Papel("C");
  pdv.Dono();
  pdv.Dono();

  EXPECT_EQ(Linhas(servidor.Olhar, std::string("select MODELO, SERIE from SYNC_SERIE_DONO where NO_ID = '") + kNo +
                                       "' order by MODELO desc"),
            c.Donos);
  EXPECT_EQ(pdv.Reservas().DonoEstado, c.Texto);
  if (*c.Texto) {
    EXPECT_EQ(NoLog({c.Nivel, "| dono da serie |", c.Texto}), 1u) << c.Texto;
  } else {
    EXPECT_EQ(NoLog({"| dono da serie |"}), 0u);
  }
  EXPECT_EQ(NoLog({"[ERRO ]"}), 0u);
}

// The demo store: company 1 issues NF-e in series 1; CAIXA01 has NFC-e
// series 1, CAIXA02 "002" (company 1 through EMPRESA) and NF-e series 900.
INSTANTIATE_TEST_SUITE_P(
    Casos, DonoDaSerie,
    ::testing::Values(
        TCasoSerie{"SemSerie", {.Nome = "PDV9", .Serie = ""}, {}, {}, "", ""},
        TCasoSerie{"EmpresaZero", {.Nome = "PDV9", .Serie = "7", .Empresa = 0}, {}, {}, "", ""},
        TCasoSerie{"NfceComZerosENfeZerada",
                   {.Nome = "PDV9", .Serie = "007", .SerieNfe = "000"},
                   {},
                   {"65|7"},
                   "dono da serie 7 da NFC-e (empresa 1)",
                   "[INFO ]"},
        TCasoSerie{"NfceDeOutroTerminal",
                   {.Nome = "PDV9", .Serie = "2"},
                   {},
                   {},
                   "a serie 2 da NFC-e tambem esta em CAIXA02: sem o servidor este caixa nao emite NFC-e",
                   "[AVISO]"},
        TCasoSerie{"NfceDeTerminalSemEmpresa",
                   {.Nome = "PDV9", .Serie = "8"},
                   {"update VENDAS_TERMINAIS set SERIE = '08', EMPRESA = 0, EMPRESA_ATIVA = 0 where NOME = 'BALCAO'"},
                   {},
                   "a serie 8 da NFC-e tambem esta em BALCAO: sem o servidor este caixa nao emite NFC-e",
                   "[AVISO]"},
        TCasoSerie{"NfceEmitidaHaPouco",
                   {.Nome = "PDV9", .Serie = "8"},
                   {"insert into SYNC_TERMINAL (COMPUTADOR, NFCE_EMPRESA, NFCE_SERIE, NFCE_EM) values ('VELHO', 1, "
                    "'0008', dateadd(-5 day to current_timestamp))"},
                   {},
                   "a serie 8 da NFC-e tambem esta em VELHO: sem o servidor este caixa nao emite NFC-e",
                   "[AVISO]"},
        TCasoSerie{"NfceEmitidaHaMuito",
                   {.Nome = "PDV9", .Serie = "8"},
                   {"insert into SYNC_TERMINAL (COMPUTADOR, NFCE_EMPRESA, NFCE_SERIE, NFCE_EM) values ('VELHO', 1, "
                    "'8', dateadd(-40 day to current_timestamp))"},
                   {"65|8"},
                   "dono da serie 8 da NFC-e (empresa 1)",
                   "[INFO ]"},
        TCasoSerie{"NfceDeOutroComputador",
                   {.Nome = "PDV9", .Serie = "8"},
                   {std::string("insert into SYNC_NO (NO_ID, COMPUTADOR) values ('") + kOutroNo + "', 'PDV8')",
                    std::string("insert into SYNC_SERIE_DONO (FKEMPRESA, MODELO, SERIE, NO_ID) values (1, '65', "
                                "'8', '") + kOutroNo + "')"},
                   {},
                   "a serie 8 da NFC-e e de outro computador ({5E1E5E1E-0000-4000-8000-000000000002}): sem o "
                   "servidor este caixa nao emite NFC-e",
                   "[AVISO]"},
        TCasoSerie{"NfeDaEmpresa",
                   {.Nome = "PDV9", .Serie = "8", .SerieNfe = "01"},
                   {},
                   {"65|8"},
                   "dono da serie 8 da NFC-e (empresa 1); a serie 1 da NF-e e a serie de NF-e da empresa: sem o "
                   "servidor este caixa nao emite NF-e",
                   "[AVISO]"},
        TCasoSerie{"NfeDeOutroTerminal",
                   {.Nome = "PDV9", .Serie = "", .SerieNfe = "900"},
                   {},
                   {},
                   "a serie 900 da NF-e e tambem a do computador CAIXA02: sem o servidor este caixa nao emite NF-e",
                   "[AVISO]"},
        TCasoSerie{"NfeJaComContador",
                   {.Nome = "PDV9", .Serie = "8", .SerieNfe = "31"},
                   {"insert into CONTADOR_FISCAL (FKEMPRESA, MODELO, SERIE, ULTIMO_NUMERO) values (1, '55', '31', 7)"},
                   {"65|8", "55|31"},
                   "dono da serie 8 da NFC-e (empresa 1); dono da serie 31 da NF-e (empresa 1)",
                   "[INFO ]"}),
    [](const auto& aInfo) { return std::string(aInfo.param.Nome); });

TEST(Series, ContadorDaNfeNasceNoMaiorNumeroJaUsado) {
  TPastaPrograma pasta;
  TLoja servidor("contador");
  loja::RegistrarTerminal(servidor.Olhar, {.Nome = "PDV9", .Serie = "", .SerieNfe = "0031"});
  Rodar(servidor.Olhar,
        "insert into NFE_MASTER (CODIGO, FKEMPRESA, MODELO, SERIE, NUMERO) select 900001, 1, '55', '031', 40 from "
        "rdb$database union all select 900002, 1, '55', '31', 42 from rdb$database union all select 900003, 2, "
        "'55', '31', 99 from rdb$database union all select 900004, 1, '55', '32', 77 from rdb$database");
  TComputador pdv(pasta, "PDV9", kNo);
  pdv.Ligar(servidor, nullptr);
  pdv.Papel("C");
  pdv.Dono();
  pdv.Dono();
  EXPECT_EQ(Linhas(servidor.Olhar, "select ULTIMO_NUMERO from CONTADOR_FISCAL where MODELO = '55' and SERIE = '31'"),
            V{"42"});
  EXPECT_EQ(NoLog({"[INFO ]", "| numeracao da serie da NF-e sem servidor |",
                   "serie 31 da empresa 1: a linha do contador nasceu"}),
            1u);

  // A series without any note issued starts at zero.
  loja::RegistrarTerminal(servidor.Olhar, {.Nome = "PDV9", .Serie = "", .SerieNfe = "45"});
  pdv.Dono();
  EXPECT_EQ(Linhas(servidor.Olhar, "select ULTIMO_NUMERO from CONTADOR_FISCAL where MODELO = '55' and SERIE = '45'"),
            V{"0"});
  EXPECT_EQ(Linhas(servidor.Olhar, "select MODELO, SERIE from SYNC_SERIE_DONO"), V{"55|45"});
}

TEST(Series, QuemDeixaDeSerCaixaSoltaAsSeriesMasNaoArmado) {
  TPastaPrograma pasta;
  TLoja servidor("soltar");
  loja::RegistrarTerminal(servidor.Olhar, {.Nome = "PDV9", .Serie = "8", .SerieNfe = "31"});
  TComputador pdv(pasta, "PDV9", kNo);
  pdv.Ligar(servidor, nullptr);
  pdv.Papel("C");
  pdv.Dono();
  const std::string donos = "select MODELO, SERIE from SYNC_SERIE_DONO order by MODELO";
  ASSERT_EQ(Linhas(servidor.Olhar, donos), (V{"55|31", "65|8"}));

  // The series changes: the old one goes, the new one comes, in one step.
  loja::RegistrarTerminal(servidor.Olhar, {.Nome = "PDV9", .Serie = "9", .SerieNfe = "31"});
  pdv.Dono();
  EXPECT_EQ(Linhas(servidor.Olhar, donos), (V{"55|31", "65|9"}));

  // Armed, nothing is given up, whatever the role says.
  pdv.Papel("N");
  pdv.Dono(true);
  EXPECT_EQ(Linhas(servidor.Olhar, donos), (V{"55|31", "65|9"}));

  pdv.Dono(false);
  EXPECT_EQ(Linhas(servidor.Olhar, donos), V{});
  EXPECT_EQ(NoLog({"[INFO ]", "| dono da serie |",
                   "as series deste computador ficaram sem dono (nao e mais caixa sem servidor, ou nao tem serie)"}),
            1u);
  // Nothing left to give up: nothing more is said.
  pdv.Dono(false);
  EXPECT_EQ(pdv.Reservas().DonoEstado, "");
  EXPECT_EQ(NoLog({"ficaram sem dono"}), 1u);
}

TEST(Series, DoisCaixasNaMesmaSerieSoUmEDono) {
  TPastaPrograma pasta;
  TLoja servidor("disputa");
  // The second computer's terminal row carries another series, so only the
  // ownership table can keep it off series 8.
  loja::RegistrarTerminal(servidor.Olhar, {.Nome = "PDV9", .Serie = "8"});
  TComputador a(pasta, "PDV9", kNo), b(pasta, "PDV8", kOutroNo);
  a.Ligar(servidor, nullptr);
  b.Ligar(servidor, nullptr);
  a.Papel("C");
  b.Papel("C");
  a.Dono();
  Rodar(servidor.Olhar, "update VENDAS_TERMINAIS set NOME = 'PDV8' where NOME = 'PDV9'");
  b.Dono();
  EXPECT_EQ(Linhas(servidor.Olhar, "select SERIE, NO_ID from SYNC_SERIE_DONO"), V{std::string("8|") + kNo});
  EXPECT_EQ(b.Reservas().DonoEstado,
            std::string("a serie 8 da NFC-e e de outro computador (") + kNo +
                "): sem o servidor este caixa nao emite NFC-e");
}

// ---- lots of the cash register -------------------------------------------------

TEST(Lotes, DoisLivresNadaUmLivreCincoNovosArmadoForaDaReservaVaiAoPrimeiro) {
  TPastaPrograma pasta;
  TLoja servidor("lotes");
  TCopia copia("lotes_copia");
  TComputador pdv(pasta, "PDV9", kNo);
  pdv.Ligar(servidor, &copia.Loja);
  pdv.Papel("C");
  const std::string geradorServidor = "select gen_id(GEN_LOTE_CAIXA, 0) from rdb$database";
  // The server has opened far more cash sessions than this copy has seen.
  Rodar(servidor.Olhar, "set generator GEN_LOTE_CAIXA to 1000");
  const std::int64_t antes = Num(servidor.Olhar, geradorServidor);

  GuardarLotes(copia.Motor(), 102, 101);
  ASSERT_EQ(LotesLivres(copia.Motor()), 2);
  pdv.Lotes();
  EXPECT_EQ(Num(servidor.Olhar, geradorServidor), antes);
  EXPECT_EQ(NoLog({"| lotes do caixa sem servidor |"}), 0u);

  // One lot left: five new ones replace it, the copy's generator just below.
  PrimeiroValorDe(copia.Motor(), "select gen_id(GEN_LOTE_CAIXA, 1) from rdb$database");
  ASSERT_EQ(LotesLivres(copia.Motor()), 1);
  pdv.Lotes();
  const std::int64_t v = Num(servidor.Olhar, geradorServidor);
  EXPECT_EQ(v, antes + 5);
  EXPECT_EQ(Linhas(copia.Motor(), "select LOTE from SYNC_LOCAL_LOTE order by LOTE"),
            (V{std::to_string(v - 4), std::to_string(v - 3), std::to_string(v - 2), std::to_string(v - 1),
               std::to_string(v)}));
  EXPECT_EQ(Num(copia.Motor(), "select gen_id(GEN_LOTE_CAIXA, 0) from rdb$database"), v - 5);
  EXPECT_EQ(NoLog({"[INFO ]", "| lotes do caixa sem servidor |",
                   "reservados no servidor: " + std::to_string(v - 4) + " a " + std::to_string(v) +
                       " (a copia tinha 1 livre(s))"}),
            1u);

  // Armed, a generator that left the reserve goes to the first reserved lot.
  GuardarLotes(copia.Motor(), 505, 501);
  Rodar(copia.Motor(), "set generator GEN_LOTE_CAIXA to 450");
  ASSERT_TRUE(LoteForaDaReserva(copia.Motor()));
  pdv.Armada(true);
  pdv.Lotes();
  EXPECT_EQ(Num(copia.Motor(), "select gen_id(GEN_LOTE_CAIXA, 0) from rdb$database"), 500);
  EXPECT_EQ(NoLog({"[AVISO]", "| lotes do caixa sem servidor |",
                   "o gerador do lote da copia estava fora da reserva: vai ao primeiro lote reservado"}),
            1u);
  EXPECT_EQ(Num(servidor.Olhar, geradorServidor), v);

  // Only a cash register reserves lots.
  Rodar(copia.Motor(), "set generator GEN_LOTE_CAIXA to 505");
  pdv.Papel("Q");
  pdv.Lotes();
  EXPECT_EQ(Num(servidor.Olhar, geradorServidor), v);
  EXPECT_EQ(NoLog({"[ERRO ]"}), 0u);
}

// ---- blocks of codes ---------------------------------------------------------

// The back-office profile and catalogue for one test.
struct TPerfilRetaguarda {
  TPerfilRetaguarda() {
    AdotarPolitica(true);
    AdotarCatalogo(true);
  }
  ~TPerfilRetaguarda() {
    AdotarPolitica(false);
    AdotarCatalogo(false);
  }
};

TEST(Codigos, QuatroRetaguardasAoMesmoTempoTemBlocosDisjuntos) {
  TPastaPrograma pasta;
  TPerfilRetaguarda perfil;
  TLoja servidor("codigos");
  Rodar(servidor.Olhar, "insert into MARCA (CODIGO, DESCRICAO) values (1000, 'Marca mil')");
  std::vector<std::unique_ptr<TCopia>> copias;
  std::vector<std::unique_ptr<TComputador>> computadores;
  for (int i = 0; i < 4; ++i) {
    const std::string nome = "RET" + std::to_string(i + 1);
    copias.push_back(std::make_unique<TCopia>("codigos_" + nome));
    computadores.push_back(std::make_unique<TComputador>(
        pasta, nome, "{5E1E5E1E-0000-4000-8000-00000000000" + std::to_string(i + 3) + "}"));
    computadores.back()->Ligar(servidor, &copias.back()->Loja);
    computadores.back()->Papel("Q");
  }
  // One step each: a computer that finds a table locked takes its turn
  // after the other, within the same step.
  const auto semBloco = [](TComputador& c) {
    int n = 0;
    for (const auto& r : Reservaveis)
      n += CodigosLivres(c.Copia(), r.Tabela) < r.Minimo && IndiceCatalogo(r.Tabela) >= 0;
    return n;
  };
  std::vector<std::thread> linhas;
  for (auto& c : computadores)
    linhas.emplace_back([&c] { c->Codigos(); });
  for (auto& l : linhas) l.join();

  struct TBloco {
    std::string Tabela, No;
    std::int64_t Inicio, Fim;
  };
  std::vector<TBloco> blocos;
  {
    fb::TComando q(servidor.Olhar, nullptr, "select TABELA, NO_ID, INICIO, FIM from SYNC_RESERVA order by TABELA, INICIO");
    q.Abrir();
    while (q.Proximo())
      blocos.push_back({Aparar(q.Campo(std::size_t{0}).ComoTexto()), Aparar(q.Campo(std::size_t{1}).ComoTexto()),
                        q.Campo(std::size_t{2}).ComoInt64(), q.Campo(std::size_t{3}).ComoInt64()});
  }
  ASSERT_FALSE(blocos.empty());
  for (std::size_t i = 0; i < blocos.size(); ++i)
    for (std::size_t j = i + 1; j < blocos.size(); ++j)
      if (blocos[i].Tabela == blocos[j].Tabela)
        EXPECT_TRUE(blocos[i].Fim < blocos[j].Inicio || blocos[j].Fim < blocos[i].Inicio)
            << blocos[i].Tabela << ": " << blocos[i].Inicio << "-" << blocos[i].Fim << " e " << blocos[j].Inicio
            << "-" << blocos[j].Fim;
  for (auto& c : computadores) EXPECT_EQ(semBloco(*c), 0);
  EXPECT_EQ(NoLog({"[AVISO]"}), 0u);
  // What each copy keeps is what the server recorded for its computer.
  for (std::size_t i = 0; i < computadores.size(); ++i) {
    const std::string no = "{5E1E5E1E-0000-4000-8000-00000000000" + std::to_string(i + 3) + "}";
    EXPECT_EQ(Linhas(copias[i]->Motor(), "select TABELA, INICIO, FIM from SYNC_LOCAL_RESERVA order by TABELA, INICIO"),
              Linhas(servidor.Olhar, "select TABELA, INICIO, FIM from SYNC_RESERVA where NO_ID = '" + no +
                                         "' order by TABELA, INICIO"));
  }
  // A table numbered without generator: fifty codes free above the greatest.
  const auto marcas = Linhas(servidor.Olhar, "select INICIO, FIM from SYNC_RESERVA where TABELA = 'MARCA' order by INICIO");
  ASSERT_EQ(marcas.size(), 4u);
  EXPECT_EQ(marcas[0], "1051|1070");
  EXPECT_EQ(NoLog({"[INFO ]", "| codigos reservados |", "MARCA: 1051 a 1070 (a copia tinha 0 livre(s))"}), 1u);
}

TEST(Codigos, ServidorSemTabelaDeReservaAvisaUmaVez) {
  TPastaPrograma pasta;
  TPerfilRetaguarda perfil;
  TLoja servidor("sem_reserva");
  Rodar(servidor.Olhar, "drop table SYNC_RESERVA");
  TCopia copia("sem_reserva_copia");
  TComputador ret(pasta, "RET1", kNo);
  ret.Ligar(servidor, &copia.Loja);
  ret.Papel("Q");
  ret.Codigos();
  ret.Codigos();
  EXPECT_EQ(NoLog({"[AVISO]", "| codigos reservados |",
                   "o servidor ainda nao tem a SYNC_RESERVA (a migracao 20261024_01): o Retaguarda remoto nao cria "
                   "cadastro ate ela chegar"}),
            1u);
  EXPECT_EQ(ret.Reservas().ReservaErro, "sem tabela");
  EXPECT_EQ(Num(copia.Motor(), "select count(*) from SYNC_LOCAL_RESERVA"), 0);
}

// ---- the cash register bound to this computer -----------------------------------

TEST(CaixaPreso, LotesComVendaEsperandoFicamPresosESoltamQuandoAFilaZera) {
  TPastaPrograma pasta;
  TLoja servidor("preso", true);
  TCopia copia("preso_copia", true);
  TComputador pdv(pasta, "CAIXA01", kNo);
  pdv.Ligar(servidor, &copia.Loja);
  pdv.Papel("C");
  pdv.Lotes();
  Armar(copia.Motor(), "teste do caixa preso", "");

  // Nothing waits: the computer's old rows go, nothing is said.
  InscreverNoServidor(servidor.Olhar, kNo, "CAIXA01");
  Rodar(servidor.Olhar, std::string("insert into SYNC_CAIXA_LOCAL (LOTE, NO_ID, COMPUTADOR, VENDAS) values (77, '") +
                            kNo + "', 'CAIXA01', 3)");
  pdv.Prender();
  EXPECT_EQ(Num(servidor.Olhar, "select count(*) from SYNC_CAIXA_LOCAL"), 0);
  EXPECT_EQ(NoLog({"| caixa solto |"}), 0u);

  fb::TConexao sessao;
  sessao.Conectar(copia.Loja.Banco.Parametros());
  loja::TPdv caixa(sessao, "CAIXA01");
  const std::int64_t lote = caixa.AbrirCaixa(3);
  caixa.Vender();
  caixa.Vender();
  pdv.Prender();
  EXPECT_EQ(Linhas(servidor.Olhar, "select LOTE, NO_ID, COMPUTADOR, VENDAS from SYNC_CAIXA_LOCAL"),
            V{std::to_string(lote) + "|" + kNo + "|CAIXA01|2"});
  const std::string preso = "lote:vendas feitas sem o servidor " + std::to_string(lote) + ":2 -- so fecha aqui ate subir";
  EXPECT_EQ(NoLog({"[INFO ]", "| caixa preso a este computador |", preso}), 1u);

  // The same lots again within the minute: nothing is sent or said.
  Rodar(servidor.Olhar, "delete from SYNC_CAIXA_LOCAL");
  pdv.Prender();
  EXPECT_EQ(Num(servidor.Olhar, "select count(*) from SYNC_CAIXA_LOCAL"), 0);
  // A new sale changes the text: sent at once.
  caixa.Vender();
  pdv.Prender();
  EXPECT_EQ(Linhas(servidor.Olhar, "select LOTE, VENDAS from SYNC_CAIXA_LOCAL"), V{std::to_string(lote) + "|3"});

  // The sales go up: the lot is released, once.
  TSubidaLocal subida(servidor.Olhar, copia.Motor(), kNo, "CAIXA01");
  std::string detalhe;
  for (int i = 0; i < 20 && subida.SubirUma(detalhe) != dsNada; ++i) {
  }
  // Whatever was parked, the manager discards.
  for (const auto& uuid : Linhas(copia.Motor(), "select UUID from SYNC_LOCAL_TX where ESTADO = 'C'"))
    ResolverTransacao(copia.Motor(), uuid, "D");
  ASSERT_EQ(PorSubir(copia.Motor()), 0);
  pdv.Prender();
  pdv.PrenderJa();
  EXPECT_EQ(Num(servidor.Olhar, "select count(*) from SYNC_CAIXA_LOCAL"), 0);
  EXPECT_EQ(NoLog({"[INFO ]", "| caixa solto |", "a fila zerou: o caixa volta a fechar em qualquer computador"}), 1u);
  EXPECT_EQ(NoLog({"[ERRO ]"}), 0u);
}

// ---- headroom without the server ------------------------------------------------

// folga.ini with whole days before today, "n" days ago each.
void SemearFolga(const std::string& aArquivo, std::int64_t aUltimoLote,
                 const std::vector<std::pair<int, TAmostraFolga>>& aDias) {
  TArquivoFolga f;
  f.UltimoLote = aUltimoLote;
  for (auto [atras, amostra] : aDias) {
    amostra.Dia = DiaDoMomento(corvane::Agora() - std::chrono::hours(24 * atras));
    f.Dias.push_back(amostra);
  }
  GravarArquivoFolga(aArquivo, f);
}

std::size_t AvisosDeFolga() { return NoLog({"[AVISO]", "| folga sem o servidor |", "menos de um dia"}); }

TEST(Folga, CaixaGastaLotesEAvisaUmaVezAbaixoDeUmDia) {
  TPastaPrograma pasta;
  TLoja servidor("folga");
  TCopia copia("folga_copia", true);
  TComputador pdv(pasta, "CAIXA01", kNo);
  pdv.Ligar(servidor, &copia.Loja);
  pdv.Papel("C");
  // The store's lots are ahead of the copy's sessions.
  Rodar(servidor.Olhar, "set generator GEN_LOTE_CAIXA to 1000");
  pdv.Lotes();
  const std::string livres =
      "select count(*) from SYNC_LOCAL_LOTE where LOTE > (select gen_id(GEN_LOTE_CAIXA, 0) from rdb$database)";
  ASSERT_EQ(Num(copia.Motor(), livres), 5);
  // Three cash sessions a day over the last two days.
  SemearFolga(pdv.ArquivoDaFolga(), Num(copia.Motor(), "select gen_id(GEN_LOTE_CAIXA, 0) from rdb$database"),
              {{2, {.Caixas = 3}}, {1, {.Caixas = 3}}});

  fb::TConexao sessao;
  sessao.Conectar(copia.Loja.Banco.Parametros());
  loja::TPdv caixa(sessao, "CAIXA01");
  // Each step: the figure is what the copy holds, the estimate that over
  // three a day; the warning comes once under a day, and again only after
  // the headroom went back above.
  struct TPasso {
    int Abrir;       // cash sessions opened before the look
    bool Reservar;   // the reservation step runs before the look
    bool Curta;
    std::size_t Avisos;
  };
  const TPasso passos[] = {{0, false, false, 0}, {1, false, false, 0}, {2, false, true, 1},
                           {1, false, true, 1},  {0, true, false, 1},  {1, false, false, 1},
                           {2, false, true, 2}};
  int abertos = 0;
  for (std::size_t i = 0; i < std::size(passos); ++i) {
    SCOPED_TRACE("passo " + std::to_string(i));
    const TPasso& p = passos[i];
    // The store's three drawers in turn: sessions opened between two looks
    // are on different drawers, as at a real counter.
    for (int n = 0; n < p.Abrir; ++n) caixa.AbrirCaixa(1 + (abertos++ % 3));
    if (p.Reservar) pdv.Lotes();
    const TEstadoCopia e = pdv.Medir();
    const std::int64_t naCopia = Num(copia.Motor(), livres);
    EXPECT_EQ(e.LotesLivres, naCopia);
    EXPECT_DOUBLE_EQ(e.FolgaDias, naCopia / 3.0);
    EXPECT_EQ(e.FolgaCurta, p.Curta);
    EXPECT_EQ(AvisosDeFolga(), p.Avisos);
    EXPECT_NE(e.Folga.find("(" + std::to_string(naCopia) + " caixa"), std::string::npos) << e.Folga;
    EXPECT_EQ(e.Esperando, 0);
    // Today's sessions are counted as they open, each once.
    EXPECT_EQ(LerArquivoFolga(pdv.ArquivoDaFolga()).Dias.back().Caixas, abertos);
  }
  EXPECT_EQ(NoLog({"[ERRO ]"}), 0u);
}

TEST(Folga, RetaguardaGastaCodigosEAvisaUmaVez) {
  TPastaPrograma pasta;
  TPerfilRetaguarda perfil;
  TLoja servidor("folga_ret");
  TCopia copia("folga_ret_copia");
  TComputador ret(pasta, "RET1", kNo);
  ret.Ligar(servidor, &copia.Loja);
  ret.Papel("Q");
  ret.Codigos();
  // Forty people registered a day over the last two days; nothing measured
  // for the other tables yet.
  const std::int64_t pessoas = Num(copia.Motor(), "select count(*) from PESSOA");
  SemearFolga(ret.ArquivoDaFolga(), 0, {{2, {.Linhas = {{"PESSOA", pessoas - 80}}}}});
  const std::int64_t bloco = CodigosLivres(copia.Motor(), "PESSOA");
  ASSERT_GT(bloco, 40);

  struct TPasso {
    std::int64_t Gastar;  // PESSOA codes taken before the look
    bool Curta;
    std::size_t Avisos;
  };
  const std::int64_t abaixo = bloco - 39;  // leaves 39: under a day at forty a day
  const TPasso passos[] = {{0, false, 0}, {abaixo, true, 1}, {10, true, 1}};
  for (std::size_t i = 0; i < std::size(passos); ++i) {
    SCOPED_TRACE("passo " + std::to_string(i));
    Rodar(copia.Motor(), "update SYNC_LOCAL_RESERVA set PROXIMO = PROXIMO + " + std::to_string(passos[i].Gastar) +
                             " where TABELA = 'PESSOA'");
    const TEstadoCopia e = ret.Medir();
    // Every reservable table the copy has, with what its blocks still hold.
    std::string esperado;
    for (const auto& r : Reservaveis) {
      if (Num(copia.Motor(), "select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = '" + r.Tabela + "'") != 1)
        continue;
      esperado += (esperado.empty() ? "" : ";") + r.Tabela + "=" + std::to_string(CodigosLivres(copia.Motor(), r.Tabela));
    }
    EXPECT_EQ(e.CodigosLivres, esperado);
    const std::int64_t livresPessoa = CodigosLivres(copia.Motor(), "PESSOA");
    EXPECT_DOUBLE_EQ(e.FolgaDias, livresPessoa / 40.0);
    EXPECT_EQ(e.FolgaCurta, passos[i].Curta);
    EXPECT_EQ(AvisosDeFolga(), passos[i].Avisos);
    EXPECT_NE(e.Folga.find("cadastro de pessoa: " + std::to_string(livresPessoa)), std::string::npos) << e.Folga;
    EXPECT_EQ(e.LotesLivres, -1);
  }
  EXPECT_EQ(NoLog({"[ERRO ]"}), 0u);
}

}  // namespace
}  // namespace corvane::teste
