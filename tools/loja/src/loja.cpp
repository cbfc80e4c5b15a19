/*
 * Builds a Firebird demo store from embedded SQL scripts and offers helpers that read or adjust
 * it. CriarLoja runs the stages in order: schema, data, triggers, then a row count. DividirScript
 * cuts a script into commands, which ExecutarScript runs in one transaction. CriarGatilhos
 * combines the table lists, the primary keys and SqlGatilhoRegistro into one journal trigger per
 * table, which writes changed keys to SYNC_LOG.
 */
#include "loja/loja.h"

#include <fmt/format.h>

#include <cctype>
#include <chrono>
#include <stdexcept>

#include "fb/comando.h"
#include "fb/erro.h"
#include "fb/transacao.h"
#include "loja/sql_embutido.h"
#include "platform/ini.h"

namespace corvane::loja {

namespace {

std::string Maiusculas(std::string aTexto) {
  for (auto& c : aTexto) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return aTexto;
}

std::string Aparado(const std::string& aTexto) {
  const auto inicio = aTexto.find_first_not_of(" \t\r\n");
  if (inicio == std::string::npos) return {};
  const auto fim = aTexto.find_last_not_of(" \t\r\n");
  return aTexto.substr(inicio, fim - inicio + 1);
}

std::string Aspas(const std::string& aNome) { return "\"" + aNome + "\""; }

// Makes an SQL literal by doubling each apostrophe: D'AGUA becomes 'D''AGUA'.
std::string TextoSql(const std::string& aTexto) {
  std::string r = "'";
  for (char c : aTexto) {
    r += c;
    if (c == '\'') r += '\'';
  }
  return r + "'";
}

double Segundos(std::chrono::steady_clock::time_point aDesde) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - aDesde).count();
}

}  // namespace

