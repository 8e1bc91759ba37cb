#pragma once
// The cleaning of texts into file and folder names.
#include <string>
#include <string_view>

namespace zv::app {

// A text for file names: trimmed, every run of characters other than ASCII letters, digits, ".", "_" and
// "-" made one "_", underscores at both ends removed; "MATERIAL" when nothing but full stops is left.
std::string safe_filename(std::string_view value);

// A project name as a folder name: runs of characters that file names cannot hold (< > : " / \ | ? * and
// control characters) and runs of white space become one "_", runs of "_" one "_", then underscores, dots
// and blanks are removed from both ends; "ZLECENIE_PALETTECAD" when nothing is left. Letters outside
// ASCII stay.
std::string safe_project_name(std::string_view value);

}  // namespace zv::app
