#include "fb/erro.h"

#include <algorithm>

namespace corvane::fb {

namespace {

bool Contem(std::initializer_list<std::int64_t> aLista, std::int64_t aCodigo) {
  return std::find(aLista.begin(), aLista.end(), aCodigo) != aLista.end();
}

// Codes by class. Server gone: the link broke or the server will not serve
// this attachment any more; a retry needs a new connection.
constexpr std::initializer_list<std::int64_t> kServidorFora = {
    codigos::ErroDeRede,         // network error (connect refused, host unreachable)
    codigos::ErroDeLeitura,      // error reading data from the connection
    codigos::ErroDeEscrita,      // error writing data to the connection
    codigos::ConexaoPerdida,     // connection lost to database
    codigos::ConexaoEncerrada,   // connection shutdown
    codigos::BancoDesligado,     // database shutdown
    codigos::Indisponivel,       // unavailable database
    codigos::FalhaDeConexao,     // connection rejected by remote interface
    335544648,                   // connection lost (isc_conn_lost)
    335544722,                   // failed to establish a connection (isc_net_connect_err)
    335544704,                   // host name does not resolve (isc_net_lookup_err)
};
constexpr std::initializer_list<std::int64_t> kSenhaRecusada = {codigos::LoginRecusado};
constexpr std::initializer_list<std::int64_t> kTravado = {
    codigos::ConflitoDeTrava, codigos::ConflitoDeAtualizacao, codigos::Impasse,
    codigos::RegistroTravado,
    335544878,  // concurrent transaction number (the blocking transaction)
};
constexpr std::initializer_list<std::int64_t> kEstrangeira = {codigos::ChaveEstrangeira};
constexpr std::initializer_list<std::int64_t> kDuplicada = {codigos::ChaveUnica,
                                                            codigos::IndiceUnicoDuplicado};

bool Algum(const std::vector<std::int64_t>& aCodigos, std::initializer_list<std::int64_t> aLista) {
  return std::any_of(aCodigos.begin(), aCodigos.end(), [&](std::int64_t c) { return Contem(aLista, c); });
}

}  // namespace

TClasseErro ClassificarErro(const std::vector<std::int64_t>& aCodigos) {
  if (Algum(aCodigos, kServidorFora)) return TClasseErro::ceServidorFora;
  if (Algum(aCodigos, kSenhaRecusada)) return TClasseErro::ceSenhaRecusada;
  if (Algum(aCodigos, kTravado)) return TClasseErro::ceRegistroTravado;
  if (Algum(aCodigos, kEstrangeira)) return TClasseErro::ceChaveEstrangeira;
  if (Algum(aCodigos, kDuplicada)) return TClasseErro::ceChaveDuplicada;
  return TClasseErro::ceOutro;
}

const char* NomeDaClasse(TClasseErro aClasse) {
  switch (aClasse) {
    case TClasseErro::ceOutro: return "ceOutro";
    case TClasseErro::ceSenhaRecusada: return "ceSenhaRecusada";
    case TClasseErro::ceServidorFora: return "ceServidorFora";
    case TClasseErro::ceRegistroTravado: return "ceRegistroTravado";
    case TClasseErro::ceChaveDuplicada: return "ceChaveDuplicada";
    case TClasseErro::ceChaveEstrangeira: return "ceChaveEstrangeira";
  }
  return "?";
}

EFirebird::EFirebird(std::vector<std::int64_t> aCodigos, std::string aMensagem, int aSqlcode,
                     std::string aSqlState, std::vector<std::string> aTextos)
    : FCodigos(std::move(aCodigos)),
      FMensagem(std::move(aMensagem)),
      FSqlcode(aSqlcode),
      FSqlState(std::move(aSqlState)),
      FTextos(std::move(aTextos)),
      FClasse(ClassificarErro(FCodigos)) {}

EFirebird::EFirebird(TStatusDoErro aStatus)
    : FCodigos(std::move(aStatus.Codigos)),
      FMensagem(std::move(aStatus.Mensagem)),
      FSqlcode(aStatus.Sqlcode),
      FSqlState(std::move(aStatus.SqlState)),
      FTextos(std::move(aStatus.Textos)),
      FExcecao(std::move(aStatus.Excecao)),
      FClasse(ClassificarErro(FCodigos)) {}

EFirebird::EFirebird(std::string aMensagem) : FMensagem(std::move(aMensagem)) {}

bool EFirebird::Tem(std::int64_t aCodigo) const {
  return std::find(FCodigos.begin(), FCodigos.end(), aCodigo) != FCodigos.end();
}

}  // namespace corvane::fb
