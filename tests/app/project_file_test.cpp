/*
 * Checks how a job is written to a project file and rebuilt from it. Most tests turn sample_job
 * into text with project_file_text, or start from hand-written JSON, and pass it to parse_project
 * with a DrawingReader that stands in for reading drawings from disk. That reader is needed only
 * for placements that carry no part data, so many tests pass one that fails when called. The last
 * tests go through real files with write_project_file and read_project_file, including what must
 * stay untouched when a write is refused and what is cleared away on opening.
 */
#include "zelvaro/app/model/project_file.h"

#include <gtest/gtest.h>

#include <chrono>

#include <limits>
#include <nlohmann/json.hpp>

#include "zelvaro/platform/files.h"
#include "zelvaro/testing/testing.h"

namespace zv::app {
namespace {

using parts::Contour;
using parts::Part;
using parts::PartPtr;
using parts::Placement;
using parts::PlacementPtr;

// Builds a w by h rectangle with one hole. The hole sets diameter, centre, depth and tool number
// while the outline leaves them at their defaults, so both set and unset contour fields pass
// through the file.
PartPtr sourced_part(const std::string& name, const std::string& source, double w, double h) {
  Contour outline;
  outline.points = {{0, 0}, {w, 0}, {w, h}, {0, h}};
  outline.layer = "KONTUR";
  outline.operation = "outside";
  outline.uid = "u1";
  Contour hole;
  hole.points = {{10, 10}, {12, 10}, {12, 12}};
  hole.kind = "circle";
  hole.diameter = 5.0;
  hole.center = parts::Point{11.0, 11.0};
  hole.depth = 6.0;
  hole.tool_no = 3;
  hole.layer = "OTWÓR_5";
  return std::make_shared<Part>(name, source, std::vector<Contour>{outline, hole}, w, h, 0.0, 0.0);
}

// A job with Polish names, technology attributes, a lock, a group and an empty sheet.
ProjectData sample_job() {
  ProjectData d;
  d.project_name = "Kuchnia Łódź";
  d.folder = "/zlecenia/kuchnia";
  d.vars = {{"sheet_w", "2070"}, {"margin", "15,5"}, {"własne", "tak"}};
  (*d.material_settings)["BIAŁY_18"] = {{"thickness", 18.0}, {"grain", false}};
  // Sheet 3 is used by no placement, so it survives a save only through its own record.
  d.empty_sheets[3] = zv::json::Value{{"symbol", "DĄB"}, {"thickness", 18.0}, {"grain", true}};

  PartPtr bok = sourced_part("Bok_W", "/zlecenia/kuchnia/BIAŁY_18/Bok_W.dxf", 720, 560);
  bok->attrs.material = "BIAŁY_18";
  bok->attrs.relative_source = "BIAŁY_18/Bok_W.dxf";
  bok->attrs.final_width = 720.0;
  bok->attrs.final_height = 560.0;
  // This part has no material and no relative source on purpose: the tests below use it to check
  // the defaults.
  PartPtr polka = sourced_part("Półka", "/zlecenia/kuchnia/BIAŁY_18/Polka.dxf", 500, 300);
  polka->attrs.lamination_layer_index = 2;
  // One value is real and one is an integer; the file must keep that difference, 5.0 and 36.
  polka->attrs.lamination = json::Box(zv::json::Value{{"allowance", 5.0}, {"final_thickness", 36}});
  polka->attrs.source_parts = std::vector<std::string>{"A", "B"};
  polka->attrs.material_grain = true;

  d.final_parts = {bok, polka};
  auto p1 = std::make_shared<Placement>(bok, 1, 15.0, 15.0, 0, 720.0, 560.0);
  p1->locked = true;
  // Turned by 90 degrees, so the placement's size is the part's 500 by 300 swapped to 300 by 500.
  auto p2 = std::make_shared<Placement>(polka, 2, 15.0, 25.5, 90, 300.0, 500.0);
  d.placements = {p1, p2};
  // Groups are keyed by placement id in memory. Loading makes new placements with their own ids,
  // so the file stores the group name inside the placement.
  d.part_group[p2->id()] = "G1";
  // A worktop longer than the sheet: on no sheet.
  PartPtr blat = sourced_part("Blat", "/zlecenia/kuchnia/DĄB_38/Blat.dxf", 3000, 600);
  blat->attrs.material = "DĄB_38";
  blat->attrs.relative_source = "DĄB_38/Blat.dxf";
  blat->attrs.technology_note = "za długi";
  // The worktop is only in the unplaced list, not among the final parts, so it has no other way
  // into the file.
  d.unplaced = {blat};
  return d;
}

// A reader for documents that should never need a drawing. ADD_FAILURE marks the test as failed
// but lets it run on, so the lambda still has to return something.
DrawingReader no_reader() {
  return [](const std::filesystem::path& p) -> PartPtr {
    ADD_FAILURE() << "drawing read unexpectedly: " << p;
    return nullptr;
  };
}

TEST(ProjectFile, SaveLoadSaveGivesTheSameBytes) {
  ProjectData job = sample_job();
  job.final_parts[0]->name = "Bok";  // a placed name ending in "_W" is shortened on load by design
  // Parts from the job intake always carry their material and relative source.
  job.final_parts[1]->attrs.material = "BIAŁY_18";
  // Without these two values the second save would differ: a placement writes a missing material
  // as "", loading turns that into BEZ_MATERIALU, and the next save writes that name.
  job.final_parts[1]->attrs.relative_source = "BIAŁY_18/Polka.dxf";
  std::string first = project_file_text(job);
  // Comparing bytes also catches changes in key order or number form, such as 15.0 turning into
  // 15, which a comparison of values could miss.
  ProjectData loaded = parse_project(first, no_reader());
  // Loaded placements are new objects; their groups and locks follow them.
  EXPECT_EQ(project_file_text(loaded), first);
}

TEST(ProjectFile, DocumentForm) {
  std::string text = project_file_text(sample_job());
  auto doc = zv::json::Value::parse(text);
  std::vector<std::string> keys;
  // The order of keys is part of the format and is not alphabetical, so the document type has to
  // keep insertion order.
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"project_name", "folder", "import_root", "orders_root", "vars",
                                            "material_settings", "empty_sheets", "final_parts", "placements",
                                            "unplaced_parts"}));
  EXPECT_NE(text.find("\"project_name\": \"Kuchnia Łódź\""), std::string::npos);  // no \u escapes
  // An absent folder is written as null rather than left out, which keeps the set of top-level
  // keys the same.
  EXPECT_NE(text.find("\"import_root\": null"), std::string::npos);
  EXPECT_NE(text.find("\"3\": {"), std::string::npos);
  // Positions are reals and keep their decimal point, while rotation and tool number below are
  // integers and have none.
  EXPECT_NE(text.find("\"x\": 15.0"), std::string::npos);
  EXPECT_NE(text.find("\"rotation\": 90,"), std::string::npos);
  EXPECT_NE(text.find("\"tool_no\": 3,"), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // The text uses plain line feeds and has no newline after the closing brace.
  EXPECT_NE(text.back(), '\n');

  const auto& pl = doc["placements"][0];
  std::vector<std::string> pkeys;
  for (auto it = pl.begin(); it != pl.end(); ++it) pkeys.push_back(it.key());
  EXPECT_EQ(pkeys, (std::vector<std::string>{"source", "part_data", "material", "relative_source", "sheet", "x", "y",
                                             "rotation", "width", "height", "locked", "group"}));
  EXPECT_EQ(pl["locked"], true);
  EXPECT_TRUE(pl["group"].is_null());
  EXPECT_EQ(doc["placements"][1]["group"], "G1");
  // Only the attributes the part carries, in their fixed order.
  EXPECT_EQ(pl["part_data"]["technology"].dump(), R"({"final_width":720.0,"final_height":560.0})");
  EXPECT_EQ(doc["final_parts"][1]["part_data"]["technology"].dump(),
            R"({"source_parts":["A","B"],"lamination":{"allowance":5.0,"final_thickness":36},)"
            R"("lamination_layer_index":2,"material_grain":true})");
  // Missing material and relative source: final parts and placements have different defaults.
  EXPECT_EQ(doc["final_parts"][1]["material"], "BEZ_MATERIALU");
  EXPECT_EQ(doc["final_parts"][1]["relative_source"], "Polka.dxf");
  EXPECT_EQ(doc["placements"][1]["material"], "");
  EXPECT_EQ(doc["placements"][1]["relative_source"], "");
  std::vector<std::string> ckeys;
  for (auto it = pl["part_data"]["contours"][1].begin(); it != pl["part_data"]["contours"][1].end(); ++it)
    ckeys.push_back(it.key());
  // Unlike technology, a contour writes all its keys: this hole never set requested_diameter,
  // stock_allowance or uid, yet they appear.
  EXPECT_EQ(ckeys, (std::vector<std::string>{"points", "closed", "kind", "diameter", "center", "layer", "depth",
                                             "operation", "tool_no", "requested_diameter", "stock_allowance", "uid"}));
}

