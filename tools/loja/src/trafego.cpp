/*
 * Drives a Firebird store database with random, paced write traffic and reports what was
 * committed. Rodar keeps the schedule and calls Passo, which draws one kind of operation, runs it
 * in its own transaction and stamps the returned changes with a step number and time. The kinds
 * share one random engine, the code counters in FContadores and the lists of sales, products and
 * customers made so far; cancelling and deleting draw on those lists. Errors that mean a refusal
 * by the store become ERecusa and the run goes on, while other database errors end it. GravarCsv
 * writes the collected changes to a file.
 */
#include "loja/trafego.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>

#include "fb/comando.h"
#include "fb/erro.h"
#include "fb/transacao.h"

namespace corvane::loja {

namespace {

using TParametros = std::vector<std::pair<std::string, fb::TValor>>;

std::int64_t Executar(fb::TConexao& c, fb::TTransacao& tx, const std::string& aSql, const TParametros& p = {}) {
  fb::TComando q(c, &tx, aSql);
  for (const auto& [nome, valor] : p) q.Definir(nome, valor);
  return q.Executar();
}

// Gives the first column of the first row. No row and a NULL in that column both come back as
// nullopt, so a caller that must tell them apart has to do it in the SQL, as Proximo does with
// coalesce.
std::optional<fb::TValor> Valor(fb::TConexao& c, fb::TTransacao* tx, const std::string& aSql,
                                const TParametros& p = {}) {
  fb::TComando q(c, tx, aSql);
  for (const auto& [nome, valor] : p) q.Definir(nome, valor);
  q.Abrir();
  if (!q.Proximo() || q.Campo(0).EhNulo()) return std::nullopt;
  fb::TValor v = q.Campo(0);
  q.Fechar();
  return v;
}

// ProdutoNovo picks from these with Sortear(8), so the bound there must follow the number of
// entries here.
const char* const kDescricoes[] = {"Café especial", "Pão de queijo congelado", "Açaí na tigela", "Feijão preto",
                                   "Maçã fuji", "Requeijão light", "Goiabada cascão", "Pé de moleque"};

// Names go straight into the SQL text, since a table or column cannot be a bound parameter. They
// must be spelled as in the schema, which uses both FKPRODUTO and FK_PRODUTO.
struct TReferencia {
  const char* Tabela;
  const char* Coluna;
};

// Where the store points at a person or a product. A store keeps a record
// with history: only one that none of these names may go.
constexpr TReferencia kReferenciasPessoa[] = {
    {"PESSOA_CONTA", "FKPESSOA"},     {"CLIENTE_CREDITO", "FK_CLIENTE"}, {"CRECEBER", "FKCLIENTE"},
    {"PESSOA_ENTREGA", "FKPESSOA"},   {"GIFTCARD", "FKPESSOA"},          {"VENDAS_MASTER", "FKCLIENTE"},
    {"PRE_VENDA_MASTER", "FKCLIENTE"}, {"ORCAMENTO", "FKCLIENTE"},       {"NFE_MASTER", "FKCLIENTE"},
    {"NFSE_MASTER", "FKCLIENTE"},     {"OS_MASTER", "FKCLIENTE"},        {"OS_OBJETO", "FKCLIENTE"},
    {"DEVOLUCAO_MASTER", "FKCLIENTE"}, {"COMPRA", "FKFORNECEDOR"},       {"CPAGAR", "FKFORNECEDOR"},
};
// PRODUTO_COMPOSICAO is listed twice because a row there can name a product through either of two
// columns, and both must be clear before a delete.
constexpr TReferencia kReferenciasProduto[] = {
    {"VENDAS_DETALHE", "FKPRODUTO"},     {"ACERTA_ESTOQUE", "FK_PRODUTO"},
    {"PRODUTO_GRADE", "FK_PRODUTO"},     {"ESTOQUE_LOTE", "FK_PRODUTO"},
    {"PRODUTO_COMPOSICAO", "FK_PRODUTO"}, {"PRODUTO_COMPOSICAO", "FK_INSUMO"},
    {"PRODUTO_SERIAL", "FK_PRODUTO"},    {"PRODUTO_IMEI", "FK_PRODUTO"},
    {"TABELA_PRECO_PROD_DETALHE", "FK_PRODUTO"}, {"PROMOCAO_PRODUTOS", "FK_PRODUTO"},
    {"CONV_MEDIDA", "FK_PRODUTO"},       {"EMBALAGEM", "FK_PRODUTO"},
    {"TOP_PRODUTO", "FK_PRODUTO"},       {"PRE_VENDA_DETALHE", "FKPRODUTO"},
    {"ORCAMENTO_ITEM", "FKPRODUTO"},     {"VENDAS_COMPOSICAO", "FKPRODUTO"},
    {"NFCE_DETALHE", "FKPRODUTO"},       {"NFE_DETALHE", "FKPRODUTO"},
    {"COMPRA_ITENS", "FKPRODUTO"},       {"XMLPRODUTO", "FK_PRODUTO"},
    {"OS_MATERIAIS", "FKPRODUTO"},       {"DEVOLUCAO_DETALHE", "FKPRODUTO"},
    {"DEVOLUCAO_COMPRA_D", "FKPRODUTO"}, {"AUDITORIA_PDV_ITEM", "FKPRODUTO"},
    {"ETIQUETA_FILA", "FK_PRODUTO"},
};

template <std::size_t N>
std::string SqlReferenciado(const TReferencia (&aReferencias)[N]) {
  // RDB$DATABASE holds exactly one row, so the query gives one row when at least one exists() is
  // true and none otherwise. For the first two person entries the text after "where" is
  // exists(select 1 from PESSOA_CONTA where FKPESSOA = :K) or exists(select 1 from CLIENTE_CREDITO
  // where FK_CLIENTE = :K).
  std::string sql = "select 1 from RDB$DATABASE where ";
  for (std::size_t i = 0; i < N; ++i)
    sql += fmt::format("{}exists(select 1 from {} where {} = :K)", i ? " or " : "", aReferencias[i].Tabela,
                       aReferencias[i].Coluna);
  return sql;
}

// The selected value is the constant 1, never NULL, so has_value() here means just that a row came
// back.
bool Referenciado(fb::TConexao& c, fb::TTransacao& tx, const std::string& aSql, std::int64_t aCodigo) {
  return Valor(c, &tx, aSql, {{"K", aCodigo}}).has_value();
}

// gds codes of a store rule: an exception a trigger raised, a check.
constexpr std::int64_t kExcecaoDaLoja = 335544517;
constexpr std::int64_t kVerificacao = 335544558;

// Separates a refusal of one step from a failure of the run. An error classed ceOutro counts as a
// refusal only when it carries one of the two codes above; Passo rethrows whatever gives false
// here.
bool RecusaDaLoja(const fb::EFirebird& e) {
  switch (e.Classe()) {
    case fb::TClasseErro::ceRegistroTravado:
    case fb::TClasseErro::ceChaveDuplicada:
    case fb::TClasseErro::ceChaveEstrangeira:
      return true;
    case fb::TClasseErro::ceOutro:
      return e.Tem(kExcecaoDaLoja) || e.Tem(kVerificacao);
    default:
      return false;  // server gone, login refused: the run cannot go on
  }
}

}  // namespace

// The seed is read from FOpcoes because aOpcoes has already been moved from. This relies on
// FOpcoes being declared before FSorte in the class, since members are initialised in declaration
// order.
TTrafego::TTrafego(fb::TConexao& aConexao, TOpcoesTrafego aOpcoes)
    : FConexao(aConexao), FOpcoes(std::move(aOpcoes)), FSorte(FOpcoes.Semente) {
  // Rodar divides by this rate to get the interval between steps.
  if (FOpcoes.PorSegundo <= 0) throw std::invalid_argument("taxa do trafego deve ser positiva");
  // count(*) yields a row even for an empty table, so the optional can be dereferenced directly.
  // Codes from 2000000000 up are left out here and wherever a greatest code is read.
  const auto produtos = Valor(FConexao, nullptr, "select count(*) from PRODUTO where CODIGO < 2000000000")->ComoInt64();
  const auto pessoas = Valor(FConexao, nullptr, "select count(*) from PESSOA where CODIGO < 2000000000")->ComoInt64();
  if (produtos < 1 || pessoas < 12) throw std::runtime_error("a loja nao tem produtos e clientes para o trafego");
  // Ranges by the greatest code: an earlier run leaves gaps behind.
  FProdutos = Valor(FConexao, nullptr, "select max(CODIGO) from PRODUTO where CODIGO < 2000000000")->ComoInt64();
  // Both limits stay fixed for the life of the object, which keeps rows inserted later with higher
  // codes out of ProdutoDaLoja and ClienteDaLoja.
  FPessoas = Valor(FConexao, nullptr, "select max(CODIGO) from PESSOA where CODIGO < 2000000000")->ComoInt64();
}

// Uniform draw from 0 to aMaximo - 1, so Sortear(3) gives 0, 1 or 2. aMaximo must be at least 1,
// otherwise the distribution gets an inverted range.
int TTrafego::Sortear(int aMaximo) {
  return static_cast<int>(std::uniform_int_distribution<int>(0, aMaximo - 1)(FSorte));
}

// Codes of the tables numbered by the greatest code: read once (max() scans
// the table) and counted here; a clash with another writer re-reads them.
std::int64_t TTrafego::Proximo(const std::string& aTabela) {
  auto i = FContadores.find(aTabela);
  if (i == FContadores.end()) {
    // An empty table gives 0 through coalesce, so its first code is 1.
    const auto v = Valor(FConexao, nullptr, "select coalesce(max(CODIGO), 0) from " + aTabela +
                                                " where CODIGO < 2000000000");
    i = FContadores.emplace(aTabela, v->ComoInt64()).first;
  }
  // With a greatest code of 57 the calls return 58, then 59. A code handed to a step that fails is
  // not given back, so gaps can appear.
  return ++i->second;
}

// A product of the store as it was when the traffic began (never one this
// traffic made: those stay free to be deleted); the first one from a
// random code on, so that gaps are skipped.
std::int64_t TTrafego::ProdutoDaLoja(fb::TTransacao& aTx) {
  // The cast to int cannot overflow, as the constructor only accepts codes below 2000000000.
  const std::int64_t sorteado = 1 + Sortear(static_cast<int>(FProdutos));
  // With codes 1, 2 and 5 and FProdutos 5, a draw of 3 or 4 lands on 5. A product after a gap is
  // therefore chosen more often than its neighbours.
  auto v = Valor(FConexao, &aTx,
                 "select first 1 CODIGO from PRODUTO where CODIGO >= :R and CODIGO <= :M order by CODIGO",
                 {{"R", sorteado}, {"M", FProdutos}});
  // Nothing is left from the drawn code up to the limit, as when the highest products were deleted
  // meanwhile: start over from the lowest code.
  if (!v)
    v = Valor(FConexao, &aTx, "select first 1 CODIGO from PRODUTO where CODIGO <= :M order by CODIGO",
              {{"M", FProdutos}});
  if (!v) throw std::runtime_error("a loja nao tem mais produtos para o trafego");
  return v->ComoInt64();
}

// A customer of the store as it was when the traffic began; not the final
// consumer (1).
std::optional<std::int64_t> TTrafego::ClienteDaLoja(fb::TTransacao& aTx) {
  // Covers 2 to FPessoas: with FPessoas 12, Sortear(11) gives 0 to 10 and the draw is 2 to 12.
  const std::int64_t sorteado = 2 + Sortear(static_cast<int>(FPessoas) - 1);
  const std::string sql = "select first 1 CODIGO from PESSOA where CODIGO >= :R and CODIGO <= :M and CLI = 'S' "
                          "order by CODIGO";
  auto v = Valor(FConexao, &aTx, sql, {{"R", sorteado}, {"M", FPessoas}});
  // The second try starts at 2 and so covers the whole range. If it also finds nothing there is no
  // customer to use, and Saldo creates one instead of failing.
  if (!v) v = Valor(FConexao, &aTx, sql, {{"R", 2}, {"M", FPessoas}});
  if (!v) return std::nullopt;
  return v->ComoInt64();
}

// Runs one step and returns its committed changes. Throws ERecusa when the store refused the step;
// other errors pass through unchanged.
std::vector<TMudanca> TTrafego::Passo() {
  using TPasso = std::vector<TMudanca> (TTrafego::*)();
  // Limits are cumulative, so a kind's share in percent is its Ate minus the one before: 40 for
  // venda, 14 for preco, 8 for estoque. They must rise and end at 100, or the search below would
  // run past the table.
  struct TTipo {
    int Ate;  // this kind for a draw below this
    const char* Nome;
    TPasso Fazer;
  };
  static constexpr TTipo kTipos[] = {
      {40, "venda", &TTrafego::Venda},
      {54, "preco", &TTrafego::Preco},
      {62, "estoque", &TTrafego::Estoque},
      {67, "produto_novo", &TTrafego::ProdutoNovo},
      {70, "produto_apagado", &TTrafego::ProdutoApagado},
      {74, "cliente_novo", &TTrafego::ClienteNovo},
      {76, "cliente_apagado", &TTrafego::ClienteApagado},
      {94, "saldo", &TTrafego::Saldo},
      {100, "cancelamento", &TTrafego::Cancelamento},
  };
  const int sorte = Sortear(100);
  // A draw of 39 stays on venda; 40 moves on to preco, because 40 is not below the first limit.
  const TTipo* tipo = &kTipos[0];
  while (sorte >= tipo->Ate) ++tipo;
  // Without inventory the estoque share goes to preco, which then gets 22 of 100. The index
  // depends on preco staying second in the table.
  if (!FOpcoes.Inventario && tipo->Fazer == &TTrafego::Estoque) tipo = &kTipos[1];
  std::vector<TMudanca> r;
  for (int tentativa = 0;; ++tentativa) {
    try {
      // Each kind opens its own transaction, so a second attempt does not continue the failed one.
      // It also draws afresh, and may hit another product or customer.
      r = (this->*tipo->Fazer)();
      break;
    } catch (const fb::EFirebird& e) {
      // Another writer took a code or held a row: count again and retry once.
      if (tentativa == 0 && (e.Classe() == fb::TClasseErro::ceChaveDuplicada ||
                             e.Classe() == fb::TClasseErro::ceRegistroTravado)) {
        // Dropping the counters makes Proximo read the greatest codes again, past those the other
        // writer took. All tables are dropped, since the error is not traced to one of them.
        FContadores.clear();
        continue;
      }
      if (!RecusaDaLoja(e)) throw;
      TRecusa recusa{FPassos + Recusados() + 1, tipo->Nome, e.Classe(), e.CodigoPrincipal(), e.Mensagem()};
      // Stored before the callback runs, so the refusal is already on record when AoRecusar is
      // called. The local copy is moved into the exception only afterwards.
      FRecusas.push_back(recusa);
      if (FOpcoes.AoRecusar) FOpcoes.AoRecusar(recusa);
      throw ERecusa(std::move(recusa));
    }
  }
  // Taken once the kind has returned, hence after its commit; the stamp can be slightly later than
  // the commit itself.
  const auto agora = std::chrono::system_clock::now();
  // Only confirmed steps advance this number, so Transacao runs without gaps. All changes of a
  // step share the number and the time, which the kinds leave for this loop to fill (they put 0).
  ++FPassos;
  for (auto& m : r) {
    m.Transacao = FPassos;
    m.ConfirmadaEm = agora;
  }
  return r;
}

// Runs steps at the requested rate until the time is up or aParar, which may be null, becomes
// true. Returns the changes of all confirmed steps in order.
std::vector<TMudanca> TTrafego::Rodar(const std::atomic<bool>* aParar) {
  std::vector<TMudanca> todas;
  const auto inicio = std::chrono::steady_clock::now();
  const auto fim = inicio + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double>(FOpcoes.Segundos));
  const auto passo = std::chrono::duration<double>(1.0 / FOpcoes.PorSegundo);
  for (std::int64_t k = 0;; ++k) {
    // Times are counted from the start, not from the previous step, so delays do not add up: after
    // a slow step the next ones run without sleeping until the schedule is met again. At 4 per
    // second for 10 seconds, k = 10 is due at 2.5 s and k = 40 falls on the end, which makes 40
    // attempts.
    const auto quando = inicio + std::chrono::duration_cast<std::chrono::steady_clock::duration>(passo * k);
    // The flag is read before the sleep, so a stop that arrives during the sleep takes effect
    // after one more step.
    if (quando >= fim || (aParar && aParar->load())) break;
    std::this_thread::sleep_until(quando);
    try {
      auto r = Passo();
      todas.insert(todas.end(), r.begin(), r.end());
    } catch (const ERecusa&) {
      // Counted and told by Passo; a store goes on with its next customer.
    }
  }
  return todas;
}

