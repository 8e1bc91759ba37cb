#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <numbers>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "zelvaro/fs/fs.h"
#include "zelvaro/parts/dxf_parser.h"
#include "zelvaro/parts/nesting.h"
#include "zelvaro/testing/testing.h"

namespace zv::parts {
namespace {

namespace fs = std::filesystem;

// Group code / value lines joined with "\n".
std::string lines(std::initializer_list<std::string_view> items, std::string_view sep = "\n") {
  std::string out;
  for (std::string_view s : items) {
    out += s;
    out += sep;
  }
  return out;
}

// A drawing whose only section is ENTITIES, holding `body`.
std::string drawing(std::string_view body) {
  return "0\nSECTION\n2\nENTITIES\n" + std::string(body) + "0\nENDSEC\n0\nEOF\n";
}

const std::string kHeader = lines({"0", "SECTION", "2", "HEADER", "9", "$ACADVER", "1", "AC1009", "0", "ENDSEC"});

std::string line_entity(std::string_view layer, std::string_view x1, std::string_view y1, std::string_view x2,
                        std::string_view y2) {
  return lines({"0", "LINE", "8", layer, "10", x1, "20", y1, "11", x2, "21", y2});
}

class DxfReader : public ::testing::Test {
 protected:
  Part read(std::string_view bytes, std::string_view name = "front.dxf") {
    const fs::path p = dir_ / name;
    testing::write_text(p, bytes);
    return parse_dxf(p);
  }

  // The message of the std::invalid_argument that reading `bytes` throws.
  std::string error(std::string_view bytes, std::string_view name = "front.dxf") {
    try {
      read(bytes, name);
    } catch (const std::invalid_argument& e) {
      return e.what();
    }
    ADD_FAILURE() << "no std::invalid_argument";
    return {};
  }

