/*
 * Converts a TValor between text, decimal, integer, floating-point, boolean and date or time
 * forms. The decimal type TNumerico is the hub: it stores an integer Valor and a count of decimal
 * places Escala, so 12.34 is 1234 with scale 2, and most numeric conversions go through
 * ComoNumerico. Date and time text is read by small helpers that share one position and move it
 * forward, with FimDoTexto refusing leftovers. A null converts to zero, false or a default-built
 * result, while unsuitable text, types or ranges raise EConversao.
 */
#include "fb/valor.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "support/texto.h"

namespace corvane::fb {

namespace {

// Index n holds 10 to the power n. 10^18 is the largest power of ten that fits a signed 64-bit
// integer, which is where kMaxEscala comes from; the two must change together.
constexpr std::int64_t kPotencias[] = {
    1LL, 10LL, 100LL, 1000LL, 10000LL, 100000LL, 1000000LL, 10000000LL, 100000000LL,
    1000000000LL, 10000000000LL, 100000000000LL, 1000000000000LL, 10000000000000LL,
    100000000000000LL, 1000000000000000LL, 10000000000000000LL, 100000000000000000LL,
    1000000000000000000LL};
constexpr int kMaxEscala = 18;

std::int64_t Potencia(int aExpoente) {
  // The check protects the table access below from an index outside 0 to 18.
  if (aExpoente < 0 || aExpoente > kMaxEscala) throw EConversao("escala fora do alcance: " + std::to_string(aExpoente));
  return kPotencias[aExpoente];
}

// Strips blanks, tabs and line breaks at both ends. Text made of nothing else comes back empty,
// since the second loop stops at i.
std::string Aparado(std::string_view aTexto) {
  std::size_t i = 0, f = aTexto.size();
  while (i < f && (aTexto[i] == ' ' || aTexto[i] == '\t' || aTexto[i] == '\r' || aTexto[i] == '\n')) ++i;
  while (f > i && (aTexto[f - 1] == ' ' || aTexto[f - 1] == '\t' || aTexto[f - 1] == '\r' || aTexto[f - 1] == '\n')) --f;
  return std::string(aTexto.substr(i, f - i));
}

// Reads exactly aQuantos digits, with no sign or blank allowed, so "2024-5-1" is refused at the
// month. aPos moves after all digits have been accepted.
int Digitos(std::string_view aTexto, std::size_t& aPos, int aQuantos) {
  if (aPos + aQuantos > aTexto.size()) throw EConversao("data ou hora invalida: " + std::string(aTexto));
  int r = 0;
  for (int i = 0; i < aQuantos; ++i) {
    char c = aTexto[aPos + i];
    if (c < '0' || c > '9') throw EConversao("data ou hora invalida: " + std::string(aTexto));
    r = r * 10 + (c - '0');
  }
  aPos += aQuantos;
  return r;
}

void Esperar(std::string_view aTexto, std::size_t& aPos, char aSeparador) {
  if (aPos >= aTexto.size() || aTexto[aPos] != aSeparador)
    throw EConversao("data ou hora invalida: " + std::string(aTexto));
  ++aPos;
}

// By the Gregorian rule 2000 is a leap year and 1900 is not.
bool Bissexto(int aAno) { return (aAno % 4 == 0 && aAno % 100 != 0) || aAno % 400 == 0; }

TData LerData(std::string_view aTexto, std::size_t& aPos) {
  TData d;
  d.Ano = Digitos(aTexto, aPos, 4);
  Esperar(aTexto, aPos, '-');
  d.Mes = Digitos(aTexto, aPos, 2);
  Esperar(aTexto, aPos, '-');
  d.Dia = Digitos(aTexto, aPos, 2);
  static const int kDias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested first because it then indexes kDias. For 29 February the limit is 28 + 1
  // in 2024 and 28 + 0 in 2023, so the second is refused.
  if (d.Mes < 1 || d.Mes > 12 || d.Dia < 1 ||
      d.Dia > kDias[d.Mes - 1] + (d.Mes == 2 && Bissexto(d.Ano) ? 1 : 0))
    throw EConversao("data invalida: " + std::string(aTexto));
  return d;
}

// Hours and minutes are required, seconds and fraction optional; parts that are missing keep the
// defaults of THora.
THora LerHora(std::string_view aTexto, std::size_t& aPos) {
  THora h;
  h.Hora = Digitos(aTexto, aPos, 2);
  Esperar(aTexto, aPos, ':');
  h.Minuto = Digitos(aTexto, aPos, 2);
  if (aPos < aTexto.size() && aTexto[aPos] == ':') {
    ++aPos;
    h.Segundo = Digitos(aTexto, aPos, 2);
    if (aPos < aTexto.size() && aTexto[aPos] == '.') {
      ++aPos;
      int casas = 0, fracao = 0;
      while (aPos < aTexto.size() && aTexto[aPos] >= '0' && aTexto[aPos] <= '9') {
        // The fraction is held in ten-thousandths. Digits after the fourth are read but dropped,
        // without rounding: ".123456" gives 1234. Shorter ones are padded below, so ".5" gives
        // 5000.
        if (casas < 4) { fracao = fracao * 10 + (aTexto[aPos] - '0'); ++casas; }
        ++aPos;
      }
      if (casas == 0) throw EConversao("hora invalida: " + std::string(aTexto));
      while (casas < 4) { fracao *= 10; ++casas; }
      h.Fracao = fracao;
    }
  }
  // Upper limits are enough, because Digitos accepts no sign and cannot return a negative number.
  if (h.Hora > 23 || h.Minuto > 59 || h.Segundo > 59) throw EConversao("hora invalida: " + std::string(aTexto));
  return h;
}

// Called after a reader has finished, so that "2024-01-01x" is an error instead of a date with an
// ignored tail.
void FimDoTexto(std::string_view aTexto, std::size_t aPos) {
  if (aPos != aTexto.size()) throw EConversao("texto nao convertido: " + std::string(aTexto));
}

std::string TextoDouble(double aValor) {
  if (std::isnan(aValor)) return "NaN";
  if (std::isinf(aValor)) return aValor < 0 ? "-INF" : "INF";
  // Shortest text that reads back to the same double.
  char buf[64];
  // to_chars writes no terminating zero, so the string is built from the returned end pointer.
  auto r = std::to_chars(buf, buf + sizeof buf, aValor);
  return std::string(buf, r.ptr);
}

}  // namespace

// Gives the same number with another count of decimal places. Adding places is exact or raises an
// error on overflow; removing places rounds.
TNumerico TNumerico::Reescalar(int aEscala) const {
  if (aEscala < 0 || aEscala > kMaxEscala) throw EConversao("escala fora do alcance: " + std::to_string(aEscala));
  if (aEscala == Escala) return *this;
  if (aEscala > Escala) {
    // Going from 1.5 (15, scale 1) to scale 3 multiplies by 100 and gives 1500.
    std::int64_t fator = Potencia(aEscala - Escala), r;
    if (__builtin_mul_overflow(Valor, fator, &r))
      throw EConversao("estouro ao mudar a escala de " + ComoTexto() + " para " + std::to_string(aEscala));
    return {r, aEscala};
  }
  std::int64_t fator = Potencia(Escala - aEscala);
  std::int64_t q = Valor / fator, resto = Valor % fator;
  // Half away from zero: compare the remainder with half the factor
  // without overflowing (fator is even).
  std::int64_t absResto = resto < 0 ? -resto : resto;
  // With 1.25 (125, scale 2) going to scale 1, q is 12 and the remainder 5 reaches half of 10, so
  // the result is 13; -1.25 gives -13. The sign comes from Valor because q may be 0: -0.7 at scale
  // 0 has q = 0 and must become -1.
  if (absResto >= fator / 2) q += (Valor < 0 ? -1 : 1);
  return {q, aEscala};
}

std::string TNumerico::ComoTexto() const {
  bool negativo = Valor < 0;
  // Magnitude as unsigned so INT64_MIN is safe.
  std::uint64_t m = negativo ? (~static_cast<std::uint64_t>(Valor) + 1) : static_cast<std::uint64_t>(Valor);
  std::string digitos = std::to_string(m);
  if (Escala > 0) {
    // Pads so that at least one digit stands before the point: 5 with scale 2 becomes "005" and
    // then "0.05".
    if (static_cast<int>(digitos.size()) <= Escala) digitos.insert(0, Escala - digitos.size() + 1, '0');
    digitos.insert(digitos.size() - Escala, 1, '.');
  }
  return negativo ? "-" + digitos : digitos;
}

double TNumerico::ComoDouble() const {
  if (Escala == 0) return static_cast<double>(Valor);
  // Through text: the nearest double to the decimal number.
  return std::strtod(ComoTexto().c_str(), nullptr);
}

// Accepts an optional sign, digits and at most one point, with blanks around them; exponents are
// refused. The scale is the number of digits written after the point, so "1.50" gives 150 with
// scale 2. "5." and ".5" are valid, "." alone is not.
TNumerico TNumerico::DeTexto(std::string_view aEntrada) {
  std::string t = Aparado(aEntrada);
  std::size_t i = 0;
  bool negativo = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) negativo = t[i++] == '-';
  std::uint64_t m = 0;
  int escala = 0, digitos = 0;
  bool ponto = false;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c == '.' && !ponto) { ponto = true; continue; }
    if (c < '0' || c > '9') throw EConversao("numero invalido: " + t);
    ++digitos;
    if (ponto) ++escala;
    // Checked before the multiplication: at or below this bound, m * 10 + 9 still fits in 64
    // unsigned bits.
    if (m > (UINT64_MAX - 9) / 10) throw EConversao("numero fora do alcance: " + t);
    m = m * 10 + static_cast<unsigned>(c - '0');
  }
  if (digitos == 0) throw EConversao("numero invalido: " + t);
  if (escala > kMaxEscala) throw EConversao("casas decimais demais: " + t);
  // The negative side reaches one further, so the text of INT64_MIN is accepted. Its sign is
  // applied in unsigned arithmetic, because negating that magnitude as a signed value would
  // overflow.
  std::uint64_t limite = negativo ? static_cast<std::uint64_t>(INT64_MAX) + 1 : static_cast<std::uint64_t>(INT64_MAX);
  if (m > limite) throw EConversao("numero fora do alcance: " + t);
  std::int64_t v = negativo ? static_cast<std::int64_t>(~m + 1) : static_cast<std::int64_t>(m);
  return {v, escala};
}