// Writes a sale of one to three items in one transaction: header, items with their stock, totals,
// then payment. The order matters, as each later part reads rows written by the earlier ones.
std::vector<TMudanca> TTrafego::Venda() {
  std::vector<TMudanca> r;
  fb::TTransacao tx(FConexao);
  const auto lote = Valor(FConexao, &tx,
                          "select first 1 LOTE from CONTAS where SITUACAO = 'A' and LOTE is not null order by CODIGO");
  const std::int64_t venda = Proximo("VENDAS_MASTER");
  const std::int64_t pagamento = Proximo("VENDAS_FPG");
  // The header goes in with zero totals, because they are known only after the items exist.
  Executar(FConexao, tx,
           "insert into VENDAS_MASTER (CODIGO, DATA_EMISSAO, HORA, DATA_HORA, SITUACAO, TIPO, LOTE, FKCLIENTE, "
           "FKVENDEDOR, FKEMPRESA, FK_USUARIO, SUBTOTAL, DESCONTO, TOTAL, COMPUTADOR) values (:C, current_date, "
           "current_time, current_timestamp, 'F', 'V', :L, 1, 1, 1, 2, 0, 0, 0, :M)",
           {{"C", venda}, {"L", lote ? *lote : fb::TValor()}, {"M", FOpcoes.Computador}});
  r.push_back({0, "venda", "VENDAS_MASTER", std::to_string(venda), 'I', {}});
  const int itens = 1 + Sortear(3);
  for (int i = 1; i <= itens; ++i) {
    const std::int64_t produto = ProdutoDaLoja(tx);
    const double qtd = 1 + Sortear(3);
    // Item codes come from a generator, not from Proximo. Generators work outside transaction
    // control, so a sale that fails leaves a gap and never a repeated code.
    const std::int64_t item =
        Valor(FConexao, nullptr, "select gen_id(GEN_VENDAS_DETALHE_ID, 1) from rdb$database")->ComoInt64();
    // Description and price are copied from PRODUTO by the insert itself, so the item keeps the
    // price of the moment: 3 units at 4.50 give a TOTAL of 13.50.
    Executar(FConexao, tx,
             "insert into VENDAS_DETALHE (CODIGO, FKVENDA, ITEM, FKPRODUTO, DESCRICAO, QTD, PRECO, DESCONTO, TOTAL, "
             "CANCELADO) select :C, :V, :I, CODIGO, substring(DESCRICAO from 1 for 120), :Q, PR_VENDA, 0, "
             "cast(:Q as numeric(15,3)) * PR_VENDA, false from PRODUTO where CODIGO = :P",
             {{"C", item}, {"V", venda}, {"I", i}, {"Q", qtd}, {"P", produto}});
    // coalesce is needed because NULL minus a quantity stays NULL. The same product can be drawn
    // for two items; it is then reduced twice and reported twice.
    Executar(FConexao, tx, "update PRODUTO set QTD_ATUAL = coalesce(QTD_ATUAL, 0) - :Q where CODIGO = :P",
             {{"Q", qtd}, {"P", produto}});
    r.push_back({0, "venda", "VENDAS_DETALHE", std::to_string(item), 'I', {}});
    r.push_back({0, "venda", "PRODUTO", std::to_string(produto), 'U', {}});
  }
  // Summed from the stored items, so the header agrees with the values as the database rounded
  // them.
  Executar(FConexao, tx,
           "update VENDAS_MASTER set SUBTOTAL = (select coalesce(sum(TOTAL), 0) from VENDAS_DETALHE where "
           "FKVENDA = :V), TOTAL = (select coalesce(sum(TOTAL), 0) from VENDAS_DETALHE where FKVENDA = :V) "
           "where CODIGO = :V",
           {{"V", venda}});
  // Copies TOTAL from the header, so it must follow the update above; earlier it would record a
  // payment of 0. The form of payment is drawn from 1 to 4.
  Executar(FConexao, tx,
           "insert into VENDAS_FPG (CODIGO, VENDAS_MASTER, FKFORMA, VALOR, TROCO, PARCELAS) select :C, CODIGO, "
           ":F, TOTAL, 0, 1 from VENDAS_MASTER where CODIGO = :V",
           {{"C", pagamento}, {"F", 1 + Sortear(4)}, {"V", venda}});
  r.push_back({0, "venda", "VENDAS_FPG", std::to_string(pagamento), 'I', {}});
  tx.Commit();
  // Added only after the commit, so Cancelamento never picks a sale that was not confirmed.
  FVendas.push_back(venda);
  return r;
}

