// Building the copy: whether a new one is needed, and the build itself, from
// the registration on the server to the swap of the database files.
#include "sync/montagem.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <future>
#include <optional>
#include <thread>

#include "connection/senha_motor.h"
#include "connection/sessao_firebird.h"
#include "copy/catalogo.h"
#include "copy/diario.h"
#include "copy/escrita_forcada.h"
#include "copy/politica.h"
#include "support/sql_texto.h"
#include "support/texto.h"
#include "engine/motor_particular.h"
#include "fb/comando.h"
#include "fb/conexao.h"
#include "fb/erro.h"
#include "fb/parametros.h"
#include "fb/transacao.h"
#include "platform/arquivos.h"
#include "platform/ini.h"
#include "support/log_operacao.h"
#include "support/texto.h"
#include "sync/copia_tabelas.h"
#include "sync/corvane.h"
#include "sync/descida.h"
#include "sync/na_leitura.h"
#include "sync/porteiro.h"

namespace corvane {

namespace {
constexpr const char* kOrigem = "Corvane";
// TrocarArquivos pauses between attempts but not after the last: with the 500 ms given by
// MontarCopia, that is 19 pauses, about 9.5 s of waiting.
constexpr int kTentativasDeTroca = 20;
// Below this, a failed build is taken for a full disk whatever its text.
constexpr std::int64_t kSobraDeDiscoCheio = 4 * 1048576;

// A null, as a query without a value can give, counts as zero.
std::int64_t Inteiro(const fb::TValor& aValor) { return aValor.EhNulo() ? 0 : aValor.ComoInt64(); }

bool ContemSemCaixa(const std::string& aTexto, const std::string& aPedaco) {
  return Minusculas(aTexto).find(Minusculas(aPedaco)) != std::string::npos;
}

// Reads the timestamp as local time of this computer and drops the fraction of a second, which is
// fine enough for the limit of days it is compared with.
TMomento MomentoDoCarimbo(const fb::TCarimbo& aCarimbo) {
  TDataHoraLocal d;
  d.Ano = aCarimbo.Data.Ano;
  d.Mes = aCarimbo.Data.Mes;
  d.Dia = aCarimbo.Data.Dia;
  d.Hora = aCarimbo.Hora.Hora;
  d.Minuto = aCarimbo.Hora.Minuto;
  d.Segundo = aCarimbo.Hora.Segundo;
  return MomentoLocal(d);
}
}  // namespace

// ---- pieces without the thread ---------------------------------------------

std::vector<std::string> ArgumentosDoBackup(const std::string& aParametros, std::string& aSenha) {
  // Builds the gbak call that fetches the structure and hands the password back apart: gbak reads
  // it from stdin, so it does not stand on the command line.
  auto p = fb::TParametrosConexao::DeTexto(aParametros);
  std::string host = Aparar(p.Valor("Server"));
  std::string base = Aparar(p.Valor("Database"));
  std::string porta = Aparar(p.Valor("Port"));
  // A colon at the third character or later names a host in front of the
  // path ("loja:/dados/loja.fdb"); one earlier is a drive letter.
  auto dois = base.find(':');
  // Position counted from 1, with 0 for no colon: "loja:/dados/loja.fdb" gives 5 and is split into
  // host and path, "C:/dados/loja.fdb" gives 2 and stays whole. An explicit Server entry also
  // leaves the path whole.
  std::size_t posicao = dois == std::string::npos ? 0 : dois + 1;
  if (!host.empty() || posicao < 3) {
    // The port goes after the host with a slash: "loja" and "3051" give "loja/3051", and with no
    // host it becomes "localhost/3051".
    if (!porta.empty()) host = (host.empty() ? std::string("localhost") : host) + "/" + porta;
  } else {
    host = base.substr(0, dois);
    base = base.substr(dois + 1);
  }
  if (host.empty()) host = "localhost";
  aSenha = p.Valor("Password");
  // With -m gbak takes the structure without the rows. With -se the server's service manager does
  // the backup, and "stdout" makes it come back through the connection, to be kept in a file on
  // this computer.
  return {"-b",     "-m",    "-se", host + ":service_mgr", base, "stdout",
          "-user",  p.Valor("User_Name"), "-fetch_password", "stdin"};
}

std::vector<std::string> ArgumentosDaRestauracao(const std::string& aBackup, const std::string& aDsn) {
  // Creates a new database and does not replace one, so the target must not exist; MontarCopia
  // deletes any leftover first. The password comes through stdin here too.
  return {"-c", aBackup, aDsn, "-user", "SYSDBA", "-fetch_password", "stdin"};
}

// Puts an explanation people can act on before the one engine message that says little by itself;
// the original text stays after the bar for support. Other texts are only trimmed.
std::string TextoDaRestauracao(const std::string& aTexto) {
  std::string texto = aTexto;
  if (ContemSemCaixa(texto, "waiting callback from other process"))
    texto = "um processo do Firebird 5 encerrado a forca neste computador segura a criacao de bases "
            "(o servidor do Firebird instalado aqui, se houver, tambem nao cria base); reiniciar o "
            "computador, ou o servico do Firebird, resolve | " +
            texto;
  return Aparar(texto);
}

// The size of the copy in use plus a fifth: 500 MB asks for 600 MB. With no copy yet the answer is
// 0, so a first build is not held back by this estimate.
std::int64_t EspacoDaCopiaNova(std::int64_t aBytesEmUso) {
  return aBytesEmUso <= 0 ? 0 : aBytesEmUso + aBytesEmUso / 5;
}

// The system's own messages follow its language, while gbak and the engine may write in English,
// so both forms are looked for, in any case of letters.
bool TextoDeDiscoCheio(const std::string& aTexto) {
  return ContemSemCaixa(aTexto, std::strerror(ENOSPC)) || ContemSemCaixa(aTexto, std::strerror(EDQUOT)) ||
         ContemSemCaixa(aTexto, "No space left on device") || ContemSemCaixa(aTexto, "disk full");
}

std::string TextoDoDiscoCheio(std::int64_t aPrecisa, std::int64_t aTinha, const std::string& aPasta) {
  constexpr std::int64_t kMb = 1048576;
  // The need is rounded up and the free space down: 10.2 MB needed with 9.9 MB free reads as 11
  // and 9, so rounding cannot make the two look equal.
  return fmt::format("disco cheio: a cópia nova precisava de ~{} MB em {} e havia {} MB livres; a "
                     "cópia em uso segue servindo e a montagem tenta de novo no próximo horário",
                     (aPrecisa + kMb - 1) / kMb, aPasta, aTinha / kMb);
}

// Puts the new file in the place of the current one in two moves: the current goes to the old
// name, the new takes its name. True means the new one is in place; false leaves the last reason
// in aErro.
bool TrocarArquivos(const std::string& aNova, const std::string& aAtual, const std::string& aVelha,
                    int aTentativas, const std::function<void()>& aDormir, std::string& aErro,
                    const std::function<TUsoDaCopia()>& aEmUso) {
  for (int tentativa = 1; tentativa <= aTentativas; ++tentativa) {
    if (aEmUso && plataforma::ArquivoExiste(aAtual)) {
      // Asked again at each attempt, right before the files move, because a program may have
      // connected or asked to arm during the pause.
      const TUsoDaCopia uso = aEmUso();
      aErro = uso.Motivo;
      // An armed copy ends the attempts at once: waiting would not help, and swapping it would
      // throw away sales made without the server.
      if (uso.Armada) return false;
      // Programs still connected are a passing matter, so this attempt is spent waiting, and the
      // reason is kept in case it was the last.
      if (!aErro.empty()) {
        if (tentativa < aTentativas) aDormir();
        continue;
      }
    }
    if (plataforma::ArquivoExiste(aVelha)) plataforma::ApagarArquivo(aVelha);
    // With no current file both keep these values: the new one moves straight in, and there is
    // nothing to put back if that fails.
    bool liberado = true, afastada = false;
    if (plataforma::ArquivoExiste(aAtual))
      liberado = afastada = plataforma::MoverSubstituindo(aAtual, aVelha);
    if (liberado && plataforma::MoverSubstituindo(aNova, aAtual)) {
      if (plataforma::ArquivoExiste(aVelha)) plataforma::ApagarArquivo(aVelha);
      aErro.clear();
      return true;
    }
    // Read right after the failed move, before putting the old file back can change errno.
    aErro = std::strerror(errno);
    // The copy in use was set aside but the new one did not take its place:
    // it goes back, so the next attempt (which clears the old name first)
    // cannot lose it and a final failure leaves it serving.
    if (afastada) plataforma::MoverSubstituindo(aVelha, aAtual);
    if (tentativa < aTentativas) aDormir();
  }
  return false;
}

// Opens its own brief connection to the file and tells an armed copy, which forbids the swap, from
// one that merely has programs connected, which delays it. An empty result lets the swap go on.
// The connection ends with the call, before any file is moved.
TUsoDaCopia CopiaEmUso(const std::string& aArquivo, int aPorta, const std::string& aPastaPrograma) {
  try {
    fb::TConexao copia;
    copia.Conectar(ParametrosDaCopia(aArquivo, aPorta, aPastaPrograma));
    std::string pedido;
    // EstaLocal runs first and fills the request, which is then tested: a copy asked to arm but
    // not yet armed counts as armed.
    if (TemDiario(copia) && (EstaLocal(copia, pedido) || pedido == "L"))
      return {true, "a cópia em uso está com o caixa vendendo sem o servidor"};
    if (const std::int32_t outras = OutrasConexoes(copia); outras > 0)
      return {false, fmt::format("{} programa(s) ainda conectado(s) à cópia em uso", outras)};
  } catch (const std::exception&) {
    // A copy that does not open holds nothing worth keeping from the swap.
  }
  return {};
}

// ---- the machinery on the worker's connections ------------------------------

TCopiaDeTabelas TMontagem::Maquina(const TAmbienteMontagem& aAmbiente) const {
  // Builds the table copier over the connections open at this moment. It is made again after the
  // copy is closed and reopened, as MontarCopia does once for the load and once for the photos.
  TLigacaoServidor& servidor = aAmbiente.Servidor;
  TLigacaoCopia& copia = aAmbiente.Copia;
  if (!servidor.Conexao || !servidor.Leitura || !copia.Conexao)
    throw EFalha("a copia e o servidor precisam estar abertos");
  TCopiaDeTabelas m(*servidor.Conexao, *servidor.Leitura, *copia.Conexao, copia.Memoria);
  m.Armada = aAmbiente.Armada;
  m.NoId = aAmbiente.Identidade.NoId;
  m.Adiantada = Estado.Adiantada;
  // The copy's own identity names its uploads in SYNC_SUBIDA_MAPA; only the
  // armed synthesis asks for it.
  if (aAmbiente.Armada) m.CopiaId = IdentidadeCopia(*copia.Conexao);
  return m;
}

namespace {

std::string ArquivoCopia(const TAmbienteMontagem& aAmbiente) {
  return aAmbiente.Identidade.PastaCopia + "COPIA.FDB";
}
std::string ArquivoIni(const TAmbienteMontagem& aAmbiente) {
  return aAmbiente.Identidade.PastaCopia + "copia.ini";
}

// The rules a load in any order would break: the store's triggers, foreign
// keys, and the unique and check rules of the tables kept by account.
void DesligarRegras(fb::TConexao& aCopia) {
  // First gathers the commands, then runs them: the queries over the system tables are finished
  // before the structure they read is changed.
  DesligarGatilhos(aCopia);
  std::vector<std::string> comandos;
  {
    // Foreign keys go from all tables, while unique and check constraints go only from the tables
    // kept by account.
    fb::TComando q(aCopia, nullptr,
                   "select trim(RDB$CONSTRAINT_NAME), trim(RDB$RELATION_NAME) from "
                   "RDB$RELATION_CONSTRAINTS where RDB$CONSTRAINT_TYPE = 'FOREIGN KEY' or "
                   "(RDB$CONSTRAINT_TYPE in ('UNIQUE', 'CHECK') and RDB$RELATION_NAME in (" +
                       TabelasDeContaEmSql() + "))");
    q.Abrir();
    while (q.Proximo())
      comandos.push_back("alter table " + Aspas(q.Campo(std::size_t{1}).ComoTexto()) +
                         " drop constraint " + Aspas(q.Campo(std::size_t{0}).ComoTexto()));
  }
  // Unique indexes that back no constraint. Those that do are left out: the engine refuses to drop
  // them directly, and they go with their constraint.
  for (const auto& nome :
       PrimeirosValores(aCopia,
                        "select trim(i.RDB$INDEX_NAME) from RDB$INDICES i where i.RDB$UNIQUE_FLAG = 1 and "
                        "coalesce(i.RDB$SYSTEM_FLAG, 0) = 0 and i.RDB$RELATION_NAME in (" +
                            TabelasDeContaEmSql() +
                            ") and not exists (select 1 from RDB$RELATION_CONSTRAINTS "
                            "c where c.RDB$INDEX_NAME = i.RDB$INDEX_NAME)"))
    comandos.push_back("drop index " + Aspas(nome));
  for (const auto& c : comandos) aCopia.ExecutarDireto(c);
}

}  // namespace

// ---- whether a new copy is needed --------------------------------------------

bool TMontagem::PrecisaCopiaNova(const TAmbienteMontagem& aAmbiente, std::string& aMotivo,
                                 bool& aSegue) {
  // Goes from the cheapest test to the dearest: files, copia.ini, the migration ledger, the copy
  // itself, and its registration on the server. The first that fails gives the reason. aSegue is
  // raised for four reasons: a changed ledger, a copy without identity, an old journal, and a
  // return from local mode.
  TLigacaoServidor& servidor = aAmbiente.Servidor;
  TLigacaoCopia& copia = aAmbiente.Copia;
  aMotivo.clear();
  aSegue = false;
  const std::string arquivoCopia = ArquivoCopia(aAmbiente), arquivoIni = ArquivoIni(aAmbiente);
  if (!plataforma::ArquivoExiste(arquivoCopia) || !plataforma::ArquivoExiste(arquivoIni)) {
    aMotivo = "não há cópia neste computador";
    return true;
  }
  plataforma::TArquivoIni ini(arquivoIni);
  // Anything but "OK" is taken as unfinished; MontarCopia writes that word after the files were
  // swapped.
  if (ini.Ler("Copia", "ESTADO") != "OK") {
    aMotivo = "a cópia anterior não terminou de ser montada";
    return true;
  }
  if (ini.Ler("Copia", "NO_ID") != aAmbiente.Identidade.NoId) {
    aMotivo = "a cópia é de outra identidade de computador";
    return true;
  }
  if (ini.Ler("Copia", "SERVIDOR") != EnderecoDosParametros(servidor.Parametros)) {
    aMotivo = "a cópia é de outro servidor";
    return true;
  }
  // The role is turned into a profile before comparing, so two roles that share a profile do not
  // cause a build.
  if (ini.Ler("Copia", "PERFIL", "CAIXA") != NomeDoPerfil(PapelDeRetaguarda(aAmbiente.Papel))) {
    aMotivo = "a cópia é de outro papel do computador";
    return true;
  }
  auto agora = aAmbiente.Relogio.Agora();
  // The ledger is asked from the server at most every 30 s; in between this test is passed over
  // and the others still run. The time is set first, so a failing question is not repeated at
  // once.
  if (agora >= aAmbiente.Descida.ProximoEsquema) {
    aAmbiente.Descida.ProximoEsquema = agora + std::chrono::seconds(30);
    if (ini.Ler("Copia", "ESQUEMA") != aAmbiente.LivroMigracoes(nullptr)) {
      aMotivo = "o livro de migrações do servidor mudou";
      aSegue = true;
      return true;
    }
  }
  aAmbiente.AbrirCopia(arquivoCopia);
  if (!TemIdentidadeCopia(*copia.Conexao)) {
    aMotivo = "a cópia é de antes do modo local";
    aSegue = true;
    return true;
  }
  if (VersaoDiario(*copia.Conexao) < 2) {
    aMotivo = "a cópia é de uma versão anterior do modo local";
    aSegue = true;
    return true;
  }
  // Transactions in the journal mean the copy was armed once and holds rows made here, so it no
  // longer mirrors the server.
  if (TemTransacoes(*copia.Conexao)) {
    aMotivo = "a cópia voltou do modo local";
    aSegue = true;
    return true;
  }
  // Kept apart from the value because the two cases differ: no row means not registered, while a
  // row with a null VISTO_EM counts as too long without contact.
  bool achou = false;
  fb::TValor visto;
  NaLeitura(*servidor.Leitura, [&] {
    fb::TComando q(*servidor.Conexao, servidor.Leitura.get(),
                   "select VISTO_EM from SYNC_COPIA where NO_ID = :N");
    q.Definir("N", fb::TValor(aAmbiente.Identidade.NoId));
    q.Abrir();
    if (q.Proximo()) {
      achou = true;
      visto = q.Campo(std::size_t{0});
    }
    q.Fechar();
  });
  if (!achou) {
    aMotivo = "a cópia não está inscrita no servidor";
    return true;
  }
  if (visto.EhNulo() ||
      agora - MomentoDoCarimbo(visto.ComoCarimbo()) >= std::chrono::hours(24 * 7)) {
    aMotivo = "a cópia ficou mais de 7 dias sem falar com o servidor";
    return true;
  }
  return false;
}

// ---- the build ----------------------------------------------------------------

void TMontagem::EsperarEscritasAntigas(const TAmbienteMontagem& aAmbiente, std::int32_t aSegundos,
                                       std::int64_t aTransacao) {
  // Waits for write transactions older than aTransacao to end. One of them may already hold an
  // entry in the server's log below the position MontarCopia noted; if it committed after the
  // snapshot, its rows would be in neither the load nor the later download. When the time runs out
  // the build goes on with a warning.
  TLigacaoServidor& servidor = aAmbiente.Servidor;
  // A steady clock, so a change of the computer's time neither stretches nor cuts the wait.
  auto inicio = std::chrono::steady_clock::now();
  fb::TTransacao t(*servidor.Conexao, {.SomenteLeitura = true});
  fb::TComando q(*servidor.Conexao, &t,
                 "select count(*) from MON$TRANSACTIONS t join MON$ATTACHMENTS a on "
                 "a.MON$ATTACHMENT_ID = t.MON$ATTACHMENT_ID where t.MON$READ_ONLY = 0 and "
                 "coalesce(a.MON$SYSTEM_FLAG, 0) = 0 and t.MON$TRANSACTION_ID < :T");
  q.Preparar();
  std::int64_t abertas = 0;
  for (;;) {
    // A fresh transaction (started by the query) sees fresh monitoring data.
    q.Definir("T", fb::TValor(aTransacao));
    q.Abrir();
    abertas = q.Proximo() ? Inteiro(q.Campo(std::size_t{0})) : 0;
    q.Fechar();
    t.Commit();
    if (abertas == 0 ||
        std::chrono::steady_clock::now() - inicio >= std::chrono::seconds(aSegundos))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Ends without the warning; the caller asks for itself whether the worker is stopping.
    if (aAmbiente.Parando()) return;
  }
  if (abertas != 0)
    LogAviso(kOrigem, "transacoes antigas ainda abertas",
             fmt::format("{} de escrita; o retrato sai assim mesmo e a conciliacao confere", abertas));
}

// Fetches the structure of the server's database, without rows, into aSaida by running gbak. It
// throws EServidorMudo when the server went silent and EFalha for any other failure.
void TMontagem::BaixarEstrutura(const TAmbienteMontagem& aAmbiente, const std::string& aSaida) {
  TLigacaoServidor& servidor = aAmbiente.Servidor;
  TLigacaoCopia& copia = aAmbiente.Copia;
  std::string senha, texto;
  auto argumentos = ArgumentosDoBackup(servidor.Parametros, senha);
  // gbak is out of reach of the call watchdog and of the doorman's cut: a
  // request gives it up, and so does a server that stops sending (the file
  // stops growing) for as long as a call is given.
  std::int64_t visto = -1;
  auto cresceu = std::chrono::steady_clock::now();
  bool calado = false;
  // Asked repeatedly while gbak runs. As visto starts at -1, the first call sees a change even
  // with no file yet (0 against -1), so the silence is counted from there.
  const auto desistir = [&] {
    if (aAmbiente.Interrompido() || aAmbiente.Parando()) return true;
    const std::int64_t agora = plataforma::TamanhoDoArquivo(aSaida).value_or(0);
    const auto quando = std::chrono::steady_clock::now();
    if (agora != visto) {
      visto = agora;
      cresceu = quando;
    } else if (quando - cresceu >= kLimiteChamadaServidor) {
      // Remembers why gbak was given up: a request and a silent server end with the same code, and
      // only the silence is reported as EServidorMudo.
      calado = true;
    }
    return calado;
  };
  int codigo =
      copia.Motor->Rodar(copia.Motor->Ferramenta("gbak"), argumentos, aSaida, texto, 900, senha, desistir);
  if (codigo == -3 && calado) {
    throw EServidorMudo(fmt::format("o servidor parou de mandar a estrutura do banco (gbak sem resposta por {} ms)",
                                    kLimiteChamadaServidor.count()));
  }
  auto tamanho = plataforma::TamanhoDoArquivo(aSaida);
  // A zero exit code is not enough: a missing or empty file is also a failure, since the restore
  // would have nothing to work from.
  if (codigo != 0 || !plataforma::ArquivoExiste(aSaida) || !tamanho || *tamanho <= 0)
    throw EFalha(fmt::format("a estrutura do banco nao veio do servidor (gbak {}): {}", codigo,
                             Aparar(texto)));
}

// Creates aBanco from the structure with the private engine of the copy. Success takes both a zero
// exit code and the file on the disk.
void TMontagem::RestaurarEstrutura(const TAmbienteMontagem& aAmbiente, const std::string& aBackup,
                                   const std::string& aBanco) {
  TLigacaoCopia& copia = aAmbiente.Copia;
  auto argumentos = ArgumentosDaRestauracao(aBackup, copia.Motor->Dsn(aBanco));
  std::string texto;
  // A request does not wait for the new file: the copy in use is armed.
  const auto desistir = [&aAmbiente] { return aAmbiente.Interrompido() || aAmbiente.Parando(); };
  int codigo = copia.Motor->Rodar(copia.Motor->Ferramenta("gbak"), argumentos, "", texto, 900,
                                  SenhaDoMotor(aAmbiente.Identidade.PastaPrograma), desistir);
  // The second password is tried only when the engine refused the login, not when the run was
  // given up (-3). The text is cleared so that the final error speaks of the last try.
  if (codigo != 0 && codigo != -3 && ContemSemCaixa(texto, "user name and password")) {
    texto.clear();
    codigo = copia.Motor->Rodar(copia.Motor->Ferramenta("gbak"), argumentos, "", texto, 900,
                                SenhaAlternativaDoMotor(aAmbiente.Identidade.PastaPrograma), desistir);
  }
  if (codigo == 0 && plataforma::ArquivoExiste(aBanco)) return;
  throw EFalha(fmt::format("a estrutura nao foi restaurada no motor da copia (gbak {}): {}", codigo,
                           TextoDaRestauracao(texto)));
}

// Does not return: it logs the text, leaves it in the headroom state where the status finds it,
// and throws EDiscoCheio.
void TMontagem::NaoCoube(const TAmbienteMontagem& aAmbiente, std::int64_t aPrecisa,
                         std::int64_t aTinha) {
  const std::string texto = TextoDoDiscoCheio(aPrecisa, aTinha, aAmbiente.Identidade.PastaCopia);
  LogErro(kOrigem, "disco cheio", texto);
  aAmbiente.Folga.DiscoCheio = texto;
  throw EDiscoCheio(texto);
}

// Builds a new copy beside the one in use: log position, wait for old writers, structure, load
// from one snapshot, indexes, journal, swap, and last the state the download continues from. Until
// the swap the current file is not touched, so a failure leaves it in place. It returns quietly
// only when the worker stops during the wait; later a stop throws.
void TMontagem::MontarCopia(const TAmbienteMontagem& aAmbiente) {
  TLigacaoServidor& servidor = aAmbiente.Servidor;
  TLigacaoCopia& copia = aAmbiente.Copia;
  TMomento t = LogInicio(kOrigem, "montar a copia");
  aAmbiente.Publicar(kMontando, "inscrevendo a cópia no servidor");
  aAmbiente.InscreverCopia("MONTANDO");

  std::int64_t posicao = 0, transacao = 0;
  try {
    // Read before the snapshot, so whatever changes during the build is downloaded again
    // afterwards; a row taken twice does no harm, a missed one would. Adding 0 reads the generator
    // without moving it.
    posicao = Inteiro(ValorUnico(*servidor.Conexao, servidor.Leitura.get(),
                                 "select gen_id(GEN_SYNC_LOG, 0) from rdb$database"));
    // Ends the transaction so that the next query runs in a newer one. Its number is then above
    // that of any writer that drew a log entry up to the position: if writer 90 holds entry 498
    // and the position is 500, the number read next is greater than 90, and the wait includes that
    // writer.
    servidor.Leitura->Commit();
    transacao = Inteiro(ValorUnico(*servidor.Conexao, servidor.Leitura.get(),
                                   "select current_transaction from rdb$database"));
    servidor.Leitura->Commit();
  } catch (...) {
    DesfazerLeitura(*servidor.Leitura);
    throw;
  }

  EsperarEscritasAntigas(aAmbiente, 60, transacao);
  if (aAmbiente.Parando()) return;

  aAmbiente.Publicar(kMontando, "copiando a estrutura do banco");
  aAmbiente.FecharCopia();
  const std::string nova = aAmbiente.Identidade.PastaCopia + "COPIA_NOVA.FDB";
  const std::string velha = aAmbiente.Identidade.PastaCopia + "COPIA_VELHA.FDB";
  const std::string estrutura = aAmbiente.Identidade.PastaCopia + "estrutura.fbk";
  // Leftovers of a build that was cut short; the restore would refuse an existing database.
  if (plataforma::ArquivoExiste(nova)) plataforma::ApagarArquivo(nova);
  if (plataforma::ArquivoExiste(estrutura)) plataforma::ApagarArquivo(estrutura);

  // A build that cannot fit is not started: the copy in use goes on serving.
  const std::optional<std::int64_t> livre = plataforma::EspacoLivre(aAmbiente.Identidade.PastaCopia);
  // Estimated from the size of the copy in use, with 0 when there is none.
  const std::int64_t precisa =
      EspacoDaCopiaNova(plataforma::TamanhoDoArquivo(ArquivoCopia(aAmbiente)).value_or(0));
  // When the free space cannot be read the build goes on; a disk that fills up is then recognized
  // in the handler below.
  if (livre && *livre < precisa) NaoCoube(aAmbiente, precisa, *livre);

  // Read before the structure and again inside the snapshot: if the two differ, the structure and
  // the rows belong to different schemas and the build fails.
  std::string livro = aAmbiente.LivroMigracoes(nullptr);

  std::int32_t tabelas = 0;
  std::int64_t linhas = 0;
  std::string livroDepois;
  try {
    BaixarEstrutura(aAmbiente, estrutura);
    try {
      RestaurarEstrutura(aAmbiente, estrutura, nova);
    } catch (...) {
      // The structure file goes on failure as on success; after a success this also frees its room
      // before the load.
      plataforma::ApagarArquivo(estrutura);
      throw;
    }
    plataforma::ApagarArquivo(estrutura);

    aAmbiente.AbrirCopia(nova);
    // The restore took the server's setting; the load goes faster without
    // forced writes, and nothing in the new file exists only here yet.
    fb::DefinirEscritaForcada(copia.Conexao->Parametros(), !Estado.CargaSemEscritaForcada);
    // Listed before DesligarRegras turns them off, because InstalarDiario needs their names at the
    // end.
    std::vector<std::string> gatilhos = GatilhosDaLoja(*copia.Conexao);
    DesligarRegras(*copia.Conexao);
    // The names are kept so that LigarIndices can turn the same indexes on after the load; without
    // the faster load the list is empty and they stay on throughout.
    const std::vector<std::string> indices =
        Estado.Adiantada ? DesligarIndicesSecundarios(*copia.Conexao) : std::vector<std::string>{};

    {
      // One snapshot for all tables: the store goes on selling, yet each table and its count are
      // seen as of the same instant.
      fb::TTransacao retrato(*servidor.Conexao,
                             {.Isolamento = fb::TIsolamento::tiInstantaneo, .SomenteLeitura = true});
      try {
        retrato.Iniciar();
        TCopiaDeTabelas maquina = Maquina(aAmbiente);
        for (std::int32_t i = 0; i < static_cast<std::int32_t>(TabelasCopia.size()); ++i) {
          if (aAmbiente.Parando()) throw EMontagemInterrompida();
          const std::string nome = TabelasCopia[i].Nome;
          // A table missing on one side is logged and left out of the totals, and does not fail
          // the build.
          if (!maquina.ExisteNosDois(i)) {
            LogAviso(kOrigem, "tabela fora da copia", nome + ": o servidor nao a tem");
            continue;
          }
          aAmbiente.Publicar(kMontando, "carregando " + nome);
          std::int64_t copiadas = 0, noServidor = 0, naCopia = 0;
          try {
            // Balance tables are computed from the snapshot instead of being copied row by row.
            copiadas = TabelasCopia[i].Classe == ccSaldo ? maquina.SintetizarSaldo(i, retrato, 0)
                                                         : maquina.CopiarTabela(i, retrato, "");
            // Each side counts its own rows; together they take the longer of
            // the two scans instead of their sum.
            auto contagemDaCopia = std::async(std::launch::async, [&] { return maquina.ContarNaCopia(i); });
            // The other thread uses the copy's connection while this one uses the server's, so
            // neither is shared. If this count throws, leaving the block still waits for the other
            // thread, as a future from std::async does.
            noServidor = maquina.ContarNoServidor(i, retrato);
            naCopia = contagemDaCopia.get();
          } catch (const fb::EFirebird& e) {
            // Same kind of database error (a server gone stays one), named.
            throw fb::EFirebird(e.Codigos(), fmt::format("{}: {}", nome, e.Mensagem()), e.Sqlcode(),
                                e.SqlState());
          } catch (const std::exception& e) {
            throw EFalha(fmt::format("{}: {}", nome, e.what()));
          }
          // All three figures must agree: 1200 on the server, 1200 copied and 1199 in the copy
          // stop the build before the swap.
          if (noServidor != copiadas || naCopia != copiadas)
            throw EFalha(fmt::format("a carga de {} nao confere: {} no servidor, {} copiadas, {} na copia",
                                     nome, noServidor, copiadas, naCopia));
          ++tabelas;
          linhas += copiadas;
        }
        livroDepois = aAmbiente.LivroMigracoes(&retrato);
        if (livroDepois != livro)
          throw EFalha(fmt::format("o livro de migracoes do servidor mudou durante a montagem ({} -> {}): "
                                   "a copia sera montada de novo",
                                   livro, livroDepois));
        retrato.Commit();
      } catch (...) {
        RollbackQuieto(retrato);
        throw;
      }
    }

    // Indexes come back once all rows are in, so they are built over full tables and not updated
    // row by row.
    LigarIndices(*copia.Conexao, indices);
    IndexarColunasDeBusca(*copia.Conexao);
    aAmbiente.Publicar(kMontando, "preparando a cópia para vender sem o servidor");
    TMomento t2 = LogInicio(kOrigem, "preparar o modo local");
    // After the load, so that the loaded rows do not enter the journal as changes made on this
    // computer.
    InstalarDiario(*copia.Conexao, gatilhos);
    LogFim(kOrigem, "preparar o modo local", fmt::format("{} gatilhos de negocio", gatilhos.size()), t2);
    // From here on the copy may hold sales that exist nowhere else. Closed
    // first: the engine writes out what the load left in its cache before
    // the mode changes under it.
    const fb::TParametrosConexao parametrosDaNova = copia.Conexao->Parametros();
    aAmbiente.FecharCopia();
    LigarEscritaForcadaSozinha(parametrosDaNova);

    std::string erro;
    // Nothing of ours may hold the old file open while it is swapped.
    TPausaDoPorteiro pausa(aAmbiente.Porteiro);
    if (!TrocarArquivos(
            nova, ArquivoCopia(aAmbiente), velha, kTentativasDeTroca,
            [] { std::this_thread::sleep_for(std::chrono::milliseconds(500)); }, erro,
            // Armed meanwhile: the request waits for nothing, the new copy is
            // given up and the cycle arms the one in use.
            [&] {
              return CopiaEmUso(ArquivoCopia(aAmbiente), aAmbiente.Identidade.Porta,
                                aAmbiente.Identidade.PastaPrograma);
            }))
      throw EFalha("a copia nova nao entrou no lugar da velha: " + erro);
  } catch (const EMontagemInterrompida&) {
    // A stop is not a full disk, so nothing is measured. The unfinished file stays until the next
    // build deletes it.
    throw;
  } catch (const std::exception& e) {
    // What was written of the new copy went beside the one in use: measure
    // it before it goes.
    const std::int64_t escrito = plataforma::TamanhoDoArquivo(nova).value_or(0) +
                                 plataforma::TamanhoDoArquivo(estrutura).value_or(0);
    // An unknown free space counts as plenty, so the text of the error alone decides then.
    const std::int64_t sobrou = plataforma::EspacoLivre(aAmbiente.Identidade.PastaCopia).value_or(INT64_MAX);
    // Either sign is enough to call the disk full: the text of the error, or less than 4 MiB left.
    // With neither, the original exception goes on with its own type.
    if (!TextoDeDiscoCheio(e.what()) && sobrou >= kSobraDeDiscoCheio) throw;
    // The new file may still be open at this point, and it has to be closed before it can be
    // deleted.
    aAmbiente.FecharCopia();
    plataforma::ApagarArquivo(nova);
    plataforma::ApagarArquivo(estrutura);
    // The need shown is the larger of the estimate and what was written plus 4 MiB: an estimate of
    // 600 MB with 700 MB already written becomes 704 MB.
    NaoCoube(aAmbiente, std::max(precisa, escrito + kSobraDeDiscoCheio), livre.value_or(escrito + sobrou));
  }

  // The download goes on from the position noted at the start, and the lists of seen, failed and
  // retried entries are emptied because they spoke of the copy just replaced.
  aAmbiente.Descida.Baixo = posicao;
  aAmbiente.Descida.MaiorVisto = posicao;
  aAmbiente.Descida.Vistos.clear();
  aAmbiente.Descida.Refazer.clear();
  aAmbiente.Descida.Falhas.clear();
  aAmbiente.GravarFilaDescida();

  // Counters left behind belonged to the arming of the former copy; the empty list clears the
  // notice.
  if (!aAmbiente.Folga.ContadoresParados.empty()) aAmbiente.GuardarContadoresParados({});
  aAmbiente.Folga.DiscoCheio.clear();
  Estado.CriadaEm = aAmbiente.Relogio.Agora();
  Estado.Tabelas = tabelas;
  Estado.Linhas = linhas;
  aAmbiente.Descida.Atraso = 0;
  // Written after the swap, when the file under the final name is really the new one.
  aAmbiente.GravarIni("OK");
  aAmbiente.Descida.BaixoGravado = aAmbiente.Descida.Baixo;

  {
    plataforma::TArquivoIni ini(ArquivoIni(aAmbiente));
    // The ledger as seen in the snapshot is what PrecisaCopiaNova compares with the server from
    // now on.
    ini.Escrever("Copia", "ESQUEMA", livroDepois);
    ini.Escrever("Copia", "ESQUEMA_DIFERENTE", "0");
    ini.Gravar();
  }
  aAmbiente.Livro.Diferente = false;
  aAmbiente.Livro.IniValor = false;
  aAmbiente.Livro.IniGravado = true;
  aAmbiente.Livro.Armada = livroDepois;
  aAmbiente.Descida.ProximoEsquema = aAmbiente.Relogio.Agora() + std::chrono::seconds(30);

  aAmbiente.Conciliacao.Proxima =
      aAmbiente.Relogio.Agora() + std::chrono::seconds(aAmbiente.ConciliarS.load());
  // Reconciliation starts over from before the first table and the lowest key, one full interval
  // from now, since any progress noted was made on the old copy.
  aAmbiente.Conciliacao.Indice = -1;
  aAmbiente.Conciliacao.De = INT64_MIN;
  aAmbiente.ProximoRelato = {};

  // The load worked on COPIA_NOVA.FDB through a connection closed before the swap; from here the
  // copy is open under its final name.
  aAmbiente.AbrirCopia(ArquivoCopia(aAmbiente));
  aAmbiente.Descida.AtualizadaEm = aAmbiente.Relogio.Agora();
  Estado.IniAtualizada = {};
  aAmbiente.GravarAtualizada();
  {
    // Every product with a photo is compared with the server's afterwards.
    TCopiaDeTabelas maquina = Maquina(aAmbiente);
    // Needs a new copier, because the one used in the load was made over the connection that has
    // since been closed.
    FilaDeFotos(*servidor.Conexao, *servidor.Leitura, maquina, aAmbiente.Descida.Fotos);
  }

  aAmbiente.Publicar(kEmDia, fmt::format("{} tabelas, {} linhas", tabelas, linhas));
  LogFim(kOrigem, "montar a copia",
         fmt::format("{} tabelas, {} linhas, posicao {}", tabelas, linhas, posicao), t);
}

}  // namespace corvane
