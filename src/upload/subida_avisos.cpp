// What no single cash register could see: once a transaction's rows and
// deltas are on the server, the stock and customer balances that the sum of
// all registers pushed past a limit are left for a manager. Written in the
// upload's own server transaction, so a parked transaction takes its
// warnings with it; a failure here is logged and the upload goes on.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <tuple>

#include "fb/conexao.h"
#include "fb/erro.h"
#include "support/log_operacao.h"
#include "support/relogio.h"
#include "support/sql_texto.h"
#include "support/texto.h"
#include "upload/subida_estado.h"

namespace corvane {

namespace {

constexpr const char* kOrigem = "Corvane";

std::string Quantidade(double aValor) { return NumeroRegional(aValor, 0, 3); }
// "R$ 1.234,50", and "-R$ 20,00" below zero.
std::string Dinheiro(double aValor) {
  // The sign is taken off before formatting and put back by hand, to stand before "R$". A value
  // that rounds to zero gets none: -0.001 gives "R$ 0,00".
  const std::string numero = NumeroRegional(std::fabs(aValor), 2, 2);
  return (aValor < 0 && numero.find_first_not_of("0,.") != std::string::npos ? "-R$ " : "R$ ") + numero;
}

// Null counts as zero, so sums and limits can be compared without a test at each use.
double Numero(const fb::TValor& aValor) { return aValor.EhNulo() ? 0.0 : aValor.ComoDouble(); }

}  // namespace

// Keeps one open warning per node and reference: a further sale of the same product refreshes the
// text, transaction and time of the open row instead of adding another. Once that row has left
// situation 'A', the next occurrence inserts a new one.
void TSubidaEstado::AvisarGerente(const std::string& aReferencia, const std::string& aDetalhe) {
  // Cut once, so that the update, the insert and the log carry the same text.
  const std::string detalhe = InicioUtf8(aDetalhe, 1000);
  const int64_t n = NoServidor(
      "update SYNC_PENDENCIA set DETALHE = :D, TX_LOCAL = :T, CRIADA_EM = current_timestamp where NO_ID = :N and "
      "TIPO = 'L' and REFERENCIA = :R and SITUACAO = 'A'",
      {{"D", detalhe}, {"T", FTxId}, {"N", FNoId}, {"R", aReferencia}});
  // No row updated means no open warning for this reference, so one is created. Its situation is
  // left to the table's default.
  if (n == 0)
    NoServidor("insert into SYNC_PENDENCIA (CODIGO, NO_ID, COMPUTADOR, COPIA, TX_LOCAL, TIPO, REFERENCIA, DETALHE) "
               "values (gen_id(GEN_SYNC_PENDENCIA, 1), :N, :M, :C, :T, 'L', :R, :D)",
               {{"N", FNoId}, {"M", InicioUtf8(FComputador, 35)}, {"C", FCopia}, {"T", FTxId}, {"R", aReferencia},
                {"D", detalhe}},
               false);
  LogAviso(kOrigem, "aviso para o gerente", detalhe);
}

// Tells whether at least one company blocks negative stock; which company a product belongs to is
// tested later, in the queries. The answer is kept for 300000 ms, so a changed setting may take
// five minutes to be noticed.
bool TSubidaEstado::BloqueiaEstoqueNegativo() {
  if (FBarraNegativoTique != 0 && TickMs() - FBarraNegativoTique < 300000) return FBarraNegativo;
  auto q = Abrir(FServ, FTx, "select first 1 1 from EMPRESA where BLOQUEAR_ESTOQUE_NEGATIVO = 'S'");
  FBarraNegativo = q->Proximo();
  // Set only after the query succeeded: if it raises, the next call asks again instead of trusting
  // an old answer.
  FBarraNegativoTique = TickMs();
  return FBarraNegativo;
}

namespace {
// A failure of a warning step stays there, unless the server is gone.
template <typename F>
void SemParar(TSubidaEstado& aEstado, const char* aCategoria, F&& aPasso) {
  // Swallowing an error is right only while the server connection stands. Once it is lost, the
  // upload's transaction is lost with it, so the exception goes on to the caller. Warnings written
  // before a swallowed failure stay in the transaction.
  try {
    aPasso();
  } catch (const fb::EFirebird& e) {
    if (e.Classe() == fb::TClasseErro::ceServidorFora || !aEstado.FServ.Conectada() || aEstado.FServ.Perdida()) throw;
    LogErro(kOrigem, aCategoria, e.what());
  } catch (const std::exception& e) {
    if (!aEstado.FServ.Conectada() || aEstado.FServ.Perdida()) throw;
    LogErro(kOrigem, aCategoria, e.what());
  }
}
}  // namespace

// aQuedas maps "PRODUTO|123" or "PRODUTO_GRADE|45" to the change this transaction made in the
// quantity, negative for a sale. The quantities are read through the upload's own transaction, so
// they already include that change.
void TSubidaEstado::AvisarEstoque(const std::map<std::string, fb::TValor>& aQuedas) {
  if (aQuedas.empty() || EmPerfilRetaguarda()) return;
  SemParar(*this, "aviso de estoque na subida", [&] {
    // Cheap way out when no company blocks negative stock: the product queries below would find
    // nothing.
    if (!BloqueiaEstoqueNegativo()) return;
    // A store whose products have no SERVICO column sells no services as
    // products: without it every such query would fail and no warning would
    // ever be written.
    if (FTemServico < 0)
      FTemServico = Valor(FServ, FTx,
                          "select count(*) from RDB$RELATION_FIELDS where RDB$RELATION_NAME = 'PRODUTO' and "
                          "RDB$FIELD_NAME = 'SERVICO'")
                                .ComoInt64() > 0;
    // FTemServico is 0 or 1 by now: the negative value meaning "not asked yet" was replaced above,
    // or the query raised and left the step. A null SERVICO counts as an ordinary product.
    const std::string naoServico = FTemServico ? " and coalesce(p.SERVICO, 'N') <> 'S'" : "";
    std::vector<int64_t> produtos, grades;
    for (const auto& [chave, queda] : aQuedas) {
      // The part before '|' picks the list; whatever is not exactly PRODUTO is taken as a grade.
      const std::size_t barra = chave.find('|');
      // The codes come from ChaveNumerica: digits only.
      (chave.substr(0, barra) == "PRODUTO" ? produtos : grades).push_back(std::stoll(chave.substr(barra + 1)));
    }
    // Gives the change back so that the quantity before the sale can be worked out: -1 on the
    // server with a change of -2 means there was 1 before. A key not found counts as no change.
    const auto queda = [&](const std::string& aChave) {
      const auto i = aQuedas.find(aChave);
      return i == aQuedas.end() ? 0.0 : Numero(i->second);
    };
    // One statement of each kind for every sale: the codes go as parameters
    // of a fixed list, the last one repeated to fill it.
    const auto porPartes = [&](const std::vector<int64_t>& aCodigos, const std::string& aAntes,
                               const std::string& aDepois, const auto& aLinha) {
      const std::string sql = aAntes + ListaDeParametros("K", kCodigosPorConsulta) + aDepois;
      // If the list held 4 and there were 6 codes, the second pass would send the 5th, then the
      // 6th three times. A code repeated inside "in (...)" still returns its row once, so nobody
      // is warned twice. With no codes the loop does not run, and size() - 1 is never reached.
      for (std::size_t inicio = 0; inicio < aCodigos.size(); inicio += kCodigosPorConsulta) {
        TParametros ps;
        for (std::size_t i = 0; i < kCodigosPorConsulta; ++i)
          ps.emplace_back("K" + std::to_string(i), aCodigos[std::min(inicio + i, aCodigos.size() - 1)]);
        auto q = Abrir(FServ, FTx, sql, ps);
        while (q->Proximo()) aLinha(*q);
      }
    };
    if (!produtos.empty()) {
      // Rows are gathered first and the warnings written afterwards, so AvisarGerente does not
      // write to the server while this query is still being read.
      std::vector<std::tuple<std::string, double, std::string>> negativos;
      porPartes(produtos,
                "select p.CODIGO, p.QTD_ATUAL, p.DESCRICAO from PRODUTO p join EMPRESA e on e.CODIGO = p.EMPRESA "
                "where p.CODIGO in (",
                ") and p.QTD_ATUAL < 0 and e.BLOQUEAR_ESTOQUE_NEGATIVO = 'S'" + naoServico, [&](fb::TComando& q) {
                  negativos.emplace_back(q.Campo(std::size_t{0}).ComoTexto(), Numero(q.Campo(1)),
                                         Aparar(q.Campo(2).ComoTexto()));
                });
      // The reference carries the product code, so each product has its own open warning.
      for (const auto& [codigo, qtd, descricao] : negativos)
        AvisarGerente("ESTOQUE " + codigo,
                      fmt::format("Estoque negativo depois da venda deste caixa: {} (produto {}) ficou com {} no "
                                  "servidor; tinha {} antes desta venda. Outro caixa vendeu a mesma unidade antes de "
                                  "as vendas se cruzarem: confira o estoque do produto.",
                                  descricao, codigo, Quantidade(qtd), Quantidade(qtd - queda("PRODUTO|" + codigo))));
    }
    // The same check for size and colour variants. It is independent of the one above: one sale
    // can leave a warning for the product and another for its grade.
    if (!grades.empty()) {
      std::vector<std::tuple<std::string, double, std::string, std::string, std::string>> negativos;
      porPartes(grades,
                "select g.CODIGO, g.QTD, p.CODIGO, p.DESCRICAO, trim(coalesce(g.TAMANHO, '') || ' ' || "
                "coalesce(g.COR, '')) from PRODUTO_GRADE g join PRODUTO p on p.CODIGO = g.FK_PRODUTO join "
                "EMPRESA e on e.CODIGO = p.EMPRESA where g.CODIGO in (",
                ") and g.QTD < 0 and e.BLOQUEAR_ESTOQUE_NEGATIVO = 'S'" + naoServico, [&](fb::TComando& q) {
                  negativos.emplace_back(q.Campo(std::size_t{0}).ComoTexto(), Numero(q.Campo(1)),
                                         q.Campo(2).ComoTexto(), Aparar(q.Campo(3).ComoTexto()),
                                         Aparar(q.Campo(4).ComoTexto()));
                });
      for (const auto& [grade, qtd, produto, descricao, variante] : negativos)
        AvisarGerente("GRADE " + grade,
                      fmt::format("Estoque negativo na grade depois da venda deste caixa: {} {} (produto {}) ficou com "
                                  "{} no servidor; tinha {} antes desta venda. Confira o estoque da grade.",
                                  descricao, variante, produto, Quantidade(qtd),
                                  Quantidade(qtd - queda("PRODUTO_GRADE|" + grade))));
    }
  });
}

// Takes the customers from the rows this transaction inserted in the copy, then computes each
// balance on the server and in the copy with the same SQL. A warning needs both a limit passed and
// a server figure worse than the copy's, which means that movements from elsewhere made the
// difference.
void TSubidaEstado::AvisarLimites() {
  SemParar(*this, "aviso de limite na subida", [&] {
    std::map<int64_t, int64_t> contas, creditos;  // customer -> company
    {
      // The third column says which check the row calls for: 1 for new debt (CRECEBER,
      // PESSOA_CONTA), 2 for credit used (CLIENTE_CREDITO of type 'U').
      auto q = Abrir(
          FLocal, FLeLocal,
          "select c.FKCLIENTE, c.FKEMPRESA, 1 from CRECEBER c where c.CODIGO in (select cast(l.CHAVE as bigint) from "
          "SYNC_LOCAL_LINHA l where l.TX_ID = :T and l.TABELA = 'CRECEBER' and l.OPERACAO = 'I') union all select "
          "p.FKPESSOA, p.FKEMPRESA, 1 from PESSOA_CONTA p where p.CODIGO in (select cast(l.CHAVE as bigint) from "
          "SYNC_LOCAL_LINHA l where l.TX_ID = :T and l.TABELA = 'PESSOA_CONTA' and l.OPERACAO = 'I') union all select "
          "k.FK_CLIENTE, k.FKEMPRESA, 2 from CLIENTE_CREDITO k where k.TIPO = 'U' and k.CODIGO in (select "
          "cast(l.CHAVE as bigint) from SYNC_LOCAL_LINHA l where l.TX_ID = :T and l.TABELA = 'CLIENTE_CREDITO' and "
          "l.OPERACAO = 'I')",
          {{"T", FTxId}});
      while (q->Proximo()) {
        // Rows without a customer, null here or not positive below, have no balance to check.
        if (q->Campo(std::size_t{0}).EhNulo()) continue;
        const int64_t cliente = q->Campo(std::size_t{0}).ComoInt64();
        if (cliente <= 0) continue;
        // Each customer is checked once per map, however many rows there are; if the rows name
        // different companies, the last one read counts.
        const int64_t empresa = q->Campo(1).EhNulo() ? 0 : q->Campo(1).ComoInt64();
        (q->Campo(2).ComoInt32() == 1 ? contas : creditos)[cliente] = empresa;
      }
    }
    // Debt is what remains of the receivables plus entries less withdrawals in the account. Each
    // sum has its own coalesce, since a sum over no rows is null and would make the total null.
    // RDB$DATABASE has a single row, so one result comes back.
    const std::string kDivida =
        "select coalesce((select sum(cr.VL_RESTANTE) from CRECEBER cr where cr.FKCLIENTE = :C), 0) + "
        "coalesce((select sum(pc.ENTRADA - pc.SAIDA) from PESSOA_CONTA pc where pc.FKPESSOA = :C), 0) from "
        "RDB$DATABASE";
    for (const auto& [cliente, empresa] : contas) {
      // These defaults stand when the company is not found: checa stays "N" and the customer is
      // skipped.
      std::string checa = "N";
      int64_t padrao = 0;
      {
        auto q = Abrir(FServ, FTx,
                       "select coalesce(e.CHECA_LIMITE, 'N'), (select first 1 vp.CLIENTE_PADRAO from "
                       "VENDAS_PARAMETROS vp where vp.EMPRESA = e.CODIGO) from EMPRESA e where e.CODIGO = :E",
                       {{"E", empresa}});
        if (q->Proximo()) {
          checa = Aparar(q->Campo(std::size_t{0}).ComoTexto());
          padrao = q->Campo(1).EhNulo() ? 0 : q->Campo(1).ComoInt64();
        }
      }
      // The company's default customer is exempt, as is everyone in a company that does not check
      // limits.
      if (checa != "S" || cliente == padrao) continue;
      double limite = 0;
      std::string nome;
      {
        auto q = Abrir(FServ, FTx, "select coalesce(LIMITE, 0), RAZAO from PESSOA where CODIGO = :C", {{"C", cliente}});
        if (!q->Proximo()) continue;
        limite = Numero(q->Campo(std::size_t{0}));
        nome = Aparar(q->Campo(1).ComoTexto());
      }
      const double noServidor = Numero(Valor(FServ, FTx, kDivida, {{"C", cliente}}));
      const double naCopia = Numero(Valor(FLocal, FLeLocal, kDivida, {{"C", cliente}}));
      // With a limit of 100, a server debt of 150 and 80 in the copy, the manager is warned. Were
      // the copy at 150 too, this register already saw the excess and nothing is written. Half a
      // cent absorbs the rounding of sums held as double.
      if (noServidor > limite + 0.005 && noServidor > naCopia + 0.005)
        AvisarGerente("LIMITE " + std::to_string(cliente),
                      fmt::format("Fiado acima do limite somando os caixas: {} (cliente {}) deve {} no servidor, com "
                                  "limite de {}. Sem o servidor, este caixa via {}.",
                                  nome, cliente, Dinheiro(noServidor), Dinheiro(limite), Dinheiro(naCopia)));
    }
    // Type 'G' adds to the credit and everything else takes from it.
    const std::string kSaldo =
        "select coalesce(sum(case when TIPO = 'G' then VALOR else -VALOR end), 0) from CLIENTE_CREDITO where "
        "FK_CLIENTE = :C";
    // Unlike the debt check, this one looks at no company setting, so empresa plays no part.
    for (const auto& [cliente, empresa] : creditos) {
      const double noServidor = Numero(Valor(FServ, FTx, kSaldo, {{"C", cliente}}));
      const double naCopia = Numero(Valor(FLocal, FLeLocal, kSaldo, {{"C", cliente}}));
      // With 50 earned, 30 used here and 30 at another register, the server holds -10 and the copy
      // 20, so a warning is due. If the copy is just as negative, the other registers added
      // nothing and none is written.
      if (noServidor < -0.005 && noServidor < naCopia - 0.005) {
        // The name is fetched only once a warning is certain; a null one leaves the text without a
        // name instead of losing the warning.
        const fb::TValor razao = Valor(FServ, FTx, "select RAZAO from PESSOA where CODIGO = :C", {{"C", cliente}});
        AvisarGerente("CREDITO " + std::to_string(cliente),
                      fmt::format("Crédito do cliente usado em mais de um caixa: {} (cliente {}) ficou com {} de crédito "
                                  "no servidor. Sem o servidor, este caixa via {}.",
                                  razao.EhNulo() ? std::string() : Aparar(razao.ComoTexto()), cliente,
                                  Dinheiro(noServidor), Dinheiro(naCopia)));
      }
    }
  });
}

}  // namespace corvane
