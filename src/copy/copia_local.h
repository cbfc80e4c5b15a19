#pragma once
// Everything that lives inside the copy for the sake of local mode: the
// journal and state objects, the guard and journal triggers generated from
// the local policy, the questions about the copy's state and journal, and
// the routines that arm, disarm and keep the copy.
//
// Every routine takes the connection to the copy first and runs on the
// worker thread. Unless a routine says it opens its own transaction, each
// statement runs in a transaction of its own (committed at once). Database
// failures raise fb::EFirebird unless a routine says otherwise. The
// synchronizer's connection carries the session variable SYNC_MOTOR, so
// nothing these routines write is journaled or refused.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "copy/politica.h"
#include "support/sql_texto.h"

namespace corvane {

namespace fb {
class TConexao;
class TTransacao;
}  // namespace fb

// A failure of the installation of the journal (the message says which
// statement failed and why).
class ECopiaLocal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A column as the installer sees it.
struct TColuna {
  std::string Nome;
  int16_t Tipo = 0;     // RDB$FIELD_TYPE
  int32_t Tamanho = 0;  // length in characters; 0 when not text
};

// A lot that journaled work still uses.
struct TLoteLocal {
  int32_t Lote = 0;
  int32_t Vendas = 0;  // sales with local codes made in it
};

// Version of the journal format written into SYNC_LOCAL_ESTADO.
inline constexpr int32_t kVersaoDiario = 2;

// ---- small helpers -------------------------------------------------------

// First column of the first row as text, trimmed; empty when there is no row
// (or the value is null).
std::string PrimeiroValor(fb::TConexao& aConexao, std::string_view aSql);
// First column of every row, as text, trimmed, in order.
std::vector<std::string> PrimeirosValores(fb::TConexao& aConexao, std::string_view aSql);
// Stored columns of a table in field order; empty when the table is missing.
std::vector<TColuna> ColunasDaTabela(fb::TConexao& aConexao, std::string_view aTabela);
// Primary-key columns in key order; empty when the table has none.
std::vector<std::string> ChavePrimaria(fb::TConexao& aConexao, std::string_view aTabela);
bool TemColuna(const std::vector<TColuna>& aColunas, std::string_view aNome);
// The CHAVE expression over NEW or OLD ("'*'" for a table without key).
std::string ExpressaoChave(const std::vector<std::string>& aChave, std::string_view aX);
// A CHAVE as a person reads it: the unit separator shown as "/".
std::string ChaveLegivel(std::string_view aChave);

// ---- generated texts (pure) ----------------------------------------------

// The fixed statements of the journal, from the exception to SC$COMMIT.
std::vector<std::string> ComandosFixosDoDiario();
// The five journal indexes, in order.
const std::vector<std::string>& IndicesDoDiario();
std::string GatilhoCommit();
// SC$ + table: the journal trigger of a policy table (CR LF between lines).
std::string GatilhoDiario(const TTabelaLocal& aPolitica, const std::vector<TColuna>& aColunas,
                          const std::vector<std::string>& aChave);
// SG$ + table: the guard trigger of a policy table.
std::string GatilhoGuarda(const TTabelaLocal& aPolitica, const std::vector<TColuna>& aColunas);
// SB$ + table: blocks every write of a table without policy.
std::string BloqueioSemPolitica(std::string_view aTabela);
// SB$ + table: blocks every write of a dlUltimo table without primary key.
std::string BloqueioSemChave(std::string_view aTabela);

// True for a store trigger that local mode never switches on (the copy's
// own generated triggers and the store's load and server-only triggers).
bool GatilhoFicaDesligado(std::string_view aNome);

// ---- installation and state ------------------------------------------------

// The store's active table triggers that local mode switches on and off.
std::vector<std::string> GatilhosDaLoja(fb::TConexao& aConexao);
// Switches off every active table trigger, as the build leaves a copy
// before its journal is installed.
void DesligarGatilhos(fb::TConexao& aConexao);
// Every statement InstalarDiario runs in its first transaction, in order
// (asks the copy which generators and tables exist).
std::vector<std::string> ComandosDoDiario(fb::TConexao& aConexao);
// Installs every journal object (one transaction), then the state row and
// the store's trigger list (a second one). Raises ECopiaLocal
// "preparar o modo local (k de n): message | statement" when statement k
// fails (nothing is left behind), or the database error of the second step.
void InstalarDiario(fb::TConexao& aConexao, const std::vector<std::string>& aGatilhos);

bool TemDiario(fb::TConexao& aConexao);
bool TemIdentidadeCopia(fb::TConexao& aConexao);
// 0 when the row or the column cannot be read.
int32_t VersaoDiario(fb::TConexao& aConexao);
std::string IdentidadeCopia(fb::TConexao& aConexao);
std::string PedidoPor(fb::TConexao& aConexao);
// True when the copy is armed ("L"); aPedido receives the request (trimmed).
bool EstaLocal(fb::TConexao& aConexao, std::string& aPedido);

// ---- journal queries -------------------------------------------------------

int32_t PorSubir(fb::TConexao& aConexao);
int32_t Estacionadas(fb::TConexao& aConexao);
bool TemTransacoes(fb::TConexao& aConexao);
int32_t OutrasConexoes(fb::TConexao& aConexao);

// ---- arming and upkeep -----------------------------------------------------

// What arming did: the in-progress sales removed, and the fiscal counters
// that could not be raised to what the cash register reserved with the
// server ("modelo M | empresa E | serie S"): their next numbers may repeat
// ones the server already handed out.
struct TArmacao {
  int32_t VendasRemovidas = 0;
  std::vector<std::string> ContadoresParados;
};
TArmacao ArmarCopia(fb::TConexao& aConexao, std::string_view aDetalhe,
                    const std::string& aArquivoNumeracao);
// Arms the copy; the result is the number of in-progress sales removed.
int32_t Armar(fb::TConexao& aConexao, std::string_view aDetalhe,
              const std::string& aArquivoNumeracao);
void Desarmar(fb::TConexao& aConexao);
// Switches the recorded store triggers and every SC$, SG$ and SB$ trigger;
// SC$COMMIT is never switched off. One transaction; raises on failure.
void LigarGatilhos(fb::TConexao& aConexao, bool aLigar);
// Removes the sales in progress that came from the server; one transaction.
int32_t LimparVendasAntigas(fb::TConexao& aConexao);
// A fiscal counter of "numeracao.ini": the key's model, company and series,
// and the last number the cash register reserved with the server.
struct TNumeracaoReservada {
  std::string Modelo;
  int32_t Empresa = 0;
  std::string Serie;
  int64_t Ultimo = 0;
};
struct TNumeracaoLida {
  std::vector<TNumeracaoReservada> Contadores;
  // Keys left out because they are damaged (not UTF-8, control characters),
  // made fit for the log.
  std::vector<std::string> Danificadas;
};
// The counters of section "Numeracao": keys not of three parts, with a
// company that is not a 32-bit number or a value that is not a positive
// number are skipped; damaged keys are skipped and named.
TNumeracaoLida LerNumeracao(const std::string& aArquivo);
// Raises the fiscal counters to what "numeracao.ini" says was reserved.
// Never raises: logs. A counter that fails does not hold back the others;
// the result names the counters that may have stayed behind.
std::vector<std::string> AvancarContadores(fb::TConexao& aConexao, const std::string& aArquivo);
// Moves GEN_LOTE_CAIXA to just below the first reserved lot above it.
// Never raises: logs.
void AcertarLoteCaixa(fb::TConexao& aConexao);
// Replaces the reserved lots by aPrimeiro..aUltimo; the lot generator only
// moves forward. One transaction; raises on failure.
void GuardarLotes(fb::TConexao& aConexao, int64_t aUltimo, int64_t aPrimeiro);
// -1 when the copy has no SYNC_LOCAL_LOTE; otherwise the reserved lots above
// the generator.
int32_t LotesLivres(fb::TConexao& aConexao);
// The next lot is not reserved but a later one is.
bool LoteForaDaReserva(fb::TConexao& aConexao);
// Creates the missing journal indexes; true when all five exist afterwards.
// Logs; never raises for a failed creation.
bool CriarIndicesDiario(fb::TConexao& aConexao);
// Applies a manager's resolution ("F" force, anything else discard).
bool ResolverTransacao(fb::TConexao& aConexao, std::string_view aUuid,
                       std::string_view aResolucao);
// The lots that journaled work uses, ascending.
std::vector<TLoteLocal> LotesEmUso(fb::TConexao& aConexao);
bool TemReservaLocal(fb::TConexao& aConexao);
// Codes still free in this computer's reserved blocks of a table.
int64_t CodigosLivres(fb::TConexao& aConexao, std::string_view aTabela);
// Records a reserved block; inside aTransacao when it is active, otherwise in
// a transaction of its own, committed. Raises on failure.
void GuardarReserva(fb::TConexao& aConexao, std::string_view aTabela, int64_t aFim,
                    int64_t aInicio, fb::TTransacao* aTransacao = nullptr);

}  // namespace corvane
