#pragma once
// Corners of a path and the speed profile that slows the feed in a zone around each of them.

#include <vector>

#include "zelvaro/cam/model.h"
#include "zelvaro/cam/toolpath_geometry.h"

namespace zv::cam::toolpaths {

// One point of a speed profile: `factor` multiplies the feed of the move that ends here; `tab` marks a move
// over a holding tab (set only by profile_with_tabs).
struct ProfilePoint {
  XY xy;
  double factor = 1.0;
  bool tab = false;
  friend bool operator==(const ProfilePoint&, const ProfilePoint&) = default;
};
using Profile = std::vector<ProfilePoint>;

// One flag per point: the path turns there by more than 10 degrees. The ends of an open path never are
// corners; a closed path is given without its repeated closing point.
std::vector<bool> corner_flags(const Path& points, bool closed);

// The profile of `path` cut with the `tool` ("diameter") under the `operation`'s corner slow-down
// ("corner_slowdown", "corner_slowdown_percent"). A closed path's profile ends at its first point again.
Profile speed_profile(const Path& path, const Value& tool, const Value& operation);

}  // namespace zv::cam::toolpaths
