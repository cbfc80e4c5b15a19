// Download of the server's changes (normal and armed).
#include "sync/descida.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <fmt/format.h>

#include "copy/catalogo.h"
#include "copy/politica.h"
#include "support/sql_texto.h"
#include "fb/comando.h"
#include "fb/conexao.h"
#include "fb/erro.h"
#include "fb/transacao.h"
#include "fb/valor.h"
#include "copy/armar.h"
#include "copy/diario.h"
#include "copy/colunas.h"
#include "platform/arquivos.h"
#include "platform/ini.h"
#include "support/log_operacao.h"
#include "support/texto.h"
#include "sync/copia_tabelas.h"
#include "sync/corvane.h"
#include "sync/descida_armada.h"
#include "sync/na_leitura.h"

namespace corvane {

namespace {
constexpr const char* kOrigem = "Corvane";
constexpr std::uint64_t kTetoArmadaComSubidaMs = 1500;

bool ServidorFora(const std::exception& aErro) { return DaClasse(aErro, fb::TClasseErro::ceServidorFora); }

bool Travado(const std::exception& aErro) { return DaClasse(aErro, fb::TClasseErro::ceRegistroTravado); }

// A server timestamp as a moment. Both sides of every comparison are the
// server's own times, so the zone does not matter.
TMomento MomentoDoCarimbo(const fb::TCarimbo& c) {
  using namespace std::chrono;
  auto dia = sys_days{year{c.Data.Ano} / month{static_cast<unsigned>(c.Data.Mes)} /
                      day{static_cast<unsigned>(c.Data.Dia)}};
  auto t = time_point_cast<system_clock::duration>(dia) + hours{c.Hora.Hora} +
           minutes{c.Hora.Minuto} + seconds{c.Hora.Segundo} +
           duration_cast<system_clock::duration>(microseconds{c.Hora.Fracao * 100});
  return t;
}

std::string ChaveDaFalha(std::int32_t aIndice, const TChave& aChave) {
  return TabelasCopia.at(aIndice).Nome + '\t' + aChave.Texto();
}
}  // namespace

bool TRegrasArmadas::AceitaLote(std::int32_t aIndice) {
  return IndicePolitica(TabelasCopia.at(aIndice).Nome) < 0;
}

struct TComandosDaDescida {
  std::unique_ptr<fb::TComando> Ler;      // the server row of one key
  std::unique_ptr<fb::TComando> Gravar;   // update or insert in the copy
  std::unique_ptr<fb::TComando> Apagar;   // delete in the copy
  std::unique_ptr<TEscritaEmLote> Lote;   // the rows of a batch
  // Statements of a group, by the size of their list of keys.
  using TPorTamanho = std::map<std::size_t, std::unique_ptr<fb::TComando>>;
  TPorTamanho LerGrupo;     // server: the rows of a list of keys
  TPorTamanho ApagarGrupo;  // copy: the rows of a list of keys
  // What LerGrupo selects: the columns, short blobs as text after them.
  std::optional<std::string> ListaDoGrupo;
  std::vector<TCopiaDeTabelas::TBlobEmLinha> BlobsDoGrupo;

  // A child table of a master, with its statements: the key of every master
  // row changed brings them, so they are prepared once, not per key.
  struct TFilho {
    std::int32_t Indice = -1;
    std::vector<TColuna> Colunas;
    std::unique_ptr<fb::TComando> Ler;         // server: the rows of one master
    std::unique_ptr<fb::TComando> Apagar;      // copy: the rows of one master
    std::unique_ptr<TEscritaEmLote> Escrita;   // copy: the rows read
    TPorTamanho LerGrupo;                      // server: the rows of a list of masters
    TPorTamanho ApagarGrupo;                   // copy: the rows of a list of masters
    std::vector<std::vector<fb::TValor>> Linhas;  // read for the key at hand

