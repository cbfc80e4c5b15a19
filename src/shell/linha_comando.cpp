/*
 * Turns the arguments into a TLinhaDeComando and works out the folder a command refers to.
 * LerLinhaDeComando reads from left to right in one pass and returns at the first error, so the
 * caller must look at Erro before the flags, which may be half filled by then. The folder
 * functions touch the disk, the parser does not: a folder it accepts may still not exist.
 */
#include "shell/linha_comando.h"

#include <filesystem>
#include <system_error>

#include "platform/arquivos.h"
#include "support/texto.h"

namespace corvane {

namespace {

// "AAAA-MM-DD", a date of the calendar.
bool DataValida(const std::string& aTexto) {
  // The length, the dashes and the digits are checked before std::stoi runs, so it gets digits
  // only and cannot throw.
  if (aTexto.size() != 10 || aTexto[4] != '-' || aTexto[7] != '-') return false;
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (aTexto[i] < '0' || aTexto[i] > '9') return false;
  const int ano = std::stoi(aTexto.substr(0, 4)), mes = std::stoi(aTexto.substr(5, 2)),
            dia = std::stoi(aTexto.substr(8, 2));
  if (mes < 1 || mes > 12 || dia < 1) return false;
  // February has 29 here and the leap rule decides afterwards: 1900-02-29 passes the table but
  // fails below, since 1900 divides by 100 and not by 400, while 2000-02-29 is accepted.
  static const int kDias[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (dia > kDias[mes - 1]) return false;
  const bool bissexto = (ano % 4 == 0 && ano % 100 != 0) || ano % 400 == 0;
  return !(mes == 2 && dia == 29 && !bissexto);
}

}  // namespace

TLinhaDeComando LerLinhaDeComando(const std::vector<std::string>& aArgumentos) {
  TLinhaDeComando l;
  l.Argumentos = aArgumentos;
  bool pastaPorOpcao = false;
  for (std::size_t i = 0; i < aArgumentos.size(); ++i) {
    const std::string& a = aArgumentos[i];
    if (a == "--estado" || a == "--vendas" || a == "--diagnostico") {
      // One report at a time: each answers with its own exit code.
      const bool outro = l.Estado || l.Vendas || l.Diagnostico;
      (a == "--estado" ? l.Estado : a == "--vendas" ? l.Vendas : l.Diagnostico) = true;
      // The same option twice is refused too, because its flag was already set the first time.
      if (outro) {
        l.Erro = "--estado, --vendas e --diagnostico não andam juntos";
        return l;
      }
      // An optional folder right after it.
      if (i + 1 < aArgumentos.size() && aArgumentos[i + 1].rfind("--", 0) != 0) {
        // A folder from an earlier --pasta counts as well: "--pasta /a --estado /b" is an error,
        // while "--estado --pasta /a" is accepted, as the argument after --estado starts with
        // "--".
        if (!l.Pasta.empty()) {
          l.Erro = "a pasta foi dada duas vezes";
          return l;
        }
        l.Pasta = aArgumentos[++i];
      }
    } else if (a == "--desde") {
      if (i + 1 >= aArgumentos.size() || !DataValida(aArgumentos[i + 1])) {
        l.Erro = "--desde pede uma data AAAA-MM-DD";
        return l;
      }
      if (!l.Desde.empty()) {
        l.Erro = "--desde foi dado duas vezes";
        return l;
      }
      l.Desde = aArgumentos[++i];
    } else if (a == "--pasta") {
      // An empty value is refused because an empty Pasta means that no folder was given.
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
      // Reading goes on after this, so a wrong argument further on still sets Erro.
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
  // Checked after the loop so that --desde may also come before --vendas.
  if (!l.Desde.empty() && !l.Vendas) l.Erro = "--desde só vale com --vendas";
  return l;
}

std::string UsoDoPrograma() {
  return "uso: corvane [--pasta PASTA]\n"
         "     corvane --estado [PASTA]\n"
         "     corvane --vendas [PASTA] [--desde AAAA-MM-DD]\n"
         "     corvane --diagnostico [PASTA]\n"
         "\n"
         "Sem argumentos, o programa usa a pasta do executável.\n"
         "--pasta PASTA    roda com a pasta do programa indicada (Banco.ini, logs, Copia)\n"
         "--estado [PASTA] mostra a situação da instância que roda na pasta (sem pasta: a\n"
         "                 pasta atual, quando tem Banco.ini, ou a do executável);\n"
         "                 sai com 0 quando a cópia está em dia, 1 quando roda em outra\n"
         "                 situação, 3 quando não há instância rodando\n"
         "--vendas [PASTA] lista as transações que a cópia da pasta fez sem o servidor e\n"
         "                 confere no servidor as que subiram; sai com 0 quando todas\n"
         "                 estão resolvidas, 1 quando alguma espera ou está estacionada,\n"
         "                 3 quando o servidor não pôde ser consultado, 4 quando alguma\n"
         "                 que o razão dá como no servidor não está lá como registrada\n"
         "--desde DATA     com --vendas: só as transações feitas a partir do dia\n"
         "--diagnostico [PASTA]\n"
         "                 confere a pasta, o servidor e este computador, linha a linha;\n"
         "                 sai com 0 quando tudo está certo, 1 com avisos, 3 com falhas\n";
}

// The calls take an error_code and report failure through it instead of throwing. A path that does
// not exist fails in canonical; an existing file that is not a folder fails in is_directory.
std::string PastaCanonica(const std::string& aPasta) {
  std::error_code erro;
  auto caminho = std::filesystem::canonical(aPasta, erro);
  if (erro || !std::filesystem::is_directory(caminho, erro) || erro) return {};
  return ComBarra(caminho.string());
}

// An empty aAtual, which main passes when the current folder cannot be read, leads straight to the
// program folder.
std::string PastaDaConsulta(const std::string& aAtual, const std::string& aPastaDoPrograma) {
  if (!aAtual.empty() && plataforma::ArquivoExiste(ComBarra(aAtual) + "Banco.ini"))
    return ComBarra(aAtual);
  return ComBarra(aPastaDoPrograma);
}

}  // namespace corvane
