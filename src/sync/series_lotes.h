#pragma once
// Getting ready for a time without the server: the fiscal series this
// computer owns, the cash-register lots reserved for it, the blocks of codes
// a back office may use, and the lots whose sales still wait to go up.
#include <atomic>
#include <functional>
#include <string>

#include "support/relogio.h"

namespace corvane {

namespace fb {
class TConexao;
class TTransacao;
}  // namespace fb
class TCopiaDeTabelas;

// The reservations kept for a time without the server (series_lotes.cpp):
// each step's timer and the last text it logged, so a text is logged once.
struct TEstadoReservas {
  TMomento ProximoDono{};
  std::string DonoEstado;     // the ownership text last logged
  TMomento ProximoLote{};
  std::string LoteErro;       // the lot failure last logged
  TMomento ProximaReserva{};
  std::string ReservaErro;    // the reservation failure last logged, or "sem tabela"
  TMomento ProximoPreso{};
  std::string PresoEstado;    // "lot:sales ..." last sent to the server
};

// What the steps need from the worker: its connections as they are (the
// cycle calls the series and lots with both open; the codes and the bound
// register look for themselves).
struct TAmbienteReservas {
  TRelogio& Relogio;
  fb::TConexao* Servidor;
  fb::TTransacao* Leitura;  // the server's shared read transaction
  fb::TConexao* Copia;
  const std::string& NoId;
  const std::string& Computador;
  const std::string& Papel;  // the role the server gave this computer
  bool EmModoLocal;          // the copy is armed
  const std::atomic<bool>& ServidorCaiu;  // a failure then goes to the loop
  std::function<void(fb::TTransacao&)> InscreverNo;  // this computer in SYNC_NO, in that transaction
  std::function<TCopiaDeTabelas()> Maquina;         // the table-copy machinery on the open connections
  std::function<bool()> Parando;
};

// Each step runs at most once a minute (codes: every 30 s); a lost server
// goes to the caller, every other failure is logged once and waits for the
// next turn.
class TReservas {
 public:
  // Takes or lets go of this computer's fiscal series (aArmada: keeps them).
  void AcertarDonoSerie(const TAmbienteReservas& aAmbiente, const std::string& aPapel, bool aArmada);
  // A cash register keeps at least two lots reserved in its copy.
  void ReservarLotes(const TAmbienteReservas& aAmbiente);
  // A back office keeps blocks of codes for the tables it may create rows in.
  void ReservarCodigos(const TAmbienteReservas& aAmbiente);
  // Tells the server which lots still have sales waiting to go up from here.
  void PrenderCaixa(const TAmbienteReservas& aAmbiente);

  // The timers and the last texts logged: the loop reads the timers, and a
  // due step is forced by clearing its timer.
  TEstadoReservas Estado;
};

}  // namespace corvane
