// The fixture of the download and reconciliation tests: one store standing
// for the server and one database for the copy, filled table by table as a
// build would, on the test program's server.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "copy/catalogo.h"
#include "copy/politica.h"
#include "support/sql_texto.h"
#include "fb/comando.h"
#include "fb/conexao.h"
#include "fb/erro.h"
#include "fb/transacao.h"
#include "loja/loja.h"
#include "platform/arquivos.h"
#include "platform/ini.h"
#include "support/ambiente_fb.h"
#include "sync/conciliacao.h"
#include "sync/conciliacao_regras.h"
#include "sync/copia_tabelas.h"
#include "sync/corvane_teste.h"
#include "sync/descida.h"
#include "support/consultas.h"

namespace corvane {
namespace {

using teste::Com;
using teste::LinhasDoLog;

// Returns the first column of the first row. No row and a null both give "", so a caller that
// needs a row checks for an empty result.
std::string Valor(fb::TConexao& aConexao, const std::string& aSql) {
  fb::TComando q(aConexao, nullptr, aSql);
  q.Abrir();
  std::string r = q.Proximo() && !q.Campo(std::size_t{0}).EhNulo() ? q.Campo(std::size_t{0}).ComoTexto() : "";
  q.Fechar();
  return r;
}

// Runs without a transaction of the caller's. The tests count on the change being visible to other
// connections when this returns.
void Rodar(fb::TConexao& aConexao, const std::string& aSql) {
  fb::TComando q(aConexao, nullptr, aSql);
  q.Executar();
}

// The worker's fields that the download and the reconciliation use.
struct TCampos : TEstadoDescida {
  TEstadoConciliacao Conc;
  TMemoriaDaCopia Memoria;
  // What the pass published and wrote.
  std::vector<std::string> Publicados;
  int PosicoesGravadas = 0;
  bool FalharPosicao = false;  // GravarPosicao "crashes"
  // A test lowers this to 200 so that, of 250 logged inserts, 50 wait for the second pass.
  std::int64_t LinhasPorLeitura = kLinhasPorLeituraLivre;  // per unarmed pass

  TEstadoDescida& Estado() { return *this; }
};

class Descida : public ::testing::Test {
 protected:
  // Runs once per suite, so rows changed by one test are still there for the next. A test that
  // adds a constraint or spoils a row has to put it back.
  static void SetUpTestSuite() {
    FPasta = std::make_unique<teste::TPastaPrograma>();
    plataforma::CriarPastas(FPasta->Copia());
    FBancoServ = std::make_unique<ferramentas::TBancoTemporario>(teste::BancoDeTeste("servidor"));
    FBancoCopia = std::make_unique<ferramentas::TBancoTemporario>(teste::BancoDeTeste("copia"));
    FServ = std::make_unique<fb::TConexao>();
    FServ->Conectar(FBancoServ->Parametros());
    FCopia = std::make_unique<fb::TConexao>();
    FCopia->Conectar(FBancoCopia->Parametros());
    loja::TOpcoesLoja opcoes;
    opcoes.Semente = 7;
    loja::CriarLoja(*FServ, opcoes);
    // The copy: the store's schema without its rules, filled as a build does.
    loja::CriarEsquema(*FCopia);
    // Tables are filled one at a time, so a foreign key could refuse a row whose parent has not
    // arrived yet.
    for (const auto& l : teste::LinhasDaConsulta(*FCopia,
                                "select trim(RDB$CONSTRAINT_NAME), trim(RDB$RELATION_NAME) from "
                                "RDB$RELATION_CONSTRAINTS where RDB$CONSTRAINT_TYPE = 'FOREIGN KEY'")) {
      // A row reads "FK_A|MARCA|": p is 4 and the size 11, so the table takes 11 - 4 - 2 = 5
      // characters, without the closing bar.
      auto p = l.find('|');
      std::string nome = l.substr(0, p), tabela = l.substr(p + 1, l.size() - p - 2);
      Rodar(*FCopia, "alter table " + Aspas(tabela) + " drop constraint " + Aspas(nome));
    }
    AdotarCatalogo(false);
    AdotarPolitica(false);
    IndexarColunasDeBusca(*FCopia);
    // Read committed, so reads see what the tests commit on the server after this object is
    // created; a snapshot could miss it.
    FLeitura = std::make_unique<fb::TTransacao>(
        *FServ, fb::TOpcoesTransacao{fb::TIsolamento::tiLeituraConfirmada, true});
    TCampos c;
    TCopiaDeTabelas tabelas(*FServ, *FLeitura, *FCopia, c.Memoria);
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(TabelasCopia.size()); ++i)
      if (tabelas.ExisteNosDois(i)) tabelas.RecarregarTabela(i, {});
  }
  static void TearDownTestSuite() {
    // The transaction goes before its connection, and the connections before the databases they
    // have open.
    FLeitura.reset();
    FServ.reset();
    FCopia.reset();
    FBancoServ.reset();
    FBancoCopia.reset();
    FPasta.reset();
  }

