// "corvane --diagnostico" run as a technician runs it, against the demo
// store on a disposable server: the store as it is, then each thing it
// checks broken in turn, each giving its line and the exit code by the
// worst line. The store is shared by the cases: each one puts back what it
// broke.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fb/comando.h"
#include "fb/conexao.h"
#include "loja/loja.h"
#include "platform/arquivos.h"
#include "platform/ini.h"
#include "platform/processos.h"
#include "platform/rede.h"
#include "shell/diagnostico.h"
#include "support/ambiente_fb.h"
#include "support/pasta_descartavel.h"
#include "support/porta_livre.h"

namespace corvane::teste {
namespace {

using namespace std::chrono_literals;

// The mark is part of what is compared, so a line with the right words under the wrong mark does
// not match.
const std::string kOk = "\u2714 ";
const std::string kAviso = "\u26a0 ";
const std::string kFalha = "\u2718 ";

// The demo store, without its sales, with this computer as a cash register.
ferramentas::TBancoTemporario& Loja() {
  // Built on first use and kept for the whole program, because creating a store is slow work to
  // repeat for each case. The connection c is local to the lambda and is gone when the database is
  // handed over.
  static ferramentas::TBancoTemporario banco = [] {
    auto b = ServidorDeTeste().CriarBanco("loja_diagnostico");
    fb::TConexao c;
    c.Conectar(b.Parametros());
    loja::TOpcoesLoja opcoes;
    opcoes.ComDados = false;
    loja::CriarLoja(c, opcoes);
    loja::RegistrarTerminal(c, {.Nome = plataforma::NomeDoComputador(), .Papel = "C"});
    return b;
  }();
  return banco;
}

// Opens a connection for one statement and drops it on return. The program under test is a
// separate process, so the change has to be in the database and not in a transaction still open
// here.
void NaLoja(const std::string& aSql) {
  fb::TConexao c;
  c.Conectar(Loja().Parametros());
  c.ExecutarDireto(aSql);
}

// A listening socket on 127.0.0.1, as another program holding a port.
class TPortaTomada {
 public:
  explicit TPortaTomada(int aPorta) {
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in e{};
    e.sin_family = AF_INET;
    e.sin_port = htons(static_cast<std::uint16_t>(aPorta));
    e.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is bound and listening when the constructor returns, so the check finds it taken at
    // once. A port that cannot be had throws, since the case would otherwise run without its
    // fault.
    if (FFd < 0 || ::bind(FFd, reinterpret_cast<sockaddr*>(&e), sizeof e) != 0 || ::listen(FFd, 1) != 0)
      throw std::runtime_error("porta " + std::to_string(aPorta));
  }
  ~TPortaTomada() { ::close(FFd); }

 private:
  int FFd = -1;
};

// One program folder pointed at the store, its Banco.ini readable by the
// service only.
struct TCenario {
  TPastaTemporaria Pasta{"corvane_diagnostico_"};
  int PortaMotor = PortaLivre();
  // Held by the scenario so that the port stays taken during the whole run and is freed when the
  // case ends.
  std::unique_ptr<TPortaTomada> Tomada;

