#pragma once
// TCorvane, the one worker thread of the program: it owns the private
// engine, the connection to the store server (FServidor) and the one to the
// copy (FCopia), and does all database work in a cycle, sleeping between cycles
// on the named wake event. The window only reads a copy of the status
// (Estado), sets flags (Refazer, ManterMotor, ConciliarS) and wakes or stops
// the thread.
//
// The class keeps the loop (ciclo.cpp), the connections (sessoes.cpp), the
// order of the steps and the published status. Each step is an object of
// its own, one header per concern, holding its state and given what it
// needs from the worker by name (the Ambiente... members build that).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "connection/sessao_firebird.h"  // TLigacaoServidor
#include "copy/colunas.h"  // TColuna, TipoInteiro
#include "support/relogio.h"
#include "sync/adiamento.h"
#include "sync/aviso_do_log.h"  // TTemposDoAviso
#include "sync/descida_regras.h"  // TItemRegistro
#include "sync/descida_armada.h"  // TEstadoArmado, TEstadoDescida
#include "sync/distribuicao.h"
#include "sync/estado_conciliacao.h"
#include "sync/falha.h"
#include "sync/folga.h"
#include "sync/modo_local.h"
#include "sync/montagem.h"
#include "sync/relato.h"
#include "sync/series_lotes.h"
#include "sync/sonda.h"

namespace corvane {

namespace fb {
class TConexao;
class TTransacao;
}  // namespace fb
namespace plataforma {
class TEventoNomeado;
}  // namespace plataforma
class TMotorParticular;
class TCopiaDeTabelas;
class TRegrasArmadas;
class TPreparadosDaDescida;
class TConciliacao;
class TPorteiro;

// The status the thread publishes; the window shows it and the report sends
// it to the server. A zero time_point means "not set".
struct TEstadoCopia {
  std::string Papel;         // "C", "Q", "N"/other, empty until known
  std::string Estado;        // state word ("iniciando", "em dia", ...)
  std::string Detalhe;       // one line that explains the state
  TMomento CriadaEm{};       // when the copy was built
  TMomento AtualizadaEm{};   // when it was last brought up to date
  std::int32_t AtrasoS = 0;  // seconds behind the server
  std::int64_t Bytes = 0;    // size of COPIA.FDB; 0 absent, -1 unreadable
  std::int32_t Tabelas = 0;
  std::int64_t Linhas = 0;
  std::string Erro;          // last failure, at most 250 characters
  bool SemPapel = false;     // the computer keeps no copy; never cleared
  bool Armada = false;       // the point of sale writes into the copy
  TMomento LivreEm{};        // armed: last moment nothing was left to upload
  std::int64_t LogAplicado = 0;   // SYNC_LOG ID the copy has applied
  std::int32_t PorSubir = 0;      // armed: local transactions waiting for the upload, parked ones apart
  std::int32_t Estacionadas = 0;  // armed: of those, parked for the manager

