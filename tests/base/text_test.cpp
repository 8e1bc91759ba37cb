/*
 * Pins the exact results of the text helpers: number formatting and parsing, code pages and UTF-8,
 * line splitting and URLs. Tests are mostly tables of an input and its expected result, run
 * through one loop that prints the failing input. Expected strings are compared byte for byte, so
 * a change in rounding, notation or case mapping shows up at once. The tests share no data; the
 * one piece of process-wide state touched is the C locale, which its test puts back.
 */
#include <gtest/gtest.h>
#include <clocale>
#include <cmath>
#include <limits>

#include "zelvaro/text/lines.h"
#include "zelvaro/text/number_format.h"
#include "zelvaro/text/number_parse.h"
#include "zelvaro/text/url.h"
#include "zelvaro/text/utf8.h"

using namespace zv::text;

// The result carries six significant digits without trailing zeros. Notation follows the exponent
// after rounding: 999999.4 stays 999999, while 999999.5 rounds up to 1000000, whose exponent 6 no
// longer fits six digits, giving 1e+06. At the small end 0.0001 is still fixed and 5e-05 is not.
TEST(NumberFormat, GeneralText) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {18.0, "18"},       {45.25, "45.25"},     {123.4567, "123.457"}, {0.0, "0"},
      {1e6, "1e+06"},     {999999.4, "999999"}, {999999.5, "1e+06"},   {5e-05, "5e-05"},
      {0.0001, "0.0001"}, {-2.5, "-2.5"},       {2070.0, "2070"},
  };
  for (const auto& c : cases) EXPECT_EQ(general(c.v), c.want) << c.v;
}

// Rounding works on the exact binary value. 0.125 and 0.375 are exact ties and go to the even
// digit, 0.12 and 0.38. -0.5 rounds to zero but keeps its sign.
TEST(NumberFormat, FixedRoundsTheBinaryValue) {
  EXPECT_EQ(fixed(0.125, 2), "0.12");
  EXPECT_EQ(fixed(0.375, 2), "0.38");
  EXPECT_EQ(fixed(2.675, 2), "2.67");  // 2.67499999...
  EXPECT_EQ(fixed(24.0, 4), "24.0000");
  EXPECT_EQ(fixed(-0.5, 0), "-0");
}

