/*
 * Checks whether this computer can reach the store's server and keep a local copy of its database,
 * and reports each finding as a line with a signal, a text and sometimes an action. TExame runs
 * the checks in a fixed order and passes results along in its fields: the files give the
 * connection and the engine's port, the role selects the catalogue and policies, and the server's
 * size feeds the disk check. The server checks need an answering port and an accepted login; the
 * local ones run without them. TDiagnostico turns the collected lines into an exit code and a
 * printed report.
 */
#include "shell/diagnostico.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fmt/format.h>
#include <fstream>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "connection/chave_conexao.h"
#include "connection/config_conexao.h"
#include "connection/sessao_firebird.h"
#include "copy/catalogo.h"
#include "copy/politica.h"
#include "engine/kit_motor.h"
#include "fb/comando.h"
#include "fb/conexao.h"
#include "fb/erro.h"
#include "fb/transacao.h"
#include "platform/arquivos.h"
#include "platform/cripto.h"
#include "platform/ini.h"
#include "platform/processos.h"
#include "platform/rede.h"
#include "shell/estado_publicado.h"
#include "shell/programa.h"
#include "support/log_operacao.h"
#include "support/relogio.h"
#include "support/texto.h"
#include "sync/parametros_conexao.h"

namespace corvane {

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kMiB = 1024 * 1024;
// Room a new copy needs beyond the size of the one it replaces (its journal,
// the structure's backup and restore), and the least a first copy needs.
constexpr std::int64_t kFolgaCopia = 64 * kMiB;
constexpr std::int64_t kMinimoPrimeiraCopia = 256 * kMiB;

// Tables the cycle writes or reads on the server; without any of them the
// statements that use it fail.
const char* const kTabelasServidor[] = {"SYNC_LOG",       "SYNC_NO",          "SYNC_COPIA",
                                        "SYNC_SUBIDA",    "SYNC_SUBIDA_MAPA", "SYNC_PENDENCIA",
                                        "SYNC_SERIE_DONO", "SYNC_CAIXA_LOCAL", "SYNC_TERMINAL",
                                        "SCHEMA_MIGRACAO", "VENDAS_TERMINAIS"};
const char* const kGeradoresServidor[] = {"GEN_SYNC_LOG", "GEN_SYNC_PENDENCIA", "GEN_LOTE_CAIXA"};

// The empty last field is the action; Texto prints the arrow line only when there is one.
TLinhaDiagnostico Ok(std::string aTexto) { return {TSinal::sOk, std::move(aTexto), {}}; }
TLinhaDiagnostico Aviso(std::string aTexto, std::string aAcao) {
  return {TSinal::sAviso, std::move(aTexto), std::move(aAcao)};
}
TLinhaDiagnostico Falha(std::string aTexto, std::string aAcao) {
  return {TSinal::sFalha, std::move(aTexto), std::move(aAcao)};
}
// A note carries sOpcional, which neither Codigo nor the totals in Texto count, so it cannot
// change the result.
TLinhaDiagnostico Nota(std::string aTexto) { return {TSinal::sOpcional, std::move(aTexto), {}}; }

// {"IP", "Path"} gives "IP, Path"; an empty list gives an empty string.
std::string Juntar(const std::vector<std::string>& aNomes) {
  std::string r;
  for (const auto& n : aNomes) r += (r.empty() ? "" : ", ") + n;
  return r;
}

// Opens the file for real, so the answer holds for the user running the diagnosis, whatever the
// mode bits suggest.
bool Legivel(const std::string& aArquivo) {
  std::ifstream f(aArquivo, std::ios::binary);
  return f.good();
}

// The checks, in order; each one reads what the earlier ones found.
class TExame {
 public:
  explicit TExame(const TPedidoDiagnostico& aPedido) : FPedido(aPedido) { FD.Pasta = aPedido.Pasta; }

