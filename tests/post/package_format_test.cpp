#include <gtest/gtest.h>

#include <filesystem>

#include "package_builder.h"
#include "raw_zip.h"
#include "zelvaro/crypto/crypto.h"
#include "zelvaro/post/postprocessor_manager.h"
#include "zelvaro/testing/testing.h"
#include "zelvaro/zip/zip_reader.h"

namespace stdfs = std::filesystem;
using zv::post::PostprocessorError;
using zv::testing::compose_zip;
using zv::testing::RawEntry;
using zv::testing::TempDir;

namespace {

const char* kCount = "Paczka jest pusta albo zawiera zbyt wiele plików.";
const char* kSize = "Paczka po rozpakowaniu przekracza 50 MB.";
const char* kPath = "Paczka zawiera niedozwoloną ścieżkę.";
const char* kLink = "Paczka zawiera niedozwolone dowiązanie symboliczne.";
const char* kDamaged = "Plik postprocesora jest uszkodzony albo został zmieniony.";

// The message of the first refusal, or "" when the call passes.
template <class F>
std::string refusal(F&& f) {
  try {
    f();
    return "";
  } catch (const PostprocessorError& e) {
    return e.what();
  }
}

std::string validate(const std::vector<RawEntry>& entries) {
  zv::zip::Reader r = zv::zip::Reader::open_memory(compose_zip(entries));
  return refusal([&] { zv::post::validate_archive(r); });
}

std::vector<RawEntry> many(std::size_t n) {
  std::vector<RawEntry> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(RawEntry::stored("f" + std::to_string(i), ""));
  return out;
}

RawEntry declaring(const std::string& name, std::uint64_t size) {
  RawEntry e = RawEntry::stored(name, "x");
  e.declared_size = size;
  return e;
}

}  // namespace

TEST(ValidateArchive, CountAndDeclaredSizeLimits) {
  EXPECT_EQ(validate({}), kCount);
  EXPECT_EQ(validate(many(500)), "");
  EXPECT_EQ(validate(many(501)), kCount);
  EXPECT_EQ(validate({declaring("a", 52428000), declaring("b", 800)}), "");
  EXPECT_EQ(validate({declaring("a", 52428000), declaring("b", 801)}), kSize);
  // The archive-wide tests come before any name is looked at.
  auto crowd = many(599);
  crowd.push_back(RawEntry::stored("../x.py", ""));
  EXPECT_EQ(validate(crowd), kCount);
  EXPECT_EQ(validate({declaring("../x.py", 60000000)}), kSize);
}

TEST(ValidateArchive, EntryNamesAndLinks) {
  const std::pair<const char*, const char*> names[] = {
      {"tools\\..\\x.py", kPath},
      {"../x.py", kPath},
      {"/x.py", kPath},
      {"\\x.py", kPath},
      {"", kPath},
      {"a/..", kPath},
      {"C:../x.py", kPath},
      {"a..b/x.py", ""},
      {"..dane/x.py", ""},
      {"C:/x.py", ""},
      {"./x.py", ""},
      {"pkg/main.py", ""},
  };
  for (const auto& [name, expected] : names) EXPECT_EQ(validate({RawEntry::stored(name, "")}), expected) << name;

  EXPECT_EQ(validate({RawEntry::stored("pkg/a.py", ""), RawEntry::symlink("pkg/b.py", "/etc/passwd")}), kLink);
  // Names are checked before links, entry by entry.
  EXPECT_EQ(validate({RawEntry::symlink("ok", "x"), RawEntry::stored("../bad", "")}), kLink);
  EXPECT_EQ(validate({RawEntry::stored("../bad", ""), RawEntry::symlink("ok", "x")}), kPath);
  RawEntry dos_link = RawEntry::symlink("pkg/l", "x");
  dos_link.made_by_system = 0;
  EXPECT_EQ(validate({dos_link}), kLink);

  // libzip reports the name of an Info-ZIP Unicode Path field; the check applies to that name,
  // which is also the one unpacking uses.
  RawEntry unicode = RawEntry::stored("pkg/x.py", "");
  unicode.central_extra = zv::testing::unicode_path_extra("pkg/x.py", "../x.py");
  EXPECT_EQ(validate({unicode}), kPath);
}

