#pragma once
// Questions about the sheets of the current layout, and the cleaning of texts into file names.
#include <string>
#include <string_view>

#include "zelvaro/app/model/layout_rules.h"  // sheet_count, sheet_material
#include "zelvaro/app/model/workspace_state.h"

namespace zv::app {

// Trimmed; every run of characters other than ASCII letters, digits, ".", "_" and "-" made one "_";
// leading and trailing "_" removed; "MATERIAL" when nothing or only full stops are left.
std::string safe_filename(std::string_view value);

}  // namespace zv::app
