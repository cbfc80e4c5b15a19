// The whole build against the demo store: a disposable server holds the
// store, a private engine deployed from the kit linked into this program
// serves the copy, and the worker's steps run on the test's thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>

#include <sys/mount.h>

#include "copy/catalogo.h"
#include "copy/armar.h"
#include "copy/diario.h"
#include "copy/escrita_forcada.h"
#include "copy/politica.h"
#include "support/sql_texto.h"
#include "engine/motor_particular.h"
#include "fb/comando.h"
#include "fb/conexao.h"
#include "fb/erro.h"
#include "fb/transacao.h"
#include "loja/loja.h"
#include "loja/simuladores.h"
#include "platform/arquivos.h"
#include "platform/ini.h"
#include "support/ambiente_fb.h"
#include "sync/copia_tabelas.h"
#include "sync/corvane_teste.h"
#include "sync/descida.h"
#include "sync/montagem.h"
#include "support/porta_livre.h"
#include "support/retransmissor.h"
#include "support/consultas.h"

namespace corvane {
namespace {

const char* const kNoId = "{11111111-2222-3333-4444-555555555555}";
const char* const kComputador = "CAIXA01";

using teste::PortaLivre;

// The worker without its thread: the test calls the steps itself.
class TCorvaneMontagem : public TCorvane {
 public:
  // aPastaMotor: the engine's folder when it is not the copy's own (a copy
  // on a small filesystem of its own).
  TCorvaneMontagem(const std::string& aPastaCopia, int aPorta, const std::string& aParametros,
                   const std::string& aPapel, const std::string& aPastaMotor = {})
      : TCorvane(aPastaCopia, aPorta, aParametros, kComputador, kNoId, "1.2.3.4") {
    FLaco.Papel = aPapel;
    FCopia.Motor = std::make_unique<TMotorParticular>(
        aPastaMotor.empty() ? FIdentidade.PastaCopia + "Motor" : aPastaMotor, aPorta);
    GarantirMotor();
    AcertarPerfil();
    AbrirServidor();
  }
  ~TCorvaneMontagem() override {
    FecharTudo();
    // The engine stays up for the next test; the suite stops it at the end.
    if (FCopia.Motor) FCopia.Motor->Soltar();
  }
  using TCorvane::ArquivoCopia;
  using TCorvane::ArquivoIni;
  using TCorvane::ConferirLivro;
  void BaixarEstrutura(const std::string& aSaida) { FMontagem.BaixarEstrutura(AmbienteMontagem(), aSaida); }
  void EsperarEscritasAntigas(std::int32_t aSegundos, std::int64_t aTransacao) {
    FMontagem.EsperarEscritasAntigas(AmbienteMontagem(), aSegundos, aTransacao);
  }
  std::string& Parametros() { return FServidor.Parametros; }
  using TCorvane::FecharTudo;
  using TCorvane::InscreverCopia;
  using TCorvane::InscreverNo;
  using TCorvane::LivroMigracoes;
  void ConferirModoLocal() { FModoLocal.Conferir(AmbienteModoLocal()); }
  using TCorvane::LerIni;
  using TCorvane::MontarCopia;
  using TCorvane::Podar;
  using TCorvane::PrecisaCopiaNova;
  using TCorvane::Pulsar;
  using TCorvane::Relatar;
  using TCorvane::RetirarCopia;
  void AbrirACopia() { AbrirCopia(ArquivoCopia()); }
  fb::TConexao& Local() { return *FCopia.Conexao; }
  void Publicar() { TCorvane::Publicar(kComErro, ""); }
  // The headroom measured now, and published.
  void Medir() {
    FFolga.Estado.Proxima = {};
    MedirFolga();
    TCorvane::Publicar(kModoLocal, "");
  }
  fb::TConexao& Serv() { return *FServidor.Conexao; }
  std::int64_t Baixo() const { return FDescida.Baixo; }
  std::int32_t Tabelas() const { return FMontagem.Estado.Tabelas; }
  std::int64_t Linhas() const { return FMontagem.Estado.Linhas; }
  TMomento& ProximoEsquema() { return FDescida.ProximoEsquema; }
  TMomento& ProximoRelato() { return FRelato.Estado.Proximo; }
  TMomento& ProximaPoda() { return FRelato.Estado.ProximaPoda; }
  std::uint64_t& EmDiaTick() { return FDescida.EmDiaTick; }
  std::string& ErroRelato() { return FRelato.Estado.Erro; }
  std::string& EsquemaArmada() { return FRelato.Estado.Livro.Armada; }
  std::vector<std::int32_t>& Fotos() { return FDescida.Fotos; }
};

std::int64_t Numero(fb::TConexao& aConexao, const std::string& aSql) {
  auto l = teste::LinhasDaConsulta(aConexao, aSql);
  if (l.empty() || l[0] == "<null>|") return -999999;
  return std::stoll(l[0]);
}

void Rodar(fb::TConexao& aConexao, const std::string& aSql) {
  fb::TComando q(aConexao, nullptr, aSql);
  q.Executar();
}

std::vector<std::string> Ordenadas(std::vector<std::string> aLinhas) {
  std::sort(aLinhas.begin(), aLinhas.end());
  return aLinhas;
}

bool TabelaEm(fb::TConexao& aConexao, const std::string& aTabela) {
  return Numero(aConexao, "select count(*) from RDB$RELATIONS where RDB$VIEW_BLR is null and "
                          "RDB$RELATION_NAME = " + TextoSql(aTabela)) == 1;
}

// name -> NOT NULL, stored columns only.
std::map<std::string, bool> ColunasGuardadas(fb::TConexao& aConexao, const std::string& aTabela) {
  std::map<std::string, bool> r;
  for (const auto& l : teste::LinhasDaConsulta(aConexao,
                              "select trim(rf.RDB$FIELD_NAME), coalesce(rf.RDB$NULL_FLAG, "
                              "f.RDB$NULL_FLAG, 0) from RDB$RELATION_FIELDS rf join RDB$FIELDS f on "
                              "f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE where rf.RDB$RELATION_NAME = " +
                                  TextoSql(aTabela) + " and f.RDB$COMPUTED_BLR is null")) {
    auto p = l.find('|');
    r[l.substr(0, p)] = l.substr(p + 1, 1) == "1";
  }
  return r;
}

// Table by table, what the catalogue's rules say the copy must hold,
// worked out here from the two databases (not through the machinery).
void ConferirTabelas(fb::TConexao& aServ, fb::TConexao& aCopia, std::int64_t& aTabelas,
                     std::int64_t& aLinhas) {
  aTabelas = 0;
  aLinhas = 0;
  for (const auto& t : TabelasCopia) {
    SCOPED_TRACE(t.Nome);
    bool presente = TabelaEm(aServ, t.Nome) && TabelaEm(aCopia, t.Nome) &&
                    (t.Mestre.empty() || (TabelaEm(aServ, t.Mestre) && TabelaEm(aCopia, t.Mestre)));
    if (!presente) continue;
    ++aTabelas;
    if (t.Classe == ccSaldo) {
      std::string sintese = t.Sintese;
      sintese.replace(sintese.find("{C}"), 3, "");
      auto esperadas = Ordenadas(teste::LinhasDaConsulta(aServ, "select " + t.ColunasSintese + " from (" + sintese + ")"));
      auto obtidas = Ordenadas(
          teste::LinhasDaConsulta(aCopia, "select " + t.ColunasSintese + " from " + Aspas(t.Nome) + " where CODIGO < 0"));
      EXPECT_EQ(obtidas, esperadas);
      auto n = static_cast<std::int64_t>(esperadas.size());
      EXPECT_EQ(teste::LinhasDaConsulta(aCopia, "select count(*), min(CODIGO), max(CODIGO) from " + Aspas(t.Nome)),
                (std::vector<std::string>{n == 0 ? "0|<null>|<null>|"
                                                 : std::to_string(n) + "|-" + std::to_string(n) + "|-1|"}));
      aLinhas += n;
      continue;
    }
    auto doServidor = ColunasGuardadas(aServ, t.Nome);
    auto daCopia = ColunasGuardadas(aCopia, t.Nome);
    std::string colunas;
    for (const auto& [nome, obrigatoria] : daCopia) {
      if (!doServidor.count(nome)) continue;
      if (!obrigatoria && NaLista(t.Excluir, nome)) {
        // Left out: the copy holds nothing there.
        EXPECT_EQ(Numero(aCopia, "select count(*) from " + Aspas(t.Nome) + " where " + Aspas(nome) +
                                     " is not null"),
                  0)
            << nome;
        continue;
      }
      colunas += (colunas.empty() ? "" : ", ") + Aspas(t.Nome) + "." + Aspas(nome);
    }
    std::string de = " from " + Aspas(t.Nome);
    if (!t.Mestre.empty()) {
      int m = IndiceCatalogo(t.Mestre);
      std::string filtro = m >= 0 ? TabelasCopia[m].Filtro : "";
      de += " where " + Aspas(t.ColunaMestre) + " in (select CODIGO from " + Aspas(t.Mestre) +
            (filtro.empty() ? "" : " where " + filtro) + ")";
    }
    if (!t.Filtro.empty()) de += (t.Mestre.empty() ? " where " : " and ") + ("(" + t.Filtro + ")");
    auto esperadas = Ordenadas(teste::LinhasDaConsulta(aServ, "select " + colunas + de));
    std::string classe = FiltroDaClasse(t.Classe);
    auto obtidas = Ordenadas(teste::LinhasDaConsulta(aCopia, "select " + colunas + " from " + Aspas(t.Nome) +
                                                (classe.empty() ? "" : " where " + classe)));
    EXPECT_EQ(obtidas.size(), esperadas.size());
    EXPECT_TRUE(obtidas == esperadas);
    aLinhas += static_cast<std::int64_t>(esperadas.size());
  }
}

class Montagem : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FPasta = std::make_unique<teste::TPastaPrograma>();
    FPorta = PortaLivre();
    FBanco = std::make_unique<ferramentas::TBancoTemporario>(
        teste::ServidorDeTeste().CriarBanco("loja_montagem"));
    FLoja = std::make_unique<fb::TConexao>();
    FLoja->Conectar(FBanco->Parametros());
    loja::TOpcoesLoja opcoes;
    opcoes.Semente = 11;
    loja::CriarLoja(*FLoja, opcoes);
    loja::RegistrarTerminal(*FLoja, {.Nome = kComputador, .Papel = "C"});
    // A change after the load, so the copy's position is not zero.
    Rodar(*FLoja, "update EMPRESA set CODIGO = CODIGO");
  }
  static void TearDownTestSuite() {
    FLoja.reset();
    {
      TMotorParticular motor(FPasta->Copia() + "/Motor", FPorta);
      motor.Descer();
    }
    FBanco.reset();
    FPasta.reset();
    AdotarCatalogo(false);
    AdotarPolitica(false);
  }
  void SetUp() override {
    AdotarCatalogo(false);
  }

