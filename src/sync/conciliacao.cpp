// Reconciliation of the copy with the server and the photo check.
#include "sync/conciliacao.h"

#include <algorithm>
#include <fmt/format.h>

#include "copy/catalogo.h"
#include "copy/politica.h"
#include "support/sql_texto.h"
#include "fb/comando.h"
#include "fb/conexao.h"
#include "fb/erro.h"
#include "fb/transacao.h"
#include "support/log_operacao.h"
#include "sync/conciliacao_regras.h"
#include "sync/copia_tabelas.h"
#include "sync/descida.h"

namespace corvane {

namespace {
constexpr const char* kOrigem = "Corvane";

bool ServidorFora(const std::exception& aErro) {
  auto* f = dynamic_cast<const fb::EFirebird*>(&aErro);
  return f && f->Classe() == fb::TClasseErro::ceServidorFora;
}

void RollbackQuieto(fb::TTransacao& aTx) {
  try {
    aTx.Rollback();
  } catch (...) {
  }
}

// "SELECT ... {C} ..." without its first placeholder.
std::string SemMarcador(std::string aSintese) {
  auto p = aSintese.find("{C}");
  if (p != std::string::npos) aSintese.erase(p, 3);
  return aSintese;
}
}  // namespace

TConciliacao::TConciliacao(TEstadoConciliacao aEstado, TAmbienteConciliacao aAmbiente)
    : E(aEstado), A(std::move(aAmbiente)) {}

bool TConciliacao::ConexoesDePe() const {
  return A.Servidor.Conectada() && !A.Servidor.Perdida() && A.Copia.Conectada() && !A.Copia.Perdida();
}

std::string TConciliacao::Resumo(bool aServidor, const std::string& aSql) {
  ++FConsultas;
  std::string r;
  if (aServidor) {
    fb::TComando q(A.Servidor, &A.Leitura, aSql);
    q.Abrir();
    if (q.Proximo()) r = q.Campo(std::size_t{0}).ComoTexto() + "/" + q.Campo(std::size_t{1}).ComoTexto();
    q.Fechar();
    A.Leitura.Commit();
  } else {
    fb::TComando q(A.Copia, nullptr, aSql);
    q.Abrir();
    if (q.Proximo()) r = q.Campo(std::size_t{0}).ComoTexto() + "/" + q.Campo(std::size_t{1}).ComoTexto();
    q.Fechar();
  }
  return r;
}

std::map<std::int64_t, std::string> TConciliacao::HashesPorChave(bool aServidor, const std::string& aSql) {
  std::map<std::int64_t, std::string> r;
  fb::TComando q(aServidor ? A.Servidor : A.Copia, aServidor ? &A.Leitura : nullptr, aSql);
  q.Abrir();
  while (q.Proximo()) r[q.Campo(std::size_t{0}).ComoInt64()] = q.Campo(std::size_t{1}).ComoTexto();
  if (aServidor) A.Leitura.Commit();
  return r;
}

void TConciliacao::Recarregar(std::int32_t aIndice, const std::string& aFaixa) {
  A.Tabelas.RecarregarTabela(aIndice, aFaixa);
  if (IguaisSemCaixa(TabelasCopia.at(aIndice).Nome, "PRODUTO"))
    FilaDeFotos(A.Servidor, A.Leitura, A.Tabelas, E.Fotos);
}

bool TConciliacao::ConferirTabela(std::int32_t aIndice, const std::string& aFaixa) {
  const TTabelaCopia t = TabelasCopia.at(aIndice);
  try {
    if (!A.Tabelas.ExisteNosDois(aIndice)) return false;
    const auto& colunas = A.Tabelas.ColunasDaCopia(t.Nome);
    std::string sqlServidor, sqlCopia;
    if (t.Classe == ccSaldo) {
      std::vector<TColunaCopia> sintese;
      for (const auto& c : colunas)
        if (NaLista("," + t.ColunasSintese + ",", c.Nome)) sintese.push_back(c);
      const std::string e = ExpressaoHash(sintese);
      sqlServidor = CabecaDoResumo(e) + " from (" + SemMarcador(t.Sintese) + ")";
      sqlCopia = CabecaDoResumo(e) + " from " + Aspas(t.Nome) + A.Tabelas.OndeNaCopia(aIndice, aFaixa);
    } else {
      const std::string e = ExpressaoHash(colunas);
      sqlServidor = CabecaDoResumo(e) + A.Tabelas.DeOndeCopiar(aIndice, aFaixa);
      sqlCopia = CabecaDoResumo(e) + " from " + Aspas(t.Nome) + A.Tabelas.OndeNaCopia(aIndice, aFaixa);
    }
    std::string servidor, copia;
    for (int tentativa = 0; tentativa < 2; ++tentativa) {
      servidor = Resumo(true, sqlServidor);
      copia = Resumo(false, sqlCopia);
      if (servidor == copia) return false;
      // A change logged but not applied yet explains many differences.
      if (tentativa == 0 && A.AplicarDescida) A.AplicarDescida();
    }
    LogAviso(kOrigem, "conciliacao: tabela divergente",
             fmt::format("{}{}: servidor {}, copia {}; recarregando", t.Nome,
                         aFaixa.empty() ? std::string() : " (" + aFaixa + ")", servidor, copia));
    Recarregar(aIndice, aFaixa);
    return true;
  } catch (const std::exception& e) {
    if (A.Leitura.Ativa()) RollbackQuieto(A.Leitura);
    if (ConexoesDePe() && !(A.ServidorCaiu && A.ServidorCaiu()) && !ServidorFora(e)) {
      LogErro(kOrigem, "conciliacao: " + t.Nome, e.what());
      return false;
    }
    throw;
  }
}

void TConciliacao::ProximaTabela() {
  ++E.Indice;
  E.De = kSemFaixa;
}

bool TConciliacao::PrimeiraFaixa(std::int32_t aIndice) {
  E.De = A.Tabelas.MenorChaveDesde(aIndice, E.Chave, kSemFaixa);
  if (E.De != kSemFaixa) return true;
  ProximaTabela();
  return false;
}

void TConciliacao::FaixaConferida(std::int32_t aIndice, bool aDivergiu) {
  if (aDivergiu) ++E.Divergentes;
  E.De = A.Tabelas.MenorChaveDesde(aIndice, E.Chave, E.De + kLarguraFaixa);
  if (E.De == kSemFaixa) ProximaTabela();
}

bool TConciliacao::EmRodada() {
  if (E.Indice >= 0) return true;
  if (Agora() < E.Proxima) return false;
  E.Indice = 0;
  E.De = kSemFaixa;
  E.Divergentes = 0;
  E.Inicio = Agora();
  return true;
}

void TConciliacao::Concluir(const char* aCategoria, const char* aFormato) {
  const TMomento agora = Agora();
  E.Indice = -1;
  E.De = kSemFaixa;
  E.Divergencias = E.Divergentes;
  E.ConciliadaEm = agora;
  E.Proxima = agora + std::chrono::seconds(E.ConciliarS);
  auto segundos = std::chrono::duration_cast<std::chrono::seconds>(agora - E.Inicio).count();
  LogInfo(kOrigem, aCategoria, fmt::format(fmt::runtime(aFormato), E.Divergentes, segundos));
}

void TConciliacao::Conciliar() {
  if (!EmRodada()) return;
  const std::uint64_t inicio = TickMs();
  const auto total = static_cast<std::int32_t>(TabelasCopia.size());
  while (E.Indice < total && !(A.Parando && A.Parando()) && TickMs() - inicio < A.FatiaMs) {
    const std::int32_t i = E.Indice;
    if (E.De == kSemFaixa) {
      bool numerica = false;
      if (A.Tabelas.ExisteNosDois(i)) numerica = A.Tabelas.ChaveNumerica(i, E.Chave);
      if (!numerica) {
        if (ConferirTabela(i, {})) ++E.Divergentes;
        ProximaTabela();
        continue;
      }
      if (!PrimeiraFaixa(i)) continue;
    }
    ++FFaixas;
    FaixaConferida(i, ConferirTabela(i, CondicaoDaFaixa(E.Chave, E.De)));
  }
  if (E.Indice < total) return;
  Concluir("conciliacao", "{} tabela(s) divergente(s) em {} s");
}

bool TConciliacao::AceitaConciliacaoArmada(std::int32_t aIndice) {
  const TTabelaCopia& t = TabelasCopia.at(aIndice);
  if (t.Classe != ccRegra && t.Classe != ccCadastro) return false;
  if (!t.Mestre.empty()) return false;
  if (IguaisSemCaixa(t.Nome, "SCHEMA_MIGRACAO") || IguaisSemCaixa(t.Nome, "VENDAS_TERMINAIS")) return false;
  const std::int32_t p = IndicePolitica(t.Nome);
  if (p >= 0 && TabelasLocais[p].Destino != dlSoma) return false;
  return A.Tabelas.ExisteNosDois(aIndice);
}

void TConciliacao::ConciliarArmada() {
  if (!EmRodada()) return;
  const std::uint64_t inicio = TickMs();
  const auto total = static_cast<std::int32_t>(TabelasCopia.size());
  while (E.Indice < total && !(A.Parando && A.Parando()) && TickMs() - inicio < A.FatiaMs) {
    const std::int32_t i = E.Indice;
    if (!AceitaConciliacaoArmada(i)) {
      ProximaTabela();
      continue;
    }
    if (E.De == kSemFaixa) {
      if (!A.Tabelas.ChaveNumerica(i, E.Chave)) {
        ProximaTabela();
        continue;
      }
      if (!PrimeiraFaixa(i)) continue;
    }
    ++FFaixas;
    FaixaConferida(i, ConferirFaixaArmada(i, E.Chave, E.De) > 0);
  }
  if (E.Indice < total) return;
  Concluir("conciliacao armada", "{} faixa(s) com chave devolvida a descida em {} s");
}

std::int32_t TConciliacao::ConferirFaixaArmada(std::int32_t aIndice, const std::string& aChave,
                                                std::int64_t aDe) {
  const TTabelaCopia t = TabelasCopia.at(aIndice);
  std::int32_t contadas = 0;
  try {
    std::vector<std::int64_t> pendentes;
    if (A.PendentesDaTabela)
      for (auto k : A.PendentesDaTabela(aIndice))
        if (k >= aDe && k < aDe + kLarguraFaixa) pendentes.push_back(k);
    if (pendentes.size() > kTetoPendentesFaixa) return 0;
    const std::string faixa = CondicaoDaFaixa(aChave, aDe);
    std::string condicao = faixa;
    if (!pendentes.empty()) {
      std::sort(pendentes.begin(), pendentes.end());
      std::string lista;
      for (auto k : pendentes) lista += (lista.empty() ? "" : ",") + std::to_string(k);
      condicao += " and " + Aspas(aChave) + " not in (" + lista + ")";
    }
    std::vector<TColunaCopia> colunas;
    for (const auto& c : A.Tabelas.ColunasDaCopia(t.Nome))
      if (!IguaisSemCaixa(c.Nome, "ONLINE")) colunas.push_back(c);
    const std::string e = ExpressaoHash(colunas);
    const std::string servidor = Resumo(true, CabecaDoResumo(e) + A.Tabelas.DeOndeCopiar(aIndice, condicao));
    const std::string copia =
        Resumo(false, CabecaDoResumo(e) + " from " + Aspas(t.Nome) + A.Tabelas.OndeNaCopia(aIndice, condicao));
    if (servidor == copia) return 0;
    const std::string porChave = "select " + Aspas(aChave) + ", " + e;
    auto noServidor = HashesPorChave(true, porChave + A.Tabelas.DeOndeCopiar(aIndice, condicao));
    auto naCopia =
        HashesPorChave(false, porChave + " from " + Aspas(t.Nome) + A.Tabelas.OndeNaCopia(aIndice, condicao));
    for (auto k : ChavesDivergentes(noServidor, naCopia)) {
      const std::string chave = std::to_string(k);
      // DevolverChave: a key with journaled changes stays as the copy has it.
      if (A.PendenteNaCopia && A.PendenteNaCopia(aIndice, chave)) continue;
      TItemRegistro item{aIndice, chave};
      if (std::find(E.Refazer.begin(), E.Refazer.end(), item) == E.Refazer.end()) E.Refazer.push_back(item);
      ++contadas;
    }
    LogAviso(kOrigem, "conciliacao armada: faixa divergente",
             fmt::format("{} ({}): servidor {}, copia {}; {} chave(s) de volta a descida", t.Nome, faixa,
                         servidor, copia, contadas));
    return contadas;
  } catch (const std::exception& ex) {
    if (A.Leitura.Ativa()) RollbackQuieto(A.Leitura);
    if (!(A.ServidorCaiu && A.ServidorCaiu()) && !ServidorFora(ex) && ConexoesDePe()) {
      LogErro(kOrigem, "conciliacao armada: " + t.Nome, ex.what());
      return contadas;
    }
    throw;
  }
}

void TConciliacao::ConferirFotos() {
  const std::uint64_t inicio = TickMs();
  const char* sqlHash = "select coalesce(hash(FOTO), -1) from PRODUTO where CODIGO = :C";
  try {
    while (!E.Fotos.empty() && TickMs() - inicio < A.FatiaMs && !(A.Parando && A.Parando())) {
      const std::int32_t codigo = E.Fotos.back();
      E.Fotos.pop_back();
      std::optional<std::string> servidor, copia;
      {
        fb::TComando q(A.Servidor, &A.Leitura, sqlHash);
        q.Definir("C", fb::TValor(codigo));
        q.Abrir();
        if (q.Proximo()) servidor = q.Campo(std::size_t{0}).ComoTexto();
        q.Fechar();
      }
      {
        fb::TComando q(A.Copia, nullptr, sqlHash);
        q.Definir("C", fb::TValor(codigo));
        q.Abrir();
        if (q.Proximo()) copia = q.Campo(std::size_t{0}).ComoTexto();
        q.Fechar();
      }
      if (!servidor || !copia || *servidor == *copia) continue;
      fb::TValor foto;
      {
        fb::TComando q(A.Servidor, &A.Leitura, "select FOTO from PRODUTO where CODIGO = :C");
        q.Definir("C", fb::TValor(codigo));
        q.Abrir();
        if (q.Proximo()) foto = q.Campo(std::size_t{0});
        q.Fechar();
      }
      fb::TComando u(A.Copia, nullptr, "update PRODUTO set FOTO = :F where CODIGO = :C");
      u.Definir("F", foto);
      u.Definir("C", fb::TValor(codigo));
      u.Executar();
    }
  } catch (...) {
    try {
      A.Leitura.Commit();
    } catch (...) {
      RollbackQuieto(A.Leitura);
    }
    throw;
  }
  A.Leitura.Commit();
}

// ---- the worker's steps ---------------------------------------------------

void TCorvane::RodarConciliacao(const std::function<void(TConciliacao&)>& aPasso) {
  if (!FServ || !FLeitura || !FLocal) throw EFalha("conciliacao sem as conexoes abertas");
  TCopiaDeTabelas tabelas(*FServ, *FLeitura, *FLocal, TMemoriaDaCopia{FColunas, FChaves, FExiste});
  tabelas.Armada = FEmModoLocal;
  tabelas.NoId = FNoId;
  TEstadoConciliacao estado{FConcIndice,   FConcDe,         FConcChave,          FConcDiv,
                            FConcInicio,   FDivergencias,   FConciliadaEm,       FProximaConciliacao,
                            FConciliarS.load(), FFotos,     FRefazerArmada};
  TAmbienteConciliacao ambiente{.Servidor = *FServ, .Leitura = *FLeitura, .Copia = *FLocal, .Tabelas = tabelas};
  ambiente.Parando = [this] { return Parando(); };
  ambiente.ServidorCaiu = [this] { return FServidorCaiu; };
  ambiente.AplicarDescida = [this] { AplicarDescida(); };
  // STUB: the journaled keys come with the local-mode download's working
  // state; until then no key is held back.
  TConciliacao conciliacao(estado, std::move(ambiente));
  aPasso(conciliacao);
}

void TCorvane::Conciliar() {
  RodarConciliacao([](TConciliacao& c) { c.Conciliar(); });
}

void TCorvane::ConciliarArmada() {
  RodarConciliacao([](TConciliacao& c) { c.ConciliarArmada(); });
}

void TCorvane::ConferirFotos() {
  RodarConciliacao([](TConciliacao& c) { c.ConferirFotos(); });
}

}  // namespace corvane
