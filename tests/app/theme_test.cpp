#include "zelvaro/app/model/theme.h"

#include <gtest/gtest.h>

#include "zelvaro/app/model/constants.h"
#include "zelvaro/testing/testing.h"

namespace zv::app {
namespace {

TEST(GeneratedIcon, Pixels) {
  IconPixels px = generated_icon();
  struct Case {
    int x, y;
    std::string_view colour;
  };
  const Case cases[] = {{0, 0, DARK},   {20, 30, "#ffffff"}, {39, 13, ORANGE}, {39, 20, ORANGE},
                        {51, 19, DARK}, {10, 18, "#ffffff"}, {9, 30, DARK},    {63, 63, DARK}};
  for (const auto& c : cases) {
    EXPECT_EQ(px[c.y][c.x], c.colour) << c.x << "," << c.y;
  }
  int orange = 0;
  for (const auto& row : px) {
    for (auto colour : row) orange += colour == ORANGE;
  }
  EXPECT_EQ(orange, 181);
}

// The CAM page shown in the embedded view draws with the desktop program's colours.
TEST(Theme, CamPageUsesTheDesktopPalette) {
  const std::string css = zv::testing::read_text(zv::testing::source_dir() / "zelvaro_cam/server/static/theme.css");
  const std::pair<std::string_view, std::string_view> colours[] = {
      {"--bg", BG},           {"--dark", DARK},
      {"--panel", DARK_2},    {"--panel-2", PANEL},
      {"--panel-3", PANEL_2}, {"--line", BORDER},
      {"--fg", TEXT},         {"--muted", MUTED},
      {"--accent", ORANGE},   {"--accent-hover", ORANGE_HOVER}};
  for (const auto& [name, colour] : colours) {
    EXPECT_NE(css.find(std::string(name) + ": " + std::string(colour) + ";"), std::string::npos) << name;
  }
}

TEST(Theme, UtilityDialogSizes) {
  EXPECT_EQ(utility_dialog_geometry("Ustawienia"), "560x620");
  EXPECT_EQ(utility_dialog_geometry("Aktualizacje"), "620x540");
  EXPECT_EQ(utility_dialog_geometry("Postprocesory"), "640x650");
  EXPECT_EQ(utility_dialog_geometry("ustawienia"), "560x520");
}

TEST(Theme, FontFallback) {
  EXPECT_EQ(resolve_font({"Segoe UI", 9}, {"Segoe UI"}).family, "Segoe UI");
  FontChoice semibold = resolve_font({"Segoe UI Semibold", 9}, {"DejaVu Sans"});
  EXPECT_EQ(semibold.family, "DejaVu Sans");
  EXPECT_TRUE(semibold.bold);
  EXPECT_TRUE(resolve_font({"Segoe UI Black", 25}, {}).bold);
  EXPECT_FALSE(resolve_font({"Segoe UI", 11}, {}).bold);
}

TEST(Constants, WorkerFlag) {
  struct Case {
    std::vector<const char*> argv;
    bool worker;
  };
  const Case cases[] = {
      {{"Zelvaro"}, false},
      {{"Zelvaro", "--zelvaro-native-window"}, true},
      {{"Zelvaro", "x", "--zelvaro-native-window"}, true},
      {{"Zelvaro", "--zelvaro-native-window", "y"}, true},
      {{"Zelvaro", "--Zelvaro-Native-Window"}, false},
      {{"Zelvaro", "--zelvaro-native-window=1"}, false},
      {{"--zelvaro-native-window"}, false},  // the program path itself is not an argument
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_worker_flag(static_cast<int>(c.argv.size()), c.argv.data()), c.worker);
  }
}

TEST(Constants, FoldersAndProductionAddress) {
  AppConstants c = compute_app_constants("/opt/zelvaro/bin/Zelvaro", "/home/u/ZELVARO", std::nullopt);
  EXPECT_EQ(c.app_dir, std::filesystem::path("/opt/zelvaro/bin"));
  EXPECT_EQ(c.settings_path, std::filesystem::path("/home/u/ZELVARO/settings.json"));
  EXPECT_EQ(c.production_url, default_production_url());
  EXPECT_TRUE(c.production_url.starts_with("https://"));
  EXPECT_TRUE(c.production_url.ends_with("/manager.html"));
  EXPECT_EQ(compute_app_constants("/x/Zelvaro", "/d", std::string()).production_url, "");
  EXPECT_EQ(compute_app_constants("/x/Zelvaro", "/d", std::string("no check")).production_url, "no check");
}

}  // namespace
}  // namespace zv::app