  TDiagnostico Rodar() {
    DefinirChave(ChaveCompilada());
    Instancia();
    BancoIni();
    Conexao();
    // The short circuit matters: Alcance needs the address Conexao accepted, and Login is tried
    // only on a port that answered. Whichever step stops the chain has already added its own
    // failure line, so the else branch adds just a note.
    if (FConexaoOk && Alcance() && Login()) {
      try {
        // The server checks share one read-only transaction. An exception that leaves this block
        // destroys t before the handler adds its line, and the local checks still follow.
        fb::TTransacao t(*FServ, {.SomenteLeitura = true});
        // Papel goes first because Objetos chooses what to demand from the role it finds.
        Papel(t);
        Objetos(t);
        Relogio(t);
        TamanhoDoServidor(t);
        t.Commit();
      } catch (const std::exception& e) {
        Linha(Falha("o servidor parou de responder no meio do diagnóstico: " + std::string(e.what()),
                    "rode o diagnóstico de novo; se repetir, confira a rede e o servidor"));
      }
    } else {
      Linha(Nota("papel, objetos do servidor e relógio: não conferidos sem o servidor"));
    }
    // Runs after the server block to use FBytesServidor, which is still 0 when the server was not
    // reached.
    Disco();
    Motor();
    Linha(Nota("avisos do servidor por evento: não disponíveis (opcional; o programa consulta o "
               "servidor a cada ciclo)"));
    if (FServ) FServ->Desconectar();
    // Moves the result out, so an exam can be run only once.
    return std::move(FD);
  }

 private:
  void Linha(TLinhaDiagnostico aLinha) { FD.Linhas.push_back(std::move(aLinha)); }

  void Instancia() {
    if (InstanciaRodando(FPedido.Pasta))
      Linha(Nota("o Corvane está rodando nesta pasta (corvane --estado mostra a situação)"));
    else
      Linha(Nota("o Corvane não está rodando nesta pasta"));
  }

  // Each early return leaves FPortaMotor at 0, which makes Motor skip its port test. The exam goes
  // on to Conexao even when this file is missing.
  void BancoIni() {
    const std::string arquivo = FPedido.Pasta + "Banco.ini";
    if (!plataforma::ArquivoExiste(arquivo)) {
      Linha(Falha("Banco.ini: não existe em " + FPedido.Pasta,
                  "copie o Banco.ini.exemplo para a pasta e preencha as seções [BD] e [COPIA]"));
      return;
    }
    if (!Legivel(arquivo)) {
      Linha(Falha("Banco.ini: existe mas não pôde ser lido por este usuário",
                  "rode o diagnóstico com o usuário do serviço (ou com sudo)"));
      return;
    }
    plataforma::TArquivoIni ini(arquivo);
    const std::string porta = Aparar(ini.Ler("COPIA", "PORTA"));
    long long valor = ini.LerInteiro("COPIA", "PORTA", 3059);
    // An empty PORTA stands for the default and skips the range test; the line then says the port
    // is the factory one. PORTA=70000 fails here.
    if (!porta.empty() && (valor < 1 || valor > 65535)) {
      Linha(Falha("Banco.ini: PORTA=" + porta + " em [COPIA] não é uma porta",
                  "ponha em PORTA um número de 1 a 65535, livre neste computador"));
    } else {
      FPortaMotor = LerConfigLocal(FPedido.Pasta).Porta;
      Linha(Ok(fmt::format("Banco.ini lido; motor da cópia na porta {}{}", FPortaMotor,
                           porta.empty() ? " (a de fábrica)" : "")));
    }
    // A password readable by every account of the computer.
    struct stat st{};
    // Mode 0644 has the S_IROTH bit and gives the warning; 0640 and 0600 do not. A file without
    // the PASS key is not checked.
    if (ini.ExisteChave("BD", "PASS") && ::stat(arquivo.c_str(), &st) == 0 && (st.st_mode & S_IROTH))
      Linha(Aviso("Banco.ini guarda a senha da loja e qualquer usuário deste computador pode lê-lo",
                  "chmod 600 " + arquivo));
  }