TEST(ProjectFile, LoadRebuildsTheJob) {
  ProjectData d = parse_project(project_file_text(sample_job()), no_reader());
  EXPECT_EQ(d.project_name, "Kuchnia Łódź");
  EXPECT_EQ(d.folder, std::filesystem::path("/zlecenia/kuchnia"));
  EXPECT_FALSE(d.import_root);
  ASSERT_EQ(d.placements.size(), 2u);
  // Two placed parts and the unplaced one; final parts are kept in a list of their own and are not
  // counted here.
  ASSERT_EQ(d.parts.size(), 3u);               // the part on no sheet last
  EXPECT_EQ(d.parts[0]->name, "Bok");          // placed part loses "_W"
  EXPECT_EQ(d.final_parts[0]->name, "Bok_W");  // final part keeps it
  // Before saving, the placement and the final part shared one object. After loading they are
  // separate, so a change to one does not reach the other.
  EXPECT_NE(d.final_parts[0], d.parts[0]);
  EXPECT_TRUE(d.placements[0]->is_locked());
  EXPECT_FALSE(d.placements[1]->is_locked());
  EXPECT_EQ(d.placements[1]->rotation, 90);
  EXPECT_EQ(d.part_group.at(d.placements[1]->id()), "G1");
  EXPECT_EQ(d.part_group.count(d.placements[0]->id()), 0u);
  // The two empty texts in the file load differently: an empty material becomes BEZ_MATERIALU, an
  // empty relative source stays empty. Only a missing relative source is filled from the drawing's
  // file name, as LoadRules shows.
  EXPECT_EQ(d.parts[1]->attrs.material, "BEZ_MATERIALU");
  EXPECT_EQ(d.parts[1]->attrs.relative_source, "");
  EXPECT_EQ(d.parts[1]->attrs.lamination_layer_index, 2);
  EXPECT_EQ(d.parts[1]->contours[1].tool_no, 3);
  EXPECT_EQ(d.parts[1]->contours[1].center, (parts::Point{11.0, 11.0}));
  ASSERT_EQ(d.empty_sheets.count(3), 1u);
  EXPECT_EQ((*d.empty_sheets.at(3))["symbol"], "DĄB");
  EXPECT_EQ(d.vars, (std::vector<std::pair<std::string, std::string>>{
                        {"sheet_w", "2070"}, {"margin", "15,5"}, {"własne", "tak"}}));
  // The part on no sheet comes back to the unplaced list, and counts among the job's parts after the placed ones.
  ASSERT_EQ(d.unplaced.size(), 1u);
  EXPECT_EQ(d.unplaced[0]->name, "Blat");
  EXPECT_EQ(d.unplaced[0]->attrs.material, "DĄB_38");
  EXPECT_EQ(d.unplaced[0]->attrs.relative_source, "DĄB_38/Blat.dxf");
  EXPECT_EQ(d.unplaced[0]->attrs.technology_note, "za długi");
  // The size is taken as stored; being longer than the 2070 sheet is no reason to refuse a part on
  // load.
  EXPECT_DOUBLE_EQ(d.unplaced[0]->width, 3000.0);
  EXPECT_EQ(d.unplaced[0]->contours.size(), 2u);
  // Both lists hold the same object, so an edit made through one is seen through the other.
  EXPECT_EQ(d.parts[2], d.unplaced[0]);
}

