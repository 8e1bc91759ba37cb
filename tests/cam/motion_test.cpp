// Job order and the motion simulation: moves, feeds, time buckets, depth levels, ramps, bridges and limits.
#include <gtest/gtest.h>

#include <cmath>

#include "toolpath_fixtures.h"
#include "zelvaro/cam/motion.h"

namespace zv::cam::toolpaths {
namespace {

using fixtures::error_of;

const Value kPlate{{"thickness", 18.0}, {"operation_order_mode", "automatic"}};
// Jobs store the address of this element, so it has to outlive each job made below.
const Value kElement{{"id", "E"}};

// Parking is off by default, so a run ends with the retract of its last job unless a test turns
// parking on. Entries in changes replace the defaults of the same name.
Value motion_machine(Value changes = Value::object()) {
  Value m{{"rapid_feed", 15000.0},
          {"tool_change_seconds", 12.0},
          {"safe_height", 10.0},
          {"park_enabled", false},
          {"park_mode", "end_table"},
          {"park_x", 0.0},
          {"park_y", 0.0},
          {"height", 2100.0}};
  for (auto it = changes.begin(); it != changes.end(); ++it) m[it.key()] = it.value();
  return m;
}

Value tool(const std::string& id, int number, double stepdown = 6, double feed = 3000, double plunge = 1200) {
  return Value{{"id", id},     {"number", number}, {"diameter", 6.0},
               {"feed", feed}, {"plunge", plunge}, {"stepdown", stepdown}};
}

// Keeps the addresses of op and t, so callers must pass named values that outlive the job, not
// temporaries. The target depth is left at its default; the drill and slot tests still expect the
// depth of their operation, and the contour tests set it themselves.
MachiningJob make_job(const Value& op, const Value& t, std::vector<Path> paths, Stage stage = Stage::Rough) {
  MachiningJob j;
  j.element = &kElement;
  j.operation = &op;
  j.tool = &t;
  j.paths = std::move(paths);
  j.stage = stage;
  return j;
}

struct SimRun {
  std::vector<PathSegment> segments;
  Timing timing;
  std::string error;
};

// Each run starts with an empty segment list and fresh times, so results of separate calls do not
// add up.
SimRun simulate(const std::vector<MachiningJob>& jobs, const Value& m = motion_machine(), const Value& plate = kPlate) {
  SimRun r;
  r.error = error_of([&] { simulate_jobs(jobs, plate, m, r.segments, r.timing); });
  return r;
}

// Feeds are in mm per minute and times in seconds: 1200 mm at 1200 mm/min takes 60 s.
double minutes_to_s(double mm, double feed) { return mm / feed * 60; }

TEST(Motion, DrilledHoleInPecksWithFullRetracts) {
  const Value op{{"id", "h"}, {"kind", "drill"}, {"depth", 18.0}, {"machining_mode", "drill"}};
  const Value t = tool("T3", 3);
  const SimRun r = simulate({make_job(op, t, {{{100, 50}}}, Stage::Drill)});
  ASSERT_TRUE(r.error.empty()) << r.error;
  // One rapid to the hole, then a plunge and a retract for each of the three 6 mm pecks of the 18
  // mm depth.
  ASSERT_EQ(r.segments.size(), 7u);
  EXPECT_EQ(r.segments[0].mode, Mode::Rapid);
  // The tool starts at the machine origin, at the safe height of 10 mm.
  EXPECT_EQ(r.segments[0].from, (std::array<double, 3>{0, 0, 10}));
  const double depths[] = {-6, -12, -18};
  for (int i = 0; i < 3; ++i) {
    // Plunges are at the odd indices 1, 3, 5 and their retracts follow at 2, 4, 6.
    const PathSegment& plunge = r.segments[static_cast<std::size_t>(1 + 2 * i)];
    const PathSegment& retract = r.segments[static_cast<std::size_t>(2 + 2 * i)];
    EXPECT_EQ(plunge.mode, Mode::Plunge);
    // Every peck starts again from the safe height, so the part already drilled is travelled again
    // at plunge feed.
    EXPECT_EQ(plunge.from, (std::array<double, 3>{100, 50, 10}));
    EXPECT_EQ(plunge.to, (std::array<double, 3>{100, 50, depths[i]}));
    EXPECT_EQ(retract.mode, Mode::Rapid);
    EXPECT_EQ(retract.to, (std::array<double, 3>{100, 50, 10}));
  }
  // The pecks run from z 10 to -6, -12 and -18, which makes 16, 22 and 28 mm.
  EXPECT_NEAR(r.timing.drilling, minutes_to_s(16 + 22 + 28, 1200), 1e-12);
  // The retracts cover the same 66 mm at rapid feed, on top of the diagonal move from the origin
  // to the hole.
  EXPECT_NEAR(r.timing.rapid, minutes_to_s(std::hypot(100, 50) + 16 + 22 + 28, 15000), 1e-12);
  EXPECT_EQ(r.timing.milling, 0);
  EXPECT_NEAR(r.timing.total, r.timing.drilling + r.timing.rapid, 1e-12);
  // Segment ends are on one running clock, so the last one equals the total time.
  EXPECT_DOUBLE_EQ(r.segments.back().end, r.timing.total);
  EXPECT_EQ(r.segments[3].owner->element_id, "E");
  EXPECT_EQ(r.segments[3].owner->kind, "drill");
}

TEST(Motion, ContourLevelsCutsAndFinishTimes) {
  const Value op{{"id", "c"}, {"kind", "contour"}, {"depth", 12.0}};
  const Value t = tool("T1", 1);
  MachiningJob rough = make_job(op, t, {{{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}}});
  rough.target_depth = 12.0;
  // A copy with the same path and depth, so the two jobs differ only in stage and feed and their
  // times can be compared directly.
  MachiningJob finish = rough;
  finish.stage = Stage::Finish;
  finish.feed_factor = 0.5;
  const SimRun r = simulate({rough, finish});
  ASSERT_TRUE(r.error.empty()) << r.error;
  // The path starts at the origin: no first rapid. Per level: plunge, four cuts, up.
  std::size_t cuts = 0;
  std::size_t finishes = 0;
  for (const auto& s : r.segments) {
    cuts += s.mode == Mode::Cut;
    finishes += s.mode == Mode::Finish;
    if (s.mode == Mode::Cut || s.mode == Mode::Finish) {
      // Passes stay level at the 6 mm step or at the full 12 mm; no cut ends in between.
      EXPECT_TRUE(s.to[2] == -6 || s.to[2] == -12);
    }
  }
  EXPECT_EQ(cuts, 8u);
  EXPECT_EQ(finishes, 8u);
  EXPECT_EQ(r.segments[0].mode, Mode::Plunge);
  // The square is 400 mm around and is cut on two levels, so each job cuts 800 mm. The finish job
  // runs at half feed, 1500 mm/min.
  const double cut_time = minutes_to_s(800, 3000) + minutes_to_s(800, 1500);
  // Each job plunges 16 and 22 mm. The feed factor slows cutting only, so both jobs plunge at the
  // full 1200 mm/min.
  const double plunge_time = minutes_to_s(16 + 22, 1200) * 2;
  // Contour plunges count as milling time, unlike those of a drill job, which count as drilling.
  EXPECT_NEAR(r.timing.milling, cut_time + plunge_time, 1e-9);
  // Both jobs share a tool, and loading the first tool of a run is not counted as a change.
  EXPECT_EQ(r.timing.tool_change, 0);
}

TEST(Motion, ToolChanges) {
  const Value op{{"id", "h"}, {"kind", "drill"}, {"depth", 5.0}, {"machining_mode", "drill"}};
  const Value a = tool("T3", 3);
  const Value b = tool("T4", 4);
  const std::vector<MachiningJob> jobs{make_job(op, a, {{{10, 10}}}, Stage::Drill),
                                       make_job(op, b, {{{20, 10}}}, Stage::Drill)};
  const SimRun r = simulate(jobs);
  std::size_t changes = 0;
  for (const auto& s : r.segments) {
    if (s.mode != Mode::ToolChange) continue;
    ++changes;
    // A change takes time but no distance, and it belongs to the job that needs the new tool,
    // hence T4 below.
    EXPECT_EQ(s.from, s.to);
    EXPECT_EQ(s.owner->tool_id, "T4");
    EXPECT_EQ(s.seconds, 12);
  }
  // Two tools make one change, since T3 is taken as already loaded.
  EXPECT_EQ(changes, 1u);
  EXPECT_EQ(r.timing.tool_change, 12);
  // With a change time of zero no segment is made at all, although the tool still differs between
  // the jobs.
  const SimRun free_change = simulate(jobs, motion_machine({{"tool_change_seconds", 0.0}}));
  for (const auto& s : free_change.segments) EXPECT_NE(s.mode, Mode::ToolChange);
}

TEST(Motion, DepthLevelsNeverRepeatTheFullDepth) {
  // Steps such as 0.7 or 0.3 have no exact binary form, so plain repeated addition could end a
  // hair short of the target and add a needless extra pass. In 18.5 by 6 the last pass takes the
  // 0.5 mm that remains, and a step larger than the depth gives one pass. An empty list leaves the
  // level values unchecked.
  struct Case {
    double target;
    double step;
    std::vector<double> levels;
  } cases[] = {
      {2.1, 0.7, {0.7, 1.4, 2.1}}, {18, 6, {6, 12, 18}}, {18.5, 6, {6, 12, 18, 18.5}},
      {0.9, 0.3, {0.3, 0.6, 0.9}}, {1.8, 0.12, {}},      {5, 10, {5}},
  };
  for (const auto& c : cases) {
    const auto got = depth_levels(c.target, c.step);
    if (!c.levels.empty()) {
      EXPECT_EQ(got.size(), c.levels.size()) << c.target;
    }
    for (std::size_t i = 0; i < c.levels.size() && i < got.size(); ++i) EXPECT_NEAR(got[i], c.levels[i], 1e-12);
    // Compared exactly and not within a tolerance: the last level must be the target itself,
    // without rounding left over from the steps.
    EXPECT_EQ(got.back(), c.target) << c.target;
    for (std::size_t i = 1; i < got.size(); ++i) EXPECT_LT(got[i - 1], got[i]) << c.target;
  }
  EXPECT_EQ(depth_levels(1.8, 0.12).size(), 15u);
  // 1000 levels is still accepted; the 1001 that 100.1 mm would need are refused.
  EXPECT_EQ(depth_levels(100, 0.1).size(), 1000u);
  EXPECT_EQ(error_of([] { depth_levels(100.1, 0.1); }), "Zbyt wiele przejść na głębokość.");
}

TEST(Motion, EntryRampDescendsAlongThePath) {
  const Value op{{"id", "s"}, {"kind", "slot"}, {"depth", 5.0}, {"entry_ramp", true}, {"ramp_angle", 45.0}};
  // A step of 5 mm equals the depth, so there is a single level and a single ramp.
  const Value t = tool("T1", 1, 5);
  const SimRun r = simulate({make_job(op, t, {{{0, 0}, {2, 0}, {200, 0}}})});
  ASSERT_TRUE(r.error.empty()) << r.error;
  // The plunge stops at the top face; the first cut ends 2 mm along at z -2, the next reaches -5.
  EXPECT_EQ(r.segments[0].mode, Mode::Plunge);
  // The ramp takes over the descent from z 0, so the plunge must not enter the material.
  EXPECT_EQ(r.segments[0].to[2], 0);
  EXPECT_EQ(r.segments[1].mode, Mode::Cut);
  // At 45° the tool sinks as far as it travels: 2 mm down at the corner at x = 2, and the
  // remaining 3 mm on the next side. The slope carries on across path points.
  EXPECT_NEAR(r.segments[1].to[2], -2, 1e-12);
  EXPECT_NEAR(r.segments[2].to[2], -5, 1e-12);

  // At 1° a 5 mm descent needs 5 / tan(1°) = 286.4 mm, more than the 200 mm path has.
  const Value steep{{"id", "s"}, {"kind", "slot"}, {"depth", 5.0}, {"entry_ramp", true}, {"ramp_angle", 1.0}};
  EXPECT_EQ(simulate({make_job(steep, t, {{{0, 0}, {200, 0}}})}).error,
            "Rampa 286.4 mm nie mieści się na ścieżce. Zwiększ kąt lub zmniejsz przejście Z.");
}

TEST(Motion, ExitRampClimbsBackAlongThePath) {
  const Value op{{"id", "s"}, {"kind", "slot"}, {"depth", 5.0}, {"exit_ramp", true}, {"ramp_angle", 45.0}};
  const Value t = tool("T1", 1, 5);
  const SimRun r = simulate({make_job(op, t, {{{0, 0}, {200, 0}}})});
  ASSERT_TRUE(r.error.empty()) << r.error;
  const auto ramp =
      std::find_if(r.segments.begin(), r.segments.end(), [](const PathSegment& s) { return s.mode == Mode::RampOut; });
  ASSERT_NE(ramp, r.segments.end());
  // The ramp begins where the slot ends and goes back over the groove just cut, so it does not
  // lengthen the slot.
  EXPECT_EQ(ramp->from, (std::array<double, 3>{200, 0, -5}));
  EXPECT_NEAR(ramp->to[0], 195, 1e-9);
  EXPECT_NEAR(ramp->to[2], 0, 1e-12);
  // The time follows the sloped length, 5 mm back and 5 mm up, and uses the cutting feed.
  EXPECT_NEAR(ramp->seconds, minutes_to_s(5 * std::sqrt(2.0), 3000), 1e-12);
  // At 45° a 5 mm climb needs 5 mm of path, and only 4 mm is there.
  EXPECT_EQ(simulate({make_job(op, t, {{{0, 0}, {4, 0}}})}).error, "Rampa wyjściowa 5.0 mm nie mieści się na ścieżce.");
}

TEST(Motion, TabsAreLevelBridges) {
  const Value op{{"id", "c"},      {"kind", "contour"}, {"depth", 18.0},    {"tabs_enabled", true},
                 {"tab_count", 4}, {"tab_width", 12.0}, {"tab_height", 2.0}};
  const Value t = tool("T1", 1);
  MachiningJob job = make_job(op, t, {{{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}}});
  job.target_depth = 18.0;
  const SimRun r = simulate({job});
  ASSERT_TRUE(r.error.empty()) << r.error;
  std::size_t level_bridges = 0;
  std::size_t vertical_bridges = 0;
  // Remembers that the previous move was part of a bridge, so that the first move after it can be
  // checked as the way back down.
  bool after_bridge = false;
  for (const auto& s : r.segments) {
    if (s.mode == Mode::Bridge) {
      // A bridge has two kinds of moves: straight up at the edge of the tab from -18 to -16, which
      // is 2 mm above the bottom, and then level across it for its 12 mm width.
      const bool vertical = s.from[0] == s.to[0] && s.from[1] == s.to[1];
      if (vertical) {
        ++vertical_bridges;
        EXPECT_EQ(s.from[2], -18);
        EXPECT_EQ(s.to[2], -16);
      } else {
        ++level_bridges;
        EXPECT_EQ(s.from[2], -16);
        EXPECT_EQ(s.to[2], -16);
        EXPECT_NEAR(std::hypot(s.to[0] - s.from[0], s.to[1] - s.from[1]), 12, 1e-9);
      }
      after_bridge = true;
    } else if (after_bridge) {
      // Back down vertically to the level depth before cutting on.
      EXPECT_EQ(s.mode, Mode::Plunge);
      EXPECT_EQ(s.from[0], s.to[0]);
      EXPECT_EQ(s.to[2], -18);
      after_bridge = false;
    } else if (s.mode == Mode::Cut && s.to[2] < -12) {
      // Away from the tabs the last level stays flat at full depth; a slanted cut would show a
      // different start height.
      EXPECT_EQ(s.from[2], -18);
      EXPECT_EQ(s.to[2], -18);
    }
  }
  // Four of each means one per tab. The levels at 6 and 12 mm stay above the tab tops at -16, so
  // they cross without bridges.
  EXPECT_EQ(level_bridges, 4u);
  EXPECT_EQ(vertical_bridges, 4u);
}

// With an exit ramp on a contour with tabs, no move of any level (forward cut, bridge or the ramp that climbs
// back over the last tabs) goes below a tab's top within the tab, and the time is that of the moves made.
TEST(Motion, ExitRampNeverCutsIntoATab) {
  struct Case {
    int tabs;
    double width;
    double angle;  // 18 mm / tan(angle) back along the path: 206 mm at 5°, 343 mm at 3°
  };
  // With 8 tabs the last one lies 20 to 30 mm before the end of the path. A straight climb at 5°
  // has gained only 1.75 mm after 20 mm, so it would enter the tab at -16.25, below its top at
  // -16; at 3° it would be lower still. With 4 tabs the last one starts 44 mm back, where both
  // angles are already above it.
  const Case cases[] = {{8, 10.0, 5.0}, {8, 10.0, 3.0}, {4, 12.0, 5.0}, {4, 12.0, 10.0}};
  // Distance along the square (0,0) → (100,0) → (100,100) → (0,100) → (0,0), or -1 off its sides.
  const auto along = [](double x, double y) {
    constexpr double tol = 1e-6;
    if (std::abs(y) < tol && x > -tol && x < 100 + tol) return x;
    if (std::abs(x - 100) < tol && y > -tol && y < 100 + tol) return 100 + y;
    if (std::abs(y - 100) < tol && x > -tol && x < 100 + tol) return 300 - x;
    if (std::abs(x) < tol && y > -tol && y < 100 + tol) return 400 - y;
    return -1.0;
  };
  for (const Case& c : cases) {
    const Value op{{"id", "c"},
                   {"kind", "contour"},
                   {"depth", 18.0},
                   {"tabs_enabled", true},
                   {"tab_count", c.tabs},
                   {"tab_width", c.width},
                   {"tab_height", 2.0},
                   {"exit_ramp", true},
                   {"ramp_angle", c.angle}};
    const Value t = tool("T1", 1);
    MachiningJob job = make_job(op, t, {{{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}}});
    job.target_depth = 18.0;
    const SimRun r = simulate({job});
    ASSERT_TRUE(r.error.empty()) << r.error;
    const double spacing = 400.0 / c.tabs;
    const auto on_tab = [&](double s) {
      // Points off the square belong to no tab.
      if (s < 0) return false;
      // Tabs sit in the middle of equal stretches: with 8 tabs the spacing is 50, so a distance of
      // 30 falls in the first stretch, whose centre is 25.
      const double centre = (std::floor(s / spacing) + 0.5) * spacing;
      // The edges themselves are left out, because the vertical moves up and down a tab happen
      // exactly there.
      return std::abs(s - centre) < c.width / 2 - 1e-6;
    };
    double total = 0;
    std::size_t ramp_moves = 0;
    for (const auto& seg : r.segments) {
      total += seg.seconds;
      if (seg.mode == Mode::RampOut) ++ramp_moves;
      // Samples each move at 19 inner points, since a slanted move can dip into a tab even when
      // both of its ends are clear.
      for (int k = 1; k < 20; ++k) {
        const double f = k / 20.0;
        const double x = seg.from[0] + (seg.to[0] - seg.from[0]) * f;
        const double y = seg.from[1] + (seg.to[1] - seg.from[1]) * f;
        const double z = seg.from[2] + (seg.to[2] - seg.from[2]) * f;
        if (on_tab(along(x, y))) {
          EXPECT_GE(z, -16 - 1e-9) << c.tabs << " tabs at " << c.angle << "°: " << mode_name(seg.mode) << " at (" << x
                                   << ", " << y << ")";
        }
      }
    }
    EXPECT_GT(ramp_moves, 0u);
    EXPECT_EQ(r.segments.back().to[2], 10);  // up at the end
    EXPECT_NEAR(r.timing.total, total, 1e-9);
    // Plunges, bridges and ramps all have to be booked as milling or rapid time; a move missing
    // from both would break this sum.
    EXPECT_NEAR(r.timing.milling + r.timing.rapid, total, 1e-9);
  }
}

TEST(Motion, SharpenPathsPlungeThenRise) {
  const Value op{{"id", "p"}, {"kind", "pocket"}, {"depth", 10.0}};
  const Value t = tool("T5", 5);
  MachiningJob job = make_job(op, t, {}, Stage::Sharpen);
  // Marks the job as one whose path carries its own z values, so spatial_paths is used and paths
  // stays empty.
  job.spatial = true;
  job.spatial_paths = {{{4, 4, -2.9}, {0, 0, 0}}};
  const SimRun r = simulate({job});
  // Rapid above the start, plunge to -2.9, rise to the corner at the top face, retract. The 10 mm
  // depth of the operation plays no part.
  ASSERT_EQ(r.segments.size(), 4u);
  EXPECT_EQ(r.segments[1].mode, Mode::Plunge);
  EXPECT_EQ(r.segments[1].to, (std::array<double, 3>{4, 4, -2.9}));
  EXPECT_EQ(r.segments[2].mode, Mode::Sharpen);
  EXPECT_EQ(r.segments[3].to, (std::array<double, 3>{0, 0, 10}));
}

TEST(Motion, ParkingAndSegmentLimit) {
  const Value op{{"id", "h"}, {"kind", "drill"}, {"depth", 5.0}};
  const Value t = tool("T3", 3);
  const std::vector<MachiningJob> jobs{make_job(op, t, {{{10, 10}}}, Stage::Drill)};
  const SimRun parked = simulate(jobs, motion_machine({{"park_enabled", true}, {"park_x", 30.0}}));
  // In end_table mode y comes from the machine height, 2100, and park_y is not used; custom mode
  // below takes park_y instead. Both park at the safe height.
  EXPECT_EQ(parked.segments.back().to, (std::array<double, 3>{30, 2100, 10}));
  const SimRun custom = simulate(
      jobs, motion_machine({{"park_enabled", true}, {"park_x", 30.0}, {"park_mode", "custom"}, {"park_y", 40.0}}));
  EXPECT_EQ(custom.segments.back().to, (std::array<double, 3>{30, 40, 10}));

  // Filled with blank segments up to one below the limit, so the edge is reached without
  // simulating that many moves.
  std::vector<PathSegment> segments(MAX_SEGMENTS - 1);
  Timing timing;
  Motion motion(segments, timing, 10);
  // The last free place may still be used: the limit is the largest size allowed, and only the
  // move after it is refused, even though it leads to the point already reached.
  motion.segment({5, 0, 10}, Mode::Rapid, jobs[0], 15000.0);
  EXPECT_EQ(segments.size(), MAX_SEGMENTS);
  EXPECT_EQ(error_of([&] {
              motion.segment({5, 0, 10}, Mode::Rapid, jobs[0], 15000.0);
            }),
            "Przekroczono limit 200 000 odcinków ścieżki.");
}

TEST(Motion, AutomaticAndManualOrder) {
  // The sequence numbers run exactly opposite to the automatic order, so the two modes cannot be
  // mistaken for each other.
  const Value contour{{"id", "c"}, {"kind", "contour"}, {"sequence", 0}};
  const Value slot{{"id", "s"}, {"kind", "slot"}, {"sequence", 1}};
  const Value pocket{{"id", "p"}, {"kind", "pocket"}, {"sequence", 2}};
  const Value drill{{"id", "d"}, {"kind", "drill"}, {"sequence", 3}};
  const Value t1 = tool("T1", 1);
  const Value t2 = tool("T2", 2);
  auto ids = [](const std::vector<MachiningJob>& jobs) {
    std::string out;
    for (const auto& j : jobs) out += (*j.operation)["id"].get<std::string>() + std::string(stage_name(j.stage)) + " ";
    return out;
  };
  // The drilled hole job stands before the milled one on purpose, to show that both modes reorder
  // jobs within an operation.
  std::vector<MachiningJob> jobs{make_job(contour, t1, {}),
                                 make_job(contour, t1, {}, Stage::Finish),
                                 make_job(slot, t1, {}),
                                 make_job(pocket, t1, {}),
                                 make_job(pocket, t2, {}, Stage::RestFinish),
                                 make_job(pocket, t1, {}, Stage::Sharpen),
                                 make_job(drill, t2, {}, Stage::Drill),
                                 make_job(drill, t1, {}, Stage::Rough)};
  std::vector<MachiningJob> automatic = jobs;
  order_jobs(automatic, kPlate);
  // Holes come first and contours last, as a contour cut through can release the part. Within the
  // pocket, the rest finish with T2 precedes the sharpening with T1, so the stage counts before
  // the tool number.
  EXPECT_EQ(ids(automatic), "drough ddrill prough prest_finish psharpen srough crough cfinish ");
  // order_jobs sorts the list in place, so each mode starts from its own copy.
  std::vector<MachiningJob> manual = jobs;
  order_jobs(manual, Value{{"operation_order_mode", "manual"}});
  // Operations now follow their sequence, but the stages inside each one keep their order:
  // roughing still comes before drilling, resting and finishing.
  EXPECT_EQ(ids(manual), "crough cfinish srough prough prest_finish psharpen drough ddrill ");
}

}  // namespace
}  // namespace zv::cam::toolpaths
