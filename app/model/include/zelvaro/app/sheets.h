#pragma once
// Sheets of the layout as the rest of the program counts and names them, and the cleaning of texts into
// file and folder names.
#include <string>
#include <string_view>

#include "zelvaro/app/workspace_state.h"

namespace zv::app {

// The highest sheet number of the placements and of the empty sheets; 0 when there are neither.
int sheet_count(const WorkspaceState& ws);

// The material of a sheet: of its first placement's part (else that placement's own material), else the
// symbol of its empty-sheet record, else "BEZ_MATERIALU".
std::string sheet_material(const WorkspaceState& ws, int sheet_no);

// A text for file names: trimmed, every run of characters other than ASCII letters, digits, ".", "_" and
// "-" made one "_", underscores at both ends removed; "MATERIAL" when nothing but full stops is left.
std::string safe_filename(std::string_view value);

// A project name as a folder name: runs of characters that file names cannot hold (< > : " / \ | ? * and
// control characters) and runs of white space become one "_", runs of "_" one "_", then underscores, dots
// and blanks are removed from both ends; "ZLECENIE_PALETTECAD" when nothing is left. Letters outside
// ASCII stay.
std::string safe_project_name(std::string_view value);

}  // namespace zv::app