    // Plain inserts: the master's rows were deleted first.
    TEscritaEmLote& Escritor(fb::TConexao& aCopia, fb::TTransacao& aNaCopia) {
      if (!Escrita) {
        std::vector<TEscritaEmLote::TColunaAlvo> alvo;
        for (const auto& c : Colunas) alvo.push_back({c.Nome, {}, c.Tipo, c.Bytes});
        Escrita = std::make_unique<TEscritaEmLote>(aCopia, aNaCopia, TabelasCopia.at(Indice).Nome, std::move(alvo),
                                                   std::vector<std::string>{}, 64);
      }
      return *Escrita;
    }
  };
  // For one-by-one keys, worked out at the table's first key.
  bool Pronta = false;
  std::vector<std::string> Chaves;
  std::vector<TColuna> Colunas;
  std::vector<bool> ChaveInteira;     // per key column
  std::vector<std::int16_t> TiposK;   // per key column: the column's type (0 when not copied)
  std::vector<std::string> NomesK;    // "K0", "K1", ...
  std::string Condicao;
  bool Mestre = false;                // children replaced with the master
  std::vector<TFilho> Filhos;
};

TPreparadosDaDescida::TPreparadosDaDescida() = default;

// The statements go before the transaction they are bound to.
TPreparadosDaDescida::~TPreparadosDaDescida() {
  FComandos.clear();
  FMarcar.reset();
  FDesfazer.reset();
  FNaCopia.reset();
}

TDescida::TDescida(TEstadoDescida& aEstado, TAmbienteDescida aAmbiente)
    : E(aEstado), A(std::move(aAmbiente)) {
  FPreparados = A.Preparados;
  if (!FPreparados) {
    FProprios = std::make_unique<TPreparadosDaDescida>();
    FPreparados = FProprios.get();
  }
}

TDescida::~TDescida() = default;

fb::TTransacao& TDescida::NaCopia() {
  auto& t = FPreparados->FNaCopia;
  if (!t) t = std::make_unique<fb::TTransacao>(A.Copia);
  return *t;
}

void TDescida::NumaTransacao(const std::function<void()>& aPasso) {
  FJuntar = !A.Armada;
  FChavesAbertas = 0;
  FMarcado = false;
  FAbertaPerdida = false;
  try {
    aPasso();
    FJuntar = false;
    if (NaCopia().Ativa()) NaCopia().Commit();
  } catch (...) {
    FJuntar = false;
    RollbackQuieto(NaCopia());
    throw;
  }
  FChavesAbertas = 0;
}

void TDescida::MarcarGrupo() {
  FMarcado = false;
  auto& p = *FPreparados;
  if (!p.FMarcar) {
    p.FMarcar = std::make_unique<fb::TComando>(A.Copia, &NaCopia(), "savepoint DESCIDA_GRUPO");
    p.FDesfazer = std::make_unique<fb::TComando>(A.Copia, &NaCopia(), "rollback to savepoint DESCIDA_GRUPO");
  }
  p.FMarcar->Executar(false);
  FMarcado = true;
}

// Without its savepoint (or when going back to it fails) the whole open
// transaction goes, and with it batches already counted as applied.
void TDescida::DesfazerGrupo() noexcept {
  if (FMarcado) {
    try {
      FPreparados->FDesfazer->Executar(false);
      return;
    } catch (...) {
    }
  }
  RollbackQuieto(NaCopia());
  FAbertaPerdida = FChavesAbertas > 0;
  FChavesAbertas = 0;
}

void TDescida::GrupoGravado(std::size_t aChaves) {
  FMarcado = false;
  FChavesAbertas += aChaves;
  if (FChavesAbertas < kChavesPorTransacao) return;
  try {
    NaCopia().Commit();
  } catch (...) {
    RollbackQuieto(NaCopia());
    FAbertaPerdida = true;
    throw;
  }
  FChavesAbertas = 0;
}

TDescida::TComandosDaTabela& TDescida::Comandos(std::int32_t aIndice) {
  auto& c = FPreparados->FComandos[aIndice];
  if (!c) c = std::make_unique<TComandosDaTabela>();
  return *c;
}

TEscritaEmLote& TDescida::EscritaDaTabela(std::int32_t aIndice, const std::vector<TColuna>& aColunas,
                                          const std::vector<std::string>& aChaves) {
  auto& c = Comandos(aIndice);
  if (!c.Lote) {
    std::vector<TEscritaEmLote::TColunaAlvo> alvo;
    for (const auto& col : aColunas) alvo.push_back({col.Nome, {}, col.Tipo, col.Bytes});
    c.Lote = std::make_unique<TEscritaEmLote>(A.Copia, NaCopia(), TabelasCopia.at(aIndice).Nome, std::move(alvo),
                                              aChaves, 64);
  }
  return *c.Lote;
}

namespace {
// A detail row counts only while its master is one the copy carries.
std::string CondicaoDoMestre(const TTabelaCopia& t) {
  if (t.Mestre.empty()) return {};
  std::int32_t m = IndiceCatalogo(t.Mestre);
  std::string sql = " and exists (select 1 from " + Aspas(t.Mestre) + " M_ where M_.CODIGO = " + Aspas(t.Nome) +
                    "." + Aspas(t.ColunaMestre);
  if (m >= 0 && !TabelasCopia[m].Filtro.empty()) sql += " and (" + TabelasCopia[m].Filtro + ")";
  return sql + ")";
}

// A group's list of keys is a list of parameters, padded with its last key
// to one of a few sizes, so that each statement of a table is prepared once
// for every size rather than once per group.
std::size_t TamanhoDaLista(std::size_t aChaves) {
  for (std::size_t t : {std::size_t{8}, std::size_t{40}, kChavesPorLote})
    if (aChaves <= t) return t;
  return aChaves;
}

// The statement of the list's size (made with aSql given the list) with the
// keys bound; aChaves is not empty.
fb::TComando& ComandoDaLista(std::map<std::size_t, std::unique_ptr<fb::TComando>>& aPorTamanho,
                             fb::TConexao& aConexao, fb::TTransacao* aTransacao,
                             const std::vector<std::int64_t>& aChaves,
                             const std::function<std::string(const std::string&)>& aSql) {
  const std::size_t tamanho = TamanhoDaLista(aChaves.size());
  auto& q = aPorTamanho[tamanho];
  if (!q) q = std::make_unique<fb::TComando>(aConexao, aTransacao, aSql(ListaDeParametros("C", tamanho)));
  for (std::size_t i = 0; i < tamanho; ++i) q->Definir(i, fb::TValor(aChaves[std::min(i, aChaves.size() - 1)]));
  return *q;
}

std::int32_t CodigoDaFoto(std::int64_t aNumero) {
  return aNumero >= INT32_MIN && aNumero <= INT32_MAX ? static_cast<std::int32_t>(aNumero) : 0;
}

// "delete from <table> where <aCondicao>", limited by the class condition.
std::string SqlDeApagar(const TTabelaCopia& t, const std::string& aCondicao) {
  std::string sql = "delete from " + Aspas(t.Nome) + " where " + aCondicao;
  const std::string filtro = FiltroDaClasse(t.Classe);
  return filtro.empty() ? sql : sql + " and " + filtro;
}

// "exists (...)": the journal holds the row of aTabela at hand (its key
// columns read as the journal writes its key) in a transaction not uploaded.
std::string ChaveNoDiario(const std::string& aTabela, const std::vector<std::string>& aChaves) {
  std::string chave;
  for (const auto& k : aChaves) {
    if (!chave.empty()) chave += " || ASCII_CHAR(31) || ";
    chave += "coalesce(cast(" + Aspas(aTabela) + "." + Aspas(k) + " as varchar(60)), '')";
  }
  if (chave.empty()) chave = "'*'";
  return "exists (select 1 from SYNC_LOCAL_TX x where x.ESTADO in ('P', 'C') and exists (select 1 from "
         "SYNC_LOCAL_LINHA l where l.TX_ID = x.ID and l.TABELA = " +
         TextoSql(aTabela) + " and l.CHAVE = " + chave + "))";
}

// GravarFilhos: each child table's rows of the masters at hand deleted
// (aApagar gives the statement, bound to them) and the rows read for them
// written again.
void GravarFilhos(TComandosDaDescida& c, fb::TConexao& aCopia, fb::TTransacao& aNaCopia,
                  const std::function<fb::TComando&(TComandosDaDescida::TFilho&)>& aApagar) {
  for (auto& filho : c.Filhos) {
    aApagar(filho).Executar(false);
    if (!filho.Linhas.empty()) {
      auto& escrita = filho.Escritor(aCopia, aNaCopia);
      for (auto& l : filho.Linhas) escrita.Adicionar(std::move(l));
      escrita.Descarregar();
    }
    filho.Linhas.clear();
  }
}

// After a failed copy transaction: a writer that failed may still hold
// rows, so the writers are made again.
void DescartarEscritas(TComandosDaDescida& c) {
  c.Lote.reset();
  for (auto& filho : c.Filhos) {
    filho.Escrita.reset();
    filho.Linhas.clear();
  }
}
}  // namespace

TDescida::TComandosDaTabela& TDescida::ComandosDaChave(std::int32_t aIndice) {
  auto& c = Comandos(aIndice);
  if (c.Pronta) return c;
  const TTabelaCopia& t = TabelasCopia.at(aIndice);
  c.Chaves = A.Tabelas.ChavesDaTabela(t.Nome);
  c.Colunas = A.Tabelas.ColunasDaCopia(t.Nome);
  c.ChaveInteira.clear();
  c.TiposK.clear();
  c.NomesK.clear();
  c.Condicao.clear();
  for (std::size_t i = 0; i < c.Chaves.size(); ++i) {
    if (!c.Condicao.empty()) c.Condicao += " and ";
    c.NomesK.push_back(fmt::format("K{}", i));
    c.Condicao += Aspas(t.Nome) + "." + Aspas(c.Chaves[i]) + " = :" + c.NomesK.back();
    bool inteira = false;
    std::int16_t tipo = 0;
    for (const auto& col : c.Colunas)
      if (IguaisSemCaixa(col.Nome, c.Chaves[i])) {
        inteira = TipoInteiro(col.Tipo);
        tipo = col.Tipo;
      }
    c.ChaveInteira.push_back(inteira);
    c.TiposK.push_back(tipo);
  }
  c.Mestre = c.Chaves.size() == 1 && IguaisSemCaixa(c.Chaves[0], "CODIGO") &&
             std::any_of(TabelasCopia.begin(), TabelasCopia.end(),
                         [&](const TTabelaCopia& o) { return IguaisSemCaixa(o.Mestre, t.Nome); });
  c.Filhos.clear();
  if (c.Mestre) {
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(TabelasCopia.size()); ++i) {
      const TTabelaCopia& f = TabelasCopia[i];
      if (!IguaisSemCaixa(f.Mestre, t.Nome) || !A.Tabelas.ExisteNosDois(i)) continue;
      TComandosDaTabela::TFilho filho;
      filho.Indice = i;
      filho.Colunas = A.Tabelas.ColunasDaCopia(f.Nome);
      c.Filhos.push_back(std::move(filho));
    }
  }
  c.Pronta = true;
  return c;
}

