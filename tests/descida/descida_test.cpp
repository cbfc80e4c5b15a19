// The download, the reconciliation and the photo check against the demo store.
#include <atomic>

#include "descida_fixture.h"
#include "loja/trafego.h"

namespace corvane {
namespace {

TEST_F(Descida, CopiaMontadaEIdenticaCustaDuasConsultasPorFaixa) {
  TCopiaDeTabelas tabelas(*FServ, *FLeitura, *FCopia, C->Memoria);
  auto c = Conciliacao(tabelas);
  c->Conciliar();
  EXPECT_EQ(C->Conc.Indice, -1);
  EXPECT_EQ(C->Conc.Divergencias, 0);
  EXPECT_GT(c->Faixas(), 0);
  EXPECT_GT(c->Pecas(), 0);
  // Two summaries per range, per piece of a table judged as a whole and per
  // table compared in one step, nothing else.
  std::int64_t inteiras = 0;
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(TabelasCopia.size()); ++i) {
    std::string coluna;
    bool nula = false;
    if (tabelas.ExisteNosDois(i) && !tabelas.ChaveNumerica(i, coluna) && !c->ColunaDasPecas(i, coluna, nula))
      ++inteiras;
  }
  EXPECT_GT(inteiras, 0);
  EXPECT_EQ(c->Inteiras(), inteiras);
  EXPECT_EQ(c->Consultas(), 2 * (c->Faixas() + c->Pecas() + inteiras));
  EXPECT_EQ(Com(LinhasDoLog(), {"| conciliacao |", "0 tabela(s) divergente(s)"}).size(), 1u);
  EXPECT_TRUE(Com(LinhasDoLog(), {"tabela divergente"}).empty());
}

TEST_F(Descida, CadaTipoDeMudancaChegaACopia) {
  // Insert, update and delete of a plain table (they go in one batch).
  Rodar(*FServ, "insert into MARCA (CODIGO, DESCRICAO) values (9001, 'nova')");
  Rodar(*FServ, "insert into MARCA (CODIGO, DESCRICAO) values (9002, 'outra')");
  Rodar(*FServ, "update MARCA set DESCRICAO = 'mudou' where CODIGO = 1");
  Rodar(*FServ, "delete from MARCA where CODIGO = 9002");
  // A master with its children: one item more and the master changed.
  const std::string venda = Valor(*FServ, "select min(CODIGO) from VENDAS_MASTER where SITUACAO = 'X'");
  ASSERT_FALSE(venda.empty());
  Rodar(*FServ, "update VENDAS_MASTER set OBSERVACAO = 'alterada' where CODIGO = " + venda);
  Rodar(*FServ, "insert into VENDAS_DETALHE (CODIGO, FKVENDA, ITEM, FKPRODUTO, DESCRICAO, QTD, PRECO) "
                "values (900001, " + venda + ", 99, 1, 'item novo', 1, 2.5)");
  Rodar(*FServ, "update VENDAS_MASTER set OBSERVACAO = 'de novo' where CODIGO = " + venda);
  // A balance movement of a customer.
  const std::string cliente = Valor(*FServ, "select min(FKPESSOA) from PESSOA_CONTA");
  ASSERT_FALSE(cliente.empty());
  Rodar(*FServ, "insert into PESSOA_CONTA (CODIGO, FKPESSOA, DATA_EMISSAO, ENTRADA, SAIDA) values "
                "(900001, " + cliente + ", current_date, 123.45, 0)");
  // A product's photo.
  Rodar(*FServ, "update PRODUTO set FOTO = 'foto nova', DESCRICAO = 'com foto nova' where CODIGO = 2");
  // A key "*" for a table changed behind the log's back.
  Rodar(*FCopia, "update GRUPO set DESCRICAO = 'estragado'");
  Rodar(*FServ, "insert into SYNC_LOG (ID, TABELA, CHAVE, MOMENTO, OPERACAO) values "
                "(gen_id(GEN_SYNC_LOG, 1), 'GRUPO', '*', current_timestamp, 'U')");

  Passo();
  EXPECT_TRUE(C->Refazer.empty());
  EXPECT_EQ(C->Baixo, Gerador());
  EXPECT_TRUE(C->Vistos.empty());
  EXPECT_EQ(C->PosicoesGravadas, 1);
  ASSERT_EQ(C->Publicados.size(), 1u);
  EXPECT_NE(C->Publicados[0].find("mudança(s) aplicada(s)"), std::string::npos);

  EXPECT_EQ(Valor(*FCopia, "select DESCRICAO from MARCA where CODIGO = 9001"), "nova");
  EXPECT_EQ(Valor(*FCopia, "select DESCRICAO from MARCA where CODIGO = 1"), "mudou");
  EXPECT_EQ(Valor(*FCopia, "select count(*) from MARCA where CODIGO = 9002"), "0");
  EXPECT_EQ(Valor(*FCopia, "select OBSERVACAO from VENDAS_MASTER where CODIGO = " + venda), "de novo");
  EXPECT_EQ(teste::LinhasDaConsulta(*FCopia, "select * from VENDAS_DETALHE where FKVENDA = " + venda + " order by CODIGO"),
            teste::LinhasDaConsulta(*FServ, "select * from VENDAS_DETALHE where FKVENDA = " + venda + " order by CODIGO"));
  EXPECT_EQ(Valor(*FCopia, "select count(*) from GRUPO where DESCRICAO = 'estragado'"), "0");
  EXPECT_EQ(Valor(*FCopia, "select DESCRICAO from PRODUTO where CODIGO = 2"), "com foto nova");
  // The photo goes apart: the product is queued once, and the check copies it.
  EXPECT_EQ(std::count(C->Fotos.begin(), C->Fotos.end(), 2), 1);
  EXPECT_NE(Valor(*FCopia, "select cast(FOTO as varchar(20)) from PRODUTO where CODIGO = 2"), "foto nova");
  {
    TCopiaDeTabelas tabelas(*FServ, *FLeitura, *FCopia, C->Memoria);
    Conciliacao(tabelas)->ConferirFotos();
  }
  EXPECT_TRUE(C->Fotos.empty());
  EXPECT_EQ(Valor(*FCopia, "select cast(FOTO as varchar(20)) from PRODUTO where CODIGO = 2"), "foto nova");

  // Everything, balances included, now equals the server.
  EXPECT_EQ(Varredura(), 0);
}

TEST_F(Descida, MestreApagadoLevaOsFilhos) {
  const std::string venda = Valor(*FServ, "select max(CODIGO) from VENDAS_MASTER where SITUACAO = 'X'");
  ASSERT_NE(Valor(*FCopia, "select count(*) from VENDAS_DETALHE where FKVENDA = " + venda), "0");
  Rodar(*FServ, "delete from VENDAS_FPG where VENDAS_MASTER = " + venda);
  Rodar(*FServ, "delete from VENDAS_DETALHE where FKVENDA = " + venda);
  Rodar(*FServ, "delete from VENDAS_MASTER where CODIGO = " + venda);
  Passo();
  EXPECT_EQ(Valor(*FCopia, "select count(*) from VENDAS_MASTER where CODIGO = " + venda), "0");
  EXPECT_EQ(Valor(*FCopia, "select count(*) from VENDAS_DETALHE where FKVENDA = " + venda), "0");
}

TEST_F(Descida, MesmaChaveCincoVezesLidaUmaVez) {
  for (int i = 0; i < 5; ++i)
    Rodar(*FServ, "update PRODUTO set REFERENCIA = 'r" + std::to_string(i) + "' where CODIGO = 3");
  Passo();
  ASSERT_EQ(C->Publicados.size(), 1u);
  EXPECT_EQ(C->Publicados[0], "1 mudança(s) aplicada(s)");
  EXPECT_EQ(Valor(*FCopia, "select REFERENCIA from PRODUTO where CODIGO = 3"), "r4");
  EXPECT_EQ(std::count(C->Fotos.begin(), C->Fotos.end(), 3), 1);
  // Nothing new: an empty detail.
  Passo();
  ASSERT_EQ(C->Publicados.size(), 2u);
  EXPECT_EQ(C->Publicados[1], "");
}

TEST_F(Descida, NumeroNaoConfirmadoSeguraAPosicaoEDepoisEPulado) {
  const std::int64_t inicio = C->Baixo;
  // A transaction takes a log number and stays open; a later one commits.
  fb::TConexao outra;
  outra.Conectar(FBancoServ->Parametros());
  fb::TTransacao aberta(outra);
  {
    fb::TComando q(outra, &aberta, "update MARCA set DESCRICAO = 'demorada' where CODIGO = 2");
    q.Executar();
  }
  Rodar(*FServ, "update MARCA set DESCRICAO = 'rapida' where CODIGO = 3");
  Passo();
  EXPECT_EQ(C->Baixo, inicio);  // held below the open transaction's number
  EXPECT_EQ(C->Vistos.size(), 1u);
  EXPECT_EQ(C->Vistos.begin()->first, inicio + 2);
  EXPECT_EQ(Valor(*FCopia, "select DESCRICAO from MARCA where CODIGO = 3"), "rapida");
  // It commits: read through the gap, and the position moves on.
  aberta.Commit();
  Passo();
  EXPECT_EQ(C->Baixo, inicio + 2);
  EXPECT_TRUE(C->Vistos.empty());
  EXPECT_EQ(Valor(*FCopia, "select DESCRICAO from MARCA where CODIGO = 2"), "demorada");

  // Another one never commits: once the later entry is a minute old the
  // number is skipped with one line naming it at both ends.
  const std::int64_t antes = C->Baixo;
  {
    fb::TTransacao desfeita(outra);
    fb::TComando q(outra, &desfeita, "update MARCA set DESCRICAO = 'nunca' where CODIGO = 4");
    q.Executar();
    Rodar(*FServ, "update MARCA set DESCRICAO = 'depois' where CODIGO = 5");
    desfeita.Rollback();
  }
  Rodar(*FServ, "update SYNC_LOG set MOMENTO = dateadd(-2 minute to current_timestamp) where ID = " +
                    std::to_string(antes + 2));
  const auto pulados = Com(LinhasDoLog(), {"registro pulado"}).size();
  Passo();
  EXPECT_EQ(C->Baixo, antes + 2);
  auto linhas = Com(LinhasDoLog(), {"registro pulado"});
  ASSERT_EQ(linhas.size(), pulados + 1);
  EXPECT_NE(linhas.back().find(std::to_string(antes + 1) + " a " + std::to_string(antes + 1) +
                               ": transacao que nao chegou em 60 s"),
            std::string::npos);
  EXPECT_EQ(Valor(*FCopia, "select DESCRICAO from MARCA where CODIGO = 4"),
            Valor(*FServ, "select DESCRICAO from MARCA where CODIGO = 4"));
  EXPECT_GE(C->Atraso, 119);
}

// A row of the copy held by another transaction: writing it fails at once.
class TTrava {
 public:
  TTrava(const ferramentas::TBancoTemporario& aBanco, const std::string& aSql) {
    FConexao.Conectar(aBanco.Parametros());
    FTx = std::make_unique<fb::TTransacao>(FConexao);
    fb::TComando q(FConexao, FTx.get(), aSql);
    q.Executar();
  }
  void Soltar() { FTx->Rollback(); }

