// Plate geometry: placement transform, footprints, machining outlines and operation geometry.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <thread>
#include <vector>

#include "cam_fixtures.h"
#include "zelvaro/cam/geometry.h"

namespace zv::cam {
namespace {

using fixtures::error_of;
using Value = zv::json::Value;

Value placed(double rotation, Value banding = Value::object()) {
  return Value{{"outline", fixtures::rect(600, 400)},
               {"x", 100.0},
               {"y", 50.0},
               {"rotation", rotation},
               {"edge_banding", std::move(banding)}};
}

void expect_bounds(const geos::Geometry& g, geos::Bounds want, const std::string& what) {
  const geos::Bounds b = g.bounds();
  EXPECT_DOUBLE_EQ(b.minx, want.minx) << what;
  EXPECT_DOUBLE_EQ(b.miny, want.miny) << what;
  EXPECT_DOUBLE_EQ(b.maxx, want.maxx) << what;
  EXPECT_DOUBLE_EQ(b.maxy, want.maxy) << what;
}

TEST(CamGeometry, FootprintsAndDrillsLandExactlyForEachRightAngle) {
  struct Case {
    double rotation;
    geos::Bounds footprint;
    geos::XY drill;
    geos::Bounds contour;  // with bands left 2, right 1, bottom 0, top 0.5
  };
  const Case cases[] = {
      {0, {100, 50, 700, 450}, {110, 70}, {102, 50, 699, 449.5}},
      {90, {100, 50, 500, 650}, {480, 60}, {100.5, 52, 500, 649}},
      {180, {100, 50, 700, 450}, {690, 430}, {101, 50.5, 698, 450}},
      {270, {100, 50, 500, 650}, {120, 640}, {100, 51, 499.5, 648}},
  };
  const Value drill{{"kind", "drill"}, {"x", 10.0}, {"y", 20.0}};
  const Value contour{{"kind", "contour"}};
  const Value bands{{"left", 2.0}, {"right", 1.0}, {"bottom", 0.0}, {"top", 0.5}};
  for (const auto& c : cases) {
    const std::string what = "rotation " + std::to_string(c.rotation);
    expect_bounds(element_polygon(placed(c.rotation)), c.footprint, what);
    const auto point = operation_geometry(drill, placed(c.rotation)).coordinates();
    ASSERT_EQ(point.size(), 1u);
    EXPECT_EQ(point[0], c.drill) << what;  // exact, no trigonometric residue
    const geos::Geometry outline = operation_geometry(contour, placed(c.rotation, bands));
    expect_bounds(outline, c.contour, what);
    EXPECT_DOUBLE_EQ(outline.area(), 597 * 399.5) << what;
  }
}

TEST(CamGeometry, ContourWithoutBandsCoversTheFootprint) {
  Value el = placed(90);
  el.erase("edge_banding");
  const geos::Geometry outline = operation_geometry(Value{{"kind", "contour"}}, el);
  EXPECT_DOUBLE_EQ(outline.area(), element_polygon(el).area());
  EXPECT_DOUBLE_EQ(geos::sym_difference(outline, element_polygon(el)).area(), 0.0);
}

TEST(CamGeometry, MachiningOutlineClipsToTheReducedBox) {
  // An L: the foot is shortened at the right, the upright lowered at the top, the inner corner stays.
  Value l{{"outline", Value::array({{0, 0}, {300, 0}, {300, 100}, {100, 100}, {100, 300}, {0, 300}})},
          {"x", 0.0},
          {"y", 0.0},
          {"rotation", 90.0},
          {"edge_banding", Value{{"right", 2.0}, {"top", 3.0}}}};
  const geos::Geometry got = machining_outline_polygon(l);  // local, whatever the rotation
  const geos::XY want_pts[] = {{0, 0}, {298, 0}, {298, 100}, {100, 100}, {100, 297}, {0, 297}};
  const geos::Geometry want = geos::polygon(want_pts);
  EXPECT_NEAR(geos::sym_difference(got, want).area(), 0.0, 1e-9);
  EXPECT_EQ(got.coordinates().size(), 7u);

  // A U whose bottom band cuts it into two prongs has no machining outline, but its other operations place.
  Value u{
      {"outline", Value::array({{0, 0}, {300, 0}, {300, 200}, {200, 200}, {200, 10}, {100, 10}, {100, 200}, {0, 200}})},
      {"x", 0.0},
      {"y", 0.0},
      {"rotation", 0.0},
      {"edge_banding", Value{{"bottom", 12.0}}}};
  EXPECT_EQ(error_of([&] { machining_outline_polygon(u); }), "Pomniejszenie pod obrzeże tworzy nieprawidłowy obrys.");
  EXPECT_EQ(error_of([&] {
              operation_geometry(Value{{"kind", "contour"}}, u);
            }),
            "Pomniejszenie pod obrzeże tworzy nieprawidłowy obrys.");
  const Value pocket{{"kind", "pocket"}, {"points", Value::array({{20, 20}, {80, 20}, {80, 80}})}};
  EXPECT_EQ(operation_geometry(pocket, u).type(), geos::Type::Polygon);
}

TEST(CamGeometry, SlotKeepsItsCuttingDirection) {
  const Value slot{{"kind", "slot"}, {"points", Value::array({{10, 10}, {50, 10}, {50, 90}})}};
  const geos::Geometry line = operation_geometry(slot, placed(90));
  ASSERT_EQ(line.type(), geos::Type::LineString);
  const auto pts = line.coordinates();
  ASSERT_EQ(pts.size(), 3u);
  // rotation 90 on a 600 x 400 outline at (100, 50): (p, q) -> (100 + 400 - q, 50 + p)
  EXPECT_EQ(pts[0], (geos::XY{490, 60}));
  EXPECT_EQ(pts[1], (geos::XY{490, 100}));
  EXPECT_EQ(pts[2], (geos::XY{410, 100}));
}

TEST(CamGeometry, SwappedArgumentsAreCaughtEarly) {
  EXPECT_THROW(operation_geometry(placed(0), Value{{"kind", "drill"}, {"x", 1.0}, {"y", 1.0}}), std::logic_error);
}

TEST(CamGeos, EngineErrorsBecomeExceptions) {
  // A one-point line cannot be built: the wrapper throws instead of returning a null geometry.
  const geos::XY one[] = {{0, 0}};
  EXPECT_THROW(geos::line_string(one), geos::GeosError);
  EXPECT_THROW(geos::empty_polygon().bounds(), geos::GeosError);
  // The context stays usable afterwards.
  const geos::XY tri[] = {{0, 0}, {4, 0}, {0, 3}};
  EXPECT_DOUBLE_EQ(geos::polygon(tri).area(), 6.0);
}

TEST(CamGeos, EachThreadHasItsOwnContext) {
  // Request threads of the CAM server place geometry at the same time; errors on one thread stay there.
  std::vector<std::thread> threads;
  std::vector<double> areas(4, 0.0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &areas] {
      for (int i = 0; i < 200; ++i) {
        const geos::XY one[] = {{0, 0}};
        try {
          geos::line_string(one);
        } catch (const geos::GeosError&) {
        }
        areas[t] += element_polygon(placed(90.0 * (i % 4))).area();
      }
    });
  }
  for (auto& th : threads) th.join();
  for (double a : areas) EXPECT_DOUBLE_EQ(a, 200 * 600.0 * 400.0);
}

}  // namespace
}  // namespace zv::cam
