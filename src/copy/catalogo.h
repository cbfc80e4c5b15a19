#pragma once
// The catalogue: which store tables the copy carries and how each one is
// copied and followed. The constant tables never change; the catalogue in
// force (TabelasCopia) is a copy of one of them, replaced whole when the
// profile changes. Read and replaced by the worker thread only: no lock.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

enum TClasseCopia { ccRegra, ccCadastro, ccSaldo, ccDocumento };

struct TTabelaCopia {
  std::string Nome;
  TClasseCopia Classe = ccRegra;
  std::string Filtro;          // SQL condition on the server's rows; empty = all
  std::string Excluir;         // ",COL,COL," columns not copied
  std::string Mestre;          // detail table: its master
  std::string ColunaMestre;    // detail table: column holding the master's CODIGO
  std::string ColunaCliente;   // ccSaldo: column holding the client's code
  std::string ColunasSintese;  // ccSaldo: "A,B,C" columns that Sintese returns
  std::string Sintese;         // ccSaldo: server SELECT with the "{C}" placeholder
  std::string Registro;        // "" bare change-log name, "#L" name + "#L"
};

// The CAIXA catalogue, in building order; also the base of the RETAGUARDA one.
extern const std::vector<TTabelaCopia> CatalogoBase;
// Rows appended for the RETAGUARDA profile, in order.
extern const std::vector<TTabelaCopia> CatalogoRetaguardaExtra;

// The catalogue in force; the CAIXA one at start.
extern std::vector<TTabelaCopia> TabelasCopia;

// The RETAGUARDA catalogue: the base reworked row by row, then the extra rows.
std::vector<TTabelaCopia> CatalogoDeRetaguarda();
// TabelasCopia := the RETAGUARDA catalogue (true) or a copy of the base.
void AdotarCatalogo(bool aRetaguarda);
// First row of TabelasCopia named aTabela ignoring case; -1 when none.
int32_t IndiceCatalogo(std::string_view aTabela);
// The catalogue row that follows change-log entries under this table name
// (the bare name or the name + "#L", per the row's Registro); -1 when none.
int32_t IndiceDoRegistro(std::string_view aTabela);
// A customer's account tables: receivables, accounts, credits. What a sale
// writes to them raises the customer's debt (the upload warns on limits) and
// the back office copies them whole, without their server-side constraints.
inline constexpr std::array<std::string_view, 3> kTabelasDeConta{"CRECEBER", "PESSOA_CONTA", "CLIENTE_CREDITO"};
bool EhTabelaDeConta(std::string_view aTabela);
// kTabelasDeConta as a SQL list of text literals: "'CRECEBER', ...".
std::string TabelasDeContaEmSql();

// The condition a step uses to count, clear or compare a class's rows in the
// copy: "CODIGO < 0", "CODIGO < 2000000000" or empty.
std::string FiltroDaClasse(TClasseCopia aClasse);

}  // namespace corvane
