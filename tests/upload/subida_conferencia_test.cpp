// Conflict checks of the upload: another computer writes on the server
// (a second connection) while the cash register writes in its copy; what
// both changed parks with the reason a manager reads, what only one side
// changed goes up.
#include "subida_fixture.h"

namespace corvane::teste_subida {
namespace {

class Conferencia : public Subida {
 protected:
  // The n-th sale of the server (present in the copy) with at least two items.
  static std::string VendaDoServidor(int aN) {
    return Um(*FCaixa, "select first 1 skip " + std::to_string(aN) +
                           " CODIGO from VENDAS_MASTER v where CODIGO < 2000000000 and (select count(*) from "
                           "VENDAS_DETALHE where FKVENDA = v.CODIGO) >= 2 order by CODIGO");
  }
  static std::string ItemDe(const std::string& aVenda, int aK = 0) {
    return Um(*FCaixa, "select first 1 skip " + std::to_string(aK) + " CODIGO from VENDAS_DETALHE where FKVENDA = " +
                           aVenda + " order by CODIGO");
  }
  // The column cast as the checks show it.
  static std::string Texto(fb::TConexao& c, const std::string& aTabela, const std::string& aColuna,
                           const std::string& aCodigo) {
    return Um(c, "select cast(" + aColuna + " as varchar(250)) from " + aTabela + " where CODIGO = " + aCodigo);
  }
  static std::string Nulo(const std::string& aValor) { return aValor == "<null>" ? "nulo" : aValor; }
  // Uploads the one pending transaction; its state afterwards.
  std::string SubirEstado(TDesfechoSubida aEsperado) {
    const int64_t tx = UltimaTx();
    std::string d;
    EXPECT_EQ(Subir(&d), aEsperado) << d;
    return Estado(tx);
  }
};

TEST_F(Conferencia, ItemMudadoSoNoCaixaSobeEColunaNaoComparadaLevaODoCaixa) {
  const std::string v = VendaDoServidor(0), i = ItemDe(v);
  NoCaixa(*FCaixa, {"update VENDAS_DETALHE set QTD = 7, PESO = 1.5 where CODIGO = " + i});
  // A change of a column the checks do not compare is not seen.
  Rodar(*FOlhar, "update VENDAS_DETALHE set PESO = 9.25 where CODIGO = " + i);
  EXPECT_EQ(SubirEstado(dsSubiu), "S|<null>");
  EXPECT_EQ(NoServidor("select QTD from VENDAS_DETALHE where CODIGO = " + i), "7.000");
  EXPECT_DOUBLE_EQ(std::stod(NoServidor("select PESO from VENDAS_DETALHE where CODIGO = " + i)), 1.5);
}

TEST_F(Conferencia, MudadaNosDoisLadosEstacionaComAsDiferencas) {
  struct TCaso {
    const char* Nome;
    V NoCaixa;       // %V the sale, %I its item, %R a debt of the server
    V NoServidor;
    const char* Motivo;  // after "C|"; %LA and %VIU: values read before
  };
  const std::string receber = Um(*FCaixa, "select min(CODIGO) from CRECEBER where CODIGO < 2000000000");
  const TCaso casos[] = {
      {"item nos dois lados",
       {"update VENDAS_DETALHE set QTD = 5 where CODIGO = %I"},
       {"update VENDAS_DETALHE set QTD = 6 where CODIGO = %I"},
       "O item %I da venda %V mudou no servidor enquanto o caixa estava sem ele (lá: QTD=6.000; o caixa viu: "
       "QTD=%Q)."},
      {"item apagado no caixa e mudado no servidor",
       {"delete from VENDAS_DETALHE where CODIGO = %I"},
       {"update VENDAS_DETALHE set QTD = 6 where CODIGO = %I"},
       "O item %I da venda %V mudou no servidor enquanto o caixa estava sem ele (lá: QTD=6.000; o caixa viu: "
       "QTD=%Q)."},
      {"item apagado nos dois lados",
       {"delete from VENDAS_DETALHE where CODIGO = %I"},
       {"delete from VENDAS_DETALHE where CODIGO = %I"},
       "O item %I da venda %V não existe mais no servidor: saiu de lá enquanto o caixa estava sem ele."},
      {"linha sem documento",
       {"update CRECEBER set SITUACAO = 'Q' where CODIGO = %R"},
       {"update CRECEBER set SITUACAO = 'X' where CODIGO = %R"},
       "CRECEBER %R mudou no servidor enquanto o caixa estava sem ele (lá: SITUACAO=X; o caixa viu: SITUACAO=%S)."},
      {"a venda mesma",
       {"update VENDAS_MASTER set TOTAL = 1 where CODIGO = %V"},
       {"update VENDAS_MASTER set COMPUTADOR = 'OUTRO' where CODIGO = %V"},
       "A venda %V mudou no servidor enquanto o caixa estava sem ele (lá: COMPUTADOR=OUTRO; o caixa viu: "
       "COMPUTADOR=%C)."},
  };
  int n = 1;
  for (const TCaso& c : casos) {
    const std::string v = VendaDoServidor(n++), i = ItemDe(v);
    const std::string q = Nulo(Texto(*FCaixa, "VENDAS_DETALHE", "QTD", i));
    const std::string s = Nulo(Texto(*FCaixa, "CRECEBER", "SITUACAO", receber));
    const std::string computador = Nulo(Texto(*FCaixa, "VENDAS_MASTER", "COMPUTADOR", v));
    const auto trocar = [&](std::string t) {
      for (const auto& [de, para] : std::vector<std::pair<std::string, std::string>>{
               {"%V", v}, {"%I", i}, {"%R", receber}, {"%Q", q}, {"%S", s}, {"%C", computador}})
        for (auto p = t.find(de); p != std::string::npos; p = t.find(de)) t.replace(p, de.size(), para);
      return t;
    };
    V caixa;
    for (const auto& sql : c.NoCaixa) caixa.push_back(trocar(sql));
    NoCaixa(*FCaixa, caixa);
    for (const auto& sql : c.NoServidor) Rodar(*FOlhar, trocar(sql));
    const std::string antes = NoServidor("select count(*) from SYNC_SUBIDA");
    EXPECT_EQ(SubirEstado(dsEstacionou), "C|" + trocar(c.Motivo)) << c.Nome;
    // Nothing of it reached the server.
    EXPECT_EQ(NoServidor("select count(*) from SYNC_SUBIDA"), antes) << c.Nome;
  }
  EXPECT_EQ(Subir(), dsNada);
}

TEST_F(Conferencia, MaisDeQuatroColunasDiferentesMostraAsQuatroEConta) {
  const std::string v = VendaDoServidor(10), i = ItemDe(v);
  NoCaixa(*FCaixa, {"update VENDAS_DETALHE set QTD = 5 where CODIGO = " + i});
  Rodar(*FOlhar, "update VENDAS_DETALHE set QTD = 6, DESCRICAO = 'Outro nome', PRECO = 1, DESCONTO = 2, TOTAL = 3 "
                 "where CODIGO = " + i);
  const std::string e = SubirEstado(dsEstacionou);
  EXPECT_EQ(e.rfind("C|O item " + i + " da venda " + v + " mudou no servidor enquanto o caixa estava sem ele (lá: ", 0),
            0u)
      << e;
  EXPECT_NE(e.find("; o caixa viu: "), std::string::npos) << e;
  EXPECT_EQ(e.substr(e.size() - std::string("; e mais 1 coluna(s)).").size()), "; e mais 1 coluna(s)).") << e;
}

TEST_F(Conferencia, VendaFechadaQueRecebeuItensEmOutroComputador) {
  struct {
    int Itens;
    const char* Lista;  // "%1, %2" … the server's new item codes
  } casos[] = {{1, "código %1"}, {2, "códigos %1, %2"}, {6, "códigos %1, %2, %3, %4, %5..."}};
  for (const auto& c : casos) {
    const auto venda = FPdv->Vender();
    ASSERT_EQ(Subir(), dsSubiu);
    const std::string s = std::to_string(Mapa("VENDAS_MASTER", venda.Venda));
    std::vector<std::string> novos;
    for (int k = 0; k < c.Itens; ++k) {
      const std::string codigo = Um(*FOlhar, "select gen_id(GEN_VENDAS_DETALHE_ID, 1) from rdb$database");
      Rodar(*FOlhar, "insert into VENDAS_DETALHE (CODIGO, FKVENDA, FKPRODUTO, QTD, PRECO, TOTAL) values (" + codigo +
                         ", " + s + ", 1, 1, 1, 1)");
      novos.push_back(codigo);
    }
    NoCaixa(*FCaixa, {"update VENDAS_MASTER set SITUACAO = 'C' where CODIGO = " + std::to_string(venda.Venda)});
    std::string lista = c.Lista;
    for (int k = 0; k < 5 && k < c.Itens; ++k) {
      const std::string marca = "%" + std::to_string(k + 1);
      lista.replace(lista.find(marca), marca.size(), novos[k]);
    }
    EXPECT_EQ(SubirEstado(dsEstacionou),
              "C|A venda " + s + " recebeu no servidor " + std::to_string(c.Itens) + " " +
                  (c.Itens == 1 ? "item" : "itens") + " que o caixa não viu (" + lista +
                  "), lançado(s) em outro computador enquanto este estava sem o servidor.");
  }
  // Its own items, already up, are not news: a closed sale without others goes up.
  const auto venda = FPdv->Vender();
  ASSERT_EQ(Subir(), dsSubiu);
  NoCaixa(*FCaixa, {"update VENDAS_MASTER set SITUACAO = 'C' where CODIGO = " + std::to_string(venda.Venda)});
  EXPECT_EQ(SubirEstado(dsSubiu), "S|<null>");
}

TEST_F(Conferencia, DependeDeUmaEstacionadaAntes) {
  const std::string v = VendaDoServidor(20), i = ItemDe(v);
  NoCaixa(*FCaixa, {"update VENDAS_MASTER set TOTAL = 5 where CODIGO = " + v});
  const int64_t primeira = UltimaTx();
  Rodar(*FOlhar, "update VENDAS_MASTER set COMPUTADOR = 'OUTRO' where CODIGO = " + v);
  // The second touches an item of the sale, which nobody changed on the server.
  NoCaixa(*FCaixa, {"update VENDAS_DETALHE set QTD = 5 where CODIGO = " + i});
  const int64_t segunda = UltimaTx();
  std::string d;
  ASSERT_EQ(Subir(&d), dsEstacionou) << d;
  ASSERT_EQ(Subir(&d), dsEstacionou) << d;
  EXPECT_EQ(Estado(segunda), "C|A venda " + v +
                                 " tem outra pendência deste caixa esperando o gerente, e esta depende dela: resolva "
                                 "as duas, a outra primeiro.");
  // The manager forces both, the first first: each goes up over the server.
  ASSERT_TRUE(ResolverTransacao(*FMotor, Uuid(primeira), "F"));
  ASSERT_TRUE(ResolverTransacao(*FMotor, Uuid(segunda), "F"));
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  EXPECT_EQ(NoServidor("select TOTAL from VENDAS_MASTER where CODIGO = " + v), "5.00");
  EXPECT_EQ(NoServidor("select QTD from VENDAS_DETALHE where CODIGO = " + i), "5.000");
}

TEST_F(Conferencia, DocumentoCompartilhado) {
  const std::string conta = Um(*FCaixa, "select max(CODIGO) from CONTAS");
  const std::string onde = " where CODIGO = " + conta;
  const auto situacao = [&](fb::TConexao& c) {
    return Um(c, "select coalesce(trim(SITUACAO), 'nulo') || '|' || coalesce(NOME_COMPUTER, 'nulo') from CONTAS" + onde);
  };
  Rodar(*FOlhar, "update CONTAS set SITUACAO = 'F', NOME_COMPUTER = null" + onde);
  Rodar(*FMotor, "update CONTAS set SITUACAO = 'F', NOME_COMPUTER = null" + onde);

  // Left as it was: nothing is written.
  NoCaixa(*FCaixa, {"update CONTAS set SITUACAO = SITUACAO" + onde});
  std::string d;
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  EXPECT_EQ(d, "transacao " + std::to_string(UltimaTx()) + ": 0 linha(s), 0 nova(s)");

  // Taken at the cash register, untouched on the server: it goes up.
  NoCaixa(*FCaixa, {"update CONTAS set SITUACAO = 'A', NOME_COMPUTER = 'CAIXA01'" + onde});
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  EXPECT_EQ(situacao(*FOlhar), "A|CAIXA01");

  // Taken on the server by someone else meanwhile: parked, both sides shown.
  Rodar(*FOlhar, "update CONTAS set SITUACAO = 'B'" + onde);
  NoCaixa(*FCaixa, {"update CONTAS set SITUACAO = 'F', NOME_COMPUTER = 'CAIXA01'" + onde});
  const int64_t tx = UltimaTx();
  const std::string lote = Texto(*FCaixa, "CONTAS", "LOTE", conta), usuario = Texto(*FCaixa, "CONTAS", "ID_USUARIO", conta);
  ASSERT_EQ(Subir(&d), dsEstacionou) << d;
  EXPECT_EQ(Estado(tx), "C|documento compartilhado: CONTAS " + conta + " mudou no servidor sem o caixa ver (la: SITUACAO=B, LOTE=" +
                            Nulo(lote) + ", ID_USUARIO=" + Nulo(usuario) + "; o caixa viu: SITUACAO=A, LOTE=" + Nulo(lote) +
                            ", ID_USUARIO=" + Nulo(usuario) + ")");
  EXPECT_EQ(situacao(*FOlhar), "B|CAIXA01");

  // Forced by the manager: written without condition.
  ASSERT_TRUE(ResolverTransacao(*FMotor, Uuid(tx), "F"));
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  EXPECT_EQ(situacao(*FOlhar), "F|CAIXA01");

  // Forced while the server already holds the new values: done, as one row.
  Rodar(*FOlhar, "update CONTAS set SITUACAO = 'A'" + onde);
  NoCaixa(*FCaixa, {"update CONTAS set SITUACAO = 'A'" + onde});
  const int64_t jaIgual = UltimaTx();
  Rodar(*FOlhar, "update CONTAS set SITUACAO = 'Z'" + onde);
  ASSERT_EQ(Subir(&d), dsEstacionou) << d;
  Rodar(*FOlhar, "update CONTAS set SITUACAO = 'A'" + onde);
  ASSERT_TRUE(ResolverTransacao(*FMotor, Uuid(jaIgual), "F"));
  ASSERT_EQ(Subir(&d), dsSubiu) << d;
  EXPECT_EQ(d, "transacao " + std::to_string(jaIgual) + ": 1 linha(s), 0 nova(s)");
  EXPECT_EQ(situacao(*FOlhar), "A|CAIXA01");
}

}  // namespace
}  // namespace corvane::teste_subida
