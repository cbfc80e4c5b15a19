#pragma once
// Local mode: the profile of the copy, arming and disarming, the armed cycle
// (upload, pendencies for the manager and his resolutions) and the
// discarding of a copy the computer no longer keeps.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/relogio.h"
#include "upload/observador_razao.h"
#include "upload/subida_local.h"

namespace corvane {

namespace fb {
class TTransacao;
}  // namespace fb
struct TLigacaoServidor;
struct TLigacaoCopia;
class TPorteiro;

// Whether the copy is armed, its mark in copia.ini, and the upload object
// that lives while it is. The upload holds statements on both connections,
// so whoever closes or renews either frees it first (LiberarSubida). All of
// it is the worker thread's alone.
struct TEstadoModoLocal {
  bool EmModoLocal = false;              // the copy is armed
  std::string IniModo;                   // [ModoLocal] ESTADO as last written
  std::unique_ptr<TSubidaLocal> Subida;  // created while armed
  bool SubidaPresa = false;              // the upload waits for a row locked on the server
  bool SubidaCortada = false;            // the last loop stopped at its time bound with work left
  bool PerfilAcertado = false;           // a table profile has been loaded
  bool IndicesDoDiario = false;          // the journal's indexes are in the open copy
  TMomento ProximosIndices{};            // next look for them
  std::unique_ptr<TObservadorRazao> Razao;  // the ledger of what the copy did alone
  // The upload queue as the last local cycle counted it.
  std::int32_t PorSubir = 0;
  std::int32_t Estacionadas = 0;
  std::string ErroLivre;  // the failure marking the copy free, said once
};

// What the steps need from the worker, built for each call. The connections
// are the worker's own, opened by the hooks below as a step needs them.
struct TAmbienteModoLocal {
  TRelogio& Relogio;
  TLigacaoServidor& Servidor;
  TLigacaoCopia& Copia;
  const std::string& NoId;
  const std::string& Computador;
  const std::string& PastaCopia;     // with trailing '/'
  const std::string& PastaPrograma;  // with trailing '/'
  const std::string& Papel;          // the role the server gave this computer
  std::string ArquivoCopia;          // COPIA.FDB
  std::string ArquivoIni;            // copia.ini
  TPorteiro* Porteiro;               // paused while the engine goes down; may be null
  std::atomic<bool>& Refazer;        // a disarmed copy asks for a new one
  bool& ServidorOk;                  // the armed cycle reached the server
  std::function<void(const std::string& aEstado, const std::string& aDetalhe)> Publicar;
  std::function<void()> GarantirMotor;
  std::function<void()> AbrirCopia;     // ArquivoCopia, unless it is open
  std::function<void()> AbrirServidor;  // unless it is open
  std::function<void()> FecharCopia;
  std::function<bool()> Parando;
  // The other steps the armed cycle runs.
  std::function<void()> ConferirLivro;
  std::function<void()> PrenderCaixa;
  std::function<void()> RelatarNaHora;  // the report, when its timer is due
  std::function<void(fb::TTransacao&)> InscreverNo;  // this computer in SYNC_NO, in that transaction
  std::function<void()> RetirarCopia;                // the copy out of SYNC_COPIA
  // Hands the keys of a discarded transaction to the armed download.
  std::function<void(const std::string& aUuid, const std::string& aCopia)> DescartarGemeas;
  std::function<void(const std::vector<std::string>& aParados)> GuardarContadoresParados;
  // A new profile: the download's retry list and failures were of the old.
  std::function<void()> EsquecerFilaDaDescida;
  // The copy is gone: the build's figures go, and the status says it for good.
  std::function<void()> EsquecerMontagem;
  std::function<void()> MarcarSemPapel;
  // The published moment nothing was left to upload (zero: something is).
  std::function<void(TMomento aLivreEm)> PublicarLivre;
};

class TModoLocal {
 public:
  // Loads the table profile of the role, or of the armed copy.
  void AcertarPerfil(const TAmbienteModoLocal& aAmbiente);
  // Opens the copy, follows the point of sale's request to arm or disarm it,
  // and keeps [ModoLocal] in copia.ini.
  void Conferir(const TAmbienteModoLocal& aAmbiente);
  // [ModoLocal] ESTADO/PROGRAMA/DESDE; a failure is logged and written again
  // by the next cycle.
  void Gravar(const TAmbienteModoLocal& aAmbiente, const std::string& aEstado, const std::string& aPrograma);
  // The armed cycle: a time-bound slice of the upload, the parked
  // transactions and the manager's decisions, the counts, the report.
  void Ciclo(const TAmbienteModoLocal& aAmbiente);
  // Parked transactions become pendencies for the manager on the server.
  void LevarEstacionadas(const TAmbienteModoLocal& aAmbiente);
  // The manager's decisions applied to the copy and marked on the server.
  void AplicarResolucoes(const TAmbienteModoLocal& aAmbiente);
  // The copy still holds sales made without the server, or is armed.
  bool TemVendaPorSubir(const TAmbienteModoLocal& aAmbiente);
  // A computer with no role any more: its copy goes, unless it holds sales.
  void DescartarCopia(const TAmbienteModoLocal& aAmbiente);
  // Whether the armed copy has nothing left to upload, published for the
  // window's new-version restart.
  void MarcarLivre(const TAmbienteModoLocal& aAmbiente);
  void LiberarSubida() { Estado.Subida.reset(); }
  // The copy's connection closed: the journal's indexes are looked for again.
  void CopiaFechada() {
    Estado.IndicesDoDiario = false;
    Estado.ProximosIndices = {};
  }
  bool EmModoLocal() const { return Estado.EmModoLocal; }

  // The loop reads whether the copy is armed and whether the upload was cut
  // short (and clears that before each cycle).
  TEstadoModoLocal Estado;

 private:
  static std::string TextoDoPapel(const TAmbienteModoLocal& aAmbiente);
  static bool PerfilDaCopiaRetaguarda(const TAmbienteModoLocal& aAmbiente);
};

}  // namespace corvane
