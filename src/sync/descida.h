#pragma once
// The download of the server's changes: reads SYNC_LOG from the position
// reached and, for every logged (table, key), reads the row again from the
// server and writes it into the copy (or deletes it there).
//
// TDescida is built by the worker for one pass (or for the reconciliation's
// extra pass) on the state its runner keeps (TEstadoDescida)
// and the open connections (TAmbienteDescida); it owns nothing. Only the
// worker thread uses it. Failures raise (fb::EFirebird, EFalha); what a
// failure leaves behind is said at each operation.
//
// Armed mode (the point of sale writes into the copy): the row rules that
// protect journaled rows and match twins are given by a TRegrasArmadas; the
// default one lets every key through the normal rules.
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fb/valor.h"
#include "support/relogio.h"
#include "sync/descida_regras.h"

namespace corvane {

namespace fb {
class TConexao;
class TTransacao;
class TComando;
class TValor;
}  // namespace fb
class TCopiaDeTabelas;
class TEscritaEmLote;
struct TColuna;

// The download's position and lists, kept between passes by whoever runs
// them (the worker, a test, a bench); a pass works on them in place.
struct TEstadoDescida {
  std::int64_t Baixo = 0;        // every log ID up to it applied or skipped
  std::int64_t MaiorVisto = 0;   // highest log ID read
  std::map<std::int64_t, TMomento> Vistos;  // IDs read above Baixo, with MOMENTO
  std::int64_t BaixoGravado = -1;  // the position in copia.ini
  std::int32_t Atraso = 0;         // seconds behind the server
  TMomento AtualizadaEm{};         // end of the last complete pass
  std::vector<TItemRegistro> Refazer;  // retry list (queue file on disk)
  std::string Gravada;                 // queue file's text as last written/read
  std::map<std::string, std::int32_t> Falhas;  // armed: failures per key
  bool Presa = false;              // armed: waiting for a row the cash register holds
  bool EmDia = false;              // armed: the last pass reached the end in time
  std::uint64_t EmDiaTick = 0;     // tick at which that pass began reading
  std::vector<std::int32_t> Fotos;  // product codes whose photo is to be checked
  TMomento ProximoEsquema{};        // set to 0 when SCHEMA_MIGRACAO was logged
};

// The armed rules (the local-mode download): hooks the pass calls in armed
// mode only. The defaults keep the contract with nothing journaled: every
// key goes through the normal rules.
class TRegrasArmadas {
 public:
  virtual ~TRegrasArmadas() = default;
  enum TDesfecho { adSegue, adFeita };
  // One log entry read (ID, TABELA, CHAVE, OPERACAO, record version).
  virtual void RegistroLido(std::int64_t aId, const std::string& aTabela, const TChave& aChave,
                            const std::string& aOperacao, std::int64_t aVersao) {}
  // After the reads, inside the read transaction.
  virtual void ConferirGemeasApagadas() {}
  // Before the batches.
  virtual void PrepararLotes(const std::vector<TItemRegistro>& aItens) {}
  // Before the normal rules of a key: adFeita when the rule applied the key
  // itself or put it back into the retry list.
  virtual TDesfecho AntesDaChave(std::int32_t aIndice, const TChave& aChave) { return adSegue; }
  // After a balance synthesis of a client.
  virtual void DepoisDoSaldo(std::int32_t aIndice, std::int32_t aCliente) {}
  // The server row found: write it into the copy within aNaCopia. The
  // default writes it as the normal mode does (through aGravarNormal).
  virtual void MesclarLinha(std::int32_t aIndice, const TChave& aChave,
                            const std::vector<fb::TValor>& aLinha, fb::TTransacao& aNaCopia,
                            const std::function<void()>& aGravarNormal) {
    aGravarNormal();
  }
  // The key has journaled changes not uploaded yet.
  virtual bool PendenteNaCopia(std::int32_t aIndice, const TChave& aChave) { return false; }
  // Whether a table's keys may go in batches while armed (beyond the
  // general rules): the default refuses tables with a local policy row.
  virtual bool AceitaLote(std::int32_t aIndice);
  // Whether a balance table's clients may go in groups while armed; then
  // ClientesLivres gives the clients of a group the rules let through (the
  // others they put back into the retry list) and DepoisDosSaldos follows
  // their synthesis.
  virtual bool AceitaGrupo(std::int32_t aIndice) { return false; }
  virtual std::vector<std::int32_t> ClientesLivres(std::int32_t aIndice,
                                                   const std::vector<std::int32_t>& aClientes) {
    return aClientes;
  }
  virtual void DepoisDosSaldos(std::int32_t aIndice, const std::vector<std::int32_t>& aClientes) {
    for (auto c : aClientes) DepoisDoSaldo(aIndice, c);
  }
};

struct TComandosDaDescida;

// The download's prepared statements (and the copy transaction they are
// bound to), kept by the worker from one unarmed pass to the next: preparing
// the statements of a table costs more than a pass of a few keys. Bound to
// the connections and the read transaction of the pass that made them; the
// worker drops it before it closes or changes any of them, and whenever the
// copy's schema may change.
class TPreparadosDaDescida {
 public:
  TPreparadosDaDescida();
  ~TPreparadosDaDescida();
  TPreparadosDaDescida(const TPreparadosDaDescida&) = delete;
  TPreparadosDaDescida& operator=(const TPreparadosDaDescida&) = delete;

