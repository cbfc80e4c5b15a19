// The built program in a temporary folder with only its Banco.ini, against
// the demo store on a disposable server: it registers nothing by hand,
// builds the copy with the engine carried inside it, and stops everything on
// SIGTERM.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

#include <fmt/format.h>

#include "fb/conexao.h"
#include "loja/loja.h"
#include "platform/arquivos.h"
#include "platform/ini.h"
#include "platform/processos.h"
#include "platform/rede.h"
#include "support/ambiente_fb.h"
#include "sync/corvane_teste.h"
#include "sync/porta_muda.h"

namespace corvane::teste {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> LogDe(const std::string& aPasta) {
  std::string texto = plataforma::LerArquivo(aPasta + "logs/" + TextoData(corvane::Agora()) +
                                             "/Corvane.log")
                          .value_or("");
  std::vector<std::string> linhas;
  std::size_t i = 0;
  while (i < texto.size()) {
    auto f = texto.find('\n', i);
    if (f == std::string::npos) f = texto.size();
    linhas.push_back(texto.substr(i, f - i));
    i = f + 1;
  }
  return linhas;
}

TEST(ProgramaNaLoja, MontaACopiaSoComOBancoIni) {
  std::string pasta = plataforma::CriarPastaTemporaria("corvane_loja_");
  int portaMotor = 0;
  {
    TPortaLocal livre(false);
    portaMotor = livre.Porta();
  }
  auto banco = ServidorDeTeste().CriarBanco("loja_programa");
  {
    fb::TConexao loja;
    loja.Conectar(banco.Parametros());
    loja::TOpcoesLoja opcoes;
    opcoes.Semente = 3;
    loja::CriarLoja(loja, opcoes);
    loja::RegistrarTerminal(loja, {.Nome = plataforma::NomeDoComputador(), .Papel = "C"});
  }
  auto p = banco.Parametros();
  plataforma::TArquivoIni ini(pasta + "Banco.ini");
  ini.Escrever("BD", "IP", p.Valor("Server"));
  ini.Escrever("BD", "PORT", p.Valor("Port"));
  ini.Escrever("BD", "Path", p.Valor("Database"));
  ini.Escrever("BD", "USER", p.Valor("User_Name"));
  ini.Escrever("BD", "PASS", p.Valor("Password"));
  ini.Escrever("COPIA", "PORTA", std::to_string(portaMotor));
  ini.Gravar();
  auto bytes = plataforma::LerArquivo(CORVANE_EXE);
  ASSERT_TRUE(bytes);
  std::string exe = pasta + "corvane";
  plataforma::GravarArquivoAtomico(exe, *bytes);
  ::chmod(exe.c_str(), 0755);

  plataforma::TOpcoesProcesso o;
  o.Executavel = exe;
  o.Ambiente = plataforma::AmbienteAtual();
  o.Ambiente.erase("DISPLAY");
  o.Ambiente.erase("WAYLAND_DISPLAY");
  o.PastaDeTrabalho = pasta;
  std::string erro;
  auto pid = plataforma::IniciarProcesso(o, erro);
  ASSERT_TRUE(pid) << erro;

  auto montada = [&] {
    return plataforma::TArquivoIni(pasta + "Copia/copia.ini").Ler("Copia", "ESTADO") == "OK";
  };
  bool ok = EsperarQue(montada, 180s);
  auto linhas = LogDe(pasta);
  EXPECT_TRUE(ok) << (linhas.empty() ? std::string("(sem log)") : linhas.back());
  EXPECT_EQ(Com(linhas, {"| aberto | cópia em " + pasta + "Copia, motor na porta " +
                             std::to_string(portaMotor)})
                .size(),
            1u);
  EXPECT_EQ(Com(linhas, {"| papel do computador |  -> C"}).size(), 1u);
  EXPECT_TRUE(plataforma::ArquivoExiste(pasta + "Copia/COPIA.FDB"));
  auto motores = plataforma::ProcessosDoExecutavel(pasta + "Copia/Motor/firebird");
  EXPECT_EQ(motores.size(), 1u);

  plataforma::Sinalizar(*pid, SIGTERM);
  EXPECT_TRUE(EsperarQue(
      [&] {
        plataforma::ColherFilho(*pid);
        return !plataforma::ProcessoVivo(*pid);
      },
      30s));
  EXPECT_EQ(Com(LogDe(pasta), {"| fechado"}).size(), 1u);
  EXPECT_TRUE(EsperarQue(
      [&] { return plataforma::ProcessosDoExecutavel(pasta + "Copia/Motor/firebird").empty(); }, 20s));

  for (pid_t m : plataforma::ProcessosDoExecutavel(pasta + "Copia/Motor/firebird"))
    plataforma::Sinalizar(m, SIGKILL);
  if (plataforma::ProcessoVivo(*pid)) plataforma::Sinalizar(*pid, SIGKILL);
  plataforma::ColherFilho(*pid);
  plataforma::ApagarPasta(pasta);
}

}  // namespace
}  // namespace corvane::teste
