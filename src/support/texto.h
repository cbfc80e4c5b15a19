#pragma once
// Small text helpers shared by the support and connection code.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Removes control characters and blanks (anything up to ' ') at both ends.
std::string Aparar(std::string_view aTexto);
// ASCII upper and lower case; other bytes unchanged.
std::string Maiusculas(std::string_view aTexto);
std::string Minusculas(std::string_view aTexto);
// Equal without regard to ASCII letter case.
bool IguaisSemCaixa(std::string_view a, std::string_view b);
bool ComecaSemCaixa(std::string_view aTexto, std::string_view aPrefixo);
// The items of a comma list ("A, B,,C" or ",A,B,"), each trimmed (Aparar),
// empty ones left out, in order.
std::vector<std::string> SepararLista(std::string_view aLista);
// A folder path ending with '/' (one is added when missing; "" gives "/").
std::string ComBarra(std::string aPasta);
// At most aMax characters of a UTF-8 text, never cutting a sequence: a
// character is one byte and the continuation bytes that follow it.
std::string InicioUtf8(std::string_view aTexto, std::size_t aMax);
// Well-formed UTF-8: no stray continuation byte, no overlong form, no
// surrogate, nothing above U+10FFFF. An empty text is valid.
bool Utf8Valido(std::string_view aTexto);
// A text read from outside made fit for one log line: control characters and
// bytes that are not well-formed UTF-8 written as \xNN, at most aMax bytes
// of the original shown, "..." when cut.
std::string TextoVisivel(std::string_view aTexto, std::size_t aMax = 80);

// A number as a person of this computer reads it: thousands grouped, at
// least aMinCasas and at most aMaxCasas decimals (trailing zeros beyond the
// minimum dropped), with the regional separators of the environment's
// locale, or the Brazilian ones ("." and ",") when it names none.
std::string NumeroRegional(double aValor, int aMinCasas, int aMaxCasas);

}  // namespace corvane
