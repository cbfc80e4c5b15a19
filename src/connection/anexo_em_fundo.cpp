#include "connection/anexo_em_fundo.h"

#include <fmt/format.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "fb/erro.h"

namespace corvane {

namespace {

// One attach in progress, shared by its thread and the caller.
struct TAnexoEmCurso {
  std::mutex Trava;
  std::condition_variable Pronto;
  bool Terminou = false;                 // guarded by Trava
  bool Deixado = false;                  // guarded by Trava: the caller went away
  std::unique_ptr<fb::TConexao> Conexao; // guarded by Trava
  std::exception_ptr Erro;               // guarded by Trava
};

// Count of attaches left behind and still running, for the program's end.
struct TDeixados {
  std::mutex Trava;
  std::condition_variable Mudou;
  int Quantos = 0;
};

TDeixados& Deixados() {
  static TDeixados deixados;
  return deixados;
}

void Anexar(const std::shared_ptr<TAnexoEmCurso>& aEmCurso, const fb::TParametrosConexao& aParametros) {
  std::unique_ptr<fb::TConexao> conexao;
  {
    std::lock_guard<std::mutex> trava(aEmCurso->Trava);
    conexao = std::move(aEmCurso->Conexao);
  }
  std::exception_ptr erro;
  try {
    conexao->Conectar(aParametros);
  } catch (...) {
    erro = std::current_exception();
  }
  bool deixado = false;
  {
    std::lock_guard<std::mutex> trava(aEmCurso->Trava);
    deixado = aEmCurso->Deixado;
    if (!deixado) {
      aEmCurso->Conexao = std::move(conexao);
      aEmCurso->Erro = erro;
      aEmCurso->Terminou = true;
    }
  }
  if (!deixado) {
    aEmCurso->Pronto.notify_all();
    return;
  }
  // Nobody waits for it any more: the handler belongs to a caller that may
  // be gone.
  conexao->AoPerderConexao({});
  conexao.reset();
  TDeixados& d = Deixados();
  {
    std::lock_guard<std::mutex> trava(d.Trava);
    --d.Quantos;
  }
  d.Mudou.notify_all();
}

}  // namespace

std::unique_ptr<fb::TConexao> ConectarEmFundo(std::unique_ptr<fb::TConexao> aConexao,
                                              const fb::TParametrosConexao& aParametros,
                                              const TEsperaDoAnexo& aEspera) {
  auto emCurso = std::make_shared<TAnexoEmCurso>();
  emCurso->Conexao = std::move(aConexao);
  std::thread(Anexar, emCurso, aParametros).detach();

  const auto inicio = std::chrono::steady_clock::now();
  const auto prazo = inicio + aEspera.Limite;
  std::unique_lock<std::mutex> trava(emCurso->Trava);
  for (;;) {
    auto ate = std::chrono::steady_clock::now() + aEspera.Passo;
    if (aEspera.Limite.count() > 0 && prazo < ate) ate = prazo;
    if (emCurso->Pronto.wait_until(trava, ate, [&] { return emCurso->Terminou; })) break;
    const bool desistiu = aEspera.Desistir && aEspera.Desistir();
    const bool passou = aEspera.Limite.count() > 0 && std::chrono::steady_clock::now() >= prazo;
    if (!desistiu && !passou) continue;
    {
      // Counted before its thread can see it left behind.
      std::lock_guard<std::mutex> t(Deixados().Trava);
      ++Deixados().Quantos;
    }
    emCurso->Deixado = true;
    trava.unlock();
    if (desistiu) throw EAnexoDeixado("a conexao com o servidor foi deixada para tras");
    throw fb::EFirebird({fb::codigos::ConexaoPerdida},
                        fmt::format("o servidor nao respondeu em {} ms ao conectar", aEspera.Limite.count()));
  }
  if (emCurso->Erro) std::rethrow_exception(emCurso->Erro);
  return std::move(emCurso->Conexao);
}

int AnexosDeixados() {
  std::lock_guard<std::mutex> trava(Deixados().Trava);
  return Deixados().Quantos;
}

bool EsperarAnexosDeixados(std::chrono::milliseconds aLimite) {
  TDeixados& d = Deixados();
  std::unique_lock<std::mutex> trava(d.Trava);
  return d.Mudou.wait_for(trava, aLimite, [&] { return d.Quantos == 0; });
}

}  // namespace corvane