  // FConexaoOk turns true only at the end, after a configuration was found, read without a problem
  // and seen to have both server and database. Rodar opens no connection to the server without it.
  void Conexao() {
    CarregarConexao(FPedido.Pasta, FConfig);
    if (!FConfig.Achou()) {
      Linha(Falha("conexão da loja: nem Conexao.dat nem Banco.ini na pasta",
                  "ponha na pasta o Conexao.dat da loja ou preencha [BD] no Banco.ini"));
      return;
    }
    const std::string problema = DescreverLeitura(FConfig);
    if (!problema.empty()) {
      Linha(Falha("conexão da loja: " + problema,
                  "peça à loja um " + FConfig.NomeDoArquivo() + " novo e ponha-o na pasta"));
      return;
    }
    // Both fields are looked at before reporting, so one run names everything that is missing.
    std::vector<std::string> faltam;
    if (FConfig.Servidor.empty()) faltam.push_back("IP");
    if (FConfig.Banco.empty()) faltam.push_back("Path");
    if (!faltam.empty()) {
      Linha(Falha("conexão da loja incompleta em " + FConfig.NomeDoArquivo() + ": falta " +
                      Juntar(faltam),
                  "preencha em [BD] o IP do servidor (IP) e o caminho do banco (Path)"));
      return;
    }
    FConexaoOk = true;
    Linha(Ok(fmt::format("conexão da loja ({}): {}, usuário {}", FConfig.NomeDoArquivo(),
                         FConfig.Endereco(), FConfig.Usuario)));
  }

  // Probing the port before the login lets a wrong name, a stopped service and a silent network
  // each get their own advice, which a failed login could not tell apart.
  bool Alcance() {
    const std::string alvo = fmt::format("{}/{}", FConfig.Servidor, FConfig.Porta);
    switch (plataforma::SondarPorta(FConfig.Servidor, FConfig.Porta, FPedido.Teto)) {
      case plataforma::TRespostaPorta::rpAceitou:
        Linha(Ok("servidor " + alvo + " responde"));
        return true;
      case plataforma::TRespostaPorta::rpRecusou:
        Linha(Falha("o computador " + FConfig.Servidor + " responde, mas nada atende na porta " +
                        std::to_string(FConfig.Porta),
                    "confira se o Firebird está rodando no servidor e a porta (PORT) em [BD]"));
        return false;
      case plataforma::TRespostaPorta::rpSemNome:
        Linha(Falha("o nome " + FConfig.Servidor + " não foi encontrado na rede",
                    "confira o IP em [BD] do Banco.ini (prefira o número IP do servidor)"));
        return false;
      case plataforma::TRespostaPorta::rpMudo:
        break;
    }
    // Reached only for rpMudo. The cast to seconds drops the fraction: a limit of 2500 ms is shown
    // as 2 s.
    Linha(Falha(fmt::format("o servidor {} não respondeu em {} s", alvo,
                            std::chrono::duration_cast<std::chrono::seconds>(FPedido.Teto).count()),
                "confira o cabo e a rede, o IP em [BD] e se um firewall bloqueia a porta"));
    return false;
  }

  bool Login() {
    try {
      FServ = NovaConexao();
      FServ->LimiteDeChamada(FPedido.Teto);
      FServ->Conectar(ParametrosDaSessao(ParametrosDaConexao(FConfig)));
      Linha(Ok("login aceito no servidor (Firebird " + FServ->VersaoDoServidor() + ")"));
      return true;
    } catch (const std::exception& e) {
      // Only a refused user or password gets its own advice. Any other error is reported with its
      // message and points to the database path.
      if (SenhaRecusada(e))
        Linha(Falha("o servidor recusou o usuário " + FConfig.Usuario + " e a senha",
                    "confira USER e PASS em [BD] do Banco.ini (ou peça o Conexao.dat da loja)"));
      else
        Linha(Falha("o servidor não abriu o banco " + FConfig.Banco + ": " + e.what(),
                    "confira o caminho do banco (Path) em [BD] do Banco.ini"));
      // FServ was set before the attempt; without this reset Rodar would call Desconectar on a
      // connection whose login failed.
      FServ.reset();
      return false;
    }
  }

