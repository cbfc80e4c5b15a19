#pragma once
// A TCorvane whose cycle is a script of the test, so the real loop (waits,
// failure classification, logging, publication, counting) can be driven
// without a database; and small helpers to read the operation log.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/arquivos.h"
#include "support/log_operacao.h"
#include "support/pasta_programa.h"
#include "sync/corvane.h"
#include "sync/falha.h"

namespace corvane::teste {

class TCorvaneTeste : public TCorvane {
 public:
  using TCorvane::TCorvane;
  ~TCorvaneTeste() override {
    Liberar = true;
    Parar();
    Esperar();
  }

  // Runs on the worker thread as cycle number n (from 1).
  std::function<void(TCorvaneTeste&, int)> Roteiro;
  // Cycles after this one hold (Segurando) until Liberar, so the test can
  // look at what the loop made of the earlier ones.
  std::atomic<int> Limite{1 << 30};
  std::atomic<int> Iniciados{0};
  std::atomic<bool> Segurando{false};
  std::atomic<bool> Liberar{false};
  std::atomic<int> Relatos{0};

  // The worker's fields, for the script (worker thread) or after the end.
  bool& ServidorOk() { return FLaco.ServidorOk; }
  std::atomic<bool>& ServidorCaiu() { return FServidor.Caiu; }
  bool ServidorFora() const { return FLaco.ServidorFora; }
  bool& EmModoLocal() { return FModoLocal.Estado.EmModoLocal; }
  bool PedeRefazer() const { return FPedidos.Refazer.load(); }
  std::int32_t Falhas() const { return FLaco.Falhas; }
  std::string& Parametros() { return FServidor.Parametros; }
  std::string& Papel() { return FLaco.Papel; }
  void Sondar() { SondarServidor(); }
  void PublicarTeste(const std::string& aEstado, const std::string& aDetalhe) {
    Publicar(aEstado, aDetalhe);
  }
  void MudarEstado(const std::function<void(TEstadoCopia&)>& aMudar) {
    std::lock_guard<std::mutex> trava(FTrava);
    aMudar(FEstado);
  }
  // Waits until cycle aQuantos + 1 holds, waking the loop meanwhile.
  bool RodarAte(int aQuantos, std::chrono::milliseconds aTeto = std::chrono::seconds(30)) {
    Limite = aQuantos;
    auto fim = std::chrono::steady_clock::now() + aTeto;
    while (!Segurando.load()) {
      if (std::chrono::steady_clock::now() > fim) return false;
      Agora();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

 protected:
  void Ciclo() override {
    int n = ++Iniciados;
    if (n > Limite.load()) {
      Segurando = true;
      while (!Liberar.load() && !Terminada())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      Segurando = false;
      return;
    }
    if (Roteiro) Roteiro(*this, n);
  }
  void Relatar() override { ++Relatos; }
};

// The real loop whose builds fail while Falhar holds (from the start); the
// wait before the next attempt can be cut short, on the worker's own thread.
class TCorvaneMontagemFalha : public TCorvane {
 public:
  using TCorvane::TCorvane;
  ~TCorvaneMontagemFalha() override {
    Parar();
    Esperar();
  }
  std::atomic<bool> Falhar{true};
  std::atomic<bool> Adiantar{false};
  std::atomic<bool> SemRelato{false};  // a server without the report's tables
  std::atomic<int> Montagens{0};       // attempts
  std::atomic<int> Falhas{0};
  // What the till's return asks for: a new copy, with nothing else wrong.
  void PedirCopiaNova() {
    FPedidos.Refazer = true;
    Agora();
  }

 protected:
  void Ciclo() override {
    if (Adiantar.exchange(false)) FMontagem.Estado.Proxima = {};
    TCorvane::Ciclo();
  }
  void MontarCopia() override {
    ++Montagens;
    if (!Falhar.load()) return TCorvane::MontarCopia();
    ++Falhas;
    throw EFalha("montagem de teste falhou");
  }
  void Relatar() override {
    if (!SemRelato.load()) TCorvane::Relatar();
  }
};

// Waits without waking until aCondicao holds; false after aTeto.
inline bool EsperarQue(const std::function<bool()>& aCondicao,
                       std::chrono::milliseconds aTeto = std::chrono::seconds(20)) {
  auto fim = std::chrono::steady_clock::now() + aTeto;
  while (!aCondicao()) {
    if (std::chrono::steady_clock::now() > fim) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Waits, waking the loop, until the status's detail begins with aComeco.
inline bool EsperarDetalhe(TCorvane& aCorvane, const std::string& aComeco, std::chrono::milliseconds aTeto) {
  return EsperarQue(
      [&] {
        aCorvane.Agora();
        return aCorvane.Estado().Detalhe.rfind(aComeco, 0) == 0;
      },
      aTeto);
}

// Lines of a text file (LF or CR LF ends); none when it cannot be read.
inline std::vector<std::string> LinhasDoArquivo(const std::string& aCaminho) {
  std::string texto = plataforma::LerArquivo(aCaminho).value_or(std::string());
  std::vector<std::string> linhas;
  std::size_t inicio = 0;
  while (inicio < texto.size()) {
    auto fim = texto.find('\n', inicio);
    if (fim == std::string::npos) fim = texto.size();
    std::string linha = texto.substr(inicio, fim - inicio);
    if (!linha.empty() && linha.back() == '\r') linha.pop_back();
    linhas.push_back(linha);
    inicio = fim + 1;
  }
  return linhas;
}

// Lines of today's log of a source.
inline std::vector<std::string> LinhasDoLog(const std::string& aOrigem = "Corvane") {
  return LinhasDoArquivo(ArquivoDoLog(aOrigem));
}

// Lines of today's Corvane log in another program folder (aPasta ends in
// '/'), such as that of a program run as a child process.
inline std::vector<std::string> LogDoPrograma(const std::string& aPasta) {
  return LinhasDoArquivo(aPasta + "logs/" + TextoData(corvane::Agora()) + "/Corvane.log");
}

// Lines that hold every piece given ("[ERRO ]", "| ciclo |", ...).
inline std::vector<std::string> Com(const std::vector<std::string>& aLinhas,
                                    const std::vector<std::string>& aPedacos) {
  std::vector<std::string> achadas;
  for (const auto& l : aLinhas) {
    bool todas = true;
    for (const auto& p : aPedacos) todas = todas && l.find(p) != std::string::npos;
    if (todas) achadas.push_back(l);
  }
  return achadas;
}

// A program folder of its own for one test: logs go there.
class TPastaPrograma {
 public:
  TPastaPrograma() : FCaminho(plataforma::CriarPastaTemporaria("corvane_sync_")) {
    DefinirPastaDoPrograma(FCaminho);
  }
  ~TPastaPrograma() {
    DefinirPastaDoPrograma({});
    plataforma::ApagarPasta(FCaminho);
  }
  TPastaPrograma(const TPastaPrograma&) = delete;
  TPastaPrograma& operator=(const TPastaPrograma&) = delete;
  const std::string& Caminho() const { return FCaminho; }
  std::string Copia() const { return FCaminho + "Copia"; }

 private:
  std::string FCaminho;
};

}  // namespace corvane::teste
