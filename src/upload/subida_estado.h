#pragma once
// The private side of TSubidaLocal: its fields and steps. Each group of
// steps lives in a source file of its own:
//   subida_local.cpp     the driver (SubirUma and its records and marks)
//   subida_linhas.cpp    one journaled key written on the server
//   subida_somas.cpp     balance deltas and the references that waited
//   subida_mapa.cpp      the code map, reference targets, journal facts
//   subida_colunas.cpp   column and key lists, server values
//   subida_numeracao.cpp new codes on the server
//   subida_imagens.cpp   images of a row: before-images, snapshots, translation
//   subida_conferencia.cpp the documents a transaction touches, checked first
//   subida_conferida.cpp a server row changed at the cash register
//   subida_tomada.cpp    a shared document taken at the cash register
//   subida_ultimo.cpp    the back office's rows: the last writer wins
//   subida_avisos.cpp    warnings for the manager
// Worker thread only; no locks.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "copy/chave.h"
#include "copy/colunas.h"
#include "copy/politica.h"
#include "fb/comando.h"
#include "fb/conexao.h"
#include "fb/erro.h"
#include "fb/transacao.h"
#include "fb/valor.h"
#include "support/relogio.h"
#include "upload/subida_local.h"
#include "upload/subida_regras.h"

namespace corvane {

// A reference or text of a written row, set again once every row of the
// transaction has its server code.
struct TPendenciaSubida {
  std::string Tabela;
  int64_t CodigoServidor = 0;
  std::string Coluna;
  std::string Ref;    // reference: the table it points to
  int64_t Valor = 0;  // reference: the copy's code
  std::string Texto;  // text: the copy's text
  bool EhTexto = false;
};

using TParametros = std::vector<std::pair<std::string, fb::TValor>>;

// Codes asked of the server per statement where a list of them is asked at
// once: one prepared text, the list padded with its last code.
constexpr std::size_t kCodigosPorConsulta = 32;

// A statement of the object's cache, lent for one use: the cursor is closed
// when the use ends. A text already lent (a nested call) is lent a statement
// of its own, freed with the use.
class TUsoComando {
 public:
  TUsoComando(fb::TComando& aComando, bool& aEmUso) : FComando(&aComando), FEmUso(&aEmUso) { aEmUso = true; }
  explicit TUsoComando(std::unique_ptr<fb::TComando> aProprio)
      : FComando(aProprio.get()), FProprio(std::move(aProprio)) {}
  TUsoComando(TUsoComando&& aOutro) noexcept
      : FComando(aOutro.FComando), FEmUso(aOutro.FEmUso), FProprio(std::move(aOutro.FProprio)) {
    aOutro.FComando = nullptr;
    aOutro.FEmUso = nullptr;
  }
  ~TUsoComando() {
    if (FComando) FComando->Fechar();
    if (FEmUso) *FEmUso = false;
  }
  TUsoComando(const TUsoComando&) = delete;
  TUsoComando& operator=(const TUsoComando&) = delete;
  TUsoComando& operator=(TUsoComando&&) = delete;
  fb::TComando* operator->() const { return FComando; }
  fb::TComando& operator*() const { return *FComando; }

