/*
 * Checks how an order folder is laid out and filled, and which workspace counts as the current
 * one. Path building is tried first without touching the disk, then folders are made and working
 * PDFs and the order state are copied into them. The last test only asks for a decision from two
 * inputs, the last import and the loaded folder. Tests that need files build them in their own
 * TempDir, so they share no state and can run in any order.
 */
#include "zelvaro/app/outputs/export_workflow.h"

#include <gtest/gtest.h>

#include "zelvaro/platform/paths.h"
#include "zelvaro/testing/testing.h"

namespace {

namespace stdfs = std::filesystem;
using zv::testing::read_text;
using zv::testing::TempDir;
using zv::testing::write_text;

TEST(OrderFolder, PathsFromRootAndProjectName) {
  const auto p = zv::app::final_output_paths("~/Zlecenia", "Kuchnia Nowak");
  // The leading "~" becomes the home directory, and the space in the project name becomes an
  // underscore.
  EXPECT_EQ(p.project, zv::platform::home_dir() / "Zlecenia" / "Kuchnia_Nowak");
  EXPECT_EQ(p.nesting, p.project / "NESTINGI_GOTOWE");
  EXPECT_EQ(p.cnc, p.project / "PROGRAMY_CNC");
  EXPECT_EQ(p.pdf, p.project / "PDF");
  // An empty name falls back to a fixed folder name, so the order still gets a folder below the
  // root instead of the root itself.
  EXPECT_EQ(zv::app::final_output_paths("rel", "").project, stdfs::path("rel") / "ZLECENIE_PALETTECAD");
  // A slash is replaced like a space, so a name cannot add a folder level. The price is that
  // differing names can share one folder.
  EXPECT_EQ(zv::app::final_output_paths("r", "a b"), zv::app::final_output_paths("r", "a/b"));
  // Building paths creates nothing. The check is relative to the working directory, so a leftover
  // "rel" there would fail it.
  EXPECT_FALSE(stdfs::exists("rel"));

  TempDir dir;
  const auto made = zv::app::final_output_paths(dir.path(), "X");
  zv::app::prepare_final_output(made);
  // Written between the two calls to show that the second one keeps files already in the folder.
  write_text(made.pdf / "keep.pdf", "k");
  zv::app::prepare_final_output(made);  // again: nothing changes
  EXPECT_EQ(read_text(made.pdf / "keep.pdf"), "k");
  EXPECT_TRUE(stdfs::is_directory(made.nesting));
  EXPECT_TRUE(stdfs::is_directory(made.cnc));
}

TEST(OrderFolder, WorkingCopiesInTheirOrderFlatAndOnlyRegularPdfs) {
  TempDir dir;
  const auto ws = dir / "Kuchnia";
  stdfs::create_directories(ws / "ETYKIETY" / "x.pdf");  // a folder named like a PDF
  write_text(ws / "SPECYFIKACJA_ELEMENTOW.pdf", "parts-list-e");
  write_text(ws / "ETYKIETY" / "b.pdf", "b");
  write_text(ws / "ETYKIETY" / "A.PDF", "a");
  write_text(ws / "ETYKIETY" / "notes.txt", "n");
  write_text(ws / "ETYKIETY" / "SPECYFIKACJA_ELEMENTOW.pdf", "label named like the parts list");
  const auto out = dir / "order" / "PDF";
  const auto copied = zv::app::copy_working_pdfs(ws, out);
  // The workspace's own PDF comes first, then those of ETYKIETY sorted without regard to case: A,
  // b, S. Plain byte order would put S before b. The list has one entry per copy, so a shared name
  // appears twice: four entries, three files.
  const std::vector<stdfs::path> expected = {out / "SPECYFIKACJA_ELEMENTOW.pdf", out / "A.PDF", out / "b.pdf",
                                             out / "SPECYFIKACJA_ELEMENTOW.pdf"};
  EXPECT_EQ(copied, expected);
  // Copies land flat in one folder, so on equal names the later one wins.
  EXPECT_EQ(read_text(out / "SPECYFIKACJA_ELEMENTOW.pdf"), "label named like the parts list");
  EXPECT_FALSE(stdfs::exists(out / "notes.txt"));
  EXPECT_FALSE(stdfs::exists(out / "x.pdf"));
  // The copy keeps the source's modification time.
  EXPECT_EQ(stdfs::last_write_time(out / "b.pdf"), stdfs::last_write_time(ws / "ETYKIETY" / "b.pdf"));

  // Must run before the state file is written below: a missing one gives nullopt.
  EXPECT_EQ(zv::app::copy_working_manifest(ws, dir / "order"), std::nullopt);
  write_text(ws / "stan_zlecenia.json", "{\"sciezka\": \"NESTING/a.dxf\"}");
  EXPECT_EQ(zv::app::copy_working_manifest(ws, dir / "order"), dir / "order" / "stan_zlecenia.json");
  // The text is copied as it is; the relative path inside is not rewritten.
  EXPECT_EQ(read_text(dir / "order" / "stan_zlecenia.json"), "{\"sciezka\": \"NESTING/a.dxf\"}");

  // A workspace with nothing to copy: an empty list, and the folder exists.
  stdfs::create_directories(dir / "empty");
  EXPECT_TRUE(zv::app::copy_working_pdfs(dir / "empty", dir / "o2" / "PDF").empty());
  EXPECT_TRUE(stdfs::is_directory(dir / "o2" / "PDF"));
}

// A working copy replaces a link standing at its name in the order folder; what the link points to stays.
TEST(OrderFolder, WorkingCopiesReplaceLinksAtTheirNames) {
  ZV_LINUX_ONLY("symbolic links need a privilege on Windows");
  TempDir dir;
  const auto ws = dir / "Kuchnia";
  write_text(ws / "SPECYFIKACJA_PRODUKCYJNA.pdf", "production spec");
  write_text(ws / "ETYKIETY" / "ETYKIETY_80X80.pdf", "labels");
  const auto out = dir / "order" / "PDF";
  stdfs::create_directories(out);
  write_text(dir / "elsewhere.pdf", "someone else's file");
  stdfs::create_symlink(dir / "elsewhere.pdf", out / "SPECYFIKACJA_PRODUKCYJNA.pdf");
  // A dangling link: exists() follows links and reports false here, yet writing through it would
  // create nowhere.pdf.
  stdfs::create_symlink(dir / "nowhere.pdf", out / "ETYKIETY_80X80.pdf");
  zv::app::copy_working_pdfs(ws, out);
  EXPECT_EQ(read_text(dir / "elsewhere.pdf"), "someone else's file");
  EXPECT_FALSE(stdfs::exists(dir / "nowhere.pdf"));
  // symlink_status looks at the entry itself; a check that follows links would also accept a link
  // to a regular file.
  for (const char* name : {"SPECYFIKACJA_PRODUKCYJNA.pdf", "ETYKIETY_80X80.pdf"})
    EXPECT_TRUE(stdfs::is_regular_file(stdfs::symlink_status(out / name))) << name;
  EXPECT_EQ(read_text(out / "SPECYFIKACJA_PRODUKCYJNA.pdf"), "production spec");
  EXPECT_EQ(read_text(out / "ETYKIETY_80X80.pdf"), "labels");
  EXPECT_EQ(std::distance(stdfs::directory_iterator(out), stdfs::directory_iterator()), 2) << "no temporary file left";
}

// The import of order A stays the workspace only while A's own folder is loaded: a project of order B
// loaded afterwards never takes A's parts lists, labels or programs.
TEST(OrderFolder, WorkspaceOfTheCurrentJob) {
  TempDir dir;
  const auto a = dir / "Import" / "Kuchnia_A";
  const auto b = dir / "Import" / "Szafa_B";
  stdfs::create_directories(a / "NESTING");
  // Lower case on purpose: the nesting folder is recognised in either spelling.
  stdfs::create_directories(b / "nesting");
  stdfs::create_directories(dir / "withops" / "OBROBKI_DODATKOWE");
  stdfs::create_directories(dir / "other");
  using zv::app::active_project_directory;
  using P = std::optional<stdfs::path>;
  // An absent folder (nullopt) and an empty path are separate inputs, and both give no workspace.
  // Kuchnia_A2 is never created, so its row shows that the parent of a NESTING folder is taken
  // from the path alone.
  struct Case {
    const char* what;
    P last_import, folder, expected;
  } cases[] = {
      {"import loaded", a, a / "NESTING", a},
      {"import, folder of the import itself", a, a, a},
      {"import, then order B's folder", a, b / "nesting", b},
      {"import, then an unrelated folder", a, dir / "other", std::nullopt},
      {"import, name prefix is not inside", a, dir / "Import" / "Kuchnia_A2" / "NESTING",
       dir / "Import" / "Kuchnia_A2"},
      {"import, nothing loaded", a, std::nullopt, std::nullopt},
      {"no import, nesting folder", std::nullopt, b / "nesting", b},
      {"no import, folder holding OBROBKI_DODATKOWE", std::nullopt, dir / "withops", dir / "withops"},
      {"import deleted, loaded-folder rules", dir / "gone", a / "NESTING", a},
      {"no import, empty folder", std::nullopt, stdfs::path(), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(active_project_directory(c.last_import, c.folder), c.expected) << c.what;
  }
}

}  // namespace