std::vector<TMudanca> TTrafego::Preco() {
  fb::TTransacao tx(FConexao);
  const std::int64_t produto = ProdutoDaLoja(tx);
  // Sortear(21) gives 0 to 20, so the factor lies between 0.90 and 1.10. It applies to the current
  // price, and repeated steps on one product compound.
  const double fator = 0.9 + Sortear(21) / 100.0;
  // The outer cast brings the result back to cents: 9.99 times 1.07 is 10.6893 and is stored as
  // 10.69.
  Executar(FConexao, tx, "update PRODUTO set PR_VENDA = cast(PR_VENDA * cast(:F as double precision) as numeric(15,2)) where CODIGO = :P",
           {{"F", fator}, {"P", produto}});
  tx.Commit();
  return {{0, "preco", "PRODUTO", std::to_string(produto), 'U', {}}};
}

std::vector<TMudanca> TTrafego::Estoque() {
  fb::TTransacao tx(FConexao);
  const std::int64_t produto = ProdutoDaLoja(tx);
  const std::int64_t acerto = Proximo("ACERTA_ESTOQUE");
  const int nova = Sortear(300);
  // Must run before the update below: it copies QTD_ATUAL as the previous quantity, and afterwards
  // it would log the new count, 0 to 299, on both sides.
  Executar(FConexao, tx,
           "insert into ACERTA_ESTOQUE (CODIGO, FK_PRODUTO, DATA, QTD_ANTERIOR, QTD_NOVA, MOTIVO, FK_USUARIO) "
           "select :C, CODIGO, current_timestamp, QTD_ATUAL, :N, 'Contagem de inventário', 1 from PRODUTO "
           "where CODIGO = :P",
           {{"C", acerto}, {"N", nova}, {"P", produto}});
  Executar(FConexao, tx, "update PRODUTO set QTD_ATUAL = :N where CODIGO = :P", {{"N", nova}, {"P", produto}});
  tx.Commit();
  return {{0, "estoque", "ACERTA_ESTOQUE", std::to_string(acerto), 'I', {}},
          {0, "estoque", "PRODUTO", std::to_string(produto), 'U', {}}};
}

