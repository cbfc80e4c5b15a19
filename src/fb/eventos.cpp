#include "fb/eventos.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "fb/conexao.h"
#include "fb/erro.h"
#include "fb/impl/nucleo.h"

namespace corvane::fb {

using namespace Firebird;

namespace impl {

namespace {

// Event parameter block of one name: version, length, name, count (4 bytes,
// little-endian). The server answers with the same layout and the count it
// has now.
std::vector<unsigned char> BlocoDoEvento(const std::string& aNome) {
  if (aNome.empty() || aNome.size() > 255) throw EFirebird("nome de evento invalido: '" + aNome + "'");
  std::vector<unsigned char> bloco;
  bloco.push_back(1);  // EPB_version1
  bloco.push_back(static_cast<unsigned char>(aNome.size()));
  bloco.insert(bloco.end(), aNome.begin(), aNome.end());
  bloco.insert(bloco.end(), 4, 0);
  return bloco;
}

std::uint32_t ContagemDoBloco(const unsigned char* aBloco, std::size_t aTamanho) {
  if (aTamanho < 6) return 0;
  const std::size_t nome = aBloco[1];
  if (aTamanho < 2 + nome + 4) return 0;
  const unsigned char* c = aBloco + 2 + nome;
  return static_cast<std::uint32_t>(c[0]) | static_cast<std::uint32_t>(c[1]) << 8 |
         static_cast<std::uint32_t>(c[2]) << 16 | static_cast<std::uint32_t>(c[3]) << 24;
}

}  // namespace

class TAvisoDeEvento;

struct TEsperaDeEvento {
  TOuvinteDeEvento Ouvinte;
  TConexao Conexao;
  TAvisoDeEvento* Aviso = nullptr;  // our reference, given back at the end

  std::mutex Trava;
  // Guarded by Trava:
  std::vector<unsigned char> Bloco;  // the counts as last seen
  TRef<IEvents> Fila;                // the wait queued now
  std::atomic<bool> Perdida{false};
  std::atomic<std::uint64_t> Chegadas{0};

  void Entregar(unsigned aTamanho, const unsigned char* aBloco);
  // Under Trava; gives back the wait it replaces, to be released outside.
  TRef<IEvents> Enfileirar();
};

// The client library's handle on our delivery; reference-counted, since the
// library may hold it past the owner's end.
class TAvisoDeEvento : public IEventCallbackImpl<TAvisoDeEvento, CheckStatusWrapper> {
 public:
  explicit TAvisoDeEvento(TEsperaDeEvento* aEspera) : FEspera(aEspera) {}
  void addRef() override { ++FRefs; }
  int release() override {
    const int resta = --FRefs;
    if (resta == 0) delete this;
    return resta;
  }
  void eventCallbackFunction(unsigned aTamanho, const unsigned char* aBloco) override {
    // The library calls with nothing when a wait ends without a delivery
    // (cancelled, or released after one), possibly from inside our own
    // re-queue: nothing to do, and no lock to take.
    if (aTamanho == 0 || !aBloco) return;
    std::lock_guard<std::mutex> trava(FPorta);
    if (FEspera) FEspera->Entregar(aTamanho, aBloco);
  }
  // The owner is going: waits for a delivery in progress; later calls from
  // the library find nothing.
  void Soltar() {
    std::lock_guard<std::mutex> trava(FPorta);
    FEspera = nullptr;
  }

 private:
  std::atomic<int> FRefs{1};
  std::mutex FPorta;  // held through a delivery
  TEsperaDeEvento* FEspera;  // guarded by FPorta
};

TRef<IEvents> TEsperaDeEvento::Enfileirar() {
  TStatus st;
  IEvents* fila = Acesso::De(Conexao)->AnexoAtivo()->queEvents(st.Ptr(), Aviso, static_cast<unsigned>(Bloco.size()),
                                                               Bloco.data());
  if (st.Falhou()) throw ErroDoStatus(st.Ptr());
  TRef<IEvents> anterior = std::move(Fila);
  Fila.Reter(fila);
  return anterior;
}

void TEsperaDeEvento::Entregar(unsigned aTamanho, const unsigned char* aBloco) {
  TRef<IEvents> entregue;
  bool chegou = false;
  {
    std::lock_guard<std::mutex> trava(Trava);
    const std::uint32_t antes = ContagemDoBloco(Bloco.data(), Bloco.size());
    const std::uint32_t agora = ContagemDoBloco(aBloco, aTamanho);
    chegou = agora != antes;
    if (chegou) Chegadas += agora - antes;
    if (aTamanho == Bloco.size()) Bloco.assign(aBloco, aBloco + aTamanho);
    try {
      entregue = Enfileirar();
    } catch (...) {
      // No wait is queued any more: nothing will come on this attachment.
      Perdida = true;
    }
  }
  entregue.Soltar();
  if (chegou && Ouvinte.AoChegar) Ouvinte.AoChegar();
}

}  // namespace impl

TEventos::TEventos(const TParametrosConexao& aParametros, TOuvinteDeEvento aOuvinte)
    : F(std::make_unique<impl::TEsperaDeEvento>()) {
  F->Ouvinte = std::move(aOuvinte);
  F->Bloco = impl::BlocoDoEvento(F->Ouvinte.Nome);
  F->Conexao.LimiteDeChamada(F->Ouvinte.Limite);
  F->Conexao.AoPerderConexao([espera = F.get()] { espera->Perdida = true; });
  F->Conexao.Conectar(aParametros);
  F->Aviso = new impl::TAvisoDeEvento(F.get());
  try {
    std::lock_guard<std::mutex> trava(F->Trava);
    impl::TChamada chamada(impl::Acesso::De(F->Conexao));
    F->Enfileirar();
  } catch (...) {
    F->Aviso->Soltar();
    F->Aviso->release();
    throw;
  }
}

TEventos::~TEventos() {
  F->Aviso->Soltar();
  {
    std::lock_guard<std::mutex> trava(F->Trava);
    if (F->Fila && !F->Perdida.load()) {
      impl::TChamada chamada(impl::Acesso::De(F->Conexao));
      impl::TStatus st;
      F->Fila->cancel(st.Ptr());
      if (!st.Falhou()) F->Fila.Esquecer();
    }
    F->Fila.Soltar();
  }
  F->Conexao.Desconectar();
  F->Aviso->release();
}

void TEventos::Conferir() {
  impl::TConexaoImpl* conexao = impl::Acesso::De(F->Conexao);
  IAttachment* anexo = conexao->AnexoAtivo();
  impl::TChamada chamada(conexao);
  impl::TStatus st;
  anexo->ping(st.Ptr());
  conexao->Verificar(st);
}

bool TEventos::Perdida() const { return F->Perdida.load(); }

std::uint64_t TEventos::Chegadas() const { return F->Chegadas.load(); }

}  // namespace corvane::fb