 private:
  fb::TComando* FComando;
  bool* FEmUso = nullptr;
  std::unique_ptr<fb::TComando> FProprio;
};

// The latest journaled creation of a code.
struct TCriacao {
  bool Achou = false;
  std::string Estado;
  int64_t Seq = 0;
};

// What the journal says of the transaction being uploaded that the back
// office's merge asks of each of its keys, read for all of them at once.
// A committed transaction's journal never changes: it holds for as long as
// the same transaction is the one going up. Texts are kept without trailing
// blanks, as the database compares them.
struct TDiarioUltimo {
  int64_t TxId = 0;  // 0: nothing read yet
  int64_t Seq = 0;
  std::set<std::pair<std::string, std::string>> Criadas;         // (TABELA, CHAVE) with a creation line
  std::map<std::string, std::set<std::string>> Apagadas;         // TABELA -> CHAVEs with a delete line
  std::map<std::pair<std::string, std::string>, TImagem> Antes;  // (TABELA, CHAVE) -> before-image
};

// Why a row's write refused by the server (duplicate key, missing
// reference) parks its transaction.
std::string RecusaDaLinha(const std::string& aTabela, const std::string& aLegivel, const fb::EFirebird& aErro);

// One line of the journal facts: aTipo "L" a creation or delete line
// (aQuarta its operation), "A" a before-image's column (aQuarta the column,
// aValor its value).
void AnotarNoDiario(TDiarioUltimo& aDiario, const std::string& aTipo, std::string_view aTabela,
                    std::string_view aChave, const std::string& aQuarta, const fb::TValor& aValor);

// A pending transaction of the journal with its keys in the order they were
// journaled, each with whether the journal deletes it anywhere (as the
// reading snapshot sees it).
struct TPendenteDaCopia {
  int64_t Id = 0;
  std::string Uuid;
  int64_t Seq = 0;
  fb::TValor Fim;
  bool Forcar = false;
  std::vector<std::pair<std::string, TChave>> Pares;
  std::vector<bool> Apagadas;  // per key of Pares
};

// A balance delta of a transaction, summed per column.
struct TSomaDaCopia {
  std::string Tabela;
  TChave Chave;
  std::string Coluna;
  fb::TValor Delta;
};

// The copy's row of a last-writer key: its columns (Colunas(T, true)) and
// its snapshot of the comparable ones.
struct TLinhaDaCopia {
  bool NaCopia = false;
  // The blob columns are left null here and read when written: each blob
  // costs round trips of its own, and the merge rarely writes one.
  bool SemBlobs = false;
  std::vector<fb::TValor> Linha;
  TImagem Aqui;
};

// What the copy's reading snapshot says of the next pending transactions,
// read for several of them at once while the snapshot is kept (marks by
// group): their keys, journal facts and deltas. Good only for the snapshot
// it was read in: dropped when the reading transaction ends.
struct TAdianteDaCopia {
  std::deque<TPendenteDaCopia> Pendentes;
  std::map<int64_t, TDiarioUltimo> Diarios;              // TX_ID -> journal facts
  std::map<int64_t, std::vector<TSomaDaCopia>> Somas;    // TX_ID -> its deltas, in journal order
  // (policy's table name, CHAVE) -> the copy's row of a last-writer key of them.
  std::map<std::pair<std::string, std::string>, TLinhaDaCopia> Linhas;
  bool Completa = false;  // every pending transaction of the snapshot is in Pendentes
};

// The server's side of a last-writer key: whether the row is there, its
// last logged change and its snapshot.
struct TRetratoUltimo {
  bool Valido = false;  // read ahead with the upload's opening and not used yet
  // Read by the previous transaction's block (RegistrarSubida) for the
  // opening of transaction Uuid: whether it is on the server already.
  std::string Uuid;
  bool JaSubiu = false;
  std::string Tabela;
  std::string Chave;
  bool NoServidor = false;
  fb::TValor Momento;
  TImagem La;
};

// The last-writer merge's update of a transaction's last key, held to go
// to the server in one statement with the transaction's record
// (RegistrarSubida): one round trip for both. Any other statement on the
// server writes it first, alone.
struct TEscritaAdiada {
  std::string Tabela;   // the policy's table name
  std::string Legivel;  // the key, for the reason to park
  std::string Sql;      // the update, with :names
  // Per parameter of Parametros: its declaration in a block ("type of column …").
  std::vector<std::string> Tipos;
  TParametros Parametros;
};

struct TSubidaEstado {
  TSubidaEstado(fb::TConexao& aServ, fb::TConexao& aLocal, std::string aNoId, std::string aComputador);