std::vector<TMudanca> TTrafego::ProdutoNovo() {
  fb::TTransacao tx(FConexao);
  const std::int64_t produto = Proximo("PRODUTO");
  // The code is padded to ten digits after the prefix, so product 1234 gets barcode 7890000001234
  // and barcodes differ as codes do. Cost is 2.00 to 21.99 and price 4.00 to 33.99, drawn
  // independently of each other.
  Executar(FConexao, tx,
           "insert into PRODUTO (CODIGO, DESCRICAO, CODBARRA, UNIDADE, FKGRUPO, FKMARCA, EMPRESA, QTD_ATUAL, "
           "QTD_FISCAL, PR_CUSTO, PR_VENDA, ATIVO) values (:C, :D, :B, 'UN', 1, 1, 1, 0, 0, :K, :V, 'S')",
           {{"C", produto},
            {"D", fmt::format("{} nº {}", kDescricoes[Sortear(8)], produto)},
            {"B", fmt::format("789{:010d}", produto)},
            {"K", 2.0 + Sortear(2000) / 100.0},
            {"V", 4.0 + Sortear(3000) / 100.0}});
  tx.Commit();
  // Only products on this list are candidates for ProdutoApagado.
  FProdutosNovos.push_back(produto);
  return {{0, "produto_novo", "PRODUTO", std::to_string(produto), 'I', {}}};
}

