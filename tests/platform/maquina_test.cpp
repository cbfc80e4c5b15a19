/*
 * Checks the functions that read network addresses and hardware serials, by pointing them at a
 * fake root built in a temporary folder. The tests that need known answers create a TMaquinaFalsa,
 * add the files and links of one layout and pass Raiz() to the function, so the result does not
 * depend on the computer running them. The last test calls the same functions with no root,
 * against the real system, and can ask little more than that they return.
 */
#include "platform/maquina.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/arquivos.h"
#include "platform/pasta_teste.h"

namespace corvane::plataforma {
namespace {

namespace fs = std::filesystem;
using teste::TPastaTeste;

// A small copy of the /sys and /run layout. The root's own name holds "pci"
// and "usb" so that only the part beneath it may decide the bus.
class TMaquinaFalsa {
 public:
  TMaquinaFalsa() : FRaiz(FTmp / "raiz_pci_usb") { CriarPastas(FRaiz); }
  const std::string& Raiz() const { return FRaiz; }

  void Arquivo(const std::string& aRelativo, const std::string& aTexto) {
    const std::string lCaminho = Juntar(FRaiz, aRelativo);
    CriarPastas(PastaDoArquivo(lCaminho));
    AcrescentarAoArquivo(lCaminho, aTexto);
  }
  void Pasta(const std::string& aRelativo) { CriarPastas(Juntar(FRaiz, aRelativo)); }
  void Link(const std::string& aRelativo, const std::string& aAlvo) {
    const std::string lCaminho = Juntar(FRaiz, aRelativo);
    CriarPastas(PastaDoArquivo(lCaminho));
    fs::create_directory_symlink(aAlvo, lCaminho);
  }
  // An interface laid out as the kernel does: class/net/<if> is a link into
  // devices, and "device" a relative link to the bus device.
  void Interface(const std::string& aNome, const std::string& aMac, const std::string& aDevice) {
    // An empty aDevice puts the interface under devices/virtual/net and leaves out the "device"
    // link, as for lo and docker0 below.
    const std::string lBase = aDevice.empty() ? "sys/devices/virtual/net/" + aNome
                                              : "sys/devices/" + aDevice + "/net/" + aNome;
    Arquivo(lBase + "/address", aMac + "\n");
    if (!aDevice.empty()) {
      Pasta("sys/devices/" + aDevice);
      // Resolved from inside net/<if>, two levels up is the bus device: for enp0s3 that is
      // sys/devices/pci0000:00/0000:00:03.0.
      Link(lBase + "/device", "../..");
    }
    // substr(4) drops the leading "sys/". From sys/class/net the "../.." climbs back to sys, and
    // the rest of the target goes down into devices.
    Link("sys/class/net/" + aNome, "../../" + lBase.substr(4));
  }