  fb::TConexao& FServ;   // not owned
  fb::TConexao& FLocal;  // not owned
  bool FBarraNegativo = false;
  uint64_t FBarraNegativoTique = 0;
  std::string FNoId;
  std::string FComputador;
  std::string FCopia;                       // read on first need, then kept
  fb::TTransacao FTx;                       // server: read committed, no wait, started explicitly
  // Copy: snapshot, read-write only for the marks, which it carries (so a
  // call sees the marks of the calls before it in the same group);
  // committed at the end of every call, or of every group of calls.
  fb::TTransacao FLeLocal;
  bool FAgrupar = false;       // marks committed by group (AgruparMarcas)
  int32_t FMarcasNoGrupo = 0;  // calls whose marks wait for the commit of FLeLocal
  // Copy transactions marked gone up ("S", no error) whose mark is not yet
  // written: written together before anything else is asked of FLeLocal and
  // before its commit, so nothing reads the journal without them.
  std::vector<int64_t> FMarcasAdiadas;
  std::map<std::string, int64_t> FMapa;     // "TABELA|copy code" -> server code
  std::map<std::string, int64_t> FMapaSeq;  // same keys -> SEQ of the upload that wrote it
  // "TABELA|CHAVE" -> the journal deletes it somewhere, as this call's
  // snapshot sees it; asked of the journal's key index key by key (the
  // transaction's own keys all at once) instead of a scan of the whole
  // journal, which grows with every sale.
  std::map<std::string, bool> FApagadas;
  std::map<std::string, int64_t> FDaTx;     // map entries of the transaction being uploaded
  // "TABELA|copy code" of this call's own keys that the server's map has
  // not: asked all at once at the start of the call (LerMapaDaTransacao).
  std::set<std::string> FSemMapa;
  std::map<std::string, std::vector<TColuna>> FColunas;
  std::map<std::string, std::vector<TColuna>> FColunasTodas;
  std::map<std::string, std::vector<std::string>> FComparaveis;
  std::map<std::string, std::vector<std::string>> FChaves;
  std::vector<TPendenciaSubida> FPendentes;
  int64_t FSeq = 0;
  int64_t FTxId = 0;
  bool FForcar = false;
  int32_t FTemForcar = -1;
  std::string FMotivo;  // why the transaction parks; empty while it may go on
  int32_t FNovas = 0;
  int32_t FLinhas = 0;
  fb::TValor FFimTx;        // FIM in the copy's clock; null when none
  double FDiferenca = 0;    // server clock minus copy clock, in days (last-writer merge)
  TMomento FDiferencaEm{};  // when FDiferenca was measured; epoch = never
  TDiarioUltimo FDiarioUltimo;  // the last-writer merge's journal facts
  TAdianteDaCopia FAdiante;     // read ahead in FLeLocal; cleared with its commit
  // The first key's server side, read with the opening when it is a
  // last-writer key; good only until the first write on the server.
  TRetratoUltimo FRetratoAdiantado;
  // The key going up is the transaction's last: its merge may hold its
  // update for the record (FAdiada).
  bool FUltimaChave = false;
  std::optional<TEscritaAdiada> FAdiada;
  // Something other than a read ran in FTx during this call.
  bool FEscritaNaTx = false;
  // The upload went up in a transaction of its own inside its record's block,
  // committed there: FTx has nothing of it to commit.
  bool FConfirmadaNoBloco = false;
  // Greatest code seen per table by MaiorCodigo: the next reading starts
  // there in the ascending key index instead of reading the whole table.
  std::map<std::string, int64_t> FMaiores;
  int32_t FTemReserva = -1;  // SYNC_RESERVA on the server: -1 not yet known, 0 no, 1 yes
  int32_t FTemServico = -1;  // PRODUTO.SERVICO on the server: -1 not yet known, 0 no, 1 yes
  struct TPreparado {
    std::unique_ptr<fb::TComando> Comando;
    bool EmUso = false;
  };
  // Prepared once for the life of the object, per transaction and text
  // (and whether :NAMES are parameters). Declared after the transactions:
  // freed before them.
  std::map<std::tuple<const fb::TTransacao*, std::string, bool>, TPreparado> FComandos;

  // ---- driver (subida_local.cpp)
  TDesfechoSubida SubirUma(std::string& aDetalhe);
  TDesfechoSubida Subir(std::string& aDetalhe);
  bool TemSomas(const std::vector<std::pair<std::string, TChave>>& aPares) const;
  static bool TemContaDeCliente(const std::vector<std::pair<std::string, TChave>>& aPares);
  // The journal deletes the code of the table somewhere (FApagadas).
  bool Apagada(const std::string& aTabela, int64_t aCodigo);
  // Whether the transaction is on the server already; the first of aPares,
  // when a last-writer key, has its server side read in the same reading.
  bool AbrirSubida(const std::string& aUuid, const std::vector<std::pair<std::string, TChave>>& aPares);
  // The policy of the first of aPares when the opening reads its server
  // side with it (a last-writer key); -1 otherwise.
  int32_t UltimoDaAbertura(const std::vector<std::pair<std::string, TChave>>& aPares);
  void RegistrarSubida(const std::string& aUuid, const fb::TValor& aFim, int64_t aSeq, int64_t aId);
  void MarcarNaCopia(const std::string& aEstado, const std::string* aErro, int64_t aId);
  void GravarMarcasAdiadas();
  // Writes the held update alone; a refusal of its row (duplicate key,
  // missing reference, the store's own exception) becomes FMotivo.
  void EscreverAdiada();
  void AssentarMarcas();
  // The next pending transaction, taken from those read ahead (read again
  // when none is left); false when the journal has none.
  bool ProximaPendente(TPendenteDaCopia& aPendente);
  // Reads ahead the first pending transactions, their keys, journal facts and deltas.
  void LerAdiante();

