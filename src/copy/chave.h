#pragma once
// A row's key as the logs write it: the server's SYNC_LOG (CHAVE), the
// copy's journal (SYNC_LOCAL_LINHA and its companions) and the download's
// retry file all hold the values of the key columns, in key order, joined by
// the character 31, "*" standing for every row of a table.
//
// TChave is read once from that text, where it is read from a log, and
// travels as it is: its text (the same bytes, for SQL parameters, logs and
// files), its parts and, when the text is a whole decimal number, that
// number. A value type; any thread.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Between the values of a many-column key.
inline constexpr char kSeparadorChave = '\x1f';
// The key that stands for every row of a table.
inline constexpr const char* kChaveTodas = "*";

// A decimal integer: optional sign and digits only, within 64 bits; nullopt
// otherwise (blanks, text, empty, overflow).
std::optional<std::int64_t> NumeroDecimal(std::string_view aTexto);

class TChave {
 public:
  // The empty key: one empty part.
  TChave() = default;
  // Any text is a key: split at the character 31 (one part when absent; an
  // empty text gives one empty part). Whether it names a row of a table is
  // Cabe's question.
  explicit TChave(std::string aTexto);
  explicit TChave(std::string_view aTexto) : TChave(std::string(aTexto)) {}
  explicit TChave(const char* aTexto) : TChave(std::string(aTexto)) {}
  // The key of a one-column integer key's row.
  static TChave DoNumero(std::int64_t aNumero);
  // The key of a row's values in key order (a null given as empty).
  static TChave DasPartes(const std::vector<std::string>& aPartes);

  // The text as the logs write it.
  const std::string& Texto() const { return FTexto; }
  std::size_t Tamanho() const { return FPartes; }
  std::string_view Parte(std::size_t aIndice) const;
  std::vector<std::string> Partes() const;
  bool Todas() const { return FTexto == kChaveTodas; }

  // The whole text as a decimal integer (NumeroDecimal).
  std::optional<std::int64_t> Numero() const {
    return FExato ? std::optional<std::int64_t>(FNumero) : std::nullopt;
  }
  // The same, blanks around the text allowed (as the server converts a text
  // compared with an integer column).
  std::optional<std::int64_t> NumeroAparado() const {
    return FTemNumero ? std::optional<std::int64_t>(FNumero) : std::nullopt;
  }
  // One part as a decimal integer (NumeroDecimal).
  std::optional<std::int64_t> NumeroDaParte(std::size_t aIndice) const;

  // Whether the values can name a row of a table whose key columns have the
  // Firebird types aTipos (7, 8, 16: SMALLINT, INTEGER, BIGINT; anything
  // else: text): one part per column, each integer part a whole number
  // within its column's range (blanks around it allowed), each text part
  // well-formed UTF-8. A key that does not fit could only fail on the
  // server, key after key.
  bool Cabe(const std::vector<std::int16_t>& aTipos) const;

  // Keys compare as their texts.
  bool operator==(const TChave& o) const { return FTexto == o.FTexto; }
  std::strong_ordering operator<=>(const TChave& o) const { return FTexto <=> o.FTexto; }

 private:
  // A pass holds a key per logged row (some hundred thousand after an
  // outage): the parts are found again in the short text when asked rather
  // than kept, and the number is kept without an optional's padding.
  std::string FTexto;
  std::int64_t FNumero = 0;  // of the text with its blanks trimmed, when FTemNumero
  std::uint32_t FPartes = 1;
  bool FTemNumero = false;
  bool FExato = false;  // FNumero read from the text untrimmed
};

}  // namespace corvane
