#pragma once
// The upload against real servers: the demo store stands for the server, a
// second database made from the same store data is the copy, armed as the
// worker arms it, and the point-of-sale simulator sells into it. One pair
// per test suite; every test starts with nothing pending in the copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "copy/catalogo.h"
#include "copy/armar.h"
#include "copy/politica.h"
#include "fb/comando.h"
#include "fb/conexao.h"
#include "fb/erro.h"
#include "fb/transacao.h"
#include "loja/loja.h"
#include "loja/simuladores.h"
#include "platform/arquivos.h"
#include "support/ambiente_fb.h"
#include "support/diario_na_copia.h"
#include "support/consultas.h"
#include "support/log_operacao.h"
#include "support/pasta_programa.h"
#include "support/sql_texto.h"
#include "upload/subida_local.h"

namespace corvane::teste_subida {


using V = std::vector<std::string>;

inline const char* const kNo = "{0A1B2C3D-0000-4000-8000-00000000CAFE}";

// First column of the first row as text; "<null>" for a null, "" for no row.
inline std::string Um(fb::TConexao& aConexao, const std::string& aSql) {
  fb::TComando q(aConexao, nullptr, aSql);
  q.Abrir();
  if (!q.Proximo()) return {};
  return q.Campo(std::size_t{0}).EhNulo() ? "<null>" : q.Campo(std::size_t{0}).ComoTexto();
}

inline int64_t Num(fb::TConexao& aConexao, const std::string& aSql) { return std::stoll(Um(aConexao, aSql)); }

inline void Rodar(fb::TConexao& aConexao, const std::string& aSql) {
  fb::TComando q(aConexao, nullptr, aSql);
  q.Executar();
}

// One point-of-sale transaction in the copy; the last statement may take a
// text parameter :P.
inline void NoCaixa(fb::TConexao& aConexao, const V& aComandos,
             const std::pair<std::string, std::string>& aCom = {}) {
  fb::TTransacao tx(aConexao);
  for (const auto& c : aComandos) aConexao.ExecutarDireto(c, &tx);
  if (!aCom.first.empty()) {
    fb::TComando q(aConexao, &tx, aCom.first);
    q.Definir("P", fb::TValor::BlobTexto(aCom.second));
    q.Executar();
  }
  tx.Commit();
}

inline std::vector<std::string> LinhasDoLog() {
  std::vector<std::string> r;
  std::ifstream f(ArquivoDoLog("Corvane"));
  for (std::string l; std::getline(f, l);) r.push_back(l);
  return r;
}

inline int ContarNoLog(const std::vector<std::string>& aPedacos) {
  int n = 0;
  for (const auto& l : LinhasDoLog()) {
    bool todas = true;
    for (const auto& p : aPedacos) todas = todas && l.find(p) != std::string::npos;
    n += todas;
  }
  return n;
}

// Longer than a blob segment, with characters of more than one byte.
inline std::string Nota() {
  std::string r;
  while (r.size() < 40000) r += "Entregar à tarde; código 2004999999 não é daqui. ";
  return r;
}

class Subida : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Montar(false); }
  // aRetaguarda: the copy of a back-office computer (its policy stays in
  // force until the suite ends).
  static void Montar(bool aRetaguarda) {
    FPasta = plataforma::CriarPastaTemporaria("corvane_subida_");
    DefinirPastaDoPrograma(FPasta);
    AdotarPolitica(aRetaguarda);
    AdotarCatalogo(aRetaguarda);
    FBancoServ = std::make_unique<ferramentas::TBancoTemporario>(teste::BancoDeTeste("servidor"));
    FBancoCopia = std::make_unique<ferramentas::TBancoTemporario>(teste::BancoDeTeste("copia"));
    FOlhar = std::make_unique<fb::TConexao>();
    FOlhar->Conectar(FBancoServ->Parametros());
    loja::CriarLoja(*FOlhar);
    // The copy: the same store data, its triggers recorded and switched off,
    // the journal installed, then armed, as the worker leaves it.
    FMotor = std::make_unique<fb::TConexao>();
    FMotor->Conectar(FBancoCopia->Parametros());
    loja::CriarLoja(*FMotor);
    teste::InstalarDiarioNaLoja(*FMotor);
    Armar(*FMotor, "teste da subida", "");
    FServ = std::make_unique<fb::TConexao>();
    FServ->Conectar(FBancoServ->Parametros());
    FCaixa = std::make_unique<fb::TConexao>();
    FCaixa->Conectar(FBancoCopia->Parametros());
    FPdv = std::make_unique<loja::TPdv>(*FCaixa, "CAIXA01");
  }
  static void TearDownTestSuite() {
    FPdv.reset();
    FCaixa.reset();
    FServ.reset();
    FMotor.reset();
    FOlhar.reset();
    FBancoCopia.reset();
    FBancoServ.reset();
    DefinirPastaDoPrograma({});
    plataforma::ApagarPasta(FPasta);
    AdotarPolitica(false);
    AdotarCatalogo(false);
  }

  void SetUp() override {
    // Each test starts with nothing pending in the copy.
    Rodar(*FMotor, "update SYNC_LOCAL_TX set ESTADO = 'S' where ESTADO <> 'S'");
    S = NovaSubida();
  }
  void TearDown() override { S.reset(); }

  static std::unique_ptr<TSubidaLocal> NovaSubida() {
    return std::make_unique<TSubidaLocal>(*FServ, *FMotor, kNo, "CAIXA01");
  }

  TDesfechoSubida Subir(std::string* aDetalhe = nullptr) {
    std::string d;
    const TDesfechoSubida r = S->SubirUma(d);
    if (aDetalhe) *aDetalhe = d;
    return r;
  }

  // The server refuses with "o commit caiu" the commits of an uploading
  // session while the returned guard lives. The upload's connection and
  // object are made anew: database triggers reach the attachments made after
  // them.
  struct [[nodiscard]] TCommitRecusado {
    TCommitRecusado() = default;
    TCommitRecusado(const TCommitRecusado&) = delete;
    TCommitRecusado& operator=(const TCommitRecusado&) = delete;
    ~TCommitRecusado() { Aceitar(); }
    // The server takes the commits again.
    static void Aceitar() { Rodar(*FOlhar, "delete from COMMIT_TESTE"); }
  };
  TCommitRecusado RecusarCommitsDaSubida() {
    Rodar(*FOlhar, "create table COMMIT_TESTE (N integer)");
    FOlhar->ExecutarDireto("create exception EX_TESTE_COMMIT 'o commit caiu'");
    FOlhar->ExecutarDireto(
        "create trigger COMMIT_TESTE_RECUSA active on transaction commit as begin "
        "if (rdb$get_context('USER_SESSION', 'SYNC_SUBIDA') = '1' and exists(select 1 from COMMIT_TESTE)) then "
        "exception EX_TESTE_COMMIT; end");
    S.reset();
    FServ->Desconectar();
    FServ->Conectar(FBancoServ->Parametros());
    S = NovaSubida();
    Rodar(*FOlhar, "insert into COMMIT_TESTE (N) values (1)");
    return {};
  }

  // The next upload meets a refused commit: it raises the server's message
  // and leaves aTx pending with it.
  void SubirComOCommitRecusado(int64_t aTx) {
    try {
      Subir();
      ADD_FAILURE() << "o commit recusado passou";
    } catch (const fb::EFirebird& e) {
      EXPECT_NE(e.Mensagem().find("o commit caiu"), std::string::npos) << e.Mensagem();
      EXPECT_EQ(Estado(aTx), "P|" + e.Mensagem());
    }
  }

  // Another server transaction holds product 9 while the next upload runs:
  // no wait, a record-locked error, and aTx left pending with its message.
  void SubirComOProduto9Preso(int64_t aTx) {
    fb::TTransacao outra(*FOlhar);
    FOlhar->ExecutarDireto("update PRODUTO set DESCRICAO = DESCRICAO where CODIGO = 9", &outra);
    try {
      Subir();
      ADD_FAILURE() << "subiu com a linha presa";
    } catch (const fb::EFirebird& e) {
      EXPECT_EQ(e.Classe(), fb::TClasseErro::ceRegistroTravado) << e.Mensagem();
      EXPECT_EQ(Estado(aTx), "P|" + e.Mensagem());
    }
    outra.Rollback();
  }

  // The journal transaction that wrote a key.
  static int64_t TxDe(const std::string& aTabela, int64_t aCodigo) {
    return Num(*FMotor, "select max(TX_ID) from SYNC_LOCAL_LINHA where TABELA = '" + aTabela +
                            "' and CHAVE = '" + std::to_string(aCodigo) + "'");
  }
  static int64_t UltimaTx() { return Num(*FMotor, "select max(ID) from SYNC_LOCAL_TX"); }
  static std::string Estado(int64_t aTx) {
    return Um(*FMotor, "select ESTADO || '|' || coalesce(ERRO, '<null>') from SYNC_LOCAL_TX where ID = " +
                           std::to_string(aTx));
  }
  static std::string Uuid(int64_t aTx) {
    return Um(*FMotor, "select trim(UUID) from SYNC_LOCAL_TX where ID = " + std::to_string(aTx));
  }
  // The server code a copy code went up with (0 when not mapped).
  static int64_t Mapa(const std::string& aTabela, int64_t aLocal) {
    const std::string v =
        Um(*FOlhar, "select CODIGO_SERVIDOR from SYNC_SUBIDA_MAPA where NO_ID = '" + std::string(kNo) +
                        "' and TABELA = '" + aTabela + "' and CODIGO_LOCAL = " + std::to_string(aLocal));
    return v.empty() ? 0 : std::stoll(v);
  }
  static std::string NoServidor(const std::string& aSql) { return Um(*FOlhar, aSql); }
  static std::string Qtd(fb::TConexao& c, int64_t aProduto) {
    return Um(c, "select QTD_ATUAL from PRODUTO where CODIGO = " + std::to_string(aProduto));
  }
  static int64_t ProximoLocal(const std::string& aTabela, int aFaixa) {
    return FPdv->ProximoCodigo(aTabela, aFaixa);
  }

  inline static std::string FPasta;
  inline static std::unique_ptr<ferramentas::TBancoTemporario> FBancoServ, FBancoCopia;
  inline static std::unique_ptr<fb::TConexao> FOlhar, FMotor, FServ, FCaixa;
  inline static std::unique_ptr<loja::TPdv> FPdv;
  std::unique_ptr<TSubidaLocal> S;
};

}  // namespace corvane::teste_subida