  testing::TempDir dir_;
};

double dist(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

TEST_F(DxfReader, ReadsEachEntityKindWithLayerData) {
  const Part part =
      read(drawing(lines({"0",  "LWPOLYLINE", "8",  "OBRYS", "90", "4",   "70", "1",  "10", "10", "20", "20",
                          "10", "110",        "20", "20",    "10", "110", "20", "70", "10", "10", "20", "70"}) +
                   line_entity("ROWEK_HDF_3,5MM", "20", "30", "100", "30") +
                   lines({"0", "CIRCLE", "8", "35_13MM", "10", "50", "20", "45", "40", "17.5"}) +
                   lines({"0", "ARC", "8", "FREZ_6MM", "10", "60", "20", "40", "40", "5", "50", "0", "51", "90"}) +
                   lines({"0",  "POLYLINE", "8",  "POMIN_Z5", "66", "1",  "70", "1",     "10", "0",
                          "20", "0",        "0",  "VERTEX",   "8",  "X",  "10", "15",    "20", "25",
                          "0",  "VERTEX",   "10", "16",       "20", "26", "0",  "SEQEND"})),
           "sub.front.dxf");

  EXPECT_EQ(part.name, "sub.front");
  EXPECT_EQ(part.source, dir_ / "sub.front.dxf");
  ASSERT_EQ(part.contours.size(), 5u);

  const Contour& outline = part.contours[0];
  EXPECT_EQ(outline.points, (std::vector<Point>{{10, 20}, {110, 20}, {110, 70}, {10, 70}}));
  EXPECT_TRUE(outline.closed);
  EXPECT_EQ(outline.kind, "path");
  EXPECT_EQ(outline.layer, "OBRYS");
  EXPECT_EQ(outline.operation, "outside");
  EXPECT_EQ(outline.depth, std::nullopt);
  EXPECT_EQ(outline.uid, "sub.front:1");

  const Contour& groove = part.contours[1];
  EXPECT_EQ(groove.points, (std::vector<Point>{{20, 30}, {100, 30}}));
  EXPECT_FALSE(groove.closed);
  EXPECT_EQ(groove.operation, "slot");
  EXPECT_EQ(groove.depth, 3.5);
  EXPECT_EQ(groove.layer, "ROWEK_HDF_3,5MM");

  const Contour& hole = part.contours[2];
  EXPECT_EQ(hole.kind, "circle");
  EXPECT_TRUE(hole.closed);
  EXPECT_EQ(hole.points.size(), 96u);
  EXPECT_EQ(hole.diameter, 35.0);
  EXPECT_EQ(hole.center, (Point{50, 45}));
  EXPECT_EQ(hole.operation, "pocket");
  EXPECT_EQ(hole.depth, 13.0);
  EXPECT_EQ(hole.requested_diameter, 35.0);
  EXPECT_EQ(hole.tool_no, std::nullopt);
  EXPECT_EQ(hole.stock_allowance, std::nullopt);

  const Contour& arc = part.contours[3];
  EXPECT_FALSE(arc.closed);
  EXPECT_EQ(arc.points.size(), 25u);  // 90 degrees: 24 segments
  EXPECT_EQ(arc.operation, "inside");
  EXPECT_EQ(arc.uid, "sub.front:4");

  const Contour& poly = part.contours[4];
  EXPECT_EQ(poly.points, (std::vector<Point>{{15, 25}, {16, 26}}));  // header point and vertex layers unread
  EXPECT_TRUE(poly.closed);
  EXPECT_EQ(poly.operation, "ignore");
  EXPECT_EQ(poly.depth, 5.0);
  EXPECT_EQ(poly.layer, "POMIN_Z5");

  EXPECT_EQ(part.min_x, 10.0);
  EXPECT_EQ(part.min_y, 20.0);
  EXPECT_EQ(part.width, 100.0);
  EXPECT_EQ(part.height, 50.0);
}

TEST_F(DxfReader, CountsEveryEntityInUidsAndDefaultsTheLayer) {
  // A one-point LWPOLYLINE makes no contour but takes a number; an entity without code 8 is on layer "0".
  const Part part = read(drawing(lines({"0", "LWPOLYLINE", "10", "1", "20", "1"}) +
                                 lines({"0", "LINE", "10", "0", "20", "0", "11", "5", "21", "5"})));
  ASSERT_EQ(part.contours.size(), 1u);
  EXPECT_EQ(part.contours[0].uid, "front:2");
  EXPECT_EQ(part.contours[0].layer, "0");
  EXPECT_EQ(part.contours[0].operation, "auto");
}

TEST_F(DxfReader, IgnoredAndOpenContoursCountInTheBox) {
  const Part part =
      read(drawing(line_entity("OBRYS", "0", "0", "100", "50") + line_entity("POMIN", "-20", "0", "-10", "80")));
  ASSERT_EQ(part.contours.size(), 2u);
  EXPECT_EQ(part.contours[1].operation, "ignore");
  EXPECT_EQ(part.min_x, -20.0);
  EXPECT_EQ(part.width, 120.0);
  EXPECT_EQ(part.height, 80.0);
}

TEST_F(DxfReader, LightweightPolylineVertexPairing) {
  struct Case {
    std::vector<std::string_view> data;
    std::vector<Point> points;
    bool closed;
  };
  const std::vector<Case> cases = {
      // 10, 10, 20 takes the second X; 20, 10, 20 ignores the first Y (its value is never converted).
      {{"10", "1", "10", "2", "20", "3", "10", "4", "20", "5"}, {{2, 3}, {4, 5}}, false},
      {{"20", "junk", "10", "1", "20", "2", "10", "3", "20", "4"}, {{1, 2}, {3, 4}}, false},
      // Only the first code 70 counts; bit value 1 closes, 128 does not.
      {{"70", "1", "70", "junk", "10", "0", "20", "0", "10", "1", "20", "1"}, {{0, 0}, {1, 1}}, true},
      {{"70", "128", "10", "0", "20", "0", "10", "1", "20", "1"}, {{0, 0}, {1, 1}}, false},
      {{"70", "+129", "10", "0", "20", "0", "10", "1", "20", "1"}, {{0, 0}, {1, 1}}, true},
      // A flags value beyond the integer range keeps its parity.
      {{"70", "100000000000000000000001", "10", "0", "20", "0", "10", "1", "20", "1"}, {{0, 0}, {1, 1}}, true},
      {{"70", "100000000000000000000000", "10", "0", "20", "0", "10", "1", "20", "1"}, {{0, 0}, {1, 1}}, false},
      // A repeated first vertex is kept as drawn.
      {{"10", "0", "20", "0", "10", "1", "20", "0", "10", "0", "20", "0"}, {{0, 0}, {1, 0}, {0, 0}}, false},
  };
  for (const Case& c : cases) {
    std::string body = "0\nLWPOLYLINE\n";
    for (std::string_view s : c.data) (body += s) += '\n';
    const Part part = read(drawing(body));
    ASSERT_EQ(part.contours.size(), 1u) << body;
    EXPECT_EQ(part.contours[0].points, c.points) << body;
    EXPECT_EQ(part.contours[0].closed, c.closed) << body;
  }
}

TEST_F(DxfReader, LinesKeepTheLastOccurrenceAndNeedAllFourCoordinates) {
  const Part part = read(drawing(lines({"0", "LINE", "10", "9", "10", "1", "20", "2", "11", "1", "21", "2"}) +
                                 lines({"0", "LINE", "10", "0", "20", "0", "11", "5"})));
  ASSERT_EQ(part.contours.size(), 1u);  // the second line lacks 21
  EXPECT_EQ(part.contours[0].points, (std::vector<Point>{{1, 2}, {1, 2}}));
  EXPECT_EQ(part.width, 0.0);  // a zero-length line is no error
  EXPECT_EQ(part.height, 0.0);
}

TEST_F(DxfReader, CirclesAndArcsAreSampledAt96SegmentsPerTurn) {
  const Part circle = read(drawing(lines({"0", "CIRCLE", "10", "100", "20", "200", "40", "5"})));
  const Contour& c = circle.contours.at(0);
  ASSERT_EQ(c.points.size(), 96u);
  EXPECT_EQ(c.points[0], (Point{105, 200}));
  for (const Point& p : c.points) EXPECT_NEAR(dist(p, {100, 200}), 5.0, 1e-12);
  // 90 degrees is a multiple of 3.75, so the box reaches exactly +-5.
  EXPECT_EQ(circle.min_x, 95.0);
  EXPECT_EQ(circle.min_y, 195.0);
  EXPECT_EQ(circle.width, 10.0);
  EXPECT_EQ(circle.height, 10.0);

  struct ArcCase {
    const char* start;
    const char* end;
    size_t points;
    double start_deg;
  };
  for (const ArcCase& a : {ArcCase{"350", "10", 13, 350}, ArcCase{"0", "360", 97, 0}, ArcCase{"30", "30", 13, 30},
                           ArcCase{"10", "100", 25, 10}, ArcCase{"90", "-270", 13, 90}, ArcCase{"0", "720", 193, 0}}) {
    const Part part = read(drawing(lines({"0", "ARC", "10", "0", "20", "0", "40", "10", "50", a.start, "51", a.end})));
    const auto& pts = part.contours.at(0).points;
    EXPECT_EQ(pts.size(), a.points) << a.start << " " << a.end;
    EXPECT_FALSE(part.contours[0].closed);
    const double s = a.start_deg * std::numbers::pi / 180;
    EXPECT_NEAR(pts.front().x, 10 * std::cos(s), 1e-9);
    EXPECT_NEAR(pts.front().y, 10 * std::sin(s), 1e-9);
  }
  // 350 -> 10 runs counter-clockwise through 0 degrees; 10 -> 100 misses the 90 degree extreme.
  const Part through_zero =
      read(drawing(lines({"0", "ARC", "10", "0", "20", "0", "40", "10", "50", "350", "51", "10"})));
  EXPECT_NEAR(through_zero.min_x + through_zero.width, 10.0, 1e-12);
  const Part short_top = read(drawing(lines({"0", "ARC", "10", "0", "20", "0", "40", "10", "50", "10", "51", "100"})));
  EXPECT_LT(short_top.min_y + short_top.height, 10.0);
  // Start equal to end: 13 equal points.
  const Part zero = read(drawing(lines({"0", "ARC", "10", "0", "20", "0", "40", "10", "50", "45", "51", "45"})));
  EXPECT_EQ(zero.width, 0.0);
}

TEST_F(DxfReader, OldStylePolylines) {
  const std::string v1 = lines({"0", "VERTEX", "10", "0", "20", "0"});
  const std::string v2 = lines({"0", "VERTEX", "10", "5", "20", "0"});
  const std::string lonely = lines({"0", "VERTEX", "10", "7"});  // no 20: no point
  const std::string line = line_entity("L", "0", "0", "0", "9");

  // Without SEQEND the next entity is read in its own right.
  Part part = read(drawing(lines({"0", "POLYLINE", "70", "0"}) + v1 + lonely + v2 + line));
  ASSERT_EQ(part.contours.size(), 2u);
  EXPECT_EQ(part.contours[0].points, (std::vector<Point>{{0, 0}, {5, 0}}));
  EXPECT_FALSE(part.contours[0].closed);
  EXPECT_EQ(part.contours[1].uid, "front:2");

  // POLYLINE directly followed by SEQEND: no contour, the marker is consumed; strays are passed over.
  part = read(drawing(lines({"0", "POLYLINE", "0", "SEQEND"}) + v1 + lines({"0", "SEQEND"}) + line));
  ASSERT_EQ(part.contours.size(), 1u);
  EXPECT_EQ(part.contours[0].uid, "front:2");

  // The pairs may run out inside the vertex list.
  part = read("0\nSECTION\n2\nENTITIES\n0\nPOLYLINE\n70\n1\n" + v1 + v2);
  ASSERT_EQ(part.contours.size(), 1u);
  EXPECT_TRUE(part.contours[0].closed);
}

TEST_F(DxfReader, OnlyTheFirstEntitySectionIsRead) {
  const std::string a = line_entity("A", "0", "0", "1", "0");
  const std::string b = line_entity("B", "0", "0", "2", "0");
  const std::string blocks = "0\nSECTION\n2\nBLOCKS\n0\nBLOCK\n" + b + "0\nENDBLK\n0\nENDSEC\n";

  Part part = read(blocks + drawing(a) + drawing(b));
  ASSERT_EQ(part.contours.size(), 1u);
  EXPECT_EQ(part.contours[0].layer, "A");

  // Without its ENDSEC, later sections are walked as well.
  part = read("0\nSECTION\n2\nENTITIES\n" + a + "0\nSECTION\n2\nOBJECTS\n" + b + "0\nENDSEC\n");
  ASSERT_EQ(part.contours.size(), 2u);
  EXPECT_EQ(part.contours[1].layer, "B");

  // Names are case-sensitive.
  EXPECT_EQ(error("0\nSECTION\n2\nentities\n" + a + "0\nENDSEC\n"), "Brak obsługiwanej geometrii 2D w pliku front.dxf");
  EXPECT_EQ(error(drawing(lines({"0", "line", "10", "0", "20", "0", "11", "1", "21", "1"}))),
            "Brak obsługiwanej geometrii 2D w pliku front.dxf");
}

TEST_F(DxfReader, PairingOfLines) {
  const std::string a = line_entity("A", "0", "0", "1", "0");
  // An odd last line is ignored.
  EXPECT_EQ(read(drawing(a) + "0").contours.size(), 1u);
  // A code line that is not an integer drops its pair, with no re-synchronisation.
  EXPECT_EQ(read(drawing("X\nY\n" + a)).contours.size(), 1u);
  EXPECT_EQ(read(drawing(" +0 \nLINE\n8\nA\n10\n0\n20\n0\n11\n1\n 21\t\n1\n")).contours.size(), 1u);
  // Codes are whole numbers, however many leading zeros they carry.
  const std::string zeros(40, '0');
  const Part padded = read(drawing(zeros + "\nLINE\n+" + zeros + "8\nA\n10\n0\n20\n0\n11\n1\n21\n1\n"));
  ASSERT_EQ(padded.contours.size(), 1u);
  EXPECT_EQ(padded.contours[0].layer, "A");
  // One extra blank line before the section shifts every pair.
  EXPECT_EQ(error("\n" + drawing(a)), "Brak obsługiwanej geometrii 2D w pliku front.dxf");
  // Every line break of Python's splitlines separates lines; white space around codes and values goes.
  for (std::string_view sep :
       {"\r\n", "\r", "\v", "\f", "\x1c", "\x1d", "\x1e", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
    std::string text = lines({"0", "SECTION", "2", "ENTITIES", "  0\xC2\xA0", "LINE\xE3\x80\x80", "8", "\t OBRYS ",
                              "10", "0", "20", "0", "11", "1", "21", "1", "0", "ENDSEC"},
                             sep);
    const Part part = read(text);
    ASSERT_EQ(part.contours.size(), 1u) << ::testing::PrintToString(sep);
    EXPECT_EQ(part.contours[0].layer, "OBRYS");
  }
  // 0x1F is white space but no line break.
  EXPECT_EQ(error(lines({"0", "SECTION", "2", "ENTITIES", "0", "LINE"}, "\x1f")),
            "Brak obsługiwanej geometrii 2D w pliku front.dxf");
}

TEST_F(DxfReader, ByteOrderMarkIsDropped) {
  const std::string a = line_entity("A", "0", "0", "1", "0");
  EXPECT_EQ(read("\xEF\xBB\xBF" + drawing(a)).contours.size(), 1u);
  EXPECT_EQ(read("\xEF\xBB\xBF" + kHeader + drawing(a)).contours.size(), 1u);
  // Only one.
  EXPECT_EQ(error("\xEF\xBB\xBF\xEF\xBB\xBF" + drawing(a)), "Brak obsługiwanej geometrii 2D w pliku front.dxf");
}

TEST_F(DxfReader, LegacyCodePageLayerNamesKeepTheirMachining) {
  // "KIESZEŃ_Z4" written in Windows-1250 (Ń = 0xD1), and the same name as a CAD escape.
  const std::string body = line_entity("KIESZE\xD1_Z4", "0", "0", "1", "0") +
                           line_entity("KIESZE\\U+0143_Z4", "0", "0", "1", "0") +
                           line_entity("KIESZEŃ_Z4", "0", "0", "1", "0") + line_entity("A\\U+00", "0", "0", "1", "0") +
                           line_entity("B\\U+D800\\U+0000", "0", "0", "1", "0");
  const Part part = read(kHeader + drawing(body));
  ASSERT_EQ(part.contours.size(), 5u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(part.contours[i].layer, "KIESZEŃ_Z4");
    EXPECT_EQ(part.contours[i].operation, "pocket");
    EXPECT_EQ(part.contours[i].depth, 4.0);
  }
  // Broken or unusable escapes stay as written.
  EXPECT_EQ(part.contours[3].layer, "A\\U+00");
  EXPECT_EQ(part.contours[4].layer, "B\\U+D800\\U+0000");

  // Bytes without a Windows-1250 character are dropped; other code pages' bytes read as Windows-1250.
  const Part other =
      read(drawing(line_entity("\x81\xB3\xF3"
                               "d\x9F",
                               "0", "0", "1", "0")));
  EXPECT_EQ(other.contours[0].layer, "łódź");
}

TEST_F(DxfReader, BulgesBecomeArcs) {
  // The corner worktop: a quarter circle of radius 50 about (850, 50) from (850, 0) to (900, 50).
  const Part worktop = read(drawing(lines(
      {"0",  "LWPOLYLINE",          "8",  "OBRYS", "70", "1",  "10", "0",   "20", "0",   "10", "850", "20", "0",
       "42", "0.41421356237309503", "10", "900",   "20", "50", "10", "900", "20", "600", "10", "0",   "20", "600"})));
  const Contour& outline = worktop.contours.at(0);
  ASSERT_EQ(outline.points.size(), 5u + 23u);  // 24 segments for 90 degrees
  EXPECT_EQ(outline.points[1], (Point{850, 0}));
  EXPECT_EQ(outline.points[25], (Point{900, 50}));
  for (size_t k = 1; k <= 25; ++k) EXPECT_NEAR(dist(outline.points[k], {850, 50}), 50.0, 1e-9) << k;
  for (size_t k = 2; k < 25; ++k) {
    EXPECT_GT(outline.points[k].x, outline.points[k - 1].x);  // counter-clockwise from -90 to 0 degrees
    EXPECT_GT(outline.points[k].y, outline.points[k - 1].y);
  }
  EXPECT_TRUE(outline.closed);
  EXPECT_EQ(outline.uid, "front:1");

  // Bulge 1 is a half circle: positive to the right of the chord's direction, negative to the left; the last
  // vertex's bulge counts only when the polyline is closed.
  struct Case {
    const char* flags;
    const char* bulge;
    size_t points;
    double lo_y, hi_y;
  };
  for (const Case& c : {Case{"0", "1", 2 + 47, -5, 0}, Case{"0", "-1", 2 + 47, 0, 5}, Case{"1", "1", 96, -5, 5}}) {
    const std::string v = lines({"0", "VERTEX", "10", "0", "20", "0", "42", c.bulge}) +
                          lines({"0", "VERTEX", "10", "10", "20", "0", "42", c.bulge}) + "0\nSEQEND\n";
    for (const std::string& body :
         {lines({"0", "POLYLINE", "70", c.flags}) + v, lines({"0", "LWPOLYLINE", "70", c.flags, "10", "0", "20", "0",
                                                              "42", c.bulge, "10", "10", "20", "0", "42", c.bulge})}) {
      const Part part = read(drawing(body));
      const auto& pts = part.contours.at(0).points;
      EXPECT_EQ(pts.size(), c.points) << body;
      EXPECT_NEAR(part.min_y, c.lo_y, 1e-9) << body;
      EXPECT_NEAR(part.min_y + part.height, c.hi_y, 1e-9) << body;
      for (const Point& p : pts) EXPECT_NEAR(dist(p, {5, 0}), 5.0, 1e-9);
    }
  }
  // A small bulge keeps the chord; a bulge between equal points adds nothing.
  const Part flat = read(drawing(lines({"0", "LWPOLYLINE", "10", "0",  "20", "0",  "42", "0.01", "10", "10", "20",
                                        "0", "10",         "10", "20", "0",  "42", "1",  "10",   "10", "20", "0"})));
  EXPECT_EQ(flat.contours.at(0).points.size(), 4u);
}

TEST_F(DxfReader, EmptyOrUnusableDrawingsFailWithTheFileName) {
  const std::string msg = "Brak obsługiwanej geometrii 2D w pliku ";
  EXPECT_EQ(error("", "pusty.dxf"), msg + "pusty.dxf");
  EXPECT_EQ(error("0\n", "jedna.dxf"), msg + "jedna.dxf");
  EXPECT_EQ(error(kHeader + "0\nEOF\n", "Bok.DXF"), msg + "Bok.DXF");
  EXPECT_EQ(error(drawing(lines({"0", "TEXT",   "8", "OBRYS", "10", "0",      "20", "0", "1",  "Bok",
                                 "0", "INSERT", "2", "X",     "0",  "SPLINE", "10", "0", "20", "0"})),
                  "ąę.dxf"),
            msg + "ąę.dxf");
  // Entities that miss their data.
  EXPECT_EQ(error(drawing(lines({"0", "CIRCLE", "10", "0",  "20", "0", "0",          "ARC", "10", "0",  "20",
                                 "0", "40",     "1",  "50", "0",  "0", "LWPOLYLINE", "10",  "0",  "20", "0"}))),
            msg + "front.dxf");
}

TEST_F(DxfReader, NumberForms) {
  struct Case {
    const char* text;
    double value;
  };
  for (const Case& c :
       {Case{"+5", 5}, Case{"5.", 5}, Case{".5", 0.5}, Case{"-.5", -0.5}, Case{"1e2", 100}, Case{"1E+02", 100},
        Case{"-2.5e-1", -0.25}, Case{"1e-400", 0}, Case{"007", 7}, Case{"123456789.123456789", 123456789.123456789}}) {
    const Part part = read(drawing(line_entity("A", c.text, "0", "0", "1")));
    EXPECT_EQ(part.contours.at(0).points[0].x, c.value) << c.text;
  }
}

TEST_F(DxfReader, BadAndAbsurdNumbersFailTheRead) {
  struct Case {
    std::string body;
    const char* expected;  // part of the message
  };
  const std::vector<Case> cases = {
      {line_entity("A", "abc", "0", "1", "1"), "Nieprawidłowa liczba \"abc\" (kod grupy 10) w pliku front.dxf."},
      {line_entity("A", "0x10", "0", "1", "1"), "\"0x10\""},
      {line_entity("A", "1_000", "0", "1", "1"), "\"1_000\""},
      {line_entity("A", "1,5", "0", "1", "1"), "\"1,5\""},
      {line_entity("A", "nan", "0", "1", "1"), "\"nan\""},
      {line_entity("A", "0", "inf", "1", "1"), "\"inf\" (kod grupy 20)"},
      {line_entity("A", "0", "0", "-Infinity", "1"), "\"-Infinity\""},
      {line_entity("A", "0", "0", "1", "1e400"), "\"1e400\" (kod grupy 21)"},
      {line_entity("A", "1e10", "0", "1", "1"),
       "Wartość \"1e10\" (kod grupy 10) w pliku front.dxf przekracza "
       "dopuszczalny zakres ±1000000000 mm."},
      {line_entity("A", "", "0", "1", "1"), "\"\""},
      {line_entity("A", "1e", "0", "1", "1"), "\"1e\""},
      {line_entity("A", ".", "0", "1", "1"), "\".\""},
      {line_entity("A", "+-1", "0", "1", "1"), "\"+-1\""},
      {line_entity("A", "1 000", "0", "1", "1"), "\"1 000\""},
      {line_entity("A", "١", "0", "1", "1"), "\"١\""},
      // Every occurrence is converted, also one that a later occurrence replaces.
      {lines({"0", "LINE", "10", "x", "10", "0", "20", "0", "11", "1", "21", "1"}), "\"x\""},
      {lines({"0", "CIRCLE", "10", "0", "20", "0", "40", "NaN"}), "\"NaN\" (kod grupy 40)"},
      {lines({"0", "LWPOLYLINE", "70", "1.0", "10", "0", "20", "0", "10", "1", "20", "1"}),
       "Nieprawidłowa liczba całkowita \"1.0\" (kod grupy 70)"},
      {lines({"0", "POLYLINE", "70", "", "0", "VERTEX", "10", "0", "20", "0"}), "całkowita \"\""},
      {lines({"0", "POLYLINE", "0", "VERTEX", "10", "0", "20", "zero"}), "\"zero\" (kod grupy 20)"},
      {lines({"0", "POLYLINE", "0", "VERTEX", "10", "0", "20", "0", "42", "wide"}), "\"wide\" (kod grupy 42)"},
      {lines({"0", "LWPOLYLINE", "10", "0", "20", "0", "42", "inf", "10", "1", "20", "1"}), "\"inf\" (kod grupy 42)"},
      // Values are cut in the message.
      {line_entity("A", std::string(5000, 'x'), "0", "1", "1"), "\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx…\""},
      // Angles: each within +-1e6 degrees, and at most ten turns after normalisation.
      {lines({"0", "ARC", "10", "0", "20", "0", "40", "1", "50", "0", "51", "1e20"}),
       "Kąt łuku \"1e20\" (kod grupy 51) w pliku front.dxf przekracza dopuszczalny zakres ±1000000°."},
      {lines({"0", "ARC", "10", "0", "20", "0", "40", "1", "50", "-1000001", "51", "0"}),
       "\"-1000001\" (kod grupy 50)"},
      {lines({"0", "ARC", "10", "0", "20", "0", "40", "1", "50", "0", "51", "3700"}),
       "Łuk w pliku front.dxf obejmuje zbyt duży kąt: 3700° (najwyżej 3600°)."},
      {lines({"0", "ARC", "10", "0", "20", "0", "40", "1", "50", "-999999", "51", "999999"}), "obejmuje zbyt duży kąt"},
      // Geometry built from in-range numbers must stay in range too.
      {lines({"0", "CIRCLE", "10", "900000000", "20", "0", "40", "200000000"}),
       "Geometria w pliku front.dxf wykracza poza dopuszczalny zakres współrzędnych ±1000000000 mm."},
      {lines({"0", "LWPOLYLINE", "10", "0", "20", "0", "42", "1e300", "10", "1", "20", "0"}), "Geometria w pliku"},
  };
  for (const Case& c : cases) {
    const std::string message = error(drawing(c.body));
    EXPECT_NE(message.find(c.expected), std::string::npos) << ::testing::PrintToString(c.body) << " -> " << message;
  }
  // Within the bounds, angles a few turns apart read as usual.
  const Part part = read(drawing(lines({"0", "ARC", "10", "0", "20", "0", "40", "1", "50", "-720", "51", "2520"})));
  EXPECT_EQ(part.contours.at(0).points.size(), 865u);  // nine turns
}

TEST_F(DxfReader, SizeLimitsKeepMemoryBounded) {
  // Too many points: circles of 96 points each.
  std::string body;
  const size_t circles = MAX_DXF_POINTS / ARC_SEGMENTS + 1;
  body.reserve(circles * 40);
  for (size_t i = 0; i < circles; ++i) body += "0\nCIRCLE\n10\n0\n20\n0\n40\n1\n";
  EXPECT_EQ(error(drawing(body)), "Rysunek w pliku front.dxf ma zbyt wiele punktów (ponad 4000000).");

  // Too many contours: short lines, few points each.
  const std::string short_line = "0\nLINE\n10\n0\n20\n0\n11\n1\n21\n1\n";
  body.clear();
  for (size_t i = 0; i <= MAX_DXF_CONTOURS; ++i) body += short_line;
  EXPECT_EQ(error(drawing(body)), "Rysunek w pliku front.dxf ma zbyt wiele konturów (ponad 100000).");
  body.resize(body.size() - short_line.size());  // one line fewer reads
  EXPECT_EQ(read(drawing(body)).contours.size(), MAX_DXF_CONTOURS);

  // A file above the size limit is refused before it is read.
  const fs::path big = dir_ / "duzy.dxf";
  testing::write_text(big, drawing(line_entity("A", "0", "0", "1", "1")));
  fs::resize_file(big, MAX_DXF_FILE_BYTES + 1);
  try {
    parse_dxf(big);
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Plik duzy.dxf jest zbyt duży na rysunek elementu (ponad 32 MB).");
  }
}

TEST_F(DxfReader, FileSystemErrorsPassThrough) {
  EXPECT_THROW(parse_dxf(dir_ / "missing.dxf"), std::system_error);
  EXPECT_THROW(parse_dxf(dir_.path()), std::system_error);
  ZV_LINUX_ONLY("symbolic links need a privilege on Windows");
  fs::create_symlink(dir_ / "gone.dxf", dir_ / "link.dxf");
  EXPECT_THROW(parse_dxf(dir_ / "link.dxf"), std::system_error);
}

TEST_F(DxfReader, NamedPipesAndDevicesAreRefusedWithoutWaiting) {
  ZV_LINUX_ONLY("named pipes in the file system and /dev/zero are POSIX");
#ifndef _WIN32
  // Opening a pipe without a writer would block the caller for good.
  const fs::path pipe = dir_ / "potok.dxf";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  struct Case {
    fs::path path;
    const char* message;
  };
  for (const Case& c : {Case{pipe, "Plik potok.dxf nie jest zwykłym plikiem rysunku."},
                        Case{"/dev/zero", "Plik zero nie jest zwykłym plikiem rysunku."}}) {
    try {
      parse_dxf(c.path);
      ADD_FAILURE() << "no error for " << c.path;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
#endif
}

TEST_F(DxfReader, ReadingTwiceGivesEqualParts) {
  const std::string text = drawing(line_entity("A", "0", "0", "1", "1"));
  Part a = read(text);
  const Part b = read(text);
  a.attrs.material = "BIAŁY_18";
  EXPECT_EQ(a, b);
}

TEST(DxfReaderArcPoints, RefusesNonFiniteAndRunawayAngles) {
  EXPECT_EQ(arc_points(0, 0, 1, 0, 90).size(), 25u);
  EXPECT_EQ(arc_points(0, 0, 1, 0, 90, 8).size(), 13u);  // never fewer than 12 segments
  EXPECT_THROW(arc_points(0, 0, 1, 0, std::nan("")), std::invalid_argument);
  EXPECT_THROW(arc_points(0, 0, 1, -HUGE_VAL, 0), std::invalid_argument);
  EXPECT_THROW(arc_points(0, 0, 1, 0, 1e20), std::invalid_argument);
  EXPECT_THROW(arc_points(0, 0, 1, 0, 3601), std::invalid_argument);
}

// Whole turns are added at once, with the result of adding them one at a time bit for bit: near the angle
// bound a single arc used to take thousands of additions.
TEST(DxfReaderArcPoints, WholeTurnsAtOnceMatchOneTurnAtATime) {
  auto one_at_a_time = [](double end, double start) {
    while (end < start) end += 360.0;
    return end;
  };
  const double just_inside = std::nextafter(MAX_ARC_ANGLE, 0.0);
  std::vector<std::pair<double, double>> angles = {// {start, end}
                                                   {0, 0},
                                                   {90, 0},
                                                   {0.1, -0.1},
                                                   {1e6, -1e6},
                                                   {just_inside, -just_inside},
                                                   {1e6, 0.1},
                                                   {1e6, -0.1},
                                                   {999999.9, 1e-300},
                                                   {1e6, 5e-324},
                                                   {1e6, -5e-324},
                                                   {-1e6, 1e6},
                                                   {359.999, 0},
                                                   {720, 359.9999999},
                                                   {1e6 - 0.3, -1e6 + 0.7},
                                                   {1e6, -999999.123456789},
                                                   {12345.678, -98765.4321},
                                                   {1e-9, -1e-9},
                                                   {360.0, 0.0},
                                                   {-0.0, -360.0},
                                                   {1e6, 1.0 / 3.0}};
  std::uint64_t seed = 88172645463325252ULL;  // xorshift: a fixed spread of awkward fractions
  auto next = [&] {
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    return (static_cast<double>(seed >> 11) / 9007199254740992.0 * 2.0 - 1.0) * MAX_ARC_ANGLE;
  };
  for (int i = 0; i < 2000; ++i) angles.emplace_back(next(), next());
  for (const auto& [start, end] : angles) {
    const double want = one_at_a_time(end, start);
    const double got = raise_by_whole_turns(end, start);
    ASSERT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want))
        << std::hexfloat << start << " " << end << " -> " << got << " != " << want;
  }
  // The sampled points follow from that end angle alone, so they are identical too.
  for (const auto& [start, end] :
       {std::pair{999000.25, -1e6 + 0.1}, std::pair{999639.5, 0.1}, std::pair{-just_inside + 7200, -just_inside}}) {
    const double raised = one_at_a_time(end, start);
    ASSERT_LE(raised, MAX_ARC_ANGLE);
    const auto want = arc_points(3, 4, 5, start, raised);
    const auto got = arc_points(3, 4, 5, start, end);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got[k].x), std::bit_cast<std::uint64_t>(want[k].x)) << k;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got[k].y), std::bit_cast<std::uint64_t>(want[k].y)) << k;
    }
  }
  // A million arcs spanning the whole bound: instant now, more than five thousand additions each before.
  const auto t0 = std::chrono::steady_clock::now();
  double sum = 0;
  for (int i = 0; i < 1000000; ++i) sum += raise_by_whole_turns(-just_inside + i * 1e-3, just_inside);
  EXPECT_GT(sum, 0);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 5.0);
}