  // Runs a query whose first column is a name and returns the names as a set. Firebird pads system
  // names with blanks, so they are trimmed, and upper-cased to match the lists they are compared
  // with.
  std::set<std::string> Nomes(fb::TTransacao& aT, const std::string& aSql) {
    std::set<std::string> r;
    fb::TComando q(*FServ, &aT, aSql);
    q.Abrir();
    while (q.Proximo()) r.insert(Maiusculas(Aparar(q.Campo(std::size_t{0}).ComoTexto())));
    q.Fechar();
    return r;
  }

  // Firebird errors are caught here rather than in Rodar, so a failed role query does not cancel
  // the checks after it. FPapel then stays empty, and Objetos applies the same demands as for a
  // till.
  void Papel(fb::TTransacao& aT) {
    try {
      fb::TComando q(*FServ, &aT,
                     "select first 1 PAPEL_SEM_SERVIDOR from VENDAS_TERMINAIS where NOME = :N");
      q.Definir("N", fb::TValor(FPedido.Computador));
      q.Abrir();
      if (!q.Proximo()) {
        Linha(Falha("o computador " + FPedido.Computador + " não está cadastrado em VENDAS_TERMINAIS",
                    "cadastre-o no sistema da loja com esse nome e o papel sem servidor "
                    "(C caixa, Q retaguarda)"));
        return;
      }
      const fb::TValor& v = q.Campo(std::size_t{0});
      // A null role becomes an empty string and ends in the warning below, like any value other
      // than C or Q.
      FPapel = v.EhNulo() ? std::string() : Maiusculas(Aparar(v.ComoTexto()));
      q.Fechar();
    } catch (const fb::EFirebird& e) {
      Linha(Falha("o papel deste computador não pôde ser lido: " + std::string(e.what()),
                  "aplique as migrações do banco da loja no servidor"));
      return;
    }
    if (FPapel == "C")
      Linha(Ok("papel de " + FPedido.Computador + ": caixa (C)"));
    else if (FPapel == "Q")
      Linha(Ok("papel de " + FPedido.Computador + ": retaguarda (Q)"));
    else
      Linha(Aviso("o computador " + FPedido.Computador + " não tem papel sem servidor: não guarda cópia",
                  "para guardar, ponha C (caixa) ou Q (retaguarda) em PAPEL_SEM_SERVIDOR"));
  }

  void Objetos(fb::TTransacao& aT) {
    const bool retaguarda = FPapel == "Q";
    // User tables have a system flag of 0 or null, hence the coalesce. The set is read once and
    // serves the reservation and trigger checks as well.
    const auto tabelas = Nomes(aT,
                               "select RDB$RELATION_NAME from RDB$RELATIONS where "
                               "coalesce(RDB$SYSTEM_FLAG, 0) = 0");
    std::vector<std::string> faltam;
    for (const char* t : kTabelasServidor)
      if (!tabelas.count(t)) faltam.push_back(t);
    if (faltam.empty())
      Linha(Ok(fmt::format("tabelas de sincronização no servidor ({})", std::size(kTabelasServidor))));
    else
      Linha(Falha("faltam no servidor as tabelas " + Juntar(faltam),
                  "aplique as migrações do banco da loja no servidor (SCHEMA_MIGRACAO)"));

    // Both tables must exist. When either is missing, the back office gets a warning, since it
    // creates records without the server; other roles get only a note, which leaves the exit code
    // alone.
    const bool reserva = tabelas.count("SYNC_RESERVA") && tabelas.count("SYNC_RESERVA_TRAVA");
    if (reserva)
      Linha(Ok("SYNC_RESERVA no servidor"));
    else if (retaguarda)
      Linha(Aviso("falta SYNC_RESERVA no servidor: a retaguarda não cria cadastros sem o servidor",
                  "aplique a migração 20261024_01 do banco da loja"));
    else
      Linha(Nota("SYNC_RESERVA ausente no servidor (só a retaguarda usa)"));
    if (!tabelas.count("CONEXAO_LOJA"))
      Linha(Nota("CONEXAO_LOJA ausente no servidor: a conexão não é distribuída pelo banco"));

    Gatilhos(aT, tabelas, retaguarda);
    Geradores(aT, retaguarda, reserva);
  }

