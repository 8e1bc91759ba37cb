/*
 * Validates a plate layout against a machine and gathers errors, warnings and machining jobs into
 * one result. Elements are first turned into polygons with their bounds and prepared geometry.
 * Each is then checked against the sheet, the minimum part size, the elements after it and its own
 * operations. An operation yields jobs only once its tool is found, and a job is kept only if its
 * swept area stays on the sheet and table and clear of neighbouring elements. Findings accumulate
 * instead of ending the run, so one pass can report several problems.
 */
#include "zelvaro/cam/plate_checks.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <set>

#include "toolpaths_internal.h"
#include "zelvaro/cam/errors.h"
#include "zelvaro/cam/geometry.h"
#include "zelvaro/text/number_format.h"

namespace zv::cam::toolpaths {

using detail::field;
using detail::flag;
using detail::num;
using detail::text;

namespace {

// Comparisons are inclusive, so boxes that merely touch count as overlapping, for example maxx 100
// against minx 100. This is a cheap filter; the callers settle touching cases afterwards with an
// intersection area limit.
bool overlaps(const geos::Bounds& a, const geos::Bounds& b) {
  return a.minx <= b.maxx && b.minx <= a.maxx && a.miny <= b.maxy && b.miny <= a.maxy;
}

// Geometry of one element, computed once because it is compared with many others. The element
// pointer refers into the plate document, which must outlive this record.
struct Placed {
  const Value* element;
  std::string id;
  std::string name;
  geos::Geometry polygon;
  geos::Bounds bounds;
  std::unique_ptr<geos::Prepared> prepared;  // of polygon
};

// In manual mode, the earliest enabled contour must not precede the latest enabled internal
// operation of the same element. Contour 2 with a pocket at 3 is an error; contour 4 with that
// pocket passes, and so do equal numbers. Edge drilling counts as neither group.
void check_manual_order(const Value& plate, std::vector<std::string>& errors) {
  if (text(plate, "operation_order_mode") != "manual") return;
  for (const auto& element : field(plate, "elements")) {
    // The extremes are neutral starting values for min and max. The two booleans, not these
    // values, tell whether a group had an operation.
    long long first_contour = std::numeric_limits<long long>::max();
    long long last_internal = std::numeric_limits<long long>::min();
    bool contours = false;
    bool internal = false;
    for (const auto& op : field(element, "operations")) {
      if (!flag(op, "enabled")) continue;
      const std::string kind = text(op, "kind");
      const long long seq = detail::whole(op, "sequence");
      if (kind == "contour") {
        contours = true;
        first_contour = std::min(first_contour, seq);
      } else if (kind != "edge_drill") {
        internal = true;
        last_internal = std::max(last_internal, seq);
      }
    }
    if (contours && internal && first_contour < last_internal) {
      errors.push_back(text(element, "name") +
                       ": kontur zewnętrzny musi być wykonany po otworach, kieszeniach i rowkach. Zmień ręczną "
                       "kolejność.");
    }
  }
}

class OperationChecker {
 public:
  // Sheet and table are grown by 0.001 so that rounding does not reject a mark lying exactly on
  // the edge. The depth limit lets the tool enter the spoilboard by at most 0.5: thickness 18 with
  // spoilboard 3 gives 18.501, with spoilboard 0.2 it gives 18.201.
  OperationChecker(const Value& plate, const Value& machine, const std::vector<Placed>& placed, CheckResult& out)
      : plate_(plate),
        placed_(placed),
        out_(out),
        tools_(tool_table(machine)),
        table_(geos::buffer(geos::box({0, 0, num(machine, "width"), num(machine, "height")}), 0.001,
                            detail::grow_style())),
        sheet_(geos::buffer(geos::box({0, 0, num(plate, "width"), num(plate, "height")}), 0.001, detail::grow_style())),
        table_prepared_(table_),
        sheet_prepared_(sheet_),
        max_depth_(num(plate, "thickness") + std::min(0.5, num(machine, "spoilboard")) + 0.001) {}

