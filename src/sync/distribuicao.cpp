// Taking up a connection file distributed through the server.
#include "sync/distribuicao.h"

#include <chrono>

#include "connection/config_conexao.h"
#include "connection/distribuicao_conexao.h"
#include "connection/senha_motor.h"
#include "fb/conexao.h"
#include "fb/erro.h"
#include "support/log_operacao.h"
#include "sync/na_leitura.h"  // ServidorSeFoi
#include "sync/parametros_conexao.h"

namespace corvane {

namespace {
constexpr const char* kOrigem = "Corvane";
}  // namespace

void TDistribuicao::Atender(const TAmbienteDistribuicao& aAmbiente) {
  const TMomento agora = aAmbiente.Relogio.Agora();
  if (agora < FProxima) return;
  FProxima = agora + std::chrono::seconds(30);
  try {
    if (!TemConexaoLoja(aAmbiente.Servidor)) return;
    // The engine's password follows "Conexao.dat": a file that appears in
    // this pass changes it.
    const std::string senhaAntes = SenhaDoMotor(aAmbiente.PastaPrograma);
    TDistribuicaoConexao distribuicao;
    ReceberConexao(aAmbiente.Servidor, aAmbiente.PastaPrograma, distribuicao);
    if (!distribuicao.Evento.empty() && distribuicao.Evento != FEvento)
      LogInfo(kOrigem, "conexao da loja", distribuicao.Evento);
    FEvento = distribuicao.Evento;
    if (distribuicao.Promoveu && distribuicao.NovaVigente.Leitura == laOk) {
      MarcarEmUso(distribuicao.NovaVigente);
      // The open server connection stays: the new parameters serve the next one.
      aAmbiente.Parametros = ParametrosDaConexao(distribuicao.NovaVigente);
      if (SenhaDoMotor(aAmbiente.PastaPrograma) != senhaAntes) aAmbiente.FecharCopia();
    }
  } catch (const std::exception& e) {
    if (ServidorSeFoi(e, aAmbiente.ServidorCaiu)) throw;
    const std::string mensagem = e.what();
    if (mensagem != FEvento) LogAviso(kOrigem, "conexao da loja", mensagem);
    FEvento = mensagem;
  }
}

}  // namespace corvane
