/*
 * Reports what a folder's ledger says was done without the server, and compares it with the
 * server's own records. ConsultarVendas reads the ledger, sums it up into transactions and keeps
 * those from the wanted day on. If one of them is marked as being on the server, it connects and
 * lets ConferirNoServidor look for differences. These are kept by UUID before any text is built,
 * so each transaction's lines can carry its own problems. The counts, the summary line and the
 * exit code come last.
 */
#include "shell/vendas_comando.h"

#include <fmt/format.h>

#include <map>
#include <optional>

#include "connection/chave_conexao.h"
#include "connection/config_conexao.h"
#include "copy/gatilhos.h"  // ChaveLegivel
#include "fb/comando.h"
#include "fb/conexao.h"
#include "fb/parametros.h"
#include "fb/transacao.h"

namespace corvane {

namespace {

std::string Plural(std::int64_t n, const char* aUm, const char* aVarios) {
  return fmt::format("{} {}", n, n == 1 ? aUm : aVarios);
}

// The manager's mark is added only to waiting and uploaded transactions; the discarded text names
// the manager anyway.
std::string NomeDaSituacao(const TTransacaoRazao& t) {
  switch (t.Situacao) {
    case TSituacaoRazao::srEsperando:
      return t.Forcada ? "esperando (forçada pelo gerente)" : "esperando";
    case TSituacaoRazao::srEstacionada:
      return "estacionada";
    case TSituacaoRazao::srNoServidor:
      return t.Forcada ? "no servidor (forçada pelo gerente)" : "no servidor";
    case TSituacaoRazao::srDescartada:
      return "descartada pelo gerente";
  }
  // Reached only by a value outside the four cases, which gives an empty name.
  return {};
}

// "2026-12-16T02:29:58.1234" as a person reads it: "2026-12-16 02:29:58".
std::string Legivel(const std::string& aCarimbo) {
  // Nineteen characters end at the seconds, so the fraction is dropped. A shorter or empty stamp
  // passes through, and the size test below guards the access to position 10.
  std::string t = aCarimbo.substr(0, 19);
  if (t.size() > 10 && t[10] == 'T') t[10] = ' ';
  return t;
}

// The day a transaction was made: its commit in the copy, else its first
// write, else when the ledger first saw it.
std::string DiaDaTransacao(const TTransacaoRazao& t) {
  if (!t.Fim.empty()) return t.Fim.substr(0, 10);
  if (!t.Inicio.empty()) return t.Inicio.substr(0, 10);
  return TextoData(t.VistaEm);
}

// Counts the rows per table and lists the tables in the order they first appear, which the sorted
// map alone would lose. Rows of A, B and A give "A (2), B".
std::string Conteudo(const TTransacaoRazao& t) {
  std::map<std::string, int> porTabela;
  std::vector<std::string> ordem;
  for (const auto& i : t.Itens)
    if (porTabela[i.Tabela]++ == 0) ordem.push_back(i.Tabela);
  std::string r;
  for (const auto& tabela : ordem) {
    if (!r.empty()) r += ", ";
    r += porTabela[tabela] == 1 ? tabela : fmt::format("{} ({})", tabela, porTabela[tabela]);
  }
  return r.empty() ? "(sem linhas)" : r;
}

fb::TOpcoesTransacao SoLeitura() {
  fb::TOpcoesTransacao o;
  o.Isolamento = fb::TIsolamento::tiLeituraConfirmada;
  o.SomenteLeitura = true;
  return o;
}

}  // namespace

std::vector<TConferenciaVenda> ConferirNoServidor(fb::TConexao& aServidor,
                                                  const std::vector<TTransacaoRazao>& aTransacoes) {
  std::vector<TConferenciaVenda> r;
  fb::TTransacao t(aServidor, SoLeitura());
  t.Iniciar();
  // Both commands are built once and run again for each transaction with a new :U, so each is
  // closed after its rows are read.
  fb::TComando conta(aServidor, &t, "select count(*) from SYNC_SUBIDA where UUID = :U");
  fb::TComando mapa(
      aServidor, &t,
      "select trim(TABELA), CODIGO_LOCAL, CODIGO_SERVIDOR from SYNC_SUBIDA_MAPA where UUID = :U");
  for (const auto& x : aTransacoes) {
    // Transactions in another situation get no entry in the result at all; a checked one gets an
    // entry even when it has no problems.
    if (x.Situacao != TSituacaoRazao::srNoServidor) continue;
    TConferenciaVenda c;
    c.Uuid = x.Uuid;
    conta.Definir("U", fb::TValor(x.Uuid));
    conta.Abrir();
    const std::int64_t vezes = conta.Proximo() ? conta.Campo(std::size_t{0}).ComoInt64() : 0;
    conta.Fechar();
    if (vezes == 0)
      c.Problemas.push_back("não está em SYNC_SUBIDA");
    else if (vezes > 1)
      c.Problemas.push_back(fmt::format("está {} vezes em SYNC_SUBIDA", vezes));
    // Without a recorded map the codes are not compared. A map that is present but empty still is,
    // and then each row the server has for this UUID is reported.
    if (x.Mapa) {
      // Keyed by table and local code. The trim in the query matters here, since a trailing blank
      // in TABELA would make the exact lookup fail.
      std::map<std::pair<std::string, std::int64_t>, std::int64_t> noServidor;
      mapa.Definir("U", fb::TValor(x.Uuid));
      mapa.Abrir();
      while (mapa.Proximo())
        noServidor[{mapa.Campo(std::size_t{0}).ComoTexto(), mapa.Campo(std::size_t{1}).ComoInt64()}] =
            mapa.Campo(std::size_t{2}).ComoInt64();
      mapa.Fechar();
      // Takes the ledger's codes one by one against the server's. For a recorded 812 the server
      // may hold 812 or -812; 813 would be reported.
      for (const auto& m : *x.Mapa) {
        auto i = noServidor.find({m.Tabela, m.Local});
        if (i == noServidor.end()) {
          c.Problemas.push_back(fmt::format("{} {} não está em SYNC_SUBIDA_MAPA (o razão diz {})", m.Tabela,
                                            m.Local, m.Servidor));
          continue;
        }
        // The download negates a code whose row later left the server.
        if (i->second != m.Servidor && i->second != -m.Servidor)
          c.Problemas.push_back(fmt::format("{} {}: o servidor diz {}, o razão diz {}", m.Tabela, m.Local,
                                            i->second, m.Servidor));
        // Removed whether or not the codes agreed, so that what remains after the loop is just the
        // rows the ledger does not have.
        noServidor.erase(i);
      }
      for (const auto& [chave, servidor] : noServidor)
        c.Problemas.push_back(fmt::format("{} {} > {} está em SYNC_SUBIDA_MAPA e não no razão", chave.first,
                                          chave.second, servidor));
    }
    r.push_back(std::move(c));
  }
  // Nothing was written; this only ends the read-only transaction.
  t.Commit();
  return r;
}

TRespostaVendas ConsultarVendas(const TPedidoVendas& aPedido) {
  TRespostaVendas r;
  TLeituraRazao leitura = LerRazao(aPedido.Pasta);
  std::vector<TTransacaoRazao> todas = ResumirRazao(leitura.Registros);
  std::vector<TTransacaoRazao> transacoes;
  // Both sides are "AAAA-MM-DD", so comparing them as text orders them by date, and the wanted day
  // itself is included. The day is taken before the move empties the element.
  for (auto& t : todas)
    if (aPedido.Desde.empty() || DiaDaTransacao(t) >= aPedido.Desde) transacoes.push_back(std::move(t));

  // The server first, so each line can say what it found.
  std::map<std::string, std::vector<std::string>> problemas;
  std::string semServidor;
  bool precisa = false;
  // One uploaded transaction is enough to need the server. With none, no connection is tried and a
  // server that is down does not affect the exit code.
  for (const auto& t : transacoes) precisa = precisa || t.Situacao == TSituacaoRazao::srNoServidor;
  if (precisa) {
    try {
      // A key the process already has is kept.
      if (!TemChave()) DefinirChave(ChaveCompilada());
      TConfigConexao config;
      CarregarConexao(aPedido.Pasta, config);
      // A missing or unreadable connection file is raised as an error, so it ends in the same
      // handler as a failed connection and is reported as "could not ask the server". The fixed
      // text is used when DescreverLeitura has nothing to say.
      if (!config.Achou() || config.Leitura != laOk) {
        const std::string porque = DescreverLeitura(config);
        throw std::runtime_error(porque.empty() ? "a pasta não tem Banco.ini nem Conexao.dat" : porque);
      }
      fb::TParametrosConexao parametros;
      config.AplicarEm(parametros);
      fb::TConexao servidor;
      servidor.LimiteDeChamada(aPedido.Limite);
      servidor.Conectar(parametros);
      // Only transactions with problems enter the map, so its size is the number reported in the
      // summary.
      for (auto& c : ConferirNoServidor(servidor, transacoes))
        if (!c.Problemas.empty()) problemas[c.Uuid] = std::move(c.Problemas);
      servidor.Desconectar();
    } catch (const std::exception& e) {
      // The summary stays one line.
      for (char c : std::string(e.what())) {
        // A "\r\n" pair thus becomes a single blank.
        if (c == '\r') continue;
        semServidor += c == '\n' ? ' ' : c;
      }
      // Desconectar can still fail after the results were stored. They are dropped then, so the
      // outcome is "server not asked" and never a mix of both.
      problemas.clear();
    }
  }

  r.Texto = "Vendas feitas sem o servidor, pelo razão de " + PastaDoRazao(aPedido.Pasta) +
            (aPedido.Desde.empty() ? "" : " (desde " + aPedido.Desde + ")") + "\n";
  // Damaged stretches are named at the top and do not stop the report.
  for (const auto& d : leitura.Danos) r.Texto += "Trecho danificado ignorado: " + d + "\n";
  if (!transacoes.empty())
    r.Texto += fmt::format("{:<19}  {:<36}  {:<34}  {}\n", "Feita em", "Transação", "Situação", "Conteúdo");
  std::int64_t noServidor = 0, esperando = 0, estacionadas = 0, descartadas = 0;
  for (const auto& t : transacoes) {
    // Same order of preference as DiaDaTransacao, which chose the transactions by day.
    const std::string feita = Legivel(!t.Fim.empty()      ? t.Fim
                                      : !t.Inicio.empty() ? t.Inicio
                                                          : MomentoDoRazao(t.VistaEm));
    // fmt pads by code points only for ASCII-width text; the situation
    // names are padded by hand.
    std::string situacao = NomeDaSituacao(t);
    // Counts characters, not bytes: in UTF-8 the continuation bytes have the form 10xxxxxx and are
    // skipped. "esperando (forçada pelo gerente)" has 33 bytes but 32 characters, so it gets two
    // blanks. The longest name, "no servidor (forçada pelo gerente)", fills the 34 exactly; a
    // longer one would push the last column to the right.
    std::size_t largura = 0;
    for (unsigned char c : situacao) largura += (c & 0xC0) != 0x80;
    if (largura < 34) situacao += std::string(34 - largura, ' ');
    r.Texto += fmt::format("{:<19}  {:<36}  {}  {}\n", feita, t.Uuid, situacao, Conteudo(t));
    switch (t.Situacao) {
      case TSituacaoRazao::srNoServidor:
        ++noServidor;
        break;
      case TSituacaoRazao::srEsperando:
        ++esperando;
        break;
      case TSituacaoRazao::srEstacionada:
        ++estacionadas;
        r.Texto += "    motivo: " + t.Motivo + "\n";
        break;
      case TSituacaoRazao::srDescartada:
        ++descartadas;
        r.Texto += fmt::format("    descartada por {} em {}; motivo: {}\n",
                               t.Por.empty() ? "(não registrado)" : t.Por,
                               t.DecididaEm.empty() ? "(não registrado)" : Legivel(t.DecididaEm), t.Motivo);
        break;
    }
    // A discarded transaction has already shown Por and DecididaEm in its own line above.
    if (t.Forcada && t.Situacao != TSituacaoRazao::srDescartada)
      r.Texto += fmt::format("    forçada por {} em {}\n", t.Por.empty() ? "(não registrado)" : t.Por,
                             t.DecididaEm.empty() ? "(não registrado)" : Legivel(t.DecididaEm));
    if (!t.Itens.empty()) {
      std::string chaves;
      for (const auto& i : t.Itens)
        chaves += (chaves.empty() ? "" : ", ") + i.Tabela + " " + ChaveLegivel(i.Chave);
      r.Texto += "    linhas: " + chaves + "\n";
    }
    // Each entry reads "table local → server". An absent and an empty map both print nothing.
    if (t.Mapa && !t.Mapa->empty()) {
      std::string codigos;
      for (const auto& m : *t.Mapa)
        codigos += fmt::format("{}{} {} → {}", codigos.empty() ? "" : ", ", m.Tabela, m.Local, m.Servidor);
      r.Texto += "    códigos no servidor: " + codigos + "\n";
    }
    // The UUID is repeated in each problem line, so a line picked out by a text search still tells
    // which transaction it concerns.
    if (auto p = problemas.find(t.Uuid); p != problemas.end())
      for (const auto& x : p->second)
        r.Texto += "    SEM RASTRO NO SERVIDOR: transação " + t.Uuid + " " + x + "\n";
  }

  // A failed query comes first, because an empty problem map would otherwise read as "nenhuma sem
  // rastro".
  std::string fim;
  if (!semServidor.empty())
    fim = "o servidor não pôde ser consultado (" + semServidor + ")";
  else if (!precisa)
    fim = "nenhuma a conferir no servidor";
  else if (problemas.empty())
    fim = "nenhuma sem rastro";
  else
    fim = fmt::format("{} sem rastro no servidor", problemas.size());
  // Three transactions, two uploaded and one waiting, give "3 transações: 2 no servidor, 1
  // esperando, 0 estacionadas, 0 descartadas pelo gerente; nenhuma sem rastro".
  r.Texto += fmt::format("{}: {} no servidor, {} esperando, {}, {} pelo gerente; {}\n",
                         Plural(static_cast<std::int64_t>(transacoes.size()), "transação", "transações"),
                         noServidor, esperando, Plural(estacionadas, "estacionada", "estacionadas"),
                         Plural(descartadas, "descartada", "descartadas"), fim);
  // One code has to stand for the whole report, so the order of the tests is the order of gravity.
  // A missing trace outranks the rest, and an unanswered check outranks waiting sales: with both,
  // the code is 3 and the waiting ones show only in the text.
  if (!problemas.empty())
    r.Codigo = kVendasSemRastro;
  else if (!semServidor.empty())
    r.Codigo = kVendasSemServidor;
  else if (esperando + estacionadas > 0)
    r.Codigo = kVendasEsperando;
  else
    r.Codigo = kVendasResolvidas;
  return r;
}

}  // namespace corvane
