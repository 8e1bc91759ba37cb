/*
 * Converts a path into points with speed factors, slowing the moves next to sharp corners. Corners
 * are detected first, then each segment is split into a slow exit, a full-speed middle and a slow
 * approach as its two ends require. A factor belongs to the move that arrives at its point.
 */
#include "zelvaro/cam/speed_profile.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "toolpaths_internal.h"

namespace zv::cam::toolpaths {

namespace {

double point_distance(const XY& a, const XY& b) { return std::hypot(b.x - a.x, b.y - a.y); }

}  // namespace

// Measures the angle between the directions to both neighbours, where 180 is straight on. A right
// angle is flagged, a 5 degree bend measures 175 and is not. Closed input must omit the repeated
// end point, or the zero-length check would skip the start corner.
std::vector<bool> corner_flags(const Path& points, bool closed) {
  const std::size_t n = points.size();
  std::vector<bool> flags(n, false);
  if (n < 3) return flags;
  for (std::size_t i = 0; i < n; ++i) {
    if (!closed && (i == 0 || i == n - 1)) continue;
    const XY& previous = points[(i + n - 1) % n];
    const XY& current = points[i];
    const XY& following = points[(i + 1) % n];
    const double ax = previous.x - current.x;
    const double ay = previous.y - current.y;
    const double bx = following.x - current.x;
    const double by = following.y - current.y;
    const double la = std::hypot(ax, ay);
    const double lb = std::hypot(bx, by);
    if (la < EPS || lb < EPS) continue;
    // Rounding can push the quotient just past 1 or -1, where acos returns NaN; clamping prevents
    // that.
    const double cosine = std::max(-1.0, std::min(1.0, (ax * bx + ay * by) / (la * lb)));
    flags[i] = std::acos(cosine) * 180.0 / std::numbers::pi < 170.0;
  }
  return flags;
}

Profile speed_profile(const Path& path, const Value& tool, const Value& operation) {
  const bool closed = path.size() > 2 && point_distance(path.front(), path.back()) < EPS;
  // The repeated closing point is dropped so that modulo indexing wraps correctly; the output adds
  // the return to the start again.
  const Path points(path.begin(), closed ? path.end() - 1 : path.end());
  const std::size_t n = points.size();
  Profile out;
  if (n < 2) {
    if (n == 1) out.push_back({points[0], 1.0});
    return out;
  }
  if (!detail::flag(operation, "corner_slowdown")) {
    out.reserve(n + 1);
    for (const auto& p : points) out.push_back({p, 1.0});
    if (closed) out.push_back({points[0], 1.0});
    return out;
  }
  const std::vector<bool> flags = corner_flags(points, closed);
  // The percentage is a reduction, so the default 40 gives a factor of 0.6.
  const double slow = 1 - detail::num(operation, "corner_slowdown_percent", 40.0) / 100;
  const double diameter = detail::num(tool, "diameter");
  out.push_back({points[0], 1.0});
  const std::size_t segments = closed ? n : n - 1;
  for (std::size_t i = 0; i < segments; ++i) {
    const XY& a = points[i];
    const XY& b = points[(i + 1) % n];
    const double d = point_distance(a, b);
    if (d < EPS) continue;
    // With an 8 mm tool, a 100 mm segment gets a 16 mm zone and a 20 mm one gets 7. The 0.35 cap
    // leaves at least 30 percent between two zones, so they cannot cross.
    const double zone = std::min(std::max(5.0, diameter * 2), d * 0.35);
    XY current = a;
    if (flags[i]) {
      current = {a.x + ((b.x - a.x) * zone) / d, a.y + ((b.y - a.y) * zone) / d};
      out.push_back({current, slow});
    }
    // For a 100 mm segment with corners at both ends and a 16 mm zone, the entries are 16 at the
    // slow factor, 84 at 1.0 and 100 at the slow factor.
    if (flags[(i + 1) % n]) {
      const XY before{b.x - ((b.x - a.x) * zone) / d, b.y - ((b.y - a.y) * zone) / d};
      if (point_distance(current, before) > EPS) out.push_back({before, 1.0});
      out.push_back({b, slow});
    } else {
      out.push_back({b, 1.0});
    }
  }
  return out;
}

}  // namespace zv::cam::toolpaths
