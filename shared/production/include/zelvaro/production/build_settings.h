#pragma once
// Build-time settings shared by the desktop program and the bridge.
#include <string_view>

namespace zv::production::build_settings {

// Host of the production service (both programs).
inline constexpr std::string_view DEFAULT_API_URL = "https://produkcja.zelvaro.pl";

// Fixed optional entropy of the protected store: 27 printable ASCII bytes.
inline constexpr std::string_view DPAPI_ENTROPY = "Zelvaro-Produkcja-Store-V1!";

}  // namespace zv::production::build_settings