  std::unique_ptr<TCorvaneMontagem> Novo(const std::string& aPapel) {
    return std::make_unique<TCorvaneMontagem>(FPasta->Copia(), FPorta,
                                              FBanco->Parametros().ComoTexto(), aPapel);
  }
  static std::string Ini(const std::string& aChave) {
    return plataforma::TArquivoIni(FPasta->Copia() + "/copia.ini").Ler("Copia", aChave);
  }
  static void EscreverIni(const std::string& aChave, const std::string& aValor) {
    plataforma::TArquivoIni ini(FPasta->Copia() + "/copia.ini");
    ini.Escrever("Copia", aChave, aValor);
    ini.Gravar();
  }
  std::string SyncCopia(const std::string& aColunas) {
    auto l = teste::LinhasDaConsulta(*FLoja, "select " + aColunas + " from SYNC_COPIA where NO_ID = " + TextoSql(kNoId));
    return l.empty() ? std::string("<sem linha>") : l[0];
  }

  // Builds with this role and checks everything a fresh copy must be.
  void MontarEConferir(const std::string& aPapel, const std::function<void()>& aAntes = {}) {
    auto c = Novo(aPapel);
    if (aAntes) aAntes();
    std::int64_t posicao = Numero(*FLoja, "select gen_id(GEN_SYNC_LOG, 0) from rdb$database");
    ASSERT_GT(posicao, 0);
    c->MontarCopia();
    EXPECT_EQ(c->Estado().Estado, "em dia");
    EXPECT_EQ(c->Estado().Detalhe,
              std::to_string(c->Tabelas()) + " tabelas, " + std::to_string(c->Linhas()) + " linhas");
    EXPECT_FALSE(plataforma::ArquivoExiste(FPasta->Copia() + "/COPIA_NOVA.FDB"));
    EXPECT_FALSE(plataforma::ArquivoExiste(FPasta->Copia() + "/COPIA_VELHA.FDB"));
    EXPECT_FALSE(plataforma::ArquivoExiste(FPasta->Copia() + "/estrutura.fbk"));

    std::int64_t tabelas = 0, linhas = 0;
    ConferirTabelas(*FLoja, c->Local(), tabelas, linhas);
    EXPECT_EQ(c->Tabelas(), tabelas);
    EXPECT_EQ(c->Linhas(), linhas);
    EXPECT_GT(linhas, 100);

    // Journal installed, copy a mirror, store triggers off.
    EXPECT_TRUE(TemDiario(c->Local()));
    EXPECT_EQ(teste::LinhasDaConsulta(c->Local(), "select ESTADO, VERSAO from SYNC_LOCAL_ESTADO"),
              (std::vector<std::string>{"E|2|"}));
    EXPECT_EQ(Numero(c->Local(), "select count(*) from RDB$TRIGGERS where RDB$TRIGGER_NAME "
                                 "starting with 'SL$' and RDB$TRIGGER_INACTIVE = 0"),
              0);
    EXPECT_EQ(Numero(c->Local(), "select count(*) from RDB$RELATION_CONSTRAINTS where "
                                 "RDB$CONSTRAINT_TYPE = 'FOREIGN KEY'"),
              0);
    // ...but every detail table keeps an index on its master column, and
    // every balance table one on its client column, so the download does not
    // scan them to replace a master's children or a client's balances.
    int detalhes = 0, saldos = 0;
    for (const auto& t : TabelasCopia) {
      std::string coluna;
      if (!t.Mestre.empty()) {
        coluna = t.ColunaMestre;
        ++detalhes;
      } else if (t.Classe == ccSaldo) {
        coluna = t.ColunaCliente;
        ++saldos;
      } else {
        continue;
      }
      EXPECT_GE(Numero(c->Local(), "select count(*) from RDB$INDICES i join RDB$INDEX_SEGMENTS s on "
                                   "s.RDB$INDEX_NAME = i.RDB$INDEX_NAME and s.RDB$FIELD_POSITION = 0 "
                                   "where i.RDB$RELATION_NAME = '" + t.Nome + "' and "
                                   "s.RDB$FIELD_NAME = '" + coluna + "'"),
                1)
          << t.Nome;
    }
    // The store's own indexes, switched off for the load, are all back on,
    // and each finds every row a full read finds.
    EXPECT_EQ(Numero(c->Local(), "select count(*) from RDB$INDICES where coalesce(RDB$SYSTEM_FLAG, 0) = 0 "
                                 "and RDB$INDEX_INACTIVE = 1"),
              0);
    for (const auto& [tabela, coluna] :
         std::vector<std::pair<std::string, std::string>>{{"PRODUTO", "DESCRICAO"}, {"PESSOA", "RAZAO"}}) {
      const std::string contar = "select count(*) from " + tabela + " where ";
      const std::int64_t peloIndice = Numero(c->Local(), contar + coluna + " >= ''");
      EXPECT_GT(peloIndice, 0) << tabela;
      EXPECT_EQ(peloIndice, Numero(c->Local(), contar + coluna + " || '' >= ''")) << tabela;
    }
    // The back office copies its documents and receivables whole.
    if (aPapel == "C") {
      EXPECT_GT(detalhes, 0);
      EXPECT_GT(saldos, 0);
    }

    // copia.ini.
    EXPECT_EQ(Ini("ESTADO"), "OK");
    EXPECT_EQ(Ini("PAPEL"), aPapel);
    EXPECT_EQ(Ini("PERFIL"), aPapel == "Q" ? "RETAGUARDA" : "CAIXA");
    EXPECT_EQ(Ini("NO_ID"), kNoId);
    EXPECT_EQ(Ini("SERVIDOR"), EnderecoDosParametros(FBanco->Parametros().ComoTexto()));
    EXPECT_EQ(Ini("BAIXO"), std::to_string(posicao));
    EXPECT_EQ(Ini("TABELAS"), std::to_string(tabelas));
    EXPECT_EQ(Ini("LINHAS"), std::to_string(linhas));
    EXPECT_EQ(Ini("ESQUEMA"), c->LivroMigracoes());
    EXPECT_EQ(Ini("ESQUEMA_DIFERENTE"), "0");
    EXPECT_FALSE(Ini("CRIADA_EM").empty());
    EXPECT_FALSE(Ini("ATUALIZADA_EM").empty());
    EXPECT_NE(Ini("ESQUEMA").find('/'), std::string::npos);

    // SYNC_COPIA: registered at the start, then the report of the cycle.
    EXPECT_EQ(SyncCopia("ESTADO, LOG_APLICADO, ERRO, COMPUTADOR, PAPEL, VERSAO"),
              std::string("MONTANDO|0|<null>|") + kComputador + "|" + aPapel + "|1.2.3.4|");
    EXPECT_EQ(c->ProximoRelato(), TMomento{});
    c->Relatar();
    EXPECT_EQ(SyncCopia("ESTADO, LOG_APLICADO, TABELAS, LINHAS, ERRO"),
              "EM DIA|" + std::to_string(posicao) + "|" + std::to_string(tabelas) + "|" +
                  std::to_string(linhas) + "|<null>|");
    EXPECT_GT(c->ProximoRelato(), corvane::Agora());
    EXPECT_EQ(c->Baixo(), posicao);

    // The new copy serves: nothing asks for another.
    std::string motivo;
    bool segue = true;
    c->ProximoEsquema() = {};
    EXPECT_FALSE(c->PrecisaCopiaNova(motivo, segue)) << motivo;
    EXPECT_EQ(motivo, "");
  }