  // Turns one operation into checked jobs. A CamError from building or checking becomes an error
  // message for this operation, so the remaining operations are still examined; other exception
  // types pass through to the caller.
  void check(const Placed& el, const Value& op) {
    if (!flag(op, "enabled")) return;
    const std::string prefix = el.name + " / " + text(op, "layer");
    // Handled before the tool lookup, so an edge drilling operation needs no assigned tool and
    // produces a warning but no job.
    if (text(op, "kind") == "edge_drill") {
      out_.warnings.push_back(prefix +
                              ": wiercenie krawędziowe wymaga osobnego programu wiertarki CNC; nie jest "
                              "symulowane na nestingu.");
      return;
    }
    const auto tool = tools_.find(text(op, "tool_id"));
    if (tool == tools_.end()) {
      out_.errors.push_back(prefix + ": przypisz narzędzie z bazy maszyny.");
      return;
    }
    // There is no return here: the jobs are still built, so geometry and footprint problems are
    // reported along with the excessive depth.
    if (num(op, "depth") > max_depth_) {
      out_.errors.push_back(prefix + ": głębokość przekracza materiał i dopuszczalny naddatek 0,5 mm w podkładzie.");
    }
    try {
      const geos::Geometry geometry = operation_geometry(op, *el.element);
      if (geometry.empty() || !geometry.valid()) throw CamError("Nieprawidłowa geometria obróbki.");
      auto jobs = build_operation_jobs(*el.element, el.polygon, op, *tool->second, tools_, plate_, geometry, prefix,
                                       out_.warnings, out_.holding_aids);
      // Jobs are tested and stored one at a time. If a later one throws, those already moved into
      // the result stay there, next to the error.
      for (auto& job : jobs) {
        check_footprint(el, job);
        out_.jobs.push_back(std::move(job));
      }
    } catch (const CamError& e) {
      out_.errors.push_back(prefix + ": " + e.what());
    }
  }

 private:
  // The footprint test of one job. The swept area is the union of one shape per path (a stadium along a
  // line, a disc at a point); it is tested shape by shape, so the union is formed only of the shapes that
  // reach a neighbour: the same answer as testing the whole union, without building it for every row of a
  // dense pocket.
  void check_footprint(const Placed& el, const MachiningJob& job) {
    // Spatial paths are projected onto XY and tested with the flat ones, since only the area swept
    // in the plane matters here.
    std::vector<Path> flat = job.paths;
    if (job.spatial) {
      for (const auto& p : job.spatial_paths) {
        Path f;
        f.reserve(p.size());
        for (const auto& q : p) f.push_back({q.x, q.y});
        flat.push_back(std::move(f));
      }
    }
    const double radius = num(*job.tool, "diameter") / 2;
    const geos::BufferStyle style = detail::tool_style();
    struct Shape {
      geos::Geometry geometry;
      geos::Bounds bounds;
    };
    std::vector<Shape> shapes;
    shapes.reserve(flat.size());
    for (const auto& p : flat) {
      // An empty path has no first point to read, so it must be skipped before the point branch
      // below.
      if (p.empty()) continue;
      geos::Geometry g = p.size() >= 2 ? geos::buffer(geos::line_string(p), radius, style)
                                       : geos::buffer(geos::point(p[0].x, p[0].y), radius, style);
      if (g.empty()) continue;
      // Bounds are taken before the geometry is moved into the list, as the moved-from object must
      // not be queried.
      const geos::Bounds b = g.bounds();
      shapes.push_back({std::move(g), b});
    }
    for (const auto& shape : shapes) {
      // Both tests are needed, because the sheet may be smaller than the table and an oversized
      // sheet has only been reported, not rejected, by this stage.
      if (!table_prepared_.covers(shape.geometry) || !sheet_prepared_.covers(shape.geometry)) {
        throw CamError("Ślad narzędzia wychodzi poza płytę lub stół maszyny.");
      }
    }
    for (const auto& other : placed_) {
      if (other.id == el.id) continue;
      std::vector<geos::Geometry> touching;
      for (const auto& shape : shapes) {
        // The box comparison runs first so that the costlier geometry test is reached only by
        // shapes near this neighbour.
        if (overlaps(shape.bounds, other.bounds) && other.prepared->intersects(shape.geometry)) {
          touching.push_back(shape.geometry.clone());
        }
      }
      if (touching.empty()) continue;
      // Merging first keeps shared area from being counted twice. Two passes cutting the same
      // 0.006 of a neighbour give 0.006, below the limit, where summing them would give 0.012.
      const geos::Geometry reach = geos::unary_union(geos::collection(std::move(touching)));
      if (geos::intersection(reach, other.polygon).area() > 0.01) {
        throw CamError("Narzędzie narusza sąsiedni element: " + other.name + ". Zwiększ odstęp.");
      }
    }
  }

