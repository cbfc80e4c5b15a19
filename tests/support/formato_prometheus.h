/*
 * Checks metrics text in one pass, line by line, and gathers what it finds instead of stopping at
 * the first error. Comment lines register a family's type and help; sample lines are split into
 * name, labels and value, then stored under a normalized key. Both kinds of line go through the
 * same family tracking, which is how interleaving is noticed, and a sample needs its TYPE to have
 * been read earlier. The second reader shares no state with the first: it pipes the same text to a
 * Python process and hands back that process's result.
 */
#pragma once
// Two readers of the Prometheus text exposition format for the tests of the
// metrics file: a strict one written from the format's rules (names, label
// escapes, one HELP and TYPE per family before its samples, families not
// interleaved, no series twice, numbers, the final line break), and the
// parser of the official Python client (python3-prometheus-client), run as
// a child process. Header only.
#include <cctype>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/processos.h"

namespace corvane::teste {

// Series and Tipos are filled even when errors were found, so look at Erros before relying on
// them.
struct TLeituraPrometheus {
  std::vector<std::string> Erros;           // empty: the text is well formed
  std::map<std::string, double> Series;     // "name{a=\"x\",b=\"y\"}" (labels sorted) -> value
  std::map<std::string, std::string> Tipos; // family -> type
};

// Colons are accepted here but not in label names. The cast matters because isalnum is undefined
// for negative char values, which UTF-8 bytes can be.
inline bool NomeDeMetrica(const std::string& aNome) {
  if (aNome.empty() || std::isdigit(static_cast<unsigned char>(aNome[0]))) return false;
  for (char c : aNome)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != ':') return false;
  return true;
}