  // A CAIXA copy in place (built when the last test left none).
  void GarantirCopia() {
    if (Ini("ESTADO") != "OK" || Ini("PERFIL") != "CAIXA") {
      auto c = Novo("C");
      c->MontarCopia();
      c->Relatar();
    }
  }

  static inline std::unique_ptr<teste::TPastaPrograma> FPasta;
  static inline int FPorta = 0;
  static inline std::unique_ptr<ferramentas::TBancoTemporario> FBanco;
  static inline std::unique_ptr<fb::TConexao> FLoja;
};

TEST_F(Montagem, CaixaMontaACopiaDaLoja) {
  MontarEConferir("C");
  auto c = Novo("C");
  c->AbrirACopia();
  // The cash register's fiscal documents come empty; photos stay behind.
  EXPECT_EQ(Numero(c->Local(), "select count(*) from NFCE_MASTER"), 0);
  EXPECT_GT(Numero(*FLoja, "select count(*) from PRODUTO where FOTO is not null"), 0);
  EXPECT_EQ(Numero(c->Local(), "select count(*) from PRODUTO where FOTO is not null"), 0);
  auto linhas = teste::LinhasDoLog();
  EXPECT_EQ(teste::Com(linhas, {"montar a copia (fim)", "posicao"}).size(), 1u);
  EXPECT_EQ(teste::Com(linhas, {"preparar o modo local (fim)", "gatilhos de negocio"}).size(), 1u);
}

