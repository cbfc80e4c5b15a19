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

namespace fb {
class TConexao;
}  // namespace fb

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

// The headroom as last measured: the figures, when to measure again, and
// whether the short-headroom warning was logged.
struct TEstadoFolga {
  TMomento Proxima{};
  bool Curta = false;            // under one day, warned once
  std::int32_t LotesLivres = -1;
  std::string CodigosLivres;
  std::int64_t DiscoLivre = -1;
  std::int64_t CrescimentoDia = -1;
  double Dias = -1;
  std::string Texto;
  std::int32_t Esperando = -1;
  TMomento ForaDesde{};
  std::string ContadoresParados;   // kept in copia.ini until the next build
  std::string DiscoCheio;          // the last build that did not fit; cleared by a build
  std::string DiscoDaCopia;        // the disk under the copy is (nearly) full now
  std::string ErroArquivo;         // the failure writing folga.ini last logged
  std::string Erro;                // the failure of the measure last logged
};

// What the measure needs from the worker, by name. The copy is read only
// when its connection is open.
struct TAmbienteFolga {
  TRelogio& Relogio;
  fb::TConexao* Copia;
  const std::string& PastaCopia;
  std::string ArquivoCopia;
  std::string ArquivoFolga;  // "folga.ini" of the program folder
  std::string ArquivoIni;    // copia.ini, where the stopped counters are kept
  const std::string& Computador;
  const std::string& Papel;
  bool EmModoLocal = false;
};

// The headroom without the server, measured by the worker thread alone (no
// lock): at most every 60 s, and the waiting count at each call while
// armed; on the open copy, no server needed.
class TFolga {
 public:
  void Medir(const TAmbienteFolga& aAmbiente);
  // Counters arming left behind: logged, shown and kept in copia.ini until
  // a build.
  void GuardarContadoresParados(const TAmbienteFolga& aAmbiente, const std::vector<std::string>& aParados);
  // Since when the server has not answered: set by the first status
  // without it, cleared once a cycle reached it again.
  void AnotarServidor(bool aSemServidor, bool aServidorOk, TRelogio& aRelogio) {
    if (aSemServidor) {
      if (Estado.ForaDesde == TMomento{}) Estado.ForaDesde = aRelogio.Agora();
    } else if (aServidorOk) {
      Estado.ForaDesde = {};
    }
  }

  TEstadoFolga Estado;
};

}  // namespace corvane
