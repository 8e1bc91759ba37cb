#include "zelvaro/platform/title_bar.h"

namespace zv::platform {

// X11 window managers draw their own decorations; there is no portable dark-mode request, so the title bar
// keeps the window manager's theme.
void set_dark_title_bar(std::uint64_t) noexcept {}

}  // namespace zv::platform
