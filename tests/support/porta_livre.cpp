/*
 * Draws random ports from 20000 to 32000 until one refuses a loopback connection, probing each for
 * up to 300 ms and looping until that happens.
 */
#include "support/porta_livre.h"

#include <chrono>
#include <random>

#include "platform/rede.h"

namespace corvane::teste {

int PortaLivre() {
  static std::mt19937 gerador{std::random_device{}()};
  for (;;) {
    int porta = std::uniform_int_distribution<int>(20000, 32000)(gerador);
    if (plataforma::SondarPorta("127.0.0.1", porta, std::chrono::milliseconds(300)) ==
        plataforma::TRespostaPorta::rpRecusou)
      return porta;
  }
}

}  // namespace corvane::teste