  // How long the computer can go on alone (folga.cpp); -1: not known.
  std::int32_t LotesLivres = -1;        // cash register: reserved lots left (sessions it can open alone)
  std::string CodigosLivres;            // back office: "TABELA=n;..." codes left in its blocks
  std::int64_t DiscoLivre = -1;         // bytes free under the copy
  std::int64_t CrescimentoDia = -1;     // bytes the copy grew by per day over the last days
  double FolgaDias = -1;                // the estimate; -1 when no rate was measured yet
  std::string Folga;                    // "sem o servidor: ~3 dias (5 caixas; ...)"
  bool FolgaCurta = false;              // the estimate is under one day: a warning
  TMomento ForaDesde{};                 // since when the server does not answer; zero while it does
  std::int32_t Esperando = -1;          // journaled transactions still to go up
  // Fiscal counters arming could not raise ("modelo M | empresa E | serie S",
  // "; "-joined): their numbers may repeat until the next build.
  std::string ContadoresParados;
  // The last "disco cheio: ..." of the build or of the copy; empty once it
  // fits again.
  std::string DiscoCheio;
  // Cycles the loop has finished (good, failed or cut short), counted before
  // the wait that follows each: who waits for a cycle to have run reads it.
  std::uint64_t Ciclos = 0;
};

// State words.
inline constexpr const char* kIniciando = "iniciando";
inline constexpr const char* kMontando = "montando";
inline constexpr const char* kEmDia = "em dia";
inline constexpr const char* kComErro = "com erro";
inline constexpr const char* kSemServidor = "sem servidor";
inline constexpr const char* kAguardando = "aguardando";
inline constexpr const char* kModoLocal = "modo local";
inline constexpr const char* kSemPapel = "sem papel";

// "ClassName: message", the form every caught exception is reported in.
std::string TextoDaExcecao(const std::exception& aErro);
// The class name alone, without namespaces ("EServidorMudo").
std::string NomeDaExcecao(const std::exception& aErro);

// The server address as the copy remembers it: upper-cased
// "Server/Port:Database" of the parameter list.
std::string EnderecoDosParametros(const std::string& aParametros);

// "yyyy-mm-dd hh:nn:ss" (local time) and back; an unreadable or empty text
// gives a zero time.
std::string DataDoIni(TMomento aMomento);
TMomento DataDoIniLida(const std::string& aTexto);

// The loop's waits after a good cycle (ciclo.cpp). The defaults are the
// program's; a bench sets the old rhythm to measure against it.
struct TRitmoDoCiclo {
  int EsperaMs = 2000;             // wait when the log has been quiet for that long
  int EsperaComMudancasMs = 900;   // else, from the start of one cycle to the next; 0: no such rhythm
  bool SeguirLoteCheio = true;     // a full batch of the log is followed at once
  std::int64_t LinhasPorPasso = kLinhasPorLeituraLivre;  // log rows an unarmed download pass reads
  // While the server's event wakes the loop (servidor/eventos.sql): the
  // idle wait, cut shorter by the next timer of the other steps, never
  // shorter than EsperaMs. Held to 3 s: a quiet cycle is also how a server
  // that stopped answering is found (this wait plus the 6 s call limit must
  // stay within 10 s), which the event, silent either way, cannot tell.
  int EsperaComAvisoMs = 3000;
};

// Who this computer is and where it keeps its copy; set once by the
// constructor.
struct TIdentidade {
  std::string PastaCopia;     // with trailing '/'
  std::string PastaPrograma;  // parent of the copy folder, with '/'
  std::int32_t Porta = 0;     // the private engine's port
  std::string Computador;
  std::string NoId;
  std::string Versao;
  std::string NomeEvento;  // the wake event of this program folder
};

// What the window asks of the worker: set without the lock, read by the
// worker; and the event that wakes it.
struct TPedidos {
  std::unique_ptr<plataforma::TEventoNomeado> Acordar;
  std::atomic<bool> Refazer{false};
  std::atomic<bool> RefazerOperador{false};
  std::atomic<bool> Terminada{false};
  std::atomic<bool> ManterMotor{false};
  std::atomic<std::int32_t> ConciliarS{600};
};

// The copy's side: the private engine, the connection to the copy, what its
// catalogue answered, and the download's statements kept between unarmed
// passes (on both connections, so they go first).
struct TLigacaoCopia {
  std::unique_ptr<TMotorParticular> Motor;
  std::unique_ptr<fb::TConexao> Conexao;
  TMemoriaDaCopia Memoria;
  std::unique_ptr<TPreparadosDaDescida> PreparadosDescida;
};

// The loop's own state between cycles (ciclo.cpp).
struct TEstadoDoLaco {
  TRitmoDoCiclo Ritmo;
  // The steps that give way to a backlog, and for how long at most.
  TAdiamentos Adiamentos;
  std::string Papel;  // the role the server gave this computer
  bool ServidorOk = false;
  bool ServidorFora = false;  // the last cycle failed on the server's absence
  std::int32_t Falhas = 0;    // failed cycles in a row
  std::string UltimoErro;
  // The server had not answered since then when a request cut its call or
  // attach short; cleared by an attach, a good cycle or a failure.
  std::optional<std::chrono::steady_clock::time_point> SilencioDesde;
  std::uint64_t InterrupcoesAntes = 0;  // the doorman's count when the cycle began
  // Tick of the last full look at the role and the need of a new copy; 0:
  // the next cycle looks again.
  std::uint64_t OlhouTick = 0;
  // Tick of the last cycle whose download found changes; 0: none yet.
  std::uint64_t MudancasTick = 0;
  // What the cycle's download pass left for the loop (set by RodarDescida,
  // cleared before each cycle): it read a full batch, it read new entries
  // (unarmed).
  bool DescidaCheia = false;
  bool DescidaAchou = false;
};

// The threads that cut or wake the loop: the doorman watches the point of
// sale's request while the worker is away from the copy; the event listener
// wakes the loop on the server's event. Each guards its own state.
struct TVigias {
  std::unique_ptr<TPorteiro> Porteiro;
  std::unique_ptr<TAvisoDoLog> Aviso;
  TTemposDoAviso TemposAviso;
  bool AvisoConferido = false;  // the trigger was looked for on the present server connection
};

class TCorvane {
 public:
  // Created stopped: Start runs it. aPastaCopia gets a trailing '/'; the
  // program folder is its parent. The loop and the timers of its steps read
  // and wait on aRelogio, which must outlive the thread.
  TCorvane(std::string aPastaCopia, std::int32_t aPorta, std::string aParametros,
           std::string aComputador, std::string aNoId, std::string aVersao,
           TRelogio& aRelogio = RelogioDoSistema());
  // Only after the thread has ended (Parar, Esperar); stops and waits for it
  // otherwise.
  virtual ~TCorvane();
  TCorvane(const TCorvane&) = delete;
  TCorvane& operator=(const TCorvane&) = delete;

