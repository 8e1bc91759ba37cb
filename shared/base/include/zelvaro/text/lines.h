#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace zv::text {

// Python str.splitlines() on UTF-8 text: breaks at LF, CR, CR LF, VT, FF, 0x1C-0x1E, NEL (U+0085), U+2028,
// U+2029; the line ends are not kept and a final line break gives no empty last line.
std::vector<std::string_view> splitlines(std::string_view utf8);

// CR LF and lone CR become LF.
std::string normalize_newlines(std::string_view text);

// The text as a file written in text mode holds it: every LF becomes the platform's line end (CR LF on Windows).
std::string platform_line_ends(std::string_view text);

}  // namespace zv::text
