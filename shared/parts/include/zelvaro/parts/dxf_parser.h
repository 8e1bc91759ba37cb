#pragma once
// Reading one part drawing (a DXF file in text form) into a Part, and the layer-name rules that give each
// contour its operation, depth and requested tool diameter.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelvaro/parts/core.h"

namespace zv::parts {

// ---- Layer-name rules ------------------------------------------------------------------------------------
// Pure functions of the layer name (UTF-8); they never fail.

// Upper case (full Unicode mapping), every "," replaced by ".", white space removed at both ends.
std::string normalize_layer(std::string_view layer);

// What the size pattern ("35_13MM") or the machining-word pattern ("FREZ 6MM") of a layer name gives.
struct LayerParams {
  std::optional<double> diameter;  // requested tool diameter (size pattern only)
  std::optional<double> depth;
  std::optional<std::string> operation;  // "pocket", "slot" or "inside"
  bool operator==(const LayerParams&) const = default;
};
LayerParams palette_layer_params(std::string_view layer);

// Machining depth: size or word pattern, else DEPTH/GLEB/GŁĘB/Z followed by a number; none without one.
std::optional<double> depth_from_layer(std::string_view layer);
// Requested tool diameter: the first number of the size pattern, else none.
std::optional<double> diameter_from_layer(std::string_view layer);
// One of "ignore", "outside", "pocket", "slot", "inside", "auto".
std::string op_from_layer(std::string_view layer);

// The three results at once (depth, operation, requested diameter), normalising the name only once.
struct LayerMachining {
  std::optional<double> depth;
  std::string operation;
  std::optional<double> requested_diameter;
  bool operator==(const LayerMachining&) const = default;
};
LayerMachining layer_machining(std::string_view layer);

// ---- Part drawing reader ---------------------------------------------------------------------------------

// Segments of a full turn when arcs, circles and polyline bulges are sampled.
inline constexpr int ARC_SEGMENTS = 96;

// Bounds that keep a hostile or broken drawing from hanging the reader or eating memory.
inline constexpr std::uintmax_t MAX_DXF_FILE_BYTES = 32u * 1024u * 1024u;
inline constexpr std::size_t MAX_DXF_POINTS = 4'000'000;
inline constexpr std::size_t MAX_DXF_CONTOURS = 100'000;
inline constexpr double MAX_ARC_ANGLE = 1e6;     // degrees, start and end angle of an ARC
inline constexpr double MAX_ARC_SWEEP = 3600.0;  // degrees, after normalisation
inline constexpr double MAX_COORDINATE = 1e9;    // millimetres, coordinates, radii and the result

// The end angle raised by whole turns of 360° until it is not below the start, with exactly the rounding of
// adding one turn at a time, but in a few steps however many turns it takes.
double raise_by_whole_turns(double end_deg, double start_deg);

// Samples the arc of centre (cx, cy) and radius r from start_deg to end_deg counter-clockwise: the end
// angle is raised by whole turns until it is not below the start, and the sweep gets
// max(12, trunc(segments * sweep / 360)) segments, first and last point included.
// Throws std::invalid_argument for non-finite input, |angle| > MAX_ARC_ANGLE or sweep > MAX_ARC_SWEEP.
std::vector<Point> arc_points(double cx, double cy, double r, double start_deg, double end_deg,
                              int segments = ARC_SEGMENTS);

// Reads the drawing at `path`: LWPOLYLINE, LINE, POLYLINE/VERTEX/SEQEND, ARC and CIRCLE entities of the first
// ENTITIES section become contours in file order, with uids "<stem>:<n>".
// File-system errors pass through as std::system_error; everything wrong with the content throws
// std::invalid_argument with a Polish message for the operator.
Part parse_dxf(const std::filesystem::path& path);

// The same reading over bytes already in memory; `path` only names the part and its source.
Part parse_dxf_bytes(std::string_view bytes, const std::filesystem::path& path);

}  // namespace zv::parts
