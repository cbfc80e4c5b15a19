// The upload driver: one journaled transaction per call, all of it or
// nothing of it in one server transaction, recorded in SYNC_SUBIDA so that
// it never goes up twice.
#include "upload/subida_local.h"

#include <fmt/format.h>

#include "copy/catalogo.h"
#include "fb/erro.h"
#include "support/log_operacao.h"
#include "support/sql_texto.h"
#include "support/texto.h"
#include "upload/subida_estado.h"

namespace corvane {

namespace {

const char* const kOrigem = "Corvane";

fb::TOpcoesTransacao OpcoesDoServidor() {
  fb::TOpcoesTransacao o;
  o.Isolamento = fb::TIsolamento::tiLeituraConfirmada;
  o.SomenteLeitura = false;
  o.Esperar = false;
  return o;
}

// The marks ride in the reading snapshot: one commit (one flush of the
// copy's disk) per call, or per group of calls, instead of a transaction of
// their own. A mark lost with an uncommitted group costs nothing: the next
// call finds the transaction on the server (dsJaSubira).
fb::TOpcoesTransacao OpcoesDaLeitura() {
  fb::TOpcoesTransacao o;
  o.Isolamento = fb::TIsolamento::tiInstantaneo;
  o.SomenteLeitura = false;
  o.Esperar = false;
  return o;
}

// Calls whose marks share one commit of the copy when they are grouped: a
// crash loses at most this many marks, each found again on the server.
constexpr int32_t kMarcasPorGrupo = 50;

// Only the store database's own exceptions become a reason to park.
std::string RecusaDoServidor(const std::exception& aErro) {
  const auto* e = dynamic_cast<const fb::EFirebird*>(&aErro);
  if (!e) return {};
  return TextoDaRecusa(e->Excecao(), e->Mensagem());
}

}  // namespace

TSubidaEstado::TSubidaEstado(fb::TConexao& aServ, fb::TConexao& aLocal, std::string aNoId,
                             std::string aComputador)
    : FServ(aServ),
      FLocal(aLocal),
      FNoId(std::move(aNoId)),
      FComputador(std::move(aComputador)),
      FTx(aServ, OpcoesDoServidor()),
      FLeLocal(aLocal, OpcoesDaLeitura()) {}

TSubidaLocal::TSubidaLocal(fb::TConexao& aServ, fb::TConexao& aLocal, std::string aNoId,
                           std::string aComputador)
    : F(std::make_unique<TSubidaEstado>(aServ, aLocal, std::move(aNoId), std::move(aComputador))) {}

namespace {

// Ends one transaction on the way out of the object; a failure is logged,
// never raised, and does not keep the other from ending.
template <typename TFim>
void Soltar(TFim aFim) noexcept {
  try {
    aFim();
  } catch (const std::exception& e) {
    LogAviso(kOrigem, "subida: soltar as transacoes", e.what());
  } catch (...) {
    LogAviso(kOrigem, "subida: soltar as transacoes", "falha desconhecida");
  }
}

}  // namespace

TSubidaLocal::~TSubidaLocal() {
  Soltar([this] {
    if (F->FTx.Ativa()) F->FTx.Rollback();
  });
  Soltar([this] { F->AssentarMarcas(); });
}

TDesfechoSubida TSubidaLocal::SubirUma(std::string& aDetalhe) { return F->SubirUma(aDetalhe); }

void TSubidaLocal::AgruparMarcas(bool aAgrupar) {
  if (!aAgrupar) F->AssentarMarcas();
  F->FAgrupar = aAgrupar;
}

void TSubidaLocal::AssentarMarcas() { F->AssentarMarcas(); }

TDesfechoSubida TSubidaEstado::SubirUma(std::string& aDetalhe) {
  aDetalhe.clear();
  TDesfechoSubida r;
  try {
    r = Subir(aDetalhe);
  } catch (...) {
    // The copy is seen anew at the next call, whatever went wrong here; the
    // marks made so far (this one's failure too) are kept if the copy takes them.
    try {
      AssentarMarcas();
    } catch (const std::exception& x) {
      LogAviso(kOrigem, "subida: marcar a falha na copia", x.what());
    } catch (...) {
    }
    throw;
  }
  // Only an upload may wait for its group: anything else is seen at once.
  const bool agrupa = FAgrupar && (r == dsSubiu || r == dsJaSubira);
  if (!agrupa || ++FMarcasNoGrupo >= kMarcasPorGrupo) AssentarMarcas();
  return r;
}

void TSubidaEstado::AssentarMarcas() {
  // What the server said is not kept past the group: time passes until the next.
  FRetratoAdiantado = TRetratoUltimo{};
  FMarcasNoGrupo = 0;
  FAdiante = TAdianteDaCopia{};
  GravarMarcasAdiadas();
  if (FLeLocal.Ativa()) FLeLocal.Commit();
  // Nothing is left in the server's transaction between calls (each upload
  // committed its own), but one kept open would hold the server's garbage
  // collection back. Ending it undoes nothing; a server gone meanwhile is
  // found by the next call.
  Soltar([this] {
    if (FTx.Ativa()) FTx.Rollback();
  });
}

bool TSubidaEstado::ProximaPendente(TPendenteDaCopia& aPendente) {
  if (FAdiante.Pendentes.empty() && !FAdiante.Completa) LerAdiante();
  if (FAdiante.Pendentes.empty()) return false;
  aPendente = std::move(FAdiante.Pendentes.front());
  FAdiante.Pendentes.pop_front();
  return true;
}

void TSubidaEstado::LerAdiante() {
  const std::string forcar = FTemForcar > 0 ? "coalesce(FORCAR, '')" : "cast('' as char(1))";
  // Ahead only while the snapshot is kept for a group: otherwise the next
  // call sees a new one and what was read ahead is lost.
  const std::size_t quantas = FAgrupar ? kCodigosPorConsulta : 1;
  FAdiante = TAdianteDaCopia{};
  {
    // Each key with whether the journal deletes it anywhere, asked of the
    // journal's key index key by key instead of a scan of the whole
    // journal, which grows with every sale.
    auto q = Abrir(FLocal, FLeLocal,
                   fmt::format("select t.ID, t.UUID, t.SEQ, t.FIM, t.FORCAR, l.TABELA, l.CHAVE, (select first 1 1 "
                               "from SYNC_LOCAL_LINHA d where d.TABELA = l.TABELA and d.CHAVE = l.CHAVE and "
                               "d.OPERACAO = 'D') from (select first {} ID, UUID, SEQ, FIM, {} as FORCAR from "
                               "SYNC_LOCAL_TX where ESTADO = 'P' and SEQ is not null order by ESTADO, SEQ) t left "
                               "join SYNC_LOCAL_LINHA l on l.TX_ID = t.ID group by t.SEQ, t.ID, t.UUID, t.FIM, "
                               "t.FORCAR, l.TABELA, l.CHAVE order by t.SEQ, t.ID, min(l.ID)",
                               quantas, forcar));
    while (q->Proximo()) {
      const int64_t id = q->Campo(std::size_t{0}).ComoInt64();
      if (FAdiante.Pendentes.empty() || FAdiante.Pendentes.back().Id != id) {
        TPendenteDaCopia p;
        p.Id = id;
        p.Uuid = Aparar(q->Campo(1).ComoTexto());
        p.Seq = q->Campo(2).ComoInt64();
        p.Fim = q->Campo(3);
        p.Forcar = Aparar(q->Campo(4).ComoTexto()) == "S";
        FAdiante.Pendentes.push_back(std::move(p));
      }
      if (q->Campo(5).EhNulo()) continue;  // a transaction without lines
      TPendenteDaCopia& p = FAdiante.Pendentes.back();
      p.Pares.emplace_back(Aparar(q->Campo(5).ComoTexto()), TChave(Aparar(q->Campo(6).ComoTexto())));
      p.Apagadas.push_back(!q->Campo(7).EhNulo());
    }
  }
  FAdiante.Completa = FAdiante.Pendentes.size() < quantas;
  if (FAdiante.Pendentes.empty()) return;
  LerLinhasUltimoAdiante();

  // What the last-writer merge and the deltas ask of each of them, all at
  // once: the journal facts of the last-writer tables only (a sale's
  // before-images are not the merge's business). Sums that come to zero
  // over a transaction are not sent at all.
  const std::string ids = ListaDeParametros("I", kCodigosPorConsulta);
  TParametros ps;
  for (std::size_t i = 0; i < kCodigosPorConsulta; ++i)
    ps.emplace_back(fmt::format("I{}", i), FAdiante.Pendentes[std::min(i, FAdiante.Pendentes.size() - 1)].Id);
  std::string ultimas;
  for (const TTabelaLocal& t : TabelasLocais) {
    if (t.Destino != dlUltimo) continue;
    const std::string nome = fmt::format("U{}", ps.size());
    ultimas += (ultimas.empty() ? ":" : ", :") + nome;
    ps.emplace_back(nome, Maiusculas(Aparar(t.Nome)));
  }
  // Deltas are read ahead only when one of them can have any (SubirSomas
  // reads those of a transaction left out itself).
  bool somas = false;
  for (const auto& p : FAdiante.Pendentes) {
    TDiarioUltimo& d = FAdiante.Diarios[p.Id];
    d.TxId = p.Id;
    d.Seq = p.Seq;
    somas = somas || TemSomas(p.Pares);
  }
  if (somas)
    for (const auto& p : FAdiante.Pendentes) FAdiante.Somas[p.Id];
  // The journal facts in any order (each names its own key and column);
  // only the deltas keep the journal's order, and only they pay a sort.
  if (!ultimas.empty()) {
    auto q = Abrir(FLocal, FLeLocal,
                   "select 'L', TX_ID, TABELA, CHAVE, OPERACAO, cast(null as varchar(250)) from SYNC_LOCAL_LINHA where "
                   "TX_ID in (" + ids + ") and OPERACAO in ('I', 'D') and upper(trim(TABELA)) in (" + ultimas +
                       ") union all select 'A', TX_ID, TABELA, CHAVE, COLUNA, VALOR from SYNC_LOCAL_ANTES where "
                       "TX_ID in (" + ids + ") and upper(trim(TABELA)) in (" + ultimas + ")",
                   ps);
    while (q->Proximo()) {
      if (q->Campo(3).EhNulo()) continue;  // a key the journal did not name matches none
      AnotarNoDiario(FAdiante.Diarios[q->Campo(1).ComoInt64()], q->Campo(std::size_t{0}).ComoTexto(),
                     q->Campo(2).ComoTexto(), q->Campo(3).ComoTexto(), q->Campo(4).ComoTexto(), q->Campo(5));
    }
  }
  if (!somas) return;
  ps.resize(kCodigosPorConsulta);
  auto q = Abrir(FLocal, FLeLocal,
                 "select TX_ID, TABELA, CHAVE, COLUNA, sum(DELTA) from SYNC_LOCAL_SOMA where TX_ID in (" + ids +
                     ") group by TX_ID, TABELA, CHAVE, COLUNA having sum(DELTA) <> 0 order by min(ID)",
                 ps);
  while (q->Proximo())
    FAdiante.Somas[q->Campo(std::size_t{0}).ComoInt64()].push_back({.Tabela = Aparar(q->Campo(1).ComoTexto()),
                                                                     .Chave = TChave(q->Campo(2).ComoTexto()),
                                                                     .Coluna = Aparar(q->Campo(3).ComoTexto()),
                                                                     .Delta = q->Campo(4)});
}

TDesfechoSubida TSubidaEstado::Subir(std::string& aDetalhe) {
  // A copy built before the upload existed has no identity, and may not
  // even have the column.
  if (FCopia.empty() &&
      Valor(FLocal, FLeLocal,
            "select count(*) from RDB$RELATION_FIELDS where RDB$RELATION_NAME = 'SYNC_LOCAL_ESTADO' and "
            "RDB$FIELD_NAME = 'COPIA'")
              .ComoInt64() > 0)
    FCopia = Aparar(Valor(FLocal, FLeLocal, "select COPIA from SYNC_LOCAL_ESTADO where ID = 1").ComoTexto());
  if (FCopia.empty())
    throw ESubidaLocal("a copia nao tem a identidade da montagem (COPIA): ela e de antes da subida");
  if (FTemForcar < 0)
    FTemForcar =
        Valor(FLocal, FLeLocal,
              "select count(*) from RDB$RELATION_FIELDS where RDB$RELATION_NAME = 'SYNC_LOCAL_TX' and "
              "RDB$FIELD_NAME = 'FORCAR'")
            .ComoInt32();

  TPendenteDaCopia pendente;
  if (!ProximaPendente(pendente)) return dsNada;
  const int64_t id = pendente.Id, seq = pendente.Seq;
  const std::string uuid = pendente.Uuid;
  const fb::TValor fim = pendente.Fim;
  FForcar = pendente.Forcar;
  std::vector<std::pair<std::string, TChave>> pares = std::move(pendente.Pares);
  FApagadas.clear();
  for (std::size_t i = 0; i < pares.size(); ++i)
    FApagadas[pares[i].first + "|" + pares[i].second.Texto()] = pendente.Apagadas[i];
  LogPasso(kOrigem, "subir a transacao", fmt::format("{}: {} linha(s)", id, pares.size()));

  FSeq = seq;
  FTxId = id;
  FFimTx = fim;
  FMotivo.clear();
  FNovas = 0;
  FLinhas = 0;
  FDaTx.clear();
  FPendentes.clear();
  FAdiada.reset();
  // Each call ends FTx's work (committed or undone) before it returns.
  FEscritaNaTx = false;
  FConfirmadaNoBloco = false;

  try {
    // Already started when reading ahead asked the server for a table's columns.
    if (!FTx.Ativa()) FTx.Iniciar();
    if (AbrirSubida(uuid, pares)) {
      FTx.CommitRetaining();
      MarcarNaCopia("S", nullptr, id);
      aDetalhe = fmt::format("transacao {} ja tinha subido (so faltava a marca na copia)", id);
      LogInfo(kOrigem, "subida", aDetalhe);
      return dsJaSubira;
    }
    try {
      LerMapaDaTransacao(pares);
      if (!FForcar) ConferirDocumentos(pares);
      if (FMotivo.empty())
        for (std::size_t i = 0; i < pares.size(); ++i) {
          FUltimaChave = i + 1 == pares.size();
          SubirLinha(pares[i].first, pares[i].second);
          if (!FMotivo.empty()) break;
        }
      FUltimaChave = false;
      // A held update goes before anything else is written (SubirSomas
      // writes it before its first delta).
      if (FMotivo.empty() && TemSomas(pares)) SubirSomas(id);
      if (FMotivo.empty() && (!FPendentes.empty() || TemContaDeCliente(pares))) EscreverAdiada();
      if (FMotivo.empty()) AcertarPendentes();
      if (FMotivo.empty() && TemContaDeCliente(pares)) AvisarLimites();
    } catch (const std::exception& e) {
      const std::string recusa = RecusaDoServidor(e);
      if (recusa.empty()) throw;
      FMotivo = "o servidor recusou: " + recusa;
    }
    auto estacionar = [&] {
      FAdiada.reset();
      FTx.Rollback();
      MarcarNaCopia("C", &FMotivo, id);
      aDetalhe = fmt::format("transacao {}: {}", id, FMotivo);
      LogAviso(kOrigem, "transacao estacionada", aDetalhe);
      return dsEstacionou;
    };
    if (!FMotivo.empty()) return estacionar();
    RegistrarSubida(uuid, fim, seq, id);
    if (!FMotivo.empty()) return estacionar();  // the held update was refused
    // A commit whose answer was lost raises, and the next call asks the
    // server whether it took it (AbrirSubida): one that returns was taken.
    // Retained: the next call goes on in it without a round trip to start
    // one; AssentarMarcas ends it. One committed in its block left nothing
    // in it.
    if (!FConfirmadaNoBloco) FTx.CommitRetaining();
  } catch (const std::exception& e) {
    FAdiada.reset();
    FRetratoAdiantado = TRetratoUltimo{};
    if (FTx.Ativa()) {
      try {
        FTx.Rollback();
      } catch (const std::exception& x) {
        LogAviso(kOrigem, "subida: desfazer no servidor", x.what());
      }
    }
    try {
      const std::string erro = e.what();
      MarcarNaCopia("P", &erro, id);
    } catch (const std::exception& x) {
      LogAviso(kOrigem, "subida: marcar a falha na copia", x.what());
    }
    throw;
  } catch (...) {
    FAdiada.reset();
    FRetratoAdiantado = TRetratoUltimo{};
    if (FTx.Ativa()) {
      try {
        FTx.Rollback();
      } catch (...) {
      }
    }
    throw;
  }

  pares.clear();
  for (const auto& [chave, servidor] : FDaTx) {
    FMapa[chave] = servidor;
    FMapaSeq[chave] = seq;
  }
  MarcarNaCopia("S", nullptr, id);
  aDetalhe = fmt::format("transacao {}: {} linha(s), {} nova(s)", id, FLinhas, FNovas);
  LogInfo(kOrigem, "subiu", aDetalhe);
  return dsSubiu;
}

bool TSubidaEstado::TemSomas(const std::vector<std::pair<std::string, TChave>>& aPares) const {
  // Deltas are journaled only for these tables: without them the
  // transaction has none to read.
  for (const auto& par : aPares) {
    const int32_t i = IndicePolitica(par.first);
    if (i < 0) return true;
    const TTabelaLocal& p = TabelasLocais[i];
    if (p.Destino == dlSoma || (p.Destino == dlUltimo && !p.Soma.empty())) return true;
  }
  return false;
}

bool TSubidaEstado::TemContaDeCliente(const std::vector<std::pair<std::string, TChave>>& aPares) {
  // What AvisarLimites looks at: rows made in these tables only.
  for (const auto& par : aPares)
    if (EhTabelaDeConta(par.first)) return true;
  return false;
}

bool TSubidaEstado::Apagada(const std::string& aTabela, int64_t aCodigo) {
  const std::string k = ChaveDoMapa(aTabela, aCodigo);
  if (auto i = FApagadas.find(k); i != FApagadas.end()) return i->second;
  auto q = Abrir(FLocal, FLeLocal,
                 "select first 1 1 from SYNC_LOCAL_LINHA where TABELA = :T and CHAVE = :K and OPERACAO = 'D'",
                 {{"T", aTabela}, {"K", std::to_string(aCodigo)}});
  return FApagadas[k] = q->Proximo();
}

bool TSubidaEstado::AbrirSubida(const std::string& aUuid,
                                const std::vector<std::pair<std::string, TChave>>& aPares) {
  static const std::string kAbrir =
      "select rdb$set_context('USER_SESSION', 'SYNC_SUBIDA', '1'), (select count(*) from SYNC_SUBIDA where UUID = "
      ":U)";
  const int32_t i = UltimoDaAbertura(aPares);
  // Read already by the previous transaction's block, in this same
  // server transaction, and nothing written since.
  if (TRetratoUltimo& r = FRetratoAdiantado; r.Valido && !r.Uuid.empty() && r.Uuid == aUuid && i >= 0 &&
                                             r.Tabela == TabelasLocais[i].Nome && r.Chave == aPares[0].second.Texto()) {
    r.Uuid.clear();
    if (!r.JaSubiu) return false;
    r = TRetratoUltimo{};
    return true;
  }
  FRetratoAdiantado = TRetratoUltimo{};
  if (i < 0) {
    auto q = Abrir(FServ, FTx, kAbrir + " from RDB$DATABASE", {{"U", aUuid}});
    return q->Proximo() && q->Campo(1).ComoInt64() > 0;
  }
  // A round trip less for the back office's usual transaction: its first
  // key's server side, read now, as it would be just before its decision
  // (nothing is written on the server before it).
  const std::string& t = TabelasLocais[i].Nome;
  const TChave& chave = aPares[0].second;
  std::string colunas = "ACHOU, MOMENTO";
  for (std::size_t c = 0; c < Comparaveis(t).size(); ++c) colunas += fmt::format(", C{}", c);
  TParametros ps = ParametrosDoRetratoUltimo(t, chave, chave.Partes());
  ps.emplace_back("U", aUuid);
  auto q = Abrir(FServ, FTx,
                 kAbrir + ", r.* from RDB$DATABASE left join (" + SqlDoRetratoUltimo(t) + ") r (" + colunas +
                     ") on 1 = 1",
                 ps);
  if (!q->Proximo()) return false;
  if (q->Campo(1).ComoInt64() > 0) return true;
  FRetratoAdiantado = RetratoUltimo(*q, 2, t, chave);
  FRetratoAdiantado.Valido = true;
  return false;
}

int32_t TSubidaEstado::UltimoDaAbertura(const std::vector<std::pair<std::string, TChave>>& aPares) {
  const int32_t i = aPares.empty() ? -1 : IndicePolitica(aPares[0].first);
  if (i < 0 || TabelasLocais[i].Destino != dlUltimo || Chave(TabelasLocais[i].Nome).empty() ||
      aPares[0].second.Partes().size() != Chave(TabelasLocais[i].Nome).size())
    return -1;
  return i;
}

void TSubidaEstado::RegistrarSubida(const std::string& aUuid, const fb::TValor& aFim, int64_t aSeq,
                                    int64_t aId) {
  static const std::vector<std::string> kColunas = {"UUID", "NO_ID", "COPIA", "TX_LOCAL", "SEQ_LOCAL", "FEITA_EM",
                                                    "LINHAS"};
  static const std::string kRegistro =
      "insert into SYNC_SUBIDA (UUID, NO_ID, COPIA, TX_LOCAL, SEQ_LOCAL, FEITA_EM, LINHAS) values ";
  const TParametros registro = {{"U", aUuid},
                                {"N", FNoId},
                                {"C", FCopia},
                                {"T", aId},
                                {"S", aSeq},
                                {"F", aFim.EhNulo() ? fb::TValor() : fb::TValor(aFim.ComoCarimbo())},
                                {"L", FLinhas}};
  bool registrada = false;
  if (FAdiada) {
    // The held update and the record in one block, each parameter declared
    // with its column's type. Taken out: it goes in this statement.
    TEscritaAdiada adiada = std::move(*FAdiada);
    FAdiada.reset();
    std::string entrada, valores;
    for (std::size_t i = 0; i < adiada.Parametros.size(); ++i)
      entrada += fmt::format("{}{} {} = ?", entrada.empty() ? "" : ", ", adiada.Parametros[i].first, adiada.Tipos[i]);
    for (std::size_t i = 0; i < kColunas.size(); ++i) {
      entrada += fmt::format(", R_{} {} = ?", registro[i].first, TipoDaColuna("SYNC_SUBIDA", kColunas[i]));
      valores += fmt::format("{}:R_{}", i ? ", " : "", registro[i].first);
    }
    // Alone on the server so far (nothing written in FTx, no map to write
    // after it): the update and the record commit inside the block, in a
    // transaction of their own, and the commit's round trip is saved. What
    // the block reads for the next one is read there too, after the writes,
    // so it sees them on servers whose read-committed statements keep the
    // snapshot they started with.
    const bool propria = !FEscritaNaTx && FDaTx.empty();
    std::string sql = adiada.Sql + "; " + kRegistro + "(" + valores + ");";
    // The next transaction read ahead opens with a last-writer key: its
    // opening read (already up? its first key's server side) rides in this
    // block too, after this one's write, as it would be read at its start.
    const TPendenteDaCopia* proxima = FAgrupar && !FAdiante.Pendentes.empty() ? &FAdiante.Pendentes.front() : nullptr;
    const int32_t ip = proxima ? UltimoDaAbertura(proxima->Pares) : -1;
    TParametros daProxima;
    std::string saida;
    if (ip >= 0) {
      const std::string& t = TabelasLocais[ip].Nome;
      const TChave& chave = proxima->Pares[0].second;
      const auto& k = Chave(t);
      const auto& comparaveis = Comparaveis(t);
      const std::vector<std::string> tipos = MoldesDoRetratoUltimo(t);
      entrada += fmt::format(", N_U {} = ?, N_T {} = ?, N_K {} = ?", TipoDaColuna("SYNC_SUBIDA", "UUID"),
                             TipoDaColuna("SYNC_LOG", "TABELA"), TipoDaColuna("SYNC_LOG", "CHAVE"));
      daProxima = {{"N_U", proxima->Uuid}, {"N_T", t}, {"N_K", chave.Texto()}};
      const std::vector<std::string> partes = chave.Partes();
      std::string para = ":ACHOU, :MOMENTO";
      for (std::size_t j = 0; j < k.size(); ++j) {
        entrada += fmt::format(", N_K{} {} = ?", j, TipoDaColuna(t, k[j]));
        daProxima.emplace_back(fmt::format("N_K{}", j), partes[j]);
      }
      saida = " returns (JA integer, ACHOU integer, MOMENTO timestamp";
      for (std::size_t c = 0; c < comparaveis.size(); ++c) {
        saida += fmt::format(", C{} {}", c, tipos[c]);
        para += fmt::format(", :C{}", c);
      }
      saida += ")";
      sql += " select count(*) from SYNC_SUBIDA where UUID = :N_U into :JA; " + SqlDoRetratoUltimo(t, "N_") +
             " into " + para + ";";
    }
    if (propria) sql = "in autonomous transaction do begin " + sql + " end";
    sql = "execute block (" + entrada + ")" + saida + " as begin " + sql + (ip >= 0 ? " suspend;" : "") + " end";
    try {
      // One that commits itself leaves nothing written in FTx.
      auto q = propria ? Preparado(FServ, FTx, sql, false) : Comando(FServ, FTx, sql, false);
      std::size_t n = 0;
      for (const auto& p : adiada.Parametros) q->Definir(n++, p.second);
      for (const auto& p : registro) q->Definir(n++, p.second);
      for (const auto& p : daProxima) q->Definir(n++, p.second);
      if (ip < 0) {
        q->Executar(false);
      } else {
        q->Abrir();
        if (q->Proximo()) {
          FRetratoAdiantado = RetratoUltimo(*q, 1, TabelasLocais[ip].Nome, proxima->Pares[0].second);
          FRetratoAdiantado.Valido = true;
          FRetratoAdiantado.Uuid = proxima->Uuid;
          FRetratoAdiantado.JaSubiu = q->Campo(std::size_t{0}).ComoInt64() > 0;
        }
      }
      registrada = true;
      FConfirmadaNoBloco = propria;
    } catch (const fb::EFirebird& e) {
      // The block undid itself: each goes again alone, to refuse what it
      // refuses with its own reason.
      if (e.Classe() == fb::TClasseErro::ceServidorFora) throw;
      FAdiada = std::move(adiada);
      try {
        EscreverAdiada();
      } catch (const std::exception& x) {
        const std::string recusa = RecusaDoServidor(x);
        if (recusa.empty()) throw;
        FMotivo = "o servidor recusou: " + recusa;
      }
      if (!FMotivo.empty()) return;
    }
  }
  if (!registrada) NoServidor(kRegistro + "(:U, :N, :C, :T, :S, :F, :L)", registro, false);
  auto q =
      Comando(FServ, FTx,
              "update or insert into SYNC_SUBIDA_MAPA (NO_ID, COPIA, TABELA, CODIGO_LOCAL, CODIGO_SERVIDOR, "
              "UUID) values (:N, :C, :T, :L, :S, :U) matching (NO_ID, COPIA, TABELA, CODIGO_LOCAL)");
  for (const auto& [chave, servidor] : FDaTx) {
    const std::size_t p = chave.find('|');
    q->Definir("N", FNoId);
    q->Definir("C", FCopia);
    q->Definir("T", chave.substr(0, p));
    q->Definir("L", *ChaveNumerica(std::string_view(chave).substr(p + 1)));
    q->Definir("S", servidor);
    q->Definir("U", aUuid);
    q->Executar(false);
  }
}

void TSubidaEstado::MarcarNaCopia(const std::string& aEstado, const std::string* aErro, int64_t aId) {
  // The usual mark waits to be written with others: a round trip to the
  // copy for several of them.
  if (aEstado == "S" && !aErro) {
    FMarcasAdiadas.push_back(aId);
    return;
  }
  auto q = Comando(FLocal, FLeLocal, "update SYNC_LOCAL_TX set ESTADO = :E, ERRO = :R where ID = :I");
  q->Definir("E", aEstado);
  q->Definir("R", aErro ? fb::TValor(InicioUtf8(*aErro, 1000)) : fb::TValor());
  q->Definir("I", aId);
  q->Executar(false);
}

void TSubidaEstado::EscreverAdiada() {
  if (!FAdiada) return;
  const TEscritaAdiada a = std::move(*FAdiada);
  FAdiada.reset();
  try {
    NoServidor(a.Sql, a.Parametros, false);
  } catch (const fb::EFirebird& e) {
    FMotivo = RecusaDaLinha(a.Tabela, a.Legivel, e);
    if (FMotivo.empty()) throw;
  }
}

void TSubidaEstado::GravarMarcasAdiadas() {
  if (FMarcasAdiadas.empty()) return;
  const std::vector<int64_t> ids = std::move(FMarcasAdiadas);
  FMarcasAdiadas.clear();
  auto q = Comando(FLocal, FLeLocal,
                   "update SYNC_LOCAL_TX set ESTADO = 'S', ERRO = null where ID in (" +
                       ListaDeParametros("I", kCodigosPorConsulta) + ")");
  for (std::size_t inicio = 0; inicio < ids.size(); inicio += kCodigosPorConsulta) {
    for (std::size_t n = 0; n < kCodigosPorConsulta; ++n)
      q->Definir(fmt::format("I{}", n), ids[std::min(inicio + n, ids.size() - 1)]);
    q->Executar(false);
  }
}

TUsoComando TSubidaEstado::Comando(fb::TConexao& aConexao, fb::TTransacao& aTransacao,
                                   const std::string& aSql, bool aTraduzirParametros) {
  auto q = Preparado(aConexao, aTransacao, aSql, aTraduzirParametros);
  if (&aTransacao == &FTx) FEscritaNaTx = true;
  return q;
}

TUsoComando TSubidaEstado::Preparado(fb::TConexao& aConexao, fb::TTransacao& aTransacao,
                                     const std::string& aSql, bool aTraduzirParametros) {
  if (&aTransacao == &FLeLocal) GravarMarcasAdiadas();
  if (&aTransacao == &FTx && FAdiada) EscreverAdiada();
  TPreparado& p = FComandos[{&aTransacao, aSql, aTraduzirParametros}];
  if (p.EmUso)
    return TUsoComando(std::make_unique<fb::TComando>(aConexao, &aTransacao, aSql, aTraduzirParametros));
  if (!p.Comando)
    p.Comando = std::make_unique<fb::TComando>(aConexao, &aTransacao, aSql, aTraduzirParametros);
  return TUsoComando(*p.Comando, p.EmUso);
}

TUsoComando TSubidaEstado::Abrir(fb::TConexao& aConexao, fb::TTransacao& aTransacao, const std::string& aSql,
                                 const TParametros& aParametros) {
  auto q = Preparado(aConexao, aTransacao, aSql, true);
  for (const auto& [nome, valor] : aParametros) q->Definir(nome, valor);
  q->Abrir();
  return q;
}

fb::TValor TSubidaEstado::Valor(fb::TConexao& aConexao, fb::TTransacao& aTransacao, const std::string& aSql,
                                const TParametros& aParametros) {
  auto q = Abrir(aConexao, aTransacao, aSql, aParametros);
  if (!q->Proximo()) return {};
  fb::TValor v = q->Campo(std::size_t{0});
  q->Fechar();
  return v;
}

int64_t TSubidaEstado::NoServidor(const std::string& aSql, const TParametros& aParametros, bool aContar) {
  FRetratoAdiantado.Valido = false;  // what was read ahead may no longer hold
  auto q = Comando(FServ, FTx, aSql);
  for (const auto& [nome, valor] : aParametros) q->Definir(nome, valor);
  return q->Executar(aContar);
}

}  // namespace corvane