TEST_F(Montagem, RetaguardaMontaACopiaDaLoja) {
  // A catalogued table the server does not have stays out, with a warning.
  MontarEConferir("Q", [] { TabelasCopia.push_back({.Nome = "NAO_EXISTE", .Classe = ccCadastro}); });
  EXPECT_EQ(teste::Com(teste::LinhasDoLog(),
                       {"tabela fora da copia", "NAO_EXISTE: o servidor nao a tem"})
                .size(),
            1u);
  auto c = Novo("Q");
  c->AbrirACopia();
  // The back office holds the receivables row by row, as the server has them.
  EXPECT_EQ(Numero(c->Local(), "select count(*) from CRECEBER"),
            Numero(*FLoja, "select count(*) from CRECEBER"));
  EXPECT_EQ(Numero(c->Local(), "select count(*) from CRECEBER where CODIGO < 0"), 0);
}

TEST_F(Montagem, MontagemInterrompidaDeixaAVelhaServindo) {
  MontarEConferir("C");
  std::string uuidVelha, criadaVelha = Ini("CRIADA_EM");
  {
    auto c = Novo("C");
    c->AbrirACopia();
    uuidVelha = IdentidadeCopia(c->Local());
  }
  {
    // A table in the middle of the catalogue fails on the server.
    auto c = Novo("C");
    int produto = IndiceCatalogo("PRODUTO");
    TabelasCopia[produto].Filtro = "1 / (CODIGO - CODIGO) = 1";
    try {
      c->MontarCopia();
      ADD_FAILURE() << "the build must fail";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()).rfind("PRODUTO: ", 0), 0u) << e.what();
    }
    c->FecharTudo();
    AdotarCatalogo(false);
    // The old copy is untouched and still serves.
    EXPECT_TRUE(plataforma::ArquivoExiste(FPasta->Copia() + "/COPIA_NOVA.FDB"));
    EXPECT_EQ(Ini("ESTADO"), "OK");
    EXPECT_EQ(Ini("CRIADA_EM"), criadaVelha);
  }
  {
    auto c = Novo("C");
    std::string motivo;
    bool segue = false;
    EXPECT_FALSE(c->PrecisaCopiaNova(motivo, segue)) << motivo;
    c->AbrirACopia();
    EXPECT_EQ(IdentidadeCopia(c->Local()), uuidVelha);
    EXPECT_GT(Numero(c->Local(), "select count(*) from PRODUTO"), 0);
  }
  // The next build starts from nothing and ends whole.
  MontarEConferir("C");
  auto c = Novo("C");
  c->AbrirACopia();
  EXPECT_NE(IdentidadeCopia(c->Local()), uuidVelha);
}

// Linux would rename the copy under a program still working in it: a
// cash register selling there, or one only attached, keeps the copy in use
// where it is, and the new one is given up.
TEST_F(Montagem, CopiaEmUsoNaoSaiDoLugar) {
  MontarEConferir("C");
  std::string uuidVelha;
  {
    auto c = Novo("C");
    c->AbrirACopia();
    uuidVelha = IdentidadeCopia(c->Local());
  }
  struct TCaso {
    const char* Nome;
    bool Conectado;       // a program stays attached during the build
    const char* Pedido;   // what the point of sale asked before it
    const char* Motivo;
  };
  const TCaso casos[] = {
      {"outro programa conectado", true, "E", "programa(s) ainda conectado(s)"},
      {"caixa pediu o modo local", false, "L", "caixa vendendo sem o servidor"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.Nome);
    auto outro = Novo("C");
    outro->AbrirACopia();
    Rodar(outro->Local(), std::string("update SYNC_LOCAL_ESTADO set PEDIDO = '") + caso.Pedido + "' where ID = 1");
    if (!caso.Conectado) outro->FecharTudo();
    auto c = Novo("C");
    try {
      c->MontarCopia();
      ADD_FAILURE() << "a copia em uso saiu do lugar";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find("a copia nova nao entrou no lugar da velha: "), std::string::npos)
          << e.what();
      EXPECT_NE(std::string(e.what()).find(caso.Motivo), std::string::npos) << e.what();
    }
    c->FecharTudo();
    outro->FecharTudo();
    auto v = Novo("C");
    v->AbrirACopia();
    EXPECT_EQ(IdentidadeCopia(v->Local()), uuidVelha);
    Rodar(v->Local(), "update SYNC_LOCAL_ESTADO set PEDIDO = 'E' where ID = 1");
  }
  // Nobody in it: the next build takes its place.
  MontarEConferir("C");
}

