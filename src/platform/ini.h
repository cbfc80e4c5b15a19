#pragma once
// INI files with Windows rules: sections and keys compared without regard to
// case, values kept as written (leading/trailing blanks of a value trimmed as
// Windows does), comments and unknown lines kept when the file is written back.
#include <string>
#include <vector>

namespace corvane::plataforma {

class TArquivoIni {
 public:
  // Reads the file when it exists; a missing file is an empty document.
  explicit TArquivoIni(std::string aCaminho);

  const std::string& Caminho() const { return FCaminho; }
  bool ExisteChave(const std::string& aSecao, const std::string& aChave) const;
  std::string Ler(const std::string& aSecao, const std::string& aChave,
                  const std::string& aPadrao = {}) const;
  // Integer value (decimal, trimmed); aPadrao when absent or not a number.
  long long LerInteiro(const std::string& aSecao, const std::string& aChave,
                       long long aPadrao) const;
  std::vector<std::string> Secoes() const;
  std::vector<std::string> Chaves(const std::string& aSecao) const;

  // Line breaks (CR, LF) in any of the three become blanks.
  void Escrever(const std::string& aSecao, const std::string& aChave,
                const std::string& aValor);
  void ApagarChave(const std::string& aSecao, const std::string& aChave);
  void ApagarSecao(const std::string& aSecao);

  // Writes the document back atomically (GravarArquivoAtomico), CR LF line
  // ends. Throws std::system_error on failure.
  void Gravar() const;

 private:
  std::string FCaminho;
  std::vector<std::string> FLinhas;  // the document as lines, without line ends
};

}  // namespace corvane::plataforma
