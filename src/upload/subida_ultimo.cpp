// The back office's rows go up column by column: a column changed only here
// goes up, one changed only on the server stays, and a column (or a group of
// columns that belong together) changed on both sides goes to whoever wrote
// last, by the server's clock. Decided and logged, never parked.
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <set>
#include <string_view>

#include "copy/gatilhos.h"
#include "fb/erro.h"
#include "support/log_operacao.h"
#include "support/sql_texto.h"
#include "support/texto.h"
#include "upload/subida_estado.h"

namespace corvane {

namespace {

constexpr const char* kCategoria = "ultimo que gravou";

// A timestamp as days since 1970-01-01, and back.
double EmDias(const fb::TCarimbo& aMomento) {
  using namespace std::chrono;
  // The calendar type turns the date into a day count, so month lengths and leap years need no
  // handling here.
  const sys_days dia = year_month_day{year{aMomento.Data.Ano}, month{unsigned(aMomento.Data.Mes)},
                                     day{unsigned(aMomento.Data.Dia)}};
  // Fracao counts ten-thousandths of a second, hence the 1e4. The result is the part of the day
  // gone by: 06:00:00 gives 21600 / 86400 = 0.25.
  const double fracao =
      (aMomento.Hora.Hora * 3600.0 + aMomento.Hora.Minuto * 60.0 + aMomento.Hora.Segundo + aMomento.Hora.Fracao / 1e4) /
      86400.0;
  return double(dia.time_since_epoch().count()) + fracao;
}

// Inverse of EmDias, used to show a moment after the clock difference was added to it.
fb::TCarimbo DeDias(double aDias) {
  using namespace std::chrono;
  // Rounding down, not towards zero, keeps the time of day positive before 1970: -0.25 is day -1
  // plus 0.75, or 18:00 on 1969-12-31.
  const auto dias = static_cast<std::int64_t>(std::floor(aDias));
  const year_month_day ymd{sys_days{days{dias}}};
  // The time of day in ten-thousandths of a second, 864000000 to a day, peeled off below from the
  // smallest unit up. 0.25 gives 216000000, then 21600 seconds, 360 minutes and 6 hours.
  auto decimos = static_cast<std::int64_t>(std::llround((aDias - double(dias)) * 864000000.0));
  fb::TCarimbo c;
  c.Data = {int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day()))};
  c.Hora.Fracao = int(decimos % 10000);
  decimos /= 10000;
  c.Hora.Segundo = int(decimos % 60);
  decimos /= 60;
  c.Hora.Minuto = int(decimos % 60);
  // A fraction just below a whole day can round up to all 864000000 units, which would give hour
  // 24; the cap keeps the hour within 0 to 23.
  c.Hora.Hora = int(std::min<std::int64_t>(decimos / 60, 23));
  return c;
}

// For log lines only: year and fraction are dropped, so two moments that print alike may still
// differ. Comparisons go through EmDias.
std::string Curto(const fb::TCarimbo& c) {
  return fmt::format("{:02}/{:02} {:02}:{:02}:{:02}", c.Data.Dia, c.Data.Mes, c.Hora.Hora, c.Hora.Minuto, c.Hora.Segundo);
}

constexpr int16_t kTipoBlob = 261;  // RDB$FIELD_TYPE

// True also for a column whose value is null, because Imagem stores an entry for it; false means
// the image does not hold the column at all.
bool Tem(const TImagem& aImagem, const std::string& aColuna) { return aImagem.count(aColuna) > 0; }

// The database compares texts as if the shorter were padded with blanks.
std::string SemBrancosNoFim(std::string_view aTexto) {
  while (!aTexto.empty() && aTexto.back() == ' ') aTexto.remove_suffix(1);
  return std::string(aTexto);
}

// The types the comparable columns are cast to: their texts as the journal
// keeps them (cast as varchar(250)), no wider than they can be, so that a
// row's message takes a few hundred bytes instead of tens of kilobytes. A
// number, date or time never takes 32 characters; a text fits its column's
// length where that column is declared (aTextosPelaColuna), else 250.
std::vector<std::string> TiposDosMoldes(const std::vector<std::string>& aComparaveis,
                                        const std::vector<TColuna>& aColunas, bool aTextosPelaColuna) {
  // One type per entry of aComparaveis, in the same order, because Moldes pairs the two lists by
  // index.
  std::vector<std::string> r;
  for (const auto& nome : aComparaveis) {
    // A name not found in aColunas keeps this width.
    int32_t largura = 250;
    for (const auto& c : aColunas) {
      if (c.Nome != nome) continue;
      // 14 and 37 are the text types. With aTextosPelaColuna a length of 40 gives varchar(40), 400
      // is cut to 250, and 0 becomes 1 because varchar(0) is not valid SQL.
      if (c.Tipo != 14 && c.Tipo != 37) largura = 32;
      else if (aTextosPelaColuna) largura = std::min(250, std::max(1, c.Tamanho));
    }
    r.push_back("varchar(" + std::to_string(largura) + ")");
  }
  return r;
}

