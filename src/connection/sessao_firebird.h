#pragma once
// The two database sessions of the worker thread: the store server (with its
// shared read-only transaction) and the copy on the private engine. How each
// is created, opened, brought back after a refused password and prepared
// before use.
//
// The routines take the worker's state as explicit arguments (the connection
// holders, the parameter text in force, the last logged warning), so the
// thread calls them with its own fields; nothing here keeps state. Only the
// worker thread may call them, and only with its own connections. Failures
// raise (fb::EFirebird or the exception of a callback) and leave the holders
// in a state the caller can close.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fb/conexao.h"
#include "fb/parametros.h"
#include "fb/transacao.h"
#include "fb/valor.h"

namespace corvane {

// A new, not yet connected, connection. The data-access layer never
// reconnects on its own; aAoPerder (may be empty) runs once when a call finds
// the connection lost. Statements outside a transaction run read committed
// and are committed after each statement.
std::unique_ptr<fb::TConexao> NovaConexao(std::function<void()> aAoPerder = {});
// The name=value list text of a connection as the data-access layer takes it
// ("DriverID" set to "FB").
fb::TParametrosConexao ParametrosDaSessao(const std::string& aParametros);

// "SELECT RDB$GET_CONTEXT('SYSTEM', 'ENGINE_VERSION') ...", trimmed.
std::string VersaoDoMotor(fb::TConexao& aConexao);
// The number formed by the leading decimal digits; 0 when there are none.
int VersaoPrincipal(const std::string& aVersao);
// The session rules an engine of this version needs, in order (none before 4).
std::vector<std::string> ComandosDeSessao(const std::string& aVersao);
// Reads the version and runs ComandosDeSessao, each directly.
void PrepararSessao(fb::TConexao& aConexao, std::string& aVersao);
// USER_SESSION.SYNC_NO_ID := the trimmed identity (at most 38 characters),
// NULL when blank.
void MarcarNoNaSessao(fb::TConexao& aConexao, const std::string& aNoId);
// USER_SESSION.CONEXAO_LOJA := aId (at most 40 characters), "BANCO.INI" when empty.
void MarcarConexaoNaSessao(fb::TConexao& aConexao, const std::string& aId);

// The first column of the first row (NULL when there is no row), in
// aTransacao or, when null, in a transaction of the statement's own.
fb::TValor ValorUnico(fb::TConexao& aConexao, fb::TTransacao* aTransacao, const std::string& aSql);

// The server's shared read transaction: read committed, read only. Reading steps
// attach their statements to it and commit it when they are done.
std::unique_ptr<fb::TTransacao> NovaLeitura(fb::TConexao& aConexao);

// Re-reads the connection file of aPastaPrograma before a new server
// connection. An unreadable file is logged (ERRO, once per distinct text,
// tracked in aAvisoConexao) and aParametros kept; a file that reads replaces
// aParametros when they differ (INFO line) and becomes the one in use.
void LerConexaoLoja(const std::string& aPastaPrograma, std::string& aParametros,
                    std::string& aAvisoConexao);

// What opening the server needs from the worker besides its fields.
struct TAberturaServidor {
  std::string PastaPrograma;         // where "Conexao.dat" and "Conexao.novo" are
  std::string NoId;                  // this computer's identity
  bool ServidorFora = false;         // the server was away: probe before connecting
  std::function<void()> Sondar;      // SondarServidor: raises when the computer is silent
  std::function<void()> AoPerder;    // ServidorPerdido
  // EnderecoServidor for the log; empty: "Server/Port:Database" of the parameters.
  std::function<std::string()> Endereco;
  // How long the attach is waited for; 0: kLimiteChamadaServidor.
  std::chrono::milliseconds LimiteDoAnexo{0};
  // Asked while the attach is waited for; true: the attach is left behind
  // (EAnexoDeixado). May be empty.
  std::function<bool()> Desistir;
  // Runs with the new connection as soon as it is attached, before the
  // session is prepared. May be empty.
  std::function<void(fb::TConexao&)> AoConectar;
};

// The connection to the store's server as the worker keeps it; opening the
// server reads and replaces it.
struct TLigacaoServidor {
  std::unique_ptr<fb::TConexao> Conexao;
  // The read transaction (NovaLeitura); declared after the connection so
  // that it goes first.
  std::unique_ptr<fb::TTransacao> Leitura;
  std::string Parametros;         // one name=value per line
  std::string AvisoConexao;       // the unreadable connection file's text, said once
  std::atomic<bool> Caiu{false};  // also set from a read running ahead on another thread
};

// Every call to the store's server (attach, statements, commits, detach) is
// bounded by this: a server that stops answering fails the call as "server
// gone" instead of holding the worker. The copy's connection is unbounded.
// The worker's own calls are short (batches of rows, ranges of 5,000 keys,
// NO WAIT transactions); the bound leaves room for the wait between cycles,
// so that the server's absence is seen within 10 s of the fault.
inline constexpr std::chrono::milliseconds kLimiteChamadaServidor{6000};

// Connects and prepares the server session unless it is connected already
// (and not cut). The connection is bounded by kLimiteChamadaServidor; the
// attach runs on a thread of its own and is waited for at most that long.
// The caller frees its upload object first (it holds statements on Serv).
// A refused password is answered once with a waiting "Conexao.novo", which
// then replaces "Conexao.dat". Raises on failure.
void AbrirServidor(const TAberturaServidor& aAbertura, TLigacaoServidor& aServidor);

// The copy session's parameters: SYSDBA on 127.0.0.1 at aPorta, password
// SenhaDoMotor of aPastaPrograma.
fb::TParametrosConexao ParametrosDaCopia(const std::string& aArquivo, int aPorta,
                                         const std::string& aPastaPrograma);

// Connects aLocal to the copy file aArquivo on the private engine and
// prepares it, unless it is connected to that file already (path compared
// without case). aFecharCopia (FecharCopia of the worker; empty: aLocal is
// just released) runs before a new connection. When the engine refuses the
// password in force, logs in with the other candidate and changes the
// engine's SYSDBA password to the one in force. Raises on failure.
void AbrirCopia(std::unique_ptr<fb::TConexao>& aLocal, const std::string& aArquivo, int aPorta,
                const std::string& aPastaPrograma, const std::function<void()>& aFecharCopia = {});

}  // namespace corvane
