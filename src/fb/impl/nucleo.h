#pragma once
// Private machinery of the data-access layer: the only place that includes
// Firebird's headers.
//
// Ownership of Firebird interfaces (Firebird 3 headers, which this layer is
// built against): reference-counted objects (IAttachment, ITransaction,
// IStatement, IResultSet, IBlob, IMessageMetadata, IProvider) are released
// with release(). A successful detach/dropDatabase, commit/rollback, free
// (statement), close (result set, blob) or cancel (blob) already releases the
// object: after one of those succeeds the pointer must be forgotten, never
// released again. When such a call fails, the object is still ours and is
// released. (Firebird 4.0.1+/5 headers add non-releasing variants and rename
// these "deprecated…"; moving to them means releasing after success too.)
// IStatus is disposable: dispose(), never release().
#include <firebird/Interface.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fb/comando.h"
#include "fb/conexao.h"
#include "fb/erro.h"
#include "fb/parametros.h"
#include "fb/transacao.h"

namespace corvane::fb::impl {

Firebird::IMaster* Mestre();
Firebird::IUtil* Util();

// A status object for one call site; disposed with the holder.
class TStatus {
 public:
  TStatus() : FStatus(Mestre()->getStatus()), FWrapper(FStatus) {}
  ~TStatus() { FStatus->dispose(); }
  TStatus(const TStatus&) = delete;
  TStatus& operator=(const TStatus&) = delete;
  Firebird::CheckStatusWrapper* operator&() { return &FWrapper; }
  Firebird::CheckStatusWrapper* Ptr() { return &FWrapper; }
  bool Falhou() const { return (FWrapper.getState() & Firebird::IStatus::STATE_ERRORS) != 0; }

 private:
  Firebird::IStatus* FStatus;
  Firebird::CheckStatusWrapper FWrapper;
};

// Copies codes and texts out of the status at once.
EFirebird ErroDoStatus(Firebird::CheckStatusWrapper* aStatus);

// Releases a reference-counted interface, if any, and forgets it.
template <typename T> void Soltar(T*& aPtr) noexcept {
  if (aPtr) aPtr->release();
  aPtr = nullptr;
}

struct TTransacaoImpl;
struct TComandoImpl;

struct TConexaoImpl {
  Firebird::IAttachment* Anexo = nullptr;
  TParametrosConexao Parametros;
  std::function<void()> AoPerder;
  bool Perdida = false;
  // Live objects bound to this connection (they unregister themselves).
  std::set<TTransacaoImpl*> Transacoes;
  std::set<TComandoImpl*> Comandos;

  // Throws the status as EFirebird after firing the lost-connection
  // notification when it says the server is gone.
  [[noreturn]] void Lancar(Firebird::CheckStatusWrapper* aStatus);
  void Verificar(TStatus& aStatus) {
    if (aStatus.Falhou()) Lancar(aStatus.Ptr());
  }
  Firebird::IAttachment* AnexoAtivo();  // throws when not connected
  void Soltar() noexcept;                // closes everything, detaches or releases
};

struct TTransacaoImpl {
  TTransacao* Objeto;
  TConexaoImpl* Conexao;  // nullptr once the connection object is gone
  TConexao* Dono;
  TOpcoesTransacao Opcoes;
  Firebird::ITransaction* Tra = nullptr;
  TEstadoTransacao Estado = TEstadoTransacao::etInativa;

  Firebird::ITransaction* Garantir();  // starts when inactive
  void FecharCursores() noexcept;       // cursors of statements running in it
  void Abandonar() noexcept;            // rollback or release, without throwing
};

struct TComandoImpl {
  TConexaoImpl* Conexao;  // nullptr once the connection object is gone
  TConexao* Dono;
  TTransacao* Transacao = nullptr;      // the caller's, or nullptr: a transaction per execution
  bool TransacaoDestruida = false;      // the caller's transaction object died before us
  std::unique_ptr<TTransacao> Propria;  // the per-execution transaction
  std::string SqlOriginal;
  bool Traduzir = true;
  std::vector<std::string> Nomes;       // per position (from the translated text)
  std::string SqlFinal;

  Firebird::IStatement* Stmt = nullptr;
  unsigned TipoStmt = 0;
  Firebird::IResultSet* Cursor = nullptr;
  TTransacaoImpl* TraExecucao = nullptr;  // transaction of the open cursor
  bool NaPropria = false;                 // the open cursor runs in Propria
  bool LinhaUnica = false;                // Abrir on a non-select: its one output row awaits Proximo

  std::vector<TValor> Valores;
  std::vector<bool> Definidos;
  Firebird::IMessageMetadata* MetaParametros = nullptr;  // as the statement describes them
  Firebird::IMessageMetadata* MetaEntrada = nullptr;     // what we send
  struct TDescricao {
    unsigned Tipo = 0;
    int SubTipo = 0;
    unsigned Tamanho = 0;
    int Escala = 0;  // Firebird's (zero or negative)
    unsigned Charset = 0;
  };
  std::vector<TDescricao> Parametros;  // read once per preparation
  std::vector<std::uint64_t> AssinaturaEntrada;
  std::vector<unsigned char> BufEntrada;
  std::vector<unsigned> OffEntrada, OffNuloEntrada;

  Firebird::IMessageMetadata* MetaSaida = nullptr;
  std::vector<unsigned char> BufSaida;
  std::vector<unsigned> OffSaida, OffNuloSaida;
  std::vector<TColuna> Colunas;
  std::vector<TValor> Linha;

  void FecharCursor() noexcept;  // closes; commits Propria when the cursor ran in it
  void Liberar() noexcept;       // FecharCursor, free the statement, drop metadata
};

struct Acesso {
  static TConexaoImpl* De(TConexao& c) { return c.F.get(); }
  static TTransacaoImpl* De(TTransacao& t) { return t.F.get(); }
};

}  // namespace corvane::fb::impl
