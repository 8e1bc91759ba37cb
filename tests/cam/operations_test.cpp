// Milling strategies and operations.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cam_fixtures.h"
#include "zelvaro/cam/model.h"

namespace zv::cam {
namespace {

using fixtures::error_of;
using Value = zv::json::Value;

// The base comes in by value, so the shared const bases in the tests stay unchanged. Keys in extra
// replace those of the base or are added, and a null in extra is stored as null, which lets a row
// test an explicit null as opposed to an absent key.
Value plus(Value base, const Value& extra) {
  for (auto& [k, v] : extra.items()) base[k] = v;
  return base;
}

// Hole kinds and unknown names both give an empty object, so an unknown kind is not refused here;
// that happens in normalize_operation.
TEST(CamStrategy, DefaultsPerKind) {
  EXPECT_TRUE(strategy_defaults("drill").empty());
  EXPECT_TRUE(strategy_defaults("edge_drill").empty());
  EXPECT_TRUE(strategy_defaults("anything").empty());
  Value slot = strategy_defaults("slot");
  Value contour = strategy_defaults("contour");
  EXPECT_EQ(slot["cut_side"], "on_path");
  EXPECT_EQ(contour["cut_side"], "outside");
  EXPECT_EQ(strategy_defaults("pocket")["cut_side"], "inside");
  // Once cut_side is made equal, the whole-object comparison proves that slot and contour differ
  // in that one field only.
  slot["cut_side"] = "outside";
  EXPECT_EQ(slot, contour);
  EXPECT_EQ(contour.size(), 20u);
  // JSON equality treats 2 and 2.0 as the same number, so the stored kind needs a check of its
  // own.
  EXPECT_TRUE(contour["tab_count"].is_number_integer());
}

// The input carries x, points and extra, and the expected object has none of them: a contour keeps
// the common fields plus its strategy and drops the rest without an error, points included.
TEST(CamOperation, ContourGetsLayerDefaultsAndStrategy) {
  const Value op = normalize_operation(Value{{"id", "c1"},
                                             {"kind", "contour"},
                                             {"depth", 18},
                                             {"x", 1},
                                             {"points", Value::array({{0, 0}, {1, 1}})},
                                             {"extra", 1}});
  Value expected = Value{{"id", "c1"},    {"kind", "contour"}, {"layer", "CONTOUR"}, {"depth", 18.0},
                         {"tool_id", ""}, {"enabled", true},   {"sequence", 0}};
  const Value defaults = strategy_defaults("contour");
  // Copying the defaults in their own order puts them after sequence, where the text comparison
  // below expects them.
  for (auto& [k, v] : defaults.items()) expected[k] = v;
  EXPECT_EQ(op, expected);
  EXPECT_EQ(op.dump(), expected.dump());  // key order and number kinds included
}

// Strategy keys on a hole are dropped without being judged: cut_side is "x" here, which a contour
// would refuse, yet the drill passes and its output has no such key.
TEST(CamOperation, DrillsKeepGeometryAndDropStrategy) {
  const Value drill = normalize_operation(Value{{"id", "d"},
                                                {"kind", "drill"},
                                                {"depth", 10},
                                                {"x", 5},
                                                {"y", -3},
                                                {"diameter", 8},
                                                {"tabs_enabled", true},
                                                {"cut_side", "x"},
                                                {"machining_mode", "mill"}});
  // Integers given for depth, x, y and diameter come out as floating point, while sequence stays
  // an integer, so the text pins both kinds.
  EXPECT_EQ(drill.dump(),
            R"({"id":"d","kind":"drill","layer":"DRILL","depth":10.0,"tool_id":"","enabled":true,"sequence":0,)"
            R"("x":5.0,"y":-3.0,"diameter":8.0,"machining_mode":"mill"})");
  // The requested mill mode is overwritten with drill instead of being refused, and a missing side
  // becomes left. An explicit null side is refused in the test of messages below.
  const Value edge = normalize_operation(Value{{"id", "e"},
                                               {"kind", "edge_drill"},
                                               {"depth", 10},
                                               {"x", 5},
                                               {"y", 9},
                                               {"diameter", 8},
                                               {"machining_mode", "mill"}});
  EXPECT_EQ(edge["layer"], "EDGE_DRILL");
  EXPECT_EQ(edge["machining_mode"], "drill");
  EXPECT_EQ(edge["side"], "left");
  const Value plain = normalize_operation(fixtures::drill("d2", 1, 1));
  EXPECT_EQ(plain["machining_mode"], "drill");
}

// Conversion differs by field. A sequence of 2.7 is cut to 2, while a tab_count has to be whole:
// 4.0 becomes the integer 4, and 4.5 is refused in the next test.
TEST(CamOperation, ValuesAreConvertedAsTheFieldsSay) {
  const Value base{{"id", "s"}, {"kind", "slot"}, {"depth", 5}, {"points", Value::array({{0, 0}, {10, 0}})}};
  EXPECT_EQ(normalize_operation(plus(base, {{"sequence", 2.7}}))["sequence"], 2);
  EXPECT_TRUE(normalize_operation(plus(base, {{"sequence", 2.7}}))["sequence"].is_number_integer());
  EXPECT_EQ(normalize_operation(plus(base, {{"layer", "  rowek "}}))["layer"], "rowek");
  EXPECT_EQ(normalize_operation(plus(base, {{"tool_id", 7}}))["tool_id"], "7");
  // Null means no tool and becomes an empty string, the same value a missing tool_id gets.
  EXPECT_EQ(normalize_operation(plus(base, {{"tool_id", nullptr}}))["tool_id"], "");
  // A contour passes without points, whereas the slot and pocket bases here carry them because
  // those kinds are refused below 2 and 3 points.
  const Value contour{{"id", "c"}, {"kind", "contour"}, {"depth", 5}};
  const Value tabs = normalize_operation(plus(contour, {{"tab_count", 4.0}, {"tabs_enabled", true}}));
  EXPECT_TRUE(tabs["tab_count"].is_number_integer());
  EXPECT_EQ(tabs["tab_count"], 4);
  const Value pocket{
      {"id", "p"}, {"kind", "pocket"}, {"depth", 5}, {"points", Value::array({{0, 0}, {10, 0}, {10, 10}})}};
  EXPECT_EQ(normalize_operation(plus(pocket, {{"cut_side", "on_path"}}))["cut_side"], "on_path");
  EXPECT_TRUE(normalize_operation(plus(pocket, {{"use_second_tool", true}}))["use_second_tool"]);
  for (const char* side : {"inside", "on_path", "outside"}) {
    EXPECT_EQ(normalize_operation(plus(contour, {{"cut_side", side}}))["cut_side"], side);
  }
}

// Rows built with plus change a base that is otherwise accepted, so the message shows which rule
// fired. Where a value breaks two rules, the message also pins their order: a tab_count of 20.5 is
// neither whole nor in range, and the range is reported.
TEST(CamOperation, RefusalsCarryTheirMessages) {
  const Value contour{{"id", "c"}, {"kind", "contour"}, {"depth", 5}};
  const Value pocket{
      {"id", "p"}, {"kind", "pocket"}, {"depth", 5}, {"points", Value::array({{0, 0}, {10, 0}, {10, 10}})}};
  const Value slot{{"id", "s"}, {"kind", "slot"}, {"depth", 5}, {"points", Value::array({{0, 0}, {10, 0}})}};
  const Value drill{{"id", "d"}, {"kind", "drill"}, {"depth", 5}, {"x", 1}, {"y", 1}, {"diameter", 5}};
  const Value edge = plus(drill, {{"kind", "edge_drill"}});
  const std::pair<Value, std::string> cases[] = {
      {Value::array(), "Nieprawidłowy rodzaj obróbki."},
      {plus(contour, {{"kind", "saw"}}), "Nieprawidłowy rodzaj obróbki."},
      {plus(contour, {{"kind", nullptr}}), "Nieprawidłowy rodzaj obróbki."},
      {plus(contour, {{"id", "a b"}}), "Nieprawidłowy identyfikator obiektu."},
      {plus(contour, {{"tool_id", "T.1"}}), "Nieprawidłowy identyfikator obiektu."},
      {plus(pocket, {{"secondary_tool_id", "x y"}}), "Nieprawidłowy identyfikator obiektu."},
      {plus(pocket, {{"corner_tool_id", Value::array({1})}}), "Nieprawidłowy identyfikator obiektu."},
      {Value{{"id", "c"}, {"kind", "contour"}}, "Głębokość: wpisz liczbę."},
      {plus(contour, {{"depth", 0.005}}), "Głębokość: dozwolony zakres 0.01\u2013100."},
      {plus(contour, {{"enabled", nullptr}}), "Aktywność obróbki: oczekiwano tak/nie."},
      {plus(contour, {{"sequence", true}}), "Kolejność obróbki: oczekiwano liczby, nie wartości logicznej."},
      {plus(contour, {{"cut_side", "left"}}), "Prowadzenie frezu: po zewnętrznej, wewnętrznej lub po obrysie."},
      {plus(contour, {{"ramp_angle", 50}}), "Kąt rampy: dozwolony zakres 1\u201345."},
      {plus(contour, {{"use_second_tool", true}}), "Drugi frez i wyostrzanie narożników dotyczą kieszeni."},
      {plus(slot, {{"corner_sharpen", true}}), "Drugi frez i wyostrzanie narożników dotyczą kieszeni."},
      {plus(contour, {{"tab_count", 4.5}}), "Liczba mostków musi być liczbą całkowitą."},
      {plus(contour, {{"tab_count", 20.5}}), "Liczba mostków: dozwolony zakres 2\u201320."},
      {plus(contour, {{"tab_count", 1}}), "Liczba mostków: dozwolony zakres 2\u201320."},
      {plus(pocket, {{"tabs_enabled", true}}), "Cienka warstwa i mostki dotyczą wyłącznie konturu zewnętrznego."},
      {plus(slot, {{"onion_skin_enabled", true}}), "Cienka warstwa i mostki dotyczą wyłącznie konturu zewnętrznego."},
      {plus(contour, {{"onion_skin_enabled", true}, {"tabs_enabled", true}}),
       "Wybierz cienką warstwę albo mostki \u2014 nie używaj obu metod jednocześnie."},
      {plus(pocket, {{"cut_side", "outside"}}), "Wybór strony frezowania dotyczy zamkniętego konturu."},
      {plus(slot, {{"cut_side", "inside"}}), "Wybór strony frezowania dotyczy zamkniętego konturu."},
      {plus(drill, {{"machining_mode", "laser"}}), "Otwór można wykonać wiertłem albo frezem."},
      {plus(drill, {{"diameter", 0}}), "Średnica otworu: dozwolony zakres 0.1\u2013200."},
      {plus(drill, {{"x", "abc"}}), "Otwór X: wpisz liczbę."},
      {plus(edge, {{"side", "front"}}), "Nieprawidłowa krawędź wiercenia."},
      {plus(edge, {{"side", nullptr}}), "Nieprawidłowa krawędź wiercenia."},
      {plus(pocket, {{"points", Value::array({{0, 0}, {1, 1}})}}), "Geometria obróbki: wymagane 3\u20132000 punktów."},
      {plus(slot, {{"points", Value::array({{0, 0}})}}), "Geometria obróbki: wymagane 2\u20132000 punktów."},
  };
  for (const auto& [in, message] : cases) {
    // A structured binding cannot be captured directly by a lambda before C++20, so in is rebound
    // as a reference in the capture list. The dumped input identifies the failing row, since
    // several rows share a message.
    EXPECT_EQ(error_of([&, &in = in] { normalize_operation(in); }), message) << in.dump();
  }
}

// The base is a pocket because it may use a second tool and corner sharpening, so those flags fail
// on their type and not on the kind. Rows for tab_width, tab_height and onion_skin_thickness leave
// the matching feature unset, which shows that ranges are checked even when the feature is off.
TEST(CamOperation, EveryFieldReportsItsOwnLabel) {
  const Value pocket{
      {"id", "p"}, {"kind", "pocket"}, {"depth", 5}, {"points", Value::array({{0, 0}, {10, 0}, {10, 10}})}};
  // Flags take JSON booleans, so 1, 0, null and the Polish words for yes and no are refused with
  // this ending.
  const std::string yes_no = ": oczekiwano tak/nie.";
  const std::pair<Value, std::string> cases[] = {
      {Value{{"entry_ramp", 1}}, "Wejście po rampie" + yes_no},
      {Value{{"exit_ramp", "tak"}}, "Wyjście po rampie" + yes_no},
      {Value{{"corner_slowdown", nullptr}}, "Spowolnienie narożników" + yes_no},
      {Value{{"corner_slowdown_percent", 91}}, "Spowolnienie narożników: dozwolony zakres 1–90."},
      {Value{{"stepover_percent", 9}}, "Nakładanie ścieżki: dozwolony zakres 10–90."},
      {Value{{"stock_allowance", 21}}, "Naddatek: dozwolony zakres 0–20."},
      {Value{{"finish_pass", 0}}, "Przejście wykańczające" + yes_no},
      {Value{{"finish_feed_percent", 101}}, "Posuw wykańczający: dozwolony zakres 10–100."},
      {Value{{"use_second_tool", "nie"}}, "Drugi frez" + yes_no},
      {Value{{"corner_sharpen", 1}}, "Wyostrzanie narożników" + yes_no},
      {Value{{"onion_skin_enabled", 1}}, "Pozostawienie cienkiej warstwy" + yes_no},
      {Value{{"onion_skin_thickness", 0.05}}, "Grubość pozostawionej warstwy: dozwolony zakres 0.1–10."},
      {Value{{"tabs_enabled", 1}}, "Mostki utrzymujące" + yes_no},
      {Value{{"tab_width", 1}}, "Szerokość mostka: dozwolony zakres 2–100."},
      {Value{{"tab_height", 11}}, "Wysokość mostka: dozwolony zakres 0.1–10."},
      {Value{{"layer", ""}}, "Warstwa: wymagany tekst (maks. 180 znaków)."},
  };
  for (const auto& [extra, message] : cases) {
    EXPECT_EQ(error_of([&, &extra = extra] { normalize_operation(plus(pocket, extra)); }), message) << extra.dump();
  }
  // Coordinates belong to holes, so this check needs a drill base. x is valid and y lies one past
  // the limit of 100000, so the label must be the one for Y.
  const Value drill{{"id", "d"}, {"kind", "drill"}, {"depth", 5}, {"x", 1}, {"y", 100001}, {"diameter", 5}};
  EXPECT_EQ(error_of([&] { normalize_operation(drill); }), "Otwór Y: dozwolony zakres -100000–100000.");
}

TEST(CamOperation, DoesNotChangeItsArgument) {
  const Value raw{{"id", "s"}, {"kind", "slot"}, {"depth", 5}, {"points", Value::array({{0, 0}, {10, 0}, {0, 0}})}};
  const Value copy = raw;
  Value out = normalize_operation(raw);
  // Writing into the nested points of the result would show up in raw if the two shared storage.
  out["points"][0][0] = 99;
  EXPECT_EQ(raw, copy);
}

}  // namespace
}  // namespace zv::cam
