#pragma once
// The connection key compiled into this build (a setting of the build).
#include <string>
#include <string_view>

namespace corvane {

// The 32 key bytes, or empty for a build without key.
std::string ChaveCompilada();
// 32 bytes from 64 hexadecimal characters (blanks around them ignored);
// empty when the text is anything else.
std::string ChaveDeHexa(std::string_view aTexto);

}  // namespace corvane
