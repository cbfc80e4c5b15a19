#pragma once
// The download while the copy is armed: the point of sale writes into the
// copy, so rows with journaled changes not uploaded yet are protected, rows
// the copy made are matched with their twins on the server (through
// SYNC_SUBIDA_MAPA, written by the upload), server changes to a twin go into
// the local row, and balance columns are merged by the table's local policy.
//
// TEstadoArmado is the worker's own state of these rules (kept between
// passes where it says so); TDescidaArmada is built for one pass on the
// open connections and is the TRegrasArmadas the download calls. Only the
// worker thread uses them. Database failures raise fb::EFirebird; the
// download counts, retries or drops the key.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fb/valor.h"
#include "sync/descida.h"

namespace corvane {

namespace fb {
class TConexao;
class TTransacao;
class TComando;
}  // namespace fb
class TCopiaDeTabelas;

// Server codes of one twin table met in a pass, read from the server in
// blocks of 200 consecutive positions, only the block of the key at hand.
class TLoteGemeas {
 public:
  std::vector<std::int64_t> Chaves;               // work-list order
  std::map<std::int64_t, std::int32_t> Posicao;   // code -> position in Chaves
  std::int32_t Bloco = -1;                        // block loaded; -1 none
  std::map<std::int64_t, bool> Lidas;             // asked in the block: the server had it
  std::map<std::int64_t, std::vector<fb::TValor>> Linhas;  // the server rows of the block
  // The copy's rows of the block (its server codes, or the twins' local
  // codes): code asked -> master code (0 without one), for those found.
  std::set<std::int64_t> LocaisLidos;
  std::map<std::int64_t, std::int64_t> Locais;
};

struct TEstadoArmado {
  bool Ativa = false;                        // the download runs armed (set by DescerArmada)
  std::string Papel;                         // the role the armed copy was made for
  std::string CopiaId;                       // the copy's identity (COPIA in the map)
  std::set<std::string> PendentesCopia;      // pending keys: journaled, state 'P' or 'C'
  std::set<std::int32_t> ClientesPendentes;  // clients with journaled balance rows
  std::map<std::string, std::int64_t> MapaReverso;  // twin key -> local code; 0 none
  // twin key -> (SEQ_LOCAL of the upload that made it, record version of the map row)
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> MapaInfo;
  std::map<std::string, std::int64_t> R3Gemeas;  // waiting for the upload: twin key -> local code
  std::string R3Copia;                           // the copy R3Gemeas belongs to
  std::set<std::string> AvisoGemea;              // twins already warned as gone
  std::map<std::string, std::unique_ptr<TLoteGemeas>> LoteGemeas;  // upper-cased table -> batch
  std::int32_t GemeasItens = 0, GemeasEspera = 0, GemeasChaves = 0, GemeasConsultasMapa = 0,
               GemeasLinhas = 0, GemeasConsultasLinhas = 0, GemeasAvulsas = 0;
  std::string GemeasUltimoLog;
};

// "table" + 31 + 31 + key, the form of PendentesCopia.
std::string ChavePendente(const std::string& aTabela, const std::string& aChave);
// upper-cased "table" + 31 + server code, the key of the twin maps.
std::string ChaveGemea(const std::string& aTabela, std::int64_t aCodigo);
// Server codes: 1 .. 1,999,999,999; copy codes: 2,000,000,000 and above.
bool CodigoDoServidor(std::int64_t aCodigo);
bool CodigoDaCopia(std::int64_t aCodigo);
// A document table of the CAIXA policy whose rows go up (dlSobe), and of
// those the ones numbered by the server.
bool TabelaDeGemeas(const std::string& aTabela);
bool GemeaNumerada(const std::string& aTabela);
// The journaled keys of a table that are integers (the reconciliation of an
// armed copy leaves them alone), from the set a pass prepared.
std::vector<std::int64_t> ChavesPendentesDaTabela(const TEstadoArmado& aEstado, const std::string& aTabela);
// The counters line of a pass (logged when at least 20 twin keys were met).
std::string TextoDasGemeas(const TEstadoArmado& aEstado);

struct TAmbienteArmado {
  fb::TConexao& Servidor;
  fb::TTransacao& Leitura;  // read-committed, read-only, on Servidor
  fb::TConexao& Copia;      // the worker's copy session (its writes are not journaled)
  TCopiaDeTabelas& Tabelas;
  std::vector<TItemRegistro>& Refazer;  // the download's retry list
  std::string NoId;
  std::string Computador;
  std::function<void()> LiberarSubida{};  // the upload's view of the map is stale
  std::function<bool()> ServidorCaiu{};
};

class TDescidaArmada : public TRegrasArmadas {
 public:
  TDescidaArmada(TEstadoArmado& aEstado, TAmbienteArmado aAmbiente);
  ~TDescidaArmada() override;
  TDescidaArmada(const TDescidaArmada&) = delete;
  TDescidaArmada& operator=(const TDescidaArmada&) = delete;

  // Before a pass: the copy's identity, the caches and counters emptied,
  // the journaled keys and the clients with journaled balance rows.
  void Preparar();
  // After a pass, before the download object goes (also when it failed):
  // the batches and statements dropped; the counters line when due.
  void Encerrar(bool aLogar);

