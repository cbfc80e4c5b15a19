/*
 * Unpacks a ZIP held in memory into a folder, working in two passes over the entries. ExtrairZip
 * first reads and checks the names, so a refused name stops the job before the disk is touched.
 * The second pass creates folder entries through CriarPastasSob and writes files through
 * ExtrairEntrada, which itself calls CriarPastasSob for the folders in a file's name.
 * CriarPastasSob does not look for ".." and so depends on the first pass having run.
 */
#include "platform/zip.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include "platform/arquivos.h"

namespace corvane::plataforma {

namespace {

// The archive is only read, so it is discarded, which closes it without writing anything back.
struct TFechaZip {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct TFechaEntrada {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

std::string TextoErroZip(zip_error_t* aErro) {
  const char* lTexto = zip_error_strerror(aErro);
  return lTexto ? lTexto : "erro desconhecido";
}

// Entry names are relative paths with '/' separators; anything that could
// point outside the target folder is refused.
bool NomeSeguro(const std::string& aNome) {
  if (aNome.empty() || aNome.front() == '/' || aNome.front() == '\\') return false;
  if (aNome.find('\0') != std::string::npos) return false;
  std::size_t lInicio = 0;
  // Compares whole parts, with both slashes as separators: "a/../b" and "a\..\b" are refused,
  // while "a..b" passes. The last part ends at size(), which puts lInicio past it and ends the
  // loop.
  while (lInicio <= aNome.size()) {
    std::size_t lFim = aNome.find_first_of("/\\", lInicio);
    if (lFim == std::string::npos) lFim = aNome.size();
    if (aNome.compare(lInicio, lFim - lInicio, "..") == 0) return false;
    lInicio = lFim + 1;
  }
  return true;
}

// Creates every folder of the relative path under aBase, refusing to pass
// through anything that is not a real folder (a planted link, say).
bool CriarPastasSob(const std::string& aBase, const std::string& aRelativo, std::string& aErro) {
  std::string lCaminho = aBase;
  std::size_t lInicio = 0;
  while (lInicio < aRelativo.size()) {
    std::size_t lFim = aRelativo.find('/', lInicio);
    if (lFim == std::string::npos) lFim = aRelativo.size();
    const std::string lParte = aRelativo.substr(lInicio, lFim - lInicio);
    lInicio = lFim + 1;
    // "a//b/./c" creates a, a/b and a/b/c.
    if (lParte.empty() || lParte == ".") continue;
    lCaminho = Juntar(lCaminho, lParte);
    // EEXIST is expected when an earlier entry made the folder. The lstat below then decides, and
    // because it does not follow links, a link to a folder fails S_ISDIR.
    if (::mkdir(lCaminho.c_str(), 0755) != 0 && errno != EEXIST) {
      aErro = "nao foi possivel criar a pasta " + lCaminho + ": " + std::strerror(errno);
      return false;
    }
    struct stat lSt {};
    if (::lstat(lCaminho.c_str(), &lSt) != 0 || !S_ISDIR(lSt.st_mode)) {
      aErro = "o caminho " + lCaminho + " existe e nao e uma pasta";
      return false;
    }
  }
  return true;
}

bool ExtrairEntrada(zip_t* aZip, zip_uint64_t aIndice, const std::string& aPasta,
                    const std::string& aNome, std::string& aErro) {
  // An archive may hold "bin/x" with no entry for "bin/", so the file's own name has to be enough
  // to create its folders.
  const auto lBarra = aNome.rfind('/');
  if (lBarra != std::string::npos && !CriarPastasSob(aPasta, aNome.substr(0, lBarra), aErro)) {
    return false;
  }
  mode_t lModo = 0644;
  zip_uint8_t lSistema = 0;
  zip_uint32_t lAtributos = 0;
  // Unix entries keep their mode in the high 16 bits. Mode 0750 there has execute bits in common
  // with 0111 and gives 0755; 0640 has none and stays 0644.
  if (zip_file_get_external_attributes(aZip, aIndice, 0, &lSistema, &lAtributos) == 0 &&
      lSistema == ZIP_OPSYS_UNIX && ((lAtributos >> 16) & 0111) != 0) {
    lModo = 0755;  // the engine's programs must stay runnable
  }
  std::unique_ptr<zip_file_t, TFechaEntrada> lEntrada(zip_fopen_index(aZip, aIndice, 0));
  if (!lEntrada) {
    aErro = "nao foi possivel abrir " + aNome + " no zip: " + TextoErroZip(zip_get_error(aZip));
    return false;
  }
  const std::string lDestino = Juntar(aPasta, aNome);
  // O_NOFOLLOW covers the last part of the path, which CriarPastasSob does not check: a link with
  // the file's name makes the open fail instead of being written through.
  const int lFd = ::open(lDestino.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                         lModo);
  if (lFd < 0) {
    aErro = "nao foi possivel criar " + lDestino + ": " + std::strerror(errno);
    return false;
  }
  struct TFecha {
    int Fd;
    ~TFecha() {
      if (Fd >= 0) ::close(Fd);
    }
  } lFecha{lFd};
  std::vector<char> lBloco(1 << 16);
  for (;;) {
    // libzip checks the CRC when it reaches the end of the entry, so an error can come after all
    // the data was written.
    const zip_int64_t n = zip_fread(lEntrada.get(), lBloco.data(), lBloco.size());
    if (n < 0) {
      aErro = "nao foi possivel ler " + aNome + " no zip: " +
              TextoErroZip(zip_file_get_error(lEntrada.get()));
      ::unlink(lDestino.c_str());  // no half or damaged file is left to run
      return false;
    }
    if (n == 0) break;
    const char* p = lBloco.data();
    std::size_t lFalta = static_cast<std::size_t>(n);
    while (lFalta > 0) {
      // One write may take less than asked: with 65536 bytes pending and 40000 taken, the next
      // round sends the other 25536.
      const ssize_t w = ::write(lFd, p, lFalta);
      if (w < 0) {
        if (errno == EINTR) continue;
        aErro = "nao foi possivel gravar " + lDestino + ": " + std::strerror(errno);
        ::unlink(lDestino.c_str());
        return false;
      }
      p += w;
      lFalta -= static_cast<std::size_t>(w);
    }
  }
  // An existing file keeps its old mode through O_CREAT; set it explicitly.
  if (::fchmod(lFd, lModo) != 0 || ::close(lFd) != 0) {
    lFecha.Fd = -1;
    aErro = "nao foi possivel gravar " + lDestino + ": " + std::strerror(errno);
    return false;
  }
  // The descriptor is already closed here; -1 keeps lFecha from closing the same number again.
  lFecha.Fd = -1;
  return true;
}

}  // namespace

bool ExtrairZip(std::string_view aArquivo, const std::string& aPasta, std::string& aErro) {
  // libzip reads zero bytes as an archive without entries; a kit that came
  // out empty is a fault, not an empty engine.
  if (aArquivo.empty()) {
    aErro = "o zip esta vazio";
    return false;
  }
  zip_error_t lErro;
  zip_error_init(&lErro);
  // The 0 leaves the buffer with the caller: libzip reads straight from aArquivo, which must stay
  // valid until lZip is gone.
  zip_source_t* lFonte = zip_source_buffer_create(aArquivo.data(), aArquivo.size(), 0, &lErro);
  if (lFonte == nullptr) {
    aErro = "nao foi possivel ler o zip: " + TextoErroZip(&lErro);
    zip_error_fini(&lErro);
    return false;
  }
  // On success the archive takes over lFonte, and zip_discard releases both.
  std::unique_ptr<zip_t, TFechaZip> lZip(zip_open_from_source(lFonte, ZIP_RDONLY, &lErro));
  if (!lZip) {
    zip_source_free(lFonte);  // still ours when the open fails
    aErro = "o zip esta danificado: " + TextoErroZip(&lErro);
    zip_error_fini(&lErro);
    return false;
  }
  zip_error_fini(&lErro);

  const zip_int64_t lTotal = zip_get_num_entries(lZip.get(), 0);
  std::vector<std::string> lNomes;
  for (zip_int64_t i = 0; i < lTotal; ++i) {
    const char* lNome = zip_get_name(lZip.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (lNome == nullptr) {
      aErro = "o zip esta danificado: " + TextoErroZip(zip_get_error(lZip.get()));
      return false;
    }
    // Checked all together before anything is written.
    if (!NomeSeguro(lNome)) {
      aErro = std::string("o zip tem uma entrada fora da pasta de destino: ") + lNome;
      return false;
    }
    lNomes.emplace_back(lNome);
  }
  if (!CriarPastas(aPasta)) {
    aErro = "nao foi possivel criar a pasta " + aPasta + ": " + std::strerror(errno);
    return false;
  }
  // A failure in this pass leaves the entries already extracted in aPasta.
  for (zip_int64_t i = 0; i < lTotal; ++i) {
    const std::string& lNome = lNomes[static_cast<std::size_t>(i)];
    // back() needs a name that is not empty, which NomeSeguro guaranteed in the first pass.
    if (lNome.back() == '/') {
      if (!CriarPastasSob(aPasta, lNome, aErro)) return false;
      continue;
    }
    if (!ExtrairEntrada(lZip.get(), static_cast<zip_uint64_t>(i), aPasta, lNome, aErro)) return false;
  }
  return true;
}

}  // namespace corvane::plataforma
