#pragma once
// Small text helpers shared by the support and connection code.
#include <string>
#include <string_view>

namespace corvane {

// Removes control characters and blanks (anything up to ' ') at both ends.
std::string Aparar(std::string_view aTexto);
// ASCII upper and lower case; other bytes unchanged.
std::string Maiusculas(std::string_view aTexto);
std::string Minusculas(std::string_view aTexto);
// Equal without regard to ASCII letter case.
bool IguaisSemCaixa(std::string_view a, std::string_view b);
bool ComecaSemCaixa(std::string_view aTexto, std::string_view aPrefixo);

}  // namespace corvane
