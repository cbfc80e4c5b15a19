#pragma once
// Reporting to the server and housekeeping: this computer in SYNC_NO, its
// copy in SYNC_COPIA, the pruning of SYNC_COPIA and SYNC_LOG, the pulse row
// of the armed copy and the watch over the server's migration book.
#include <cstdint>
#include <functional>
#include <string>

#include "support/relogio.h"

namespace corvane {

namespace fb {
class TConexao;
class TTransacao;
}  // namespace fb
struct TLigacaoServidor;

// The watch on the server's migration book while the copy is armed.
struct TEstadoLivro {
  std::string Armada;  // the book when the copy was armed
  TMomento MudouEm{};
  bool Diferente = false;
  bool IniValor = false;
  bool IniGravado = false;
};

// The copy's report (SYNC_COPIA) and pulse to the server, the migration-book
// watch and the pruning timer. All of it is the worker thread's alone.
struct TEstadoRelato {
  TMomento Proximo{};
  std::string Erro;  // the cycle's last failure, sent with the report
  bool PulsoPronto = false;
  std::string ErroPulso;  // the last pulse's failure, said once
  TEstadoLivro Livro;
  TMomento ProximaPoda{};
};

// What the report sends besides this computer's names: the published state
// word and size, and the figures of the build, the download and the sweep
// as they are now.
struct TRetratoDaCopia {
  std::string Estado;
  std::int64_t Bytes = 0;
  TMomento CriadaEm{};
  TMomento AtualizadaEm{};
  std::int64_t LogAplicado = 0;
  std::int32_t AtrasoS = 0;
  std::int32_t Tabelas = 0;
  std::int64_t Linhas = 0;
  TMomento ConciliadaEm{};
  std::int32_t Divergencias = 0;
};

// What the steps need from the worker, built for each call.
struct TAmbienteRelato {
  TRelogio& Relogio;
  TLigacaoServidor& Servidor;  // its connection open for every step but the pulse and the book
  fb::TConexao* Copia;         // the pulse's; null while the copy is closed
  const std::string& NoId;
  const std::string& Computador;
  const std::string& Versao;
  const std::string& Papel;      // the role the server gave this computer
  std::string ArquivoIni;         // copia.ini
  std::uint64_t EmDiaTick;       // tick when the copy was last in step with the server
  // The book's timer, shared with the download (a logged SCHEMA_MIGRACAO
  // clears it) and the build.
  TMomento& ProximoLivro;
  std::function<TRetratoDaCopia()> Retrato;
  // The book changed: the copy's dictionary and the upload built on it go.
  std::function<void()> EsquecerDicionario;
};

class TRelato {
 public:
  // This computer in SYNC_NO, inside the caller's server transaction.
  void InscreverNo(const TAmbienteRelato& aAmbiente, fb::TTransacao& aTransacao);
  // The copy in SYNC_COPIA with a state word and no figures yet (a build).
  void InscreverCopia(const TAmbienteRelato& aAmbiente, const std::string& aEstado);
  void RetirarCopia(const TAmbienteRelato& aAmbiente);
  // The full row of the copy in SYNC_COPIA; the next one 30 s later.
  void Relatar(const TAmbienteRelato& aAmbiente);
  // Old copies and the log every copy has applied; failures wait 10 minutes.
  void Podar(const TAmbienteRelato& aAmbiente);
  // The pulse row in the copy (aEmDia: with the moment it was in step);
  // raises only when the copy's connection is closed or gone.
  void Pulsar(const TAmbienteRelato& aAmbiente, bool aEmDia);
  // The book's "count/hash", or "sem livro"; in aTransacao, or in the shared
  // read transaction, which it then ends.
  std::string LivroMigracoes(const TAmbienteRelato& aAmbiente, fb::TTransacao* aTransacao = nullptr);
  // At most every 30 s: follows a changed book and keeps ESQUEMA_DIFERENTE.
  void ConferirLivro(const TAmbienteRelato& aAmbiente);
  // The copy's connection closed: the pulse table is looked for again.
  void CopiaFechada() { Estado.PulsoPronto = false; }

  // The loop reads the timers and sets the error; the build resets the
  // book's watch and forces the next report by clearing its timer.
  TEstadoRelato Estado;
};

}  // namespace corvane
