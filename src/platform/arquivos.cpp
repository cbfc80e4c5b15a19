/*
 * Wraps POSIX calls and std::filesystem, reporting failure through false, nullopt or an empty
 * string, and through std::system_error in GravarArquivoAtomico and CriarPastaTemporaria. An
 * atomic write goes to a temporary file, is synced and closed, and then passes to
 * MoverSubstituindo for the rename and the folder sync. TArquivoDeAcrescimo works as a pair of
 * calls: Olhar compares the file at the path with the open descriptor, and the next Acrescentar
 * reuses or reopens it on that answer. Errors travel in errno, so the order of cleanup calls
 * matters.
 */
#include "platform/arquivos.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace corvane::plataforma {

namespace {

// Closes a descriptor at the end of its scope, keeping errno untouched so a
// failure reported by the caller still carries the original cause.
class TDescritor {
 public:
  explicit TDescritor(int aFd) : FFd(aFd) {}
  ~TDescritor() { Fechar(); }
  TDescritor(const TDescritor&) = delete;
  TDescritor& operator=(const TDescritor&) = delete;
  int Fd() const { return FFd; }
  // Closes now; false (errno set) when close reports a failure.
  bool Fechar() {
    // A negative value stands for a failed open as well as for an earlier Fechar, so the
    // destructor can follow an explicit close without closing twice.
    if (FFd < 0) return true;
    const int lFd = FFd;
    // Cleared before the call because Linux releases the number even when close reports an error;
    // a second close could hit a descriptor opened meanwhile by another thread.
    FFd = -1;
    const int lErroAntes = errno;
    if (::close(lFd) != 0) return false;
    errno = lErroAntes;
    return true;
  }
 private:
  int FFd;
};

bool EscreverTudo(int aFd, std::string_view aBytes) {
  const char* lP = aBytes.data();
  std::size_t lFalta = aBytes.size();
  // write may accept fewer bytes than asked. With 10 bytes and a first write of 4, the pointer
  // moves 4 on and 6 remain. Empty input succeeds without any write.
  while (lFalta > 0) {
    const ssize_t lN = ::write(aFd, lP, lFalta);
    if (lN < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    lP += lN;
    lFalta -= static_cast<std::size_t>(lN);
  }
  return true;
}

// Folder to open for the sync after a rename: "a/b" gives "a", "b" gives "." and "/b" gives "/",
// where a plain cut would leave an empty path that open refuses.
std::string PastaParaSync(const std::string& aCaminho) {
  const auto lBarra = aCaminho.rfind('/');
  if (lBarra == std::string::npos) return ".";
  if (lBarra == 0) return "/";
  return aCaminho.substr(0, lBarra);
}

}  // namespace

std::string CaminhoDoExecutavel() {
  std::error_code lErro;
  const auto lCaminho = std::filesystem::read_symlink("/proc/self/exe", lErro);
  if (lErro) return {};
  return lCaminho.string();
}

std::string PastaDoExecutavel() {
  const std::string lExe = CaminhoDoExecutavel();
  if (lExe.empty()) return {};
  return PastaDoArquivo(lExe);
}

bool ArquivoExiste(const std::string& aCaminho) {
  struct stat lSt {};
  // stat follows symbolic links, so a link to a regular file counts, while folders and devices do
  // not.
  return ::stat(aCaminho.c_str(), &lSt) == 0 && S_ISREG(lSt.st_mode);
}

bool PastaExiste(const std::string& aCaminho) {
  struct stat lSt {};
  return ::stat(aCaminho.c_str(), &lSt) == 0 && S_ISDIR(lSt.st_mode);
}

bool CriarPastas(const std::string& aCaminho) {
  if (aCaminho.empty()) return false;
  std::error_code lErro;
  std::filesystem::create_directories(aCaminho, lErro);
  // Looking at the path decides the result, because create_directories also returns false when the
  // folder was already there. A regular file with that name gives false.
  return PastaExiste(aCaminho);
}

std::optional<std::int64_t> TamanhoDoArquivo(const std::string& aCaminho) {
  struct stat lSt {};
  if (::stat(aCaminho.c_str(), &lSt) != 0) return std::nullopt;
  return static_cast<std::int64_t>(lSt.st_size);
}

std::optional<std::int64_t> ModificadoEm(const std::string& aCaminho) {
  struct stat lSt {};
  if (::stat(aCaminho.c_str(), &lSt) != 0) return std::nullopt;
  // The seconds are widened to 64 bits before multiplying; 5 s and 7 ns give 5000000007.
  return static_cast<std::int64_t>(lSt.st_mtim.tv_sec) * 1'000'000'000LL +
         lSt.st_mtim.tv_nsec;
}

bool ApagarArquivo(const std::string& aCaminho) {
  return ::unlink(aCaminho.c_str()) == 0;
}

bool ApagarPasta(const std::string& aCaminho) {
  std::error_code lErro;
  std::filesystem::remove_all(aCaminho, lErro);
  struct stat lSt {};
  // lstat also sees a dangling link left at the path. Only ENOENT counts as gone, so a path that
  // cannot be inspected gives false and one that never existed gives true.
  return ::lstat(aCaminho.c_str(), &lSt) != 0 && errno == ENOENT;
}

std::optional<std::string> LerArquivo(const std::string& aCaminho, std::int64_t aLimite) {
  TDescritor lFd(::open(aCaminho.c_str(), O_RDONLY | O_CLOEXEC));
  if (lFd.Fd() < 0) return std::nullopt;
  struct stat lSt {};
  // Asking the descriptor instead of the path ties the checked kind and size to the very file that
  // is read below.
  if (::fstat(lFd.Fd(), &lSt) != 0 || !S_ISREG(lSt.st_mode)) return std::nullopt;
  if (lSt.st_size > aLimite) return std::nullopt;
  std::string lDados;
  // The size is only a hint for the allocation; the loop reads until read returns 0, so files that
  // report size 0, as many under /proc do, still come back whole.
  lDados.reserve(static_cast<std::size_t>(lSt.st_size));
  char lBloco[65536];
  for (;;) {
    const ssize_t lN = ::read(lFd.Fd(), lBloco, sizeof lBloco);
    if (lN < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (lN == 0) break;
    lDados.append(lBloco, static_cast<std::size_t>(lN));
    // The file may grow while it is read; the limit still holds.
    if (static_cast<std::int64_t>(lDados.size()) > aLimite) return std::nullopt;
  }
  return lDados;
}

bool MoverSubstituindo(const std::string& aOrigem, const std::string& aDestino) {
  // rename swaps the name in one step but works only within one filesystem; across two it fails
  // with EXDEV and the target stays as it was.
  if (::rename(aOrigem.c_str(), aDestino.c_str()) != 0) return false;
  // The rename reaches the disk only when the folder holding the new name is
  // synced; without it a power cut can bring the old file back.
  TDescritor lPasta(::open(PastaParaSync(aDestino).c_str(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // From here on the target is already replaced, so false means that the sync could not be
  // confirmed, not that the old file is still there.
  if (lPasta.Fd() < 0) return false;
  while (::fsync(lPasta.Fd()) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

void GravarArquivoAtomico(const std::string& aDestino, std::string_view aBytes) {
  // Staying in the target's folder keeps the rename inside one filesystem, and the process id
  // keeps two processes from sharing a temporary file.
  const std::string lTemporario =
      aDestino + "." + std::to_string(::getpid()) + ".gravando";
  auto lFalhar = [&](const char* aOnde) {
    // Copied first because unlink may overwrite errno.
    const int lErro = errno;
    ::unlink(lTemporario.c_str());
    throw std::system_error(lErro, std::generic_category(), aOnde + (": " + aDestino));
  };
  {
    TDescritor lFd(::open(lTemporario.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (lFd.Fd() < 0) {
      const int lErro = errno;
      throw std::system_error(lErro, std::generic_category(),
                              "criar arquivo temporario: " + lTemporario);
    }
    if (!EscreverTudo(lFd.Fd(), aBytes)) lFalhar("gravar");
    // The data must be on disk before the rename; otherwise a power cut could leave the target's
    // name on a file with missing contents.
    while (::fsync(lFd.Fd()) != 0) {
      if (errno != EINTR) lFalhar("sincronizar");
    }
    // Closed by hand because the destructor would discard an error reported by close.
    if (!lFd.Fechar()) lFalhar("fechar");
  }
  if (!MoverSubstituindo(lTemporario, aDestino)) {
    // When only the folder sync failed the temporary name is already gone
    // and unlink finds nothing; the error still reaches the caller.
    lFalhar("mover");
  }
}

bool AcrescentarAoArquivo(const std::string& aCaminho, std::string_view aBytes) {
  TDescritor lFd(::open(aCaminho.c_str(),
                        O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (lFd.Fd() < 0) return false;
  if (!EscreverTudo(lFd.Fd(), aBytes)) return false;
  return lFd.Fechar();
}

std::optional<std::int64_t> TArquivoDeAcrescimo::Olhar(const std::string& aCaminho) {
  struct stat lSt {};
  if (::stat(aCaminho.c_str(), &lSt) != 0) {
    FMesmo = false;
    return std::nullopt;
  }
  // Device and inode together identify a file. After a rotation the path may lead to a new inode
  // while FFd still holds the old one, and then FMesmo becomes false.
  FMesmo = FFd >= 0 && aCaminho == FCaminho && static_cast<std::uint64_t>(lSt.st_dev) == FDispositivo &&
           static_cast<std::uint64_t>(lSt.st_ino) == FNo;
  return static_cast<std::int64_t>(lSt.st_size);
}

bool TArquivoDeAcrescimo::Acrescentar(const std::string& aCaminho, std::string_view aBytes) {
  // Without a fresh Olhar for this path FMesmo is false, so the call still works but pays for a
  // new open.
  if (!FMesmo || aCaminho != FCaminho) {
    Soltar();
    int lFd = ::open(aCaminho.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // The folder is created only after ENOENT, so the usual case costs one open. A bare file name
    // gives an empty folder, which CriarPastas refuses.
    if (lFd < 0 && errno == ENOENT && CriarPastas(PastaDoArquivo(aCaminho)))
      lFd = ::open(aCaminho.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (lFd < 0) return false;
    struct stat lSt {};
    if (::fstat(lFd, &lSt) != 0) {
      ::close(lFd);
      return false;
    }
    FFd = lFd;
    FCaminho = aCaminho;
    FDispositivo = static_cast<std::uint64_t>(lSt.st_dev);
    FNo = static_cast<std::uint64_t>(lSt.st_ino);
  }
  FMesmo = false;  // the next chunk looks again
  if (EscreverTudo(FFd, aBytes)) return true;
  // Part of the chunk may already be in the file; dropping the descriptor makes the next call open
  // the path again.
  Soltar();
  return false;
}

void TArquivoDeAcrescimo::Soltar() {
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
  FMesmo = false;
}

std::string NomeDoArquivo(const std::string& aCaminho) {
  const auto lBarra = aCaminho.rfind('/');
  if (lBarra == std::string::npos) return aCaminho;
  return aCaminho.substr(lBarra + 1);
}

std::string PastaDoArquivo(const std::string& aCaminho) {
  const auto lBarra = aCaminho.rfind('/');
  if (lBarra == std::string::npos) return {};
  return aCaminho.substr(0, lBarra + 1);
}

std::string Juntar(const std::string& aPasta, const std::string& aNome) {
  if (aPasta.empty()) return aNome;
  if (aPasta.back() == '/') return aPasta + aNome;
  return aPasta + "/" + aNome;
}

std::string CriarPastaTemporaria(const std::string& aPrefixo) {
  const char* lBase = std::getenv("TMPDIR");
  // mkdtemp replaces the six X in place, so lModelo must be writable and afterwards holds the real
  // name. An empty TMPDIR counts as unset.
  std::string lModelo = Juntar((lBase && *lBase) ? lBase : "/tmp", aPrefixo + "XXXXXX");
  if (::mkdtemp(lModelo.data()) == nullptr) {
    const int lErro = errno;
    throw std::system_error(lErro, std::generic_category(), "criar pasta temporaria: " + lModelo);
  }
  return lModelo + "/";
}

std::optional<std::int64_t> EspacoLivre(const std::string& aCaminho) {
  struct statvfs v {};
  if (::statvfs(aCaminho.c_str(), &v) != 0) return std::nullopt;
  return static_cast<std::int64_t>(v.f_bavail) * static_cast<std::int64_t>(v.f_frsize);
}

bool SemEspaco(int aErrno) { return aErrno == ENOSPC || aErrno == EDQUOT; }

}  // namespace corvane::plataforma
