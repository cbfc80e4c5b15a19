// The thread and the private engine: the engine made to answer by the
// cycle's check, stopped at the thread's end, or left running for the next
// instance when the thread is told to keep it.
#include <gtest/gtest.h>

#include "engine/motor_particular.h"
#include "platform/processos.h"
#include "sync/corvane_teste.h"
#include "sync/porta_muda.h"
#include "support/porta_livre.h"

namespace corvane::teste {
namespace {

using namespace std::chrono_literals;

class TThreadMotor : public TCorvaneTeste {
 public:
  using TCorvaneTeste::TCorvaneTeste;
  void Garantir() { GarantirMotor(); }
};

std::vector<pid_t> Motores(const TPastaPrograma& aPasta) {
  return plataforma::ProcessosDoExecutavel(aPasta.Copia() + "/Motor/firebird");
}

struct TCaso {
  const char* Nome;
  bool Manter;
};

class MotorDaThread : public ::testing::TestWithParam<TCaso> {};

TEST_P(MotorDaThread, GarantidoNoCicloEParadoOuMantidoNoFim) {
  TPastaPrograma pasta;
  int porta = PortaLivre();
  {
    TThreadMotor t(pasta.Copia(), porta, "", "CAIXA01", "{ID}", "1.2.3.4");
    std::atomic<bool> atendeu{false};
    t.Roteiro = [&](TCorvaneTeste& c, int n) {
      static_cast<TThreadMotor&>(c).Garantir();
      atendeu = true;
      // A second check finds it answering and does nothing more.
      static_cast<TThreadMotor&>(c).Garantir();
    };
    t.Start();
    ASSERT_TRUE(t.RodarAte(1, 120s));
    ASSERT_TRUE(atendeu.load()) << t.Estado().Detalhe;
    ASSERT_EQ(Motores(pasta).size(), 1u);
    t.ManterMotor(GetParam().Manter);
    t.Liberar = true;
    t.Parar();
    t.Esperar();
  }
  if (GetParam().Manter) {
    EXPECT_EQ(Motores(pasta).size(), 1u);
    TMotorParticular m(pasta.Copia() + "/Motor", porta);
    EXPECT_TRUE(m.Atende(2000));
    m.Descer();  // adopts the engine left running and stops it
  }
  EXPECT_TRUE(EsperarQue([&] { return Motores(pasta).empty(); }, 20s));
  // Stopped once (by the thread, or by the next owner when it was kept).
  EXPECT_EQ(Com(LinhasDoLog(), {"| motor descido |"}).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Fim, MotorDaThread,
                         ::testing::Values(TCaso{"parado", false}, TCaso{"mantido", true}),
                         [](const auto& i) { return std::string(i.param.Nome); });

}  // namespace
}  // namespace corvane::teste