  TCenario() {
    // The members above are initialised first, so the folder and the engine's port are ready here.
    // The file is then closed to other users, because a readable one gives a warning of its own
    // and would change the exit code.
    loja::EscreverBancoIni(Pasta.Caminho(), Loja().Parametros(), PortaMotor);
    ::chmod(BancoIni().c_str(), 0600);
  }
  std::string BancoIni() const { return Pasta / "Banco.ini"; }
  // Changes one key and leaves the others as written. Saving may give the file another mode, so
  // 0600 is set again; otherwise a case about the port or the password could gain the warning
  // about permissions.
  void Mudar(const char* aSecao, const char* aChave, const std::string& aValor) {
    plataforma::TArquivoIni ini(BancoIni());
    ini.Escrever(aSecao, aChave, aValor);
    ini.Gravar();
    ::chmod(BancoIni().c_str(), 0600);
  }
};

plataforma::TResultadoProcesso Rodar(const plataforma::TOpcoesProcesso& aOpcoes) {
  // Starting and ending in time are checked with EXPECT, so the result still goes back and the
  // caller's own messages can show the output.
  auto r = plataforma::RodarProcesso(aOpcoes);
  EXPECT_TRUE(r.Iniciou) << r.Erro;
  EXPECT_FALSE(r.EstourouLimite) << r.Saida;
  return r;
}

plataforma::TResultadoProcesso Diagnostico(const std::string& aPasta) {
  plataforma::TOpcoesProcesso o;
  o.Executavel = CORVANE_EXE;
  o.Argumentos = {"--diagnostico", aPasta};
  o.Ambiente = plataforma::AmbienteAtual();
  // Runs from the root folder, so the program has to find what it needs from the path in its
  // argument and not from where the tests were started.
  o.PastaDeTrabalho = "/";
  o.Limite = 120s;
  return Rodar(o);
}

// Rows of the server's change log and its generator: any write of the
// check to a catalogued table would move them.
std::pair<std::int64_t, std::int64_t> ContarRegistro() {
  fb::TConexao c;
  c.Conectar(Loja().Parametros());
  // gen_id with a step of 0 reads the generator without moving it. Generators are not undone by a
  // rollback, so the second number can give away a write that left no row in SYNC_LOG.
  return {loja::Numero(c, "select count(*) from SYNC_LOG"),
          loja::Numero(c, "select gen_id(GEN_SYNC_LOG, 0) from RDB$DATABASE")};
}

// One fault and what the report must say about it. An empty Quebrar or Consertar means nothing to
// do. Faults made in the scenario's folder need no repair, as the folder goes with the case.
struct TCaso {
  const char* Nome;
  std::function<void(TCenario&)> Quebrar;
  std::function<void()> Consertar;  // the store is shared: what Quebrar changed there
  int Codigo;
  // Beginnings are enough, so a tail that varies, such as a port or a count, can be left out.
  std::vector<std::string> Linhas;  // each one begins a line of the output
};

bool TemLinha(const std::string& aSaida, const std::string& aInicio) {
  // The first line has no newline before it and is tested apart. Further lines are found by the
  // newline in front, so words in the middle of a line do not count.
  return aSaida.rfind(aInicio, 0) == 0 || aSaida.find("\n" + aInicio) != std::string::npos;
}

TEST(Diagnostico, LojaComoEstaECadaItemQuebrado) {
  // The same name under which Loja() registered this computer, so the updates and the delete below
  // hit its row.
  const std::string nome = plataforma::NomeDoComputador();
  const std::string tabela = "PRODUTO";
  const TCaso casos[] = {
      {"a loja como está", {}, {}, kDiagnosticoOk,
       {kOk + "Banco.ini lido; motor da cópia na porta ", kOk + "conexão da loja (Banco.ini): ",
        kOk + "servidor 127.0.0.1/", kOk + "login aceito no servidor (Firebird 3.",
        kOk + "papel de " + nome + ": caixa (C)", kOk + "tabelas de sincronização no servidor (11)",
        kOk + "SYNC_RESERVA no servidor", kOk + "SYNC_LOG alimentado por gatilhos ativos nas ",
        kOk + "geradores no servidor (", kOk + "relógio em acordo com o servidor", kOk + "kit do motor",
        kOk + "porta ", "\u00b7 avisos do servidor por evento: não disponíveis", "Tudo certo."}},
      {"retaguarda", {}, {}, kDiagnosticoOk, {kOk + "papel de " + nome + ": retaguarda (Q)"}},
      {"gatilho de registro desligado",
       [&](TCenario&) { NaLoja("alter trigger \"SL$" + tabela + "\" inactive"); },
       [&] { NaLoja("alter trigger \"SL$" + tabela + "\" active"); }, kDiagnosticoFalhas,
       {kFalha + "1 tabela(s) do catálogo sem gatilho ativo que grave em SYNC_LOG: " + tabela}},
      {"gatilho de registro apagado", [&](TCenario&) { NaLoja("drop trigger \"SL$" + tabela + "\""); },
       [&] {
         // A dropped trigger cannot be switched back on as in the case before. It is created anew
         // from the table's primary key, which is read from the store itself.
         fb::TConexao c;
         c.Conectar(Loja().Parametros());
         c.ExecutarDireto(loja::SqlGatilhoRegistro(tabela, loja::ChavePrimaria(c, tabela)));
       },
       kDiagnosticoFalhas, {kFalha + "1 tabela(s) do catálogo sem gatilho ativo que grave em SYNC_LOG: " + tabela}},
      {"gerador apagado", [](TCenario&) { NaLoja("drop sequence GEN_LOTE_CAIXA"); },
       [] { NaLoja("create sequence GEN_LOTE_CAIXA"); }, kDiagnosticoFalhas,
       {kFalha + "faltam no servidor os geradores GEN_LOTE_CAIXA"}},
      {"computador fora de VENDAS_TERMINAIS",
       [&](TCenario&) { NaLoja("delete from VENDAS_TERMINAIS where NOME = '" + nome + "'"); },
       [&] {
         // Registered again with role C, the state the cases that follow count on.
         fb::TConexao c;
         c.Conectar(Loja().Parametros());
         loja::RegistrarTerminal(c, {.Nome = nome, .Papel = "C"});
       },
       kDiagnosticoFalhas, {kFalha + "o computador " + nome + " não está cadastrado em VENDAS_TERMINAIS"}},
      {"computador sem papel",
       [&](TCenario&) {
         NaLoja("update VENDAS_TERMINAIS set PAPEL_SEM_SERVIDOR = null where NOME = '" + nome + "'");
       },
       [&] { NaLoja("update VENDAS_TERMINAIS set PAPEL_SEM_SERVIDOR = 'C' where NOME = '" + nome + "'"); },
       kDiagnosticoAvisos, {kAviso + "o computador " + nome + " não tem papel sem servidor"}},
      {"senha errada", [](TCenario& c) { c.Mudar("BD", "PASS", "errada"); }, {}, kDiagnosticoFalhas,
       {kFalha + "o servidor recusou o usuário SYSDBA e a senha",
        "    \u2192 confira USER e PASS em [BD] do Banco.ini"}},
      {"nada na porta do servidor", [](TCenario& c) { c.Mudar("BD", "PORT", std::to_string(PortaLivre())); },
       {}, kDiagnosticoFalhas,
       {kFalha + "o computador 127.0.0.1 responde, mas nada atende na porta ",
        "\u00b7 papel, objetos do servidor e relógio: não conferidos sem o servidor"}},
      {"banco que não existe", [](TCenario& c) { c.Mudar("BD", "Path", "/nao/ha/loja.fdb"); }, {},
       kDiagnosticoFalhas, {kFalha + "o servidor não abriu o banco /nao/ha/loja.fdb"}},
      {"Banco.ini ausente", [](TCenario& c) { plataforma::ApagarArquivo(c.BancoIni()); }, {},
       kDiagnosticoFalhas,
       {kFalha + "Banco.ini: não existe em ", kFalha + "conexão da loja: nem Conexao.dat nem Banco.ini"}},
      {"Banco.ini sem IP", [](TCenario& c) { c.Mudar("BD", "IP", ""); c.Mudar("BD", "Path", ""); }, {},
       kDiagnosticoFalhas, {kFalha + "conexão da loja incompleta em Banco.ini: falta IP, Path"}},
      {"Banco.ini legível por todos", [](TCenario& c) { ::chmod(c.BancoIni().c_str(), 0644); }, {},
       kDiagnosticoAvisos, {kAviso + "Banco.ini guarda a senha da loja"}},
      {"PORTA que não é porta", [](TCenario& c) { c.Mudar("COPIA", "PORTA", "70000"); }, {},
       kDiagnosticoFalhas, {kFalha + "Banco.ini: PORTA=70000 em [COPIA] não é uma porta"}},
      {"Conexao.dat danificado",
       [](TCenario& c) { plataforma::GravarArquivoAtomico(c.Pasta / "Conexao.dat", "nada disso"); }, {},
       kDiagnosticoFalhas, {kFalha + "conexão da loja: "}},
      {"porta do motor ocupada", [](TCenario& c) { c.Tomada = std::make_unique<TPortaTomada>(c.PortaMotor); },
       {}, kDiagnosticoFalhas, {kFalha + "a porta "}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.Nome);
    // A new folder, Banco.ini and engine port for each case, so nothing broken in one folder
    // reaches the next.
    TCenario cenario;
    if (std::string(caso.Nome) == "retaguarda")
      NaLoja("update VENDAS_TERMINAIS set PAPEL_SEM_SERVIDOR = 'Q' where NOME = '" + nome + "'");
    if (caso.Quebrar) caso.Quebrar(cenario);
    // Counted after the fault is made, since making it may itself write to the store, and compared
    // before the repair for the same reason. What lies between the two counts is the run of the
    // program.
    const auto registro = ContarRegistro();
    auto r = Diagnostico(cenario.Pasta.Caminho());
    EXPECT_EQ(ContarRegistro(), registro) << "the check wrote to the server";
    // The checks around it are EXPECTs, which do not leave the loop, so a case that fails still
    // has its repair made and does not spoil the ones after it.
    if (caso.Consertar) caso.Consertar();
    if (std::string(caso.Nome) == "retaguarda")
      NaLoja("update VENDAS_TERMINAIS set PAPEL_SEM_SERVIDOR = 'C' where NOME = '" + nome + "'");
    EXPECT_EQ(r.CodigoSaida, caso.Codigo) << r.Saida << r.Erros;
    for (const auto& l : caso.Linhas) EXPECT_TRUE(TemLinha(r.Saida, l)) << l << "\n" << r.Saida;
    EXPECT_TRUE(r.Saida.rfind("Diagnóstico do Corvane em " + cenario.Pasta.Caminho() + "\n", 0) == 0)
        << r.Saida;
    // Every ✘ and ⚠ says what to do.
    std::size_t pos = 0;
    // Steps from newline to newline, which skips the heading on the first line. After the last
    // newline pos equals the size of the text; compare accepts that position, and the next find
    // ends the loop.
    while ((pos = r.Saida.find('\n', pos)) != std::string::npos) {
      ++pos;
      if (r.Saida.compare(pos, kFalha.size(), kFalha) == 0 || r.Saida.compare(pos, kAviso.size(), kAviso) == 0) {
        const std::size_t fim = r.Saida.find('\n', pos);
        // The line right after a fault or a warning must begin with the remedy. The 8 is a count
        // of bytes: 4 spaces, 3 bytes for the arrow in UTF-8 and 1 space.
        EXPECT_EQ(r.Saida.compare(fim + 1, 8, "    \u2192 "), 0) << r.Saida.substr(pos);
      }
    }
    // It never starts the engine nor makes the copy's folder.
    EXPECT_FALSE(plataforma::PastaExiste(cenario.Pasta / "Copia")) << r.Saida;
  }
  // Nor registers this computer on the server.
  fb::TConexao c;
  // Checked once after the loop, which covers all the runs: a single one that registered the
  // computer or a copy would leave a row here.
  c.Conectar(Loja().Parametros());
  EXPECT_EQ(loja::Numero(c, "select count(*) from SYNC_NO"), 0);
  EXPECT_EQ(loja::Numero(c, "select count(*) from SYNC_COPIA"), 0);
}

// A server database without the synchronization objects at all.
TEST(Diagnostico, ServidorSemMigracoes) {
  // The database opens and the login is accepted, so the faults come from the objects that are not
  // there and not from the connection. The check must report them and go on to the end instead of
  // stopping at the first failed query.
  auto vazio = BancoDeTeste("vazio");
  TCenario cenario;
  cenario.Mudar("BD", "Path", vazio.Parametros().Valor("Database"));
  auto r = Diagnostico(cenario.Pasta.Caminho());
  EXPECT_EQ(r.CodigoSaida, kDiagnosticoFalhas) << r.Saida;
  // The names are part of the expected beginning, so their order in the message counts as well.
  for (const std::string l : {kFalha + "o papel deste computador não pôde ser lido",
                              kFalha + "faltam no servidor as tabelas SYNC_LOG, SYNC_NO, SYNC_COPIA",
                              kFalha + "faltam no servidor os geradores GEN_SYNC_LOG"})
    EXPECT_TRUE(TemLinha(r.Saida, l)) << l << "\n" << r.Saida;
}

// A disk too small for a copy: a small tmpfs mounted over the copy's folder
// in a mount namespace of the child's own.
TEST(Diagnostico, DiscoCheio) {
  TCenario cenario;
  // The folder has to exist before the mount, which needs a place to be put on.
  plataforma::CriarPastas(cenario.Pasta / "Copia");
  plataforma::TOpcoesProcesso o;
  o.Executavel = "/usr/bin/unshare";
  // After the script, "sh" fills $0, so the copy's folder is $1, the program $2 and the program
  // folder $3. Passed this way, paths need no quoting inside the script. The exit code 99 marks a
  // failed mount, and exec makes the program's own code the one that is returned.
  o.Argumentos = {"--mount", "--propagation", "private", "/bin/sh", "-c",
                  "mount -t tmpfs -o size=8m corvane \"$1\" || exit 99; exec \"$2\" --diagnostico \"$3\"",
                  "sh", cenario.Pasta / "Copia", CORVANE_EXE, cenario.Pasta.Caminho()};
  o.Ambiente = plataforma::AmbienteAtual();
  o.Limite = 120s;
  auto r = Rodar(o);
  // Mounting needs rights that the machine may not give. Both ways to fail, in unshare itself or
  // in the mount, skip the test, since neither says anything about the program.
  if (r.CodigoSaida == 99 || r.Erros.find("unshare failed") != std::string::npos)
    GTEST_SKIP() << "sem como montar um tmpfs aqui: " << r.Erros;
  EXPECT_EQ(r.CodigoSaida, kDiagnosticoFalhas) << r.Saida << r.Erros;
  // The size shown is that of the tmpfs, 8 MiB and still empty, which shows that the space is
  // measured on the copy's folder and not on the disk of the program folder around it.
  EXPECT_TRUE(TemLinha(r.Saida, kFalha + "8,0 MiB livres para a cópia: não cabe uma cópia")) << r.Saida;
}

TEST(Diagnostico, Relogio) {
  // The limits belong to the milder side and hold in both directions: 30,000 ms is still in order
  // and 30,100 is a warning; 300,000 ms is still a warning and 300,100 is a fault.
  const std::pair<long long, std::string> casos[] = {
      {0, kOk}, {30'000, kOk}, {-30'000, kOk}, {30'100, kAviso}, {-300'000, kAviso},
      {300'100, kFalha}, {-3'600'000, kFalha},
  };
  for (const auto& [ms, marca] : casos) {
    auto l = LinhaDoRelogio(std::chrono::milliseconds(ms));
    TDiagnostico d{"/p/", {l}};
    // The report is a heading and this one line. The first newline followed by the mark must be
    // the first newline of all, so the line right under the heading begins with it.
    EXPECT_EQ(d.Texto().find("\n" + marca), d.Texto().find('\n')) << ms << d.Texto();
  }
  // The sign tells the direction: a positive difference means this computer is behind the server,
  // a negative one that it is ahead. Swapping the operands would send the technician the wrong
  // way.
  EXPECT_NE(LinhaDoRelogio(120s).Texto.find("atrás do servidor"), std::string::npos);
  EXPECT_NE(LinhaDoRelogio(-120s).Texto.find("adiantado"), std::string::npos);
}

TEST(Diagnostico, Disco) {
  constexpr std::int64_t M = 1024 * 1024;
  // Sizes in bytes: free space, present copy and server database, where 0 stands for none. The
  // need depends on them: 255 MiB free is a fault with no copy, yet 200 is enough beside a copy of
  // 100, while 150 is not. With a server of 1,000, having 300 free is a warning and 2,000 is in
  // order.
  struct {
    std::int64_t Livre, Copia, Servidor;
    TSinal Sinal;
  } casos[] = {
      {10'000 * M, 0, 0, TSinal::sOk},         {255 * M, 0, 0, TSinal::sFalha},
      {300 * M, 0, 1'000 * M, TSinal::sAviso}, {2'000 * M, 0, 1'000 * M, TSinal::sOk},
      {200 * M, 100 * M, 0, TSinal::sOk},      {150 * M, 100 * M, 0, TSinal::sFalha},
  };
  for (const auto& c : casos)
    EXPECT_EQ(LinhaDoDisco(c.Livre, c.Copia, c.Servidor).Sinal, c.Sinal) << c.Livre / M << " " << c.Copia / M;
  // Sizes are written with a decimal comma and one decimal, and small ones as whole bytes. The
  // test of the full disk relies on this very text.
  EXPECT_EQ(TextoDeTamanho(8 * M), "8,0 MiB");
  EXPECT_EQ(TextoDeTamanho(512), "512 bytes");
}

TEST(Diagnostico, CodigoPelaPiorLinha) {
  // The worst line decides and not the last one, hence the fault and the warning in both orders.
  // An optional item does not raise the code, and a report without lines counts as in order.
  const std::pair<std::vector<TSinal>, int> casos[] = {
      {{}, kDiagnosticoOk},
      {{TSinal::sOk, TSinal::sOpcional}, kDiagnosticoOk},
      {{TSinal::sOk, TSinal::sAviso, TSinal::sOpcional}, kDiagnosticoAvisos},
      {{TSinal::sFalha, TSinal::sAviso}, kDiagnosticoFalhas},
      {{TSinal::sAviso, TSinal::sFalha}, kDiagnosticoFalhas},
  };
  for (const auto& [sinais, codigo] : casos) {
    TDiagnostico d;
    // The third field is the remedy, left empty for a line that is in order. The code must come
    // from the signs alone, whatever the texts say.
    for (TSinal s : sinais) d.Linhas.push_back({s, "x", s == TSinal::sOk ? "" : "faça"});
    EXPECT_EQ(d.Codigo(), codigo);
  }
}

}  // namespace
}  // namespace corvane::teste
