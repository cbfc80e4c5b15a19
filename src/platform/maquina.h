#pragma once
// Raw machine anchors read from /sys; callers normalise them.
#include <string>
#include <vector>

namespace corvane::plataforma {

// MAC addresses (as "AA:BB:CC:DD:EE:FF") of interfaces whose device lies on a
// PCI or USB bus (/sys/class/net/<if>/device).
std::vector<std::string> MacsFisicos();
// /sys/class/dmi/id/board_serial; empty when absent or unreadable.
std::string SerialDaPlaca();
// Serial of the first non-removable disk; empty when none is readable.
std::string SerialDoDisco();

// The same readings under another root folder (a copy of /sys and /run laid
// out beneath it); aRaiz "/" is the live system.
std::vector<std::string> MacsFisicos(const std::string& aRaiz);
std::string SerialDaPlaca(const std::string& aRaiz);
std::string SerialDoDisco(const std::string& aRaiz);

}  // namespace corvane::plataforma
