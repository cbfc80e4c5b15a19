/*
 * Collects hardware identifiers from the sysfs tree under a given root: MAC addresses of
 * bus-attached network interfaces, the board serial and one disk serial. Both folder listings go
 * through NomesEm, whose sorting makes the results repeatable, and single attributes go through
 * LerValor, which gives an empty string when there is no text. The disk serial falls back to the
 * udev record when sysfs holds none. The overloads without a parameter use "/" as the root.
 */
#include "platform/maquina.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/arquivos.h"

namespace corvane::plataforma {

namespace fs = std::filesystem;

namespace {

// First line of a small /sys file, blanks and line end trimmed.
std::string LerValor(const fs::path& aArquivo) {
  const auto lTexto = LerArquivo(aArquivo.string(), 4096);
  if (!lTexto) return {};
  // Without a line end, find gives npos and substr takes the whole text.
  std::string lV = lTexto->substr(0, lTexto->find('\n'));
  const auto lIni = lV.find_first_not_of(" \t\r");
  if (lIni == std::string::npos) return {};
  const auto lFim = lV.find_last_not_of(" \t\r");
  return lV.substr(lIni, lFim - lIni + 1);
}

// Directory order is unspecified, so the names are sorted to keep "first disk" and the MAC order
// stable between runs. A missing folder sets lErro at once and gives an empty list.
std::vector<std::string> NomesEm(const fs::path& aPasta) {
  std::vector<std::string> lNomes;
  std::error_code lErro;
  for (fs::directory_iterator it(aPasta, lErro), fim; !lErro && it != fim; it.increment(lErro)) {
    lNomes.push_back(it->path().filename().string());
  }
  std::sort(lNomes.begin(), lNomes.end());
  return lNomes;
}

bool ComecaCom(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

}  // namespace

std::vector<std::string> MacsFisicos(const std::string& aRaiz) {
  std::vector<std::string> lMacs;
  std::error_code lErro;
  const fs::path lRaiz = fs::weakly_canonical(aRaiz, lErro);
  const fs::path lNet = fs::path(aRaiz) / "sys/class/net";
  for (const auto& lIf : NomesEm(lNet)) {
    // Resolving the link yields the bus path, for example one containing /pci0000:00/; an
    // interface without a device entry drops out at the exists test.
    const fs::path lDevice = fs::weakly_canonical(lNet / lIf / "device", lErro);
    if (lErro || !fs::exists(lDevice, lErro)) continue;
    // Only where the device sits below the root: the root's own name must
    // not decide the bus.
    std::string lCaminho = lDevice.string();
    const std::string lPrefixo = lRaiz.string();
    if (lPrefixo != "/" && ComecaCom(lCaminho, lPrefixo)) lCaminho = lCaminho.substr(lPrefixo.size());
    if (lCaminho.find("/pci") == std::string::npos && lCaminho.find("/usb") == std::string::npos) {
      continue;
    }
    std::string lMac = LerValor(lNet / lIf / "address");
    std::transform(lMac.begin(), lMac.end(), lMac.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // Six hex pairs and five colons make 17 characters, so an empty reading or a longer address,
    // such as a 20-byte InfiniBand one, is dropped.
    if (lMac.size() != 17 || lMac == "00:00:00:00:00:00") continue;
    // An address shared by several interfaces is kept once, at its first position.
    if (std::find(lMacs.begin(), lMacs.end(), lMac) == lMacs.end()) lMacs.push_back(lMac);
  }
  return lMacs;
}

std::string SerialDaPlaca(const std::string& aRaiz) {
  // Readable by root only on most systems; others get an empty anchor.
  return LerValor(fs::path(aRaiz) / "sys/class/dmi/id/board_serial");
}

std::string SerialDoDisco(const std::string& aRaiz) {
  const fs::path lBlock = fs::path(aRaiz) / "sys/block";
  static constexpr std::string_view kVirtuais[] = {"loop", "ram", "zram", "dm-", "sr",
                                                   "md", "nbd", "fd"};
  for (const auto& lDisco : NomesEm(lBlock)) {
    if (std::any_of(std::begin(kVirtuais), std::end(kVirtuais),
                    [&](std::string_view p) { return ComecaCom(lDisco, p); })) {
      continue;
    }
    // A missing attribute reads as empty, so such a disk is skipped as well.
    if (LerValor(lBlock / lDisco / "removable") != "0") continue;
    // The first fixed disk is the anchor, whether or not it tells a serial:
    // falling through to another disk would make the anchor wander.
    std::string lSerial = LerValor(lBlock / lDisco / "device/serial");
    if (!lSerial.empty()) return lSerial;
    // The attribute holds major:minor; "8:0" leads to the udev record run/udev/data/b8:0.
    const std::string lNumeros = LerValor(lBlock / lDisco / "dev");
    if (lNumeros.empty()) return {};
    const auto lUdev = LerArquivo((fs::path(aRaiz) / "run/udev/data" / ("b" + lNumeros)).string(),
                                  1 << 20);
    if (!lUdev) return {};
    constexpr std::string_view kChave = "E:ID_SERIAL_SHORT=";
    std::size_t lIni = 0;
    while (lIni < lUdev->size()) {
      std::size_t lFim = lUdev->find('\n', lIni);
      if (lFim == std::string::npos) lFim = lUdev->size();
      // Compared at line starts only, so the key's text inside another property's value does not
      // match.
      if (lUdev->compare(lIni, kChave.size(), kChave) == 0) {
        std::string lV = lUdev->substr(lIni + kChave.size(), lFim - lIni - kChave.size());
        while (!lV.empty() && (lV.back() == '\r' || lV.back() == ' ')) lV.pop_back();
        return lV;
      }
      lIni = lFim + 1;
    }
    return {};
  }
  return {};
}

std::vector<std::string> MacsFisicos() { return MacsFisicos("/"); }
std::string SerialDaPlaca() { return SerialDaPlaca("/"); }
std::string SerialDoDisco() { return SerialDoDisco("/"); }

}  // namespace corvane::plataforma
