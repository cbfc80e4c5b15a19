// Arming, disarming and upkeep of an installed copy.
#include "copy/armar.h"

#include <fmt/format.h>

#include <charconv>

#include "copy/diario.h"
#include "copy/gatilhos.h"
#include "fb/comando.h"
#include "fb/conexao.h"
#include "fb/erro.h"
#include "fb/transacao.h"
#include "platform/arquivos.h"
#include "platform/ini.h"
#include "support/log_operacao.h"
#include "support/sql_texto.h"
#include "support/texto.h"

namespace corvane {

namespace {

const char* const kOrigem = "Corvane";

// A whole decimal integer (optional sign), nothing else.
bool Inteiro(std::string_view aTexto, int64_t& aValor) {
  // from_chars takes a leading minus but not a plus, hence the removal. "+5" and "-5" pass; "5x",
  // " 5" and an overflowing number fail. aValor may already be written when the result is false
  // ("5x" leaves 5), so callers must test the result first.
  std::string_view t = aTexto;
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return false;
  const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), aValor);
  return ec == std::errc() && p == t.data() + t.size();
}

// The number a query gives; aPadrao when it is not a number.
int64_t Numero(fb::TConexao& aConexao, std::string_view aSql, int64_t aPadrao = 0) {
  int64_t n = 0;
  return Inteiro(PrimeiroValor(aConexao, aSql), n) ? n : aPadrao;
}

// True only for a count of exactly 1, so the query must count something that occurs at most once,
// such as a catalog name or the single row of RDB$DATABASE.
bool Existe(fb::TConexao& aConexao, std::string_view aSql) {
  return PrimeiroValor(aConexao, aSql) == "1";
}

bool TemTabelaLote(fb::TConexao& aConexao) {
  return Existe(aConexao, "select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = "
                          "'SYNC_LOCAL_LOTE'");
}

bool TemGeradorLote(fb::TConexao& aConexao) {
  return Existe(aConexao, "select count(*) from RDB$GENERATORS where RDB$GENERATOR_NAME = "
                          "'GEN_LOTE_CAIXA'");
}

// A step of 0 reads the generator without moving it. The query fails when the generator does not
// exist, so callers check TemGeradorLote first.
int64_t ValorGeradorLote(fb::TConexao& aConexao) {
  return Numero(aConexao, "select gen_id(GEN_LOTE_CAIXA, 0) from rdb$database");
}

// Runs statements in one transaction; rolls back and raises on failure.
void EmUmaTransacao(fb::TConexao& aConexao, const std::vector<std::string>& aComandos) {
  fb::TTransacao tr(aConexao);
  tr.Iniciar();
  for (const auto& c : aComandos) aConexao.ExecutarDireto(c, &tr);
  tr.Commit();
  // On an exception the transaction's destructor rolls it back.
}

}  // namespace

// Collects the trigger names listed in SYNC_LOCAL_GATILHO and those with the three prefixes, then
// alters them in one transaction, so the set is switched as a whole or not at all. A name found in
// both places is simply altered twice to the same state.
void LigarGatilhos(fb::TConexao& aConexao, bool aLigar) {
  const char* palavra = aLigar ? "ACTIVE" : "INACTIVE";
  std::vector<std::string> nomes = PrimeirosValores(aConexao, "select trim(NOME) from SYNC_LOCAL_GATILHO");
  std::string sql =
      "select trim(RDB$TRIGGER_NAME) from RDB$TRIGGERS where (RDB$TRIGGER_NAME starting with "
      "'SC$' or RDB$TRIGGER_NAME starting with 'SG$' or RDB$TRIGGER_NAME starting with 'SB$')";
  // The commit stamp must stay on: a transaction committed after a disarm
  // would otherwise never get its place in the order.
  if (!aLigar) sql += " and RDB$TRIGGER_NAME <> 'SC$COMMIT'";
  for (auto& n : PrimeirosValores(aConexao, sql)) nomes.push_back(std::move(n));
  std::vector<std::string> comandos;
  comandos.reserve(nomes.size());
  // Names cannot be bound as parameters in DDL; quoting keeps them exactly as the catalog stores
  // them.
  for (const auto& n : nomes) comandos.push_back("ALTER TRIGGER " + Aspas(n) + " " + palavra);
  EmUmaTransacao(aConexao, comandos);
}