// The unplaced list is part of the layout; a file from before the unplaced list was kept loads without one.
TEST(ProjectFile, UnplacedPartsAreKept) {
  ProjectData job = sample_job();
  const std::string before = layout_fingerprint(job);
  job.unplaced.clear();
  // If the fingerprint ignored the unplaced list, two layouts that differ only in it would look
  // the same.
  EXPECT_NE(layout_fingerprint(job), before);

  auto older = zv::json::parse(project_file_text(sample_job()));
  // Only absence is forgiven: a list of the wrong type or a damaged part inside it is refused, as
  // the last two checks show.
  older.erase("unplaced_parts");
  ProjectData d = parse_project(older.dump(), no_reader());
  EXPECT_TRUE(d.unplaced.empty());
  EXPECT_EQ(d.parts.size(), 2u);
  EXPECT_THROW(parse_project(R"({"unplaced_parts": {}})", no_reader()), ProjectError);
  EXPECT_THROW(parse_project(R"({"unplaced_parts": [{"part_data": {"width": "x"}}]})", no_reader()), ProjectError);
}

TEST(ProjectFile, LoadRules) {
  const char* doc = R"({
    "vars": {"update_manifest_url": "https://evil.example/m", "server_url": "https://evil.example",
             "update_channel": "beta", "sheet_h": 2800, "flag": true},
    "empty_sheets": {"3": {"symbol": "A"}, "03": {"symbol": "B"}, "-1": {}, "2.5": {}, "x": {}, "0": {},
                     "4": "not an object", "7": {"symbol": "C"}},
    "final_parts": [{}],
    "placements": [
      {"source": "/d/a.dxf", "sheet": 1, "x": 1, "y": 2, "rotation": 0, "width": 3, "height": 4, "group": ""},
      {"source": "/d/a.dxf", "sheet": 2, "x": 1, "y": 2, "rotation": 0, "width": 3, "height": 4, "group": null},
      {"source": "/d/b.dxf", "material": "MDF", "relative_source": "x/b.dxf", "sheet": 1, "x": 5, "y": 2,
       "rotation": 90, "width": 3, "height": 4, "group": "Fronty"}
    ]})";
  // Counts the calls, since sharing a part between placements cannot be told from the names alone.
  int reads = 0;
  DrawingReader reader = [&](const std::filesystem::path& p) {
    ++reads;
    // The added "_W" checks that names coming from a drawing are shortened too, not only those
    // from part data.
    return std::make_shared<Part>(p.stem().string() + "_W", p, std::vector<Contour>{}, 10, 20, 0, 0);
  };
  ProjectData d = parse_project(doc, reader);
  EXPECT_EQ(d.project_name, "Projekt");
  // The update and server keys are dropped, so a project file cannot set them. Other values become
  // text: 2800 gives "2800" and true gives "True".
  EXPECT_EQ(d.vars, (std::vector<std::pair<std::string, std::string>>{{"sheet_h", "2800"}, {"flag", "True"}}));
  std::vector<int> sheets;
  for (const auto& [n, rec] : d.empty_sheets) sheets.push_back(n);
  // A sheet key must be a whole number of at least 1 and its value an object. The other entries,
  // such as "0", "2.5" and "4", are skipped without refusing the file.
  EXPECT_EQ(sheets, (std::vector<int>{3, 7}));
  EXPECT_EQ((*d.empty_sheets.at(3))["symbol"], "B");  // "03" is sheet 3 as well; the later one stays
  // Two placements of one drawing without part data share one part, read once.
  EXPECT_EQ(reads, 2);
  ASSERT_EQ(d.parts.size(), 2u);
  EXPECT_EQ(d.placements[0]->part, d.placements[1]->part);
  EXPECT_EQ(d.parts[0]->name, "a");  // "_W" stripped per placement, once is enough here
  EXPECT_EQ(d.parts[0]->attrs.material, "BEZ_MATERIALU");
  EXPECT_EQ(d.parts[0]->attrs.relative_source, "a.dxf");
  EXPECT_EQ(d.parts[1]->attrs.material, "MDF");
  EXPECT_EQ(d.parts[1]->attrs.relative_source, "x/b.dxf");
  EXPECT_TRUE(d.part_group.empty() == false);
  // An empty group and a null group both mean no group, so only the third placement is entered.
  EXPECT_EQ(d.part_group.size(), 1u);
  EXPECT_EQ(d.part_group.at(d.placements[2]->id()), "Fronty");
  // A final part without part data.
  ASSERT_EQ(d.final_parts.size(), 1u);
  EXPECT_EQ(d.final_parts[0]->name, "element");
  EXPECT_EQ(d.final_parts[0]->source, std::filesystem::path("element.dxf"));
  EXPECT_EQ(d.final_parts[0]->attrs.relative_source, "element.dxf");
  EXPECT_EQ(d.final_parts[0]->width, 0.0);
}

