#pragma once
// Sheets that hold no parts: the registering of an empty sheet for a material the operator types.
#include <optional>
#include <string>
#include <string_view>

#include "zelvaro/app/model/workspace_state.h"

namespace zv::app {

struct EmptySheetRefusal {
  std::string title;
  std::string text;
  bool operator==(const EmptySheetRefusal&) const = default;
};

// Registers an empty sheet numbered one past the last sheet, with the typed symbol, thickness (a decimal
// comma allowed; only a finite number above 0) and grain, replaces the symbol's material settings by
// thickness and grain, and makes it the current sheet. Returns the refusal (and changes nothing) for an
// empty symbol or a bad thickness; otherwise the status line text.
struct EmptySheetOutcome {
  std::optional<EmptySheetRefusal> refusal;
  std::string status;
  int sheet = 0;
};
EmptySheetOutcome add_empty_sheet_to(WorkspaceState& ws, std::string_view symbol_text, std::string_view thickness_text,
                                     bool grain);

}  // namespace zv::app