// The sample kitchen job: every drawing reads, with its outline, holes and grooves, and every layer name of it
// gives, under the layer rules, the operation it was drawn for.
TEST(DxfReaderSampleJob, ReadsTheKitchen) {
  struct Meant {
    const char* what;
    LayerMachining machining;
  };
  const std::map<std::string, Meant> meant = {
      {"OBRYS", {"outline", {std::nullopt, "outside", std::nullopt}}},
      {"5_13MM", {"shelf-pin hole 5 mm, 13 mm deep", {13.0, "pocket", 5.0}}},
      {"35_13MM", {"hinge cup 35 mm, 13 mm deep", {13.0, "pocket", 35.0}}},
      {"ROWEK_HDF_3,5MM", {"back-panel groove 3.5 mm deep", {3.5, "slot", std::nullopt}}},
      {"KIESZEN_Z8", {"pocket 8 mm deep", {8.0, "pocket", std::nullopt}}},
  };
  const fs::path root = testing::sample_job_dir();
  size_t files = 0;
  std::set<std::string> seen;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.path().extension() != ".dxf") continue;
    ++files;
    const Part part = parse_dxf(e.path());
    EXPECT_EQ(part.external_contour().layer, "OBRYS") << e.path();
    EXPECT_GT(part.width, 0) << e.path();
    for (const Contour& c : part.contours) {
      seen.insert(c.layer);
      const auto it = meant.find(c.layer);
      if (it == meant.end()) {
        ADD_FAILURE() << "layer " << c.layer << " of " << e.path() << " is not in the table";
        continue;
      }
      SCOPED_TRACE(c.layer + " (" + it->second.what + ")");
      EXPECT_EQ(layer_machining(c.layer), it->second.machining);
      EXPECT_EQ(c.operation, it->second.machining.operation);
      EXPECT_EQ(c.depth, it->second.machining.depth);
      EXPECT_EQ(c.requested_diameter, it->second.machining.requested_diameter);
      // A hole is drawn at the size its layer asks for.
      if (it->second.machining.requested_diameter && c.kind == "circle") {
        EXPECT_NEAR(c.diameter.value_or(0), *it->second.machining.requested_diameter, 1e-9);
      }
    }
  }
  EXPECT_EQ(files, 40u);
  for (const auto& [layer, m] : meant) EXPECT_TRUE(seen.count(layer)) << layer << " is drawn nowhere";

  const Part worktop = parse_dxf(root / zv::fs::from_utf8("DĄB_SONOMA_18") / "35_Blat_narozny.dxf");
  ASSERT_EQ(worktop.contours.size(), 2u);
  EXPECT_EQ(worktop.contours[0].points.size(), 28u);  // the rounded corner as 24 segments
  EXPECT_EQ(worktop.contours[1].operation, "pocket");
  EXPECT_EQ(worktop.contours[1].depth, 8.0);
  EXPECT_EQ(worktop.width, 900.0);
  EXPECT_EQ(worktop.height, 600.0);
}

