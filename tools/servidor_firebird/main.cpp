// Starts a disposable Firebird server and keeps it running until SIGTERM or
// SIGINT. Usage: servidor_firebird [--pasta <root>] [--porta <n>] [--senha-stdin]
// Prints "porta=<n>", "pasta=<root>" and "senha_arquivo=<file>" lines, then
// "pronto". The SYSDBA password is never printed: it is in that file (mode
// 0600, inside the root). With --senha-stdin it is read from the first line
// of standard input instead of being drawn at random.
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "servidor_firebird/servidor_firebird.h"

namespace {
volatile std::sig_atomic_t gParar = 0;
void AoSinal(int) { gParar = 1; }
}  // namespace

int main(int argc, char** argv) {
  corvane::ferramentas::TOpcoesServidor opcoes;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--pasta" && i + 1 < argc) {
      opcoes.Raiz = argv[++i];
    } else if (a == "--porta" && i + 1 < argc) {
      opcoes.Porta = std::stoi(argv[++i]);
    } else if (a == "--senha-stdin") {
      std::getline(std::cin, opcoes.Senha);
    } else {
      std::cerr << "uso: servidor_firebird [--pasta <raiz>] [--porta <n>] [--senha-stdin]\n";
      return 2;
    }
  }
  std::signal(SIGTERM, AoSinal);
  std::signal(SIGINT, AoSinal);
  try {
    corvane::ferramentas::TServidorFirebird servidor(opcoes);
    servidor.Iniciar();
    std::string arquivo = servidor.Raiz() + "SYSDBA.senha";
    {
      // Created private from the start: the password is never readable by others.
      mode_t antes = umask(077);
      std::ofstream f(arquivo, std::ios::trunc);
      umask(antes);
      f << servidor.Senha() << "\n";
    }
    chmod(arquivo.c_str(), 0600);
    std::cout << "porta=" << servidor.Porta() << "\npasta=" << servidor.Raiz() << "\nsenha_arquivo=" << arquivo
              << "\npronto" << std::endl;
    while (!gParar && servidor.Rodando()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    servidor.Parar();
  } catch (const std::exception& e) {
    std::cerr << "servidor_firebird: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
