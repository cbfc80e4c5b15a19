#pragma once
// The program around the worker thread, without any window: what the main
// form does at creation, every second and at its end. The Qt window and the
// headless run both drive one TPrograma; neither does database work.
//
// Every call comes from the main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sync/corvane.h"

namespace corvane {

// Local settings of "Banco.ini", section "COPIA".
struct TConfigLocal {
  std::int32_t Porta = 3059;
  std::int32_t ConciliarS = 600;
  std::string PastaMetricas;  // [COPIA] METRICAS: the textfile collector's folder; empty: none
};
TConfigLocal LerConfigLocal(const std::string& aPastaPrograma);

// The "%d.%d.%d.%d" version of this build.
std::string VersaoDoPrograma();
// "size-high.size-low|mtime-high.mtime-low" of a file; empty when unreadable.
// It only has to change when the file is replaced.
std::string CarimboDoArquivo(const std::string& aCaminho);
// The autostart entry of a program folder:
// $XDG_CONFIG_HOME (or ~/.config) + "/autostart/" + NomeDaPartida + ".desktop".
std::string ArquivoDaPartida(const std::string& aPastaPrograma);

// Makes the worker thread (copy folder, port, parameters, computer name,
// identity, version); the default makes a TCorvane.
using TFabricaThread = std::function<std::unique_ptr<TCorvane>(
    const std::string&, std::int32_t, const std::string&, const std::string&, const std::string&,
    const std::string&)>;

// The exit code that asks the service manager to start the program again
// (the unit restarts on it and does not count it as a failure).
inline constexpr int kSaidaReinicio = 75;

// What the owner must do after a tick.
enum class TAcaoTique { atNada, atMostrar, atFechar };

class TPrograma {
 public:
  // aSoltarMutex releases the instance mutex before a restart, so that the
  // new instance can take it.
  TPrograma(std::string aPastaPrograma, std::string aExecutavel,
            std::function<void()> aSoltarMutex, TFabricaThread aFabrica = {});
  ~TPrograma();  // Destruir
  TPrograma(const TPrograma&) = delete;
  TPrograma& operator=(const TPrograma&) = delete;

  // FormCreate: identity, log context, version, connection, settings, thread.
  void Criar();
  // One timer tick (every second). atMostrar: fill the window from
  // UltimoEstado(); atFechar: the program must end now (Sair() is set).
  TAcaoTique Tique();
  // FormDestroy: stop the thread and wait for it. Harmless twice.
  void Destruir();

  void Refazer();            // "Montar a cópia de novo"
  bool SairPedido() const { return FSair; }
  void MarcarSair() { FSair = true; }
  const TEstadoCopia& UltimoEstado() const { return FUltimo; }
  TCorvane* Thread() const { return FCorv.get(); }
  const std::string& Versao() const { return FVersao; }
  const std::string& PastaPrograma() const { return FPasta; }

  const std::string& CarimboInicial() const { return FArquivo; }

  // The arguments the program was started with, given again to the new
  // executable of a restart.
  void DefinirArgumentos(std::vector<std::string> aArgumentos) { FArgumentos = std::move(aArgumentos); }
  // Under a service manager a restart into a replaced executable is left to
  // the manager: the program only ends, and ReinicioPedido() tells the owner
  // to exit with kSaidaReinicio.
  void DefinirReinicioPeloServico(bool aSim) { FReinicioPeloServico = aSim; }
  bool ReinicioPedido() const { return FReinicioPedido; }

 private:
  // false: nothing to do; true: the program is restarting (FSair set).
  bool ConferirVersaoNova();
  void Reabrir();
  void RemoverPartida();

  std::string FPasta;
  std::string FExecutavel;
  std::vector<std::string> FArgumentos;
  bool FReinicioPeloServico = false;
  bool FReinicioPedido = false;
  std::function<void()> FSoltarMutex;
  TFabricaThread FFabrica;
  std::unique_ptr<TCorvane> FCorv;
  bool FSair = false;
  std::string FVersao;
  std::string FArquivo;
  std::int64_t FTique = 0;
  bool FTrocaAdiada = false;
  bool FParado = false;
  TEstadoCopia FUltimo;
};

}  // namespace corvane
