#pragma once
// Dark title bar of a top-level window. Best effort: never throws, and does nothing where the window system
// offers no such hint.
#include <cstdint>

namespace zv::platform {

// `native_window` is the toolkit's native id of the top-level window (Tk's `winfo id` of its wrapper).
void set_dark_title_bar(std::uint64_t native_window) noexcept;

}  // namespace zv::platform
