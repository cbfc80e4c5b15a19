// The journal of the copy: installation and the questions about state and
// journal.
#include "copy/diario.h"

#include <fmt/format.h>

#include "copy/colunas.h"
#include "copy/gatilhos.h"
#include "copy/politica.h"
#include "fb/comando.h"
#include "fb/conexao.h"
#include "fb/erro.h"
#include "fb/transacao.h"
#include "support/sql_texto.h"

namespace corvane {

// ---- small helpers -------------------------------------------------------

std::string PrimeiroValor(fb::TConexao& aConexao, std::string_view aSql) {
  fb::TComando q(aConexao, nullptr, aSql);
  q.Abrir();
  // A missing row, a null and a blank value all come back as the same empty string, so a caller
  // that must tell them apart asks for a count(*) and compares it with "1".
  if (!q.Proximo()) return {};
  std::string r = Aparar(q.Campo(std::size_t(0)).ComoTexto());
  q.Fechar();
  return r;
}

std::vector<std::string> PrimeirosValores(fb::TConexao& aConexao, std::string_view aSql) {
  std::vector<std::string> r;
  fb::TComando q(aConexao, nullptr, aSql);
  q.Abrir();
  while (q.Proximo()) r.push_back(Aparar(q.Campo(std::size_t(0)).ComoTexto()));
  return r;
}

// ---- installation --------------------------------------------------------------

namespace {
// Names of the user-defined triggers that are active and belong to a table. Database-level
// triggers such as SC$COMMIT have no RDB$RELATION_NAME and stay out, so neither caller can list
// them or switch them off.
std::vector<std::string> GatilhosLigados(fb::TConexao& aConexao) {
  return PrimeirosValores(aConexao,
                          "select trim(RDB$TRIGGER_NAME) from RDB$TRIGGERS where coalesce(RDB$SYSTEM_FLAG, 0) = 0 "
                          "and RDB$RELATION_NAME is not null and coalesce(RDB$TRIGGER_INACTIVE, 0) = 0");
}
}  // namespace

// Reads what is active at this moment, so it has to run before DesligarGatilhos: afterwards no
// table trigger is active and the list comes back empty.
std::vector<std::string> GatilhosDaLoja(fb::TConexao& aConexao) {
  std::vector<std::string> r;
  for (const auto& nome : GatilhosLigados(aConexao))
    if (!GatilhoFicaDesligado(nome)) r.push_back(nome);
  return r;
}

void DesligarGatilhos(fb::TConexao& aConexao) {
  // The whole list is fetched before the first ALTER, so no cursor is open on RDB$TRIGGERS while
  // it changes. Each ALTER is committed by itself: after a failure midway, the earlier triggers
  // stay off.
  for (const auto& nome : GatilhosLigados(aConexao))
    aConexao.ExecutarDireto("alter trigger " + Aspas(nome) + " inactive");
}

std::vector<std::string> ComandosDoDiario(fb::TConexao& aConexao) {
  std::vector<std::string> r = ComandosFixosDoDiario();
  // GatilhoGuarda refuses inserted codes outside the table's range, so the generator is moved into
  // it. One that this copy lacks is skipped, because a failed ALTER would undo the whole
  // installation.
  for (const auto& p : TabelasLocais)
    if (p.Faixa > 0 && !p.Gerador.empty() &&
        PrimeiroValor(aConexao, "select count(*) from RDB$GENERATORS where RDB$GENERATOR_NAME = " +
                                    TextoSql(p.Gerador)) == "1")
      r.push_back("ALTER SEQUENCE " + Aspas(p.Gerador) + " RESTART WITH " +
                  std::to_string(InicioDaFaixa(p.Faixa) + 1));
  for (const auto& p : TabelasLocais) {
    // These two destinations get no trigger at all: their writes are neither journaled nor
    // refused.
    if (p.Destino == dlDerivada || p.Destino == dlSoLocal) continue;
    const auto cols = ColunasDaTabela(aConexao, p.Nome);
    if (cols.empty()) continue;
    const auto pk = ChavePrimaria(aConexao, p.Nome);
    // Without a key the journal could not say which row changed, so the table gets the blocking
    // trigger in place of the journal and guard pair.
    if (p.Destino == dlUltimo && pk.empty()) {
      r.push_back(BloqueioSemChave(p.Nome));
      continue;
    }
    r.push_back(GatilhoDiario(p, cols, pk));
    r.push_back(GatilhoGuarda(p, cols));
  }
  // Persistent tables only: views and other relation types are left out. The SYNC_LOCAL_ tables
  // must stay out too, since the journal triggers write to them from the user's own session and a
  // block would refuse the journal itself. The fixed order keeps statement numbers repeatable.
  for (const auto& t : PrimeirosValores(
           aConexao,
           "select trim(RDB$RELATION_NAME) from RDB$RELATIONS where coalesce(RDB$SYSTEM_FLAG, 0) "
           "= 0 and RDB$VIEW_BLR is null and coalesce(RDB$RELATION_TYPE, 0) = 0 and "
           "RDB$RELATION_NAME not starting with 'SYNC_LOCAL_' order by 1"))
    if (IndicePolitica(t) < 0) r.push_back(BloqueioSemPolitica(t));
  return r;
}

void InstalarDiario(fb::TConexao& aConexao, const std::vector<std::string>& aGatilhos) {
  const std::vector<std::string> comandos = ComandosDoDiario(aConexao);
  {
    fb::TTransacao tr(aConexao);
    tr.Iniciar();
    for (size_t k = 0; k < comandos.size(); ++k) {
      try {
        aConexao.ExecutarDireto(comandos[k], &tr);
      } catch (const std::exception& e) {
        try {
          tr.Rollback();
        } catch (...) {
          // The failure being reported matters more than the rollback's.
        }
        // The position counts from 1: when the third of 40 statements fails, the message starts
        // "preparar o modo local (3 de 40)".
        throw ECopiaLocal(fmt::format("preparar o modo local ({} de {}): {} | {}", k + 1,
                                      comandos.size(), e.what(), InicioUtf8(comandos[k], 200)));
      }
    }
    tr.Commit();
  }
  // Firebird lets rows into a new table only after the transaction that created it commits, hence
  // a second transaction for the data.
  fb::TTransacao tr(aConexao);
  tr.Iniciar();
  // The state row always has ID 1, which every reader here asks for. It starts as 'E', so
  // EstaLocal answers false until something sets 'L'.
  aConexao.ExecutarDireto("INSERT INTO SYNC_LOCAL_ESTADO (ID, ESTADO, VERSAO, COPIA, MUDOU_EM) "
                          "VALUES (1, 'E', " + std::to_string(kVersaoDiario) +
                              ", UUID_TO_CHAR(GEN_UUID()), CURRENT_TIMESTAMP)",
                          &tr);
  for (const auto& g : aGatilhos)
    aConexao.ExecutarDireto("INSERT INTO SYNC_LOCAL_GATILHO (NOME) VALUES (" + TextoSql(g) + ")",
                            &tr);
  tr.Commit();  // a failure leaves the transaction to its destructor's rollback
}

// ---- state and journal ------------------------------------------------------------

bool TemDiario(fb::TConexao& aConexao) {
  // Asks the catalog, because a select on SYNC_LOCAL_ESTADO itself would raise in a copy without
  // the journal.
  return PrimeiroValor(aConexao, "select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = "
                                 "'SYNC_LOCAL_ESTADO'") == "1";
}

bool TemIdentidadeCopia(fb::TConexao& aConexao) {
  return PrimeiroValor(aConexao,
                       "select count(*) from RDB$RELATION_FIELDS where RDB$RELATION_NAME = "
                       "'SYNC_LOCAL_ESTADO' and RDB$FIELD_NAME = 'COPIA'") == "1";
}

int32_t VersaoDiario(fb::TConexao& aConexao) {
  try {
    const std::string v = PrimeiroValor(aConexao, "select VERSAO from SYNC_LOCAL_ESTADO where ID = 1");
    size_t usados = 0;
    // An empty text makes stol throw and ends in the catch; trailing characters, as in "2x", are
    // caught by the length check. Both give 0, which never equals kVersaoDiario.
    const long n = std::stol(v, &usados);
    if (usados != v.size()) return 0;
    return int32_t(n);
  } catch (...) {
    return 0;
  }
}

std::string IdentidadeCopia(fb::TConexao& aConexao) {
  return PrimeiroValor(aConexao, "select COPIA from SYNC_LOCAL_ESTADO where ID = 1");
}

std::string PedidoPor(fb::TConexao& aConexao) {
  return PrimeiroValor(aConexao, "select PEDIDO_POR from SYNC_LOCAL_ESTADO where ID = 1");
}

bool EstaLocal(fb::TConexao& aConexao, std::string& aPedido) {
  // Cleared first so that, with no state row, the caller is not left holding an earlier request.
  aPedido.clear();
  fb::TComando q(aConexao, nullptr, "select ESTADO, PEDIDO from SYNC_LOCAL_ESTADO where ID = 1");
  q.Abrir();
  if (!q.Proximo()) return false;
  const bool local = Aparar(q.Campo(std::size_t(0)).ComoTexto()) == "L";
  aPedido = Aparar(q.Campo(std::size_t(1)).ComoTexto());
  q.Fechar();
  return local;
}

namespace {
int32_t Contagem(fb::TConexao& aConexao, std::string_view aSql) {
  // Outside the try on purpose of effect: a database failure still reaches the caller, and only a
  // text that is not a number becomes 0.
  const std::string v = PrimeiroValor(aConexao, aSql);
  try {
    return int32_t(std::stoll(v));
  } catch (...) {
    return 0;
  }
}
}  // namespace

int32_t PorSubir(fb::TConexao& aConexao) {
  // The parked ones ('C') are included: with five 'P' and two 'C' this gives 7 and Estacionadas
  // gives 2.
  return Contagem(aConexao, "select count(*) from SYNC_LOCAL_TX where ESTADO in ('P', 'C')");
}

int32_t Estacionadas(fb::TConexao& aConexao) {
  return Contagem(aConexao, "select count(*) from SYNC_LOCAL_TX where ESTADO = 'C'");
}

bool TemTransacoes(fb::TConexao& aConexao) {
  // The select below would raise if the table did not exist. It then stops at the first row,
  // whatever its state.
  if (!TemDiario(aConexao)) return false;
  fb::TComando q(aConexao, nullptr, "select first 1 1 from SYNC_LOCAL_TX");
  q.Abrir();
  const bool tem = q.Proximo();
  q.Fechar();
  return tem;
}

int32_t OutrasConexoes(fb::TConexao& aConexao) {
  return Contagem(aConexao,
                  "select count(*) from MON$ATTACHMENTS where MON$ATTACHMENT_ID <> "
                  "CURRENT_CONNECTION and MON$SYSTEM_FLAG = 0");
}

}  // namespace corvane
