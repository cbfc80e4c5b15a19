#pragma once
// The probe of the server computer: after a cycle that ended with the server
// away, a silent computer must fail the next cycle within 2 s instead of
// costing the whole connection time-out again.
#include <functional>
#include <string>

namespace corvane {

// Where the probe goes: "Server" trimmed, "Port" (3050 when absent or not a
// number); "host/port" in "Server" overrides the port (at most 10
// characters after the "/" are read).
struct TAlvoSonda {
  std::string Host;
  int Porta = 3050;
};
TAlvoSonda AlvoDaSonda(const std::string& aParametros);

// Whether the computer answered at all within the limit: only silence is
// false; a refusal or a name that does not resolve count as an answer.
bool PortaResponde(const std::string& aHost, int aPorta, int aTetoMs);

// Probes the computer of the server the parameters name (nothing without a
// "Server"): raises EServidorMudo when it is silent for 2 s, and
// EAnexoDeixado as soon as aDesistir says so (asked every 100 ms).
void SondarServidor(const std::string& aParametros, const std::function<bool()>& aDesistir);

}  // namespace corvane
