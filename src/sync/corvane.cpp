/*
 * Holds the worker's shared plumbing: identity, start and stop, the published status, copia.ini,
 * closing the connections, and the Ambiente bundles that lend worker state to the step objects.
 * Other threads reach the worker through atomic flags, a named event that wakes it, and a status
 * copied under FTrava. LerIni restores the saved role, log position and build figures, and
 * GravarIni writes them back. Publicar gathers what the steps have left in their own state into
 * the one structure the window reads. Steps call back through lambdas, so opening, closing and
 * publishing stay in one place.
 */
#include "sync/corvane.h"
#include "sync/porteiro.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>

#include "connection/senha_motor.h"
#include "copy/politica.h"
#include "engine/motor_particular.h"
#include "fb/comando.h"
#include "fb/conexao.h"
#include "fb/parametros.h"
#include "fb/transacao.h"
#include "platform/arquivos.h"
#include "platform/ini.h"
#include "platform/nomeados.h"
#include "support/log_operacao.h"
#include "support/texto.h"
#include "sync/copia_tabelas.h"
#include "sync/descida.h"
#include "sync/na_leitura.h"
#include "sync/nomes.h"

namespace corvane {

namespace {
constexpr const char* kOrigem = "Corvane";
}  // namespace

// Uses the dynamic type of the exception, so a handler that catches the base class still reports
// the derived name. "corvane::EServidorMudo" is cut after the last "::" and gives "EServidorMudo";
// a name without a namespace is kept whole.
std::string NomeDaExcecao(const std::exception& aErro) {
  const char* bruto = typeid(aErro).name();
  int estado = 0;
  // The demangler allocates its result with malloc when given no buffer, so the deleter has to be
  // free and not delete. On failure it returns null with a nonzero status, and the raw name is
  // used instead.
  std::unique_ptr<char, void (*)(void*)> nome(abi::__cxa_demangle(bruto, nullptr, nullptr, &estado),
                                              std::free);
  std::string texto = (estado == 0 && nome) ? nome.get() : bruto;
  auto p = texto.rfind("::");
  if (p != std::string::npos) texto.erase(0, p + 2);
  return texto;
}

std::string TextoDaExcecao(const std::exception& aErro) {
  return NomeDaExcecao(aErro) + ": " + aErro.what();
}

// Only these three values take part, so a change of any other parameter leaves the address the
// same. Upper-casing makes addresses that differ only in case compare equal: server "loja", port
// "3050", database "/d/a.fdb" give "LOJA/3050:/D/A.FDB".
std::string EnderecoDosParametros(const std::string& aParametros) {
  auto p = fb::TParametrosConexao::DeTexto(aParametros);
  return Maiusculas(p.Valor("Server") + "/" + p.Valor("Port") + ":" + p.Valor("Database"));
}

std::string DataDoIni(TMomento aMomento) { return TextoDataHora(aMomento); }

TMomento DataDoIniLida(const std::string& aTexto) {
  TDataHoraLocal d;
  char resto = 0;
  std::string t = Aparar(aTexto);
  // The seventh conversion exists to catch trailing text: "2024-05-01 10:20:30" fills six fields
  // and passes, the same text followed by "x" fills seven and is refused, and a bare date stops at
  // three. Blanks at the ends are trimmed first, so they do not count as a seventh field.
  int lidos = std::sscanf(t.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &d.Ano, &d.Mes, &d.Dia, &d.Hora,
                          &d.Minuto, &d.Segundo, &resto);
  if (lidos != 6 || d.Mes < 1 || d.Mes > 12 || d.Dia < 1 || d.Dia > 31 || d.Hora > 23 ||
      d.Minuto > 59 || d.Segundo > 60)
    return {};
  return MomentoLocal(d);
}

namespace {

// Builds the identity whole and returns it, because FIdentidade is const and can only be set in
// the constructor's initializer list. The steps depend on each other: the program folder comes
// from the copy folder, and the event name from the program folder.
TIdentidade NovaIdentidade(std::string aPastaCopia, std::int32_t aPorta, std::string aComputador,
                           std::string aNoId, std::string aVersao) {
  TIdentidade i{.PastaCopia = ComBarra(std::move(aPastaCopia)),
                .Porta = aPorta,
                .Computador = std::move(aComputador),
                .NoId = std::move(aNoId),
                .Versao = std::move(aVersao)};
  // Drops the trailing slash that ComBarra ensured, so that the last folder is treated like a file
  // name: "/loja/copia/" becomes "/loja/copia", whose folder is "/loja/".
  i.PastaPrograma = plataforma::PastaDoArquivo(i.PastaCopia.substr(0, i.PastaCopia.size() - 1));
  i.NomeEvento = NomeDoEventoAcordar(i.PastaPrograma);
  return i;
}

}  // namespace

// Starts no thread. The wake event is created here and not by the thread, since Refazer, Agora and
// Parar dereference it and may be called before Start.
TCorvane::TCorvane(std::string aPastaCopia, std::int32_t aPorta, std::string aParametros,
                   std::string aComputador, std::string aNoId, std::string aVersao, TRelogio& aRelogio)
    : FRelogio(&aRelogio),
      FIdentidade(NovaIdentidade(std::move(aPastaCopia), aPorta, std::move(aComputador), std::move(aNoId),
                                 std::move(aVersao))) {
  FServidor.Parametros = std::move(aParametros);
  // The constructor of the event falls back to an unnamed event itself when
  // the name is taken.
  FPedidos.Acordar = std::make_unique<plataforma::TEventoNomeado>(FIdentidade.NomeEvento);
  // Written without FTrava because no other thread can know the object yet.
  FEstado.Estado = kIniciando;
}

// Destroying a std::thread that is still joinable ends the program, hence the stop and join. This
// is only a last resort: a subclass's part is already destroyed when this body runs, so a cycle
// still in progress could no longer count on its overrides of Ciclo, MontarCopia or Relatar. Call
// Parar and Esperar before destroying the object.
TCorvane::~TCorvane() {
  if (FThread.joinable()) {
    Parar();
    FThread.join();
  }
}

// A repeated call does nothing while the thread is joinable, which includes a thread that has
// finished but was not yet joined.
void TCorvane::Start() {
  if (FThread.joinable()) return;
  FThread = std::thread([this] { Execute(); });
}

// The returned copy is made before the guard releases the lock, so the caller gets one consistent
// update and can read it afterwards without locking.
TEstadoCopia TCorvane::Estado() const {
  std::lock_guard<std::mutex> trava(FTrava);
  return FEstado;
}

// Both flags are set before the signal, so the worker finds them when it wakes. RefazerOperador
// goes first: whoever sees Refazer set by this call also sees that the request came from the
// window.
void TCorvane::Refazer() {
  FPedidos.RefazerOperador = true;
  FPedidos.Refazer = true;
  FPedidos.Acordar->Sinalizar();
}

void TCorvane::Agora() { FPedidos.Acordar->Sinalizar(); }

void TCorvane::Parar() {
  // Set before the signal; in the other order the worker could wake, still read false and go back
  // to waiting. This only asks for the end, which comes when the worker next looks at Parando.
  FPedidos.Terminada = true;
  FPedidos.Acordar->Sinalizar();
}

// Can be called repeatedly, since a joined thread is no longer joinable. Called from the worker
// itself it returns without waiting, because a thread cannot join itself.
void TCorvane::Esperar() {
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

// Runs on the worker thread, which owns the step states read here; the lock protects only FEstado.
// SemPapel and LivreEm are not touched, as local mode sets them through its own callbacks, so they
// survive each publication.
void TCorvane::Publicar(const std::string& aEstado, const std::string& aDetalhe) {
  // The file is examined before the lock is taken, so that a slow disk does not hold up a window
  // calling Estado. A missing file gives 0, a size that cannot be read gives -1, and an exception
  // falls back to 0 so that publishing a status does not fail over the file size.
  std::int64_t bytes = 0;
  try {
    if (plataforma::ArquivoExiste(ArquivoCopia())) {
      auto t = plataforma::TamanhoDoArquivo(ArquivoCopia());
      bytes = t ? *t : -1;
    }
  } catch (...) {
    bytes = 0;
  }
  std::lock_guard<std::mutex> trava(FTrava);
  FEstado.Papel = FLaco.Papel;
  FEstado.Estado = aEstado;
  FEstado.Detalhe = aDetalhe;
  FEstado.CriadaEm = FMontagem.Estado.CriadaEm;
  FEstado.AtualizadaEm = FDescida.AtualizadaEm;
  FEstado.AtrasoS = FDescida.Atraso;
  FEstado.Tabelas = FMontagem.Estado.Tabelas;
  FEstado.Linhas = FMontagem.Estado.Linhas;
  FEstado.Bytes = bytes;
  FEstado.Erro = FRelato.Estado.Erro;
  FEstado.Armada = FModoLocal.EmModoLocal();
  FEstado.LogAplicado = FDescida.Baixo;
  // Both counts are forced to 0 outside local mode, so figures left from an earlier armed period
  // are not shown.
  FEstado.PorSubir = FModoLocal.EmModoLocal() ? FModoLocal.Estado.PorSubir : 0;
  FEstado.Estacionadas = FModoLocal.EmModoLocal() ? FModoLocal.Estado.Estacionadas : 0;
  // Has to come before the FFolga fields are copied below, so that what it notes about the server
  // appears in this same status and not in the next one.
  FFolga.AnotarServidor(aEstado == kSemServidor, FLaco.ServidorOk, *FRelogio);
  FEstado.LotesLivres = FFolga.Estado.LotesLivres;
  FEstado.CodigosLivres = FFolga.Estado.CodigosLivres;
  FEstado.DiscoLivre = FFolga.Estado.DiscoLivre;
  FEstado.CrescimentoDia = FFolga.Estado.CrescimentoDia;
  FEstado.FolgaDias = FFolga.Estado.Dias;
  FEstado.Folga = FFolga.Estado.Texto;
  FEstado.FolgaCurta = FFolga.Estado.Curta;
  FEstado.ForaDesde = FFolga.Estado.ForaDesde;
  FEstado.Esperando = FFolga.Estado.Esperando;
  FEstado.ContadoresParados = FFolga.Estado.ContadoresParados;
  // The DiscoDaCopia text wins when both are filled; with both empty the status shows no disk
  // problem.
  FEstado.DiscoCheio = !FFolga.Estado.DiscoDaCopia.empty() ? FFolga.Estado.DiscoDaCopia : FFolga.Estado.DiscoCheio;
}

// Without the file, the members keep their initial values and neither the profile nor the download
// queue is read.
void TCorvane::LerIni() {
  if (!plataforma::ArquivoExiste(ArquivoIni())) return;
  plataforma::TArquivoIni ini(ArquivoIni());
  FLaco.Papel = ini.Ler("Copia", "PAPEL");
  // Read here with default 0 and again below with default -1 to tell a damaged value from a real
  // one. "1520" gives 1520 both times; unreadable text gives 0 and then -1, and the difference
  // triggers the warning. A genuine 0 gives 0 twice and stays silent.
  FDescida.Baixo = ini.LerInteiro("Copia", "BAIXO", 0);
  // A damaged position costs a full re-read of the server's log, never a key.
  if (ini.ExisteChave("Copia", "BAIXO") && ini.LerInteiro("Copia", "BAIXO", -1) != FDescida.Baixo)
    LogAviso(kOrigem, "copia.ini",
             "BAIXO ilegivel (" + TextoVisivel(ini.Ler("Copia", "BAIXO")) +
                 "): a descida le o registro do servidor desde o inicio");
  // Nothing has been downloaded yet in this run, so the saved position also serves as the last one
  // written and the highest one seen.
  FDescida.BaixoGravado = FDescida.Baixo;
  FDescida.MaiorVisto = FDescida.Baixo;
  FMontagem.Estado.CriadaEm = DataDoIniLida(ini.Ler("Copia", "CRIADA_EM"));
  FMontagem.Estado.Tabelas = static_cast<std::int32_t>(ini.LerInteiro("Copia", "TABELAS", 0));
  FMontagem.Estado.Linhas = ini.LerInteiro("Copia", "LINHAS", 0);
  FFolga.Estado.ContadoresParados = ini.Ler("ModoLocal", "CONTADORES_PARADOS");
  // Comes after PAPEL is read, because AmbienteModoLocal hands the role in FLaco to this step.
  AcertarPerfil();
  LerFilaDescida();
}

// Has no catch, unlike GravarAtualizada: a failure to write reaches the caller. ATUALIZADA_EM is
// left out because that method writes it at its own pace.
void TCorvane::GravarIni(const std::string& aEstado) {
  plataforma::TArquivoIni ini(ArquivoIni());
  ini.Escrever("Copia", "ESTADO", aEstado);
  ini.Escrever("Copia", "PAPEL", FLaco.Papel);
  ini.Escrever("Copia", "PERFIL", NomeDoPerfil(EmPerfilRetaguarda()));
  ini.Escrever("Copia", "NO_ID", FIdentidade.NoId);
  // Only the address is stored, not the full parameter list.
  ini.Escrever("Copia", "SERVIDOR", EnderecoServidor());
  ini.Escrever("Copia", "BAIXO", std::to_string(FDescida.Baixo));
  // An unset time is written as empty text, which DataDoIniLida turns back into a zero time, so
  // "not built" survives a restart.
  ini.Escrever("Copia", "CRIADA_EM", FMontagem.Estado.CriadaEm == TMomento{} ? std::string() : DataDoIni(FMontagem.Estado.CriadaEm));
  ini.Escrever("Copia", "TABELAS", std::to_string(FMontagem.Estado.Tabelas));
  ini.Escrever("Copia", "LINHAS", std::to_string(FMontagem.Estado.Linhas));
  ini.Gravar();
}

void TCorvane::GravarAtualizada() {
  auto agora = FRelogio->Agora();
  // Limits the writes to one a minute: after a write at 10:00:00, a call at 10:00:45 returns and
  // one at 10:01:00 writes. The last condition covers a clock set back; without it, nothing would
  // be written until the clock passed the old time again.
  if (FMontagem.Estado.IniAtualizada != TMomento{} && agora - FMontagem.Estado.IniAtualizada < std::chrono::seconds(60) &&
      agora >= FMontagem.Estado.IniAtualizada)
    return;
  try {
    plataforma::TArquivoIni ini(ArquivoIni());
    ini.Escrever("Copia", "ATUALIZADA_EM", DataDoIni(FDescida.AtualizadaEm));
    ini.Gravar();
    // Advanced only after a successful write, so after a failure, which is merely logged, the next
    // call tries again.
    FMontagem.Estado.IniAtualizada = agora;
  } catch (const std::exception& e) {
    LogAviso(kOrigem, "copia.ini", e.what());
  }
}

// Returns at once when the engine already answers, so it can be called before any work on the
// copy. Otherwise the password is set first, then the engine is prepared and started; a false
// result becomes an EFalha carrying the engine's own text. FCopia.Motor must already exist.
void TCorvane::GarantirMotor() {
  if (FCopia.Motor->Atende(400)) return;
  FCopia.Motor->SenhaSysdba(SenhaDoMotor(FIdentidade.PastaPrograma));
  std::string erro;
  if (!FCopia.Motor->Preparar(erro)) throw EFalha("motor da copia: " + erro);
  if (!FCopia.Motor->Subir(erro)) throw EFalha("motor da copia: " + erro);
}

// Can be called with no copy open; the cached state is cleared all the same. The order matters:
// the prepared statements and the upload use the connection and have to go before it.
void TCorvane::FecharCopia() {
  FCopia.PreparadosDescida.reset();
  LiberarSubida();
  if (FCopia.Conexao) {
    try {
      // Desconectar rolls back what is still open and never throws; a
      // connection that cannot say goodbye is dropped all the same.
      FCopia.Conexao->Desconectar();
    } catch (const std::exception& e) {
      LogAviso(kOrigem, "fechar a copia", e.what());
    }
    FCopia.Conexao.reset();
  }
  // These answers describe the catalogue of the copy just closed. The next file opened may have
  // other tables or columns, so they must be asked again.
  FCopia.Memoria.Colunas.clear();
  FCopia.Memoria.Chaves.clear();
  FCopia.Memoria.Existe.clear();
  FModoLocal.CopiaFechada();
  FRelato.CopiaFechada();
}

// The copy's side goes first because the download's prepared statements rest on both connections.
void TCorvane::FecharTudo() {
  FecharCopia();
  FCopia.PreparadosDescida.reset();
  // The read transaction belongs to the server connection and must be released before it.
  FServidor.Leitura.reset();
  if (FServidor.Conexao) {
    try {
      FServidor.Conexao->Desconectar();
    } catch (const std::exception& e) {
      LogAviso(kOrigem, "fechar o servidor", e.what());
    }
    FServidor.Conexao.reset();
  }
}

// Tells two cases apart: empty means that no row names this computer, while "N" means that the row
// exists but its role is null or blank. Otherwise the role comes trimmed and upper-cased, so " c "
// gives "C". Needs an open server connection and its read transaction.
std::string TCorvane::LerPapel() {
  std::string papel;
  bool achou = false;
  NaLeitura(*FServidor.Leitura, [&] {
    fb::TComando q(*FServidor.Conexao, FServidor.Leitura.get(),
                   "select first 1 PAPEL_SEM_SERVIDOR from VENDAS_TERMINAIS where NOME = :N");
    q.Definir("N", fb::TValor(FIdentidade.Computador));
    q.Abrir();
    if (q.Proximo()) {
      achou = true;
      const fb::TValor& v = q.Campo(std::size_t{0});
      papel = v.EhNulo() ? std::string() : Maiusculas(Aparar(v.ComoTexto()));
    }
    q.Fechar();
  });
  if (!achou) return {};
  return papel.empty() ? "N" : papel;
}

// Dereferences the server connection, so it may only be called while that is open.
void TCorvane::AtenderDistribuicao() {
  FDistribuicao.Atender({.Relogio = *FRelogio,
                         .Servidor = *FServidor.Conexao,
                         .PastaPrograma = FIdentidade.PastaPrograma,
                         .Parametros = FServidor.Parametros,
                         .ServidorCaiu = FServidor.Caiu,
                         .FecharCopia = [this] { FecharCopia(); }});
}

// Built anew for each call because the copy's pointer is borrowed: it is null with no copy open
// and dangles after FecharCopia. Do not keep the result between steps.
TAmbienteFolga TCorvane::AmbienteFolga() {
  return {.Relogio = *FRelogio,
          .Copia = FCopia.Conexao.get(),
          .PastaCopia = FIdentidade.PastaCopia,
          .ArquivoCopia = ArquivoCopia(),
          .ArquivoFolga = ArquivoFolga(),
          .ArquivoIni = ArquivoIni(),
          .Computador = FIdentidade.Computador,
          .Papel = FLaco.Papel,
          .EmModoLocal = FModoLocal.EmModoLocal()};
}

// FCopia holds unique_ptrs and cannot be copied, so the build works on the worker's own structure
// and sees the connection change when it calls AbrirCopia or FecharCopia. Here the caller names
// the file to open, whereas AmbienteModoLocal fixes it to ArquivoCopia.
TAmbienteMontagem TCorvane::AmbienteMontagem() {
  return {.Relogio = *FRelogio,
          .Identidade = FIdentidade,
          .Servidor = FServidor,
          .Copia = FCopia,
          .Papel = FLaco.Papel,
          .Armada = FArmado.Ativa,
          .ConciliarS = FPedidos.ConciliarS,
          .Porteiro = FVigias.Porteiro.get(),
          .Descida = FDescida,
          .Conciliacao = FConciliacao,
          .Livro = FRelato.Estado.Livro,
          .ProximoRelato = FRelato.Estado.Proximo,
          .Folga = FFolga.Estado,
          .Publicar = [this](const std::string& aEstado,
                             const std::string& aDetalhe) { Publicar(aEstado, aDetalhe); },
          .InscreverCopia = [this](const std::string& aEstado) { InscreverCopia(aEstado); },
          .LivroMigracoes = [this](fb::TTransacao* aTransacao) { return LivroMigracoes(aTransacao); },
          .AbrirCopia = [this](const std::string& aArquivo) { AbrirCopia(aArquivo); },
          .FecharCopia = [this] { FecharCopia(); },
          .GravarIni = [this](const std::string& aEstado) { GravarIni(aEstado); },
          .GravarAtualizada = [this] { GravarAtualizada(); },
          .GravarFilaDescida = [this] { return GravarFilaDescida(); },
          .GuardarContadoresParados =
              [this](const std::vector<std::string>& aParados) { GuardarContadoresParados(aParados); },
          .Interrompido = [this] { return Interrompido(); },
          .Parando = [this] { return Parando(); }};
}

// InscreverNo works inside the transaction it is given, so the node's registration is committed or
// undone together with the caller's other changes. Maquina builds its own AmbienteMontagem only
// when it is called.
TAmbienteReservas TCorvane::AmbienteReservas() {
  return {.Relogio = *FRelogio,
          .Servidor = FServidor.Conexao.get(),
          .Leitura = FServidor.Leitura.get(),
          .Copia = FCopia.Conexao.get(),
          .NoId = FIdentidade.NoId,
          .Computador = FIdentidade.Computador,
          .Papel = FLaco.Papel,
          .EmModoLocal = FModoLocal.EmModoLocal(),
          .ServidorCaiu = FServidor.Caiu,
          .InscreverNo = [this](fb::TTransacao& aTransacao) { InscreverNo(aTransacao); },
          .Maquina = [this] { return FMontagem.Maquina(AmbienteMontagem()); },
          .Parando = [this] { return Parando(); }};
}

TAmbienteRelato TCorvane::AmbienteRelato() {
  return {.Relogio = *FRelogio,
          .Servidor = FServidor,
          .Copia = FCopia.Conexao.get(),
          .NoId = FIdentidade.NoId,
          .Computador = FIdentidade.Computador,
          .Versao = FIdentidade.Versao,
          .Papel = FLaco.Papel,
          .ArquivoIni = ArquivoIni(),
          .EmDiaTick = FDescida.EmDiaTick,
          .ProximoLivro = FDescida.ProximoEsquema,
          .Retrato =
              [this] {
                // Takes FTrava through Estado, so it must not run while the same thread holds that
                // lock: std::mutex is not recursive. Only the state word and the size come from
                // the last publication; the other fields are read live and may be newer.
                const TEstadoCopia publicado = Estado();
                return TRetratoDaCopia{.Estado = publicado.Estado,
                                       .Bytes = publicado.Bytes,
                                       .CriadaEm = FMontagem.Estado.CriadaEm,
                                       .AtualizadaEm = FDescida.AtualizadaEm,
                                       .LogAplicado = FDescida.Baixo,
                                       .AtrasoS = FDescida.Atraso,
                                       .Tabelas = FMontagem.Estado.Tabelas,
                                       .Linhas = FMontagem.Estado.Linhas,
                                       .ConciliadaEm = FConciliacao.ConciliadaEm,
                                       .Divergencias = FConciliacao.Divergencias};
              },
          .EsquecerDicionario =
              [this] {
                // Clears the same catalogue memory as FecharCopia but leaves the connection open,
                // so the next use asks the copy again. The upload is released along with it.
                FCopia.Memoria.Colunas.clear();
                FCopia.Memoria.Chaves.clear();
                FCopia.Memoria.Existe.clear();
                LiberarSubida();
              }};
}

// Lets local mode act on state owned by other steps without holding references to those steps. The
// connection callbacks lead to the same methods the loop uses, so their order of closing is kept.
TAmbienteModoLocal TCorvane::AmbienteModoLocal() {
  return {.Relogio = *FRelogio,
          .Servidor = FServidor,
          .Copia = FCopia,
          .NoId = FIdentidade.NoId,
          .Computador = FIdentidade.Computador,
          .PastaCopia = FIdentidade.PastaCopia,
          .PastaPrograma = FIdentidade.PastaPrograma,
          .Papel = FLaco.Papel,
          .ArquivoCopia = ArquivoCopia(),
          .ArquivoIni = ArquivoIni(),
          .Porteiro = FVigias.Porteiro.get(),
          .Refazer = FPedidos.Refazer,
          .ServidorOk = FLaco.ServidorOk,
          .Publicar = [this](const std::string& aEstado, const std::string& aDetalhe) { Publicar(aEstado, aDetalhe); },
          .GarantirMotor = [this] { GarantirMotor(); },
          .AbrirCopia = [this] { AbrirCopia(ArquivoCopia()); },
          .AbrirServidor = [this] { AbrirServidor(); },
          .FecharCopia = [this] { FecharCopia(); },
          .Parando = [this] { return Parando(); },
          .ConferirLivro = [this] { ConferirLivro(); },
          .PrenderCaixa = [this] { PrenderCaixa(); },
          .RelatarNaHora =
              [this] {
                // Local mode may call this as often as it likes; a report goes out only once the
                // time set by the reporting step has come.
                if (FRelogio->Agora() >= FRelato.Estado.Proximo) Relatar();
              },
          .InscreverNo = [this](fb::TTransacao& aTransacao) { InscreverNo(aTransacao); },
          .RetirarCopia = [this] { RetirarCopia(); },
          .DescartarGemeas = [this](const std::string& aUuid,
                                    const std::string& aCopia) { DescartarGemeas(aUuid, aCopia); },
          .GuardarContadoresParados =
              [this](const std::vector<std::string>& aParados) { GuardarContadoresParados(aParados); },
          .EsquecerFilaDaDescida =
              [this] {
                // Empties the download's lists in memory only; the log position in FDescida.Baixo
                // is kept.
                FDescida.Refazer.clear();
                FDescida.Falhas.clear();
              },
          .EsquecerMontagem =
              [this] {
                // Clears the figures in memory; the window sees the change at the next Publicar,
                // and copia.ini at the next GravarIni.
                FMontagem.Estado.CriadaEm = {};
                FMontagem.Estado.Tabelas = 0;
                FMontagem.Estado.Linhas = 0;
              },
          .MarcarSemPapel =
              [this] {
                // Written straight into FEstado, since no step state holds this flag and Publicar
                // does not copy it.
                std::lock_guard<std::mutex> trava(FTrava);
                FEstado.SemPapel = true;
              },
          .PublicarLivre =
              [this](TMomento aLivreEm) {
                std::lock_guard<std::mutex> trava(FTrava);
                FEstado.LivreEm = aLivreEm;
              }};
}

}  // namespace corvane
