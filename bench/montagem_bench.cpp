// Building the copy of the demo store, side by side with what a user would
// do instead: a whole-database gbak backup of the same store (through the
// server's service manager) restored into the same private engine.
// The build runs twice, with the server read ahead of the copy's writes and
// short blobs sent as text (as the program builds) and with rows read and
// written in turn and every blob made by the client (the older way, for
// comparison); prints every time, the ratios (build / gbak), the
// rows per second and the peak memory of each. A third build loads the copy
// with forced writes on all along, against the program's load without them
// and the switch at the end.
//
// Usage: montagem_bench [store scale: pequena|grande, default grande]
//                       [role: C|Q, default C]
// bench-libs: corvane_sync corvane_loja corvane_servidor_firebird corvane_platform
#include <fmt/format.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "comum/medidas.h"
#include "connection/senha_motor.h"
#include "engine/motor_particular.h"
#include "fb/comando.h"
#include "fb/conexao.h"
#include "loja/loja.h"
#include "platform/arquivos.h"
#include "platform/rede.h"
#include "servidor_firebird/servidor_firebird.h"
#include "support/pasta_programa.h"
#include "sync/corvane.h"

namespace {

using namespace corvane;
using bancada::Relogio;
using bancada::Segundos;
using bancada::PicoMiB;
using bancada::ZerarPico;

// Peak resident memory of the whole process (getrusage), in MiB.
double PicoDoProcessoMiB() {
  rusage uso{};
  getrusage(RUSAGE_SELF, &uso);
  return static_cast<double>(uso.ru_maxrss) / 1024.0;
}

int PortaLivre() {
  for (int porta = 33100; porta < 33900; ++porta)
    if (plataforma::SondarPorta("127.0.0.1", porta, std::chrono::milliseconds(200)) ==
        plataforma::TRespostaPorta::rpRecusou)
      return porta;
  throw std::runtime_error("nenhuma porta livre para o motor");
}

class TCorvaneBench : public TCorvane {
 public:
  TCorvaneBench(const std::string& aPastaCopia, int aPorta, const std::string& aParametros,
                const std::string& aPapel)
      : TCorvane(aPastaCopia, aPorta, aParametros, "BANCADA01",
                 "{00000000-0000-0000-0000-000000000001}", "0.0.0.1") {
    FLaco.Papel = aPapel;
    FCopia.Motor = std::make_unique<TMotorParticular>(FIdentidade.PastaCopia + "Motor", aPorta);
    GarantirMotor();
    AcertarPerfil();
    AbrirServidor();
  }
  ~TCorvaneBench() override { FecharTudo(); }
  void Montar() { MontarCopia(); }
  void Adiantada(bool aSim) { FMontagem.Estado.Adiantada = aSim; }
  void CargaComEscritaForcada(bool aSim) { FMontagem.Estado.CargaSemEscritaForcada = !aSim; }
  std::int64_t Linhas() const { return FMontagem.Estado.Linhas; }
  std::int32_t Tabelas() const { return FMontagem.Estado.Tabelas; }
  int Gbak(const std::vector<std::string>& aArgs, const std::string& aSaida, const std::string& aSenha,
           std::string& aTexto) {
    return FCopia.Motor->Rodar(FCopia.Motor->Ferramenta("gbak"), aArgs, aSaida, aTexto, 0, aSenha);
  }
  std::string Dsn(const std::string& aArquivo) const { return FCopia.Motor->Dsn(aArquivo); }
};

}  // namespace

