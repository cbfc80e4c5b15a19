#pragma once
// The build of the copy: whether a new one is needed, and the build itself,
// from the registration on the server to the swap of the database files;
// and the pieces of it that need no thread (the arguments of the two gbak
// runs, the restore's failure text, the swap).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/relogio.h"
#include "sync/falha.h"

namespace corvane {

namespace fb {
class TTransacao;
}  // namespace fb
class TCopiaDeTabelas;
class TPorteiro;
struct TLigacaoServidor;
struct TLigacaoCopia;
struct TIdentidade;
struct TEstadoDescida;
struct TEstadoConciliacao;
struct TEstadoLivro;
struct TEstadoFolga;

// A build that fails is tried again this long after (or at once when the
// window asks).
constexpr std::chrono::seconds kNovaTentativaDaMontagem{300};

// The copy as built (copia.ini's [Copia]) and the next attempt at a build.
struct TEstadoMontagem {
  TMomento CriadaEm{};
  std::int32_t Tabelas = 0;
  std::int64_t Linhas = 0;
  TMomento IniAtualizada{};  // last ATUALIZADA written to copia.ini
  TMomento Proxima{};        // earliest next build
  std::string Erro;          // the last build's failure, said once
  // The machinery reads the server ahead while it writes the copy (see
  // TCopiaDeTabelas::Adiantada), and the copy's secondary indexes are built
  // after the load; off only to measure the older way.
  bool Adiantada = true;
  // The new copy is loaded with forced writes off and has them switched on
  // before it goes into service; off only to measure a load with them on.
  bool CargaSemEscritaForcada = true;
};

// What the build needs from the worker. The connections are given as the
// worker holds them, not as they are now: the build closes the copy and
// opens the new one.
struct TAmbienteMontagem {
  TRelogio& Relogio;
  const TIdentidade& Identidade;
  TLigacaoServidor& Servidor;
  TLigacaoCopia& Copia;  // with the private engine
  const std::string& Papel;  // the role the server gave this computer
  const bool& Armada;        // the download runs armed: the machinery names the copy's uploads
  // The sweep's interval, started over by a build; set by the window, no lock.
  const std::atomic<std::int32_t>& ConciliarS;
  TPorteiro* Porteiro;  // paused while the files are swapped; none without the loop
  // What a new copy starts over: the download's position and lists, the
  // sweep, the migration-book watch, the report's timer, the disk texts.
  TEstadoDescida& Descida;
  TEstadoConciliacao& Conciliacao;
  TEstadoLivro& Livro;
  TMomento& ProximoRelato;
  TEstadoFolga& Folga;
  std::function<void(const std::string& aEstado, const std::string& aDetalhe)> Publicar;
  std::function<void(const std::string& aEstado)> InscreverCopia;  // this copy in SYNC_COPIA
  // The server's migration book, in that transaction or the shared read one.
  std::function<std::string(fb::TTransacao* aTransacao)> LivroMigracoes;
  std::function<void(const std::string& aArquivo)> AbrirCopia;
  std::function<void()> FecharCopia;
  std::function<void(const std::string& aEstado)> GravarIni;  // copia.ini's [Copia]
  std::function<void()> GravarAtualizada;
  std::function<bool()> GravarFilaDescida;
  std::function<void(const std::vector<std::string>& aParados)> GuardarContadoresParados;
  std::function<bool()> Interrompido;  // a request of the point of sale cut the cycle
  std::function<bool()> Parando;
};

class TMontagem {
 public:
  // Whether the copy in use must give way to a new one, and why (aMotivo);
  // aSegue: the one in use may go on serving until then. Opens the copy.
  bool PrecisaCopiaNova(const TAmbienteMontagem& aAmbiente, std::string& aMotivo, bool& aSegue);
  // Builds a new copy beside the one in use and swaps it in; raises on
  // failure, with the one in use left serving.
  void MontarCopia(const TAmbienteMontagem& aAmbiente);
  // The table-copy machinery on the open connections.
  TCopiaDeTabelas Maquina(const TAmbienteMontagem& aAmbiente) const;

