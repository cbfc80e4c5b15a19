#include "copy/escrita_forcada.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "copy/diario.h"
#include "fb/erro.h"

namespace corvane {

bool EscritaForcada(fb::TConexao& aConexao) {
  return PrimeiroValor(aConexao, "select MON$FORCED_WRITES from MON$DATABASE") == "1";
}

namespace {

// The monitoring snapshot is per transaction: a fresh statement sees the
// header as it is now.
void ConferirQueLigou(fb::TConexao& aConexao) {
  if (!EscritaForcada(aConexao)) throw std::runtime_error("a escrita forcada da copia nao ligou");
}

}  // namespace

bool LigarEscritaForcada(fb::TConexao& aConexao) {
  if (EscritaForcada(aConexao)) return false;
  fb::DefinirEscritaForcada(aConexao.Parametros(), true);
  ConferirQueLigou(aConexao);
  return true;
}

void LigarEscritaForcadaSozinha(const fb::TParametrosConexao& aParametros) {
  // The engine reopens the file to change the mode, and takes its lock on
  // it again: a write of its cache still under way on the old descriptor
  // keeps the old lock, and the reopened file is refused ("Database already
  // opened with engine instance"), leaving the database without its file.
  // With nothing attached nothing is written meanwhile; a refusal all the
  // same is tried again.
  constexpr int kTentativas = 3;
  for (int tentativa = 1;; ++tentativa) {
    try {
      fb::DefinirEscritaForcada(aParametros, true);
      break;
    } catch (const fb::EFirebird&) {
      if (tentativa == kTentativas) throw;
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }
  fb::TConexao conexao;
  conexao.Conectar(aParametros);
  ConferirQueLigou(conexao);
}

}  // namespace corvane
