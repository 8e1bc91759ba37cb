#pragma once
// Holding tabs along a contour path, and the backward walk an exit ramp follows.

#include <vector>

#include "zelvaro/cam/speed_profile.h"

namespace zv::cam::toolpaths {

// The profile cut at the ends of `count` evenly spaced tabs of `width` mm; `tab` marks the records whose
// incoming move lies on a tab. Throws CamError for a profile too short or tabs that do not fit.
Profile profile_with_tabs(const Profile& profile, long long count, double width);

// The last `distance` mm of the profile's path walked backwards from its end (the end itself excluded). With
// `on_tab`, it also gets one flag a point: the move that reaches the point runs over a tab of the profile.
Path reverse_prefix(const Profile& profile, double distance, std::vector<bool>* on_tab = nullptr);

}  // namespace zv::cam::toolpaths