// "cast(<aPrefixo>"C" as T), …"
std::string Moldes(const std::vector<std::string>& aComparaveis, const std::vector<std::string>& aTipos,
                   const std::string& aPrefixo = {}) {
  std::string r;
  // aTipos needs an entry for each name. An empty list gives an empty text, so callers test for
  // that before putting a comma in front.
  for (std::size_t i = 0; i < aComparaveis.size(); ++i)
    r += (r.empty() ? "cast(" : ", cast(") + aPrefixo + Aspas(aComparaveis[i]) + " as " + aTipos[i] + ")";
  return r;
}

std::string Moldes(const std::vector<std::string>& aComparaveis, const std::vector<TColuna>& aColunas,
                   bool aTextosPelaColuna, const std::string& aPrefixo = {}) {
  return Moldes(aComparaveis, TiposDosMoldes(aComparaveis, aColunas, aTextosPelaColuna), aPrefixo);
}

// The image of aColunas read from the fields of a row, from aInicio on.
TImagem Imagem(const fb::TComando& aQuery, const std::vector<std::string>& aColunas, std::size_t aInicio) {
  // The query must have selected these columns in this same order, one after the other from
  // aInicio. A null becomes an empty TValorImagem, which stays distinct from an empty text.
  TImagem r;
  for (std::size_t i = 0; i < aColunas.size(); ++i) {
    const fb::TValor& v = aQuery.Campo(aInicio + i);
    r[aColunas[i]] = v.EhNulo() ? TValorImagem{} : TValorImagem{v.ComoTexto()};
  }
  return r;
}

}  // namespace

// One key of a dlUltimo table: its lists, images and, once asked, who wrote last.
struct TUltimo {
  // Lives for one call of SubirUltimo and refers to that caller's objects, so it must not outlive
  // them.
  TSubidaEstado& S;
  const TTabelaLocal& Politica;
  const TChave& Chave;  // as journaled
  const std::vector<std::string>& ColunasChave;
  // One text for each key column, in the order of ColunasChave; SubirUltimo checks that the counts
  // agree before using them.
  std::vector<std::string> Valores;
  const std::vector<TColuna>& Colunas;
  // The server's last change of the row, read with its snapshot.
  fb::TValor Momento;
  // Who wrote last, decided at most once.
  bool Decidido = false;
  bool EsteGanha = true;
  // Both moments as log text, on the server's clock. They are empty until EsteGravouPorUltimo has
  // run, so a log line that shows them has to come after it.
  std::string Aqui, La;

  // Binds the key parts as K0, K1 and so on, for statements whose where clause comes from
  // CondicaoDaChave.
  TParametros DaChave() const {
    TParametros r;
    for (std::size_t i = 0; i < Valores.size(); ++i) r.emplace_back("K" + std::to_string(i), Valores[i]);
    return r;
  }
  bool EhChave(const std::string& aColuna) const {
    for (const auto& k : ColunasChave)
      if (IguaisSemCaixa(k, aColuna)) return true;
    return false;
  }
  std::string Legivel() const { return ChaveLegivel(Chave.Texto()); }

  // Compares the end of this transaction with the server's last logged change of the row. The
  // verdict is kept, so groups and single columns of one row are all settled the same way.
  bool EsteGravouPorUltimo() {
    if (Decidido) return EsteGanha;
    Decidido = true;
    const fb::TValor& momento = Momento;
    La = momento.EhNulo() ? "--" : Curto(momento.ComoCarimbo());
    // With no end time recorded for the transaction there is nothing to compare, and this computer
    // wins.
    if (S.FFimTx.EhNulo()) {
      Aqui = "--";
      EsteGanha = true;
      return EsteGanha;
    }
    // FFimTx was taken from the copy's clock; adding the difference puts it on the server's. With
    // the server 90 seconds ahead, 10:00:00 here becomes 10:01:30, which beats a server change of
    // 10:01:00 and loses to one of 10:02:00.
    const double fim = EmDias(S.FFimTx.ComoCarimbo()) + S.DiferencaDoServidor();
    Aqui = Curto(DeDias(fim));
    // No logged change on the server means this computer wins, and so does a tie. The 1e-9 of a
    // day is about 0.09 ms, less than one timestamp unit, and only absorbs floating point
    // rounding.
    EsteGanha = momento.EhNulo() || EmDias(momento.ComoCarimbo()) <= fim + 1e-9;
    return EsteGanha;
  }