  // Every catalogued table the server has must feed SYNC_LOG through an
  // active trigger, or its changes never reach the copies.
  void Gatilhos(fb::TTransacao& aT, const std::set<std::string>& aTabelas, bool aRetaguarda) {
    // Dependent type 2 is a trigger in Firebird's system tables. The query keeps active triggers
    // that refer to SYNC_LOG themselves; those without a table, such as database triggers, are
    // left out.
    const auto comGatilho = Nomes(
        aT,
        "select distinct t.RDB$RELATION_NAME from RDB$TRIGGERS t join RDB$DEPENDENCIES d on "
        "d.RDB$DEPENDENT_NAME = t.RDB$TRIGGER_NAME and d.RDB$DEPENDENT_TYPE = 2 where "
        "d.RDB$DEPENDED_ON_NAME = 'SYNC_LOG' and coalesce(t.RDB$TRIGGER_INACTIVE, 0) = 0 and "
        "t.RDB$RELATION_NAME is not null");
    const auto catalogo = aRetaguarda ? CatalogoDeRetaguarda() : CatalogoBase;
    std::vector<std::string> sem, ausentes;
    std::set<std::string> vistas;
    for (const auto& t : catalogo) {
      const std::string nome = Maiusculas(t.Nome);
      // A table listed twice in the catalogue is judged once, so it is neither reported nor
      // counted twice.
      if (!vistas.insert(nome).second) continue;
      if (!aTabelas.count(nome))
        ausentes.push_back(nome);
      else if (!comGatilho.count(nome))
        sem.push_back(nome);
    }
    // Tables the server lacks are not counted as checked: 40 distinct names with 3 absent give 37.
    // They only produce a note, while a table present without a trigger is a failure.
    const std::size_t conferidas = vistas.size() - ausentes.size();
    if (sem.empty())
      Linha(Ok(fmt::format("SYNC_LOG alimentado por gatilhos ativos nas {} tabelas do catálogo ({})",
                           conferidas, aRetaguarda ? "retaguarda" : "caixa")));
    else
      Linha(Falha(fmt::format("{} tabela(s) do catálogo sem gatilho ativo que grave em SYNC_LOG: {}",
                              sem.size(), Juntar(sem)),
                  "aplique as migrações do banco da loja (os gatilhos de registro) e reative os "
                  "gatilhos desligados; depois peça uma cópia nova"));
    if (!ausentes.empty())
      Linha(Nota("tabelas do catálogo que o servidor não tem (ficam fora da cópia): " + Juntar(ausentes)));
  }

  void Geradores(fb::TTransacao& aT, bool aRetaguarda, bool aReserva) {
    const auto geradores = Nomes(aT,
                                 "select RDB$GENERATOR_NAME from RDB$GENERATORS where "
                                 "coalesce(RDB$SYSTEM_FLAG, 0) = 0");
    // Starts from the fixed generators and adds those the role's policy takes keys from. Repeats
    // are allowed here, because the loop over vistos below drops them.
    std::vector<std::string> precisa(std::begin(kGeradoresServidor), std::end(kGeradoresServidor));
    for (const auto& t : aRetaguarda ? PoliticaRetaguarda : PoliticaCaixa)
      if (t.ChaveServidor == csGerador && !t.Gerador.empty()) precisa.push_back(Maiusculas(t.Gerador));
    // Reservation generators are demanded only when the reservation tables exist; otherwise
    // Objetos has already warned about the missing tables.
    if (aRetaguarda && aReserva) {
      precisa.push_back("GEN_SYNC_RESERVA");
      for (const auto& r : Reservaveis)
        if (!r.Gerador.empty()) precisa.push_back(Maiusculas(r.Gerador));
    }
    std::vector<std::string> faltam;
    std::set<std::string> vistos;
    // insert comes first so that each name is looked up once, and vistos.size() becomes the number
    // of distinct generators shown in the success line.
    for (const auto& g : precisa)
      if (vistos.insert(g).second && !geradores.count(g)) faltam.push_back(g);
    if (faltam.empty())
      Linha(Ok(fmt::format("geradores no servidor ({})", vistos.size())));
    else
      Linha(Falha("faltam no servidor os geradores " + Juntar(faltam),
                  "aplique as migrações do banco da loja no servidor"));
  }