void TDescida::FotoNaFila(std::int32_t aCodigo) {
  if (!FFotosLidas || FFotosTamanho != E.Fotos.size()) {
    FFotosNaFila = std::set<std::int32_t>(E.Fotos.begin(), E.Fotos.end());
    FFotosLidas = true;
  }
  if (FFotosNaFila.insert(aCodigo).second) E.Fotos.push_back(aCodigo);
  FFotosTamanho = E.Fotos.size();
}

bool TDescida::SemTempo(std::uint64_t aT0) const { return A.Armada && A.Relogio->TickMs() - aT0 >= A.TetoArmadaMs; }

TRegrasArmadas& TDescida::Regras() { return A.Armadas ? *A.Armadas : FPadrao; }

// A pass of a long backlog may give back tens of thousands of keys: the
// membership test is a set, made again whenever the list changed behind it
// (the armed rules append to it themselves).
void TDescida::DevolverUm(const TItemRegistro& aItem) {
  if (FDevolvidasTamanho != E.Refazer.size()) {
    FDevolvidas.clear();
    for (const auto& i : E.Refazer) FDevolvidas.emplace(i.Indice, i.Chave.Texto());
  }
  if (FDevolvidas.emplace(aItem.Indice, aItem.Chave.Texto()).second) E.Refazer.push_back(aItem);
  FDevolvidasTamanho = E.Refazer.size();
}

void TDescida::Devolver(const std::vector<TItemRegistro>& aItens, std::size_t aDe) {
  for (std::size_t i = aDe; i < aItens.size(); ++i) DevolverUm(aItens[i]);
}

bool TDescida::GravarFila() { return GravarFilaDescida(A.PastaCopia, E.Refazer, E.Gravada); }

bool TDescida::AceitaLote(std::int32_t aIndice) {
  const TTabelaCopia& t = TabelasCopia.at(aIndice);
  if (t.Classe != ccRegra && t.Classe != ccCadastro) return false;
  if (!t.Mestre.empty()) return false;
  for (const auto& outra : TabelasCopia)
    if (IguaisSemCaixa(outra.Mestre, t.Nome)) return false;
  for (const char* nome : {"PRODUTO", "VENDAS_TERMINAIS", "SCHEMA_MIGRACAO"})
    if (IguaisSemCaixa(t.Nome, nome)) return false;
  if (A.Armada && !Regras().AceitaLote(aIndice)) return false;
  if (!A.Tabelas.ExisteNosDois(aIndice)) return false;
  const auto& chaves = A.Tabelas.ChavesDaTabela(t.Nome);
  if (chaves.size() != 1) return false;
  for (const auto& c : A.Tabelas.ColunasDaCopia(t.Nome))
    if (IguaisSemCaixa(c.Nome, chaves[0])) return TipoInteiro(c.Tipo);
  return false;
}