  // "update T set C = :Pn, … where key": the columns of aQuais that are
  // neither key nor balance columns; nothing when none is left.
  // aAdiar: the update may be held for the transaction's record (FAdiada).
  bool Atualizar(const std::set<std::string>& aQuais, const std::vector<fb::TValor>& aLinha, bool aAdiar = false) {
    std::string sets;
    TParametros ps = DaChave();
    const bool adiar = aAdiar && S.FUltimaChave;
    // Runs parallel to ps: DaChave put the key parameters first, so the key types go first here
    // too.
    std::vector<std::string> tipos;
    if (adiar)
      for (const auto& k : ColunasChave) tipos.push_back(TipoDaColuna(Politica.Nome, k));
    for (std::size_t i = 0; i < Colunas.size(); ++i) {
      const std::string& c = Colunas[i].Nome;
      if (!aQuais.count(c) || EhChave(c) || NaLista(Politica.Soma, c)) continue;
      // Parameters carry the column's index in Colunas, so the numbers may have gaps: writing
      // columns 1 and 4 gives P1 and P4.
      sets += (sets.empty() ? "" : ", ") + Aspas(c) + " = :P" + std::to_string(i);
      ps.emplace_back("P" + std::to_string(i), aLinha[i]);
      if (adiar) tipos.push_back(TipoDaColuna(Politica.Nome, c));
    }
    // Happens when only key or balance columns were asked for; an update with an empty set list
    // would not parse.
    if (sets.empty()) return false;
    std::string sql = "update " + Aspas(Politica.Nome) + " set " + sets + " where " + CondicaoDaChave(ColunasChave);
    if (adiar) {
      // The held update will change the server, so a snapshot read before it may no longer be
      // used.
      S.FRetratoAdiantado.Valido = false;
      S.FAdiada = TEscritaAdiada{.Tabela = Politica.Nome,
                                 .Legivel = Legivel(),
                                 .Sql = std::move(sql),
                                 .Tipos = std::move(tipos),
                                 .Parametros = std::move(ps)};
    } else {
      S.NoServidor(sql, ps, false);
    }
    return true;
  }
};

// Server clock minus copy clock, in days; positive when the server is ahead. Adding it to a time
// of the copy gives the server's time.
double TSubidaEstado::DiferencaDoServidor() {
  using namespace std::chrono_literals;
  // A default TMomento means never measured. A measurement serves for ten minutes, which spares
  // two queries for each disputed row and still follows a clock that gets adjusted.
  if (FDiferencaEm != TMomento{} && corvane::Agora() - FDiferencaEm < 600s) return FDiferenca;
  const char* const kAgora = "select cast(current_timestamp as timestamp) from RDB$DATABASE";
  // Each database is asked for its own time through its one-row system table. The queries run one
  // after the other, so the time between them enters the difference.
  const double servidor = EmDias(Valor(FServ, FTx, kAgora).ComoCarimbo());
  const double copia = EmDias(Valor(FLocal, FLeLocal, kAgora).ComoCarimbo());
  FDiferenca = servidor - copia;
  FDiferencaEm = corvane::Agora();
  return FDiferenca;
}

// Texts keep the full 250 characters here instead of the declared length, unlike the casts used
// when reading the copy.
std::vector<std::string> TSubidaEstado::MoldesDoRetratoUltimo(const std::string& aTabela) {
  return TiposDosMoldes(Comparaveis(aTabela), Colunas(aTabela, false), false);
}

// Field 0 is a constant that marks the row as present, field 1 the last logged change, and the
// comparable columns start at field 2; RetratoUltimo reads them by these positions. aPrefixo keeps
// parameter names apart when the text goes into a larger statement.
std::string TSubidaEstado::SqlDoRetratoUltimo(const std::string& aTabela, const std::string& aPrefixo) {
  const auto& comparaveis = Comparaveis(aTabela);
  return fmt::format("select 1, (select max(MOMENTO) from SYNC_LOG where TABELA = :{0}T and CHAVE = :{0}K)", aPrefixo) +
         (comparaveis.empty() ? "" : ", " + Moldes(comparaveis, MoldesDoRetratoUltimo(aTabela))) + " from " +
         Aspas(aTabela) + " where " + CondicaoDaChave(Chave(aTabela), aPrefixo);
}