// The newest product this traffic made that nothing refers to. One another
// writer has used since stays (and is no longer a candidate); a reference
// written between the check and the delete makes a refused step.
std::vector<TMudanca> TTrafego::ProdutoApagado() {
  // Built on the first call and kept, as the list of references is constant.
  static const std::string sqlReferenciado = SqlReferenciado(kReferenciasProduto);
  fb::TTransacao tx(FConexao);
  while (!FProdutosNovos.empty()) {
    const std::int64_t produto = FProdutosNovos.back();
    if (Referenciado(FConexao, tx, sqlReferenciado, produto)) {
      FProdutosNovos.pop_back();
      continue;
    }
    std::int64_t apagados = 0;
    try {
      apagados = Executar(FConexao, tx, "delete from PRODUTO where CODIGO = :C", {{"C", produto}});
      tx.Commit();
    } catch (const fb::EFirebird& e) {
      // A product held by a foreign key will not become deletable by trying again, so it leaves
      // the list. After a lock it stays, and the retry in Passo can take it once more. Either way
      // the error goes up to Passo.
      if (e.Classe() == fb::TClasseErro::ceChaveEstrangeira) FProdutosNovos.pop_back();
      throw;
    }
    FProdutosNovos.pop_back();
    if (apagados == 0) continue;  // someone else deleted it
    return {{0, "produto_apagado", "PRODUTO", std::to_string(produto), 'D', {}}};
  }
  // No candidate is left. This transaction is closed before ProdutoNovo opens its own, and the
  // step reports a produto_novo change.
  tx.Rollback();
  return ProdutoNovo();
}

