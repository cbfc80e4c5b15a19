/*
 * Edits an INI file as a list of raw lines, without building a parsed table, so comments, blank
 * lines and their order survive a change. Reads and edits classify lines anew through Analisar;
 * FaixasDaSecao turns headers into line ranges and LinhaDaChave finds a key inside them. Names
 * match without regard to ASCII case, and the first match wins when a section or key is repeated.
 * Changes stay in FLinhas until Gravar replaces the file.
 */
#include "platform/ini.h"

#include <charconv>
#include <optional>

#include "platform/arquivos.h"

namespace corvane::plataforma {

namespace {

// The UTF-8 byte order mark. Left in place, it would hide a '[' or ';' that opens the first line.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool EhBranco(char c) { return c == ' ' || c == '\t'; }

// Returns a view into the same text, so the original string must outlive the result.
std::string_view Aparar(std::string_view s) {
  while (!s.empty() && EhBranco(s.front())) s.remove_prefix(1);
  while (!s.empty() && EhBranco(s.back())) s.remove_suffix(1);
  return s;
}

// Folds A to Z only, whatever the locale; accented letters in UTF-8 match just when their bytes
// are equal.
char Minuscula(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IguaisSemCaixa(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Minuscula(a[i]) != Minuscula(b[i])) return false;
  }
  return true;
}

// tlOutra covers blank lines, comments and text without '='. Lookups pass over them, but they stay
// in the file.
enum class TTipoLinha { tlOutra, tlSecao, tlChave };

// Both views point into the analysed line and become invalid once that line is changed or removed.
struct TLinha {
  TTipoLinha Tipo = TTipoLinha::tlOutra;
  std::string_view Nome;   // section or key name, trimmed
  std::string_view Valor;  // raw value, trimmed (keys only)
};

// Classifies one stored line. The first line may carry the UTF-8 mark.
TLinha Analisar(const std::string& aLinha, std::size_t aIndice) {
  std::string_view lTexto = aLinha;
  if (aIndice == 0 && lTexto.substr(0, kBom.size()) == kBom) lTexto.remove_prefix(kBom.size());
  lTexto = Aparar(lTexto);
  TLinha lR;
  // Only ';' starts a comment; "#a=1" is read as a key named "#a".
  if (lTexto.empty() || lTexto.front() == ';') return lR;
  if (lTexto.front() == '[') {
    lTexto.remove_prefix(1);
    // Text after the bracket is ignored, and a header without one runs to the end of the line, so
    // "[abc" still opens the section abc.
    const auto lFim = lTexto.find(']');
    if (lFim != std::string_view::npos) lTexto = lTexto.substr(0, lFim);
    lR.Tipo = TTipoLinha::tlSecao;
    lR.Nome = Aparar(lTexto);
    return lR;
  }
  // The first '=' splits the line: "a=b=c" gives the key "a" and the value "b=c".
  const auto lIgual = lTexto.find('=');
  if (lIgual == std::string_view::npos) return lR;
  lR.Tipo = TTipoLinha::tlChave;
  lR.Nome = Aparar(lTexto.substr(0, lIgual));
  lR.Valor = Aparar(lTexto.substr(lIgual + 1));
  return lR;
}

// Removes one outer pair of quotes, which lets a value keep blanks at its ends. The length test
// stops a single quote character from counting as both ends.
std::string_view SemAspas(std::string_view aValor) {
  if (aValor.size() >= 2 && aValor.front() == '"' && aValor.back() == '"') {
    return aValor.substr(1, aValor.size() - 2);
  }
  return aValor;
}

// Lines [Inicio, Fim) of a section, Inicio being its header.
struct TFaixa {
  std::size_t Inicio;
  std::size_t Fim;
};

std::vector<TFaixa> FaixasDaSecao(const std::vector<std::string>& aLinhas,
                                  std::string_view aSecao) {
  std::vector<TFaixa> lFaixas;
  for (std::size_t i = 0; i < aLinhas.size(); ++i) {
    const TLinha lL = Analisar(aLinhas[i], i);
    if (lL.Tipo != TTipoLinha::tlSecao) continue;
    // An end equal to the line count marks a range still open, and the next header of any name
    // closes it. With 8 lines and headers A at 0, B at 3 and a at 5, looking for "a" gives [0, 3)
    // and [5, 8).
    if (!lFaixas.empty() && lFaixas.back().Fim == aLinhas.size()) lFaixas.back().Fim = i;
    if (IguaisSemCaixa(lL.Nome, aSecao)) lFaixas.push_back({i, aLinhas.size()});
  }
  return lFaixas;
}

// Index of the first line holding the key, as Windows finds it.
std::optional<std::size_t> LinhaDaChave(const std::vector<std::string>& aLinhas,
                                        std::string_view aSecao, std::string_view aChave) {
  for (const TFaixa& lF : FaixasDaSecao(aLinhas, aSecao)) {
    // Starts after the header. Keys placed before the first header belong to no range and are not
    // found.
    for (std::size_t i = lF.Inicio + 1; i < lF.Fim; ++i) {
      const TLinha lL = Analisar(aLinhas[i], i);
      if (lL.Tipo == TTipoLinha::tlChave && IguaisSemCaixa(lL.Nome, aChave)) return i;
    }
  }
  return std::nullopt;
}

std::string UmaLinha(std::string aTexto) {
  for (char& c : aTexto) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return aTexto;
}

}  // namespace