// Names match SqlDoRetratoUltimo with an empty prefix. K is the whole key as the journal writes
// it, for SYNC_LOG; K0, K1 and so on are its parts, for the table itself.
TParametros TSubidaEstado::ParametrosDoRetratoUltimo(const std::string& aTabela, const TChave& aChave,
                                                     const std::vector<std::string>& aValores) {
  TParametros r;
  for (std::size_t i = 0; i < aValores.size(); ++i) r.emplace_back("K" + std::to_string(i), aValores[i]);
  r.emplace_back("T", aTabela);
  r.emplace_back("K", aChave.Texto());
  return r;
}

TRetratoUltimo TSubidaEstado::RetratoUltimo(const fb::TComando& aQuery, std::size_t aInicio,
                                            const std::string& aTabela, const TChave& aChave) {
  TRetratoUltimo r{.Tabela = aTabela, .Chave = aChave.Texto()};
  // A null in the place of the constant 1 means the server has no such row; the result then
  // carries only table and key.
  if (aQuery.Campo(aInicio).EhNulo()) return r;
  r.NoServidor = true;
  r.Momento = aQuery.Campo(aInicio + 1);
  r.La = Imagem(aQuery, Comparaveis(aTabela), aInicio + 2);
  return r;
}

// Fetches the copy's rows for the pending transactions in batches, so that SubirUltimo finds them
// in FAdiante.Linhas instead of querying one by one.
void TSubidaEstado::LerLinhasUltimoAdiante() {
  std::map<std::string, std::vector<TChave>> porTabela;
  for (const auto& pendente : FAdiante.Pendentes)
    for (const auto& [tabela, chave] : pendente.Pares) {
      const int32_t i = IndicePolitica(tabela);
      if (i < 0 || TabelasLocais[i].Destino != dlUltimo) continue;
      const std::string& t = TabelasLocais[i].Nome;
      const auto& k = Chave(t);
      // A key that does not fit the table's primary key is left out here; SubirUltimo raises the
      // error when its turn comes.
      if (k.empty() || chave.Partes().size() != k.size()) continue;
      // A key touched by several transactions is asked once. The default entry stays if the query
      // returns nothing, and SubirUltimo then takes the row as missing from the copy.
      if (FAdiante.Linhas.emplace(std::make_pair(t, chave.Texto()), TLinhaDaCopia{}).second)
        porTabela[t].push_back(chave);
    }
  // The keys asked go in as a list of numbered rows joined to the table by
  // its primary key: the column list is written once, whatever the number of
  // keys, and each row comes back with the number of its key.
  for (const auto& [t, chaves] : porTabela) {
    const auto& k = Chave(t);
    const auto& colunas = Colunas(t, true);
    const auto& comparaveis = Comparaveis(t);
    std::string lista;
    bool semBlobs = false;
    for (const auto& c : colunas) {
      const bool blob = c.Tipo == kTipoBlob;
      semBlobs = semBlobs || blob;
      // Blobs are left out, but a null holds their place so that positions in Linha still match
      // the column list. completarBlobs fetches them later if they are needed.
      lista += ", " + (blob ? std::string("null") : "r." + Aspas(c.Nome));
    }
    if (!comparaveis.empty()) lista += ", " + Moldes(comparaveis, colunas, true, "r.");
    std::string chavesPedidas, juncao;
    // Every batch has the same number of slots, so one statement text serves them all. Slot 1 of a
    // two-column key reads "select 1, cast(:K1_0 as …), cast(:K1_1 as …) from RDB$DATABASE"; the
    // casts give the parameters a type, which a bare select list cannot.
    for (std::size_t n = 0; n < kCodigosPorConsulta; ++n) {
      chavesPedidas += fmt::format("{}select {}", n ? " union all " : "", n);
      for (std::size_t j = 0; j < k.size(); ++j)
        chavesPedidas += fmt::format(", cast(:K{}_{} as {})", n, j, TipoDaColuna(t, k[j]));
      chavesPedidas += " from RDB$DATABASE";
    }
    std::string nomes = "N";
    for (std::size_t j = 0; j < k.size(); ++j) {
      nomes += fmt::format(", C{}", j);
      juncao += fmt::format("{}r.{} = p.C{}", j ? " and " : "", Aspas(k[j]), j);
    }
    const std::string sql = "select p.N" + lista + " from (" + chavesPedidas + ") p (" + nomes + ") join " +
                            Aspas(t) + " r on " + juncao;
    // A table too wide for the text's size limit is read key by key.
    constexpr std::size_t kTamanhoDoTexto = 60000;
    if (sql.size() > kTamanhoDoTexto) {
      // The entries must go: one left behind unread would pass for a row missing from the copy,
      // and SubirUltimo would delete that row on the server.
      for (const auto& c : chaves) FAdiante.Linhas.erase({t, c.Texto()});
      continue;
    }
    for (std::size_t inicio = 0; inicio < chaves.size(); inicio += kCodigosPorConsulta) {
      // The list is padded with null keys, which match no row.
      TParametros ps;
      for (std::size_t n = 0; n < kCodigosPorConsulta; ++n) {
        const std::vector<std::string> partes =
            inicio + n < chaves.size() ? chaves[inicio + n].Partes() : std::vector<std::string>{};
        for (std::size_t j = 0; j < k.size(); ++j)
          ps.emplace_back(fmt::format("K{}_{}", n, j), j < partes.size() ? fb::TValor(partes[j]) : fb::TValor());
      }
      auto q = Abrir(FLocal, FLeLocal, sql, ps);
      while (q->Proximo()) {
        // The slot number counts within the batch; adding inicio gives the index in chaves. Slot 3
        // of the second batch is key kCodigosPorConsulta + 3.
        const std::size_t n = inicio + static_cast<std::size_t>(q->Campo(std::size_t{0}).ComoInt64());
        if (n >= chaves.size()) continue;
        TLinhaDaCopia& l = FAdiante.Linhas[{t, chaves[n].Texto()}];
        l.NaCopia = true;
        l.SemBlobs = semBlobs;
        // Field 0 is the slot number, so the row starts at field 1 and the comparable texts follow
        // right after its last column.
        l.Linha.assign(q->Linha().begin() + 1, q->Linha().begin() + 1 + std::ptrdiff_t(colunas.size()));
        l.Aqui = Imagem(*q, comparaveis, 1 + colunas.size());
      }
    }
  }
}

