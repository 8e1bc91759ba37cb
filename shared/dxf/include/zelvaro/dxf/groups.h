#pragma once
// DXF text as group pairs, and the \U+XXXX escape of names.
//
// A DXF file in text form is a run of lines taken two at a time: a group code and its value. The readers of
// part drawings and of sheet drawings read the pairs here and decide themselves what a pair means and what
// they refuse. Everything here works on any bytes (text that is not UTF-8 included) and keeps no state
// beyond one reader object.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zv::dxf {

// Cuts text into lines at every break Python's str.splitlines knows: LF, CR, CR LF, VT, FF, the separators
// 0x1C-0x1E, NEL (U+0085), LINE SEPARATOR (U+2028) and PARAGRAPH SEPARATOR (U+2029). A break at the very end
// starts no further line; an empty line between two breaks is a line.
class LineCutter {
 public:
  explicit LineCutter(std::string_view text) : text_(text) {}

  // The next line (a view into the text), or false when the text is used up.
  bool next(std::string_view& line);

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// The number of lines LineCutter gives.
std::size_t count_lines(std::string_view text);

// The text without Unicode white space (Python str.isspace) at either end. Bytes that are not valid UTF-8
// are never white space.
std::string_view trim(std::string_view text);

// A group code line: after trimming, an optional sign and ASCII digits, of any length; a code beyond the
// range of long long saturates to its end (it matches no code a reader knows). nullopt for anything else
// ("", "10.0", "x").
std::optional<long long> parse_group_code(std::string_view line);

// One group pair: the code and the trimmed value line, a view into the text read.
struct GroupPair {
  long long code = 0;
  std::string_view value;
};

// Reads the pairs of a text one after the other: lines 1 and 2 are the first pair, lines 3 and 4 the next.
class GroupReader {
 public:
  enum class Step {
    Pair,      // `out` holds the next pair
    BadCode,   // the pair's code line is no group code; both lines are used up, `out.value` holds the value
    LoneLine,  // the text ends with a line that has no partner; it is used up
    End,       // no lines left
  };

  explicit GroupReader(std::string_view text) : lines_(text) {}

  Step next(GroupPair& out);

 private:
  LineCutter lines_;
};

// Reads every \U+XXXX escape (also \u+XXXX; four hexadecimal digits of either case) as the character it
// stands for. An escape that is not four hexadecimal digits, or that stands for a control character (C0,
// DEL, C1), NUL or a surrogate, stays as written. Text without a backslash comes back unchanged.
std::string decode_unicode_escapes(std::string_view text);

}  // namespace zv::dxf
