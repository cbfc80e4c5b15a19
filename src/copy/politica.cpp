/*
 * Keeps two constant policy tables, one per profile, and answers every lookup from the copy now in
 * force. AdotarPolitica replaces that copy whole, so a row index returned by IndicePolitica or
 * PoliticaDoCodigo means nothing after the next adoption. Codes and range numbers convert by
 * arithmetic alone, while column rules are found in comma-framed lists by NaLista and
 * TabelaReferida. The last two functions just build query text and touch no database.
 */
#include "copy/politica.h"

#include "support/sql_texto.h"

namespace corvane {

namespace {
// Bars separate the groups and commas the columns inside one: eleven columns in the first group,
// five in the second. The literals are joined as they stand, so a group that continues on the next
// line needs its comma at the break. Being a plain pointer to a literal, it is ready before the
// vectors below are constructed.
const char* const kGruposProduto =
    "|PR_CUSTO,PERC_CUSTO,PR_CUSTO2,MARGEM,PR_VENDA,PR_CUSTO_ANTERIOR,PR_VENDA_ANTERIOR,"
    "ULT_COMPRA,ULT_COMPRA_ANTERIOR,DT_ULT_COMP,DATA_PRECO"
    "|PRECO_PROMO_VAREJO,PRECO_PROMO_ATACADO,INICIO_PROMOCAO,FIM_PROMOCAO,QTD_ATACADO|";
}  // namespace

// Fields: Nome, Destino, Faixa, ChaveServidor, Gerador, Colunas, Referencias,
// Textos, Confere, Filhos, Soma, Grupos, ProibeApagar.
const std::vector<TTabelaLocal> PoliticaCaixa = {
    {"VENDAS_MASTER", dlSobe, 1, csNumerador, "", "", ",FK_NFE=NFE_MASTER,", "", "", ",VENDAS_DETALHE.FKVENDA,VENDAS_FPG.VENDAS_MASTER,", "", "", false},
    {"VENDAS_DETALHE", dlSobe, 2, csGerador, "GEN_VENDAS_DETALHE_ID", "", ",FKVENDA=VENDAS_MASTER,", "", "", "", "", "", false},
    {"VENDAS_FPG", dlSobe, 3, csNumerador, "", "", ",VENDAS_MASTER=VENDAS_MASTER,", "", "", "", "", "", false},
    {"VENDAS_COMPOSICAO", dlSobe, 4, csNumerador, "", "", ",FK_VENDA_DETALHE=VENDAS_DETALHE,", "", "", "", "", "", false},
    {"CONTAS_MOVIMENTO", dlSobe, 5, csGerador, "GEN_CONTAS_MOVIMENTO_ID", "", ",FKVENDA=VENDAS_MASTER,", "", "", "", "", "", false},
    {"CAIXA", dlSobe, 6, csNumerador, "", "", ",FKVENDA=VENDAS_MASTER,FKRECEBER=CRECEBER,FK_PAI=CAIXA,RESUMO_CAIXA=RESUMO_CAIXA,", ",DOC,HISTORICO,", "", "", "", "", false},
    {"CRECEBER", dlSobe, 7, csNumerador, "", "", ",FK_VENDA=VENDAS_MASTER,", ",DOC,HISTORICO,", "", "", "", "", false},
    {"PESSOA_CONTA", dlSobe, 8, csNumerador, "", "", ",FKVENDA=VENDAS_MASTER,FK_FPG=VENDAS_FPG,", ",DOCUMENTO,HISTORICO,", "", "", "", "", false},
    {"CLIENTE_CREDITO", dlSobe, 9, csNumerador, "", "", ",FK_VENDA=VENDAS_MASTER,", ",HISTORICO,", "", "", "", "", false},
    {"PIX", dlSobe, 10, csNumerador, "", "", ",FK_VENDA=VENDAS_MASTER,FK_VENDA_FPG=VENDAS_FPG,", "", "", "", "", "", false},
    {"AUDITORIA_PDV", dlSobe, 11, csGerador, "GEN_AUDITORIA_PDV", "", ",FK_VENDA=VENDAS_MASTER,", "", "", "", "", "", false},
    {"AUDITORIA_PDV_ITEM", dlSobe, 12, csGerador, "GEN_AUDITORIA_PDV_ITEM", "", ",FK_AUDITORIA=AUDITORIA_PDV,FK_VENDA=VENDAS_MASTER,", "", "", "", "", "", false},
    {"NFCE_MASTER", dlSobe, 13, csGerador, "GEN_NFCE_MASTER", "", ",FK_VENDA=VENDAS_MASTER,", "", "", "", "", "", false},
    {"NFCE_DETALHE", dlSobe, 14, csGerador, "GEN_NFCE_DETALHE", "", ",FKVENDA=NFCE_MASTER,", "", "", "", "", "", false},
    {"LOG_NFCE", dlSobe, 15, csGerador, "GEN_LOG_NFCE", "", ",FK_NFCE_MASTER=NFCE_MASTER,FK_VENDA=VENDAS_MASTER,", "", "", "", "", "", false},
    {"NFCE_NUMERO_PENDENTE", dlSobe, 16, csGerador, "GEN_NFCE_NUMERO_PENDENTE", "", ",FK_VENDA=VENDAS_MASTER,FK_NFCE_MASTER=NFCE_MASTER,", "", "", "", "", "", false},
    {"RESUMO_CAIXA", dlSoLocal, 17, csNumerador, "", "", "", "", "", "", "", "", false},
    {"MENSAGEM_ZAP", dlSobe, 18, csNumerador, "", "", "", "", "", "", "", "", false},
    {"SYNC_FECHAMENTO_LOCAL", dlSobe, 19, csGerador, "GEN_SYNC_FECHAMENTO_LOCAL", "", "", "", "", "", "", "", false},
    {"NFE_MASTER", dlSobe, 20, csGerador, "GEN_NFE_MASTER", "", ",FKVENDA=VENDAS_MASTER,", "", "", "", "", "", false},
    {"NFE_DETALHE", dlSobe, 21, csGerador, "GEN_NFE_DETALHE", "", ",FKNFE=NFE_MASTER,", "", "", "", "", "", false},
    {"NFE_FATURA", dlSobe, 22, csGerador, "GEN_NFE_FATURA", "", ",FKNFE=NFE_MASTER,", "", "", "", "", "", false},
    {"NFE_REFERENCIA", dlSobe, 23, csGerador, "GEN_NFE_REFERENCIA", "", ",FK_NFE=NFE_MASTER,", "", "", "", "", "", false},
    {"NFE_CARTA", dlSobe, 24, csGerador, "GEN_NFE_CARTA", "", ",FK_NFE=NFE_MASTER,", "", "", "", "", "", false},
    {"NFE_NUMERO_PENDENTE", dlSobe, 25, csGerador, "GEN_NFE_NUMERO_PENDENTE", "", ",FK_NFE_MASTER=NFE_MASTER,", "", "", "", "", "", false},
    {"PRODUTO", dlSoma, 0, csNenhuma, "", ",QTD_ATUAL,QTD_FISCAL,", "", "", "", "", "", "", false},
    {"PRODUTO_GRADE", dlSoma, 0, csNenhuma, "", ",QTD,", "", "", "", "", "", "", false},
    {"ESTOQUE_LOTE", dlSoma, 0, csNenhuma, "", ",QTD,", "", "", "", "", "", "", false},
    {"CONTADOR_FISCAL", dlMaximo, 0, csNenhuma, "", ",ULTIMO_NUMERO,", "", "", "", "", "", "", false},
    {"PRE_VENDA_MASTER", dlToma, 0, csNenhuma, "", ",SITUACAO,", "", "", ",SITUACAO,", "", "", "", false},
    {"ORCAMENTO", dlToma, 0, csNenhuma, "", ",SITUACAO,", "", "", ",SITUACAO,", "", "", "", false},
    {"MESAS", dlToma, 0, csNenhuma, "", ",SITUACAO,NOME,FK_VENDA,TOTAL,INICIO,TEMPO,", ",FK_VENDA=VENDAS_MASTER,", "", ",SITUACAO,FK_VENDA,NOME,", "", "", "", false},
    {"CONTAS", dlToma, 0, csNenhuma, "", ",SITUACAO,LOTE,ID_USUARIO,DATA_ABERTURA,VALOR_FECHAMENTO,NOME_COMPUTER,", "", "", ",SITUACAO,LOTE,ID_USUARIO,", "", "", "", false},
    {"PRODUTO_SERIAL", dlDerivada, 0, csNenhuma, "", "", "", "", "", "", "", "", false},
    {"VENDAS_TERMINAIS", dlSoLocal, 0, csNenhuma, "", "", "", "", "", "", "", "", false},
    {"VENDAS_PARAMETROS", dlSoLocal, 0, csNenhuma, "", "", "", "", "", "", "", "", false},
    {"TELAS", dlSoLocal, 0, csNenhuma, "", "", "", "", "", "", "", "", false},
    {"PEMISSOES", dlSoLocal, 0, csNenhuma, "", "", "", "", "", "", "", "", false},
    {"USUARIOS", dlSoLocal, 0, csNenhuma, "", "", "", "", "", "", "", "", false},
    {"EMPRESA", dlSoLocal, 0, csNenhuma, "", "", "", "", "", "", "", "", false},
    {"CONFIG", dlSoLocal, 0, csNenhuma, "", "", "", "", "", "", "", "", false},
    {"SCHEMA_MIGRACAO_LOCK", dlSoLocal, 0, csNenhuma, "", "", "", "", "", "", "", "", false},
    {"SYNC_TERMINAL", dlSoLocal, 0, csNenhuma, "", "", "", "", "", "", "", "", false},
    {"SYNC_NO", dlSoLocal, 0, csNenhuma, "", "", "", "", "", "", "", "", false},
};

// A table may behave differently here than in PoliticaCaixa: CAIXA is dlSobe there and dlUltimo
// here, PRODUTO goes from dlSoma to dlUltimo. MENSAGEM_ZAP is the one row with a range, and it
// keeps number 18 from the other policy, so a local code in that range resolves to the same table
// under both profiles.
const std::vector<TTabelaLocal> PoliticaRetaguarda = {
    {"ORCAMENTO", dlUltimo, 0, csNenhuma, "", "", "", "", "", "", "", "", false},
    {"ORCAMENTO_ITEM", dlUltimo, 0, csNenhuma, "", "", "", "", "", "", "", "", false},
    {"PRODUTO", dlUltimo, 0, csNenhuma, "", "", "", "", "", "", ",QTD_ATUAL,QTD_FISCAL,ESTOQUE_AVARIADO,E_MEDIO,", kGruposProduto, true},
    {"PRODUTO_GRADE", dlUltimo, 0, csNenhuma, "", "", "", "", "", "", ",QTD,", "", false},
    {"ESTOQUE_LOTE", dlUltimo, 0, csNenhuma, "", "", "", "", "", "", ",QTD,", "", false},
    {"PRODUTO_COMPOSICAO", dlUltimo, 0, csNenhuma, "", "", "", "", "", "", "", "", false},
    {"TABELA_PRECO_PROD_DETALHE", dlUltimo, 0, csNenhuma, "", "", "", "", "", "", "", "", false},
    {"TABELA_PRECO", dlUltimo, 0, csNenhuma, "", "", "", "", "", "", "", "", false},
    {"PROMOCOES", dlUltimo, 0, csNenhuma, "", "", "", "", "", "", "", "", false},
    {"PROMOCAO_PRODUTOS", dlUltimo, 0, csNenhuma, "", "", "", "", "", "", "", "", false},
    {"ACERTA_ESTOQUE", dlUltimo, 0, csNenhuma, "", "", "", "", "", "", "", "", false},
    {"MARCA", dlUltimo, 0, csNenhuma, "", "", "", "", "", "", "", "", false},
    {"UNIDADE", dlUltimo, 0, csNenhuma, "", "", "", "", "", "", "", "", false},
    {"PESSOA", dlUltimo, 0, csNenhuma, "", "", "", "", "", "", "", "", true},
    {"COMPRA", dlUltimo, 0, csNenhuma, "", "", "", "", "", "", "", "", false},
    {"COMPRA_ITENS", dlUltimo, 0, csNenhuma, "", "", "", "", "", "", "", "", false},
    {"CPAGAR", dlUltimo, 0, csNenhuma, "", "", "", "", "", "", "", "", false},
    {"CAIXA", dlUltimo, 0, csNenhuma, "", "", "", "", "", "", "", "", false},
    {"XMLPRODUTO", dlUltimo, 0, csNenhuma, "", "", "", "", "", "", "", "", false},
    {"PROD_ULTIMOS_PRECOS", dlSoLocal, 0, csNenhuma, "", "", "", "", "", "", "", "", false},
    {"MENSAGEM_ZAP", dlSobe, 18, csNumerador, "", "", "", "", "", "", "", "", false},
    {"VENDAS_TERMINAIS", dlSoLocal, 0, csNenhuma, "", "", "", "", "", "", "", "", false},
    {"VENDAS_PARAMETROS", dlSoLocal, 0, csNenhuma, "", "", "", "", "", "", "", "", false},
    {"TELAS", dlSoLocal, 0, csNenhuma, "", "", "", "", "", "", "", "", false},
    {"PEMISSOES", dlSoLocal, 0, csNenhuma, "", "", "", "", "", "", "", "", false},
    {"USUARIOS", dlSoLocal, 0, csNenhuma, "", "", "", "", "", "", "", "", false},
    {"EMPRESA", dlSoLocal, 0, csNenhuma, "", "", "", "", "", "", "", "", false},
    {"CONFIG", dlSoLocal, 0, csNenhuma, "", "", "", "", "", "", "", "", false},
    {"SCHEMA_MIGRACAO_LOCK", dlSoLocal, 0, csNenhuma, "", "", "", "", "", "", "", "", false},
    {"SYNC_TERMINAL", dlSoLocal, 0, csNenhuma, "", "", "", "", "", "", "", "", false},
    {"SYNC_NO", dlSoLocal, 0, csNenhuma, "", "", "", "", "", "", "", "", false},
    {"GRID_COLUNA_CONFIG", dlSoLocal, 0, csNenhuma, "", "", "", "", "", "", "", "", false},
    {"MENU_FAVORITO", dlSoLocal, 0, csNenhuma, "", "", "", "", "", "", "", "", false},
    {"NOTIFICACAO_CONFIG", dlSoLocal, 0, csNenhuma, "", "", "", "", "", "", "", "", false},
    {"CURVA_ABC", dlSoLocal, 0, csNenhuma, "", "", "", "", "", "", "", "", false},
    {"XML_MASTER", dlSoLocal, 0, csNenhuma, "", "", "", "", "", "", "", "", false},
    {"XML_DETAIL", dlSoLocal, 0, csNenhuma, "", "", "", "", "", "", "", "", false},
    {"XML_DUPLICATA", dlSoLocal, 0, csNenhuma, "", "", "", "", "", "", "", "", false},
};

// Fields: Tabela, Campo, Gerador, Bloco, Minimo, Coisa. In reservation order.
const std::vector<TReservavel> Reservaveis = {
    {"ORCAMENTO", "CODIGO", "GEN_ORCAMENTO_ID", 20, 5, "orçamento"},
    {"ORCAMENTO_ITEM", "CODIGO", "GEN_ORCAMENTO_ITEM_ID", 200, 50, "item de orçamento"},
    {"PRODUTO", "CODIGO", "", 50, 10, "produto"},
    {"PRODUTO_GRADE", "CODIGO", "", 100, 20, "grade de produto"},
    {"ESTOQUE_LOTE", "CODIGO", "", 50, 10, "lote de produto"},
    {"TABELA_PRECO_PROD_DETALHE", "CODIGO", "", 200, 50, "preço de tabela"},
    {"ACERTA_ESTOQUE", "CODIGO", "", 200, 50, "movimento de estoque"},
    {"PESSOA", "CODIGO", "", 50, 10, "cadastro de pessoa"},
    {"MARCA", "CODIGO", "", 20, 5, "marca"},
    {"COMPRA", "ID", "", 20, 5, "compra"},
    {"COMPRA_ITENS", "ID", "", 500, 100, "item de compra"},
    {"CPAGAR", "CODIGO", "", 100, 20, "conta a pagar"},
    {"CAIXA", "CODIGO", "", 50, 10, "lançamento de caixa"},
    {"TABELA_PRECO", "CODIGO", "", 10, 3, "tabela de preço"},
    {"PROMOCOES", "CODIGO", "", 10, 3, "promoção"},
};

// Must stay below PoliticaCaixa. Dynamic initialization within one source file follows the order
// of definition, and placed higher this would copy a vector not yet constructed.
std::vector<TTabelaLocal> TabelasLocais = PoliticaCaixa;
// Has to agree with TabelasLocais; AdotarPolitica sets both, so neither should be assigned alone.
bool PerfilRetaguarda = false;

// " q " is accepted, while "QX" is not, because the whole trimmed text is compared and not its
// first letter.
bool PapelDeRetaguarda(std::string_view aPapel) {
  return IguaisSemCaixa(Aparar(aPapel), "Q");
}

std::string NomeDoPerfil(bool aRetaguarda) { return aRetaguarda ? "RETAGUARDA" : "CAIXA"; }

// Copies the chosen constant table over the one in force. References to rows of TabelasLocais, and
// indices kept from earlier lookups, must not be used across this call.
void AdotarPolitica(bool aRetaguarda) {
  TabelasLocais = aRetaguarda ? PoliticaRetaguarda : PoliticaCaixa;
  PerfilRetaguarda = aRetaguarda;
}

bool EmPerfilRetaguarda() { return PerfilRetaguarda; }

// The name is compared as given, without the trimming that IndiceReservavel does. The result
// indexes TabelasLocais, so -1 must be tested before use.
int32_t IndicePolitica(std::string_view aTabela) {
  for (size_t i = 0; i < TabelasLocais.size(); ++i)
    if (IguaisSemCaixa(TabelasLocais[i].Nome, aTabela)) return int32_t(i);
  return -1;
}

// Both table and column must match: ("compra", "id") gives 9, but ("COMPRA", "CODIGO") gives -1,
// since that table is reserved by its ID.
int32_t IndiceReservavel(std::string_view aTabela, std::string_view aCampo) {
  const std::string t = Aparar(aTabela), c = Aparar(aCampo);
  for (size_t i = 0; i < Reservaveis.size(); ++i)
    if (IguaisSemCaixa(Reservaveis[i].Tabela, t) && IguaisSemCaixa(Reservaveis[i].Campo, c))
      return int32_t(i);
  return -1;
}

// Ranges count from 1: range 1 starts at 2,000,000,000 and range 2 at 2,005,000,000. The number is
// not checked, and 0, which marks a row without range, would give 1,995,000,000, below the local
// space; callers have to rule it out first.
int64_t InicioDaFaixa(int32_t aFaixa) {
  return kPrimeiroCodigoLocal + (int64_t(aFaixa) - 1) * kTamanhoFaixa;
}

// The end is inclusive. Range 29 starts at 2,140,000,000 and ends at 2,144,999,999, which equals
// kUltimoCodigoLocal and still fits a signed 32-bit column.
int64_t FimDaFaixa(int32_t aFaixa) { return InicioDaFaixa(aFaixa) + kTamanhoFaixa - 1; }

bool CodigoLocal(int64_t aCodigo) {
  return aCodigo >= kPrimeiroCodigoLocal && aCodigo <= kUltimoCodigoLocal;
}

// The inverse of InicioDaFaixa. For 2,007,500,000 the offset 7,500,000 divided by 5,000,000 gives
// 1, plus 1 is range 2: VENDAS_DETALHE under the CAIXA policy, and -1 under RETAGUARDA, where no
// row has that range.
int32_t PoliticaDoCodigo(int64_t aCodigo) {
  // Needed before the division, which truncates toward zero: 1,999,999,999 has offset -1, would
  // yield 0 + 1, and would pass for a code of range 1.
  if (aCodigo < kPrimeiroCodigoLocal) return -1;
  const int64_t n = (aCodigo - kPrimeiroCodigoLocal) / kTamanhoFaixa + 1;
  // From here n lies in 1..29, so rows with Faixa 0 can never match. Ranges that no row claims,
  // such as 26, still end in -1 after the loop.
  if (n > kFaixas) return -1;
  for (size_t i = 0; i < TabelasLocais.size(); ++i)
    if (TabelasLocais[i].Faixa == n) return int32_t(i);
  return -1;
}

// The commas around the name keep QTD from matching inside QTD_ATUAL. This works because the lists
// also begin and end with a comma; a list written without them would lose its first or last entry.
bool NaLista(std::string_view aLista, std::string_view aNome) {
  const std::string lista = Maiusculas(aLista);
  return lista.find("," + Maiusculas(aNome) + ",") != std::string::npos;
}

// The ONLINE column is refused before its type is looked at, so no type or size can let it in.
bool ColunaGuardavel(std::string_view aColuna, int16_t aTipo, int32_t aTamanho) {
  if (NaLista(",ONLINE,", aColuna)) return false;
  switch (aTipo) {
    // Integer, date, time, boolean and timestamp types have a short text form, so the length is
    // not considered.
    case 7: case 8: case 12: case 13: case 16: case 23: case 35:
      return true;
    // CHAR and VARCHAR pass up to 250 characters, limits included; a length of 0 or 251 is
    // refused.
    case 14: case 37:
      return aTamanho >= 1 && aTamanho <= 250;
    // Floating-point types and blobs end here, along with type codes not listed above.
    default:
      return false;
  }
}

// In ",FKVENDA=VENDAS_MASTER,FKRECEBER=CRECEBER," the column fkvenda is searched as ",FKVENDA=",
// found at 0; the name runs from 9 to the comma at 22 and VENDAS_MASTER is returned. The leading
// comma and the equals sign keep a column from matching part of a longer one.
std::string TabelaReferida(std::string_view aReferencias, std::string_view aColuna) {
  const std::string p = "," + Maiusculas(aColuna) + "=";
  // The search runs on an upper-cased copy, but its position is used on the original text, so
  // Maiusculas must keep the byte length. The table name comes back in the case in which it was
  // listed.
  const size_t i = Maiusculas(aReferencias).find(p);
  if (i == std::string::npos) return {};
  const size_t ini = i + p.size();
  // An entry with no comma after it runs to the end of the list.
  size_t fim = aReferencias.find(',', ini);
  if (fim == std::string_view::npos) fim = aReferencias.size();
  return std::string(aReferencias.substr(ini, fim - ini));
}

// The first select leaves out codes of the local space, so its literal must stay equal to
// kPrimeiroCodigoLocal. The second brings the ends of the blocks reserved for the table. With a
// greatest code of 480 and a block ending at 550 the answer is 550. The outer max skips nulls, so
// it is null just when both sides have nothing. SYNC_RESERVA must exist, or the statement fails.
std::string SqlDoMaiorComReserva(std::string_view aTabela, std::string_view aCampo) {
  return "select max(M) as MAIOR from (select max(" + Aspas(aCampo) + ") as M from " +
         Aspas(aTabela) + " where " + Aspas(aCampo) + " < 2000000000" +
         " union all select max(FIM) from SYNC_RESERVA where TABELA = " +
         TextoSql(Maiusculas(aTabela)) + ")";
}

// Has no upper limit, unlike the query above: codes of 2,000,000,000 and beyond count as well. An
// empty table yields one row holding null.
std::string SqlDoMaior(std::string_view aTabela, std::string_view aCampo) {
  return "select max(" + Aspas(aCampo) + ") from " + Aspas(aTabela);
}

}  // namespace corvane