// With grain on, nesting turns every part a quarter; the tall parts are drawn with their length along x, so the
// turn lays them along the sheet's 2 800 mm. Every part of the kitchen is placed; the second sample's worktop,
// longer than any sheet, is left over.
TEST(DxfReaderSampleJob, WithGrainTheKitchenIsPlacedAndOnlyTheTooLongWorktopIsNot) {
  struct Sample {
    fs::path root;
    std::vector<const char*> materials;
    std::size_t placed;
    std::vector<std::string> unplaced;
  };
  const Sample samples[] = {
      {testing::sample_job_dir(), {"BIAŁY_18", "DĄB_SONOMA_18", "HDF_3"}, 40, {}},
      {testing::source_dir() / "samples" / "za_dlugi_blat", {"DĄB_SONOMA_18"}, 2, {"01_Blat_3000"}},
  };
  for (const Sample& sample : samples) {
    std::vector<std::string> unplaced;
    size_t placed = 0;
    for (const char* material : sample.materials) {
      std::vector<PartPtr> group;
      for (const auto& e : fs::directory_iterator(sample.root / zv::fs::from_utf8(material)))
        group.push_back(std::make_shared<Part>(parse_dxf(e.path())));
      const NestingResult result = nest_parts(group, 2070, 2800, 15, 10, false, 90);
      placed += result.placements.size();
      for (const auto& p : result.unplaced) unplaced.push_back(p->name);
    }
    EXPECT_EQ(unplaced, sample.unplaced) << sample.root;
    EXPECT_EQ(placed, sample.placed) << sample.root;
  }
}

}  // namespace
}  // namespace zv::parts
