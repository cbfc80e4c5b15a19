#pragma once
// The upload's rules that need no database: copy-range codes, key
// conditions, comma lists, the store's refusals and the rewriting of the
// copy's codes inside texts. Pure functions, any thread.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "copy/chave.h"
#include "copy/politica.h"
#include "support/texto.h"  // SepararLista

namespace corvane {

// What a code met in a reference column stands for, in rising order of
// trouble (a text takes the greatest met).
enum TAlvoReferencia {
  arNoServidor,      // the server code is known
  arNestaTransacao,  // created by the transaction being uploaded
  arAdiante,         // created by a later local transaction
  arImpedida,        // stops the upload (with a reason)
  arDesconhecida,    // never created at this computer
};

// 2,000,000,000 <= code <= 2,144,999,999.
inline bool NaFaixaDaCopia(int64_t aCodigo) { return CodigoLocal(aCodigo); }

// A whole decimal 64-bit integer (optional sign, nothing else); nullopt
// otherwise. The same rule as a journal key's number.
inline std::optional<int64_t> ChaveNumerica(std::string_view aTexto) { return NumeroDecimal(aTexto); }

// The key columns, quoted, each compared with :K0, :K1, … (after aPrefixo)
// joined by " and ".
std::string CondicaoDaChave(const std::vector<std::string>& aChave, std::string_view aPrefixo = {});
// A block parameter's declaration with a column's type: type of column "T"."C".
std::string TipoDaColuna(std::string_view aTabela, std::string_view aColuna);
// Table and code as the keys of the code map: "TABELA|123".
std::string ChaveDoMapa(std::string_view aTabela, int64_t aCodigo);

// The text of a refusal by one of the store's own exceptions: aExcecao is
// the name of the exception raised (fb::EFirebird::Excecao(), any case),
// aMensagem the server's text, shown with line breaks as " / ", at most 600
// characters. Empty for any other exception, or none.
std::string TextoDaRecusa(std::string_view aExcecao, std::string_view aMensagem);

// Classifies a copy-range code n of the named table: the target, and for
// arNoServidor the server code, for arImpedida/arDesconhecida a reason.
using TClassificarCodigo = std::function<TAlvoReferencia(const std::string& aTabela, int64_t aCodigo,
                                                         int64_t& aServidor, std::string& aMotivo)>;

struct TTrocaNoTexto {
  TAlvoReferencia Alvo = arNoServidor;
  std::string Texto;   // the text with the known codes replaced
  std::string Motivo;  // for arImpedida
};

// Every run of exactly ten digits not glued to other digits, read as a code
// of the copy's ranges whose table the policy in force knows, is classified:
// known server codes replace it, a code never made here stays as written, an
// impeded one stops at once (the text then comes back unchanged).
TTrocaNoTexto TrocarCodigosNoTexto(const std::string& aTexto, const TClassificarCodigo& aClassificar);

// ---- images of a row, as the conflict checks compare and show them ----

// A value of an image: null, or the column cast to VARCHAR(250) by the
// database, so the journal, the copy and the server give the same text.
using TValorImagem = std::optional<std::string>;
// Column name -> value.
using TImagem = std::map<std::string, TValorImagem>;

// Two nulls are equal; a null and a text differ; texts compare exactly
// once their trailing blanks are removed.
bool MesmoValor(const TValorImagem& a, const TValorImagem& b);
// "nulo", or the text without trailing blanks, cut to 37 characters and
// "..." when longer than 40.
std::string MostrarValor(const TValorImagem& aValor);
// The columns of what the cash register saw (aViu) that the server's image
// (aLa) also holds and whose values differ: "lá: A=x, B=y; o caixa viu: A=w,
// B=z", at most four columns, then "; e mais n coluna(s)"; empty when none.
std::string Diferencas(const TImagem& aViu, const TImagem& aLa);
// The first character in upper case when it is a letter a to z.
std::string Maiuscula(std::string aTexto);
// "da venda 5" for "a venda 5", "do delivery…" for "o delivery…", "de X"
// otherwise.
std::string DoDocumento(const std::string& aNome);
// "item"/"itens", "pagamento"/"pagamentos", "linha(s) de TABELA".
std::string NomeDasLinhas(const std::string& aTabela, int64_t aQuantas);
// aTexto with the first occurrence of aDe replaced by aPara.
std::string TrocarPrimeira(std::string aTexto, const std::string& aDe, const std::string& aPara);

}  // namespace corvane
