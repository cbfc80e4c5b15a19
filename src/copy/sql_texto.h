#pragma once
// The quoting helpers live in support/sql_texto.h; this name stays for the
// code that still includes it from here.
#include "support/sql_texto.h"
