/*
 * Defines the two lists of tables the copy can carry and keeps one of them in force. CatalogoBase
 * is written out in full, and CatalogoDeRetaguarda derives the second list from it by reworking
 * some rows and appending CatalogoRetaguardaExtra. AdotarCatalogo assigns one of the two to
 * TabelasCopia, which IndiceCatalogo and IndiceDoRegistro then search. An index from those lookups
 * therefore belongs to the catalogue in force when it was asked for, and must not be kept across a
 * call to AdotarCatalogo.
 */
#include "copy/catalogo.h"

#include <algorithm>

#include "support/sql_texto.h"

namespace corvane {

namespace {
// One row per client and day for the last 400 days; older or undated entries get a null D and fold
// into a single row. ENTRADA sums the positive entries and SAIDA is set so that ENTRADA - SAIDA
// equals the net balance: 100 in and 30 out give 100 and 30, while a lone entry of -20 gives 0 and
// 20. A group is dropped only when both its positive entries and its balance are zero. The {C}
// follows a complete condition, so its replacement must be empty or begin with "and".
const char* const kSintesePessoaConta =
    "select FKPESSOA, D as DATA_EMISSAO, sum(case when ENTRADA > 0 then ENTRADA else 0 end) as ENTRADA, sum(case when ENTRADA > 0 then ENTRADA else 0 end) - coalesce(sum(ENTRADA - SAIDA), 0) as SAIDA from (select FKPESSOA, case when DATA_EMISSAO > dateadd(-400 day to current_date) then DATA_EMISSAO end as D, ENTRADA, SAIDA from PESSOA_CONTA where FKPESSOA is not null{C}) group by FKPESSOA, D having sum(case when ENTRADA > 0 then ENTRADA else 0 end) <> 0 or coalesce(sum(ENTRADA - SAIDA), 0) <> 0";
// One row per client with the net credit. 'G' rows add and rows of any other TIPO subtract, and
// the sign moves into TIPO because VALOR is absolute: G 50 and U 80 sum to -30, which comes out as
// 'U' with 30. Clients whose credits cancel out give no row.
const char* const kSinteseClienteCredito =
    "select FK_CLIENTE, case when S >= 0 then 'G' else 'U' end as TIPO, abs(S) as VALOR from (select FK_CLIENTE, sum(case when TIPO = 'G' then VALOR else -VALOR end) as S from CLIENTE_CREDITO where FK_CLIENTE is not null{C} group by FK_CLIENTE) where S <> 0";
// What is still open, added up by client, due date and situation. The same sum fills VL_RESTANTE
// and VALOR, so a title of 100 with 40 left arrives as one of 40. Groups that add up to zero are
// left out.
const char* const kSinteseCreceber =
    "select FKCLIENTE, DTVENCIMENTO, SITUACAO, sum(VL_RESTANTE) as VL_RESTANTE, sum(VL_RESTANTE) as VALOR from CRECEBER where FKCLIENTE is not null{C} group by FKCLIENTE, DTVENCIMENTO, SITUACAO having sum(VL_RESTANTE) <> 0";
}  // namespace

// Details stand after the master they name, and the order of the rows must keep it so.
// ColunasSintese has to list the very names its Sintese select returns. The VENDAS_MASTER filter
// also leaves out rows with a null SITUACAO, since the negated test is then neither true nor false
// in SQL. FKVENDA and the like are columns of the detail; in VENDAS_FPG that column has the same
// name as the master table.
const std::vector<TTabelaCopia> CatalogoBase = {
    {.Nome = "CONFIG", .Classe = ccRegra},
    {.Nome = "EMPRESA", .Classe = ccRegra},
    {.Nome = "VENDAS_PARAMETROS", .Classe = ccRegra},
    {.Nome = "VENDAS_TERMINAIS", .Classe = ccRegra},
    {.Nome = "FORMA_PAGAMENTO", .Classe = ccRegra},
    {.Nome = "CARTAO_MAQUINA", .Classe = ccRegra},
    {.Nome = "CARTAO_MAQUINA_BANDEIRA", .Classe = ccRegra},
    {.Nome = "BANDEIRA", .Classe = ccRegra},
    {.Nome = "CREDENCIADORA", .Classe = ccRegra},
    {.Nome = "OPERADORAS", .Classe = ccRegra},
    {.Nome = "PIX_PSP_CONFIG", .Classe = ccRegra},
    {.Nome = "CFOP", .Classe = ccRegra},
    {.Nome = "CEST", .Classe = ccRegra},
    {.Nome = "CSOSN", .Classe = ccRegra},
    {.Nome = "CST_ICMS", .Classe = ccRegra},
    {.Nome = "CST_IPI", .Classe = ccRegra},
    {.Nome = "CTS_PIS_COFINS", .Classe = ccRegra},
    {.Nome = "TABELA_ICMS", .Classe = ccRegra},
    {.Nome = "MOTIVO_DESONERACAO", .Classe = ccRegra},
    {.Nome = "CCLASSTRIB_OFICIAL", .Classe = ccRegra},
    {.Nome = "NCM_NBS_CCLASSTRIB", .Classe = ccRegra},
    {.Nome = "DFE_ALIQUOTAS_UF_MUN", .Classe = ccRegra},
    {.Nome = "DFE_NCM_NBS_IBS_CBS", .Classe = ccRegra},
    {.Nome = "BENEFICIO_FISCAL", .Classe = ccRegra},
    {.Nome = "IBPT", .Classe = ccRegra},
    {.Nome = "TB_TRIBNCM", .Classe = ccRegra},
    {.Nome = "CIDADE", .Classe = ccRegra},
    {.Nome = "PAISES", .Classe = ccRegra},
    {.Nome = "UF", .Classe = ccRegra},
    {.Nome = "TB_ESTADO", .Classe = ccRegra},
    {.Nome = "USUARIOS", .Classe = ccRegra},
    {.Nome = "USU_EMPRESA", .Classe = ccRegra},
    {.Nome = "TELAS", .Classe = ccRegra},
    {.Nome = "PEMISSOES", .Classe = ccRegra},
    {.Nome = "VENDEDORES", .Classe = ccRegra},
    {.Nome = "PLANO", .Classe = ccRegra},
    {.Nome = "RESPONSAVEL_TECNICO", .Classe = ccRegra},
    {.Nome = "CONTADOR", .Classe = ccRegra},
    {.Nome = "NOTIFICACAO_CONFIG", .Classe = ccRegra},
    {.Nome = "PAINEL_CARD_CONFIG", .Classe = ccRegra},
    {.Nome = "GRID_COLUNA_CONFIG", .Classe = ccRegra},
    {.Nome = "EMBALAGEM_TERMO", .Classe = ccRegra},
    {.Nome = "MESAS", .Classe = ccRegra},
    {.Nome = "ENTREGADOR", .Classe = ccRegra},
    {.Nome = "SABORES", .Classe = ccRegra},
    {.Nome = "TAM_ESPECIAL", .Classe = ccRegra},
    {.Nome = "SCHEMA_MIGRACAO", .Classe = ccRegra},
    {.Nome = "CONTAS", .Classe = ccRegra},
    {.Nome = "CONTADOR_FISCAL", .Classe = ccRegra},
    {.Nome = "IDIOMAS", .Classe = ccRegra},
    {.Nome = "SYNC_SERIE_DONO", .Classe = ccRegra},
    {.Nome = "PRODUTO", .Classe = ccCadastro, .Excluir = ",FOTO,"},
    {.Nome = "PRODUTO_GRADE", .Classe = ccCadastro},
    {.Nome = "PRODUTO_COMPOSICAO", .Classe = ccCadastro},
    {.Nome = "PRODUTO_SERIAL", .Classe = ccCadastro},
    {.Nome = "PRODUTO_IMEI", .Classe = ccCadastro},
    {.Nome = "PRODUTO_IMPOSTOS_PADRAO", .Classe = ccCadastro},
    {.Nome = "ESTOQUE_LOTE", .Classe = ccCadastro},
    {.Nome = "GRUPO", .Classe = ccCadastro},
    {.Nome = "MARCA", .Classe = ccCadastro},
    {.Nome = "UNIDADE", .Classe = ccCadastro},
    {.Nome = "TABELA_PRECO", .Classe = ccCadastro},
    {.Nome = "TABELA_PRECO_PROD_MASTER", .Classe = ccCadastro},
    {.Nome = "TABELA_PRECO_PROD_DETALHE", .Classe = ccCadastro},
    {.Nome = "PROMOCAO", .Classe = ccCadastro},
    {.Nome = "PROMOCAO_PRODUTOS", .Classe = ccCadastro},
    {.Nome = "PROMOCOES", .Classe = ccCadastro},
    {.Nome = "PESSOA", .Classe = ccCadastro, .Filtro = "coalesce(CLI, 'N') = 'S'", .Excluir = ",FOTO,SALARIO,BANCO,AGENCIA,GERENTE,FONE_GERENTE,PAI,MAE,DT_NASC,SEXO,ECIVIL,DT_ADMISSAO,DT_DEMISSAO,DASH_EMAIL,DASH_SENHA,DASH_PROPRIETARIO,NUM_USU,AUTORIZ1,AUTORIZ2,AUTORIZ3,"},
    {.Nome = "PESSOA_ENTREGA", .Classe = ccCadastro},
    {.Nome = "GIFTCARD", .Classe = ccCadastro},
    {.Nome = "CONV_MEDIDA", .Classe = ccCadastro},
    {.Nome = "EMBALAGEM", .Classe = ccCadastro},
    {.Nome = "TOP", .Classe = ccCadastro},
    {.Nome = "TOP_PRODUTO", .Classe = ccCadastro},
    {.Nome = "PESSOA_CONTA", .Classe = ccSaldo, .ColunaCliente = "FKPESSOA", .ColunasSintese = "FKPESSOA,DATA_EMISSAO,ENTRADA,SAIDA", .Sintese = kSintesePessoaConta},
    {.Nome = "CLIENTE_CREDITO", .Classe = ccSaldo, .ColunaCliente = "FK_CLIENTE", .ColunasSintese = "FK_CLIENTE,TIPO,VALOR", .Sintese = kSinteseClienteCredito},
    {.Nome = "CRECEBER", .Classe = ccSaldo, .ColunaCliente = "FKCLIENTE", .ColunasSintese = "FKCLIENTE,DTVENCIMENTO,SITUACAO,VL_RESTANTE,VALOR", .Sintese = kSinteseCreceber},
    {.Nome = "PRE_VENDA_MASTER", .Classe = ccDocumento, .Filtro = "SITUACAO = 'F'"},
    {.Nome = "PRE_VENDA_DETALHE", .Classe = ccDocumento, .Filtro = "SITUACAO = 'F'", .Mestre = "PRE_VENDA_MASTER", .ColunaMestre = "FK_PREVENDA"},
    {.Nome = "ORCAMENTO", .Classe = ccDocumento, .Filtro = "SITUACAO = 'F'", .Excluir = ",FOTO,"},
    {.Nome = "ORCAMENTO_ITEM", .Classe = ccDocumento, .Mestre = "ORCAMENTO", .ColunaMestre = "FK_ORCAMENTO"},
    {.Nome = "VENDAS_MASTER", .Classe = ccDocumento, .Filtro = "not (SITUACAO in ('C', 'F'))"},
    {.Nome = "VENDAS_DETALHE", .Classe = ccDocumento, .Excluir = ",FOTO,", .Mestre = "VENDAS_MASTER", .ColunaMestre = "FKVENDA"},
    {.Nome = "VENDAS_FPG", .Classe = ccDocumento, .Mestre = "VENDAS_MASTER", .ColunaMestre = "VENDAS_MASTER"},
    {.Nome = "NFCE_MASTER", .Classe = ccDocumento, .Filtro = "CODIGO < 0"},
};

// These rows are plain ccCadastro with no filter, master or synthesis, so they stand for whole
// tables less the columns in Excluir. NFCE_MASTER is the one name also found in CatalogoBase;
// CatalogoDeRetaguarda drops the base row so that the name appears once. Any other name added to
// both lists would appear twice, and IndiceCatalogo would find only the first.
const std::vector<TTabelaCopia> CatalogoRetaguardaExtra = {
    {.Nome = "VENDAS_COMPOSICAO", .Classe = ccCadastro},
    {.Nome = "NFCE_MASTER", .Classe = ccCadastro, .Excluir = ",XML,XML_CANCELAMENTO,"},
    {.Nome = "NFCE_DETALHE", .Classe = ccCadastro},
    {.Nome = "NFCE_CARTA", .Classe = ccCadastro},
    {.Nome = "NFCE_DOCUMENTOS", .Classe = ccCadastro},
    {.Nome = "LOG_NFCE", .Classe = ccCadastro, .Excluir = ",XML_RECEBIDO,"},
    {.Nome = "NFE_MASTER", .Classe = ccCadastro, .Excluir = ",XML,XML_CANCELAMENTO,EPEC_XML,"},
    {.Nome = "NFE_DETALHE", .Classe = ccCadastro},
    {.Nome = "NFE_FATURA", .Classe = ccCadastro},
    {.Nome = "NFE_REFERENCIA", .Classe = ccCadastro},
    {.Nome = "NFE_CARTA", .Classe = ccCadastro},
    {.Nome = "NFSE_MASTER", .Classe = ccCadastro, .Excluir = ",XML,"},
    {.Nome = "NFSE_DETALHE", .Classe = ccCadastro},
    {.Nome = "NFSE", .Classe = ccCadastro, .Excluir = ",XML_STRING,XML_CANC_STRING,XML_STRING_PROTOCOLO,"},
    {.Nome = "NFSE_ITEM", .Classe = ccCadastro},
    {.Nome = "CTE_MASTER", .Classe = ccCadastro, .Excluir = ",XML,"},
    {.Nome = "CTE_DETALHE", .Classe = ccCadastro},
    {.Nome = "CTE_CARTA", .Classe = ccCadastro},
    {.Nome = "CTE_DESTINATARIO", .Classe = ccCadastro},
    {.Nome = "CTE_REMETENTE", .Classe = ccCadastro},
    {.Nome = "CTE_SEGURADORA", .Classe = ccCadastro},
    {.Nome = "TOMADOR", .Classe = ccCadastro},
    {.Nome = "TRANSPORTADORA", .Classe = ccCadastro},
    {.Nome = "TRANSPORTADORA_MOTORISTA", .Classe = ccCadastro},
    {.Nome = "MDFE_MASTER", .Classe = ccCadastro, .Excluir = ",XML,"},
    {.Nome = "MDFE_DETALHE", .Classe = ccCadastro},
    {.Nome = "MDFE_EVENTOS", .Classe = ccCadastro, .Excluir = ",XML_EVENTO,"},
    {.Nome = "COMPRA", .Classe = ccCadastro, .Excluir = ",XML,"},
    {.Nome = "COMPRA_ITENS", .Classe = ccCadastro},
    {.Nome = "NFE_MANIFESTO", .Classe = ccCadastro, .Excluir = ",XML,"},
    {.Nome = "XMLPRODUTO", .Classe = ccCadastro},
    {.Nome = "CPAGAR", .Classe = ccCadastro},
    {.Nome = "CPPAGAMENTO", .Classe = ccCadastro},
    {.Nome = "CPPAGAMENTO_LOTE", .Classe = ccCadastro},
    {.Nome = "CRRECEBIMENTO", .Classe = ccCadastro},
    {.Nome = "CRRECEBIMENTO_LOTE", .Classe = ccCadastro, .Excluir = ",DOCS,"},
    {.Nome = "CAIXA", .Classe = ccCadastro},
    {.Nome = "CONTAS_MOVIMENTO", .Classe = ccCadastro},
    {.Nome = "RESUMO_CAIXA", .Classe = ccCadastro},
    {.Nome = "OS_MASTER", .Classe = ccCadastro, .Excluir = ",FOTO,"},
    {.Nome = "OS_DETALHE", .Classe = ccCadastro},
    {.Nome = "OS_MATERIAIS", .Classe = ccCadastro},
    {.Nome = "OS_EVENTO", .Classe = ccCadastro},
    {.Nome = "OS_TECNICO", .Classe = ccCadastro},
    {.Nome = "OS_CHECKLIST_RESP", .Classe = ccCadastro},
    {.Nome = "OS_ANEXO", .Classe = ccCadastro},
    {.Nome = "OS_CAMPO_VALOR", .Classe = ccCadastro},
    {.Nome = "OS_PAGAMENTO", .Classe = ccCadastro},
    {.Nome = "OS_IMAGEM", .Classe = ccCadastro},
    {.Nome = "OS_RECORRENCIA", .Classe = ccCadastro},
    {.Nome = "OS_OBJETO", .Classe = ccCadastro},
    {.Nome = "OS_TIPO", .Classe = ccCadastro},
    {.Nome = "OS_STATUS", .Classe = ccCadastro},
    {.Nome = "OS_STATUS_TRANSICAO", .Classe = ccCadastro},
    {.Nome = "OS_TIPO_CAMPO", .Classe = ccCadastro},
    {.Nome = "OS_CHECKLIST_TEMPLATE", .Classe = ccCadastro},
    {.Nome = "OS_CHECKLIST_TEMPLATE_ITEM", .Classe = ccCadastro},
    {.Nome = "OS_MSG_TEMPLATE", .Classe = ccCadastro},
    {.Nome = "DEVOLUCAO_MASTER", .Classe = ccCadastro},
    {.Nome = "DEVOLUCAO_DETALHE", .Classe = ccCadastro},
    {.Nome = "DEVOLUCA_COMPRA_M", .Classe = ccCadastro},
    {.Nome = "DEVOLUCAO_COMPRA_D", .Classe = ccCadastro},
    {.Nome = "DEVOLUCAO_COMPRA_GRADE", .Classe = ccCadastro},
    {.Nome = "DEVOLUCAO_ABATIMENTO", .Classe = ccCadastro},
    {.Nome = "ACERTA_ESTOQUE", .Classe = ccCadastro},
    {.Nome = "PRINCIPIO_ATIVO", .Classe = ccCadastro},
    {.Nome = "AUDITORIA_PDV", .Classe = ccCadastro},
    {.Nome = "AUDITORIA_PDV_ITEM", .Classe = ccCadastro},
    {.Nome = "PIX", .Classe = ccCadastro},
};

// Must stay below CatalogoBase: objects of one source file are initialised in the order they are
// defined, and a copy taken earlier would be made from a vector not yet built.
std::vector<TTabelaCopia> TabelasCopia = CatalogoBase;

// Walks the base in order and reworks a copy of each row, so the kept rows hold their relative
// order and the extra ones follow.
std::vector<TTabelaCopia> CatalogoDeRetaguarda() {
  std::vector<TTabelaCopia> r;
  r.reserve(CatalogoBase.size() + CatalogoRetaguardaExtra.size());
  for (const TTabelaCopia& b : CatalogoBase) {
    const std::string n = Maiusculas(b.Nome);
    // The extra rows carry the back office's own NFCE_MASTER.
    if (n == "NFCE_MASTER") continue;
    // A copy, because the base must stay intact for AdotarCatalogo(false) to restore it.
    TTabelaCopia t = b;
    // Sales, pre-sales and quotes lose their filter and master link, so rows of every situation
    // qualify, finished and cancelled ones too. Excluir is kept: VENDAS_DETALHE still goes without
    // FOTO.
    if (n == "VENDAS_MASTER" || n == "VENDAS_DETALHE" || n == "VENDAS_FPG" ||
        n == "PRE_VENDA_MASTER" || n == "PRE_VENDA_DETALHE" || n == "ORCAMENTO" ||
        n == "ORCAMENTO_ITEM") {
      // Changing the class also changes FiltroDaClasse for these tables from "CODIGO < 2000000000"
      // to no condition at all.
      t.Classe = ccCadastro;
      t.Filtro.clear();
      t.Mestre.clear();
      t.ColunaMestre.clear();
    } else if (EhTabelaDeConta(n)) {
      t.Classe = ccCadastro;
      // With no synthesis left, the account tables are described as real rows instead of sums per
      // client.
      t.ColunaCliente.clear();
      t.ColunasSintese.clear();
      t.Sintese.clear();
      // From here on the table is followed only under the suffixed name: IndiceDoRegistro finds
      // "CRECEBER#L" and answers -1 for the bare "CRECEBER".
      t.Registro = "#L";
    } else if (n == "PESSOA") {
      // People who are not clients come too, and this short list replaces the base's long one, so
      // columns such as SALARIO and BANCO are included in this profile.
      t.Filtro.clear();
      t.Excluir = ",FOTO,";
    }
    r.push_back(std::move(t));
  }
  r.insert(r.end(), CatalogoRetaguardaExtra.begin(), CatalogoRetaguardaExtra.end());
  return r;
}

// The whole vector is replaced, so references and pointers to rows of TabelasCopia do not survive
// this call either.
void AdotarCatalogo(bool aRetaguarda) {
  TabelasCopia = aRetaguarda ? CatalogoDeRetaguarda() : CatalogoBase;
}

// A linear search where the first match wins, so the result relies on each name appearing once in
// the catalogue.
int32_t IndiceCatalogo(std::string_view aTabela) {
  for (size_t i = 0; i < TabelasCopia.size(); ++i)
    if (IguaisSemCaixa(TabelasCopia[i].Nome, aTabela)) return int32_t(i);
  return -1;
}

// Accepts a log name only in the form its row asks for, so that a table logged under both names is
// not followed twice. With the base catalogue in force no row has a Registro, and every name
// ending in "#L" gives -1.
int32_t IndiceDoRegistro(std::string_view aTabela) {
  if (aTabela.size() >= 2 && IguaisSemCaixa(aTabela.substr(aTabela.size() - 2), "#L")) {
    // The suffix is cut before the search: "PESSOA#L" looks up "PESSOA", finds it, and is then
    // refused because that row's Registro is empty.
    const int32_t i = IndiceCatalogo(aTabela.substr(0, aTabela.size() - 2));
    if (i >= 0 && TabelasCopia[size_t(i)].Registro != "#L") return -1;
    return i;
  }
  const int32_t i = IndiceCatalogo(aTabela);
  // The reverse case: a bare name is refused when its row expects the suffix. The test on i comes
  // first because -1 must not be used as an index.
  if (i >= 0 && !TabelasCopia[size_t(i)].Registro.empty()) return -1;
  return i;
}

// Compares exactly, unlike IndiceCatalogo: "creceber" is not recognised. CatalogoDeRetaguarda
// passes the name already in capitals for this reason.
bool EhTabelaDeConta(std::string_view aTabela) {
  return std::find(kTabelasDeConta.begin(), kTabelasDeConta.end(), aTabela) != kTabelasDeConta.end();
}

std::string TabelasDeContaEmSql() {
  std::string r;
  // The separator goes before every item but the first, so the list has no trailing comma and fits
  // straight into an "in (...)".
  for (const auto t : kTabelasDeConta) r += (r.empty() ? "" : ", ") + TextoSql(t);
  return r;
}

// ccRegra and ccCadastro fall to the default and get an empty text, which a caller must treat as
// the whole table and not paste after a "where".
std::string FiltroDaClasse(TClasseCopia aClasse) {
  switch (aClasse) {
    case ccSaldo: return "CODIGO < 0";
    // The bound is exclusive: 1999999999 is in and 2000000000 is out. Negative codes pass as well,
    // which the NFCE_MASTER row of the base needs, as it takes only CODIGO < 0.
    case ccDocumento: return "CODIGO < 2000000000";
    default: return {};
  }
}

}  // namespace corvane