  void Relogio(fb::TTransacao& aT) {
    fb::TComando q(*FServ, &aT, "select current_timestamp from RDB$DATABASE");
    // The steady clock measures the call, since the wall clock may be adjusted meanwhile. Both
    // readings are taken right before Abrir to keep the preparation of the command out of the
    // measured time.
    const auto antes = std::chrono::steady_clock::now();
    const TMomento local0 = Agora();
    q.Abrir();
    q.Proximo();
    const auto ida = std::chrono::steady_clock::now() - antes;
    const fb::TCarimbo c = q.Campo(std::size_t{0}).ComoCarimbo();
    q.Fechar();
    // Firebird counts the fraction in ten-thousandths of a second, so dividing by 10 gives
    // milliseconds: 2500 becomes 250.
    const TMomento servidor =
        MomentoLocal({c.Data.Ano, c.Data.Mes, c.Data.Dia, c.Hora.Hora, c.Hora.Minuto, c.Hora.Segundo,
                      c.Hora.Fracao / 10});
    // The server read its clock about half way through the call.
    const TMomento local = local0 + std::chrono::duration_cast<TMomento::duration>(ida / 2);
    // Server minus local: a positive value means this computer is behind. With a call of 80 ms,
    // the server's time is compared with local0 plus 40 ms.
    Linha(LinhaDoRelogio(std::chrono::duration_cast<std::chrono::milliseconds>(servidor - local)));
  }

  // Pages times page size: 100000 pages of 8192 bytes give 819200000. This figure only refines the
  // disk advice, so a Firebird error is not reported.
  void TamanhoDoServidor(fb::TTransacao& aT) {
    try {
      fb::TComando q(*FServ, &aT,
                     "select cast(MON$PAGES as bigint) * MON$PAGE_SIZE from MON$DATABASE");
      q.Abrir();
      if (q.Proximo()) FBytesServidor = q.Campo(std::size_t{0}).ComoInt64();
      q.Fechar();
    } catch (const fb::EFirebird&) {
      // 0 means unknown, and LinhaDoDisco then skips its comparison with the server.
      FBytesServidor = 0;
    }
  }

  void Disco() {
    const std::string pastaCopia = FPedido.Pasta + "Copia/";
    // Copia/ may be a mount of its own with a different amount of free space, so it is measured
    // when it exists; before the first copy the program's folder stands in for it.
    const std::string onde = plataforma::PastaExiste(pastaCopia) ? pastaCopia : FPedido.Pasta;
    struct statvfs v{};
    if (::statvfs(onde.c_str(), &v) != 0) {
      Linha(Falha("o espaço livre em " + onde + " não pôde ser lido",
                  "confira se a pasta existe e pode ser lida por este usuário"));
      return;
    }
    // f_bavail leaves out the blocks reserved for root, and f_frsize is the unit it is counted in.
    // Widening both first keeps the product in 64 bits.
    const auto livre = static_cast<std::int64_t>(v.f_bavail) * static_cast<std::int64_t>(v.f_frsize);
    // Stays 0 when there is no COPIA.FDB, which makes LinhaDoDisco apply the rules for a first
    // copy.
    std::int64_t copia = 0;
    if (auto t = plataforma::TamanhoDoArquivo(pastaCopia + "COPIA.FDB")) copia = *t;
    Linha(LinhaDoDisco(livre, copia, FBytesServidor));
  }

