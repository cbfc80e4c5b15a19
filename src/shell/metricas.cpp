/*
 * Builds the name and the text of the Prometheus file for one program folder; writing it to disk
 * is left to the caller. TextoDasMetricas first writes the three metrics that need special labels
 * or aRodando, then walks kMetricas, where a row holds a name, a help text and a function that
 * reads one figure from the status. The functions keep no state, so the same status, folder and
 * flag give the same text.
 */
#include "shell/metricas.h"

#include <chrono>
#include <fmt/format.h>
#include <vector>

#include "support/texto.h"
#include "sync/nomes.h"

namespace corvane {

namespace {

constexpr const char* kParado = "parado";

// An unset moment becomes 0, which the help texts explain as never or none. Others keep their
// milliseconds: 1500 ms after the epoch gives 1.5.
double Segundos(TMomento aMomento) {
  if (aMomento == TMomento{}) return 0;
  return static_cast<double>(
             std::chrono::duration_cast<std::chrono::milliseconds>(aMomento.time_since_epoch()).count()) /
         1000.0;
}

// One gauge per line of this table: a new figure of the status is one more line.
struct TMetrica {
  const char* Nome;
  const char* Ajuda;
  // A plain function pointer, so the lambdas in the table cannot capture anything and work only
  // from the status passed in.
  double (*Valor)(const TEstadoPublicado&);
};

// The rows come out in this order. Where a figure has a "not measured" value, it must survive the
// conversion: a FolgaDias of 0.5 becomes 43200 seconds, but a negative one becomes exactly -1
// instead of being multiplied by 86400.
const TMetrica kMetricas[] = {
    {"corvane_atraso_segundos", "Atraso da copia em relacao ao servidor, em segundos, na ultima medida",
     [](const TEstadoPublicado& p) { return double(p.Estado.AtrasoS); }},
    {"corvane_log_aplicado", "Posicao do SYNC_LOG do servidor ja aplicada na copia",
     [](const TEstadoPublicado& p) { return double(p.Estado.LogAplicado); }},
    {"corvane_tabelas", "Tabelas na copia",
     [](const TEstadoPublicado& p) { return double(p.Estado.Tabelas); }},
    {"corvane_linhas", "Linhas na copia",
     [](const TEstadoPublicado& p) { return double(p.Estado.Linhas); }},
    {"corvane_copia_bytes", "Tamanho do arquivo da copia em bytes (0 sem copia, -1 ilegivel)",
     [](const TEstadoPublicado& p) { return double(p.Estado.Bytes); }},
    {"corvane_transacoes_por_subir", "Transacoes feitas sem o servidor esperando a subida",
     [](const TEstadoPublicado& p) { return double(p.Estado.PorSubir); }},
    {"corvane_transacoes_estacionadas", "Transacoes estacionadas esperando o gerente",
     [](const TEstadoPublicado& p) { return double(p.Estado.Estacionadas); }},
    {"corvane_copia_armada", "1 quando o caixa grava na copia (sem servidor)",
     [](const TEstadoPublicado& p) { return p.Estado.Armada ? 1.0 : 0.0; }},
    {"corvane_atualizada_timestamp_seconds",
     "Momento (Unix) do ultimo ciclo que deixou a copia em dia com o servidor; 0 nunca",
     [](const TEstadoPublicado& p) { return Segundos(p.Estado.AtualizadaEm); }},
    {"corvane_criada_timestamp_seconds", "Momento (Unix) em que a copia foi montada; 0 sem copia",
     [](const TEstadoPublicado& p) { return Segundos(p.Estado.CriadaEm); }},
    {"corvane_folga_segundos",
     "Quanto tempo o computador ainda trabalha sem o servidor, estimado pelo seu ritmo; -1 sem ritmo medido",
     [](const TEstadoPublicado& p) { return p.Estado.FolgaDias < 0 ? -1.0 : p.Estado.FolgaDias * 86400.0; }},
    {"corvane_folga_curta", "1 quando a folga sem o servidor ficou abaixo de um dia",
     [](const TEstadoPublicado& p) { return p.Estado.FolgaCurta ? 1.0 : 0.0; }},
    {"corvane_lotes_livres", "Caixa: lotes reservados ainda livres (caixas que abre sozinho); -1 sem medida",
     [](const TEstadoPublicado& p) { return double(p.Estado.LotesLivres); }},
    {"corvane_disco_livre_bytes", "Bytes livres no disco da copia; -1 sem medida",
     [](const TEstadoPublicado& p) { return double(p.Estado.DiscoLivre); }},
    {"corvane_servidor_fora_desde_timestamp_seconds",
     "Momento (Unix) desde quando o servidor nao responde; 0 quando responde",
     [](const TEstadoPublicado& p) { return Segundos(p.Estado.ForaDesde); }},
};

// Every state word the program publishes, so a state that ends reads 0
// instead of vanishing from the series.
const char* const kEstados[] = {kIniciando, kMontando,  kEmDia,    kComErro, kSemServidor,
                                kAguardando, kModoLocal, kSemPapel, kParado};

// Gives the shortest text that reads back as the same double. Very large values may come with an
// exponent, which the Prometheus format accepts.
std::string Numero(double aValor) { return fmt::format("{}", aValor); }

}  // namespace

// The program folder gets its final '/' before it is hashed into the name, so giving it with or
// without the slash leads to the same file.
std::string ArquivoDasMetricas(const std::string& aPastaMetricas, const std::string& aPastaPrograma) {
  // "Corvane_" + 8 hex of the folder: the same short name the autostart entry uses.
  return ComBarra(aPastaMetricas) + Minusculas(NomeDaPartida(ComBarra(aPastaPrograma))) + ".prom";
}

// Works in one pass over the input, so a backslash added as an escape is not escaped again: C:\a
// becomes C:\\a. A carriage return has no escape in the format and turns into a space. Bytes of
// UTF-8 letters pass unchanged.
std::string ValorDeRotulo(const std::string& aTexto) {
  std::string r;
  r.reserve(aTexto.size());
  for (char c : aTexto) {
    if (c == '\\') r += "\\\\";
    else if (c == '"') r += "\\\"";
    else if (c == '\n') r += "\\n";
    else if (c == '\r') r += ' ';
    else r += c;
  }
  return r;
}

std::string TextoDasMetricas(const TEstadoPublicado& aEstado, const std::string& aPastaPrograma,
                             bool aRodando) {
  const std::string pasta = "pasta=\"" + ValorDeRotulo(ComBarra(aPastaPrograma)) + "\"";
  std::string t;
  // The format wants HELP and TYPE once per metric, ahead of its samples, so this is called once
  // before the lines of a name. The help text is not escaped: keep line breaks and backslashes out
  // of it.
  auto cabeca = [&t](const char* aNome, const char* aAjuda) {
    t += fmt::format("# HELP {} {}\n# TYPE {} gauge\n", aNome, aAjuda, aNome);
  };

  cabeca("corvane_rodando", "1 enquanto o programa roda na pasta, 0 depois de um fim limpo");
  // In the format string a doubled brace is a literal one, so "{{{}}}" prints the labels between a
  // single pair of braces.
  t += fmt::format("corvane_rodando{{{}}} {}\n", pasta, aRodando ? 1 : 0);

  // The value is constantly 1 and the facts are in the labels; a new version or role therefore
  // starts a new series.
  cabeca("corvane_info", "Versao do programa e papel do computador");
  t += fmt::format("corvane_info{{{},versao=\"{}\",papel=\"{}\"}} 1\n", pasta,
                   ValorDeRotulo(aEstado.Versao), ValorDeRotulo(aEstado.Estado.Papel));

  cabeca("corvane_estado", "1 no estado em que a copia esta, 0 nos outros");
  // After a clean end the last published state is ignored, so "parado" reads 1 and the other words
  // of kEstados read 0.
  std::string atual = aRodando ? Minusculas(Aparar(aEstado.Estado.Estado)) : kParado;
  bool conhecido = false;
  for (const char* e : kEstados) {
    conhecido = conhecido || atual == e;
    t += fmt::format("corvane_estado{{{},estado=\"{}\"}} {}\n", pasta, e, atual == e ? 1 : 0);
  }
  // A state that kEstados does not list gets a line of its own with 1, below the zeros of the
  // listed ones. With an empty state all of them stay 0.
  if (!conhecido && !atual.empty())
    t += fmt::format("corvane_estado{{{},estado=\"{}\"}} 1\n", pasta, ValorDeRotulo(atual));

  for (const TMetrica& m : kMetricas) {
    cabeca(m.Nome, m.Ajuda);
    t += fmt::format("{}{{{}}} {}\n", m.Nome, pasta, Numero(m.Valor(aEstado)));
  }
  return t;
}

}  // namespace corvane
