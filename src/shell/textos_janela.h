#pragma once
// What the main window shows for a status: pure functions, so the texts can
// be checked without a display.
#include <cstdint>
#include <string>

#include "support/relogio.h"
#include "sync/corvane.h"

namespace corvane {

struct TTextosJanela {
  std::string Estado;       // lblEstado
  std::string Detalhe;      // lblDetalhe
  std::string DicaDetalhe;  // hint of lblDetalhe; empty: no hint
  std::string Copia;        // lblCopia
  std::string Atualizada;   // lblAtualizada
  std::string Erro;         // lblErro
  std::string Bandeja;      // hint of the tray icon
};

// "caixa", "consulta" or "a conferir".
std::string PalavraDoPapel(const std::string& aPapel);
// Whole KB below 1 048 576 bytes, else MB with one decimal ("12,3 MB").
std::string TamanhoDaCopia(std::int64_t aBytes);
// "%d s" below 120 s, "%d min" below 7200 s, otherwise "%d h".
std::string Idade(std::int64_t aSegundos);
TTextosJanela TextosDaJanela(const TEstadoCopia& aEstado, TMomento aAgora);

// How long the computer can go on without the server, and what puts that
// at risk.
struct TTextosFolga {
  std::string Linha;    // lblFolga
  bool Curta = false;   // lblFolga in the warning colour
  std::string Aviso;    // lblAviso
};
TTextosFolga TextosDaFolga(const TEstadoCopia& aEstado, TMomento aAgora);

}  // namespace corvane
