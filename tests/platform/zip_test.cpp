/*
 * Feeds archives to ExtrairZip and compares what lands on disk, the returned flag and the error
 * text. MontarZip turns a list of TEntrada into the bytes of an archive through libzip, and a test
 * hands those bytes over with a destination in its own temporary folder. Besides plain extraction,
 * the tests cover names that leave the destination, links already waiting inside it, damaged data
 * and an archive with no entries.
 */
#include "platform/zip.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <zip.h>

#include "platform/arquivos.h"
#include "platform/pasta_teste.h"

namespace corvane::plataforma {
namespace {

using teste::TPastaTeste;

struct TEntrada {
  std::string Nome;
  std::string Conteudo;
  int ModoUnix = -1;  // -1: no unix attributes (as a Windows tool writes)
  bool Guardado = false;  // stored without compression
};

// Builds an archive with libzip in a scratch file and returns its bytes.
std::string MontarZip(const std::vector<TEntrada>& aEntradas) {
  TPastaTeste lTmp;
  const std::string lArquivo = lTmp / "kit.zip";
  int lErro = 0;
  zip_t* z = zip_open(lArquivo.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &lErro);
  if (z == nullptr) throw std::runtime_error("zip_open");
  for (const auto& e : aEntradas) {
    zip_int64_t i;
    // A trailing slash makes the entry a folder, and its Conteudo is then ignored.
    if (!e.Nome.empty() && e.Nome.back() == '/') {
      i = zip_dir_add(z, e.Nome.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The final 0 leaves the buffer with the caller. libzip reads it only in zip_close, so
      // aEntradas must stay unchanged until then.
      zip_source_t* s = zip_source_buffer(z, e.Conteudo.data(), e.Conteudo.size(), 0);
      i = zip_file_add(z, e.Nome.c_str(), s, ZIP_FL_ENC_UTF_8);
    }
    if (i < 0) throw std::runtime_error(std::string("zip add ") + zip_strerror(z));
    if (e.Guardado) zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
    if (e.ModoUnix >= 0) {
      // The Unix mode lives in the upper 16 bits of the attributes, file type included: 0100755 is
      // a regular file with 0755.
      zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(e.ModoUnix) << 16);
    } else {
      zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_DOS, 0x20);
    }
  }
  // Nothing is written to the scratch file before this call, so reading it has to come afterwards.
  if (zip_close(z) != 0) throw std::runtime_error("zip_close");
  const auto lBytes = LerArquivo(lArquivo);
  if (!lBytes) throw std::runtime_error("zip sem arquivo");
  return *lBytes;
}

mode_t Modo(const std::string& aCaminho) {
  struct stat st {};
  ::stat(aCaminho.c_str(), &st);
  // Drops the file type but keeps the setuid, setgid and sticky bits, so one carried over by
  // mistake would show. If stat fails, the zeroed structure gives 0.
  return st.st_mode & 07777;
}

TEST(Zip, ExtraiPastasArquivosEBitDeExecucao) {
  const std::string lZip = MontarZip({
      {"bin/", "", 040755},
      {"bin/firebird", "#!/bin/sh\necho motor\n", 0100755},
      {"lib/libfbclient.so.5", std::string("\x7f" "ELF\0\1", 6), 0100644},
      {"leia.txt", "texto", -1},
      {"a/b/c/fundo.conf", "x=1", 0100600},
      {"vazio", "", 0104755},  // setuid is not carried over
  });
  TPastaTeste lTmp;
  const std::string lDestino = lTmp / "Copia/Motor";
  std::string lErro;
  ASSERT_TRUE(ExtrairZip(lZip, lDestino, lErro)) << lErro;
  EXPECT_TRUE(PastaExiste(lDestino + "/bin"));
  EXPECT_EQ(LerArquivo(lDestino + "/bin/firebird"), "#!/bin/sh\necho motor\n");
  // The length is given because the text holds a zero byte. The literal is split after \x7f, since
  // the E would otherwise be read as another hex digit.
  EXPECT_EQ(LerArquivo(lDestino + "/lib/libfbclient.so.5"), std::string("\x7f" "ELF\0\1", 6));
  EXPECT_EQ(LerArquivo(lDestino + "/leia.txt"), "texto");
  EXPECT_EQ(LerArquivo(lDestino + "/a/b/c/fundo.conf"), "x=1");
  EXPECT_EQ(LerArquivo(lDestino + "/vazio"), "");
  EXPECT_EQ(Modo(lDestino + "/bin/firebird"), 0755u);
  EXPECT_EQ(Modo(lDestino + "/lib/libfbclient.so.5"), 0644u);
  // Without Unix attributes the file gets 0644.
  EXPECT_EQ(Modo(lDestino + "/leia.txt"), 0644u);
  EXPECT_EQ(Modo(lDestino + "/vazio"), 0755u);

  // Extracting again over the same folder replaces contents and modes.
  const std::string lNovo = MontarZip({{"bin/firebird", "novo", 0100644}});
  ASSERT_TRUE(ExtrairZip(lNovo, lDestino, lErro)) << lErro;
  EXPECT_EQ(LerArquivo(lDestino + "/bin/firebird"), "novo");
  EXPECT_EQ(Modo(lDestino + "/bin/firebird"), 0644u);
}

TEST(Zip, RecusaNomesQueSaemDaPasta) {
  struct TCaso {
    std::string Nome;
    bool Aceito;
  };
  // Two dots count only as a whole part of the path: "..x" and "a/..b/c" are ordinary names.
  // "a/.." is refused although it only returns to the destination, and a backslash counts as a
  // separator too.
  const TCaso lCasos[] = {
      {"../x", false},        {"a/../../x", false}, {"a/..", false},
      {"/tmp/abs", false},    {"..\\x", false},     {"..x", true},
      {"a/..b/c", true},      {"./ok", true},
  };
  for (const auto& c : lCasos) {
    TPastaTeste lTmp;
    // The good entry comes first, so checking names one by one while writing would leave bom.txt
    // behind. The refusal has to come before the first write.
    const std::string lZip = MontarZip({{"bom.txt", "1", 0100644}, {c.Nome, "mau", 0100644}});
    const std::string lDestino = lTmp / "destino";
    std::string lErro;
    EXPECT_EQ(ExtrairZip(lZip, lDestino, lErro), c.Aceito) << c.Nome;
    if (c.Aceito) continue;
    EXPECT_NE(lErro.find(c.Nome), std::string::npos) << lErro;
    // Refused before anything was written.
    EXPECT_FALSE(PastaExiste(lDestino)) << c.Nome;
    // This is where "../x" would land, one level above the destination.
    EXPECT_FALSE(ArquivoExiste(lTmp / "x")) << c.Nome;
  }
}

TEST(Zip, NaoSegueLinkPlantadoNaPasta) {
  TPastaTeste lTmp;
  const std::string lFora = lTmp / "fora";
  ASSERT_TRUE(CriarPastas(lFora));
  const std::string lDestino = lTmp / "destino";
  ASSERT_TRUE(CriarPastas(lDestino));
  // One link replaces a folder on the entry's path, the other the file itself. Its target does not
  // exist yet, so following it would create a new file in lFora, which the last check would
  // notice.
  std::filesystem::create_directory_symlink(lFora, lDestino + "/bin");
  std::filesystem::create_symlink(lFora + "/alvo", lDestino + "/arquivo");
  std::string lErro;
  EXPECT_FALSE(ExtrairZip(MontarZip({{"bin/firebird", "x", 0100755}}), lDestino, lErro));
  EXPECT_FALSE(lErro.empty());
  EXPECT_FALSE(ExtrairZip(MontarZip({{"arquivo", "x", 0100644}}), lDestino, lErro));
  EXPECT_TRUE(std::filesystem::is_empty(lFora));
}

TEST(Zip, ArquivoDanificado) {
  TPastaTeste lTmp;
  std::string lErro;
  EXPECT_FALSE(ExtrairZip("isto nao e um zip", lTmp / "d", lErro));
  EXPECT_FALSE(lErro.empty());
  lErro.clear();
  EXPECT_FALSE(ExtrairZip("", lTmp / "d", lErro));
  EXPECT_FALSE(lErro.empty());
  // A flipped byte inside the stored data fails its CRC.
  std::string lZip = MontarZip({{"dados.bin", std::string(2000, 'a') + "fim", 0100644, true}});
  // Storing without compression keeps "fim" readable in the archive's bytes, so it can be found
  // and altered while the recorded CRC stays the same.
  const auto lPos = lZip.find("fim");
  ASSERT_NE(lPos, std::string::npos);
  lZip[lPos] = 'X';
  lErro.clear();
  EXPECT_FALSE(ExtrairZip(lZip, lTmp / "d", lErro));
  EXPECT_NE(lErro.find("dados.bin"), std::string::npos) << lErro;
  // Contents that fail the check must not stay behind under the final name.
  EXPECT_FALSE(ArquivoExiste(lTmp / "d/dados.bin"));
  // A cut archive loses its central directory.
  lErro.clear();
  const std::string lInteiro = MontarZip({{"a", "b", 0100644}});
  // The view only borrows the bytes, which is why lInteiro is a named variable. The end record
  // takes 22 bytes, so removing 10 leaves it incomplete.
  EXPECT_FALSE(ExtrairZip(std::string_view(lInteiro).substr(0, lInteiro.size() - 10), lTmp / "d", lErro));
}

TEST(Zip, ArquivoVazioCriaAPasta) {
  TPastaTeste lTmp;
  std::string lErro;
  // libzip writes no file for an archive without entries: the bare end record.
  const std::string lSoFim = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  // Four signature bytes and 18 zeros make the 22 bytes of an end record that declares no entries.
  // That counts as a valid archive, unlike the empty input refused in ArquivoDanificado, and the
  // folder is still created.
  ASSERT_TRUE(ExtrairZip(lSoFim, lTmp / "vazia", lErro)) << lErro;
  EXPECT_TRUE(PastaExiste(lTmp / "vazia"));
}

}  // namespace
}  // namespace corvane::plataforma
