/*
 * Ties a stored GUID to a fingerprint of the machine and decides at start whether the stored one
 * still belongs here. Raw hardware values are normalised into a cached set of anchors, each anchor
 * is hashed to a short item, and the joined items are compared with those in the ini file. The
 * outcome lands in three process-wide strings that the getters copy out, and which stay empty
 * until EstabelecerIdentidade has run. Two mutexes guard separate state: the identity lock is
 * taken first and the anchor lock inside it, so code holding the anchor lock must not ask for the
 * identity.
 */
#include "support/no_computador.h"

#include <algorithm>
#include <exception>
#include <mutex>

#include "platform/cripto.h"
#include "platform/ini.h"
#include "platform/maquina.h"
#include "support/log_operacao.h"
#include "support/pasta_programa.h"
#include "support/relogio.h"
#include "support/texto.h"

namespace corvane {

namespace {

constexpr const char* kOrigemLog = "Conexao";
constexpr const char* kCategoria = "identidade do computador";
constexpr const char* kSecao = "Computador";
// Must equal what ImpressaoDasAncoras gives for three empty anchors: ImpressaoVazia compares with
// it.
constexpr const char* kImpressaoVazia = "M:-;B:-;D:-";

TAncorasBrutas AncorasDaPlataforma() {
  TAncorasBrutas lR;
  lR.Macs = plataforma::MacsFisicos();
  lR.Placa = plataforma::SerialDaPlaca();
  lR.Disco = plataforma::SerialDoDisco();
  return lR;
}

std::mutex GTravaAncoras;
TFonteAncoras GFonte = nullptr;  // guarded by GTravaAncoras
bool GAncorasLidas = false;      // guarded by GTravaAncoras
TAncorasMaquina GAncoras;        // guarded by GTravaAncoras

std::mutex GTravaIdentidade;
bool GEstabelecida = false;  // guarded by GTravaIdentidade
std::string GId;             // guarded by GTravaIdentidade
std::string GImpressao;      // guarded by GTravaIdentidade
std::string GOrigem;         // guarded by GTravaIdentidade

// Keeps the serials themselves out of the file and the log. The "-" cannot be mistaken for a
// digest, since it is not a hex digit.
std::string Resumo8(const std::string& aValor) {
  if (aValor.empty()) return "-";
  return plataforma::HexaMinusculo(plataforma::Sha256(aValor)).substr(0, 8);
}

// The value of the item "<letter>:" of a fingerprint; empty when missing or "-".
std::string ValorDaAncora(const std::string& aImpressao, char aLetra) {
  const std::string lPrefixo = std::string(1, aLetra) + ":";
  std::size_t lInicio = 0;
  // The <= costs nothing for the last item, whose end becomes size() and whose successor at size()
  // + 1 ends the loop. In "M:1a;B:-;D:2b" the items start at 0, 5 and 9.
  while (lInicio <= aImpressao.size()) {
    std::size_t lFim = aImpressao.find(';', lInicio);
    if (lFim == std::string::npos) lFim = aImpressao.size();
    const std::string lItem = Aparar(std::string_view(aImpressao).substr(lInicio, lFim - lInicio));
    if (ComecaSemCaixa(lItem, lPrefixo)) {
      const std::string lValor = lItem.substr(2);
      return lValor == "-" ? std::string() : lValor;
    }
    lInicio = lFim + 1;
  }
  return {};
}

// Runs with GTravaIdentidade held. It works on locals and fills the globals at the end, so an
// exception from the file still leaves an Id for this run.
void FazerIdentidade() {
  const std::string lArquivo = PastaDoPrograma() + "IdComputador.ini";
  const TMomento lInicio = LogInicio(kOrigemLog, kCategoria);
  std::string lId, lImpressao, lOrigem;
  try {
    // Taken before the file is opened, so a failure there still leaves the fingerprint for
    // GImpressao.
    lImpressao = ImpressaoDaMaquina();
    plataforma::TArquivoIni lIni(lArquivo);
    const std::string lIdGravado = Aparar(lIni.Ler(kSecao, "Id"));
    const std::string lImpressaoGravada = Aparar(lIni.Ler(kSecao, "Impressao"));
    std::string lOrigemNova;
    bool lNova = lIdGravado.empty();
    // A damaged Id would be sent to the server on every session and refused
    // there for ever: it counts as absent.
    if (!lNova && !GuidValido(lIdGravado)) {
      LogAviso(kOrigemLog, kCategoria,
               "Id gravado nao e um GUID (" + TextoVisivel(lIdGravado) + "): tomado como ausente");
      lNova = true;
    }
    if (!lNova && !MesmaMaquina(lImpressaoGravada, lImpressao)) {
      // Reached only with a well-formed old Id, so a missing or damaged one never becomes an
      // origin.
      lNova = true;
      lOrigemNova = lIdGravado;
    }
    if (lNova) {
      lId = plataforma::NovoGuid();
      lOrigem = lOrigemNova;
      lIni.Escrever(kSecao, "Id", lId);
      lIni.Escrever(kSecao, "Impressao", lImpressao);
      lIni.Escrever(kSecao, "Criado", TextoDataHora(Agora()));
      if (!lOrigem.empty()) {
        lIni.Escrever(kSecao, "Origem", lOrigem);
        lIni.Gravar();
        LogAviso(kOrigemLog, kCategoria,
                 "a instalacao veio de outra maquina (" + lOrigem + ", " + lImpressaoGravada +
                     "): identidade nova " + lId + ", " + lImpressao);
      } else {
        // An origin left from an earlier identity would otherwise be read back beside the new Id
        // at the next start.
        lIni.ApagarChave(kSecao, "Origem");
        lIni.Gravar();
        LogInfo(kOrigemLog, kCategoria, "identidade nova " + lId + ", " + lImpressao);
      }
    } else {
      lId = lIdGravado;
      lOrigem = Aparar(lIni.Ler(kSecao, "Origem"));
      // The origin goes to the server with the identity; a damaged one is
      // dropped rather than refused there at every registration.
      if (!lOrigem.empty() && !GuidValido(lOrigem)) {
        LogAviso(kOrigemLog, kCategoria,
                 "Origem gravada nao e um GUID (" + TextoVisivel(lOrigem) + "): ignorada");
        lOrigem.clear();
      }
      // The file follows the hardware while at least two anchors stay.
      if (!ImpressaoVazia(lImpressao) && !IguaisSemCaixa(lImpressao, lImpressaoGravada)) {
        // Without this, changes would add up: a new disk leaves M and B equal, and a new board
        // later would leave only M. With the file updated after the disk, the board change still
        // finds M and D. A reading with no anchors is kept out, as it would erase what ties the Id
        // to this machine.
        lIni.Escrever(kSecao, "Impressao", lImpressao);
        lIni.Gravar();
      }
    }
    LogFim(kOrigemLog, kCategoria, lId, lInicio);
  } catch (const std::exception& e) {
    // An Id already chosen is kept when a later step such as Gravar throws; before that point a
    // GUID is made that is not written to the file.
    if (lId.empty()) lId = plataforma::NovoGuid();
    LogErro(kOrigemLog, kCategoria, lArquivo + ": " + e.what());
  } catch (...) {
    if (lId.empty()) lId = plataforma::NovoGuid();
    LogErro(kOrigemLog, kCategoria, lArquivo + ": erro desconhecido");
  }
  GId = lId;
  GImpressao = lImpressao;
  GOrigem = lOrigem;
}

}  // namespace

std::string NormalizarAncora(const std::string& aValor) {
  std::string lR;
  for (char c : Maiusculas(Aparar(aValor))) {
    if (c != ' ') lR += c;
  }
  // Compared after upper-casing and removing spaces, so entries must be in that form: "To Be
  // Filled By O.E.M." arrives as "TOBEFILLEDBYO.E.M.". Such a text is shared by many machines and
  // would count as a false match.
  static const char* const kFalsos[] = {"TOBEFILLEDBYO.E.M.", "DEFAULTSTRING", "NONE",
                                        "NOTAPPLICABLE",      "INVALID",       "0"};
  for (const char* lFalso : kFalsos) {
    if (lR == lFalso) return {};
  }
  if (lR.size() < 3) return {};
  return lR;
}

TAncorasMaquina NormalizarAncoras(const TAncorasBrutas& aBrutas) {
  std::vector<std::string> lMacs;
  for (const auto& lMac : aBrutas.Macs) {
    std::string lN = NormalizarAncora(lMac);
    if (!lN.empty()) lMacs.push_back(std::move(lN));
  }
  // Makes the hash independent of the order in which adapters are listed. It must precede
  // std::unique, which drops only adjacent duplicates.
  std::sort(lMacs.begin(), lMacs.end());
  lMacs.erase(std::unique(lMacs.begin(), lMacs.end()), lMacs.end());
  TAncorasMaquina lR;
  for (const auto& lMac : lMacs) {
    // The joined list is hashed as one anchor, so adding or removing one adapter changes the whole
    // M item.
    if (!lR.Macs.empty()) lR.Macs += ';';
    lR.Macs += lMac;
  }
  while (!lR.Macs.empty() && lR.Macs.back() == ';') lR.Macs.pop_back();
  lR.Placa = NormalizarAncora(aBrutas.Placa);
  lR.Disco = NormalizarAncora(aBrutas.Disco);
  return lR;
}

TAncorasMaquina LerAncoras() {
  // Held while the source runs, so a source must not call LerAncoras or DefinirFonteAncoras. A
  // failed read is cached like a good one and is not tried again until the source is set.
  std::lock_guard lGuarda(GTravaAncoras);
  if (!GAncorasLidas) {
    try {
      GAncoras = NormalizarAncoras(GFonte ? GFonte() : AncorasDaPlataforma());
    } catch (...) {
      // An unreadable source leaves every anchor absent.
      GAncoras = {};
    }
    GAncorasLidas = true;
  }
  return GAncoras;
}

void DefinirFonteAncoras(TFonteAncoras aFonte) {
  std::lock_guard lGuarda(GTravaAncoras);
  GFonte = aFonte;
  GAncorasLidas = false;
  GAncoras = {};
}

std::string ImpressaoDasAncoras(const TAncorasMaquina& aAncoras) {
  return "M:" + Resumo8(aAncoras.Macs) + ";B:" + Resumo8(aAncoras.Placa) + ";D:" +
         Resumo8(aAncoras.Disco);
}

std::string ImpressaoDaMaquina() { return ImpressaoDasAncoras(LerAncoras()); }

bool AncorasConferem(const std::string& a, const std::string& b) {
  if (Aparar(a).empty() || Aparar(b).empty()) return false;
  int lIguais = 0;
  for (char lLetra : {'M', 'B', 'D'}) {
    const std::string lA = ValorDaAncora(a, lLetra);
    // An anchor absent on both sides is no match: "M:1a2b3c4d;B:-;D:-" compared with itself counts
    // 1 and fails here.
    if (!lA.empty() && lA == ValorDaAncora(b, lLetra)) ++lIguais;
  }
  return lIguais >= 2;
}

bool GuidValido(std::string_view aTexto) {
  if (aTexto.size() != 38 || aTexto.front() != '{' || aTexto.back() != '}') return false;
  for (std::size_t i = 1; i < 37; ++i) {
    const char c = aTexto[i];
    // Index 0 is the brace, so the hyphens after 8, 4, 4 and 4 digits fall at 9, 14, 19 and 24.
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

bool ImpressaoVazia(const std::string& aImpressao) {
  const std::string lT = Aparar(aImpressao);
  return lT.empty() || IguaisSemCaixa(lT, kImpressaoVazia);
}

bool MesmaMaquina(const std::string& aGravada, const std::string& aAtual) {
  // With no anchors on one side nothing tells two machines apart, so the Id is kept; a failed
  // hardware read must not change the identity.
  if (ImpressaoVazia(aGravada) || ImpressaoVazia(aAtual)) return true;
  // Lets a machine with a single readable anchor match itself, which the count of two in
  // AncorasConferem would refuse.
  if (IguaisSemCaixa(Aparar(aGravada), Aparar(aAtual))) return true;
  return AncorasConferem(aGravada, aAtual);
}

void EstabelecerIdentidade() {
  std::lock_guard lGuarda(GTravaIdentidade);
  if (GEstabelecida) return;
  GEstabelecida = true;
  FazerIdentidade();
}

// Leaves the file and the anchor cache alone: the next run reads the file again but sees new
// hardware values only after DefinirFonteAncoras.
void EsquecerIdentidade() {
  std::lock_guard lGuarda(GTravaIdentidade);
  GEstabelecida = false;
  GId.clear();
  GImpressao.clear();
  GOrigem.clear();
}

std::string IdComputador() {
  std::lock_guard lGuarda(GTravaIdentidade);
  return GId;
}

std::string ImpressaoComputador() {
  std::lock_guard lGuarda(GTravaIdentidade);
  return GImpressao;
}

std::string OrigemComputador() {
  std::lock_guard lGuarda(GTravaIdentidade);
  return GOrigem;
}

}  // namespace corvane
