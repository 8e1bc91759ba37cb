#pragma once
// Which installed packages can write edge-machining programs for the order outputs, and which of
// them is chosen when the operator has not picked one.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "zelvaro/post/postprocessor_manager.h"

namespace zv::post {

// "edge_drilling", "drilling", "edge_machining".
const std::set<std::string>& EDGE_CAPABILITIES();

// True when the manifest lists no capabilities (an older, compatible package) or one of the
// edge capabilities; items are trimmed and case-folded, blank items are skipped.
bool is_edge_postprocessor(const InstalledPostprocessor& installed);

// The current id when it names a candidate exactly; else the only candidate's id; else none.
std::optional<std::string> resolve_edge_postprocessor_id(const std::vector<InstalledPostprocessor>& candidates,
                                                         const std::optional<std::string>& current_id);

}  // namespace zv::post