int32_t LimparVendasAntigas(fb::TConexao& aConexao) {
  // Shared by the count and the three deletes, so they select the same sales. A null TIPO counts
  // as 'V' and a null FK_MESA as 0. The CODIGO limit is the reverse of the one in LotesEmUso, so
  // sales counted there are never removed here.
  const std::string W =
      "SITUACAO = 'X' and CODIGO < 2000000000 and coalesce(TIPO, 'V') in ('V', 'P') and "
      "coalesce(FK_MESA, 0) = 0";
  const int64_t n = Numero(aConexao, "select count(*) from VENDAS_MASTER where " + W);
  if (n == 0) return 0;
  // Children go first: their subqueries read VENDAS_MASTER and would match nothing once its rows
  // were gone. One transaction keeps a failure from leaving sales without their details. The
  // returned number is that of master rows.
  EmUmaTransacao(aConexao,
                 {"DELETE FROM VENDAS_DETALHE WHERE FKVENDA IN (SELECT CODIGO FROM VENDAS_MASTER "
                  "WHERE " + W + ")",
                  "DELETE FROM VENDAS_FPG WHERE VENDAS_MASTER IN (SELECT CODIGO FROM VENDAS_MASTER "
                  "WHERE " + W + ")",
                  "DELETE FROM VENDAS_MASTER WHERE " + W});
  return int32_t(n);
}

// Each key has the form model|company|series: "65|1|2" with value 840 becomes {"65", 1, "2", 840}.
// Keys of another shape are skipped silently; only well-formed keys with unreadable characters go
// to Danificadas.
TNumeracaoLida LerNumeracao(const std::string& aArquivo) {
  TNumeracaoLida r;
  plataforma::TArquivoIni ini(aArquivo);
  for (const auto& chave : ini.Chaves("Numeracao")) {
    std::vector<std::string> partes;
    size_t ini0 = 0;
    for (;;) {
      const size_t p = chave.find('|', ini0);
      // The text after the last bar is pushed before the loop ends, so a key without bars gives
      // one part and "a||b" gives three, the middle one empty and refused below as a company.
      partes.push_back(chave.substr(ini0, p == std::string::npos ? std::string::npos : p - ini0));
      if (p == std::string::npos) break;
      ini0 = p + 1;
    }
    const int64_t valor = ini.LerInteiro("Numeracao", chave, 0);
    int64_t empresa = 0;
    // The range test comes before the cast to int32_t, which would otherwise turn a large company
    // number into a different one. Zero and negative values carry no reservation to apply.
    if (partes.size() != 3 || valor <= 0 || !Inteiro(partes[1], empresa) ||
        empresa < INT32_MIN || empresa > INT32_MAX)
      continue;
    // The server would refuse such a text for every counter of the file.
    bool limpo = Utf8Valido(chave);
    // Rejects control characters and DEL. The unsigned type keeps UTF-8 bytes from 0x80 up from
    // looking negative and failing the test.
    for (unsigned char c : chave) limpo = limpo && c >= 0x20 && c != 0x7F;
    if (!limpo) {
      r.Danificadas.push_back(TextoVisivel(chave));
      continue;
    }
    r.Contadores.push_back({partes[0], int32_t(empresa), partes[2], valor});
  }
  return r;
}

