/*
 * Picks the highest-ranking visible window of a process, or nothing when none is visible.
 */
#include <algorithm>

#include "zelvaro/platform/native_windows.h"

namespace zv::platform {

std::optional<WindowHandle> best_window(const std::vector<WindowCandidate>& candidates) {
  std::optional<WindowCandidate> best;
  for (const WindowCandidate& c : candidates) {
    if (!c.visible) continue;
    // Both are visible here, so `titled` decides first, then area, then handle.
    if (!best || *best < c) best = c;
  }
  if (!best) return std::nullopt;
  return best->handle;
}

std::optional<WindowHandle> find_process_window(int pid) { return best_window(top_level_windows_of(pid)); }

}  // namespace zv::platform