void TDescida::AplicarDescida() {
  E.EmDia = false;
  FAplicadas = 0;
  FLidas = 0;
  FEmGrupo = 0;
  FEmLote = 0;
  FLoteCheio = false;
  TListaTrabalho lista;
  for (const auto& item : E.Refazer) lista.Acrescentar(item.Indice, item.Chave);

  const bool ler = !(A.Armada && static_cast<std::int64_t>(lista.Tamanho()) >= kLinhasPorLeitura);
  const std::int64_t teto = A.Armada ? kLinhasPorLeitura : std::max<std::int64_t>(A.LinhasPorLeitura, 1);
  TMomento horaServidor{};
  std::uint64_t t1 = 0;
  std::vector<std::int64_t> lidosAgora;
  bool novoMaior = false;
  TMomento momentoMaior{};
  std::int64_t linhasPrincipal = 0;

  try {
    {
      fb::TComando q(A.Servidor, &A.Leitura, "select cast(current_timestamp as timestamp) from rdb$database");
      q.Abrir();
      q.Proximo();
      horaServidor = MomentoDoCarimbo(q.Campo(std::size_t{0}).ComoCarimbo());
    }
    t1 = A.Relogio->TickMs();
    if (ler) {
      auto lerLinhas = [&](fb::TComando& q, bool aPrincipal) {
        q.Abrir();
        while (q.Proximo()) {
          if (aPrincipal) ++linhasPrincipal;
          const std::int64_t id = q.Campo(std::size_t{0}).ComoInt64();
          if (E.Vistos.count(id) || id <= E.Baixo) continue;
          const fb::TValor& vm = q.Campo(std::size_t{3});
          TMomento momento = vm.EhNulo() ? horaServidor : MomentoDoCarimbo(vm.ComoCarimbo());
          E.Vistos.emplace(id, momento);
          lidosAgora.push_back(id);
          ++FLidas;
          if (id > E.MaiorVisto) {
            E.MaiorVisto = id;
            novoMaior = true;
            momentoMaior = momento;
          }
          std::string tabela = q.Campo(std::size_t{1}).ComoTexto();
          const TChave chave(q.Campo(std::size_t{2}).ComoTexto());
          if (IguaisSemCaixa(tabela, "SCHEMA_MIGRACAO")) E.ProximoEsquema = TMomento{};
          std::int32_t indice = IndiceDoRegistro(tabela);
          if (A.Armada) {
            const fb::TValor& vv = q.Campo(std::size_t{5});
            Regras().RegistroLido(id, tabela, chave, q.Campo(std::size_t{4}).ComoTexto(),
                                  vv.EhNulo() ? 0 : vv.ComoInt64());
          }
          if (indice >= 0) lista.Acrescentar(indice, chave);
        }
      };
      if (E.Baixo < E.MaiorVisto) {
        fb::TComando q(A.Servidor, &A.Leitura,
                       "select ID, trim(TABELA), CHAVE, MOMENTO, OPERACAO, RDB$RECORD_VERSION from "
                       "SYNC_LOG where ID > :B and ID <= :M order by ID");
        q.Definir("B", fb::TValor(E.Baixo));
        q.Definir("M", fb::TValor(E.MaiorVisto));
        lerLinhas(q, false);
      }
      fb::TComando q(A.Servidor, &A.Leitura,
                     "select first " + std::to_string(teto) +
                         " ID, trim(TABELA), CHAVE, MOMENTO, OPERACAO, RDB$RECORD_VERSION from SYNC_LOG "
                         "where ID > :B order by ID");
      q.Definir("B", fb::TValor(std::max(E.Baixo, E.MaiorVisto)));
      lerLinhas(q, true);
    }
    FLoteCheio = ler && linhasPrincipal >= teto;
    if (A.Armada) Regras().ConferirGemeasApagadas();
    A.Leitura.Commit();
  } catch (...) {
    // The position stays; the entries are read again next time.
    for (auto id : lidosAgora) E.Vistos.erase(id);
    RollbackQuieto(A.Leitura);
    throw;
  }

  // The work list holds the retry list's entries now; they go back one by
  // one as they fail.
  E.Refazer.clear();
  FDevolvidas.clear();
  FDevolvidasTamanho = 0;
  const auto& itens = lista.Itens();
  std::vector<bool> feitas(itens.size(), false);
  auto avancar = [&] {
    for (const auto& s : AvancarPosicao(E.Baixo, E.Vistos, horaServidor))
      LogAviso(kOrigem, "registro pulado",
               fmt::format("{} a {}: transacao que nao chegou em {} s", s.De, s.Ate, kSegundosParaPular));
  };
  const std::uint64_t t0 = A.Relogio->TickMs();
  bool semTempo = false;
  if (A.Armada) Regras().PrepararLotes(itens);
  try {
    NumaTransacao([&] {
      DescerEmLote(itens, feitas, t0, semTempo);
      if (!semTempo) DescerEmGrupo(itens, feitas, t0, semTempo);
    });
  } catch (...) {
    // Every entry, the applied ones too, so that none of them is lost while
    // its log number is already counted as read.
    Devolver(itens, 0);
    throw;
  }

  for (std::size_t i = 0; i < itens.size(); ++i) {
    if (feitas[i]) continue;
    const auto& item = itens[i];
    if (A.Parando && A.Parando()) {
      for (std::size_t k = i; k < itens.size(); ++k)
        if (!feitas[k]) DevolverUm(itens[k]);
      return;
    }
    if (semTempo || SemTempo(t0)) {
      for (std::size_t k = i; k < itens.size(); ++k)
        if (!feitas[k]) DevolverUm(itens[k]);
      semTempo = true;
      break;
    }
    if (A.Armada) {
      try {
        AplicarChave(item.Indice, item.Chave);
        E.Falhas.erase(ChaveDaFalha(item.Indice, item.Chave));
        ++FAplicadas;
      } catch (const std::exception& e) {
        const std::string& nome = TabelasCopia.at(item.Indice).Nome;
        if ((A.ServidorCaiu && A.ServidorCaiu()) || ServidorFora(e)) {
          for (std::size_t k = i; k < itens.size(); ++k)
            if (!feitas[k]) DevolverUm(itens[k]);
          throw;
        }
        if (Travado(e)) {
          DevolverUm(item);
          if (!E.Presa)
            LogAviso(kOrigem, "descida esperando",
                     fmt::format("{} {}: linha presa pelo caixa; tenta de novo no proximo ciclo", nome,
                                 item.Chave.Texto()));
          E.Presa = true;
          continue;
        }
        std::int32_t n = ++E.Falhas[ChaveDaFalha(item.Indice, item.Chave)];
        if (n >= 3) {
          E.Falhas.erase(ChaveDaFalha(item.Indice, item.Chave));
          LogErro(kOrigem, "descida: linha recusada pela copia",
                  fmt::format("{} {}: {} tentativas; fica como esta ate mudar de novo no servidor | {}", nome,
                              item.Chave.Texto(), n, TextoDaExcecao(e)));
        } else {
          DevolverUm(item);
          if (n == 1)
            LogAviso(kOrigem, "descida: linha recusada pela copia",
                     fmt::format("{} {}: tenta de novo no proximo ciclo | {}", nome, item.Chave.Texto(),
                                 TextoDaExcecao(e)));
        }
      }
    } else {
      try {
        AplicarChave(item.Indice, item.Chave);
        ++FAplicadas;
      } catch (...) {
        // The failed key and those after it stay for the next pass: in the
        // retry list, and so in the queue file before the position moves.
        for (std::size_t k = i; k < itens.size(); ++k)
          if (!feitas[k]) DevolverUm(itens[k]);
        avancar();
        if (GravarFila() && E.Baixo != E.BaixoGravado) {
          try {
            if (A.GravarPosicao) A.GravarPosicao();
            E.BaixoGravado = E.Baixo;
          } catch (...) {
          }
        }
        throw;
      }
    }
  }

  if (A.Armada && E.Refazer.empty()) E.Presa = false;

  avancar();

  if (GravarFila() && E.Baixo != E.BaixoGravado) {
    if (A.GravarPosicao) A.GravarPosicao();
    E.BaixoGravado = E.Baixo;
  }
  if (novoMaior)
    E.Atraso = SegundosEntre(momentoMaior, horaServidor);
  else if (E.Vistos.empty())
    E.Atraso = 0;
  E.EmDia = A.Armada && ler && linhasPrincipal < kLinhasPorLeitura && !semTempo;
  if (E.EmDia) E.EmDiaTick = t1;
  E.AtualizadaEm = A.Relogio->Agora();
  if (A.GravarAtualizada) A.GravarAtualizada();
  if (!A.Armada && A.PublicarEmDia)
    A.PublicarEmDia(itens.empty() ? std::string()
                                  : fmt::format("{} mudança(s) aplicada(s)", itens.size()));
}

void TDescida::DescerEmLote(const std::vector<TItemRegistro>& aItens, std::vector<bool>& aFeitas,
                            std::uint64_t aT0, bool& aSemTempo) {
  AplicarLotes(LotesDeChaves(aItens, [this](std::int32_t i) { return AceitaLote(i); }), aT0, aSemTempo,
               [&](const TLoteChaves& aLote) {
                 for (auto p : aLote.Posicoes) aFeitas[p] = true;
                 FAplicadas += aLote.Posicoes.size();
                 FEmLote += aLote.Posicoes.size();
               });
}

bool TDescida::LeituraAntecipada(std::int32_t aIndice) {
  return !A.Armada && TabelasCopia.at(aIndice).Classe != ccSaldo && !ComandosDaChave(aIndice).Mestre;
}

void TDescida::AplicarLotes(const std::vector<TLoteChaves>& aLotes, std::uint64_t aT0, bool& aSemTempo,
                            const std::function<void(const TLoteChaves&)>& aAplicado) {
  // What fails before the read starts fails the group as its read would
  // (the group's keys then go one by one), not the whole pass.
  const auto ler = [this](const TLoteChaves& aLote) {
    try {
      PrepararLeitura(aLote.Indice);
      return std::async(std::launch::async, [this, &aLote] { return LerGrupo(aLote.Indice, aLote.Chaves); });
    } catch (...) {
      std::promise<TLidoDoGrupo> falhou;
      falhou.set_exception(std::current_exception());
      return falhou.get_future();
    }
  };
  // Declared first, destroyed last: a read still running is waited for on
  // every way out, before anything else may use the server connection.
  std::future<TLidoDoGrupo> proximo;
  for (std::size_t i = 0; i < aLotes.size(); ++i) {
    const TLoteChaves& lote = aLotes[i];
    std::future<TLidoDoGrupo> lido = std::move(proximo);
    if (A.Parando && A.Parando()) return;
    if (SemTempo(aT0)) {
      aSemTempo = true;
      return;
    }
    bool ok = false;
    if (LeituraAntecipada(lote.Indice)) {
      if (!lido.valid()) lido = ler(lote);
      TLidoDoGrupo linhas;
      std::exception_ptr falha;
      try {
        linhas = lido.get();
      } catch (...) {
        falha = std::current_exception();
      }
      // The server is free once this read is over: the next one goes ahead
      // while the copy writes this group (not after a failed read, which may
      // be the server gone).
      if (!falha && i + 1 < aLotes.size() && LeituraAntecipada(aLotes[i + 1].Indice))
        proximo = ler(aLotes[i + 1]);
      ok = AplicouAsChaves(lote, [&] {
        if (falha) std::rethrow_exception(falha);
        GravarGrupo(lote.Indice, lote.Chaves, std::move(linhas));
      });
    } else {
      ok = AplicouAsChaves(lote, [&] {
        if (TabelasCopia.at(lote.Indice).Classe == ccSaldo)
          AplicarSaldos(lote.Indice, lote.Chaves);
        else
          AplicarGrupo(lote.Indice, lote.Chaves);
      });
    }
    if (ok) aAplicado(lote);
  }
}