TEST(ProjectFile, WithoutFinalPartsTheyAreThePlacedParts) {
  const char* doc = R"({"final_parts": [], "placements": [
      {"source": "/d/a.dxf", "part_data": {"name": "A", "width": "12,5", "height": " 40 ", "contours": [
        {"points": [[0, 0], [1, 0], [1, 1]]}]},
       "sheet": 1, "x": 0, "y": 0, "rotation": 0, "width": 1, "height": 1},
      {"source": "/d/a.dxf", "part_data": {"name": "A", "width": 12, "technology": {"custom": [1]}},
       "sheet": 1, "x": 0, "y": 0, "rotation": 0, "width": 1, "height": 1}]})";
  EXPECT_THROW(parse_project(doc, no_reader()), ProjectError);  // "12,5" is not numeric text
  std::string fixed = doc;
  fixed.replace(fixed.find("\"12,5\""), 6, "\"12.5\"");
  // With the comma replaced by a point the same document loads, so the comma alone caused the
  // refusal above.
  ProjectData d = parse_project(fixed, no_reader());
  ASSERT_EQ(d.parts.size(), 2u);
  EXPECT_NE(d.parts[0], d.parts[1]);  // with part data every placement has a part of its own
  // Equal pointers: with an empty list in the file the final parts are the placed parts
  // themselves, not copies as when the file has its own list.
  EXPECT_EQ(d.final_parts, d.parts);
  EXPECT_DOUBLE_EQ(d.parts[0]->width, 12.5);
  // Spaces around a number given as text are accepted, so " 40 " loads as 40.
  EXPECT_DOUBLE_EQ(d.parts[0]->height, 40.0);
  EXPECT_EQ(d.parts[0]->contours[0].kind, "path");
  ASSERT_TRUE(d.parts[1]->attrs.extra);
  // Technology keys the program has no field for are kept in attrs.extra instead of being dropped
  // or refused.
  EXPECT_EQ((**d.parts[1]->attrs.extra)["custom"], zv::json::Value::array({1}));
}

