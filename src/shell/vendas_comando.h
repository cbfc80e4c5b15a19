#pragma once
// "corvane --vendas": the ledger of what a program folder's copy did without
// the server, as a table and a summary line, and, when the store server
// answers, the check that every transaction the ledger calls up is there as
// recorded (its UUID once in SYNC_SUBIDA, its codes in SYNC_SUBIDA_MAPA).
// It only reads: the ledger files, the folder's connection file and the
// server (read-only transaction); it never opens the copy nor starts its
// engine.
#include <chrono>
#include <string>
#include <vector>

#include "upload/razao.h"

namespace corvane {

namespace fb {
class TConexao;
}

// Exit codes of "--vendas" (2, a wrong command line, is kEstadoUso).
inline constexpr int kVendasResolvidas = 0;   // each on the server or discarded by the manager
inline constexpr int kVendasEsperando = 1;    // something waits or is parked
inline constexpr int kVendasSemServidor = 3;  // the server could not be asked
inline constexpr int kVendasSemRastro = 4;    // something called up is not on the server as recorded

// What the server says of one transaction the ledger calls up; empty
// Problemas when it is there as recorded.
struct TConferenciaVenda {
  std::string Uuid;
  std::vector<std::string> Problemas;
};

// Checks each transaction of aTransacoes that is srNoServidor, in a
// read-only transaction on aServidor. Raises what the server raises.
std::vector<TConferenciaVenda> ConferirNoServidor(fb::TConexao& aServidor,
                                                  const std::vector<TTransacaoRazao>& aTransacoes);

struct TPedidoVendas {
  std::string Pasta;                       // the program folder, ending with '/'
  std::string Desde;                       // "AAAA-MM-DD"; empty: everything
  std::chrono::milliseconds Limite{5000};  // for each call to the server
};

struct TRespostaVendas {
  int Codigo = kVendasResolvidas;
  std::string Texto;  // lines, each ending with '\n'
};

TRespostaVendas ConsultarVendas(const TPedidoVendas& aPedido);

}  // namespace corvane