  void Start();
  // A copy of the status, taken under the lock: always one whole update.
  TEstadoCopia Estado() const;
  // Ask for a new copy (from the window) and wake the loop.
  void Refazer();
  // Run the next cycle at once.
  void Agora();
  // Mark the thread terminated and wake it; Esperar waits for the end.
  void Parar();
  void Esperar();
  bool Terminada() const { return FPedidos.Terminada.load(); }

  bool ManterMotor() const { return FPedidos.ManterMotor.load(); }
  void ManterMotor(bool aManter) { FPedidos.ManterMotor.store(aManter); }
  std::int32_t ConciliarS() const { return FPedidos.ConciliarS.load(); }
  void ConciliarS(std::int32_t aSegundos) { FPedidos.ConciliarS.store(aSegundos); }
  const std::string& PastaCopia() const { return FIdentidade.PastaCopia; }
  // Name of the wake event of this program folder.
  const std::string& NomeDoEvento() const { return FIdentidade.NomeEvento; }

 protected:
  // ---- thread and loop (ciclo.cpp) ----
  void Execute();
  // One cycle; raises when a step fails. Virtual so that tests can drive
  // the loop with cycles of their own.
  virtual void Ciclo();
  // What the loop does with a failed cycle (classification, log, publish,
  // count, close); gives the wait in ms.
  int TratarFalha(const std::exception& aErro);
  // A point-of-sale request cut the cycle short (TPorteiro): not a failure;
  // gives the wait in ms (none).
  bool Interrompido() const;
  int TratarInterrupcao();
  // The cycle may skip the role and new-copy reads (see Ciclo).
  bool CicloLeve() const;
  // Once per server connection: listen to the server's event when its
  // trigger is there, else stop listening.
  void ConferirAviso();
  // The wait after a good cycle while the event wakes the loop: until the
  // next timer of the other steps, within EsperaMs..EsperaComAvisoMs.
  int EsperaComAviso() const;
  void TratarSucesso();

  // ---- status, files and connections (corvane.cpp) ----
  void Publicar(const std::string& aEstado, const std::string& aDetalhe);
  std::string ArquivoCopia() const { return FIdentidade.PastaCopia + "COPIA.FDB"; }
  std::string ArquivoIni() const { return FIdentidade.PastaCopia + "copia.ini"; }
  void LerIni();
  void GravarIni(const std::string& aEstado);
  void GravarAtualizada();
  std::string EnderecoServidor() const { return EnderecoDosParametros(FServidor.Parametros); }
  void GarantirMotor();
  void FecharCopia();
  void FecharTudo();
  std::string LerPapel();
  void SondarServidor() {
    corvane::SondarServidor(FServidor.Parametros, [this] { return Interrompido(); });
  }
  void ServidorPerdido() { FServidor.Caiu = true; }
  bool Parando() const { return FPedidos.Terminada.load(); }

  // ---- sessions (AbrirServidor, AbrirCopia, LerConexaoLoja) ----
  void AbrirServidor();
  // How long the next attach is waited for: the call limit, less the time
  // the server has already been silent when a request cut a call short.
  std::chrono::milliseconds LimiteDoAnexo() const;
  void AbrirCopia(const std::string& aArquivo);