// The text is the shortest that reads back as the same double, with ".0" added to whole numbers in
// fixed notation. Fixed notation holds from 0.0001 up to but excluding 1e16. The literal
// 9007199254740993.0 has no double of its own and is already ...992 before the call.
TEST(NumberFormat, PythonFloatRepr) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {15.0, "15.0"},
      {0.1, "0.1"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {0.0001, "0.0001"},
      {1e-05, "1e-05"},
      {1.5e-07, "1.5e-07"},
      {-0.0, "-0.0"},
      {123.456, "123.456"},
      {1.2345e20, "1.2345e+20"},
      {0.30000000000000004, "0.30000000000000004"},
      {1e100, "1e+100"},
      {2.5e-300, "2.5e-300"},
      // A few decimals, more than six, and the bounds of the fixed notation.
      {298.5, "298.5"},
      {-6.0, "-6.0"},
      {0.076, "0.076"},
      {-0.0001, "-0.0001"},
      {0.000123, "0.000123"},
      {0.00012345678, "0.00012345678"},
      {999999999.999999, "999999999.999999"},
      {1e9, "1000000000.0"},
      {123456.1234567, "123456.1234567"},
      {502.27433628318585, "502.27433628318585"},
      {9007199254740993.0, "9007199254740992.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {2.5e-05, "2.5e-05"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) EXPECT_EQ(py_float_repr(c.v), c.want);
  // Values without a finite decimal form are refused by exception, not written as words.
  EXPECT_THROW(py_float_repr(std::numeric_limits<double>::quiet_NaN()), std::invalid_argument);
  EXPECT_THROW(py_float_repr(std::numeric_limits<double>::infinity()), std::invalid_argument);
}

// Ties go to the even neighbour, so 0.5 gives 0 and 1.5 gives 2. The modulo takes the sign of the
// divisor: -90 leaves remainder -90, and adding 360 gives 270; 5 by -3 leaves 2, and adding -3
// gives -1.
TEST(NumberFormat, RoundHalfEvenAndModulo) {
  EXPECT_EQ(round_half_even(2.675, 2), 2.67);
  EXPECT_EQ(round_half_even(0.5, 0), 0.0);
  EXPECT_EQ(round_half_even(1.5, 0), 2.0);
  EXPECT_EQ(round_half_even(-2.5, 0), -2.0);
  EXPECT_EQ(round_half_even(1.23456, 3), 1.235);
  EXPECT_EQ(py_mod(-90.0, 360.0), 270.0);
  EXPECT_EQ(py_mod(450.0, 360.0), 90.0);
  EXPECT_EQ(py_mod(5.0, -3.0), -1.0);
}

// The default grammar must match the whole text apart from surrounding white space, which includes
// the no-break space. Digits on one side of the point are enough, but a bare point or an exponent
// without digits is not. The last literal is split because "\xA07" would be read as one hex
// escape.
TEST(NumberParse, Grammar) {
  struct Case {
    const char* text;
    bool ok;
    double v;
  } cases[] = {
      {"1", true, 1},
      {" 2.5 ", true, 2.5},
      {"-3", true, -3},
      {"+4", true, 4},
      {"1.", true, 1},
      {".5", true, 0.5},
      {"1e3", true, 1000},
      {"1E-2", true, 0.01},
      {"", false, 0},
      {".", false, 0},
      {"1e", false, 0},
      {"0x10", false, 0},
      {"1,5", false, 0},
      {"inf", false, 0},
      {"nan", false, 0},
      {"1_000", false, 0},
      {"--1", false, 0},
      {"1 2", false, 0},
      {"\xC2\xA0"
       "7",
       true, 7},
  };
  for (const auto& c : cases) {
    auto v = parse_double(c.text);
    EXPECT_EQ(v.has_value(), c.ok) << c.text;
    // The expectation above does not stop the loop, so this guard keeps an empty optional from
    // being dereferenced.
    if (v && c.ok) {
      EXPECT_DOUBLE_EQ(*v, c.v) << c.text;
    }
  }
  NumberGrammar comma;
  comma.decimal_comma = true;
  EXPECT_EQ(parse_double("1,5", comma), 1.5);
  // Both extensions are opt-in; the table above shows "inf" and "1_000" refused by default. A
  // doubled underscore stays refused even here.
  NumberGrammar words;
  words.allow_inf_nan_words = true;
  words.allow_underscores = true;
  EXPECT_TRUE(std::isinf(*parse_double("-Infinity", words)));
  EXPECT_EQ(parse_double("1_000", words), 1000.0);
  EXPECT_FALSE(parse_double("1__0", words));
  // Overflow separates the two parsers: parse_double returns infinity for 1e400, parse_finite
  // returns nothing. Underflow is no failure and yields 0.0.
  EXPECT_FALSE(parse_finite("1e400"));
  EXPECT_TRUE(std::isinf(*parse_double("1e400")));
  EXPECT_EQ(parse_double("1e-400"), 0.0);
}

// Passing false as the second argument turns negative input down. A number too large for long long
// is clamped to the maximum, so callers cannot tell it from that exact value.
TEST(NumberParse, Integers) {
  EXPECT_EQ(parse_int(" 42 "), 42);
  EXPECT_EQ(parse_int("-7"), -7);
  EXPECT_FALSE(parse_int("4.0"));
  EXPECT_FALSE(parse_int("-7", false));
  EXPECT_FALSE(parse_int(""));
  EXPECT_EQ(parse_int("99999999999999999999999"), std::numeric_limits<long long>::max());
}

// Polish formatting uses a decimal comma, which printf and strtod would follow; these helpers must
// keep the point.
TEST(NumberText, IndependentOfTheProcessLocale) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  // A later setlocale call may overwrite the string it returned, so the name is copied before the
  // switch.
  std::string saved = old ? old : "C";
  // A failed setlocale leaves the locale as it was, so skipping here needs no restore.
  if (!std::setlocale(LC_ALL, "pl_PL.UTF-8")) GTEST_SKIP() << "pl_PL.UTF-8 locale not generated";
  EXPECT_EQ(fixed(24.0, 2), "24.00");
  EXPECT_EQ(general(45.25), "45.25");
  EXPECT_EQ(py_float_repr(0.1), "0.1");
  EXPECT_EQ(parse_double("2.5"), 2.5);
  // Failed expectations above do not return, so the locale is put back for later tests even then.
  std::setlocale(LC_ALL, saved.c_str());
}

