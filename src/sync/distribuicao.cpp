// Taking up a connection file distributed through the server.
#include <chrono>

#include "connection/config_conexao.h"
#include "connection/distribuicao_conexao.h"
#include "connection/senha_motor.h"
#include "fb/erro.h"
#include "support/log_operacao.h"
#include "sync/corvane.h"
#include "sync/na_leitura.h"
#include "sync/parametros_conexao.h"

namespace corvane {

namespace {
constexpr const char* kOrigem = "Corvane";
}  // namespace

void TCorvane::AtenderDistribuicao() {
  const TMomento agora = FRelogio->Agora();
  if (agora < FProximaConexaoLoja) return;
  FProximaConexaoLoja = agora + std::chrono::seconds(30);
  try {
    if (!TemConexaoLoja(*FServ)) return;
    // The engine's password follows "Conexao.dat": a file that appears in
    // this pass changes it.
    const std::string senhaAntes = SenhaDoMotor(FPastaPrograma);
    TDistribuicaoConexao distribuicao;
    ReceberConexao(*FServ, FPastaPrograma, distribuicao);
    if (!distribuicao.Evento.empty() && distribuicao.Evento != FEventoConexaoLoja)
      LogInfo(kOrigem, "conexao da loja", distribuicao.Evento);
    FEventoConexaoLoja = distribuicao.Evento;
    if (distribuicao.Promoveu && distribuicao.NovaVigente.Leitura == laOk) {
      MarcarEmUso(distribuicao.NovaVigente);
      // The open server connection stays: the new parameters serve the next one.
      FParametros = ParametrosDaConexao(distribuicao.NovaVigente);
      if (SenhaDoMotor(FPastaPrograma) != senhaAntes) FecharCopia();
    }
  } catch (const std::exception& e) {
    if (FServidorCaiu || DaClasse(e, fb::TClasseErro::ceServidorFora)) throw;
    const std::string mensagem = e.what();
    if (mensagem != FEventoConexaoLoja) LogAviso(kOrigem, "conexao da loja", mensagem);
    FEventoConexaoLoja = mensagem;
  }
}

}  // namespace corvane
