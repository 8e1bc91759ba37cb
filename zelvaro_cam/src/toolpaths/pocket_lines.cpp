/*
 * Builds tool centre paths that clear a pocket. The polygon is shrunk by the tool radius plus
 * allowance, and each remaining region yields its outline followed by horizontal rows in
 * alternating directions. When nothing remains after shrinking, a slot exactly as wide as the tool
 * can still be cut along its centre line; otherwise a CamError is thrown.
 */
#include "zelvaro/cam/pocket_lines.h"

#include <algorithm>
#include <cmath>

#include "toolpaths_internal.h"
#include "zelvaro/cam/errors.h"

namespace zv::cam::toolpaths {

namespace {

constexpr const char* kTooLarge = "Narzędzie z naddatkiem jest zbyt duże dla kieszeni.";

// Accepts only an axis-aligned rectangle with no allowance whose shorter side matches the diameter
// within 0.001. A 60 by 8 slot with an 8 mm tool gives one 52 mm line, ending a radius short of
// each end. An 8 by 8 square leaves no line to travel and throws.
std::vector<Path> centre_line(const geos::Geometry& polygon, double diameter, double allowance) {
  const geos::Bounds b = polygon.bounds();
  const double width = b.maxx - b.minx;
  const double height = b.maxy - b.miny;
  const double radius = diameter / 2;
  const bool rectangle = allowance < EPS && geos::sym_difference(polygon, geos::box(b)).area() < 0.001 &&
                         std::abs(std::min(width, height) - diameter) < 0.001;
  if (rectangle) {
    if (width >= height && width > diameter) {
      const double y = (b.miny + b.maxy) / 2;
      return {{{b.minx + radius, y}, {b.maxx - radius, y}}};
    }
    if (height > diameter) {
      const double x = (b.minx + b.maxx) / 2;
      return {{{x, b.miny + radius}, {x, b.maxy - radius}}};
    }
  }
  throw CamError(kTooLarge);
}

// The line-string pieces of a row's intersection, each running left to right, ordered by their left end.
std::vector<Path> row_pieces(const geos::Geometry& cut) {
  std::vector<Path> pieces;
  if (cut.empty()) return pieces;
  // A row crossing a concave region can be cut into several parts; a single result is wrapped as
  // one part so the loop serves both cases.
  const bool multi = cut.type() == geos::Type::MultiLineString || cut.type() == geos::Type::Collection;
  const std::size_t n = multi ? cut.num_parts() : 1;
  for (std::size_t i = 0; i < n; ++i) {
    geos::Geometry piece = multi ? cut.part(i) : cut.clone();
    // Where a row only grazes a vertex the intersection is a point, which is dropped here along
    // with tiny fragments.
    if (piece.type() != geos::Type::LineString || piece.empty() || piece.length() < EPS) continue;
    Path pts = piece.coordinates();
    if (pts.front().x > pts.back().x) std::reverse(pts.begin(), pts.end());
    pieces.push_back(std::move(pts));
  }
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const Path& a, const Path& b) { return a.front().x < b.front().x; });
  return pieces;
}

}  // namespace

std::vector<Path> pocket_lines(const geos::Geometry& polygon, const Value& tool, double overlap_percent,
                               double allowance) {
  const double diameter = detail::num(tool, "diameter");
  const double radius = diameter / 2;
  const geos::Geometry inset = geos::buffer(polygon, -(radius + allowance), detail::tool_style());
  if (inset.empty()) return centre_line(polygon, diameter, allowance);

  std::vector<Path> out;
  // Overlap sets the largest row spacing: 8 mm at 50 percent gives 4.
  const double step = diameter * (1 - overlap_percent / 100);
  for (const auto& region : regions(inset)) {
    out.push_back(region.coordinates());
    const geos::Bounds b = region.bounds();
    // Rounding up keeps spacing at or below the step: a height of 30 with step 4 gives 8 intervals
    // of 3.75.
    const double rows = std::max(1.0, std::ceil((b.maxy - b.miny) / step));
    // Must precede the cast to int. An overlap of 100 percent makes the step zero and the quotient
    // infinite for a region with height, which is rejected here.
    if (!(rows <= MAX_POCKET_ROWS)) {
      throw CamError("Kieszeń wymaga zbyt wielu przejść. Zmniejsz nakładanie lub podziel geometrię.");
    }
    const int count = static_cast<int>(rows);
    // Rows 0 and count would lie on the region's lower and upper bounds, so only the interior ones
    // are generated.
    for (int row = 1; row < count; ++row) {
      const double y = b.miny + ((b.maxy - b.miny) * row) / count;
      // Extending the line by 1 beyond both bounds makes it cross the region completely.
      const Path line{{b.minx - 1, y}, {b.maxx + 1, y}};
      for (auto& piece : row_pieces(geos::intersection(region, geos::line_string(line)))) {
        if (row % 2 == 1) std::reverse(piece.begin(), piece.end());
        out.push_back(std::move(piece));
      }
    }
  }
  return out;
}

}  // namespace zv::cam::toolpaths
