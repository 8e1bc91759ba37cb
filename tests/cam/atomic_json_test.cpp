// Atomic JSON files: text form, backups, and what a failure at each step leaves behind.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <map>
#include <stdexcept>

#include "zelvaro/cam/storage.h"
#include "zelvaro/testing/testing.h"

namespace zv::cam {
namespace {

namespace stdfs = std::filesystem;
using zv::testing::read_text;
using zv::testing::TempDir;
using zv::testing::write_text;
using Value = zv::json::Value;

// Every file of a folder with its bytes.
std::map<std::string, std::string> file_texts(const stdfs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : stdfs::directory_iterator(dir)) {
    out[entry.path().filename().string()] = entry.is_regular_file() ? read_text(entry.path()) : "<dir>";
  }
  return out;
}

struct HookGuard {
  explicit HookGuard(detail::SaveStepHook hook) { detail::set_save_step_hook(std::move(hook)); }
  ~HookGuard() { detail::set_save_step_hook({}); }
};

TEST(CamAtomicJson, WritesThePrettyTextForm) {
  TempDir tmp;
  const stdfs::path target = tmp / "a/b/doc.json";  // folders are created
  atomic_json(target, Value{{"a", 1}});
  EXPECT_EQ(read_text(target), "{\n  \"a\": 1\n}");
  EXPECT_FALSE(stdfs::exists(tmp / "a/b/doc.json.bak"));

  atomic_json(target, Value{{"nazwa", "Półka ł"},
                            {"p", Value::array({18.0, 0.5})},
                            {"e", Value::object()},
                            {"l", Value::array()},
                            {"q", "\"\\\n"}});
  const std::string text = read_text(target);
  EXPECT_EQ(text,
            "{\n  \"nazwa\": \"Półka ł\",\n  \"p\": [\n    18.0,\n    0.5\n  ],\n  \"e\": {},\n  \"l\": [],\n"
            "  \"q\": \"\\\"\\\\\\n\"\n}");
  EXPECT_EQ(text.find(" \n"), std::string::npos);
  EXPECT_NE(text.find("\xc5\x82"), std::string::npos);  // ł as its two UTF-8 bytes
}

TEST(CamAtomicJson, KeepsOneGenerationOfBackup) {
  TempDir tmp;
  const stdfs::path target = tmp / "doc.json";
  write_text(target, "not json {");
  atomic_json(target, Value{{"v", "A"}});
  EXPECT_EQ(read_text(tmp / "doc.json.bak"), "not json {");  // copied verbatim, never parsed
  atomic_json(target, Value{{"v", "B"}});
  const std::string b = read_text(target);
  atomic_json(target, Value{{"v", "C"}});
  EXPECT_EQ(Value::parse(read_text(target))["v"], "C");
  EXPECT_EQ(read_text(tmp / "doc.json.bak"), b);
  EXPECT_EQ(file_texts(tmp.path()).size(), 2u);  // target and one backup, no temporaries
}

// The backup takes the old file under a second name instead of a copy; a target that is a link is copied, so
// the backup never becomes a link and the file the link points at is left alone.
TEST(CamAtomicJson, BackupOfALinkIsACopyOfItsContent) {
  ZV_LINUX_ONLY("symbolic links need a privilege on Windows");
  TempDir tmp;
  write_text(tmp / "elsewhere.json", "\"old\"");
  stdfs::create_symlink(tmp / "elsewhere.json", tmp / "doc.json");
  atomic_json(tmp / "doc.json", Value("new"));
  EXPECT_FALSE(stdfs::is_symlink(tmp / "doc.json.bak"));
  EXPECT_EQ(read_text(tmp / "doc.json.bak"), "\"old\"");
  EXPECT_FALSE(stdfs::is_symlink(tmp / "doc.json"));
  EXPECT_EQ(read_text(tmp / "doc.json"), "\"new\"");
  EXPECT_EQ(read_text(tmp / "elsewhere.json"), "\"old\"");
  // The next save moves that file to the backup; the backup is its own file again afterwards.
  atomic_json(tmp / "doc.json", Value("newer"));
  EXPECT_EQ(read_text(tmp / "doc.json.bak"), "\"new\"");
  EXPECT_EQ(stdfs::hard_link_count(tmp / "doc.json.bak"), 1u);
  EXPECT_EQ(stdfs::hard_link_count(tmp / "doc.json"), 1u);
}

TEST(CamAtomicJson, UnwritableValueTouchesNoFile) {
  TempDir tmp;
  const stdfs::path target = tmp / "doc.json";
  atomic_json(target, Value{{"v", 1}});
  atomic_json(target, Value{{"v", 2}});
  const auto before = file_texts(tmp.path());
  EXPECT_THROW(atomic_json(target, Value{{"v", std::numeric_limits<double>::quiet_NaN()}}), std::invalid_argument);
  EXPECT_EQ(file_texts(tmp.path()), before);
}

TEST(CamAtomicJson, AFailureAtAnyStepLeavesNoTemporaryFile) {
  // (step, content of the target afterwards, content of the backup afterwards); a failure reported even after
  // the rename puts the old content back, so a save that throws has changed no target.
  struct Case {
    const char* step;
    const char* target;
    const char* backup;
  };
  const Case cases[] = {
      {"backup-temp", "old", "older"}, {"backup-written", "old", "older"}, {"backup-renamed", "old", "old"},
      {"save-temp", "old", "old"},     {"save-written", "old", "old"},     {"save-renamed", "old", "old"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const stdfs::path target = tmp / "doc.json";
    atomic_json(target, Value("older"));
    atomic_json(target, Value("old"));
    {
      HookGuard guard([&](std::string_view step, const stdfs::path&) {
        if (step == c.step) throw std::runtime_error("disk full");
      });
      EXPECT_THROW(atomic_json(target, Value("new")), std::runtime_error) << c.step;
    }
    const auto files = file_texts(tmp.path());
    EXPECT_EQ(files.size(), 2u) << c.step;
    EXPECT_EQ(read_text(target), std::string("\"") + c.target + "\"") << c.step;
    EXPECT_EQ(read_text(tmp / "doc.json.bak"), std::string("\"") + c.backup + "\"") << c.step;
  }
}

TEST(CamAtomicJson, RealRenameFailureKeepsTargetAndCleansUp) {
  TempDir tmp;
  const stdfs::path target = tmp / "doc.json";
  atomic_json(target, Value("old"));
  // The backup name is taken by a folder with content: the backup rename fails.
  stdfs::create_directories(tmp / "doc.json.bak/inner");
  EXPECT_THROW(atomic_json(target, Value("new")), std::system_error);
  EXPECT_EQ(read_text(target), "\"old\"");
  const auto files = file_texts(tmp.path());
  EXPECT_EQ(files.size(), 2u);
  for (const auto& [name, bytes] : files) EXPECT_EQ(name.rfind(".", 0), std::string::npos) << name;
}

}  // namespace
}  // namespace zv::cam
