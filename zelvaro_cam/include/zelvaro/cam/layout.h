#pragma once
// Re-layout of the unapproved plates of one material group on fresh sheets, by maximal free rectangles.
// Elements are never turned; approved plates and other groups stay as they are.

#include <string>
#include <utility>
#include <vector>

#include "zelvaro/cam/model.h"

namespace zv::cam {

// Tolerance of the layout functions, in millimetres.
inline constexpr double LAYOUT_EPSILON = 0.001;

// A free rectangle of a sheet in plate coordinates.
struct FreeRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double right() const { return x + width; }
  double top() const { return y + height; }
  double area() const { return width * height; }
  friend bool operator==(const FreeRect&, const FreeRect&) = default;
};

// The material group of a plate: width, height and thickness rounded to 4 decimals, material, grain.
struct PlateKey {
  double width = 0;
  double height = 0;
  double thickness = 0;
  std::string material;
  bool grain = true;
  friend bool operator==(const PlateKey&, const PlateKey&) = default;
};

// Lays out every unapproved plate of the group `plate_key` afresh on new sheets of the group's size, keeping
// `spacing` between elements and to every sheet edge. Returns the normalised new project; `project` is not
// changed. Fails with CamError when the group has no unapproved plate or an element fits no sheet.
Value repack_unlocked_plates(const Value& project, const PlateKey& plate_key, double spacing = 10.0);

namespace detail {

// repack_unlocked_plates on a copy the caller hands over, for callers that already work on one.
Value repack_own_copy(Value copy, const PlateKey& plate_key, double spacing);

// The material group a plate belongs to.
PlateKey material_group(const Value& plate);
// The element's extent along x and y at its current rotation.
std::pair<double, double> placed_extent(const Value& element);
// True when the rectangles share more than a strip of LAYOUT_EPSILON.
bool overlaps(const FreeRect& a, const FreeRect& b);
// True when `a` holds `b`.
bool encloses(const FreeRect& a, const FreeRect& b);
// The free rectangles left after `used` has been taken.
std::vector<FreeRect> split_free_rectangles(const std::vector<FreeRect>& free_rectangles, const FreeRect& used);

}  // namespace detail
}  // namespace zv::cam