// Valid UTF-8 is kept as it is; otherwise bytes are read as Windows-1250. That is why a lone 0xC3
// becomes a letter here and not a replacement mark.
TEST(Utf8, LossyDecodingReadsWindows1250) {
  // "KIESZEŃ" in Windows-1250: Ń = 0xD1.
  EXPECT_EQ(decode_utf8_or_cp1250("KIESZE\xD1_Z4"), "KIESZEŃ_Z4");
  EXPECT_EQ(decode_utf8_or_cp1250("Dąb"), "Dąb");
  EXPECT_EQ(decode_utf8_or_cp1250("a\x81"
                                  "b"),
            "ab");                                // no Windows-1250 character: dropped
  EXPECT_EQ(decode_utf8_or_cp1250("\xC3"), "Ă");  // truncated sequence
  // A cut sequence counts once: E2 82 gives a single U+FFFD, not one for each byte.
  EXPECT_EQ(decode_utf8_replace("a\xFF"
                                "b\xE2\x82"),
            "a\uFFFDb\uFFFD");
  EXPECT_TRUE(is_valid_utf8("zażółć"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // surrogate
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));      // overlong
}

TEST(Utf8, NextCodePointStepsOverWhatItCannotRead) {
  struct Case {
    std::string_view bytes;
    std::vector<std::optional<char32_t>> expected;
  };
  const Case cases[] = {
      {"a\u0105\u20ac\U0001F600", {U'a', U'\u0105', U'\u20ac', U'\U0001F600'}},
      {"\xc4", {std::nullopt}},                                      // cut short at the end
      {"\xc4x", {std::nullopt, U'x'}},                               // a lead byte without its continuation
      {"\xc0\xaf", {std::nullopt, std::nullopt}},                    // overlong form
      {"\xed\xa0\x80", {std::nullopt, std::nullopt, std::nullopt}},  // a surrogate
      {"\xf5\x80", {std::nullopt, std::nullopt}},                    // beyond U+10FFFF
  };
  for (const Case& c : cases) {
    std::vector<std::optional<char32_t>> got;
    // The loop has no increment of its own: next_code_point moves i, by one byte when it cannot
    // read a character. ED A0 80 therefore gives three empty results, and a call that left i in
    // place would never end.
    for (std::size_t i = 0; i < c.bytes.size();) got.push_back(next_code_point(c.bytes, i));
    EXPECT_EQ(got, c.expected) << c.bytes;
  }
}

// Case mapping may change the length, as ß becomes SS. Counting and cutting go by code point:
// "żółw🔒" is 11 bytes but 5 code points, and cutting "żółw" at 2 keeps 4 bytes.
TEST(Utf8, CaseAndCounting) {
  EXPECT_EQ(upper("straße dąb"), "STRASSE DĄB");
  EXPECT_EQ(lower("ŻÓŁW"), "żółw");
  EXPECT_EQ(casefold("Straße"), "strasse");
  EXPECT_EQ(code_point_count("żółw🔒"), 5u);
  EXPECT_EQ(cut_code_points("żółw", 2), "żó");
  EXPECT_EQ(trim_unicode("\xE3\x80\x80 x y\t\xC2\xA0"), "x y");
  EXPECT_EQ(nfkd("ą"), "a\xCC\xA8");
  EXPECT_TRUE(py_isalnum(U'ł'));
  EXPECT_FALSE(py_isalnum(U'-'));
  EXPECT_EQ(cp437_to_utf8("\x82"), "é");
  EXPECT_EQ(cp1250_byte(U'ę'), 0xEA);
  // The code point after the euro sign has no place in Windows-1250, so the result is empty.
  EXPECT_FALSE(cp1250_byte(U'€' + 1));
}