TEST_F(Montagem, PrecisaCopiaNovaNaOrdemDosTestes) {
  GarantirCopia();
  const std::string ini = FPasta->Copia() + "/copia.ini";
  const std::string guardado = plataforma::LerArquivo(ini).value_or("");
  auto Restaurar = [&] { plataforma::GravarArquivoAtomico(ini, guardado); };
  struct Caso {
    std::string Papel;
    std::function<void(TCorvaneMontagem&)> Mudar;
    bool Nova;
    std::string Motivo;
    bool Segue;
    std::function<void(TCorvaneMontagem&)> Desfazer;
  } casos[] = {
      {"C", [&](auto&) { plataforma::ApagarArquivo(ini); }, true, "não há cópia neste computador",
       false, {}},
      {"C", [&](auto&) { EscreverIni("ESTADO", "ok"); }, true,
       "a cópia anterior não terminou de ser montada", false, {}},
      {"C", [&](auto&) { EscreverIni("NO_ID", "{outro}"); }, true,
       "a cópia é de outra identidade de computador", false, {}},
      {"C", [&](auto&) { EscreverIni("SERVIDOR", "OUTRO/3050:/X.FDB"); }, true,
       "a cópia é de outro servidor", false, {}},
      {"Q", [&](auto&) {}, true, "a cópia é de outro papel do computador", false, {}},
      {"Q",
       [&](auto&) {
         plataforma::TArquivoIni i(ini);
         i.ApagarChave("Copia", "PERFIL");
         i.Gravar();
       },
       true, "a cópia é de outro papel do computador", false, {}},
      // Without PERFIL the copy reads as CAIXA.
      {"C",
       [&](auto&) {
         plataforma::TArquivoIni i(ini);
         i.ApagarChave("Copia", "PERFIL");
         i.Gravar();
       },
       false, "", false, {}},
      {"C", [&](auto& c) { EscreverIni("ESQUEMA", "0/0"); c.ProximoEsquema() = {}; }, true,
       "o livro de migrações do servidor mudou", true, {}},
      // The book is looked at only when its time has come.
      {"C",
       [&](auto& c) {
         EscreverIni("ESQUEMA", "0/0");
         c.ProximoEsquema() = corvane::Agora() + std::chrono::seconds(20);
       },
       false, "", false, {}},
      {"C",
       [&](auto& c) {
         c.AbrirACopia();
         Rodar(c.Local(), "update SYNC_LOCAL_ESTADO set VERSAO = 1");
       },
       true, "a cópia é de uma versão anterior do modo local", true,
       [&](auto& c) { Rodar(c.Local(), "update SYNC_LOCAL_ESTADO set VERSAO = 2"); }},
      {"C",
       [&](auto& c) {
         c.AbrirACopia();
         Rodar(c.Local(), "insert into SYNC_LOCAL_TX (ID, ESTADO) values (1, 'S')");
       },
       true, "a cópia voltou do modo local", true,
       [&](auto& c) { Rodar(c.Local(), "delete from SYNC_LOCAL_TX"); }},
      {"C", [&](auto&) { Rodar(*FLoja, "update SYNC_COPIA set NO_ID = 'x' where NO_ID = " + TextoSql(kNoId)); },
       true, "a cópia não está inscrita no servidor", false,
       [&](auto&) { Rodar(*FLoja, "update SYNC_COPIA set NO_ID = " + TextoSql(kNoId) + " where NO_ID = 'x'"); }},
      {"C", [&](auto&) { Rodar(*FLoja, "update SYNC_COPIA set VISTO_EM = null"); }, true,
       "a cópia ficou mais de 7 dias sem falar com o servidor", false, {}},
      {"C",
       [&](auto&) {
         Rodar(*FLoja, "update SYNC_COPIA set VISTO_EM = dateadd(-7 day to localtimestamp)");
       },
       true, "a cópia ficou mais de 7 dias sem falar com o servidor", false, {}},
      {"C",
       [&](auto&) {
         Rodar(*FLoja,
               "update SYNC_COPIA set VISTO_EM = dateadd(60 second to dateadd(-7 day to localtimestamp))");
       },
       false, "", false, {}},
  };
  int n = 0;
  for (auto& caso : casos) {
    SCOPED_TRACE(++n);
    {
      auto c = Novo(caso.Papel);
      c->ProximoEsquema() = corvane::Agora() + std::chrono::seconds(20);
      caso.Mudar(*c);
      std::string motivo = "?";
      bool segue = !caso.Segue;
      EXPECT_EQ(c->PrecisaCopiaNova(motivo, segue), caso.Nova);
      EXPECT_EQ(motivo, caso.Motivo);
      EXPECT_EQ(segue, caso.Segue);
      if (caso.Desfazer) caso.Desfazer(*c);
      c->Relatar();  // VISTO_EM back to now
    }
    Restaurar();
  }
}

TEST_F(Montagem, EsperaAsEscritasMaisAntigasQueORetrato) {
  auto c = Novo("C");
  fb::TConexao outra;
  outra.Conectar(FBanco->Parametros());
  fb::TTransacao escrita(outra);
  fb::TComando q(outra, &escrita, "update EMPRESA set CODIGO = CODIGO");
  q.Executar();
  std::int64_t depois = Numero(*FLoja, "select current_transaction from rdb$database");
  auto t0 = std::chrono::steady_clock::now();
  c->EsperarEscritasAntigas(1, depois);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  EXPECT_EQ(teste::Com(teste::LinhasDoLog(),
                       {"transacoes antigas ainda abertas",
                        "1 de escrita; o retrato sai assim mesmo e a conciliacao confere"})
                .size(),
            1u);
  escrita.Commit();
  t0 = std::chrono::steady_clock::now();
  c->EsperarEscritasAntigas(60, depois);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(teste::Com(teste::LinhasDoLog(), {"transacoes antigas ainda abertas"}).size(), 1u);
}

// The worker's own loop: with no copy on disk its first cycle builds one,
// reports it, and the status says "em dia".
TEST_F(Montagem, OCicloMontaERelata) {
  plataforma::ApagarArquivo(FPasta->Copia() + "/copia.ini");
  Rodar(*FLoja, "delete from SYNC_COPIA");
  TCorvane thread(FPasta->Copia(), FPorta, FBanco->Parametros().ComoTexto(), kComputador, kNoId,
                  "1.2.3.4");
  thread.ManterMotor(true);
  thread.Start();
  bool emDia = teste::EsperarQue(
      [&] {
        return thread.Estado().Estado == "em dia" && SyncCopia("ESTADO") == "EM DIA|";
      },
      std::chrono::seconds(180));
  TEstadoCopia e = thread.Estado();
  thread.Parar();
  thread.Esperar();
  EXPECT_TRUE(emDia) << e.Estado << " / " << e.Detalhe << " / " << e.Erro;
  EXPECT_EQ(e.Papel, "C");
  EXPECT_GT(e.Tabelas, 80);
  EXPECT_GT(e.Bytes, 0);
  EXPECT_EQ(Ini("ESTADO"), "OK");
  EXPECT_EQ(SyncCopia("TABELAS, LINHAS"),
            std::to_string(e.Tabelas) + "|" + std::to_string(e.Linhas) + "|");
  EXPECT_EQ(teste::Com(teste::LinhasDoLog(), {"copia nova", "não há cópia neste computador"}).size(),
            1u);
}

TEST_F(Montagem, EstruturaQueNaoVemDoServidor) {
  auto c = Novo("C");
  const std::string saida = FPasta->Copia() + "/estrutura_teste.fbk";
  c->Parametros() = FBanco->Parametros().ComoTexto() + "\nDatabase=/nao/existe/loja.fdb";
  try {
    c->BaixarEstrutura(saida);
    ADD_FAILURE() << "a backup of a missing database must fail";
  } catch (const EFalha& e) {
    EXPECT_EQ(std::string(e.what()).rfind("a estrutura do banco nao veio do servidor (gbak ", 0), 0u)
        << e.what();
    // The password never shows in what gbak said.
    EXPECT_EQ(std::string(e.what()).find(FBanco->Parametros().Valor("Password")), std::string::npos);
  }
  plataforma::ApagarArquivo(saida);
}