bool TNumerico::operator==(const TNumerico& aOutro) const {
  if (Escala == aOutro.Escala) return Valor == aOutro.Valor;
  try {
    // Comparing at the finer scale avoids rounding: 1.5 and 1.50 both become 150 and are equal.
    int e = std::max(Escala, aOutro.Escala);
    return Reescalar(e).Valor == aOutro.Reescalar(e).Valor;
  } catch (const EConversao&) {
    return false;  // one of them does not fit at the finer scale: they differ
  }
}

std::string TData::ComoTexto() const {
  char b[32];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", Ano, Mes, Dia);
  return b;
}

std::string THora::ComoTexto() const {
  char b[32];
  // The fraction is padded on the left because it counts ten-thousandths: 500 must print as
  // ".0500", which LerHora reads back as 500.
  std::snprintf(b, sizeof b, "%02d:%02d:%02d.%04d", Hora, Minuto, Segundo, Fracao);
  return b;
}

std::string TCarimbo::ComoTexto() const { return Data.ComoTexto() + " " + Hora.ComoTexto(); }

std::string TValor::ComoTexto() const {
  switch (Tipo()) {
    // A null gives the same empty text as an empty string, so callers that need to tell them apart
    // must look at Tipo().
    case TTipoValor::tvNulo: return {};
    case TTipoValor::tvInt16: return std::to_string(std::get<std::int16_t>(FDado));
    case TTipoValor::tvInt32: return std::to_string(std::get<std::int32_t>(FDado));
    case TTipoValor::tvInt64: return std::to_string(std::get<std::int64_t>(FDado));
    case TTipoValor::tvNumerico: return std::get<TNumerico>(FDado).ComoTexto();
    case TTipoValor::tvDouble: return TextoDouble(std::get<double>(FDado));
    case TTipoValor::tvTexto: return std::get<std::string>(FDado);
    case TTipoValor::tvData: return std::get<TData>(FDado).ComoTexto();
    case TTipoValor::tvHora: return std::get<THora>(FDado).ComoTexto();
    case TTipoValor::tvCarimbo: return std::get<TCarimbo>(FDado).ComoTexto();
    case TTipoValor::tvBooleano: return std::get<bool>(FDado) ? "true" : "false";
    case TTipoValor::tvBlobTexto: return std::get<TBlobTexto>(FDado).Bytes;
    case TTipoValor::tvBlobBinario: return std::get<TBlobBinario>(FDado).Bytes;
  }
  return {};
}