// Brings the copy's fiscal counters up to the numbers recorded in the file and returns the ones
// that could not be brought up, in readable form. It does not raise for a failed read or update:
// the caller learns of it from the list. No file means nothing to do.
std::vector<std::string> AvancarContadores(fb::TConexao& aConexao, const std::string& aArquivo) {
  std::vector<std::string> parados;
  if (aArquivo.empty() || !plataforma::ArquivoExiste(aArquivo)) return parados;
  auto nome = [](const TNumeracaoReservada& c) {
    return fmt::format("modelo {} | empresa {} | serie {}", TextoVisivel(c.Modelo), c.Empresa,
                       TextoVisivel(c.Serie));
  };
  TNumeracaoLida lida;
  bool lido = false;
  std::size_t feitos = 0;
  try {
    lida = LerNumeracao(aArquivo);
    lido = true;
    for (const auto& d : lida.Danificadas)
      LogAviso(kOrigem, "contador da copia pelo numeracao.ini",
               "chave danificada deixada de lado: " + d);
    // The last condition makes the counter move forward only. With 120 in the file, a copy at 100
    // goes to 120, while one at 130 is left alone. Zero rows changed is therefore normal and is
    // neither logged nor reported.
    fb::TComando upd(aConexao, nullptr,
                     "UPDATE CONTADOR_FISCAL SET ULTIMO_NUMERO = :N WHERE FKEMPRESA = :E AND "
                     "MODELO = :M AND SERIE = :S AND (ULTIMO_NUMERO IS NULL OR ULTIMO_NUMERO < :N)");
    // A copy without the table fails here, once, not once per counter.
    if (!lida.Contadores.empty()) upd.Preparar();
    for (const auto& c : lida.Contadores) {
      // A try per counter, so that one refused update does not keep the others from advancing.
      try {
        upd.Definir("N", c.Ultimo);
        upd.Definir("E", c.Empresa);
        upd.Definir("M", c.Modelo);
        upd.Definir("S", c.Serie);
        if (upd.Executar() > 0)
          LogAviso(kOrigem, "contador da copia avancado",
                   fmt::format("modelo {} | empresa {} | serie {}: vai a {}, o ultimo que o caixa "
                               "reservou com o servidor",
                               c.Modelo, c.Empresa, c.Serie, c.Ultimo));
      } catch (const std::exception& e) {
        parados.push_back(nome(c));
        LogErro(kOrigem, "contador da copia pelo numeracao.ini", nome(c) + ": " + e.what());
      }
      // Counts failed attempts as well, since those are already in parados; the outer handler then
      // adds only counters never tried. If Preparar fails with three counters read, feitos is 0
      // and all three are listed.
      ++feitos;
    }
  } catch (const std::exception& e) {
    LogErro(kOrigem, "contador da copia pelo numeracao.ini", e.what());
    // Every counter not tried may be behind what the server handed out.
    if (!lido) parados.push_back("todos os contadores do numeracao.ini");
    for (std::size_t i = feitos; i < lida.Contadores.size(); ++i)
      parados.push_back(nome(lida.Contadores[i]));
  }
  return parados;
}

// Places the generator just below the lowest reserved lot above it, so the next increment lands on
// that lot. Failures are logged and swallowed, which lets ArmarCopia go on without a lot.
void AcertarLoteCaixa(fb::TConexao& aConexao) {
  try {
    if (!TemTabelaLote(aConexao) || !TemGeradorLote(aConexao)) return;
    const int64_t g = ValorGeradorLote(aConexao);
    const std::string m =
        PrimeiroValor(aConexao, "select min(LOTE) from SYNC_LOCAL_LOTE where LOTE > " + std::to_string(g));
    int64_t lote = 0;
    // min() over no rows is null, which is not an integer: no reserved lot lies above the
    // generator.
    if (!Inteiro(m, lote)) {
      LogAviso(kOrigem, "lote do caixa sem servidor",
               "a copia nao tem lote reservado: sem o servidor o caixa vende no lote aberto, mas "
               "nao abre outro");
      return;
    }
    // With the generator at 10 and lot 15 reserved, the step is 15 - 10 - 1 = 4, giving 14, and
    // the next value is 15. With lot 11 reserved no step is needed.
    if (g < lote - 1)
      PrimeiroValor(aConexao, "select gen_id(GEN_LOTE_CAIXA, " + std::to_string(lote - g - 1) +
                                  ") from rdb$database");
    LogInfo(kOrigem, "lote do caixa sem servidor",
            fmt::format("o proximo caixa aberto na copia ganha o lote {}", lote));
  } catch (const std::exception& e) {
    LogErro(kOrigem, "lote do caixa sem servidor", e.what());
  }
}

