#include "zelvaro/app/intake/dxf_folder.h"

#include <gtest/gtest.h>

#include "intake_parts.h"
#include "zelvaro/parts/dxf_parser.h"
#include "zelvaro/testing/testing.h"

namespace fs = std::filesystem;
using namespace zv::app;
using zv::testing::TempDir;
using zv::testing::write_text;

namespace {

// Gives paths relative to the root with forward slashes, so the expected lists are the same on
// every platform and for every temporary folder.
std::vector<std::string> rel(const std::vector<fs::path>& files, const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.lexically_relative(root).generic_string());
  return out;
}

// Reads a "drawing" whose text is "<w> <h>", failing on any other text.
zv::parts::PartPtr fake_reader(const fs::path& p) {
  std::string t = zv::testing::read_text(p);
  if (t == "bad") throw std::invalid_argument("Plik DXF nie zawiera konturów.");
  // Any text but "bad" gives the same part. Its name "x" is a placeholder, which lets the test see
  // that read_dxf_files names the part after its file.
  return zv::testing::rect_part("x", 100, 200);
}

}  // namespace

TEST(DxfFolder, CollectsDxfFilesAtAnyDepthInLowerCasedPathOrder) {
  TempDir d;
  // The names show the order and the extension rule. Space sorts before "/" and "/" before "_", so
  // "MDF 2/" comes first, then "MDF/", then "MDF_2/". "c.dxf.bak" ends in another extension, and
  // ".dxf" is a bare name with no extension at all.
  for (const char* f : {"MDF_2/a.dxf", "MDF/b.DXF", "MDF 2/c.Dxf", "MDF/x/c.dxf.bak", "MDF/notes.txt", "MDF/.dxf",
                        "top.dxf", "zeta/Z.dxf", "Alfa/q.dxf"})
    write_text(d / f, "1 1");
  // A folder whose name ends in .dxf must not be listed as a drawing.
  fs::create_directories(d / "folder.dxf");
#ifndef _WIN32
  fs::create_directory_symlink(d / "MDF", d / "loop");  // not entered (a link needs a privilege on Windows)
#endif
  EXPECT_EQ(
      rel(collect_dxf_files(d.path()), d.path()),
      (std::vector<std::string>{"Alfa/q.dxf", "MDF 2/c.Dxf", "MDF/b.DXF", "MDF_2/a.dxf", "top.dxf", "zeta/Z.dxf"}));
  EXPECT_TRUE(collect_dxf_files(d / "missing").empty());
}

TEST(DxfFolder, ReadsPartsWithMaterialsAndListsUnreadableFiles) {
  TempDir d;
  write_text(d / "MDF_18" / "korpus" / "bok.dxf", "ok");
  write_text(d / "MDF_18" / "zly.dxf", "bad");
  write_text(d / "HDF" / "zly.dxf", "bad");  // a material whose every file fails does not count
  write_text(d / "luzny.dxf", "ok");
  write_text(d / "Dąb" / "a.b.dxf", "ok");
  auto files = collect_dxf_files(d.path());
  auto read = read_dxf_files(d.path(), files, fake_reader);
  ASSERT_EQ(read.parts.size(), 3u);
  // Counts every file tried, three read and two refused.
  EXPECT_EQ(read.files, 5u);
  // In lower-cased path order: Dąb/, HDF/, luzny.dxf, MDF_18/.
  EXPECT_EQ(read.materials, (std::vector<std::string>{"Dąb", std::string(NO_MATERIAL), "MDF_18"}));
  EXPECT_EQ(read.parts[2]->attrs.material, "MDF_18");
  EXPECT_EQ(read.parts[2]->attrs.relative_source, "MDF_18/korpus/bok.dxf");
  EXPECT_EQ(read.parts[2]->name, "bok");
  // Only the last extension is dropped, so "a.b.dxf" gives "a.b".
  EXPECT_EQ(read.parts[0]->name, "a.b");
  EXPECT_EQ(read.parts[1]->attrs.material, std::string(NO_MATERIAL));
  ASSERT_EQ(read.errors.size(), 2u);
  EXPECT_EQ(read.errors[0], (d / "HDF" / "zly.dxf").string() + ": Plik DXF nie zawiera konturów.");
  auto nesting = d / "NESTING";
  EXPECT_EQ(folder_loaded_status(nesting, read), "Folder: NESTING | Wczytano 3 z 5 plików DXF | Materiały/dekory: 3");
}

