#pragma once
// A loopback port for a test's own server. Link corvane_teste_fb.

namespace corvane::teste {

// A port nobody answers on (127.0.0.1 refuses it), below the kernel's
// ephemeral range: a server that another test program starts on port 0 never
// takes it meanwhile. Picked at random so parallel programs rarely meet.
int PortaLivre();

}  // namespace corvane::teste