bool TDescida::AplicouAsChaves(const TLoteChaves& aLote, const std::function<void()>& aAplicar) {
  try {
    aAplicar();
    return true;
  } catch (const std::exception& e) {
    if ((A.ServidorCaiu && A.ServidorCaiu()) || ServidorFora(e) || FAbertaPerdida) throw;
    LogAviso(kOrigem, "descida em lote",
             fmt::format("{}: {} chave(s) seguem uma a uma | {}", TabelasCopia.at(aLote.Indice).Nome,
                         aLote.Chaves.size(), TextoDaExcecao(e)));
    return false;
  }
}

// A plain table's batch is a group without children or photos.
void TDescida::AplicarLote(std::int32_t aIndice, const std::vector<std::int64_t>& aChaves) {
  AplicarGrupo(aIndice, aChaves);
}

bool TDescida::AceitaGrupo(std::int32_t aIndice) {
  if (AceitaLote(aIndice)) return false;
  const TTabelaCopia& t = TabelasCopia.at(aIndice);
  // Armed, only balance clients go in groups: the rules of the other tables
  // look at each key.
  if (A.Armada) return t.Classe == ccSaldo && A.Tabelas.ExisteNosDois(aIndice) && Regras().AceitaGrupo(aIndice);
  for (const char* nome : {"VENDAS_TERMINAIS", "SCHEMA_MIGRACAO"})
    if (IguaisSemCaixa(t.Nome, nome)) return false;
  if (!A.Tabelas.ExisteNosDois(aIndice)) return false;
  if (t.Classe == ccSaldo) return true;  // the keys are clients' codes
  const auto& c = ComandosDaChave(aIndice);
  return c.Chaves.size() == 1 && c.ChaveInteira[0];
}

void TDescida::AplicarSaldos(std::int32_t aIndice, const std::vector<std::int64_t>& aChaves) {
  // As key by key: a key that is no client's code changes nothing.
  std::vector<std::int32_t> clientes;
  std::set<std::int64_t> vistos;
  for (auto k : aChaves)
    if (k > 0 && k <= INT32_MAX && vistos.insert(k).second) clientes.push_back(static_cast<std::int32_t>(k));
  if (A.Armada) clientes = Regras().ClientesLivres(aIndice, clientes);
  if (clientes.empty()) return;
  try {
    A.Tabelas.SintetizarSaldos(aIndice, A.Leitura, clientes);
    if (A.Armada) Regras().DepoisDosSaldos(aIndice, clientes);
  } catch (...) {
    DesfazerLeitura(A.Leitura);
    throw;
  }
  A.Leitura.Commit();
}

void TDescida::DescerEmGrupo(const std::vector<TItemRegistro>& aItens, std::vector<bool>& aFeitas,
                             std::uint64_t aT0, bool& aSemTempo) {
  std::vector<TItemRegistro> restantes;
  std::vector<std::size_t> onde;
  for (std::size_t i = 0; i < aItens.size(); ++i)
    if (!aFeitas[i]) {
      restantes.push_back(aItens[i]);
      onde.push_back(i);
    }
  AplicarLotes(LotesDeChaves(restantes, [this](std::int32_t i) { return AceitaGrupo(i); }), aT0, aSemTempo,
               [&](const TLoteChaves& aGrupo) {
                 for (auto p : aGrupo.Posicoes) aFeitas[onde[p]] = true;
                 FAplicadas += aGrupo.Posicoes.size();
                 FEmGrupo += aGrupo.Posicoes.size();
               });
}

void TDescida::AplicarGrupo(std::int32_t aIndice, const std::vector<std::int64_t>& aChaves) {
  PrepararLeitura(aIndice);
  GravarGrupo(aIndice, aChaves, LerGrupo(aIndice, aChaves));
}

void TDescida::PrepararLeitura(std::int32_t aIndice) {
  auto& c = ComandosDaChave(aIndice);
  // Wide rows with a blob each would cost the blob's round trips per row.
  if (!c.ListaDoGrupo)
    c.ListaDoGrupo = A.Tabelas.ListaComBlobsEmLinha(TabelasCopia.at(aIndice).Nome, c.Colunas, c.BlobsDoGrupo);
}

TLidoDoGrupo TDescida::LerGrupo(std::int32_t aIndice, const std::vector<std::int64_t>& aChaves) {
  const TTabelaCopia& t = TabelasCopia.at(aIndice);
  auto& c = Comandos(aIndice);
  const std::string& k = c.Chaves.at(0);
  std::size_t posicao = c.Colunas.size();
  for (std::size_t i = 0; i < c.Colunas.size(); ++i)
    if (IguaisSemCaixa(c.Colunas[i].Nome, k)) posicao = i;
  if (posicao == c.Colunas.size())
    throw EFalha(fmt::format("a chave {}.{} nao esta nas colunas da copia", t.Nome, k));
  TLidoDoGrupo lido;
  if (aChaves.empty()) return lido;

  // The server's rows of every key, and of a master the children of the
  // ones found: what AplicarChave reads key by key, in one query each.
  try {
    fb::TComando& q = ComandoDaLista(c.LerGrupo, A.Servidor, &A.Leitura, aChaves, [&](const std::string& aLista) {
      std::string sql = "select " + *c.ListaDoGrupo + " from " + Aspas(t.Nome) + " where " +
                        Aspas(t.Nome) + "." + Aspas(k) + " in (" + aLista + ")";
      if (!t.Filtro.empty()) sql += " and (" + t.Filtro + ")";
      return sql + CondicaoDoMestre(t);
    });
    q.Abrir();
    while (q.Proximo()) {
      lido.Linhas.push_back(q.Linha());
      TCopiaDeTabelas::BlobsNoLugar(lido.Linhas.back(), c.BlobsDoGrupo, c.Colunas.size());
      lido.Achadas.insert(q.Campo(posicao).ComoInt64());
    }
    q.Fechar();
    const std::vector<std::int64_t> mestres(lido.Achadas.begin(), lido.Achadas.end());
    for (auto& filho : c.Filhos) {
      filho.Linhas.clear();
      if (!c.Mestre || mestres.empty() || filho.Colunas.empty()) continue;
      const TTabelaCopia& f = TabelasCopia[filho.Indice];
      fb::TComando& qf =
          ComandoDaLista(filho.LerGrupo, A.Servidor, &A.Leitura, mestres, [&](const std::string& aLista) {
            std::string sql = "select " + ListaDeColunas(filho.Colunas) + " from " + Aspas(f.Nome) + " where " +
                              Aspas(f.ColunaMestre) + " in (" + aLista + ")";
            if (!f.Filtro.empty()) sql += " and (" + f.Filtro + ")";
            return sql;
          });
      qf.Abrir();
      while (qf.Proximo()) filho.Linhas.push_back(qf.Linha());
      qf.Fechar();
    }
    // Read-only: committed before the writing, which needs nothing more of
    // the server.
    A.Leitura.Commit();
  } catch (...) {
    for (auto& filho : c.Filhos) filho.Linhas.clear();
    DesfazerLeitura(A.Leitura);
    throw;
  }
  return lido;
}