TEST(DxfFolder, RealReaderFailuresAreListedNotThrown) {
  // Empty, huge, non-UTF-8 and unreadable drawings next to a good one.
  TempDir d;
  // The folder is created inside the argument list because arguments are evaluated before
  // copy_file runs; the comma operator then passes on the copy option.
  fs::copy_file(zv::testing::fixture("dxf/all_entities.dxf"), d / "A" / "good.dxf",
                (fs::create_directories(d / "A"), fs::copy_options::none));
  write_text(d / "A" / "empty.dxf", "");
  write_text(d / "A" / "latin\xff.dxf", "0\nSECTION\n2\nENTITIES\n0\nLINE\n8\nwarstwa\xb3\n");
  write_text(d / "A" / "huge.dxf", "");
  // One byte over the limit, so the size alone is enough to refuse it.
  fs::resize_file(d / "A" / "huge.dxf", zv::parts::MAX_DXF_FILE_BYTES + 1);
  write_text(d / "A" / "locked.dxf", "0\nEOF\n");
  fs::permissions(d / "A" / "locked.dxf", fs::perms::none);
  auto read = read_dxf_files(d.path(), collect_dxf_files(d.path()));
  EXPECT_EQ(read.parts.size(), 1u);
  EXPECT_EQ(read.errors.size(), 4u);
  for (const auto& e : read.errors) {
    EXPECT_NE(e.find(": "), std::string::npos);
    EXPECT_TRUE(zv::json::try_parse(zv::json::write(zv::json::Value(e))));  // valid UTF-8 for the screen
  }
  fs::permissions(d / "A" / "locked.dxf", fs::perms::owner_all);
}

TEST(DxfFolder, UnreadableListIsCutAfterTwentyLines) {
  std::vector<std::string> errors;
  for (int i = 0; i < 25; ++i) errors.push_back("e" + std::to_string(i));
  const std::string cut = unreadable_files_text(errors);
  // Lines e0 to e19 are kept and the dots stand for the other five. With exactly twenty errors,
  // below, no dots are added.
  EXPECT_EQ(cut.substr(cut.size() - 8), "\ne19\n...");
  errors.resize(20);
  EXPECT_EQ(unreadable_files_text(errors).substr(unreadable_files_text(errors).size() - 4), "\ne19");
}

TEST(DxfFolder, MaterialSettingsGiveThicknessAndGrain) {
  auto a = zv::testing::rect_part("a", 10, 10, "A");
  auto b = zv::testing::rect_part("b", 10, 10, "B");
  auto c = zv::testing::rect_part("c", 10, 10);
  auto settings =
      zv::json::parse(R"({"A": {"thickness": 25, "grain": false}, "B": {"grain": 0}, "BEZ_MATERIALU": {}})");
  // A has both values set. B has no thickness and so takes the default 18, and its grain of 0
  // counts as false. c, made without a material, gets 18 and grain on.
  apply_material_settings({a, b, c}, settings, 18);
  EXPECT_EQ(a->attrs.material_thickness, 25);
  EXPECT_EQ(a->attrs.material_grain, false);
  EXPECT_EQ(b->attrs.material_thickness, 18);
  EXPECT_EQ(b->attrs.material_grain, false);
  EXPECT_EQ(c->attrs.material_thickness, 18);
  EXPECT_EQ(c->attrs.material_grain, true);
}
