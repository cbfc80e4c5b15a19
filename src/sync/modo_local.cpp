// Local mode: the profile of the copy, arming and disarming, the armed cycle
// (upload, pendencies for the manager and his resolutions) and the
// discarding of a copy the computer no longer keeps.
#include "sync/modo_local.h"

#include <fmt/format.h>

#include <chrono>
#include <vector>

#include "copy/catalogo.h"
#include "copy/armar.h"
#include "copy/diario.h"
#include "copy/gatilhos.h"
#include "copy/politica.h"
#include "engine/motor_particular.h"
#include "fb/comando.h"
#include "fb/conexao.h"
#include "fb/erro.h"
#include "fb/transacao.h"
#include "platform/arquivos.h"
#include "platform/ini.h"
#include "support/log_operacao.h"
#include "support/texto.h"
#include "sync/corvane.h"  // TLigacaoCopia, EFalha, state words
#include "sync/descida.h"  // TickMs
#include "sync/na_leitura.h"
#include "sync/porteiro.h"
#include "upload/subida_local.h"

namespace corvane {

namespace {
constexpr const char* kOrigem = "Corvane";
// The bound is tested after a transaction has gone up, never in the middle of one, so a slice can
// last longer than this by the length of its last transaction.
constexpr std::uint64_t kTetoSubidaMs = 1500;

// The manager's decision as the copy applies it: anything but "F" discards.
std::string Decisao(const std::string& aResolucao) {
  // Case and outer blanks do not count: " f " gives "F", while "X" or a blank gives "D".
  // AplicarResolucoes relies on getting one of just these two words.
  return Maiusculas(Aparar(aResolucao)) == "F" ? "F" : "D";
}

// A parked journal transaction on its way to the server.
struct TEstacionada {
  std::int64_t Id = 0;
  std::string Uuid;
  std::string Erro;
  // Identity of the copy the transaction was made in. It travels with the pendency so that
  // AplicarResolucoes can later tell this copy from an earlier one.
  std::string Copia;
  std::string Linha;  // first journal line: table, blank, key
};

// A resolved pendency not yet applied to the copy.
struct TResolucao {
  // Key of the row in SYNC_PENDENCIA, used to mark it as applied; the Uuid is what finds the
  // transaction in the copy's journal.
  std::int64_t Codigo = 0;
  std::string Uuid;
  std::string Decisao;
  std::string Copia;
};
}  // namespace

// First part of the status text while armed; Ciclo appends the counts to it. A role other than "Q"
// reads as a till.
std::string TModoLocal::TextoDoPapel(const TAmbienteModoLocal& aAmbiente) {
  return aAmbiente.Papel == "Q" ? "o Retaguarda trabalha pela cópia" : "o caixa vende pela cópia";
}

// Reads the profile the copy was built with, not the role of today. A missing file or a missing
// PERFIL key counts as a till, the same default PrecisaCopiaNova uses.
bool TModoLocal::PerfilDaCopiaRetaguarda(const TAmbienteModoLocal& aAmbiente) {
  if (!plataforma::ArquivoExiste(aAmbiente.ArquivoIni)) return false;
  plataforma::TArquivoIni ini(aAmbiente.ArquivoIni);
  return Maiusculas(Aparar(ini.Ler("Copia", "PERFIL", "CAIXA"))) == "RETAGUARDA";
}

void TModoLocal::AcertarPerfil(const TAmbienteModoLocal& aAmbiente) {
  // An armed copy keeps the profile it was built with, whatever the role
  // says meanwhile: its journal triggers follow that profile's tables.
  bool retaguarda = Estado.EmModoLocal ? PerfilDaCopiaRetaguarda(aAmbiente) : PapelDeRetaguarda(aAmbiente.Papel);
  // Nothing to do while the loaded profile is the wanted one, so repeated calls neither reload the
  // tables nor drop what is remembered about them.
  if (Estado.PerfilAcertado && retaguarda == EmPerfilRetaguarda()) return;
  AdotarPolitica(retaguarda);
  AdotarCatalogo(retaguarda);
  // What was remembered about columns, keys and existing tables was gathered under the table list
  // just replaced, so it is gathered again for the new one.
  aAmbiente.Copia.Memoria.Colunas.clear();
  aAmbiente.Copia.Memoria.Chaves.clear();
  aAmbiente.Copia.Memoria.Existe.clear();
  // The first load after a start replaces no profile, so the download's queue is kept; a real
  // change of profile drops it.
  if (Estado.PerfilAcertado) aAmbiente.EsquecerFilaDaDescida();
  Estado.PerfilAcertado = true;
  LogInfo(
      kOrigem, "perfil da copia",
      fmt::format("{} (papel {}, {} tabelas)", NomeDoPerfil(retaguarda), aAmbiente.Papel, TabelasCopia.size()));
}

// Settles whether the copy is armed in a fixed order: journal, indexes, a request to disarm ("E"),
// a request to arm ("L"), and last the record in copia.ini. It leaves the copy open, which Ciclo
// depends on.
void TModoLocal::Conferir(const TAmbienteModoLocal& aAmbiente) {
  aAmbiente.AbrirCopia();
  fb::TConexao& copia = *aAmbiente.Copia.Conexao;
  // Without a journal the copy cannot be armed, and there is no request to read from it either.
  if (!TemDiario(copia)) {
    Estado.EmModoLocal = false;
    return;
  }
  auto agora = aAmbiente.Relogio.Agora();
  if (!Estado.IndicesDoDiario && agora >= Estado.ProximosIndices) {
    // Set before the attempt, so a copy in use by others, or an attempt that fails, also waits the
    // 60 s before the next look.
    Estado.ProximosIndices = agora + std::chrono::seconds(60);
    // Building an index waits for the tables: only while nobody else works
    // in the copy.
    if (OutrasConexoes(copia) == 0) Estado.IndicesDoDiario = CriarIndicesDiario(copia);
  }
  std::string pedido;
  // One call gives both the present state and the pending request; the two can differ, and that
  // difference drives the steps below.
  bool local = EstaLocal(copia, pedido);
  // Also with the server away, and before a disarm lets the journal go.
  if (local) ObservarRazao(Estado.Razao, aAmbiente.PastaPrograma, copia, nullptr);
  // Disarming needs all of it: a request, an empty queue and no other program in the copy. With 3
  // transactions still to go up the copy stays armed, and the request is looked at again on the
  // next call. Disarming earlier would lose sales that exist nowhere else.
  if (local && pedido == "E" && PorSubir(copia) == 0 && OutrasConexoes(copia) == 0) {
    LogAviso(kOrigem, "modo local",
             "a fila zerou e o caixa saiu da copia: ela volta a espelho e e refeita do servidor");
    Desarmar(copia);
    // The disarmed copy holds rows made here under its own codes, so it is not used as a mirror
    // again before a new build.
    aAmbiente.Refazer = true;
    local = false;
  }
  if (!local && pedido == "L") {
    LogAviso(kOrigem, "modo local", "armando a copia para o caixa vender sem o servidor");
    const TArmacao armacao =
        ArmarCopia(copia, "pedido do programa", aAmbiente.PastaCopia + "numeracao.ini");
    const std::int32_t n = armacao.VendasRemovidas;
    // The store must sell: arming goes on, and says which numbers may repeat.
    if (!armacao.ContadoresParados.empty()) aAmbiente.GuardarContadoresParados(armacao.ContadoresParados);
    if (n > 0)
      LogInfo(kOrigem, "modo local",
              fmt::format("{} venda(s) em andamento no servidor sairam da copia: o caixa as refaz", n));
    local = true;
  }
  // Compared before the assignment below, so a change is logged once and not on each cycle.
  if (local != Estado.EmModoLocal) LogInfo(kOrigem, "estado da copia", local ? "local" : "espelho");
  Estado.EmModoLocal = local;
  // IniModo holds the last state that reached the disk. The file is written when that differs from
  // the state now, which also covers an earlier write that failed.
  if (local && Estado.IniModo != "L") Gravar(aAmbiente, "L", PedidoPor(copia));
  if (!local && Estado.IniModo != "E") Gravar(aAmbiente, "E", "");
}

void TModoLocal::Gravar(const TAmbienteModoLocal& aAmbiente, const std::string& aEstado, const std::string& aPrograma) {
  try {
    plataforma::TArquivoIni ini(aAmbiente.ArquivoIni);
    ini.Escrever("ModoLocal", "ESTADO", aEstado);
    ini.Escrever("ModoLocal", "PROGRAMA", aPrograma);
    ini.Escrever("ModoLocal", "DESDE", DataDoIni(aAmbiente.Relogio.Agora()));
    ini.Gravar();
    // Assigned after the file was written: if any step above throws, IniModo keeps the old value
    // and Conferir tries again.
    Estado.IniModo = aEstado;
  } catch (const std::exception& e) {
    // IniModo stays: the next cycle writes again.
    LogAviso(kOrigem, "modo local no copia.ini", e.what());
  }
}

// One armed cycle: upload for a bounded time, settle the marks, carry the parked transactions to
// the manager, apply his decisions, then count and publish. The copy must already be open, since
// its connection is used without a check; the server is opened here.
void TModoLocal::Ciclo(const TAmbienteModoLocal& aAmbiente) {
  const std::string papel = TextoDoPapel(aAmbiente);
  aAmbiente.Publicar(kModoLocal, papel);
  aAmbiente.AbrirServidor();
  aAmbiente.ServidorOk = true;
  aAmbiente.ConferirLivro();
  // Built once and kept between cycles. It works on these two connection objects, so LiberarSubida
  // has to run before either of them is closed or replaced.
  if (!Estado.Subida) {
    Estado.Subida = std::make_unique<TSubidaLocal>(*aAmbiente.Servidor.Conexao, *aAmbiente.Copia.Conexao,
                                                   aAmbiente.NoId, aAmbiente.Computador);
    Estado.Subida->AgruparMarcas(true);
  }
  aAmbiente.PrenderCaixa();

  const std::uint64_t inicio = aAmbiente.Relogio.TickMs();
  Estado.SubidaCortada = false;
  // Each turn sends one transaction. The loop ends when nothing is left, when a row is locked on
  // the server, when the time is used up or when the worker is stopping.
  for (;;) {
    std::string detalhe;
    TDesfechoSubida desfecho;
    try {
      desfecho = Estado.Subida->SubirUma(detalhe);
    } catch (const fb::EFirebird& e) {
      // A locked row is a matter of waiting, so it ends the slice and the rest of the cycle still
      // runs. Any other database error goes to the caller.
      if (e.Classe() != fb::TClasseErro::ceRegistroTravado) throw;
      // Said once: the flag stays up over the following cycles until a transaction gets through,
      // and the status text mentions the wait meanwhile.
      if (!Estado.SubidaPresa)
        LogAviso(kOrigem, "subida esperando",
                 std::string("linha presa por outra transacao do servidor; tenta de novo no proximo ciclo: ") +
                     e.what());
      Estado.SubidaPresa = true;
      break;
    }
    if (desfecho == dsNada) break;
    Estado.SubidaPresa = false;
    // With transactions of 600 ms each, the loop goes on after the second (1200 ms) and stops
    // after the third (1800 ms). At least one is tried per cycle, so a slow one cannot stop the
    // queue for good.
    if (aAmbiente.Relogio.TickMs() - inicio >= kTetoSubidaMs || aAmbiente.Parando()) {
      Estado.SubidaCortada = true;
      break;
    }
  }
  // Everything after the slice (counts, the ledger, giving the copy back)
  // reads the marks in the copy.
  Estado.Subida->AssentarMarcas();

  aAmbiente.PrenderCaixa();
  LevarEstacionadas(aAmbiente);
  AplicarResolucoes(aAmbiente);
  ObservarRazao(Estado.Razao, aAmbiente.PastaPrograma, *aAmbiente.Copia.Conexao, aAmbiente.Servidor.Conexao.get());

  // This count includes the parked transactions, so they are taken out for the figures shown: 5 in
  // all with 2 parked reads as 3 to upload and 2 waiting for the manager.
  const std::int32_t c = PorSubir(*aAmbiente.Copia.Conexao);
  const std::int32_t f = Estacionadas(*aAmbiente.Copia.Conexao);
  // A negative count is taken as none parked, which keeps PorSubir from growing past the total.
  Estado.Estacionadas = f > 0 ? f : 0;
  Estado.PorSubir = c - Estado.Estacionadas;
  const char* sufixo = Estado.SubidaPresa ? "; a subida espera uma linha presa no servidor" : "";
  if (f <= 0)
    aAmbiente.Publicar(kModoLocal, papel + fmt::format("; {} por subir{}", c, sufixo));
  else
    aAmbiente.Publicar(
        kModoLocal, papel + fmt::format("; {} por subir, {} estacionada(s) esperando o gerente{}", c - f, f, sufixo));
  aAmbiente.RelatarNaHora();
}

// Reads the parked transactions from the copy, then writes their pendencies in one server
// transaction, so all of them arrive or none does. The copy is not changed: each cycle goes
// through the same list, and the UUID keeps a pendency from being entered twice.
void TModoLocal::LevarEstacionadas(const TAmbienteModoLocal& aAmbiente) {
  if (!aAmbiente.Copia.Conexao || !aAmbiente.Copia.Conexao->Conectada() || !aAmbiente.Servidor.Conexao ||
      !aAmbiente.Servidor.Conexao->Conectada())
    return;
  std::vector<TEstacionada> estacionadas;
  std::unique_ptr<fb::TTransacao> t;
  try {
    {
      // State 'C' is a parked transaction. The inner selects add the identity of the copy and the
      // first journal line, which becomes the reference the manager reads.
      fb::TComando q(*aAmbiente.Copia.Conexao, nullptr,
                     "select ID, UUID, ERRO, (select COPIA from SYNC_LOCAL_ESTADO where ID = 1), (select "
                     "first 1 trim(TABELA) || ' ' || CHAVE from SYNC_LOCAL_LINHA where TX_ID = t.ID order "
                     "by ID) from SYNC_LOCAL_TX t where ESTADO = 'C' order by ESTADO, SEQ");
      q.Abrir();
      while (q.Proximo()) {
        TEstacionada e;
        e.Id = q.Campo(std::size_t{0}).ComoInt64();
        e.Uuid = Aparar(q.Campo(std::size_t{1}).ComoTexto());
        e.Erro = q.Campo(std::size_t{2}).ComoTexto();
        e.Copia = Aparar(q.Campo(std::size_t{3}).ComoTexto());
        e.Linha = q.Campo(std::size_t{4}).ComoTexto();
        estacionadas.push_back(std::move(e));
      }
      q.Fechar();
    }
    // Leaves before any write transaction is opened on the server, the usual case.
    if (estacionadas.empty()) return;
    t = std::make_unique<fb::TTransacao>(*aAmbiente.Servidor.Conexao);
    t->Iniciar();
    // In the same transaction as the pendencies, so that none is committed without its computer
    // being registered.
    aAmbiente.InscreverNo(*t);
    std::int64_t levadas = 0;
    for (const auto& e : estacionadas) {
      const std::string detalhe = InicioUtf8(e.Erro, 1000);
      // A transaction parked again after its decision was applied needs a new decision, so its old
      // pendency is reopened with the new error. One that is decided but not yet applied does not
      // match and is left to AplicarResolucoes.
      fb::TComando reabre(*aAmbiente.Servidor.Conexao, t.get(),
                          "update SYNC_PENDENCIA set SITUACAO = 'A', RESOLUCAO = null, RESOLVIDA_EM = null, "
                          "RESOLVIDA_POR = null, APLICADA_EM = null, DETALHE = :D where UUID = :U and "
                          "SITUACAO = 'R' and APLICADA_EM is not null");
      reabre.Definir("D", fb::TValor(detalhe));
      reabre.Definir("U", fb::TValor(e.Uuid));
      levadas += reabre.Executar();

      // Counts the pendency in whatever state it is, including the one just reopened; a new row is
      // entered only when the UUID is unknown to the server.
      fb::TComando conta(*aAmbiente.Servidor.Conexao, t.get(), "select count(*) from SYNC_PENDENCIA where UUID = :U");
      conta.Definir("U", fb::TValor(e.Uuid));
      conta.Abrir();
      const std::int64_t existe = conta.Proximo() ? conta.Campo(std::size_t{0}).ComoInt64() : 0;
      conta.Fechar();
      if (existe != 0) continue;
      fb::TComando nova(*aAmbiente.Servidor.Conexao, t.get(),
                        "insert into SYNC_PENDENCIA (CODIGO, NO_ID, COMPUTADOR, COPIA, TX_LOCAL, UUID, TIPO, "
                        "REFERENCIA, DETALHE) values (gen_id(GEN_SYNC_PENDENCIA, 1), :N, :M, :C, :T, :U, "
                        "'E', :R, :D)");
      nova.Definir("N", fb::TValor(aAmbiente.NoId));
      nova.Definir("M", fb::TValor(InicioUtf8(aAmbiente.Computador, 35)));
      nova.Definir("C", fb::TValor(e.Copia));
      nova.Definir("T", fb::TValor(e.Id));
      nova.Definir("U", fb::TValor(e.Uuid));
      nova.Definir("R", fb::TValor(InicioUtf8(ChaveLegivel(e.Linha), 100)));
      nova.Definir("D", fb::TValor(detalhe));
      nova.Executar();
      ++levadas;
    }
    t->Commit();
    // Pendencies that were already there add nothing to the count, so a parked transaction is not
    // logged again on each cycle.
    if (levadas > 0)
      LogAviso(kOrigem, "pendencia para o gerente",
               fmt::format("{} transacao(oes) estacionada(s) levada(s) ao servidor", levadas));
  } catch (const std::exception& e) {
    if (t) RollbackQuieto(*t);
    // A lost server goes up to the caller as an outage. Other failures are logged here and the
    // armed cycle carries on; the next one tries the whole list again.
    if (DaClasse(e, fb::TClasseErro::ceServidorFora)) throw;
    LogErro(kOrigem, "pendencia para o gerente", e.what());
  }
}

// Reads the decisions first, then handles them one by one: the copy is changed, and only then is
// the server row marked. A failure between the two leaves APLICADA_EM null, so the decision is
// read again in the next cycle.
void TModoLocal::AplicarResolucoes(const TAmbienteModoLocal& aAmbiente) {
  if (!aAmbiente.Copia.Conexao || !aAmbiente.Copia.Conexao->Conectada() || !aAmbiente.Servidor.Conexao ||
      !aAmbiente.Servidor.Conexao->Conectada() || !aAmbiente.Servidor.Leitura)
    return;
  try {
    const std::string copia = IdentidadeCopia(*aAmbiente.Copia.Conexao);
    std::vector<TResolucao> resolucoes;
    NaLeitura(*aAmbiente.Servidor.Leitura, [&] {
      fb::TComando q(*aAmbiente.Servidor.Conexao, aAmbiente.Servidor.Leitura.get(),
                     "select CODIGO, UUID, coalesce(RESOLUCAO, 'D'), coalesce(COPIA, '') from SYNC_PENDENCIA "
                     "where NO_ID = :N and TIPO = 'E' and SITUACAO = 'R' and APLICADA_EM is null order by "
                     "CODIGO");
      q.Definir("N", fb::TValor(aAmbiente.NoId));
      q.Abrir();
      while (q.Proximo()) {
        TResolucao r;
        r.Codigo = q.Campo(std::size_t{0}).ComoInt64();
        r.Uuid = Aparar(q.Campo(std::size_t{1}).ComoTexto());
        r.Decisao = Decisao(q.Campo(std::size_t{2}).ComoTexto());
        r.Copia = Aparar(q.Campo(std::size_t{3}).ComoTexto());
        resolucoes.push_back(std::move(r));
      }
      q.Fechar();
    });
    for (const auto& r : resolucoes) {
      // A pendency of an earlier copy of this computer: that copy and its
      // journal are gone, so it only needs the mark.
      const bool destaCopia = Maiusculas(r.Copia) == Maiusculas(copia);
      bool aplicada = true;
      // False means the decision could not be applied now; the pendency then stays unmarked and
      // comes back in the next cycle.
      if (destaCopia) aplicada = ResolverTransacao(*aAmbiente.Copia.Conexao, r.Uuid, r.Decisao);
      // Done before the mark on the server: if handing over the rows fails, the pendency is still
      // open and the step is repeated.
      if (aplicada && r.Decisao == "D" && destaCopia) aAmbiente.DescartarGemeas(r.Uuid, copia);
      if (!aplicada) continue;
      // One short transaction per decision, so a failure on a later one does not undo the marks
      // already made.
      fb::TTransacao t(*aAmbiente.Servidor.Conexao);
      try {
        t.Iniciar();
        fb::TComando q(*aAmbiente.Servidor.Conexao, &t,
                       "update SYNC_PENDENCIA set APLICADA_EM = current_timestamp where CODIGO = :C and "
                       "APLICADA_EM is null");
        q.Definir("C", fb::TValor(r.Codigo));
        q.Executar();
        t.Commit();
      } catch (...) {
        RollbackQuieto(t);
        throw;
      }
      LogInfo(kOrigem, "pendencia resolvida pelo gerente",
              fmt::format("transacao {}: {}", r.Uuid,
                          r.Decisao == "D" ? "descartar a mudanca do caixa" : "aplicar a do caixa por cima"));
    }
  } catch (const std::exception& e) {
    if (DaClasse(e, fb::TClasseErro::ceServidorFora)) throw;
    LogErro(kOrigem, "pendencia resolvida pelo gerente", e.what());
  }
}

// An armed copy counts even with an empty queue, because the till may sell into it at any moment.
// The answer needs the engine running and the copy open, and both are left that way.
bool TModoLocal::TemVendaPorSubir(const TAmbienteModoLocal& aAmbiente) {
  if (!plataforma::ArquivoExiste(aAmbiente.ArquivoCopia)) return false;
  aAmbiente.GarantirMotor();
  aAmbiente.AbrirCopia();
  if (!TemDiario(*aAmbiente.Copia.Conexao)) return false;
  if (PorSubir(*aAmbiente.Copia.Conexao) > 0) return true;
  std::string pedido;
  return EstaLocal(*aAmbiente.Copia.Conexao, pedido);
}

// The order matters: registration, connection, engine, database file, then copia.ini. After a
// failure midway the next call goes through the steps again, and a file already gone is simply
// passed over.
void TModoLocal::DescartarCopia(const TAmbienteModoLocal& aAmbiente) {
  if (TemVendaPorSubir(aAmbiente)) {
    aAmbiente.Publicar(kSemPapel, "a cópia tem venda feita sem o servidor por subir: ela fica até a fila zerar");
    return;
  }
  aAmbiente.RetirarCopia();
  aAmbiente.FecharCopia();
  // Holds the doorman paused until the method returns, so that it does not work against the engine
  // going down or the file being deleted.
  TPausaDoPorteiro pausa(aAmbiente.Porteiro);
  aAmbiente.Copia.Motor->Descer();
  if (plataforma::ArquivoExiste(aAmbiente.ArquivoCopia)) {
    // Saying it is gone while it is not would hide a copy nobody keeps
    // current any more: the cycle fails and tries again.
    if (!plataforma::ApagarArquivo(aAmbiente.ArquivoCopia))
      throw EFalha("a copia nao pode ser apagada: " + aAmbiente.ArquivoCopia);
    LogInfo(kOrigem, "copia apagada", "o computador nao tem mais papel sem servidor");
  }
  // After the database file: if that could not be deleted, the exception above leaves copia.ini
  // beside the copy it describes.
  plataforma::ApagarArquivo(aAmbiente.ArquivoIni);
  // The file is gone, so what was last written no longer counts; a later copy gets its [ModoLocal]
  // written anew.
  Estado.IniModo.clear();
  aAmbiente.EsquecerMontagem();
  aAmbiente.Publicar(kSemPapel, "este computador não guarda cópia");
  aAmbiente.MarcarSemPapel();
}

// Doubt counts as not free: a closed copy or a failed count publishes the zero moment, the same as
// a queue with work left.
void TModoLocal::MarcarLivre(const TAmbienteModoLocal& aAmbiente) {
  bool livre = false;
  try {
    if (!aAmbiente.Copia.Conexao || !aAmbiente.Copia.Conexao->Conectada()) throw EFalha("a copia nao esta aberta");
    livre = PorSubir(*aAmbiente.Copia.Conexao) == 0;
    // Cleared on success, so the same failure is logged again if it returns after a good pass.
    Estado.ErroLivre.clear();
  } catch (const std::exception& e) {
    livre = false;
    if (Estado.ErroLivre != e.what()) {
      Estado.ErroLivre = e.what();
      LogAviso(kOrigem, "copia livre para a versao nova", e.what());
    }
  }
  aAmbiente.PublicarLivre(livre ? aAmbiente.Relogio.Agora() : TMomento{});
}

}  // namespace corvane