TArmacao ArmarCopia(fb::TConexao& aConexao, std::string_view aDetalhe,
                    const std::string& aArquivoNumeracao) {
  // Everything before the triggers go on is the synchronizer's own upkeep,
  // never journaled.
  TArmacao r;
  // The back-office profile keeps its old sales; there VendasRemovidas stays at its initial value.
  if (!EmPerfilRetaguarda()) r.VendasRemovidas = LimparVendasAntigas(aConexao);
  r.ContadoresParados = AvancarContadores(aConexao, aArquivoNumeracao);
  AcertarLoteCaixa(aConexao);
  // Triggers go on before the state says 'L'. If switching them fails, the exception leaves the
  // state untouched, so the copy is not declared armed without its triggers.
  LigarGatilhos(aConexao, true);
  // Shortened before quoting, so the cut cannot fall inside an escaped quote or drop the closing
  // one.
  const std::string detalhe = InicioUtf8(aDetalhe, 250);
  aConexao.ExecutarDireto("UPDATE SYNC_LOCAL_ESTADO SET ESTADO = 'L', MUDOU_EM = CURRENT_TIMESTAMP, "
                          "DETALHE = " + TextoSql(detalhe) + " WHERE ID = 1");
  return r;
}

int32_t Armar(fb::TConexao& aConexao, std::string_view aDetalhe,
              const std::string& aArquivoNumeracao) {
  return ArmarCopia(aConexao, aDetalhe, aArquivoNumeracao).VendasRemovidas;
}

// The triggers go off first, so a failure there leaves the state unchanged. The update also clears
// PEDIDO, so no earlier request survives the disarm.
void Desarmar(fb::TConexao& aConexao) {
  LigarGatilhos(aConexao, false);
  aConexao.ExecutarDireto("UPDATE SYNC_LOCAL_ESTADO SET ESTADO = 'E', PEDIDO = NULL, MUDOU_EM = "
                          "CURRENT_TIMESTAMP WHERE ID = 1");
}

// Replaces the reserved lots with aPrimeiro to aUltimo, both included. Mind the argument order:
// the last lot comes first. If aUltimo is below aPrimeiro the loop adds nothing and the table ends
// up empty.
void GuardarLotes(fb::TConexao& aConexao, int64_t aUltimo, int64_t aPrimeiro) {
  if (TemGeradorLote(aConexao)) {
    const int64_t g = ValorGeradorLote(aConexao);
    // Moves forward only: generator 12 and aPrimeiro 20 give a step of 7, ending at 19. Generators
    // stand outside transactions, so this step remains even if the inserts below fail.
    if (g < aPrimeiro - 1)
      PrimeiroValor(aConexao, "select gen_id(GEN_LOTE_CAIXA, " + std::to_string(aPrimeiro - g - 1) +
                                  ") from rdb$database");
  }
  std::vector<std::string> comandos = {"DELETE FROM SYNC_LOCAL_LOTE"};
  for (int64_t l = aPrimeiro; l <= aUltimo; ++l)
    comandos.push_back("INSERT INTO SYNC_LOCAL_LOTE (LOTE, RESERVADO_EM) VALUES (" + std::to_string(l) +
                       ", CURRENT_TIMESTAMP)");
  // Delete and inserts commit together, so a failure keeps the previous reservation.
  EmUmaTransacao(aConexao, comandos);
}

