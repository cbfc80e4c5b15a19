#pragma once
// The ledger ("razão") of what this computer did alone: every transaction
// its armed copy journaled, what it holds and every change of its state, kept
// in the program folder, apart from the copy, so it outlives a rebuild of
// the copy, a crash and a damaged copy.
//
// Files: PASTA/Razao/AAAA-MM.txt, one per month of the records' own time,
// UTF-8, append-only, one record per line:
//
//   EM EVENTO UUID [NOME=VALOR ...] #SOMA
//
//   EM      when the change was seen, local time, "AAAA-MM-DDTHH:NN:SS.ZZZ"
//   EVENTO  feita        the transaction was seen in the journal (waiting);
//                        copia= the copy's identity, tx= its number there,
//                        inicio= fim= its first write and commit (copy's
//                        clock), itens= what it holds, TABELA:CHAVE,...
//           estacionada  parked; motivo=
//           forcada      the manager ordered it up; por= em=
//           subiu        on the server; mapa= TABELA:LOCAL>SERVIDOR,... the
//                        codes the server gave, or "?" when they could not be
//                        read then (a later "mapa" record gives them)
//           mapa         the server codes of an earlier "subiu"; mapa=
//           descartada   the manager discarded it; por= em= motivo=
//   SOMA    FNV-1a 32 of the line up to the blank before '#', 8 hex digits
//
// Fields are separated by one blank. In UUID, names and values every byte
// that is '%', a blank, '=', ',', ':', '>', '#', a control character or DEL
// is written as '%' and two upper-case hex digits, so a line splits in one
// way only. A line that does not end with a newline (torn by a crash), or
// whose sum or shape is wrong, is damaged: it is named and skipped, and the
// next record starts on a line of its own.
//
// Threads: a file is written by the worker of its folder only; readers
// (corvane --vendas) may read it at any time and skip a tail being written.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/relogio.h"

namespace corvane {

inline constexpr const char* kPastaRazao = "Razao";
// Months kept when the folder does not say otherwise.
inline constexpr int kMesesDoRazao = 24;

struct TRegistroRazao {
  TMomento Em{};
  std::string Evento;
  std::string Uuid;
  std::vector<std::pair<std::string, std::string>> Campos;  // in order

  // The value of a field; empty when absent.
  std::string Campo(std::string_view aNome) const;
};

// A row the server gave a code to: the table, the code in the copy and the
// code on the server.
struct TCodigoMapeado {
  std::string Tabela;
  std::int64_t Local = 0;
  std::int64_t Servidor = 0;
  bool operator==(const TCodigoMapeado&) const = default;
};

// A row of a transaction: table and key as the journal keeps them.
struct TItemRazao {
  std::string Tabela;
  std::string Chave;
  bool operator==(const TItemRazao&) const = default;
};

std::string EscaparRazao(std::string_view aTexto);
// nullopt when an escape is malformed.
std::optional<std::string> DesescaparRazao(std::string_view aTexto);

std::string ItensDoRazao(const std::vector<TItemRazao>& aItens);
std::optional<std::vector<TItemRazao>> LerItensDoRazao(std::string_view aValor);
std::string MapaDoRazao(const std::vector<TCodigoMapeado>& aMapa);
// nullopt when malformed; "?" is not a map (ask MapaDesconhecido).
std::optional<std::vector<TCodigoMapeado>> LerMapaDoRazao(std::string_view aValor);
inline constexpr const char* kMapaDesconhecido = "?";

// "AAAA-MM-DDTHH:NN:SS.ZZZ", local time.
std::string MomentoDoRazao(TMomento aMomento);
std::optional<TMomento> LerMomentoDoRazao(std::string_view aTexto);

// The line of a record, without the newline.
std::string LinhaDoRazao(const TRegistroRazao& aRegistro);
// nullopt when the line is damaged.
std::optional<TRegistroRazao> LerLinhaDoRazao(std::string_view aLinha);

// The folder of the ledger of a program folder (ending with '/').
std::string PastaDoRazao(const std::string& aPastaPrograma);
// "AAAA-MM.txt" of the month of aMomento.
std::string ArquivoDoMes(TMomento aMomento);

// Appends the records, each to the file of its month, and flushes each file
// touched to the disk (fsync, and the folder's when a file is new). A file
// whose last line is torn gets a newline first. Raises std::runtime_error
// with the file and the system's message on failure.
void AnotarNoRazao(const std::string& aPastaPrograma, const std::vector<TRegistroRazao>& aRegistros);

struct TLeituraRazao {
  std::vector<TRegistroRazao> Registros;  // in the order of the files, then the lines
  std::vector<std::string> Danos;         // "Razao/2026-12.txt, linha 7: ..." one per damaged line
};
// Every month file, oldest first. A missing folder is an empty ledger.
TLeituraRazao LerRazao(const std::string& aPastaPrograma);

enum class TSituacaoRazao { srEsperando, srEstacionada, srNoServidor, srDescartada };

// A transaction as its records tell it.
struct TTransacaoRazao {
  std::string Uuid;
  std::string Copia;
  std::int64_t Tx = 0;
  std::string Inicio, Fim;  // as recorded (copy's clock)
  TMomento VistaEm{};       // first record
  std::vector<TItemRazao> Itens;
  TSituacaoRazao Situacao = TSituacaoRazao::srEsperando;
  bool Forcada = false;
  std::string Motivo;                               // parked or discarded
  std::string Por, DecididaEm;                      // the manager's decision
  std::optional<std::vector<TCodigoMapeado>> Mapa;  // nullopt: not known
  TMomento MudouEm{};                               // last record
  bool Final() const {
    return Situacao == TSituacaoRazao::srNoServidor || Situacao == TSituacaoRazao::srDescartada;
  }
};

// The transactions in the order they were first seen. A record of a UUID
// never seen as "feita" still makes an entry (its origin was pruned).
std::vector<TTransacaoRazao> ResumirRazao(const std::vector<TRegistroRazao>& aRegistros);

// Removes the month files older than aMeses months before aAgora's month,
// except a file that holds a transaction not yet settled. Gives the names
// removed.
std::vector<std::string> PodarRazao(const std::string& aPastaPrograma, TMomento aAgora, int aMeses);

}  // namespace corvane
