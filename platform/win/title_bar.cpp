#include "zelvaro/platform/title_bar.h"

#include <windows.h>
#include <dwmapi.h>

#include "win_util.h"

namespace zv::platform {

// The title bar belongs to the top-level window: Tk's wrapper itself, or the wrapper around a client area
// (GetParent would give a dialog's owner, the main window, instead). Attribute 20 is
// DWMWA_USE_IMMERSIVE_DARK_MODE; Windows 10 builds before 20H1 know it as 19.
void set_dark_title_bar(std::uint64_t native_window) noexcept {
  HWND inner = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(native_window));
  if (!::IsWindow(inner)) return;
  HWND frame = ::GetAncestor(inner, GA_ROOT);
  if (!frame) frame = inner;
  BOOL dark = TRUE;
  if (::DwmSetWindowAttribute(frame, 20, &dark, sizeof dark) != S_OK) {
    ::DwmSetWindowAttribute(frame, 19, &dark, sizeof dark);
  }
}

}  // namespace zv::platform
