// Geometric invariants of the plate analysis on generated plates.
#include <gtest/gtest.h>

#include <random>

#include "analysis_invariants.h"

namespace zv::cam {
namespace {

using fixtures::op;

// A generated plate: a grid of elements of random size and turn, each with a random mix of contours, pockets,
// holes and slots that fit their element.
class PlateGenerator {
 public:
  // Within one build a seed fixes the whole plate, because every draw comes from rng_ in the order
  // the code asks for it. An added, removed or moved draw changes the plates of existing seeds.
  explicit PlateGenerator(unsigned seed) : rng_(seed) {}

  Value plate() {
    Value elements = Value::array();
    const int columns = pick(1, 3);
    const int rows = pick(1, 2);
    for (int i = 0; i < columns; ++i) {
      // Cells are 900 apart in x and 1000 in y, and neither side of an element exceeds 800, so
      // swapping the sides by a quarter turn still fits the cell.
      for (int j = 0; j < rows; ++j) elements.push_back(element(20 + i * 900.0, 20 + j * 1000.0));
    }
    Value changes{{"operation_order_mode", chance(0.2) ? "manual" : "automatic"}};
    Value p = fixtures::normalized_plate(std::move(elements), changes);
    return p;
  }

 private:
  // Both ends are included here, so pick(0, 3) has four outcomes.
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  double real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  // The counter runs on across elements, so operation ids are unique within the whole plate, not
  // just within one element.
  std::string id() { return "o" + std::to_string(++ids_); }

  Value element(double x, double y) {
    const double w = std::round(real(150, 800));
    const double h = std::round(real(120, 800));
    const int rotation = 90 * pick(0, 3);
    Value ops = Value::array();
    // Internal operations first (manual order keeps contours last).
    const int internal = pick(0, 4);
    for (int k = 0; k < internal; ++k) {
      switch (pick(0, 3)) {
        case 0:
          ops.push_back(pocket(w, h));
          break;
        case 1:
          ops.push_back(hole(w, h));
          break;
        case 2:
          ops.push_back(milled_hole(w, h));
          break;
        default:
          ops.push_back(slot(w, h));
          break;
      }
    }
    ops.push_back(contour());
    // The sequence is the position in the array: with three internal operations they get 0, 1 and
    // 2 and the contour gets 3, which keeps it last when the plate uses manual order.
    for (std::size_t k = 0; k < ops.size(); ++k) ops[k]["sequence"] = static_cast<int>(k);
    Value e = fixtures::placed_element("E" + std::to_string(++elements_), x + 20, y + 20, w, h, std::move(ops));
    e["rotation"] = rotation;
    return e;
  }

  Value contour() {
    Value s{{"cut_side", chance(0.7) ? "outside" : "inside"},
            {"finish_pass", chance(0.4)},
            {"corner_slowdown", chance(0.5)},
            {"exit_ramp", chance(0.2)},
            {"entry_ramp", chance(0.2)}};
    if (chance(0.3)) s["stock_allowance"] = 0.5;
    double depth = 18;
    // At most one way of holding the part is drawn per contour: 0 adds none, 1 adds tabs, 2 an
    // onion skin with its own depth, and 3 changes only the depth.
    const int hold = pick(0, 3);
    if (hold == 1) {
      s["tabs_enabled"] = true;
      s["tab_count"] = pick(2, 6);
      s["tab_height"] = chance(0.5) ? 2.0 : 5.5;
    } else if (hold == 2) {
      s["onion_skin_enabled"] = true;
      depth = 18.3;
    } else if (hold == 3) {
      depth = chance(0.5) ? 12.0 : 18.5;
    }
    return op(id(), "contour", "T1", depth, s);
  }

