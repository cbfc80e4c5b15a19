# Writes SAIDA: a C++ source holding each SQL file named in ARQUIVOS (a
# ;-list of NOME=caminho) as a raw string constant corvane::loja::sql::NOME.
set(texto "// Generated from tools/loja/sql; do not edit.\n#include \"loja/sql_embutido.h\"\n\nnamespace corvane::loja::sql {\n")
foreach(par IN LISTS ARQUIVOS)
  string(REPLACE "=" ";" partes "${par}")
  list(GET partes 0 nome)
  list(GET partes 1 caminho)
  file(READ "${caminho}" conteudo)
  string(APPEND texto "const char* const ${nome} = R\"corvane_sql(${conteudo})corvane_sql\";\n")
endforeach()
string(APPEND texto "}  // namespace corvane::loja::sql\n")
file(WRITE "${SAIDA}.tmp" "${texto}")
file(COPY_FILE "${SAIDA}.tmp" "${SAIDA}" ONLY_IF_DIFFERENT)
