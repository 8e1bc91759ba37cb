#pragma once
// Tk calls take owned strings; the window's constants are string views.
#include <string>
#include <string_view>

namespace zv::app {

inline std::string s(std::string_view v) { return std::string(v); }

}  // namespace zv::app