// Scans the script once, gathering text in atual until the current terminator appears. SET TERM is
// obeyed here and not returned, since it is a client command the server does not know. The tests
// for comments and quotes must come before the one for the terminator, which would otherwise end a
// command inside them.
std::vector<std::string> DividirScript(const std::string& aScript) {
  std::vector<std::string> comandos;
  std::string terminador = ";";
  std::string atual;
  const std::size_t n = aScript.size();
  std::size_t i = 0;
  auto emitir = [&]() {
    std::string comando = Aparado(atual);
    atual.clear();
    if (comando.empty()) return;
    // With ; in force, "SET TERM ^ ;" arrives as SET TERM ^ and makes ^ the terminator, so the
    // semicolons of a PSQL body stay inside it. Later "SET TERM ; ^" is cut at ^ and restores the
    // semicolon.
    const std::string cabeca = Maiusculas(comando.substr(0, 8));
    if (cabeca.rfind("SET TERM", 0) == 0) {
      std::string resto = Aparado(comando.substr(8));
      const auto espaco = resto.find_first_of(" \t\r\n");
      terminador = resto.substr(0, espaco);
      // An empty terminator would match everywhere without moving i forward, and the loop would
      // not end.
      if (terminador.empty()) throw std::runtime_error("SET TERM sem terminador no script");
      return;
    }
    comandos.push_back(std::move(comando));
  };
  while (i < n) {
    const char c = aScript[i];
    // The line break is left for the next turn, so words on either side of the comment stay apart.
    if (c == '-' && i + 1 < n && aScript[i + 1] == '-') {
      while (i < n && aScript[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < n && aScript[i + 1] == '*') {
      const auto fim = aScript.find("*/", i + 2);
      // A comment that is not closed swallows the rest of the script. The space keeps the words
      // around a comment from joining.
      i = fim == std::string::npos ? n : fim + 2;
      atual += ' ';
      continue;
    }
    if (c == '\'' || c == '"') {
      // Quoted text runs to the matching quote; a doubled quote stays inside.
      std::size_t j = i + 1;
      while (j < n) {
        if (aScript[j] == c) {
          if (j + 1 < n && aScript[j + 1] == c) { j += 2; continue; }
          break;
        }
        ++j;
      }
      atual.append(aScript, i, (j < n ? j + 1 : n) - i);
      i = j < n ? j + 1 : n;
      continue;
    }
    if (aScript.compare(i, terminador.size(), terminador) == 0) {
      emitir();
      i += terminador.size();
      continue;
    }
    atual += c;
    ++i;
  }
  emitir();
  return comandos;
}

void ExecutarScript(fb::TConexao& aConexao, const std::string& aScript) {
  // One transaction for the whole script: metadata changes commit once,
  // which is several times faster than a commit per statement.
  const auto comandos = DividirScript(aScript);
  fb::TTransacao tx(aConexao);
  for (std::size_t k = 0; k < comandos.size(); ++k) {
    try {
      aConexao.ExecutarDireto(comandos[k], &tx);
    } catch (const fb::EFirebird& e) {
      // The codes and SQL state are passed on unchanged, so callers can still test them; only the
      // message gains the command's position, counted from 1, and its first 200 characters.
      throw fb::EFirebird(e.Codigos(),
                          fmt::format("{} | comando {} de {}: {}", e.Mensagem(), k + 1, comandos.size(),
                                      comandos[k].substr(0, 200)),
                          e.Sqlcode(), e.SqlState());
    }
  }
  tx.Commit();
}

TEscalaLoja EscalaPequena() { return TEscalaLoja{}; }

// At 50000 sales a slice, CarregarDados covers the 300000 sales in six turns, from 1-50000 to
// 250001-300000.
TEscalaLoja EscalaGrande() {
  TEscalaLoja e;
  e.Produtos = 100000;
  e.Pessoas = 20000;
  e.Vendas = 300000;
  e.Lotes = 600;
  e.EmAndamento = 40;
  e.Dias = 720;
  e.FotoCada = 20;
  e.FatiaVendas = 50000;
  return e;
}

TEscalaLoja EscalaPorNome(const std::string& aNome) {
  if (aNome == "pequena") return EscalaPequena();
  if (aNome == "grande") return EscalaGrande();
  throw std::invalid_argument("escala desconhecida: " + aNome + " (pequena ou grande)");
}

// CriarGatilhos creates one trigger for each name here, so a name must exist in the schema and
// appear only once: a second trigger of the same name would fail.
const std::vector<std::string>& TabelasRegistradas() {
  static const std::vector<std::string> tabelas = {
      // The cash register's catalogue, in building order.
      "CONFIG", "EMPRESA", "VENDAS_PARAMETROS", "VENDAS_TERMINAIS", "FORMA_PAGAMENTO", "CARTAO_MAQUINA",
      "CARTAO_MAQUINA_BANDEIRA", "BANDEIRA", "CREDENCIADORA", "OPERADORAS", "PIX_PSP_CONFIG", "CFOP", "CEST",
      "CSOSN", "CST_ICMS", "CST_IPI", "CTS_PIS_COFINS", "TABELA_ICMS", "MOTIVO_DESONERACAO",
      "CCLASSTRIB_OFICIAL", "NCM_NBS_CCLASSTRIB", "DFE_ALIQUOTAS_UF_MUN", "DFE_NCM_NBS_IBS_CBS",
      "BENEFICIO_FISCAL", "IBPT", "TB_TRIBNCM", "CIDADE", "PAISES", "UF", "TB_ESTADO", "USUARIOS",
      "USU_EMPRESA", "TELAS", "PEMISSOES", "VENDEDORES", "PLANO", "RESPONSAVEL_TECNICO", "CONTADOR",
      "NOTIFICACAO_CONFIG", "PAINEL_CARD_CONFIG", "GRID_COLUNA_CONFIG", "EMBALAGEM_TERMO", "MESAS",
      "ENTREGADOR", "SABORES", "TAM_ESPECIAL", "SCHEMA_MIGRACAO", "CONTAS", "CONTADOR_FISCAL", "IDIOMAS",
      "SYNC_SERIE_DONO", "PRODUTO", "PRODUTO_GRADE", "PRODUTO_COMPOSICAO", "PRODUTO_SERIAL", "PRODUTO_IMEI",
      "PRODUTO_IMPOSTOS_PADRAO", "ESTOQUE_LOTE", "GRUPO", "MARCA", "UNIDADE", "TABELA_PRECO",
      "TABELA_PRECO_PROD_MASTER", "TABELA_PRECO_PROD_DETALHE", "PROMOCAO", "PROMOCAO_PRODUTOS", "PROMOCOES",
      "PESSOA", "PESSOA_ENTREGA", "GIFTCARD", "CONV_MEDIDA", "EMBALAGEM", "TOP", "TOP_PRODUTO",
      "PESSOA_CONTA", "CLIENTE_CREDITO", "CRECEBER", "PRE_VENDA_MASTER", "PRE_VENDA_DETALHE", "ORCAMENTO",
      "ORCAMENTO_ITEM", "VENDAS_MASTER", "VENDAS_DETALHE", "VENDAS_FPG", "NFCE_MASTER",
      // Added by the back office's catalogue (NFCE_MASTER is already above).
      "VENDAS_COMPOSICAO", "NFCE_DETALHE", "NFCE_CARTA", "NFCE_DOCUMENTOS", "LOG_NFCE", "NFE_MASTER",
      "NFE_DETALHE", "NFE_FATURA", "NFE_REFERENCIA", "NFE_CARTA", "NFSE_MASTER", "NFSE_DETALHE", "NFSE",
      "NFSE_ITEM", "CTE_MASTER", "CTE_DETALHE", "CTE_CARTA", "CTE_DESTINATARIO", "CTE_REMETENTE",
      "CTE_SEGURADORA", "TOMADOR", "TRANSPORTADORA", "TRANSPORTADORA_MOTORISTA", "MDFE_MASTER",
      "MDFE_DETALHE", "MDFE_EVENTOS", "COMPRA", "COMPRA_ITENS", "NFE_MANIFESTO", "XMLPRODUTO", "CPAGAR",
      "CPPAGAMENTO", "CPPAGAMENTO_LOTE", "CRRECEBIMENTO", "CRRECEBIMENTO_LOTE", "CAIXA", "CONTAS_MOVIMENTO",
      "RESUMO_CAIXA", "OS_MASTER", "OS_DETALHE", "OS_MATERIAIS", "OS_EVENTO", "OS_TECNICO",
      "OS_CHECKLIST_RESP", "OS_ANEXO", "OS_CAMPO_VALOR", "OS_PAGAMENTO", "OS_IMAGEM", "OS_RECORRENCIA",
      "OS_OBJETO", "OS_TIPO", "OS_STATUS", "OS_STATUS_TRANSICAO", "OS_TIPO_CAMPO", "OS_CHECKLIST_TEMPLATE",
      "OS_CHECKLIST_TEMPLATE_ITEM", "OS_MSG_TEMPLATE", "DEVOLUCAO_MASTER", "DEVOLUCAO_DETALHE",
      "DEVOLUCA_COMPRA_M", "DEVOLUCAO_COMPRA_D", "DEVOLUCAO_COMPRA_GRADE", "DEVOLUCAO_ABATIMENTO",
      "ACERTA_ESTOQUE", "PRINCIPIO_ATIVO", "AUDITORIA_PDV", "AUDITORIA_PDV_ITEM", "PIX"};
  return tabelas;
}

// Tables whose changes are also logged under a customer, with the column that holds the customer.
// An entry has effect only if its table is in TabelasRegistradas too, the list CriarGatilhos
// walks.
const std::vector<TTabelaSaldo>& TabelasDeSaldo() {
  static const std::vector<TTabelaSaldo> saldos = {
      {"PESSOA_CONTA", "FKPESSOA"}, {"CLIENTE_CREDITO", "FK_CLIENTE"}, {"CRECEBER", "FKCLIENTE"}};
  return saldos;
}

// The separator is character 31, the same one ExpressaoChave puts between parts in SQL; the two
// must stay alike for keys to compare equal. The parts 12 and A become 12, that character, then A.
std::string JuntarChave(const std::vector<std::string>& aValores) {
  std::string r;
  for (std::size_t i = 0; i < aValores.size(); ++i) {
    if (i > 0) r += '\x1f';
    r += aValores[i];
  }
  return r;
}

namespace {

// The key text of the NEW or OLD row, the same expression the copy's journal
// uses, so that a key reads alike on both sides.
std::string ExpressaoChave(const std::vector<std::string>& aChave, const std::string& aLinha) {
  // Without a primary key the rows cannot be told apart, so one fixed mark stands for the whole
  // table.
  if (aChave.empty()) return "'*'";
  std::string r;
  for (std::size_t i = 0; i < aChave.size(); ++i) {
    if (i > 0) r += " || ASCII_CHAR(31) || ";
    // In SQL a null part would turn the whole concatenation null; COALESCE makes it empty text
    // instead.
    r += "COALESCE(CAST(" + aLinha + "." + Aspas(aChave[i]) + " AS VARCHAR(60)), '')";
  }
  return r;
}

std::string InserirLog(const std::string& aTabela, const std::string& aChave, const std::string& aOperacao) {
  return "INSERT INTO SYNC_LOG (ID, TABELA, CHAVE, MOMENTO, OPERACAO) VALUES (GEN_ID(GEN_SYNC_LOG, 1), " +
         TextoSql(aTabela) + ", " + aChave + ", CURRENT_TIMESTAMP, " + aOperacao + ");";
}

}  // namespace

// Writes the text of one trigger for insert, update and delete. It logs the row by its key and,
// when aColunaCliente is not empty, also the customer the row belongs to.
std::string SqlGatilhoRegistro(const std::string& aTabela, const std::vector<std::string>& aChave,
                               const std::string& aColunaCliente) {
  const bool saldo = !aColunaCliente.empty();
  // For CRECEBER the row is logged as CRECEBER#L with its own key, leaving plain CRECEBER for
  // entries whose key is the customer, so the two kinds do not mix.
  const std::string nomeLinha = saldo ? aTabela + "#L" : aTabela;
  const std::string letra = "CASE WHEN INSERTING THEN 'I' ELSE 'U' END";
  std::string s;
  s += "CREATE TRIGGER " + Aspas("SL$" + aTabela) + " FOR " + Aspas(aTabela) +
       " ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 30000 AS\n";
  s += "DECLARE VARIABLE vNova VARCHAR(250);\n";
  s += "DECLARE VARIABLE vVelha VARCHAR(250);\n";
  s += "BEGIN\n";
  // NEW has no values in a delete and OLD none in an insert, so the variable that does not apply
  // stays null.
  s += "  IF (NOT DELETING) THEN vNova = " + ExpressaoChave(aChave, "NEW") + ";\n";
  s += "  IF (NOT INSERTING) THEN vVelha = " + ExpressaoChave(aChave, "OLD") + ";\n";
  s += "  IF (DELETING) THEN\n    " + InserirLog(nomeLinha, ":vVelha", "'D'") + "\n";
  s += "  ELSE\n  BEGIN\n";
  // An update that changes the key from 7 to 8 logs U for 8 here and D for 7 below.
  s += "    " + InserirLog(nomeLinha, ":vNova", letra) + "\n";
  // A key that changes leaves its old key behind: the old row is gone.
  s += "    IF (UPDATING AND vNova <> vVelha) THEN " + InserirLog(nomeLinha, ":vVelha", "'D'") + "\n";
  s += "  END\n";
  if (saldo) {
    // The customer's balance changed: the new customer's, and the old one's
    // when the row left that customer.
    const std::string nova = "NEW." + Aspas(aColunaCliente);
    const std::string velha = "OLD." + Aspas(aColunaCliente);
    // Moving a row from customer 3 to 4 logs U for 4 here and D for 3 below; a null customer is
    // skipped.
    s += "  IF (NOT DELETING AND " + nova + " IS NOT NULL) THEN\n    " +
         InserirLog(aTabela, "CAST(" + nova + " AS VARCHAR(60))", letra) + "\n";
    // IS DISTINCT FROM also works when the new customer is null, where <> would give null: going
    // from 3 to null logs D for 3. The D means the row left that customer.
    s += "  IF (NOT INSERTING AND " + velha + " IS NOT NULL AND (DELETING OR " + nova + " IS DISTINCT FROM " + velha +
         ")) THEN\n    " + InserirLog(aTabela, "CAST(" + velha + " AS VARCHAR(60))", "'D'") + "\n";
  }
  s += "END";
  return s;
}

// Reads the key columns in the order of the key, not of the table. Without a primary key the list
// is empty, which ExpressaoChave turns into '*'.
std::vector<std::string> ChavePrimaria(fb::TConexao& aConexao, const std::string& aTabela) {
  fb::TComando q(aConexao, nullptr,
                 "select trim(s.RDB$FIELD_NAME) from RDB$RELATION_CONSTRAINTS rc join RDB$INDEX_SEGMENTS s "
                 "on s.RDB$INDEX_NAME = rc.RDB$INDEX_NAME where rc.RDB$RELATION_NAME = :T and "
                 "rc.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY' order by s.RDB$FIELD_POSITION");
  q.Definir("T", aTabela);
  q.Abrir();
  std::vector<std::string> chave;
  while (q.Proximo()) chave.push_back(q.Campo(0).ComoTexto());
  return chave;
}

void CriarEsquema(fb::TConexao& aConexao) {
  ExecutarScript(aConexao, sql::Esquema);
  ExecutarScript(aConexao, sql::Sincronizacao);
}

// The trigger bodies name SYNC_LOG and its generator, which must exist by then. CriarLoja calls
// this after the load, so these triggers do not log the loaded rows.
void CriarGatilhos(fb::TConexao& aConexao) {
  ExecutarScript(aConexao, sql::Gatilhos);
  fb::TTransacao tx(aConexao);
  for (const auto& tabela : TabelasRegistradas()) {
    std::string cliente;
    for (const auto& s : TabelasDeSaldo())
      if (s.Tabela == tabela) cliente = s.ColunaCliente;
    const auto texto = SqlGatilhoRegistro(tabela, ChavePrimaria(aConexao, tabela), cliente);
    try {
      aConexao.ExecutarDireto(texto, &tx);
    } catch (const fb::EFirebird& e) {
      throw fb::EFirebird(e.Codigos(), e.Mensagem() + " | gatilho de registro de " + tabela, e.Sqlcode(),
                          e.SqlState());
    }
  }
  tx.Commit();
}

std::int64_t ContarLinhas(fb::TConexao& aConexao) {
  std::vector<std::string> tabelas;
  {
    fb::TComando q(aConexao, nullptr,
                   "select trim(RDB$RELATION_NAME) from RDB$RELATIONS where coalesce(RDB$SYSTEM_FLAG, 0) = 0 "
                   "and RDB$VIEW_BLR is null order by 1");
    q.Abrir();
    while (q.Proximo()) tabelas.push_back(q.Campo(0).ComoTexto());
  }
  std::int64_t total = 0;
  // One snapshot serves all the counts, so the total describes a single moment even if others
  // write meanwhile.
  fb::TTransacao leitura(aConexao, {fb::TIsolamento::tiInstantaneo, true});
  for (const auto& tabela : tabelas) {
    fb::TComando q(aConexao, &leitura, "select count(*) from " + Aspas(tabela));
    q.Abrir();
    q.Proximo();
    total += q.Campo(0).ComoInt64();
  }
  leitura.Commit();
  return total;
}

// The load needs the tables, and triggers made before it would log its rows. The clock restarts
// before each stage, and the final count is in none of the times.
TResumoLoja CriarLoja(fb::TConexao& aConexao, const TOpcoesLoja& aOpcoes) {
  TResumoLoja r;
  auto t = std::chrono::steady_clock::now();
  CriarEsquema(aConexao);
  r.SegundosEsquema = Segundos(t);
  t = std::chrono::steady_clock::now();
  CarregarDados(aConexao, aOpcoes);
  r.SegundosCarga = Segundos(t);
  t = std::chrono::steady_clock::now();
  CriarGatilhos(aConexao);
  r.SegundosGatilhos = Segundos(t);
  r.Linhas = ContarLinhas(aConexao);
  return r;
}

// Updates the terminal found by name or inserts it, then makes sure its series has a counter, all
// in one transaction.
void RegistrarTerminal(fb::TConexao& aConexao, const TTerminal& aTerminal) {
  if (Aparado(aTerminal.Nome).empty()) throw std::invalid_argument("terminal sem nome");
  fb::TTransacao tx(aConexao);
  fb::TComando existe(aConexao, &tx, "select CODIGO from VENDAS_TERMINAIS where NOME = :N");
  existe.Definir("N", aTerminal.Nome);
  existe.Abrir();
  const bool temLinha = existe.Proximo();
  const std::int64_t codigo = temLinha ? existe.Campo(0).ComoInt64() : 0;
  existe.Fechar();
  auto valorOuNulo = [](const std::string& v) { return v.empty() ? fb::TValor() : fb::TValor(v); };
  if (temLinha) {
    fb::TComando u(aConexao, &tx,
                   "update VENDAS_TERMINAIS set PAPEL_SEM_SERVIDOR = :P, SERIE = :S, SERIE_NFE_SEM_SERVIDOR = :F, "
                   "EMPRESA = :E, EMPRESA_ATIVA = :E where CODIGO = :C");
    u.Definir("P", aTerminal.Papel);
    u.Definir("S", valorOuNulo(aTerminal.Serie));
    u.Definir("F", valorOuNulo(aTerminal.SerieNfe));
    u.Definir("E", aTerminal.Empresa);
    u.Definir("C", codigo);
    u.Executar();
  } else {
    fb::TComando proximo(aConexao, &tx, "select coalesce(max(CODIGO), 0) + 1 from VENDAS_TERMINAIS");
    proximo.Abrir();
    proximo.Proximo();
    const std::int64_t novo = proximo.Campo(0).ComoInt64();
    proximo.Fechar();
    fb::TComando i(aConexao, &tx,
                   "insert into VENDAS_TERMINAIS (CODIGO, NOME, PAPEL_SEM_SERVIDOR, SERIE, SERIE_NFE_SEM_SERVIDOR, "
                   "EMPRESA, EMPRESA_ATIVA, CONTINGENCIA, GAVETA) values (:C, :N, :P, :S, :F, :E, :E, 'N', false)");
    i.Definir("C", novo);
    i.Definir("N", aTerminal.Nome);
    i.Definir("P", aTerminal.Papel);
    i.Definir("S", valorOuNulo(aTerminal.Serie));
    i.Definir("F", valorOuNulo(aTerminal.SerieNfe));
    i.Definir("E", aTerminal.Empresa);
    i.Executar();
  }
  if (!Aparado(aTerminal.Serie).empty()) {
    // RDB$DATABASE has one row, so the select inserts one counter or none. An existing counter
    // keeps its number, since restarting at 0 would hand out used numbers again.
    fb::TComando c(aConexao, &tx,
                   "insert into CONTADOR_FISCAL (FKEMPRESA, MODELO, SERIE, ULTIMO_NUMERO) "
                   "select cast(:E as integer), '65', cast(:S as varchar(10)), 0 from RDB$DATABASE "
                   "where not exists (select 1 from CONTADOR_FISCAL where FKEMPRESA = :E and MODELO = '65' "
                   "and SERIE = :S)");
    c.Definir("E", aTerminal.Empresa);
    c.Definir("S", Aparado(aTerminal.Serie));
    c.Executar();
  }
  tx.Commit();
}

// No row and a null both give 0, so a caller cannot tell them from a real zero.
std::int64_t Numero(fb::TConexao& aConexao, const std::string& aSql) {
  fb::TComando q(aConexao, nullptr, aSql);
  q.Abrir();
  if (!q.Proximo() || q.Campo(std::size_t{0}).EhNulo()) return 0;
  return q.Campo(std::size_t{0}).ComoInt64();
}

double Real(fb::TConexao& aConexao, const std::string& aSql) {
  fb::TComando q(aConexao, nullptr, aSql);
  q.Abrir();
  if (!q.Proximo() || q.Campo(std::size_t{0}).EhNulo()) return 0;
  return q.Campo(std::size_t{0}).ComoDouble();
}

void EscreverBancoIni(const std::string& aPasta, const fb::TParametrosConexao& aLoja, int aPortaMotor) {
  // The name is joined to the folder as it stands: aPasta must end with a slash, so /tmp/a/ gives
  // /tmp/a/Banco.ini.
  plataforma::TArquivoIni ini(aPasta + "Banco.ini");
  ini.Escrever("BD", "IP", aLoja.Valor("Server"));
  ini.Escrever("BD", "PORT", aLoja.Valor("Port"));
  ini.Escrever("BD", "Path", aLoja.Valor("Database"));
  ini.Escrever("BD", "USER", aLoja.Valor("User_Name"));
  ini.Escrever("BD", "PASS", aLoja.Valor("Password"));
  if (aPortaMotor != 0) ini.Escrever("COPIA", "PORTA", std::to_string(aPortaMotor));
  ini.Gravar();
}

}  // namespace corvane::loja