  // First the embedded kit: it must be there and its SHA-256, as lower-case hex, must equal the
  // digest stored with it. Then the port, whatever the kit's result was.
  void Motor() {
    const TKitMotor kit = KitEmbutido();
    if (kit.Arquivo.empty())
      Linha(Falha("este programa foi gerado sem o kit do motor da cópia",
                  "instale o pacote completo do Corvane"));
    else if (plataforma::HexaMinusculo(plataforma::Sha256(kit.Arquivo)) != kit.Digesto)
      Linha(Falha("o kit do motor embutido está danificado", "reinstale o Corvane"));
    else
      Linha(Ok("kit do motor da cópia presente (Firebird " + kit.Versao + ")"));

    // No valid port came out of Banco.ini, and BancoIni has already reported why.
    if (FPortaMotor <= 0) return;
    const std::string executavel = FPedido.Pasta + "Copia/Motor/firebird";
    // The full path sets this folder's engine apart from that of another installation on the same
    // computer. A busy port is a failure only when no process runs from this path.
    const bool motorDaPasta = !plataforma::ProcessosDoExecutavel(executavel).empty();
    if (PortaLivre(FPortaMotor))
      Linha(Ok(fmt::format("porta {} livre para o motor da cópia", FPortaMotor)));
    else if (motorDaPasta)
      Linha(Ok(fmt::format("porta {} atendida pelo motor da cópia desta pasta", FPortaMotor)));
    else
      Linha(Falha(fmt::format("a porta {} do motor da cópia está ocupada por outro programa", FPortaMotor),
                  "escolha outra PORTA em [COPIA] do Banco.ini (uma porta para cada pasta)"));
  }

  // Binding is the only sure test: the engine binds 127.0.0.1 at this port.
  static bool PortaLivre(int aPorta) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Without a socket nothing can be tested, and the port is reported as free rather than as
    // taken by another program.
    if (fd < 0) return true;
    // SO_REUSEADDR lets the bind pass over old connections in TIME_WAIT; a program listening on
    // the port still makes it fail.
    int sim = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &sim, sizeof sim);
    sockaddr_in e{};
    e.sin_family = AF_INET;
    e.sin_port = htons(static_cast<std::uint16_t>(aPorta));
    e.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Only EADDRINUSE means busy; any other bind error counts as free. The result is stored before
    // close, which could change errno.
    const bool livre = ::bind(fd, reinterpret_cast<sockaddr*>(&e), sizeof e) == 0 || errno != EADDRINUSE;
    ::close(fd);
    return livre;
  }

  // Held by reference, so the request must outlive the exam. Diagnosticar satisfies this by
  // running a temporary exam within a single expression.
  const TPedidoDiagnostico& FPedido;
  TDiagnostico FD;
  TConfigConexao FConfig;
  bool FConexaoOk = false;
  // 0 until BancoIni accepts a port.
  int FPortaMotor = 0;
  std::unique_ptr<fb::TConexao> FServ;
  // "C", "Q", another value from the server, or empty when the role was not read.
  std::string FPapel;
  std::int64_t FBytesServidor = 0;
};

