/*
 * Chooses a part's outline among its contours, compares parts and placements, and maps drawing
 * points onto the sheet. The inner contours are found by running the outline choice first and
 * leaving out that one object. The references and pointers handed out point into the part's own
 * contour vector, so they go stale when it reallocates. Placements share their part and draw their
 * ids from one counter.
 */
#include "zelvaro/parts/core.h"

#include <atomic>
#include <limits>
#include <stdexcept>

namespace zv::parts {

double Contour::bbox_area() const {
  if (points.empty()) return 0.0;
  double lo_x = points[0].x, hi_x = points[0].x, lo_y = points[0].y, hi_y = points[0].y;
  for (const auto& p : points) {
    lo_x = std::min(lo_x, p.x);
    hi_x = std::max(hi_x, p.x);
    lo_y = std::min(lo_y, p.y);
    hi_y = std::max(hi_y, p.y);
  }
  return (hi_x - lo_x) * (hi_y - lo_y);
}

Part::Part(std::string name_, std::filesystem::path source_, std::vector<Contour> contours_, double width_,
           double height_, double min_x_, double min_y_)
    : name(std::move(name_)),
      source(std::move(source_)),
      contours(std::move(contours_)),
      width(width_),
      height(height_),
      min_x(min_x_),
      min_y(min_y_) {}

namespace {
bool is_candidate(const Contour& c) { return c.closed && c.points.size() >= 3 && c.operation != "ignore"; }
}  // namespace

const Contour& Part::external_contour() const {
  const Contour* best = nullptr;
  double best_area = 0.0;
  for (const auto& c : contours) {
    if (!is_candidate(c)) continue;
    // Ends the search at once, even when an earlier candidate has a larger box.
    if (c.operation == "outside") return c;
    double a = c.bbox_area();
    // The null test lets a candidate of zero area, such as three collinear points, still become
    // the outline.
    if (best == nullptr || a > best_area) {
      best = &c;
      best_area = a;
    }
  }
  if (best == nullptr) throw std::invalid_argument(name + ": brak zamkniętego obrysu zewnętrznego");
  return *best;
}

Contour& Part::external_contour() { return const_cast<Contour&>(static_cast<const Part*>(this)->external_contour()); }

std::vector<const Contour*> Part::internal_contours() const {
  // Compared by address, so a second contour with values equal to the outline's still counts as
  // internal.
  const Contour* ext = &external_contour();
  std::vector<const Contour*> out;
  for (const auto& c : contours)
    if (&c != ext && c.operation != "ignore") out.push_back(&c);
  return out;
}

std::vector<Contour*> Part::internal_contours() {
  const Contour* ext = &external_contour();
  std::vector<Contour*> out;
  for (auto& c : contours)
    if (&c != ext && c.operation != "ignore") out.push_back(&c);
  return out;
}

bool Part::operator==(const Part& o) const {
  return name == o.name && source == o.source && contours == o.contours && width == o.width && height == o.height &&
         min_x == o.min_x && min_y == o.min_y;
}

namespace {
// Atomic, so placements created on different threads still get distinct ids.
std::atomic<std::uint64_t> next_placement_id{1};
}

Placement::Placement(PartPtr part_, int sheet_, double x_, double y_, int rotation_, double width_, double height_)
    : part(std::move(part_)),
      sheet(sheet_),
      x(x_),
      y(y_),
      rotation(rotation_),
      width(width_),
      height(height_),
      id_(next_placement_id.fetch_add(1)) {}

// Copies the pointer, not the part: both placements refer to the same record.
Placement::Placement(const Placement& o)
    : part(o.part),
      sheet(o.sheet),
      x(o.x),
      y(o.y),
      rotation(o.rotation),
      width(o.width),
      height(o.height),
      locked(o.locked),
      material(o.material),
      id_(next_placement_id.fetch_add(1)) {}

Placement& Placement::operator=(const Placement& o) {
  part = o.part;
  sheet = o.sheet;
  x = o.x;
  y = o.y;
  rotation = o.rotation;
  width = o.width;
  height = o.height;
  locked = o.locked;
  material = o.material;
  return *this;
}

bool Placement::operator==(const Placement& o) const {
  // Two null parts compare equal; a null and a non-null part do not.
  bool same_part = part == o.part || (part && o.part && *part == *o.part);
  return same_part && sheet == o.sheet && x == o.x && y == o.y && rotation == o.rotation && width == o.width &&
         height == o.height;
}

Point transform_point(const Point& p, const Placement& pl) {
  const Part& part = *pl.part;
  double dx = p.x - part.min_x;
  double dy = p.y - part.min_y;
  if (pl.rotation == 90) {
    // Both results need the old offsets, hence the temporaries. With height 50, offset (10, 20)
    // becomes (30, 10), so a placement at (100, 200) yields (130, 210).
    double ndx = part.height - dy;
    double ndy = dx;
    dx = ndx;
    dy = ndy;
  }
  return {pl.x + dx, pl.y + dy};
}

}  // namespace zv::parts
