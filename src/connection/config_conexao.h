#pragma once
// Where the store server is and how to log in to it: read from the encrypted
// "Conexao.dat" in the program folder, otherwise from the older "Banco.ini";
// the successor "Conexao.novo"; the connection key in force and the passwords
// derived from it; the configuration the server connection uses now.
//
// The key in force is set once at start (from the compiled key) before any
// thread reads it. The configuration in use is guarded by a lock of its own.
// Everything else works on the caller's records.
#include <cstdint>
#include <exception>
#include <string>

#include "connection/conexao_cifrada.h"
#include "fb/parametros.h"

namespace corvane {

enum TOrigemConexao { ocNenhuma, ocBancoIni, ocArquivo };

inline constexpr std::int32_t kPortaPadraoServidor = 3050;

struct TConfigConexao {
  std::string Arquivo;  // full path of the file read; empty when nothing was found
  TOrigemConexao Origem = ocNenhuma;
  TLeituraArquivo Leitura = laOk;
  std::string Id;
  std::string ImpressaoArquivo;
  std::string Servidor;
  std::int32_t Porta = kPortaPadraoServidor;
  std::string Banco;
  std::string Usuario = "SYSDBA";
  std::string Senha;

  bool Achou() const;
  // The file name without folder for an encrypted file, else "Banco.ini".
  std::string NomeDoArquivo() const;
  // "Banco" alone without a server, else "Servidor/Porta:Banco".
  std::string Endereco() const;
  // Sets DriverID, Server, Port, Database, User_Name and Password, in order.
  void AplicarEm(fb::TParametrosConexao& aParams) const;
};

// aPasta: the program folder.
void CarregarConexao(const std::string& aPasta, TConfigConexao& aConfig);
void LerConexaoDat(const std::string& aArquivo, TConfigConexao& aConfig);
void LerBancoIni(const std::string& aArquivo, TConfigConexao& aConfig);
// "Conexao.novo" exists in the folder and reads laOk; aConfig holds what was read.
bool LerConexaoNova(const std::string& aPasta, TConfigConexao& aConfig);
// Moves "Conexao.novo" over "Conexao.dat" with write-through; false on failure.
bool PromoverConexaoNova(const std::string& aPasta);

void MarcarEmUso(const TConfigConexao& aConfig);
bool ConexaoEmUso(TConfigConexao& aConfig);

// The message for a connection file that did not read; empty otherwise.
std::string DescreverLeitura(const TConfigConexao& aConfig);
// A database error whose status holds 335544472 (login refused).
bool SenhaRecusada(const std::exception& aErro);

void DefinirChave(const std::string& aChave);
bool TemChave();
std::string ChaveAtual();
// HMAC-SHA-256 of the key in force over aRotulo, first 16 bytes as 32
// uppercase hex characters; empty without a key.
std::string SenhaDerivada(const std::string& aRotulo);
std::string ImpressaoDaChaveAtual();

// Splits "srv/3051" and "srv:C:\path" forms into Servidor, Porta and Banco.
void AjustarEndereco(TConfigConexao& aConfig);

}  // namespace corvane
