// The thread's small routines: names from the folder digest, integer field
// types, exception texts, copia.ini dates and the server address.
#include <gtest/gtest.h>

#include "fb/erro.h"
#include "platform/cripto.h"
#include "sync/corvane.h"
#include "sync/nomes.h"

namespace corvane {
namespace {

std::string Md5Hexa(const std::string& aTexto) {
  return plataforma::HexaMinusculo(plataforma::Md5(aTexto));
}

TEST(Nomes, DigestoDaPastaEmMaiusculas) {
  struct TCaso {
    std::string Pasta;
    std::string SemBarra;  // what the mutex and the event digest
  };
  const TCaso casos[] = {
      {"/opt/corvane/", "/OPT/CORVANE"},
      {"/opt/corvane", "/OPT/CORVANE"},
      {"/home/loja/Caixa 1/", "/HOME/LOJA/CAIXA 1"},
      {"/tmp/ação/", "/TMP/AçãO"},  // only ASCII letters change
  };
  for (const auto& c : casos) {
    std::string h = Md5Hexa(c.SemBarra);
    EXPECT_EQ(NomeDoMutex(c.Pasta), "Global\\Corvane_" + h) << c.Pasta;
    EXPECT_EQ(NomeDoEventoAcordar(c.Pasta), "Global\\Corvane_acordar_" + h) << c.Pasta;
    // The autostart name digests the folder WITH its trailing delimiter.
    EXPECT_EQ(NomeDaPartida(c.Pasta), "Corvane_" + Md5Hexa(c.SemBarra + "/").substr(0, 8)) << c.Pasta;
  }
  // A known value, so a change of the recipe cannot pass unnoticed.
  EXPECT_EQ(NomeDoMutex("/opt/corvane/"), "Global\\Corvane_" + Md5Hexa("/OPT/CORVANE"));
  EXPECT_EQ(Md5Hexa("/OPT/CORVANE").size(), 32u);
  EXPECT_EQ(NomeDoMutex("/a/"), NomeDoMutex("/A"));
  EXPECT_NE(NomeDoMutex("/a/"), NomeDoMutex("/b/"));
}

TEST(Rotinas, TipoInteiro) {
  for (int t = -1; t < 300; ++t) EXPECT_EQ(TipoInteiro(t), t == 7 || t == 8 || t == 16) << t;
}

TEST(Rotinas, TextoDaExcecao) {
  EXPECT_EQ(TextoDaExcecao(EServidorMudo("x")), "EServidorMudo: x");
  EXPECT_EQ(TextoDaExcecao(EFalha("motor da copia: y")), "EFalha: motor da copia: y");
  EXPECT_EQ(TextoDaExcecao(fb::EFirebird("z")), "EFirebird: z");
  const std::exception& base = EServidorMudo("w");
  EXPECT_EQ(NomeDaExcecao(base), "EServidorMudo");
}

TEST(Rotinas, DatasDoIniIdaEVolta) {
  TDataHoraLocal d{2024, 2, 29, 23, 59, 58, 0};
  TMomento m = MomentoLocal(d);
  EXPECT_EQ(DataDoIni(m), "2024-02-29 23:59:58");
  EXPECT_EQ(DataDoIniLida("2024-02-29 23:59:58"), m);
  EXPECT_EQ(DataDoIniLida(" 2024-02-29 23:59:58 "), m);
  for (const char* ruim : {"", "ontem", "2024-13-01 00:00:00", "2024-01-01", "2024-01-01 10:00:00x",
                           "29/02/2024 23:59"})
    EXPECT_EQ(DataDoIniLida(ruim), TMomento{}) << ruim;
}

TEST(Rotinas, EnderecoDoServidor) {
  EXPECT_EQ(EnderecoDosParametros("DriverID=FB\nServer=srv\nPort=3050\nDatabase=/dados/loja.fdb"),
            "SRV/3050:/DADOS/LOJA.FDB");
  EXPECT_EQ(EnderecoDosParametros("Database=c:\\x.fdb"), "/:C:\\X.FDB");
}

}  // namespace
}  // namespace corvane
