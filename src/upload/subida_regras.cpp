// Builds SQL fragments and map keys, rewrites the copy's codes inside free text, and compares and
// words row images for the messages a user reads. The rewriting finds ten-digit runs with one
// shared compiled pattern and hands each candidate to a classifier given by the caller, which is
// how the database stays out of here. The image functions build on one another: Diferencas
// compares with MesmoValor and prints with MostrarValor, and both drop trailing blanks first. The
// code unit width has to be defined before pcre2.h is included, since the generic pcre2 names
// depend on it.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "upload/subida_regras.h"

#include <fmt/format.h>
#include <pcre2.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "copy/politica.h"
#include "support/sql_texto.h"
#include "support/texto.h"

namespace corvane {

namespace {

// The store database's own exceptions that turn a failure into a reason.
const char* const kRecusasDaLoja[] = {"EX_SERIE_INDISPONIVEL", "EX_SERIE_OBRIGATORIA", "EX_CAIXA_PRESO",
                                      "EX_DOCUMENTO_TOMADO"};

struct TLiberarCodigo {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};

// Compiled on the first call and kept for the life of the program. Matching does not change a
// compiled pattern, so threads can share it as long as each call has its own match data. The
// look-around tests refuse longer numbers: in "12000000005" every run of ten digits touches
// another digit, so nothing matches.
const pcre2_code* PadraoDosCodigos() {
  static const std::unique_ptr<pcre2_code, TLiberarCodigo> padrao = [] {
    int erro = 0;
    PCRE2_SIZE onde = 0;
    static const char kPadrao[] = "(?<![0-9])[0-9]{10}(?![0-9])";
    pcre2_code* c =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPadrao), PCRE2_ZERO_TERMINATED, 0, &erro, &onde, nullptr);
    if (!c) throw std::logic_error("padrao dos codigos no texto nao compila");
    return std::unique_ptr<pcre2_code, TLiberarCodigo>(c);
  }();
  return padrao.get();
}

struct TLiberarDados {
  void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};

}  // namespace

// For columns X and Y and prefix "A" this gives "X" = :AK0 and "Y" = :AK1. The caller must bind
// the key values in that same order. An empty key gives an empty condition.
std::string CondicaoDaChave(const std::vector<std::string>& aChave, std::string_view aPrefixo) {
  std::string r;
  for (std::size_t i = 0; i < aChave.size(); ++i) {
    if (i > 0) r += " and ";
    r += Aspas(aChave[i]) + " = :" + std::string(aPrefixo) + "K" + std::to_string(i);
  }
  return r;
}

std::string TipoDaColuna(std::string_view aTabela, std::string_view aColuna) {
  return "type of column " + Aspas(aTabela) + "." + Aspas(aColuna);
}

std::string ChaveDoMapa(std::string_view aTabela, int64_t aCodigo) {
  return std::string(aTabela) + "|" + std::to_string(aCodigo);
}

std::string TextoDaRecusa(std::string_view aExcecao, std::string_view aMensagem) {
  const std::string nome = Maiusculas(aExcecao);
  const bool daLoja = std::any_of(std::begin(kRecusasDaLoja), std::end(kRecusasDaLoja),
                                  [&](const char* n) { return nome == n; });
  if (!daLoja) return {};
  std::string r;
  r.reserve(aMensagem.size());
  for (std::size_t i = 0; i < aMensagem.size(); ++i) {
    // A CR LF pair counts as one break, so it yields one " / " and not two. A CR on its own is
    // copied as it is.
    if (aMensagem[i] == '\r' && i + 1 < aMensagem.size() && aMensagem[i + 1] == '\n') {
      r += " / ";
      ++i;
    } else if (aMensagem[i] == '\n') {
      r += " / ";
    } else {
      r += aMensagem[i];
    }
  }
  return InicioUtf8(r, 600);
}

