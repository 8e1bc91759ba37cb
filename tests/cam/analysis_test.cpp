// The plate analysis record: phases, repeats, failures of the simulation and the JSON text.
#include <gtest/gtest.h>

#include "toolpath_fixtures.h"
#include "zelvaro/cam/analysis.h"

namespace zv::cam {
namespace {

using fixtures::machine;
using fixtures::normalized_plate;
using fixtures::op;
using fixtures::placed_element;

// The position is passed on unchecked, so a test can place a hole outside its element on purpose.
Value drill_at(const std::string& id, double x, double y) {
  return op(id, "drill", "T3", 10, {{"x", x}, {"y", y}, {"diameter", 5}});
}

// The comparison is exact: a plate that was not simulated must report plain zeros, not small
// leftovers.
void expect_zero_timing(const PlateAnalysis& a) {
  EXPECT_EQ(a.timing.drilling, 0);
  EXPECT_EQ(a.timing.milling, 0);
  EXPECT_EQ(a.timing.rapid, 0);
  EXPECT_EQ(a.timing.tool_change, 0);
  EXPECT_EQ(a.timing.total, 0);
}

// An error found on the plate stops the simulation, but the parts of the record that do not depend
// on it are still filled in. The tabs supply the holding aid and the hole at x = -5 supplies the
// single error.
TEST(PlateAnalysis, PlateWithErrorsKeepsWarningsGroupsAndAids) {
  Value tabs = op("c", "contour", "T1", 18, {{"tabs_enabled", true}});
  Value a = placed_element("A", 100, 100, 300, 300, Value::array({tabs, drill_at("d", -5, 10)}));
  a["technology_note"] = "uwaga";
  const PlateAnalysis r = analyse_plate(normalized_plate(Value::array({a})), machine());
  EXPECT_EQ(r.errors, (std::vector<std::string>{"El A / L_d: Otwór wychodzi poza element."}));
  // The element's technology note is expected ahead of other warnings.
  EXPECT_EQ(r.warnings.front(), "El A: uwaga");
  EXPECT_EQ(r.holding_aids.size(), 1u);
  EXPECT_EQ(r.groups->size(), 2u);
  EXPECT_TRUE(r.segments.empty());
  expect_zero_timing(r);
}

TEST(PlateAnalysis, NoJobsAndRepeatedFindings) {
  // Edge drilling is the only operation given here and it is not simulated on the nesting machine,
  // so the plate has an operation but no job.
  Value edge = op("e", "edge_drill", "T3", 10, {{"x", 50}, {"y", 9}, {"diameter", 5}});
  Value a = placed_element("A", 100, 100, 300, 300, Value::array({edge}));
  Value b = placed_element("B", 500, 100, 300, 300);
  a["technology_note"] = "uwaga";
  b["technology_note"] = "uwaga";
  // With the same name and the same note, both elements produce the identical text "El A: uwaga".
  // The list below holds it once, so repeated findings are merged while the order is kept.
  b["name"] = "El A";
  const Value plate = normalized_plate(Value::array({a, b}));
  const PlateAnalysis r = analyse_plate(plate, machine());
  EXPECT_EQ(r.errors, (std::vector<std::string>{"Brak aktywnych obróbek nestingu do symulacji."}));
  EXPECT_EQ(r.warnings, (std::vector<std::string>{"El A: uwaga",
                                                  "El A / L_e: wiercenie krawędziowe wymaga osobnego programu "
                                                  "wiertarki CNC; nie jest symulowane na nestingu."}));
  // With false as the third argument, a plate without jobs is not an error.
  EXPECT_TRUE(analyse_plate(plate, machine(), false).errors.empty());
}

// A ramp of 1 degree down to depth 5 needs 5 / tan(1°) = 286.4 mm, while the slot is only 50 long.
// The failure comes from building the path, so the text carries no "El A / L_s" prefix, and no
// partial segments or times remain.
TEST(PlateAnalysis, SimulationFailureIsOneUnprefixedError) {
  Value slot = op("s", "slot", "T1", 5,
                  {{"points", Value::array({{10, 10}, {60, 10}})}, {"entry_ramp", true}, {"ramp_angle", 1}});
  Value a = placed_element("A", 100, 100, 300, 300, Value::array({slot}));
  const PlateAnalysis r = analyse_plate(normalized_plate(Value::array({a})), machine());
  EXPECT_EQ(
      r.errors,
      (std::vector<std::string>{"Rampa 286.4 mm nie mieści się na ścieżce. Zwiększ kąt lub zmniejsz przejście Z."}));
  EXPECT_TRUE(r.segments.empty());
  expect_zero_timing(r);
}

TEST(PlateAnalysis, TimingAddsUpAndTheJsonFollowsTheRecord) {
  Value pocket = op("p", "pocket", "T1", 8,
                    {{"points", Value::array({{20, 20}, {120, 20}, {120, 80}, {20, 80}})},
                     {"corner_sharpen", true},
                     {"corner_tool_id", "T5"}});
  // The pocket and contour share T1, but sharpening with T5 falls between them, so T1 has to be
  // fetched twice.
  Value a = placed_element("A", 100, 100, 300, 300,
                           Value::array({pocket, drill_at("d", 200, 200), op("c", "contour", "T1", 18)}));
  const PlateAnalysis r = analyse_plate(normalized_plate(Value::array({a})), machine({{"park_enabled", true}}));
  ASSERT_TRUE(r.errors.empty()) << r.errors[0];
  ASSERT_FALSE(r.segments.empty());
  const toolpaths::Timing& t = r.timing;
  EXPECT_NEAR(t.total, t.drilling + t.milling + t.rapid + t.tool_change, 1e-9);
  // Segment times run on without a gap at the end: the last segment finishes exactly at the total,
  // also with parking switched on.
  EXPECT_DOUBLE_EQ(r.segments.back().end, t.total);
  EXPECT_GT(t.drilling, 0);
  // Four tools in a row make three changes of 12 each; the first tool is not charged, and the
  // return to T1 is.
  EXPECT_EQ(t.tool_change, 3 * 12);  // T3, T1, T5, T1

  const Value doc = zv::json::parse(analysis_json(r));
  EXPECT_EQ(doc, analysis_value(r));
  std::vector<std::string> keys;
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  // The keys are compared as a list, so their order is part of the contract as well as their
  // names.
  EXPECT_EQ(keys, (std::vector<std::string>{"errors", "warnings", "groups", "segments", "timing", "estimated",
                                            "machine_ready", "scope", "material_removal"}));
  std::vector<std::string> segment_keys;
  for (auto it = doc["segments"][0].begin(); it != doc["segments"][0].end(); ++it) segment_keys.push_back(it.key());
  EXPECT_EQ(segment_keys, (std::vector<std::string>{"from", "to", "mode", "stage", "tool_id", "tool_diameter", "kind",
                                                    "operation_id", "element_id", "seconds", "start", "end"}));
  EXPECT_EQ(doc["estimated"], true);
  EXPECT_EQ(doc["machine_ready"], false);
  // The list of holding aids is empty because this contour has neither tabs nor an onion skin.
  EXPECT_EQ(doc["material_removal"].dump(),
            R"({"enabled":true,"mode":"heightmap_2_5d","max_cells":12600,"holding_aids":[]})");
  // Every coordinate is written as a float, as the front end and the postprocessors read them.
  const std::string text = analysis_json(r, zv::json::Layout::Compact);
  // This searches the raw text because 0 and 0.0 compare equal once parsed, so the check against
  // the document cannot tell them apart. The literal has no spaces and therefore needs the compact
  // layout.
  EXPECT_NE(text.find(R"("segments":[{"from":[0.0,0.0,10.0],)"), std::string::npos);
  EXPECT_EQ(zv::json::parse(text), doc);
}

}  // namespace
}  // namespace zv::cam