 private:
  friend class TDescida;
  std::unique_ptr<fb::TTransacao> FNaCopia;
  std::map<std::int32_t, std::unique_ptr<TComandosDaDescida>> FComandos;
  std::unique_ptr<fb::TComando> FMarcar;    // savepoint before a batch or group
  std::unique_ptr<fb::TComando> FDesfazer;  // back to it
};

// What the pass is given besides the fields.
struct TAmbienteDescida {
  fb::TConexao& Servidor;
  fb::TTransacao& Leitura;   // read-committed, read-only, on Servidor
  fb::TConexao& Copia;
  TCopiaDeTabelas& Tabelas;  // built on the same connections
  std::string PastaCopia;    // with trailing '/'
  bool Armada = false;
  TRegrasArmadas* Armadas = nullptr;  // armed mode; nullptr: the defaults
  std::function<bool()> Parando{};      // the thread is asked to end
  std::function<bool()> ServidorCaiu{}; // the server connection reported itself lost
  std::function<void()> GravarPosicao{};     // GravarIni("OK")
  std::function<void()> GravarAtualizada{};  // ATUALIZADA_EM, at most once a minute
  std::function<void(const std::string&)> PublicarEmDia{};  // "em dia" with the detail
  TPreparadosDaDescida* Preparados = nullptr;  // kept statements; nullptr: the pass's own
  // Armed: how long a pass may apply keys; what is left goes to the retry list.
  std::uint64_t TetoArmadaMs = 5000;
  // Outside armed mode, log rows read per pass.
  std::int64_t LinhasPorLeitura = kLinhasPorLeituraLivre;
  // The pass's time bounds and the copy's "updated at" read this clock.
  TRelogio* Relogio = &RelogioDoSistema();
};

// The server's rows of a group's keys, read ahead of their writing.
struct TLidoDoGrupo {
  std::vector<std::vector<fb::TValor>> Linhas;
  std::set<std::int64_t> Achadas;
};

class TDescida {
 public:
  TDescida(TEstadoDescida& aEstado, TAmbienteDescida aAmbiente);
  ~TDescida();
  TDescida(const TDescida&) = delete;
  TDescida& operator=(const TDescida&) = delete;

  // One pass. Outside armed mode a failure while applying keeps the failed
  // key and those after it in the retry list (and the queue file) before it
  // goes to the caller, so the position never passes a key left unapplied.
  void AplicarDescida();

  // The copy's row(s) for one key made equal to the server's.
  void AplicarChave(std::int32_t aIndice, const TChave& aChave);
  // The rows of up to 200 integer keys of one plain table, in one copy
  // transaction.
  void AplicarLote(std::int32_t aIndice, const std::vector<std::int64_t>& aChaves);
  bool AceitaLote(std::int32_t aIndice);
  // Outside armed mode, the keys the batches leave that have one integer key
  // column (products, documents, masters with their children) and the
  // clients of balance tables go in groups too (armed, only the balance
  // clients the armed rules let through): the same rows as key by key,
  // read in one query per table and written in one copy transaction, so that
  // a long log is caught up in round trips per group rather than per key.
  // Nobody else writes into an unarmed copy, so a group's transaction holds
  // no cash register back.
  bool AceitaGrupo(std::int32_t aIndice);
  void AplicarGrupo(std::int32_t aIndice, const std::vector<std::int64_t>& aChaves);
  // A balance table's group: the balances of several clients synthesized
  // again in one copy transaction.
  void AplicarSaldos(std::int32_t aIndice, const std::vector<std::int64_t>& aChaves);

  // Log entries of the last pass, for tests and benches.
  std::size_t Aplicadas() const { return FAplicadas; }
  std::size_t LidasNoPasso() const { return FLidas; }
  std::size_t EmGrupo() const { return FEmGrupo; }
  std::size_t EmLote() const { return FEmLote; }
  // The last pass read a full batch of the log: more is waiting there.
  bool LoteCheio() const { return FLoteCheio; }

