/*
 * Turns records into checksummed text lines in monthly files and reads them back as one state per
 * transaction. LinhaDoRazao and LerLinhaDoRazao mirror each other and both rest on the escaping,
 * so a change to one side needs the same change on the other. AnotarNoRazao formats, appends and
 * syncs; LerRazao parses and collects damage; ResumirRazao folds records, in the order given, into
 * situations; PodarRazao uses both to choose the files that may go. Nothing is kept in memory
 * between calls. Damaged lines are reported in the result, while a failed append raises.
 */
#include "upload/razao.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>

#include "platform/arquivos.h"

namespace corvane {

namespace {

// Bytes from 0x80 up are not special, so accented UTF-8 text stays readable in the file. The
// parameter is unsigned because of c < 0x20: as negative signed values those bytes would count as
// control characters.
bool Especial(unsigned char c) {
  return c == '%' || c == ' ' || c == '=' || c == ',' || c == ':' || c == '>' || c == '#' || c < 0x20 ||
         c == 0x7f;
}

int Hexa(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Bytes enter unsigned and the product wraps at 32 bits, as unsigned arithmetic does. Any change
// here makes the lines already on disk read as damaged.
std::uint32_t Soma(std::string_view aTexto) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : aTexto) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

// The parts are views into aTexto, which must outlive them. Empty parts are kept: "a,,b" gives
// three, and an empty text gives one empty part, so the list readers test for an empty value
// first.
std::vector<std::string_view> Partir(std::string_view aTexto, char aSeparador) {
  std::vector<std::string_view> r;
  std::size_t inicio = 0;
  for (;;) {
    const std::size_t p = aTexto.find(aSeparador, inicio);
    r.push_back(aTexto.substr(inicio, p == std::string_view::npos ? std::string_view::npos : p - inicio));
    if (p == std::string_view::npos) return r;
    inicio = p + 1;
  }
}

// Digits with an optional '-' only: the blanks and '+' that stoll would accept are refused. Twenty
// characters is the longest 64-bit value, a sign and 19 digits; twenty digits without a sign pass
// the length test, overflow in stoll and give nullopt.
std::optional<std::int64_t> Inteiro(std::string_view aTexto) {
  if (aTexto.empty() || aTexto.size() > 20) return std::nullopt;
  std::size_t i = aTexto[0] == '-' ? 1 : 0;
  if (i == aTexto.size()) return std::nullopt;
  for (std::size_t j = i; j < aTexto.size(); ++j)
    if (aTexto[j] < '0' || aTexto[j] > '9') return std::nullopt;
  try {
    return std::stoll(std::string(aTexto));
  } catch (...) {
    return std::nullopt;
  }
}

// Reads errno, so it has to follow the failing call before anything else can change it.
[[noreturn]] void Falhar(const std::string& aArquivo, const std::string& aOque) {
  throw std::runtime_error(fmt::format("razao {}: {}: {}", aArquivo, aOque, std::strerror(errno)));
}

// A descriptor closed on the way out.
struct TDescritor {
  int Fd = -1;
  ~TDescritor() {
    if (Fd >= 0) ::close(Fd);
  }
};

void EscreverTudo(int aFd, std::string_view aBytes, const std::string& aArquivo) {
  while (!aBytes.empty()) {
    // write may take only part of the bytes, so the rest is offered again until none is left; an
    // interruption by a signal is simply retried.
    const ssize_t n = ::write(aFd, aBytes.data(), aBytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      Falhar(aArquivo, "gravar");
    }
    aBytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// An empty file answers false, so a new month does not begin with a blank line. pread needs read
// access, which is why the month file is opened O_RDWR although it is only appended to.
bool TerminaSemQuebra(int aFd) {
  struct stat s {};
  if (::fstat(aFd, &s) != 0 || s.st_size == 0) return false;
  char c = 0;
  return ::pread(aFd, &c, 1, s.st_size - 1) == 1 && c != '\n';
}

// Syncing a file does not promise that its name in the folder survives a power cut; that takes an
// fsync of the folder itself.
void SincronizarPasta(const std::string& aPasta) {
  TDescritor d{::open(aPasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (d.Fd < 0 || ::fsync(d.Fd) != 0) Falhar(aPasta, "gravar a pasta no disco");
}

bool NomeDeMes(const std::string& aNome) {
  // "AAAA-MM.txt"
  if (aNome.size() != 11 || aNome.substr(7) != ".txt" || aNome[4] != '-') return false;
  for (int i : {0, 1, 2, 3, 5, 6})
    if (aNome[i] < '0' || aNome[i] > '9') return false;
  return true;
}

// Files with other names, such as razao.ini, are passed over. The error_code form of the iterator
// makes a missing folder an empty list instead of an exception.
std::vector<std::string> ArquivosDeMes(const std::string& aPasta) {
  std::vector<std::string> r;
  std::error_code e;
  for (const auto& a : std::filesystem::directory_iterator(aPasta, e)) {
    const std::string nome = a.path().filename().string();
    if (NomeDeMes(nome)) r.push_back(nome);
  }
  // Year and month have fixed widths, so the order of the names is the order of time; LerRazao and
  // PodarRazao both depend on it.
  std::sort(r.begin(), r.end());
  return r;
}

}  // namespace

std::string TRegistroRazao::Campo(std::string_view aNome) const {
  for (const auto& [nome, valor] : Campos)
    if (nome == aNome) return valor;
  return {};
}

std::string EscaparRazao(std::string_view aTexto) {
  std::string r;
  r.reserve(aTexto.size());
  for (unsigned char c : aTexto) {
    if (Especial(c))
      r += fmt::format("%{:02X}", c);
    else
      r += static_cast<char>(c);
  }
  return r;
}

// Strict inverse of EscaparRazao: "a%20b" gives 2 * 16 + 0 = 32, a blank, between the letters. A
// cut escape such as "%2" is refused, and so is a special byte standing unescaped, since the
// writer never leaves one.
std::optional<std::string> DesescaparRazao(std::string_view aTexto) {
  std::string r;
  r.reserve(aTexto.size());
  for (std::size_t i = 0; i < aTexto.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(aTexto[i]);
    if (c == '%') {
      if (i + 2 >= aTexto.size()) return std::nullopt;
      const int a = Hexa(aTexto[i + 1]), b = Hexa(aTexto[i + 2]);
      if (a < 0 || b < 0) return std::nullopt;
      r += static_cast<char>(a * 16 + b);
      i += 2;
    } else if (Especial(c)) {
      return std::nullopt;
    } else {
      r += static_cast<char>(c);
    }
  }
  return r;
}

// Each part is escaped before joining, so a ':' or ',' left in the result is a separator: the key
// "1:2" of PRODUTO becomes PRODUTO:1%3A2.
std::string ItensDoRazao(const std::vector<TItemRazao>& aItens) {
  std::string r;
  for (const auto& i : aItens) {
    if (!r.empty()) r += ',';
    r += EscaparRazao(i.Tabela) + ":" + EscaparRazao(i.Chave);
  }
  return r;
}

std::optional<std::vector<TItemRazao>> LerItensDoRazao(std::string_view aValor) {
  std::vector<TItemRazao> r;
  if (aValor.empty()) return r;
  for (auto parte : Partir(aValor, ',')) {
    auto pedacos = Partir(parte, ':');
    if (pedacos.size() != 2) return std::nullopt;
    auto tabela = DesescaparRazao(pedacos[0]);
    auto chave = DesescaparRazao(pedacos[1]);
    // An empty key is accepted, an empty table is not. One bad item refuses the whole list.
    if (!tabela || !chave || tabela->empty()) return std::nullopt;
    r.push_back({*tabela, *chave});
  }
  return r;
}

std::string MapaDoRazao(const std::vector<TCodigoMapeado>& aMapa) {
  std::string r;
  for (const auto& m : aMapa) {
    if (!r.empty()) r += ',';
    r += fmt::format("{}:{}>{}", EscaparRazao(m.Tabela), m.Local, m.Servidor);
  }
  return r;
}

// An empty value is a known map with no codes, unlike nullopt. kMapaDesconhecido has no ':' and so
// fails here; callers compare with it first.
std::optional<std::vector<TCodigoMapeado>> LerMapaDoRazao(std::string_view aValor) {
  std::vector<TCodigoMapeado> r;
  if (aValor.empty()) return r;
  for (auto parte : Partir(aValor, ',')) {
    auto pedacos = Partir(parte, ':');
    if (pedacos.size() != 2) return std::nullopt;
    auto codigos = Partir(pedacos[1], '>');
    if (codigos.size() != 2) return std::nullopt;
    auto tabela = DesescaparRazao(pedacos[0]);
    auto local = Inteiro(codigos[0]);
    auto servidor = Inteiro(codigos[1]);
    if (!tabela || tabela->empty() || !local || !servidor) return std::nullopt;
    r.push_back({*tabela, *local, *servidor});
  }
  return r;
}

std::string MomentoDoRazao(TMomento aMomento) {
  std::string t = TextoDataHoraMs(aMomento);
  // The blank between date and time would split the line into one field too many, so 'T' takes its
  // place.
  if (t.size() > 10) t[10] = 'T';
  return t;
}

std::optional<TMomento> LerMomentoDoRazao(std::string_view aTexto) {
  // AAAA-MM-DDTHH:NN:SS.ZZZ
  if (aTexto.size() != 23 || aTexto[4] != '-' || aTexto[7] != '-' || aTexto[10] != 'T' || aTexto[13] != ':' ||
      aTexto[16] != ':' || aTexto[19] != '.')
    return std::nullopt;
  auto n = [&](std::size_t p, std::size_t t) { return Inteiro(aTexto.substr(p, t)); };
  auto ano = n(0, 4), mes = n(5, 2), dia = n(8, 2), hora = n(11, 2), min = n(14, 2), seg = n(17, 2),
       ms = n(20, 3);
  // The lower bounds matter: Inteiro accepts "-5" in a two-character field, and only these tests
  // turn it away. Second 60 is let through.
  if (!ano || !mes || !dia || !hora || !min || !seg || !ms || *ano < 0 || *mes < 1 || *mes > 12 || *dia < 1 ||
      *dia > 31 || *hora < 0 || *hora > 23 || *min < 0 || *min > 59 || *seg < 0 || *seg > 60 || *ms < 0)
    return std::nullopt;
  TDataHoraLocal d;
  d.Ano = static_cast<int>(*ano);
  d.Mes = static_cast<int>(*mes);
  d.Dia = static_cast<int>(*dia);
  d.Hora = static_cast<int>(*hora);
  d.Minuto = static_cast<int>(*min);
  d.Segundo = static_cast<int>(*seg);
  d.Milissegundo = static_cast<int>(*ms);
  return MomentoLocal(d);
}

std::string LinhaDoRazao(const TRegistroRazao& aRegistro) {
  std::string l = MomentoDoRazao(aRegistro.Em) + " " + EscaparRazao(aRegistro.Evento) + " " +
                  EscaparRazao(aRegistro.Uuid);
  for (const auto& [nome, valor] : aRegistro.Campos) {
    // Lists are made of escaped parts already.
    const bool lista = nome == "itens" || nome == "mapa";
    // Escaping a list again would turn its ',' into "%2C" and its '%' into "%25", and the reader
    // would no longer find the items.
    l += " " + EscaparRazao(nome) + "=" + (lista ? valor : EscaparRazao(valor));
  }
  return l + fmt::format(" #{:08x}", Soma(l));
}

// The tail must be exactly ten characters, " #" and eight digits. The sum is compared before the
// fields are parsed, so an altered line is dropped whole instead of yielding some believable
// fields.
std::optional<TRegistroRazao> LerLinhaDoRazao(std::string_view aLinha) {
  const std::size_t cerca = aLinha.rfind(" #");
  if (cerca == std::string_view::npos || aLinha.size() - cerca != 10) return std::nullopt;
  const std::string_view corpo = aLinha.substr(0, cerca);
  std::uint32_t soma = 0;
  for (char c : aLinha.substr(cerca + 2)) {
    const int h = Hexa(c);
    if (h < 0) return std::nullopt;
    soma = soma * 16 + static_cast<std::uint32_t>(h);
  }
  if (soma != Soma(corpo)) return std::nullopt;
  auto partes = Partir(corpo, ' ');
  if (partes.size() < 3) return std::nullopt;
  TRegistroRazao r;
  auto em = LerMomentoDoRazao(partes[0]);
  auto evento = DesescaparRazao(partes[1]);
  auto uuid = DesescaparRazao(partes[2]);
  if (!em || !evento || !uuid || evento->empty() || uuid->empty()) return std::nullopt;
  r.Em = *em;
  r.Evento = *evento;
  r.Uuid = *uuid;
  // Fields with unknown names are kept, so newer records stay readable. Two blanks in a row make
  // an empty part without '=', which refuses the line.
  for (std::size_t i = 3; i < partes.size(); ++i) {
    const std::size_t igual = partes[i].find('=');
    if (igual == std::string_view::npos || igual == 0) return std::nullopt;
    auto nome = DesescaparRazao(partes[i].substr(0, igual));
    if (!nome) return std::nullopt;
    const std::string_view bruto = partes[i].substr(igual + 1);
    if (*nome == "itens") {
      // The list is parsed only to prove its shape; the text is stored still escaped, as
      // LinhaDoRazao expects it.
      if (!LerItensDoRazao(bruto)) return std::nullopt;
      r.Campos.emplace_back(*nome, std::string(bruto));
    } else if (*nome == "mapa") {
      if (bruto != kMapaDesconhecido && !LerMapaDoRazao(bruto)) return std::nullopt;
      r.Campos.emplace_back(*nome, std::string(bruto));
    } else {
      auto valor = DesescaparRazao(bruto);
      if (!valor) return std::nullopt;
      r.Campos.emplace_back(*nome, *valor);
    }
  }
  return r;
}

std::string PastaDoRazao(const std::string& aPastaPrograma) {
  return plataforma::Juntar(aPastaPrograma, kPastaRazao) + "/";
}

std::string ArquivoDoMes(TMomento aMomento) {
  const TDataHoraLocal d = DataHoraLocal(aMomento);
  return fmt::format("{:04}-{:02}.txt", d.Ano, d.Mes);
}

void AnotarNoRazao(const std::string& aPastaPrograma, const std::vector<TRegistroRazao>& aRegistros) {
  if (aRegistros.empty()) return;
  const std::string pasta = PastaDoRazao(aPastaPrograma);
  bool pastaNova = false;
  if (!plataforma::PastaExiste(pasta)) {
    if (!plataforma::CriarPastas(pasta)) Falhar(pasta, "criar a pasta");
    pastaNova = true;
  }
  std::map<std::string, std::string> porArquivo;
  // Grouping by month means one open and one fsync per file, with the given order kept inside
  // each. If a later month fails, the earlier ones are already on disk.
  for (const auto& r : aRegistros) porArquivo[ArquivoDoMes(r.Em)] += LinhaDoRazao(r) + "\n";
  for (const auto& [nome, linhas] : porArquivo) {
    const std::string caminho = pasta + nome;
    // Asked before the open, because O_CREAT would make the answer always yes.
    const bool novo = !plataforma::ArquivoExiste(caminho);
    TDescritor d{::open(caminho.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644)};
    if (d.Fd < 0) Falhar(caminho, "abrir");
    // A line torn by a crash stays a damaged line of its own.
    if (TerminaSemQuebra(d.Fd)) EscreverTudo(d.Fd, "\n", caminho);
    EscreverTudo(d.Fd, linhas, caminho);
    if (::fsync(d.Fd) != 0) Falhar(caminho, "gravar no disco");
    if (novo) SincronizarPasta(pasta);
  }
  // A new ledger folder is itself an entry in its parent, which has to be synced too. The trailing
  // '/' is cut so that the path names the folder.
  if (pastaNova) SincronizarPasta(plataforma::PastaDoArquivo(pasta.substr(0, pasta.size() - 1)));
}

TLeituraRazao LerRazao(const std::string& aPastaPrograma) {
  TLeituraRazao r;
  const std::string pasta = PastaDoRazao(aPastaPrograma);
  for (const auto& nome : ArquivosDeMes(pasta)) {
    auto bytes = plataforma::LerArquivo(pasta + nome);
    const std::string rotulo = std::string(kPastaRazao) + "/" + nome;
    if (!bytes) {
      r.Danos.push_back(rotulo + ": não pôde ser lido");
      continue;
    }
    std::string_view resto(*bytes);
    int numero = 0;
    while (!resto.empty()) {
      // Blank lines are counted as well, so the number in a damage message is the one a text
      // editor shows.
      ++numero;
      const std::size_t fim = resto.find('\n');
      // A tail without a newline is not parsed even if its sum would match: it may be a write
      // still in progress.
      if (fim == std::string_view::npos) {
        r.Danos.push_back(
            fmt::format("{}, linha {}: cortada no fim do arquivo (sem quebra de linha)", rotulo, numero));
        break;
      }
      const std::string_view linha = resto.substr(0, fim);
      resto.remove_prefix(fim + 1);
      if (linha.empty()) continue;
      auto registro = LerLinhaDoRazao(linha);
      if (!registro)
        r.Danos.push_back(fmt::format("{}, linha {}: ilegível, ignorada", rotulo, numero));
      else
        r.Registros.push_back(std::move(*registro));
    }
  }
  return r;
}

std::vector<TTransacaoRazao> ResumirRazao(const std::vector<TRegistroRazao>& aRegistros) {
  std::vector<TTransacaoRazao> r;
  std::map<std::string, std::size_t> indice;
  for (const auto& g : aRegistros) {
    // The index stores positions, not pointers, because r may move its elements as it grows. A new
    // UUID gets r.size(), the place it takes just below.
    auto [i, nova] = indice.try_emplace(g.Uuid, r.size());
    if (nova) {
      r.emplace_back();
      r.back().Uuid = g.Uuid;
      r.back().VistaEm = g.Em;
    }
    TTransacaoRazao& t = r[i->second];
    t.MudouEm = g.Em;
    // Situacao is left alone here, so a repeated "feita" does not reopen a settled transaction.
    if (g.Evento == "feita") {
      t.Copia = g.Campo("copia");
      t.Tx = Inteiro(g.Campo("tx")).value_or(0);
      t.Inicio = g.Campo("inicio");
      t.Fim = g.Campo("fim");
      t.Itens = LerItensDoRazao(g.Campo("itens")).value_or(std::vector<TItemRazao>{});
    } else if (g.Evento == "estacionada") {
      // Parking cancels an earlier order to force; a later "forcada" puts the transaction back to
      // waiting with the flag set.
      t.Situacao = TSituacaoRazao::srEstacionada;
      t.Forcada = false;
      t.Motivo = g.Campo("motivo");
    } else if (g.Evento == "forcada") {
      t.Situacao = TSituacaoRazao::srEsperando;
      t.Forcada = true;
      t.Por = g.Campo("por");
      t.DecididaEm = g.Campo("em");
    } else if (g.Evento == "subiu" || g.Evento == "mapa") {
      if (g.Evento == "subiu") t.Situacao = TSituacaoRazao::srNoServidor;
      const std::string mapa = g.Campo("mapa");
      // An unknown map leaves the earlier value in place. So "subiu" with "?" followed by "mapa"
      // with PRODUTO:1>7 ends on the server with that code known.
      if (mapa != kMapaDesconhecido) t.Mapa = LerMapaDoRazao(mapa);
    } else if (g.Evento == "descartada") {
      t.Situacao = TSituacaoRazao::srDescartada;
      t.Por = g.Campo("por");
      t.DecididaEm = g.Campo("em");
      t.Motivo = g.Campo("motivo");
    }
  }
  return r;
}

std::vector<std::string> PodarRazao(const std::string& aPastaPrograma, TMomento aAgora, int aMeses) {
  std::vector<std::string> removidos;
  if (aMeses < 1) return removidos;
  const std::string pasta = PastaDoRazao(aPastaPrograma);
  const TDataHoraLocal hoje = DataHoraLocal(aAgora);
  // With 24 months in March 2026, mes is 3 - 24 = -21, then -9, then 3, while ano drops to 2024.
  // The limit is 2024-03.txt, which stays; 2024-02.txt is the newest that may go.
  int ano = hoje.Ano, mes = hoje.Mes - aMeses;
  while (mes < 1) {
    mes += 12;
    --ano;
  }
  const std::string limite = fmt::format("{:04}-{:02}.txt", ano, mes);
  const auto arquivos = ArquivosDeMes(pasta);
  // The list is sorted, so when its first file is recent enough the whole ledger need not be read.
  if (arquivos.empty() || arquivos.front() >= limite) return removidos;

  // A file whose transaction is still open keeps its month.
  const TLeituraRazao tudo = LerRazao(aPastaPrograma);
  std::set<std::string> abertas;
  // Openness is judged over all months, because the record that settles a transaction may lie in a
  // later file than its first one.
  for (const auto& t : ResumirRazao(tudo.Registros))
    if (!t.Final()) abertas.insert(t.Uuid);
  for (const auto& nome : arquivos) {
    if (nome >= limite) break;
    bool prende = false;
    std::ifstream f(pasta + nome);
    std::string linha;
    while (!prende && std::getline(f, linha)) {
      auto registro = LerLinhaDoRazao(linha);
      prende = registro && abertas.count(registro->Uuid) > 0;
    }
    // A held file does not stop the loop: newer files below the limit may still go.
    if (prende) continue;
    if (plataforma::ApagarArquivo(pasta + nome)) removidos.push_back(nome);
  }
  return removidos;
}

}  // namespace corvane