 private:
  // Must stay declared before FRaiz: members are initialized in declaration order, and FRaiz is
  // built from this folder's path.
  TPastaTeste FTmp;
  std::string FRaiz;
};

TEST(Maquina, MacsSoDeInterfacesPciOuUsb) {
  TMaquinaFalsa m;
  m.Interface("enp0s3", "52:54:00:ab:cd:ef", "pci0000:00/0000:00:03.0");
  m.Interface("usb0", "02:11:22:33:44:55", "platform/soc/usb2/2-1/2-1:1.0");
  m.Interface("wlp2s0", "52:54:00:AB:CD:EF", "pci0000:00/0000:00:1c.0/0000:02:00.0");  // same MAC
  m.Interface("lo", "00:00:00:00:00:00", "");
  m.Interface("docker0", "02:42:ac:11:00:02", "");
  // This one has a "device" link too, but nothing beneath the root names either bus, so the link
  // alone must not qualify it.
  m.Interface("veth9", "aa:bb:cc:dd:ee:ff", "virtual/outro");
  m.Interface("eth9", "", "pci0000:00/0000:00:09.0");
  // Addresses come back in capitals, which is how wlp2s0 is seen to repeat enp0s3 and adds no
  // second entry. eth9 is on PCI but has a blank address, so it is left out.
  EXPECT_EQ(MacsFisicos(m.Raiz()),
            (std::vector<std::string>{"52:54:00:AB:CD:EF", "02:11:22:33:44:55"}));
}

TEST(Maquina, SemPastaDeRedeNenhumMac) {
  TMaquinaFalsa m;
  EXPECT_TRUE(MacsFisicos(m.Raiz()).empty());
}

TEST(Maquina, SerialDaPlaca) {
  TMaquinaFalsa m;
  // A missing file gives an empty string rather than a failure.
  EXPECT_EQ(SerialDaPlaca(m.Raiz()), "");
  m.Arquivo("sys/class/dmi/id/board_serial", "  PF1ABC23 \n");
  EXPECT_EQ(SerialDaPlaca(m.Raiz()), "PF1ABC23");
}

TEST(Maquina, SerialDoPrimeiroDiscoFixo) {
  struct TCaso {
    const char* Nome;
    void (*Montar)(TMaquinaFalsa&);
    const char* Esperado;
  };
  // Disks present in each case that must not supply the serial. The virtual ones claim not to be
  // removable and do have a serial, so the flag alone would let them through.
  auto Virtuais = [](TMaquinaFalsa& m) {
    for (const char* d : {"loop0", "ram0", "zram0", "dm-0", "sr0", "md0", "nbd0"}) {
      m.Arquivo(std::string("sys/block/") + d + "/removable", "0\n");
      m.Arquivo(std::string("sys/block/") + d + "/device/serial", "VIRTUAL\n");
    }
    m.Arquivo("sys/block/sda/removable", "1\n");  // a pen drive
    m.Arquivo("sys/block/sda/device/serial", "PENDRIVE\n");
  };
  const TCaso lCasos[] = {
      {"nenhum disco", [](TMaquinaFalsa&) {}, ""},
      {"serial do dispositivo",
       [](TMaquinaFalsa& m) {
         m.Arquivo("sys/block/nvme0n1/removable", "0\n");
         m.Arquivo("sys/block/nvme0n1/device/serial", "  S4EWNX0R123456    \n");
         m.Arquivo("sys/block/sdb/removable", "0\n");
         m.Arquivo("sys/block/sdb/device/serial", "OUTRO\n");
       },
       "S4EWNX0R123456"},
      {"serial do udev",
       [](TMaquinaFalsa& m) {
         m.Arquivo("sys/block/sdb/removable", "0\n");
         // The numbers in "dev" pick the udev record: 8:16 leads to run/udev/data/b8:16. That
         // record lists the longer ID_SERIAL first, and the short one is expected.
         m.Arquivo("sys/block/sdb/dev", "8:16\n");
         m.Arquivo("run/udev/data/b8:16",
                   "S:disk/by-id/ata-WDC_WD10-WD-123\nE:ID_SERIAL=WDC_WD10_WD-123\n"
                   "E:ID_SERIAL_SHORT=WD-123\nE:ID_BUS=ata\n");
       },
       "WD-123"},
      {"primeiro disco sem serial nao cede ao segundo",
       [](TMaquinaFalsa& m) {
         m.Arquivo("sys/block/sdb/removable", "0\n");
         m.Arquivo("sys/block/sdb/dev", "8:16\n");
         m.Arquivo("run/udev/data/b8:16", "E:ID_BUS=ata\n");
         m.Arquivo("sys/block/sdc/removable", "0\n");
         m.Arquivo("sys/block/sdc/device/serial", "SEGUNDO\n");
       },
       ""},
  };
  for (const auto& c : lCasos) {
    TMaquinaFalsa m;
    Virtuais(m);
    c.Montar(m);
    EXPECT_EQ(SerialDoDisco(m.Raiz()), c.Esperado) << c.Nome;
  }
}

TEST(Maquina, SistemaRealNaoFalha) {
  for (const auto& lMac : MacsFisicos()) {
    // Six pairs of hex digits and five separators make 17 characters. With no physical interface
    // the loop body does not run.
    EXPECT_EQ(lMac.size(), 17u) << lMac;
  }
  (void)SerialDaPlaca();
  (void)SerialDoDisco();
}

}  // namespace
}  // namespace corvane::plataforma