std::vector<TMudanca> TTrafego::ClienteNovo() {
  fb::TTransacao tx(FConexao);
  const std::int64_t pessoa = Proximo("PESSOA");
  // The phone is padded to eight digits after the 9: a draw of 1234 gives (17) 900001234.
  Executar(FConexao, tx,
           "insert into PESSOA (CODIGO, RAZAO, CLI, LIMITE, FKCIDADE, FONE) values (:C, :R, 'S', 300, 1, :F)",
           {{"C", pessoa}, {"R", fmt::format("Cliente João Gonçalves {}", pessoa)},
            {"F", fmt::format("(17) 9{:08d}", Sortear(99999999))}});
  tx.Commit();
  FClientesNovos.push_back(pessoa);
  return {{0, "cliente_novo", "PESSOA", std::to_string(pessoa), 'I', {}}};
}

// The newest customer this traffic made with no balances, sales or other
// history; as for products, one that gained a history stays.
std::vector<TMudanca> TTrafego::ClienteApagado() {
  // Works as in ProdutoApagado, with the person references: built once, checked from the newest
  // candidate back.
  static const std::string sqlReferenciado = SqlReferenciado(kReferenciasPessoa);
  fb::TTransacao tx(FConexao);
  while (!FClientesNovos.empty()) {
    const std::int64_t pessoa = FClientesNovos.back();
    if (Referenciado(FConexao, tx, sqlReferenciado, pessoa)) {
      FClientesNovos.pop_back();
      continue;
    }
    std::int64_t apagados = 0;
    try {
      apagados = Executar(FConexao, tx, "delete from PESSOA where CODIGO = :C", {{"C", pessoa}});
      tx.Commit();
    } catch (const fb::EFirebird& e) {
      // Same rule as for products: a foreign key drops the candidate, a lock keeps it for the
      // retry.
      if (e.Classe() == fb::TClasseErro::ceChaveEstrangeira) FClientesNovos.pop_back();
      throw;
    }
    FClientesNovos.pop_back();
    if (apagados == 0) continue;
    return {{0, "cliente_apagado", "PESSOA", std::to_string(pessoa), 'D', {}}};
  }
  tx.Rollback();
  return ClienteNovo();
}

