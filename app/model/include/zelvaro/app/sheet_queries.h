#pragma once
// Questions about the sheets of the current layout, and the cleaning of texts into file names.
#include <string>
#include <string_view>

#include "zelvaro/app/workspace_state.h"

namespace zv::app {

// The highest sheet number among the placements and the empty sheets; 0 when there are none.
int sheet_count(const WorkspaceState& ws);

// The material of a sheet: that of the first placement on it (its part's, else the placement's own), else
// the symbol of the empty sheet of that number, else "BEZ_MATERIALU".
std::string sheet_material(const WorkspaceState& ws, int sheet_no);

// Trimmed; every run of characters other than ASCII letters, digits, ".", "_" and "-" made one "_";
// leading and trailing "_" removed; "MATERIAL" when nothing or only full stops are left.
std::string safe_filename(std::string_view value);

}  // namespace zv::app