TNumerico TValor::ComoNumerico() const {
  switch (Tipo()) {
    case TTipoValor::tvNulo: return {};
    case TTipoValor::tvInt16: return {std::get<std::int16_t>(FDado), 0};
    case TTipoValor::tvInt32: return {std::get<std::int32_t>(FDado), 0};
    case TTipoValor::tvInt64: return {std::get<std::int64_t>(FDado), 0};
    case TTipoValor::tvNumerico: return std::get<TNumerico>(FDado);
    case TTipoValor::tvBooleano: return {std::get<bool>(FDado) ? 1 : 0, 0};
    case TTipoValor::tvDouble: {
      double d = std::get<double>(FDado);
      if (!std::isfinite(d)) throw EConversao("numero nao finito");
      char buf[64];
      // Fixed notation of the shortest round-trip text.
      auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
      // Large magnitudes such as 1e300 do not fit the buffer in fixed notation and end here. Very
      // small ones such as 1e-20 fit, but DeTexto refuses them for having more than 18 decimal
      // places.
      if (r.ec != std::errc()) throw EConversao("numero fora do alcance");
      TNumerico n = TNumerico::DeTexto(std::string_view(buf, r.ptr - buf));
      return n;
    }
    case TTipoValor::tvTexto:
    case TTipoValor::tvBlobTexto:
      return TNumerico::DeTexto(ComoTexto());
    default:
      throw EConversao("valor nao numerico: " + ComoTexto());
  }
}

