// Sheets written by the program's own sheet writer import as what was written: the sample kitchen on the
// desktop's standing boards and random jobs with holes, pockets, slots, turned and non-rectangular parts and
// Polish names.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../parts/nest_builders.h"
#include "zelvaro/cam/dxf_import.h"
#include "zelvaro/cam/dxf_reader.h"
#include "zelvaro/cam/machine.h"
#include "zelvaro/parts/dxf_export.h"
#include "zelvaro/parts/dxf_parser.h"
#include "zelvaro/parts/nesting.h"
#include "zelvaro/testing/testing.h"

namespace zv::cam {
namespace {

using namespace zv::parts::testbuild;
using zv::parts::Contour;
using zv::parts::PartPtr;
using zv::parts::PlacementPtr;

// One written sheet and what its import is compared with. The sheet number passed to the writer is
// read from the first placement, so the whole list has to carry the same number; an empty list is
// written as sheet 1.
struct Sheet {
  std::string name;
  std::vector<PlacementPtr> placements;  // of this sheet only
  double width;
  double height;
  double thickness;
};

// Gives the name expected after a plain export: bytes outside printable ASCII are dropped one by
// one, which removes both UTF-8 bytes of a Polish letter, and the outer spaces are then trimmed.
// "Półka żółta 1" becomes "Pka ta 1", with the inner spaces kept.
std::string ascii_name(const std::string& s) {
  std::string out;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) out += c;
  }
  const auto a = out.find_first_not_of(' ');
  const auto b = out.find_last_not_of(' ');
  // A name with nothing left but spaces gives npos, and substr would throw on that, so it becomes
  // an empty string.
  return a == std::string::npos ? std::string() : out.substr(a, b - a + 1);
}

// Checks one written sheet against its import on the default machine (table 3100 x 2100). A sheet that fits
// the table only turned comes in turned by 90 degrees counter-clockwise: a written point (x, y) lies at
// (sheet height - y, x).
void check_sheet(const Sheet& sheet) {
  SCOPED_TRACE(sheet.name);
  // The 6 and the thickness given here are passed again to layer_for_contour below; change them in
  // one place only and the expected layer names no longer belong to the written text.
  const std::string text =
      zv::parts::sheet_dxf_text(sheet.placements, sheet.placements.empty() ? 1 : sheet.placements[0]->sheet,
                                sheet.width, sheet.height, 6, sheet.thickness, 16);
  SheetImport result;
  ASSERT_NO_THROW(result = import_sheet(text, sheet.name, default_machine()));
  // The kitchen's 2070 x 2800 sheets are too high for the table and are expected turned, as 2800 x
  // 2070 plates; the random jobs' 2800 x 2070 sheets fit as they are.
  const bool turned = sheet.width > 3100 || sheet.height > 2100;
  // On a turned 2070 x 2800 sheet the point (15, 20) is expected at (2780, 15).
  const auto on_plate = [&](zv::parts::Point q) { return turned ? zv::parts::Point{sheet.height - q.y, q.x} : q; };
  const Value& plate = *result.plate;
  EXPECT_EQ(plate["width"], turned ? sheet.height : sheet.width);
  EXPECT_EQ(plate["height"], turned ? sheet.width : sheet.height);
  EXPECT_EQ(std::count_if(result.warnings.begin(), result.warnings.end(),
                          [](const std::string& w) { return w.find("obrócono ją o 90°") != std::string::npos; }),
            turned ? 1 : 0);
  EXPECT_EQ(plate["thickness"], sheet.thickness);
  const Value& elements = plate["elements"];
  // Stops here on a mismatch, because the loop pairs elements with placements by index. The import
  // therefore also has to keep the order in which the placements were written.
  ASSERT_EQ(elements.size(), sheet.placements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const auto& pl = *sheet.placements[i];
    const Value& e = elements[i];
    const std::string name = ascii_name(pl.part->name);
    EXPECT_EQ(e["name"], name);
    // The outline's placed box.
    const Contour& external = pl.part->external_contour();
    // The limits start far outside any sheet, so the first point replaces all four. Each point is
    // placed and turned before it is compared, since a rotation changes which corner is the
    // lowest.
    double minx = 1e18, miny = 1e18, maxx = -1e18, maxy = -1e18;
    for (const auto& p : external.points) {
      const auto q = on_plate(zv::parts::transform_point(p, pl));
      minx = std::min(minx, q.x), miny = std::min(miny, q.y), maxx = std::max(maxx, q.x), maxy = std::max(maxy, q.y);
    }
    EXPECT_NEAR(e["x"].get<double>(), minx, 1e-4) << name;
    EXPECT_NEAR(e["y"].get<double>(), miny, 1e-4) << name;
    // A width is the difference of two coordinates, each allowed to be off by 1e-4, hence the
    // doubled tolerance.
    EXPECT_NEAR(e["width"].get<double>(), maxx - minx, 2e-4) << name;
    EXPECT_NEAR(e["height"].get<double>(), maxy - miny, 2e-4) << name;

    // Operations: the contour, then every other contour in the order written, with kind, layer and depth.
    const Value& ops = e["operations"];
    std::vector<const Contour*> written;
    for (const auto& c : pl.part->contours) {
      // The outline is recognised by its address, not its shape, so another contour with equal
      // points still counts as an operation. This needs external_contour to return a reference
      // into the part's own contours.
      if (&c != &external && c.operation != "ignore") written.push_back(&c);
    }
    // The extra one is the outline, expected as operation 0; contour k is therefore compared with
    // operation k + 1.
    ASSERT_EQ(ops.size(), written.size() + 1) << name;
    EXPECT_EQ(ops[0]["kind"], "contour");
    EXPECT_EQ(ops[0]["depth"], sheet.thickness);
    for (std::size_t k = 0; k < written.size(); ++k) {
      const Contour& c = *written[k];
      const std::string layer = zv::parts::detail::layer_for_contour(c, external, 6, sheet.thickness);
      const Value& op = ops[k + 1];
      EXPECT_EQ(op["layer"], layer);
      // The depth is expected as the layer name gives it, not as the contour's own depth field,
      // because the layer is what the file carries.
      EXPECT_EQ(op["depth"], detail::layer_params(layer).second);
      if (c.kind == "circle" && c.diameter) {
        EXPECT_EQ(op["kind"], "drill");
        const auto centre = on_plate(zv::parts::transform_point(*c.center, pl));
        // Operation coordinates are relative to the element's corner, so that corner is added
        // before comparing with the centre on the plate.
        EXPECT_NEAR(op["x"].get<double>() + e["x"].get<double>(), centre.x, 1e-4);
        EXPECT_NEAR(op["y"].get<double>() + e["y"].get<double>(), centre.y, 1e-4);
        EXPECT_NEAR(op["diameter"].get<double>(), *c.diameter, 1e-3);
      } else {
        // Anything that is not a circle with a diameter is judged by closedness alone: the small
        // "inside" rectangles of the random parts are expected as pockets too. Only the number of
        // points is compared here, not their positions.
        EXPECT_EQ(op["kind"], c.closed ? "pocket" : "slot");
        EXPECT_EQ(op["points"].size(), c.points.size()) << layer;
      }
    }
  }
}

