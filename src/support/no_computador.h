#pragma once
// The identity of this computer: a GUID kept in "IdComputador.ini" in the
// program folder, tied to a fingerprint of three hardware anchors. When fewer
// than two anchors still match, the installation is taken to have moved and a
// new identity is made, remembering the old one as its origin.
//
// EstabelecerIdentidade runs once per process, at start, before any other
// thread reads the identity; the readers below are then safe from any thread.
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// The three anchors, normalised; an empty field is an absent anchor.
struct TAncorasMaquina {
  std::string Macs;   // physical adapters' MAC addresses, sorted, joined by ";"
  std::string Placa;  // main board serial number
  std::string Disco;  // first disk's serial number
};

// The values as the machine gives them, before normalisation.
struct TAncorasBrutas {
  std::vector<std::string> Macs;
  std::string Placa;
  std::string Disco;
};
using TFonteAncoras = TAncorasBrutas (*)();

// Trim, upper case, no blanks; empty for placeholder values and for anything
// shorter than 3 characters.
std::string NormalizarAncora(const std::string& aValor);
// Normalises raw values: MACs are normalised, empties dropped, sorted and
// listed once; board and disk are normalised.
TAncorasMaquina NormalizarAncoras(const TAncorasBrutas& aBrutas);
// The anchors of this computer, read once per process and cached.
TAncorasMaquina LerAncoras();
// Replaces where LerAncoras reads from (nullptr: the machine) and forgets
// the cache. For tests.
void DefinirFonteAncoras(TFonteAncoras aFonte);

// "M:<h>;B:<h>;D:<h>", h = first 8 lowercase hex digits of SHA-256, "-" when
// the anchor is empty.
std::string ImpressaoDasAncoras(const TAncorasMaquina& aAncoras);
std::string ImpressaoDaMaquina();

bool AncorasConferem(const std::string& a, const std::string& b);
bool ImpressaoVazia(const std::string& aImpressao);
bool MesmaMaquina(const std::string& aGravada, const std::string& aAtual);
// A GUID in its 38-character form: "{8-4-4-4-12}" hexadecimal digits (either
// letter case) in braces, nothing else.
bool GuidValido(std::string_view aTexto);

// Reads or makes the identity; only the first call of a process does work.
void EstabelecerIdentidade();
// Lets the next EstabelecerIdentidade work again. For tests.
void EsquecerIdentidade();

std::string IdComputador();
std::string ImpressaoComputador();
std::string OrigemComputador();

}  // namespace corvane