std::int64_t TValor::ComoInt64() const {
  switch (Tipo()) {
    case TTipoValor::tvNulo: return 0;
    case TTipoValor::tvInt16: return std::get<std::int16_t>(FDado);
    case TTipoValor::tvInt32: return std::get<std::int32_t>(FDado);
    case TTipoValor::tvInt64: return std::get<std::int64_t>(FDado);
    case TTipoValor::tvBooleano: return std::get<bool>(FDado) ? 1 : 0;
    case TTipoValor::tvDouble: {
      // Doubles are rounded directly, halves away from zero, without the limit on decimal places
      // that ComoNumerico would impose.
      double d = std::round(std::get<double>(FDado));
      // The upper bound is exclusive because 2^63 is representable as a double but not as int64.
      // Writing the test as a negated range also rejects NaN, for which both comparisons are
      // false.
      if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
        throw EConversao("numero fora do alcance de 64 bits: " + ComoTexto());
      return static_cast<std::int64_t>(d);
    }
    default:
      // Decimals and text are rounded to whole numbers here: "2.5" is read as 25 with scale 1 and
      // gives 3.
      return ComoNumerico().Reescalar(0).Valor;
  }
}

std::int32_t TValor::ComoInt32() const {
  std::int64_t v = ComoInt64();
  // Tested at full width before the cast, which would otherwise cut off the high bits without
  // notice.
  if (v < INT32_MIN || v > INT32_MAX) throw EConversao("numero fora do alcance de 32 bits: " + std::to_string(v));
  return static_cast<std::int32_t>(v);
}

std::int16_t TValor::ComoInt16() const {
  std::int64_t v = ComoInt64();
  if (v < INT16_MIN || v > INT16_MAX) throw EConversao("numero fora do alcance de 16 bits: " + std::to_string(v));
  return static_cast<std::int16_t>(v);
}