TArquivoIni::TArquivoIni(std::string aCaminho) : FCaminho(std::move(aCaminho)) {
  const auto lTexto = LerArquivo(FCaminho);
  // A file that cannot be read leaves the object without lines, so reads return their defaults and
  // Gravar writes a file from scratch.
  if (!lTexto) return;
  std::size_t lInicio = 0;
  while (lInicio < lTexto->size()) {
    auto lFim = lTexto->find('\n', lInicio);
    // The last line may lack a break. A final break adds no empty line: "a\r\nb\r\n" gives two
    // lines.
    if (lFim == std::string::npos) lFim = lTexto->size();
    std::string lLinha = lTexto->substr(lInicio, lFim - lInicio);
    if (!lLinha.empty() && lLinha.back() == '\r') lLinha.pop_back();
    FLinhas.push_back(std::move(lLinha));
    lInicio = lFim + 1;
  }
}

bool TArquivoIni::ExisteChave(const std::string& aSecao, const std::string& aChave) const {
  return LinhaDaChave(FLinhas, aSecao, aChave).has_value();
}

std::string TArquivoIni::Ler(const std::string& aSecao, const std::string& aChave,
                             const std::string& aPadrao) const {
  const auto lIndice = LinhaDaChave(FLinhas, aSecao, aChave);
  if (!lIndice) return aPadrao;
  return std::string(SemAspas(Analisar(FLinhas[*lIndice], *lIndice).Valor));
}

long long TArquivoIni::LerInteiro(const std::string& aSecao, const std::string& aChave,
                                  long long aPadrao) const {
  if (!ExisteChave(aSecao, aChave)) return aPadrao;
  const std::string lTexto = Ler(aSecao, aChave);
  // Trimmed again because quotes may have protected blanks: "\" 42 \"" still reads as 42.
  std::string_view lV = Aparar(lTexto);
  // from_chars accepts a minus sign but not a plus.
  if (!lV.empty() && lV.front() == '+') lV.remove_prefix(1);
  if (lV.empty()) return aPadrao;
  long long lValor = 0;
  const auto [lFim, lErro] = std::from_chars(lV.data(), lV.data() + lV.size(), lValor);
  // The number must use up the whole text and fit; "12abc" or an overflow gives aPadrao.
  if (lErro != std::errc() || lFim != lV.data() + lV.size()) return aPadrao;
  return lValor;
}

std::vector<std::string> TArquivoIni::Secoes() const {
  std::vector<std::string> lNomes;
  for (std::size_t i = 0; i < FLinhas.size(); ++i) {
    const TLinha lL = Analisar(FLinhas[i], i);
    if (lL.Tipo != TTipoLinha::tlSecao) continue;
    bool lVisto = false;
    // Repeated sections are listed once, with the spelling and position of the first.
    for (const auto& n : lNomes) lVisto = lVisto || IguaisSemCaixa(n, lL.Nome);
    if (!lVisto) lNomes.emplace_back(lL.Nome);
  }
  return lNomes;
}

