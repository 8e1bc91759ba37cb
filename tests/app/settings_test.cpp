#include "zelvaro/app/model/settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "zelvaro/platform/paths.h"
#include "zelvaro/testing/testing.h"

namespace zv::app {
namespace {

struct NumberCase {
  const char* key;
  std::optional<std::string> text;  // nullopt: no variable for the key
  std::optional<double> expected;   // nullopt: an error
};

TEST(SettingsNumber, ReadsTextsAndDefaults) {
  const NumberCase cases[] = {
      {"sheet_w", std::nullopt, 2070.0},
      {"sheet_w", "2500", 2500.0},
      {"margin", "12,5", 12.5},
      {"margin", "  7 ", 7.0},
      {"margin", "-3e1", -30.0},
      {"spacing", "1,234.5", std::nullopt},  // two points after the comma replacement
      {"spacing", "", std::nullopt},         // empty text is an error, not the default
      {"spacing", "0x10", std::nullopt},
      {"spacing", "1_000", std::nullopt},
      {"spacing", "nan", std::nullopt},
      {"spacing", "inf", std::nullopt},
      {"spacing", "1e999", std::nullopt},
      {"stock_allowance", std::nullopt, 0.5},
      {"spoilboard_cut", std::nullopt, 0.2},
      {"anything_else", "3", 3.0},
  };
  for (const auto& c : cases) {
    SettingsVars vars;
    if (c.text) vars.set(c.key, *c.text);
    SCOPED_TRACE(std::string(c.key) + " = " + c.text.value_or("<none>"));
    if (c.expected) {
      EXPECT_DOUBLE_EQ(setting_number(vars, c.key), *c.expected);
    } else {
      EXPECT_THROW(setting_number(vars, c.key), std::invalid_argument);
    }
  }
}

TEST(SettingsNumber, UnknownKeyWithoutVariableIsALookupError) {
  SettingsVars vars;
  EXPECT_THROW(setting_number(vars, "no_such_setting"), std::out_of_range);
}

TEST(SettingsNumber, ErrorNamesKeyAndText) {
  SettingsVars vars;
  vars.set("sheet_h", "dużo");
  try {
    setting_number(vars, "sheet_h");
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("sheet_h"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("dużo"), std::string::npos);
  }
}

TEST(SettingsFile, ValuesBecomeTexts) {
  testing::TempDir dir;
  auto path = dir / "settings.json";
  testing::write_text(path, R"({"sheet_w": 2070, "x": 2070.5, "t": true, "f": false, "n": null,
    "nested": {"a": [1, 2.0, "b"]}, "import_root": "C:\\Zlecenia ł"})");
  auto entries = read_settings_file(path);
  ASSERT_TRUE(entries);
  std::vector<SettingsVars::Entry> expected = {
      {"sheet_w", "2070"},
      {"x", "2070.5"},
      {"t", "True"},
      {"f", "False"},
      {"n", "None"},
      {"nested", R"({"a":[1,2.0,"b"]})"},
      {"import_root", "C:\\Zlecenia ł"},
  };
  EXPECT_EQ(*entries, expected);
  SettingsVars vars;
  for (const auto& [k, v] : *entries) vars.set(k, v);
  EXPECT_DOUBLE_EQ(setting_number(vars, "sheet_w"), 2070.0);
}

TEST(SettingsFile, BadFilesContributeNothing) {
  testing::TempDir dir;
  const std::string bad[] = {
      "\xEF\xBB\xBF{\"sheet_w\": \"1\"}",  // byte-order mark
      "[1, 2]",
      "{\"sheet_w\": \"1\",",
      "{\"a\": \"\xFF\"}",
      "",
  };
  for (const auto& bytes : bad) {
    testing::write_text(dir / "settings.json", bytes);
    EXPECT_FALSE(read_settings_file(dir / "settings.json")) << bytes;
  }
  EXPECT_FALSE(read_settings_file(dir / "missing.json"));
}

TEST(SettingsFile, WrittenBytesAreExact) {
  EXPECT_EQ(settings_file_text({}), "{}");
  EXPECT_EQ(settings_file_text({{"sheet_w", "2070"}, {"import_root", "C:\\Zlecenia\\łódź \"1\""}}),
            "{\r\n  \"sheet_w\": \"2070\",\r\n  \"import_root\": \"C:\\\\Zlecenia\\\\łódź \\\"1\\\"\"\r\n}");
}

TEST(SettingsFile, UnknownKeysSurviveASaveInPlace) {
  testing::TempDir dir;
  auto path = dir / "sub" / "settings.json";
  std::filesystem::create_directories(path.parent_path());
  testing::write_text(path, R"({"margin": "15", "custom": "keep me", "sheet_w": "2070"})");
  auto loaded = read_settings_file(path);
  ASSERT_TRUE(loaded);
  SettingsVars vars;
  for (const auto& [k, v] : *loaded) vars.set(k, v);
  vars.set("sheet_w", "2100");
  vars.set("spacing", "8");
  write_settings_file(path, vars.entries());
  auto again = read_settings_file(path);
  ASSERT_TRUE(again);
  std::vector<SettingsVars::Entry> expected = {
      {"margin", "15"}, {"custom", "keep me"}, {"sheet_w", "2100"}, {"spacing", "8"}};
  EXPECT_EQ(*again, expected);
}

TEST(SettingsFile, FailedWriteKeepsTheOldFile) {
  ZV_LINUX_ONLY("a folder's mode keeps new files out only on POSIX");
#ifndef _WIN32
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
#endif
  testing::TempDir dir;
  auto path = dir / "settings.json";
  testing::write_text(path, "{\"a\": \"1\"}");
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  EXPECT_ANY_THROW(write_settings_file(path, {{"a", "2"}}));
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
  EXPECT_EQ(testing::read_text(path), "{\"a\": \"1\"}");
}

TEST(SettingsFolders, EmptyAndHome) {
  EXPECT_EQ(folder_from_setting(""), std::filesystem::path("."));
  EXPECT_EQ(folder_from_setting("~/Zlecenia"), platform::home_dir() / "Zlecenia");
  EXPECT_EQ(folder_from_setting("/srv/z"), std::filesystem::path("/srv/z"));
}

struct UpdateCase {
  std::vector<SettingsVars::Entry> settings;
  const char* url;
  const char* channel;
};

TEST(UpdateAddress, BuiltFromSettings) {
  const UpdateCase cases[] = {
      {{}, "https://upd.example/api/v1/updates/latest?channel=stable", "stable"},
      {{{"update_manifest_url", ""}, {"server_url", ""}}, "/api/v1/updates/latest?channel=stable", "stable"},
      {{{"server_url", "https://u.pl///"}}, "https://u.pl/api/v1/updates/latest?channel=stable", "stable"},
      {{{"update_manifest_url", "https://m.pl/x?a=1"}, {"update_channel", "BETA"}},
       "https://m.pl/x?a=1&channel=beta",
       "beta"},
      {{{"update_manifest_url", "https://m.pl/x?mychannel=9"}}, "https://m.pl/x?mychannel=9", "stable"},
      {{{"update_channel", ""}}, "https://upd.example/api/v1/updates/latest?channel=stable", "stable"},
      {{{"update_channel", "Nocny kanał"}},
       "https://upd.example/api/v1/updates/latest?channel=nocny+kana%C5%82",
       "nocny kanał"},
      {{{"update_channel", "Straße"}}, "https://upd.example/api/v1/updates/latest?channel=strasse", "strasse"},
  };
  for (const auto& c : cases) {
    SettingsVars vars;
    for (const auto& [k, v] : c.settings) vars.set(k, v);
    UpdateAddress a = build_update_address(vars, "https://upd.example");
    EXPECT_EQ(a.url, c.url);
    EXPECT_EQ(a.channel, c.channel);
  }
}

}  // namespace
}  // namespace zv::app
