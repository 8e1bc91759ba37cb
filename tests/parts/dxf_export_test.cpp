/*
 * Checks the DXF text written for one sheet of placed parts. The empty sheet is compared line by
 * line, while most other tests pass the text through read_sheet and look at the layers, colours
 * and entities that come back. Points are compared as numbers from the file, and two geometry
 * helpers decide whether labels and holes lie inside an outline. The last two tests run over a
 * shared set of sample sheets, once through the ezdxf library and once against the rules of the
 * CAM import.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <random>
#include <stdexcept>
#include <system_error>

#include "nest_builders.h"
#include "zelvaro/parts/dxf_export.h"
#include "zelvaro/parts/dxf_parser.h"
#include "zelvaro/parts/nesting.h"
#include "zelvaro/testing/testing.h"
#include "zelvaro/text/number_parse.h"

namespace zv::parts {
namespace {

using namespace testbuild;
using detail::fmt_num;
using detail::layer_color;
using detail::milling_tool_diameter;
using detail::safe_layer;

// The sheet file read back as group pairs: the layer table and the entities (POLYLINE with its vertices
// folded in).
struct Entity {
  std::string type;
  std::string layer;
  std::vector<Point> points;  // vertices, or the insertion point / centre
  bool closed = false;
  double radius = 0;
  std::string text;
};

// The pairs keep their file order, and layers and colors run in parallel: colors[i] belongs to
// layers[i].
struct Sheet {
  std::vector<std::pair<int, std::string>> pairs;
  std::vector<std::string> layers;
  std::vector<int> colors;
  // Stays at -1 when the layer table states no count, which cannot be mistaken for an empty table.
  int layer_count = -1;
  std::vector<Entity> entities;
};

double num(const std::string& s) {
  const auto v = text::parse_finite(s);
  // Throwing ends the test at the bad value; a default of zero could pass for a real coordinate.
  if (!v) throw std::runtime_error("not a number: " + s);
  return *v;
}

// Reads just the layout this writer produces and is no general DXF reader: layer fields are taken
// by their fixed position, and vertices are expected after their POLYLINE.
Sheet read_sheet(const std::string& text) {
  Sheet sheet;
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  // start moves past each line break, so it equals the text size only if nothing follows the last
  // one.
  EXPECT_EQ(start, text.size()) << "the last line must end with a line break";
  EXPECT_EQ(lines.size() % 2, 0u);
  // DXF alternates a group code line with a value line. std::stoi throws on a code that is not a
  // number, so a value that slipped into a code's place is likely to show here.
  for (std::size_t i = 0; i + 1 < lines.size(); i += 2) sheet.pairs.emplace_back(std::stoi(lines[i]), lines[i + 1]);
  bool in_entities = false;
  for (std::size_t i = 0; i < sheet.pairs.size(); ++i) {
    const auto& [code, value] = sheet.pairs[i];
    // The table itself is named by code 2 and followed by its count in code 70, while a single
    // layer record starts with code 0 and the same word.
    if (code == 2 && value == "LAYER" && sheet.pairs[i + 1].first == 70)
      sheet.layer_count = std::stoi(sheet.pairs[i + 1].second);
    if (code == 0 && value == "LAYER") {
      sheet.layers.push_back(sheet.pairs[i + 1].second);
      // A layer record runs name, flags, colour, line type, so the name is one pair after the
      // start and the colour three pairs after it.
      sheet.colors.push_back(std::stoi(sheet.pairs[i + 3].second));
    }
    if (code == 2 && value == "ENTITIES") in_entities = true;
    // Code 0 opens a new record. Those before the ENTITIES section belong to the header and the
    // tables and are passed over.
    if (!in_entities || code != 0) continue;
    if (value == "ENDSEC") break;
    // Searches forward from the current record and stops at the next code 0, so a value of the
    // following entity is never taken for this one. An absent code gives an empty string.
    auto field = [&](int c) -> std::string {
      for (std::size_t j = i + 1; j < sheet.pairs.size() && sheet.pairs[j].first != 0; ++j)
        if (sheet.pairs[j].first == c) return sheet.pairs[j].second;
      return {};
    };
    if (value == "VERTEX") {
      // The vertex joins the entity added last, so its POLYLINE must already have been read.
      sheet.entities.back().points.push_back({num(field(10)), num(field(20))});
      continue;
    }
    // Closes a POLYLINE's vertex list; counted as an entity it would spoil the tests that expect
    // one entity on a layer.
    if (value == "SEQEND") continue;
    Entity e;
    e.type = value;
    e.layer = field(8);
    if (value == "POLYLINE") e.closed = field(70) == "1";
    if (value == "CIRCLE" || value == "TEXT") e.points.push_back({num(field(10)), num(field(20))});
    if (value == "CIRCLE") e.radius = num(field(40));
    if (value == "TEXT") e.text = field(1);
    sheet.entities.push_back(e);
  }
  return sheet;
}

// The pointers lead into s, so the Sheet must be a named object that outlives the result. File
// order is kept, which lets a test pair the outline and the name at the same index.
std::vector<const Entity*> on_layer(const Sheet& s, std::string_view layer) {
  std::vector<const Entity*> out;
  for (const auto& e : s.entities)
    if (e.layer == layer) out.push_back(&e);
  return out;
}

TEST(DxfExport, NumberTextInLayerNames) {
  // Values are rounded to three decimals and trailing zeros go, so 1234.5678 gives 1234.568 and
  // 2.0000004 gives 2. A tiny negative value comes out as 0 without a minus sign, and large values
  // never switch to exponent form.
  const std::pair<std::optional<double>, const char*> cases[] = {
      {18.0, "18"},
      {18.5, "18.5"},
      {6.25, "6.25"},
      {0.1234, "0.123"},
      {1234.5678, "1234.568"},
      {2.0000004, "2"},
      {12.0004, "12"},
      {2.5, "2.5"},
      {std::nullopt, "AUTO"},
      {-0.0000001, "0"},
      {-3.25, "-3.25"},
      {1e20, "100000000000000000000"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(fmt_num(value), expected);
  EXPECT_EQ(fmt_num(std::nullopt, "X"), "X");
  // A value that is not finite must fail, or it would end up as a word inside a layer name.
  EXPECT_THROW(fmt_num(std::nan("")), std::invalid_argument);
  EXPECT_THROW(fmt_num(INFINITY), std::invalid_argument);
}

TEST(DxfExport, LayerNameCleaning) {
  // Polish letters turn into their base letters and ß into SS, while Ö is not converted and counts
  // as a separator. Runs of separators shrink to one underscore, outer underscores are cut, and a
  // name with nothing left becomes 0. Dots and hyphens stay, which keeps decimal sizes such as
  // Z18.5 readable.
  const std::pair<const char*, std::string> cases[] = {
      {"Półka frez", "POLKA_FREZ"},
      {"żółw", "ZOLW"},
      {"", "0"},
      {"___", "0"},
      {"ÖL", "L"},
      {"  a  b\t", "A_B"},
      {"straße", "STRASSE"},
      {"x--y..z", "X--Y..Z"},
      {"KONTUR_D6_Z18.5", "KONTUR_D6_Z18.5"},
      {"a__b!!c", "A_B_C"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(safe_layer(name), expected) << name;
  // Long names are cut at 120 characters.
  EXPECT_EQ(safe_layer(std::string(200, 'a')), std::string(120, 'A'));
}

TEST(DxfExport, LayerColours) {
  // The colour follows the start of the name without regard to case: 7 for outlines, 1 for holes,
  // 5 for the three kinds of milling, 8 for the sheet and the thickness note. Unknown names fall
  // back to 7.
  const std::pair<const char*, int> cases[] = {
      {"KONTUR_D6_Z18", 7},
      {"OTWOR_D8_Z6", 1},
      {"FREZOWANIE_D3_Z6", 5},
      {"ROWEK_D3_Z8", 5},
      {"KIESZEN_D6_Z10", 5},
      {"PLYTA", 8},
      {"NAZWY_FORMATEK", 7},
      {"GRUBOSC_ROBOCZA_34MM", 8},
      {"kontur_x", 7},
      {"otwor_x", 1},
      {"0", 7},
  };
  for (const auto& [layer, colour] : cases) EXPECT_EQ(layer_color(layer), colour) << layer;
}

TEST(DxfExport, MillingToolDiameter) {
  // The shorter side of the bounding box decides: min(5.9, 100) is below 6, so the 3 mm tool is
  // chosen. A side of exactly 6 already takes the 6 mm tool.
  EXPECT_EQ(milling_tool_diameter(rect_contour(0, 0, 5.9, 100)), 3);
  EXPECT_EQ(milling_tool_diameter(rect_contour(0, 0, 100, 5.9)), 3);
  EXPECT_EQ(milling_tool_diameter(rect_contour(0, 0, 6.0, 6.0)), 6);
  EXPECT_EQ(milling_tool_diameter(path_contour({{0, 0}, {500, 0}}, false)), 3);
  // A contour without points has no narrow side to measure and gets the 6 mm tool, unlike the flat
  // line above, whose box has a height of 0.
  EXPECT_EQ(milling_tool_diameter(path_contour({}, false)), 6);
}

TEST(DxfExport, EmptySheetIsTheFixedFrame) {
  // The fifth argument is the depth for holes and millings that carry none of their own. With
  // nothing placed it leaves no trace in the file.
  const auto text = sheet_dxf_text({}, 1, 2070, 2800, 6);
  // Codes and values alternate. The layer table is in alphabetical order and lists the name layer
  // although no name is drawn. The upper z limit is the working thickness, here 18 + 0, and the
  // note stands 35 below the top edge: 2800 - 35 = 2765.
  const char* expected[] = {"0",  "SECTION",
                            "2",  "HEADER",
                            "9",  "$ACADVER",
                            "1",  "AC1009",
                            "9",  "$INSUNITS",
                            "70", "4",
                            "9",  "$EXTMIN",
                            "10", "0.0",
                            "20", "0.0",
                            "30", "0.0",
                            "9",  "$EXTMAX",
                            "10", "2070.0000",
                            "20", "2800.0000",
                            "30", "18.0000",
                            "0",  "ENDSEC",
                            "0",  "SECTION",
                            "2",  "TABLES",
                            "0",  "TABLE",
                            "2",  "LAYER",
                            "70", "3",
                            "0",  "LAYER",
                            "2",  "GRUBOSC_ROBOCZA_18MM",
                            "70", "0",
                            "62", "8",
                            "6",  "CONTINUOUS",
                            "0",  "LAYER",
                            "2",  "NAZWY_FORMATEK",
                            "70", "0",
                            "62", "7",
                            "6",  "CONTINUOUS",
                            "0",  "LAYER",
                            "2",  "PLYTA",
                            "70", "0",
                            "62", "8",
                            "6",  "CONTINUOUS",
                            "0",  "ENDTAB",
                            "0",  "ENDSEC",
                            "0",  "SECTION",
                            "2",  "ENTITIES",
                            "0",  "POLYLINE",
                            "8",  "PLYTA",
                            "66", "1",
                            "70", "1",
                            "0",  "VERTEX",
                            "8",  "PLYTA",
                            "10", "0.0000",
                            "20", "0.0000",
                            "30", "0.0",
                            "0",  "VERTEX",
                            "8",  "PLYTA",
                            "10", "2070.0000",
                            "20", "0.0000",
                            "30", "0.0",
                            "0",  "VERTEX",
                            "8",  "PLYTA",
                            "10", "2070.0000",
                            "20", "2800.0000",
                            "30", "0.0",
                            "0",  "VERTEX",
                            "8",  "PLYTA",
                            "10", "0.0000",
                            "20", "2800.0000",
                            "30", "0.0",
                            "0",  "SEQEND",
                            "8",  "PLYTA",
                            "0",  "TEXT",
                            "8",  "GRUBOSC_ROBOCZA_18MM",
                            "10", "20.0000",
                            "20", "2765.0000",
                            "30", "0.0",
                            "40", "14.0000",
                            "1",  "GRUBOSC ROBOCZA = 18 MM (MATERIAL 18 + PODKLAD 0)",
                            "0",  "ENDSEC",
                            "0",  "EOF"};
  std::string joined;
  for (const char* line : expected) joined += std::string(line) + "\n";
  EXPECT_EQ(text, joined);
  // Placements of other sheets leave the sheet empty.
  EXPECT_EQ(sheet_dxf_text({place(rect_part("A", 100, 100), 2, 15, 15)}, 1, 2070, 2800, 6), joined);
}

TEST(DxfExport, ThicknessLayerTextAndPosition) {
  const auto part = rect_part("A", 100, 100);
  const auto s = read_sheet(sheet_dxf_text({place(part, 1, 15, 15)}, 1, 2070, 2800, 6, 18.5, 16));
  // Material and underlay add up to 18.5 + 16 = 34.5 in the thickness layer, while the outline
  // layer carries the material's 18.5 alone.
  EXPECT_EQ(s.layers,
            (std::vector<std::string>{"GRUBOSC_ROBOCZA_34.5MM", "KONTUR_D6_Z18.5", "NAZWY_FORMATEK", "PLYTA"}));
  const auto thickness = on_layer(s, "GRUBOSC_ROBOCZA_34.5MM");
  ASSERT_EQ(thickness.size(), 1u);
  EXPECT_EQ(thickness[0]->text, "GRUBOSC ROBOCZA = 34.5 MM (MATERIAL 18.5 + PODKLAD 16)");
  EXPECT_EQ(thickness[0]->points[0], (Point{20, 2765}));
  const auto low = read_sheet(sheet_dxf_text({}, 1, 300, 50, 6));
  // On a sheet 50 high, 35 below the top would be 15, so the note is held at 20. Entity 0 is the
  // sheet's frame and entity 1 the note.
  EXPECT_EQ(low.entities[1].points[0], (Point{20, 20}));
  // The upper z limit in the header has to include the underlay too; read_sheet does not extract
  // it, so the raw text is searched.
  EXPECT_NE(sheet_dxf_text({}, 1, 2070, 2800, 6, 18.5, 16).find("30\n34.5000\n"), std::string::npos);
  EXPECT_THROW(sheet_dxf_text({}, 1, 2070, 2800, 6, std::nan(""), 0), std::invalid_argument);
}

TEST(DxfExport, LayersOfEveryContourKind) {
  Contour hole_deep = circle_contour(50, 50, 8);
  hole_deep.depth = 12.5;
  Contour hole_default = circle_contour(150, 50, 8);
  // Only the centre is removed and the points stay, which makes the writer draw the points instead
  // of a circle.
  Contour hole_no_centre = circle_contour(250, 50, 5);
  hole_no_centre.center.reset();
  hole_no_centre.depth = 13;
  // With neither centre nor points there is nothing to draw, yet the contour still counts when
  // layers are collected.
  Contour hole_empty = circle_contour(0, 0, 35, 0);
  hole_empty.center.reset();
  hole_empty.depth = 13;
  Contour pocket = rect_contour(20, 100, 100, 100, "pocket");
  pocket.depth = 10;
  Contour slot = path_contour({{20, 300}, {380, 300}}, false, "SLOT");
  slot.depth = 8;
  const std::vector<Contour> contours{
      rect_contour(0, 0, 400, 400),  // the outline
      hole_deep,
      hole_default,
      hole_no_centre,
      hole_empty,
      pocket,
      slot,
      rect_contour(200, 100, 5.9, 100, "OUTSIDE"),              // not the outline: milled
      rect_contour(300, 100, 50, 50, "IGNORE"),                 // upper case is not skipped
      rect_contour(300, 200, 50, 50, "ignore"),                 // skipped
      path_contour({{10, 390}, {390, 390}}, false, "outside"),  // a second, open "outside" contour
  };
  const auto s = read_sheet(sheet_dxf_text({place(part_of("A", contours), 1, 15, 15)}, 1, 2070, 2800, 6, 18, 16));
  // Each layer appears once, in alphabetical order. The hole without a depth gets the default 6
  // (OTWOR_D8_Z6), and the strip 5.9 wide takes the 3 mm tool. Upper case "SLOT" still counts as a
  // slot, whereas "OUTSIDE" and "IGNORE" in upper case end up as plain milling.
  EXPECT_EQ(s.layers,
            (std::vector<std::string>{"FREZOWANIE_D3_Z6", "FREZOWANIE_D6_Z6", "GRUBOSC_ROBOCZA_34MM", "KIESZEN_D6_Z10",
                                      "KONTUR_D6_Z18", "NAZWY_FORMATEK", "OTWOR_D35_Z13", "OTWOR_D5_Z13",
                                      "OTWOR_D8_Z12.5", "OTWOR_D8_Z6", "PLYTA", "ROWEK_D3_Z8"}));
  EXPECT_EQ(s.layer_count, static_cast<int>(s.layers.size()));
  // Read this together with the layer list above: the colours stand in the same order, so a new
  // layer shifts both.
  EXPECT_EQ(s.colors, (std::vector<int>{5, 5, 8, 5, 7, 7, 1, 1, 1, 1, 8, 5}));

  const auto deep = on_layer(s, "OTWOR_D8_Z12.5");
  ASSERT_EQ(deep.size(), 1u);
  EXPECT_EQ(deep[0]->type, "CIRCLE");
  EXPECT_EQ(deep[0]->radius, 4.0);
  // The local centre (50, 50) moves by the placement's (15, 15), and the radius is half the
  // diameter of 8.
  EXPECT_EQ(deep[0]->points[0], (Point{65, 65}));
  const auto no_centre = on_layer(s, "OTWOR_D5_Z13");
  ASSERT_EQ(no_centre.size(), 1u);
  EXPECT_EQ(no_centre[0]->type, "POLYLINE");
  EXPECT_EQ(no_centre[0]->points.size(), 96u);
  EXPECT_TRUE(on_layer(s, "OTWOR_D35_Z13").empty());  // listed, but no points to draw
  const auto outlines = on_layer(s, "KONTUR_D6_Z18");
  // The real outline comes first and the open "outside" line second, as in the contour list. Both
  // go to the outline layer, but only the first is closed.
  ASSERT_EQ(outlines.size(), 2u);
  EXPECT_TRUE(outlines[0]->closed);
  EXPECT_FALSE(outlines[1]->closed);
  EXPECT_EQ(on_layer(s, "FREZOWANIE_D6_Z6").size(), 1u);  // the "IGNORE" square
  ASSERT_EQ(on_layer(s, "ROWEK_D3_Z8").size(), 1u);
  EXPECT_FALSE(on_layer(s, "ROWEK_D3_Z8")[0]->closed);
}

TEST(DxfExport, OutlineLayerFollowsMaterialThicknessOnly) {
  Contour outline = rect_contour(0, 0, 300, 200);
  // This depth must not reach the layer name: the outline is cut through the material, so the name
  // says Z19 and not Z25.
  outline.depth = 25;
  const auto a = part_of("A", {outline});
  const auto b = rect_part("B", 100, 100);
  const auto s = read_sheet(
      sheet_dxf_text({place(a, 1, 15, 15), place(b, 1, 400, 15), place(b, 1, 600, 15)}, 1, 2070, 2800, 9, 19, 16));
  // Three placements give three drawn outlines but one table entry. The other three layers are the
  // sheet, the names and the thickness note.
  EXPECT_EQ(on_layer(s, "KONTUR_D6_Z19").size(), 3u);
  EXPECT_EQ(std::count(s.layers.begin(), s.layers.end(), "KONTUR_D6_Z19"), 1);
  EXPECT_EQ(s.layers.size(), 4u);
}

TEST(DxfExport, CircularPartOutlineIsAClosedPolyline) {
  const auto disc = part_of("KOLO", {circle_contour(100, 100, 200)});
  const auto s = read_sheet(sheet_dxf_text({place(disc, 1, 15, 15)}, 1, 2070, 2800, 6));
  const auto outline = on_layer(s, "KONTUR_D6_Z18");
  ASSERT_EQ(outline.size(), 1u);
  EXPECT_EQ(outline[0]->type, "POLYLINE");
  EXPECT_TRUE(outline[0]->closed);
  EXPECT_EQ(outline[0]->points.size(), 96u);
  // A CIRCLE stands for a drilled hole in these sheets, so a round part's outline must not be
  // written as one.
  for (const auto& e : s.entities) EXPECT_NE(e.type, "CIRCLE");
}

TEST(DxfExport, QuarterTurnMapsPointsAndCentres) {
  Contour hole = circle_contour(60, 40, 10);
  const auto part = part_of("A", {rect_contour(10, 20, 300, 100), hole});  // min (10, 20), height 100
  const auto s = read_sheet(sheet_dxf_text({place(part, 1, 100, 50, 90)}, 1, 2070, 2800, 6));
  const auto outline = on_layer(s, "KONTUR_D6_Z18");
  ASSERT_EQ(outline.size(), 1u);
  // A quarter turn maps x to 100 + 100 - (y - 20) and y to 50 + (x - 10). The corner (10, 20) goes
  // to (200, 50), and the hole centre (60, 40) goes to (180, 100) by the same formula.
  EXPECT_EQ(outline[0]->points, (std::vector<Point>{{200, 50}, {200, 350}, {100, 350}, {100, 50}}));
  const auto holes = on_layer(s, "OTWOR_D10_Z6");
  ASSERT_EQ(holes.size(), 1u);
  EXPECT_EQ(holes[0]->points[0], (Point{180, 100}));
  EXPECT_EQ(holes[0]->radius, 5.0);
  const auto names = on_layer(s, "NAZWY_FORMATEK");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0]->points[0], (Point{150, 200}));  // centre of the 100 x 300 placed box
}

TEST(DxfExport, NamesDropNonAsciiAndControlCharacters) {
  // The literal is split before the A because a hex escape takes every hex digit that follows, so
  // \x7fA would be read as one character.
  const auto part = rect_part(
      "Półka\n10\x1c\x7f"
      "A",
      100, 100);
  const auto text = sheet_dxf_text({place(part, 1, 15, 15)}, 1, 2070, 2800, 6);
  // A line break from the part's name would shift every later code and value pair, so only
  // printable ASCII may remain next to the writer's own breaks.
  for (unsigned char c : text) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << int(c);
  const auto s = read_sheet(text);
  // Letters outside ASCII are dropped here, not replaced by a base letter as in layer names.
  EXPECT_EQ(on_layer(s, "NAZWY_FORMATEK")[0]->text, "Pka10A");
}

// Even-odd test with the boundary counted as inside, as the CAM import's "covers" does.
bool covers(const std::vector<Point>& ring, Point p) {
  bool inside = false;
  // j starts at the last point, so the closing edge is tested as well. An empty ring never enters
  // the loop and counts as not covering.
  for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
    const Point a = ring[j], b = ring[i];
    // The cross product is near zero when p lies on the line through a and b; the range checks
    // after it limit that line to the edge itself.
    const double cross = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
    if (std::fabs(cross) < 1e-9 && p.x >= std::min(a.x, b.x) && p.x <= std::max(a.x, b.x) &&
        p.y >= std::min(a.y, b.y) && p.y <= std::max(a.y, b.y))
      return true;
    // Comparing with > on both ends counts a vertex at the height of p for one of its edges only.
    // It also leaves out horizontal edges, so the division never meets a zero.
    if ((a.y > p.y) != (b.y > p.y) && p.x < a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y)) inside = !inside;
  }
  return inside;
}

// Inside and farther than a micrometre from every edge, on the numbers read back from the file: a point
// on or next to the edge in the writer's arithmetic can fall on either side once its coordinates and the
// outline's are rounded to four decimals.
bool clearly_inside(const std::vector<Point>& ring, Point p) {
  for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
    const Point a = ring[j], b = ring[i];
    const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
    // t is the place on the edge nearest to p, clamped to the end points. An edge of length zero
    // uses t = 0, which avoids a division by zero and measures the distance to that point.
    const double t = len2 > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0, 1.0) : 0.0;
    if (std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy)) <= 1e-6) return false;
  }
  return covers(ring, p);
}

TEST(DxfExport, NameOfAnLShapedPartStaysInsideItsOutline) {
  // L shape 400 x 400 with the upper right 300 x 300 cut away: the box centre (200, 200) lies outside.
  const auto l_shape =
      part_of("L", {path_contour({{0, 0}, {400, 0}, {400, 100}, {100, 100}, {100, 400}, {0, 400}}, true)});
  // A U shape whose box centre lies in the notch, and a rectangle widened by an open line.
  const auto u_shape = part_of(
      "U",
      {path_contour({{0, 0}, {300, 0}, {300, 300}, {200, 300}, {200, 100}, {100, 100}, {100, 300}, {0, 300}}, true)});
  // The open line stretches the box to 400 x 300, so its centre (200, 150) lies above the 50 high
  // rectangle and cannot serve as the label position.
  const auto widened =
      part_of("W", {rect_contour(0, 0, 100, 50), path_contour({{0, 300}, {400, 300}}, false, "inside")});
  const auto plain = rect_part("R", 100, 60);
  const std::vector<PlacementPtr> placements{place(l_shape, 1, 15, 15), place(u_shape, 1, 500, 15, 90),
                                             place(widened, 1, 15, 500), place(plain, 1, 900, 900)};
  const auto s = read_sheet(sheet_dxf_text(placements, 1, 2070, 2800, 6));
  const auto outlines = on_layer(s, "KONTUR_D6_Z18");
  const auto names = on_layer(s, "NAZWY_FORMATEK");
  // The counts must match before the loop, which pairs name i with outline i by placement order.
  ASSERT_EQ(outlines.size(), 4u);
  ASSERT_EQ(names.size(), 4u);
  for (std::size_t i = 0; i < names.size(); ++i) {
    int holders = 0;
    // Each true result adds one. A label must fall in exactly one outline, so a label that slips
    // into a neighbouring part fails as well.
    for (const auto* o : outlines) holders += covers(o->points, names[i]->points[0]);
    EXPECT_EQ(holders, 1) << names[i]->text;
    EXPECT_TRUE(clearly_inside(outlines[i]->points, names[i]->points[0])) << names[i]->text;
  }
  // The L's label is in the middle of the longest stretch of the line y = 215 inside it.
  EXPECT_EQ(names[0]->points[0], (Point{65, 215}));
  EXPECT_EQ(names[3]->points[0], (Point{950, 930}));  // a rectangle keeps the box centre
}

TEST(DxfExport, NameOfATriangularShelfMovesOffTheHypotenuse) {
  // The box centre of a right triangle is the middle of its hypotenuse: on the outline in exact numbers,
  // and on either side of it once the file's four decimals are read back, which the CAM import refuses.
  std::mt19937 rng(7);
  // The seed fixes the generator, but the standard leaves the distribution's method to the
  // library, so sizes can differ between platforms. The failure message therefore prints the sizes
  // and the position.
  std::uniform_real_distribution<double> size(100, 900), pos(15, 1000);
  for (int i = 0; i < 200; ++i) {
    const double w = std::round(size(rng) * 10) / 10, h = std::round(size(rng) * 10) / 10;
    const auto shelf = part_of("Narożna", {path_contour({{0, 0}, {w, 0}, {0, h}}, true)});
    const double x = std::round(pos(rng) * 10) / 10, y = std::round(pos(rng) * 10) / 10;
    // Odd rounds place the shelf with a quarter turn, so both orientations get a hundred cases.
    const auto s = read_sheet(sheet_dxf_text({place(shelf, 1, x, y, i % 2 ? 90 : 0)}, 1, 2070, 2800, 6));
    const auto outline = on_layer(s, "KONTUR_D6_Z18");
    const auto name = on_layer(s, "NAZWY_FORMATEK");
    ASSERT_EQ(outline.size(), 1u);
    ASSERT_EQ(name.size(), 1u);
    EXPECT_TRUE(clearly_inside(outline[0]->points, name[0]->points[0]))
        << w << " x " << h << " at " << x << ", " << y << (i % 2 ? " turned" : "");
  }
  // Unturned, the label moves along the line through the box centre to the middle of its stretch inside.
  const auto shelf = part_of("T", {path_contour({{0, 0}, {600, 0}, {0, 400}}, true)});
  const auto s = read_sheet(sheet_dxf_text({place(shelf, 1, 15, 15)}, 1, 2070, 2800, 6));
  // The placed box centre is (315, 215). At that height the triangle reaches from x = 15 to x =
  // 315, and the middle of that stretch is 165.
  EXPECT_EQ(on_layer(s, "NAZWY_FORMATEK")[0]->points[0], (Point{165, 215}));
}

TEST(DxfExport, CommaDecimalLocaleChangesNothing) {
  const auto part = part_of("A", {rect_contour(0.5, 0.25, 300.125, 200.75), circle_contour(50.5, 50.5, 8.5)});
  // A lambda, so exactly the same sheet can be written again after the locale has changed. The
  // fractional sizes matter: whole numbers would hide a comma in the layer names.
  const auto text = [&] { return sheet_dxf_text({place(part, 1, 15.5, 15.25)}, 1, 2070.5, 2800, 6.5, 18.5, 16.25); };
  const std::string in_c = text();
  // Copied into a string because setlocale may reuse its buffer on the next call, which would lose
  // the name needed to switch back.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  // Systems spell the encoding in two ways. A failed call returns null and leaves the locale as it
  // was, so the skip needs no restore.
  if (!std::setlocale(LC_ALL, "pl_PL.UTF-8") && !std::setlocale(LC_ALL, "pl_PL.utf8")) {
    GTEST_SKIP() << "pl_PL locale not installed";
  }
  const std::string in_pl = text();
  // The locale belongs to the whole process, so it is put back before the checks and before other
  // tests run.
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(in_pl, in_c);
  EXPECT_NE(in_c.find("OTWOR_D8.5_Z6.5"), std::string::npos);
  EXPECT_NE(in_c.find("2070.5000"), std::string::npos);
  EXPECT_NE(in_c.find("MATERIAL 18.5 + PODKLAD 16.25"), std::string::npos);
}

TEST(DxfExport, PartWithoutOutlineLeavesTheOldFile) {
  zv::testing::TempDir dir;
  const auto path = dir / "plyta.dxf";
  zv::testing::write_text(path, "old");
  // An open contour cannot be an outline, so writing this part has to fail.
  const auto open_only = part_of("BOK", {path_contour({{0, 0}, {100, 0}}, false)});
  try {
    export_sheet_dxf({place(open_only, 1, 15, 15)}, 1, path, 2070, 2800, 6);
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "BOK: brak zamkniętego obrysu zewnętrznego");
  }
  // The old content survives only if the error comes before the target is touched, so the text has
  // to be complete before the file is replaced.
  EXPECT_EQ(zv::testing::read_text(path), "old");
  // A part without outline on another sheet does not matter.
  EXPECT_EQ(export_sheet_dxf({place(open_only, 2, 15, 15)}, 1, path, 2070, 2800, 6), path);
  // Nothing lies on sheet 1, so the result is the empty sheet. On Windows each line break gains a
  // carriage return, and the loop steps by 2 because a step of 1 would find the same break again.
  std::string expected = sheet_dxf_text({}, 1, 2070, 2800, 6);
#ifdef _WIN32
  // The file has the platform's line ends.
  for (std::size_t at = 0; (at = expected.find('\n', at)) != std::string::npos; at += 2) expected.insert(at, 1, '\r');
#endif
  EXPECT_EQ(zv::testing::read_text(path), expected);
  // A missing folder is reported as an error and not created.
  EXPECT_THROW(export_sheet_dxf({}, 1, dir / "missing" / "plyta.dxf", 2070, 2800, 6), std::system_error);
}

// The sample kitchen job, one material at a time: read, nested with grain as the nesting run does for a
// material without settings, every sheet written.
std::vector<std::pair<std::string, std::string>> kitchen_sheets() {
  std::vector<std::pair<std::string, std::string>> out;
  const auto root = zv::testing::sample_job_dir();
  std::vector<std::filesystem::path> materials;
  for (const auto& e : std::filesystem::directory_iterator(root))
    if (e.is_directory()) materials.push_back(e.path());
  // Directory order is unspecified, so folders and files are sorted to give the same file names
  // and part order on each run.
  std::sort(materials.begin(), materials.end());
  for (const auto& folder : materials) {
    std::vector<PartPtr> parts;
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      if (e.path().extension() == ".dxf") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      try {
        parts.push_back(std::make_shared<Part>(parse_dxf(f)));
      } catch (const std::exception&) {
        // the job intake leaves such files out and lists them
      }
    }
    const auto layout = nest_parts(parts, 2070, 2800, 15, 10, false, 90);
    // Sheets are numbered from 1, so the highest number is also the count. A material with nothing
    // placed leaves 0 and adds no sheet.
    int sheets = 0;
    for (const auto& p : layout.placements) sheets = std::max(sheets, p->sheet);
    // The file number is the size of the list so far, so it runs on from one material to the next
    // and names do not repeat.
    for (int s = 1; s <= sheets; ++s)
      out.emplace_back("kuchnia_" + std::to_string(out.size()) + ".dxf",
                       sheet_dxf_text(layout.placements, s, 2070, 2800, 6, 18, 16));
  }
  return out;
}

// The sheets of every kind the writer makes, for the external readers below.
std::vector<std::pair<std::string, std::string>> sample_sheets() {
  std::vector<std::pair<std::string, std::string>> out = kitchen_sheets();
  out.emplace_back("empty.dxf", sheet_dxf_text({}, 1, 2070, 2800, 6, 18, 16));

  Contour pocket = rect_contour(50, 50, 100, 80, "pocket");
  pocket.depth = 8;
  Contour slot = path_contour({{20, 200}, {280, 200}}, false, "slot");
  // Only 4 wide, so this closed slot calls for the 3 mm tool, next to the open slot drawn as a
  // single line.
  Contour groove = rect_contour(200, 20, 4, 150, "slot");
  Contour milling = rect_contour(180, 240, 60, 40, "inside");
  std::vector<Contour> side{rect_contour(0, 0, 300, 600),
                            circle_contour(35, 37, 35),
                            circle_contour(35, 550, 5),
                            pocket,
                            slot,
                            groove,
                            milling};
  // Index 1 is the 35 mm hole, so the order of the list above matters. The 5 mm hole keeps no
  // depth and tests the default.
  side[1].depth = 13;
  const auto bok = part_of("Bok lewy żółty", side);
  const auto polka = rect_part("Półka", 560, 300);
  // The hole sits at the centre of the disc, where the name goes too, so the checks must count
  // outlines and not holes around a label.
  const auto disc = part_of("Blat okrągły", {circle_contour(200, 200, 400), circle_contour(200, 200, 8)});
  const auto l_shape =
      part_of("Narożnik", {path_contour({{0, 0}, {400, 0}, {400, 100}, {100, 100}, {100, 400}, {0, 400}}, true)});
  const auto shelf = part_of("Półka narożna", {path_contour({{0, 0}, {560.3, 0}, {0, 560.3}}, true)});
  // A part listed twice stands for two pieces sharing one Part object.
  std::vector<PartPtr> parts{bok, bok, polka, polka, disc, l_shape, shelf, shelf};
  for (int i = 0; i < 6; ++i) parts.push_back(rect_part("Front " + std::to_string(i), 400 + 10 * i, 700));
  const auto layout = nest_parts(parts, 2070, 2800, 15, 10, true);
  int sheets = 0;
  for (const auto& p : layout.placements) sheets = std::max(sheets, p->sheet);
  for (int s = 1; s <= sheets; ++s)
    out.emplace_back("nested_" + std::to_string(s) + ".dxf",
                     sheet_dxf_text(layout.placements, s, 2070, 2800, 6, 18, 16));
  // Placed by hand, so quarter turns of a part with many contour kinds and of a round part are
  // present whatever the nesting chooses.
  out.emplace_back("turned.dxf",
                   sheet_dxf_text({place(bok, 1, 15, 15, 90), place(disc, 1, 700, 15, 90)}, 1, 2070, 2800, 6, 18.5, 0));
  // The sheet is barely larger than the part: 560 + 2 * 5 = 570 and 300 + 2 * 5 = 310, with a
  // working thickness of 36 + 16 = 52.
  out.emplace_back("lamination.dxf", sheet_dxf_text({place(polka, 1, 5, 5)}, 1, 570, 310, 6, 36, 16));
  return out;
}

TEST(DxfExport, EzdxfReadsAndAuditsEverySheetKind) {
  ZV_LINUX_ONLY("the ezdxf checker is a Linux Python program");
  zv::testing::TempDir dir;
  // The interpreter and the script come first, followed by one path per sheet, so a single run of
  // the checker covers them all.
  std::vector<std::string> argv{"/usr/bin/python3",
                                (zv::testing::source_dir() / "tests/parts/check_sheet_dxf.py").string()};
  for (const auto& [name, text] : sample_sheets()) {
    const auto path = dir / name;
    zv::testing::write_text(path, text);
    argv.push_back(path.string());
  }
  // The import is tried on its own first, so a missing library is not mistaken for a bad sheet. An
  // interpreter that cannot be started raises system_error and counts as missing too.
  bool have_ezdxf = false;
  try {
    have_ezdxf = zv::testing::run_command({"/usr/bin/python3", "-c", "import ezdxf"}).exit_code == 0;
  } catch (const std::system_error&) {
  }
  if (!have_ezdxf) {
    // With CI set a missing library is a failure, since a skip there would drop this check without
    // anyone noticing.
    if (std::getenv("CI")) FAIL() << "python3-ezdxf missing";
    GTEST_SKIP() << "python3-ezdxf not installed";
  }
  const auto r = zv::testing::run_command(argv);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

TEST(DxfExport, SheetsKeepTheRulesTheCamImportChecks) {
  // Guards the loop below: a sample folder with no usable files would otherwise add no sheets and
  // still pass.
  EXPECT_GE(kitchen_sheets().size(), 3u);
  for (const auto& [name, text] : sample_sheets()) {
    SCOPED_TRACE(name);
    const auto s = read_sheet(text);
    std::vector<const Entity*> outlines;
    for (const auto& e : s.entities) {
      if (e.layer.starts_with("KONTUR_")) {
        EXPECT_EQ(e.type, "POLYLINE");
        EXPECT_TRUE(e.closed);
        outlines.push_back(&e);
      }
      // Compares two conditions, so it works in both directions: each circle is on a hole layer
      // and each hole is a circle. A hole without a centre would be written as a POLYLINE and fail
      // here, so the samples must not contain one.
      EXPECT_EQ(e.type == "CIRCLE", e.layer.starts_with("OTWOR_")) << e.layer;
      EXPECT_LE(e.points.size(), 2000u);
    }
    const auto plyta = on_layer(s, "PLYTA");
    ASSERT_EQ(plyta.size(), 1u);
    EXPECT_TRUE(plyta[0]->closed);
    EXPECT_EQ(plyta[0]->points[0], (Point{0, 0}));
    for (const auto* label : on_layer(s, "NAZWY_FORMATEK")) {
      int holders = 0;
      for (const auto* o : outlines) {
        // Outlines that do not hold the label are skipped; the one that does must also keep it
        // clear of its edges, because rounding could push a label on the edge to the other side.
        if (!covers(o->points, label->points[0])) continue;
        ++holders;
        EXPECT_TRUE(clearly_inside(o->points, label->points[0])) << label->text;
      }
      EXPECT_EQ(holders, 1) << label->text;
    }
    // Every hole and milling lies inside exactly one outline.
    for (const auto& e : s.entities) {
      if (!(e.layer.starts_with("OTWOR_") || e.layer.starts_with("KIESZEN_") || e.layer.starts_with("ROWEK_") ||
            e.layer.starts_with("FREZOWANIE_")))
        continue;
      int holders = 0;
      // Tests one point per entity: the centre of a circle or the first vertex of a POLYLINE. A
      // milling that starts inside and runs out of the part is not caught by this count.
      for (const auto* o : outlines) holders += covers(o->points, e.points[0]);
      EXPECT_EQ(holders, 1) << e.layer;
    }
  }
}

}  // namespace
}  // namespace zv::parts
