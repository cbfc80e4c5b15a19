/*
 * Estimates how long the local copy can keep working without the server. A full pass, at most once
 * a minute, updates today's sample in a small ini file, derives daily rates from the samples kept,
 * and divides what is still free (lots, codes, disk) by those rates; the shortest result is the
 * estimate. Text, figures and last errors stay in Estado, which also lets most warnings be logged
 * on a change instead of at every pass. The samples must be in day order, since the rates take the
 * first as the oldest and the last as the newest.
 */
#include "sync/folga.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

#include "copy/armar.h"
#include "copy/diario.h"
#include "copy/politica.h"
#include "fb/comando.h"
#include "fb/conexao.h"
#include "platform/arquivos.h"
#include "platform/ini.h"
#include "support/log_operacao.h"
#include "support/sql_texto.h"
#include "support/texto.h"
#include "sync/corvane.h"

namespace corvane {

namespace {
// The reader and the writer below share these section names; changing one orphans the samples
// already on disk.
constexpr const char* kSecao = "Folga";
constexpr const char* kSecaoDias = "Dias";

// Whole days from one "AAAA-MM-DD" to another (both valid).
int DiasEntre(const std::string& aDe, const std::string& aAte) {
  auto momento = [](const std::string& aDia) {
    TDataHoraLocal d;
    d.Ano = std::stoi(aDia.substr(0, 4));
    d.Mes = std::stoi(aDia.substr(5, 2));
    d.Dia = std::stoi(aDia.substr(8, 2));
    // Noon keeps clear of midnight, which a clock change can skip or repeat.
    d.Hora = 12;
    return MomentoLocal(d);
  };
  auto horas = std::chrono::duration_cast<std::chrono::hours>(momento(aAte) - momento(aDe)).count();
  // Rounding absorbs clock changes: noon to noon may be 23 or 25 hours, and both give 1 day.
  return static_cast<int>(std::lround(horas / 24.0));
}

// Checks the shape alone. That is enough for DiasEntre to cut and convert fixed positions, and the
// fixed width makes text order the same as date order.
bool DiaValido(const std::string& aDia) {
  if (aDia.size() != 10 || aDia[4] != '-' || aDia[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (aDia[i] < '0' || aDia[i] > '9') return false;
  return true;
}

// "bytes=N;caixas=N;TABELA=N;..."
TAmostraFolga AmostraDoTexto(const std::string& aDia, const std::string& aTexto) {
  TAmostraFolga a;
  a.Dia = aDia;
  std::size_t inicio = 0;
  // The "<=" is harmless: the last pair sets inicio one past the end, and an empty text gives one
  // round without "=".
  while (inicio <= aTexto.size()) {
    std::size_t fim = aTexto.find(';', inicio);
    if (fim == std::string::npos) fim = aTexto.size();
    std::string par = aTexto.substr(inicio, fim - inicio);
    auto igual = par.find('=');
    if (igual != std::string::npos) {
      std::string nome = Aparar(par.substr(0, igual));
      long long valor = 0;
      try {
        valor = std::stoll(par.substr(igual + 1));
      } catch (...) {
        // A value that is no number drops its own pair; the rest of the day is kept.
        nome.clear();
      }
      if (nome == "bytes")
        a.Bytes = valor;
      else if (nome == "caixas")
        a.Caixas = valor;
      else if (!nome.empty())
        a.Linhas[nome] = valor;
    }
    inicio = fim + 1;
  }
  return a;
}

// The inverse of AmostraDoTexto, for example "bytes=1000;caixas=2;CLIENTES=50". A table called
// "bytes" or "caixas" would be read back as the figure of that name.
std::string TextoDaAmostra(const TAmostraFolga& aAmostra) {
  std::string t = fmt::format("bytes={};caixas={}", aAmostra.Bytes, aAmostra.Caixas);
  for (const auto& [tabela, n] : aAmostra.Linhas) t += fmt::format(";{}={}", tabela, n);
  return t;
}

// Rounds down, so a duration shown does not promise more than was estimated.
std::string Numero(double aValor) { return fmt::format("{}", static_cast<long long>(std::floor(aValor))); }
}  // namespace

std::string DiaDoMomento(TMomento aMomento) {
  TDataHoraLocal d = DataHoraLocal(aMomento);
  return fmt::format("{:04d}-{:02d}-{:02d}", d.Ano, d.Mes, d.Dia);
}

TArquivoFolga LerArquivoFolga(const std::string& aArquivo) {
  TArquivoFolga f;
  if (!plataforma::ArquivoExiste(aArquivo)) return f;
  // A damaged file only costs the rate of a few days.
  try {
    plataforma::TArquivoIni ini(aArquivo);
    f.UltimoLote = ini.LerInteiro(kSecao, "ULTIMO_LOTE", 0);
    for (const auto& dia : ini.Chaves(kSecaoDias))
      if (DiaValido(dia)) f.Dias.push_back(AmostraDoTexto(dia, ini.Ler(kSecaoDias, dia)));
  } catch (...) {
    // Whatever was read before the failure is dropped as well, the lot number included, so a
    // caller does not get half a file.
    return {};
  }
  std::sort(f.Dias.begin(), f.Dias.end(),
            [](const TAmostraFolga& a, const TAmostraFolga& b) { return a.Dia < b.Dia; });
  return f;
}

// Takes the contents by value: sorting and trimming here leave the caller's samples as they are.
void GravarArquivoFolga(const std::string& aArquivo, TArquivoFolga aFolga) {
  std::sort(aFolga.Dias.begin(), aFolga.Dias.end(),
            [](const TAmostraFolga& a, const TAmostraFolga& b) { return a.Dia < b.Dia; });
  // Sorted first, so the days cut from the front are the oldest ones.
  if (aFolga.Dias.size() > static_cast<std::size_t>(kDiasDeAmostra))
    aFolga.Dias.erase(aFolga.Dias.begin(), aFolga.Dias.end() - kDiasDeAmostra);
  std::string texto = std::string("[") + kSecao + "]\r\n";
  texto += fmt::format("ULTIMO_LOTE={}\r\n", aFolga.UltimoLote);
  texto += std::string("[") + kSecaoDias + "]\r\n";
  for (const auto& a : aFolga.Dias) texto += a.Dia + "=" + TextoDaAmostra(a) + "\r\n";
  plataforma::GravarArquivoAtomico(aArquivo, texto);
}

TRitmoFolga RitmoDasAmostras(const std::vector<TAmostraFolga>& aDias, const std::string& aHoje) {
  TRitmoFolga r;
  if (aDias.empty() || !DiaValido(aHoje)) return r;
  const TAmostraFolga& primeira = aDias.front();
  const int diasInteiros = DiasEntre(primeira.Dia, aHoje);
  // Without one whole day behind it there is nothing to divide by, and no rate is given.
  if (diasInteiros < 1) return r;
  // Today is left out because it is not over. Samples of the 1st, 2nd and 4th with 2, 1 and 3
  // sessions, seen on the 5th, give 6 / 4 = 1.5 a day: a day without a sample counts as one
  // without sessions.
  std::int64_t caixas = 0;
  for (const auto& a : aDias)
    if (a.Dia < aHoje) caixas += a.Caixas;
  r.CaixasDia = static_cast<double>(caixas) / diasInteiros;
  // Growth from the first day that measured a figure to the last one.
  const TAmostraFolga* comBytes = nullptr;
  for (const auto& a : aDias)
    if (a.Bytes >= 0) {
      comBytes = &a;
      break;
    }
  if (comBytes) {
    // The newest day needs a size too, or no growth is given. A file that shrank counts as growth
    // 0, which EstimarFolga takes as no limit.
    const TAmostraFolga& ultima = aDias.back();
    int d = DiasEntre(comBytes->Dia, ultima.Dia);
    if (d >= 1 && ultima.Bytes >= 0)
      r.BytesDia = std::max(0.0, static_cast<double>(ultima.Bytes - comBytes->Bytes) / d);
  }
  // emplace keeps the first day seen for each table. The pointers reach into aDias, which does not
  // change here.
  std::map<std::string, const TAmostraFolga*> primeiraDe;
  for (const auto& a : aDias)
    for (const auto& [tabela, n] : a.Linhas) primeiraDe.emplace(tabela, &a);
  for (const auto& [tabela, de] : primeiraDe) {
    const TAmostraFolga* ate = nullptr;
    // The last match wins, giving the newest day with this table; there is at least one, the day
    // that put it in the map.
    for (const auto& a : aDias)
      if (a.Linhas.count(tabela)) ate = &a;
    int d = DiasEntre(de->Dia, ate->Dia);
    if (d >= 1)
      r.LinhasDia[tabela] =
          std::max(0.0, static_cast<double>(ate->Linhas.at(tabela) - de->Linhas.at(tabela)) / d);
  }
  return r;
}

// The limits are chosen so that the plurals hold: 61 days are already 2 "meses" and 730 days 2
// "anos". Half a day gives "~12 h" and 1.9 days "~1 dia".
std::string DuracaoDaFolga(double aDias) {
  if (aDias < 1) return fmt::format("~{} h", static_cast<long long>(std::floor(aDias * 24)));
  if (aDias < 61) return fmt::format("~{} dia{}", Numero(aDias), aDias < 2 ? "" : "s");
  if (aDias < 730) return fmt::format("~{} meses", Numero(aDias / 30));
  return fmt::format("~{} anos", Numero(aDias / 365));
}

TFolgaEstimada EstimarFolga(const TFolgaMedida& aMedida, const TRitmoFolga& aRitmo) {
  TFolgaEstimada e;
  std::vector<std::string> partes;
  // Keeps the smallest duration offered. A negative one means "not known" and is ignored, so
  // e.Dias stays negative until something limits it.
  auto limitar = [&e](double aDias) {
    if (aDias >= 0 && (e.Dias < 0 || aDias < e.Dias)) e.Dias = aDias;
  };
  // A negative count means not measured and is left out of the text. With 6 lots free at 1.5
  // sessions a day, the limit is 4 days.
  if (aMedida.LotesLivres >= 0) {
    partes.push_back(fmt::format("{} caixa{}", aMedida.LotesLivres, aMedida.LotesLivres == 1 ? "" : "s"));
    if (aRitmo.CaixasDia > 0) limitar(aMedida.LotesLivres / aRitmo.CaixasDia);
  }
  // The tables that run out first come first; the others only limit.
  struct TCodigoComDias {
    const TCodigosLivres* Codigo;
    double Dias;
  };
  std::vector<TCodigoComDias> codigos;
  for (const auto& c : aMedida.Codigos) {
    auto ritmo = aRitmo.LinhasDia.find(c.Tabela);
    // 300 free codes at 20 new rows a day last 15 days; without growth the table gets -1 and sets
    // no limit.
    double dias = ritmo != aRitmo.LinhasDia.end() && ritmo->second > 0 ? c.Livres / ritmo->second : -1;
    limitar(dias);
    codigos.push_back({&c, dias});
  }
  // Tables with a known duration come first, shortest ahead; those without follow, fewest free
  // codes ahead.
  std::stable_sort(codigos.begin(), codigos.end(), [](const TCodigoComDias& a, const TCodigoComDias& b) {
    if ((a.Dias >= 0) != (b.Dias >= 0)) return a.Dias >= 0;
    if (a.Dias >= 0 && a.Dias != b.Dias) return a.Dias < b.Dias;
    return a.Codigo->Livres < b.Codigo->Livres;
  });
  for (std::size_t i = 0; i < codigos.size() && i < 3; ++i)
    partes.push_back(fmt::format("{}: {}", codigos[i].Codigo->Coisa, codigos[i].Codigo->Livres));
  if (aMedida.DiscoLivre >= 0) {
    if (aRitmo.BytesDia > 0) {
      double dias = aMedida.DiscoLivre / aRitmo.BytesDia;
      limitar(dias);
      // substr(1) removes the leading "~" of DuracaoDaFolga, giving for example "disco para 12
      // dias".
      partes.push_back("disco para " + DuracaoDaFolga(dias).substr(1));
    } else {
      partes.push_back(fmt::format("{} MB livres no disco", aMedida.DiscoLivre / 1048576));
    }
  }
  // A complete text reads "sem o servidor: ~4 dias (6 caixas; disco para 12 dias)".
  e.Texto = "sem o servidor: " + (e.Dias >= 0 ? DuracaoDaFolga(e.Dias) : std::string("ritmo ainda não medido"));
  if (!partes.empty()) {
    e.Texto += " (";
    for (std::size_t i = 0; i < partes.size(); ++i) e.Texto += (i ? "; " : "") + partes[i];
    e.Texto += ")";
  }
  return e;
}

// ---- the worker's side ----------------------------------------------------------

namespace {
constexpr const char* kOrigemFolga = "Corvane";

// The lots of this computer's cash drawers, as the copy has them.
std::vector<std::int64_t> LotesDoComputador(fb::TConexao& aCopia, const std::string& aComputador) {
  // Names are compared trimmed and in upper case on both sides, and drawers with a null or zero
  // lot are left out. The query throws where the column does not exist, which Medir expects.
  std::vector<std::int64_t> r;
  fb::TComando q(aCopia, nullptr,
                 "select distinct LOTE from CONTAS where upper(trim(NOME_COMPUTER)) = :C and "
                 "coalesce(LOTE, 0) > 0");
  q.Definir("C", fb::TValor(Maiusculas(Aparar(aComputador))));
  q.Abrir();
  while (q.Proximo()) r.push_back(q.Campo(std::size_t{0}).ComoInt64());
  return r;
}

bool TabelaNaCopia(fb::TConexao& aCopia, const std::string& aTabela) {
  return PrimeiroValor(aCopia, "select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = " +
                                   TextoSql(aTabela)) == "1";
}
}  // namespace

void TFolga::Medir(const TAmbienteFolga& aAmbiente) {
  if (!aAmbiente.Copia || !aAmbiente.Copia->Conectada()) return;
  fb::TConexao& copia = *aAmbiente.Copia;
  TEstadoFolga& f = Estado;
  const TMomento agora = aAmbiente.Relogio.Agora();
  // Only the pending count below may run between full passes; everything after it waits for the
  // minute.
  const bool tudo = agora >= f.Proxima;
  // Armed, the count moves with every sale; otherwise nothing is journaled.
  if (tudo || aAmbiente.EmModoLocal) {
    try {
      f.Esperando = TemDiario(copia) ? PorSubir(copia) : 0;
    } catch (const std::exception&) {
      // -1 tells "could not be counted" from 0, nothing waiting, and does not stop the rest of the
      // pass.
      f.Esperando = -1;
    }
  }
  if (!tudo) return;
  // Set before the work, so a pass that fails also waits its minute instead of being repeated at
  // once.
  f.Proxima = agora + std::chrono::seconds(60);
  try {
    const std::string hoje = DiaDoMomento(agora);
    TArquivoFolga arquivo = LerArquivoFolga(aAmbiente.ArquivoFolga);
    if (arquivo.Dias.empty() || arquivo.Dias.back().Dia != hoje) {
      TAmostraFolga novo;
      novo.Dia = hoje;
      arquivo.Dias.push_back(novo);
    }
    // A reference into arquivo.Dias: what is set here reaches the file, and nothing may be added
    // to the vector while it is in use.
    TAmostraFolga& dia = arquivo.Dias.back();

    TFolgaMedida medida;
    // When the size cannot be read, today's earlier figure stays.
    if (auto bytes = plataforma::TamanhoDoArquivo(aAmbiente.ArquivoCopia)) dia.Bytes = *bytes;
    if (auto livre = plataforma::EspacoLivre(aAmbiente.PastaCopia)) medida.DiscoLivre = *livre;
    if (aAmbiente.Papel == "C") {
      medida.LotesLivres = LotesLivres(copia);
      // A lot above the last one counted is a cash session opened since.
      std::int64_t maior = arquivo.UltimoLote;
      // With 40 as the last lot counted and 38, 41 and 43 found, two sessions are new and 43 is
      // kept, so the next pass does not count them again.
      std::int64_t novos = 0;
      try {
        for (std::int64_t l : LotesDoComputador(copia, aAmbiente.Computador))
          if (l > arquivo.UltimoLote) {
            ++novos;
            maior = std::max(maior, l);
          }
      } catch (const std::exception&) {
        // A store without the drawer's computer column: no rate of sessions.
      }
      // The first look only learns where the lots are.
      if (arquivo.UltimoLote > 0) dia.Caixas += novos;
      arquivo.UltimoLote = maior;
    }
    if (EmPerfilRetaguarda() && TemReservaLocal(copia)) {
      for (const auto& r : Reservaveis) {
        // Asking the catalogue first matters: selecting from a table the copy lacks would throw
        // and end the whole pass.
        if (!TabelaNaCopia(copia, r.Tabela)) continue;
        medida.Codigos.push_back(
            {.Tabela = r.Tabela, .Coisa = r.Coisa, .Livres = CodigosLivres(copia, r.Tabela)});
        // Counting rows reads the whole table: once a day.
        if (!dia.Linhas.count(r.Tabela)) {
          const std::string n = PrimeiroValor(copia, "select count(*) from " + Aspas(r.Tabela));
          dia.Linhas[r.Tabela] = n.empty() ? 0 : std::stoll(n);
        }
      }
    }
    try {
      // The samples are read from disk at each full pass. If this write fails, the day's sessions
      // and the last lot are lost together, and the next pass counts the same lots again without
      // doubling them.
      GravarArquivoFolga(aAmbiente.ArquivoFolga, arquivo);
      f.ErroArquivo.clear();
    } catch (const std::exception& e) {
      // The estimate goes on from what was read; the file is tried again.
      if (e.what() != f.ErroArquivo)
        LogAviso(kOrigemFolga, "folga sem o servidor", std::string("folga.ini: ") + e.what());
      f.ErroArquivo = e.what();
    }

    const TRitmoFolga ritmo = RitmoDasAmostras(arquivo.Dias, hoje);
    const TFolgaEstimada estimada = EstimarFolga(medida, ritmo);
    f.LotesLivres = medida.LotesLivres;
    // Rebuilt from nothing at each pass, as "TABELA=N" pairs joined by ";".
    f.CodigosLivres.clear();
    for (const auto& c : medida.Codigos)
      f.CodigosLivres += (f.CodigosLivres.empty() ? "" : ";") + c.Tabela + "=" + std::to_string(c.Livres);
    f.DiscoLivre = medida.DiscoLivre;
    std::string disco;
    if (medida.DiscoLivre >= 0 && medida.DiscoLivre < kDiscoQuaseCheio)
      disco = fmt::format("disco cheio: {} MB livres em {}; o que for gravado na cópia pode não caber",
                          medida.DiscoLivre / 1048576, aAmbiente.PastaCopia);
    // Logged when the disk becomes nearly full, not while it stays so. The text kept still follows
    // the free space and empties when there is room again, which arms the next warning.
    if (!disco.empty() && f.DiscoDaCopia.empty()) LogAviso(kOrigemFolga, "disco cheio", disco);
    f.DiscoDaCopia = disco;
    f.CrescimentoDia = ritmo.BytesDia >= 0 ? static_cast<std::int64_t>(ritmo.BytesDia) : -1;
    f.Dias = estimada.Dias;
    f.Texto = estimada.Texto;
    // An unknown duration is negative and does not count as short. The warning is given on
    // entering this state and again only after leaving it.
    const bool curta = estimada.Dias >= 0 && estimada.Dias < 1;
    if (curta && !f.Curta)
      LogAviso(kOrigemFolga, "folga sem o servidor", estimada.Texto + ": menos de um dia");
    f.Curta = curta;
    f.Erro.clear();
  } catch (const std::exception& e) {
    // The same message is logged once until a pass succeeds and clears it. A failure while
    // measuring leaves the figures of the last good pass in Estado.
    if (TextoDaExcecao(e) != f.Erro) LogErro(kOrigemFolga, "folga sem o servidor", TextoDaExcecao(e));
    f.Erro = TextoDaExcecao(e);
  }
}

void TFolga::GuardarContadoresParados(const TAmbienteFolga& aAmbiente, const std::vector<std::string>& aParados) {
  // An empty list is meaningful: it logs nothing but clears both the state and the ini entry of an
  // earlier call.
  std::string texto;
  for (const auto& p : aParados) texto += (texto.empty() ? "" : "; ") + p;
  if (!texto.empty())
    LogAviso(kOrigemFolga, "contador da copia parado",
             texto + ": sem o servidor a numeracao pode repetir a de outro documento, ate a proxima copia");
  // Set before the file is touched, so the state is right even when the ini cannot be written;
  // that failure is only logged.
  Estado.ContadoresParados = texto;
  try {
    plataforma::TArquivoIni ini(aAmbiente.ArquivoIni);
    ini.Escrever("ModoLocal", "CONTADORES_PARADOS", texto);
    ini.Gravar();
  } catch (const std::exception& e) {
    LogAviso(kOrigemFolga, "modo local no copia.ini", e.what());
  }
}

}  // namespace corvane