// Files one journal row. Type "A" carries a column name in aQuarta and its earlier value in
// aValor; otherwise aQuarta is the operation, "I" for a created row and anything else for a
// deleted one.
void AnotarNoDiario(TDiarioUltimo& aDiario, const std::string& aTipo, std::string_view aTabela,
                    std::string_view aChave, const std::string& aQuarta, const fb::TValor& aValor) {
  // SubirUltimo strips its lookup key the same way; if only one side did, a padded key would not
  // be found.
  std::pair<std::string, std::string> chave{SemBrancosNoFim(aTabela), SemBrancosNoFim(aChave)};
  if (aTipo == "A")
    aDiario.Antes[chave][Aparar(aQuarta)] = aValor.EhNulo() ? TValorImagem{} : TValorImagem{aValor.ComoTexto()};
  else if (Aparar(aQuarta) == "I")
    aDiario.Criadas.insert(std::move(chave));
  else
    aDiario.Apagadas[chave.first].insert(std::move(chave.second));
}

// Returns the journal of the current transaction from memory, from what was read ahead, or from
// the database, in that order. The reference points at a member that is overwritten once FTxId or
// FSeq changes.
const TDiarioUltimo& TSubidaEstado::DiarioUltimo() {
  TDiarioUltimo& d = FDiarioUltimo;
  if (d.TxId == FTxId && d.Seq == FSeq) return d;
  // A diary read ahead counts only if its Seq is still the current one; otherwise the journal is
  // read again.
  if (auto a = FAdiante.Diarios.find(FTxId); a != FAdiante.Diarios.end() && a->second.Seq == FSeq) {
    d = std::move(a->second);
    FAdiante.Diarios.erase(a);
    return d;
  }
  d = TDiarioUltimo{};
  auto q = Abrir(FLocal, FLeLocal,
                 "select 'L', TABELA, CHAVE, OPERACAO, cast(null as varchar(250)) from SYNC_LOCAL_LINHA where TX_ID = "
                 ":T and OPERACAO in ('I', 'D') union all select 'A', TABELA, CHAVE, COLUNA, VALOR from "
                 "SYNC_LOCAL_ANTES where TX_ID = :T",
                 {{"T", FTxId}});
  while (q->Proximo()) {
    if (q->Campo(2).EhNulo()) continue;  // a key the journal did not name matches none
    AnotarNoDiario(d, q->Campo(std::size_t{0}).ComoTexto(), q->Campo(1).ComoTexto(), q->Campo(2).ComoTexto(),
                   q->Campo(3).ComoTexto(), q->Campo(4));
  }
  // The stamps go in last, so a reading that throws halfway is not marked as this transaction's
  // diary.
  d.TxId = FTxId;
  d.Seq = FSeq;
  return d;
}

