/*
 * Opens and prepares the worker's two database sessions, the store server and the local copy.
 * AbrirServidor drops a dead connection, re-reads the connection file, attaches, applies the
 * session rules, marks the session with the computer's identity and the connection id, and then
 * creates the read transaction. AbrirCopia is the shorter path for the copy, where a refused
 * password is settled with the engine rather than with a second file. Both go through
 * PrepararSessao, so the type bindings follow the version each engine reports. State lives in the
 * caller's holders, and an exception leaves them as they stood at the failing step.
 */
#include "connection/sessao_firebird.h"

#include <cctype>

#include "connection/anexo_em_fundo.h"
#include "connection/config_conexao.h"
#include "connection/senha_motor.h"
#include "fb/comando.h"
#include "platform/arquivos.h"
#include "support/log_operacao.h"
#include "support/sql_texto.h"
#include "support/texto.h"

namespace corvane {

namespace {

const char* const kOrigem = "Corvane";

// Builds the address for the log: Server "srv", Port "3051" and Database "loja" give
// "srv/3051:loja", without a port "srv:loja", and without a server just the database text. User
// and password stay out of it.
std::string EnderecoDe(const fb::TParametrosConexao& aParametros) {
  std::string servidor = aParametros.Valor("Server");
  if (servidor.empty()) return aParametros.Valor("Database");
  std::string porta = aParametros.Valor("Port");
  return servidor + (porta.empty() ? "" : "/" + porta) + ":" + aParametros.Valor("Database");
}

// A new connection to the store's server, bounded per call.
std::unique_ptr<fb::TConexao> NovaConexaoDoServidor(std::function<void()> aAoPerder) {
  auto conexao = NovaConexao(std::move(aAoPerder));
  conexao->LimiteDeChamada(kLimiteChamadaServidor);
  return conexao;
}

// Attaches a new server connection where the attach can be left behind.
std::unique_ptr<fb::TConexao> ConectarServidor(const TAberturaServidor& aAbertura, const std::string& aParametros) {
  // LimiteDoAnexo changes only how long the attach is waited for. The per-call limit set by
  // NovaConexaoDoServidor stays at kLimiteChamadaServidor whatever value is given here.
  auto conexao = ConectarEmFundo(NovaConexaoDoServidor(aAbertura.AoPerder), ParametrosDaSessao(aParametros),
                                 {.Limite = aAbertura.LimiteDoAnexo.count() > 0 ? aAbertura.LimiteDoAnexo
                                                                                : kLimiteChamadaServidor,
                                  .Desistir = aAbertura.Desistir});
  // The caller's holder is still empty at this point, because AbrirServidor assigns it after this
  // function returns; the hook must use the reference it is given. If the hook raises, the local
  // pointer releases the connection.
  if (aAbertura.AoConectar) aAbertura.AoConectar(*conexao);
  return conexao;
}

// Starts from an empty parameter set, so the text depends on aConfig alone. This is the form kept
// in TLigacaoServidor::Parametros and compared by LerConexaoLoja.
std::string TextoDosParametros(const TConfigConexao& aConfig) {
  fb::TParametrosConexao parametros;
  aConfig.AplicarEm(parametros);
  return parametros.ComoTexto();
}

}  // namespace

std::unique_ptr<fb::TConexao> NovaConexao(std::function<void()> aAoPerder) {
  auto conexao = std::make_unique<fb::TConexao>();
  if (aAoPerder) conexao->AoPerderConexao(std::move(aAoPerder));
  return conexao;
}

fb::TParametrosConexao ParametrosDaSessao(const std::string& aParametros) {
  fb::TParametrosConexao parametros = fb::TParametrosConexao::DeTexto(aParametros);
  parametros.Definir("DriverID", "FB");
  return parametros;
}

std::string VersaoDoMotor(fb::TConexao& aConexao) {
  return Aparar(ValorUnico(aConexao, nullptr,
                           "SELECT RDB$GET_CONTEXT('SYSTEM', 'ENGINE_VERSION') AS V FROM "
                           "RDB$DATABASE")
                    .ComoTexto());
}

// "4.0.1" gives 4 because the first dot ends the loop; a text that starts with a letter gives 0,
// which ComandosDeSessao treats as an old engine.
int VersaoPrincipal(const std::string& aVersao) {
  int numero = 0;
  for (char c : aVersao) {
    // The cast matters: isdigit is undefined for negative values, which a plain char above 0x7F
    // may hold.
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    // Tested before the multiplication, so the result never passes 1000009 and fits an int.
    // "1234567" stops at 123456.
    if (numero > 100000) break;  // a version, not a number to overflow on
    numero = numero * 10 + (c - '0');
  }
  return numero;
}

std::vector<std::string> ComandosDeSessao(const std::string& aVersao) {
  // SET BIND exists only from Firebird 4 on; an older engine would reject the statement and the
  // whole opening would fail.
  if (VersaoPrincipal(aVersao) < 4) return {};
  // Newer engines would otherwise hand out types the copy and the upload
  // do not know; their legacy forms are what the store's programs read.
  return {"SET BIND OF INT128 TO LEGACY", "SET BIND OF DECFLOAT TO LEGACY",
          "SET BIND OF TIME ZONE TO LEGACY"};
}

// The bindings belong to the attachment, so this must run again after each new connect. aVersao is
// filled before the commands run and keeps the version even if one of them raises.
void PrepararSessao(fb::TConexao& aConexao, std::string& aVersao) {
  aVersao = VersaoDoMotor(aConexao);
  for (const auto& comando : ComandosDeSessao(aVersao)) aConexao.ExecutarDireto(comando);
}

void MarcarNoNaSessao(fb::TConexao& aConexao, const std::string& aNoId) {
  fb::TComando comando(aConexao, nullptr,
                       "SELECT RDB$SET_CONTEXT('USER_SESSION', 'SYNC_NO_ID', CAST(:N AS "
                       "VARCHAR(38))) AS R FROM RDB$DATABASE");
  // Cut before binding, because the CAST to VARCHAR(38) raises on longer text instead of
  // shortening it.
  std::string id = InicioUtf8(Aparar(aNoId), 38);
  comando.Definir("N", id.empty() ? fb::TValor::Nulo() : fb::TValor(id));
  // The context is set while the row is fetched, not when the cursor opens.
  comando.Abrir();
  comando.Proximo();
  comando.Fechar();
}

void MarcarConexaoNaSessao(fb::TConexao& aConexao, const std::string& aId) {
  fb::TComando comando(aConexao, nullptr,
                       "select rdb$set_context('USER_SESSION', 'CONEXAO_LOJA', cast(:I as "
                       "varchar(40))) from rdb$database");
  // The id is not trimmed here, so only a truly empty one becomes "BANCO.INI". The cut to 40
  // matches the CAST above.
  comando.Definir("I", aId.empty() ? fb::TValor("BANCO.INI") : fb::TValor(InicioUtf8(aId, 40)));
  // The context is set while the row is fetched, not when the cursor opens.
  comando.Abrir();
  comando.Proximo();
  comando.Fechar();
}

// Fetches the row before closing, which also makes it fit for selects run for their side effect:
// AbrirCopia sets a context variable through it and ignores the value.
fb::TValor ValorUnico(fb::TConexao& aConexao, fb::TTransacao* aTransacao, const std::string& aSql) {
  fb::TComando comando(aConexao, aTransacao, aSql);
  comando.Abrir();
  fb::TValor valor;
  if (comando.Proximo() && comando.QuantosCampos() > 0) valor = comando.Campo(std::size_t{0});
  comando.Fechar();
  return valor;
}

std::unique_ptr<fb::TTransacao> NovaLeitura(fb::TConexao& aConexao) {
  fb::TOpcoesTransacao opcoes;
  // Read committed lets later statements see what others have committed meanwhile, so the same
  // transaction object can serve many reads.
  opcoes.Isolamento = fb::TIsolamento::tiLeituraConfirmada;
  opcoes.SomenteLeitura = true;
  return std::make_unique<fb::TTransacao>(aConexao, opcoes);
}

void LerConexaoLoja(const std::string& aPastaPrograma, std::string& aParametros,
                    std::string& aAvisoConexao) {
  TConfigConexao config;
  CarregarConexao(aPastaPrograma, config);
  if (config.Leitura != laOk) {
    std::string texto = DescreverLeitura(config);
    // The same failure on every reconnect is logged once. A different text, or a good read in
    // between (which clears the warning), makes it logged again.
    if (texto != aAvisoConexao) LogErro(kOrigem, "conexao da loja", texto);
    aAvisoConexao = texto;
    return;
  }
  aAvisoConexao.clear();
  // A clean read that found no connection leaves aParametros as they were and marks nothing as in
  // use.
  if (!config.Achou()) return;
  std::string parametros = TextoDosParametros(config);
  // Both sides are parsed before comparing, so the parameters decide and not the raw text.
  if (!(fb::TParametrosConexao::DeTexto(parametros) ==
        fb::TParametrosConexao::DeTexto(aParametros))) {
    LogInfo(kOrigem, "conexao da loja",
            "de " + config.NomeDoArquivo() + (config.Id.empty() ? "" : " (" + config.Id + ")") +
                " | " + config.Endereco());
    aParametros = parametros;
  }
  // Runs even when the parameters did not change, since AbrirServidor later asks ConexaoEmUso for
  // the id to write into the session.
  MarcarEmUso(config);
}

void AbrirServidor(const TAberturaServidor& aAbertura, TLigacaoServidor& aServidor) {
  if (aServidor.Conexao && aServidor.Conexao->Conectada() && !aServidor.Conexao->Cortada()) return;
  // The transaction was built on this connection, so it has to be released first.
  aServidor.Leitura.reset();
  aServidor.Conexao.reset();

  LerConexaoLoja(aAbertura.PastaPrograma, aServidor.Parametros, aServidor.AvisoConexao);
  // Sondar raises when the computer is silent, which ends the opening before an attach is spent on
  // it; the holders are already empty then.
  if (aAbertura.ServidorFora && aAbertura.Sondar) aAbertura.Sondar();

  // Lowered before the attach, so that a loss reported during the attach or the preparation is not
  // wiped out.
  aServidor.Caiu = false;
  try {
    aServidor.Conexao = ConectarServidor(aAbertura, aServidor.Parametros);
  } catch (const std::exception& e) {
    TConfigConexao nova;
    // Only a refused password combined with a readable waiting connection goes on; other failures
    // leave with the original exception.
    if (!SenhaRecusada(e) || !LerConexaoNova(aAbertura.PastaPrograma, nova)) throw;
    LogAviso(kOrigem, "conexao da loja",
             "a senha da conexao em uso foi recusada; tentando a conexao nova preparada (" +
                 nova.Id + ")");
    aServidor.Conexao.reset();
    aServidor.Parametros = TextoDosParametros(nova);
    aServidor.Conexao = ConectarServidor(aAbertura, aServidor.Parametros);
    // Promotion waits for a successful attach: if the new connection fails too, the exception
    // leaves above and "Conexao.dat" is not replaced. Arquivo changes only when the promotion
    // succeeded.
    if (PromoverConexaoNova(aAbertura.PastaPrograma))
      nova.Arquivo = plataforma::Juntar(aAbertura.PastaPrograma, "Conexao.dat");
    MarcarEmUso(nova);
    LogInfo(kOrigem, "conexao da loja",
            "a conexao nova passou a valer neste computador (" + nova.Id + ")");
  }

  std::string versao;
  PrepararSessao(*aServidor.Conexao, versao);
  MarcarNoNaSessao(*aServidor.Conexao, aAbertura.NoId);

  TConfigConexao emUso;
  std::string id;
  // Only a connection that came from a file has an id to show; otherwise id stays empty and the
  // session is marked "BANCO.INI".
  if (ConexaoEmUso(emUso) && emUso.Origem == ocArquivo) id = emUso.Id;
  // This mark is optional: a failure is logged and the session stays usable, whereas a failure in
  // MarcarNoNaSessao above ends the opening.
  try {
    MarcarConexaoNaSessao(*aServidor.Conexao, id);
  } catch (const std::exception& e) {
    LogAviso(kOrigem, "conexao da loja fora da sessao", e.what());
  }

  aServidor.Leitura = NovaLeitura(*aServidor.Conexao);
  LogInfo(kOrigem, "servidor conectado",
          aAbertura.Endereco ? aAbertura.Endereco() : EnderecoDe(ParametrosDaSessao(aServidor.Parametros)));
}

fb::TParametrosConexao ParametrosDaCopia(const std::string& aArquivo, int aPorta,
                                         const std::string& aPastaPrograma) {
  fb::TParametrosConexao parametros;
  parametros.Definir("DriverID", "FB");
  parametros.Definir("Server", "127.0.0.1");
  parametros.Definir("Port", std::to_string(aPorta));
  parametros.Definir("Database", aArquivo);
  parametros.Definir("User_Name", "SYSDBA");
  parametros.Definir("Password", SenhaDoMotor(aPastaPrograma));
  return parametros;
}

void AbrirCopia(std::unique_ptr<fb::TConexao>& aLocal, const std::string& aArquivo, int aPorta,
                const std::string& aPastaPrograma, const std::function<void()>& aFecharCopia) {
  if (aLocal && aLocal->Conectada() &&
      IguaisSemCaixa(aLocal->Parametros().Valor("Database"), aArquivo))
    return;
  // Runs while aLocal still holds the old connection, so the callback can close what depends on
  // it.
  if (aFecharCopia) aFecharCopia();
  aLocal.reset();

  fb::TParametrosConexao parametros = ParametrosDaCopia(aArquivo, aPorta, aPastaPrograma);
  aLocal = NovaConexao();
  try {
    aLocal->Conectar(parametros);
  } catch (const std::exception& e) {
    // Other failures leave aLocal holding an unconnected object, which the Conectada test at the
    // top replaces on the next call.
    if (!SenhaRecusada(e)) throw;
    // The engine still carries the other candidate (the connection file
    // appeared or went away since it was set): log in with it and put the
    // password in force in its place.
    fb::TParametrosConexao outra = parametros;
    outra.Definir("Password", SenhaAlternativaDoMotor(aPastaPrograma));
    aLocal->Conectar(outra);
    // DDL takes no parameters, so the password goes in as a quoted literal.
    aLocal->ExecutarDireto("alter user SYSDBA password " +
                           TextoSql(parametros.Valor("Password")) + " using plugin Srp");
    aLocal->Desconectar();
    // Logging in again with the password in force proves that the change took effect; if it did
    // not, this raises.
    aLocal->Conectar(parametros);
    LogInfo(kOrigem, "motor da copia", "a senha do SYSDBA do motor foi acertada");
  }
  std::string versao;
  PrepararSessao(*aLocal, versao);
  ValorUnico(*aLocal, nullptr,
             "select rdb$set_context('USER_SESSION', 'SYNC_MOTOR', '1') from rdb$database");
}

}  // namespace corvane
