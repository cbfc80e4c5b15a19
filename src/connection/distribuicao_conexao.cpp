/*
 * Brings the connection files of a program folder in line with the one row the store publishes.
 * ReceberConexao first collects the ids of the local files, then reads the row's id and state, and
 * compares them to choose between doing nothing, promoting, downloading or deleting. Published
 * bytes pass through BaixarPublicada, which opens them in memory before anything is written.
 * Progress lives in the files themselves, so a pass that stopped halfway is taken up by the next
 * one.
 */
#include "connection/distribuicao_conexao.h"

#include <cerrno>
#include <system_error>

#include "connection/conexao_cifrada.h"
#include "fb/comando.h"
#include "fb/conexao.h"
#include "platform/arquivos.h"
#include "support/texto.h"

namespace corvane {

namespace {

// These names have to match those in config_conexao.cpp: downloads are written under the names
// here, while PromoverConexaoNova moves the files under the names there.
const char* const kConexaoDat = "Conexao.dat";
const char* const kConexaoNova = "Conexao.novo";

// The row's id and state; an empty id when there is no row.
void LerLinhaPublicada(fb::TConexao& aServidor, std::string& aId, std::string& aSituacao) {
  fb::TComando q(aServidor, nullptr, "select IMPRESSAO, SITUACAO from CONEXAO_LOJA where ID = 1");
  q.Executar();
  aId = Aparar(q.Campo(std::size_t{0}).ComoTexto());
  // Uppercased and trimmed, so that "v" or a padded value still matches the one-letter states
  // compared in ReceberConexao.
  aSituacao = Maiusculas(Aparar(q.Campo(std::size_t{1}).ComoTexto()));
}

}  // namespace

bool TemConexaoLoja(fb::TConexao& aServidor) {
  fb::TComando q(aServidor, nullptr,
                 "select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = 'CONEXAO_LOJA'");
  // count(*) yields one row even when nothing matches, so the field is read without testing for a
  // row.
  q.Executar();
  return q.Campo(std::size_t{0}).ComoInt64() > 0;
}

// A file that exists but does not read leaves its id empty, just like an absent one, so
// ReceberConexao treats it as not yet received.
void IdsDaPasta(const std::string& aPasta, std::string& aVigente, std::string& aPendente) {
  aVigente.clear();
  aPendente.clear();
  const std::string dat = plataforma::Juntar(aPasta, kConexaoDat);
  if (plataforma::ArquivoExiste(dat)) {
    TConfigConexao config;
    LerConexaoDat(dat, config);
    if (config.Leitura == laOk) aVigente = config.Id;
  }
  TConfigConexao nova;
  if (LerConexaoNova(aPasta, nova)) aPendente = nova.Id;
}

bool BaixarPublicada(fb::TConexao& aServidor, const std::string& aId, std::string& aBytes,
                     std::string& aMotivo) {
  aBytes.clear();
  aMotivo.clear();
  {
    fb::TComando q(aServidor, nullptr,
                   "select ARQUIVO from CONEXAO_LOJA where ID = 1 and IMPRESSAO = :I");
    // The id is part of the condition because the row may have changed since LerLinhaPublicada
    // read it; no match then ends the download instead of returning another file.
    q.Definir("I", fb::TValor(aId));
    q.Abrir();
    if (!q.Proximo()) {
      aMotivo = "a conexao publicada mudou no meio da conferencia";
      return false;
    }
    aBytes = q.Campo(std::size_t{0}).ComoTexto();
    q.Fechar();
  }
  TConteudoConexao conteudo;
  std::string impressao;
  TLeituraArquivo leitura = AbrirEnvelope(ChaveAtual(), aBytes, conteudo, impressao);
  if (leitura != laOk) {
    aMotivo = "a conexao publicada nao abre com a chave deste programa (leitura " +
              std::to_string(static_cast<int>(leitura)) + ", chave do arquivo " + impressao +
              ", deste programa " + ImpressaoDaChaveAtual() + ")";
    aBytes.clear();
    return false;
  }
  // The id inside the deciphered content has to equal the row's. Otherwise the file saved would
  // carry an id that never matches the row, and later passes would download it again.
  if (conteudo.Id != aId) {
    aMotivo = "o arquivo publicado nao e o que a linha diz (" + conteudo.Id + ")";
    aBytes.clear();
    return false;
  }
  return true;
}

void ReceberConexao(fb::TConexao& aServidor, const std::string& aPasta,
                    TDistribuicaoConexao& aDistribuicao) {
  aDistribuicao = TDistribuicaoConexao{};
  TDistribuicaoConexao& d = aDistribuicao;
  IdsDaPasta(aPasta, d.Vigente, d.Pendente);

  std::string id, situacao;
  LerLinhaPublicada(aServidor, id, situacao);
  if (id.empty()) return;
  if (!TemChave()) {
    d.Evento =
        "a loja publicou a conexao nova, e este programa foi compilado sem a chave: ele nao a "
        "recebe";
    return;
  }

  const std::string dat = plataforma::Juntar(aPasta, kConexaoDat);
  const std::string novo = plataforma::Juntar(aPasta, kConexaoNova);
  std::string bytes, motivo;

  // Example with Vigente "A" and Pendente "B": a row in force with "B" moves the prepared file
  // into place without a download; one with "C" downloads "C" over Conexao.dat and drops "B".
  if (situacao == "V") {
    if (id == d.Vigente) {
      if (!d.Pendente.empty()) {
        // A delete that did not happen is not reported as done; the next
        // pass tries again.
        if (!plataforma::ApagarArquivo(novo) && plataforma::ArquivoExiste(novo)) {
          d.Evento = "o Conexao.novo antigo nao foi apagado da pasta: " + std::system_category().message(errno);
          return;
        }
        d.Pendente.clear();
        d.Evento = "conexao preparada antiga apagada da pasta";
      }
      return;
    }
    if (id == d.Pendente) {
      if (!PromoverConexaoNova(aPasta)) {
        d.Evento = "a conexao nova vale, e o Conexao.novo nao virou o Conexao.dat: " +
                   std::system_category().message(errno);
        return;
      }
    } else {
      if (!BaixarPublicada(aServidor, id, bytes, motivo)) {
        d.Evento = motivo;
        return;
      }
      GravarArquivoSeguro(dat, bytes);
      // Deleted only after Conexao.dat is written, so a failed write, which raises, leaves the
      // prepared file alone. If this delete fails, the next pass finds id equal to Vigente and
      // tries again.
      if (!d.Pendente.empty()) plataforma::ApagarArquivo(novo);
    }
    d.Promoveu = true;
    // Read back from disk, so NovaVigente.Leitura shows how the file now in place actually reads.
    LerConexaoDat(dat, d.NovaVigente);
    d.Vigente = id;
    d.Pendente.clear();
    d.Evento = "a conexao nova da loja passou a valer neste computador (" + id + ")";
    return;
  }

  // An id already held in either file needs no download, so repeated passes change nothing. A
  // different prepared id replaces the older Conexao.novo, and Conexao.dat stays as it is.
  if (situacao == "P" && id != d.Vigente && id != d.Pendente) {
    if (!BaixarPublicada(aServidor, id, bytes, motivo)) {
      d.Evento = motivo;
      return;
    }
    GravarArquivoSeguro(novo, bytes);
    d.Pendente = id;
    d.Evento = "conexao nova preparada recebida (" + id + "): vale quando " +
               "a senha for trocada no servidor";
  }
}

}  // namespace corvane
