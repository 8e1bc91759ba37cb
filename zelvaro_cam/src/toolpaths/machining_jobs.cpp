/*
 * Translates one operation on an element into machining jobs: tool paths plus the tool, stage and
 * feed factor to run them with. build_operation_jobs picks a builder by the kind of operation; the
 * builder checks tool and geometry, throws CamError when they do not fit, and otherwise returns
 * its jobs with roughing ahead of finishing and sharpening. Warnings and holding aids are appended
 * to the caller's lists along the way. Jobs point at the element, operation and tool values
 * instead of holding them, so those values must outlive the jobs.
 */
#include "zelvaro/cam/machining_jobs.h"

#include <cmath>
#include <numbers>

#include "toolpaths_internal.h"
#include "zelvaro/cam/corner_sharpening.h"
#include "zelvaro/cam/errors.h"
#include "zelvaro/cam/pocket_lines.h"
#include "zelvaro/text/number_format.h"

namespace zv::cam::toolpaths {

using detail::flag;
using detail::num;
using detail::text;

std::string_view stage_name(Stage stage) {
  switch (stage) {
    case Stage::Drill:
      return "drill";
    case Stage::Rough:
      return "rough";
    case Stage::Finish:
      return "finish";
    case Stage::RestFinish:
      return "rest_finish";
    case Stage::Sharpen:
      return "sharpen";
  }
  return "rough";
}

// The table holds pointers into machine, so machine must stay alive and unchanged while the table,
// or a job built from it, is in use. A machine without a tools array gives an empty table, and a
// later lookup then fails with the caller's own error.
ToolTable tool_table(const Value& machine) {
  ToolTable table;
  const Value& tools = detail::field(machine, "tools");
  if (!tools.is_array()) return table;
  for (const auto& t : tools) table.emplace(text(t, "id"), &t);
  return table;
}

namespace {

using zv::text::general;

const geos::BufferStyle kGrow = detail::grow_style();

// The outer shape is grown by 0.001 first, so an inner shape that touches its edge is not refused
// over a rounding difference.
bool grown_covers(const geos::Geometry& outer, const geos::Geometry& inner) {
  return geos::covers(geos::buffer(outer, 0.001, kGrow), inner);
}

// A counter-clockwise circle of 64 segments starting and ending at angle 0.
Path circle(double cx, double cy, double r) {
  Path p;
  p.reserve(65);
  for (int i = 0; i <= 64; ++i) {
    const double a = 2 * std::numbers::pi * i / 64;
    p.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  return p;
}

// target_depth stays unset here. The simulation then falls back to the operation's depth, so a
// builder that wants to stop elsewhere must set it afterwards.
MachiningJob job(const Value& element, const Value& operation, const Value& tool, std::vector<Path> paths, Stage stage,
                 double feed_factor) {
  MachiningJob j;
  j.element = &element;
  j.operation = &operation;
  j.tool = &tool;
  j.paths = std::move(paths);
  j.stage = stage;
  j.feed_factor = feed_factor;
  return j;
}

// Drilling needs a drill that matches the hole within 0.01, while milling needs a mill smaller
// than the hole by more than 0.01, since the tool centre has to travel on a circle of half the
// difference.
std::vector<MachiningJob> drill_jobs(const Value& element, const geos::Geometry& polygon, const Value& operation,
                                     const Value& tool, const Value& plate, const geos::Geometry& geometry) {
  const std::string mode = text(operation, "machining_mode", "drill");
  const double hole = num(operation, "diameter");
  const double tool_diameter = num(tool, "diameter");
  const std::string tool_kind = text(tool, "kind");
  if (mode == "mill") {
    if (tool_kind != "mill" || !(tool_diameter < hole - 0.01)) {
      throw CamError("Frezowanie otworu wymaga frezu mniejszego od średnicy otworu.");
    }
  } else if (tool_kind != "drill" || std::abs(tool_diameter - hole) > 0.01) {
    throw CamError("Wiercenie wymaga wiertła o średnicy otworu.");
  }
  const auto centre = geometry.coordinates().at(0);
  // The whole hole is tested, not just its centre, so a hole that breaks through the element's
  // edge is refused.
  const geos::Geometry disc = geos::buffer(geos::point(centre.x, centre.y), hole / 2, detail::tool_style());
  if (!grown_covers(polygon, disc)) throw CamError("Otwór wychodzi poza element.");

  // A path of one point is what tells the simulation to plunge and retract on the spot instead of
  // following a line.
  if (mode != "mill") return {job(element, operation, tool, {{centre}}, Stage::Drill, 1.0)};
  // A blind hole wider than two tool widths is cleared in rings from the centre outwards, so no core stays
  // standing; a through hole's core falls free after the outer ring.
  const double r = (hole - tool_diameter) / 2;
  int rings = 1;
  if (num(operation, "depth") < num(plate, "thickness") - EPS) {
    // For a blind hole of 20 and a tool of 6, r is 7 and 7 / 3 rounds up to 3 rings, at radii
    // 2.33, 4.67 and 7. Neighbouring rings are thus never more than half a tool diameter apart.
    rings = std::max(1, static_cast<int>(std::ceil(r / (tool_diameter / 2))));
  }
  std::vector<Path> paths;
  for (int k = 1; k <= rings; ++k) paths.push_back(circle(centre.x, centre.y, r * k / rings));
  return {job(element, operation, tool, std::move(paths), Stage::Rough, 1.0)};
}

// An onion skin and tabs exclude each other, and both require a contour that goes through the
// material. The skin is realised here by a shallower target depth; tabs leave the target alone,
// and the simulation lifts the tool over them later, reading the tab settings from the operation
// again.
std::vector<MachiningJob> contour_jobs(const Value& element, const Value& operation, const Value& tool,
                                       const Value& plate, const geos::Geometry& geometry, const std::string& prefix,
                                       std::vector<std::string>& warnings, std::vector<HoldingAid>& aids) {
  const std::string side = text(operation, "cut_side");
  const double allowance = num(operation, "stock_allowance");
  const double radius = num(tool, "diameter") / 2;
  const double thickness = num(plate, "thickness");
  const double depth = num(operation, "depth");
  if (side == "on_path" && allowance > EPS) {
    throw CamError("Naddatek wymaga wskazania strony wewnętrznej lub zewnętrznej.");
  }
  const bool onion = flag(operation, "onion_skin_enabled");
  const bool tabs = flag(operation, "tabs_enabled");
  if (onion && tabs) {
    throw CamError("Wybierz cienką warstwę albo mostki — nie używaj obu metod jednocześnie.");
  }
  const std::string element_id = text(element, "id");
  const std::string operation_id = text(operation, "id");
  if (onion) {
    const double t = num(operation, "onion_skin_thickness");
    if (t >= thickness - EPS) throw CamError("Pozostawiona warstwa musi być cieńsza od materiału.");
    if (depth < thickness - EPS) {
      throw CamError("Cienką warstwę można ustawić tylko dla konturu przecinającego materiał.");
    }
    aids.push_back({element_id, operation_id, HoldingType::OnionSkin, t, 0, 0, 0});
    warnings.push_back(prefix + ": pozostanie ciągła warstwa materiału " + general(t) + " mm.");
  } else if (tabs) {
    const double h = num(operation, "tab_height");
    if (h >= thickness - EPS) throw CamError("Mostek musi być niższy od grubości materiału.");
    if (depth < thickness - EPS) throw CamError("Mostki można ustawić tylko dla konturu przecinającego materiał.");
    const long long count = detail::whole(operation, "tab_count");
    const double width = num(operation, "tab_width");
    aids.push_back({element_id, operation_id, HoldingType::Tabs, 0, count, width, h});
    warnings.push_back(prefix + ": pozostaną " + zv::text::integer(count) + " mostki " + general(width) + " \u00d7 " +
                       general(h) + " mm.");
  } else if (depth < thickness - EPS) {
    warnings.push_back(prefix + ": kontur nie przecina materiału — pozostaje " + general(thickness - depth) + " mm.");
  }
  // Positive offsets move the path outwards and negative ones inwards; with 0 the tool centre
  // follows the line itself.
  const double sign = side == "outside" ? 1.0 : side == "inside" ? -1.0 : 0.0;
  // With thickness 18, a skin of 0.4 and depth 18.2, the target is min(18.2, 17.6) = 17.6. Taking
  // the depth as it stands would cut through the skin.
  const double target = onion ? std::min(depth, thickness - num(operation, "onion_skin_thickness")) : depth;
  std::vector<MachiningJob> jobs;
  // The allowance widens the offset of the rough pass alone. For an outside cut with radius 3 and
  // allowance 0.5, roughing runs at 3.5 and the finish pass at 3, which takes off the remaining
  // 0.5. Without a finish pass the allowance stays on the wall.
  jobs.push_back(job(element, operation, tool, offset_paths(geometry, sign * (radius + allowance)), Stage::Rough, 1.0));
  jobs.back().target_depth = target;
  if (flag(operation, "finish_pass")) {
    jobs.push_back(job(element, operation, tool, offset_paths(geometry, sign * radius), Stage::Finish,
                       num(operation, "finish_feed_percent", 70.0) / 100));
    jobs.back().target_depth = target;
  }
  return jobs;
}

// Builds up to three jobs: clearing with the main tool, a pass along the wall, and corner
// sharpening. finishing starts as the main tool and is replaced by the second one if that is used;
// its radius then sets the wall offset, the radius handed to sharpen_paths and the one named in
// the warning.
std::vector<MachiningJob> pocket_jobs(const Value& element, const geos::Geometry& polygon, const Value& operation,
                                      const Value& tool, const ToolTable& tools, const geos::Geometry& geometry,
                                      const std::string& prefix, std::vector<std::string>& warnings) {
  if (!grown_covers(polygon, geometry)) throw CamError("Kieszeń wychodzi poza element.");
  std::vector<MachiningJob> jobs;
  jobs.push_back(
      job(element, operation, tool,
          pocket_lines(geometry, tool, num(operation, "stepover_percent", 50.0), num(operation, "stock_allowance")),
          Stage::Rough, 1.0));
  const Value* finishing = &tool;
  const bool second = flag(operation, "use_second_tool");
  if (second) {
    const auto it = tools.find(text(operation, "secondary_tool_id"));
    if (it == tools.end() || text(*it->second, "kind") != "mill") {
      throw CamError("Wybierz drugi frez walcowy do narożników kieszeni.");
    }
    // A second tool of equal or larger diameter could not reach any further into the corners than
    // the main one.
    if (num(*it->second, "diameter") >= num(tool, "diameter") - EPS) {
      throw CamError("Drugi frez kieszeni musi mieć mniejszą średnicę od frezu głównego.");
    }
    finishing = it->second;
  }
  const double finishing_radius = num(*finishing, "diameter") / 2;
  // Choosing a second tool forces the wall pass even when finish_pass is off, because this is the
  // pass that uses that tool.
  if (flag(operation, "finish_pass") || second) {
    jobs.push_back(job(element, operation, *finishing, offset_paths(geometry, -finishing_radius), Stage::RestFinish,
                       num(operation, "finish_feed_percent", 70.0) / 100));
  }
  if (flag(operation, "corner_sharpen")) {
    const auto it = tools.find(text(operation, "corner_tool_id"));
    if (it == tools.end() || text(*it->second, "kind") != "vbit") {
      throw CamError("Wyostrzanie wymaga frezu kątowego z podanym kątem i końcówką.");
    }
    MachiningJob sharpen = job(element, operation, *it->second, {}, Stage::Sharpen, 1.0);
    sharpen.spatial_paths = sharpen_paths(geometry, finishing_radius, *it->second, num(operation, "depth"));
    // Sharpening moves change height along the path, so they are kept in spatial_paths while paths
    // stays empty. This flag makes the simulation read the former; without it the job would cut
    // nothing.
    sharpen.spatial = true;
    jobs.push_back(std::move(sharpen));
  }
  warnings.push_back(prefix + ": końcowy promień po frezie walcowym wynosi R" + general(finishing_radius) + " mm.");
  return jobs;
}

// An open line has no inner or outer side to leave stock on, so an allowance is refused. The tool
// runs along the line itself and the groove comes out as wide as the tool.
std::vector<MachiningJob> slot_jobs(const Value& element, const geos::Geometry& polygon, const Value& operation,
                                    const Value& tool, const geos::Geometry& geometry) {
  if (num(operation, "stock_allowance") > EPS) {
    throw CamError("Naddatek dla otwartego rowka nie ma jednoznacznej strony.");
  }
  const double radius = num(tool, "diameter") / 2;
  const geos::Geometry swept = geos::buffer(geometry, radius, detail::tool_style());
  // A groove that runs out through the element's edge (a back-panel groove from edge to edge) takes the
  // tool past that edge by its radius at the open end; only there may the sweep leave the element. Its
  // sides, and every end inside the element, must stay within it. Neighbours are guarded by the footprint
  // check of the plate. This is deliberate and stays so: a plain "the sweep lies within the element" test
  // would refuse every groove that runs out at an edge, which is the common case in cabinet backs.
  geos::Geometry allowed = geos::buffer(polygon, 0.001, kGrow);
  const Path line = geometry.coordinates();
  const std::vector<geos::XY> ring = polygon.coordinates();
  const geos::Geometry boundary = geos::line_string(ring);
  for (const XY& end : {line.front(), line.back()}) {
    const geos::Geometry at = geos::point(end.x, end.y);
    if (geos::distance(at, boundary) <= 0.001) {
      // The disc is 0.001 larger than the tool's reach, so rounding at the rim does not fail the
      // cover test below.
      allowed = geos::union_of(allowed, geos::buffer(at, radius + 0.001, detail::tool_style()));
    }
  }
  if (!geos::covers(allowed, swept)) throw CamError("Rowek wraz ze średnicą frezu wychodzi poza element.");
  return {job(element, operation, tool, {geometry.coordinates()}, Stage::Rough, 1.0)};
}

}  // namespace

// Drilling is dispatched before the mill check because drill_jobs accepts a drill or a mill
// depending on its mode. A kind that is none of the three named ones is handled as a slot.
std::vector<MachiningJob> build_operation_jobs(const Value& element, const geos::Geometry& polygon,
                                               const Value& operation, const Value& tool, const ToolTable& tools,
                                               const Value& plate, const geos::Geometry& geometry,
                                               const std::string& prefix, std::vector<std::string>& warnings,
                                               std::vector<HoldingAid>& aids) {
  const std::string kind = text(operation, "kind");
  if (kind == "drill") return drill_jobs(element, polygon, operation, tool, plate, geometry);
  if (text(tool, "kind") != "mill") throw CamError("Podstawowa obróbka frezarska wymaga frezu walcowego.");
  if (kind == "contour") return contour_jobs(element, operation, tool, plate, geometry, prefix, warnings, aids);
  if (kind == "pocket") return pocket_jobs(element, polygon, operation, tool, tools, geometry, prefix, warnings);
  return slot_jobs(element, polygon, operation, tool, geometry);
}

}  // namespace zv::cam::toolpaths
