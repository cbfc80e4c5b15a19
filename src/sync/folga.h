#pragma once
// How long this computer can go on without the server: what its
// reservations and its disk still hold, against the rate at which it used
// them over its last days.
//
// The rate comes from a small file of the program folder, "folga.ini": one
// line a day with what the day used: the cash sessions this computer opened
// (new lots seen in its CONTAS rows), the size of the copy, and, for a back
// office, the rows of each reservable table in the copy. The copy alone
// cannot tell it: it keeps no finished sales, and its reservations are only
// spent while the server is away.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/relogio.h"

namespace corvane {

// One day of "folga.ini". -1: not measured that day.
struct TAmostraFolga {
  std::string Dia;                              // "AAAA-MM-DD"
  std::int64_t Bytes = -1;                      // size of the copy, last seen that day
  std::int64_t Caixas = 0;                      // cash sessions opened that day
  std::map<std::string, std::int64_t> Linhas;   // rows per reservable table, first seen that day
};

struct TArquivoFolga {
  std::int64_t UltimoLote = 0;           // greatest lot of this computer already counted
  std::vector<TAmostraFolga> Dias;       // oldest first
};

// Below this much free under the copy, a write into it may not fit.
inline constexpr std::int64_t kDiscoQuaseCheio = 16 * 1048576;

// Days kept, and so the window of the rate.
inline constexpr int kDiasDeAmostra = 8;

TArquivoFolga LerArquivoFolga(const std::string& aArquivo);
// Written atomically; keeps the last kDiasDeAmostra days.
void GravarArquivoFolga(const std::string& aArquivo, TArquivoFolga aFolga);

// What a day uses, per day, over the samples (-1: not known yet: the
// samples span less than one whole day).
struct TRitmoFolga {
  double CaixasDia = -1;
  double BytesDia = -1;
  std::map<std::string, double> LinhasDia;
};
// aHoje is today's "AAAA-MM-DD": today's partial counts are left out of the
// per-day figures of the cash sessions.
TRitmoFolga RitmoDasAmostras(const std::vector<TAmostraFolga>& aDias, const std::string& aHoje);

// What is left now.
struct TCodigosLivres {
  std::string Tabela;
  std::string Coisa;        // the word people read ("cadastro de pessoa")
  std::int64_t Livres = 0;
};
struct TFolgaMedida {
  std::int32_t LotesLivres = -1;          // -1: not a cash register (or no lots table)
  std::vector<TCodigosLivres> Codigos;    // empty: not a back office
  std::int64_t DiscoLivre = -1;           // -1: not known
};

struct TFolgaEstimada {
  double Dias = -1;      // -1: no rate measured for anything left
  std::string Texto;     // "sem o servidor: ~3 dias (5 caixas; ...)"
};
TFolgaEstimada EstimarFolga(const TFolgaMedida& aMedida, const TRitmoFolga& aRitmo);

// "~5 h", "~3 dias", "~4 meses", "~2 anos".
std::string DuracaoDaFolga(double aDias);

// "AAAA-MM-DD" of a moment, local time.
std::string DiaDoMomento(TMomento aMomento);

}  // namespace corvane