void TDescida::GravarGrupo(std::int32_t aIndice, const std::vector<std::int64_t>& aChaves, TLidoDoGrupo aLido) {
  const TTabelaCopia& t = TabelasCopia.at(aIndice);
  auto& c = Comandos(aIndice);
  const std::string& k = c.Chaves.at(0);
  if (aChaves.empty()) return;
  std::vector<std::int64_t> faltam;
  for (auto n : aChaves)
    if (!aLido.Achadas.count(n)) faltam.push_back(n);

  fb::TTransacao& naCopia = NaCopia();
  try {
    if (FJuntar) MarcarGrupo();
    if (!aLido.Linhas.empty()) {
      auto& escrita = EscritaDaTabela(aIndice, c.Colunas, c.Chaves);
      for (auto& l : aLido.Linhas) escrita.Adicionar(std::move(l));
      escrita.Descarregar();
    }
    if (!faltam.empty()) {
      ComandoDaLista(c.ApagarGrupo, A.Copia, &naCopia, faltam, [&](const std::string& aLista) {
        return SqlDeApagar(t, Aspas(k) + " in (" + aLista + ")");
      }).Executar(false);
    }
    // Every master of the group has its children replaced as a whole.
    if (c.Mestre)
      GravarFilhos(c, A.Copia, naCopia, [&](TComandosDaDescida::TFilho& aFilho) -> fb::TComando& {
        const TTabelaCopia& f = TabelasCopia[aFilho.Indice];
        return ComandoDaLista(aFilho.ApagarGrupo, A.Copia, &naCopia, aChaves, [&](const std::string& aLista) {
          return SqlDeApagar(f, Aspas(f.ColunaMestre) + " in (" + aLista + ")");
        });
      });
    if (!FJuntar) naCopia.Commit();
  } catch (...) {
    DescartarEscritas(c);
    if (FJuntar)
      DesfazerGrupo();
    else
      RollbackQuieto(naCopia);
    throw;
  }
  if (FJuntar) GrupoGravado(aChaves.size());

  if (IguaisSemCaixa(t.Nome, "PRODUTO"))
    for (auto n : aChaves)
      if (aLido.Achadas.count(n)) FotoNaFila(CodigoDaFoto(n));
}

void TDescida::Recarregar(std::int32_t aIndice) {
  A.Tabelas.RecarregarTabela(aIndice, {});
  if (IguaisSemCaixa(TabelasCopia.at(aIndice).Nome, "PRODUTO")) {
    FFotosLidas = false;
    FilaDeFotos(A.Servidor, A.Leitura, A.Tabelas, E.Fotos);
  }
}