TEST(ArchiveRoot, FindsTheOnePackageFolder) {
  struct Case {
    std::vector<std::string> manifests;  // folders (relative) that hold a manifest.json
    std::vector<std::string> folders;    // further folders
    const char* expected;                // relative package folder, or nullptr for the refusal
  };
  const Case cases[] = {
      {{"", "a", "b"}, {}, ""},     {{"pkg"}, {"docs", "other"}, "pkg"},
      {{".hidden"}, {}, ".hidden"}, {{"a", "b"}, {}, nullptr},
      {{"a/b"}, {}, nullptr},       {{}, {"a"}, nullptr},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    for (const auto& f : c.folders) stdfs::create_directories(tmp / f);
    for (const auto& m : c.manifests) {
      stdfs::create_directories(tmp.path() / m);
      zv::testing::write_text(tmp.path() / m / "manifest.json", "{}");
    }
    if (c.expected) {
      stdfs::path expected = *c.expected ? tmp.path() / c.expected : tmp.path();
      EXPECT_EQ(zv::post::archive_root(tmp.path()), expected);
    } else {
      EXPECT_EQ(refusal([&] { zv::post::archive_root(tmp.path()); }),
                "Paczka musi zawierać dokładnie jeden postprocesor.");
    }
  }
  // A folder named manifest.json is no manifest.
  TempDir tmp;
  stdfs::create_directories(tmp / "manifest.json");
  EXPECT_EQ(refusal([&] { zv::post::archive_root(tmp.path()); }), "Paczka musi zawierać dokładnie jeden postprocesor.");
}

TEST(LoadManifest, ChecksEveryKeyInOrder) {
  using zv::json::Value;
  struct Case {
    const char* label;
    Value overrides;
    std::vector<std::string> remove;
    const char* expected;
  };
  const std::string id81(81, 'a');
  const Case cases[] = {
      {"valid", Value::object(), {}, ""},
      {"schema 1.0", {{"schema_version", 1.0}}, {}, ""},
      {"schema text", {{"schema_version", "1"}}, {}, "Nieobsługiwana wersja manifestu postprocesora."},
      {"schema 2", {{"schema_version", 2}}, {}, "Nieobsługiwana wersja manifestu postprocesora."},
      {"schema true", {{"schema_version", true}}, {}, "Nieobsługiwana wersja manifestu postprocesora."},
      {"schema missing", Value::object(), {"schema_version"}, "Nieobsługiwana wersja manifestu postprocesora."},
      {"id abc", {{"id", "abc"}}, {}, ""},
      {"id ab", {{"id", "ab"}}, {}, "Nieprawidłowy identyfikator postprocesora."},
      {"id 80", {{"id", std::string(80, 'a')}}, {}, ""},
      {"id 81", {{"id", id81}}, {}, "Nieprawidłowy identyfikator postprocesora."},
      {"id Abc", {{"id", "Abc"}}, {}, "Nieprawidłowy identyfikator postprocesora."},
      {"id _abc", {{"id", "_abc"}}, {}, "Nieprawidłowy identyfikator postprocesora."},
      {"id framed", {{"id", "  abc\t"}}, {}, ""},
      {"id number", {{"id", 123}}, {}, ""},
      {"id null", {{"id", nullptr}}, {}, "Nieprawidłowy identyfikator postprocesora."},
      {"id slash", {{"id", "a/b/c"}}, {}, "Nieprawidłowy identyfikator postprocesora."},
      {"bad id before missing name", {{"id", "X"}}, {"name"}, "Nieprawidłowy identyfikator postprocesora."},
      {"entry .py", {{"entrypoint", ".py"}}, {}, "Nieprawidłowy plik startowy postprocesora."},
      {"entry folder", {{"entrypoint", "src/main.py"}}, {}, "Nieprawidłowy plik startowy postprocesora."},
      {"entry PY", {{"entrypoint", "main.PY"}}, {}, "Nieprawidłowy plik startowy postprocesora."},
      {"entry pyc", {{"entrypoint", "main.pyc"}}, {}, "Nieprawidłowy plik startowy postprocesora."},
      {"entry blank", {{"entrypoint", "my main.py"}}, {}, "Nieprawidłowy plik startowy postprocesora."},
      {"entry up", {{"entrypoint", "../main.py"}}, {}, "Nieprawidłowy plik startowy postprocesora."},
      {"entry framed", {{"entrypoint", " main.py "}}, {}, ""},
      {"name missing", Value::object(), {"name"}, "Manifest nie zawiera nazwy lub wersji postprocesora."},
      {"name null", {{"name", nullptr}}, {}, "Manifest nie zawiera nazwy lub wersji postprocesora."},
      {"version blank", {{"version", "  "}}, {}, "Manifest nie zawiera nazwy lub wersji postprocesora."},
      {"version number", {{"version", 2}}, {}, ""},
      {"sha 63",
       {{"entrypoint_sha256", std::string(63, 'a')}},
       {},
       "Manifest nie zawiera prawidłowej sumy SHA-256 pliku startowego."},
      {"sha 65",
       {{"entrypoint_sha256", std::string(65, 'a')}},
       {},
       "Manifest nie zawiera prawidłowej sumy SHA-256 pliku startowego."},
      {"sha missing",
       Value::object(),
       {"entrypoint_sha256"},
       "Manifest nie zawiera prawidłowej sumy SHA-256 pliku startowego."},
      {"sha wrong", {{"entrypoint_sha256", std::string(64, 'a')}}, {}, kDamaged},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    zv::testing::PackageSpec spec;
    spec.overrides = c.overrides;
    spec.remove_keys = c.remove;
    zv::testing::write_package(tmp.path(), spec);
    EXPECT_EQ(refusal([&] { zv::post::load_package_manifest(tmp.path()); }), c.expected) << c.label;
  }
}

