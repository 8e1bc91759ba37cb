#pragma once
// Finding a process's top-level window and taking it over as a child window of another program's window.
// The X11 version talks to the display server on a connection of its own, so it never touches the
// toolkit's connection or its error handler. Window handles are server-wide ids.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zv::platform {

using WindowHandle = std::uint32_t;

// One top-level window of a process, as the search compares them: a visible window beats an invisible
// one, a titled one an untitled one, then the larger area, then the larger handle.
struct WindowCandidate {
  bool visible = false;
  bool titled = false;
  std::int64_t area = 0;
  WindowHandle handle = 0;
  auto operator<=>(const WindowCandidate&) const = default;
};

// The window to embed among a process's windows: the greatest visible candidate. Invisible windows never
// qualify (a web view makes hidden helper windows before its page window), so with none the search is
// simply repeated later.
std::optional<WindowHandle> best_window(const std::vector<WindowCandidate>& candidates);

// The browser component that web-view workers need and this build lacks ("WebView2" on Windows, where the
// program carries no web view yet); nullopt where workers can show pages.
std::optional<std::string> missing_web_view_component();

// Every top-level window that names `pid` as its process. Empty when the display cannot be reached.
std::vector<WindowCandidate> top_level_windows_of(int pid);

// best_window over top_level_windows_of.
std::optional<WindowHandle> find_process_window(int pid);

// Makes `window` a borderless child of `parent` at (0, 0) with the given size (at least 1 x 1) and shows it.
// A window that a window manager holds is first withdrawn (as its own client would withdraw it), and taken once
// the manager has let it go, which usually takes a few milliseconds and is waited for at most 2 s. Best effort:
// failures are ignored.
void embed_window(WindowHandle window, std::uint64_t parent, int width, int height);

// Places `window` at (0, 0) of its parent with the given size (at least 1 x 1); false when it has gone.
bool resize_window(WindowHandle window, int width, int height);

// The X parent of `window` when that is not the root (a top-level's wrapper or a window manager's frame);
// nullopt for a child of the root or when the window or the display cannot be reached.
std::optional<std::uint64_t> parent_window(std::uint64_t window);

}  // namespace zv::platform
