// gravar_conexao: the technician's writer of connection files ("Conexao.dat",
// "Conexao.novo"). The password comes from the first line of standard input
// so that it never shows on a command line, and it is never printed.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

#include "connection/chave_conexao.h"
#include "connection/conexao_cifrada.h"
#include "platform/arquivos.h"
#include "platform/cripto.h"
#include "platform/rede.h"
#include "support/relogio.h"

namespace {

using namespace corvane;

constexpr const char* kUso =
    "uso: gravar_conexao --saida <Conexao.dat|Conexao.novo> --id <id> [--servidor <host>]\n"
    "                    [--porta <n>] --banco <caminho> --usuario <usuario>\n"
    "                    [--chave-hex-arquivo <arquivo com 64 caracteres hexadecimais>]\n"
    "A senha é lida da primeira linha da entrada padrão.\n";

// Usage mistakes pass 2; failures with the key or the output file keep the default 1.
int Falhar(const std::string& aMensagem, int aCodigo = 1) {
  std::cerr << "gravar_conexao: " << aMensagem << "\n";
  return aCodigo;
}

std::string QuemGrava() {
  const char* lUsuario = std::getenv("USER");
  // An empty USER counts as unset. With neither variable filled, a machine named CAIXA1 gives
  // "desconhecido@CAIXA1".
  if (lUsuario == nullptr || *lUsuario == '\0') lUsuario = std::getenv("LOGNAME");
  std::string lQuem = (lUsuario != nullptr && *lUsuario != '\0') ? lUsuario : "desconhecido";
  std::string lMaquina = plataforma::NomeDoComputador();
  return lQuem + "@" + (lMaquina.empty() ? "desconhecido" : lMaquina);
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> lOpcoes;
  for (int i = 1; i < argc; ++i) {
    const std::string lNome = argv[i];
    if (lNome == "--ajuda" || lNome == "-h" || lNome == "--help") {
      std::cout << kUso;
      return 0;
    }
    static const char* const kConhecidas[] = {"--saida", "--id",      "--servidor",
                                              "--porta", "--banco",   "--usuario",
                                              "--chave-hex-arquivo"};
    bool lConhecida = false;
    for (const char* k : kConhecidas) lConhecida = lConhecida || lNome == k;
    if (!lConhecida) return Falhar("opção desconhecida: " + lNome + "\n" + kUso, 2);
    if (i + 1 >= argc) return Falhar("falta o valor de " + lNome + "\n" + kUso, 2);
    // A repeated option keeps its last value.
    lOpcoes[lNome] = argv[++i];
  }
  for (const char* lObrigatoria : {"--saida", "--id", "--banco", "--usuario"}) {
    // operator[] creates a missing entry as empty, so an absent option and an empty value fail
    // alike. --servidor is not in this list and may stay empty.
    if (lOpcoes[lObrigatoria].empty()) {
      return Falhar(std::string("falta ") + lObrigatoria + "\n" + kUso, 2);
    }
  }

  TConteudoConexao lConteudo;
  lConteudo.Id = lOpcoes["--id"];
  lConteudo.Servidor = lOpcoes["--servidor"];
  lConteudo.Banco = lOpcoes["--banco"];
  lConteudo.Usuario = lOpcoes["--usuario"];
  // Stays in force when --porta is absent or empty.
  lConteudo.Porta = 3050;
  if (!lOpcoes["--porta"].empty()) {
    try {
      std::size_t lFim = 0;
      const int lPorta = std::stoi(lOpcoes["--porta"], &lFim);
      // stoi stops at the first non-digit: "3050x" leaves lFim at 4 against a size of 5 and is
      // refused. The throw shares the catch that handles "abc", where stoi itself throws.
      if (lFim != lOpcoes["--porta"].size() || lPorta < 1 || lPorta > 65535) throw 0;
      lConteudo.Porta = lPorta;
    } catch (...) {
      return Falhar("a porta tem de ser um número de 1 a 65535", 2);
    }
  }

  std::string lChave;
  if (!lOpcoes["--chave-hex-arquivo"].empty()) {
    auto lTexto = plataforma::LerArquivo(lOpcoes["--chave-hex-arquivo"], 4096);
    if (!lTexto) {
      return Falhar("não consegui ler o arquivo da chave " + lOpcoes["--chave-hex-arquivo"]);
    }
    lChave = ChaveDeHexa(*lTexto);
    // Wiped before the result is checked, so the key's text is cleared on the refusal path too.
    plataforma::Zerar(*lTexto);
    if (lChave.empty()) {
      return Falhar("o arquivo da chave tem de conter exatamente 64 caracteres hexadecimais");
    }
  } else {
    lChave = ChaveCompilada();
    // An empty key means this build carries none, and the file option becomes necessary.
    if (lChave.empty()) {
      return Falhar(
          "este programa foi compilado sem a chave da conexão; informe a chave com "
          "--chave-hex-arquivo <arquivo>");
    }
  }

  std::string lSenha;
  std::getline(std::cin, lSenha);
  // Input with CRLF line ends leaves a '\r' after getline, which would otherwise become part of
  // the password.
  if (!lSenha.empty() && lSenha.back() == '\r') lSenha.pop_back();
  lConteudo.Senha = lSenha;
  // From here the password lives in lConteudo.Senha, which has to last until the file is written.
  plataforma::Zerar(lSenha);
  lConteudo.GravadoEm = TextoDataHora(Agora());
  lConteudo.GravadoPor = QuemGrava();

  const std::string lSaida = lOpcoes["--saida"];
  try {
    GravarArquivoConexao(lChave, lSaida, lConteudo);
  } catch (const std::exception& e) {
    // Falhar returns from main, so this path does its own wiping of password and key, as the
    // success path does below.
    plataforma::Zerar(lConteudo.Senha);
    plataforma::Zerar(lChave);
    return Falhar("não consegui gravar " + lSaida + ": " + e.what());
  }
  plataforma::Zerar(lConteudo.Senha);
  std::cout << "gravado " << lSaida << " (id " << lConteudo.Id << ", chave "
            << ImpressaoDaChave(lChave) << ")\n";
  // The key is wiped last because ImpressaoDaChave still reads it for the message above.
  plataforma::Zerar(lChave);
  return 0;
}
