// Getting ready for a time without the server.
#include "sync/series_lotes.h"

#include <fmt/format.h>

#include <chrono>
#include <functional>

#include "connection/sessao_firebird.h"
#include "copy/catalogo.h"
#include "copy/armar.h"
#include "copy/diario.h"
#include "copy/politica.h"
#include "fb/comando.h"
#include "fb/conexao.h"
#include "fb/erro.h"
#include "fb/transacao.h"
#include "support/log_operacao.h"
#include "support/sql_texto.h"
#include "support/texto.h"
#include "sync/copia_tabelas.h"
#include "sync/corvane.h"  // NomeDaExcecao
#include "sync/na_leitura.h"

namespace corvane {

using namespace std::chrono_literals;

namespace {
constexpr const char* kOrigem = "Corvane";

// A series in the form it is compared in: trimmed, without leading zeros,
// "0" when nothing is left.
std::string SerieNormal(const std::string& aColuna) {
  // " 007 " becomes "7"; "000", a blank and NULL all become "0". A caller that must tell a blank
  // from a zero series has to look at the raw column too. Values compared with this expression
  // must already be in the same form.
  return "coalesce(nullif(trim(leading '0' from trim(" + aColuna + ")), ''), '0')";
}
// A zero or NULL falls through to the next choice: EMPRESA_ATIVA 0 with EMPRESA 3 gives 3, and 0
// means the terminal names no company.
const std::string kEmpresaDoTerminal = "coalesce(nullif(EMPRESA_ATIVA, 0), nullif(EMPRESA, 0), 0)";

std::string TextoDe(const fb::TValor& aValor) { return aValor.EhNulo() ? std::string() : Aparar(aValor.ComoTexto()); }

// The first column of a query's first row as trimmed text; empty without a row.
std::string Primeiro(fb::TComando& aComando) {
  // A NULL in the first row also gives an empty text, so it reads the same as no row. Parameters
  // must be set before the call.
  aComando.Abrir();
  std::string r = aComando.Proximo() ? TextoDe(aComando.Campo(std::size_t{0})) : std::string();
  aComando.Fechar();
  return r;
}

std::int64_t Contagem(fb::TComando& aComando) {
  const std::string r = Primeiro(aComando);
  return r.empty() ? 0 : std::stoll(r);
}

// What the terminal's row says about its series.
struct TTerminalFiscal {
  std::int32_t Empresa = 0;
  std::string Serie65;  // normal form; empty when the terminal has no SERIE
  std::string Serie55;  // normal form; empty when none (or "0")
};

// Without a row for this computer the result keeps company 0 and no series, and AcertarDonoSerie
// then claims nothing.
TTerminalFiscal LerTerminal(fb::TConexao& aServ, fb::TTransacao& aTx, const std::string& aComputador) {
  fb::TComando coluna(aServ, &aTx,
                      "select count(*) from RDB$RELATION_FIELDS where RDB$RELATION_NAME = 'VENDAS_TERMINAIS' "
                      "and RDB$FIELD_NAME = 'SERIE_NFE_SEM_SERVIDOR'");
  // Looked up first because a select naming a column that the database lacks would fail as a
  // whole, and the NFC-e series would be lost with it.
  const bool temNfe = Contagem(coluna) > 0;
  fb::TComando q(aServ, &aTx,
                 "select first 1 " + kEmpresaDoTerminal + ", " + SerieNormal("SERIE") + ", trim(SERIE)" +
                     (temNfe ? ", " + SerieNormal("SERIE_NFE_SEM_SERVIDOR") : std::string()) +
                     " from VENDAS_TERMINAIS where NOME = :N");
  q.Definir("N", fb::TValor(aComputador));
  q.Abrir();
  TTerminalFiscal t;
  if (q.Proximo()) {
    t.Empresa = q.Campo(std::size_t{0}).ComoInt32();
    // The raw SERIE decides whether there is a series, since the normal form is "0" for a blank
    // too. A SERIE of "000" therefore counts and is kept as "0".
    if (!TextoDe(q.Campo(std::size_t{2})).empty()) t.Serie65 = TextoDe(q.Campo(std::size_t{1}));
    if (temNfe) {
      const std::string s = TextoDe(q.Campo(std::size_t{3}));
      // For this column "0" is taken as none, so a blank and a zero are treated alike.
      if (s != "0") t.Serie55 = s;
    }
  }
  q.Fechar();
  return t;
}

std::string Juntar(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + "; " + b;
}
}  // namespace

// ---- series ownership ----------------------------------------------------------

// One run of AcertarDonoSerie, inside its one server transaction.
struct TDonoSerie {
  fb::TConexao& Serv;
  fb::TTransacao& Tx;
  std::string NoId;
  std::string ComputadorMaiusculo;
  std::int32_t Empresa = 0;
  // Puts this computer in SYNC_NO, which the owner's row refers to.
  std::function<void()> Inscrever;

