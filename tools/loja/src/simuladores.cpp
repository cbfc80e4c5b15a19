/*
 * Plays the users of a store against its database: TPdv is a point of sale on the server or on a
 * local copy, TGerente settles pending items, and free functions reserve fiscal numbers. Vender
 * finds the open lot, which AbrirCaixa creates, numbers its rows through ProximoCodigo and writes
 * them in one transaction. For local work PedirLocal writes the request, EsperarLocal polls the
 * state and Devolver asks for the way back.
 */
#include "loja/simuladores.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <thread>

#include "fb/comando.h"
#include "fb/transacao.h"
#include "platform/ini.h"

namespace corvane::loja {

namespace {

// Local codes start at 2000000000, in ranges of five million: range 1 ends at 2004999999 and range
// 2 starts at 2005000000. ProximoCodigo repeats the first value as a literal in its SQL, so the
// two must change together.
constexpr std::int64_t kInicioLocal = 2000000000;
constexpr std::int64_t kTamanhoFaixa = 5000000;

// First column of the first row; nullopt when there is no row or it is null.
std::optional<fb::TValor> Valor(fb::TConexao& aConexao, fb::TTransacao* aTx, const std::string& aSql,
                                const std::vector<std::pair<std::string, fb::TValor>>& aParametros = {}) {
  fb::TComando q(aConexao, aTx, aSql);
  for (const auto& [nome, valor] : aParametros) q.Definir(nome, valor);
  q.Abrir();
  if (!q.Proximo() || q.Campo(0).EhNulo()) return std::nullopt;
  fb::TValor v = q.Campo(0);
  q.Fechar();
  return v;
}

std::int64_t Executar(fb::TConexao& aConexao, fb::TTransacao* aTx, const std::string& aSql,
                      const std::vector<std::pair<std::string, fb::TValor>>& aParametros = {}) {
  fb::TComando q(aConexao, aTx, aSql);
  for (const auto& [nome, valor] : aParametros) q.Definir(nome, valor);
  return q.Executar();
}

// Names reach SQL text only from this program's own constants; anything
// else is refused rather than quoted.
void ConferirNome(const std::string& aNome) {
  if (aNome.empty()) throw std::invalid_argument("nome vazio");
  for (char c : aNome)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      throw std::invalid_argument("nome de tabela ou gerador invalido: " + aNome);
}

double Arredondar2(double v) { return std::round(v * 100.0) / 100.0; }

}  // namespace

std::int64_t InicioDaFaixaLocal(int aFaixa) { return kInicioLocal + (aFaixa - 1) * kTamanhoFaixa; }
std::int64_t FimDaFaixaLocal(int aFaixa) { return InicioDaFaixaLocal(aFaixa) + kTamanhoFaixa - 1; }

// The same aN gives the same sale. For aN = 10 the products are 1 to 5, the quantities 2, 3, 1, 2,
// 3 and the customer 2. The products repeat every ten sales.
TPedidoVenda VendaTipica(std::int64_t aN, int aCrediarioCada) {
  TPedidoVenda p;
  p.Itens.clear();
  for (int i = 0; i < 5; ++i)
    p.Itens.push_back({1 + (aN * 5 + i) % 50, static_cast<double>(1 + (aN + i) % 3)});
  const bool crediario = aCrediarioCada > 0 && aN % aCrediarioCada == 0;
  // Half goes to form 1; the fraction 0 tells Vender to put what is left on the second form, and
  // form 5 also creates a receivable.
  p.Pagamentos = {{1, 0.5}, {crediario ? 5 : 3, 0}};
  p.Cliente = 1 + aN % 9;
  return p;
}

// The body reads FComputador because aComputador has been moved from. The cut to 35 keeps the cast
// from failing; the member keeps the full text for later queries.
TPdv::TPdv(fb::TConexao& aConexao, std::string aComputador, TModoPdv aModo, std::string aPrograma)
    : FConexao(aConexao), FComputador(std::move(aComputador)), FModo(aModo), FPrograma(std::move(aPrograma)) {
  // The store's server triggers tell the point of sale's computer by this.
  Valor(FConexao, nullptr, "select rdb$set_context('USER_SESSION', 'COMPUTADOR', cast(:C as varchar(35))) "
                           "from rdb$database",
        {{"C", FComputador.substr(0, 35)}});
}

// Only records the request; the state is not changed here, so EsperarLocal must follow before
// relying on local mode. An update count other than 1 means the state row is missing.
void TPdv::PedirLocal() {
  const auto n = Executar(FConexao, nullptr,
                          "update SYNC_LOCAL_ESTADO set PEDIDO = 'L', PEDIDO_EM = current_timestamp, "
                          "PEDIDO_POR = :P where ID = 1",
                          {{"P", FPrograma.substr(0, 100)}});
  if (n != 1) throw std::runtime_error("a copia nao tem a linha de estado (SYNC_LOCAL_ESTADO)");
}

// Reads the state before looking at the clock, so a limit of zero still makes one check. The last
// sleep can pass the limit by up to one interval.
bool TPdv::EsperarLocal(std::chrono::milliseconds aLimite, std::chrono::milliseconds aIntervalo) {
  const auto fim = std::chrono::steady_clock::now() + aLimite;
  for (;;) {
    if (EstadoDaCopia().first == "L") return true;
    if (std::chrono::steady_clock::now() >= fim) return false;
    std::this_thread::sleep_for(aIntervalo);
  }
}

void TPdv::Devolver() {
  const auto n = Executar(FConexao, nullptr,
                          "update SYNC_LOCAL_ESTADO set PEDIDO = 'E', PEDIDO_EM = current_timestamp, "
                          "PEDIDO_POR = :P where ID = 1",
                          {{"P", FPrograma.substr(0, 100)}});
  if (n != 1) throw std::runtime_error("a copia nao tem a linha de estado (SYNC_LOCAL_ESTADO)");
}

std::pair<std::string, std::string> TPdv::EstadoDaCopia() {
  fb::TComando q(FConexao, nullptr,
                 "select coalesce(trim(ESTADO), ''), coalesce(trim(PEDIDO), '') from SYNC_LOCAL_ESTADO where ID = 1");
  q.Abrir();
  if (!q.Proximo()) return {};
  return {q.Campo(0).ComoTexto(), q.Campo(1).ComoTexto()};
}

// The mark lives in the session, so it lasts until the connection ends; nothing here removes it.
void TPdv::MarcarConsulta() {
  Valor(FConexao, nullptr, "select rdb$set_context('USER_SESSION', 'SYNC_CONSULTA', '1') from rdb$database");
}

// Names go into the SQL text because parameters cannot stand for identifiers, so they are checked
// first. Without a generator nothing is reserved: two calls with no committed insert between them
// return the same code, which is why Vender compares each code with the last one.
std::int64_t TPdv::ProximoCodigo(const std::string& aTabela, int aFaixa, const std::string& aGerador) {
  ConferirNome(aTabela);
  if (!aGerador.empty()) ConferirNome(aGerador);
  if (FModo == TModoPdv::mpServidor) {
    if (!aGerador.empty())
      return Valor(FConexao, nullptr, "select gen_id(" + aGerador + ", 1) from rdb$database")->ComoInt64();
    // With 150 as the highest code this gives 151, and 1 on an empty table; codes from 2000000000
    // up belong to the local ranges and must not push the server's numbering.
    const auto v = Valor(FConexao, nullptr,
                         "select coalesce(max(CODIGO), 0) + 1 from " + aTabela + " where CODIGO < 2000000000");
    return v->ComoInt64();
  }
  const std::int64_t inicio = InicioDaFaixaLocal(aFaixa);
  const std::int64_t fim = FimDaFaixaLocal(aFaixa);
  // The store's generator numbers local rows once the copy moved it into
  // the table's range; a copy that did not gets the next code of the range.
  if (!aGerador.empty()) {
    // An increment of 0 reads the generator without moving it. For range 5, 2020000000 to
    // 2024999999, a value of 2019999999 qualifies because the next one is the first of the range.
    const auto g = Valor(FConexao, nullptr, "select gen_id(" + aGerador + ", 0) from rdb$database")->ComoInt64();
    if (g + 1 >= inicio && g + 1 <= fim)
      return Valor(FConexao, nullptr, "select gen_id(" + aGerador + ", 1) from rdb$database")->ComoInt64();
  }
  const auto v = Valor(FConexao, nullptr,
                       "select max(CODIGO) from " + aTabela + " where CODIGO between :I and :F",
                       {{"I", inicio}, {"F", fim}});
  // An empty range has a null maximum, which Valor turns into no value: numbering starts at the
  // beginning.
  return v ? v->ComoInt64() + 1 : inicio;
}

// Picks the latest opened account of this computer, comparing names without regard to case or
// outer spaces; no value means no open register.
std::optional<std::int64_t> TPdv::LoteAberto() {
  const auto v = Valor(FConexao, nullptr,
                       "select first 1 LOTE from CONTAS where SITUACAO = 'A' and LOTE is not null and "
                       "upper(trim(NOME_COMPUTER)) = upper(trim(:C)) order by DATA_ABERTURA desc, CODIGO",
                       {{"C", FComputador}});
  if (!v) return std::nullopt;
  return v->ComoInt64();
}

// Opens the account under a new lot and logs a fixed supply of 100. A rollback does not give
// generator values back, so a failed opening can leave gaps.
std::int64_t TPdv::AbrirCaixa(std::int64_t aConta, std::int64_t aUsuario) {
  const std::int64_t movimento = ProximoCodigo("CONTAS_MOVIMENTO", 5, "GEN_CONTAS_MOVIMENTO_ID");
  fb::TTransacao tx(FConexao);
  const std::int64_t lote = Valor(FConexao, &tx, "select gen_id(GEN_LOTE_CAIXA, 1) from rdb$database")->ComoInt64();
  const auto n = Executar(FConexao, &tx,
                          "update CONTAS set SITUACAO = 'A', LOTE = :L, ID_USUARIO = :U, "
                          "DATA_ABERTURA = current_timestamp, NOME_COMPUTER = :C where CODIGO = :K",
                          {{"L", lote}, {"U", aUsuario}, {"C", FComputador}, {"K", aConta}});
  if (n != 1) throw std::runtime_error(fmt::format("a conta de caixa {} nao existe", aConta));
  Executar(FConexao, &tx,
           "insert into CONTAS_MOVIMENTO (CODIGO, FKCONTA, LOTE, DATA, TIPO, VALOR, HISTORICO, FK_USUARIO) "
           "values (:M, :K, :L, current_timestamp, 'E', 100, 'Suprimento de abertura', :U)",
           {{"M", movimento}, {"K", aConta}, {"L", lote}, {"U", aUsuario}});
  tx.Commit();
  return lote;
}

// Only sales in situation F enter the closing value; the account keeps its LOTE, so the closed lot
// can still be read.
void TPdv::FecharCaixa(std::int64_t aConta) {
  fb::TTransacao tx(FConexao);
  fb::TComando q(FConexao, &tx, "select LOTE from CONTAS where CODIGO = :K");
  q.Definir("K", aConta);
  q.Abrir();
  if (!q.Proximo()) throw std::runtime_error(fmt::format("a conta de caixa {} nao existe", aConta));
  const fb::TValor lote = q.Campo(0);
  q.Fechar();
  const auto total = Valor(FConexao, &tx,
                           "select coalesce(sum(TOTAL), 0) from VENDAS_MASTER where LOTE = :L and SITUACAO = 'F'",
                           {{"L", lote}});
  Executar(FConexao, &tx, "update CONTAS set SITUACAO = 'F', VALOR_FECHAMENTO = :V where CODIGO = :K",
           {{"V", total ? *total : fb::TValor(0)}, {"K", aConta}});
  tx.Commit();
}

// Writes a sale whole or not at all: header, items, stock, and for situation F also payments and
// receivables. Prices come from PRODUTO and not from the caller.
TVendaFeita TPdv::Vender(const TPedidoVenda& aPedido) {
  if (aPedido.Itens.empty()) throw std::invalid_argument("venda sem itens");
  TVendaFeita feita;
  feita.Lote = aPedido.Lote ? aPedido.Lote : LoteAberto();
  // Codes first: generators and maxima are read outside the sale's
  // transaction, as the point of sale numbers its rows.
  feita.Venda = ProximoCodigo("VENDAS_MASTER", 1);
  fb::TTransacao tx(FConexao);
  std::vector<double> precos;
  for (const auto& item : aPedido.Itens) {
    // Valor gives nothing for a null price too, so a product without a price is refused like one
    // that does not exist.
    const auto p = Valor(FConexao, &tx, "select PR_VENDA from PRODUTO where CODIGO = :P", {{"P", item.Produto}});
    if (!p) throw std::runtime_error(fmt::format("o produto {} nao existe", item.Produto));
    precos.push_back(p->ComoDouble());
    // Each item is rounded before it is added, so the header equals the sum of the item rows: two
    // items of 0.625 give 0.63 + 0.63 = 1.26, not 1.25.
    feita.Total += Arredondar2(item.Quantidade * precos.back());
  }
  feita.Total = Arredondar2(feita.Total);
  const fb::TValor lote = feita.Lote ? fb::TValor(*feita.Lote) : fb::TValor();
  Executar(FConexao, &tx,
           "insert into VENDAS_MASTER (CODIGO, DATA_EMISSAO, HORA, DATA_HORA, SITUACAO, TIPO, LOTE, FKCLIENTE, "
           "FKVENDEDOR, FKEMPRESA, FK_USUARIO, SUBTOTAL, DESCONTO, TOTAL, COMPUTADOR) values (:C, current_date, "
           "current_time, current_timestamp, :S, 'V', :L, :K, 1, 1, 2, :T, 0, :T, :M)",
           {{"C", feita.Venda}, {"S", aPedido.Situacao}, {"L", lote}, {"K", aPedido.Cliente},
            {"T", feita.Total}, {"M", FComputador}});
  for (std::size_t i = 0; i < aPedido.Itens.size(); ++i) {
    const auto& item = aPedido.Itens[i];
    // Read outside this transaction, a maximum does not see the items just
    // written: never go back below the previous item's code.
    std::int64_t codigo = ProximoCodigo("VENDAS_DETALHE", 2, "GEN_VENDAS_DETALHE_ID");
    if (!feita.Itens.empty() && codigo <= feita.Itens.back()) codigo = feita.Itens.back() + 1;
    Executar(FConexao, &tx,
             "insert into VENDAS_DETALHE (CODIGO, FKVENDA, ITEM, FKPRODUTO, DESCRICAO, QTD, PRECO, DESCONTO, TOTAL, "
             "CANCELADO) select :C, :V, :I, CODIGO, substring(DESCRICAO from 1 for 120), :Q, PR_VENDA, 0, :T, false "
             "from PRODUTO where CODIGO = :P",
             {{"C", codigo}, {"V", feita.Venda}, {"I", static_cast<std::int32_t>(i + 1)}, {"Q", item.Quantidade},
              {"T", Arredondar2(item.Quantidade * precos[i])}, {"P", item.Produto}});
    // The stock moves for sales in any situation; a null quantity counts as 0, so selling 2 leaves
    // -2.
    Executar(FConexao, &tx, "update PRODUTO set QTD_ATUAL = coalesce(QTD_ATUAL, 0) - :Q where CODIGO = :P",
             {{"Q", item.Quantidade}, {"P", item.Produto}});
    feita.Itens.push_back(codigo);
  }
  if (aPedido.Situacao == "F") {
    std::vector<TPagamentoVenda> pagamentos = aPedido.Pagamentos;
    if (pagamentos.empty()) pagamentos.push_back({aPedido.Forma, 0});
    double resta = feita.Total;
    int parcela = 0;
    std::int64_t ultimoReceber = 0;
    for (const auto& pg : pagamentos) {
      // A fraction of 0 takes all that is left, rounding differences included: 10.00 split as
      // 0.33, 0.33 and 0 becomes 3.30, 3.30 and 3.40. The min keeps a payment from passing the
      // remainder.
      const double valor = pg.Fracao > 0 ? std::min(resta, Arredondar2(feita.Total * pg.Fracao)) : resta;
      resta = Arredondar2(resta - valor);
      // As with the items: a maximum read outside this transaction does not
      // see the payment just written.
      std::int64_t codigo = ProximoCodigo("VENDAS_FPG", 3);
      if (!feita.Pagamentos.empty() && codigo <= feita.Pagamentos.back()) codigo = feita.Pagamentos.back() + 1;
      Executar(FConexao, &tx,
               "insert into VENDAS_FPG (CODIGO, VENDAS_MASTER, FKFORMA, VALOR, TROCO, PARCELAS) "
               "values (:C, :V, :F, :T, 0, 1)",
               {{"C", codigo}, {"V", feita.Venda}, {"F", pg.Forma}, {"T", valor}});
      feita.Pagamentos.push_back(codigo);
      if (pg.Forma != 5) continue;
      std::int64_t receber = ProximoCodigo("CRECEBER", 7);
      // CRECEBER is numbered without a generator, so the previous code is kept to step past it, as
      // with the payments.
      if (ultimoReceber != 0 && receber <= ultimoReceber) receber = ultimoReceber + 1;
      ultimoReceber = receber;
      Executar(FConexao, &tx,
               "insert into CRECEBER (CODIGO, FKCLIENTE, FKEMPRESA, FK_VENDA, DTEMISSAO, DTVENCIMENTO, SITUACAO, "
               "PARCELA, VALOR, VL_RESTANTE, DOC, HISTORICO) values (:C, :K, 1, :V, current_date, "
               "dateadd(30 day to current_date), 'A', :P, :T, :T, :D, :H)",
               {{"C", receber}, {"K", aPedido.Cliente}, {"V", feita.Venda},
                {"P", static_cast<std::int32_t>(++parcela)}, {"T", valor},
                {"D", fmt::format("V{}", feita.Venda)}, {"H", fmt::format("Venda {} no crediário", feita.Venda)}});
      if (feita.Receber == 0) feita.Receber = receber;
    }
  }
  tx.Commit();
  return feita;
}

// Takes one code from the reserved ranges, the one with the lowest start first. A range from 500
// to 509 with PROXIMO 503 returns 503 and keeps 504; at 510 it is used up and skipped. No value
// means none is left.
std::optional<std::int64_t> TPdv::TomarCodigo(const std::string& aTabela) {
  ConferirNome(aTabela);
  // Another program of this computer may take codes at the same time: the
  // update only wins when PROXIMO is still what was read.
  for (int tentativa = 0; tentativa < 20; ++tentativa) {
    fb::TTransacao tx(FConexao);
    fb::TComando q(FConexao, &tx,
                   "select first 1 INICIO, PROXIMO from SYNC_LOCAL_RESERVA where TABELA = :T and PROXIMO <= FIM "
                   "order by INICIO");
    q.Definir("T", aTabela);
    q.Abrir();
    if (!q.Proximo()) return std::nullopt;
    const std::int64_t inicio = q.Campo(0).ComoInt64();
    const std::int64_t proximo = q.Campo(1).ComoInt64();
    q.Fechar();
    const auto n = Executar(FConexao, &tx,
                            "update SYNC_LOCAL_RESERVA set PROXIMO = PROXIMO + 1 where TABELA = :T and INICIO = :I "
                            "and PROXIMO = :P",
                            {{"T", aTabela}, {"I", inicio}, {"P", proximo}});
    if (n == 1) {
      tx.Commit();
      return proximo;
    }
    tx.Rollback();
  }
  throw std::runtime_error("nao consegui tomar um codigo reservado de " + aTabela);
}

// In copy mode the code is taken and committed before the insert, so a failed insert loses it. In
// server mode the range 0 is not used.
std::int64_t TPdv::CadastrarMarca(const std::string& aDescricao) {
  std::int64_t codigo = 0;
  if (FModo == TModoPdv::mpCopia) {
    const auto c = TomarCodigo("MARCA");
    if (!c) throw std::runtime_error("a copia nao tem codigo reservado de MARCA");
    codigo = *c;
  } else {
    codigo = ProximoCodigo("MARCA", 0);
  }
  Executar(FConexao, nullptr, "insert into MARCA (CODIGO, DESCRICAO) values (:C, :D)",
           {{"C", codigo}, {"D", aDescricao}});
  return codigo;
}

// The active company wins over the plain one, and 0 counts as not set: EMPRESA_ATIVA 0 with
// EMPRESA 2 gives 2. A missing terminal or an empty series is an error.
std::pair<int, std::string> SerieDoTerminal(fb::TConexao& aServidor, const std::string& aComputador) {
  fb::TComando q(aServidor, nullptr,
                 "select first 1 coalesce(nullif(EMPRESA_ATIVA, 0), nullif(EMPRESA, 0), 0), trim(SERIE) "
                 "from VENDAS_TERMINAIS where upper(trim(NOME)) = upper(trim(:N))");
  q.Definir("N", aComputador);
  q.Abrir();
  if (!q.Proximo() || q.Campo(1).EhNulo() || q.Campo(1).ComoTexto().empty())
    throw std::runtime_error("o terminal " + aComputador + " nao tem serie de NFC-e em VENDAS_TERMINAIS");
  return {q.Campo(0).ComoInt32(), q.Campo(1).ComoTexto()};
}

// Moves the counter forward in one step and returns the last number of the block. From 120, asking
// for 10 gives Ultimo 130, so 121 to 130 belong to the caller.
TNumeracao ReservarNumeracao(fb::TConexao& aServidor, const std::string& aComputador, const std::string& aModelo,
                             int aEmpresa, const std::string& aSerie, int aQuantos) {
  if (aQuantos < 1) throw std::invalid_argument("reservar pelo menos um numero");
  Valor(aServidor, nullptr,
        "select rdb$set_context('USER_SESSION', 'COMPUTADOR', cast(:C as varchar(35))) from rdb$database",
        {{"C", aComputador.substr(0, 35)}});
  fb::TTransacao tx(aServidor);
  Executar(aServidor, &tx,
           "insert into CONTADOR_FISCAL (FKEMPRESA, MODELO, SERIE, ULTIMO_NUMERO) select cast(:E as integer), "
           "cast(:M as varchar(2)), cast(:S as varchar(10)), 0 from RDB$DATABASE where not exists (select 1 from "
           "CONTADOR_FISCAL where FKEMPRESA = :E and MODELO = :M and SERIE = :S)",
           {{"E", aEmpresa}, {"M", aModelo}, {"S", aSerie}});
  // The updated row stays locked until the commit, so the value read below is this block's own end
  // and no other reservation can slip in between.
  Executar(aServidor, &tx,
           "update CONTADOR_FISCAL set ULTIMO_NUMERO = coalesce(ULTIMO_NUMERO, 0) + :N where FKEMPRESA = :E "
           "and MODELO = :M and SERIE = :S",
           {{"N", aQuantos}, {"E", aEmpresa}, {"M", aModelo}, {"S", aSerie}});
  TNumeracao r;
  r.Modelo = aModelo;
  r.Empresa = aEmpresa;
  r.Serie = aSerie;
  r.Ultimo = Valor(aServidor, &tx,
                   "select ULTIMO_NUMERO from CONTADOR_FISCAL where FKEMPRESA = :E and MODELO = :M and SERIE = :S",
                   {{"E", aEmpresa}, {"M", aModelo}, {"S", aSerie}})
                 ->ComoInt64();
  tx.Commit();
  return r;
}

// Writes one entry per counter, keyed by model, company and series: model 65, company 1, series 2
// and last number 130 give the key 65|1|2 with the value 130.
std::string GravarNumeracao(const std::string& aPastaCopia, const std::vector<TNumeracao>& aNumeros) {
  std::string caminho = aPastaCopia;
  if (!caminho.empty() && caminho.back() != '/') caminho += '/';
  caminho += "numeracao.ini";
  plataforma::TArquivoIni ini(caminho);
  for (const auto& n : aNumeros)
    ini.Escrever("Numeracao", fmt::format("{}|{}|{}", n.Modelo, n.Empresa, n.Serie), std::to_string(n.Ultimo));
  ini.Gravar();
  return caminho;
}

TGerente::TGerente(fb::TConexao& aServidor, std::string aNome) : FServidor(aServidor), FNome(std::move(aNome)) {}

std::vector<TPendencia> TGerente::Listar() {
  // The coalesces give empty texts instead of nulls. Fields are read by position, so the select
  // list and the indexes must change together.
  fb::TComando q(FServidor, nullptr,
                 "select CODIGO, coalesce(trim(COMPUTADOR), ''), coalesce(trim(TIPO), ''), "
                 "coalesce(REFERENCIA, ''), coalesce(DETALHE, ''), coalesce(trim(UUID), ''), "
                 "coalesce(trim(COPIA), ''), CRIADA_EM from SYNC_PENDENCIA where SITUACAO = 'A' order by CODIGO");
  q.Abrir();
  std::vector<TPendencia> r;
  while (q.Proximo()) {
    TPendencia p;
    p.Codigo = q.Campo(0).ComoInt64();
    p.Computador = q.Campo(1).ComoTexto();
    p.Tipo = q.Campo(2).ComoTexto();
    p.Referencia = q.Campo(3).ComoTexto();
    p.Detalhe = q.Campo(4).ComoTexto();
    p.Uuid = q.Campo(5).ComoTexto();
    p.Copia = q.Campo(6).ComoTexto();
    p.CriadaEm = q.Campo(7).EhNulo() ? std::string() : q.Campo(7).ComoCarimbo().ComoTexto();
    r.push_back(std::move(p));
  }
  return r;
}

// The test on SITUACAO makes the first resolution win: a repeated or unknown code updates nothing
// and returns false. RESOLUCAO is F when forced, otherwise D.
bool TGerente::Resolver(std::int64_t aCodigo, bool aForcar) {
  return Executar(FServidor, nullptr,
                  "update SYNC_PENDENCIA set SITUACAO = 'R', RESOLUCAO = :R, RESOLVIDA_EM = current_timestamp, "
                  "RESOLVIDA_POR = :P where CODIGO = :C and SITUACAO = 'A'",
                  {{"R", std::string(aForcar ? "F" : "D")}, {"P", FNome.substr(0, 60)}, {"C", aCodigo}}) == 1;
}

}  // namespace corvane::loja