TEST(LoadManifest, ReturnsTheObjectAsStoredAndTakesUpperCaseDigests) {
  TempDir tmp;
  zv::testing::PackageSpec spec;
  std::string digest = zv::crypto::sha256_hex(zv::testing::entry_source(spec));
  for (char& ch : digest) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  spec.overrides = {{"entrypoint_sha256", " " + digest + " "}, {"name", " Nazwa "}, {"x-own", {1, 2}}};
  zv::testing::write_package(tmp.path(), spec);
  auto manifest = zv::post::load_package_manifest(tmp.path());
  EXPECT_EQ(manifest["name"], " Nazwa ");
  EXPECT_EQ(manifest["x-own"], zv::json::Value({1, 2}));

  // "..py" is a valid entry file name.
  TempDir dots;
  spec = {};
  spec.entrypoint = "..py";
  zv::testing::write_package(dots.path(), spec);
  EXPECT_NO_THROW(zv::post::load_package_manifest(dots.path()));
}

TEST(LoadManifest, UnreadableManifestsAndDamagedEntryFiles) {
  const std::pair<std::string, const char*> texts[] = {
      {"\xEF\xBB\xBF{\"schema_version\": 1}", "Nie można odczytać manifestu postprocesora."},
      {"{nie json", "Nie można odczytać manifestu postprocesora."},
      {"[1]", "Nie można odczytać manifestu postprocesora."},
      {"{\"name\": \"\xC5\"}", "Nie można odczytać manifestu postprocesora."},
      {"{\"schema_version\": NaN}", "Nie można odczytać manifestu postprocesora."},
  };
  for (const auto& [text, expected] : texts) {
    TempDir tmp;
    zv::testing::write_text(tmp / "manifest.json", text);
    EXPECT_EQ(refusal([&] { zv::post::load_package_manifest(tmp.path()); }), expected);
  }
  TempDir none;
  EXPECT_EQ(refusal([&] { zv::post::load_package_manifest(none.path()); }), "Paczka nie zawiera pliku manifest.json.");
  TempDir folder;
  stdfs::create_directories(folder / "manifest.json");
  EXPECT_EQ(refusal([&] { zv::post::load_package_manifest(folder.path()); }),
            "Nie można odczytać manifestu postprocesora.");

  for (int variant = 0; variant < 3; ++variant) {
    TempDir tmp;
    zv::testing::write_package(tmp.path(), {});
    stdfs::remove(tmp / "main.py");
    if (variant == 1) stdfs::create_directories(tmp / "main.py");
    if (variant == 2) {
      std::string source = zv::testing::entry_source({});
      source[10] ^= 1;
      zv::testing::write_text(tmp / "main.py", source);
    }
    EXPECT_EQ(refusal([&] { zv::post::load_package_manifest(tmp.path()); }), kDamaged) << variant;
  }
}

TEST(PackageIdentifiers, CanonicalFormAndDerivedPaths) {
  const std::pair<const char*, const char*> ids[] = {
      {"  Postprocessor.SCM.CX100.XCS ", "scm-cx100-xcs"},
      {"SCM-CX100-XCS", "scm-cx100-xcs"},
      {"postprocessor.scm.cx100.xcs", "scm-cx100-xcs"},
      {"Biesse-Rover", "biesse-rover"},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& [in, out] : ids) EXPECT_EQ(zv::post::canonical_postprocessor_id(in), out) << in;

  zv::post::InstalledPostprocessor p;
  p.path = "/pp/abc";
  p.manifest = zv::json::Value{{"entrypoint", " main.py "}};
  EXPECT_EQ(p.entrypoint(), stdfs::path("/pp/abc/main.py"));
  EXPECT_EQ(p.config_path(), stdfs::path("/pp/abc/tools.json"));
  p.manifest = zv::json::Value{{"entrypoint", "main.py"}, {"config", "conf/narzedzia.json"}};
  EXPECT_EQ(p.config_path(), stdfs::path("/pp/abc/conf/narzedzia.json"));

  EXPECT_EQ(zv::post::module_name_for("a.b-c"), "zelvaro_postprocessor_a_b_c");
  EXPECT_EQ(zv::post::module_name_for("scm-cx100-xcs"), "zelvaro_postprocessor_scm_cx100_xcs");
}
