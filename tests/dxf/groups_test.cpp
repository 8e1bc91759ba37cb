/*
 * Checks the lowest layer of DXF reading: cutting text into lines, trimming them, parsing group
 * codes, pairing code and value lines, and decoding \U+XXXX escapes. Most tests run a table of
 * inputs and expected results through one function and print the input when a row fails.
 * GroupReader has a test that walks through one text step by step, since its result depends on how
 * many lines each step takes.
 */
#include "zelvaro/dxf/groups.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::dxf {
namespace {

// The text is copied to a buffer of its own length, so that a read past its end is caught.
std::vector<std::string> lines_of(std::string_view text) {
  const std::vector<char> exact(text.begin(), text.end());
  std::vector<std::string> out;
  LineCutter lines({exact.data(), exact.size()});
  // The lines are copied into strings, so the result does not depend on the buffer, which is gone
  // after the return.
  for (std::string_view line; lines.next(line);) out.emplace_back(line);
  return out;
}

// A break ends a line and does not open a new one, so "a\n" is one line and "\n\n" two empty ones.
// "\r\n" counts as one break but "\n\r" as two; in "a\r\r\nb" the first "\r" stands alone, which
// gives an empty line in the middle.
TEST(DxfLines, EveryBreakKind) {
  using L = std::vector<std::string>;
  const struct {
    std::string text;
    L lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb", {"a", "b"}},
      {"a\n\rb", {"a", "", "b"}},
      {"a\r\r\nb", {"a", "", "b"}},
      {"\n\n", {"", ""}},
      {"a\x0b"
       "b\x0c"
       "c\x1c"
       "d\x1d"
       "e\x1e"
       "f",
       {"a", "b", "c", "d", "e", "f"}},
      {"a\u0085b\u2028c\u2029d", {"a", "b", "c", "d"}},
      // 0x1F is white space but no break; bytes that only begin a break's sequence stay in the line.
      {"a\x1f"
       "b",
       {"a\x1f"
        "b"}},
      {"a\xC2\xA0"
       "b\xE2\x80\xA7"
       "c\xE2\x80",
       {"a\xC2\xA0"
        "b\xE2\x80\xA7"
        "c\xE2\x80"}},
      {"a\xC2", {"a\xC2"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lines_of(c.text), c.lines) << testing::PrintToString(c.text);
    // count_lines must agree with the cutter on every row, including the empty text with 0 lines.
    EXPECT_EQ(count_lines(c.text), c.lines.size()) << testing::PrintToString(c.text);
  }
}

// The text is UTF-8, so a space of several bytes is removed whole or not at all; inner spaces
// stay, as in "A B".
TEST(DxfLines, TrimTakesUnicodeWhiteSpaceAtBothEndsOnly) {
  const struct {
    std::string text;
    std::string trimmed;
  } cases[] = {
      {" \t10 \x1f", "10"},       {"\u00a0\u3000 A B \u2003\u00a0", "A B"}, {"\u00a0", ""}, {"x\u00a0 ", "x"},
      {"\xA0x\xA0", "\xA0x\xA0"},  // a stray continuation byte is no white space
      {" \xC2 ", "\xC2"},          // nor is a lead byte without its partner
      {"\xE2\xC2\xA0", "\xE2"},    // a valid space after a broken sequence still goes
      {"ŃÓ\u00a0", "ŃÓ"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.text), c.trimmed) << testing::PrintToString(c.text);
}

// Codes beyond the range of long long are held at its ends: one above the maximum gives kMax,
// while -9223372036854775807 still fits and comes back exactly. Overflow does not excuse bad text,
// so a long run of digits followed by x has no code.
TEST(DxfGroups, GroupCodes) {
  constexpr long long kMax = std::numeric_limits<long long>::max();
  constexpr long long kMin = std::numeric_limits<long long>::min();
  const struct {
    std::string line;
    std::optional<long long> code;
  } cases[] = {
      {"0", 0},
      {" 10\u00a0", 10},
      {"+70", 70},
      {"-5", -5},
      {"0010", 10},
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},
      {"-9223372036854775807", -kMax},
      {"-99999999999999999999999", kMin},
      {"100000000000000000000000000000001", kMax},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"10.0", std::nullopt},
      {"1e3", std::nullopt},
      {"1 0", std::nullopt},
      {"99999999999999999999x", std::nullopt},
      {"\u0661", std::nullopt},  // digits are ASCII only
      {"\xEF\xBB\xBF"
       "0",
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_group_code(c.line), c.code) << testing::PrintToString(c.line);
}

TEST(DxfGroups, ReaderStepsThroughPairsBadCodesAndALoneLine) {
  // Nine lines: three good pairs, one pair whose code " x" is no number, and 999 without a value
  // line.
  const std::string text = "0\r\nSECTION \r\n x\r\n dropped\r\n2\r\n\u00a0ENTITIES\r\n8\r\n\r\n999";
  GroupReader reader(text);
  GroupPair pair;
  using Step = GroupReader::Step;
  ASSERT_EQ(reader.next(pair), Step::Pair);
  EXPECT_EQ(pair.code, 0);
  EXPECT_EQ(pair.value, "SECTION");
  // A bad code still uses up its value line and hands it over trimmed. Otherwise "dropped" would
  // be taken for the next code and all later pairs would be shifted by a line.
  ASSERT_EQ(reader.next(pair), Step::BadCode);
  EXPECT_EQ(pair.value, "dropped");
  ASSERT_EQ(reader.next(pair), Step::Pair);
  EXPECT_EQ(pair.code, 2);
  EXPECT_EQ(pair.value, "ENTITIES");
  // The value is a view into the text read.
  EXPECT_GE(pair.value.data(), text.data());
  EXPECT_LE(pair.value.data() + pair.value.size(), text.data() + text.size());
  ASSERT_EQ(reader.next(pair), Step::Pair);
  EXPECT_EQ(pair.code, 8);
  // An empty value line makes a full pair and is not skipped.
  EXPECT_EQ(pair.value, "");
  EXPECT_EQ(reader.next(pair), Step::LoneLine);
  // End repeats however often next is called after the last line.
  EXPECT_EQ(reader.next(pair), Step::End);
  EXPECT_EQ(reader.next(pair), Step::End);

  // The break after the last value adds no line, so an even file ends without a LoneLine step.
  GroupReader even("0\nEOF\n");
  ASSERT_EQ(even.next(pair), Step::Pair);
  EXPECT_EQ(even.next(pair), Step::End);
}

// An escape is a backslash, U or u, a plus and exactly four hex digits, so \U+00410 is A followed
// by 0. Control characters and surrogates stay as written. Of two backslashes the first is plain
// text and the second starts the escape.
TEST(DxfEscapes, UnicodeEscapes) {
  const struct {
    std::string text;
    std::string decoded;
  } cases[] = {
      {"KIESZE\\U+0143_Z4", "KIESZEŃ_Z4"},
      {"\\u+00d3\\U+00F3", "Óó"},
      {"\\U+0041\\U+0042", "AB"},
      {"\\U+005CU+0041", "\\U+0041"},  // read once: an escaped backslash does not start another escape
      {"A\\U+00", "A\\U+00"},
      {"A\\U+00G1", "A\\U+00G1"},
      {"\\U0041", "\\U0041"},
      {"\\X+0041", "\\X+0041"},
      {"\\U+0000\\U+000A\\U+001F\\U+007F\\U+009F", "\\U+0000\\U+000A\\U+001F\\U+007F\\U+009F"},
      {"\\U+0020\\U+00A0", " \u00a0"},
      {"\\U+D800\\U+DFFF", "\\U+D800\\U+DFFF"},
      {"\\U+E000\\U+FFFF", "\uE000\uFFFF"},
      {"\\U+00410", "A0"},
      {"\\\\U+0041", "\\A"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_unicode_escapes(c.text), c.decoded) << c.text;
}

}  // namespace
}  // namespace zv::dxf
