#pragma once
// Files and folders. Paths are UTF-8 strings; folders returned by this module
// end with '/'.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::plataforma {

// Full path of the running executable (/proc/self/exe) and its folder, with
// the trailing '/'.
std::string CaminhoDoExecutavel();
std::string PastaDoExecutavel();

bool ArquivoExiste(const std::string& aCaminho);
bool PastaExiste(const std::string& aCaminho);
// Creates the folder and any missing parent; true when it exists afterwards.
bool CriarPastas(const std::string& aCaminho);
// Size in bytes, or nullopt when the file cannot be inspected.
std::optional<std::int64_t> TamanhoDoArquivo(const std::string& aCaminho);
// Last-write time in nanoseconds since the epoch, or nullopt.
std::optional<std::int64_t> ModificadoEm(const std::string& aCaminho);
bool ApagarArquivo(const std::string& aCaminho);
// Removes a folder and everything under it; true when it is gone.
bool ApagarPasta(const std::string& aCaminho);

// Bytes an unprivileged writer can still use on the filesystem that holds
// aCaminho (a file or folder); nullopt when it cannot be asked.
std::optional<std::int64_t> EspacoLivre(const std::string& aCaminho);
// True for the errors of a filesystem with no room left (ENOSPC, EDQUOT).
bool SemEspaco(int aErrno);

// Whole file; nullopt when it cannot be read or is larger than aLimite bytes.
std::optional<std::string> LerArquivo(const std::string& aCaminho,
                                      std::int64_t aLimite = INT64_MAX);

// Moves aOrigem over aDestino, replacing it, and writes the change through to
// disk (the folder is synced after rename). False with errno kept on failure.
bool MoverSubstituindo(const std::string& aOrigem, const std::string& aDestino);

// Writes aBytes to a temporary file beside aDestino, syncs it and moves it
// over aDestino with MoverSubstituindo. The target is untouched until the
// move. Throws std::system_error on failure (the temporary file is removed).
void GravarArquivoAtomico(const std::string& aDestino, std::string_view aBytes);

// Appends one chunk to a file (created when missing), opening and closing it.
bool AcrescentarAoArquivo(const std::string& aCaminho, std::string_view aBytes);

// A file appended to chunk by chunk and kept open between appends while it
// is still the file found at its path: a stat and a write per chunk instead
// of a stat, an open, a write and a close. A file moved away or deleted by
// anyone is let go and the path opened anew (its folder created when
// missing), so every chunk lands in the file that is at the path.
class TArquivoDeAcrescimo {
 public:
  TArquivoDeAcrescimo() = default;
  ~TArquivoDeAcrescimo() { Soltar(); }
  TArquivoDeAcrescimo(const TArquivoDeAcrescimo&) = delete;
  TArquivoDeAcrescimo& operator=(const TArquivoDeAcrescimo&) = delete;
  // Size of the file now at aCaminho (nullopt when there is none); the
  // same look tells Acrescentar whether the open file is still that one.
  std::optional<std::int64_t> Olhar(const std::string& aCaminho);
  // Appends to the file at aCaminho as Olhar last saw it.
  bool Acrescentar(const std::string& aCaminho, std::string_view aBytes);
  void Soltar();

 private:
  std::string FCaminho;
  int FFd = -1;
  std::uint64_t FDispositivo = 0, FNo = 0;  // of the open file
  bool FMesmo = false;                      // the last look found the open file at FCaminho
};

// Name of the file without folder; folder with the trailing '/'.
std::string NomeDoArquivo(const std::string& aCaminho);
std::string PastaDoArquivo(const std::string& aCaminho);
// Joins a folder and a name, adding '/' when needed.
std::string Juntar(const std::string& aPasta, const std::string& aNome);

// Creates a new empty folder under the system's temporary folder (TMPDIR or
// /tmp), its name starting with aPrefixo; returns it with the trailing '/'.
// Throws std::system_error on failure.
std::string CriarPastaTemporaria(const std::string& aPrefixo);

}  // namespace corvane::plataforma
