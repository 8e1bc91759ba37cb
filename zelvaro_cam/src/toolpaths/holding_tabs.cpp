/*
 * Works on a cutting profile measured by its running length: one function splits it at the edges
 * of evenly spaced tabs and marks the stretches that lie on them, the other walks it backwards
 * from its end for a given length. A record describes the stretch that ends at it, so the marks
 * made while splitting can be read again on the way back, one for each point returned.
 */
#include "zelvaro/cam/holding_tabs.h"

#include <algorithm>
#include <cmath>

#include "zelvaro/cam/errors.h"

namespace zv::cam::toolpaths {

namespace {

double distance(const XY& a, const XY& b) { return std::hypot(b.x - a.x, b.y - a.y); }

}  // namespace

// With a length of 400, count 4 and width 10, spacing is 100 and the tabs cover 45 to 55, 145 to
// 155 and so on. The half-spacing shift keeps a tab from straddling the start of the path, and the
// width test keeps a gap between neighbours.
Profile profile_with_tabs(const Profile& profile, long long count, double width) {
  if (profile.size() < 2) throw CamError("Kontur jest zbyt krótki, aby rozmieścić mostki.");
  std::vector<double> cumulative(profile.size(), 0.0);
  for (std::size_t i = 1; i < profile.size(); ++i) {
    cumulative[i] = cumulative[i - 1] + distance(profile[i - 1].xy, profile[i].xy);
  }
  const double total = cumulative.back();
  const double spacing = total / static_cast<double>(count);
  if (total < EPS || width >= spacing - EPS) {
    throw CamError("Mostki są zbyt szerokie lub jest ich zbyt dużo dla tego konturu.");
  }
  std::vector<std::pair<double, double>> intervals;
  intervals.reserve(static_cast<std::size_t>(count));
  std::vector<double> breaks(cumulative);
  for (long long i = 0; i < count; ++i) {
    const double centre = (static_cast<double>(i) + 0.5) * spacing;
    intervals.emplace_back(centre - width / 2, centre + width / 2);
    breaks.push_back(centre - width / 2);
    breaks.push_back(centre + width / 2);
  }
  std::sort(breaks.begin(), breaks.end());
  breaks.erase(std::unique(breaks.begin(), breaks.end()), breaks.end());

  Profile out;
  out.reserve(breaks.size());
  std::size_t k = 1;  // the first record whose distance reaches s (within EPS); moves forward only
  for (std::size_t j = 0; j < breaks.size(); ++j) {
    const double s = breaks[j];
    while (k < profile.size() && !(s <= cumulative[k] + EPS)) ++k;
    ProfilePoint p;
    if (k >= profile.size()) {
      p.xy = profile.back().xy;
      p.factor = profile.back().factor;
    } else {
      const XY& a = profile[k - 1].xy;
      const XY& b = profile[k].xy;
      // Coincident records have zero span; the EPS floor prevents a division by zero.
      const double span = std::max(EPS, cumulative[k] - cumulative[k - 1]);
      const double ratio = std::clamp((s - cumulative[k - 1]) / span, 0.0, 1.0);
      p.xy = {a.x + (b.x - a.x) * ratio, a.y + (b.y - a.y) * ratio};
      p.factor = profile[k].factor;
    }
    if (j > 0) {
      // The middle of the stretch is tested because its ends lie exactly on tab edges, where
      // rounding could decide either way.
      const double mid = (breaks[j - 1] + s) / 2;
      p.tab = std::any_of(intervals.begin(), intervals.end(),
                          [mid](const auto& iv) { return iv.first + EPS < mid && mid < iv.second - EPS; });
    }
    out.push_back(p);
  }
  return out;
}

// The end point itself is not part of the result. Going back 8 over stretches of 5 and 6 returns
// the point at 5, then one halfway along the next stretch (3 / 6). If the profile is shorter than
// length_back, the walk stops at its first point, so a caller that needs the full length must
// check it beforehand.
Path reverse_prefix(const Profile& profile, double length_back, std::vector<bool>* on_tab) {
  Path out;
  if (on_tab) on_tab->clear();
  if (profile.size() < 2) return out;
  double remaining = length_back;
  XY current = profile.back().xy;
  for (std::size_t i = profile.size() - 1; i-- > 0;) {
    const XY& point = profile[i].xy;
    const double len = distance(current, point);
    if (len < EPS) continue;
    // `current` lies where record i + 1 does (records closer than EPS were skipped), so the move back to
    // this point runs along the stretch that record i + 1 closes.
    if (on_tab) on_tab->push_back(profile[i + 1].tab);
    if (len <= remaining + EPS) {
      out.push_back(point);
      remaining -= len;
      current = point;
    } else {
      const double ratio = remaining / len;
      out.push_back({current.x + (point.x - current.x) * ratio, current.y + (point.y - current.y) * ratio});
      remaining = 0;
    }
    if (remaining <= EPS) break;
  }
  return out;
}

}  // namespace zv::cam::toolpaths
