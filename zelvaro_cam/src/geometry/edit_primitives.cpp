/*
 * Building blocks for editing outlines and operations inside a project document. An edit first
 * finds its plate, element and operation, then picks the point list to change and a segment of it,
 * and computes new points on a line or an arc. Results of polygon operations are turned back into
 * point lists, and operations can be renumbered across a plate. The lookups return pointers into
 * the document, so these are valid only while the arrays holding the targets are not resized or
 * replaced. Invalid input ends in a CamError with a message for the user.
 */
#include "zelvaro/cam/edit_primitives.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "model/model_internal.h"
#include "zelvaro/text/number_format.h"

namespace zv::cam::detail {

using geos::XY;

double round5(double value) { return zv::text::round_half_even(value, 5); }

namespace {

bool id_is(const Value& map, std::string_view id) {
  const Value& v = field(map, "id");
  return v.is_string() && v.get_ref<const std::string&>() == id;
}

Value* first_with_id(Value& list, std::string_view id) {
  if (!list.is_array()) return nullptr;
  for (auto& item : list) {
    if (id_is(item, id)) return &item;
  }
  return nullptr;
}

XY xy_of(const Value& p) { return {p.at(0).get<double>(), p.at(1).get<double>()}; }

}  // namespace

// Searches from plate to element to operation and throws at the first level that is not found. An
// empty operation id is treated like none given, so the edit then concerns the element itself.
EditTarget find_edit_target(Value& project, std::string_view plate_id, std::string_view element_id,
                            std::optional<std::string_view> operation_id) {
  EditTarget t;
  t.plate = first_with_id(project["plates"], plate_id);
  if (t.plate == nullptr) throw CamError("Nie znaleziono płyty.");
  // Tested before the element is looked up, so a plate with a saved fingerprint is refused
  // whatever the edit is aimed at.
  if (zv::json::truthy(field(*t.plate, "saved_fingerprint"))) {
    throw CamError("Zatwierdzony arkusz jest zablokowany. Utwórz nową wersję roboczą.");
  }
  t.element = first_with_id((*t.plate)["elements"], element_id);
  if (t.element == nullptr) throw CamError("Nie znaleziono elementu.");
  if (operation_id && !operation_id->empty()) {
    t.operation = first_with_id((*t.element)["operations"], *operation_id);
    if (t.operation == nullptr) throw CamError("Nie znaleziono geometrii obróbki.");
  }
  return t;
}

// Returns an open list of rounded points. When an operation has split the shape, only the part
// with the largest area is kept.
Value polygon_points(const geos::Geometry& geometry) {
  if (geometry.empty()) throw CamError("Operacja utworzyła pustą geometrię.");
  geos::Geometry polygon;
  if (geometry.type() == geos::Type::MultiPolygon) {
    // Starts below zero so that even a part with no area is selected and reaches the validity test
    // below. Of equal areas the first one stays.
    double best_area = -1;
    for (std::size_t i = 0; i < geometry.num_parts(); ++i) {
      geos::Geometry part = geometry.part(i);
      const double area = part.area();
      if (area > best_area) {
        best_area = area;
        polygon = std::move(part);
      }
    }
  } else {
    polygon = geometry.clone();
  }
  if (polygon.type() != geos::Type::Polygon || !polygon.valid() || polygon.area() < 0.01) {
    throw CamError("Operacja nie utworzyła prawidłowego zamkniętego konturu.");
  }
  std::vector<XY> ring = polygon.coordinates();
  // The ring repeats its first point at the end, while stored point lists leave the closing
  // implied: a square has five ring coordinates and four stored points.
  if (!ring.empty()) ring.pop_back();
  Value out = Value::array();
  out.get_ref<Value::array_t&>().reserve(ring.size());
  for (const auto& p : ring) out.push_back(Value::array({round5(p.x), round5(p.y)}));
  return out;
}

// Gives the operations of all elements on the plate consecutive numbers from 0. Sequences 5, 2, 2
// become 2, 0, 1: the stable sort keeps equal ones in document order, and a sequence that is not a
// number counts as 0.
void renumber_sequence(Value& plate) {
  struct Entry {
    Value* operation;
    double sequence;
  };
  std::vector<Entry> entries;
  for (auto& element : plate["elements"]) {
    for (auto& op : element["operations"]) {
      const Value& s = field(op, "sequence");
      entries.push_back({&op, s.is_number() ? s.get<double>() : 0.0});
    }
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.sequence < b.sequence; });
  std::int64_t next = 0;
  for (auto& e : entries) (*e.operation)["sequence"] = next++;
}