std::vector<Sheet> sheets_of(const std::string& stem, const std::vector<PlacementPtr>& placements, double w, double h,
                             double thickness) {
  // The map yields sheets in ascending number, while each list keeps the order of the placements,
  // on which the index pairing in check_sheet depends. No placements give no sheets.
  std::map<int, std::vector<PlacementPtr>> by_sheet;
  for (const auto& p : placements) by_sheet[p->sheet].push_back(p);
  std::vector<Sheet> out;
  for (auto& [no, list] : by_sheet) out.push_back({stem + "_" + std::to_string(no) + ".dxf", list, w, h, thickness});
  return out;
}

TEST(SheetRoundTrip, SampleKitchen) {
  const auto root = zv::testing::sample_job_dir();
  std::vector<std::filesystem::path> materials;
  for (const auto& e : std::filesystem::directory_iterator(root)) {
    if (e.is_directory()) materials.push_back(e.path());
  }
  // Directory iteration has no fixed order; sorting folders and files gives the nesting the same
  // input on each run.
  std::sort(materials.begin(), materials.end());
  std::size_t checked = 0;
  for (const auto& folder : materials) {
    std::vector<PartPtr> parts;
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      if (e.path().extension() == ".dxf") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      try {
        parts.push_back(std::make_shared<zv::parts::Part>(zv::parts::parse_dxf(f)));
      } catch (const std::exception&) {
        // drawings the job intake leaves out
      }
    }
    const auto layout = zv::parts::nest_parts(parts, 2070, 2800, 15, 10, false, 90);
    for (const auto& sheet : sheets_of(folder.filename().string(), layout.placements, 2070, 2800, 18)) {
      check_sheet(sheet);
      ++checked;
    }
  }
  // Without this lower bound the test would pass with nothing checked, for instance if no drawing
  // could be parsed.
  EXPECT_GE(checked, 3u);
}

