// Reporting to the server and housekeeping: this computer in SYNC_NO, its
// copy in SYNC_COPIA, the pruning of SYNC_COPIA and SYNC_LOG, the pulse row
// of the armed copy and the watch over the server's migration book.
#include "sync/relato.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <climits>

#include "connection/sessao_firebird.h"
#include "support/sql_texto.h"
#include "fb/comando.h"
#include "fb/conexao.h"
#include "fb/transacao.h"
#include "platform/ini.h"
#include "support/log_operacao.h"
#include "support/no_computador.h"
#include "support/texto.h"
#include "sync/corvane.h"  // EFalha
#include "sync/na_leitura.h"
#include "sync/descida.h"

namespace corvane {

namespace {
constexpr const char* kOrigem = "Corvane";

// A fingerprint of the book as "count/sum". Each row hashes its ID with its CHECKSUM (NULL read as
// blank), so a changed checksum shows even when the count stays the same. The sum does not depend
// on row order, the modulus bounds each term, and a book with no row in situation 'O' gives "0/0".
const char* const kSqlLivro =
    "select count(*) || '/' || coalesce(sum(mod(hash(trim(ID) || '|' || coalesce(trim(CHECKSUM), "
    "'')), 1000000007)), 0) from SCHEMA_MIGRACAO where SITUACAO = 'O'";

// A moment as the server's TIMESTAMP (local time); NULL when not set.
fb::TValor Carimbo(TMomento aMomento) {
  if (aMomento == TMomento{}) return fb::TValor();
  TDataHoraLocal d = DataHoraLocal(aMomento);
  fb::TCarimbo c;
  c.Data = {d.Ano, d.Mes, d.Dia};
  // Firebird counts fractions of a second in tenths of a millisecond: 250 ms becomes 2500.
  c.Hora = {d.Hora, d.Minuto, d.Segundo, d.Milissegundo * 10};
  return fb::TValor(c);
}

fb::TValor TextoOuNulo(const std::string& aTexto) {
  return aTexto.empty() ? fb::TValor() : fb::TValor(aTexto);
}

// Runs one write on the server in a transaction of its own: committed, or
// rolled back and raised. aEscrever gets the transaction.
template <typename F>
void NumaTransacao(fb::TConexao& aServidor, F&& aEscrever) {
  fb::TTransacao t(aServidor);
  // Iniciar and Commit sit inside the try too, so a failure at either end also passes through the
  // rollback before it reaches the caller.
  try {
    t.Iniciar();
    aEscrever(t);
    t.Commit();
  } catch (...) {
    RollbackQuieto(t);
    throw;
  }
}

// The fields that name a copy in SYNC_COPIA (:N, :C, :P, :E, :V), cut to
// their columns' widths.
void DefinirCopia(fb::TComando& aComando, const std::string& aNoId, const std::string& aComputador,
                  const std::string& aPapel, const std::string& aEstado, const std::string& aVersao) {
  aComando.Definir("N", fb::TValor(aNoId));
  aComando.Definir("C", fb::TValor(InicioUtf8(aComputador, 35)));
  aComando.Definir("P", fb::TValor(aPapel));
  aComando.Definir("E", fb::TValor(InicioUtf8(aEstado, 20)));
  aComando.Definir("V", fb::TValor(InicioUtf8(aVersao, 40)));
}
}  // namespace

// Inserts only when NoId has no row, so an existing row keeps its names and its INSCRITO_EM.
// Nothing is committed here: the new row stands or falls with the caller's transaction.
void TRelato::InscreverNo(const TAmbienteRelato& aAmbiente, fb::TTransacao& aTransacao) {
  fb::TComando conta(*aAmbiente.Servidor.Conexao, &aTransacao, "select count(*) from SYNC_NO where NO_ID = :N");
  conta.Definir("N", fb::TValor(aAmbiente.NoId));
  conta.Abrir();
  std::int64_t n = conta.Proximo() ? conta.Campo(std::size_t{0}).ComoInt64() : 0;
  conta.Fechar();
  if (n != 0) return;
  fb::TComando q(*aAmbiente.Servidor.Conexao, &aTransacao,
                 "insert into SYNC_NO (NO_ID, COMPUTADOR, IMPRESSAO, ORIGEM, INSCRITO_EM, VISTO_EM) "
                 "values (:N, :C, :I, :O, cast(current_timestamp as timestamp), "
                 "cast(current_timestamp as timestamp))");
  q.Definir("N", fb::TValor(aAmbiente.NoId));
  q.Definir("C", fb::TValor(InicioUtf8(aAmbiente.Computador, 35)));
  q.Definir("I", fb::TValor(InicioUtf8(ImpressaoComputador(), 100)));
  q.Definir("O", TextoOuNulo(OrigemComputador()));
  q.Executar();
  LogInfo(kOrigem, "identidade do computador", "inscrita no servidor pelo Corvane: " + aAmbiente.NoId);
}

// On an existing row only the listed columns change; BYTES, LINHAS and the others keep their old
// values. LOG_APLICADO goes to 0, which makes Podar keep all log rows with a positive ID while
// this copy has been seen in the last 7 days.
void TRelato::InscreverCopia(const TAmbienteRelato& aAmbiente, const std::string& aEstado) {
  NumaTransacao(*aAmbiente.Servidor.Conexao, [&](fb::TTransacao& t) {
    fb::TComando q(*aAmbiente.Servidor.Conexao, &t,
                   "update or insert into SYNC_COPIA (NO_ID, COMPUTADOR, PAPEL, ESTADO, VERSAO, "
                   "VISTO_EM, LOG_APLICADO, ERRO) values (:N, :C, :P, :E, :V, cast(current_timestamp "
                   "as timestamp), 0, null) matching (NO_ID)");
    DefinirCopia(q, aAmbiente.NoId, aAmbiente.Computador, aAmbiente.Papel, aEstado, aAmbiente.Versao);
    q.Executar();
  });
}

// A missing row is no error and is not logged. Once the row is gone, this copy no longer holds
// back the log in Podar.
void TRelato::RetirarCopia(const TAmbienteRelato& aAmbiente) {
  NumaTransacao(*aAmbiente.Servidor.Conexao, [&](fb::TTransacao& t) {
    fb::TComando q(*aAmbiente.Servidor.Conexao, &t, "delete from SYNC_COPIA where NO_ID = :N");
    q.Definir("N", fb::TValor(aAmbiente.NoId));
    if (q.Executar() > 0) LogInfo(kOrigem, "copia saiu do servidor", aAmbiente.NoId);
  });
}

void TRelato::Relatar(const TAmbienteRelato& aAmbiente) {
  // Taken before the transaction begins, so the server transaction is not open while the figures
  // are gathered.
  const TRetratoDaCopia retrato = aAmbiente.Retrato();
  NumaTransacao(*aAmbiente.Servidor.Conexao, [&](fb::TTransacao& t) {
    fb::TComando q(*aAmbiente.Servidor.Conexao, &t,
                   "update or insert into SYNC_COPIA (NO_ID, COMPUTADOR, PAPEL, ESTADO, VERSAO, "
                   "CRIADA_EM, ATUALIZADA_EM, VISTO_EM, LOG_APLICADO, ATRASO_S, BYTES, TABELAS, "
                   "LINHAS, CONCILIADA_EM, DIVERGENCIAS, ERRO) values (:N, :C, :P, :E, :V, :CR, :AT, "
                   "cast(current_timestamp as timestamp), :LA, :AS, :BY, :TB, :LI, :CO, :DI, :ER) "
                   "matching (NO_ID)");
    DefinirCopia(q, aAmbiente.NoId, aAmbiente.Computador, aAmbiente.Papel, Maiusculas(retrato.Estado),
                 aAmbiente.Versao);
    q.Definir("CR", Carimbo(retrato.CriadaEm));
    q.Definir("AT", Carimbo(retrato.AtualizadaEm));
    q.Definir("LA", fb::TValor(retrato.LogAplicado));
    q.Definir("AS", fb::TValor(retrato.AtrasoS));
    q.Definir("BY", fb::TValor(retrato.Bytes));
    q.Definir("TB", fb::TValor(retrato.Tabelas));
    q.Definir("LI", fb::TValor(retrato.Linhas));
    q.Definir("CO", Carimbo(retrato.ConciliadaEm));
    q.Definir("DI", fb::TValor(retrato.Divergencias));
    // An empty error is written as NULL, which clears the one sent by an earlier report.
    q.Definir("ER", TextoOuNulo(InicioUtf8(Estado.Erro, 250)));
    q.Executar();
  });
  // Reached only after the commit, so a failed report leaves the timer alone and is still due.
  Estado.Proximo = aAmbiente.Relogio.Agora() + std::chrono::seconds(30);
}

void TRelato::Podar(const TAmbienteRelato& aAmbiente) {
  // Set before the work, unlike the report's timer, so a failure waits as long as a success.
  Estado.ProximaPoda = aAmbiente.Relogio.Agora() + std::chrono::seconds(600);
  try {
    NumaTransacao(*aAmbiente.Servidor.Conexao, [&](fb::TTransacao& t) {
      fb::TComando copias(*aAmbiente.Servidor.Conexao, &t,
                          "delete from SYNC_COPIA where VISTO_EM < dateadd(-30 day to "
                          "cast(current_timestamp as timestamp))");
      copias.Executar();
      // With copies at 120 and 95, IDs up to 95 go. A NULL counts as 0 and holds the log. A copy
      // not seen for 7 days is left out of the minimum, and when none was seen in that time the
      // fallback is max(ID), which empties the log.
      fb::TComando log(*aAmbiente.Servidor.Conexao, &t,
                       "delete from SYNC_LOG where ID <= coalesce((select min(coalesce(LOG_APLICADO, "
                       "0)) from SYNC_COPIA where VISTO_EM >= dateadd(-7 day to "
                       "cast(current_timestamp as timestamp))), (select max(ID) from SYNC_LOG))");
      log.Executar();
    });
  } catch (const std::exception& e) {
    // Both deletes were rolled back together; the error stops here, so the caller goes on without
    // the pruning.
    LogAviso(kOrigem, "poda do registro adiada", e.what());
  }
}

void TRelato::Pulsar(const TAmbienteRelato& aAmbiente, bool aEmDia) {
  try {
    if (!aAmbiente.Copia) throw EFalha("a copia nao esta aberta");
    // The catalogue is asked once per opening of the copy. The flag is set after the table is
    // known to exist, so a failed creation is tried again by the next pulse.
    if (!Estado.PulsoPronto) {
      fb::TValor n =
          ValorUnico(*aAmbiente.Copia, nullptr,
                     "select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = 'SYNC_LOCAL_PULSO'");
      if (n.EhNulo() || n.ComoInt64() == 0) {
        aAmbiente.Copia->ExecutarDireto(
            "create table SYNC_LOCAL_PULSO (ID integer not null primary key, VISTO_EM timestamp, "
            "EM_DIA_EM timestamp)");
        LogInfo(kOrigem, "pulso da copia", "tabela criada na copia");
      }
      Estado.PulsoPronto = true;
    }
    if (aEmDia) {
      fb::TComando q(*aAmbiente.Copia, nullptr,
                     "update or insert into SYNC_LOCAL_PULSO (ID, VISTO_EM, EM_DIA_EM) values (1, "
                     "localtimestamp, dateadd(cast(:MS as integer) millisecond to localtimestamp)) "
                     "matching (ID)");
      // Ticks are not a time of day, so only their difference is sent and the engine applies it to
      // its own clock: in step at tick 100000 and now at 104500 gives -4500, a moment 4.5 s ago.
      // Both are made signed first, since an unsigned subtraction would wrap.
      auto ms = static_cast<std::int64_t>(aAmbiente.EmDiaTick) - static_cast<std::int64_t>(aAmbiente.Relogio.TickMs());
      // The parameter is a 32-bit integer, about 24.8 days of milliseconds; a longer gap stays at
      // the limit instead of wrapping.
      ms = std::clamp<std::int64_t>(ms, INT32_MIN, INT32_MAX);
      q.Definir("MS", fb::TValor(static_cast<std::int32_t>(ms)));
      q.Executar();
    } else {
      // EM_DIA_EM is left out, so the row keeps the last moment the copy was in step.
      fb::TComando q(*aAmbiente.Copia, nullptr,
                     "update or insert into SYNC_LOCAL_PULSO (ID, VISTO_EM) values (1, "
                     "localtimestamp) matching (ID)");
      q.Executar();
    }
    // A pulse that works forgets the old error, so the same failure is logged again if it returns.
    Estado.ErroPulso.clear();
  } catch (const std::exception& e) {
    // This also lets through the EFalha raised above for a null copy.
    if (!aAmbiente.Copia || !aAmbiente.Copia->Conectada()) throw;
    if (e.what() != Estado.ErroPulso) {
      Estado.ErroPulso = e.what();
      LogAviso(kOrigem, "pulso da copia", Estado.ErroPulso);
    }
  }
}

// A query that fails gives "sem livro" just as a missing connection does, so callers cannot tell
// the two apart. A transaction passed in by the caller is left open.
std::string TRelato::LivroMigracoes(const TAmbienteRelato& aAmbiente, fb::TTransacao* aTransacao) {
  fb::TTransacao* t = aTransacao ? aTransacao : aAmbiente.Servidor.Leitura.get();
  std::string livro;
  try {
    if (!aAmbiente.Servidor.Conexao) throw EFalha("sem servidor");
    fb::TValor v = ValorUnico(*aAmbiente.Servidor.Conexao, t, kSqlLivro);
    livro = v.EhNulo() ? std::string("sem livro") : v.ComoTexto();
  } catch (const std::exception&) {
    livro = "sem livro";
  }
  // Runs after a failed query as well; an error of this commit is dropped because the answer is
  // already decided.
  if (!aTransacao && aAmbiente.Servidor.Leitura && aAmbiente.Servidor.Leitura->Ativa()) {
    try {
      aAmbiente.Servidor.Leitura->Commit();
    } catch (...) {
    }
  }
  return livro;
}

void TRelato::ConferirLivro(const TAmbienteRelato& aAmbiente) {
  auto agora = aAmbiente.Relogio.Agora();
  if (agora < aAmbiente.ProximoLivro) return;
  // Moved before the read, so an unreadable book also waits 30 s.
  aAmbiente.ProximoLivro = agora + std::chrono::seconds(30);
  std::string livro = LivroMigracoes(aAmbiente);
  // A book that could not be read is not a changed one: the remembered book and the ini stay as
  // they are.
  if (livro == "sem livro") return;
  if (livro != Estado.Livro.Armada) {
    // An empty Armada means a first reading: the book is noted without a warning, though the
    // dictionary is still dropped.
    if (!Estado.Livro.Armada.empty())
      LogAviso(kOrigem, "livro de migracoes do servidor mudou",
               "com a copia armada: o dicionario das tabelas e relido (a copia atras do livro e "
               "refeita quando ficar livre: ver o ESQUEMA_DIFERENTE abaixo)");
    aAmbiente.EsquecerDicionario();
    Estado.Livro.Armada = livro;
    Estado.Livro.MudouEm = agora;
  }
  try {
    plataforma::TArquivoIni ini(aAmbiente.ArquivoIni);
    std::string doIni = ini.Ler("Copia", "ESQUEMA");
    // Without an ESQUEMA in the ini there is nothing to compare, and the copy counts as not
    // different.
    bool diferente = !doIni.empty() && doIni != livro;
    Estado.Livro.Diferente = diferente;
    // Writes the ini on the first check and then only when the answer changes, not every 30 s.
    if (!Estado.Livro.IniGravado || diferente != Estado.Livro.IniValor) {
      ini.Escrever("Copia", "ESQUEMA_DIFERENTE", diferente ? "1" : "0");
      ini.Gravar();
      // Noted only after Gravar, so a save that throws is tried again at the next check.
      Estado.Livro.IniGravado = true;
      Estado.Livro.IniValor = diferente;
      if (diferente)
        LogAviso(kOrigem, "copia atras do livro do servidor",
                 "ESQUEMA_DIFERENTE=1 no copia.ini: a copia e refeita quando ficar livre");
      else
        LogInfo(kOrigem, "copia no livro do servidor", "ESQUEMA_DIFERENTE=0 no copia.ini");
    }
  } catch (const std::exception& e) {
    LogAviso(kOrigem, "livro de migracoes no copia.ini", e.what());
  }
}

}  // namespace corvane
