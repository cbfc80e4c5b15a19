#pragma once
// The private Firebird engine that serves the copy: deployed from the kit
// carried inside the program into the engine folder ("Copia/Motor"),
// configured to listen on 127.0.0.1 and the given port only, started in a
// session of its own, stopped, and the kit's command-line tools run as child
// processes with captured output.
//
// One object per worker thread; every call comes from that thread, there is
// no lock. Preparar and Subir report ordinary failures as false with a text in
// aErro (lower case, no final period); Descer, Soltar and Atende never fail.
// Secrets (the SYSDBA password) reach the tools only through their standard
// input and are never logged.
#include <string>
#include <vector>

#include "engine/kit_motor.h"
#include "platform/processos.h"

namespace corvane {

class TMotorParticular {
 public:
  // Stores the folder (a trailing '/' added), the port and the factory
  // default SYSDBA password; starts nothing. The kit is the one linked in.
  TMotorParticular(const std::string& aPasta, int aPorta);
  // The same with another kit (tests: a kit whose digest does not match).
  TMotorParticular(const std::string& aPasta, int aPorta, TKitMotor aKit);
  // Stops the engine unless Soltar was called.
  virtual ~TMotorParticular();
  TMotorParticular(const TMotorParticular&) = delete;
  TMotorParticular& operator=(const TMotorParticular&) = delete;

  const std::string& SenhaSysdba() const { return FSenhaSysdba; }
  void SenhaSysdba(const std::string& aSenha) { FSenhaSysdba = aSenha; }
  const std::string& Pasta() const { return FPasta; }
  int Porta() const { return FPorta; }
  // Pid of the engine this object started or adopted; 0 when none.
  pid_t Processo() const { return FProcesso; }

  // Deploys the kit when the folder has no engine yet (digest checked),
  // writes the configuration and, while the engine is down, sets the SYSDBA
  // password in the engine's security database and checks it.
  bool Preparar(std::string& aErro);
  // Makes the engine answer on its port, starting it when needed.
  bool Subir(std::string& aErro);
  // Stops the engine (SIGTERM, up to 10 s, then SIGKILL), adopting a
  // running engine of this folder first when this object holds none.
  void Descer();
  // The engine is left running when the object is destroyed.
  void Soltar();
  // True when a TCP connection to 127.0.0.1:port succeeds within aTetoMs.
  bool Atende(int aTetoMs) const;

  // Path of a kit file in the engine folder.
  std::string Ferramenta(const std::string& aNome) const { return FPasta + aNome; }
  // Connection string of a database on this engine: "127.0.0.1/<port>:<file>".
  std::string Dsn(const std::string& aArquivo) const;

  // Runs a tool of the kit with the engine's environment and the engine
  // folder as working folder, waiting for its end. aArgs are passed as they
  // stand (no shell). aSaida, when not empty, receives the tool's standard
  // output; aTexto gets the rest of what it wrote (standard output when not
  // sent to aSaida, then standard error). aEntrada, when not empty, is its
  // standard input followed by a line end. aTetoSeg 0: no time limit.
  // Result: the exit code (128 + signal when a signal ended it), -1 when it
  // did not start (aTexto says why), -2 when the time limit killed it (aTexto
  // holds what was captured until then), -3 when aDesistir (asked about
  // every 100 ms) said to give up.
  int Rodar(const std::string& aExe, const std::vector<std::string>& aArgs,
            const std::string& aSaida, std::string& aTexto, unsigned aTetoSeg,
            const std::string& aEntrada, const std::function<bool()>& aDesistir = {});

  // Environment of every child: this process's environment without
  // FIREBIRD, FIREBIRD_LOCK, ISC_USER and ISC_PASSWORD, plus FIREBIRD = the
  // engine folder and FIREBIRD_LOCK = its "trava" folder (made by Preparar).
  plataforma::TAmbiente Ambiente() const;

  // Configuration lines this object keeps at the end of firebird.conf.
  static constexpr const char* kMarcador = "# --- motor da copia (Corvane) ---";

 private:
  bool AcertarConf(std::string& aErro);
  bool AcertarBancos(std::string& aErro);
  bool ConferirSysdba();
  void Adotar();
  bool Terminou();
  bool EsperarFim(int aTetoMs);
  std::string PastaSemBarra() const;

  std::string FPasta;        // always ends with '/'
  int FPorta = 0;
  std::string FIpc;
  pid_t FProcesso = 0;       // engine started or adopted; 0 = none
  bool FSolto = false;
  std::string FSenhaSysdba;
  TKitMotor FKit;
};

// Clears the read-only state (adds the owner's write permission) of every
// file under aPasta, at any depth.
void TirarSomenteLeitura(const std::string& aPasta);

}  // namespace corvane