// A link that accepts and then carries nothing holds gbak forever; the
// build must give it up as a server away, within the limit of a call.
TEST_F(Montagem, EstruturaDeUmServidorCaladoEServidorFora) {
  auto c = Novo("C");
  teste::TRetransmissor link(teste::ServidorDeTeste().Porta());
  link.Modo(teste::TModoLink::Mudo);
  const std::string saida = FPasta->Copia() + "/estrutura_calada.fbk";
  c->Parametros() = FBanco->Parametros().ComoTexto() + "\nPort=" + std::to_string(link.Porta());
  const auto inicio = std::chrono::steady_clock::now();
  try {
    c->BaixarEstrutura(saida);
    ADD_FAILURE() << "a silent server cannot give the structure";
  } catch (const EServidorMudo& e) {
    EXPECT_NE(std::string(e.what()).find("gbak sem resposta"), std::string::npos) << e.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(10));
  EXPECT_GT(link.Aceitas(), 0);
  plataforma::ApagarArquivo(saida);
}

TEST_F(Montagem, InscricaoDoComputadorEDaCopia) {
  auto c = Novo("C");
  // Earlier tests' cycles left this computer owning series and lots.
  for (const char* t : {"SYNC_SERIE_DONO", "SYNC_CAIXA_LOCAL", "SYNC_NO"})
    Rodar(*FLoja, std::string("delete from ") + t + " where NO_ID = " + TextoSql(kNoId));
  const auto inscrita = [] {
    return teste::Com(teste::LinhasDoLog(), {"identidade do computador",
                                             std::string("inscrita no servidor pelo Corvane: ") + kNoId})
        .size();
  };
  const std::size_t antes = inscrita();
  for (int vez = 0; vez < 2; ++vez) {
    fb::TTransacao t(c->Serv());
    c->InscreverNo(t);
    t.Commit();
  }
  EXPECT_EQ(Numero(*FLoja, "select count(*) from SYNC_NO where NO_ID = " + TextoSql(kNoId)), 1);
  EXPECT_EQ(teste::LinhasDaConsulta(*FLoja, "select COMPUTADOR, INSCRITO_EM = VISTO_EM from SYNC_NO where NO_ID = " +
                               TextoSql(kNoId)),
            (std::vector<std::string>{std::string(kComputador) + "|true|"}));
  EXPECT_EQ(inscrita(), antes + 1);

  c->InscreverCopia("MONTANDO");
  EXPECT_EQ(SyncCopia("ESTADO, LOG_APLICADO, ERRO"), "MONTANDO|0|<null>|");
  // A failure is reported with its text, and a good report clears it.
  c->ErroRelato() = std::string(300, 'e');
  c->Relatar();
  EXPECT_EQ(SyncCopia("char_length(ERRO), ESTADO"), "250|INICIANDO|");
  c->ErroRelato().clear();
  c->Relatar();
  EXPECT_EQ(SyncCopia("ERRO"), "<null>|");

  c->RetirarCopia();
  c->RetirarCopia();
  EXPECT_EQ(SyncCopia("NO_ID"), "<sem linha>");
  EXPECT_EQ(teste::Com(teste::LinhasDoLog(), {"copia saiu do servidor", kNoId}).size(), 1u);
  c->Relatar();
}

TEST_F(Montagem, PodaGuardaOQueAlgumaCopiaAindaNaoAplicou) {
  auto c = Novo("C");
  Rodar(*FLoja, "delete from SYNC_COPIA");
  Rodar(*FLoja, "delete from SYNC_LOG");
  for (int id = 1; id <= 5; ++id)
    Rodar(*FLoja, "insert into SYNC_LOG (ID, TABELA, CHAVE, MOMENTO, OPERACAO) values (" +
                      std::to_string(id) + ", 'X', '1', localtimestamp, 'U')");
  auto Copia = [&](const std::string& aNo, int aDias, int aAplicado) {
    Rodar(*FLoja, "insert into SYNC_COPIA (NO_ID, ESTADO, VISTO_EM, LOG_APLICADO) values (" +
                      TextoSql(aNo) + ", 'EM DIA', dateadd(" + std::to_string(-aDias) +
                      " day to localtimestamp), " + std::to_string(aAplicado) + ")");
  };
  auto Podar = [&] {
    c->ProximaPoda() = {};
    c->Podar();
    EXPECT_GT(c->ProximaPoda(), corvane::Agora() + std::chrono::seconds(590));
  };
  // A copy being built (position 0) holds the whole log.
  Copia("a", 0, 0);
  Copia("b", 1, 4);
  Podar();
  EXPECT_EQ(Numero(*FLoja, "select count(*) from SYNC_LOG"), 5);
  // Up to the lowest position of the copies seen in 7 days.
  Rodar(*FLoja, "update SYNC_COPIA set LOG_APLICADO = 2 where NO_ID = 'a'");
  Copia("silenciosa", 8, 1);
  Podar();
  EXPECT_EQ(teste::LinhasDaConsulta(*FLoja, "select ID from SYNC_LOG order by ID"),
            (std::vector<std::string>{"3|", "4|", "5|"}));
  // Rows silent for 30 days go; no copy seen in 7 days frees the whole log.
  Rodar(*FLoja, "delete from SYNC_COPIA");
  Copia("velha", 31, 0);
  Copia("quase", 29, 0);
  Podar();
  EXPECT_EQ(teste::LinhasDaConsulta(*FLoja, "select NO_ID from SYNC_COPIA"), (std::vector<std::string>{"quase|"}));
  EXPECT_EQ(Numero(*FLoja, "select count(*) from SYNC_LOG"), 0);
  Rodar(*FLoja, "delete from SYNC_COPIA");
  c->Relatar();
}

