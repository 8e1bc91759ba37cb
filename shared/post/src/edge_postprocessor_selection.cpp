/*
 * Filters packages by the capabilities in their manifests and settles on one id without guessing
 * between several. The filter and the choice are separate: the resolver takes its candidates as
 * given and does not check their capabilities again.
 */
#include "zelvaro/post/edge_postprocessor_selection.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "package_internal.h"
#include "zelvaro/text/utf8.h"

namespace zv::post {

const std::set<std::string>& EDGE_CAPABILITIES() {
  static const std::set<std::string> set = {"edge_drilling", "drilling", "edge_machining"};
  return set;
}

bool is_edge_postprocessor(const InstalledPostprocessor& installed) {
  std::set<std::string> capabilities;
  for (const auto& item : detail::capability_texts(*installed.manifest)) {
    std::string trimmed = text::trim_unicode(item);
    if (trimmed.empty()) continue;
    capabilities.insert(text::casefold(trimmed));
  }
  // A list holding nothing but blank items also ends up here and counts as no list.
  if (capabilities.empty()) return true;
  const auto& edge = EDGE_CAPABILITIES();
  return std::any_of(capabilities.begin(), capabilities.end(), [&](const std::string& c) { return edge.count(c) > 0; });
}

std::optional<std::string> resolve_edge_postprocessor_id(const std::vector<InstalledPostprocessor>& candidates,
                                                         const std::optional<std::string>& current_id) {
  if (current_id && !current_id->empty()) {
    for (const auto& candidate : candidates)
      if (candidate.postprocessor_id == *current_id) return *current_id;
  }
  // An unknown or empty current id is ignored, so a sole candidate replaces it, while none or
  // several leave the choice open.
  if (candidates.size() == 1) return candidates.front().postprocessor_id;
  return std::nullopt;
}

}  // namespace zv::post