  // ---- rows (subida_linhas.cpp)
  void SubirLinha(const std::string& aTabela, const TChave& aChave);
  void SubirNova(int32_t aPolitica, int64_t aCodigo);
  void GravarLinha(int32_t aPolitica, const std::vector<fb::TValor>& aLinha, bool aInserir, int64_t aServidor,
                   int64_t aLocal);
  void ForcarLinha(int32_t aPolitica, int64_t aCodigo);
  void SubirMaximo(int32_t aPolitica, const TChave& aChave);
  // The copy's row of a numbered table in the columns of Colunas(T, false);
  // false when the copy no longer has it.
  bool LerLinhaDaCopia(const std::string& aTabela, int64_t aCodigo, std::vector<fb::TValor>& aLinha);
  void ApagarNoServidor(const std::string& aTabela, int64_t aCodigo);

  // ---- deltas and waiting references (subida_somas.cpp)
  void SubirSomas(int64_t aTxId);
  void AcertarPendentes();

  // ---- the map and the journal (subida_mapa.cpp)
  bool Mapeado(const std::string& aTabela, int64_t aCodigo, int64_t& aServidor, int64_t& aSeq);
  void LerMapaDaTransacao(const std::vector<std::pair<std::string, TChave>>& aPares);
  bool MapaValido(const std::string& aTabela, int64_t aCodigo, int64_t& aServidor);
  bool MapaValidoAntes(const std::string& aTabela, int64_t aCodigo, int64_t& aServidor);
  TAlvoReferencia Referencia(const std::string& aTabela, int64_t aCodigo, int64_t& aServidor,
                             std::string& aMotivo);
  TTrocaNoTexto TrocarCodigos(const std::string& aTexto);
  TCriacao UltimaCriacao(const std::string& aTabela, int64_t aCodigo);
  std::string UltimaOperacao(const std::string& aTabela, int64_t aCodigo);
  bool ApagadaNestaTransacao(const std::string& aTabela, int64_t aCodigo);
  bool ApagadaQueSubiu(const std::string& aTabela, int64_t aCodigo);

  // ---- columns (subida_colunas.cpp)
  const std::vector<TColuna>& Colunas(const std::string& aTabela, bool aTodas);
  const std::vector<std::string>& Chave(const std::string& aTabela);
  const std::vector<std::string>& Comparaveis(const std::string& aTabela);
  fb::TValor ValorNoServidor(const std::string& aTabela, const std::string& aColuna, int64_t aServidor);
  // The journaled key split into the table's key values; raises when they
  // do not match the table's primary key.
  std::vector<std::string> ValoresDaChave(const std::string& aTabela, const TChave& aChave);

  // ---- numbering (subida_numeracao.cpp)
  int64_t NovoCodigo(int32_t aPolitica);
  // The greatest code of the table on the server (below the copy's ranges
  // when aAbaixoDaCopia), none when the table has no such row; the same
  // number as a max over the whole table.
  std::optional<int64_t> MaiorCodigo(const std::string& aTabela, bool aAbaixoDaCopia);
  // MaiorCodigoNoServidor's number, read through MaiorCodigo.
  int64_t MaiorCodigoReservavel(const std::string& aTabela);

  // ---- images (subida_imagens.cpp). Copy reads in FLeLocal, server reads
  // in FTx; "found" is the result.
  bool LerAntes(const std::string& aTabela, const TChave& aChave, int64_t aTxId, TImagem& aImagem);
  // The first before-image of the key from this transaction on (aDesta) or
  // after it: the row as it was just before that transaction.
  bool AntesSeguinte(const std::string& aTabela, const TChave& aChave, bool aDesta, TImagem& aImagem);
  bool ComoEstavaAntes(const std::string& aTabela, int64_t aCodigo, TImagem& aImagem);
  bool ComoFicou(const std::string& aTabela, int64_t aCodigo, TImagem& aImagem);
  bool RetratoPorCodigo(fb::TConexao& aConexao, fb::TTransacao& aTransacao, const std::string& aTabela,
                        int64_t aCodigo, TImagem& aImagem);
  bool Retrato(fb::TConexao& aConexao, fb::TTransacao& aTransacao, const std::string& aTabela,
               const std::vector<std::string>& aChave, const std::vector<std::string>& aValores,
               TImagem& aImagem);
  // The copy's codes of the image turned into server codes; false with a
  // reason when one has none yet.
  bool TraduzirRetrato(const TTabelaLocal& aPolitica, TImagem& aImagem, std::string& aMotivo);

