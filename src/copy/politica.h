#pragma once
// The local policy: what the point of sale may write into each table of the
// copy while the server is away, how the journal records it and how the
// upload carries it; the ranges of local codes; the reservable tables.
// The constant tables never change; the policy in force (TabelasLocais) is a
// copy of one of them, replaced whole by AdotarPolitica. Read and replaced by
// the worker thread only: no lock.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

namespace fb {
class TConexao;
class TTransacao;
}  // namespace fb

enum TDestinoLocal { dlSobe, dlSoma, dlMaximo, dlToma, dlDerivada, dlSoLocal, dlUltimo };
enum TChaveServidor { csNenhuma, csNumerador, csGerador };

struct TTabelaLocal {
  std::string Nome;
  TDestinoLocal Destino = dlSobe;
  int32_t Faixa = 0;  // range of local codes, 1..29; 0 = none
  TChaveServidor ChaveServidor = csNenhuma;
  std::string Gerador;      // sequence numbering the table (same name on both sides)
  std::string Colunas;      // ",C," the only columns that may change (dlSoma/dlMaximo/dlToma)
  std::string Referencias;  // ",COL=TABLE," columns holding codes of other tables
  std::string Textos;       // ",C," text columns that may hold codes
  std::string Confere;      // ",C," (dlToma) columns compared at upload
  std::string Filhos;       // ",TABLE.COL," detail tables hanging from this one
  std::string Soma;         // ",C," (dlUltimo) columns journaled as deltas
  std::string Grupos;       // "|A,B|C,D|" (dlUltimo) columns going up as one unit
  bool ProibeApagar = false;  // (dlUltimo) no delete in the copy
};

struct TReservavel {
  std::string Tabela;
  std::string Campo;
  std::string Gerador;  // empty: the block is placed after the greatest code
  int32_t Bloco = 0;
  int32_t Minimo = 0;
  std::string Coisa;
};

// Code space of a table.
inline constexpr int64_t kPrimeiroCodigoLocal = 2000000000;
inline constexpr int64_t kTamanhoFaixa = 5000000;
inline constexpr int64_t kUltimoCodigoLocal = 2144999999;  // end of range 29
inline constexpr int32_t kFaixas = 29;

extern const std::vector<TTabelaLocal> PoliticaCaixa;
extern const std::vector<TTabelaLocal> PoliticaRetaguarda;
extern const std::vector<TReservavel> Reservaveis;

// The policy in force and its profile; CAIXA at start.
extern std::vector<TTabelaLocal> TabelasLocais;
extern bool PerfilRetaguarda;

// True when the role letter, trimmed, is "Q" in any case.
bool PapelDeRetaguarda(std::string_view aPapel);
// "RETAGUARDA" or "CAIXA".
std::string NomeDoPerfil(bool aRetaguarda);
void AdotarPolitica(bool aRetaguarda);
bool EmPerfilRetaguarda();
// First row of TabelasLocais named aTabela ignoring case; -1 when none.
int32_t IndicePolitica(std::string_view aTabela);
// First row of Reservaveis with these table and column (trimmed, any case); -1.
int32_t IndiceReservavel(std::string_view aTabela, std::string_view aCampo);
int64_t InicioDaFaixa(int32_t aFaixa);
int64_t FimDaFaixa(int32_t aFaixa);
// True exactly for codes of the local ranges (2,000,000,000 .. end of range 29).
bool CodigoLocal(int64_t aCodigo);
// The policy row whose range holds a local code; -1 when none.
int32_t PoliticaDoCodigo(int64_t aCodigo);
// True when "," + aNome + "," occurs in aLista, both upper-cased.
bool NaLista(std::string_view aLista, std::string_view aNome);
// Whether the journal keeps the column's before value as text (aTipo is the
// Firebird field type code, aTamanho the length in characters).
bool ColunaGuardavel(std::string_view aColuna, int16_t aTipo, int32_t aTamanho);
// The table that a ",COL=TABLE," list names for a column; empty when unlisted.
std::string TabelaReferida(std::string_view aReferencias, std::string_view aColuna);
// The query of the greatest code that also stands above every reserved block.
std::string SqlDoMaiorComReserva(std::string_view aTabela, std::string_view aCampo);
// Greatest code of a column on the server (inside aTransacao when given),
// above every reserved block for reservable tables; 0 when there is none.
// Raises database errors to the caller.
int64_t MaiorCodigoNoServidor(fb::TConexao& aConexao, fb::TTransacao* aTransacao,
                              std::string_view aTabela, std::string_view aCampo);
// The query of the greatest code of a table without reserved blocks.
std::string SqlDoMaior(std::string_view aTabela, std::string_view aCampo);

}  // namespace corvane
