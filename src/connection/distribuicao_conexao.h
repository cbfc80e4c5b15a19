#pragma once
// Taking up a connection file that the store publishes on its server, in the
// one-row table CONEXAO_LOJA: prepared ("P"), received in advance as
// "Conexao.novo"; in force ("V"), made "Conexao.dat". This program only reads
// the table. Only the worker thread calls these routines; both files are
// replaced by an atomic move, so another program reading them sees either the
// old or the new one.
#include <string>

#include "connection/config_conexao.h"

namespace corvane {

namespace fb {
class TConexao;
}

// What one pass did.
struct TDistribuicaoConexao {
  // Id of "Conexao.dat" (empty when absent or unreadable); the new one
  // after a promotion.
  std::string Vigente;
  // Id of "Conexao.novo"; emptied when it is promoted or deleted.
  std::string Pendente;
  bool Promoveu = false;        // a new "Conexao.dat" was put in place in this pass
  TConfigConexao NovaVigente;   // the new "Conexao.dat" as read after a promotion
  std::string Evento;           // for the log; empty when nothing happened
};

// The server has the table CONEXAO_LOJA.
bool TemConexaoLoja(fb::TConexao& aServidor);

// Ids of "Conexao.dat" (when it exists and reads) and "Conexao.novo" (when it
// reads) of the program folder aPasta.
void IdsDaPasta(const std::string& aPasta, std::string& aVigente, std::string& aPendente);

// The published file, when the row still carries aId and the file opens with
// the key in force and is the one the row names; otherwise false with the
// reason in aMotivo.
bool BaixarPublicada(fb::TConexao& aServidor, const std::string& aId, std::string& aBytes,
                     std::string& aMotivo);

// One pass over the published row for the program folder aPasta. Failures of
// the database or of a file write raise.
void ReceberConexao(fb::TConexao& aServidor, const std::string& aPasta,
                    TDistribuicaoConexao& aDistribuicao);

}  // namespace corvane
