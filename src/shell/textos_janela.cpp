/*
 * Turns a copy status into the Portuguese texts the main window shows, with no state of its own.
 * TextosDaJanela builds the status, detail, copy, age, error and tray texts; TextosDaFolga builds
 * the line on time without the server and the warnings. The caller passes the current time, so the
 * same status and time give the same texts. In both, a time equal to TMomento{} means "not set"
 * and its part is replaced or left out.
 */
#include "shell/textos_janela.h"

#include <fmt/format.h>

#include <vector>

#include "support/texto.h"

namespace corvane {

namespace {
const std::string kPonto = "   \u00b7   ";

std::string DataCurta(TMomento aMomento) {
  TDataHoraLocal d = DataHoraLocal(aMomento);
  return fmt::format("{:02d}/{:02d}/{:04d} {:02d}:{:02d}", d.Dia, d.Mes, d.Ano, d.Hora, d.Minuto);
}
}  // namespace

std::string PalavraDoPapel(const std::string& aPapel) {
  if (aPapel == "C") return "caixa";
  if (aPapel == "Q") return "consulta";
  return "a conferir";
}

// 1048575 bytes give "1023 KB" and 1048576 give "1,0 MB". Adding half of 1048576 before the
// division rounds to the nearest tenth: 1572864 bytes give 15 tenths, "1,5 MB".
std::string TamanhoDaCopia(std::int64_t aBytes) {
  if (aBytes < 1048576) return fmt::format("{} KB", aBytes / 1024);
  // One decimal, rounded, with the decimal comma of the window's language.
  std::int64_t decimos = (aBytes * 10 + 524288) / 1048576;
  return fmt::format("{},{} MB", decimos / 10, decimos % 10);
}

// Divisions cut the remainder: 119 gives "119 s", 120 "2 min", 7199 "119 min" and 7200 "2 h".
std::string Idade(std::int64_t aSegundos) {
  // The difference is negative when the clock was set back after the recorded time; it then shows
  // as "0 s".
  if (aSegundos < 0) aSegundos = 0;
  if (aSegundos < 120) return fmt::format("{} s", aSegundos);
  if (aSegundos < 7200) return fmt::format("{} min", aSegundos / 60);
  return fmt::format("{} h", aSegundos / 3600);
}

TTextosJanela TextosDaJanela(const TEstadoCopia& aEstado, TMomento aAgora) {
  TTextosJanela t;
  bool semServidor = IguaisSemCaixa(aEstado.Estado, kSemServidor);
  t.Estado = "Situação: " + aEstado.Estado + kPonto + "papel: " + PalavraDoPapel(aEstado.Papel);
  if (!semServidor) {
    t.Detalhe = aEstado.Detalhe;
  } else {
    // Armada is tested before the role, so a till already selling from the copy is not told merely
    // that it can.
    if (aEstado.Armada)
      t.Detalhe =
          "O servidor não responde. Este caixa vende pela cópia, e o que ele vender sobe quando o "
          "servidor voltar.";
    else if (aEstado.Papel == "C")
      t.Detalhe = "O servidor não responde. A cópia está pronta: este caixa pode vender por ela.";
    else if (aEstado.Papel == "Q")
      t.Detalhe =
          "O servidor não responde. A cópia está pronta: este computador pode consultar por ela.";
    else
      t.Detalhe = "O servidor não responde.";
    // The fixed sentence takes the place of the worker's own detail, which stays readable as the
    // hint.
    t.DicaDetalhe = aEstado.Detalhe;
  }
  if (aEstado.CriadaEm != TMomento{})
    t.Copia = fmt::format("Cópia de {}{}{} tabelas, {} linhas{}{}", DataCurta(aEstado.CriadaEm),
                          kPonto, aEstado.Tabelas, aEstado.Linhas, kPonto,
                          TamanhoDaCopia(aEstado.Bytes));
  else
    t.Copia = "Ainda não há cópia neste computador.";
  if (aEstado.AtualizadaEm != TMomento{}) {
    auto segundos =
        std::chrono::duration_cast<std::chrono::seconds>(aAgora - aEstado.AtualizadaEm).count();
    t.Atualizada = "Conferida com o servidor há " + Idade(segundos) + kPonto +
                   (semServidor ? std::string("sem o servidor não dá para medir o atraso")
                                : fmt::format("atraso de {} s", aEstado.AtrasoS));
  }
  // Without the server the error label stays empty, because the detail texts above already tell of
  // the outage.
  t.Erro = semServidor ? std::string() : aEstado.Erro;
  t.Bandeja = "Corvane: " + aEstado.Estado;
  return t;
}

TTextosFolga TextosDaFolga(const TEstadoCopia& aEstado, TMomento aAgora) {
  TTextosFolga t;
  if (aEstado.ForaDesde != TMomento{}) {
    auto segundos =
        std::chrono::duration_cast<std::chrono::seconds>(aAgora - aEstado.ForaDesde).count();
    t.Linha = "Sem o servidor há " + Idade(segundos);
    // A negative Esperando leaves the count out, while 0 is still shown, as "0 transações
    // esperando".
    if (aEstado.Esperando >= 0)
      t.Linha += fmt::format(", {} transaç{} esperando", aEstado.Esperando,
                             aEstado.Esperando == 1 ? "ão" : "ões");
  }
  if (!aEstado.Folga.empty()) {
    // Alone on the line, "sem o servidor: X" only gets its capital S. After "Sem o servidor há 5
    // min" the prefix would say the same twice, so it becomes "folga: X". The check for an empty
    // Folga above is what makes writing to folga[0] valid.
    const std::string prefixo = "sem o servidor: ";
    std::string folga = aEstado.Folga;
    if (t.Linha.empty())
      folga[0] = 'S';
    else if (folga.rfind(prefixo, 0) == 0)
      folga = "folga: " + folga.substr(prefixo.size());
    t.Linha += (t.Linha.empty() ? "" : kPonto) + folga;
  }
  t.Curta = aEstado.FolgaCurta;
  std::vector<std::string> avisos;
  if (aEstado.FolgaCurta) avisos.push_back("Atenção: menos de um dia de folga sem o servidor.");
  if (!aEstado.ContadoresParados.empty())
    avisos.push_back("Atenção: o contador fiscal da cópia não avançou (" + aEstado.ContadoresParados +
                     "); sem o servidor a numeração pode repetir até a próxima cópia.");
  if (!aEstado.DiscoCheio.empty()) avisos.push_back("Atenção: " + aEstado.DiscoCheio + ".");
  // The warnings share one label, in the order they were added, with one blank between them.
  for (const auto& a : avisos) t.Aviso += (t.Aviso.empty() ? "" : " ") + a;
  return t;
}

}  // namespace corvane
