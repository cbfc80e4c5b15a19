#pragma once
// Values that travel between the program and Firebird: one tagged value per
// column or parameter. Pure C++ (no Firebird header); conversions that cannot
// be made exactly throw EConversao.
#include <compare>
#include <concepts>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace corvane::fb {

// A conversion between value types that cannot be made (text that is not a
// number, a number out of range, an overflow while rescaling).
class EConversao : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Exact NUMERIC/DECIMAL: Valor * 10^-Escala. Escala counts the digits after
// the decimal point (12.34 is {1234, 2}); it is never negative.
struct TNumerico {
  std::int64_t Valor = 0;
  int Escala = 0;

  // Same number with another count of decimals. Fewer decimals round half
  // away from zero; a result that does not fit 64 bits throws EConversao.
  TNumerico Reescalar(int aEscala) const;
  // "-12.340" (always '.', never an exponent).
  std::string ComoTexto() const;
  double ComoDouble() const;
  // Parses "[-+]digits[.digits]" exactly; throws EConversao otherwise.
  static TNumerico DeTexto(std::string_view aTexto);
  // Numeric equality regardless of scale (1.50 == 1.5).
  bool operator==(const TNumerico& aOutro) const;
};

struct TData {
  int Ano = 1, Mes = 1, Dia = 1;
  auto operator<=>(const TData&) const = default;
  std::string ComoTexto() const;  // "2024-02-29"
};

// Time of day to 1/10000 of a second (Firebird's resolution).
struct THora {
  int Hora = 0, Minuto = 0, Segundo = 0;
  int Fracao = 0;  // 0..9999, tenths of milliseconds
  auto operator<=>(const THora&) const = default;
  std::string ComoTexto() const;  // "13:45:07.1234"
};

struct TCarimbo {
  TData Data;
  THora Hora;
  auto operator<=>(const TCarimbo&) const = default;
  std::string ComoTexto() const;  // "2024-02-29 13:45:07.1234"
};

// Blob contents: text (sub_type 1, UTF-8) and binary (sub_type 0, bytes).
struct TBlobTexto {
  std::string Bytes;
  bool operator==(const TBlobTexto&) const = default;
};
struct TBlobBinario {
  std::string Bytes;
  bool operator==(const TBlobBinario&) const = default;
};

enum class TTipoValor {
  tvNulo, tvInt16, tvInt32, tvInt64, tvNumerico, tvDouble, tvTexto,
  tvData, tvHora, tvCarimbo, tvBooleano, tvBlobTexto, tvBlobBinario,
};

class TValor {
 public:
  TValor() = default;  // NULL
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  TValor(T aValor) { DefinirInteiro(aValor); }
  TValor(bool aValor) : FDado(aValor) {}
  TValor(double aValor) : FDado(aValor) {}
  TValor(TNumerico aValor) : FDado(aValor) {}
  TValor(std::string aTexto) : FDado(std::move(aTexto)) {}
  TValor(std::string_view aTexto) : FDado(std::string(aTexto)) {}
  TValor(const char* aTexto) : FDado(std::string(aTexto)) {}
  TValor(TData aValor) : FDado(aValor) {}
  TValor(THora aValor) : FDado(aValor) {}
  TValor(TCarimbo aValor) : FDado(aValor) {}
  TValor(TBlobTexto aValor) : FDado(std::move(aValor)) {}
  TValor(TBlobBinario aValor) : FDado(std::move(aValor)) {}

  static TValor Nulo() { return TValor(); }
  static TValor BlobTexto(std::string aBytes) { return TValor(TBlobTexto{std::move(aBytes)}); }
  static TValor BlobBinario(std::string aBytes) { return TValor(TBlobBinario{std::move(aBytes)}); }

  TTipoValor Tipo() const { return static_cast<TTipoValor>(FDado.index()); }
  bool EhNulo() const { return FDado.index() == 0; }

  // Conversions. NULL gives "" / 0 / false / empty; use EhNulo to tell.
  // Texts are parsed (numbers, dates "YYYY-MM-DD", times "HH:MM:SS[.ffff]",
  // timestamps "YYYY-MM-DD HH:MM:SS[.ffff]", booleans "true"/"false"/"1"/"0").
  // Numerics become integers by rounding half away from zero; doubles only
  // when they lie in range. Anything else throws EConversao.
  std::string ComoTexto() const;  // numbers without exponent; blobs as their bytes
  std::int64_t ComoInt64() const;
  std::int32_t ComoInt32() const;
  std::int16_t ComoInt16() const;
  double ComoDouble() const;
  bool ComoBool() const;
  // The exact number with its own scale (integers get scale 0, doubles and
  // texts their written decimals).
  TNumerico ComoNumerico() const;
  TNumerico ComoNumerico(int aEscala) const { return ComoNumerico().Reescalar(aEscala); }
  TData ComoData() const;
  THora ComoHora() const;
  TCarimbo ComoCarimbo() const;  // a date gives midnight

  // Direct access to the stored alternative (throws std::bad_variant_access).
  template <typename T> const T& Como() const { return std::get<T>(FDado); }

  // Same type and same value (TNumerico compares numerically).
  bool operator==(const TValor& aOutro) const { return FDado == aOutro.FDado; }

 private:
  template <typename T> void DefinirInteiro(T aValor) {
    if constexpr (sizeof(T) <= 2 && std::is_signed_v<T>) FDado = static_cast<std::int16_t>(aValor);
    else if constexpr (sizeof(T) <= 2) FDado = static_cast<std::int32_t>(aValor);
    else if constexpr (sizeof(T) == 4 && std::is_signed_v<T>) FDado = static_cast<std::int32_t>(aValor);
    else if constexpr (sizeof(T) == 4) FDado = static_cast<std::int64_t>(aValor);
    else {
      if constexpr (!std::is_signed_v<T>)
        if (aValor > static_cast<T>(INT64_MAX)) throw EConversao("inteiro sem sinal fora do alcance de 64 bits");
      FDado = static_cast<std::int64_t>(aValor);
    }
  }

  std::variant<std::monostate, std::int16_t, std::int32_t, std::int64_t, TNumerico, double,
               std::string, TData, THora, TCarimbo, bool, TBlobTexto, TBlobBinario>
      FDado;
};

}  // namespace corvane::fb