  Value pocket(double w, double h) {
    // The first corner stays in the lower left half so that the range for the second one cannot
    // turn over. With w = 150, x0 is at most 55, and x1 is then drawn between 63 and 135.
    const double x0 = std::round(real(15, w / 2 - 20));
    const double y0 = std::round(real(15, h / 2 - 20));
    const double x1 = std::round(real(x0 + 8, std::min(w - 15, x0 + 300)));
    const double y1 = std::round(real(y0 + 8, std::min(h - 15, y0 + 300)));
    Value points;
    // The L shape leaves out the upper right quarter. Corners (20, 20) and (120, 80) give a notch
    // at (70, 50), a reflex corner that plain rectangles lack.
    if (chance(0.4) && x1 - x0 > 40 && y1 - y0 > 40) {
      const double xm = (x0 + x1) / 2;
      const double ym = (y0 + y1) / 2;
      points = Value::array({{x0, y0}, {x1, y0}, {x1, ym}, {xm, ym}, {xm, y1}, {x0, y1}});
    } else {
      points = Value::array({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
    }
    Value s{{"points", points},
            {"stepover_percent", std::round(real(30, 70))},
            {"finish_pass", chance(0.3)},
            {"corner_slowdown", chance(0.3)}};
    if (chance(0.3)) s["stock_allowance"] = 0.5;
    if (chance(0.3)) {
      s["use_second_tool"] = true;
      s["secondary_tool_id"] = "T2";
    }
    if (chance(0.3)) {
      s["corner_sharpen"] = true;
      s["corner_tool_id"] = "T5";
    }
    // Narrow pockets may only fit the tool along their centre line, or not at all: keep those that fit.
    const double narrow = std::min(x1 - x0, y1 - y0);
    if (narrow < 6 + 2 * 0.5 + 0.1) {
      s["stock_allowance"] = 0.0;
      const double mid = (x0 + x1) / 2;
      s["points"] = Value::array({{mid - 3, y0}, {mid + 3, y0}, {mid + 3, y1}, {mid - 3, y1}});
    }
    return op(id(), "pocket", "T1", std::round(real(3, 12)), s);
  }

  Value hole(double w, double h) {
    // One draw picks both the tool and the diameter, so the two always agree: T4 with 8, T3 with
    // 5.
    const bool big = chance(0.5);
    return op(id(), "drill", big ? "T4" : "T3", chance(0.3) ? 18.0 : std::round(real(5, 15)),
              {{"x", std::round(real(15, w - 15))}, {"y", std::round(real(15, h - 15))}, {"diameter", big ? 8 : 5}});
  }

  Value milled_hole(double w, double h) {
    // The centre keeps d / 2 + 5 from the edges, so the rim stays 5 inside the element. For d = 40
    // the centre lies between 25 and w - 25.
    const double d = std::round(real(10, 40));
    return op(id(), "drill", "T1", chance(0.3) ? 18.0 : 13.0,
              {{"x", std::round(real(d / 2 + 5, w - d / 2 - 5))},
               {"y", std::round(real(d / 2 + 5, h - d / 2 - 5))},
               {"diameter", d},
               {"machining_mode", "mill"}});
  }

  Value slot(double w, double h) {
    // The slot is at least 20 long. At 45 degrees a ramp is as long as it is deep, at most 8 here,
    // so it fits on the shortest slot.
    const double y = std::round(real(10, h - 10));
    return op(id(), "slot", "T1", std::round(real(2, 8)),
              {{"points", Value::array({{10, y}, {std::round(real(30, w - 10)), y}})},
               {"exit_ramp", chance(0.2)},
               {"ramp_angle", 45}});
  }

  std::mt19937 rng_;
  int ids_ = 0;
  int elements_ = 0;
};

class GeneratedPlates : public ::testing::TestWithParam<unsigned> {};

TEST_P(GeneratedPlates, InvariantsHold) {
  const Value machine = fixtures::machine();
  constexpr unsigned kPerChunk = 50;
  for (unsigned k = 0; k < kPerChunk; ++k) {
    // Chunks cover disjoint seeds: parameter 3 runs 150 to 199.
    const unsigned seed = GetParam() * kPerChunk + k;
    const Value plate = PlateGenerator(seed).plate();
    const PlateAnalysis analysis = analyse_plate(plate, machine);
    fixtures::expect_invariants(plate, machine, analysis, "seed " + std::to_string(seed));
    // Failed expectations inside the helper do not end this loop by themselves. Stopping here
    // keeps the report to the first bad plate, whose seed is in the message.
    if (HasFatalFailure() || HasNonfatalFailure()) return;
  }
}

// The suite name holds only while the number of values times kPerChunk is 200. More values extend
// the seed range without changing existing plates.
INSTANTIATE_TEST_SUITE_P(TwoHundred, GeneratedPlates, ::testing::Values(0u, 1u, 2u, 3u));

}  // namespace
}  // namespace zv::cam