std::vector<std::string> TArquivoIni::Chaves(const std::string& aSecao) const {
  std::vector<std::string> lNomes;
  for (const TFaixa& lF : FaixasDaSecao(FLinhas, aSecao)) {
    for (std::size_t i = lF.Inicio + 1; i < lF.Fim; ++i) {
      const TLinha lL = Analisar(FLinhas[i], i);
      if (lL.Tipo != TTipoLinha::tlChave) continue;
      bool lVisto = false;
      for (const auto& n : lNomes) lVisto = lVisto || IguaisSemCaixa(n, lL.Nome);
      if (!lVisto) lNomes.emplace_back(lL.Nome);
    }
  }
  return lNomes;
}

void TArquivoIni::Escrever(const std::string& aSecaoDada, const std::string& aChaveDada,
                           const std::string& aValorDado) {
  // A line break inside a name or value would write lines of its own (a
  // value could plant keys); each one becomes a blank.
  const std::string aSecao = UmaLinha(aSecaoDada);
  const std::string aChave = UmaLinha(aChaveDada);
  const std::string aValor = UmaLinha(aValorDado);
  std::string lNova = aChave + "=" + aValor;
  if (const auto lIndice = LinhaDaChave(FLinhas, aSecao, aChave)) {
    FLinhas[*lIndice] = std::move(lNova);
    return;
  }
  // When the section is repeated, the new key goes into its first range. For lines "[A]", "x=1",
  // "", "[B]" the position falls from 3 to 2, directly below "x=1".
  const auto lFaixas = FaixasDaSecao(FLinhas, aSecao);
  if (!lFaixas.empty()) {
    // After the section's last non-blank line, so the blank lines that part
    // it from the next section stay where they are.
    std::size_t lPos = lFaixas.front().Fim;
    while (lPos > lFaixas.front().Inicio + 1 && Aparar(FLinhas[lPos - 1]).empty()) --lPos;
    FLinhas.insert(FLinhas.begin() + static_cast<std::ptrdiff_t>(lPos), std::move(lNova));
    return;
  }
  bool lVazio = true;
  for (std::size_t i = 0; i < FLinhas.size(); ++i) {
    std::string_view lT = FLinhas[i];
    if (i == 0 && lT.substr(0, kBom.size()) == kBom) lT.remove_prefix(kBom.size());
    lVazio = lVazio && Aparar(lT).empty();
  }
  // The blank separator is added only after real content that does not already end in one. lVazio
  // is true for an empty list, which keeps back() from being called on it.
  if (!lVazio && !Aparar(FLinhas.back()).empty()) FLinhas.emplace_back();
  FLinhas.push_back("[" + aSecao + "]");
  FLinhas.push_back(std::move(lNova));
}

void TArquivoIni::ApagarChave(const std::string& aSecao, const std::string& aChave) {
  // Repeats until no match is left, since removing the first would bring a later duplicate into
  // effect. Each search starts over because erase shifts the indexes.
  while (const auto lIndice = LinhaDaChave(FLinhas, aSecao, aChave)) {
    FLinhas.erase(FLinhas.begin() + static_cast<std::ptrdiff_t>(*lIndice));
  }
}

void TArquivoIni::ApagarSecao(const std::string& aSecao) {
  for (;;) {
    // Ranges are computed again on each pass, as the erase below makes the old indexes wrong.
    // Comments and blank lines within the range go with it.
    const auto lFaixas = FaixasDaSecao(FLinhas, aSecao);
    if (lFaixas.empty()) return;
    const TFaixa lF = lFaixas.front();
    // A mark at the head of the file belongs to the file, not to the section.
    const bool lGuardarBom =
        lF.Inicio == 0 && FLinhas[0].substr(0, kBom.size()) == kBom;
    FLinhas.erase(FLinhas.begin() + static_cast<std::ptrdiff_t>(lF.Inicio),
                  FLinhas.begin() + static_cast<std::ptrdiff_t>(lF.Fim));
    if (lGuardarBom) {
      if (FLinhas.empty()) {
        FLinhas.emplace_back(kBom);
      } else {
        FLinhas[0].insert(0, kBom);
      }
    }
  }
}

void TArquivoIni::Gravar() const {
  std::string lTexto;
  for (const auto& lLinha : FLinhas) {
    lTexto += lLinha;
    // Lines end in CRLF, the last one included, whatever breaks the file had when it was read.
    lTexto += "\r\n";
  }
  GravarArquivoAtomico(FCaminho, lTexto);
}

}  // namespace corvane::plataforma
