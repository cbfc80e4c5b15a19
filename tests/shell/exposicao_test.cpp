// What the running program shows to the rest of the computer: the private
// engine listens on the loopback address only, and no password shows in any
// process's command line or environment (the program and every process it
// starts: the engine, gbak, isql), in the logs, in copia.ini or in the
// queue files.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <set>
#include <sstream>

#include "connection/senha_motor.h"
#include "fb/conexao.h"
#include "loja/loja.h"
#include "platform/arquivos.h"
#include "platform/ini.h"
#include "platform/processos.h"
#include "platform/rede.h"
#include "support/ambiente_fb.h"
#include "support/porta_livre.h"
#include "sync/corvane_teste.h"

namespace corvane::teste {
namespace {

using namespace std::chrono_literals;

std::string Conteudo(const std::string& aArquivo) {
  std::ifstream f(aArquivo, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> Entradas(const std::string& aPasta) {
  std::vector<std::string> r;
  if (DIR* d = ::opendir(aPasta.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") r.push_back(n);
    }
    ::closedir(d);
  }
  return r;
}

// Parent of a process (field 4 of /proc/<pid>/stat, after the name in
// parentheses); -1 when it is gone.
pid_t Pai(pid_t aPid) {
  std::string stat = Conteudo("/proc/" + std::to_string(aPid) + "/stat");
  auto fecha = stat.rfind(')');
  if (fecha == std::string::npos) return -1;
  std::istringstream resto(stat.substr(fecha + 1));
  std::string estado;
  pid_t pai = -1;
  resto >> estado >> pai;
  return pai;
}

// The program and every process below it.
std::set<pid_t> Descendentes(pid_t aRaiz) {
  std::map<pid_t, pid_t> pais;
  for (const auto& n : Entradas("/proc"))
    if (n.find_first_not_of("0123456789") == std::string::npos) pais[std::stoi(n)] = Pai(std::stoi(n));
  std::set<pid_t> r{aRaiz};
  for (bool mais = true; mais;) {
    mais = false;
    for (const auto& [p, pai] : pais)
      if (r.count(pai) && r.insert(p).second) mais = true;
  }
  return r;
}

// What a process shows: command line and environment, NULs as blanks.
struct TVisto {
  std::string Executavel;
  std::string Texto;
};
TVisto OQueMostra(pid_t aPid) {
  const std::string base = "/proc/" + std::to_string(aPid);
  std::string t = Conteudo(base + "/cmdline") + "\n" + Conteudo(base + "/environ");
  for (char& c : t)
    if (c == '\0') c = ' ';
  return {plataforma::ExecutavelDoProcesso(aPid), t};
}

// Listening TCP sockets of a process: "address:port" as /proc/net/tcp{,6}
// gives them (hexadecimal), for the socket inodes the process holds.
std::vector<std::string> EscutasDoProcesso(pid_t aPid) {
  std::set<std::string> inodes;
  const std::string fds = "/proc/" + std::to_string(aPid) + "/fd/";
  for (const auto& n : Entradas(fds)) {
    char alvo[256];
    ssize_t k = ::readlink((fds + n).c_str(), alvo, sizeof alvo - 1);
    if (k <= 0) continue;
    std::string a(alvo, static_cast<std::size_t>(k));
    if (a.rfind("socket:[", 0) == 0) inodes.insert(a.substr(8, a.size() - 9));
  }
  std::vector<std::string> r;
  for (const char* tabela : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream linhas(Conteudo(tabela));
    std::string linha;
    std::getline(linhas, linha);  // header
    while (std::getline(linhas, linha)) {
      std::istringstream campos(linha);
      std::string sl, local, remoto, estado, filas, tempo, retrans, uid, timeout, inode;
      campos >> sl >> local >> remoto >> estado >> filas >> tempo >> retrans >> uid >> timeout >> inode;
      if (estado == "0A" && inodes.count(inode)) r.push_back(local);
    }
  }
  return r;
}

std::string PortaHexa(int aPorta) {
  char b[8];
  std::snprintf(b, sizeof b, "%04X", aPorta);
  return b;
}

TEST(Exposicao, MotorSoNoLoopbackESenhaEmLugarNenhum) {
  auto banco = ServidorDeTeste().CriarBanco("loja_exposicao");
  {
    fb::TConexao loja;
    loja.Conectar(banco.Parametros());
    loja::TOpcoesLoja opcoes;
    opcoes.Semente = 3;
    loja::CriarLoja(loja, opcoes);
    loja::RegistrarTerminal(loja, {.Nome = plataforma::NomeDoComputador(), .Papel = "C"});
  }
  const std::string raiz = plataforma::CriarPastaTemporaria("corvane_exposicao_");
  const std::string programa = raiz + "programa/";
  ASSERT_TRUE(plataforma::CriarPastas(programa));
  const auto parametros = banco.Parametros();
  const int porta = PortaLivre();
  // The older plain connection file: it holds the store password itself,
  // so it is the one file not searched.
  loja::EscreverBancoIni(programa, parametros, porta);
  std::vector<std::pair<std::string, std::string>> senhas = {
      {"senha da loja", parametros.Valor("Password")},
      {"senha de fabrica do motor", SenhaPadraoDoMotor()},
  };
  // Only a program built with a connection key derives one.
  if (!SenhaDerivadaDoMotor(programa).empty())
    senhas.push_back({"senha derivada do motor", SenhaDerivadaDoMotor(programa)});
  for (const auto& [nome, s] : senhas) ASSERT_GE(s.size(), 6u) << nome;

  plataforma::TOpcoesProcesso o;
  o.Executavel = CORVANE_EXE;
  o.Argumentos = {"--pasta", programa};
  o.Ambiente = plataforma::AmbienteAtual();
  o.Ambiente.erase("DISPLAY");
  o.Ambiente.erase("WAYLAND_DISPLAY");
  o.Ambiente.erase("NOTIFY_SOCKET");
  o.PastaDeTrabalho = "/";
  std::string erro;
  auto pid = plataforma::IniciarProcesso(o, erro);
  ASSERT_TRUE(pid) << erro;
  const std::string motor = programa + "Copia/Motor/firebird";
  struct TFim {
    pid_t Pid;
    std::string Motor, Raiz;
    ~TFim() {
      if (plataforma::ProcessoVivo(Pid)) plataforma::Sinalizar(Pid, SIGKILL);
      plataforma::ColherFilho(Pid);
      for (pid_t m : plataforma::ProcessosDoExecutavel(Motor)) plataforma::Sinalizar(m, SIGKILL);
      plataforma::ApagarPasta(Raiz);
    }
  } fim{*pid, motor, raiz};

  // Until the copy is built and current: every process of the program seen
  // on the way (gbak and isql live only for a moment) is looked at.
  std::map<pid_t, TVisto> vistos;
  const auto emDia = [&] {
    return !plataforma::ProcessosDoExecutavel(motor).empty() &&
           Conteudo(programa + "Copia/copia.ini").find("ESTADO=OK") != std::string::npos;
  };
  const auto limite = std::chrono::steady_clock::now() + 240s;
  bool pronto = false;
  while (!pronto && std::chrono::steady_clock::now() < limite) {
    for (pid_t p : Descendentes(*pid)) {
      TVisto v = OQueMostra(p);
      if (!v.Texto.empty()) vistos[p] = v;
    }
    for (pid_t p : plataforma::ProcessosDoExecutavel(motor)) vistos[p] = OQueMostra(p);
    pronto = emDia();
    if (!pronto) std::this_thread::sleep_for(20ms);
  }
  const auto linhas = LogDoPrograma(programa);
  ASSERT_TRUE(pronto) << (linhas.empty() ? std::string("(sem log)") : linhas.back());

  // The engine listens, and on 127.0.0.1 only.
  const auto motores = plataforma::ProcessosDoExecutavel(motor);
  ASSERT_EQ(motores.size(), 1u);
  const auto escutas = EscutasDoProcesso(motores[0]);
  ASSERT_FALSE(escutas.empty());
  bool naPorta = false;
  for (const auto& e : escutas) {
    EXPECT_EQ(e.substr(0, 9), "0100007F:") << "o motor escuta em " << e << " (/proc/net/tcp)";
    naPorta = naPorta || e == "0100007F:" + PortaHexa(porta);
  }
  EXPECT_TRUE(naPorta) << "porta " << porta;
  for (pid_t p : Descendentes(*pid)) vistos[p] = OQueMostra(p);
  EXPECT_GE(vistos.size(), 2u);  // the program and its engine at least

  std::set<std::string> executaveis;
  for (const auto& [p, v] : vistos) executaveis.insert(plataforma::NomeDoArquivo(v.Executavel));
  std::string lista;
  for (const auto& e : executaveis) lista += (lista.empty() ? "" : " ") + e;
  RecordProperty("processos_vistos", lista);
  std::printf("processos vistos: %s\n", lista.c_str());

  for (const auto& [nome, senha] : senhas) {
    for (const auto& [p, v] : vistos)
      EXPECT_EQ(v.Texto.find(senha), std::string::npos)
          << nome << " na linha de comando ou no ambiente de " << v.Executavel << " (pid " << p << ")";
  }

  // Files: the logs, copia.ini and the queue files, and the state the program
  // publishes for "--estado".
  std::vector<std::string> arquivos;
  std::function<void(const std::string&)> juntar = [&](const std::string& aPasta) {
    for (const auto& n : Entradas(aPasta)) {
      struct stat st{};
      if (::stat((aPasta + n).c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        juntar(aPasta + n + "/");
      } else {
        arquivos.push_back(aPasta + n);
      }
    }
  };
  juntar(programa + "logs/");
  for (const auto& n : Entradas(programa + "Copia/")) {
    const std::string c = programa + "Copia/" + n;
    if (n.size() > 4 && (n.substr(n.size() - 4) == ".ini" || n.substr(n.size() - 4) == ".txt"))
      arquivos.push_back(c);
  }
  for (const auto& n : Entradas(programa))
    if (n != "Banco.ini" && !plataforma::PastaExiste(programa + n)) arquivos.push_back(programa + n);
  ASSERT_TRUE(std::any_of(arquivos.begin(), arquivos.end(),
                          [](const std::string& a) { return a.find("copia.ini") != std::string::npos; }));
  ASSERT_TRUE(std::any_of(arquivos.begin(), arquivos.end(),
                          [](const std::string& a) { return a.find("Corvane.log") != std::string::npos; }));
  // The search itself finds what is there: Banco.ini holds the store password.
  EXPECT_NE(Conteudo(programa + "Banco.ini").find(senhas[0].second), std::string::npos);
  for (const auto& a : arquivos) {
    const std::string texto = Conteudo(a);
    for (const auto& [nome, senha] : senhas) EXPECT_EQ(texto.find(senha), std::string::npos) << nome << " em " << a;
  }

  // A stop with the copy open ends cleanly, not in a crash on the way out.
  ASSERT_TRUE(plataforma::Sinalizar(*pid, SIGTERM));
  std::optional<int> saida;
  EXPECT_TRUE(EsperarQue([&] { return (saida = plataforma::SaidaDoFilho(*pid)).has_value(); }, 90s));
  EXPECT_EQ(saida, std::optional<int>(0));
}

}  // namespace
}  // namespace corvane::teste