TEST(ProjectFile, DamagedDocumentsAreRefused) {
  const std::string placement_tail = R"(, "sheet": 1, "x": 0, "y": 0, "rotation": 0, "width": 1, "height": 1)";
  // Source and part data are valid here, so the fields passed in are what decides the outcome.
  auto with_placement = [&](const std::string& fields) {
    return R"({"placements": [{"source": "/a.dxf", "part_data": {"contours": []})" + fields + "}]}";
  };
  // Each text breaks one rule: the outer form, the type of a section, a placement field, or
  // something inside a part. Placement numbers and final_width must be real JSON numbers, so "0"
  // and "720" are refused, although a part's own width may be numeric text. An unknown contour key
  // is refused too, unlike an unknown technology key.
  const std::string cases[] = {
      "\xEF\xBB\xBF{}",
      "{\"project_name\": ",
      "[]",
      "{\"placements\": {}}",
      "{\"vars\": []}",
      "{\"material_settings\": [1]}",
      R"({"placements": [{"sheet": 1, "x": 0, "y": 0, "rotation": 0, "width": 1, "height": 1}]})",
      with_placement(R"(, "sheet": 1, "y": 0, "rotation": 0, "width": 1, "height": 1)"),
      with_placement(R"(, "sheet": 0, "x": 0, "y": 0, "rotation": 0, "width": 1, "height": 1)"),
      with_placement(R"(, "sheet": 1.5, "x": 0, "y": 0, "rotation": 0, "width": 1, "height": 1)"),
      with_placement(R"(, "sheet": 1, "x": 0, "y": 0, "rotation": 45, "width": 1, "height": 1)"),
      with_placement(R"(, "sheet": 1, "x": "0", "y": 0, "rotation": 0, "width": 1, "height": 1)"),
      with_placement(placement_tail + R"(, "locked": "tak")"),
      R"({"final_parts": [{"part_data": {"contours": [{"points": [[0, 0]], "colour": 1}]}}]})",
      R"({"final_parts": [{"part_data": {"contours": [{"closed": true}]}}]})",
      R"({"final_parts": [{"part_data": {"contours": [{"points": [[0, 0, 0]]}]}}]})",
      R"({"final_parts": [{"part_data": {"width": "abc"}}]})",
      R"({"final_parts": [{"part_data": {"technology": []}}]})",
      R"({"final_parts": [{"part_data": {"technology": {"lamination_layer_index": "2"}}}]})",
      R"({"final_parts": [{"part_data": {"technology": {"combined_children": [1, 2]}}}]})",
      R"({"final_parts": [{"part_data": {"technology": {"final_width": "720"}}}]})",
  };
  for (const auto& c : cases) {
    // The failing reader adds a second check: a damaged document must be refused before any
    // drawing is opened.
    EXPECT_THROW(parse_project(c, no_reader()), ProjectError) << c;
  }
}

