#pragma once
// Pieces of the build that need no thread: the arguments of the two gbak
// runs, the restore's failure text, and the swap of the database files.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sync/corvane.h"

namespace corvane {

// The build was told to stop between two tables (silent: the thread ends).
class EMontagemInterrompida : public EFalha {
 public:
  EMontagemInterrompida() : EFalha("montagem interrompida") {}
};

// The disk of the copy has no room for a new one; the text starts with
// "disco cheio: " and says what the build needed and what it had.
class EDiscoCheio : public EFalha {
 public:
  using EFalha::EFalha;
};

// Room a new copy needs beside the one in use, going by its size and a
// fifth more for what came since; 0 when there is none to go by.
std::int64_t EspacoDaCopiaNova(std::int64_t aBytesEmUso);
// Whether a failure's text (the engine's, gbak's or the system's) names a
// filesystem with no room left.
bool TextoDeDiscoCheio(const std::string& aTexto);
// "disco cheio: a cópia nova precisava de ~N MB em PASTA e havia M MB livres; ..."
std::string TextoDoDiscoCheio(std::int64_t aPrecisa, std::int64_t aTinha, const std::string& aPasta);

// The metadata-only backup of the store server through its service
// manager, to standard output, from the connection's parameter list (one
// name=value per line). Each argument is one element (no shell, no quoting);
// the password goes to standard input and is returned in aSenha.
std::vector<std::string> ArgumentosDoBackup(const std::string& aParametros, std::string& aSenha);
// The restore of aBackup as aDsn on the private engine, as SYSDBA with the
// password on standard input.
std::vector<std::string> ArgumentosDaRestauracao(const std::string& aBackup, const std::string& aDsn);
// The failure text of a restore: gbak's own text, with the advice about a
// killed engine in front when gbak waited on another process.
std::string TextoDaRestauracao(const std::string& aTexto);

// Why the copy in use cannot be set aside now. Armed (or asked to arm): the
// cash register sells in it, which no wait mends. Otherwise Motivo names the
// programs still attached. Nothing when it can.
struct TUsoDaCopia {
  bool Armada = false;
  std::string Motivo;
};

// Puts aNova in the place of aAtual, through aVelha, at most aTentativas
// times aEspera apart (aDormir sleeps; tests pass a counter). False with the
// system's message of the last failure in aErro. aEmUso, when given, is asked
// before each attempt: Linux moves a file that programs still have open, so
// programs attached count as a failed attempt and an armed copy ends the
// swap at once.
bool TrocarArquivos(const std::string& aNova, const std::string& aAtual, const std::string& aVelha,
                    int aTentativas, const std::function<void()>& aDormir, std::string& aErro,
                    const std::function<TUsoDaCopia()>& aEmUso = {});

// How the copy in aArquivo, on the private engine at aPorta, is in use; not
// at all when it does not open (a damaged copy is replaced).
TUsoDaCopia CopiaEmUso(const std::string& aArquivo, int aPorta, const std::string& aPastaPrograma);

}  // namespace corvane
