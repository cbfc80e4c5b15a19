#pragma once
// A temporary folder that lives as long as one test.
#include "support/pasta_descartavel.h"

namespace corvane::plataforma::teste {

using TPastaTeste = corvane::teste::TPastaTemporaria;

}  // namespace corvane::plataforma::teste
