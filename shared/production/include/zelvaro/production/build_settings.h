#pragma once
// The production module's view of the shared build settings.
#include "zelvaro/build_settings.h"

namespace zv::production::build_settings {

// Host of the production service (both programs).
inline constexpr std::string_view DEFAULT_API_URL = zv::build_settings::PRODUCTION_BASE_URL;
inline constexpr std::string_view DPAPI_ENTROPY = zv::build_settings::DPAPI_ENTROPY;

}  // namespace zv::production::build_settings
