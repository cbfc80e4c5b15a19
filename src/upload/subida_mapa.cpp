// The code map between the copy's codes and the server's, what a code met
// in a reference stands for, and the journal facts behind both.
#include <algorithm>

#include <fmt/format.h>

#include "support/sql_texto.h"
#include "support/texto.h"
#include "upload/subida_estado.h"

namespace corvane {

// Answers from the nearest source first: FDaTx, then the cached pair FMapa and FMapaSeq, then the
// misses in FSemMapa, and only then the server. True means that a map row exists, not that the
// server row does: a null server code comes back as true with aServidor 0, so a caller that writes
// the code must test it for being above zero.
bool TSubidaEstado::Mapeado(const std::string& aTabela, int64_t aCodigo, int64_t& aServidor, int64_t& aSeq) {
  const std::string k = ChaveDoMapa(aTabela, aCodigo);
  // FDaTx stores no sequence, so its codes get FSeq, the number of the transaction being uploaded.
  // That puts them level with a creation in this same transaction, and MapaValido, which asks for
  // a strictly later creation, keeps them.
  if (auto i = FDaTx.find(k); i != FDaTx.end()) {
    aServidor = i->second;
    aSeq = FSeq;
    return true;
  }
  auto m = FMapa.find(k);
  auto s = FMapaSeq.find(k);
  if (m != FMapa.end() && s != FMapaSeq.end()) {
    aServidor = m->second;
    aSeq = s->second;
    return true;
  }
  // LerMapaDaTransacao already asked the server for these codes and got no row, so the query is
  // spared.
  if (FSemMapa.count(k)) return false;
  auto q = Abrir(
      FServ, FTx,
      "select m.CODIGO_SERVIDOR, coalesce(s.SEQ_LOCAL, 0) from SYNC_SUBIDA_MAPA m left join SYNC_SUBIDA "
      "s on s.UUID = m.UUID where m.NO_ID = :N and m.COPIA = :C and m.TABELA = :T and m.CODIGO_LOCAL = :L",
      {{"N", FNoId}, {"C", FCopia}, {"T", aTabela}, {"L", aCodigo}});
  // A miss found here is not remembered: the same code asked again costs another query unless
  // LerMapaDaTransacao has listed it.
  if (!q->Proximo()) return false;
  // A null server code is as good as a row gone from the server.
  aServidor = q->Campo(std::size_t{0}).EhNulo() ? 0 : q->Campo(std::size_t{0}).ComoInt64();
  aSeq = q->Campo(1).ComoInt64();
  FMapa[k] = aServidor;
  FMapaSeq[k] = aSeq;
  return true;
}

void TSubidaEstado::LerMapaDaTransacao(const std::vector<std::pair<std::string, TChave>>& aPares) {
  // A sale's rows are mostly new: each would cost a round trip to learn that
  // the map has nothing for it. Asked per table, a list of codes at a time.
  FSemMapa.clear();
  std::map<std::string, std::vector<int64_t>> porTabela;
  for (const auto& [tabela, chave] : aPares) {
    const auto codigo = chave.Numero();
    // Keys that are not a single number, and codes below the copy's range, are left out of the
    // bulk read.
    if (!codigo || *codigo < kPrimeiroCodigoLocal) continue;
    const std::string k = ChaveDoMapa(tabela, *codigo);
    // Inserting into FSemMapa does two jobs: it drops a code that came twice in aPares, and it
    // presumes the code unmapped until a row proves otherwise. What is still there at the end is a
    // confirmed miss for Mapeado.
    if (FDaTx.count(k) || (FMapa.count(k) && FMapaSeq.count(k)) || !FSemMapa.insert(k).second) continue;
    porTabela[tabela].push_back(*codigo);
  }
  static const std::string sql =
      "select m.CODIGO_LOCAL, m.CODIGO_SERVIDOR, coalesce(s.SEQ_LOCAL, 0) from SYNC_SUBIDA_MAPA m left join "
      "SYNC_SUBIDA s on s.UUID = m.UUID where m.NO_ID = :N and m.COPIA = :C and m.TABELA = :T and "
      "m.CODIGO_LOCAL in (" +
      ListaDeParametros("L", kCodigosPorConsulta) + ")";
  // The SQL text has a fixed number of parameters, so it stays the same for a batch of any size. A
  // short last batch is filled by repeating its last code: with three codes left, L0 to L2 take
  // them and the later parameters all repeat the third. Repeats inside an IN list bring no extra
  // rows.
  for (const auto& [tabela, codigos] : porTabela)
    for (std::size_t inicio = 0; inicio < codigos.size(); inicio += kCodigosPorConsulta) {
      TParametros p = {{"N", FNoId}, {"C", FCopia}, {"T", tabela}};
      for (std::size_t i = 0; i < kCodigosPorConsulta; ++i)
        p.emplace_back(fmt::format("L{}", i), codigos[std::min(inicio + i, codigos.size() - 1)]);
      auto q = Abrir(FServ, FTx, sql, p);
      while (q->Proximo()) {
        const std::string k = ChaveDoMapa(tabela, q->Campo(std::size_t{0}).ComoInt64());
        // A null server code is as good as a row gone from the server.
        FMapa[k] = q->Campo(1).EhNulo() ? 0 : q->Campo(1).ComoInt64();
        FMapaSeq[k] = q->Campo(2).ComoInt64();
        // The code has a row after all, so it leaves the misses; otherwise FSemMapa would go on
        // listing a code that is mapped.
        FSemMapa.erase(k);
      }
    }
}

// A map row speaks for one life of a code. If the code was deleted and then inserted again after
// the row was recorded, the row belongs to the earlier life and is refused. With a map sequence of
// 40 and the last insert at 55, 55 > 40 gives false, and aServidor goes back to the local code.
// With the last insert at 40 or before, the row still holds.
bool TSubidaEstado::MapaValido(const std::string& aTabela, int64_t aCodigo, int64_t& aServidor) {
  int64_t seq = 0;
  if (!Mapeado(aTabela, aCodigo, aServidor, seq)) return false;
  if (Apagada(aTabela, aCodigo)) {
    const TCriacao c = UltimaCriacao(aTabela, aCodigo);
    if (c.Achou && c.Seq > seq) {
      aServidor = aCodigo;
      return false;
    }
  }
  return true;
}

// Asks the same as MapaValido, but as things stood just before FSeq, so later journal lines do not
// count. The code must have been alive then, and its map row must not be older than its last
// insert before FSeq. Unlike MapaValido, a refusal here can leave the server code in aServidor, so
// the caller must look at the result first.
bool TSubidaEstado::MapaValidoAntes(const std::string& aTabela, int64_t aCodigo, int64_t& aServidor) {
  int64_t seq = 0;
  if (!Mapeado(aTabela, aCodigo, aServidor, seq)) return false;
  if (Apagada(aTabela, aCodigo)) {
    const std::string op = UltimaOperacao(aTabela, aCodigo);
    // A last operation of 'D', or none before this transaction, means there was no row for the map
    // to speak of.
    if (op != "I" && op != "U") return false;
    const fb::TValor criada =
        Valor(FLocal, FLeLocal,
              "select max(x.SEQ) from SYNC_LOCAL_LINHA l join SYNC_LOCAL_TX x on x.ID = "
              "l.TX_ID where l.TABELA = :T and l.CHAVE = :K and l.OPERACAO = 'I' and x.SEQ < :S",
              {{"T", aTabela}, {"K", std::to_string(aCodigo)}, {"S", FSeq}});
    // Without an earlier insert the limit is 0, and a map sequence of 0 or more passes.
    if (seq < (criada.EhNulo() ? 0 : criada.ComoInt64())) return false;
  }
  return true;
}

// The order of the tests matters: the map is asked before the journal, because a code that already
// went up needs no look at who created it. aServidor starts as the local code and changes only
// when a valid map row gives a positive one, so the caller should use it only with arNoServidor.
TAlvoReferencia TSubidaEstado::Referencia(const std::string& aTabela, int64_t aCodigo, int64_t& aServidor,
                                          std::string& aMotivo) {
  aServidor = aCodigo;
  aMotivo.clear();
  if (aCodigo < 0) {
    aMotivo = fmt::format("aponta para {} {}, linha de saldo que so existe no caixa", aTabela, aCodigo);
    return arImpedida;
  }
  if (aCodigo < kPrimeiroCodigoLocal) return arNoServidor;
  int64_t s = 0;
  if (MapaValido(aTabela, aCodigo, s)) {
    // Zero is how Mapeado reports a null server code: the row went up once and is gone there, so
    // nothing can point to it.
    if (s > 0) {
      aServidor = s;
      return arNoServidor;
    }
    aMotivo = fmt::format("aponta para {} {}, que o servidor apagou depois de ela subir", aTabela, aCodigo);
    return arImpedida;
  }
  const TCriacao c = UltimaCriacao(aTabela, aCodigo);
  if (!c.Achou) {
    aMotivo = fmt::format("aponta para {} {}, que nao foi criada no caixa", aTabela, aCodigo);
    return arDesconhecida;
  }
  // The parked state is tested before the sequences, so a parked creator impedes the reference
  // even if its number equals or exceeds FSeq.
  if (c.Estado == "C") {
    aMotivo = fmt::format("depende de {} {}, de uma transacao estacionada", aTabela, aCodigo);
    return arImpedida;
  }
  // With FSeq 60, a creation at 60 is in this transaction and one at 72 comes later. One at 41
  // should have had a valid map row by now, and falls to the refusal below.
  if (c.Seq == FSeq) return arNestaTransacao;
  if (c.Seq > FSeq) return arAdiante;
  aMotivo = fmt::format("aponta para {} {}, que foi apagada no caixa antes de subir", aTabela, aCodigo);
  return arImpedida;
}

TTrocaNoTexto TSubidaEstado::TrocarCodigos(const std::string& aTexto) {
  return TrocarCodigosNoTexto(aTexto, [this](const std::string& t, int64_t c, int64_t& s, std::string& m) {
    return Referencia(t, c, s, m);
  });
}

// Takes the newest insert by journal line ID with no limit at FSeq, so it can find one in a later
// transaction; Referencia needs that to tell arAdiante apart. A null state reads as 'P' and a null
// sequence as 0.
TCriacao TSubidaEstado::UltimaCriacao(const std::string& aTabela, int64_t aCodigo) {
  auto q =
      Abrir(FLocal, FLeLocal,
            "select first 1 coalesce(t.ESTADO, 'P'), coalesce(t.SEQ, 0) from SYNC_LOCAL_LINHA l join "
            "SYNC_LOCAL_TX t on t.ID = l.TX_ID where l.TABELA = :T and l.CHAVE = :K and l.OPERACAO = 'I' "
            "order by l.ID desc",
            {{"T", aTabela}, {"K", std::to_string(aCodigo)}});
  TCriacao r;
  if (!q->Proximo()) return r;
  r.Achou = true;
  r.Estado = Aparar(q->Campo(std::size_t{0}).ComoTexto());
  r.Seq = q->Campo(1).ComoInt64();
  return r;
}

// Looks only before the current transaction. A transaction with a null SEQ fails the comparison
// and is passed over.
std::string TSubidaEstado::UltimaOperacao(const std::string& aTabela, int64_t aCodigo) {
  return Aparar(
      Valor(FLocal, FLeLocal,
            "select first 1 l.OPERACAO from SYNC_LOCAL_LINHA l join SYNC_LOCAL_TX x on x.ID = l.TX_ID "
            "where l.TABELA = :T and l.CHAVE = :K and x.SEQ < :S order by x.SEQ desc, l.ID desc",
            {{"T", aTabela}, {"K", std::to_string(aCodigo)}, {"S", FSeq}})
          .ComoTexto());
}

bool TSubidaEstado::ApagadaNestaTransacao(const std::string& aTabela, int64_t aCodigo) {
  auto q = Abrir(FLocal, FLeLocal,
                 "select first 1 1 from SYNC_LOCAL_LINHA where TX_ID = :X and TABELA = :T and CHAVE = :K and "
                 "OPERACAO = 'D'",
                 {{"X", FTxId}, {"T", aTabela}, {"K", std::to_string(aCodigo)}});
  return q->Proximo();
}

// Counts a deletion only if its transaction is in state 'S' and comes before FSeq; one made by the
// current transaction is the business of ApagadaNestaTransacao.
bool TSubidaEstado::ApagadaQueSubiu(const std::string& aTabela, int64_t aCodigo) {
  return Valor(FLocal, FLeLocal,
               "select count(*) from SYNC_LOCAL_LINHA l join SYNC_LOCAL_TX t on t.ID = l.TX_ID where "
               "l.TABELA = :T "
               "and l.CHAVE = :K and l.OPERACAO = 'D' and t.ESTADO = 'S' and t.SEQ < :S",
               {{"T", aTabela}, {"K", std::to_string(aCodigo)}, {"S", FSeq}})
             .ComoInt64() > 0;
}

}  // namespace corvane
