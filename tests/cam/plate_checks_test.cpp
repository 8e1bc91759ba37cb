// The check pass: plate against table, elements against plate, minimum and each other, manual order,
// operations against tools, depth, element and neighbours, and the tool-set warnings.
#include <gtest/gtest.h>

#include "toolpath_fixtures.h"
#include "zelvaro/cam/plate_checks.h"

namespace zv::cam::toolpaths {
namespace {

using fixtures::machine;
using fixtures::normalized_plate;
using fixtures::op;
using fixtures::placed_element;

// Without a cut_side in extra the contour runs on the outside, the default for its kind, which the
// footprint tests rely on.
Value contour(const std::string& id, Value extra = Value::object()) { return op(id, "contour", "T1", 18, extra); }

// The table size is inclusive: a 3100 × 2100 plate fits and 3100.01 does not. An oversized plate
// does not end the pass, so the missing elements are still reported after it.
TEST(PlateChecks, PlateAgainstTableAndEmptyPlate) {
  const Value m = machine();  // table 3100 x 2100
  EXPECT_EQ(check_plate(normalized_plate(Value::array(), {}, 3100, 2100), m).errors,
            (std::vector<std::string>{"Płyta nie zawiera elementów."}));
  const auto both = check_plate(normalized_plate(Value::array(), {}, 3100.01, 2100), m);
  EXPECT_EQ(both.errors, (std::vector<std::string>{"Płyta jest większa niż stół wybranej maszyny.",
                                                   "Płyta nie zawiera elementów."}));
  EXPECT_TRUE(both.jobs.empty());
  // Here the width fits and only the height is over, so both dimensions are compared.
  EXPECT_EQ(check_plate(normalized_plate(Value::array(), {}, 3100, 2100.01), m).errors.size(), 2u);
}

// Findings are compared as whole lists, so their order and the absence of extra ones are part of
// the test. Elements A, X and K are there to add no error, and the touching pair A and B shows
// that a shared edge is not an overlap.
TEST(PlateChecks, ElementsAgainstPlateMinimumAndEachOther) {
  const Value m = machine();  // minimum 100 x 80
  Value small = placed_element("S", 10, 10, 99.999, 80);
  Value noted = placed_element("N", 200, 10, 99.999, 80);
  // A technology note turns the undersize error into a warning that carries the note's text; S has
  // the same size without a note and fails.
  noted["technology_note"] = "łączyć z sąsiadem";
  Value exact = placed_element("X", 400, 10, 80, 100);  // turned: the test does not depend on the turn
  Value out = placed_element("O", 2750, 10, 100, 100);
  Value a = placed_element("A", 10, 500, 200, 200);
  Value b = placed_element("B", 210, 500, 200, 200);       // touches A along an edge
  Value c = placed_element("C", 409.99, 690, 200, 200.0);  // 0.01 x 10 = 0.1 mm2 into B
  Value blank = placed_element("K", 10, 1000, 300, 300);
  blank["combined_children"] = Value::array({Value{{"name", "a"}, {"width", 100}, {"height", 300}}});
  // The kerf of 4 reappears in the expected warning about the manual cut. K is well over the
  // minimum, so that warning comes from its split data and not from its size.
  blank["manual_cut_kerf"] = 4;
  const auto r = check_plate(normalized_plate(Value::array({small, noted, exact, out, a, b, c, blank})), m);
  EXPECT_EQ(r.errors, (std::vector<std::string>{
                          "El S: element jest mniejszy niż minimum maszyny 100 × 80 mm. Powiększ formatkę albo "
                          "połącz zgodne elementy.",
                          "El O: element wychodzi poza płytę.",
                          "El B / El C: elementy nakładają się.",
                      }));
  EXPECT_EQ(r.warnings,
            (std::vector<std::string>{"El N: łączyć z sąsiadem", "El K: po CNC wykonać ręczny podział; rzaz 4 mm."}));
}

// Edge drills and disabled operations do not count against the contour: the ones at 99 and 98
// would otherwise break the order in every case. A contour at 3 with a drill at 3 passes, so equal
// numbers are allowed, and a drill at 4 fails.
TEST(PlateChecks, ManualOrder) {
  auto element = [](long long contour_seq, long long drill_seq) {
    Value drill = op("d", "drill", "T3", 10, {{"x", 50}, {"y", 50}, {"diameter", 5}, {"sequence", drill_seq}});
    Value edge = op("e", "edge_drill", "T3", 10, {{"x", 50}, {"y", 9}, {"diameter", 5}, {"sequence", 99}});
    Value off =
        op("o", "drill", "T3", 10, {{"x", 60}, {"y", 50}, {"diameter", 5}, {"sequence", 98}, {"enabled", false}});
    return placed_element("E", 100, 100, 300, 300,
                          Value::array({contour("c", {{"sequence", contour_seq}}), drill, edge, off}));
  };
  const std::string order_error =
      "El E: kontur zewnętrzny musi być wykonany po otworach, kieszeniach i rowkach. Zmień ręczną kolejność.";
  auto errors = [&](long long c, long long d, const char* mode) {
    // The errors are copied out before the temporary plate is destroyed. The jobs of the result
    // point into that plate and must not leave the lambda.
    return check_plate(normalized_plate(Value::array({element(c, d)}), {{"operation_order_mode", mode}}), machine())
        .errors;
  };
  EXPECT_TRUE(errors(3, 3, "manual").empty());
  EXPECT_EQ(errors(3, 4, "manual"), (std::vector<std::string>{order_error}));
  EXPECT_TRUE(errors(3, 4, "automatic").empty());
}

// Each operation ends differently: edge gives a warning and no job, none an error for the unknown
// tool T9, off is skipped though it names T9 too, deep collects two errors because the checks go
// on after the first, and ok passes at 18.501 where 18.6 fails.
TEST(PlateChecks, OperationFindingsCarryThePrefix) {
  Value el =
      placed_element("E", 100, 100, 300, 300,
                     Value::array({
                         op("edge", "edge_drill", "T3", 10, {{"x", 50}, {"y", 9}, {"diameter", 5}}),
                         op("none", "drill", "T9", 10, {{"x", 50}, {"y", 50}, {"diameter", 5}}),
                         op("off", "drill", "T9", 10, {{"x", 50}, {"y", 50}, {"diameter", 5}, {"enabled", false}}),
                         op("deep", "drill", "T3", 18.6, {{"x", -10}, {"y", 50}, {"diameter", 5}}),
                         op("ok", "drill", "T3", 18.501, {{"x", 60}, {"y", 60}, {"diameter", 5}}),
                     }));
  // The jobs point into the plate, so it must outlive the result.
  const Value plate = normalized_plate(Value::array({el}));
  const auto r = check_plate(plate, machine({{"spoilboard", 18}}));
  EXPECT_EQ(r.errors, (std::vector<std::string>{
                          "El E / L_none: przypisz narzędzie z bazy maszyny.",
                          "El E / L_deep: głębokość przekracza materiał i dopuszczalny naddatek 0,5 mm w podkładzie.",
                          "El E / L_deep: Otwór wychodzi poza element.",
                      }));
  EXPECT_EQ(r.warnings, (std::vector<std::string>{"El E / L_edge: wiercenie krawędziowe wymaga osobnego programu "
                                                  "wiertarki CNC; nie jest symulowane na nestingu."}));
  ASSERT_EQ(r.jobs.size(), 1u);
  EXPECT_EQ((*r.jobs[0].operation)["id"], "ok");
  // With a thin spoilboard the allowance shrinks with it.
  EXPECT_EQ(check_plate(normalized_plate(Value::array({el})), machine({{"spoilboard", 0.2}})).errors.size(), 4u);
}

TEST(PlateChecks, FootprintAgainstSheetTableAndNeighbours) {
  auto pocket_plate = [](double gap, double neighbour_y) {
    Value pocket = op("p", "pocket", "T1", 5, {{"points", Value::array({{0, 0}, {100, 0}, {100, 100}, {0, 100}})}});
    Value a = placed_element("A", 100, 100, 100, 100, Value::array({pocket}));
    Value b = placed_element("B", 200 + gap, neighbour_y, 100, 100);
    return normalized_plate(Value::array({a, b}));
  };
  // A pocket stays inside its element: neighbours touching it are untouched.
  EXPECT_TRUE(check_plate(pocket_plate(0, 100), machine()).errors.empty());

  // An outside contour sweeps 6 mm beyond the outline; a neighbour 6 mm away is clear.
  auto contour_plate = [](double x_b) {
    // A spans x from 100 to 200. The T1 centre runs one radius, 3 mm, outside the outline and the
    // cutter reaches 3 mm further, so the sweep ends at 206.
    Value a = placed_element("A", 100, 100, 100, 100, Value::array({contour("c", {{"cut_side", "outside"}})}));
    Value b = placed_element("B", x_b, 100, 100, 100);
    return normalized_plate(Value::array({a, b}));
  };
  EXPECT_TRUE(check_plate(contour_plate(206), machine()).errors.empty());
  // 0.001 mm into the neighbour over 100 mm: 0.1 mm2 > 0.01 mm2.
  EXPECT_EQ(check_plate(contour_plate(205.999), machine()).errors,
            (std::vector<std::string>{"El A / L_c: Narzędzie narusza sąsiedni element: El B. Zwiększ odstęp."}));
  // 0.00004 mm over ~100 mm: 0.004 mm2 passes.
  EXPECT_TRUE(check_plate(contour_plate(205.99996), machine()).errors.empty());

  // Next to the sheet edge the sweep leaves the sheet.
  Value edge = placed_element("A", 2, 100, 100, 100, Value::array({contour("c")}));
  // A starts at x = 2 and lies on the sheet itself, but the 6 mm sweep reaches x = -4.
  EXPECT_EQ(check_plate(normalized_plate(Value::array({edge})), machine()).errors,
            (std::vector<std::string>{"El A / L_c: Ślad narzędzia wychodzi poza płytę lub stół maszyny."}));
}

TEST(PlateChecks, FirstJobStaysWhenTheSecondFailsItsFootprint) {
  // The pocket's rough job stays inside its element; its sharpen job sweeps the V-bit's full 12 mm diameter
  // around the corners and reaches into the touching neighbour.
  Value pocket = op("p", "pocket", "T1", 5,
                    {{"points", Value::array({{0, 0}, {100, 0}, {100, 100}, {0, 100}})},
                     {"corner_sharpen", true},
                     {"corner_tool_id", "T5"}});
  Value a = placed_element("A", 100, 100, 100, 100, Value::array({pocket}));
  Value b = placed_element("B", 200, 100, 100, 100);
  // ATC is off so that tools are counted: had the refused T5 job been counted beside T1, the
  // warning about splitting into stages would appear.
  const auto r = check_plate(normalized_plate(Value::array({a, b})), machine({{"atc", false}}));
  EXPECT_EQ(r.errors,
            (std::vector<std::string>{"El A / L_p: Narzędzie narusza sąsiedni element: El B. Zwiększ odstęp."}));
  ASSERT_EQ(r.jobs.size(), 1u);
  // The rough stage survives, so a refused later stage does not withdraw the job accepted before
  // it.
  EXPECT_EQ(r.jobs[0].stage, Stage::Rough);
  // The accepted job's tool is the installed one: no tool-set warning.
  EXPECT_EQ(r.warnings, (std::vector<std::string>{"El A / L_p: końcowy promień po frezie walcowym wynosi R3 mm."}));
}

// The warnings compare the tools in use with the installed T1. A lone T3 needs mounting; T3 with
// T1 makes two tools, so the split into stages is announced first, and the mounting request stays
// even though T1 is in use. With ATC neither appears.
TEST(PlateChecks, ToolSetWarningsWithoutAtc) {
  auto warnings = [](const char* tool, bool atc, bool second) {
    Value ops = Value::array({op("d", "drill", tool, 10, {{"x", 50}, {"y", 50}, {"diameter", 5}})});
    if (second) ops.push_back(contour("c"));
    Value a = placed_element("A", 100, 100, 200, 200, ops);
    return check_plate(normalized_plate(Value::array({a})), machine({{"atc", atc}, {"installed_tool_id", "T1"}}))
        .warnings;
  };
  const std::string split = "Maszyna bez ATC: obróbki zostaną rozdzielone na etapy z ręczną zmianą narzędzia.";
  const std::string mount = "Przed obróbką załóż narzędzie wskazane dla pierwszego etapu programu.";
  EXPECT_EQ(warnings("T3", false, false), (std::vector<std::string>{mount}));
  EXPECT_EQ(warnings("T3", false, true), (std::vector<std::string>{split, mount}));
  EXPECT_TRUE(warnings("T3", true, true).empty());
}

}  // namespace
}  // namespace zv::cam::toolpaths
