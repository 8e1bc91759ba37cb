/*
 * Checks which rectangle regular_remainder reports as reusable on a plate. It is the full-width
 * strip above the elements, or the full-height strip to their right when the top one is under 100
 * mm high, and null when neither qualifies. Each table row places at most one element on a 2800 ×
 * 2070 plate and compares the whole returned object.
 */
#include "zelvaro/cam/offcut.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cam_fixtures.h"

namespace zv::cam {
namespace {

Value placed(double w, double h, double x, double y, double rotation = 0) {
  Value e = fixtures::element("e" + std::to_string(static_cast<int>(x * 7 + y)), w, h);
  e["x"] = x;
  e["y"] = y;
  e["rotation"] = rotation;
  return e;
}

Value strip(double x, double y, double w, double h) {
  return Value{{"x", x}, {"y", y}, {"width", w}, {"height", h}, {"requires_trim", false}};
}

TEST(RegularRemainder, TopStripFirstRightStripAsFallback) {
  const struct {
    const char* name;
    Value elements;
    Value expected;
  } cases[] = {
      {"empty plate", Value::array(), strip(0, 0, 2800, 2070)},
      {"both qualify", Value::array({placed(2500, 1800, 0, 0)}), strip(0, 1800, 2800, 270)},
      {"top too low", Value::array({placed(2600, 1990, 0, 0)}), strip(2600, 0, 200, 2070)},
      {"top exactly 100", Value::array({placed(2800, 1970, 0, 0)}), strip(0, 1970, 2800, 100)},
      {"top 99.999 high", Value::array({placed(2800, 1970.001, 0, 0)}), Value()},
      {"beyond the right edge", Value::array({placed(2900, 2000, 0, 0)}), Value()},
      {"turned footprint", Value::array({placed(600, 300, 0, 0, 90)}), strip(0, 600, 2800, 1470)},
  };
  for (const auto& c : cases) {
    Value plate = fixtures::plate("p", c.elements);
    EXPECT_EQ(regular_remainder(plate), c.expected) << c.name;
  }
  // An empty plate is returned whole even though both sides are under 100, so the strip minimum
  // does not apply here.
  Value small = fixtures::plate("p");
  small["width"] = 50;
  small["height"] = 40;
  EXPECT_EQ(regular_remainder(small), strip(0, 0, 50, 40));
}

}  // namespace
}  // namespace zv::cam