// Changes one customer's balance in one of three ways with equal chance: an account entry, a
// receivable or a store credit. If no customer is found it makes a new one.
std::vector<TMudanca> TTrafego::Saldo() {
  fb::TTransacao tx(FConexao);
  const auto escolhido = ClienteDaLoja(tx);
  if (!escolhido) {
    tx.Rollback();
    return ClienteNovo();
  }
  const std::int64_t cliente = *escolhido;
  const std::string c = std::to_string(cliente);
  std::vector<TMudanca> r;
  const int tipo = Sortear(3);
  if (tipo == 0) {
    const std::int64_t conta = Proximo("PESSOA_CONTA");
    Executar(FConexao, tx,
             "insert into PESSOA_CONTA (CODIGO, FKPESSOA, FKEMPRESA, DATA_EMISSAO, ENTRADA, SAIDA, DOCUMENTO, "
             "HISTORICO) values (:C, :P, 1, current_date, :E, 0, :D, 'Compra na caderneta')",
             {{"C", conta}, {"P", cliente}, {"E", 5.0 + Sortear(5000) / 100.0}, {"D", fmt::format("CT{}", conta)}});
    // Each balance change is reported twice: under the table name with #L and the row's own code,
    // and under the plain table name with the customer's code.
    r.push_back({0, "saldo", "PESSOA_CONTA#L", std::to_string(conta), 'I', {}});
    r.push_back({0, "saldo", "PESSOA_CONTA", c, 'I', {}});
  } else if (tipo == 1) {
    // Picks the open receivable that falls due first; the code settles ties so that the choice is
    // definite.
    const auto aberto = Valor(FConexao, &tx,
                              "select first 1 CODIGO from CRECEBER where FKCLIENTE = :P and SITUACAO = 'A' "
                              "order by DTVENCIMENTO, CODIGO",
                              {{"P", cliente}});
    // An open receivable is paid in full; only a customer without one gets a new one. That keeps
    // this branch from piling up open receivables for a customer.
    if (aberto) {
      Executar(FConexao, tx,
               "update CRECEBER set VL_RESTANTE = 0, SITUACAO = 'Q', DTPAGAMENTO = current_date where CODIGO = :C",
               {{"C", *aberto}});
      r.push_back({0, "saldo", "CRECEBER#L", aberto->ComoTexto(), 'U', {}});
      r.push_back({0, "saldo", "CRECEBER", c, 'U', {}});
    } else {
      const std::int64_t receber = Proximo("CRECEBER");
      // :V fills both VALOR and VL_RESTANTE, so the new receivable starts with its whole amount,
      // 10.00 to 209.99, outstanding.
      Executar(FConexao, tx,
               "insert into CRECEBER (CODIGO, FKCLIENTE, FKEMPRESA, DTEMISSAO, DTVENCIMENTO, SITUACAO, PARCELA, "
               "VALOR, VL_RESTANTE, DOC, HISTORICO) values (:C, :P, 1, current_date, dateadd(30 day to "
               "current_date), 'A', 1, :V, :V, :D, 'Crediário do balcão')",
               {{"C", receber}, {"P", cliente}, {"V", 10.0 + Sortear(20000) / 100.0},
                {"D", fmt::format("T{}", receber)}});
      r.push_back({0, "saldo", "CRECEBER#L", std::to_string(receber), 'I', {}});
      r.push_back({0, "saldo", "CRECEBER", c, 'I', {}});
    }
  } else {
    const std::int64_t credito = Proximo("CLIENTE_CREDITO");
    Executar(FConexao, tx,
             "insert into CLIENTE_CREDITO (CODIGO, FK_CLIENTE, FKEMPRESA, TIPO, VALOR, DATA, HISTORICO) values "
             "(:C, :P, 1, 'G', :V, current_timestamp, 'Vale-troca')",
             {{"C", credito}, {"P", cliente}, {"V", 1.0 + Sortear(3000) / 100.0}});
    r.push_back({0, "saldo", "CLIENTE_CREDITO#L", std::to_string(credito), 'I', {}});
    r.push_back({0, "saldo", "CLIENTE_CREDITO", c, 'I', {}});
  }
  tx.Commit();
  return r;
}

