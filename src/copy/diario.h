#pragma once
// The journal of the copy: its installation, and the questions about the
// copy's state and journal.
//
// Every routine takes the connection to the copy first and runs on the
// worker thread. Each statement runs in a transaction of its own (committed
// at once) unless a routine says otherwise. Database failures raise
// fb::EFirebird unless a routine says otherwise. The synchronizer's
// connection carries the session variable SYNC_MOTOR, so nothing these
// routines write is journaled or refused.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

namespace fb {
class TConexao;
}  // namespace fb

// A failure of the installation of the journal (the message says which
// statement failed and why).
class ECopiaLocal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Version of the journal format written into SYNC_LOCAL_ESTADO.
inline constexpr int32_t kVersaoDiario = 2;

// First column of the first row as text, trimmed; empty when there is no row
// (or the value is null).
std::string PrimeiroValor(fb::TConexao& aConexao, std::string_view aSql);
// First column of every row, as text, trimmed, in order.
std::vector<std::string> PrimeirosValores(fb::TConexao& aConexao, std::string_view aSql);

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

}  // namespace corvane