  // Empty when nobody owns the series for this company and model.
  std::string Dono(const char* aModelo, const std::string& aSerie) {
    fb::TComando q(Serv, &Tx, "select NO_ID from SYNC_SERIE_DONO where FKEMPRESA = :E and MODELO = :M and SERIE = :S");
    Definir(q, aModelo, aSerie);
    return Primeiro(q);
  }
  // A plain insert, so the caller must first have found the series without an owner, as Nfce and
  // Nfe do through DeOutro.
  void Tomar(const char* aModelo, const std::string& aSerie) {
    Inscrever();
    fb::TComando q(Serv, &Tx,
                   "insert into SYNC_SERIE_DONO (FKEMPRESA, MODELO, SERIE, NO_ID) values (:E, :M, :S, :N)");
    Definir(q, aModelo, aSerie);
    q.Definir("N", fb::TValor(NoId));
    q.Executar();
  }
  void Definir(fb::TComando& q, const char* aModelo, const std::string& aSerie) {
    q.Definir("E", fb::TValor(Empresa));
    q.Definir("M", fb::TValor(std::string(aModelo)));
    q.Definir("S", fb::TValor(aSerie));
  }
  // The owner is another computer (its identity in aOutro).
  bool DeOutro(const char* aModelo, const std::string& aSerie, std::string& aOutro) {
    // aOutro is filled even when the owner is this computer. After a false result, an empty aOutro
    // means the series is free and a filled one means it is already ours.
    aOutro = Dono(aModelo, aSerie);
    return !aOutro.empty() && !IguaisSemCaixa(aOutro, NoId);
  }
  // The first other terminal a query with :C, :E and :S finds.
  std::string OutroTerminal(const std::string& aSql, const std::string& aSerie) {
    fb::TComando q(Serv, &Tx, aSql);
    q.Definir("C", fb::TValor(ComputadorMaiusculo));
    q.Definir("E", fb::TValor(Empresa));
    q.Definir("S", fb::TValor(aSerie));
    return Primeiro(q);
  }

