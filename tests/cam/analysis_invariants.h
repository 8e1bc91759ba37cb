#pragma once
// Geometric invariants of a plate analysis, checked on the segments the simulation produced: contour cuts stay
// on their side of the outline, pocket cuts inside the pocket minus the tool radius, blind pockets and milled
// holes are cleared wherever the tool reaches, tabs are level bridges at their height, no cut goes deeper than
// the material plus the spoilboard allowance, and every job is cut in the expected number of depth levels.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>

#include "toolpath_fixtures.h"
#include "zelvaro/cam/analysis.h"
#include "zelvaro/cam/geometry.h"
#include "zelvaro/cam/motion.h"

namespace zv::cam::fixtures {

using toolpaths::Mode;
using toolpaths::PathSegment;
using toolpaths::Stage;

inline bool cutting(Mode m) { return m != Mode::Rapid && m != Mode::ToolChange; }

inline const Value* find_by_id(const Value& list, const std::string& id) {
  for (const auto& v : list) {
    if (v["id"] == id) return &v;
  }
  return nullptr;
}

inline const Value* find_tool(const Value& machine, const std::string& id) { return find_by_id(machine["tools"], id); }

// The xy trace of the given segments: consecutive moves joined into open line strings of at most 16
// segments (the engine's buffer of a closed ring tighter than the radius can leave a false hole in its
// middle); vertical moves add nothing to a line and a lone one is a point.
inline geos::Geometry xy_trace(const std::vector<const PathSegment*>& segs) {
  std::vector<geos::Geometry> parts;
  std::vector<geos::XY> run;
  auto flush = [&] {
    if (run.size() >= 2) parts.push_back(geos::line_string(run));
    run.clear();
  };
  for (const auto* s : segs) {
    const geos::XY from{s->from[0], s->from[1]};
    const geos::XY to{s->to[0], s->to[1]};
    if (run.empty() || !(run.back() == from) || run.size() > 16) {
      const geos::XY last = run.empty() ? from : run.back();
      flush();
      if (last == from) run.push_back(from);
    }
    if (run.empty()) {
      flush();
      run.push_back(from);
    }
    if (!(to == from)) run.push_back(to);
  }
  for (const auto* s : segs) {
    if (s->from[0] == s->to[0] && s->from[1] == s->to[1]) parts.push_back(geos::point(s->from[0], s->from[1]));
  }
  flush();
  if (parts.empty()) return geos::empty_polygon();
  return geos::collection(std::move(parts));
}

// The area the tool sweeps along the given segments.
inline geos::Geometry swept(const std::vector<const PathSegment*>& segs, double radius) {
  const geos::Geometry trace = xy_trace(segs);
  if (trace.empty()) return geos::empty_polygon();
  return geos::buffer(trace, radius, {12});
}

inline void expect_invariants(const Value& plate, const Value& machine, const PlateAnalysis& a,
                              const std::string& what) {
  ASSERT_TRUE(a.errors.empty()) << what << ": " << a.errors.front();
  ASSERT_FALSE(a.segments.empty()) << what;
  const double thickness = plate["thickness"].get<double>();
  const double floor = -(thickness + std::min(0.5, machine["spoilboard"].get<double>()) + 0.001);

  // Totals.
  const auto& t = a.timing;
  EXPECT_NEAR(t.total, t.drilling + t.milling + t.rapid + t.tool_change, 1e-6 * std::max(1.0, t.total)) << what;
  EXPECT_DOUBLE_EQ(a.segments.back().end, t.total) << what;

  // Segments by (operation, stage, tool).
  std::map<std::tuple<std::string, Stage, std::string>, std::vector<const PathSegment*>> by_job;
  for (const auto& s : a.segments) {
    EXPECT_GE(std::min(s.from[2], s.to[2]), floor) << what;
    if (cutting(s.mode)) by_job[{s.owner->operation_id, s.stage, s.owner->tool_id}].push_back(&s);
  }

  for (const auto& element : plate["elements"]) {
    const geos::Geometry element_shape = element_polygon(element);
    for (const auto& op : element["operations"]) {
      const std::string kind = op["kind"];
      if (!op["enabled"].get<bool>() || kind == "edge_drill") continue;
      const std::string id = op["id"];
      const std::string label = what + " " + id + " (" + kind + ")";
      const Value& tool = *find_tool(machine, op["tool_id"]);
      const double r = tool["diameter"].get<double>() / 2;
      const geos::Geometry geometry = operation_geometry(op, element);
      const double depth = op["depth"].get<double>();

      for (const auto& [key, segs] : by_job) {
        if (std::get<0>(key) != id) continue;
        const Stage stage = std::get<1>(key);
        const double job_r = find_tool(machine, std::get<2>(key))->at("diameter").get<double>() / 2;
        const geos::Geometry trace = xy_trace(segs);

        if (kind == "contour") {
          const std::string side = op["cut_side"];
          if (side == "outside") {
            EXPECT_GE(geos::distance(trace, geometry), job_r - 0.01) << label;
          } else if (side == "inside") {
            const std::vector<geos::XY> ring = geometry.coordinates();
            EXPECT_TRUE(geos::Prepared(geometry).covers(trace)) << label;
            EXPECT_GE(geos::distance(trace, geos::line_string(ring)), job_r - 0.01) << label;
          }
          // Holding tabs: every level bridge at the tab's top; nothing else stays above the level there.
          if (op["tabs_enabled"].get<bool>()) {
            const double tab_z = -std::max(0.0, thickness - op["tab_height"].get<double>());
            std::size_t level = 0;
            for (const auto* s : segs) {
              if (s->mode != Mode::Bridge) continue;
              const bool vertical = s->from[0] == s->to[0] && s->from[1] == s->to[1];
              if (!vertical) {
                ++level;
                EXPECT_DOUBLE_EQ(s->to[2], tab_z) << label;
                if (!op["entry_ramp"].get<bool>()) {
                  EXPECT_DOUBLE_EQ(s->from[2], tab_z) << label;
                }
              }
            }
            EXPECT_GE(level, static_cast<std::size_t>(op["tab_count"].get<int>())) << label;
          }
        } else if (kind == "pocket" && stage != Stage::Sharpen) {
          const double allowance = stage == Stage::Rough ? op["stock_allowance"].get<double>() : 0.0;
          const geos::Geometry reach = geos::buffer(geometry, -(job_r + allowance) + 0.01, {12});
          const geos::Bounds gb = geometry.bounds();
          const bool centre_line =
              reach.empty() || std::min(gb.maxx - gb.minx, gb.maxy - gb.miny) <= 2 * (job_r + allowance) + 1e-6;
          if (!centre_line) {
            EXPECT_TRUE(geos::Prepared(reach).covers(trace)) << label << " " << toolpaths::stage_name(stage);
          } else {
            const geos::Geometry grown = geos::buffer(geometry, 0.01, {12});
            EXPECT_TRUE(geos::Prepared(grown).covers(swept(segs, job_r))) << label;
          }
          if (stage == Stage::Rough && allowance == 0.0) {
            // Everything the tool can reach at full depth is cleared: the pocket opened by the tool radius.
            std::vector<const PathSegment*> bottom;
            for (const auto* s : segs) {
              if (std::abs(s->to[2] + depth) < 1e-9 && std::abs(s->from[2] + depth) < 1e-9) bottom.push_back(s);
            }
            const geos::Geometry opened = geos::buffer(geos::buffer(geometry, -job_r, {12}), job_r - 0.01, {12});
            if (!opened.empty()) {
              EXPECT_LT(geos::difference(opened, swept(bottom, job_r)).area(), 0.01) << label;
            }
          }
        } else if (kind == "drill" && op["machining_mode"] == "mill" && depth < thickness - 1e-6) {
          std::vector<const PathSegment*> bottom;
          for (const auto* s : segs) {
            if (std::abs(s->to[2] + depth) < 1e-9 && std::abs(s->from[2] + depth) < 1e-9) bottom.push_back(s);
          }
          const auto c = geometry.coordinates().at(0);
          const geos::Geometry hole =
              geos::buffer(geos::point(c.x, c.y), op["diameter"].get<double>() / 2 - 0.05, {12});
          EXPECT_LT(geos::difference(hole, swept(bottom, job_r)).area(), 0.01) << label;
        }
        (void)r;

        // Depth levels: without ramps and tabs, one distinct cutting depth per level and none repeated.
        const bool plain_levels = !op.value("entry_ramp", false) && !op.value("tabs_enabled", false) &&
                                  stage != Stage::Sharpen && kind != "drill";
        if (plain_levels) {
          const double target = kind == "contour" && op["onion_skin_enabled"].get<bool>()
                                    ? std::min(depth, thickness - op["onion_skin_thickness"].get<double>())
                                    : depth;
          const double stepdown = find_tool(machine, std::get<2>(key))->at("stepdown").get<double>();
          const auto levels = toolpaths::depth_levels(target, stepdown);
          std::set<double> zs;
          for (const auto* s : segs) {
            if (s->mode == Mode::Cut || s->mode == Mode::Finish) zs.insert(s->to[2]);
          }
          EXPECT_EQ(zs.size(), levels.size()) << label;
          if (!zs.empty()) {
            EXPECT_DOUBLE_EQ(*zs.begin(), -target) << label;
          }
        }
      }
    }
  }
}

}  // namespace zv::cam::fixtures