inline bool NomeDeRotulo(const std::string& aNome) {
  if (aNome.empty() || std::isdigit(static_cast<unsigned char>(aNome[0]))) return false;
  if (aNome.rfind("__", 0) == 0) return false;  // reserved
  for (char c : aNome)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

inline TLeituraPrometheus LerPrometheus(const std::string& aTexto) {
  TLeituraPrometheus r;
  auto erro = [&r](std::size_t aLinha, const std::string& aTexto) {
    r.Erros.push_back("linha " + std::to_string(aLinha) + ": " + aTexto);
  };
  if (aTexto.empty() || aTexto.back() != '\n') r.Erros.push_back("o texto não termina com '\\n'");
  // encerradas holds the families already left behind; ajudas holds those whose HELP was seen.
  std::set<std::string> ajudas, encerradas;
  std::string familiaAtual;
  std::size_t n = 0, inicio = 0;
  while (inicio < aTexto.size()) {
    std::size_t fim = aTexto.find('\n', inicio);
    // A last line without a break is still parsed; inicio then lands past the end and the loop
    // stops.
    if (fim == std::string::npos) fim = aTexto.size();
    const std::string linha = aTexto.substr(inicio, fim - inicio);
    inicio = fim + 1;
    ++n;
    if (linha.find('\r') != std::string::npos) erro(n, "CR na linha");
    if (linha.empty()) continue;
    // Moving to another family closes the current one. With lines of families a, b, a, the second
    // step closes a, so the third reports it as interleaved.
    auto entrar = [&](const std::string& aFamilia) {
      if (aFamilia == familiaAtual) return;
      if (encerradas.count(aFamilia)) erro(n, "família intercalada: " + aFamilia);
      if (!familiaAtual.empty()) encerradas.insert(familiaAtual);
      familiaAtual = aFamilia;
    };
    if (linha[0] == '#') {
      if (linha.rfind("# HELP ", 0) == 0 || linha.rfind("# TYPE ", 0) == 0) {
        const bool tipo = linha[2] == 'T';
        const std::string resto = linha.substr(7);
        const std::size_t esp = resto.find(' ');
        // With no space after the name, esp is npos and substr takes the whole rest; the type is
        // then empty and gets rejected below, while an empty help text passes.
        const std::string nome = resto.substr(0, esp);
        if (!NomeDeMetrica(nome)) erro(n, "nome inválido: " + nome);
        entrar(nome);
        if (tipo) {
          const std::string t = esp == std::string::npos ? "" : resto.substr(esp + 1);
          static const std::set<std::string> tipos{"counter", "gauge", "histogram", "summary", "untyped"};
          if (!tipos.count(t)) erro(n, "tipo inválido: " + t);
          if (r.Tipos.count(nome)) erro(n, "TYPE repetido: " + nome);
          r.Tipos[nome] = t;
        } else {
          if (!ajudas.insert(nome).second) erro(n, "HELP repetido: " + nome);
          const std::string ajuda = esp == std::string::npos ? "" : resto.substr(esp + 1);
          // A valid escape consumes both characters, so in a doubled backslash followed by x the
          // second backslash is not taken as the start of a new escape.
          for (std::size_t i = 0; i < ajuda.size(); ++i)
            if (ajuda[i] == '\\' && (i + 1 >= ajuda.size() || (ajuda[i + 1] != '\\' && ajuda[i + 1] != 'n')))
              erro(n, "escape inválido no HELP");
            else if (ajuda[i] == '\\')
              ++i;
        }
      }
      continue;
    }
    // name{labels} value [timestamp]
    std::size_t i = 0;
    while (i < linha.size() && linha[i] != '{' && linha[i] != ' ') ++i;
    const std::string nome = linha.substr(0, i);
    if (!NomeDeMetrica(nome)) erro(n, "nome inválido: " + nome);
    entrar(nome);
    if (!r.Tipos.count(nome)) erro(n, "amostra antes do TYPE: " + nome);
    std::map<std::string, std::string> rotulos;
    // Label parsing leaves i just past the closing brace. The error exits break out of the loop
    // with i still inside the label set, so one malformed label can yield several messages for the
    // same line.
    if (i < linha.size() && linha[i] == '{') {
      ++i;
      while (i < linha.size() && linha[i] != '}') {
        std::size_t igual = linha.find('=', i);
        if (igual == std::string::npos) {
          erro(n, "rótulo sem '='");
          break;
        }
        const std::string rotulo = linha.substr(i, igual - i);
        if (!NomeDeRotulo(rotulo)) erro(n, "rótulo inválido: " + rotulo);
        i = igual + 1;
        if (i >= linha.size() || linha[i] != '"') {
          erro(n, "valor de rótulo sem aspas");
          break;
        }
        ++i;
        std::string valor;
        bool fechou = false;
        while (i < linha.size()) {
          char c = linha[i++];
          if (c == '"') {
            fechou = true;
            break;
          }
          if (c == '\\') {
            // A backslash as the last character leaves fechou false, so it is reported as an
            // unterminated value.
            if (i >= linha.size()) break;
            char e = linha[i++];
            if (e == 'n') valor += '\n';
            else if (e == '\\' || e == '"') valor += e;
            else erro(n, std::string("escape inválido: \\") + e);
            continue;
          }
          valor += c;
        }
        if (!fechou) erro(n, "valor de rótulo sem fim");
        if (rotulos.count(rotulo)) erro(n, "rótulo repetido: " + rotulo);
        // After a repeated label the later value replaces the earlier one in the key.
        rotulos[rotulo] = valor;
        if (i < linha.size() && linha[i] == ',') ++i;
      }
      if (i >= linha.size() || linha[i] != '}') erro(n, "rótulos sem '}'");
      ++i;
    }
    if (i >= linha.size() || linha[i] != ' ') {
      erro(n, "falta o espaço antes do valor");
      continue;
    }
    const std::string resto = linha.substr(i + 1);
    // Only the text up to the next space is the value; a timestamp after it is not read.
    const std::string valor = resto.substr(0, resto.find(' '));
    double v = 0;
    if (valor == "NaN" || valor == "+Inf" || valor == "-Inf") {
      // Series holds 1e308 for NaN as well as +Inf, and -1e308 for -Inf.
      v = valor == "-Inf" ? -1e308 : 1e308;
    } else {
      char* fimNumero = nullptr;
      v = std::strtod(valor.c_str(), &fimNumero);
      // The empty case needs its own test: strtod then stops at the terminator, just as it does
      // after a complete number.
      if (valor.empty() || *fimNumero != '\0') erro(n, "valor inválido: " + valor);
    }
    // The map orders the labels, so up{b="2",a="1"} and up{a="1",b="2"} both become
    // up{a="1",b="2"} and count as the same series. A sample without labels is stored as up{},
    // braces included, and label values appear unescaped.
    std::string chave = nome + "{";
    bool primeiro = true;
    for (const auto& [k, x] : rotulos) {
      chave += (primeiro ? "" : ",") + k + "=\"" + x + "\"";
      primeiro = false;
    }
    chave += "}";
    if (r.Series.count(chave)) erro(n, "série repetida: " + chave);
    r.Series[chave] = v;
  }
  return r;
}

// The official Python client's parser over the text: exit code 0 and one
// line per sample when it reads it.
inline plataforma::TResultadoProcesso LerComClientePython(const std::string& aTexto) {
  // The text goes in through standard input. A parse error or a missing module raises in Python,
  // which then exits with a nonzero code and leaves the traceback on standard error.
  plataforma::TOpcoesProcesso o;
  o.Executavel = "/usr/bin/python3";
  o.Argumentos = {"-c",
                  "import sys\n"
                  "from prometheus_client.parser import text_string_to_metric_families as ler\n"
                  "for f in ler(sys.stdin.read()):\n"
                  "    for s in f.samples:\n"
                  "        print(s.name, sorted(s.labels.items()), s.value)\n"};
  o.Ambiente = plataforma::AmbienteAtual();
  o.Entrada = aTexto;
  o.Limite = std::chrono::seconds(60);
  return plataforma::RodarProcesso(o);
}

}  // namespace corvane::teste
