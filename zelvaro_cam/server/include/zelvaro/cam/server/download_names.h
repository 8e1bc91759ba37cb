#pragma once
// Names the CAM derives from the project name for its downloads and machine-program folders.

#include <string>
#include <string_view>

namespace zv::cam::server {

// NFKD, characters outside ASCII dropped, every character other than an ASCII letter, digit, "-" or "_"
// replaced by "_", the first 60 characters; "Zelvaro-CAM" when nothing is left.
std::string ascii_safe_project_name(std::string_view name);

// Every character that is neither alphanumeric (any script) nor "-" or "_" replaced by "_", the first 80
// characters; `fallback` when nothing is left.
std::string folder_safe_project_name(std::string_view name, std::string_view fallback);

}  // namespace zv::cam::server