  // ---- steps built by their own files ----
  // The build of the copy (FMontagem, on what AmbienteMontagem gives it).
  TAmbienteMontagem AmbienteMontagem();
  bool PrecisaCopiaNova(std::string& aMotivo, bool& aSegue) {
    return FMontagem.PrecisaCopiaNova(AmbienteMontagem(), aMotivo, aSegue);
  }
  // Virtual so tests can make a build fail.
  virtual void MontarCopia() { FMontagem.MontarCopia(AmbienteMontagem()); }
  // Reporting to the server, the pulse, the migration book and pruning
  // (FRelato, on what AmbienteRelato gives it). InscreverNo joins the
  // caller's server transaction.
  TAmbienteRelato AmbienteRelato();
  void InscreverNo(fb::TTransacao& aTransacao) { FRelato.InscreverNo(AmbienteRelato(), aTransacao); }
  void InscreverCopia(const std::string& aEstado) { FRelato.InscreverCopia(AmbienteRelato(), aEstado); }
  void RetirarCopia() { FRelato.RetirarCopia(AmbienteRelato()); }
  std::string LivroMigracoes(fb::TTransacao* aTransacao = nullptr) {
    return FRelato.LivroMigracoes(AmbienteRelato(), aTransacao);
  }
  void ConferirLivro() { FRelato.ConferirLivro(AmbienteRelato()); }
  // Virtual so that tests can count or skip reports.
  virtual void Relatar() { FRelato.Relatar(AmbienteRelato()); }
  void Podar() { FRelato.Podar(AmbienteRelato()); }
  void Pulsar(bool aEmDia) { FRelato.Pulsar(AmbienteRelato(), aEmDia); }
  void AplicarDescida();                                      // descida.cpp
  void DescerArmada();                                        // descida.cpp
  void LerFilaDescida();                                      // descida.cpp
  bool GravarFilaDescida();                                   // descida.cpp
  void RodarDescida(TRegrasArmadas* aArmadas);                // descida.cpp
  std::unique_ptr<TDescidaArmada> RegrasArmadas(TCopiaDeTabelas& aTabelas);  // descida.cpp
  void RodarConciliacao(const std::function<void(TConciliacao&)>& aPasso);  // conciliacao.cpp
  void Conciliar();                                           // conciliacao.cpp
  void ConciliarArmada();                                     // conciliacao.cpp
  void ConferirFotos();                                       // conciliacao.cpp
  // Local mode (FModoLocal, on what AmbienteModoLocal gives it).
  TAmbienteModoLocal AmbienteModoLocal();
  void AcertarPerfil() { FModoLocal.AcertarPerfil(AmbienteModoLocal()); }
  void LiberarSubida() { FModoLocal.LiberarSubida(); }
  // Hands the keys of a discarded transaction to the armed download
  // (descida.cpp).
  void DescartarGemeas(const std::string& aUuid, const std::string& aCopia);
  // Series, lots and codes kept for a time without the server (FReservas,
  // on what AmbienteReservas gives it).
  TAmbienteReservas AmbienteReservas();
  void AcertarDonoSerie(const std::string& aPapel, bool aArmada) {
    FReservas.AcertarDonoSerie(AmbienteReservas(), aPapel, aArmada);
  }
  void ReservarLotes() { FReservas.ReservarLotes(AmbienteReservas()); }
  void ReservarCodigos() { FReservas.ReservarCodigos(AmbienteReservas()); }
  void PrenderCaixa() { FReservas.PrenderCaixa(AmbienteReservas()); }
  void AtenderDistribuicao();                                 // corvane.cpp
  // Headroom without the server (folga.cpp): at most every 60 s, and the
  // waiting count at each call while armed; on the open copy, no server
  // needed.
  TAmbienteFolga AmbienteFolga();
  void MedirFolga() { FFolga.Medir(AmbienteFolga()); }
  std::string ArquivoFolga() const { return FIdentidade.PastaPrograma + "folga.ini"; }
  // Counters arming left behind: logged, shown and kept until a build.
  void GuardarContadoresParados(const std::vector<std::string>& aParados) {
    FFolga.GuardarContadoresParados(AmbienteFolga(), aParados);
  }

  // ---- fields ----
  // Shared with other threads: FPedidos (atomics, no lock), FEstado (under
  // FTrava), FServidor.Caiu (atomic), and the watchers' own locks (FVigias).
  // Everything else belongs to the worker thread alone.
  TRelogio* FRelogio;  // set once by the constructor
  const TIdentidade FIdentidade;

  mutable std::mutex FTrava;  // guards FEstado only
  TEstadoCopia FEstado;       // GUARDED_BY(FTrava)
  TPedidos FPedidos;

  // The connections, the server's first: the copy's side (with the
  // download's statements kept on both) goes before it.
  TLigacaoServidor FServidor;
  TLigacaoCopia FCopia;

  TEstadoDoLaco FLaco;              // the loop's own (ciclo.cpp)
  TEstadoDescida FDescida;          // the download's position and lists (descida.cpp)
  TEstadoArmado FArmado;            // the armed download's twins and counters (descida_armada.cpp)
  TEstadoConciliacao FConciliacao;  // the sweep's position (conciliacao.cpp)
  TMontagem FMontagem;              // the copy as built and the next build (montagem.cpp, ciclo.cpp)
  TRelato FRelato;                  // the report, the pulse, the migration book, pruning (relato.cpp)
  TReservas FReservas;              // series, lots and codes (series_lotes.cpp)
  TFolga FFolga;                    // the headroom (folga.cpp)
  TDistribuicao FDistribuicao;      // the store's connection file (distribuicao.cpp)
  // Declared after the connections: the upload goes before them.
  TModoLocal FModoLocal;            // local mode and the upload (modo_local.cpp)
  // Created by the thread, ended before it closes everything.
  TVigias FVigias;

 private:
  std::thread FThread;
};

}  // namespace corvane