// The flag tells whether the list is closed, meaning its last point joins the first. Outlines and
// pockets are closed, slots are open; segment_ends needs this flag to know the last valid index.
std::pair<Value*, bool> editable_points(Value& element, Value* operation, std::string_view target) {
  if (target == "outline" && operation == nullptr) return {&element["outline"], true};
  if (operation != nullptr) {
    const Value& kind = field(*operation, "kind");
    if (kind == "pocket") return {&(*operation)["points"], true};
    if (kind == "slot") return {&(*operation)["points"], false};
  }
  throw CamError("Wybierz obrys elementu, kieszeń albo rowek.");
}

std::pair<XY, XY> segment_ends(const Value& points_list, long long index, bool closed) {
  const auto n = static_cast<long long>(points_list.size());
  // With four points a closed list has segments 0 to 3, and segment 3 runs from point 3 back to
  // point 0. An open list ends at segment 2.
  const long long limit = closed ? n : n - 1;
  if (index < 0 || index >= limit) throw CamError("Wskazany odcinek nie istnieje.");
  return {xy_of(points_list[static_cast<std::size_t>(index)]),
          xy_of(points_list[static_cast<std::size_t>((index + 1) % n)])};
}

XY point_on_segment(XY start, XY end, double distance) {
  const double length = std::hypot(end.x - start.x, end.y - start.y);
  if (length < 0.01) throw CamError("Nie można edytować odcinka o zerowej długości.");
  // Keeps the new point at least 0.001 away from both ends, so it does not coincide with a corner.
  // On a segment from (0, 0) to (100, 0), distance 25 gives ratio 0.25 and the point (25, 0).
  if (distance <= 0.001 || distance >= length - 0.001) {
    throw CamError("Odległość musi być większa od 0 i mniejsza od " + zv::text::fixed(length, 2) + " mm.");
  }
  const double ratio = distance / length;
  return {round5(start.x + (end.x - start.x) * ratio), round5(start.y + (end.y - start.y) * ratio)};
}

// Lays a circle through start, end and a third point that sits off the middle of the chord by the
// bulge. A positive bulge lies to the left when looking from start to end. For (0, 0), (10, 0) and
// bulge 5 the third point is (5, 5), the centre (5, 0) and the radius 5.
std::vector<XY> arc_points(XY start, XY end, double bulge) {
  const double chord = std::hypot(end.x - start.x, end.y - start.y);
  if (chord < 0.01) throw CamError("Nie można utworzyć łuku na odcinku o zerowej długości.");
  if (std::fabs(bulge) < 0.01) throw CamError("Wygięcie łuku musi być różne od zera.");
  const XY mid{(start.x + end.x) / 2, (start.y + end.y) / 2};
  const XY normal{-(end.y - start.y) / chord, (end.x - start.x) / chord};
  const XY a = start;
  const XY b{mid.x + normal.x * bulge, mid.y + normal.y * bulge};
  const XY c = end;
  // Close to zero when the three points lie almost on a line, where no usable circle exists; it is
  // also the divisor for the centre.
  const double det = 2 * (a.x * (b.y - c.y) + b.x * (c.y - a.y) + c.x * (a.y - b.y));
  if (std::fabs(det) < 1e-9) throw CamError("Nie można wyznaczyć łuku dla podanego wygięcia.");
  const double A = a.x * a.x + a.y * a.y;
  const double B = b.x * b.x + b.y * b.y;
  const double C = c.x * c.x + c.y * c.y;
  const double cx = (A * (b.y - c.y) + B * (c.y - a.y) + C * (a.y - b.y)) / det;
  const double cy = (A * (c.x - b.x) + B * (a.x - c.x) + C * (b.x - a.x)) / det;
  const double start_angle = std::atan2(a.y - cy, a.x - cx);
  const double through_angle = std::atan2(b.y - cy, b.x - cx);
  const double end_angle = std::atan2(c.y - cy, c.x - cx);
  constexpr double kTau = 2 * std::numbers::pi;
  const double ccw_span = zv::text::py_mod(end_angle - start_angle, kTau);
  const double through_span = zv::text::py_mod(through_angle - start_angle, kTau);
  // Picks the direction that passes the third point. In the example above, the counter-clockwise
  // span is pi but the third point lies at 1.5 pi, so the span becomes -pi and the arc runs
  // clockwise.
  const double span = through_span <= ccw_span + 1e-9 ? ccw_span : ccw_span - kTau;
  const double radius = std::hypot(a.x - cx, a.y - cy);
  // Clamped in floating point: a tiny bulge gives a huge radius.
  const double raw_count = std::trunc(std::fabs(span) * radius / 8) + 2;
  const int count = static_cast<int>(std::clamp(std::isfinite(raw_count) ? raw_count : 96.0, 4.0, 96.0));
  std::vector<XY> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    // Dividing by count - 1 puts the first and last points on both ends of the arc. The lower
    // limit of 4 keeps the divisor above zero.
    const double angle = start_angle + span * i / (count - 1);
    out.push_back({round5(cx + radius * std::cos(angle)), round5(cy + radius * std::sin(angle))});
  }
  return out;
}

}  // namespace zv::cam::detail
