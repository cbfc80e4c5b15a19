#include "shell/linha_comando.h"

#include <filesystem>
#include <system_error>

#include "platform/arquivos.h"
#include "support/texto.h"

namespace corvane {

TLinhaDeComando LerLinhaDeComando(const std::vector<std::string>& aArgumentos) {
  TLinhaDeComando l;
  l.Argumentos = aArgumentos;
  bool pastaPorOpcao = false;
  for (std::size_t i = 0; i < aArgumentos.size(); ++i) {
    const std::string& a = aArgumentos[i];
    if (a == "--estado" || a == "--diagnostico") {
      (a == "--estado" ? l.Estado : l.Diagnostico) = true;
      if (l.Estado && l.Diagnostico) {
        l.Erro = "--estado e --diagnostico não andam juntos";
        return l;
      }
      // An optional folder right after it.
      if (i + 1 < aArgumentos.size() && aArgumentos[i + 1].rfind("--", 0) != 0) {
        if (!l.Pasta.empty()) {
          l.Erro = "a pasta foi dada duas vezes";
          return l;
        }
        l.Pasta = aArgumentos[++i];
      }
    } else if (a == "--pasta") {
      if (i + 1 >= aArgumentos.size() || aArgumentos[i + 1].empty()) {
        l.Erro = "falta a pasta depois de --pasta";
        return l;
      }
      if (!l.Pasta.empty() || pastaPorOpcao) {
        l.Erro = "a pasta foi dada duas vezes";
        return l;
      }
      pastaPorOpcao = true;
      l.Pasta = aArgumentos[++i];
    } else if (a == "--ajuda" || a == "--help" || a == "-h") {
      l.Ajuda = true;
    } else if (a.size() > 1 && a[0] == '-' && a[1] != '-') {
      // The window toolkit's own options ("-session ID" when the desktop
      // session brings the program back, "-platform xcb") and their values:
      // the toolkit reads them.
      break;
    } else {
      l.Erro = "argumento desconhecido: " + a;
      return l;
    }
  }
  return l;
}

std::string UsoDoPrograma() {
  return "uso: corvane [--pasta PASTA]\n"
         "     corvane --estado [PASTA]\n"
         "     corvane --diagnostico [PASTA]\n"
         "\n"
         "Sem argumentos, o programa usa a pasta do executável.\n"
         "--pasta PASTA    roda com a pasta do programa indicada (Banco.ini, logs, Copia)\n"
         "--estado [PASTA] mostra a situação da instância que roda na pasta (sem pasta: a\n"
         "                 pasta atual, quando tem Banco.ini, ou a do executável);\n"
         "                 sai com 0 quando a cópia está em dia, 1 quando roda em outra\n"
         "                 situação, 3 quando não há instância rodando\n";
}

std::string PastaCanonica(const std::string& aPasta) {
  std::error_code erro;
  auto caminho = std::filesystem::canonical(aPasta, erro);
  if (erro || !std::filesystem::is_directory(caminho, erro) || erro) return {};
  return ComBarra(caminho.string());
}

std::string PastaDaConsulta(const std::string& aAtual, const std::string& aPastaDoPrograma) {
  if (!aAtual.empty() && plataforma::ArquivoExiste(ComBarra(aAtual) + "Banco.ini"))
    return ComBarra(aAtual);
  return ComBarra(aPastaDoPrograma);
}

}  // namespace corvane
