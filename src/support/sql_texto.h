#pragma once
// Pieces of generated SQL text. Every builder of SQL in the program takes its
// quoting from here, so that a name or a literal can never end the quote it is
// written in. Kept at the support level so the connection and the engine share
// it with the copy and the synchronisation.
#include <string>
#include <string_view>

#include "support/texto.h"  // Maiusculas, Aparar, IguaisSemCaixa, InicioUtf8

namespace corvane {

// The name as a quoted identifier: enclosed in double quotes, every inner
// double quote doubled (SQL's own escape), so any name stays one identifier.
std::string Aspas(std::string_view aNome);

// The text as an SQL string literal: every "'" doubled, enclosed in "'".
std::string TextoSql(std::string_view aTexto);

// The text to be written inside an SQL string literal built elsewhere (a
// message of a trigger): every "'" doubled, no enclosing quotes.
std::string DentroDoTextoSql(std::string_view aTexto);

// Named parameters aPrefixo0 … aPrefixo(n-1) as a list: ":P0, :P1, :P2".
std::string ListaDeParametros(std::string_view aPrefixo, std::size_t aQuantos);

}  // namespace corvane