double TValor::ComoDouble() const {
  switch (Tipo()) {
    case TTipoValor::tvNulo: return 0;
    case TTipoValor::tvDouble: return std::get<double>(FDado);
    case TTipoValor::tvTexto:
    case TTipoValor::tvBlobTexto: {
      std::string t = Aparado(ComoTexto());
      char* fim = nullptr;
      double d = std::strtod(t.c_str(), &fim);
      // The parser must have used up the whole text, so "12abc" fails. Unlike the decimal reader,
      // strtod takes exponents, so "1e3" gives 1000.
      if (t.empty() || *fim != '\0') throw EConversao("numero invalido: " + t);
      return d;
    }
    default: return ComoNumerico().ComoDouble();
  }
}

bool TValor::ComoBool() const {
  switch (Tipo()) {
    case TTipoValor::tvNulo: return false;
    case TTipoValor::tvBooleano: return std::get<bool>(FDado);
    case TTipoValor::tvTexto: {
      // Trimmed and lowercased first, so " TRUE " is accepted; words outside the two lists below
      // raise an error instead of counting as false.
      const std::string t = Minusculas(Aparado(std::get<std::string>(FDado)));
      if (t == "true" || t == "1" || t == "t" || t == "s" || t == "y") return true;
      if (t == "false" || t == "0" || t == "f" || t == "n") return false;
      throw EConversao("booleano invalido: " + t);
    }
    // Compared directly, so 1e-30 counts as true instead of failing on its decimal places.
    case TTipoValor::tvDouble: return std::get<double>(FDado) != 0;
    // Zero has Valor 0 at any scale, so no rescaling is needed.
    default: return ComoNumerico().Valor != 0;
  }
}

TData TValor::ComoData() const {
  switch (Tipo()) {
    case TTipoValor::tvNulo: return {};
    case TTipoValor::tvData: return std::get<TData>(FDado);
    case TTipoValor::tvCarimbo: return std::get<TCarimbo>(FDado).Data;
    case TTipoValor::tvTexto: {
      std::string t = Aparado(std::get<std::string>(FDado));
      std::size_t p = 0;
      TData d = LerData(t, p);
      // Text that also carries a time is refused here, whereas a tvCarimbo value simply loses its
      // time part.
      FimDoTexto(t, p);
      return d;
    }
    default: throw EConversao("valor nao e data: " + ComoTexto());
  }
}

THora TValor::ComoHora() const {
  switch (Tipo()) {
    case TTipoValor::tvNulo: return {};
    case TTipoValor::tvHora: return std::get<THora>(FDado);
    case TTipoValor::tvCarimbo: return std::get<TCarimbo>(FDado).Hora;
    case TTipoValor::tvTexto: {
      std::string t = Aparado(std::get<std::string>(FDado));
      std::size_t p = 0;
      THora h = LerHora(t, p);
      FimDoTexto(t, p);
      return h;
    }
    default: throw EConversao("valor nao e hora: " + ComoTexto());
  }
}

TCarimbo TValor::ComoCarimbo() const {
  switch (Tipo()) {
    case TTipoValor::tvNulo: return {};
    case TTipoValor::tvCarimbo: return std::get<TCarimbo>(FDado);
    // A plain date becomes a timestamp with a default-built time.
    case TTipoValor::tvData: return {std::get<TData>(FDado), {}};
    case TTipoValor::tvTexto: {
      std::string t = Aparado(std::get<std::string>(FDado));
      std::size_t p = 0;
      TCarimbo c;
      c.Data = LerData(t, p);
      // The time may be left out, but once a separator is present it must follow: "2024-05-01T"
      // fails in LerHora. Any other character after the date is left for FimDoTexto to refuse.
      if (p < t.size() && (t[p] == ' ' || t[p] == 'T')) {
        ++p;
        c.Hora = LerHora(t, p);
      }
      FimDoTexto(t, p);
      return c;
    }
    default: throw EConversao("valor nao e data e hora: " + ComoTexto());
  }
}

}  // namespace corvane::fb
