// Temporary bodies so the library links while the real ones are written.
#include "fb/comando.h"
#include "fb/conexao.h"
#include "fb/erro.h"
#include "fb/transacao.h"

namespace corvane::fb {
namespace impl {
// These structs are the state behind each F pointer. They hold just enough for the accessors that
// return references, such as Parametros, Opcoes, Sql, Colunas and Linha, to have a living object
// to refer to.
struct TConexaoImpl { TParametrosConexao P; };
struct TTransacaoImpl { TConexao* C; TOpcoesTransacao O; };
struct TComandoImpl { std::string Sql; std::vector<std::string> N; std::vector<TColuna> Col; std::vector<TValor> L; };
}
// The noreturn attribute is what lets functions with a result, even a reference like the one from
// Campo, consist of this call alone without a return statement.
[[noreturn]] static void Falta() { throw EFirebird("nao implementado"); }
TConexao::TConexao() : F(std::make_unique<impl::TConexaoImpl>()) {}
TConexao::~TConexao() = default;
void TConexao::Conectar(const TParametrosConexao&) { Falta(); }
// An empty body instead of Falta(): an exception leaving a noexcept function would end the program
// through std::terminate. Fechar is empty for the same reason.
void TConexao::Desconectar() noexcept {}
// Consistent with Conectar, which throws in every case, so no connection can come into being here.
bool TConexao::Conectada() const { return false; }
const TParametrosConexao& TConexao::Parametros() const { return F->P; }
void TConexao::AoPerderConexao(std::function<void()>) {}
bool TConexao::Perdida() const { return false; }
std::string TConexao::VersaoDoServidor() { Falta(); }
int TConexao::VersaoPrincipal() { Falta(); }
void TConexao::ExecutarDireto(std::string_view, TTransacao*) { Falta(); }
void TConexao::CriarBanco(const TParametrosConexao&, const TOpcoesBanco&) { Falta(); }
void TConexao::ApagarBanco() { Falta(); }
// Keeps the address of c without owning it, and a copy of the options. The connection must outlive
// this object for Conexao() to be usable.
TTransacao::TTransacao(TConexao& c, TOpcoesTransacao o) : F(std::make_unique<impl::TTransacaoImpl>(impl::TTransacaoImpl{&c, o})) {}
// Defaulted here because unique_ptr needs the complete TTransacaoImpl to delete it, and the header
// merely forward-declares that type.
TTransacao::~TTransacao() = default;
void TTransacao::Iniciar() { Falta(); }
void TTransacao::Commit() { Falta(); }
void TTransacao::Rollback() { Falta(); }
void TTransacao::CommitRetaining() { Falta(); }
bool TTransacao::Ativa() const { return false; }
TEstadoTransacao TTransacao::Estado() const { return TEstadoTransacao::etInativa; }
const TOpcoesTransacao& TTransacao::Opcoes() const { return F->O; }
TConexao& TTransacao::Conexao() const { return *F->C; }
TComando::TComando(TConexao&, TTransacao*) : F(std::make_unique<impl::TComandoImpl>()) {}
// The arguments are ignored, so Sql() returns an empty string after this constructor too.
TComando::TComando(TConexao&, TTransacao*, std::string_view, bool) : F(std::make_unique<impl::TComandoImpl>()) {}
TComando::~TComando() = default;
void TComando::Sql(std::string_view, bool) { Falta(); }
const std::string& TComando::Sql() const { return F->Sql; }
void TComando::Transacao(TTransacao*) { Falta(); }
void TComando::Preparar() { Falta(); }
bool TComando::Preparado() const { return false; }
std::size_t TComando::QuantosParametros() const { return 0; }
const std::vector<std::string>& TComando::NomesDosParametros() const { return F->N; }
bool TComando::TemParametro(std::string_view) const { return false; }
void TComando::Definir(std::string_view, TValor) { Falta(); }
void TComando::Definir(std::size_t, TValor) { Falta(); }
void TComando::LimparParametros() {}
std::int64_t TComando::Executar() { Falta(); }
void TComando::Abrir() { Falta(); }
bool TComando::Proximo() { Falta(); }
void TComando::Fechar() noexcept {}
bool TComando::Aberto() const { return false; }
std::size_t TComando::QuantosCampos() { Falta(); }
// Refers to the empty vector in F, whereas QuantosCampos throws.
const std::vector<TColuna>& TComando::Colunas() { return F->Col; }
std::optional<std::size_t> TComando::IndiceDoCampo(std::string_view) { Falta(); }
const TValor& TComando::Campo(std::size_t) const { Falta(); }
const TValor& TComando::Campo(std::string_view) const { Falta(); }
const std::vector<TValor>& TComando::Linha() const { return F->L; }
}  // namespace corvane::fb
