#pragma once
// ZIP extraction over libzip.
#include <string>
#include <string_view>

namespace corvane::plataforma {

// Extracts every entry of the archive held in memory into aPasta (created
// when missing), keeping the entries' folders. Entries whose names would leave
// aPasta (absolute, "..") are refused. False with aErro on any failure.
bool ExtrairZip(std::string_view aArquivo, const std::string& aPasta, std::string& aErro);

}  // namespace corvane::plataforma