  void SetUp() override {
    AdotarCatalogo(false);
    AdotarPolitica(false);
    // Every test starts at the end of the log, with an empty retry list.
    C = std::make_unique<TCampos>();
    // Log entries left by earlier tests lie at or below this position, so a pass does not take
    // them again.
    C->Baixo = C->MaiorVisto = C->BaixoGravado = Gerador();
    plataforma::ApagarArquivo(Fila());
  }

  // A step of 0 reads the generator without advancing it. Numbers taken by rolled back
  // transactions count too, since generators do not roll back.
  static std::int64_t Gerador() {
    return std::stoll(Valor(*FServ, "select gen_id(GEN_SYNC_LOG, 0) from rdb$database"));
  }
  static std::string Fila() { return FPasta->Copia() + "/" + kArquivoFilaDescida; }

  // One download pass with the fields of C.
  void Passo(bool aArmada = false, TRegrasArmadas* aRegras = nullptr) {
    // The table copier and the TDescida are new in each pass; what must last between passes lives
    // in C. An error of the pass reaches the test.
    TCopiaDeTabelas tabelas(*FServ, *FLeitura, *FCopia, C->Memoria);
    TAmbienteDescida a{.Servidor = *FServ, .Leitura = *FLeitura, .Copia = *FCopia, .Tabelas = tabelas,
                       .PastaCopia = FPasta->Copia() + "/"};
    a.Armada = aArmada;
    a.Armadas = aRegras;
    a.LinhasPorLeitura = C->LinhasPorLeitura;
    a.GravarPosicao = [this] {
      if (C->FalharPosicao) throw std::runtime_error("processo morto antes do copia.ini");
      ++C->PosicoesGravadas;
    };
    a.PublicarEmDia = [this](const std::string& t) { C->Publicados.push_back(t); };
    TDescida d(C->Estado(), std::move(a));
    d.AplicarDescida();
  }

  // Only the two pending-key callbacks are taken from aMudar; its other fields are ignored. Keep
  // aTabelas alive as long as the result.
  std::unique_ptr<TConciliacao> Conciliacao(TCopiaDeTabelas& aTabelas, TAmbienteConciliacao* aMudar = nullptr) {
    TAmbienteConciliacao a{
        .Servidor = *FServ, .Leitura = *FLeitura, .Copia = *FCopia, .Tabelas = aTabelas, .Descida = *C};
    // Lets the sweep catch up with the log, so a change not yet downloaded is not counted as a
    // divergence.
    a.AplicarDescida = [this] { Passo(); };
    // A slice long enough for a sweep to end in one call, which Varredura checks through Indice
    // being -1.
    a.FatiaMs = 60000;
    if (aMudar) {
      a.PendentesDaTabela = aMudar->PendentesDaTabela;
      a.PendenteNaCopia = aMudar->PendenteNaCopia;
    }
    return std::make_unique<TConciliacao>(C->Conc, std::move(a));
  }

  // A whole normal sweep in one call; the number of divergent tables.
  std::int32_t Varredura(std::int64_t* aConsultas = nullptr, std::int64_t* aFaixas = nullptr) {
    TCopiaDeTabelas tabelas(*FServ, *FLeitura, *FCopia, C->Memoria);
    auto c = Conciliacao(tabelas);
    // Clears the due time, otherwise a second sweep in the same test might not start.
    C->Conc.Proxima = {};
    c->Conciliar();
    EXPECT_EQ(C->Conc.Indice, -1);
    if (aConsultas) *aConsultas = c->Consultas();
    if (aFaixas) *aFaixas = c->Faixas();
    return C->Conc.Divergencias;
  }

  inline static std::unique_ptr<teste::TPastaPrograma> FPasta;
  inline static std::unique_ptr<ferramentas::TBancoTemporario> FBancoServ, FBancoCopia;
  inline static std::unique_ptr<fb::TConexao> FServ, FCopia;
  inline static std::unique_ptr<fb::TTransacao> FLeitura;
  // New for each test; a test also replaces it midway to act as a restarted process.
  std::unique_ptr<TCampos> C;
};

}  // namespace
}  // namespace corvane