TTrocaNoTexto TrocarCodigosNoTexto(const std::string& aTexto, const TClassificarCodigo& aClassificar) {
  TTrocaNoTexto r;
  r.Texto.reserve(aTexto.size());
  std::unique_ptr<pcre2_match_data, TLiberarDados> dados(
      pcre2_match_data_create_from_pattern(PadraoDosCodigos(), nullptr));
  const auto* assunto = reinterpret_cast<PCRE2_SPTR>(aTexto.data());
  // de is where the next search starts; copiado is the end of the source already carried into
  // r.Texto. They part ways whenever a code is left as written, and the text between them is
  // copied at the next replacement or after the loop.
  PCRE2_SIZE de = 0, copiado = 0;
  while (de <= aTexto.size()) {
    const int n = pcre2_match(PadraoDosCodigos(), assunto, aTexto.size(), de, 0, dados.get(), nullptr);
    // Negative covers both no match and a matching error; either way the rest of the text is kept
    // as written.
    if (n < 0) break;
    const PCRE2_SIZE* v = pcre2_get_ovector_pointer(dados.get());
    const PCRE2_SIZE ini = v[0], fim = v[1];
    // Moved on before any of the continues below, otherwise a skipped code would be found again
    // without end.
    de = fim;
    const int64_t codigo = *ChaveNumerica(std::string_view(aTexto).substr(ini, fim - ini));
    if (!NaFaixaDaCopia(codigo)) continue;
    const int32_t i = PoliticaDoCodigo(codigo);
    if (i < 0) continue;
    int64_t servidor = codigo;
    std::string motivo;
    const TAlvoReferencia a = aClassificar(TabelasLocais[i].Nome, codigo, servidor, motivo);
    if (a == arImpedida) return {arImpedida, aTexto, motivo};
    // A code never made here is someone else's number: it stays as written
    // and does not hold the text back (ranking it above the codes of this
    // transaction would leave those unreplaced on the server).
    if (a == arDesconhecida) continue;
    // In "venda 2000000005 ok" with server code 731, this appends "venda " and "731" and sets
    // copiado to 16; the append after the loop adds " ok".
    if (a == arNoServidor) {
      r.Texto.append(aTexto, copiado, ini - copiado);
      r.Texto += std::to_string(servidor);
      copiado = fim;
    }
    // Codes of this or a later transaction stay in the text but raise Alvo. Taking the greatest
    // relies on the order of TAlvoReferencia.
    r.Alvo = std::max(r.Alvo, a);
  }
  r.Texto.append(aTexto, copiado, std::string::npos);
  return r;
}

// ---- images ---------------------------------------------------------------------

namespace {
// Only spaces are cut. A text of blanks alone becomes empty, which equals an empty value but still
// differs from null.
std::string SemBrancosAoFim(const std::string& aTexto) {
  const std::size_t fim = aTexto.find_last_not_of(' ');
  return fim == std::string::npos ? std::string() : aTexto.substr(0, fim + 1);
}

std::size_t CaracteresUtf8(const std::string& aTexto) {
  std::size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so a two-byte "é" adds
  // one.
  for (unsigned char c : aTexto) n += (c & 0xC0) != 0x80;
  return n;
}
}  // namespace

bool MesmoValor(const TValorImagem& a, const TValorImagem& b) {
  if (!a || !b) return !a && !b;
  return SemBrancosAoFim(*a) == SemBrancosAoFim(*b);
}

std::string MostrarValor(const TValorImagem& aValor) {
  if (!aValor) return "nulo";
  const std::string t = SemBrancosAoFim(*aValor);
  if (CaracteresUtf8(t) <= 40) return t;
  return InicioUtf8(t, 37) + "...";
}

std::string Diferencas(const TImagem& aViu, const TImagem& aLa) {
  std::string la, viu;
  int n = 0;
  for (const auto& [coluna, valor] : aViu) {
    const auto l = aLa.find(coluna);
    // A column missing from the server's image cannot be compared, so it is not a difference.
    if (l == aLa.end() || MesmoValor(valor, l->second)) continue;
    // The count goes on after the fourth difference although nothing more is listed: six
    // differences show four and "e mais 2 coluna(s)".
    if (++n > 4) continue;
    la += (la.empty() ? "" : ", ") + coluna + "=" + MostrarValor(l->second);
    viu += (viu.empty() ? "" : ", ") + coluna + "=" + MostrarValor(valor);
  }
  if (n == 0) return {};
  std::string r = "lá: " + la + "; o caixa viu: " + viu;
  if (n > 4) r += fmt::format("; e mais {} coluna(s)", n - 4);
  return r;
}

std::string Maiuscula(std::string aTexto) {
  if (!aTexto.empty() && aTexto[0] >= 'a' && aTexto[0] <= 'z') aTexto[0] = char(aTexto[0] - 'a' + 'A');
  return aTexto;
}

std::string DoDocumento(const std::string& aNome) {
  const std::string inicio = Maiusculas(aNome.substr(0, 2));
  if (inicio == "A ") return "da " + aNome.substr(2);
  if (inicio == "O ") return "do " + aNome.substr(2);
  return "de " + aNome;
}

std::string NomeDasLinhas(const std::string& aTabela, int64_t aQuantas) {
  if (IguaisSemCaixa(aTabela, "VENDAS_DETALHE")) return aQuantas == 1 ? "item" : "itens";
  if (IguaisSemCaixa(aTabela, "VENDAS_FPG")) return aQuantas == 1 ? "pagamento" : "pagamentos";
  return "linha(s) de " + aTabela;
}

std::string TrocarPrimeira(std::string aTexto, const std::string& aDe, const std::string& aPara) {
  const std::size_t i = aTexto.find(aDe);
  // An empty aDe would be found at position 0 and put aPara in front of the text, hence the test.
  if (!aDe.empty() && i != std::string::npos) aTexto.replace(i, aDe.size(), aPara);
  return aTexto;
}

}  // namespace corvane
