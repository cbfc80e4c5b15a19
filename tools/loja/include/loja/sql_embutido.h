#pragma once
// The demo store's SQL scripts (tools/loja/sql), compiled in. Each is an
// isql-style script: statements end with ";" or with the terminator that a
// "SET TERM" line sets; the load scripts carry {NAME} placeholders that the
// loader fills (see carga.cpp).
namespace corvane::loja::sql {
extern const char* const Esquema;
extern const char* const Sincronizacao;
extern const char* const DadosFixos;
extern const char* const CargaCadastros;
extern const char* const CargaVendas;
extern const char* const CargaFinal;
extern const char* const Gatilhos;
}  // namespace corvane::loja::sql
