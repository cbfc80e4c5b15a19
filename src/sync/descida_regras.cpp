/*
 * Decides, without touching a database, what a download pass works on and how far its position may
 * move. Work entries arrive as table index and key, lose their repeats, and are either cut into
 * batches of integer keys or turned into the text of the retry queue, which can be parsed back and
 * is rewritten on disk only when it changed. Apart from that file write, the functions work just
 * on their arguments. AvancarPosicao changes both the position and the map it is given, so the
 * caller must keep the two together between calls.
 */
#include "sync/descida_regras.h"

#include <stdexcept>
#include <system_error>

#include "platform/arquivos.h"
#include "support/texto.h"

namespace corvane {

// The set decides and the vector keeps the order, so both must grow together. Identity is the
// key's text: two spellings of one number would be two entries.
bool TListaTrabalho::Acrescentar(std::int32_t aIndice, const TChave& aChave) {
  if (!FVistos.emplace(aIndice, aChave.Texto()).second) return false;
  FItens.push_back({aIndice, aChave});
  return true;
}

std::vector<TLoteChaves> LotesDeChaves(const std::vector<TItemRegistro>& aItens,
                                       const std::function<bool(std::int32_t)>& aAceita,
                                       std::size_t aTamanho) {
  // A size of zero would leave the chunk loop below stuck at its start.
  if (aTamanho == 0) aTamanho = 1;
  std::vector<std::int32_t> ordem;
  std::map<std::int32_t, bool> aceita;
  std::map<std::int32_t, std::vector<std::pair<std::size_t, std::int64_t>>> porTabela;
  for (std::size_t i = 0; i < aItens.size(); ++i) {
    auto numero = aItens[i].Chave.Numero();
    if (!numero) continue;
    auto a = aceita.find(aItens[i].Indice);
    if (a == aceita.end()) a = aceita.emplace(aItens[i].Indice, aAceita(aItens[i].Indice)).first;
    if (!a->second) continue;
    // The position stored is the one in aItens, not in the table's own list, so a batch result can
    // be traced back to its entry.
    auto& lista = porTabela[aItens[i].Indice];
    if (lista.empty()) ordem.push_back(aItens[i].Indice);
    lista.emplace_back(i, *numero);
  }
  std::vector<TLoteChaves> lotes;
  for (auto indice : ordem) {
    const auto& lista = porTabela[indice];
    if (lista.size() < 2) continue;
    // With 450 keys and a size of 200 the chunks hold 200, 200 and 50.
    for (std::size_t inicio = 0; inicio < lista.size(); inicio += aTamanho) {
      TLoteChaves lote;
      lote.Indice = indice;
      for (std::size_t k = inicio; k < lista.size() && k < inicio + aTamanho; ++k) {
        lote.Posicoes.push_back(lista[k].first);
        lote.Chaves.push_back(lista[k].second);
      }
      lotes.push_back(std::move(lote));
    }
  }
  return lotes;
}

std::string TextoDaFila(const std::vector<TItemRegistro>& aItens,
                        const std::function<std::string(std::int32_t)>& aNome) {
  std::string texto;
  std::set<std::pair<std::string, std::string>> ja;
  for (const auto& item : aItens) {
    const std::string& chave = item.Chave.Texto();
    if (chave.find_first_of("\t\r\n") != std::string::npos) continue;
    std::string nome = aNome(item.Indice);
    if (nome.empty() || nome.find_first_of("\t\r\n") != std::string::npos) continue;
    // Repeats are judged by name, not index: two indices that share a name and key give one line.
    if (!ja.emplace(nome, chave).second) continue;
    texto += nome;
    texto += '\t';
    texto += chave;
    texto += "\r\n";
  }
  return texto;
}

TFilaLida LerTextoDaFila(std::string_view aBytes) {
  TFilaLida lida;
  if (aBytes.substr(0, 3) == "\xEF\xBB\xBF") aBytes.remove_prefix(3);
  std::size_t inicio = 0;
  while (inicio < aBytes.size()) {
    auto fim = aBytes.find('\n', inicio);
    std::string_view linha =
        aBytes.substr(inicio, fim == std::string_view::npos ? std::string_view::npos : fim - inicio);
    inicio = fim == std::string_view::npos ? aBytes.size() : fim + 1;
    if (!linha.empty() && linha.back() == '\r') linha.remove_suffix(1);
    lida.Texto.append(linha);
    lida.Texto += "\r\n";
    auto tab = linha.find('\t');
    if (tab == std::string_view::npos || tab == 0) continue;
    lida.Linhas.push_back({std::string(linha.substr(0, tab)), TChave(linha.substr(tab + 1))});
  }
  return lida;
}

void GravarTextoDaFila(const std::string& aArquivo, const std::string& aTexto,
                       std::string& aGravada) {
  if (aTexto == aGravada) return;
  if (!aTexto.empty()) {
    plataforma::GravarArquivoAtomico(aArquivo, "\xEF\xBB\xBF" + aTexto);
  } else if (plataforma::ArquivoExiste(aArquivo)) {
    if (!plataforma::ApagarArquivo(aArquivo))
      throw std::system_error(errno, std::generic_category(), "apagar " + aArquivo);
  }
  aGravada = aTexto;
}

std::int32_t SegundosEntre(TMomento a, TMomento b) {
  // Subtracting the earlier from the later keeps the result positive. Fractions are cut, so 60.9
  // seconds count as 60 and do not yet pass a limit of "more than 60".
  auto d = std::chrono::duration_cast<std::chrono::seconds>(a > b ? a - b : b - a).count();
  return d > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(d);
}

std::vector<TSaltoRegistro> AvancarPosicao(std::int64_t& aBaixo,
                                           std::map<std::int64_t, TMomento>& aVistos,
                                           TMomento aHoraServidor) {
  std::vector<TSaltoRegistro> saltos;
  // Numbers at or below the position were applied already; they only get
  // here when the log was read again from an older position.
  while (!aVistos.empty() && aVistos.begin()->first <= aBaixo) aVistos.erase(aVistos.begin());
  // From position 10 with 11, 12 and 15 read, the loop takes 11 and 12 and stops at 15. Once 15 is
  // old enough, 13 to 14 is reported as a gap, the position becomes 14, and the next round takes
  // 15.
  while (!aVistos.empty()) {
    auto menor = aVistos.begin();
    if (menor->first == aBaixo + 1) {
      aVistos.erase(menor);
      ++aBaixo;
      continue;
    }
    // A number below the smallest one read was taken by a transaction that
    // has not committed yet. Its entry, when it comes, is written with an
    // earlier moment than this one; once the later entry is a minute old the
    // transaction is taken as rolled back, or the position would stop for good.
    if (SegundosEntre(menor->second, aHoraServidor) > kSegundosParaPular) {
      saltos.push_back({aBaixo + 1, menor->first - 1});
      // Stopping one short leaves the entry in the map, to be taken by the branch above like any
      // other consecutive number.
      aBaixo = menor->first - 1;
      continue;
    }
    // What is left waits in aVistos for a later call, when the missing number may have been read.
    break;
  }
  return saltos;
}

}  // namespace corvane