 private:
  void DescerEmLote(const std::vector<TItemRegistro>& aItens, std::vector<bool>& aFeitas,
                    std::uint64_t aT0, bool& aSemTempo);
  // A batch or group applied; false when it failed and was logged (its keys
  // go one by one). Raises when the server connection was lost.
  bool AplicouAsChaves(const TLoteChaves& aLote, const std::function<void()>& aAplicar);
  // The batches or groups in turn; aAplicado for each one applied. Outside
  // armed mode a plain table's next group is read from the server while the
  // copy writes the current one.
  void AplicarLotes(const std::vector<TLoteChaves>& aLotes, std::uint64_t aT0, bool& aSemTempo,
                    const std::function<void(const TLoteChaves&)>& aAplicado);
  bool LeituraAntecipada(std::int32_t aIndice);
  // The statements and column lists a group's read needs, made here on the
  // worker's thread so that the read can run on another.
  void PrepararLeitura(std::int32_t aIndice);
  // The two halves of AplicarGrupo: the read (server only, its transaction
  // committed) and the writing (copy only).
  TLidoDoGrupo LerGrupo(std::int32_t aIndice, const std::vector<std::int64_t>& aChaves);
  void GravarGrupo(std::int32_t aIndice, const std::vector<std::int64_t>& aChaves, TLidoDoGrupo aLido);
  // A group that fails is logged and its keys go one by one.
  void DescerEmGrupo(const std::vector<TItemRegistro>& aItens, std::vector<bool>& aFeitas, std::uint64_t aT0,
                     bool& aSemTempo);
  void Recarregar(std::int32_t aIndice);
  void Devolver(const std::vector<TItemRegistro>& aItens, std::size_t aDe);
  void DevolverUm(const TItemRegistro& aItem);
  bool GravarFila();
  TRegrasArmadas& Regras();
  // The armed pass's turn to apply keys is over (what is left goes to the
  // retry list).
  bool SemTempo(std::uint64_t aT0) const;

  // Statements of one table, prepared once per pass (or kept from an
  // earlier pass).
  using TComandosDaTabela = TComandosDaDescida;
  TComandosDaTabela& Comandos(std::int32_t aIndice);
  // The same, with what the one-by-one keys of the table need worked out
  // (columns, key, condition, children), at the table's first key.
  TComandosDaTabela& ComandosDaChave(std::int32_t aIndice);
  // The writer of a table's rows (update or insert by its key), bound to
  // the copy transaction.
  TEscritaEmLote& EscritaDaTabela(std::int32_t aIndice, const std::vector<TColuna>& aColunas,
                                  const std::vector<std::string>& aChaves);
  void FotoNaFila(std::int32_t aCodigo);
  fb::TTransacao& NaCopia();
  // Outside armed mode, the batches and groups of aPasso write into one copy
  // transaction, each from a savepoint: a failed one is undone alone, the
  // others are committed every kChavesPorTransacao keys and at the end.
  // Anything that leaves aPasso rolls back what was not committed.
  void NumaTransacao(const std::function<void()>& aPasso);
  void MarcarGrupo();
  void DesfazerGrupo() noexcept;
  void GrupoGravado(std::size_t aChaves);

  TEstadoDescida& E;
  TAmbienteDescida A;
  TRegrasArmadas FPadrao;
  // One copy transaction object, committed per key (or batch), and the
  // statements bound to it: a pass of thousands of keys prepares each
  // statement once. The worker's kept ones, or the pass's own.
  std::unique_ptr<TPreparadosDaDescida> FProprios;
  TPreparadosDaDescida* FPreparados = nullptr;
  // The codes already in E.Fotos, so that queueing one is not a scan of
  // the list; built at first use, again after a reload refilled the list.
  std::set<std::int32_t> FFotosNaFila;
  bool FFotosLidas = false;
  std::size_t FFotosTamanho = 0;  // E.Fotos's size when the set was last in step
  // The entries of E.Refazer, and its size when the set was last in step.
  std::set<std::pair<std::int32_t, std::string>> FDevolvidas;
  std::size_t FDevolvidasTamanho = 0;
  std::size_t FAplicadas = 0;
  std::size_t FLidas = 0;
  std::size_t FEmGrupo = 0;
  std::size_t FEmLote = 0;
  bool FLoteCheio = false;
  // NumaTransacao's state: on; keys written and not committed; a savepoint
  // taken for the batch at hand; the open work lost (the pass must fail).
  bool FJuntar = false;
  std::size_t FChavesAbertas = 0;
  bool FMarcado = false;
  bool FAbertaPerdida = false;
};

// Writes the retry list to the queue file of the copy folder when its text
// changed (deleted when the list is empty). False, with the AVISO "fila da
// descida no disco", when it could not be written. For the build, which
// empties the list.
bool GravarFilaDescida(const std::string& aPastaCopia, const std::vector<TItemRegistro>& aFila,
                       std::string& aGravada);
// Reads the queue file back into aFila (appending), sets aGravada to what
// was read; logs "fila da descida" with the number of entries; AVISO "fila
// da descida no disco" when the file cannot be read.
void LerFilaDescida(const std::string& aPastaCopia, std::vector<TItemRegistro>& aFila,
                    std::string& aGravada);

// Queues every product with a photo on the server (the build, the reload of
// PRODUTO): empties aFotos first; logs "fotos a conferir" when any.
void FilaDeFotos(fb::TConexao& aServidor, fb::TTransacao& aLeitura, TCopiaDeTabelas& aTabelas,
                 std::vector<std::int32_t>& aFotos);


}  // namespace corvane
