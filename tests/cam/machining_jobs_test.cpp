// The job recipes of drills, contours, pockets and slots, their refusals, warnings and holding aids.
#include <gtest/gtest.h>

#include <cmath>

#include "toolpath_fixtures.h"
#include "zelvaro/cam/geometry.h"
#include "zelvaro/cam/machining_jobs.h"

namespace zv::cam::toolpaths {
namespace {

using fixtures::error_of;
using fixtures::op;

// One element 600 x 400 at (100, 100) of an 18 mm plate, with one operation; tools from the default
// machine plus extra ones.
struct Built {
  // The plate, machine and tool table stay beside the jobs because a MachiningJob points at its
  // tool, element and operation instead of holding them by value; they have to live as long as the
  // jobs are read.
  Value plate;
  Value machine;
  ToolTable tools;
  std::vector<MachiningJob> jobs;
  std::vector<std::string> warnings;
  std::vector<HoldingAid> aids;
  std::string error;
};

// Runs one operation through normalization and build_operation_jobs, and keeps a refusal as text
// in error instead of letting it escape. An empty error means success, so tests check it before
// they index jobs.
Built build(const Value& operation, Value extra_tools = Value::array()) {
  Built b;
  Value m = default_machine();
  // Extra tools join the machine before normalization, so they get the same treatment as the
  // default ones and can be found by id in the tool table.
  for (const auto& t : extra_tools) m["tools"].push_back(t);
  b.machine = normalize_machine(m);
  b.tools = tool_table(b.machine);
  b.plate = fixtures::normalized_plate(
      Value::array({fixtures::placed_element("E", 100, 100, 600, 400, Value::array({operation}))}));
  // These are references into b.plate, not into a local copy, so that whatever the jobs point at
  // is still there after the return.
  const Value& element = b.plate["elements"][0];
  const Value& o = element["operations"][0];
  // The tool lookup, the element polygon and the operation geometry are evaluated inside the
  // lambda too, so a refusal raised by any of them also ends up in error.
  b.error = error_of([&] {
    b.jobs = build_operation_jobs(element, element_polygon(element), o, *b.tools.at(o["tool_id"].get<std::string>()),
                                  b.tools, b.plate, operation_geometry(o, element), "El E / L", b.warnings, b.aids);
  });
  return b;
}

// The cutting data is fixed and only id, number, kind and diameter vary, since the fit rules under
// test depend on kind and diameter.
Value tool(const std::string& id, int number, const std::string& kind, double d) {
  return Value{{"id", id},     {"number", number}, {"name", id},    {"kind", kind}, {"diameter", d},
               {"feed", 3000}, {"plunge", 800},    {"stepdown", 5}, {"rpm", 18000}, {"stepover", 0.4}};
}

TEST(MachiningJobs, DrillToolFit) {
  // These diameters sit just around the fit limits: 8.005 mm still passes as an 8 mm drill while
  // 8.02 mm does not, and a 9.995 mm mill is too close to a 10 mm hole to count as smaller.
  const Value extra = Value::array(
      {tool("D8005", 20, "drill", 8.005), tool("D802", 21, "drill", 8.02), tool("M9995", 22, "mill", 9.995)});
  struct Case {
    const char* tool;
    double hole;
    const char* mode;
    std::string error;
  } cases[] = {
      {"D8005", 8, "drill", ""},
      {"D802", 8, "drill", "Wiercenie wymaga wiertła o średnicy otworu."},
      {"T1", 8, "drill", "Wiercenie wymaga wiertła o średnicy otworu."},
      {"M9995", 10, "mill", "Frezowanie otworu wymaga frezu mniejszego od średnicy otworu."},
      {"T3", 10, "mill", "Frezowanie otworu wymaga frezu mniejszego od średnicy otworu."},
  };
  for (const auto& c : cases) {
    const Built b = build(
        op("h", "drill", c.tool, 12, {{"x", 50}, {"y", 50}, {"diameter", c.hole}, {"machining_mode", c.mode}}), extra);
    EXPECT_EQ(b.error, c.error) << c.tool;
  }
  const Built drilled = build(op("h", "drill", "T4", 12, {{"x", 50}, {"y", 60}, {"diameter", 8}}));
  ASSERT_EQ(drilled.jobs.size(), 1u);
  EXPECT_EQ(drilled.jobs[0].stage, Stage::Drill);
  // Operation coordinates are relative to the element: its corner at (100, 100) plus (50, 60)
  // gives (150, 160) on the plate. A drilled hole is a path of a single point.
  EXPECT_EQ(drilled.jobs[0].paths, (std::vector<Path>{{{150, 160}}}));
  // With its centre at x = 2 and a radius of 4 mm, the hole would reach x = -2, past the left
  // edge.
  EXPECT_EQ(build(op("h", "drill", "T4", 12, {{"x", 2}, {"y", 60}, {"diameter", 8}})).error,
            "Otwór wychodzi poza element.");
}

TEST(MachiningJobs, MilledHoleRings) {
  // Returns the radius of each ring in path order and checks its shape on the way. The centre
  // (300, 300) is the element corner plus the hole position (200, 200).
  auto radii = [](const Built& b) {
    std::vector<double> r;
    for (const auto& p : b.jobs.at(0).paths) {
      // 64 steps plus the repeated first point close the circle, which makes index 16 exactly a
      // quarter turn.
      EXPECT_EQ(p.size(), 65u);
      EXPECT_EQ(p.front(), p.back());
      r.push_back(std::hypot(p[0].x - 300, p[0].y - 300));
      EXPECT_NEAR(p[16].x, 300, 1e-9);  // a quarter turn counter-clockwise
      // Going clockwise would put this point below the centre, at a y under 300.
      EXPECT_GT(p[16].y, 300 - 1e-9);
    }
    return r;
  };
  const Value hole{{"x", 200}, {"y", 200}, {"machining_mode", "mill"}};
  auto milled = [&](double d, double depth) {
    Value o = op("h", "drill", "T1", depth, hole);
    o["diameter"] = d;
    return build(o);
  };
  const auto ten = radii(milled(10, 12));
  ASSERT_EQ(ten.size(), 1u);
  // The tool centre runs at hole radius minus tool radius: 5 - 3 = 2 mm for the 6 mm cutter T1.
  EXPECT_NEAR(ten[0], 2, 1e-9);
  // A blind hole wider than two tool widths is cleared ring by ring up to the wall.
  const auto blind = radii(milled(35, 13));
  // The wall ring lies at 17.5 - 3 = 14.5 mm. Five equal steps of 2.9 mm lead to it from the
  // inside out, so the last ring is the one that forms the wall.
  ASSERT_EQ(blind.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(blind[i], 2.9 * static_cast<double>(i + 1), 1e-9);
  EXPECT_EQ(radii(milled(35, 18)).size(), 1u);  // through: the core falls out
  // A milled hole is a roughing job although its operation kind is drill; only real drilling gets
  // Stage::Drill.
  EXPECT_EQ(milled(35, 13).jobs[0].stage, Stage::Rough);
}

TEST(MachiningJobs, ContourRecipes) {
  const Value base{{"cut_side", "outside"}};
  auto contour = [&](double depth, Value extra) {
    Value s = base;
    // Keys in extra are written after the base, so a case can replace cut_side as well as add
    // settings.
    for (auto it = extra.begin(); it != extra.end(); ++it) s[it.key()] = it.value();
    return build(op("c", "contour", "T1", depth, s));
  };
  const Built one = contour(18, Value::object());
  ASSERT_TRUE(one.error.empty()) << one.error;
  ASSERT_EQ(one.jobs.size(), 1u);
  EXPECT_EQ(one.jobs[0].target_depth, 18);
  EXPECT_TRUE(one.warnings.empty());
  // The element spans x 100 to 700 and y 100 to 500. An outside cut moves the centre line out by
  // the 3 mm tool radius, to 97 on the left and 503 at the top.
  const geos::Bounds b = geos::polygon(one.jobs[0].paths.at(0)).bounds();
  EXPECT_NEAR(b.minx, 97, 1e-9);
  EXPECT_NEAR(b.maxy, 503, 1e-9);

  const Built finish = contour(18, {{"finish_pass", true}});
  ASSERT_EQ(finish.jobs.size(), 2u);
  EXPECT_EQ(finish.jobs[1].stage, Stage::Finish);
  EXPECT_DOUBLE_EQ(finish.jobs[1].feed_factor, 0.7);
  // Without a stock allowance, roughing and finishing follow the same line; the finish pass
  // differs in stage and in its reduced feed.
  EXPECT_EQ(finish.jobs[0].paths, finish.jobs[1].paths);

  const Built allowance = contour(18, {{"finish_pass", true}, {"stock_allowance", 0.5}});
  // Roughing stays a further 0.5 mm away, at 100 - 3 - 0.5 = 96.5, and the finish pass then takes
  // that stock off at 97.
  EXPECT_NEAR(geos::polygon(allowance.jobs[0].paths[0]).bounds().minx, 96.5, 1e-9);
  EXPECT_NEAR(geos::polygon(allowance.jobs[1].paths[0]).bounds().minx, 97, 1e-9);

  // A contour of 12 mm in the 18 mm plate is allowed, so the 6 mm left below is reported as a
  // warning and not as an error.
  const Built shallow = contour(12, Value::object());
  EXPECT_EQ(shallow.warnings, (std::vector<std::string>{"El E / L: kontur nie przecina materiału — pozostaje 6 mm."}));

  // A path cut has no side on which to leave stock. An allowance of a millionth of a millimetre
  // counts as zero, while 0.1 mm is refused.
  EXPECT_TRUE(contour(18, {{"cut_side", "on_path"}, {"stock_allowance", 0.000001}}).error.empty());
  EXPECT_EQ(contour(18, {{"cut_side", "on_path"}, {"stock_allowance", 0.1}}).error,
            "Naddatek wymaga wskazania strony wewnętrznej lub zewnętrznej.");
}

TEST(MachiningJobs, HoldingAids) {
  const Built tabs = build(op("c", "contour", "T1", 18, {{"tabs_enabled", true}}));
  ASSERT_TRUE(tabs.error.empty()) << tabs.error;
  // Nothing but the switch is set, so these are the defaults: no skin thickness, then 4 tabs, 12
  // mm wide and 2 mm high.
  EXPECT_EQ(tabs.aids, (std::vector<HoldingAid>{{"E", "c", HoldingType::Tabs, 0, 4, 12, 2}}));
  EXPECT_EQ(tabs.warnings, (std::vector<std::string>{"El E / L: pozostaną 4 mostki 12 × 2 mm."}));
  // Tabs need a contour through the full plate; stopping just 0.01 mm short of 18 is already
  // refused.
  EXPECT_EQ(build(op("c", "contour", "T1", 17.99, {{"tabs_enabled", true}})).error,
            "Mostki można ustawić tylko dla konturu przecinającego materiał.");

  // The skin is measured from the underside of the plate, not from the requested depth: 18 - 0.5 =
  // 17.5, where 18.3 - 0.5 would give 17.8 and leave only 0.2 mm. The finish pass must stop at the
  // same depth or it would cut the skin away.
  const Built onion = build(op("c", "contour", "T1", 18.3, {{"onion_skin_enabled", true}, {"finish_pass", true}}));
  ASSERT_TRUE(onion.error.empty()) << onion.error;
  EXPECT_EQ(onion.aids, (std::vector<HoldingAid>{{"E", "c", HoldingType::OnionSkin, 0.5, 0, 0, 0}}));
  EXPECT_EQ(onion.warnings, (std::vector<std::string>{"El E / L: pozostanie ciągła warstwa materiału 0.5 mm."}));
  for (const auto& j : onion.jobs) EXPECT_EQ(j.target_depth, 17.5);
  EXPECT_EQ(
      build(op("c", "contour", "T1", 18, {{"onion_skin_enabled", true}, {"onion_skin_thickness", 10}})).error.empty(),
      true);
}

TEST(MachiningJobs, PocketRecipes) {
  // Relative to the element, so on the plate the pocket covers x 200 to 400 and y 200 to 300.
  const Value pts = Value::array({{100, 100}, {300, 100}, {300, 200}, {100, 200}});
  const Built plain = build(op("p", "pocket", "T1", 8, {{"points", pts}}));
  ASSERT_TRUE(plain.error.empty()) << plain.error;
  ASSERT_EQ(plain.jobs.size(), 1u);
  EXPECT_EQ(plain.warnings, (std::vector<std::string>{"El E / L: końcowy promień po frezie walcowym wynosi R3 mm."}));

  const Built second = build(op("p", "pocket", "T1", 8,
                                {{"points", pts},
                                 {"use_second_tool", true},
                                 {"secondary_tool_id", "T2"},
                                 {"corner_sharpen", true},
                                 {"corner_tool_id", "T5"}}));
  ASSERT_TRUE(second.error.empty()) << second.error;
  ASSERT_EQ(second.jobs.size(), 3u);
  EXPECT_EQ(second.jobs[1].stage, Stage::RestFinish);
  EXPECT_EQ((*second.jobs[1].tool)["id"], "T2");
  // The second tool has a radius of 1.5 mm, so its path is the pocket drawn in by that much on
  // each side. Comparing areas ignores which corner the path starts at and its direction.
  EXPECT_LT(
      geos::sym_difference(geos::polygon(second.jobs[1].paths[0]), fixtures::rect_polygon(201.5, 201.5, 398.5, 298.5))
          .area(),
      1e-9);
  EXPECT_EQ(second.jobs[2].stage, Stage::Sharpen);
  EXPECT_TRUE(second.jobs[2].spatial);
  // One rising path for each of the four corners of the rectangle.
  EXPECT_EQ(second.jobs[2].spatial_paths.size(), 4u);
  // The radius left in the corners is that of the smaller second cutter, no longer the 3 mm of the
  // main one.
  EXPECT_EQ(second.warnings.back(), "El E / L: końcowy promień po frezie walcowym wynosi R1.5 mm.");

  // Exactly as wide as T1, to show that an equal diameter does not count as smaller.
  const Value extra = Value::array({tool("M6", 31, "mill", 6)});
  struct Case {
    Value settings;
    std::string error;
  } cases[] = {
      {{{"use_second_tool", true}, {"secondary_tool_id", "M6"}},
       "Drugi frez kieszeni musi mieć mniejszą średnicę od frezu głównego."},
      {{{"use_second_tool", true}, {"secondary_tool_id", "T3"}}, "Wybierz drugi frez walcowy do narożników kieszeni."},
      {{{"corner_sharpen", true}, {"corner_tool_id", "T2"}},
       "Wyostrzanie wymaga frezu kątowego z podanym kątem i końcówką."},
      {{{"points", Value::array({{-10, 0}, {50, 0}, {50, 50}})}}, "Kieszeń wychodzi poza element."},
  };
  for (auto& c : cases) {
    Value settings{{"points", pts}};
    // Case settings are merged last, so the final case can swap the default points for a triangle
    // that starts at x = -10.
    for (auto it = c.settings.begin(); it != c.settings.end(); ++it) settings[it.key()] = it.value();
    EXPECT_EQ(build(op("p", "pocket", "T1", 8, settings), extra).error, c.error) << c.settings.dump();
  }
  EXPECT_EQ(build(op("p", "pocket", "T3", 8, {{"points", pts}})).error,
            "Podstawowa obróbka frezarska wymaga frezu walcowego.");
}

TEST(MachiningJobs, SlotRecipes) {
  const Value line = Value::array({{10, 10}, {200, 10}});
  const Built ok = build(op("s", "slot", "T1", 5, {{"points", line}}));
  ASSERT_TRUE(ok.error.empty()) << ok.error;
  // A slot follows its points without any sideways offset and stays open: the first point is not
  // repeated at the end.
  EXPECT_EQ(ok.jobs[0].paths, (std::vector<Path>{{{110, 110}, {300, 110}}}));
  EXPECT_EQ(build(op("s", "slot", "T1", 5, {{"points", line}, {"stock_allowance", 0.5}})).error,
            "Naddatek dla otwartego rowka nie ma jednoznacznej strony.");
  // The sweep may leave the element only past an open end on its edge: a back-panel groove from edge to
  // edge is accepted; a groove ending just inside the edge, or running along it, is not.
  const std::string outside = "Rowek wraz ze średnicą frezu wychodzi poza element.";
  // The 6 mm cutter sweeps 3 mm to each side. Starting at x = 2 therefore reaches x = -1 and
  // running at y = 2 reaches y = -1, both outside, while y = 18 keeps the sides inside and only
  // the open ends pass the edge.
  const struct {
    Value points;
    std::string error;
  } cases[] = {
      {Value::array({{0, 18}, {600, 18}}), ""},      {Value::array({{0, 18}, {300, 18}, {300, 0}}), ""},
      {Value::array({{2, 10}, {200, 10}}), outside}, {Value::array({{0, 2}, {600, 2}}), outside},
      {Value::array({{0, 0}, {600, 0}}), outside},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build(op("s", "slot", "T1", 5, {{"points", c.points}})).error, c.error) << c.points.dump();
  }
}

}  // namespace
}  // namespace zv::cam::toolpaths
