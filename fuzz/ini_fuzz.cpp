// INI files read from outside (Banco.ini, copia.ini, numeracao.ini,
// IdComputador.ini): the reader, the rewrite of a value, and the older
// connection keys of Banco.ini.
#include <cstdint>

#include "connection/config_conexao.h"
#include "pasta_fuzz.h"
#include "platform/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aDados, std::size_t aTamanho) {
  using namespace corvane;
  const std::string arquivo = fuzz::ComoArquivo("Banco.ini", aDados, aTamanho);
  plataforma::TArquivoIni ini(arquivo);
  for (const auto& secao : ini.Secoes()) {
    for (const auto& chave : ini.Chaves(secao)) {
      (void)ini.Ler(secao, chave);
      (void)ini.LerInteiro(secao, chave, -1);
    }
  }
  (void)ini.LerInteiro("COPIA", "PORTA", 3059);
  (void)ini.Ler("Copia", "CRIADA_EM");
  TConfigConexao config;
  LerBancoIni(arquivo, config);
  (void)config.Endereco();

  // A rewrite keeps the other lines and is read back the same.
  ini.Escrever("Copia", "BAIXO", "12\r\n[X]\nY=1");
  ini.ApagarChave("Computador", "Origem");
  ini.Gravar();
  plataforma::TArquivoIni relido(arquivo);
  if (relido.Ler("Copia", "BAIXO") != ini.Ler("Copia", "BAIXO")) __builtin_trap();
  relido.ApagarSecao("Copia");
  return 0;
}
