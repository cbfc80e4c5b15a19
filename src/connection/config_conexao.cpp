/*
 * Turns a connection file from a folder into one TConfigConexao record, and keeps two pieces of
 * process-wide state: the key in force and the record in use, each behind its own lock.
 * CarregarConexao picks the file and hands it to LerConexaoDat or LerBancoIni. Both start from
 * Limpar and pass the address they read through AjustarEndereco, so server, port and database are
 * split the same way for either format. Deciphering takes a copy of the key at that moment, so
 * DefinirChave has to run before a load that should use another key.
 */
#include "connection/config_conexao.h"

#include <charconv>
#include <mutex>
#include <shared_mutex>

#include "configuracao_build.h"
#include "connection/chave_conexao.h"
#include "fb/erro.h"
#include "platform/arquivos.h"
#include "platform/cripto.h"
#include "platform/ini.h"
#include "support/texto.h"

namespace corvane {

namespace {

constexpr const char* kConexaoDat = "Conexao.dat";
constexpr const char* kConexaoNova = "Conexao.novo";
constexpr const char* kBancoIni = "Banco.ini";

// A function-local static is built on first use, so the lock is ready even for a caller that runs
// during static initialization. The mutex is not recursive: code holding it reads ChaveEmVigor
// directly, since ChaveAtual would lock it again.
std::shared_mutex& TravaChave() {
  static std::shared_mutex lTrava;
  return lTrava;
}

// The key in force starts as the compiled key.
std::string& ChaveEmVigor() {
  static std::string lChave = ChaveCompilada();  // guarded by TravaChave()
  return lChave;
}

std::mutex GTravaEmUso;
bool GTemEmUso = false;       // guarded by GTravaEmUso
TConfigConexao GEmUso;        // guarded by GTravaEmUso

// from_chars takes no leading plus sign, so one is skipped first. The whole text has to be
// consumed: "3051" gives 3051, while "3051x", an empty text or a value beyond 32 bits returns
// false and leaves aNumero as it was.
bool Numero(const std::string& aTexto, std::int32_t& aNumero) {
  if (aTexto.empty()) return false;
  const char* lInicio = aTexto.data();
  if (*lInicio == '+') ++lInicio;
  std::int32_t lN = 0;
  const auto lR = std::from_chars(lInicio, aTexto.data() + aTexto.size(), lN, 10);
  if (lR.ec != std::errc() || lR.ptr != aTexto.data() + aTexto.size()) return false;
  aNumero = lN;
  return true;
}

// The port is taken before Servidor is cut, because the cut drops the slash and what follows it.
// "srv/3051" gives "srv" and 3051; "srv/abc" also becomes "srv" but keeps the port already set.
void SepararPorta(TConfigConexao& aConfig) {
  const auto lBarra = aConfig.Servidor.find('/');
  if (lBarra == std::string::npos) return;
  std::int32_t lPorta = 0;
  if (Numero(Aparar(std::string_view(aConfig.Servidor).substr(lBarra + 1)), lPorta)) {
    aConfig.Porta = lPorta;
  }
  aConfig.Servidor = Aparar(std::string_view(aConfig.Servidor).substr(0, lBarra));
}

void Limpar(TConfigConexao& aConfig) {
  // Wiped before the assignment below, which could release the buffer with the old password still
  // in it.
  plataforma::Zerar(aConfig.Senha);
  aConfig = TConfigConexao{};
  aConfig.Usuario = "SYSDBA";
  aConfig.Porta = kPortaPadraoServidor;
}

}  // namespace

bool TConfigConexao::Achou() const { return !Arquivo.empty(); }

std::string TConfigConexao::NomeDoArquivo() const {
  if (Origem == ocArquivo) return plataforma::NomeDoArquivo(Arquivo);
  return kBancoIni;
}

std::string TConfigConexao::Endereco() const {
  if (Servidor.empty()) return Banco;
  return Servidor + "/" + std::to_string(Porta) + ":" + Banco;
}

void TConfigConexao::AplicarEm(fb::TParametrosConexao& aParams) const {
  aParams.Definir("DriverID", "FB");
  aParams.Definir("Server", Servidor);
  aParams.Definir("Port", std::to_string(Porta));
  aParams.Definir("Database", Banco);
  aParams.Definir("User_Name", Usuario);
  aParams.Definir("Password", Senha);
}

// With "srv/3051:C:\db.fdb" in Banco and no server, the first colon is at 8: Servidor becomes
// "srv/3051", Banco "C:\db.fdb", and the second SepararPorta yields "srv" and 3051. A server
// already given, or "://" in Banco, leaves Banco whole.
void AjustarEndereco(TConfigConexao& aConfig) {
  SepararPorta(aConfig);
  if (!aConfig.Servidor.empty() || aConfig.Banco.find("://") != std::string::npos) return;
  const auto lDoisPontos = aConfig.Banco.find(':');
  // Past a drive letter ("C:"), and no backslash before it (a UNC-like path).
  if (lDoisPontos == std::string::npos || lDoisPontos < 2) return;
  const std::string lAntes = aConfig.Banco.substr(0, lDoisPontos);
  if (lAntes.find('\\') != std::string::npos) return;
  aConfig.Servidor = Aparar(lAntes);
  aConfig.Banco = aConfig.Banco.substr(lDoisPontos + 1);
  SepararPorta(aConfig);
}

// Arquivo and Origem are set before the read, so a failed one still names its file for
// DescreverLeitura; the address fields then keep the values from Limpar.
void LerConexaoDat(const std::string& aArquivo, TConfigConexao& aConfig) {
  Limpar(aConfig);
  aConfig.Arquivo = aArquivo;
  aConfig.Origem = ocArquivo;
  TConteudoConexao lConteudo;
  TLeituraArquivo lLeitura = LerArquivoConexao(ChaveAtual(), aArquivo, lConteudo,
                                               aConfig.ImpressaoArquivo);
  // The file vanished between the caller's test and the read.
  if (lLeitura == laSemArquivo) lLeitura = laFormato;
  // Stored after the change to laFormato, because laSemArquivo has an empty message and
  // DescreverLeitura would report nothing.
  aConfig.Leitura = lLeitura;
  if (lLeitura == laOk) {
    aConfig.Id = lConteudo.Id;
    aConfig.Servidor = Aparar(lConteudo.Servidor);
    if (lConteudo.Porta > 0) aConfig.Porta = lConteudo.Porta;
    aConfig.Banco = Aparar(lConteudo.Banco);
    aConfig.Usuario = lConteudo.Usuario;
    aConfig.Senha = lConteudo.Senha;
    AjustarEndereco(aConfig);
  }
  plataforma::Zerar(lConteudo.Senha);
}

void LerBancoIni(const std::string& aArquivo, TConfigConexao& aConfig) {
  Limpar(aConfig);
  aConfig.Senha = CORVANE_SENHA_PADRAO_SYSDBA;
  // Without the file, Arquivo stays empty and Achou() is false, although user, port and password
  // already hold their defaults.
  if (!plataforma::ArquivoExiste(aArquivo)) return;
  aConfig.Arquivo = aArquivo;
  aConfig.Origem = ocBancoIni;
  const plataforma::TArquivoIni lIni(aArquivo);
  aConfig.Servidor = Aparar(lIni.Ler("BD", "IP"));
  std::int32_t lPorta = 0;
  if (Numero(Aparar(lIni.Ler("BD", "PORT")), lPorta) && lPorta > 0) aConfig.Porta = lPorta;
  aConfig.Banco = Aparar(lIni.Ler("BD", "Path"));
  if (lIni.ExisteChave("BD", "USER")) aConfig.Usuario = lIni.Ler("BD", "USER");
  if (lIni.ExisteChave("BD", "PASS")) aConfig.Senha = lIni.Ler("BD", "PASS");
  // Runs last, so a port written in IP wins over PORT: "srv/3051" with PORT 3052 ends as 3051.
  AjustarEndereco(aConfig);
}

void CarregarConexao(const std::string& aPasta, TConfigConexao& aConfig) {
  const std::string lDat = plataforma::Juntar(aPasta, kConexaoDat);
  // A Conexao.dat that does not read is reported, never replaced by Banco.ini.
  if (plataforma::ArquivoExiste(lDat)) {
    LerConexaoDat(lDat, aConfig);
  } else {
    LerBancoIni(plataforma::Juntar(aPasta, kBancoIni), aConfig);
  }
}

// False covers both an absent and an unreadable file; Achou() tells them apart, since only a file
// that was found fills Arquivo.
bool LerConexaoNova(const std::string& aPasta, TConfigConexao& aConfig) {
  Limpar(aConfig);
  const std::string lNovo = plataforma::Juntar(aPasta, kConexaoNova);
  if (!plataforma::ArquivoExiste(lNovo)) return false;
  LerConexaoDat(lNovo, aConfig);
  return aConfig.Leitura == laOk;
}

bool PromoverConexaoNova(const std::string& aPasta) {
  return plataforma::MoverSubstituindo(plataforma::Juntar(aPasta, kConexaoNova),
                                       plataforma::Juntar(aPasta, kConexaoDat));
}

void MarcarEmUso(const TConfigConexao& aConfig) {
  std::lock_guard lGuarda(GTravaEmUso);
  GEmUso = aConfig;
  GTemEmUso = true;
}

// Before the first MarcarEmUso the result is false and aConfig receives a default record.
bool ConexaoEmUso(TConfigConexao& aConfig) {
  std::lock_guard lGuarda(GTravaEmUso);
  aConfig = GEmUso;
  return GTemEmUso;
}

std::string DescreverLeitura(const TConfigConexao& aConfig) {
  if (aConfig.Origem != ocArquivo || aConfig.Leitura == laOk) return {};
  return MensagemDeLeitura(aConfig.Leitura, aConfig.NomeDoArquivo(), aConfig.ImpressaoArquivo,
                           ImpressaoDaChaveAtual());
}

bool SenhaRecusada(const std::exception& aErro) {
  const auto* lErro = dynamic_cast<const fb::EFirebird*>(&aErro);
  return lErro != nullptr && lErro->Tem(fb::codigos::LoginRecusado);
}

// Any length is accepted, but one other than 32 bytes makes TemChave false and SenhaDerivada
// empty. The lock is exclusive because readers copy the string under the shared one.
void DefinirChave(const std::string& aChave) {
  std::unique_lock lGuarda(TravaChave());
  plataforma::Zerar(ChaveEmVigor());
  ChaveEmVigor() = aChave;
}

bool TemChave() {
  std::shared_lock lGuarda(TravaChave());
  return ChaveEmVigor().size() == 32;
}

// Returned by value: a reference would outlast the lock and could be read while DefinirChave wipes
// the string.
std::string ChaveAtual() {
  std::shared_lock lGuarda(TravaChave());
  return ChaveEmVigor();
}

// Works on one copy, so the length test and the HMAC see the same key even if DefinirChave runs in
// between.
std::string SenhaDerivada(const std::string& aRotulo) {
  std::string lChave = ChaveAtual();
  if (lChave.size() != 32) return {};
  std::string lMac = plataforma::HmacSha256(lChave, aRotulo);
  plataforma::Zerar(lChave);
  std::string lSenha = Hexa(lMac.substr(0, 16));
  plataforma::Zerar(lMac);
  return lSenha;
}

std::string ImpressaoDaChaveAtual() { return ImpressaoDaChave(ChaveAtual()); }

}  // namespace corvane