  // Claims the NFC-e series unless another terminal or owner has it. aDono is set only on success;
  // after a refusal it stays empty, and Soltar then treats the series as not held. The text
  // returned is what AcertarDonoSerie logs.
  std::string Nfce(const std::string& aSerie, std::string& aDono) {
    // A terminal without a company (0) counts as a possible clash with every company, so it blocks
    // the claim as well.
    std::string outro = OutroTerminal(
        "select first 1 trim(NOME) from VENDAS_TERMINAIS where upper(trim(NOME)) <> :C and " +
            kEmpresaDoTerminal + " in (0, :E) and " + SerieNormal("SERIE") + " = :S",
        aSerie);
    // The second source is asked only when the first finds nobody. Here the company must match
    // exactly, and an entry whose NFCE_EM is more than 30 days old no longer blocks the series.
    if (outro.empty())
      outro = OutroTerminal(
          "select first 1 trim(COMPUTADOR) from SYNC_TERMINAL where upper(trim(COMPUTADOR)) <> :C and "
          "NFCE_EMPRESA = :E and " + SerieNormal("NFCE_SERIE") +
              " = :S and NFCE_EM > dateadd(-30 day to current_timestamp)",
          aSerie);
    if (!outro.empty())
      return fmt::format("a serie {} da NFC-e tambem esta em {}: sem o servidor este caixa nao emite NFC-e",
                         aSerie, outro);
    std::string dono;
    if (DeOutro("65", aSerie, dono))
      return fmt::format("a serie {} da NFC-e e de outro computador ({}): sem o servidor este caixa nao emite NFC-e",
                         aSerie, dono);
    // Already ours on later runs, when nothing is inserted.
    if (dono.empty()) Tomar("65", aSerie);
    aDono = aSerie;
    return fmt::format("dono da serie {} da NFC-e (empresa {})", aSerie, Empresa);
  }

  // Like Nfce, but the series must also differ from the company's own NF-e series, and its counter
  // must exist before it is claimed. The queries name SERIE_NFE_SEM_SERVIDOR directly: LerTerminal
  // yields an NF-e series only when that column exists, so call this only with a series it
  // returned.
  std::string Nfe(const std::string& aSerie, std::string& aDono) {
    std::string choque;
    fb::TComando daEmpresa(Serv, &Tx, "select coalesce(NFE_SERIE, 0) from EMPRESA where CODIGO = :E");
    daEmpresa.Definir("E", fb::TValor(Empresa));
    // A missing company row gives an empty text, which matches no series, because the caller
    // passes only non-empty ones.
    if (Primeiro(daEmpresa) == aSerie) {
      choque = "a serie de NF-e da empresa";
    } else {
      const std::string outro = OutroTerminal(
          "select first 1 trim(NOME) from VENDAS_TERMINAIS where upper(trim(NOME)) <> :C and " +
              kEmpresaDoTerminal + " in (0, :E) and trim(coalesce(SERIE_NFE_SEM_SERVIDOR, '')) <> '' and " +
              SerieNormal("SERIE_NFE_SEM_SERVIDOR") + " = :S",
          aSerie);
      if (!outro.empty()) choque = "tambem a do computador " + outro;
    }
    if (!choque.empty())
      return fmt::format("a serie {} da NF-e e {}: sem o servidor este caixa nao emite NF-e", aSerie, choque);
    std::string dono;
    if (DeOutro("55", aSerie, dono))
      return fmt::format("a serie {} da NF-e e de outro computador ({}): sem o servidor este caixa nao emite NF-e",
                         aSerie, dono);
    // Counter and ownership are written in the same transaction, so a failure in either leaves
    // neither behind.
    NascerContador(aSerie);
    if (dono.empty()) Tomar("55", aSerie);
    aDono = aSerie;
    return fmt::format("dono da serie {} da NF-e (empresa {})", aSerie, Empresa);
  }

  // The counter of a series used without the server starts at the highest
  // number already issued in it.
  void NascerContador(const std::string& aSerie) {
    fb::TComando conta(Serv, &Tx,
                       "select count(*) from CONTADOR_FISCAL where FKEMPRESA = :E and MODELO = '55' and SERIE = :S");
    conta.Definir("E", fb::TValor(Empresa));
    conta.Definir("S", fb::TValor(aSerie));
    // An existing counter is left untouched, whatever number it holds.
    if (Contagem(conta) != 0) return;
    // With 1520 as the highest NUMERO the counter starts at 1520, and with no notes at 0. Notes
    // stored under "001" and "1" both count for series "1". The casts give the parameters in the
    // select list a type, which Firebird cannot infer there.
    fb::TComando q(Serv, &Tx,
                   "insert into CONTADOR_FISCAL (FKEMPRESA, MODELO, SERIE, ULTIMO_NUMERO) select cast(:E as "
                   "integer), '55', cast(:S as varchar(10)), coalesce(max(NUMERO), 0) from NFE_MASTER where "
                   "FKEMPRESA = :E and " + SerieNormal("SERIE") + " = :S");
    q.Definir("E", fb::TValor(Empresa));
    q.Definir("S", fb::TValor(aSerie));
    q.Executar();
    LogInfo(kOrigem, "numeracao da serie da NF-e sem servidor",
            fmt::format("serie {} da empresa {}: a linha do contador nasceu", aSerie, Empresa));
  }

