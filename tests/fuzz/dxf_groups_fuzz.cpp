// DXF group pairs from arbitrary bytes, checked against a plain second reading: the lines cut at the break
// characters one byte at a time, trimmed by the shared white-space rule, the codes read digit by digit. The
// \U+XXXX decoder never grows the text and keeps UTF-8 valid.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelvaro/dxf/groups.h"
#include "zelvaro/text/utf8.h"

namespace dxf_groups_fuzz {

// Returns slices of s without their breaks. "a\r\nb" gives "a" and "b"; a break at the very end
// adds no empty line, so "a\n" is one line, while "\n\n" is two empty ones.
std::vector<std::string_view> plain_lines(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::string_view rest = s.substr(i);
    std::size_t len = 0;
    // Tested before the single characters, or "\r\n" would count as two breaks. The other
    // sequences are the UTF-8 forms of U+0085, U+2028 and U+2029.
    if (rest.starts_with("\r\n") || rest.starts_with("\xC2\x85")) {
      len = 2;
    } else if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) {
      len = 3;
    } else if (std::string_view("\r\n\x0b\x0c\x1c\x1d\x1e").find(rest[0]) != std::string_view::npos) {
      len = 1;
    }
    if (len == 0) {
      ++i;
      continue;
    }
    out.push_back(s.substr(start, i - start));
    i += len;
    start = i;
  }
  if (start < s.size()) out.push_back(s.substr(start));
  return out;
}

// Reads an optional sign and decimal digits: " +007 " gives 7, while "-" or "1x" gives nothing.
std::optional<long long> plain_code(std::string_view line) {
  std::string_view t = zv::text::trim_unicode_view(line);
  const bool negative = t.starts_with('-');
  if (t.starts_with('-') || t.starts_with('+')) t.remove_prefix(1);
  if (t.empty() || t.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  while (t.size() > 1 && t[0] == '0') t.remove_prefix(1);
  long long v = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  // Only digits are left at this point, so the error can only mean overflow, and the code is
  // clamped to the limit on its side. The lowest long long also comes this way, since its
  // magnitude does not fit, and still comes out exact.
  if (r.ec != std::errc())
    return negative ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
  return negative ? -v : v;
}

}  // namespace dxf_groups_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace dxf_groups_fuzz;
  using Step = zv::dxf::GroupReader::Step;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::vector<std::string_view> lines = plain_lines(text);
  if (zv::dxf::count_lines(text) != lines.size()) std::abort();

  zv::dxf::GroupReader reader(text);
  zv::dxf::GroupPair pair;
  std::size_t i = 0;
  // Lines go in twos, code then value. A bad code must still use up both lines and fill in the
  // value, or the reader and this loop would drift apart.
  for (; i + 1 < lines.size(); i += 2) {
    const Step step = reader.next(pair);
    const auto code = plain_code(lines[i]);
    if (step != (code ? Step::Pair : Step::BadCode)) std::abort();
    if (code && pair.code != *code) std::abort();
    if (pair.value != zv::text::trim_unicode_view(lines[i + 1])) std::abort();
    // The value must be a view into the input, not text held elsewhere.
    if (!pair.value.empty() &&
        (pair.value.data() < text.data() || pair.value.data() + pair.value.size() > text.data() + text.size()))
      std::abort();
  }
  // With three lines the loop takes one pair and leaves i at 2, so the reader must report a lone
  // line; with an even number it must report the end. Either way, the call after that must give
  // End.
  if (reader.next(pair) != (i < lines.size() ? Step::LoneLine : Step::End)) std::abort();
  if (reader.next(pair) != Step::End) std::abort();

  const std::string decoded = zv::dxf::decode_unicode_escapes(text);
  if (decoded.size() > text.size()) std::abort();
  if (zv::text::is_valid_utf8(text) && !zv::text::is_valid_utf8(decoded)) std::abort();
  return 0;
}
