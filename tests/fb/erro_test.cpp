/*
 * Checks how a Firebird error vector is sorted into one TClasseErro, first by the free function
 * ClassificarErro and then by the EFirebird built from the same codes. The parameterised cases
 * feed both paths, so the two cannot drift apart. The plain tests at the end cover what the
 * exception keeps: its text, codes, SQL code and SQL state.
 */
#include "fb/erro.h"

#include <gtest/gtest.h>

namespace corvane::fb {
namespace {

struct TCaso {
  std::vector<std::int64_t> Codigos;
  TClasseErro Classe;
};

class Classificador : public ::testing::TestWithParam<TCaso> {};

// The classes are compared by name so that a failure prints a readable word; the std::string on
// one side makes it a comparison of content.
TEST_P(Classificador, ClasseDoVetor) {
  const TCaso& c = GetParam();
  EXPECT_EQ(NomeDaClasse(ClassificarErro(c.Codigos)), std::string(NomeDaClasse(c.Classe)));
  // The exception must reach the same class from the vector alone, whatever its text says.
  EFirebird e(c.Codigos, "texto");
  EXPECT_EQ(e.Classe(), c.Classe);
}

INSTANTIATE_TEST_SUITE_P(
    Vetores, Classificador,
    ::testing::Values(
        TCaso{{}, TClasseErro::ceOutro},
        TCaso{{335544569, 335544436}, TClasseErro::ceOutro},  // dsql error, sql error code
        TCaso{{335544472}, TClasseErro::ceSenhaRecusada},
        TCaso{{335544721, 335544703}, TClasseErro::ceServidorFora},  // network error; connect refused
        TCaso{{335544726}, TClasseErro::ceServidorFora},
        TCaso{{335544727}, TClasseErro::ceServidorFora},
        TCaso{{335544741}, TClasseErro::ceServidorFora},
        TCaso{{335544856}, TClasseErro::ceServidorFora},
        TCaso{{335544528}, TClasseErro::ceServidorFora},
        TCaso{{335544375}, TClasseErro::ceServidorFora},
        // a conflict as the engine reports it: deadlock, update conflict, concurrent transaction
        TCaso{{335544336, 335544451, 335544878}, TClasseErro::ceRegistroTravado},
        TCaso{{335544345, 335544878}, TClasseErro::ceRegistroTravado},
        TCaso{{335544476}, TClasseErro::ceRegistroTravado},
        // the class code need not be first
        TCaso{{335544665, 335545072}, TClasseErro::ceChaveDuplicada},
        TCaso{{335544349}, TClasseErro::ceChaveDuplicada},
        TCaso{{335544466}, TClasseErro::ceChaveEstrangeira},
        TCaso{{335544517, 335544466}, TClasseErro::ceChaveEstrangeira},
        // server gone outranks everything found with it
        TCaso{{335544336, 335544726}, TClasseErro::ceServidorFora}));

TEST(EFirebird, GuardaCodigosEMensagem) {
  EFirebird e({335544665, 335545072}, "violation of PRIMARY or UNIQUE KEY constraint", -803, "23000");
  EXPECT_STREQ(e.what(), "violation of PRIMARY or UNIQUE KEY constraint");
  // The main code is simply the first of the vector, here 335544665, while Tem looks through all
  // of them.
  EXPECT_EQ(e.CodigoPrincipal(), 335544665);
  EXPECT_TRUE(e.Tem(335545072));
  EXPECT_FALSE(e.Tem(335544466));
  EXPECT_EQ(e.Sqlcode(), -803);
  EXPECT_EQ(e.SqlState(), "23000");
}

TEST(EFirebird, ErroDaCamadaNaoTemCodigos) {
  // Built from text alone, the exception has no codes, so it classifies like the empty vector
  // above and 0 stands for "no main code".
  EFirebird e("parametro sem valor: X");
  EXPECT_EQ(e.Classe(), TClasseErro::ceOutro);
  EXPECT_EQ(e.CodigoPrincipal(), 0);
}

}  // namespace
}  // namespace corvane::fb