// -1 says that the copy has no lot table, as distinct from 0 for a used-up reservation. With the
// generator at 20 and lots 20, 21 and 22 stored, the answer is 2.
int32_t LotesLivres(fb::TConexao& aConexao) {
  if (!TemTabelaLote(aConexao)) return -1;
  return int32_t(Numero(aConexao,
                        "select count(*) from SYNC_LOCAL_LOTE where LOTE > (select "
                        "gen_id(GEN_LOTE_CAIXA, 0) from rdb$database)"));
}

// True when the generator's next value is not reserved but a higher lot is, the gap
// AcertarLoteCaixa closes. Generator 10 with lots 15 and 16 gives true; with lot 11 present, or
// with no higher lot, it gives false.
bool LoteForaDaReserva(fb::TConexao& aConexao) {
  if (!TemTabelaLote(aConexao) || !TemGeradorLote(aConexao)) return false;
  return Existe(aConexao,
                "select count(*) from RDB$DATABASE where not exists (select 1 from SYNC_LOCAL_LOTE "
                "where LOTE = gen_id(GEN_LOTE_CAIXA, 0) + 1) and exists (select 1 from "
                "SYNC_LOCAL_LOTE where LOTE > gen_id(GEN_LOTE_CAIXA, 0) + 1)");
}

// Can be repeated: indexes already in the catalog are skipped and the first failure ends the run
// with false, so a later call resumes there. A copy without the journal has nothing to index and
// counts as done.
bool CriarIndicesDiario(fb::TConexao& aConexao) {
  if (!TemDiario(aConexao)) return true;
  for (const auto& comando : IndicesDoDiario()) {
    // "CREATE INDEX <name> ON ...": the name is the third word.
    const size_t a = comando.find(' ', comando.find(' ') + 1) + 1;
    const std::string nome = comando.substr(a, comando.find(' ', a) - a);
    if (Existe(aConexao, "select count(*) from RDB$INDICES where RDB$INDEX_NAME = " + TextoSql(nome)))
      continue;
    // One transaction per index, so those already created survive a later failure.
    fb::TTransacao tr(aConexao);
    try {
      tr.Iniciar();
      aConexao.ExecutarDireto(comando, &tr);
      tr.Commit();
      LogInfo(kOrigem, "indice do diario da copia", nome + " criado");
    } catch (const std::exception& e) {
      try {
        tr.Rollback();
      } catch (...) {
        // Reported below; the destructor cannot do more.
      }
      LogAviso(kOrigem, "indice do diario da copia",
               nome + ": " + e.what() + " (tenta de novo com a copia livre)");
      return false;
    }
  }
  return true;
}

// Applies a decision to a transaction in state 'C': "F" sends it back to 'P' with FORCAR set, and
// any other value discards it as 'S'. True means the decision holds or there is nothing to apply;
// false means the row was in a state that cannot take it.
bool ResolverTransacao(fb::TConexao& aConexao, std::string_view aUuid,
                       std::string_view aResolucao) {
  std::string E, F;
  {
    fb::TComando q(aConexao, nullptr,
                   "select coalesce(ESTADO, 'P'), coalesce(FORCAR, '') from SYNC_LOCAL_TX where "
                   "UUID = :U");
    q.Definir("U", std::string(aUuid));
    q.Abrir();
    if (!q.Proximo()) return true;  // nothing to apply in this copy
    E = Aparar(q.Campo(std::size_t(0)).ComoTexto());
    F = Aparar(q.Campo(std::size_t(1)).ComoTexto());
    q.Fechar();
  }
  std::string sql;
  if (aResolucao != "F") {
    // Already closed, so repeating the same decision succeeds without touching ERRO again.
    if (E == "S") return true;
    sql = "update SYNC_LOCAL_TX set ESTADO = 'S', ERRO = substring(('descartada pelo gerente: ' "
          "|| coalesce(ERRO, '')) from 1 for 1000) where UUID = :U and ESTADO = 'C'";
  } else {
    // 'S' needs nothing more, and 'P' with FORCAR means an earlier call already queued it. 'P'
    // without FORCAR goes on, matches no row below and returns false.
    if (E == "S" || (E == "P" && F == "S")) return true;
    sql = "update SYNC_LOCAL_TX set ESTADO = 'P', FORCAR = 'S', ERRO = null where UUID = :U and "
          "ESTADO = 'C'";
  }
  fb::TComando upd(aConexao, nullptr, sql);
  upd.Definir("U", std::string(aUuid));
  // Both updates require ESTADO = 'C', so a row that changed since the read above is left alone
  // and the result is false.
  return upd.Executar() > 0;
}