std::vector<TMudanca> TTrafego::Cancelamento() {
  // With no sale of this run left to cancel, the step makes one, and its changes are reported as
  // venda.
  if (FVendas.empty()) return Venda();
  const std::size_t i = static_cast<std::size_t>(Sortear(static_cast<int>(FVendas.size())));
  const std::int64_t venda = FVendas[i];
  // Removed before the update, so a sale is not chosen twice. If the update fails and Passo
  // retries, another sale is drawn.
  FVendas.erase(FVendas.begin() + static_cast<std::ptrdiff_t>(i));
  fb::TTransacao tx(FConexao);
  Executar(FConexao, tx, "update VENDAS_MASTER set SITUACAO = 'C' where CODIGO = :V", {{"V", venda}});
  tx.Commit();
  return {{0, "cancelamento", "VENDAS_MASTER", std::to_string(venda), 'U', {}}};
}

void TTrafego::GravarCsv(const std::string& aCaminho, const std::vector<TMudanca>& aMudancas) {
  // An existing file at this path is emptied first.
  std::ofstream f(aCaminho, std::ios::trunc);
  if (!f) throw std::runtime_error("nao consegui criar " + aCaminho);
  f << "transacao,tipo,tabela,chave,operacao,confirmada_em_us,confirmada_em\n";
  for (const auto& m : aMudancas) {
    std::string chave = m.Chave;
    // Keys can hold the unit separator 0x1F between their parts; it becomes a slash, so 12 and 3
    // joined by it are written as 12/3.
    for (auto& ch : chave)
      if (ch == '\x1f') ch = '/';
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(m.ConfirmadaEm.time_since_epoch()).count();
    const auto segundos = std::chrono::time_point_cast<std::chrono::seconds>(m.ConfirmadaEm);
    // The time is written in UTC, hence the Z. Whole seconds come from the time_t and the fraction
    // from us: 5000042 microseconds give second 5 and fraction 000042, where the zero padding
    // keeps the value right.
    f << fmt::format("{},{},{},{},{},{},{:%Y-%m-%dT%H:%M:%S}.{:06d}Z\n", m.Transacao, m.Tipo, m.Tabela, chave,
                     m.Operacao, us, fmt::gmtime(std::chrono::system_clock::to_time_t(segundos)), us % 1000000);
  }
  if (!f) throw std::runtime_error("falha ao gravar " + aCaminho);
}

}  // namespace corvane::loja
