#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "package_builder.h"
#include "post_test_util.h"
#include "raw_zip.h"
#include "rename_fault.h"
#include "zelvaro/crypto/crypto.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/fs/scratch.h"
#include "zelvaro/platform/paths.h"
#include "zelvaro/post/postprocessor_manager.h"
#include "zelvaro/testing/testing.h"
#include "zelvaro/zip/zip_reader.h"
#include "zelvaro/zip/zip_writer.h"

namespace stdfs = std::filesystem;
using zv::post::PostprocessorManager;
using zv::testing::PackageSpec;
using zv::testing::postprocessor_refusal;
using zv::testing::TempDir;

namespace {

PackageSpec spec_with_id(const std::string& id) {
  PackageSpec s;
  s.id = id;
  return s;
}

std::vector<std::string> ids_of(const std::vector<zv::post::InstalledPostprocessor>& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p.postprocessor_id);
  return out;
}

std::vector<std::string> names_in(const stdfs::path& dir) {
  std::vector<std::string> out;
  if (!stdfs::exists(dir)) return out;
  for (const auto& e : stdfs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Every path below a folder (files and folders), relative to it.
std::vector<std::string> tree(const stdfs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(root))
    out.push_back(stdfs::relative(e.path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

// Keeps the unpacking folders of installations in a folder the test can look into.
class PrivateTemp {
 public:
  PrivateTemp() : dir_(std::make_unique<TempDir>()) {
    const char* old = std::getenv("TMPDIR");
    if (old) old_ = old;
    setenv("TMPDIR", dir_->path().c_str(), 1);
  }
  ~PrivateTemp() {
    if (old_.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", old_.c_str(), 1);
  }
  const stdfs::path& path() const { return dir_->path(); }

 private:
  std::unique_ptr<TempDir> dir_;
  std::string old_;
};

}  // namespace

TEST(ManagerRoots, DefaultAndGivenFolders) {
  PostprocessorManager standard;
  EXPECT_EQ(standard.root(), zv::post::POSTPROCESSORS_DIR());
  EXPECT_EQ(standard.legacy_roots(), zv::post::LEGACY_POSTPROCESSORS_DIRS());
  // On a file system that tells letter case apart all four folders are distinct.
  EXPECT_EQ(standard.discovery_roots().size(), 4u);
  EXPECT_EQ(zv::post::POSTPROCESSORS_DIR(), zv::post::LOCAL_APP_DATA_DIR() / "ZELVARO" / "postprocessors");

  TempDir tmp;
  EXPECT_TRUE(PostprocessorManager(tmp / "pp").legacy_roots().empty());
  EXPECT_TRUE(PostprocessorManager(zv::post::POSTPROCESSORS_DIR(), std::vector<stdfs::path>{}).legacy_roots().empty());
  PostprocessorManager given(tmp / "pp", std::vector<stdfs::path>{"~/old"});
  EXPECT_EQ(given.legacy_roots(), std::vector<stdfs::path>{zv::platform::home_dir() / "old"});
  EXPECT_EQ(PostprocessorManager("~/pp").root(), zv::platform::home_dir() / "pp");

  // One folder named twice is searched once, at its first place.
  PostprocessorManager twice(tmp / "pp", std::vector<stdfs::path>{tmp / "x", tmp.path() / "x" / ".." / "pp"});
  EXPECT_EQ(twice.discovery_roots(), (std::vector<stdfs::path>{tmp / "pp", tmp / "x"}));
}

TEST(ManagerDiscover, NothingInstalledCreatesNothing) {
  PostprocessorManager standard;
  EXPECT_TRUE(standard.discover().empty());
  EXPECT_FALSE(stdfs::exists(zv::post::POSTPROCESSORS_DIR()));
  TempDir tmp;
  zv::testing::write_text(tmp / "file-root", "");
  EXPECT_TRUE(PostprocessorManager(tmp / "file-root").discover().empty());
}

TEST(ManagerDiscover, ListsValidPackagesInFolderOrder) {
  TempDir tmp;
  stdfs::path root = tmp / "root";
  // By bare character codes "Beta" would sort before "alpha".
  zv::testing::write_package(root / "Beta", spec_with_id("beta-pp"));
  zv::testing::write_package(root / "alpha", spec_with_id("alpha-pp"));
  zv::testing::write_package(root / ".hidden", spec_with_id("hidden-pp"));
  zv::testing::write_package(root / "gamma", spec_with_id("Alpha-PP"));  // same canonical id: hidden by alpha
  zv::testing::write_package(root / "changed", spec_with_id("changed-pp"));
  zv::testing::write_text(root / "changed" / "main.py", "print('zmieniony')\n");
  zv::testing::write_package(root / "no-name", [] {
    PackageSpec s = spec_with_id("no-name-pp");
    s.remove_keys = {"name"};
    return s;
  }());
  stdfs::create_directories(root / "empty");
  zv::testing::write_text(root / "loose.txt", "");
  // Leftovers of an interrupted installation are never listed: a staged version, and a backup that is not
  // a whole package or whose installed folder is still there.
  zv::testing::write_package(root / ".beta-pp.installing", spec_with_id("beta-pp"));
  zv::testing::write_text(root / ".staged.previous" / "junk", "x");
  zv::testing::write_package(root / ".empty.previous", spec_with_id("empty"));

  auto found = PostprocessorManager(root).discover();
  EXPECT_EQ(ids_of(found), (std::vector<std::string>{"hidden-pp", "alpha-pp", "beta-pp"}));
  EXPECT_EQ(found[1].path, root / "alpha");
  EXPECT_EQ(found[2].path, root / "Beta");
  EXPECT_EQ(found[2].name, "Pakiet testowy");
  EXPECT_EQ(found[2].version, "1.0.0");
  EXPECT_EQ((*found[2].manifest)["id"], "beta-pp");
}

TEST(ManagerDiscover, FirstPackageOfAnIdWinsAcrossRootsAndAliases) {
  TempDir tmp;
  stdfs::path root = tmp / "root", legacy = tmp / "legacy";
  zv::testing::write_package(legacy / "shared", spec_with_id("shared-pp"));
  zv::testing::write_package(legacy / "old-only", spec_with_id("old-only"));
  zv::testing::write_package(root / "shared", spec_with_id("shared-pp"));
  zv::testing::write_package(root / "scm-cx100-xcs", spec_with_id("scm-cx100-xcs"));
  zv::testing::write_package(root / "aaa", spec_with_id("postprocessor.scm.cx100.xcs"));

  PostprocessorManager manager(root, std::vector<stdfs::path>{legacy});
  auto found = manager.discover();
  EXPECT_EQ(ids_of(found), (std::vector<std::string>{"scm-cx100-xcs", "shared-pp", "old-only"}));
  EXPECT_EQ(found[0].path, root / "aaa");
  EXPECT_EQ(found[1].path, root / "shared");
  EXPECT_EQ(found[2].path, legacy / "old-only");
  EXPECT_TRUE(PostprocessorManager(root).discover().size() == 2);
}

TEST(ManagerGet, CanonicalLookupAndMessage) {
  TempDir tmp;
  zv::testing::write_package(tmp / "root" / "scm", spec_with_id("scm-cx100-xcs"));
  PostprocessorManager manager(tmp / "root");
  for (const char* id : {"SCM-CX100-XCS", "  scm-cx100-xcs ", "postprocessor.scm.cx100.xcs"})
    EXPECT_EQ(manager.get(id).path, tmp / "root" / "scm") << id;
  EXPECT_EQ(postprocessor_refusal([&] { manager.get(" Nieznany "); }),
            "Postprocesor „nieznany” nie jest zainstalowany.");
  // An entry file altered after installation makes the package disappear.
  zv::testing::write_text(tmp / "root" / "scm" / "main.py", "x = 1\n");
  EXPECT_EQ(postprocessor_refusal([&] { manager.get("scm-cx100-xcs"); }),
            "Postprocesor „scm-cx100-xcs” nie jest zainstalowany.");
}

TEST(ManagerInstall, InstallsThePackageFolderOnly) {
  TempDir tmp;
  PrivateTemp unpacking;
  PackageSpec spec = spec_with_id("  test-pp ");
  spec.extra_files = {{"tools.json", "{}"}, {"lib/helper.txt", "h"}};
  stdfs::path archive = tmp / "Pakiet.ZIP";
  {
    auto w = zv::zip::Writer::to_file(archive);
    w.add_bytes("CZYTAJ.txt", "poza paczką");
    w.add_directory("docs");
    w.close();
  }
  // Put the package beside unrelated top-level files.
  zv::testing::make_package_zip(tmp / "pkg.zip", spec, "paczka");
  {
    zv::zip::Reader r = zv::zip::Reader::open(tmp / "pkg.zip");
    auto w = zv::zip::Writer::to_file(archive);
    w.add_bytes("CZYTAJ.txt", "poza paczką");
    for (const auto& e : r.entries())
      if (!e.is_directory()) w.add_bytes(e.name, r.read(e.index));
    w.close();
  }
  PostprocessorManager manager(tmp / "root");
  auto installed = manager.install_package(archive);
  EXPECT_EQ(installed.postprocessor_id, "test-pp");
  EXPECT_EQ(installed.path, tmp / "root" / "test-pp");
  EXPECT_EQ(names_in(tmp / "root"), std::vector<std::string>{"test-pp"});
  EXPECT_EQ(tree(tmp / "root" / "test-pp"),
            (std::vector<std::string>{"lib", "lib/helper.txt", "main.py", "manifest.json", "tools.json"}));
  EXPECT_TRUE(stdfs::is_empty(unpacking.path()));
}

TEST(ManagerInstall, RefusesWhatIsNotAZipPackage) {
  TempDir tmp;
  PrivateTemp unpacking;
  zv::testing::write_text(tmp / "a.zip.txt", "");
  stdfs::create_directories(tmp / "folder.zip");
  zv::testing::write_text(tmp / ".zip", "");
  PostprocessorManager manager(tmp / "root");
  for (const char* name : {"missing.zip", "a.zip.txt", "folder.zip", ".zip"}) {
    EXPECT_EQ(postprocessor_refusal([&] { manager.install_package(tmp / name); }),
              "Wybierz prawidłową paczkę postprocesora ZIP.")
        << name;
  }
  EXPECT_FALSE(stdfs::exists(tmp / "root"));

  zv::testing::write_text(tmp / "text.zip", "to nie jest zip");
  EXPECT_EQ(postprocessor_refusal([&] { manager.install_package(tmp / "text.zip"); }), "Paczka ZIP jest uszkodzona.");
  EXPECT_TRUE(stdfs::is_directory(tmp / "root"));
  EXPECT_TRUE(stdfs::is_empty(tmp / "root"));
  EXPECT_TRUE(stdfs::is_empty(unpacking.path()));
}

TEST(ManagerInstall, HostileArchivesWriteNothingOutside) {
  using zv::testing::RawEntry;
  PackageSpec spec;
  std::string manifest = zv::json::write(zv::testing::manifest_for(spec));
  std::string source = zv::testing::entry_source(spec);
  auto with = [&](std::vector<RawEntry> extra) {
    std::vector<RawEntry> entries{RawEntry::stored("pkg/manifest.json", manifest),
                                  RawEntry::deflated("pkg/main.py", source)};
    entries.insert(entries.end(), extra.begin(), extra.end());
    return zv::testing::compose_zip(entries);
  };
  RawEntry bomb = RawEntry::deflated("pkg/bomb.bin", std::string(48u << 20, '\0'));
  bomb.declared_size = 10;
  RawEntry liar = RawEntry::stored("pkg/liar.txt", std::string(4096, 'x'));
  liar.declared_size = 16;
  RawEntry encrypted = RawEntry::stored("pkg/secret.txt", "abc");
  encrypted.flags = 1;
  const std::pair<std::string, const char*> cases[] = {
      {with({RawEntry::stored("../../escape.txt", "x")}), "Paczka zawiera niedozwoloną ścieżkę."},
      {with({RawEntry::stored("pkg\\..\\..\\escape.txt", "x")}), "Paczka zawiera niedozwoloną ścieżkę."},
      {with({RawEntry::stored("/tmp/escape.txt", "x")}), "Paczka zawiera niedozwoloną ścieżkę."},
      {with({RawEntry::symlink("pkg/tools.json", "/etc/passwd")}),
       "Paczka zawiera niedozwolone dowiązanie symboliczne."},
      {with({bomb}), "Paczka ZIP jest uszkodzona."},
      {with({liar}), "Paczka ZIP jest uszkodzona."},
      {with({encrypted}), "Paczka ZIP jest uszkodzona."},
      {with({RawEntry::stored("C:/pkg/drive.txt", "x")}), ""},
  };
  for (const auto& [bytes, expected] : cases) {
    TempDir tmp;
    PrivateTemp unpacking;
    zv::testing::write_text(tmp / "p.zip", bytes);
    PostprocessorManager manager(tmp / "root");
    EXPECT_EQ(postprocessor_refusal([&] { manager.install_package(tmp / "p.zip"); }), expected);
    std::vector<std::string> expected_tree{"p.zip", "root"};
    // A drive prefix is dropped: the entry lands inside the package.
    if (!*expected)
      expected_tree = {"p.zip",
                       "root",
                       "root/test-pp",
                       "root/test-pp/drive.txt",
                       "root/test-pp/main.py",
                       "root/test-pp/manifest.json"};
    EXPECT_EQ(tree(tmp.path()), expected_tree) << expected;
    EXPECT_TRUE(stdfs::is_empty(unpacking.path()));
  }
}

TEST(ManagerInstall, AnInstalledPackageWritesTheProgramsOfAnOrder) {
  TempDir tmp;
  PackageSpec spec = spec_with_id("biesse-test");
  spec.extra_files = {{"tools.json", "{}"}};
  PostprocessorManager manager(tmp / "root");
  manager.set_label_binder([](const stdfs::path&, const zv::json::Value&, const std::string&) {});
  auto installed = manager.install_package(zv::testing::make_package_zip(tmp / "paczka.zip", spec));
  EXPECT_EQ(ids_of(manager.discover()), std::vector<std::string>{"biesse-test"});

  stdfs::create_directories(tmp / "projekt");
  zv::testing::write_text(tmp / "projekt" / "elementy.json", R"(["1", "2"])");
  stdfs::path programs = tmp / "Zlecenie" / "PROGRAMY_CNC" / installed.postprocessor_id;
  auto result = manager.run(installed.postprocessor_id, tmp / "projekt", programs);
  EXPECT_EQ(result["generated"], 2);
  EXPECT_EQ(result["config_exists"], true);
  EXPECT_EQ(tree(tmp / "Zlecenie"),
            (std::vector<std::string>{"PROGRAMY_CNC", "PROGRAMY_CNC/biesse-test", "PROGRAMY_CNC/biesse-test/1.nc",
                                      "PROGRAMY_CNC/biesse-test/2.nc"}));
}

TEST(ManagerInstall, ReplacesAWholeVersionAndKeepsItWhenTheNextFails) {
  TempDir tmp;
  stdfs::path root = tmp / "root";
  PostprocessorManager manager(root);
  PackageSpec v1;
  v1.overrides = {{"version", "1"}};
  v1.extra_files = {{"stare.txt", "tylko w 1"}};
  manager.install_package(zv::testing::make_package_zip(tmp / "v1.zip", v1));

  // Leftovers of an earlier attempt are cleared by the next installation.
  zv::testing::write_package(root / ".test-pp.installing", v1);
  zv::testing::write_text(root / ".test-pp.previous" / "junk", "x");

  PackageSpec v2;
  v2.overrides = {{"version", "2"}};
  auto installed = manager.install_package(zv::testing::make_package_zip(tmp / "v2.zip", v2, ""));
  EXPECT_EQ(installed.version, "2");
  EXPECT_EQ(names_in(root), std::vector<std::string>{"test-pp"});
  EXPECT_FALSE(stdfs::exists(root / "test-pp" / "stare.txt"));

  // A damaged update is refused and the installed version stays usable.
  PackageSpec broken = v2;
  broken.overrides = {{"version", "3"}, {"entrypoint_sha256", std::string(64, '0')}};
  EXPECT_EQ(
      postprocessor_refusal([&] { manager.install_package(zv::testing::make_package_zip(tmp / "v3.zip", broken)); }),
      "Plik postprocesora jest uszkodzony albo został zmieniony.");
  EXPECT_EQ(manager.get("test-pp").version, "2");
  EXPECT_EQ(names_in(root), std::vector<std::string>{"test-pp"});

  // The old identifier installs under its new name.
  auto old = manager.install_package(
      zv::testing::make_package_zip(tmp / "old.zip", spec_with_id("postprocessor.scm.cx100.xcs")));
  EXPECT_EQ(old.path, root / "scm-cx100-xcs");
}

TEST(ManagerInstall, FailedSwapLeavesThePreviousVersionInPlace) {
  TempDir tmp;
  stdfs::path root = tmp / "root";
  PostprocessorManager manager(root);
  PackageSpec v1;
  v1.overrides = {{"version", "1"}};
  v1.extra_files = {{"stare.txt", "tylko w 1"}};
  manager.install_package(zv::testing::make_package_zip(tmp / "v1.zip", v1));
  PackageSpec v2;
  v2.overrides = {{"version", "2"}};
  stdfs::path v2_zip = zv::testing::make_package_zip(tmp / "v2.zip", v2);

  {
    // Moving the new version into place fails: the previous version is moved back and keeps working.
    zv::testing::RenameFault fault({".test-pp.installing"});
    std::string message = postprocessor_refusal([&] { manager.install_package(v2_zip); });
    EXPECT_TRUE(message.starts_with("Nie można zainstalować postprocesora: ")) << message;
  }
  EXPECT_EQ(names_in(root), (std::vector<std::string>{".test-pp.installing", "test-pp"}));
  EXPECT_EQ(manager.get("test-pp").version, "1");
  EXPECT_TRUE(stdfs::exists(root / "test-pp" / "stare.txt"));
  EXPECT_EQ(zv::post::load_package_manifest(root / ".test-pp.installing")["version"], "2");
  EXPECT_NO_THROW(manager.load_module(manager.get("test-pp")));

  {
    // The move back fails too: its error is reported, the previous version waits in the backup folder,
    // and no leftover is taken for an installed package.
    zv::testing::RenameFault fault({".test-pp.installing", ".test-pp.previous"});
    std::string message = postprocessor_refusal([&] { manager.install_package(v2_zip); });
    EXPECT_TRUE(message.starts_with("Nie można zainstalować postprocesora: ")) << message;
    EXPECT_NE(message.find(".test-pp.previous"), std::string::npos) << message;
  }
  EXPECT_EQ(names_in(root), (std::vector<std::string>{".test-pp.installing", ".test-pp.previous"}));
  EXPECT_EQ(zv::post::load_package_manifest(root / ".test-pp.previous")["version"], "1");
  // Discovery puts the whole previous version back instead of leaving the package uninstalled for good.
  EXPECT_EQ(manager.get("test-pp").version, "1");
  EXPECT_EQ(names_in(root), (std::vector<std::string>{".test-pp.installing", "test-pp"}));

  // The next installation clears the staged leftover.
  EXPECT_EQ(manager.install_package(v2_zip).version, "2");
  EXPECT_EQ(names_in(root), std::vector<std::string>{"test-pp"});
}

// A kill between the two renames of an update: the installed folder is gone, the previous version waits in
// its backup. A later update whose swap fails must still leave that version installed, and its unpacking
// folder, in the program's own temporary folder, goes with the failure.
TEST(ManagerInstall, UpdateKilledBetweenItsRenamesIsRolledBack) {
  TempDir tmp;
  stdfs::path root = tmp / "root";
  PostprocessorManager manager(root);
  PackageSpec v1;
  v1.overrides = {{"version", "1"}};
  manager.install_package(zv::testing::make_package_zip(tmp / "v1.zip", v1));
  stdfs::rename(root / "test-pp", root / ".test-pp.previous");
  PackageSpec v2;
  v2.overrides = {{"version", "2"}};
  zv::testing::write_package(root / ".test-pp.installing", v2);

  {
    zv::testing::RenameFault fault({".test-pp.installing"});
    postprocessor_refusal([&] { manager.install_package(zv::testing::make_package_zip(tmp / "v2.zip", v2)); });
  }
  EXPECT_EQ(manager.get("test-pp").version, "1");
  EXPECT_EQ(names_in(root), (std::vector<std::string>{".test-pp.installing", "test-pp"}));
  EXPECT_TRUE(stdfs::is_empty(zv::fs::process_scratch().folder()));
  for (const auto& entry : stdfs::directory_iterator(stdfs::temp_directory_path()))
    EXPECT_FALSE(zv::fs::to_utf8(entry.path().filename()).starts_with("zelvaro-postprocessor-"));
}

TEST(ManagerInstall, FileSystemErrorsAreReported) {
  // An entry name the file system cannot hold.
  TempDir tmp;
  PackageSpec spec;
  spec.extra_files = {{std::string(300, 'n') + ".txt", "x"}};
  std::string message = postprocessor_refusal(
      [&] { PostprocessorManager(tmp / "root").install_package(zv::testing::make_package_zip(tmp / "p.zip", spec)); });
  EXPECT_TRUE(message.starts_with("Nie można zainstalować postprocesora: ")) << message;
  EXPECT_TRUE(stdfs::is_empty(tmp / "root"));
}
