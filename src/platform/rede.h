#pragma once
// TCP connect probe with a time limit (non-blocking connect + poll).
#include <chrono>
#include <string>

namespace corvane::plataforma {

enum class TRespostaPorta {
  rpAceitou,   // the connection was accepted
  rpRecusou,   // refused at once (the computer answers, nobody listens)
  rpMudo,      // no answer within the limit
  rpSemNome,   // the host name does not resolve
};

TRespostaPorta SondarPorta(const std::string& aHost, int aPorta,
                           std::chrono::milliseconds aLimite);

// First 15 characters of the host name; empty when it cannot be read.
std::string NomeDoComputador();

}  // namespace corvane::plataforma