TEST_F(Montagem, PulsoELivroDeMigracoes) {
  GarantirCopia();
  auto c = Novo("C");
  c->AbrirACopia();
  if (TabelaEm(c->Local(), "SYNC_LOCAL_PULSO")) c->Local().ExecutarDireto("drop table SYNC_LOCAL_PULSO");
  c->Pulsar(false);
  c->Pulsar(false);
  EXPECT_EQ(teste::Com(teste::LinhasDoLog(), {"pulso da copia", "tabela criada na copia"}).size(), 1u);
  EXPECT_EQ(teste::LinhasDaConsulta(c->Local(), "select ID, EM_DIA_EM from SYNC_LOCAL_PULSO"),
            (std::vector<std::string>{"1|<null>|"}));
  c->EmDiaTick() = TickMs() - 5000;
  c->Pulsar(true);
  auto atraso = Numero(c->Local(), "select datediff(millisecond from EM_DIA_EM to VISTO_EM) from "
                                   "SYNC_LOCAL_PULSO");
  EXPECT_GE(atraso, 5000);
  EXPECT_LT(atraso, 7000);

  // The fingerprint is the server's own, and a server without a book has none.
  std::string livro = c->LivroMigracoes();
  EXPECT_EQ(livro + "|", teste::LinhasDaConsulta(*FLoja, "select count(*) || '/' || coalesce(sum(mod(hash(trim(ID) || "
                                        "'|' || coalesce(trim(CHECKSUM), '')), 1000000007)), 0) from "
                                        "SCHEMA_MIGRACAO where SITUACAO = 'O'")[0]);
  auto vazio = teste::BancoDeTeste("sem_livro");
  {
    TCorvaneMontagem sem(FPasta->Copia(), FPorta, vazio.Parametros().ComoTexto(), "C");
    EXPECT_EQ(sem.LivroMigracoes(), "sem livro");
  }

  // The armed copy's watch: a new book rereads the dictionaries and marks
  // the copy behind it once.
  c->ProximoEsquema() = {};
  c->ConferirLivro();
  EXPECT_EQ(c->EsquemaArmada(), livro);
  EXPECT_EQ(Ini("ESQUEMA_DIFERENTE"), "0");
  EscreverIni("ESQUEMA", "0/0");
  c->ProximoEsquema() = {};
  c->ConferirLivro();
  EXPECT_EQ(Ini("ESQUEMA_DIFERENTE"), "1");
  c->ProximoEsquema() = {};
  c->ConferirLivro();
  auto linhas = teste::LinhasDoLog();
  EXPECT_EQ(teste::Com(linhas, {"copia atras do livro do servidor", "ESQUEMA_DIFERENTE=1"}).size(), 1u);
  EXPECT_EQ(teste::Com(linhas, {"copia no livro do servidor", "ESQUEMA_DIFERENTE=0"}).size(), 1u);
  EscreverIni("ESQUEMA", livro);
}

// ---- what exists nowhere else is on disk -----------------------------------------

TEST_F(Montagem, CopiaComEscritaForcadaMesmoComOServidorSem) {
  // The store server runs without them, and a restore takes its setting.
  ASSERT_EQ(Numero(*FLoja, "select MON$FORCED_WRITES from MON$DATABASE"), 0);
  {
    auto c = Novo("C");
    c->MontarCopia();
    c->AbrirACopia();
    EXPECT_EQ(Numero(c->Local(), "select MON$FORCED_WRITES from MON$DATABASE"), 1);
    // A copy left without them (an older build, a restore by hand)...
    fb::DefinirEscritaForcada(c->Local().Parametros(), false);
    EXPECT_FALSE(EscritaForcada(c->Local()));
  }
  // ...has them again as soon as the worker opens it.
  auto c = Novo("C");
  c->AbrirACopia();
  EXPECT_TRUE(EscritaForcada(c->Local()));
  EXPECT_EQ(teste::Com(teste::LinhasDoLog(), {"[AVISO]", "| escrita forcada da copia |",
                                               "a copia estava sem escrita forcada: ligada agora"})
                .size(),
            1u);
  // A copy that has them is left alone and nothing is said.
  c->FecharTudo();
  auto d = Novo("C");
  d->AbrirACopia();
  EXPECT_EQ(teste::Com(teste::LinhasDoLog(), {"| escrita forcada da copia |"}).size(), 1u);
}

// A filesystem of aMb megabytes mounted over aPasta for the life of the
// object (tests run as root).
class TDiscoPequeno {
 public:
  TDiscoPequeno(std::string aPasta, int aMb) : FPasta(std::move(aPasta)) {
    plataforma::CriarPastas(FPasta);
    const std::string opcoes = "size=" + std::to_string(aMb) + "m";
    if (::mount("tmpfs", FPasta.c_str(), "tmpfs", 0, opcoes.c_str()) != 0) FErro = std::strerror(errno);
  }
  ~TDiscoPequeno() {
    if (FErro.empty()) ::umount2(FPasta.c_str(), MNT_DETACH);
  }
  const std::string& Erro() const { return FErro; }
  // Takes all but aDeixarMb of what is free.
  void Encher(std::int64_t aDeixar) {
    const std::int64_t livre = plataforma::EspacoLivre(FPasta).value_or(0);
    const std::int64_t tamanho = livre > aDeixar ? livre - aDeixar : 0;
    plataforma::GravarArquivoAtomico(FPasta + "/enchimento", std::string(static_cast<std::size_t>(tamanho), 'x'));
  }
  void Esvaziar() { plataforma::ApagarArquivo(FPasta + "/enchimento"); }

 private:
  std::string FPasta;
  std::string FErro;
};