TEST(ProjectFile, NonFiniteNumbersAreRefusedBeforeWriting) {
  testing::TempDir dir;
  auto path = dir / "job.zelvaro.json";
  testing::write_text(path, "old");
  ProjectData d = sample_job();
  // JSON has no form for NaN, and the library would write null in its place, losing the position.
  d.placements[0]->x = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(write_project_file(path, d), std::invalid_argument);
  // The text must be built and checked before the target is touched, or a failed save would cost
  // the user the previous file.
  EXPECT_EQ(testing::read_text(path), "old");
}

TEST(ProjectFile, WriteAndReadAFile) {
  testing::TempDir dir;
  auto path = dir / "kuchnia.zelvaro.json";
  ProjectData d = sample_job();
  write_project_file(path, d);
  EXPECT_EQ(testing::read_text(path), project_file_text(d));
  EXPECT_EQ(read_project_file(path, no_reader()).placements.size(), 2u);
  // A missing file gives the same error type as a damaged one, so a caller can handle both in one
  // place.
  EXPECT_THROW(read_project_file(dir / "missing.zelvaro.json", no_reader()), ProjectError);
}

// A save killed before its rename leaves a temporary file beside the project; opening the project removes
// such leftovers when they were left before this process started (a younger one may be a save under way in
// another window).
TEST(ProjectFile, OpeningRemovesTemporariesOfKilledSaves) {
  testing::TempDir dir;
  auto path = dir / "kuchnia.zelvaro.json";
  write_project_file(path, sample_job());
  // The name follows the pattern of a save's temporary: a dot, the project's file name, sixteen
  // hex digits and ".tmp".
  const auto stale = dir / ".kuchnia.zelvaro.json.0123456789abcdef.tmp";
  const auto young = dir / ".kuchnia.zelvaro.json.fedcba9876543210.tmp";
  testing::write_text(stale, "{");
  testing::write_text(young, "{");
  // Moves the stale file to two seconds before the process started. The young one keeps the time
  // of its writing just above, which is after the start, and so must survive.
  std::filesystem::last_write_time(stale, platform::process_start_time() - std::chrono::seconds(2));
  // Only the side effect matters here: the clearing happens while the project is read, so the
  // returned job is not used.
  read_project_file(path, no_reader());
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(young));
}

}  // namespace
}  // namespace zv::app