  // Every other series of this computer goes back; true when one did.
  bool Soltar(const std::string& aDono65, const std::string& aDono55) {
    // With company 2, "1" kept for model 65 and nothing for 55, only the row (2, 65, 1) stays.
    // Rows of this computer under another company go too.
    fb::TComando q(Serv, &Tx,
                   "delete from SYNC_SERIE_DONO where NO_ID = :N and not ((FKEMPRESA = :E and MODELO = '65' and "
                   "SERIE = :S65) or (FKEMPRESA = :E and MODELO = '55' and SERIE = :S55))");
    q.Definir("N", fb::TValor(NoId));
    q.Definir("E", fb::TValor(Empresa));
    // "#" takes the place of a series that was not claimed, so the exception for that model spares
    // no numbered series.
    q.Definir("S65", fb::TValor(aDono65.empty() ? std::string("#") : aDono65));
    q.Definir("S55", fb::TValor(aDono55.empty() ? std::string("#") : aDono55));
    return q.Executar() > 0;
  }
};

// At most once a minute, reads this terminal's series, claims those that are free, gives back the
// rest and commits it all in one transaction. The outcome is a text that is logged only when it
// differs from the last one.
void TReservas::AcertarDonoSerie(const TAmbienteReservas& aAmbiente, const std::string& aPapel,
                                 bool aArmada) {
  if (aAmbiente.Relogio.Agora() < Estado.ProximoDono || Aparar(aAmbiente.NoId).empty()) return;
  // Set before the work, so a run that fails also waits its 60 s.
  Estado.ProximoDono = aAmbiente.Relogio.Agora() + 60s;
  fb::TTransacao tx(*aAmbiente.Servidor);
  std::string texto;
  try {
    tx.Iniciar();
    const TTerminalFiscal terminal = LerTerminal(*aAmbiente.Servidor, tx, aAmbiente.Computador);
    TDonoSerie passo{.Serv = *aAmbiente.Servidor,
                     .Tx = tx,
                     .NoId = aAmbiente.NoId,
                     .ComputadorMaiusculo = Maiusculas(Aparar(aAmbiente.Computador)),
                     .Empresa = terminal.Empresa,
                     .Inscrever = [&] { aAmbiente.InscreverNo(tx); }};
    // For another role, or a terminal without a company, both claims are skipped and Soltar gives
    // back everything this computer holds.
    const bool caixa = aPapel == "C" && terminal.Empresa > 0;
    std::string t65, t55, dono65, dono55;
    if (caixa && !terminal.Serie65.empty()) t65 = passo.Nfce(terminal.Serie65, dono65);
    if (caixa && !terminal.Serie55.empty()) t55 = passo.Nfe(terminal.Serie55, dono55);
    // An armed copy keeps its series, even one refused in this run. The order of the conditions
    // matters: Soltar must run whether or not there is a text, so the tests on t65 and t55 come
    // after it and only choose the message.
    if (!aArmada && passo.Soltar(dono65, dono55) && t65.empty() && t55.empty())
      t65 = "as series deste computador ficaram sem dono (nao e mais caixa sem servidor, ou nao tem serie)";
    tx.Commit();
    // Set after the commit, so the log does not report a claim that was rolled back.
    texto = Juntar(t65, t55);
  } catch (const std::exception& e) {
    RollbackQuieto(tx);
    // Only a lost server leaves the method; other errors end this step and are logged.
    if (ServidorSeFoi(e, aAmbiente.ServidorCaiu)) throw;
    LogErro(kOrigem, "dono da serie", e.what());
    return;
  }
  if (texto == Estado.DonoEstado) return;
  // This looks for the words used in the refusals of Nfce and Nfe; rewording them there would turn
  // the warning into plain information.
  if (texto.find("nao emite") != std::string::npos)
    LogAviso(kOrigem, "dono da serie", texto);
  else if (!texto.empty())
    LogInfo(kOrigem, "dono da serie", texto);
  Estado.DonoEstado = texto;
}

// ---- lots of the cash register ---------------------------------------------------

void TReservas::ReservarLotes(const TAmbienteReservas& aAmbiente) {
  // Keeps at least two free lots in the copy of a computer with role "C", topping up five at a
  // time from the server's generator.
  if (aAmbiente.Papel != "C" || aAmbiente.Relogio.Agora() < Estado.ProximoLote) return;
  Estado.ProximoLote = aAmbiente.Relogio.Agora() + 60s;
  try {
    // Placed before the early return below, so the copy's generator is checked even when enough
    // lots are free.
    if (aAmbiente.EmModoLocal && LoteForaDaReserva(*aAmbiente.Copia)) {
      LogAviso(kOrigem, "lotes do caixa sem servidor",
               "o gerador do lote da copia estava fora da reserva: vai ao primeiro lote reservado");
      AcertarLoteCaixa(*aAmbiente.Copia);
    }
    const std::int32_t livres = LotesLivres(*aAmbiente.Copia);
    // Only a count of 0 or 1 leads to a reservation; a negative one is left alone.
    if (livres < 0 || livres >= 2) return;
    // gen_id returns the end of the block: 105 means lots 101 to 105. Generators stand outside
    // transactions, so if storing the block in the copy fails, those five are not given back and
    // the numbering has a gap.
    const std::int64_t ultimo =
        ValorUnico(*aAmbiente.Servidor, nullptr, "select gen_id(GEN_LOTE_CAIXA, 5) from rdb$database")
            .ComoInt64();
    // The end of the block is passed before its start, as in GuardarReserva below.
    GuardarLotes(*aAmbiente.Copia, ultimo, ultimo - 4);
    LogInfo(kOrigem, "lotes do caixa sem servidor",
            fmt::format("reservados no servidor: {} a {} (a copia tinha {} livre(s))", ultimo - 4, ultimo, livres));
    Estado.LoteErro.clear();
  } catch (const std::exception& e) {
    if (ServidorSeFoi(e, aAmbiente.ServidorCaiu)) throw;
    // The same message is logged once; a successful reservation clears it.
    if (e.what() != Estado.LoteErro) LogErro(kOrigem, "lotes do caixa sem servidor", e.what());
    Estado.LoteErro = e.what();
  }
}

// ---- blocks of codes for the back office -----------------------------------------

namespace {
// How long a reservation waits for another computer's on the same table:
// well under the server's per-call bound, so a wait never reads as a lost
// server.
constexpr int kEsperaTravaS = 5;

// One block for one table, taken and recorded on the server in aTx.
struct TBlocoReservado {
  // Both ends belong to the block: 501 to 600 is 100 codes.
  std::int64_t Inicio = 0;
  std::int64_t Fim = 0;
};

// Returns the generator's value after the step. A rollback of aTx does not undo the advance. Name
// and step are written into the SQL because gen_id takes the generator as an identifier, not as a
// parameter.
std::int64_t AvancarGerador(fb::TConexao& aServ, fb::TTransacao& aTx, const std::string& aGerador,
                            std::int64_t aPasso) {
  return ValorUnico(aServ, &aTx, "select gen_id(" + Aspas(aGerador) + ", " + std::to_string(aPasso) +
                                     ") from RDB$DATABASE")
      .ComoInt64();
}

// Holds the table's row of SYNC_RESERVA_TRAVA until the commit, so that
// computers numbering a table without generator reserve one after another.
// Two computers creating the row at once: the second sees a duplicate key
// once the first commits, and then finds the row to update.
void TravarTabela(fb::TConexao& aServ, fb::TTransacao& aTx, const std::string& aTabela) {
  fb::TComando q(aServ, &aTx,
                 "update or insert into SYNC_RESERVA_TRAVA (TABELA, N) values (:T, 1) matching (TABELA)");
  q.Definir("T", fb::TValor(aTabela));
  try {
    q.Executar();
  } catch (const fb::EFirebird& e) {
    // Only a duplicate key gets a second try, and only one; an error from that goes to the caller.
    if (e.Classe() != fb::TClasseErro::ceChaveDuplicada) throw;
    q.Executar();
  }
}

// Takes the block from the table's generator when it has one, otherwise from the highest code
// under the table's lock. The row in SYNC_RESERVA belongs to the same transaction, so the
// reservation exists for others only once the caller commits.
TBlocoReservado ReservarBloco(fb::TConexao& aServ, fb::TTransacao& aTx, const TReservavel& aItem,
                              const std::string& aNoId) {
  TBlocoReservado b;
  if (!aItem.Gerador.empty()) {
    b.Fim = AvancarGerador(aServ, aTx, aItem.Gerador, aItem.Bloco);
    // With a block of 100 and the generator at 500, Fim is 600 and Inicio 501.
    b.Inicio = b.Fim - aItem.Bloco + 1;
    const std::int64_t maior = MaiorCodigoNoServidor(aServ, &aTx, aItem.Tabela, aItem.Campo);
    // Codes may exist above the generator. If the highest is 550 in that example, the generator
    // advances by 550 - 501 + 1 = 50 to 650, and the block becomes 551 to 650.
    if (maior >= b.Inicio) {
      b.Fim = AvancarGerador(aServ, aTx, aItem.Gerador, maior - b.Inicio + 1);
      b.Inicio = b.Fim - aItem.Bloco + 1;
    }
  } else {
    // Must come before the highest code is read, so that the read happens in this computer's turn.
    TravarTabela(aServ, aTx, aItem.Tabela);
    // Starts 51 above the highest code: with 200 and a block of 100 it runs from 251 to 350,
    // leaving 201 to 250 out.
    b.Inicio = MaiorCodigoNoServidor(aServ, &aTx, aItem.Tabela, aItem.Campo) + 51;
    b.Fim = b.Inicio + aItem.Bloco - 1;
  }
  fb::TComando q(aServ, &aTx,
                 "insert into SYNC_RESERVA (ID, TABELA, CAMPO, NO_ID, INICIO, FIM) values "
                 "(gen_id(GEN_SYNC_RESERVA, 1), :T, :C, :N, :I, :F)");
  q.Definir("T", fb::TValor(aItem.Tabela));
  q.Definir("C", fb::TValor(aItem.Campo));
  q.Definir("N", fb::TValor(aNoId));
  q.Definir("I", fb::TValor(b.Inicio));
  q.Definir("F", fb::TValor(b.Fim));
  q.Executar();
  return b;
}
// The reservation in a transaction of its own. The engine answers a wait
// for another computer's lock with an update conflict once that one commits,
// so the turn is taken by starting again at once; a wait that runs out is
// left to the next cycle.
TBlocoReservado ReservarComVez(fb::TConexao& aServ, const fb::TOpcoesTransacao& aOpcoes, const TReservavel& aItem,
                               const std::string& aNoId) {
  constexpr int kVezes = 8;
  for (int vez = 1;; ++vez) {
    // A new transaction for each turn, since the previous one was rolled back. For a table with a
    // generator, each new turn also advances it again, leaving the earlier numbers unused.
    fb::TTransacao tx(aServ, aOpcoes);
    try {
      tx.Iniciar();
      TBlocoReservado bloco = ReservarBloco(aServ, tx, aItem, aNoId);
      tx.Commit();
      return bloco;
    } catch (const fb::EFirebird& e) {
      RollbackQuieto(tx);
      // Other engine errors are thrown at once, and so is a conflict on the eighth turn.
      if (!e.Tem(fb::codigos::ConflitoDeAtualizacao) || vez == kVezes) throw;
    } catch (...) {
      RollbackQuieto(tx);
      throw;
    }
  }
}
}  // namespace

// Tops up the copy's reserved codes, table by table, when fewer than the table's minimum are free.
// The block is committed on the server first and then stored in the copy.
void TReservas::ReservarCodigos(const TAmbienteReservas& aAmbiente) {
  if (!EmPerfilRetaguarda() || aAmbiente.Relogio.Agora() < Estado.ProximaReserva) return;
  // Tested before the timer is set, so a copy that is closed or has no local reserve is looked at
  // again on the next call, not 30 s later.
  if (!aAmbiente.Copia || !aAmbiente.Copia->Conectada() || !TemReservaLocal(*aAmbiente.Copia)) return;
  Estado.ProximaReserva = aAmbiente.Relogio.Agora() + 30s;

  bool temTabela = false;
  // Ends the shared read transaction here, before the reservations, which open transactions of
  // their own.
  NaLeitura(*aAmbiente.Leitura, [&] {
    temTabela = ValorUnico(*aAmbiente.Servidor, aAmbiente.Leitura,
                           "select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = 'SYNC_RESERVA'")
                    .ComoInt64() > 0;
  });
  if (!temTabela) {
    // This marker shares ReservaErro with the error texts, so the warning appears once until
    // something else is recorded there.
    if (Estado.ReservaErro != "sem tabela")
      LogAviso(kOrigem, "codigos reservados",
               "o servidor ainda nao tem a SYNC_RESERVA (a migracao 20261024_01): o Retaguarda remoto nao cria "
               "cadastro ate ela chegar");
    Estado.ReservaErro = "sem tabela";
    return;
  }

  TCopiaDeTabelas maquina = aAmbiente.Maquina();
  fb::TOpcoesTransacao esperar;
  esperar.Esperar = true;
  esperar.EsperaSegundos = kEsperaTravaS;
  for (const TReservavel& item : Reservaveis) {
    // Asked before each table, so a stop does not wait for the rest of the list.
    if (aAmbiente.Parando()) return;
    const std::int32_t indice = IndiceCatalogo(item.Tabela);
    // A table outside the catalogue gives a negative index, which must not reach ExisteNosDois.
    if (indice < 0 || !maquina.ExisteNosDois(indice)) continue;
    const std::int64_t livres = CodigosLivres(*aAmbiente.Copia, item.Tabela);
    if (livres >= item.Minimo) continue;
    TBlocoReservado bloco;
    try {
      bloco = ReservarComVez(*aAmbiente.Servidor, esperar, item, aAmbiente.NoId);
    } catch (const std::exception& e) {
      // A lost server ends the whole run; after any other failure the next table still gets its
      // turn.
      if (ServidorSeFoi(e, aAmbiente.ServidorCaiu)) throw;
      if (e.what() != Estado.ReservaErro)
        LogAviso(kOrigem, "codigos reservados",
                 fmt::format("{}: tenta de novo no proximo ciclo | {}: {}", item.Tabela, NomeDaExcecao(e), e.what()));
      Estado.ReservaErro = e.what();
      continue;
    }
    // Comes after the server's commit: a failure here leaves a block recorded but unused, never
    // codes in the copy that the server has not recorded. It is outside the try, so its error goes
    // to the caller.
    GuardarReserva(*aAmbiente.Copia, item.Tabela, bloco.Fim, bloco.Inicio);
    Estado.ReservaErro.clear();
    LogInfo(kOrigem, "codigos reservados",
            fmt::format("{}: {} a {} (a copia tinha {} livre(s))", item.Tabela, bloco.Inicio, bloco.Fim, livres));
  }
}

// ---- the cash register bound to this computer ---------------------------------------

void TReservas::PrenderCaixa(const TAmbienteReservas& aAmbiente) {
  // Tells the server which lots have sales that exist only in this copy, replacing this computer's
  // whole list each time. Without both connections and the journal nothing is changed on the
  // server.
  if (!aAmbiente.Servidor || !aAmbiente.Servidor->Conectada() || !aAmbiente.Copia ||
      !aAmbiente.Copia->Conectada() || !TemDiario(*aAmbiente.Copia))
    return;
  std::vector<TLoteLocal> lotes;
  try {
    // With nothing left to upload the list stays empty, and the delete below then releases the
    // lots.
    if (PorSubir(*aAmbiente.Copia) > 0) lotes = LotesEmUso(*aAmbiente.Copia);
  } catch (const std::exception& e) {
    LogErro(kOrigem, "caixa preso: os lotes da copia", e.what());
    return;
  }
  std::string texto;
  for (const TLoteLocal& l : lotes) texto += fmt::format("{}:{} ", l.Lote, l.Vendas);
  texto = Aparar(texto);
  // A changed list is sent at once; an unchanged one is written again only every 60 s.
  if (texto == Estado.PresoEstado && aAmbiente.Relogio.Agora() < Estado.ProximoPreso) return;
  Estado.ProximoPreso = aAmbiente.Relogio.Agora() + 60s;

  fb::TTransacao tx(*aAmbiente.Servidor);
  try {
    tx.Iniciar();
    // The node's row must be there before the lots that carry its NO_ID; an empty list writes none
    // and does not need it.
    if (!lotes.empty()) aAmbiente.InscreverNo(tx);
    // Delete and rewrite share one transaction, so a lot no longer in use disappears without
    // others seeing a half-written list.
    fb::TComando apagar(*aAmbiente.Servidor, &tx, "delete from SYNC_CAIXA_LOCAL where NO_ID = :N");
    apagar.Definir("N", fb::TValor(aAmbiente.NoId));
    apagar.Executar();
    // Matching on LOTE alone means that a lot recorded under another computer passes to this one.
    fb::TComando gravar(
        *aAmbiente.Servidor, &tx,
        "update or insert into SYNC_CAIXA_LOCAL (LOTE, NO_ID, COMPUTADOR, VENDAS) values (:L, :N, "
        ":C, :V) matching (LOTE)");
    gravar.Definir("N", fb::TValor(aAmbiente.NoId));
    gravar.Definir("C", fb::TValor(InicioUtf8(aAmbiente.Computador, 35)));
    for (const TLoteLocal& l : lotes) {
      gravar.Definir("L", fb::TValor(l.Lote));
      gravar.Definir("V", fb::TValor(l.Vendas));
      gravar.Executar();
    }
    tx.Commit();
  } catch (const std::exception& e) {
    RollbackQuieto(tx);
    if (ServidorSeFoi(e, aAmbiente.ServidorCaiu)) throw;
    LogErro(kOrigem, "caixa preso", e.what());
    return;
  }
  if (texto != Estado.PresoEstado) {
    if (!texto.empty())
      LogInfo(kOrigem, "caixa preso a este computador",
              "lote:vendas feitas sem o servidor " + texto + " -- so fecha aqui ate subir");
    else if (!Estado.PresoEstado.empty())
      LogInfo(kOrigem, "caixa solto", "a fila zerou: o caixa volta a fechar em qualquer computador");
  }
  // Updated only after a commit. If the write of a changed list failed, the texts still differ and
  // the next call tries again without waiting for the timer.
  Estado.PresoEstado = texto;
}

}  // namespace corvane
