#pragma once
// The demo store: a store database that behaves like a real one, for tests,
// benchmarks and the demo. Every routine takes a connection attached to the
// store database (normally as SYSDBA) and raises fb::EFirebird (or
// std::runtime_error for a misuse) on failure. Not thread-safe: one thread
// per connection, as the data layer requires.
//
// What a created store holds:
// - every table of both catalogues and of both local policies, with their
//   primary keys (CONTADOR_FISCAL has three key columns, USU_EMPRESA and
//   PEMISSOES two, IBPT and XMLPRODUTO none, CFOP/UF/... text keys), a
//   computed column (PRODUTO.LUCRO), a view (VW_VENDAS_DIA), foreign keys,
//   and tables outside every catalogue (LOG_ACESSO, ETIQUETA_FILA);
// - the synchronization objects (SYNC_LOG, SYNC_NO, SYNC_COPIA, SYNC_SUBIDA,
//   SYNC_SUBIDA_MAPA, SYNC_PENDENCIA, SYNC_SERIE_DONO, SYNC_RESERVA,
//   SYNC_RESERVA_TRAVA, SYNC_CAIXA_LOCAL, SYNC_TERMINAL, SCHEMA_MIGRACAO,
//   CONEXAO_LOJA), their generators and GEN_LOTE_CAIXA;
// - the store exceptions EX_SERIE_INDISPONIVEL, EX_SERIE_OBRIGATORIA,
//   EX_CAIXA_PRESO, EX_DOCUMENTO_TOMADO and the store triggers that raise them;
// - the change-log triggers "SL$<table>" on every catalogued table.
#include <cstdint>
#include <string>
#include <vector>

#include "fb/conexao.h"

namespace corvane::loja {

// How much data a store gets. Rows in all: about 450 for EscalaPequena,
// about 1,800,000 for EscalaGrande.
struct TEscalaLoja {
  int Produtos = 60;
  int Pessoas = 25;        // people; every tenth is a supplier, the rest customers
  int Vendas = 40;         // sales, with 1 to 5 items and 1 or 2 payments each
  int Lotes = 4;           // cash-register lots the sales spread over
  int EmAndamento = 3;     // the last sales stay in progress ('X') in the open lot
  int Dias = 30;           // the sales spread over this many days before DataBase
  int FotoCada = 10;       // every n-th product has a photo (PRODUTO.FOTO)
  int FatiaVendas = 50000; // sales per load transaction
};
TEscalaLoja EscalaPequena();
TEscalaLoja EscalaGrande();
// "pequena" or "grande"; anything else throws std::invalid_argument.
TEscalaLoja EscalaPorNome(const std::string& aNome);

struct TOpcoesLoja {
  TEscalaLoja Escala = EscalaPequena();
  std::uint64_t Semente = 1;          // same seed and date, same data
  std::string DataBase = "2026-01-01";  // "today" of the data (YYYY-MM-DD)
  bool ComDados = true;               // false: schema, fixed rows and triggers only
};

struct TResumoLoja {
  std::int64_t Linhas = 0;  // rows in all user tables after the load
  double SegundosEsquema = 0;
  double SegundosCarga = 0;
  double SegundosGatilhos = 0;
};

// Creates the whole store in the (empty) database aConexao is attached to:
// CriarEsquema, CarregarDados, CriarGatilhos, then counts the rows. The load
// runs before the triggers exist, so it writes nothing to SYNC_LOG.
TResumoLoja CriarLoja(fb::TConexao& aConexao, const TOpcoesLoja& aOpcoes = {});

// The steps of CriarLoja, for callers that need them apart.
void CriarEsquema(fb::TConexao& aConexao);
void CarregarDados(fb::TConexao& aConexao, const TOpcoesLoja& aOpcoes);
void CriarGatilhos(fb::TConexao& aConexao);

// Rows of every user table (views excluded).
std::int64_t ContarLinhas(fb::TConexao& aConexao);

// Tables that carry a change-log trigger: both catalogues, in catalogue order.
const std::vector<std::string>& TabelasRegistradas();

// A balance table: logged under its bare name with the customer's code as
// key, and under its name + "#L" with the row's key.
struct TTabelaSaldo {
  std::string Tabela;
  std::string ColunaCliente;
};
const std::vector<TTabelaSaldo>& TabelasDeSaldo();

// The text of the change-log trigger of a table, given its key columns (in
// key order; empty for a table without primary key) and, for a balance
// table, its customer column.
std::string SqlGatilhoRegistro(const std::string& aTabela, const std::vector<std::string>& aChave,
                               const std::string& aColunaCliente = {});

// Key text as SYNC_LOG.CHAVE writes it: the values joined by the character 31.
std::string JuntarChave(const std::vector<std::string>& aValores);

// Primary-key columns of a table, in key order (empty when it has none).
std::vector<std::string> ChavePrimaria(fb::TConexao& aConexao, const std::string& aTabela);

// A computer of the store in VENDAS_TERMINAIS.
struct TTerminal {
  std::string Nome;            // computer name (the key Corvane reads by)
  std::string Papel = "C";     // PAPEL_SEM_SERVIDOR: "C", "Q" or blank
  std::string Serie = "3";     // NFC-e series; empty = none
  std::string SerieNfe;        // SERIE_NFE_SEM_SERVIDOR; empty = none
  int Empresa = 1;
};
// Inserts or updates the terminal's row (matching NOME) and makes sure its
// NFC-e series has a CONTADOR_FISCAL row. Commits.
void RegistrarTerminal(fb::TConexao& aConexao, const TTerminal& aTerminal);

// A store computer's program folder pointed at the store: its Banco.ini with
// the store's connection and, when given, the private engine's port.
void EscreverBancoIni(const std::string& aPasta, const fb::TParametrosConexao& aLoja,
                      int aPortaMotor = 0);

// Runs an isql-style script: comments are dropped, "SET TERM" lines change
// the terminator; all statements run in one transaction, committed at the
// end (nothing stays of a script that fails). Throws the
// first failure with the statement's first 200 characters in the message.
void ExecutarScript(fb::TConexao& aConexao, const std::string& aScript);
// The statements of a script, as ExecutarScript would run them.
std::vector<std::string> DividirScript(const std::string& aScript);

// The first column of a query's first row, in a transaction of its own: 0
// when there is no row or the value is null. For checks and counts.
std::int64_t Numero(fb::TConexao& aConexao, const std::string& aSql);
double Real(fb::TConexao& aConexao, const std::string& aSql);

}  // namespace corvane::loja