int main(int argc, char** argv) {
  std::string escala = argc > 1 ? argv[1] : "grande";
  std::string papel = argc > 2 ? argv[2] : "C";
  try {
    std::string pasta = plataforma::CriarPastaTemporaria("corvane_montagem_bench_");
    DefinirPastaDoPrograma(pasta);
    const std::string copia = pasta + "Copia/";
    plataforma::CriarPastas(copia);

    ferramentas::TServidorFirebird servidor;
    servidor.Iniciar();
    auto banco = servidor.CriarBanco("loja");
    loja::TResumoLoja resumo;
    {
      fb::TConexao c;
      c.Conectar(banco.Parametros());
      loja::TOpcoesLoja opcoes;
      opcoes.Escala = loja::EscalaPorNome(escala);
      resumo = loja::CriarLoja(c, opcoes);
    }
    fmt::print("loja {}: {} linhas (criada em {:.1f} s)\n", escala, resumo.Linhas,
               resumo.SegundosEsquema + resumo.SegundosCarga + resumo.SegundosGatilhos);

    const int porta = PortaLivre();
    auto dono = std::make_unique<TCorvaneBench>(copia, porta, banco.Parametros().ComoTexto(), papel);
    TCorvaneBench& corvane = *dono;

    struct TMedida {
      double Segundos = 0, Pico = 0;
    };
    // One build; the status line says which step runs, and watching it
    // gives each step's time.
    auto medir = [&](bool aAdiantada, bool aCargaForcada = false) {
      corvane.Adiantada(aAdiantada);
      corvane.CargaComEscritaForcada(aCargaForcada);
      fb::BlobsCurtosComoTexto(aAdiantada);
      std::atomic<bool> fim{false};
      std::vector<std::pair<std::string, double>> passos;
      ZerarPico();
      auto t0 = Relogio::now();
      std::thread vigia([&] {
        std::string atual;
        auto desde = Relogio::now();
        while (true) {
          if (fim.load()) {
            if (!atual.empty()) passos.emplace_back(atual, Segundos(desde, Relogio::now()));
            break;
          }
          std::string d = corvane.Estado().Detalhe;
          if (d != atual) {
            auto agora = Relogio::now();
            if (!atual.empty()) passos.emplace_back(atual, Segundos(desde, agora));
            atual = d;
            desde = agora;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      });
      try {
        corvane.Montar();
      } catch (...) {
        fim = true;
        vigia.join();
        throw;
      }
      auto t1 = Relogio::now();
      fim = true;
      vigia.join();
      std::sort(passos.begin(), passos.end(), [](auto& a, auto& b) { return a.second > b.second; });
      const char* nome = aCargaForcada ? "depois, com a carga toda em escrita forcada"
                         : aAdiantada  ? "depois: servidor lido adiante, blobs curtos como texto"
                                       : "antes: leitura e escrita alternadas, cada blob criado";
      fmt::print("{}\n", nome);
      for (std::size_t i = 0; i < passos.size() && i < 8; ++i)
        fmt::print("  {:7.2f} s  {}\n", passos[i].second, passos[i].first);
      TMedida m;
      m.Pico = PicoMiB();
      m.Segundos = Segundos(t0, t1);
      fmt::print("  montagem ({}): {} tabelas, {} linhas em {:.2f} s, {:.0f} linhas/s, pico {:.1f} MiB\n", papel,
                 corvane.Tabelas(), corvane.Linhas(), m.Segundos,
                 static_cast<double>(corvane.Linhas()) / m.Segundos, m.Pico);
      return m;
    };
    // The new way first, on a server whose cache has not seen the data yet:
    // the older way then runs with the warmer cache.
    const TMedida depois = medir(true);
    const TMedida antes = medir(false);
    // The copy goes into service with forced writes on either way; loaded
    // with them on all along is what a restore of a server that has them
    // would do.
    const TMedida forcada = medir(true, true);

    // The whole database through gbak, into the same engine.
    const std::string arquivo = copia + "inteiro.fbk";
    const std::string restaurado = copia + "INTEIRO.FDB";
    std::string texto;
    auto t2 = Relogio::now();
    int codigo = corvane.Gbak({"-b", "-se", fmt::format("127.0.0.1/{}:service_mgr", servidor.Porta()),
                               banco.Caminho(), "stdout", "-user", "SYSDBA", "-fetch_password", "stdin"},
                              arquivo, servidor.Senha(), texto);
    if (codigo != 0) throw std::runtime_error("gbak -b: " + texto);
    auto t3 = Relogio::now();
    texto.clear();
    codigo = corvane.Gbak({"-c", arquivo, corvane.Dsn(restaurado), "-user", "SYSDBA", "-fetch_password",
                           "stdin"},
                          "", SenhaDoMotor(pasta), texto);
    if (codigo != 0) throw std::runtime_error("gbak -c: " + texto);
    auto t4 = Relogio::now();
    double gbak = Segundos(t2, t4);
    fmt::print("gbak: copia {:.2f} s + restauracao {:.2f} s = {:.2f} s ({} bytes de copia)\n",
               Segundos(t2, t3), Segundos(t3, t4), gbak,
               plataforma::TamanhoDoArquivo(arquivo).value_or(0));
    fmt::print("razao montagem/gbak ({}): antes {:.2f}, depois {:.2f} (meta {}); depois/antes {:.2f}\n", papel,
               antes.Segundos / gbak, depois.Segundos / gbak, papel == "C" ? "<= 0.25" : "<= 0.35",
               depois.Segundos / antes.Segundos);
    fmt::print("escrita forcada na montagem: carga sem ela e ligada no fim {:.2f} s, carga toda com ela {:.2f} s "
               "(razao {:.2f})\n",
               depois.Segundos, forcada.Segundos, forcada.Segundos / depois.Segundos);
    fmt::print("pico da montagem: antes {:.1f} MiB, depois {:.1f} MiB; pico do processo {:.1f} MiB\n", antes.Pico,
               depois.Pico, PicoDoProcessoMiB());

    plataforma::ApagarArquivo(arquivo);
    dono.reset();  // stops the private engine
    plataforma::ApagarPasta(pasta);
    return 0;
  } catch (const std::exception& e) {
    fmt::print(stderr, "montagem_bench: {}\n", e.what());
    return 1;
  }
}
