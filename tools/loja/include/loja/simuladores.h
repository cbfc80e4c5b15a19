#pragma once
// Simulators of the two programs around Corvane that write its tables: the
// point of sale (works in the copy while the server is away) and the
// manager's program (resolves pendencies on the server).
//
// TPdv works on a connection to a copy (a database with SYNC_LOCAL_ESTADO,
// SYNC_LOCAL_LOTE and SYNC_LOCAL_RESERVA) in the copy mode, or on the store
// server itself in the server mode (the point of sale with the server up).
// Every method runs in a transaction of its own, committed before it
// returns; failures (a guard trigger's refusal, a store exception) raise
// fb::EFirebird with the engine's message and leave nothing written.
// The connections are the caller's; one thread per object.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fb/conexao.h"

namespace corvane::loja {

// The first code of a copy's range n (1 to 29) and its last.
std::int64_t InicioDaFaixaLocal(int aFaixa);
std::int64_t FimDaFaixaLocal(int aFaixa);

enum class TModoPdv {
  mpCopia,     // codes from the tables' local ranges
  mpServidor,  // codes the server gives (below 2,000,000,000)
};

struct TItemVenda {
  std::int64_t Produto = 1;
  double Quantidade = 1;
};

// One payment of a sale. A crediario payment (FORMA_PAGAMENTO 5) also
// writes the customer's receivable (CRECEBER) for its value.
struct TPagamentoVenda {
  int Forma = 1;
  double Fracao = 0;  // share of the sale's total; 0: what the earlier payments left
};

struct TPedidoVenda {
  std::vector<TItemVenda> Itens{{1, 1}};
  int Forma = 1;                 // FORMA_PAGAMENTO of the single payment when Pagamentos is empty
  std::vector<TPagamentoVenda> Pagamentos;  // empty: one payment of Forma for the whole total
  std::int64_t Cliente = 1;      // PESSOA
  std::optional<std::int64_t> Lote;  // default: the lot of this computer's open cash session
  std::string Situacao = "F";    // 'F' finished, 'X' in progress
};

struct TVendaFeita {
  std::int64_t Venda = 0;                // VENDAS_MASTER.CODIGO
  std::vector<std::int64_t> Itens;       // VENDAS_DETALHE.CODIGO
  std::vector<std::int64_t> Pagamentos;  // VENDAS_FPG.CODIGO
  std::int64_t Receber = 0;              // CRECEBER.CODIGO of the first crediario payment, 0 when none
  std::optional<std::int64_t> Lote;
  double Total = 0;
};

// The sale of a busy day, number aN of a series: five items of different
// products (of the demo store's first 50), two payments (cash and card, or
// cash and crediario, with a receivable, on every aCrediarioCada-th sale)
// for one of the store's first nine customers. Same aN, same sale.
TPedidoVenda VendaTipica(std::int64_t aN, int aCrediarioCada = 4);

class TPdv {
 public:
  TPdv(fb::TConexao& aConexao, std::string aComputador, TModoPdv aModo = TModoPdv::mpCopia,
       std::string aPrograma = "pdv_simulador");

  // Local mode, in the copy: PEDIDO 'L' with PEDIDO_EM and PEDIDO_POR (the
  // program's name), then wait until the synchronizer has armed the copy
  // (ESTADO 'L'). EsperarLocal gives false when the limit passes first.
  void PedirLocal();
  bool EsperarLocal(std::chrono::milliseconds aLimite,
                    std::chrono::milliseconds aIntervalo = std::chrono::milliseconds(200));
  // Gives the copy back: PEDIDO 'E'.
  void Devolver();
  // ESTADO and PEDIDO of the copy (trimmed; empty when null).
  std::pair<std::string, std::string> EstadoDaCopia();

  // Marks this connection as a read-only session (USER_SESSION
  // SYNC_CONSULTA): the copy's guards then refuse every write of it.
  void MarcarConsulta();

  // Cash sessions (CONTAS): opening takes the next lot of GEN_LOTE_CAIXA and
  // writes only the columns the copy lets change; closing sets SITUACAO 'F'
  // and VALOR_FECHAMENTO (the total of the lot's finished sales).
  std::int64_t AbrirCaixa(std::int64_t aConta, std::int64_t aUsuario = 2);
  void FecharCaixa(std::int64_t aConta);
  // The lot of this computer's open cash session, if any.
  std::optional<std::int64_t> LoteAberto();

  // A sale: VENDAS_MASTER, its items, its payments, the stock moves
  // (PRODUTO.QTD_ATUAL only) and, for each crediario payment, a CRECEBER
  // row; all in one transaction.
  TVendaFeita Vender(const TPedidoVenda& aPedido = {});

  // Takes the next code of a table from this computer's reserved blocks
  // (SYNC_LOCAL_RESERVA.PROXIMO advances); nullopt when none is left.
  std::optional<std::int64_t> TomarCodigo(const std::string& aTabela);
  // A brand (MARCA) with a reserved code, as the back office registers one.
  std::int64_t CadastrarMarca(const std::string& aDescricao);

  // The code a new row of the table gets in this mode.
  std::int64_t ProximoCodigo(const std::string& aTabela, int aFaixa, const std::string& aGerador = {});

 private:
  fb::TConexao& FConexao;
  std::string FComputador;
  TModoPdv FModo;
  std::string FPrograma;
};

// Fiscal numbers reserved on the server and the file the point of sale
// leaves in the copy folder for Corvane.
struct TNumeracao {
  std::string Modelo = "65";
  int Empresa = 1;
  std::string Serie;
  std::int64_t Ultimo = 0;  // the last number reserved with the server
};
// On the server: advances CONTADOR_FISCAL of (empresa, modelo, serie) by
// aQuantos (the row is created at 0 when missing) and gives the last
// number reserved. The session is marked with USER_SESSION COMPUTADOR.
TNumeracao ReservarNumeracao(fb::TConexao& aServidor, const std::string& aComputador, const std::string& aModelo,
                             int aEmpresa, const std::string& aSerie, int aQuantos);
// The NFC-e series and company of a terminal (VENDAS_TERMINAIS); throws
// std::runtime_error when the terminal has none.
std::pair<int, std::string> SerieDoTerminal(fb::TConexao& aServidor, const std::string& aComputador);
// Writes "numeracao.ini" into aPastaCopia: section "Numeracao", one key
// "modelo|empresa|serie" per entry with the last number as its value
// (entries already in the file are kept). Returns the file's path.
std::string GravarNumeracao(const std::string& aPastaCopia, const std::vector<TNumeracao>& aNumeros);

// A pendency as the manager sees it.
struct TPendencia {
  std::int64_t Codigo = 0;
  std::string Computador, Tipo, Referencia, Detalhe, Uuid, Copia;
  std::string CriadaEm;  // "YYYY-MM-DD HH:MM:SS.ffff"
};

// The manager's program, on the server.
class TGerente {
 public:
  TGerente(fb::TConexao& aServidor, std::string aNome = "gerente_simulador");
  // The open pendencies (SITUACAO 'A'), oldest first.
  std::vector<TPendencia> Listar();
  // Resolves an open pendency: SITUACAO 'R', RESOLUCAO 'F' (force) or 'D'
  // (discard), RESOLVIDA_EM, RESOLVIDA_POR. False when no open pendency has
  // that code.
  bool Resolver(std::int64_t aCodigo, bool aForcar);

 private:
  fb::TConexao& FServidor;
  std::string FNome;
};

}  // namespace corvane::loja
