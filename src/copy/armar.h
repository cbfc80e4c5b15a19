#pragma once
// Arming, disarming and upkeep of a copy whose journal is installed: the
// store's triggers switched, the fiscal counters and the lot generator moved
// past what the server handed out, the reserved lots and code blocks, the
// journal indexes, and a manager's resolution of a parked transaction.
//
// Every routine takes the connection to the copy first and runs on the
// worker thread. Each statement runs in a transaction of its own (committed
// at once) unless a routine says it opens one. Database failures raise
// fb::EFirebird unless a routine says otherwise.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

namespace fb {
class TConexao;
class TTransacao;
}  // namespace fb

// A lot that journaled work still uses.
struct TLoteLocal {
  int32_t Lote = 0;
  int32_t Vendas = 0;  // sales with local codes made in it
};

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