  // The plate, the placed list and the result are held by reference and must outlive the checker.
  const Value& plate_;
  const std::vector<Placed>& placed_;
  CheckResult& out_;
  ToolTable tools_;
  // Members initialise in declaration order, so both geometries must stay declared above the
  // prepared objects built from them.
  geos::Geometry table_;
  geos::Geometry sheet_;
  geos::Prepared table_prepared_;
  geos::Prepared sheet_prepared_;
  double max_depth_;
};

}  // namespace

// Runs the whole check and returns the collected result. Sizes are compared without rotation, so a
// 2800 by 2070 plate is too large for a 2070 by 2800 table.
CheckResult check_plate(const Value& plate, const Value& machine) {
  using zv::text::general;
  CheckResult out;
  if (num(plate, "width") > num(machine, "width") || num(plate, "height") > num(machine, "height")) {
    out.errors.push_back("Płyta jest większa niż stół wybranej maszyny.");
  }
  const Value& elements = field(plate, "elements");
  if (!elements.is_array() || elements.empty()) out.errors.push_back("Płyta nie zawiera elementów.");
  check_manual_order(plate, out.errors);

  std::vector<Placed> placed;
  if (elements.is_array()) {
    // Reserving up front keeps the records from moving while the list grows, so each polygon stays
    // at the address its prepared geometry was built from.
    placed.reserve(elements.size());
    for (const auto& element : elements) {
      geos::Geometry polygon = element_polygon(element);
      const geos::Bounds b = polygon.bounds();
      placed.push_back({&element, text(element, "id"), text(element, "name"), std::move(polygon), b, nullptr});
      // Prepared from the stored polygon, not the local one, which has already been moved from.
      placed.back().prepared = std::make_unique<geos::Prepared>(placed.back().polygon);
    }
  }

  const geos::Geometry sheet =
      geos::buffer(geos::box({0, 0, num(plate, "width"), num(plate, "height")}), 0.001, detail::grow_style());
  const geos::Prepared sheet_prepared(sheet);
  const double min_w = num(machine, "minimum_part_width", 100);
  const double min_h = num(machine, "minimum_part_height", 80);
  const double short_min = std::min(min_w, min_h);
  const double long_min = std::max(min_w, min_h);
  // Created after the list is complete, because every footprint is tested against all other
  // elements, including those later in the loop.
  OperationChecker operations(plate, machine, placed, out);

  for (std::size_t i = 0; i < placed.size(); ++i) {
    const Placed& el = placed[i];
    const Value& element = *el.element;
    if (!sheet_prepared.covers(el.polygon)) out.errors.push_back(el.name + ": element wychodzi poza płytę.");

    const double w = num(element, "width");
    const double h = num(element, "height");
    // Sides are compared sorted, so orientation does not matter. With the defaults 100 and 80, an
    // 80 by 100 part passes, while 90 by 90 fails because its longer side is under 100.
    const bool below = std::min(w, h) < short_min - EPS || std::max(w, h) < long_min - EPS;
    const std::string note = text(element, "technology_note");
    // A technology note waives the minimum size error; the note itself is then issued as a
    // warning, whatever the part size.
    if (below && note.empty()) {
      out.errors.push_back(el.name + ": element jest mniejszy niż minimum maszyny " + general(min_w) + " \u00d7 " +
                           general(min_h) + " mm. Powiększ formatkę albo połącz zgodne elementy.");
    }
    if (!note.empty()) out.warnings.push_back(el.name + ": " + note);
    const Value& children = field(element, "combined_children");
    if (children.is_array() && !children.empty()) {
      out.warnings.push_back(el.name + ": po CNC wykonać ręczny podział; rzaz " +
                             general(num(element, "manual_cut_kerf")) + " mm.");
    }

    // Starting at i + 1 visits each pair once, which avoids reporting the same collision twice.
    for (std::size_t j = i + 1; j < placed.size(); ++j) {
      const Placed& other = placed[j];
      if (!overlaps(el.bounds, other.bounds) || !el.prepared->intersects(other.polygon)) continue;
      // Parts sharing only an edge intersect with zero area and are accepted.
      if (geos::intersection(el.polygon, other.polygon).area() > 0.001) {
        out.errors.push_back(el.name + " / " + other.name + ": elementy nakładają się.");
      }
    }

    for (const auto& op : field(element, "operations")) operations.check(el, op);
  }

  // Without an automatic changer, the distinct tools of the accepted jobs decide the warnings. Two
  // tools give both messages, since a set of two can never equal the single installed tool; no
  // jobs give neither.
  if (!flag(machine, "atc")) {
    std::set<std::string> used;
    for (const auto& job : out.jobs) used.insert(text(*job.tool, "id"));
    if (!used.empty()) {
      if (used.size() > 1) {
        out.warnings.push_back("Maszyna bez ATC: obróbki zostaną rozdzielone na etapy z ręczną zmianą narzędzia.");
      }
      if (used != std::set<std::string>{text(machine, "installed_tool_id")}) {
        out.warnings.push_back("Przed obróbką załóż narzędzie wskazane dla pierwszego etapu programu.");
      }
    }
  }
  return out;
}

}  // namespace zv::cam::toolpaths
