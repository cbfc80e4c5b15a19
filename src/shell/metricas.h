#pragma once
// The published status as a Prometheus text file, for node_exporter's
// textfile collector: one ".prom" file per program folder in a folder the
// collector reads, rewritten atomically (the temporary name does not end in
// ".prom", so the collector never reads half a file). Every metric carries
// the program folder as the label "pasta", so several instances on one
// computer stay apart.
#include <string>

#include "shell/estado_publicado.h"

namespace corvane {

// The file of a program folder inside the collector's folder:
// "corvane_<8 hex of the folder>.prom".
std::string ArquivoDasMetricas(const std::string& aPastaMetricas, const std::string& aPastaPrograma);

// The file's text. aRodando false: the instance ended cleanly; the state is
// then "parado" and the rest is the last one known.
std::string TextoDasMetricas(const TEstadoPublicado& aEstado, const std::string& aPastaPrograma,
                             bool aRodando);

// A label value with '\', '"' and line breaks escaped.
std::string ValorDeRotulo(const std::string& aTexto);

}  // namespace corvane