  // Steps of the build that the tests also run alone.
  // Waits up to aSegundos for the server's write transactions older than
  // aTransacao to end.
  void EsperarEscritasAntigas(const TAmbienteMontagem& aAmbiente, std::int32_t aSegundos,
                              std::int64_t aTransacao);
  // The server's metadata-only backup into aSaida.
  void BaixarEstrutura(const TAmbienteMontagem& aAmbiente, const std::string& aSaida);
  void RestaurarEstrutura(const TAmbienteMontagem& aAmbiente, const std::string& aBackup,
                          const std::string& aBanco);

  // The copy as built and the next attempt: the worker publishes and
  // writes it, the loop keeps the attempts' timer.
  TEstadoMontagem Estado;

 private:
  // A build that does not fit: logged, kept for the status, raised as
  // EDiscoCheio.
  [[noreturn]] void NaoCoube(const TAmbienteMontagem& aAmbiente, std::int64_t aPrecisa,
                             std::int64_t aTinha);
};

// The build was told to stop between two tables (silent: the thread ends).
class EMontagemInterrompida : public EFalha {
 public:
  EMontagemInterrompida() : EFalha("montagem interrompida") {}
};

// The disk of the copy has no room for a new one; the text starts with
// "disco cheio: " and says what the build needed and what it had.
class EDiscoCheio : public EFalha {
 public:
  using EFalha::EFalha;
};

// Room a new copy needs beside the one in use, going by its size and a
// fifth more for what came since; 0 when there is none to go by.
std::int64_t EspacoDaCopiaNova(std::int64_t aBytesEmUso);
// Whether a failure's text (the engine's, gbak's or the system's) names a
// filesystem with no room left.
bool TextoDeDiscoCheio(const std::string& aTexto);
// "disco cheio: a cópia nova precisava de ~N MB em PASTA e havia M MB livres; ..."
std::string TextoDoDiscoCheio(std::int64_t aPrecisa, std::int64_t aTinha, const std::string& aPasta);

// The metadata-only backup of the store server through its service
// manager, to standard output, from the connection's parameter list (one
// name=value per line). Each argument is one element (no shell, no quoting);
// the password goes to standard input and is returned in aSenha.
std::vector<std::string> ArgumentosDoBackup(const std::string& aParametros, std::string& aSenha);
// The restore of aBackup as aDsn on the private engine, as SYSDBA with the
// password on standard input.
std::vector<std::string> ArgumentosDaRestauracao(const std::string& aBackup, const std::string& aDsn);
// The failure text of a restore: gbak's own text, with the advice about a
// killed engine in front when gbak waited on another process.
std::string TextoDaRestauracao(const std::string& aTexto);

// Why the copy in use cannot be set aside now. Armed (or asked to arm): the
// cash register sells in it, which no wait mends. Otherwise Motivo names the
// programs still attached. Nothing when it can.
struct TUsoDaCopia {
  bool Armada = false;
  std::string Motivo;
};

// Puts aNova in the place of aAtual, through aVelha, at most aTentativas
// times aEspera apart (aDormir sleeps; tests pass a counter). False with the
// system's message of the last failure in aErro. aEmUso, when given, is asked
// before each attempt: Linux moves a file that programs still have open, so
// programs attached count as a failed attempt and an armed copy ends the
// swap at once.
bool TrocarArquivos(const std::string& aNova, const std::string& aAtual, const std::string& aVelha,
                    int aTentativas, const std::function<void()>& aDormir, std::string& aErro,
                    const std::function<TUsoDaCopia()>& aEmUso = {});

// How the copy in aArquivo, on the private engine at aPorta, is in use; not
// at all when it does not open (a damaged copy is replaced).
TUsoDaCopia CopiaEmUso(const std::string& aArquivo, int aPorta, const std::string& aPastaPrograma);

}  // namespace corvane