  // ---- documents checked before any row is written (subida_conferencia.cpp)
  void ConferirDocumentos(const std::vector<std::pair<std::string, TChave>>& aPares);
  void ConferirDocumento(int32_t aPolitica, bool aMestreNaTx, int64_t aCodigo);
  void ConferirFilhos(int32_t aPolitica, const std::string& aFilho, const std::string& aColuna,
                      int64_t aServidor, int64_t aLocal);
  std::string NomeDoDocumento(const std::string& aTabela, int64_t aCodigo);
  std::string DescreverLinha(int32_t aPolitica, const TImagem& aImagem, int64_t aCodigo);
  int64_t ValorAntes(const std::string& aTabela, const TChave& aChave, const std::string& aColuna);
  int64_t CodigoDoPai(const std::string& aTabela, const std::string& aColuna, int64_t aCodigo);
  bool DocumentoFechado(int32_t aPolitica, int64_t aCodigo, int64_t& aServidor);
  bool TemEstacionadaAntes(const std::string& aTabela, int64_t aCodigo);
  bool SubiuDaqui(const std::string& aTabela, int64_t aServidor);

  // ---- a server row changed at the cash register (subida_conferida.cpp)
  void SubirConferida(int32_t aPolitica, int64_t aCodigo);
  void ExplicarConflito(int32_t aPolitica, const TImagem& aAntes, int64_t aCodigo);

  // ---- a shared document taken at the cash register (subida_tomada.cpp)
  void SubirTomada(int32_t aPolitica, const TChave& aChave);

  // ---- the back office's rows, by the last writer (subida_ultimo.cpp)
  void SubirUltimo(int32_t aPolitica, const TChave& aChave);
  // Server clock minus copy clock, in days; measured again after ten minutes.
  double DiferencaDoServidor();
  // "select 1, last logged change, snapshot from T where key": the server
  // side of a key of the table, its parameters, and the side read from the
  // fields of a row from aInicio on (the leading 1 first).
  // Its parameters: :{aPrefixo}T (the table), :{aPrefixo}K (the key's text)
  // and :{aPrefixo}K0… (the key's values).
  std::string SqlDoRetratoUltimo(const std::string& aTabela, const std::string& aPrefixo = "");
  // Its comparable columns' casts, as SqlDoRetratoUltimo reads them.
  std::vector<std::string> MoldesDoRetratoUltimo(const std::string& aTabela);
  TParametros ParametrosDoRetratoUltimo(const std::string& aTabela, const TChave& aChave,
                                        const std::vector<std::string>& aValores);
  TRetratoUltimo RetratoUltimo(const fb::TComando& aQuery, std::size_t aInicio, const std::string& aTabela,
                               const TChave& aChave);
  // The copy's rows of the last-writer keys of the transactions read ahead:
  // one statement per table and kCodigosPorConsulta keys.
  void LerLinhasUltimoAdiante();
  // The journal facts of the transaction FTxId, read on first need.
  const TDiarioUltimo& DiarioUltimo();

  // ---- warnings for the manager (subida_avisos.cpp): written in FTx, so
  // they go in or vanish with the transaction; never park.
  void AvisarEstoque(const std::map<std::string, fb::TValor>& aQuedas);
  void AvisarLimites();
  void AvisarGerente(const std::string& aReferencia, const std::string& aDetalhe);
  bool BloqueiaEstoqueNegativo();

  // ---- statements, all from FComandos
  // A statement that may write: in FTx it sets FEscritaNaTx.
  TUsoComando Comando(fb::TConexao& aConexao, fb::TTransacao& aTransacao, const std::string& aSql,
                      bool aTraduzirParametros = true);
  // The prepared statement, after what must be written before it (the held
  // marks before FLeLocal, the held update before FTx).
  TUsoComando Preparado(fb::TConexao& aConexao, fb::TTransacao& aTransacao, const std::string& aSql,
                        bool aTraduzirParametros);
  // Opens a query (the first row is fetched by the caller with Proximo).
  TUsoComando Abrir(fb::TConexao& aConexao, fb::TTransacao& aTransacao, const std::string& aSql,
                    const TParametros& aParametros = {});
  // First column of the first row; null when there is none.
  fb::TValor Valor(fb::TConexao& aConexao, fb::TTransacao& aTransacao, const std::string& aSql,
                   const TParametros& aParametros = {});
  // Runs a statement in FTx; the rows it touched, or -1 when not aContar
  // (a round trip less).
  int64_t NoServidor(const std::string& aSql, const TParametros& aParametros = {}, bool aContar = true);
};

}  // namespace corvane