// Names written with escapes come back as the workspace has them; what the file cannot hold (control
// characters, characters beyond U+FFFF) is dropped, and a literal escape in a name is not read as one.
TEST(SheetRoundTrip, NamesKeptWithEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"FORMATKA ZBIORCZA 3\u00d736_A", "FORMATKA ZBIORCZA 3\u00d736_A"},
      {"Półka żółta Ż", "Półka żółta Ż"},
      {"A\\U+0041 B\\", "A\\U+0041 B\\"},
      {"Tab\tX \U0001F600 \u20ac", "TabX  \u20ac"},
  };
  std::vector<PlacementPtr> placements;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The parts stand at x = 15, 415, 815 and 1215, so each name can be found again by its
    // position.
    placements.push_back(place(rect_part(cases[i].first, 300, 200), 1, 15 + 400.0 * i, 15));
  }
  const std::string text =
      zv::parts::sheet_dxf_text(placements, 1, 2070, 2800, 6, 18, 16, zv::parts::NameText::UnicodeEscapes);
  EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
      << "the file stays ASCII";
  // The escape takes exactly four hex digits, so the "36" that follows the multiplication sign
  // stays part of the name.
  EXPECT_NE(text.find("3\\U+00D736_A"), std::string::npos);
  const SheetImport result = import_sheet(text, "arkusz.dxf", default_machine());
  std::map<double, std::string> by_position;  // the plate is turned: the sheet's x runs along its y
  for (const auto& e : (*result.plate)["elements"]) by_position[e["y"].get<double>()] = e["name"].get<std::string>();
  // Two elements at the same y would collapse into one map entry. With the sizes equal, ascending
  // y is the order of the cases, and the index below stays in range.
  ASSERT_EQ(by_position.size(), std::size(cases));
  std::size_t i = 0;
  for (const auto& [y, name] : by_position) EXPECT_EQ(name, cases[i++].second);
}

// A random part: a rectangle or an L, with holes, pockets, slots and a Polish name.
PartPtr random_part(std::mt19937& rng, int index) {
  std::uniform_real_distribution<double> size(150, 700);
  // Sizes are rounded to one decimal, so 312.3456 becomes 312.3.
  const double w = std::round(size(rng) * 10) / 10;
  const double h = std::round(size(rng) * 10) / 10;
  std::vector<Contour> contours;
  const bool l_shape = rng() % 3 == 0;
  if (l_shape) {
    // The upper right quarter is cut away, but the bounding box stays w x h, so the row packing
    // treats both shapes alike.
    contours.push_back(path_contour({{0, 0}, {w, 0}, {w, h / 2}, {w / 2, h / 2}, {w / 2, h}, {0, h}}, true));
  } else {
    contours.push_back(rect_contour(0, 0, w, h));
  }
  static const double kHoles[] = {5, 8, 10, 35, 3};
  const int holes = static_cast<int>(rng() % 4);
  for (int k = 0; k < holes; ++k) {
    auto hole = circle_contour(20 + 25 * k, 30, kHoles[rng() % 5], 48);
    if (rng() % 2) hole.depth = 12.5;
    contours.push_back(hole);
  }
  if (rng() % 2) {
    // The width limit keeps the pocket inside the left arm of an L: at the smallest w of 150 it is
    // 50 wide and ends at x = 70, short of the arm's edge at 75.
    auto pocket = rect_contour(20, 60, std::min(80.0, w / 3), 40, "pocket");
    pocket.depth = 8;
    contours.push_back(pocket);
  }
  // The open path ends 10 before the middle of the part, again to stay within an L's left arm.
  if (rng() % 2) contours.push_back(path_contour({{15, 110}, {w / 2 - 10, 110}, {w / 2 - 10, 130}}, false, "slot"));
  if (rng() % 3 == 0) contours.push_back(rect_contour(20, 140, 4, 4, "inside"));
  static const char* kNames[] = {"Bok lewy", "Półka żółta", "Wieniec górny", "Front szuflady", "Ściana tylna"};
  return part_of(std::string(kNames[index % 5]) + " " + std::to_string(index), contours);
}

TEST(SheetRoundTrip, RandomJobs) {
  // The fixed seed makes the jobs repeatable. All parts draw from this one generator, so an added
  // or removed draw changes everything after it.
  std::mt19937 rng(20261217);
  for (int job = 0; job < 12; ++job) {
    std::vector<PlacementPtr> placements;
    double x = 15;
    double y = 15;
    double row = 0;
    const int count = 3 + static_cast<int>(rng() % 15);
    for (int i = 0; i < count; ++i) {
      const PartPtr part = random_part(rng, i);
      const int rotation = rng() % 2 ? 90 : 0;
      // A quarter turn swaps the space the part takes up, and the row packing has to use the
      // swapped sizes.
      const double w = rotation ? part->height : part->width;
      const double h = rotation ? part->width : part->height;
      // Rows fill from the left with gaps of 12. At x = 2200 a part 600 wide would reach 2800, so
      // it starts a new row above the tallest part of the current one.
      if (x + w > 2780) {
        x = 15;
        y += row + 12;
        row = 0;
      }
      const int sheet = y + h > 2050 ? 2 : 1;
      // The first part that would need a second sheet ends the job, so each job yields exactly one
      // sheet. The first part, at most 700 high, fits, so the list is not empty.
      if (sheet == 2) break;
      placements.push_back(place(part, sheet, x, y, rotation));
      x += w + 12;
      row = std::max(row, h);
    }
    // Jobs 0, 3, 6 and 9 use a fractional thickness, which has to come back exactly from the file.
    const double thickness = job % 3 == 0 ? 18.5 : 18;
    for (const auto& sheet : sheets_of("job" + std::to_string(job), placements, 2800, 2070, thickness))
      check_sheet(sheet);
  }
}

}  // namespace
}  // namespace zv::cam
