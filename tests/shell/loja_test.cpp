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
#include "support/porta_livre.h"
#include "sync/corvane_teste.h"
#include "sync/nomes.h"
#include "sync/porta_muda.h"

namespace corvane::teste {
namespace {

using namespace std::chrono_literals;

// The built program copied to aExe, executable; false when it cannot be read.
bool CopiarPrograma(const std::string& aExe) {
  auto bytes = plataforma::LerArquivo(CORVANE_EXE);
  if (!bytes) return false;
  plataforma::GravarArquivoAtomico(aExe, *bytes);
  ::chmod(aExe.c_str(), 0755);
  return true;
}

TEST(ProgramaNaLoja, MontaACopiaSoComOBancoIni) {
  std::string pasta = plataforma::CriarPastaTemporaria("corvane_loja_");
  const int portaMotor = PortaLivre();
  auto banco = ServidorDeTeste().CriarBanco("loja_programa");
  {
    fb::TConexao loja;
    loja.Conectar(banco.Parametros());
    loja::TOpcoesLoja opcoes;
    opcoes.Semente = 3;
    loja::CriarLoja(loja, opcoes);
    loja::RegistrarTerminal(loja, {.Nome = plataforma::NomeDoComputador(), .Papel = "C"});
  }
  loja::EscreverBancoIni(pasta, banco.Parametros(), portaMotor);
  const std::string exe = pasta + "corvane";
  ASSERT_TRUE(CopiarPrograma(exe));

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
  auto linhas = LogDoPrograma(pasta);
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
  EXPECT_EQ(Com(LogDoPrograma(pasta), {"| fechado"}).size(), 1u);
  EXPECT_TRUE(EsperarQue(
      [&] { return plataforma::ProcessosDoExecutavel(pasta + "Copia/Motor/firebird").empty(); }, 20s));

  for (pid_t m : plataforma::ProcessosDoExecutavel(pasta + "Copia/Motor/firebird"))
    plataforma::Sinalizar(m, SIGKILL);
  if (plataforma::ProcessoVivo(*pid)) plataforma::Sinalizar(*pid, SIGKILL);
  plataforma::ColherFilho(*pid);
  plataforma::ApagarPasta(pasta);
}

// A computer whose role keeps no copy (blank in VENDAS_TERMINAIS) and has
// none: the program removes its autostart entry and ends by itself.
TEST(ProgramaNaLoja, SemPapelTiraAPartidaESai) {
  std::string pasta = plataforma::CriarPastaTemporaria("corvane_sem_papel_");
  auto banco = ServidorDeTeste().CriarBanco("loja_sem_papel");
  {
    fb::TConexao c;
    c.Conectar(banco.Parametros());
    c.ExecutarDireto("create table VENDAS_TERMINAIS (NOME varchar(35), PAPEL_SEM_SERVIDOR varchar(1))");
    c.ExecutarDireto("insert into VENDAS_TERMINAIS values ('" + plataforma::NomeDoComputador() + "', '')");
    // Every store has the copies' register; a computer without role takes
    // its row out of it before leaving.
    c.ExecutarDireto("create table SYNC_COPIA (NO_ID varchar(38) not null primary key)");
  }
  loja::EscreverBancoIni(pasta, banco.Parametros());
  const std::string exe = pasta + "corvane";
  ASSERT_TRUE(CopiarPrograma(exe));
  // The autostart entry the installer left.
  std::string config = pasta + "config/";
  plataforma::CriarPastas(config + "autostart");
  plataforma::TOpcoesProcesso o;
  o.Executavel = exe;
  o.Ambiente = plataforma::AmbienteAtual();
  o.Ambiente.erase("DISPLAY");
  o.Ambiente.erase("WAYLAND_DISPLAY");
  o.Ambiente["XDG_CONFIG_HOME"] = config;
  o.PastaDeTrabalho = pasta;
  o.Limite = 60s;
  std::string partida = config + "autostart/" + NomeDaPartida(pasta) + ".desktop";
  plataforma::GravarArquivoAtomico(partida, "[Desktop Entry]\nType=Application\nExec=\"" + exe + "\"\n");

  auto r = plataforma::RodarProcesso(o);
  ASSERT_TRUE(r.Iniciou);
  EXPECT_FALSE(r.EstourouLimite) << "the program must end by itself";
  EXPECT_EQ(r.CodigoSaida, 0);
  auto linhas = LogDoPrograma(pasta);
  EXPECT_EQ(Com(linhas, {"| papel do computador |  -> N"}).size(), 1u);
  EXPECT_EQ(Com(linhas, {"[INFO ]", "| nao sobe mais com o Windows | \"" + exe + "\""}).size(), 1u);
  EXPECT_EQ(Com(linhas, {"[INFO ]", "| saindo | o computador não tem papel sem servidor"}).size(), 1u);
  EXPECT_EQ(Com(linhas, {"| fechado"}).size(), 1u);
  EXPECT_FALSE(plataforma::ArquivoExiste(partida));
  plataforma::ApagarPasta(pasta);
}

}  // namespace
}  // namespace corvane::teste
