#pragma once
// Unicode services of the system, on UTF-8 text. Linux: ICU. Windows: NormalizeString and the system's case
// tables (LCMapStringEx, invariant locale), so the Windows build needs no ICU.
#include <string>
#include <string_view>

namespace zv::platform {

// Case mapping with the root (invariant) locale. ICU maps in full (ß -> SS); the Windows tables map one
// character to one character.
std::string unicode_upper(std::string_view utf8);
std::string unicode_lower(std::string_view utf8);
// Case folding for caseless comparison (on Windows: lower case of the upper case).
std::string unicode_casefold(std::string_view utf8);
// Compatibility decomposition (NFKD). Throws std::runtime_error when the system refuses the text.
std::string unicode_nfkd(std::string_view utf8);
// A letter or a character with a numeric value (Python's str.isalnum for one code point).
bool unicode_isalnum(char32_t cp);

}  // namespace zv::platform