void TDescida::AplicarChave(std::int32_t aIndice, const TChave& aChave) {
  if (!A.Tabelas.ExisteNosDois(aIndice)) return;
  if (A.Armada && Regras().AntesDaChave(aIndice, aChave) == TRegrasArmadas::adFeita) return;
  const TTabelaCopia& t = TabelasCopia.at(aIndice);

  if (t.Classe == ccSaldo) {
    auto cliente = aChave.Numero();
    if (!cliente || *cliente <= 0 || *cliente > INT32_MAX) return;
    try {
      A.Tabelas.SintetizarSaldo(aIndice, A.Leitura, static_cast<std::int32_t>(*cliente));
      if (A.Armada) Regras().DepoisDoSaldo(aIndice, static_cast<std::int32_t>(*cliente));
    } catch (...) {
      DesfazerLeitura(A.Leitura);
      throw;
    }
    A.Leitura.Commit();
    return;
  }

  auto& comandos = ComandosDaChave(aIndice);
  const auto& chaves = comandos.Chaves;
  if (aChave.Todas() || chaves.empty()) {
    Recarregar(aIndice);
    return;
  }
  // A key the server could not even compare (a number too big for its
  // column, a text that is not UTF-8) would fail this pass at every cycle.
  if (aChave.Tamanho() != chaves.size() || !aChave.Cabe(comandos.TiposK)) {
    const std::string& texto = aChave.Texto();
    LogAviso(kOrigem, "chave do registro nao confere",
             t.Nome + ": " + (Utf8Valido(texto) ? texto : TextoVisivel(texto)));
    Recarregar(aIndice);
    return;
  }

  const auto& colunas = comandos.Colunas;
  std::vector<fb::TValor> valores;
  valores.reserve(chaves.size());
  for (std::size_t i = 0; i < chaves.size(); ++i) {
    auto numero = comandos.ChaveInteira[i] ? aChave.NumeroDaParte(i) : std::nullopt;
    valores.push_back(numero ? fb::TValor(*numero) : fb::TValor(std::string(aChave.Parte(i))));
  }
  if (!comandos.Ler) {
    std::string sql =
        "select " + ListaDeColunas(colunas) + " from " + Aspas(t.Nome) + " where " + comandos.Condicao;
    if (!t.Filtro.empty()) sql += " and (" + t.Filtro + ")";
    sql += CondicaoDoMestre(t);
    comandos.Ler = std::make_unique<fb::TComando>(A.Servidor, &A.Leitura, sql);
  }

  bool achou = false;
  std::vector<fb::TValor> linha;
  const bool mestre = comandos.Mestre;
  try {
    {
      fb::TComando& q = *comandos.Ler;
      for (std::size_t i = 0; i < valores.size(); ++i) q.Definir(comandos.NomesK[i], valores[i]);
      q.Abrir();
      if (q.Proximo()) {
        achou = true;
        linha = q.Linha();
      }
      q.Fechar();
    }
    if (mestre) {
      // LerFilhos: the children of the master's code, read only when the
      // master is there (otherwise they are only deleted).
      for (auto& filho : comandos.Filhos) {
        filho.Linhas.clear();
        if (!achou || filho.Colunas.empty()) continue;
        if (!filho.Ler) {
          const TTabelaCopia& f = TabelasCopia[filho.Indice];
          std::string sf = "select " + ListaDeColunas(filho.Colunas) + " from " + Aspas(f.Nome) + " where " +
                           Aspas(f.ColunaMestre) + " = :M";
          if (!f.Filtro.empty()) sf += " and (" + f.Filtro + ")";
          filho.Ler = std::make_unique<fb::TComando>(A.Servidor, &A.Leitura, sf);
        }
        fb::TComando& q = *filho.Ler;
        q.Definir("M", valores[0]);
        q.Abrir();
        while (q.Proximo()) filho.Linhas.push_back(q.Linha());
      }
    }
  } catch (...) {
    DesfazerLeitura(A.Leitura);
    throw;
  }

  fb::TTransacao& naCopia = NaCopia();
  bool devolvida = false;
  try {
    auto gravarNormal = [&] {
      if (!comandos.Gravar) {
        const std::string p = ListaDeParametros("P", colunas.size());
        std::string casar;
        for (const auto& c : chaves) casar += (casar.empty() ? "" : ", ") + Aspas(c);
        comandos.Gravar = std::make_unique<fb::TComando>(
            A.Copia, &naCopia,
            "update or insert into " + Aspas(t.Nome) + " (" + ListaDeColunas(colunas) + ") values (" + p +
                ") matching (" + casar + ")");
      }
      fb::TComando& w = *comandos.Gravar;
      for (std::size_t i = 0; i < linha.size(); ++i) w.Definir(i, linha[i]);
      // The count of rows would cost a round trip more and is not used.
      w.Executar(false);
    };
    if (achou) {
      if (A.Armada)
        Regras().MesclarLinha(aIndice, aChave, linha, naCopia, gravarNormal);
      else
        gravarNormal();
    } else {
      const std::int32_t pol = IndicePolitica(t.Nome);
      const bool protegida =
          A.Armada && pol >= 0 &&
          (TabelasLocais[pol].Destino == dlSoma || TabelasLocais[pol].Destino == dlMaximo ||
           TabelasLocais[pol].Destino == dlToma || TabelasLocais[pol].Destino == dlUltimo) &&
          Regras().PendenteNaCopia(aIndice, aChave);
      if (protegida) {
        DevolverUm({aIndice, aChave});
        devolvida = true;
      } else {
        if (!comandos.Apagar)
          comandos.Apagar = std::make_unique<fb::TComando>(A.Copia, &naCopia, SqlDeApagar(t, comandos.Condicao));
        fb::TComando& d = *comandos.Apagar;
        for (std::size_t i = 0; i < valores.size(); ++i) d.Definir(comandos.NomesK[i], valores[i]);
        d.Executar(false);
      }
    }
    // The master's children are replaced as a whole (read only when it
    // was found, so otherwise only deleted).
    // Armed, a child row the cash register journaled and has not uploaded
    // is neither deleted nor written over: its own log entry brings the
    // server's version after the upload.
    if (mestre && !devolvida && A.Armada)
      for (auto& filho : comandos.Filhos) {
        const auto& chavesFilho = A.Tabelas.ChavesDaTabela(TabelasCopia[filho.Indice].Nome);
        std::vector<std::size_t> posicoes;
        for (const auto& k : chavesFilho)
          for (std::size_t i = 0; i < filho.Colunas.size(); ++i)
            if (IguaisSemCaixa(filho.Colunas[i].Nome, k)) posicoes.push_back(i);
        if (posicoes.size() != chavesFilho.size()) continue;
        std::erase_if(filho.Linhas, [&](const std::vector<fb::TValor>& l) {
          std::vector<std::string> partes;
          for (auto p : posicoes) partes.push_back(l[p].EhNulo() ? std::string() : l[p].ComoTexto());
          return Regras().PendenteNaCopia(filho.Indice, TChave::DasPartes(partes));
        });
      }
    if (mestre && !devolvida)
      GravarFilhos(comandos, A.Copia, naCopia, [&](TComandosDaDescida::TFilho& aFilho) -> fb::TComando& {
        if (!aFilho.Apagar) {
          const TTabelaCopia& f = TabelasCopia[aFilho.Indice];
          std::string sql = SqlDeApagar(f, Aspas(f.ColunaMestre) + " = :M");
          if (A.Armada) sql += " and not " + ChaveNoDiario(f.Nome, A.Tabelas.ChavesDaTabela(f.Nome));
          aFilho.Apagar = std::make_unique<fb::TComando>(A.Copia, &naCopia, sql);
        }
        aFilho.Apagar->Definir("M", valores[0]);
        return *aFilho.Apagar;
      });
    naCopia.Commit();
  } catch (...) {
    DescartarEscritas(comandos);
    RollbackQuieto(naCopia);
    DesfazerLeitura(A.Leitura);
    throw;
  }
  A.Leitura.Commit();

  if (achou && IguaisSemCaixa(t.Nome, "PRODUTO") && chaves.size() == 1) {
    auto numero = aChave.Numero();
    FotoNaFila(numero ? CodigoDaFoto(*numero) : 0);
  }
}

bool GravarFilaDescida(const std::string& aPastaCopia, const std::vector<TItemRegistro>& aFila,
                       std::string& aGravada) {
  try {
    std::string texto = TextoDaFila(aFila, [](std::int32_t i) {
      return i >= 0 && i < static_cast<std::int32_t>(TabelasCopia.size()) ? TabelasCopia[i].Nome
                                                                            : std::string();
    });
    GravarTextoDaFila(aPastaCopia + kArquivoFilaDescida, texto, aGravada);
    return true;
  } catch (const std::exception& e) {
    LogAviso(kOrigem, "fila da descida no disco", e.what());
    return false;
  }
}

void LerFilaDescida(const std::string& aPastaCopia, std::vector<TItemRegistro>& aFila,
                    std::string& aGravada) {
  try {
    const std::string arquivo = aPastaCopia + kArquivoFilaDescida;
    if (!plataforma::ArquivoExiste(arquivo)) return;
    auto bytes = plataforma::LerArquivo(arquivo);
    if (!bytes) throw std::runtime_error("nao foi possivel ler " + arquivo);
    auto lida = LerTextoDaFila(*bytes);
    std::size_t antes = aFila.size();
    std::size_t desconhecidas = 0;
    for (const auto& l : lida.Linhas) {
      std::int32_t i = IndiceCatalogo(l.Tabela);
      if (i < 0) {
        ++desconhecidas;
        continue;
      }
      aFila.push_back({i, l.Chave});
    }
    aGravada = lida.Texto;
    // A damaged file (cut, another encoding, garbage) keeps what still reads;
    // the rest is named, and the next write leaves it out.
    std::size_t linhas = 0;
    for (std::size_t p = 0, q; (q = lida.Texto.find("\r\n", p)) != std::string::npos; p = q + 2)
      if (q > p) ++linhas;
    const std::size_t ilegiveis = linhas - lida.Linhas.size() + desconhecidas;
    if (ilegiveis > 0)
      LogAviso(kOrigem, "fila da descida no disco",
               fmt::format("{}: {} linha(s) que nao se leem como tabela da copia e chave, deixadas de lado",
                           arquivo, ilegiveis));
    if (aFila.size() > antes)
      LogInfo(kOrigem, "fila da descida",
              fmt::format("{} linha(s) que o programa de antes nao gravou na copia", aFila.size()));
  } catch (const std::exception& e) {
    LogAviso(kOrigem, "fila da descida no disco", e.what());
  }
}