  // The hooks of the download.
  void RegistroLido(std::int64_t aId, const std::string& aTabela, const TChave& aChave,
                    const std::string& aOperacao, std::int64_t aVersao) override;
  void ConferirGemeasApagadas() override;
  void PrepararLotes(const std::vector<TItemRegistro>& aItens) override;
  TDesfecho AntesDaChave(std::int32_t aIndice, const TChave& aChave) override;
  void DepoisDoSaldo(std::int32_t aIndice, std::int32_t aCliente) override;
  void MesclarLinha(std::int32_t aIndice, const TChave& aChave, const std::vector<fb::TValor>& aLinha,
                    fb::TTransacao& aNaCopia, const std::function<void()>& aGravarNormal) override;
  bool PendenteNaCopia(std::int32_t aIndice, const TChave& aChave) override;
  bool AceitaGrupo(std::int32_t aIndice) override;
  std::vector<std::int32_t> ClientesLivres(std::int32_t aIndice,
                                           const std::vector<std::int32_t>& aClientes) override;
  void DepoisDosSaldos(std::int32_t aIndice, const std::vector<std::int32_t>& aClientes) override;

  // A manager discarded a parked transaction of the copy aCopia: its rows,
  // and the server twins of the ones it made, go to the retry list.
  void DescartarGemeas(const std::string& aUuid, const std::string& aCopia);
  // The local code of a server code's twin in this copy.
  bool CodigoDaGemea(const std::string& aTabela, std::int64_t aServidor, std::int64_t& aLocal);
  bool PendenteNaCopia(const std::string& aTabela, const TChave& aChave) const;
  bool LinhaComDiario(const std::string& aTabela, const TChave& aChave);

 private:
  void RegistrarApagada(std::int64_t aId, const std::string& aTabela, const TChave& aChave,
                        const std::string& aOperacao, std::int64_t aVersao);
  void VerificarApagadas();
  void MontarLotesGemeas(const std::vector<TItemRegistro>& aItens);
  void MesclarArmada(std::int32_t aIndice, const TChave& aChave, const std::vector<fb::TValor>& aLinha,
                     fb::TTransacao& aNaCopia, const std::function<void()>& aGravarNormal);
  void AplicarGemea(std::int32_t aIndice, std::int32_t aPolitica, const TChave& aChave);
  bool AtualizarGemea(std::int32_t aIndice, std::int32_t aPolitica, const TChave& aChave, std::int64_t aLocal,
                      const std::vector<fb::TValor>& aLinha);
  void DesligarGemea(const std::string& aTabela, const std::string& aMotivo, std::int64_t aServidor,
                     std::int64_t aLocal);
  bool ApagadaPelaCopia(const std::string& aTabela, std::int64_t aSeq, std::int64_t aLocal);
  bool MestrePendente(const std::string& aMestre, std::int64_t aCodigo);
  void ContarGemeas(const std::string& aTabela, const std::vector<std::int64_t>& aCodigos,
                    const std::string& aCopia, std::int32_t& aNunca, std::int32_t& aFora);
  bool ConsultarMapa(const std::string& aTabela, std::int64_t aServidor, std::int64_t& aLocal);
  void ConsultarMapaEmLote(const std::string& aTabela, const std::vector<std::int64_t>& aCodigos);
  fb::TValor TraduzirReferencia(const fb::TValor& aValor, const std::string& aReferencias,
                                const std::string& aCampo);
  void PreverReferencias(const std::string& aReferencias, const std::vector<std::string>& aColunas,
                         const std::vector<std::vector<fb::TValor>>& aLinhas);
  void PosicionarLoteGemeas(const std::string& aTabela, std::int64_t aServidor);
  void CarregarBlocoGemeas(std::int32_t aIndice, TLoteGemeas& aLote, std::int32_t aBloco);
  // 1: the server has the row (aLinha), 0: it has not, -1: no answer.
  int LinhaDoLote(const std::string& aTabela, std::int64_t aServidor, std::vector<fb::TValor>& aLinha);
  void MesclarTerminal(const std::vector<fb::TValor>& aLinha, fb::TTransacao& aNaCopia,
                       const std::function<void()>& aGravarNormal);
  bool ClientePendente(std::int32_t aIndice, std::int32_t aCliente);
  // Of aClientes, those whose synthesized rows have journaled changes.
  std::set<std::int32_t> ClientesPresos(std::int32_t aIndice, const std::vector<std::int32_t>& aClientes);
  void AcertarSaldoGemeas(std::int32_t aIndice, const std::vector<std::int32_t>& aClientes);
  void Devolver(std::int32_t aIndice, const TChave& aChave);
  bool ServidorFora(const std::exception& aErro) const;
  std::vector<std::string> NomesDasColunas(const std::string& aTabela);
  // A statement kept for the pass (by connection, transaction and text).
  fb::TComando& Comando(fb::TConexao& aConexao, fb::TTransacao* aTransacao, const std::string& aSql);
  fb::TTransacao& Escrita();

  TEstadoArmado& E;
  TAmbienteArmado A;
  // Log entries of the pass for deleted twins: twin key -> (table, code),
  // its entries (ID, record version), and its highest delete ID.
  std::map<std::string, std::pair<std::string, std::int64_t>> FDoRegistro;
  std::map<std::string, std::vector<std::pair<std::int64_t, std::int64_t>>> FEntradas;
  std::map<std::string, std::int64_t> FApagadas;
  // The writes of the rules, one short transaction per key; declared
  // before the statements, which go first.
  std::unique_ptr<fb::TTransacao> FEscrita;
  std::map<std::string, std::unique_ptr<fb::TComando>> FComandos;
};

}  // namespace corvane
