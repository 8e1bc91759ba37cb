// Field validators: identifiers, numbers, texts, flags, point lists.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>

#include "cam_fixtures.h"
#include "zelvaro/cam/model.h"

namespace zv::cam {
namespace {

using fixtures::error_of;
using Value = zv::json::Value;

// Without explicit bounds the accepted range is 0 to 100000 with both ends included, which the
// last two rows pin.
TEST(CamNumber, ReadsNumbersAndNumericTextAsDoubles) {
  struct Case {
    Value in;
    double expected;
  };
  // Text is trimmed of Unicode spaces too, here a no-break and an ideographic one. A dot may lead
  // or trail, and a single underscore may separate digits.
  const Case cases[] = {
      {7, 7.0},
      {Value("  12.5  "), 12.5},
      {Value("5."), 5.0},
      {Value(".5"), 0.5},
      {Value("1_000"), 1000.0},
      {Value("+3e2"), 300.0},
      {Value("\u00a08\u3000"), 8.0},
      {0, 0.0},
      {100000, 100000.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(number(c.in, "Pole"), c.expected) << c.in.dump();
  }
}

TEST(CamNumber, RefusesWithTheLabelledMessage) {
  // Logical values get their own message because they must be caught before any conversion could
  // turn true into 1. The text "true" is merely unreadable.
  const std::string logical = "Pole: oczekiwano liczby, nie wartości logicznej.";
  const std::string unreadable = "Pole: wpisz liczbę.";
  const std::string range = "Pole: dozwolony zakres 0\u2013100000.";
  // The last rows separate unreadable from out of range. "nan", "-inf" and "1e999", which
  // overflows to infinity, do parse and are refused by the range. NaN compares false with both
  // bounds, so a check written as v < min || v > max would let it through.
  const std::pair<Value, std::string> cases[] = {
      {true, logical},
      {false, logical},
      {Value("true"), unreadable},
      {Value("12,5"), unreadable},
      {Value(""), unreadable},
      {Value("   "), unreadable},
      {nullptr, unreadable},
      {Value::array({1}), unreadable},
      {Value::object(), unreadable},
      {Value("0x10"), unreadable},
      {Value("1 000"), unreadable},
      {Value("1__0"), unreadable},
      {Value("nan"), range},
      {Value("-inf"), range},
      {Value("INFINITY"), range},
      {Value("1e999"), range},
      {100000.0001, range},
      {-0.5, range},
  };
  for (const auto& [in, message] : cases) {
    // The init-capture is needed because C++17 does not let a lambda capture a structured binding
    // directly.
    EXPECT_EQ(error_of([&, &in = in] { number(in, "Pole"); }), message) << in.dump();
  }
}

TEST(CamNumber, PrintsBoundsInTheGeneralFormat) {
  // Bounds are printed with six significant digits, so 100000000 becomes 1e+08 while 100000 below
  // stays written out.
  EXPECT_EQ(error_of([] { number(2e8, "Kolejność obróbki", 0, 100000000); }),
            "Kolejność obróbki: dozwolony zakres 0\u20131e+08.");
  EXPECT_EQ(error_of([] { number(-200000, "Geometria obróbki", -100000, 100000); }),
            "Geometria obróbki: dozwolony zakres -100000\u2013100000.");
  EXPECT_EQ(error_of([] { number(0.001, "Głębokość", 0.01, 100); }), "Głębokość: dozwolony zakres 0.01\u2013100.");
  EXPECT_EQ(number(0.01, "Głębokość", 0.01, 100), 0.01);  // bounds are inclusive
  EXPECT_EQ(number(100, "Głębokość", 0.01, 100), 100.0);
}

TEST(CamTextValue, TrimsAndChecksLengthAndControlCharacters) {
  EXPECT_EQ(text_value(Value("  Półka  "), "Nazwa"), "Półka");
  const std::string text_message = "Nazwa: wymagany tekst (maks. 180 znaków).";
  const std::string control = "Nazwa: niedozwolone znaki sterujące.";
  const std::string a180(180, 'a');
  EXPECT_EQ(text_value(Value(a180), "Nazwa"), a180);
  // With the space there are 181 characters, so it is refused although 180 would remain after
  // trimming.
  EXPECT_EQ(error_of([&] { text_value(Value(a180 + " "), "Nazwa"); }), text_message);  // counted before trimming
  // Length counts code points: 180 Polish letters (360 bytes) and 180 characters outside the BMP pass.
  std::string polish;
  std::string astral;
  for (int i = 0; i < 180; ++i) {
    polish += "ł";
    // This character takes four bytes in UTF-8 and two units in UTF-16, so a limit counted in
    // either would refuse the 180 copies.
    astral += "\U0001F512";
  }
  EXPECT_EQ(text_value(Value(polish), "Nazwa"), polish);
  EXPECT_EQ(text_value(Value(astral), "Nazwa"), astral);
  // The order of checks shows here. Text that is blank after trimming gets the text message even
  // when it consists of a tab and a newline. Otherwise control characters are sought in the
  // untrimmed text, so "Bok\n" is refused though trimming would have removed the newline.
  const std::pair<Value, std::string> cases[] = {
      {12, text_message},
      {nullptr, text_message},
      {Value(""), text_message},
      {Value("\t\n"), text_message},
      {Value("\u2003 "), text_message},
      {Value("Bok\n"), control},
      {Value("B\x01ok"), control},
      {Value("Bok\t"), control},
  };
  for (const auto& [in, message] : cases) {
    EXPECT_EQ(error_of([&, &in = in] { text_value(in, "Nazwa"); }), message) << in.dump();
  }
  // DEL passes, so this check is narrower than std::iscntrl, which counts 0x7f as a control
  // character.
  EXPECT_EQ(text_value(Value("a\x7f"), "Nazwa"), "a\x7f");
  EXPECT_EQ(error_of([] { text_value(Value("abcd"), "Warstwa", 3); }), "Warstwa: wymagany tekst (maks. 3 znaków).");
}

TEST(CamBoolean, AcceptsOnlyTrueAndFalse) {
  EXPECT_TRUE(boolean(true, "Flaga"));
  EXPECT_FALSE(boolean(false, "Flaga"));
  // There is no truthiness: numbers and even the text "true" are refused, unlike in number, which
  // reads numeric text.
  for (const Value& in : {Value(1), Value(0), Value("tak"), Value(nullptr), Value("true")}) {
    EXPECT_EQ(error_of([&] { boolean(in, "Flaga"); }), "Flaga: oczekiwano tak/nie.") << in.dump();
  }
}

TEST(CamIdentifier, AcceptsOnlyShortAsciiNames) {
  EXPECT_EQ(identifier(Value("Ab_9-x")), "Ab_9-x");
  // Values that are not text are judged by their printed form, so 12 becomes "12" and true becomes
  // "True".
  EXPECT_EQ(identifier(12), "12");
  EXPECT_EQ(identifier(true), "True");
  EXPECT_EQ(identifier(Value(std::string(64, 'a'))), std::string(64, 'a'));
  // 0 and false would print as "0" and "False", which fit the allowed characters, so empty-like
  // values must be refused before the pattern is applied. 0.5 fails on its dot, and "a\n" shows
  // that nothing is trimmed.
  for (const Value& in : {Value(" a"), Value("a.b"), Value(std::string(65, 'a')), Value(""), Value(nullptr), Value(0),
                          Value(false), Value("a\n"), Value(0.5), Value("ą"), Value::array({"a"})}) {
    EXPECT_EQ(error_of([&] { identifier(in); }), "Nieprawidłowy identyfikator obiektu.") << in.dump();
  }
}

TEST(CamPoints, ReadsPairsAndDropsRepeatedClosingPoints) {
  const Value square = Value::array({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}});
  const Value four = points(square, "Obrys elementu", 3);
  ASSERT_EQ(four.size(), 4u);
  // The type is checked separately because nlohmann compares 10 and 10.0 as equal, so the
  // comparison below would pass for integers too.
  EXPECT_TRUE(four[1][0].is_number_float());
  EXPECT_EQ(four[2], Value::array({10.0, 10.0}));
  // Every trailing copy of the first point goes, so normalising twice changes nothing.
  const Value doubled = Value::array({{0, 0}, {10, 0}, {10, 10}, {0, 0}, {0, 0}, {0, 0}});
  // Six points go in and the three trailing copies of 0,0 are dropped, leaving three.
  EXPECT_EQ(points(doubled, "G", 3).size(), 3u);
  EXPECT_EQ(points(points(doubled, "G", 3), "G", 3), points(doubled, "G", 3));
  // Repeats elsewhere stay.
  EXPECT_EQ(points(Value::array({{0, 0}, {5, 5}, {5, 5}, {1, 0}}), "G", 2).size(), 4u);
}

TEST(CamPoints, RefusesWithTheLabelledMessage) {
  const std::string count3 = "G: wymagane 3\u20132000 punktów.";
  const std::string pair = "G: punkt ma zawierać X i Y.";
  const std::string few = "G: zbyt mało różnych punktów.";
  Value too_many = Value::array();
  // The alternating y keeps the last point, 1999,1, different from the first, so no closing copy
  // is dropped and exactly 2000 remain.
  for (int i = 0; i < 2000; ++i) too_many.push_back(Value::array({i, i % 2}));
  EXPECT_EQ(points(too_many, "G", 3).size(), 2000u);
  too_many.push_back(Value::array({0, 0}));  // a closing copy still counts
  // The count is checked on the list as given, before closing copies go: 2001 points are refused
  // although dropping one would leave 2000. The last row is the opposite case: three points pass
  // the count, then lose the closing copy and are too few.
  const std::pair<Value, std::string> cases[] = {
      {too_many, count3},
      {Value::array({{0, 0}, {1, 1}}), count3},
      {Value::object(), count3},
      {nullptr, count3},
      {Value::array({{0, 0}, {1, 1}, {1, 2, 3}}), pair},
      {Value::array({{0, 0}, {1, 1}, Value::object()}), pair},
      {Value::array({{0, 0}, {1, 1}, {0, 100001}}), "G: dozwolony zakres -100000\u2013100000."},
      {Value::array({{0, 0}, {1, 1}, {true, 1}}), "G: oczekiwano liczby, nie wartości logicznej."},
      {Value::array({{0, 0}, {10, 0}, {0, 0}}), few},
  };
  for (const auto& [in, message] : cases) {
    EXPECT_EQ(error_of([&, &in = in] { points(in, "G", 3); }), message) << in.dump().substr(0, 80);
  }
  // With a minimum of 2 the second point counts as a closing copy of the first, which leaves one.
  EXPECT_EQ(error_of([] { points(Value::array({{1, 1}, {1, 1}}), "G", 2); }), few);
}

TEST(CamRectangle, ReturnsTheFourCornersUnchanged) {
  EXPECT_EQ(rectangle(600, 400), Value::array({{0, 0}, {600, 0}, {600, 400}, {0, 400}}));
  // Integers stay integers here, whereas points turns them into doubles; equality alone would not
  // show the difference.
  EXPECT_TRUE(rectangle(600, 400)[0][0].is_number_integer());
}

}  // namespace
}  // namespace zv::cam

