// Discovery of order files and the stations of an element.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <zelvaro/fs/fs.h>
#include <zelvaro/production/production_client.h>
#include <zelvaro/testing/testing.h>

namespace zv::production {
namespace {

namespace fsys = std::filesystem;
using json::Value;
using testing::TempDir;
using testing::write_text;

// Creates missing parent folders first, so the tests can name deep paths without preparing them.
void touch(const fsys::path& p, const std::string& text = "x") {
  fsys::create_directories(p.parent_path());
  write_text(p, text);
}

// A missing value prints as a dash, which keeps it apart from a value that is present but empty.
std::string opt(const std::optional<std::string>& v) { return v ? *v : "-"; }

// "relative path | kind | station | element code" per record, for compact comparison.
std::vector<std::string> summary(const std::vector<TransferFile>& files, const fsys::path& root) {
  std::vector<std::string> out;
  // Discovery returns canonical paths. Without the same step here, a temporary folder reached
  // through a symbolic link would give relative paths full of parent steps.
  const fsys::path base = fsys::canonical(root);
  for (const auto& f : files) {
    out.push_back(f.path.lexically_relative(base).generic_string() + " | " + f.kind + " | " + opt(f.station) + " | " +
                  opt(f.element_code));
  }
  return out;
}

// Case folding comes before the filter: the sharp s first becomes "ss" and so survives as ASCII,
// while the Polish letters in "Półka" have no ASCII folding and are dropped, leaving "pka".
// Leading zeros stay, so "E-0012_W" gives "e0012w".
TEST(Normalize, KeepsAsciiLettersAndDigitsAfterCaseFolding) {
  const std::pair<Value, std::string> cases[] = {
      {"E-0012_W", "e0012w"}, {"Bok lewy", "boklewy"},    {"Półka", "pka"}, {Value(), ""}, {0, ""}, {false, ""},
      {120, "120"},           {"STRASSE ß", "strassess"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(match_key(in), out) << in.dump();
}

// Builds one job folder holding an example of each rule, then compares the whole listing, order
// included. Adding a file here therefore means adding its row at the right place in the expected
// list, or leaving it out on purpose, as with the text file under NESTING.
TEST(Discovery, RowsDecideKindStationAndElement) {
  TempDir dir;
  const fsys::path job = dir / "job";
  touch(job / "SPECYFIKACJA_PRODUKCYJNA.pdf");
  touch(job / "specyfikacja_elementow.PDF");
  touch(job / "Etykiety" / "ETYKIETY_80X80.pdf");
  touch(job / "Etykiety" / "dodatkowe.pdf");
  // A directory with a matching extension must not be listed, so it has no row below.
  fsys::create_directories(job / "Etykiety" / "folder.pdf");
  touch(job / "RAPORT_SORTOWANIA.xlsx");
  touch(job / "PLAN_ROZKROJU" / "PLAN.PDF");
  // This pair fixes the sort order: paths compare folder by folder, so "a/x.dxf" comes before
  // "a.dxf". "Bok_lewy.dxf" follows both, which shows that letter case is ignored.
  touch(job / "NESTING" / "a" / "x.dxf");
  touch(job / "NESTING" / "a.dxf");
  // Together with the next file this checks that the longer code is not taken for the shorter one:
  // "120_W" belongs to 120 and "12_PGR_warstwa_1" to 12.
  touch(job / "NESTING" / "120_W.dxf");
  touch(job / "NESTING" / "12_PGR_warstwa_1.dxf");
  touch(job / "NESTING" / "Bok_lewy.dxf");
  touch(job / "NESTING" / "notes.txt");
  touch(job / "OBROBKI_DODATKOWE" / "E12_W.dxf");
  // The subfolder becomes the station suffix, upper-cased and with underscores and hyphens turned
  // into spaces: "router_a-2" gives "ROUTER A 2".
  touch(job / "PROGRAMY_CNC" / "router_a-2" / "E12.nc");
  touch(job / "PROGRAMY_CNC" / "E12.nc");
  touch(job / "PROGRAMY_CNC" / "cnc" / "x.nc");
  // Inside CAM the station comes from a deeper folder. Below CAM/NESTING it is the machine folder,
  // below CAM/EDGE it is EDGE itself, and a file directly in CAM gets CAM.
  touch(job / "PROGRAMY_CNC" / "CAM" / "NESTING" / "router_a" / "sheet_01.nc");
  touch(job / "PROGRAMY_CNC" / "CAM" / "EDGE" / "y.nc");
  touch(job / "PROGRAMY_CNC" / "CAM" / "report.json");
  touch(job / "PROGRAMY_CNC" / "CAM_POPRZEDNIE_20260101_120000" / "z.nc");
  // A folder name with nothing left after the separators are removed adds no suffix, so the
  // station is plain CNC.
  touch(job / "PROGRAMY_CNC" / "_" / "w.nc");
  touch(job / "Elementy pogrubiane" / "02 Etykiety robocze" / "L1.pdf");
  touch(job / "Elementy pogrubiane" / "03 Listy kompletacyjne" / "lista.json");
  touch(job / "Elementy pogrubiane" / "04 Projekty CAM - obrobka finalna" / "E12.dxf");
  touch(job / "Elementy pogrubiane" / "05 Pliki CNC" / "sub" / "E12_final.nc");
  touch(job / "Elementy pogrubiane" / "06 Dokumentacja" / "opis.json");
  // Lies in none of the transfer folders, so its row comes from the program list below.
  touch(job / "bound.nc");
  // The list mixes an absolute path, relative paths and a code no element has. Relative paths
  // count from the job folder. The entry for X gives no row, since no element has that code.
  write_text(job / "CNC_PROGRAMS.json",
             "{\"programs\": [{\"element_code\": \"E12\", \"path\": " +
                 json::write(Value(zv::fs::to_utf8(job / "PROGRAMY_CNC" / "E12.nc")), json::Layout::Compact) +
                 "}, {\"element_code\": \"X\", \"path\": \"nie-nasz.nc\"}, {\"element_code\": \"120\", \"path\": "
                 "\"bound.nc\"}, {\"element_code\": \"\", \"path\": \"PROGRAMY_CNC/cnc/x.nc\"}]}");
  // The last element has only a name to be found by: "Bok lewy" and the file name "Bok_lewy" both
  // reduce to "boklewy".
  const Value elements = Value::array({{{"code", "E12"}, {"name", "Wieniec"}},
                                       {{"code", "12"}},
                                       {{"code", "120"}},
                                       {{"code", ""}, {"name", "Bok lewy"}}});

  const auto files = discover_project_files(job, elements);
  // Programs bound by the JSON come before the folder scan and keep the plain station CNC.
  // PROGRAMY_CNC/E12.nc is also reachable by the scan yet appears once. The E12_final.nc row has
  // no element code, unlike E12_W.dxf, so not every suffix after a code is accepted.
  const std::vector<std::string> expected = {
      "SPECYFIKACJA_PRODUKCYJNA.pdf | document | - | -",
      "specyfikacja_elementow.PDF | document | - | -",
      "Etykiety/ETYKIETY_80X80.pdf | labels | - | -",
      "RAPORT_SORTOWANIA.xlsx | report | - | -",
      "Etykiety/dodatkowe.pdf | labels | - | -",
      "PROGRAMY_CNC/E12.nc | cnc | CNC | E12",
      "bound.nc | cnc | CNC | 120",
      "PROGRAMY_CNC/cnc/x.nc | cnc | CNC | ",  // the element without a code
      "PLAN_ROZKROJU/PLAN.PDF | document | - | -",
      "NESTING/120_W.dxf | dxf | - | 120",
      "NESTING/12_PGR_warstwa_1.dxf | dxf | - | 12",
      "NESTING/a/x.dxf | dxf | - | -",
      "NESTING/a.dxf | dxf | - | -",
      "NESTING/Bok_lewy.dxf | dxf | - | ",
      "OBROBKI_DODATKOWE/E12_W.dxf | dxf | CNC | E12",
      "PROGRAMY_CNC/_/w.nc | cnc | CNC | -",
      "PROGRAMY_CNC/CAM/EDGE/y.nc | cnc | CNC – EDGE | -",
      "PROGRAMY_CNC/CAM/NESTING/router_a/sheet_01.nc | cnc | CNC – ROUTER A | -",
      "PROGRAMY_CNC/CAM/report.json | cnc | CNC – CAM | -",
      "PROGRAMY_CNC/CAM_POPRZEDNIE_20260101_120000/z.nc | cnc | CNC – CAM POPRZEDNIE 20260101 120000 | -",
      "PROGRAMY_CNC/router_a-2/E12.nc | cnc | CNC – ROUTER A 2 | E12",
      "Elementy pogrubiane/02 Etykiety robocze/L1.pdf | labels | Nesting | -",
      "Elementy pogrubiane/03 Listy kompletacyjne/lista.json | report | Klejenie | -",
      "Elementy pogrubiane/04 Projekty CAM - obrobka finalna/E12.dxf | dxf | CNC | E12",
      "Elementy pogrubiane/05 Pliki CNC/sub/E12_final.nc | cnc | CNC | -",
      "Elementy pogrubiane/06 Dokumentacja/opis.json | report | Klejenie | -",
  };
  EXPECT_EQ(summary(files, job), expected);

  // Without elements no program of the JSON is taken and nothing carries an element code.
  for (const auto& f : discover_project_files(job, Value::array())) EXPECT_FALSE(f.element_code.has_value());
  // A job path that is a file, or that does not exist, gives an empty list instead of an
  // exception.
  EXPECT_TRUE(discover_project_files(job / "SPECYFIKACJA_PRODUKCYJNA.pdf", elements).empty());
  EXPECT_TRUE(discover_project_files(dir / "brak", elements).empty());
}

// Tries three ways out of the job folder: a link to a file, a link to a directory, and program
// paths in the JSON that are absolute or climb with "..". The one ordinary drawing must be all
// that is listed.
TEST(Discovery, NothingOutsideTheTransferFoldersIsListed) {
  ZV_LINUX_ONLY("symbolic links need a privilege on Windows");
  TempDir dir;
  const fsys::path job = dir / "job";
  const fsys::path secret = dir / "home" / ".ssh" / "id_ed25519";
  touch(secret, "PRIVATE KEY");
  touch(job / "NESTING" / "E1.dxf");
  // Named like a valid drawing, so only the check of where the link leads can keep it out.
  fsys::create_symlink(secret, job / "NESTING" / "E2.dxf");
  fsys::create_directories(job / "PROGRAMY_CNC");
  fsys::create_directory_symlink(dir / "home", job / "PROGRAMY_CNC" / "link");
  const fsys::path orders = dir / "orders" / "Z1";
  touch(orders / "PROGRAMY_CNC" / "router" / "E1.nc");
  // All three entries name the known code E1, so a missing row is due to the path and not to an
  // unmatched element.
  write_text(job / "CNC_PROGRAMS.json", "{\"programs\": [{\"element_code\": \"E1\", \"path\": \"" + secret.string() +
                                            "\"}, "
                                            "{\"element_code\": \"E1\", \"path\": \"../home/.ssh/id_ed25519\"}, "
                                            "{\"element_code\": \"E1\", \"path\": \"" +
                                            (orders / "PROGRAMY_CNC" / "router" / "E1.nc").string() + "\"}]}");
  const Value elements = Value::array({{{"code", "E1"}}});

  const auto alone = discover_project_files(job, elements);
  EXPECT_EQ(summary(alone, job), (std::vector<std::string>{"NESTING/E1.dxf | dxf | - | E1"}));

  // With the order folder allowed, its program bound in the workspace JSON is sent with the station "CNC".
  const auto both = discover_project_files(job, elements, std::vector<fsys::path>{job, orders});
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].path, fsys::canonical(orders / "PROGRAMY_CNC" / "router" / "E1.nc"));
  EXPECT_EQ(both[0].station, "CNC");
  EXPECT_EQ(both[0].element_code, "E1");
}

// Separates two outcomes. Text that cannot be read as JSON, or an object without "programs", is
// passed over and the other files are still listed; readable JSON of the wrong shape raises an
// error.
TEST(Discovery, BrokenProgramListsAreHandledByShape) {
  TempDir dir;
  const fsys::path job = dir / "job";
  touch(job / "SPECYFIKACJA_PRODUKCYJNA.pdf");
  const Value elements = Value::array({{{"code", "E1"}}});
  // Covers plain text, a byte order mark, invalid UTF-8 and a missing key. The count of one is the
  // specification PDF, which shows that discovery carried on.
  for (const std::string& ignored :
       {std::string("nie json"), std::string("\xEF\xBB\xBF{}"), std::string("{\"a\": \"\xFF\"}"), std::string("{}")}) {
    write_text(job / "CNC_PROGRAMS.json", ignored);
    EXPECT_EQ(discover_project_files(job, elements).size(), 1u) << ignored;
  }
  // A "programs" key that is present but null is an error, unlike an absent one. The last case has
  // an entry for a known element with no path.
  for (const std::string& bad :
       {std::string("[]"), std::string("{\"programs\": {}}"), std::string("{\"programs\": null}"),
        std::string("{\"programs\": [1]}"), std::string("{\"programs\": [{\"element_code\": \"E1\"}]}")}) {
    write_text(job / "CNC_PROGRAMS.json", bad);
    try {
      discover_project_files(job, elements);
      ADD_FAILURE() << bad;
    } catch (const ProductionClientError& e) {
      // The message has to name the file, so that a user can tell which one to correct.
      EXPECT_NE(std::string(e.what()).find("CNC_PROGRAMS.json"), std::string::npos);
    }
  }
}

// Each row gives metadata, an optional folder to search for programs, an element code and the
// expected route. The rows without a folder rest on metadata alone.
TEST(Stations, RouteOfAnElement) {
  TempDir dir;
  // The only program in the folder, placed in a subfolder to show that the search goes deeper than
  // PROGRAMY_CNC itself.
  touch(dir / "PROGRAMY_CNC" / "deep" / "E12_W.nc");
  struct Case {
    std::string metadata;
    std::optional<fsys::path> folder;
    std::string code;
    std::vector<std::string> route;
  };
  // A usable operations list decides alone: names are trimmed, lower-cased and freed of repeats,
  // and unknown ones such as "drilling" dropped. If nothing usable remains, the route is nesting,
  // then edgebanding or cnc where the other keys call for them, then quality. Words like "brak",
  // "-" and "None" mean no value, but the string "false" counts as set, unlike the boolean. In the
  // folder rows E1 matches E12_W.nc and E3 does not; "-_-" has no letters or digits and must not
  // match every file.
  const Case cases[] = {
      {"{\"operations\": [\"Nesting\", \" CNC \", \"drilling\", \"cnc\", \"quality\"]}",
       std::nullopt,
       "E1",
       {"nesting", "cnc", "quality"}},
      {"{\"operations\": [\"edgebanding\"], \"selectedHasMachining\": true}", std::nullopt, "E1", {"edgebanding"}},
      {"{\"operations\": []}", std::nullopt, "E1", {"nesting", "quality"}},
      {"{\"operations\": [\"wiercenie\"], \"bandedEdges\": [\"L\"]}",
       std::nullopt,
       "E1",
       {"nesting", "edgebanding", "quality"}},
      {"{\"operations\": \"cnc\"}", std::nullopt, "E1", {"nesting", "quality"}},
      {"{\"bandedEdges\": [], \"banded_edges\": \"brak\"}", std::nullopt, "E1", {"nesting", "quality"}},
      {"{\"banded_edges\": \" Brak \"}", std::nullopt, "E1", {"nesting", "quality"}},
      {"{\"banded_edges\": \"L, P\"}", std::nullopt, "E1", {"nesting", "edgebanding", "quality"}},
      {"{\"selectedHasMachining\": \"false\"}", std::nullopt, "E1", {"nesting", "cnc", "quality"}},
      {"{\"selectedHasMachining\": false}", std::nullopt, "E1", {"nesting", "quality"}},
      {"{\"additionalSide\": \"-\", \"machinedEdges\": null}", std::nullopt, "E1", {"nesting", "quality"}},
      {"{\"additionalSide\": \"None\"}", std::nullopt, "E1", {"nesting", "quality"}},
      {"{\"machinedEdges\": {\"L\": 1}}", std::nullopt, "E1", {"nesting", "cnc", "quality"}},
      {"{}", dir.path(), "E1", {"nesting", "cnc", "quality"}},
      {"{}", dir.path(), "E3", {"nesting", "quality"}},
      {"{}", dir.path(), "-_-", {"nesting", "quality"}},
      {"{}", std::nullopt, "E12", {"nesting", "quality"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(infer_element_operations(c.folder, c.code, json::parse(c.metadata)), c.route)
        << c.metadata << " " << c.code;
  }
  // Leaving the metadata out gives the same default route as an empty object.
  EXPECT_EQ(infer_element_operations(std::nullopt, "E1"), (std::vector<std::string>{"nesting", "quality"}));
}

}  // namespace
}  // namespace zv::production
