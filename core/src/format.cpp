// Placeholder until the formatter lands.
#include "qxformat.h"
namespace qx::core {
std::u16string vformatW(const char16_t* f, va_list) { return f ? std::u16string(f) : std::u16string(); }
std::u16string formatW(const char16_t* f, ...) { return f ? std::u16string(f) : std::u16string(); }
std::string vformatA(const char* f, va_list) { return f ? std::string(f) : std::string(); }
}
