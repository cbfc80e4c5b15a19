// One journaled key written on the server by the rule of its table.
#include <fmt/format.h>

#include "copy/gatilhos.h"
#include "copy/colunas.h"
#include "fb/erro.h"
#include "support/sql_texto.h"
#include "support/texto.h"
#include "upload/subida_estado.h"

namespace corvane {

// Chooses the rule by the table's destination and, for rows that go up by code, by the range of
// the code. A change that cannot go up sets FMotivo and returns normally, so callers must look at
// FMotivo; exceptions are for a journal or key that does not fit the policy.
void TSubidaEstado::SubirLinha(const std::string& aTabela, const TChave& aChave) {
  const int32_t i = IndicePolitica(aTabela);
  if (i < 0) throw ESubidaLocal(fmt::format("o diario tem {}, que a politica nao conhece", aTabela));
  const TTabelaLocal& p = TabelasLocais[i];
  switch (p.Destino) {
    // Nothing is written for these destinations, and the transaction is not parked because of
    // them.
    case dlSoma:
    case dlDerivada:
    case dlSoLocal:
      return;
    case dlMaximo:
      SubirMaximo(i, aChave);
      return;
    case dlToma:
      if (!p.Confere.empty() || FForcar)
        SubirTomada(i, aChave);
      else
        FMotivo = fmt::format(
            "documento compartilhado: {} {} mudou no caixa sem o servidor (a regra deste documento vem na "
            "peca 6 "
            "da Fase 3)",
            aTabela, ChaveLegivel(aChave.Texto()));
      return;
    case dlUltimo:
      SubirUltimo(i, aChave);
      return;
    case dlSobe:
    default:
      break;
  }
  const auto& k = Chave(aTabela);
  // Everything below treats the key as one integer, so a composite key or another column is
  // refused here.
  if (k.size() != 1 || !IguaisSemCaixa(k[0], "CODIGO"))
    throw ESubidaLocal(fmt::format("{} sobe e a chave dela nao e o CODIGO", aTabela));
  const auto codigo = aChave.Numero();
  if (!codigo) throw ESubidaLocal(fmt::format("a chave {} de {} nao e numero", aChave.Texto(), aTabela));
  // Negative codes exist only in the copy. Forcing skips them without a reason; otherwise the
  // change parks the transaction.
  if (*codigo < 0) {
    if (!FForcar)
      FMotivo = fmt::format("a linha de saldo {} {} (que so existe no caixa) mudou", aTabela, *codigo);
    return;
  }
  // From kPrimeiroCodigoLocal up, the code was given by the copy and needs a server code. From
  // zero to just below it, both sides use the same code.
  if (*codigo >= kPrimeiroCodigoLocal) {
    SubirNova(i, *codigo);
    return;
  }
  if (FForcar)
    ForcarLinha(i, *codigo);
  else
    SubirConferida(i, *codigo);
}

// Reads the row as it is now in the copy, not as this transaction left it. Values come in the
// order of Colunas(aTabela, false), which GravarLinha relies on to pair them by index. On false,
// aLinha is left untouched.
bool TSubidaEstado::LerLinhaDaCopia(const std::string& aTabela, int64_t aCodigo,
                                    std::vector<fb::TValor>& aLinha) {
  const auto& colunas = Colunas(aTabela, false);
  auto q = Abrir(FLocal, FLeLocal,
                 "select " + ListaDeColunas(colunas) + " from " + Aspas(aTabela) + " where CODIGO = :C",
                 {{"C", aCodigo}});
  if (!q->Proximo()) return false;
  aLinha = q->Linha();
  return true;
}

// FLinhas goes up whether or not the server still had the row.
void TSubidaEstado::ApagarNoServidor(const std::string& aTabela, int64_t aCodigo) {
  NoServidor("delete from " + Aspas(aTabela) + " where CODIGO = :C", {{"C", aCodigo}}, false);
  ++FLinhas;
}

// Compares what the copy holds now with the server code known from before. Row and no code:
// insert. Row and code: update. Code and no row: delete. Neither, as when a row was made and
// deleted before going up: nothing is written.
void TSubidaEstado::SubirNova(int32_t aPolitica, int64_t aCodigo) {
  const std::string t = TabelasLocais[aPolitica].Nome;
  const std::string k = ChaveDoMapa(t, aCodigo);
  int64_t s = 0;
  const bool temS = MapaValidoAntes(t, aCodigo, s);
  bool criadaDeNovo = false;
  if (!temS) {
    // Made by an earlier transaction that is parked: going up here would put
    // the row on the server without the rest of what made it.
    const TCriacao c = UltimaCriacao(t, aCodigo);
    if (c.Achou && c.Estado == "C" && c.Seq < FSeq) {
      FMotivo = fmt::format("{}.CODIGO depende de {} {}, de uma transacao estacionada", t, t, aCodigo);
      return;
    }
  }
  if (Apagada(t, aCodigo)) {
    const TCriacao c = UltimaCriacao(t, aCodigo);
    if (c.Achou && c.Seq > FSeq) {
      // A later local transaction made the code again: this one only
      // removes what it deleted itself.
      if (temS && ApagadaNestaTransacao(t, aCodigo)) ApagarNoServidor(t, s);
      return;
    }
    // The code was deleted and made again within this transaction, so the existing server row is
    // updated instead of being deleted and inserted.
    criadaDeNovo = temS && c.Achou && c.Seq == FSeq && ApagadaNestaTransacao(t, aCodigo);
  }
  std::vector<fb::TValor> linha;
  if (LerLinhaDaCopia(t, aCodigo, linha)) {
    if (!temS) {
      GravarLinha(aPolitica, linha, true, NovoCodigo(aPolitica), aCodigo);
    } else {
      GravarLinha(aPolitica, linha, false, s, aCodigo);
      // Records the reused server code only if the write was not parked. If GravarLinha had to
      // insert under a new code, FDaTx already holds that one, and writing s over it would point
      // later references to a row that is gone.
      if (criadaDeNovo && FMotivo.empty() && !FDaTx.count(k)) FDaTx[k] = s;
    }
  } else if (temS) {
    ApagarNoServidor(t, s);
  }
}

// Binds each value as P plus its column index, translating references and codes inside texts on
// the way. aLinha must follow the order of Colunas(t, false). If a value cannot be translated, it
// sets FMotivo and returns before anything is executed.
void TSubidaEstado::GravarLinha(int32_t aPolitica, const std::vector<fb::TValor>& aLinha, bool aInserir,
                                int64_t aServidor, int64_t aLocal) {
  const TTabelaLocal& p = TabelasLocais[aPolitica];
  const std::string& t = p.Nome;
  const auto& colunas = Colunas(t, false);
  std::string sql;
  if (aInserir) {
    const std::string valores = ListaDeParametros("P", colunas.size());
    sql = "insert into " + Aspas(t) + " (" + ListaDeColunas(colunas) + ") values (" + valores + ")";
  } else {
    std::string sets;
    for (std::size_t i = 0; i < colunas.size(); ++i) {
      // CODIGO is left out of the set list but still uses up its index: with CODIGO first and NOME
      // second, the list is "NOME" = :P1. The binding loop counts the same way.
      if (IguaisSemCaixa(colunas[i].Nome, "CODIGO")) continue;
      if (!sets.empty()) sets += ", ";
      sets += Aspas(colunas[i].Nome) + " = :P" + std::to_string(i);
    }
    sql = "update " + Aspas(t) + " set " + sets + " where CODIGO = :PK";
  }
  auto q = Comando(FServ, FTx, sql);
  int tentativas = 0;
  for (;;) {
    // Rebuilt on each attempt, because its entries carry aServidor, which changes when an insert
    // is tried again.
    std::vector<TPendenciaSubida> pendentes;
    for (std::size_t i = 0; i < colunas.size(); ++i) {
      const TColuna& c = colunas[i];
      const fb::TValor& v = aLinha[i];
      const std::string parametro = "P" + std::to_string(i);
      if (IguaisSemCaixa(c.Nome, "CODIGO")) {
        if (aInserir) q->Definir(parametro, aServidor);
        continue;
      }
      const std::string referida = TabelaReferida(p.Referencias, c.Nome);
      if (!referida.empty() && !v.EhNulo()) {
        int64_t servidor = 0;
        std::string motivo;
        const int64_t codigo = v.ComoInt64();
        const TAlvoReferencia a = Referencia(referida, codigo, servidor, motivo);
        if (a == arImpedida || a == arDesconhecida) {
          FMotivo = fmt::format("{}.{} {}", t, c.Nome, motivo);
          return;
        }
        if (a == arNoServidor) {
          q->Definir(parametro, servidor);
        } else {
          // The final code is not known yet. An insert takes 0 where the column is mandatory and
          // null elsewhere; an update binds the value from ValorNoServidor. Only arNestaTransacao
          // leaves a pending entry.
          if (aInserir)
            q->Definir(parametro, c.Obrigatoria ? fb::TValor(int64_t{0}) : fb::TValor());
          else
            q->Definir(parametro, ValorNoServidor(t, c.Nome, aServidor));
          if (a == arNestaTransacao) pendentes.push_back({t, aServidor, c.Nome, referida, codigo, {}, false});
        }
        continue;
      }
      if (NaLista(p.Textos, c.Nome) && !v.EhNulo()) {
        const std::string texto = v.ComoTexto();
        const TTrocaNoTexto troca = TrocarCodigos(texto);
        if (troca.Alvo == arImpedida) {
          FMotivo = fmt::format("{}.{} {}", t, c.Nome, troca.Motivo);
          return;
        }
        q->Definir(parametro, troca.Texto);
        // The entry keeps the original text, not the partly swapped one, so the swap can be done
        // again from the local codes.
        if (troca.Alvo == arNestaTransacao) pendentes.push_back({t, aServidor, c.Nome, {}, 0, texto, true});
        continue;
      }
      // CODIGO and filled references have already left the loop. An integer in the copy's range
      // that gets here would reach the server as a code that means nothing there.
      if (TipoInteiro(c.Tipo) && !v.EhNulo() && NaFaixaDaCopia(v.ComoInt64()))
        throw ESubidaLocal(
            fmt::format("{}.{} tem {}, da faixa da copia, e a politica (uPoliticaLocal) nao diz de que "
                        "tabela e esse codigo",
                        t, c.Nome, v.ComoInt64()));
      q->Definir(parametro, v);
    }
    if (!aInserir) q->Definir("PK", aServidor);
    int64_t tocadas = 0;
    try {
      tocadas = q->Executar(!aInserir);
    } catch (const fb::EFirebird& e) {
      ++tentativas;
      // Another row took the code, so the insert is repeated with a new one. The fifth failure is
      // thrown, as is any other error or a duplicate during an update.
      if (aInserir && e.Classe() == fb::TClasseErro::ceChaveDuplicada && tentativas < 5) {
        aServidor = NovoCodigo(aPolitica);
        continue;
      }
      throw;
    }
    // The row is gone from the server. If its deletion went up earlier, it is inserted under a new
    // code; that call cannot come back here, since this branch is for updates only. Otherwise the
    // transaction is parked.
    if (!aInserir && tocadas == 0) {
      if (ApagadaQueSubiu(t, aLocal)) {
        GravarLinha(aPolitica, aLinha, true, NovoCodigo(aPolitica), aLocal);
      } else {
        FMotivo = fmt::format("{} {} subiu (no servidor, {}) e nao esta mais la", t, aLocal, aServidor);
      }
      return;
    }
    if (aInserir) {
      // Recorded only after the insert succeeded, under the local code, so later rows of this
      // transaction can find the server code.
      FDaTx[ChaveDoMapa(t, aLocal)] = aServidor;
      ++FNovas;
    }
    ++FLinhas;
    // Handed over only after the write, so a parked row leaves no pending entries.
    FPendentes.insert(FPendentes.end(), pendentes.begin(), pendentes.end());
    return;
  }
}

// Writes the copy's row over the server's without comparing them; a row missing from the copy is
// deleted on the server. The same code is passed as server and local code.
void TSubidaEstado::ForcarLinha(int32_t aPolitica, int64_t aCodigo) {
  const std::string t = TabelasLocais[aPolitica].Nome;
  std::vector<fb::TValor> linha;
  if (LerLinhaDaCopia(t, aCodigo, linha))
    GravarLinha(aPolitica, linha, false, aCodigo, aCodigo);
  else
    ApagarNoServidor(t, aCodigo);
}

// Raises each listed column on its own, so one may go up while another keeps the server's higher
// value.
void TSubidaEstado::SubirMaximo(int32_t aPolitica, const TChave& aChave) {
  const TTabelaLocal& p = TabelasLocais[aPolitica];
  const std::string& t = p.Nome;
  const std::vector<std::string> valores = ValoresDaChave(t, aChave);
  const auto& k = Chave(t);
  const std::vector<std::string> colunas = SepararLista(p.Colunas);
  if (colunas.empty()) return;
  std::string lista;
  for (const auto& c : colunas) lista += (lista.empty() ? "" : ", ") + Aspas(c);
  TParametros chave;
  for (std::size_t i = 0; i < valores.size(); ++i) chave.emplace_back("K" + std::to_string(i), valores[i]);
  auto q = Abrir(FLocal, FLeLocal, "select " + lista + " from " + Aspas(t) + " where " + CondicaoDaChave(k),
                 chave);
  // A row no longer in the copy changes nothing on the server; this rule does not delete.
  if (!q->Proximo()) return;
  const std::vector<fb::TValor> linha = q->Linha();
  q->Fechar();
  for (std::size_t i = 0; i < colunas.size(); ++i) {
    if (linha[i].EhNulo()) continue;
    const std::string c = Aspas(colunas[i]);
    TParametros ps = chave;
    ps.emplace_back("V", linha[i]);
    // The condition does the comparison inside the update. With 120 in the copy, a server value of
    // 90 or null becomes 120, while 150 matches no row and stays.
    NoServidor("update " + Aspas(t) + " set " + c + " = :V where " + CondicaoDaChave(k) + " and (" + c +
                   " is null or " + c + " < :V)",
               ps, false);
  }
  ++FLinhas;
}

}  // namespace corvane
