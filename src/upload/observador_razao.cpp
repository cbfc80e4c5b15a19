/*
 * Keeps a ledger, in files under the program folder, of what becomes of the transactions in the
 * local copy's journal. Each look compares the journal with the views remembered from the last one
 * and queues an event for each step a transaction has taken since. The views start from the ledger
 * itself, so a restart does not note the same steps again. The server is optional: it supplies the
 * manager's decisions and the code maps, and a map missed while it was away is added by a later
 * look. The entry point for the worker's cycle turns failures into log lines and also prunes old
 * months.
 */
#include "upload/observador_razao.h"

#include <algorithm>
#include <optional>

#include "fb/comando.h"
#include "fb/conexao.h"
#include "fb/transacao.h"
#include "platform/ini.h"
#include "support/log_operacao.h"
#include "support/texto.h"

namespace corvane {

namespace {

constexpr const char* kOrigem = "Corvane";
// Uploaded and discarded transactions both have ESTADO "S", and only this text at the start of
// ERRO tells them apart. It must match what is stored there, letter for letter, and is cut off
// before the reason goes to the ledger.
constexpr std::string_view kDescartada = "descartada pelo gerente: ";

fb::TOpcoesTransacao SoLeitura() {
  fb::TOpcoesTransacao o;
  o.Isolamento = fb::TIsolamento::tiLeituraConfirmada;
  o.SomenteLeitura = true;
  return o;
}

// "2024-02-29 13:45:07.1234" as the ledger writes a moment: no blank.
std::string Carimbo(const fb::TValor& aValor) {
  if (aValor.EhNulo()) return {};
  std::string t = aValor.ComoTexto();
  std::replace(t.begin(), t.end(), ' ', 'T');
  return t;
}

// A journal transaction as the copy holds it now.
struct TNoDiario {
  std::int64_t Id = 0;
  std::string Uuid;
  fb::TValor Inicio, Fim;
  // "C" is parked and "S" is settled, either uploaded or discarded depending on Erro. A forced
  // transaction is looked for in "P" or "S".
  std::string Estado;
  std::string Erro;
  bool Forcar = false;
};

// The manager's decision on a parked transaction, from its pendency.
struct TDecisao {
  std::string Por;
  std::string Em;
};

// No value means the server could not be asked, while an empty decision means it holds no resolved
// pendency for this transaction. With several resolved ones, the highest CODIGO wins. When
// aServidor is given, aTx must be a started transaction on it.
std::optional<TDecisao> Decisao(fb::TConexao* aServidor, fb::TTransacao* aTx, const std::string& aUuid) {
  if (!aServidor) return std::nullopt;
  fb::TComando q(
      *aServidor, aTx,
      "select first 1 coalesce(trim(RESOLVIDA_POR), ''), RESOLVIDA_EM from SYNC_PENDENCIA where UUID "
      "= :U and TIPO = 'E' and SITUACAO = 'R' order by CODIGO desc");
  q.Definir("U", fb::TValor(aUuid));
  q.Abrir();
  if (!q.Proximo()) return TDecisao{};
  return TDecisao{q.Campo(std::size_t{0}).ComoTexto(), Carimbo(q.Campo(std::size_t{1}))};
}

std::vector<TCodigoMapeado> Mapa(fb::TConexao& aServidor, fb::TTransacao& aTx, const std::string& aUuid) {
  fb::TComando q(aServidor, &aTx,
                 "select trim(TABELA), CODIGO_LOCAL, CODIGO_SERVIDOR from SYNC_SUBIDA_MAPA where UUID = :U "
                 "order by 1, 2");
  q.Definir("U", fb::TValor(aUuid));
  q.Abrir();
  std::vector<TCodigoMapeado> r;
  while (q.Proximo())
    r.push_back({q.Campo(std::size_t{0}).ComoTexto(), q.Campo(std::size_t{1}).ComoInt64(),
                 q.Campo(std::size_t{2}).ComoInt64()});
  return r;
}

}  // namespace

TObservadorRazao::TObservadorRazao(std::string aPastaPrograma) {
  F.PastaPrograma = std::move(aPastaPrograma);
}

// Carregado is set last, so a ledger that could not be read is tried again at the next look. An
// upload whose summary carries no map keeps MapaConhecido false, which lets Observar ask for the
// map later.
void TObservadorRazao::Carregar() {
  TLeituraRazao l = LerRazao(F.PastaPrograma);
  F.Danos.insert(F.Danos.end(), l.Danos.begin(), l.Danos.end());
  for (const auto& t : ResumirRazao(l.Registros)) {
    TVistaRazao& v = F.Vistas[t.Uuid];
    v.Copia = t.Copia;
    v.Tx = t.Tx;
    v.Situacao = t.Situacao;
    v.Forcada = t.Forcada;
    v.MapaConhecido = t.Mapa.has_value();
  }
  F.Carregado = true;
}

std::vector<std::string> TObservadorRazao::TomarDanos() {
  // The swap empties the list as it hands it over, so a damaged stretch is reported once.
  std::vector<std::string> r;
  r.swap(F.Danos);
  return r;
}

// Returns the number of events written, not of transactions: one first seen when already uploaded
// counts two, "feita" and "subiu". An exception before the end leaves the views as they were, so
// the next look finds the same differences.
int TObservadorRazao::Observar(fb::TConexao& aCopia, fb::TConexao* aServidor) {
  if (!F.Carregado) Carregar();
  // A closed connection is treated as no server at all, so the code below needs to test only the
  // pointer.
  if (aServidor && !aServidor->Conectada()) aServidor = nullptr;

  fb::TTransacao le(aCopia, SoLeitura());
  le.Iniciar();
  std::string copia;
  {
    fb::TComando q(aCopia, &le, "select trim(COPIA) from SYNC_LOCAL_ESTADO where ID = 1");
    q.Abrir();
    if (q.Proximo()) copia = q.Campo(std::size_t{0}).ComoTexto();
  }
  // Settled transactions never change again: the look starts at the oldest
  // one this copy still has open, or after the last one seen.
  std::int64_t desde = 0;
  {
    // With 5 uploaded, 7 parked and 9 uploaded, the look starts at 7; once 7 is settled it starts
    // at 10, and with no views at 1. Views from another copy are left out because their Tx does
    // not number rows of this journal.
    std::optional<std::int64_t> aberta;
    std::int64_t ultima = 0;
    for (const auto& [uuid, v] : F.Vistas) {
      if (v.Copia != copia) continue;
      ultima = std::max(ultima, v.Tx);
      if (v.Situacao != TSituacaoRazao::srNoServidor && v.Situacao != TSituacaoRazao::srDescartada)
        aberta = std::min(aberta.value_or(v.Tx), v.Tx);
    }
    desde = aberta.value_or(ultima + 1);
  }
  std::vector<TNoDiario> diario;
  {
    fb::TComando q(
        aCopia, &le,
        "select ID, trim(UUID), INICIO, FIM, ESTADO, ERRO, coalesce(FORCAR, '') from SYNC_LOCAL_TX "
        "where ID >= :D and SEQ is not null order by ID");
    q.Definir("D", fb::TValor(desde));
    q.Abrir();
    while (q.Proximo()) {
      TNoDiario n;
      n.Id = q.Campo(std::size_t{0}).ComoInt64();
      n.Uuid = q.Campo(std::size_t{1}).ComoTexto();
      n.Inicio = q.Campo(std::size_t{2});
      n.Fim = q.Campo(std::size_t{3});
      n.Estado = Aparar(q.Campo(std::size_t{4}).ComoTexto());
      n.Erro = q.Campo(std::size_t{5}).ComoTexto();
      n.Forcar = Aparar(q.Campo(std::size_t{6}).ComoTexto()) == "S";
      diario.push_back(std::move(n));
    }
  }

  std::optional<fb::TTransacao> ts;
  if (aServidor) {
    ts.emplace(*aServidor, SoLeitura());
    ts->Iniciar();
  }
  fb::TTransacao* tServ = ts ? &*ts : nullptr;

  std::vector<TRegistroRazao> novos;
  std::map<std::string, TVistaRazao> mudadas;
  // Only queues the event; nothing reaches the ledger until all the reading is done.
  auto registrar = [&](const std::string& aUuid, std::string aEvento,
                       std::vector<std::pair<std::string, std::string>> aCampos) {
    TRegistroRazao r;
    r.Em = Agora();
    r.Evento = std::move(aEvento);
    r.Uuid = aUuid;
    r.Campos = std::move(aCampos);
    novos.push_back(std::move(r));
  };

  for (const auto& n : diario) {
    auto achada = F.Vistas.find(n.Uuid);
    // Works on a copy of the view, so F.Vistas does not run ahead of the ledger if something below
    // throws.
    TVistaRazao v = achada != F.Vistas.end() ? achada->second : TVistaRazao{};
    const bool nova = achada == F.Vistas.end();
    // Settled transactions are still read when an older one is open, such as 9 while 7 is parked.
    if (!nova && (v.Situacao == TSituacaoRazao::srNoServidor || v.Situacao == TSituacaoRazao::srDescartada))
      continue;
    if (nova) {
      std::vector<TItemRazao> itens;
      // A row changed several times in the transaction is listed once, at the place of its first
      // change.
      fb::TComando q(
          aCopia, &le,
          "select trim(TABELA), CHAVE from SYNC_LOCAL_LINHA where TX_ID = :T group by TABELA, CHAVE "
          "order by min(ID)");
      q.Definir("T", fb::TValor(n.Id));
      q.Abrir();
      while (q.Proximo())
        itens.push_back({q.Campo(std::size_t{0}).ComoTexto(), q.Campo(std::size_t{1}).ComoTexto()});
      registrar(n.Uuid, "feita",
                {{"copia", copia},
                 {"tx", std::to_string(n.Id)},
                 {"inicio", Carimbo(n.Inicio)},
                 {"fim", Carimbo(n.Fim)},
                 {"itens", ItensDoRazao(itens)}});
      v.Copia = copia;
      v.Tx = n.Id;
    }
    const bool descartada = n.Estado == "S" && n.Erro.rfind(kDescartada, 0) == 0;
    // A transaction that stays parked is not noted again, even if its ERRO changes. One that was
    // forced and failed again is, and clearing Forcada lets a second force be noted too.
    if (n.Estado == "C" && v.Situacao != TSituacaoRazao::srEstacionada) {
      registrar(n.Uuid, "estacionada", {{"motivo", n.Erro}});
      v.Situacao = TSituacaoRazao::srEstacionada;
      v.Forcada = false;
    }
    // Forced and then taken up between two looks: the force is said first.
    if (n.Forcar && !v.Forcada && !descartada && (n.Estado == "P" || n.Estado == "S")) {
      const TDecisao d = Decisao(aServidor, tServ, n.Uuid).value_or(TDecisao{});
      registrar(n.Uuid, "forcada", {{"por", d.Por}, {"em", d.Em}});
      v.Forcada = true;
      v.Situacao = TSituacaoRazao::srEsperando;
    }
    // Has to come before the test for "S" alone, which a discarded transaction would also pass and
    // be noted as uploaded.
    if (descartada) {
      const TDecisao d = Decisao(aServidor, tServ, n.Uuid).value_or(TDecisao{});
      registrar(n.Uuid, "descartada",
                {{"por", d.Por}, {"em", d.Em}, {"motivo", n.Erro.substr(kDescartada.size())}});
      v.Situacao = TSituacaoRazao::srDescartada;
    } else if (n.Estado == "S") {
      // Without the server the upload is noted with the unknown mark and MapaConhecido is not set,
      // which leaves the map to the loop over the views below.
      std::string mapa = kMapaDesconhecido;
      if (aServidor) {
        mapa = MapaDoRazao(Mapa(*aServidor, *tServ, n.Uuid));
        v.MapaConhecido = true;
      }
      registrar(n.Uuid, "subiu", {{"mapa", mapa}});
      v.Situacao = TSituacaoRazao::srNoServidor;
    }
    // The map flag needs no comparison, since in this loop it changes only together with the move
    // to srNoServidor. Testing nova first keeps achada from being read when nothing was found.
    if (nova || !(v.Situacao == achada->second.Situacao && v.Forcada == achada->second.Forcada))
      mudadas[n.Uuid] = v;
  }

  // Uploads seen while the server was away get their codes now.
  if (aServidor) {
    for (const auto& [uuid, v] : F.Vistas) {
      // Views from every copy are considered, as the map is looked up by UUID alone. An empty
      // answer also counts as known, so the question is not repeated.
      if (v.Situacao != TSituacaoRazao::srNoServidor || v.MapaConhecido || mudadas.count(uuid)) continue;
      registrar(uuid, "mapa", {{"mapa", MapaDoRazao(Mapa(*aServidor, *tServ, uuid))}});
      TVistaRazao w = v;
      w.MapaConhecido = true;
      mudadas[uuid] = w;
    }
    ts->Commit();
  }
  le.Commit();

  // Written first, remembered after: a failed write is looked at again.
  AnotarNoRazao(F.PastaPrograma, novos);
  for (auto& [uuid, v] : mudadas) F.Vistas[uuid] = v;
  return static_cast<int>(novos.size());
}

void TObservadorRazao::ObservarNoCiclo(fb::TConexao& aCopia, fb::TConexao* aServidor) {
  try {
    Observar(aCopia, aServidor);
    F.UltimaFalha.clear();
  } catch (const std::exception& e) {
    // The same failure in cycle after cycle is logged once; a different text, or a success in
    // between, makes it logged again.
    if (F.UltimaFalha != e.what()) {
      F.UltimaFalha = e.what();
      LogAviso(kOrigem, "razao",
               std::string("o razao das vendas sem servidor nao foi gravado agora: ") + e.what());
    }
  }
  for (const auto& d : TomarDanos()) LogAviso(kOrigem, "razao", "trecho danificado ignorado: " + d);
  const TMomento agora = Agora();
  if (agora < F.ProximaPoda) return;
  // Set before the attempt, so a failed pruning also waits 24 hours instead of being retried every
  // cycle.
  F.ProximaPoda = agora + std::chrono::hours(24);
  try {
    const int meses = static_cast<int>(plataforma::TArquivoIni(PastaDoRazao(F.PastaPrograma) + "razao.ini")
                                           .LerInteiro("Razao", "MESES", kMesesDoRazao));
    for (const auto& nome : PodarRazao(F.PastaPrograma, agora, meses))
      LogInfo(kOrigem, "razao", "mes antigo removido: " + nome);
  } catch (const std::exception& e) {
    LogAviso(kOrigem, "razao", std::string("a poda do razao falhou: ") + e.what());
  }
}

void ObservarRazao(std::unique_ptr<TObservadorRazao>& aObservador, const std::string& aPastaPrograma,
                   fb::TConexao& aCopia, fb::TConexao* aServidor) {
  // The observer is made at the first call and must be kept by the caller between calls, since it
  // holds the views and timers. The folder given in later calls is not used.
  if (!aObservador) aObservador = std::make_unique<TObservadorRazao>(aPastaPrograma);
  aObservador->ObservarNoCiclo(aCopia, aServidor);
}

}  // namespace corvane