// CR LF counts as one break, and vertical tab, U+0085 and U+2028 also end a line. A final break
// adds no empty line, so "\n\n" gives two lines, not three.
TEST(Lines, SplitlinesLikePython) {
  auto l = splitlines(
      "a\r\nb\rc\nd\x0b"
      "e\xC2\x85"
      "f\xE2\x80\xA8g\n");
  std::vector<std::string> got(l.begin(), l.end());
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g"}));
  EXPECT_TRUE(splitlines("").empty());
  EXPECT_EQ(splitlines("\n\n").size(), 2u);
  EXPECT_EQ(normalize_newlines("a\r\nb\rc"), "a\nb\nc");
}

TEST(Url, SplitAndQuote) {
  // Scheme and host come back in lower case, and the brackets of an IPv6 host are removed.
  auto u = split_url("HTTPS://User:pw@Example.COM:8443/a/b?x=1#frag");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->host, "example.com");
  EXPECT_EQ(u->port, 8443);
  EXPECT_EQ(u->path, "/a/b");
  EXPECT_EQ(u->query, "x=1");
  EXPECT_EQ(u->fragment, "frag");
  EXPECT_TRUE(u->has_userinfo);
  auto v6 = split_url("http://[::1]:80/");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "::1");
  // Refused in turn: a space in the host, a port above 65535, and an address without "//".
  EXPECT_FALSE(split_url("http://a b/"));
  EXPECT_FALSE(split_url("http://host:99999/"));
  EXPECT_FALSE(split_url("mailto:x"));
  // Quoting works on UTF-8 bytes, so ż becomes two escapes. The two functions differ in the space:
  // "+" here, "%20" below.
  EXPECT_EQ(quote_plus("a b/ż~"), "a+b%2F%C5%BC~");
  EXPECT_EQ(quote("a b/"), "a%20b%2F");
}

// Range is judged on digits and exponent together. 0.001e400 is 1e397 and overflows despite its
// small digits; 1000e-400 is 1e-397 and falls to zero.
TEST(NumberParse, OverflowAndUnderflowWithoutExponent) {
  std::string tiny = "0." + std::string(400, '0') + "1";
  EXPECT_EQ(parse_double(tiny), 0.0);
  std::string huge = "1" + std::string(400, '0');
  EXPECT_TRUE(std::isinf(*parse_double(huge)));
  EXPECT_TRUE(std::isinf(*parse_double("0.001e400")));
  EXPECT_EQ(parse_double("1000e-400"), 0.0);
  EXPECT_EQ(parse_double("-1" + std::string(400, '0')), -std::numeric_limits<double>::infinity());
}

// Escapes name the code point, not its bytes: C2 9B becomes \x9b. A backslash in the input is not
// doubled, so the output cannot be turned back reliably.
TEST(Utf8, VisibleControlsEscapesOnlyControlCharacters) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Z-1/ąę \\ \"x\"", "Z-1/ąę \\ \"x\""},
      {"a\nb\r\tc", "a\\nb\\r\\tc"},
      {"\x1b[2J\x07\x7f", "\\x1b[2J\\x07\\x7f"},
      {"\xc2\x9b"
       "31m \xc2\xa0 \xc2\x85",
       "\\x9b31m \xc2\xa0 \\x85"},  // C1 escaped, no-break space kept
      {"\xc2", "\xc2"},             // a cut sequence stays as it is
  };
  for (const auto& c : cases) EXPECT_EQ(zv::text::visible_controls(c.in), c.out) << c.in;
  // The explicit length matters: built from a plain C string, the text would end at the null byte.
  EXPECT_EQ(zv::text::visible_controls(std::string("a\0b", 3)), "a\\x00b");
}