// Lists each lot in use with its number of sales. Sales contribute 1 and the other sources 0, so
// two sales and a movement in lot 7 give (7, 2), and a movement alone in lot 8 gives (8, 0). The
// union all is essential: a plain union would merge equal rows and count two sales as one.
std::vector<TLoteLocal> LotesEmUso(fb::TConexao& aConexao) {
  std::vector<TLoteLocal> r;
  fb::TComando q(
      aConexao, nullptr,
      "select L, sum(V) from (select LOTE as L, 1 as V from VENDAS_MASTER where CODIGO >= "
      "2000000000 and coalesce(LOTE, 0) > 0 union all select LOTE, 0 from CONTAS_MOVIMENTO where "
      "CODIGO >= 2000000000 and coalesce(LOTE, 0) > 0 union all select cast(VALOR as integer), 0 "
      "from SYNC_LOCAL_ANTES where TABELA = 'CONTAS' and COLUNA = 'LOTE' and coalesce(VALOR, '') "
      "not in ('', '0') union all select c.LOTE, 0 from CONTAS c where coalesce(c.LOTE, 0) > 0 "
      "and exists(select 1 from SYNC_LOCAL_ANTES a where a.TABELA = 'CONTAS' and a.CHAVE = "
      "cast(c.CODIGO as varchar(60)))) x group by L order by L");
  q.Abrir();
  while (q.Proximo())
    r.push_back({q.Campo(std::size_t(0)).ComoInt32(), q.Campo(std::size_t(1)).ComoInt32()});
  return r;
}

bool TemReservaLocal(fb::TConexao& aConexao) {
  return Existe(aConexao, "select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = "
                          "'SYNC_LOCAL_RESERVA'");
}

// FIM is included in the range, hence the + 1: PROXIMO 105 and FIM 110 leave 6 codes. A used-up
// range, with PROXIMO past FIM, is filtered out. The upper-case name matches what GuardarReserva
// stores.
int64_t CodigosLivres(fb::TConexao& aConexao, std::string_view aTabela) {
  return Numero(aConexao, "select coalesce(sum(FIM - PROXIMO + 1), 0) from SYNC_LOCAL_RESERVA where "
                          "TABELA = " + TextoSql(Maiusculas(aTabela)) + " and PROXIMO <= FIM");
}

// Stores a fresh range with PROXIMO at its start, so none of it counts as used. As in
// GuardarLotes, the end comes before the start in the arguments.
void GuardarReserva(fb::TConexao& aConexao, std::string_view aTabela, int64_t aFim,
                    int64_t aInicio, fb::TTransacao* aTransacao) {
  const std::string sql =
      "INSERT INTO SYNC_LOCAL_RESERVA (TABELA, INICIO, FIM, PROXIMO, RESERVADO_EM) VALUES (" +
      TextoSql(Maiusculas(aTabela)) + ", " + std::to_string(aInicio) + ", " + std::to_string(aFim) +
      ", " + std::to_string(aInicio) + ", CURRENT_TIMESTAMP)";
  // Inside the caller's active transaction the row stands or falls with the caller's commit; a
  // null or inactive one gets a transaction of its own, committed here.
  if (aTransacao != nullptr && aTransacao->Ativa()) {
    aConexao.ExecutarDireto(sql, aTransacao);
    return;
  }
  EmUmaTransacao(aConexao, {sql});
}

}  // namespace corvane