namespace zv::cam {
namespace {

TEST(CamPrintedForm, ListsAndMapsPrintAsCompactJsonCutToTheFieldLength) {
  const Value mixed = Value::array(
      {1.0, 7, true, nullptr, "ą\"", Value{{"k", Value::array({1e-05, Value::object()})}}, Value::array()});
  EXPECT_EQ(printed_form(mixed, 180), R"([1.0,7,true,null,"ą\"",{"k":[1e-05,{}]},[]])");
  EXPECT_EQ(printed_form(mixed, 180), zv::json::write(mixed, zv::json::Layout::Compact));
  // The largest possible limit must mean no cut, so arithmetic on the limit must not wrap around.
  EXPECT_EQ(printed_form(mixed, std::numeric_limits<std::size_t>::max()), printed_form(mixed, 180));
  EXPECT_EQ(printed_form(mixed, 5), "[1.0,");
  EXPECT_EQ(printed_form(Value::array({"łłłł"}), 3), "[\"ł");  // cut by code points
  // A lone scalar prints as None or False, while inside a list the same values print as null and
  // false, as in the first check.
  EXPECT_EQ(printed_form(nullptr, 180), "None");
  EXPECT_EQ(printed_form(false, 180), "False");
  EXPECT_EQ(printed_form(0.5, 180), "0.5");

  // A value nested far deeper than any parsed document prints without exhausting the stack.
  Value deep = Value::array();
  // inner always points at the newest, still empty array. It stays valid because an array is not
  // touched again once its single child has been added.
  Value* inner = &deep;
  for (int i = 0; i < 200000; ++i) {
    inner->push_back(Value::array());
    inner = &(*inner)[0];
  }
  // The first 180 characters are all opening brackets, so the result is settled long before the
  // innermost level.
  EXPECT_EQ(printed_form(deep, 180), std::string(180, '['));
  Value raw = fixtures::project(Value::array({fixtures::plate("pl")}));
  // Moved, because nlohmann copies nested arrays by recursion and 200000 levels could exhaust the
  // stack. deep must not be read after this.
  raw["plates"][0]["source"] = std::move(deep);
  EXPECT_EQ(normalize_project(raw)["plates"][0]["source"], std::string(180, '['));
}

}  // namespace
}  // namespace zv::cam