// Sends one journaled key. A row gone from the copy is deleted on the server, a created one is
// inserted or written whole, and a changed one is merged column by column. Leaving with FMotivo
// set means the row was not sent and says why.
void TSubidaEstado::SubirUltimo(int32_t aPolitica, const TChave& aChave) {
  const TTabelaLocal& p = TabelasLocais[aPolitica];
  const std::string& t = p.Nome;
  const auto& chave = Chave(t);
  if (chave.empty()) throw ESubidaLocal(fmt::format("{} sobe pelo ultimo que gravou e nao tem chave primaria", t));
  TUltimo u{.S = *this,
            .Politica = p,
            .Chave = aChave,
            .ColunasChave = chave,
            .Valores = aChave.Partes(),
            .Colunas = Colunas(t, true)};
  if (u.Valores.size() != chave.size())
    throw ESubidaLocal(fmt::format("a chave {} de {} nao casa com a chave da tabela", ChaveLegivel(aChave.Texto()), t));

  const TParametros daLinha = {{"T", FTxId}, {"B", t}, {"C", aChave.Texto()}};
  const TDiarioUltimo& diario = DiarioUltimo();
  const std::pair<std::string, std::string> noDiario{SemBrancosNoFim(t), SemBrancosNoFim(aChave.Texto())};
  bool criada = diario.Criadas.count(noDiario) > 0;
  // True when the transaction deleted some other key of this table. If the deleted keys are {A, B}
  // and this one is A, 2 > 1 holds; with only {A}, 1 > 1 does not.
  bool outraApagada = false;
  if (!criada)
    if (auto a = diario.Apagadas.find(noDiario.first); a != diario.Apagadas.end())
      outraApagada = a->second.size() > a->second.count(noDiario.second);

  // The copy's row and its snapshot in one reading (with its transaction's,
  // when read ahead).
  const auto& comparaveis = Comparaveis(t);
  std::string lista;
  for (const auto& c : u.Colunas) lista += (lista.empty() ? "" : ", ") + Aspas(c.Nome);
  std::vector<fb::TValor> linha;
  TImagem aqui;
  bool naCopia = false, semBlobs = false;
  if (auto a = FAdiante.Linhas.find({t, aChave.Texto()}); a != FAdiante.Linhas.end()) {
    naCopia = a->second.NaCopia;
    semBlobs = a->second.SemBlobs;
    // Copied, not moved: another pending transaction may need the same row.
    linha = a->second.Linha;
    aqui = a->second.Aqui;
  } else {
    auto q = Abrir(FLocal, FLeLocal,
                   "select " + lista + (comparaveis.empty() ? "" : ", " + Moldes(comparaveis, u.Colunas, true)) +
                       " from " + Aspas(t) + " where " + CondicaoDaChave(chave),
                   u.DaChave());
    if (q->Proximo()) {
      naCopia = true;
      linha = q->Linha();
      // Drops the comparable texts read after the columns, so that an index in linha is again an
      // index in u.Colunas.
      linha.resize(u.Colunas.size());
      aqui = Imagem(*q, comparaveis, u.Colunas.size());
    }
  }

  try {
    if (!naCopia) {
      // A row both created and removed within the transaction never reached the server, so there
      // is nothing to delete.
      if (!criada) {
        NoServidor("delete from " + Aspas(t) + " where " + CondicaoDaChave(chave), u.DaChave(), false);
        ++FLinhas;
      }
      return;
    }
    // The server's snapshot and its last logged change in one reading, unless
    // read with the opening and nothing was written since.
    TRetratoUltimo retrato;
    // The snapshot read with the opening belongs to one key; it serves only if table and key both
    // match.
    if (FRetratoAdiantado.Valido && FRetratoAdiantado.Tabela == t && FRetratoAdiantado.Chave == aChave.Texto()) {
      retrato = std::move(FRetratoAdiantado);
    } else {
      auto q = Abrir(FServ, FTx, SqlDoRetratoUltimo(t), ParametrosDoRetratoUltimo(t, aChave, u.Valores));
      q->Proximo();
      retrato = RetratoUltimo(*q, 0, t, aChave);
    }
    // Cleared whether used or not, because what follows may write to the server and make it stale.
    FRetratoAdiantado = TRetratoUltimo{};
    const bool noServidor = retrato.NoServidor;
    u.Momento = retrato.Momento;
    TImagem la = std::move(retrato.La);
    // When the transaction also deleted another key of the table, a row the server lacks counts as
    // created and goes up whole, instead of being taken for one that was deleted there.
    if (outraApagada) criada = !noServidor;

    // The blobs left out of the reading ahead, read in the same snapshot
    // when the row is written whole or one of them is written.
    auto completarBlobs = [&](const std::set<std::string>* aQuais) {
      if (!semBlobs) return;
      std::string blobs;
      std::vector<std::size_t> onde;
      for (std::size_t i = 0; i < u.Colunas.size(); ++i)
        if (u.Colunas[i].Tipo == kTipoBlob && (!aQuais || aQuais->count(u.Colunas[i].Nome))) {
          blobs += (blobs.empty() ? "" : ", ") + Aspas(u.Colunas[i].Nome);
          onde.push_back(i);
        }
      if (onde.empty()) return;
      auto q = Abrir(FLocal, FLeLocal, "select " + blobs + " from " + Aspas(t) + " where " + CondicaoDaChave(chave),
                     u.DaChave());
      if (!q->Proximo()) return;
      for (std::size_t j = 0; j < onde.size(); ++j) linha[onde[j]] = q->Campo(j);
    };

    if (criada) {
      if (!noServidor) {
        completarBlobs(nullptr);
        const std::string parametros = ListaDeParametros("P", u.Colunas.size());
        TParametros ps;
        for (std::size_t i = 0; i < u.Colunas.size(); ++i) {
          // A balance column starts at zero on a new row, and Atualizar never writes it. The
          // exception is the case above, where the row goes in with the value it has here.
          const bool soma = NaLista(p.Soma, u.Colunas[i].Nome) && !outraApagada;
          ps.emplace_back("P" + std::to_string(i), soma ? fb::TValor(0.0) : linha[i]);
        }
        NoServidor("insert into " + Aspas(t) + " (" + lista + ") values (" + parametros + ")", ps, false);
        ++FNovas;
        ++FLinhas;
        return;
      }
      // Another transaction of this copy, in state S, already created the key; the server's row is
      // then updated instead of being refused as another computer's.
      const bool tomada = Valor(FLocal, FLeLocal,
                                "select count(*) from SYNC_LOCAL_LINHA l join SYNC_LOCAL_TX x on x.ID = l.TX_ID where "
                                "l.TABELA = :B and l.CHAVE = :C and l.OPERACAO = 'I' and x.ESTADO = 'S' and l.TX_ID <> :T",
                                daLinha)
                              .ComoInt64() > 0;
      // Only a single-column key with a reservable index is refused here. Other existing keys fall
      // through and are overwritten with the whole row.
      if (IndiceReservavel(t, chave[0]) >= 0 && chave.size() == 1 && !tomada) {
        FMotivo = fmt::format(
            "a chave {} de {} ja existe no servidor: outro computador a usou (um sistema de versao anterior numera sem "
            "olhar a reserva deste)",
            aChave.Texto(), t);
        return;
      }
      std::set<std::string> todas;
      for (const auto& c : u.Colunas) todas.insert(c.Nome);
      completarBlobs(nullptr);
      if (u.Atualizar(todas, linha)) ++FLinhas;
      return;
    }

    const auto a = diario.Antes.find(noDiario);
    // No earlier values were journaled for this row, so no column counts as changed here.
    if (a == diario.Antes.end()) return;
    const TImagem& antes = a->second;
    if (!noServidor) {
      // The row may be missing because the transaction that created it has not gone up yet. This
      // one then waits for it; otherwise the deletion on the server stands and is only logged.
      const fb::TValor criadora =
          Valor(FLocal, FLeLocal,
                "select first 1 l.TX_ID from SYNC_LOCAL_LINHA l join SYNC_LOCAL_TX x on x.ID = l.TX_ID where l.TABELA "
                "= :B and l.CHAVE = :C and l.OPERACAO = 'I' and x.ESTADO = 'C' and l.TX_ID <> :T",
                daLinha);
      if (!criadora.EhNulo()) {
        FMotivo = fmt::format("{} {} foi criado na transacao {}, que esta estacionada: esta espera junto", t,
                              u.Legivel(), criadora.ComoInt64());
        return;
      }
      LogAviso("Corvane", kCategoria,
               fmt::format("{} {} foi apagado no servidor: a mudanca deste computador nao sobe", t, u.Legivel()));
      return;
    }
    std::set<std::string> escrever, disputadas;
    for (const auto& [coluna, valor] : antes) {
      // A leading plus marks a column to be written without comparing it with the server: "+X"
      // writes X.
      if (!coluna.empty() && coluna[0] == '+') {
        escrever.insert(coluna.substr(1));
        continue;
      }
      if (!Tem(la, coluna) || !Tem(aqui, coluna) || MesmoValor(aqui[coluna], la[coluna])) continue;
      // The server still has the value from before the change, so only this side moved. With 10
      // before and 12 here, a server value of 10 is written over, 15 is disputed, and 12 was
      // already skipped as equal.
      if (MesmoValor(la[coluna], valor))
        escrever.insert(coluna);
      else
        disputadas.insert(coluna);
    }

    std::size_t inicio = 0;
    const std::string& grupos = p.Grupos;
    // The <= lets the last group through, which has no bar after it. An empty list yields one
    // empty group, which is skipped, and then the loop ends.
    while (inicio <= grupos.size()) {
      std::size_t fim = grupos.find('|', inicio);
      if (fim == std::string::npos) fim = grupos.size();
      const std::string grupo = Aparar(grupos.substr(inicio, fim - inicio));
      inicio = fim + 1;
      if (grupo.empty()) continue;
      const std::vector<std::string> membros = SepararLista(grupo);
      bool tocado = false, disputado = false;
      for (const auto& g : membros) tocado = tocado || escrever.count(g) || disputadas.count(g);
      if (!tocado) continue;
      for (const auto& g : membros) {
        if (!Tem(la, g) || !Tem(aqui, g)) continue;
        // A member not journaled here that differs from the server was changed there. If A changed
        // only here and B only there, neither column is disputed alone, but the group is.
        disputado = disputado || disputadas.count(g) || (!Tem(antes, g) && !MesmoValor(aqui[g], la[g]));
      }
      if (!disputado) continue;
      if (u.EsteGravouPorUltimo()) {
        // The whole group is written from the copy, including members not changed here, so that
        // the server does not end up with a mix of both sides.
        for (const auto& g : membros) {
          if (Tem(aqui, g)) escrever.insert(g);
          disputadas.erase(g);
        }
        LogInfo("Corvane", kCategoria,
                fmt::format("{} {}: o grupo {} fica como este computador gravou (aqui {}, la {})", t, u.Legivel(), grupo,
                            u.Aqui, u.La));
      } else {
        // The server's group stays whole, so members changed only on this computer are given up
        // too.
        for (const auto& g : membros) {
          escrever.erase(g);
          disputadas.erase(g);
        }
        LogInfo("Corvane", kCategoria,
                fmt::format("{} {}: o grupo {} fica como o servidor gravou (la {}, aqui {})", t, u.Legivel(), grupo, u.La,
                            u.Aqui));
      }
    }
    // What is left belongs to no disputed group and is decided column by column. A column that
    // loses is simply not written.
    for (const auto& c : disputadas) {
      const bool este = u.EsteGravouPorUltimo();
      if (este) escrever.insert(c);
      LogInfo("Corvane", kCategoria,
              fmt::format("{} {}: {} fica como {} gravou (aqui {}, la {})", t, u.Legivel(), c,
                          este ? "este computador" : "o servidor", u.Aqui, u.La));
    }
    // Runs after the decisions, so only blobs that will be written are read, and before Atualizar,
    // which takes its values from linha.
    completarBlobs(&escrever);
    if (!escrever.empty() && u.Atualizar(escrever, linha, true)) ++FLinhas;
  } catch (const fb::EFirebird& e) {
    // Only key violations become a reason for this row. Other database errors give an empty text
    // and go on to the caller.
    FMotivo = RecusaDaLinha(t, u.Legivel(), e);
    if (FMotivo.empty()) throw;
  }
}

std::string RecusaDaLinha(const std::string& aTabela, const std::string& aLegivel, const fb::EFirebird& aErro) {
  if (aErro.Classe() != fb::TClasseErro::ceChaveDuplicada && aErro.Classe() != fb::TClasseErro::ceChaveEstrangeira)
    return {};
  std::string mensagem = aErro.what();
  // Keeps the message on one line, treating CR LF as a single break: "a\r\nb" becomes "a / b". The
  // replacement holds no line break, so the search ends.
  for (auto i = mensagem.find('\n'); i != std::string::npos; i = mensagem.find('\n')) {
    const bool cr = i > 0 && mensagem[i - 1] == '\r';
    mensagem.replace(cr ? i - 1 : i, cr ? 2 : 1, " / ");
  }
  return fmt::format("o servidor recusou {} {}: {}", aTabela, aLegivel, InicioUtf8(mensagem, 500));
}

}  // namespace corvane