void FilaDeFotos(fb::TConexao& aServidor, fb::TTransacao& aLeitura, TCopiaDeTabelas& aTabelas,
                 std::vector<std::int32_t>& aFotos) {
  std::int32_t produto = IndiceCatalogo("PRODUTO");
  if (produto < 0 || !aTabelas.ExisteNosDois(produto)) return;
  aFotos.clear();
  try {
    fb::TComando q(aServidor, &aLeitura, "select CODIGO from PRODUTO where FOTO is not null");
    q.Abrir();
    while (q.Proximo()) aFotos.push_back(q.Campo(std::size_t{0}).ComoInt32());
  } catch (...) {
    DesfazerLeitura(aLeitura);
    throw;
  }
  aLeitura.Commit();
  if (!aFotos.empty()) LogInfo(kOrigem, "fotos a conferir", std::to_string(aFotos.size()));
}

// ---- the worker's steps ---------------------------------------------------

void TCorvane::RodarDescida(TRegrasArmadas* aArmadas) {
  if (!FServidor.Conexao || !FServidor.Leitura || !FCopia.Conexao)
    throw EFalha("descida sem as conexoes abertas");
  TCopiaDeTabelas tabelas(*FServidor.Conexao, *FServidor.Leitura, *FCopia.Conexao, FCopia.Memoria);
  tabelas.Armada = FArmado.Ativa;
  tabelas.NoId = FIdentidade.NoId;
  // Armed without rules of the caller's: the worker's own, prepared for
  // this pass (the copy's identity names its uploads in the synthesis too).
  std::unique_ptr<TDescidaArmada> armadas;
  if (FArmado.Ativa && !aArmadas) {
    armadas = RegrasArmadas(tabelas);
    armadas->Preparar();
    aArmadas = armadas.get();
  }
  tabelas.CopiaId = FArmado.CopiaId;
  TAmbienteDescida ambiente{.Servidor = *FServidor.Conexao,
                            .Leitura = *FServidor.Leitura,
                            .Copia = *FCopia.Conexao,
                            .Tabelas = tabelas,
                            .PastaCopia = FIdentidade.PastaCopia};
  ambiente.Armada = FArmado.Ativa;
  ambiente.Armadas = aArmadas;
  ambiente.Parando = [this] { return Parando(); };
  ambiente.ServidorCaiu = [this] { return FServidor.Caiu.load(); };
  ambiente.GravarPosicao = [this] { GravarIni("OK"); };
  ambiente.GravarAtualizada = [this] { GravarAtualizada(); };
  ambiente.PublicarEmDia = [this](const std::string& aTexto) { Publicar(kEmDia, aTexto); };
  // Sales still waiting to go up: the armed pass keeps to a turn as long as
  // the upload's own.
  if (FModoLocal.Estado.SubidaCortada) ambiente.TetoArmadaMs = kTetoArmadaComSubidaMs;
  ambiente.LinhasPorLeitura = FLaco.Ritmo.LinhasPorPasso;
  ambiente.Relogio = FRelogio;
  // Arming switches the copy's triggers: an armed pass prepares its own
  // statements and the kept ones are made again after it.
  if (FArmado.Ativa) {
    FCopia.PreparadosDescida.reset();
  } else {
    if (!FCopia.PreparadosDescida) FCopia.PreparadosDescida = std::make_unique<TPreparadosDaDescida>();
    ambiente.Preparados = FCopia.PreparadosDescida.get();
  }
  TDescida descida(FDescida, std::move(ambiente));
  try {
    descida.AplicarDescida();
  } catch (...) {
    if (armadas) armadas->Encerrar(false);
    throw;
  }
  if (armadas) armadas->Encerrar(true);
  FLaco.DescidaCheia = descida.LoteCheio();
  // The shorter rhythm is the mirror's: an armed copy keeps the cash
  // register's own cycle.
  FLaco.DescidaAchou = !FArmado.Ativa && descida.LidasNoPasso() > 0;
}

std::unique_ptr<TDescidaArmada> TCorvane::RegrasArmadas(TCopiaDeTabelas& aTabelas) {
  TAmbienteArmado a{.Servidor = *FServidor.Conexao,
                    .Leitura = *FServidor.Leitura,
                    .Copia = *FCopia.Conexao,
                    .Tabelas = aTabelas,
                    .Refazer = FDescida.Refazer,
                    .NoId = FIdentidade.NoId,
                    .Computador = FIdentidade.Computador};
  a.LiberarSubida = [this] { LiberarSubida(); };
  a.ServidorCaiu = [this] { return FServidor.Caiu.load(); };
  return std::make_unique<TDescidaArmada>(FArmado, std::move(a));
}

void TCorvane::AplicarDescida() { RodarDescida(nullptr); }

bool TCorvane::GravarFilaDescida() {
  return corvane::GravarFilaDescida(FIdentidade.PastaCopia, FDescida.Refazer, FDescida.Gravada);
}

void TCorvane::LerFilaDescida() {
  corvane::LerFilaDescida(FIdentidade.PastaCopia, FDescida.Refazer, FDescida.Gravada);
}

void TCorvane::DescerArmada() {
  const std::string papel = LerPapel();
  if (papel == "C") AcertarDonoSerie(papel, true);
  if (!papel.empty() && papel != FLaco.Papel && papel != FArmado.Papel)
    LogAviso(kOrigem, "papel do computador",
             fmt::format("{} no servidor (aqui {}): vale quando a copia desarmar", papel, FLaco.Papel));
  FArmado.Papel = papel;
  const bool muda =
      !papel.empty() && (papel != FLaco.Papel || PapelDeRetaguarda(papel) != EmPerfilRetaguarda());
  if (muda && PorSubir(*FCopia.Conexao) == 0 && OutrasConexoes(*FCopia.Conexao) == 0) {
    LogAviso(kOrigem, "papel do computador",
             fmt::format("{} -> {} com a copia armada e nada por subir: ela desarma e segue o papel novo",
                         FLaco.Papel, papel));
    FCopia.PreparadosDescida.reset();
    Desarmar(*FCopia.Conexao);
    FModoLocal.Estado.EmModoLocal = false;
    FModoLocal.Gravar(AmbienteModoLocal(), "E", "");
    FPedidos.Refazer = true;
    return;
  }
  // The armed rules are prepared and run by RodarDescida.
  FArmado.Ativa = true;
  try {
    RodarDescida(nullptr);
  } catch (...) {
    FArmado.Ativa = false;
    throw;
  }
  FArmado.Ativa = false;
  if (FDescida.EmDia) Pulsar(true);
  if (!FDescida.Fotos.empty()) {
    try {
      ConferirFotos();
    } catch (const fb::EFirebird& e) {
      if (e.Classe() != fb::TClasseErro::ceRegistroTravado) throw;
    }
  }
  ReservarLotes();
  ReservarCodigos();
}

// The rows of a transaction the manager discarded go to the retry list (its
// rows made in the copy through their server twins), so that the copy takes
// the server's rows again in the next armed pass.
void TCorvane::DescartarGemeas(const std::string& aUuid, const std::string& aCopia) {
  if (!FServidor.Conexao || !FServidor.Leitura || !FCopia.Conexao)
    throw EFalha("descarte sem as conexoes abertas");
  TCopiaDeTabelas tabelas(*FServidor.Conexao, *FServidor.Leitura, *FCopia.Conexao, FCopia.Memoria);
  RegrasArmadas(tabelas)->DescartarGemeas(aUuid, aCopia);
  // Kept on disk at once: the resolution is already applied in the copy.
  GravarFilaDescida();
}

}  // namespace corvane
