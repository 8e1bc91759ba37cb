#pragma once
// Text files of the packages are written in text mode: the platform's line end (CR LF on Windows).

#include <zelvaro/text/lines.h>

namespace zv::labels::detail {

using text::platform_line_ends;

}  // namespace zv::labels::detail
