/*
 * Turns the worker's status record into the text of estado.ini and back, and condenses it into a
 * one-line summary. On the running side TPublicadorEstado keeps the texts last written to the
 * status file and to the metrics file and skips a write that would change nothing. On the reading
 * side LerEstadoPublicado rebuilds the record, while InstanciaRodando asks the kernel, not the
 * file, whether an instance lives. Writer and reader share the key names and the marks for absent
 * values, so a change to one needs the same change in the other.
 */
#include "shell/estado_publicado.h"

#include <chrono>
#include <exception>
#include <fmt/format.h>

#include "platform/arquivos.h"
#include "platform/ini.h"
#include "shell/metricas.h"
#include "support/log_operacao.h"
#include "support/texto.h"
#include "sync/folga.h"
#include "sync/nomes.h"

namespace corvane {

namespace {
constexpr const char* kSecao = "Estado";
const std::string kPonto = " \u00b7 ";
// A detail can be a long server message; the line stays readable in
// "systemctl status".
constexpr std::size_t kMaxDetalhe = 160;

// The default TMomento stands for "no such moment" and is written as 0, which DeMilissegundos maps
// back to the default. Anything finer than a millisecond is lost on the way.
long long Milissegundos(TMomento aMomento) {
  if (aMomento == TMomento{}) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(aMomento.time_since_epoch()).count();
}

TMomento DeMilissegundos(long long aValor) {
  if (aValor == 0) return TMomento{};
  return TMomento{std::chrono::duration_cast<TMomento::duration>(std::chrono::milliseconds(aValor))};
}

}  // namespace

std::string ArquivoDoEstado(const std::string& aPasta) { return ComBarra(aPasta) + "estado.ini"; }

// Builds the line from the state word plus the parts that apply, each led by kPonto. Default
// moments and negative figures mean there is nothing to tell, so their parts are left out, while a
// zero count is still shown. Long texts are cut by InicioUtf8 to keep the line short.
std::string LinhaDoEstado(const TEstadoCopia& aEstado) {
  std::string linha = aEstado.Estado;
  bool semServidor = IguaisSemCaixa(aEstado.Estado, kSemServidor);
  if (!semServidor && aEstado.AtualizadaEm != TMomento{})
    linha += fmt::format("{}atraso {} s", kPonto, aEstado.AtrasoS);
  if (aEstado.CriadaEm != TMomento{}) linha += fmt::format("{}{} tabelas", kPonto, aEstado.Tabelas);
  // "em dia" carries the count of the last download in its detail, which
  // would change the line every cycle for nothing.
  if (!IguaisSemCaixa(aEstado.Estado, kEmDia) && !aEstado.Detalhe.empty())
    linha += kPonto + InicioUtf8(aEstado.Detalhe, kMaxDetalhe);
  // What the computer can still do alone, and what puts it at risk.
  if (aEstado.ForaDesde != TMomento{} && aEstado.Esperando >= 0)
    linha += fmt::format("{}{} esperando o servidor", kPonto, aEstado.Esperando);
  if (aEstado.FolgaDias >= 0)
    linha += kPonto + (aEstado.FolgaCurta ? std::string("atenção: ") : std::string()) + "folga " +
             DuracaoDaFolga(aEstado.FolgaDias);
  if (!aEstado.ContadoresParados.empty())
    linha += kPonto + "atenção: contador parado (" + InicioUtf8(aEstado.ContadoresParados, kMaxDetalhe) + ")";
  if (!aEstado.DiscoCheio.empty()) linha += kPonto + "atenção: disco cheio";
  return linha;
}

std::string TextoDoEstadoPublicado(const TEstadoPublicado& aEstado) {
  const TEstadoCopia& e = aEstado.Estado;
  std::string texto = std::string("[") + kSecao + "]\r\n";
  // The value is taken by copy because its line breaks are overwritten with spaces; "a\r\nb" is
  // stored as "a", two spaces and "b", so reading back does not restore the breaks.
  auto linha = [&texto](const char* aChave, std::string aValor) {
    // One value, one line: a message with line breaks must not make keys.
    for (char& c : aValor)
      if (c == '\r' || c == '\n') c = ' ';
    texto += std::string(aChave) + "=" + aValor + "\r\n";
  };
  linha("ESTADO", e.Estado);
  linha("PAPEL", e.Papel);
  linha("DETALHE", e.Detalhe);
  linha("CRIADA_EM", std::to_string(Milissegundos(e.CriadaEm)));
  linha("ATUALIZADA_EM", std::to_string(Milissegundos(e.AtualizadaEm)));
  linha("ATRASO_S", std::to_string(e.AtrasoS));
  linha("BYTES", std::to_string(e.Bytes));
  linha("TABELAS", std::to_string(e.Tabelas));
  linha("LINHAS", std::to_string(e.Linhas));
  linha("ERRO", e.Erro);
  linha("SEM_PAPEL", e.SemPapel ? "1" : "0");
  linha("ARMADA", e.Armada ? "1" : "0");
  linha("LIVRE_EM", std::to_string(Milissegundos(e.LivreEm)));
  linha("LOG_APLICADO", std::to_string(e.LogAplicado));
  linha("POR_SUBIR", std::to_string(e.PorSubir));
  linha("ESTACIONADAS", std::to_string(e.Estacionadas));
  linha("LOTES_LIVRES", std::to_string(e.LotesLivres));
  linha("CODIGOS_LIVRES", e.CodigosLivres);
  linha("DISCO_LIVRE", std::to_string(e.DiscoLivre));
  linha("CRESCIMENTO_DIA", std::to_string(e.CrescimentoDia));
  // Whole hours: the figure is an estimate, and the file is rewritten only
  // when what it holds changes.
  linha("FOLGA_HORAS", std::to_string(e.FolgaDias < 0 ? -1 : static_cast<long long>(e.FolgaDias * 24)));
  linha("FOLGA", e.Folga);
  linha("FOLGA_CURTA", e.FolgaCurta ? "1" : "0");
  linha("FORA_DESDE", std::to_string(Milissegundos(e.ForaDesde)));
  linha("ESPERANDO", std::to_string(e.Esperando));
  linha("CONTADORES_PARADOS", e.ContadoresParados);
  linha("DISCO_CHEIO", e.DiscoCheio);
  linha("PID", std::to_string(aEstado.Pid));
  linha("VERSAO", aEstado.Versao);
  return texto;
}

bool GravarEstadoPublicado(const std::string& aPasta, const TEstadoPublicado& aEstado,
                           std::string& aErro) {
  try {
    // A failed write arrives as an exception and leaves as false plus its text, so publishing
    // cannot end the caller through a full or read-only disk.
    plataforma::GravarArquivoAtomico(ArquivoDoEstado(aPasta), TextoDoEstadoPublicado(aEstado));
    return true;
  } catch (const std::exception& x) {
    aErro = x.what();
    return false;
  }
}

std::optional<TEstadoPublicado> LerEstadoPublicado(const std::string& aPasta) {
  std::string arquivo = ArquivoDoEstado(aPasta);
  if (!plataforma::ArquivoExiste(arquivo)) return std::nullopt;
  plataforma::TArquivoIni ini(arquivo);
  TEstadoPublicado p;
  TEstadoCopia& e = p.Estado;
  e.Estado = ini.Ler(kSecao, "ESTADO");
  // The state word is the one required key. The other keys fall back to a default when missing, so
  // a file without some of them still gives a usable record.
  if (e.Estado.empty()) return std::nullopt;
  e.Papel = ini.Ler(kSecao, "PAPEL");
  e.Detalhe = ini.Ler(kSecao, "DETALHE");
  e.CriadaEm = DeMilissegundos(ini.LerInteiro(kSecao, "CRIADA_EM", 0));
  e.AtualizadaEm = DeMilissegundos(ini.LerInteiro(kSecao, "ATUALIZADA_EM", 0));
  e.AtrasoS = static_cast<std::int32_t>(ini.LerInteiro(kSecao, "ATRASO_S", 0));
  e.Bytes = ini.LerInteiro(kSecao, "BYTES", 0);
  e.Tabelas = static_cast<std::int32_t>(ini.LerInteiro(kSecao, "TABELAS", 0));
  e.Linhas = ini.LerInteiro(kSecao, "LINHAS", 0);
  e.Erro = ini.Ler(kSecao, "ERRO");
  e.SemPapel = ini.LerInteiro(kSecao, "SEM_PAPEL", 0) != 0;
  e.Armada = ini.LerInteiro(kSecao, "ARMADA", 0) != 0;
  e.LivreEm = DeMilissegundos(ini.LerInteiro(kSecao, "LIVRE_EM", 0));
  e.LogAplicado = ini.LerInteiro(kSecao, "LOG_APLICADO", 0);
  e.PorSubir = static_cast<std::int32_t>(ini.LerInteiro(kSecao, "POR_SUBIR", 0));
  e.Estacionadas = static_cast<std::int32_t>(ini.LerInteiro(kSecao, "ESTACIONADAS", 0));
  // The fallback is -1 here, as for the other figures where zero is a real value: a missing key
  // must not read as a count of zero.
  e.LotesLivres = static_cast<std::int32_t>(ini.LerInteiro(kSecao, "LOTES_LIVRES", -1));
  e.CodigosLivres = ini.Ler(kSecao, "CODIGOS_LIVRES");
  e.DiscoLivre = ini.LerInteiro(kSecao, "DISCO_LIVRE", -1);
  e.CrescimentoDia = ini.LerInteiro(kSecao, "CRESCIMENTO_DIA", -1);
  // Undoes the whole-hour rounding of the writer: 2.55 days are 61.2 hours, stored as 61 and read
  // back as about 2.54 days. Any negative value becomes -1, which LinhaDoEstado leaves out.
  const long long horas = ini.LerInteiro(kSecao, "FOLGA_HORAS", -1);
  e.FolgaDias = horas < 0 ? -1 : horas / 24.0;
  e.Folga = ini.Ler(kSecao, "FOLGA");
  e.FolgaCurta = ini.LerInteiro(kSecao, "FOLGA_CURTA", 0) != 0;
  e.ForaDesde = DeMilissegundos(ini.LerInteiro(kSecao, "FORA_DESDE", 0));
  e.Esperando = static_cast<std::int32_t>(ini.LerInteiro(kSecao, "ESPERANDO", -1));
  e.ContadoresParados = ini.Ler(kSecao, "CONTADORES_PARADOS");
  e.DiscoCheio = ini.Ler(kSecao, "DISCO_CHEIO");
  p.Pid = ini.LerInteiro(kSecao, "PID", 0);
  p.Versao = ini.Ler(kSecao, "VERSAO");
  return p;
}

void ApagarEstadoPublicado(const std::string& aPasta) {
  plataforma::ApagarArquivo(ArquivoDoEstado(aPasta));
}

TPublicadorEstado::TPublicadorEstado(std::string aPasta, long long aPid, std::string aVersao)
    : FPasta(std::move(aPasta)), FPid(aPid), FVersao(std::move(aVersao)) {}

// The state is remembered first, since Retirar needs it for the final metrics. The metrics go
// before the comparison below because they have their own text and their own check; after the
// early return they would miss changes that estado.ini does not show.
void TPublicadorEstado::Publicar(const TEstadoCopia& aEstado) {
  TEstadoPublicado p{aEstado, FPid, FVersao};
  FUltimo = p;
  GravarMetricas(p, true);
  std::string texto = TextoDoEstadoPublicado(p);
  if (texto == FGravado) return;
  std::string erro;
  if (GravarEstadoPublicado(FPasta, p, erro)) {
    // Remembered only after a successful write, so a failed one is tried again at the next call
    // even if the state has not changed.
    FGravado = std::move(texto);
    // Forgetting the failure after a success lets the same message be logged again if the trouble
    // comes back.
    FErro.clear();
  } else if (erro != FErro) {
    FErro = erro;
    LogAviso("Corvane", "estado.ini", erro);
  }
}

void TPublicadorEstado::Retirar() {
  ApagarEstadoPublicado(FPasta);
  // The file is gone, so the remembered text must go too; otherwise publishing an identical state
  // later would be skipped and leave no file.
  FGravado.clear();
  // A file that vanished would look like a computer the fleet lost sight of.
  GravarMetricas(FUltimo, false);
}

// Follows the same pattern as Publicar, with its own remembered text and error: equal text is not
// rewritten, a failed write is retried at the next call, and a repeated failure is logged once
// until a write succeeds. An empty folder turns metrics off.
void TPublicadorEstado::GravarMetricas(const TEstadoPublicado& aEstado, bool aRodando) {
  if (FPastaMetricas.empty()) return;
  std::string texto = TextoDasMetricas(aEstado, FPasta, aRodando);
  if (texto == FMetricasGravadas) return;
  try {
    plataforma::GravarArquivoAtomico(ArquivoDasMetricas(FPastaMetricas, FPasta), texto);
    FMetricasGravadas = std::move(texto);
    FErroMetricas.clear();
  } catch (const std::exception& x) {
    if (FErroMetricas != x.what()) {
      FErroMetricas = x.what();
      LogAviso("Corvane", "metricas", FErroMetricas);
    }
  }
}

bool InstanciaRodando(const std::string& aPasta) {
  // The mutex is an abstract UNIX socket: the kernel lists it, with its name
  // after an '@', for as long as its holder lives.
  auto tabela = plataforma::LerArquivo("/proc/net/unix");
  // An unreadable table gives the same answer as no holder.
  if (!tabela) return false;
  // The name is the last column of a table line, so the test is on the line's end. The leading
  // space and '@' make the whole name count: with a mutex called "X", a line ending in " @X"
  // matches and one ending in " @AX" does not.
  const std::string alvo = " @" + NomeDoMutex(aPasta);
  std::size_t inicio = 0;
  while (inicio < tabela->size()) {
    std::size_t fim = tabela->find('\n', inicio);
    // A last line without a line break runs to the end of the text, and the step past it then ends
    // the loop.
    if (fim == std::string::npos) fim = tabela->size();
    std::string_view linha(tabela->data() + inicio, fim - inicio);
    // The length is checked first because the subtraction is unsigned: on a line shorter than the
    // name it would wrap round and substr would throw.
    if (linha.size() >= alvo.size() && linha.substr(linha.size() - alvo.size()) == alvo) return true;
    inicio = fim + 1;
  }
  return false;
}

}  // namespace corvane
