// Window functions over user32: a process's top-level windows, and taking one over as a child window.
#include "zelvaro/platform/native_windows.h"

#include <algorithm>

#include "win_util.h"

namespace zv::platform {

namespace {
HWND hwnd_of(std::uint64_t h) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(h)); }

struct Search {
  DWORD pid;
  std::vector<WindowCandidate> found;
};

// EnumWindows calls this once per top-level window, with `arg` carrying the address of the
// caller's Search. It returns TRUE even for windows of other processes, because FALSE would end
// the enumeration early.
BOOL CALLBACK collect(HWND hwnd, LPARAM arg) {
  auto* s = reinterpret_cast<Search*>(arg);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(hwnd, &owner);
  if (owner != s->pid) return TRUE;
  RECT r{};
  ::GetWindowRect(hwnd, &r);
  WindowCandidate c;
  c.visible = ::IsWindowVisible(hwnd) != FALSE;
  c.titled = ::GetWindowTextLengthW(hwnd) > 0;
  // The width is widened to 64 bits before the multiplication, so a large window cannot overflow.
  // A negative extent counts as 0, and an 800 by 600 window gives 480000.
  c.area = static_cast<std::int64_t>(std::max<LONG>(0, r.right - r.left)) * std::max<LONG>(0, r.bottom - r.top);
  // Window handles carry 32 significant bits, also in 64-bit processes.
  c.handle = static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(hwnd));
  s->found.push_back(c);
  return TRUE;
}
}  // namespace

std::optional<std::string> missing_web_view_component() { return "WebView2"; }

// EnumWindows returns only after its last callback, so the callback can safely fill a Search on
// this stack frame. A process without top-level windows gives an empty list.
std::vector<WindowCandidate> top_level_windows_of(int pid) {
  Search s{static_cast<DWORD>(pid), {}};
  ::EnumWindows(collect, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

void embed_window(WindowHandle window, std::uint64_t parent, int width, int height) {
  HWND w = hwnd_of(window);
  LONG style = ::GetWindowLongW(w, GWL_STYLE);
  // SetParent leaves WS_CHILD as it is, so the style has to be changed before the window is moved
  // under its new parent.
  style = static_cast<LONG>((static_cast<DWORD>(style) & 0x7F30FFFFu) | WS_CHILD | WS_VISIBLE);
  ::SetWindowLongW(w, GWL_STYLE, style);
  ::SetParent(w, hwnd_of(parent));
  ::MoveWindow(w, 0, 0, std::max(1, width), std::max(1, height), TRUE);
  ::ShowWindow(w, SW_SHOW);
}

// A handle that no longer names a window gives false. Sizes below 1 are raised to 1, and the
// position stays at the parent's top left corner.
bool resize_window(WindowHandle window, int width, int height) {
  HWND w = hwnd_of(window);
  if (!::IsWindow(w)) return false;
  return ::MoveWindow(w, 0, 0, std::max(1, width), std::max(1, height), TRUE) != FALSE;
}

// Both a window that is gone and one that sits directly on the desktop give nullopt.
std::optional<std::uint64_t> parent_window(std::uint64_t window) {
  HWND w = hwnd_of(window);
  if (!::IsWindow(w)) return std::nullopt;
  // The parent proper, never the owner that GetParent gives for a pop-up window.
  HWND parent = ::GetAncestor(w, GA_PARENT);
  if (!parent || parent == ::GetDesktopWindow()) return std::nullopt;
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(parent));
}

}  // namespace zv::platform