const char* Marca(TSinal aSinal) {
  switch (aSinal) {
    case TSinal::sOk: return "\u2714";
    case TSinal::sAviso: return "\u26a0";
    case TSinal::sFalha: return "\u2718";
    case TSinal::sOpcional: return "\u00b7";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

}  // namespace

// The worst line decides. A failure returns at once, while a warning is only remembered because a
// later line may still fail. Notes and successes leave the code at kDiagnosticoOk.
int TDiagnostico::Codigo() const {
  int codigo = kDiagnosticoOk;
  for (const auto& l : Linhas) {
    if (l.Sinal == TSinal::sFalha) return kDiagnosticoFalhas;
    if (l.Sinal == TSinal::sAviso) codigo = kDiagnosticoAvisos;
  }
  return codigo;
}

std::string TDiagnostico::Texto() const {
  std::string t = "Diagnóstico do Corvane em " + Pasta + "\n";
  int falhas = 0, avisos = 0;
  for (const auto& l : Linhas) {
    // A server message can run over several lines; each item stays one.
    t += std::string(Marca(l.Sinal)) + " " + LimparTexto(l.Texto) + "\n";
    if (!l.Acao.empty()) t += "    \u2192 " + LimparTexto(l.Acao) + "\n";
    // The comparison adds 1 or 0, so the totals come from the same pass that prints the lines.
    falhas += l.Sinal == TSinal::sFalha;
    avisos += l.Sinal == TSinal::sAviso;
  }
  if (falhas == 0 && avisos == 0)
    t += "Tudo certo.\n";
  else
    t += fmt::format("{} problema(s), {} aviso(s).\n", falhas, avisos);
  return t;
}

TDiagnostico Diagnosticar(const TPedidoDiagnostico& aPedido) { return TExame(aPedido).Rodar(); }

TLinhaDiagnostico LinhaDoRelogio(std::chrono::milliseconds aDiferenca) {
  const auto ms = aDiferenca.count();
  const double s = static_cast<double>(ms < 0 ? -ms : ms) / 1000.0;
  const std::string lado = ms >= 0 ? "atrás do" : "adiantado em relação ao";
  const std::string texto = fmt::format("relógio deste computador {:.1f} s {} servidor", s, lado);
  if (s <= 30) return Ok(fmt::format("relógio em acordo com o servidor (diferença de {:.1f} s)", s));
  const std::string acao =
      "acerte o relógio deste computador e o do servidor pela rede (NTP, timedatectl set-ntp true)";
  // Past a few minutes the times written by the point of sale and the
  // server's no longer line up: the delay shown and fiscal documents suffer.
  if (s <= 300) return Aviso(texto, acao);
  return Falha(texto, acao);
}

// Chooses the rule by whether a copy exists. With one, only its own size counts and the server's
// is ignored; without one, the fixed minimum comes first and then the server's size, if known.
TLinhaDiagnostico LinhaDoDisco(std::int64_t aLivre, std::int64_t aCopia, std::int64_t aServidor) {
  const std::string livre = TextoDeTamanho(aLivre) + " livres para a cópia";
  if (aCopia > 0) {
    // A new copy is built beside the one in use before it replaces it.
    const std::int64_t precisa = aCopia + kFolgaCopia;
    const std::string texto = livre + ", que tem " + TextoDeTamanho(aCopia);
    if (aLivre >= precisa) return Ok(texto);
    return Falha(texto + ": uma cópia nova não cabe (precisa de " + TextoDeTamanho(precisa) + ")",
                 "libere espaço no disco da pasta do programa");
  }
  if (aLivre < kMinimoPrimeiraCopia)
    return Falha(livre + ": não cabe uma cópia (precisa de pelo menos " +
                     TextoDeTamanho(kMinimoPrimeiraCopia) + ")",
                 "libere espaço no disco da pasta do programa");
  // Only a warning, since the server's file size is an estimate of what the copy will take. With
  // 300 MiB free and a server of 2 GiB the minimum is met, but this line warns.
  if (aServidor > 0 && aLivre < aServidor)
    return Aviso(livre + ", menos que o banco do servidor (" + TextoDeTamanho(aServidor) +
                     "): a primeira cópia pode não caber",
                 "libere espaço no disco da pasta do programa");
  return Ok(livre + " (ainda sem cópia)");
}

// Picks the largest unit the value reaches, in steps of 1024: 1536 gives "1,5 KiB" and 1023 gives
// "1023 bytes". Rounding happens after the unit is chosen, so 1048575 shows as "1024,0 KiB".
std::string TextoDeTamanho(std::int64_t aBytes) {
  const double b = static_cast<double>(aBytes);
  std::string t;
  if (aBytes >= 1024 * kMiB) t = fmt::format("{:.1f} GiB", b / (1024.0 * kMiB));
  else if (aBytes >= kMiB) t = fmt::format("{:.1f} MiB", b / kMiB);
  else if (aBytes >= 1024) t = fmt::format("{:.1f} KiB", b / 1024.0);
  else return fmt::format("{} bytes", aBytes);
  // fmt writes a decimal point here, while the Portuguese texts use a comma.
  for (char& c : t)
    if (c == '.') c = ',';
  return t;
}

}  // namespace corvane