TEST_F(Montagem, DiscoCheioNaoTiraACopiaEmUso) {
  GarantirCopia();
  const std::int64_t tamanho = plataforma::TamanhoDoArquivo(FPasta->Copia() + "/COPIA.FDB").value_or(0);
  ASSERT_GT(tamanho, 0);
  // A copy folder of its own, beside the usual one, three copies big.
  const std::string pasta = plataforma::PastaDoArquivo(FPasta->Copia()) + "Apertada";
  TDiscoPequeno disco(pasta, static_cast<int>(3 * tamanho / 1048576 + 8));
  if (!disco.Erro().empty()) GTEST_SKIP() << "sem como montar um disco pequeno: " << disco.Erro();
  auto novo = [&] {
    return std::make_unique<TCorvaneMontagem>(pasta, FPorta, FBanco->Parametros().ComoTexto(), "C",
                                              FPasta->Copia() + "/Motor");
  };
  std::string uuid;
  {
    auto c = novo();
    c->MontarCopia();
    c->AbrirACopia();
    uuid = IdentidadeCopia(c->Local());
  }
  // Not enough room beside it for another: the build is not even started.
  disco.Encher(tamanho / 2);
  {
    auto c = novo();
    try {
      c->MontarCopia();
      ADD_FAILURE() << "the build must not fit";
    } catch (const EDiscoCheio& e) {
      EXPECT_EQ(std::string(e.what()).rfind("disco cheio: a cópia nova precisava de ~", 0), 0u) << e.what();
    }
    EXPECT_FALSE(plataforma::ArquivoExiste(pasta + "/COPIA_NOVA.FDB"));
    EXPECT_FALSE(plataforma::ArquivoExiste(pasta + "/estrutura.fbk"));
    c->Publicar();
    EXPECT_EQ(c->Estado().DiscoCheio.rfind("disco cheio: ", 0), 0u) << c->Estado().DiscoCheio;
    c->AbrirACopia();
    EXPECT_EQ(IdentidadeCopia(c->Local()), uuid);
    EXPECT_GT(Numero(c->Local(), "select count(*) from PRODUTO"), 0);
  }
  EXPECT_EQ(teste::Com(teste::LinhasDoLog(), {"[ERRO ]", "| disco cheio |", "disco cheio: a cópia nova precisava de ~",
                                               "MB livres; a cópia em uso segue servindo"})
                .size(),
            1u);
  // Room again: the next try builds, and the status forgets the full disk.
  disco.Esvaziar();
  auto c = novo();
  c->MontarCopia();
  c->Publicar();
  EXPECT_EQ(c->Estado().DiscoCheio, "");
  c->AbrirACopia();
  EXPECT_NE(IdentidadeCopia(c->Local()), uuid);

  // Armed, the cash register sells until the disk is full: the sale that
  // does not fit fails at the register, the status says so, and every
  // journaled transaction before it is still there to go up.
  Armar(c->Local(), "teste do disco cheio", "");
  fb::TConexao sessao;
  sessao.Conectar(c->Local().Parametros());
  // The register sells in the cash session it has open since the server.
  loja::TPdv caixa(sessao, kComputador);
  caixa.Vender();
  disco.Encher(0);
  std::int32_t feitas = PorSubir(c->Local());
  std::string falha;
  for (int i = 0; i < 5000 && falha.empty(); ++i) {
    try {
      caixa.Vender();
      ++feitas;
    } catch (const std::exception& e) {
      falha = e.what();
    }
  }
  ASSERT_FALSE(falha.empty()) << "the disk never filled";
  EXPECT_TRUE(TextoDeDiscoCheio(falha)) << falha;
  c->Medir();
  EXPECT_EQ(c->Estado().DiscoCheio.rfind("disco cheio: 0 MB livres", 0), 0u) << c->Estado().DiscoCheio;
  EXPECT_EQ(teste::Com(teste::LinhasDoLog(), {"[AVISO]", "| disco cheio |", "disco cheio: 0 MB livres"}).size(), 1u);
  EXPECT_EQ(PorSubir(c->Local()), feitas) << falha;
  disco.Esvaziar();
  caixa.Vender();
  EXPECT_EQ(PorSubir(c->Local()), feitas + 1);
  c->Medir();
  EXPECT_EQ(c->Estado().DiscoCheio, "");
}

TEST_F(Montagem, DiscoCheioNoMeioDaMontagemApagaOQueEscreveu) {
  // A first build on a filesystem far too small for the copy.
  const std::string pasta = plataforma::PastaDoArquivo(FPasta->Copia()) + "Minuscula";
  TDiscoPequeno disco(pasta, 3);
  if (!disco.Erro().empty()) GTEST_SKIP() << "sem como montar um disco pequeno: " << disco.Erro();
  auto c = std::make_unique<TCorvaneMontagem>(pasta, FPorta, FBanco->Parametros().ComoTexto(), "C",
                                              FPasta->Copia() + "/Motor");
  try {
    c->MontarCopia();
    ADD_FAILURE() << "the build must not fit";
  } catch (const EDiscoCheio& e) {
    EXPECT_EQ(std::string(e.what()).rfind("disco cheio: ", 0), 0u) << e.what();
  }
  EXPECT_FALSE(plataforma::ArquivoExiste(pasta + "/COPIA_NOVA.FDB"));
  EXPECT_FALSE(plataforma::ArquivoExiste(pasta + "/estrutura.fbk"));
  EXPECT_FALSE(plataforma::ArquivoExiste(pasta + "/COPIA.FDB"));
  EXPECT_GT(plataforma::EspacoLivre(pasta).value_or(0), 2 * 1048576);
}

// Arming with a fiscal counter the copy refuses goes on; the counter is in
// the status, the log and copia.ini until the next build.
TEST_F(Montagem, ContadorQueNaoAvancaFicaNoEstadoAteAProximaCopia) {
  GarantirCopia();
  const std::string parado = "modelo 65 | empresa 9 | serie 77";
  {
    auto c = Novo("C");
    c->AbrirACopia();
    Rodar(c->Local(), "insert into CONTADOR_FISCAL (FKEMPRESA, MODELO, SERIE, ULTIMO_NUMERO) values (9, '65', '77', 1)");
    // The register reserved more than the column holds: the copy refuses it.
    plataforma::GravarArquivoAtomico(FPasta->Copia() + "/numeracao.ini", "[Numeracao]\r\n65|9|77=99999999999\r\n");
    fb::TConexao sessao;
    sessao.Conectar(c->Local().Parametros());
    loja::TPdv caixa(sessao, kComputador);
    caixa.PedirLocal();
    c->ConferirModoLocal();
    EXPECT_EQ(caixa.EstadoDaCopia().first, "L");
    c->Publicar();
    EXPECT_EQ(c->Estado().ContadoresParados, parado);
  }
  EXPECT_EQ(teste::Com(teste::LinhasDoLog(), {"[AVISO]", "| contador da copia parado |", parado,
                                               "a numeracao pode repetir a de outro documento, ate a proxima copia"})
                .size(),
            1u);
  EXPECT_EQ(plataforma::TArquivoIni(FPasta->Copia() + "/copia.ini").Ler("ModoLocal", "CONTADORES_PARADOS"), parado);
  // A restart still says so.
  auto c = Novo("C");
  c->LerIni();
  c->Publicar();
  EXPECT_EQ(c->Estado().ContadoresParados, parado);
  // Given back as the store does, the next build starts from the server's
  // counters: nothing repeats.
  c->AbrirACopia();
  Rodar(c->Local(), "update SYNC_LOCAL_ESTADO set PEDIDO = 'E' where ID = 1");
  c->ConferirModoLocal();
  c->MontarCopia();
  c->Publicar();
  EXPECT_EQ(c->Estado().ContadoresParados, "");
  EXPECT_EQ(plataforma::TArquivoIni(FPasta->Copia() + "/copia.ini").Ler("ModoLocal", "CONTADORES_PARADOS"), "");
  plataforma::ApagarArquivo(FPasta->Copia() + "/numeracao.ini");
}

}  // namespace
}  // namespace corvane