 private:
  fb::TConexao FConexao;
  std::unique_ptr<fb::TTransacao> FTx;
};

TEST_F(Descida, ErroNumaChaveGuardaElaEAsSeguintesParaONovoPasso) {
  TTrava trava(*FBancoCopia, "update PRODUTO set REFERENCIA = 'presa' where CODIGO = 10");
  Rodar(*FServ, "update PRODUTO set REFERENCIA = 'a' where CODIGO = 10");
  Rodar(*FServ, "update PRODUTO set REFERENCIA = 'b' where CODIGO = 11");
  Rodar(*FServ, "update PRODUTO set REFERENCIA = 'c' where CODIGO = 12");
  const std::int64_t fim = Gerador();
  EXPECT_THROW(Passo(), fb::EFirebird);
  // The failed key and the ones after it wait in the list and in the file,
  // so the position may pass their log numbers.
  std::vector<TItemRegistro> esperado{{IndiceCatalogo("PRODUTO"), TChave("10")},
                                      {IndiceCatalogo("PRODUTO"), TChave("11")},
                                      {IndiceCatalogo("PRODUTO"), TChave("12")}};
  EXPECT_EQ(C->Refazer, esperado);
  EXPECT_EQ(C->Baixo, fim);
  EXPECT_EQ(C->BaixoGravado, fim);
  EXPECT_EQ(plataforma::LerArquivo(Fila()).value_or(""),
            "\xEF\xBB\xBFPRODUTO\t10\r\nPRODUTO\t11\r\nPRODUTO\t12\r\n");
  EXPECT_NE(Valor(*FCopia, "select REFERENCIA from PRODUTO where CODIGO = 11"), "b");
  // The lock goes: the next pass applies them and the file goes away.
  trava.Soltar();
  Passo();
  EXPECT_TRUE(C->Refazer.empty());
  EXPECT_FALSE(plataforma::ArquivoExiste(Fila()));
  EXPECT_EQ(Valor(*FCopia, "select REFERENCIA from PRODUTO where CODIGO = 10"), "a");
  EXPECT_EQ(Valor(*FCopia, "select REFERENCIA from PRODUTO where CODIGO = 11"), "b");
  EXPECT_EQ(Valor(*FCopia, "select REFERENCIA from PRODUTO where CODIGO = 12"), "c");
}

TEST_F(Descida, QuedaEntreAFilaEOCopiaIniNaoPerdeNada) {
  TTrava trava(*FBancoCopia, "update PRODUTO set REFERENCIA = 'presa' where CODIGO = 20");
  Rodar(*FServ, "update PRODUTO set REFERENCIA = 'x' where CODIGO = 20");
  Rodar(*FServ, "update MARCA set DESCRICAO = 'queda' where CODIGO = 6");
  Rodar(*FServ, "update PRODUTO set REFERENCIA = 'y' where CODIGO = 21");
  const std::int64_t noIni = C->BaixoGravado;
  C->FalharPosicao = true;  // the process dies after the queue file
  EXPECT_ANY_THROW(Passo());
  EXPECT_TRUE(plataforma::ArquivoExiste(Fila()));
  trava.Soltar();

  // The next start: the position of copia.ini and the queue file.
  C = std::make_unique<TCampos>();
  C->Baixo = C->MaiorVisto = C->BaixoGravado = noIni;
  LerFilaDescida(FPasta->Copia() + "/", C->Refazer, C->Gravada);
  // PRODUTO 20 failed; MARCA 6 and PRODUTO 21 came after it in the pass.
  EXPECT_EQ(C->Refazer.size(), 3u);
  EXPECT_EQ(Com(LinhasDoLog(), {"| fila da descida |", "3 linha(s) que o programa de antes nao gravou"}).size(),
            1u);
  Passo();
  EXPECT_EQ(Valor(*FCopia, "select REFERENCIA from PRODUTO where CODIGO = 20"), "x");
  EXPECT_EQ(Valor(*FCopia, "select REFERENCIA from PRODUTO where CODIGO = 21"), "y");
  EXPECT_EQ(Valor(*FCopia, "select DESCRICAO from MARCA where CODIGO = 6"), "queda");
  EXPECT_EQ(C->Baixo, Gerador());
  EXPECT_FALSE(plataforma::ArquivoExiste(Fila()));
}

TEST_F(Descida, ChaveQueNaoConfereRecarregaATabela) {
  Rodar(*FCopia, "update UNIDADE set DESCRICAO = 'estragada'");
  Rodar(*FServ, "insert into SYNC_LOG (ID, TABELA, CHAVE, MOMENTO, OPERACAO) values "
                "(gen_id(GEN_SYNC_LOG, 1), 'UNIDADE', '1' || ascii_char(31) || '2', current_timestamp, 'U')");
  Passo();
  EXPECT_EQ(Com(LinhasDoLog(), {"chave do registro nao confere", "UNIDADE: 1"}).size(), 1u);
  EXPECT_EQ(Valor(*FCopia, "select count(*) from UNIDADE where DESCRICAO = 'estragada'"), "0");
}

// A key that cannot name a row of its table (text for a number, a number
// beyond the column, a fraction) reloads the table as a key of the wrong width
// does, instead of failing the pass again at every cycle.
TEST_F(Descida, ChaveQueNaoCabeNaTabelaRecarregaATabela) {
  for (const char* chave : {"abc", "99999999999", "1.5"}) {
    SCOPED_TRACE(chave);
    Rodar(*FCopia, "update UNIDADE set DESCRICAO = 'estragada'");
    Rodar(*FServ, std::string("insert into SYNC_LOG (ID, TABELA, CHAVE, MOMENTO, OPERACAO) values "
                              "(gen_id(GEN_SYNC_LOG, 1), 'UNIDADE', '") +
                      chave + "', current_timestamp, 'U')");
    ASSERT_NO_THROW(Passo());
    EXPECT_EQ(Com(LinhasDoLog(), {"chave do registro nao confere", std::string("UNIDADE: ") + chave}).size(), 1u);
    EXPECT_EQ(Valor(*FCopia, "select count(*) from UNIDADE where DESCRICAO = 'estragada'"), "0");
    EXPECT_EQ(C->Baixo, Gerador());
    EXPECT_TRUE(C->Refazer.empty());
  }
}

TEST_F(Descida, ArmadaGuardaAChavePresaComUmAvisoSo) {
  TTrava trava(*FBancoCopia, "update MARCA set DESCRICAO = 'caixa' where CODIGO = 7");
  Rodar(*FServ, "update MARCA set DESCRICAO = 'servidor' where CODIGO = 7");
  const auto antes = Com(LinhasDoLog(), {"descida esperando"}).size();
  for (int i = 0; i < 3; ++i) {
    Passo(true);
    EXPECT_TRUE(C->Presa);
    ASSERT_EQ(C->Refazer.size(), 1u);
  }
  EXPECT_EQ(Com(LinhasDoLog(), {"descida esperando", "MARCA 7: linha presa pelo caixa"}).size(), antes + 1);
  EXPECT_TRUE(C->Publicados.empty());  // the armed pass publishes nothing
  trava.Soltar();
  Passo(true);
  EXPECT_FALSE(C->Presa);
  EXPECT_TRUE(C->Refazer.empty());
  EXPECT_TRUE(C->EmDia);
  EXPECT_EQ(Valor(*FCopia, "select DESCRICAO from MARCA where CODIGO = 7"), "servidor");
}

TEST_F(Descida, LinhaMudadaNaCopiaEAchadaEConsertadaPelaFaixa) {
  Rodar(*FServ, "insert into MARCA (CODIGO, DESCRICAO) values (1000000, 'longe')");
  Passo();
  Rodar(*FCopia, "update MARCA set DESCRICAO = 'mexida' where CODIGO = 1000000");
  const auto antes = Com(LinhasDoLog(), {"conciliacao: tabela divergente"}).size();
  EXPECT_EQ(Varredura(), 1);
  auto linhas = Com(LinhasDoLog(), {"conciliacao: tabela divergente"});
  ASSERT_EQ(linhas.size(), antes + 1);
  // The walk jumped over the empty stretch to the range of the row.
  EXPECT_NE(linhas.back().find("MARCA (\"CODIGO\" >= 1000000 and \"CODIGO\" < 1005000)"), std::string::npos);
  EXPECT_EQ(Valor(*FCopia, "select DESCRICAO from MARCA where CODIGO = 1000000"), "longe");
  EXPECT_EQ(Varredura(), 0);
}

// The walk gives its bounds as values: the ends of an INTEGER key, where the
// range's upper bound no longer fits the column, are compared and repaired.
TEST_F(Descida, FaixasNasPontasDeUmaChaveInteira) {
  for (const char* chave : {"-2147483648", "2147483647"}) {
    SCOPED_TRACE(chave);
    Rodar(*FServ, std::string("insert into MARCA (CODIGO, DESCRICAO) values (") + chave + ", 'ponta')");
    Passo();
    Rodar(*FCopia, std::string("update MARCA set DESCRICAO = 'mexida' where CODIGO = ") + chave);
    EXPECT_EQ(Varredura(), 1);
    EXPECT_EQ(Valor(*FCopia, std::string("select DESCRICAO from MARCA where CODIGO = ") + chave), "ponta");
    EXPECT_EQ(Varredura(), 0);
  }
  EXPECT_FALSE(Com(LinhasDoLog(), {"MARCA (\"CODIGO\" >= 2147483647 and \"CODIGO\" < 2147488647)"}).empty());
}

TEST_F(Descida, DiferencaSoDoRegistroSomeComOPassoExtra) {
  Rodar(*FServ, "update GRUPO set DESCRICAO = 'so no servidor' where CODIGO = 1");
  const auto antes = Com(LinhasDoLog(), {"conciliacao: tabela divergente"}).size();
  EXPECT_EQ(Varredura(), 0);
  EXPECT_EQ(Com(LinhasDoLog(), {"conciliacao: tabela divergente"}).size(), antes);
  EXPECT_EQ(Valor(*FCopia, "select DESCRICAO from GRUPO where CODIGO = 1"), "so no servidor");
}

TEST_F(Descida, FaixaArmadaDevolveChavesMenosAsDoDiario) {
  Rodar(*FCopia, "update MARCA set DESCRICAO = 'local' where CODIGO in (4, 8)");
  TCopiaDeTabelas tabelas(*FServ, *FLeitura, *FCopia, C->Memoria);
  TAmbienteConciliacao regras{
      .Servidor = *FServ, .Leitura = *FLeitura, .Copia = *FCopia, .Tabelas = tabelas, .Descida = *C};
  regras.PendenteNaCopia = [](std::int32_t, const TChave& k) { return k.Texto() == "8"; };
  auto c = Conciliacao(tabelas, &regras);
  const std::int32_t marca = IndiceCatalogo("MARCA");
  EXPECT_TRUE(c->AceitaConciliacaoArmada(marca));
  EXPECT_FALSE(c->AceitaConciliacaoArmada(IndiceCatalogo("VENDAS_TERMINAIS")));
  EXPECT_FALSE(c->AceitaConciliacaoArmada(IndiceCatalogo("VENDAS_MASTER")));
  EXPECT_EQ(c->ConferirFaixaArmada(marca, "CODIGO", 1), 1);
  EXPECT_EQ(C->Refazer, (std::vector<TItemRegistro>{{marca, TChave("4")}}));
  EXPECT_EQ(Com(LinhasDoLog(), {"conciliacao armada: faixa divergente", "1 chave(s) de volta a descida"}).size(),
            1u);
  // The journaled keys are left out of the range when listed.
  regras.PendentesDaTabela = [](std::int32_t) { return std::vector<std::int64_t>{4, 8}; };
  auto d = Conciliacao(tabelas, &regras);
  EXPECT_EQ(d->ConferirFaixaArmada(marca, "CODIGO", 1), 0);
  // The download puts them back.
  Passo(true);
  EXPECT_EQ(Valor(*FCopia, "select DESCRICAO from MARCA where CODIGO = 4"),
            Valor(*FServ, "select DESCRICAO from MARCA where CODIGO = 4"));
  EXPECT_EQ(Valor(*FCopia, "select DESCRICAO from MARCA where CODIGO = 8"), "local");
  Rodar(*FCopia, "update MARCA set DESCRICAO = " + TextoSql(Valor(*FServ, "select DESCRICAO from MARCA where CODIGO = 8")) +
                     " where CODIGO = 8");
}

TEST_F(Descida, ArmadaLinhaRecusadaTresVezesSaiDaFila) {
  Rodar(*FCopia, "alter table MARCA add constraint CK_MARCA_TESTE check (DESCRICAO <> 'proibida')");
  Rodar(*FServ, "insert into MARCA (CODIGO, DESCRICAO) values (9110, 'proibida')");
  const auto avisos = Com(LinhasDoLog(), {"[AVISO", "descida: linha recusada pela copia", "MARCA 9110"}).size();
  const auto erros = Com(LinhasDoLog(), {"[ERRO", "descida: linha recusada pela copia", "MARCA 9110"}).size();
  Passo(true);
  EXPECT_EQ(C->Refazer.size(), 1u);
  Passo(true);
  EXPECT_EQ(C->Refazer.size(), 1u);
  Passo(true);
  EXPECT_TRUE(C->Refazer.empty());  // dropped at the third failure
  EXPECT_TRUE(C->Falhas.empty());
  auto a = Com(LinhasDoLog(), {"[AVISO", "descida: linha recusada pela copia", "MARCA 9110"});
  auto e = Com(LinhasDoLog(), {"[ERRO", "descida: linha recusada pela copia", "MARCA 9110"});
  ASSERT_EQ(a.size(), avisos + 1);
  ASSERT_EQ(e.size(), erros + 1);
  EXPECT_NE(a.back().find("MARCA 9110: tenta de novo no proximo ciclo | EFirebird: "), std::string::npos);
  EXPECT_NE(e.back().find("MARCA 9110: 3 tentativas; fica como esta ate mudar de novo no servidor | EFirebird: "),
            std::string::npos);
  Rodar(*FCopia, "alter table MARCA drop constraint CK_MARCA_TESTE");
  Rodar(*FServ, "update MARCA set DESCRICAO = 'permitida' where CODIGO = 9110");
  Passo(true);
  EXPECT_EQ(Valor(*FCopia, "select DESCRICAO from MARCA where CODIGO = 9110"), "permitida");
}

TEST_F(Descida, LoteRecusadoSegueUmaAUma) {
  Rodar(*FCopia, "alter table GRUPO add constraint CK_GRUPO_TESTE check (DESCRICAO <> 'proibida')");
  Rodar(*FServ, "update GRUPO set DESCRICAO = 'aceita' where CODIGO = 2");
  Rodar(*FServ, "update GRUPO set DESCRICAO = 'proibida' where CODIGO = 3");
  const auto antes = Com(LinhasDoLog(), {"descida em lote", "GRUPO: 2 chave(s) seguem uma a uma"}).size();
  EXPECT_THROW(Passo(), fb::EFirebird);
  EXPECT_EQ(Com(LinhasDoLog(), {"descida em lote", "GRUPO: 2 chave(s) seguem uma a uma"}).size(), antes + 1);
  EXPECT_EQ(Valor(*FCopia, "select DESCRICAO from GRUPO where CODIGO = 2"), "aceita");
  EXPECT_EQ(C->Refazer, (std::vector<TItemRegistro>{{IndiceCatalogo("GRUPO"), TChave("3")}}));
  Rodar(*FCopia, "alter table GRUPO drop constraint CK_GRUPO_TESTE");
  Passo();
  EXPECT_EQ(Valor(*FCopia, "select DESCRICAO from GRUPO where CODIGO = 3"), "proibida");
  EXPECT_TRUE(C->Refazer.empty());
}

// Two batches of one table in the same pass: the second is refused by the
// copy and goes key by key; the first stays written although the pass ends
// in the refused key's error.
TEST_F(Descida, LoteRecusadoNaoDesfazOLoteAnterior) {
  Rodar(*FCopia, "alter table MARCA add constraint CK_MARCA_TESTE check (DESCRICAO <> 'proibida')");
  FServ->ExecutarDireto(
        "execute block as declare i int = 9201; begin while (i <= 9450) do begin "
        "insert into MARCA (CODIGO, DESCRICAO) values (:i, 'm' || :i); i = i + 1; end end");
  Rodar(*FServ, "update MARCA set DESCRICAO = 'proibida' where CODIGO = 9440");
  EXPECT_THROW(Passo(), fb::EFirebird);
  EXPECT_EQ(Valor(*FCopia, "select count(*) from MARCA where CODIGO between 9201 and 9439"), "239");
  EXPECT_EQ(Valor(*FCopia, "select count(*) from MARCA where CODIGO between 9440 and 9450"), "0");
  const std::int32_t marca = IndiceCatalogo("MARCA");
  std::vector<TItemRegistro> esperadas;
  for (int k = 9440; k <= 9450; ++k) esperadas.push_back({marca, TChave(std::to_string(k))});
  EXPECT_EQ(C->Refazer, esperadas);
  Rodar(*FCopia, "alter table MARCA drop constraint CK_MARCA_TESTE");
  Passo();
  EXPECT_EQ(Valor(*FCopia, "select count(*) from MARCA where CODIGO between 9201 and 9450"), "250");
  EXPECT_EQ(Valor(*FCopia, "select DESCRICAO from MARCA where CODIGO = 9440"), "proibida");
  EXPECT_TRUE(C->Refazer.empty());
  EXPECT_EQ(C->Baixo, Gerador());
  Rodar(*FServ, "delete from MARCA where CODIGO between 9201 and 9450");
  Passo();
}

// A backlog longer than an armed pass reads, with one key logged at its start
// and its end: one pass reads it whole, applies the key once and leaves the
// copy with the server's last row.
TEST_F(Descida, AtrasoLongoLidoNumPassoAplicaCadaChaveUmaVez) {
  Rodar(*FServ, "update PRODUTO set REFERENCIA = 'antes' where CODIGO = 5");
  FServ->ExecutarDireto(
        "execute block as declare i int = 0; begin while (i < " + std::to_string(kLinhasPorLeitura + 100) +
            ") do begin update MARCA set DESCRICAO = 'v' || :i where CODIGO = 2; i = i + 1; end end");
  Rodar(*FServ, "update PRODUTO set REFERENCIA = 'depois' where CODIGO = 5");
  Passo();
  ASSERT_EQ(C->Publicados.size(), 1u);
  EXPECT_EQ(C->Publicados[0], "2 mudança(s) aplicada(s)");
  EXPECT_EQ(C->Baixo, Gerador());
  EXPECT_EQ(Valor(*FCopia, "select REFERENCIA from PRODUTO where CODIGO = 5"), "depois");
  EXPECT_EQ(Valor(*FCopia, "select DESCRICAO from MARCA where CODIGO = 2"),
            "v" + std::to_string(kLinhasPorLeitura + 99));
}

// A backlog longer than the pass's batch of the log: the position moves only
// past the keys applied, and the next pass takes the rest.
TEST_F(Descida, AtrasoAlemDoLoteFicaParaOPassoSeguinte) {
  const std::int64_t inicio = Gerador();
  FServ->ExecutarDireto(
      "execute block as declare i int = 9501; begin while (i <= 9750) do begin "
      "insert into MARCA (CODIGO, DESCRICAO) values (:i, 't' || :i); i = i + 1; end end");
  C->LinhasPorLeitura = 200;
  Passo();
  EXPECT_EQ(Valor(*FCopia, "select count(*) from MARCA where CODIGO between 9501 and 9700"), "200");
  EXPECT_EQ(Valor(*FCopia, "select count(*) from MARCA where CODIGO between 9701 and 9750"), "0");
  EXPECT_TRUE(C->Refazer.empty());
  EXPECT_EQ(C->Baixo, inicio + 200);
  Passo();
  EXPECT_EQ(Valor(*FCopia, "select count(*) from MARCA where CODIGO between 9501 and 9750"), "250");
  EXPECT_EQ(C->Baixo, Gerador());
  C->LinhasPorLeitura = kLinhasPorLeituraLivre;
  FServ->ExecutarDireto("delete from MARCA where CODIGO between 9501 and 9750");
  Passo();
  EXPECT_EQ(Valor(*FCopia, "select count(*) from MARCA where CODIGO between 9501 and 9750"), "0");
}

TEST_F(Descida, LoteApagaAsChavesQueOServidorNaoTemMais) {
  Rodar(*FServ, "insert into MARCA (CODIGO, DESCRICAO) values (9101, 'a')");
  Rodar(*FServ, "insert into MARCA (CODIGO, DESCRICAO) values (9102, 'b')");
  Passo();
  EXPECT_EQ(Valor(*FCopia, "select count(*) from MARCA where CODIGO in (9101, 9102)"), "2");
  Rodar(*FServ, "delete from MARCA where CODIGO in (9101, 9102)");
  Rodar(*FServ, "update MARCA set DESCRICAO = 'fica' where CODIGO = 1");
  Passo();
  EXPECT_EQ(Valor(*FCopia, "select count(*) from MARCA where CODIGO in (9101, 9102)"), "0");
  EXPECT_EQ(Valor(*FCopia, "select DESCRICAO from MARCA where CODIGO = 1"), "fica");
}

TEST_F(Descida, MestresFilhosEProdutosEmGrupoFicamComoOServidor) {
  // Three sales in progress with two items each, brought in by a first pass.
  const std::vector<std::string> vendas = {"910001", "910002", "910003"};
  for (std::size_t v = 0; v < vendas.size(); ++v) {
    Rodar(*FServ, "insert into VENDAS_MASTER (CODIGO, SITUACAO, LOTE) select " + vendas[v] +
                      ", 'X', LOTE from CONTAS where CODIGO = 1");
    for (int item = 1; item <= 2; ++item)
      Rodar(*FServ, "insert into VENDAS_DETALHE (CODIGO, FKVENDA, ITEM, FKPRODUTO, DESCRICAO, QTD, PRECO) values (" +
                        std::to_string(920000 + v * 10 + item) + ", " + vendas[v] + ", " + std::to_string(item) +
                        ", 1, 'item', 1, 2)");
  }
  Passo();
  ASSERT_EQ(Valor(*FCopia, "select count(*) from VENDAS_DETALHE where FKVENDA between 910001 and 910003"), "6");
  // One sale gains an item, one loses one, one is finished (out of the copy).
  Rodar(*FServ, "insert into VENDAS_DETALHE (CODIGO, FKVENDA, ITEM, FKPRODUTO, DESCRICAO, QTD, PRECO) "
                "values (900101, " + vendas[0] + ", 98, 1, 'item do grupo', 1, 3.5)");
  Rodar(*FServ, "update VENDAS_MASTER set OBSERVACAO = 'grupo 1' where CODIGO = " + vendas[0]);
  Rodar(*FServ, "delete from VENDAS_DETALHE where CODIGO = (select max(CODIGO) from VENDAS_DETALHE where FKVENDA = " +
                    vendas[1] + ")");
  Rodar(*FServ, "update VENDAS_MASTER set OBSERVACAO = 'grupo 2' where CODIGO = " + vendas[1]);
  Rodar(*FServ, "update VENDAS_MASTER set SITUACAO = 'F' where CODIGO = " + vendas[2]);
  for (int p = 4; p <= 6; ++p)
    Rodar(*FServ, "update PRODUTO set DESCRICAO = 'grupo " + std::to_string(p) + "' where CODIGO = " + std::to_string(p));
  // A short text blob comes in the row, a long one as a blob, a null stays null.
  Rodar(*FServ, "update PRODUTO set OBSERVACAO = 'curta, com acentuação' where CODIGO = 4");
  Rodar(*FServ, "update PRODUTO set OBSERVACAO = lpad('', 700, 'longa ç ') where CODIGO = 5");
  Rodar(*FServ, "update PRODUTO set OBSERVACAO = null where CODIGO = 6");
  const auto antes = Com(LinhasDoLog(), {"descida em lote"}).size();

  TCopiaDeTabelas tabelas(*FServ, *FLeitura, *FCopia, C->Memoria);
  TAmbienteDescida a{.Servidor = *FServ, .Leitura = *FLeitura, .Copia = *FCopia, .Tabelas = tabelas,
                     .PastaCopia = FPasta->Copia() + "/"};
  TDescida d(C->Estado(), std::move(a));
  d.AplicarDescida();
  // The masters, the detail keys and the products went as groups.
  EXPECT_GE(d.EmGrupo(), 3u + 3u + 2u);
  EXPECT_EQ(Com(LinhasDoLog(), {"descida em lote"}).size(), antes);
  EXPECT_TRUE(C->Refazer.empty());
  EXPECT_EQ(C->Baixo, Gerador());

  const std::string duas = vendas[0] + ", " + vendas[1];
  for (const char* tabela : {"VENDAS_DETALHE", "VENDAS_FPG"}) {
    const std::string coluna = std::string(tabela) == "VENDAS_FPG" ? "VENDAS_MASTER" : "FKVENDA";
    const std::string sql = std::string("select * from ") + tabela + " where " + coluna + " in (" + duas +
                            ") order by CODIGO";
    EXPECT_EQ(teste::LinhasDaConsulta(*FCopia, sql), teste::LinhasDaConsulta(*FServ, sql)) << tabela;
    EXPECT_EQ(Valor(*FCopia, std::string("select count(*) from ") + tabela + " where " + coluna + " = " + vendas[2]),
              "0")
        << tabela;
  }
  EXPECT_EQ(Valor(*FCopia, "select OBSERVACAO from VENDAS_MASTER where CODIGO = " + vendas[0]), "grupo 1");
  EXPECT_EQ(Valor(*FCopia, "select OBSERVACAO from VENDAS_MASTER where CODIGO = " + vendas[1]), "grupo 2");
  EXPECT_EQ(Valor(*FCopia, "select count(*) from VENDAS_MASTER where CODIGO = " + vendas[2]), "0");
  const std::string observacoes = "select CODIGO, OBSERVACAO from PRODUTO where CODIGO between 4 and 6 order by 1";
  EXPECT_EQ(teste::LinhasDaConsulta(*FCopia, observacoes), teste::LinhasDaConsulta(*FServ, observacoes));
  EXPECT_EQ(Valor(*FCopia, "select char_length(OBSERVACAO) from PRODUTO where CODIGO = 5"), "700");
  for (int p = 4; p <= 6; ++p) {
    EXPECT_EQ(Valor(*FCopia, "select DESCRICAO from PRODUTO where CODIGO = " + std::to_string(p)),
              "grupo " + std::to_string(p));
    EXPECT_EQ(std::count(C->Fotos.begin(), C->Fotos.end(), p), 1);
  }
  EXPECT_EQ(Varredura(), 0);
}

TEST_F(Descida, ComOTrafegoDaLojaACopiaTerminaIgualAoServidor) {
  // The store sells, changes prices and stock, adds and removes customers and
  // products while passes run; once it stops and the log is read to its end,
  // the reconciliation finds every table equal (a reload would count).
  fb::TConexao conexao;
  conexao.Conectar(FBancoServ->Parametros());
  loja::TOpcoesTrafego opcoes;
  opcoes.PorSegundo = 40;
  opcoes.Segundos = 3;
  opcoes.Semente = 11;
  loja::TTrafego trafego(conexao, opcoes);
  std::vector<loja::TMudanca> feitas;
  std::atomic<bool> acabou{false};
  std::thread t([&] {
    feitas = trafego.Rodar();
    acabou = true;
  });
  // Passes run for as long as the traffic does, and at least six of them
  // however slow a loaded machine makes each.
  int passos = 0;
  try {
    for (; !acabou.load() || passos < 6; ++passos) {
      Passo();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  } catch (...) {
    t.join();
    throw;
  }
  t.join();
  ASSERT_GT(trafego.Passos(), 20);
  const std::int64_t ultimo = std::stoll(Valor(*FServ, "select max(ID) from SYNC_LOG"));
  while (C->MaiorVisto < ultimo || !C->Refazer.empty()) Passo();
  EXPECT_GT(passos, 5);
  EXPECT_EQ(Varredura(), 0);
}

TEST_F(Descida, SaldosDeVariosClientesEmGrupoFicamComoOServidor) {
  auto clientes = teste::LinhasDaConsulta(*FServ, "select first 3 FKPESSOA from PESSOA_CONTA where FKPESSOA > 0 "
                                                   "group by FKPESSOA order by FKPESSOA");
  ASSERT_EQ(clientes.size(), 3u);
  std::string lista;
  for (std::size_t i = 0; i < clientes.size(); ++i) {
    clientes[i].pop_back();  // the row's closing '|'
    lista += (i ? ", " : "") + clientes[i];
    Rodar(*FServ, "insert into PESSOA_CONTA (CODIGO, FKPESSOA, DATA_EMISSAO, ENTRADA, SAIDA) values (" +
                      std::to_string(930001 + i) + ", " + clientes[i] + ", current_date, " + std::to_string(10 + i) +
                      ", 0)");
  }
  TCopiaDeTabelas tabelas(*FServ, *FLeitura, *FCopia, C->Memoria);
  TAmbienteDescida a{.Servidor = *FServ, .Leitura = *FLeitura, .Copia = *FCopia, .Tabelas = tabelas,
                     .PastaCopia = FPasta->Copia() + "/"};
  TDescida d(C->Estado(), std::move(a));
  d.AplicarDescida();
  EXPECT_GE(d.EmGrupo(), 3u);
  // Each client's balance rows are the server's synthesis (the sweep
  // compares every client's).
  EXPECT_EQ(Valor(*FCopia, "select count(*) from PESSOA_CONTA where CODIGO < 0 and DATA_EMISSAO = current_date "
                           "and FKPESSOA in (" + lista + ")"),
            "3");
  EXPECT_EQ(Varredura(), 0);
}

TEST_F(Descida, GrupoRecusadoSegueUmaAUmaEGuardaOQueFalhou) {
  Rodar(*FCopia, "alter table PRODUTO add constraint CK_PRODUTO_TESTE check (DESCRICAO <> 'proibida')");
  Rodar(*FServ, "update PRODUTO set DESCRICAO = 'aceita' where CODIGO = 7");
  Rodar(*FServ, "update PRODUTO set DESCRICAO = 'proibida' where CODIGO = 8");
  Rodar(*FServ, "update PRODUTO set DESCRICAO = 'depois' where CODIGO = 9");
  const auto antes = Com(LinhasDoLog(), {"descida em lote", "PRODUTO: 3 chave(s) seguem uma a uma"}).size();
  EXPECT_THROW(Passo(), fb::EFirebird);
  EXPECT_EQ(Com(LinhasDoLog(), {"descida em lote", "PRODUTO: 3 chave(s) seguem uma a uma"}).size(), antes + 1);
  EXPECT_EQ(Valor(*FCopia, "select DESCRICAO from PRODUTO where CODIGO = 7"), "aceita");
  const std::int32_t produto = IndiceCatalogo("PRODUTO");
  EXPECT_EQ(C->Refazer, (std::vector<TItemRegistro>{{produto, TChave("8")}, {produto, TChave("9")}}));
  Rodar(*FCopia, "alter table PRODUTO drop constraint CK_PRODUTO_TESTE");
  Passo();
  EXPECT_EQ(Valor(*FCopia, "select DESCRICAO from PRODUTO where CODIGO = 8"), "proibida");
  EXPECT_EQ(Valor(*FCopia, "select DESCRICAO from PRODUTO where CODIGO = 9"), "depois");
  EXPECT_TRUE(C->Refazer.empty());
}

TEST_F(Descida, ConciliacaoArmadaDeCopiaIgualNaoDevolveNada) {
  TCopiaDeTabelas tabelas(*FServ, *FLeitura, *FCopia, C->Memoria);
  auto c = Conciliacao(tabelas);
  c->ConciliarArmada();
  EXPECT_EQ(C->Conc.Indice, -1);
  EXPECT_EQ(C->Conc.Divergencias, 0);
  EXPECT_TRUE(C->Refazer.empty());
  EXPECT_EQ(Com(LinhasDoLog(), {"| conciliacao armada |", "0 faixa(s) com chave devolvida a descida"}).size(), 1u);
  // Not due yet: nothing starts.
  c->ConciliarArmada();
  EXPECT_EQ(C->Conc.Indice, -1);
}

TEST_F(Descida, FotoSoCopiadaQuandoDifere) {
  Rodar(*FServ, "update PRODUTO set FOTO = null where CODIGO = 4");
  Rodar(*FCopia, "update PRODUTO set FOTO = 'velha' where CODIGO = 4");
  Rodar(*FServ, "update PRODUTO set FOTO = 'igual' where CODIGO = 5");
  Rodar(*FCopia, "update PRODUTO set FOTO = 'igual' where CODIGO = 5");
  // More products than one group of codes asked at once.
  Rodar(*FServ, "update PRODUTO set FOTO = 'foto ' || CODIGO where CODIGO between 10 and 30");
  Rodar(*FCopia, "update PRODUTO set FOTO = 'antiga' where CODIGO between 10 and 30");
  C->Fotos = {4, 5, 999999};  // the last one exists on neither side
  for (std::int32_t p = 10; p <= 30; ++p) C->Fotos.push_back(p);
  TCopiaDeTabelas tabelas(*FServ, *FLeitura, *FCopia, C->Memoria);
  Conciliacao(tabelas)->ConferirFotos();
  EXPECT_TRUE(C->Fotos.empty());
  // A photo removed on the server is removed from the copy.
  EXPECT_EQ(Valor(*FCopia, "select count(*) from PRODUTO where CODIGO = 4 and FOTO is null"), "1");
  EXPECT_EQ(Valor(*FCopia, "select count(*) from PRODUTO where CODIGO between 10 and 30 and "
                           "cast(FOTO as varchar(20)) = 'foto ' || CODIGO"),
            "21");
  EXPECT_FALSE(FLeitura->Ativa());
}

// The worker's own steps on the same databases: its fields, copia.ini and
// the published status.
class TCorvaneDescida : public TCorvane {
 public:
  using TCorvane::TCorvane;
  void Usar(const fb::TParametrosConexao& aServidor, const fb::TParametrosConexao& aCopia) {
    FServidor.Conexao = std::make_unique<fb::TConexao>();
    FServidor.Conexao->Conectar(aServidor);
    FServidor.Leitura = std::make_unique<fb::TTransacao>(
        *FServidor.Conexao, fb::TOpcoesTransacao{fb::TIsolamento::tiLeituraConfirmada, true});
    FCopia.Conexao = std::make_unique<fb::TConexao>();
    FCopia.Conexao->Conectar(aCopia);
  }
  void Posicao(std::int64_t aBaixo) { FDescida.Baixo = FDescida.MaiorVisto = aBaixo; }
  std::int64_t Baixo() const { return FDescida.Baixo; }
  std::vector<TItemRegistro>& Fila() { return FDescida.Refazer; }
  std::string& Papel() { return FLaco.Papel; }
  bool EmDia() const { return FDescida.EmDia; }
  void Descer() { AplicarDescida(); }
  void DescerArmado() { DescerArmada(); }
  void LerFila() { LerFilaDescida(); }
  bool GravarFila() { return GravarFilaDescida(); }
  void ConciliarAgora() {
    FConciliacao.Proxima = {};
    Conciliar();
  }
  std::int32_t Divergencias() const { return FConciliacao.Divergencias; }
};

class DescidaNoTrabalhador : public Descida {};

TEST_F(DescidaNoTrabalhador, PassoDoTrabalhadorGravaPosicaoEPublica) {
  TCorvaneDescida t(FPasta->Copia(), 0, FBancoServ->Parametros().ComoTexto(), "CAIXA_TESTE", "{NO}", "1.0.0.0");
  t.Usar(FBancoServ->Parametros(), FBancoCopia->Parametros());
  t.Posicao(Gerador());
  Rodar(*FServ, "update MARCA set DESCRICAO = 'trabalhador' where CODIGO = 3");
  t.Descer();
  EXPECT_EQ(t.Baixo(), Gerador());
  EXPECT_EQ(t.Estado().Estado, "em dia");
  EXPECT_EQ(t.Estado().Detalhe, "1 mudança(s) aplicada(s)");
  plataforma::TArquivoIni ini(FPasta->Copia() + "/copia.ini");
  EXPECT_EQ(ini.Ler("Copia", "BAIXO"), std::to_string(Gerador()));
  EXPECT_EQ(ini.Ler("Copia", "ESTADO"), "OK");
  EXPECT_FALSE(ini.Ler("Copia", "ATUALIZADA_EM").empty());
  EXPECT_EQ(Valor(*FCopia, "select DESCRICAO from MARCA where CODIGO = 3"), "trabalhador");
  // The next passes run the statements the first one prepared.
  for (const char* texto : {"de novo", "outra vez"}) {
    Rodar(*FServ, std::string("update MARCA set DESCRICAO = '") + texto + "' where CODIGO = 3");
    Rodar(*FServ, std::string("update PRODUTO set DESCRICAO = '") + texto + "' where CODIGO in (11, 12)");
    t.Descer();
    EXPECT_EQ(Valor(*FCopia, "select DESCRICAO from MARCA where CODIGO = 3"), texto);
    EXPECT_EQ(Valor(*FCopia, "select count(*) from PRODUTO where CODIGO in (11, 12) and DESCRICAO = '" +
                                 std::string(texto) + "'"),
              "2");
  }

  // The queue file goes to disk and comes back at the next start.
  t.Fila() = {{IndiceCatalogo("MARCA"), TChave("3")}, {IndiceCatalogo("CONFIG"), TChave("*")}};
  EXPECT_TRUE(t.GravarFila());
  TCorvaneDescida depois(FPasta->Copia(), 0, FBancoServ->Parametros().ComoTexto(), "CAIXA_TESTE", "{NO}",
                         "1.0.0.0");
  depois.LerFila();
  EXPECT_EQ(depois.Fila(), t.Fila());
  t.Fila().clear();
  EXPECT_TRUE(t.GravarFila());
  EXPECT_FALSE(plataforma::ArquivoExiste(Fila()));

  t.ConciliarAgora();
  EXPECT_EQ(t.Divergencias(), 0);
}

// The worker's armed pass runs on an armed copy: see armada_test.cpp.

// ---- Tables judged as a whole, compared piece by piece --------------------

TEST(PecasDaConciliacao, CondicaoDaPeca) {
  EXPECT_EQ(CondicaoDaPeca("FKPESSOA", 3, 5000), "\"FKPESSOA\" >= 3 and \"FKPESSOA\" < 5003");
  EXPECT_EQ(CondicaoDaPeca("CODIGO", -20, 10), "\"CODIGO\" >= -20 and \"CODIGO\" < -10");
  // An end past the 64-bit range leaves the piece open above.
  EXPECT_EQ(CondicaoDaPeca("CODIGO", INT64_MAX - 10, 5000), "\"CODIGO\" >= " + std::to_string(INT64_MAX - 10));
}

TEST(PecasDaConciliacao, LarguraSeguePeloTempoDaPecaAnterior) {
  struct {
    std::int64_t Largura;
    std::uint64_t Ms;
    std::int64_t Proxima;
  } casos[] = {
      {5000, 0, 10000},                         // too quick to measure: doubled
      {5000, 50, 10000},                        // half the aim: doubled
      {5000, 80, 6250},                         // near the aim: scaled
      {5000, kAlvoPecaMs, 5000},                // on the aim: kept
      {5000, 200, 2500},                        // twice the aim: halved
      {8000, 5000, 1000},                       // far too slow: an eighth at once
      {1, 5000, 1},                             // never below one value
      {kTetoLarguraPeca, 1, kTetoLarguraPeca},  // never above the ceiling
      {200000, 10, kTetoLarguraPeca},
  };
  for (const auto& c : casos)
    EXPECT_EQ(ProximaLarguraDaPeca(c.Largura, c.Ms), c.Proxima) << c.Largura << " em " << c.Ms << " ms";
}

// Fresh databases of their own, and sweeps made call after call as the
// worker makes them.
class DescidaEmPecas : public Descida {
 protected:
  struct TSoma {
    std::int64_t Consultas = 0, Faixas = 0, Pecas = 0, Inteiras = 0;
    int Chamadas = 0;
  };
  // A whole sweep in calls of aFatiaMs each, every call with a new object
  // (the position lives only in the worker's fields).
  TSoma Fatiada(std::uint64_t aFatiaMs) {
    TSoma s;
    C->Conc.Proxima = {};
    do {
      TCopiaDeTabelas tabelas(*FServ, *FLeitura, *FCopia, C->Memoria);
      TAmbienteConciliacao a{
          .Servidor = *FServ, .Leitura = *FLeitura, .Copia = *FCopia, .Tabelas = tabelas, .Descida = *C};
      a.AplicarDescida = [this] { Passo(); };
      a.FatiaMs = aFatiaMs;
      TConciliacao c(C->Conc, std::move(a));
      c.Conciliar();
      s.Consultas += c.Consultas();
      s.Faixas += c.Faixas();
      s.Pecas += c.Pecas();
      s.Inteiras += c.Inteiras();
      ++s.Chamadas;
    } while (C->Conc.Indice >= 0 && s.Chamadas < 100000);
    EXPECT_EQ(C->Conc.Indice, -1);
    return s;
  }
  static bool TerminaCom(std::string aLinha, const std::string& aFim) {
    while (!aLinha.empty() && (aLinha.back() == '\r' || aLinha.back() == ' ')) aLinha.pop_back();
    return aLinha.size() >= aFim.size() && aLinha.compare(aLinha.size() - aFim.size(), aFim.size(), aFim) == 0;
  }
};

TEST_F(DescidaEmPecas, ColunaDasPecasPorTabela) {
  struct {
    const char* Tabela;
    const char* Coluna;  // empty: compared in one step
    bool Nula;
  } casos[] = {
      {"PESSOA_CONTA", "FKPESSOA", true},  // balances: the synthesis takes the client range
      {"CLIENTE_CREDITO", "FK_CLIENTE", true},
      {"CRECEBER", "FKCLIENTE", true},
      {"USU_EMPRESA", "FK_USUARIO", false},  // two-column key: its first column
      {"PEMISSOES", "FK_USUARIO", false},
      {"CONTADOR_FISCAL", "FKEMPRESA", false},
      {"VENDAS_MASTER", "CODIGO", false},   // document
      {"VENDAS_DETALHE", "CODIGO", false},  // detail joined to its master
      {"CFOP", "", false},                  // text key
      {"UF", "", false},
      {"IBPT", "", false},  // no key
  };
  TCopiaDeTabelas tabelas(*FServ, *FLeitura, *FCopia, C->Memoria);
  auto c = Conciliacao(tabelas);
  for (const auto& k : casos) {
    const std::int32_t i = IndiceCatalogo(k.Tabela);
    ASSERT_GE(i, 0) << k.Tabela;
    ASSERT_TRUE(tabelas.ExisteNosDois(i)) << k.Tabela;
    std::string coluna = "lixo";
    bool nula = !k.Nula;
    EXPECT_EQ(c->ColunaDasPecas(i, coluna, nula), *k.Coluna != '\0') << k.Tabela;
    EXPECT_EQ(coluna, k.Coluna) << k.Tabela;
    if (*k.Coluna) {
      EXPECT_EQ(nula, k.Nula) << k.Tabela;
    }
  }
}

TEST_F(DescidaEmPecas, LinhaMudadaNaCopiaDeTabelaInteiraRecarregaATabelaToda) {
  struct {
    const char* Tabela;
    std::vector<std::string> Estragar;  // run in the copy
    std::string Conferir;               // the same answer on both sides once repaired
  } casos[] = {
      // Two-column key: a row changed in the first piece and one added far
      // away, in a piece the walk never reaches; the reload takes both.
      {"PEMISSOES",
       {"update PEMISSOES set PODE_GRAVAR = 'X' where FK_USUARIO = 3 and FK_TELA = 2",
        "insert into PEMISSOES (FK_USUARIO, FK_TELA, PODE_VER, PODE_GRAVAR) values (900000, 1, 'S', 'S')"},
       "select list(FK_USUARIO || '.' || FK_TELA || '.' || PODE_GRAVAR, ',') from (select * from PEMISSOES "
       "order by FK_USUARIO, FK_TELA)"},
      // Only a piece after the first differs.
      {"USU_EMPRESA",
       {"insert into USU_EMPRESA (FK_USUARIO, FK_EMPRESA, PADRAO) values (700000, 1, 'N')"},
       "select count(*) from USU_EMPRESA where FK_USUARIO = 700000"},
      // A synthesized balance of the copy.
      {"PESSOA_CONTA",
       {"update PESSOA_CONTA set ENTRADA = ENTRADA + 1 where CODIGO < 0 and FKPESSOA = (select max(FKPESSOA) "
        "from PESSOA_CONTA where CODIGO < 0)"},
       ""},
      // A synthesized balance without a client, in the null piece.
      {"CLIENTE_CREDITO",
       {"insert into CLIENTE_CREDITO (CODIGO, FK_CLIENTE, TIPO, VALOR) values (-999999, null, 'G', 1)"},
       "select count(*) from CLIENTE_CREDITO where CODIGO = -999999 or FK_CLIENTE is null"},
      // A detail of a sale in progress, compared through its master's join.
      {"VENDAS_DETALHE",
       {"update VENDAS_DETALHE set DESCRICAO = 'mexida' where CODIGO = (select max(CODIGO) from VENDAS_DETALHE)"},
       "select count(*) from VENDAS_DETALHE where DESCRICAO = 'mexida'"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.Tabela);
    for (const auto& sql : k.Estragar) Rodar(*FCopia, sql);
    const auto divergentes = Com(LinhasDoLog(), {"conciliacao: tabela divergente"}).size();
    const auto recargas = Com(LinhasDoLog(), {"| tabela recarregada |"}).size();
    EXPECT_EQ(Varredura(), 1);
    auto linhas = Com(LinhasDoLog(), {"conciliacao: tabela divergente"});
    ASSERT_EQ(linhas.size(), divergentes + 1);
    // The whole table is named, without a range.
    EXPECT_NE(linhas.back().find("| " + std::string(k.Tabela) + ": servidor "), std::string::npos) << linhas.back();
    auto recarregadas = Com(LinhasDoLog(), {"| tabela recarregada |"});
    ASSERT_EQ(recarregadas.size(), recargas + 1);
    EXPECT_TRUE(TerminaCom(recarregadas.back(), "| tabela recarregada | " + std::string(k.Tabela)))
        << recarregadas.back();
    if (!k.Conferir.empty()) {
      EXPECT_EQ(Valor(*FCopia, k.Conferir), Valor(*FServ, k.Conferir));
    }
    EXPECT_EQ(Varredura(), 0);
  }
}

TEST_F(DescidaEmPecas, DiferencaSoDoRegistroSomeComOPassoExtra) {
  Rodar(*FServ, "update PEMISSOES set PODE_VER = 'N' where FK_USUARIO = 2 and FK_TELA = 1");
  const auto antes = Com(LinhasDoLog(), {"conciliacao: tabela divergente"}).size();
  EXPECT_EQ(Varredura(), 0);
  EXPECT_EQ(Com(LinhasDoLog(), {"conciliacao: tabela divergente"}).size(), antes);
  EXPECT_EQ(Valor(*FCopia, "select PODE_VER from PEMISSOES where FK_USUARIO = 2 and FK_TELA = 1"), "N");
}

TEST_F(DescidaEmPecas, FatiaMinusculaTerminaEmMuitasChamadasComOMesmoResultado) {
  const TSoma igual = Fatiada(1);
  EXPECT_GT(igual.Chamadas, 1);
  EXPECT_EQ(C->Conc.Divergencias, 0);
  EXPECT_GT(igual.Pecas, 0);
  EXPECT_EQ(igual.Consultas, 2 * (igual.Faixas + igual.Pecas + igual.Inteiras));

  // Two tables judged as a whole differ: each found once, each reloaded.
  Rodar(*FCopia, "insert into PEMISSOES (FK_USUARIO, FK_TELA, PODE_VER, PODE_GRAVAR) values (800000, 1, 'S', 'S')");
  Rodar(*FCopia, "update CRECEBER set VL_RESTANTE = VL_RESTANTE + 1 where CODIGO = (select max(CODIGO) from "
                 "CRECEBER where CODIGO < 0)");
  const auto antes = Com(LinhasDoLog(), {"conciliacao: tabela divergente"}).size();
  const auto fins = Com(LinhasDoLog(), {"| conciliacao |", "2 tabela(s) divergente(s)"}).size();
  const TSoma diferente = Fatiada(1);
  EXPECT_GT(diferente.Chamadas, 1);
  EXPECT_EQ(C->Conc.Divergencias, 2);
  auto linhas = Com(LinhasDoLog(), {"conciliacao: tabela divergente"});
  ASSERT_EQ(linhas.size(), antes + 2);
  EXPECT_NE(linhas[antes].find("| PEMISSOES: servidor "), std::string::npos);
  EXPECT_NE(linhas[antes + 1].find("| CRECEBER: servidor "), std::string::npos);
  EXPECT_EQ(Valor(*FCopia, "select count(*) from PEMISSOES where FK_USUARIO = 800000"), "0");
  EXPECT_EQ(Com(LinhasDoLog(), {"| conciliacao |", "2 tabela(s) divergente(s)"}).size(), fins + 1);
  Fatiada(1);
  EXPECT_EQ(C->Conc.Divergencias, 0);
}

}  // namespace
}  // namespace corvane
