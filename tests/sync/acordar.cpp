// Sets a named wake event from a process of its own, as any other program
// may: acordar <name>. Exit code 0 when somebody holds the name.
#include "platform/nomeados.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  return corvane::plataforma::TEventoNomeado::SinalizarNome(argv[1]) ? 0 : 1;
}
