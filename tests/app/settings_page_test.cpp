#include "zelvaro/app/model/settings_page.h"

#include <gtest/gtest.h>

namespace zv::app {
namespace {

// A path as the page shows it: in the system's own form (backslashes on Windows).
std::string native(std::string path) {
#ifdef _WIN32
  for (char& c : path)
    if (c == '/') c = '\\';
#endif
  return path;
}

TEST(SettingsPage, RowsInOrderWithTheNumericDefaultsOfTheAccessor) {
  const auto rows = settings_page_rows("/home/jan");
  std::vector<std::string> keys;
  std::vector<std::string> sections;
  for (const SettingsPageRow& r : rows) {
    if (r.kind == SettingsPageRow::Kind::section) {
      sections.push_back(r.label);
      continue;
    }
    keys.push_back(r.key);
    if (r.kind == SettingsPageRow::Kind::field) {
      // The page's default text and the built-in default of `f` must never drift apart.
      SettingsVars vars;
      vars.set(r.key, r.default_text);
      ASSERT_TRUE(builtin_default(r.key)) << r.key;
      EXPECT_DOUBLE_EQ(setting_number(vars, r.key), *builtin_default(r.key)) << r.key;
    }
  }
  EXPECT_EQ(sections, (std::vector<std::string>{"Foldery robocze", "Format płyty i materiał", "Ustawienia układu"}));
  EXPECT_EQ(keys, (std::vector<std::string>{"import_root", "orders_root", "sheet_h", "sheet_w", "material_thickness",
                                            "spoilboard_thickness", "spacing", "margin", "minimum_part_width",
                                            "minimum_part_height", "manual_saw_kerf"}));
  // Length edits sheet_h, width sheet_w; the minimum width and length likewise.
  EXPECT_EQ(rows[4].label, "Długość płyty [mm]");
  EXPECT_EQ(rows[5].label, "Szerokość płyty [mm]");
  EXPECT_EQ(rows[11].label, "Minimalna szerokość elementu [mm]");
  EXPECT_EQ(rows[11].key, "minimum_part_width");
  EXPECT_EQ(rows[1].default_text, native("/home/jan/ZELVARO/Import"));
  EXPECT_EQ(rows[1].chooser_title, "Wybierz folder Import");
  EXPECT_EQ(rows[2].default_text, native("/home/jan/ZELVARO/Zlecenia"));
  EXPECT_EQ(rows[2].chooser_title, "Wybierz folder Zlecenia");
}

TEST(SettingsPage, ChooserStartsInTheFieldOrTheDefault) {
  const SettingsPageRow row = settings_page_rows("/home/jan")[2];
  SettingsVars vars;
  EXPECT_EQ(folder_chooser_start(vars, row), native("/home/jan/ZELVARO/Zlecenia"));
  vars.set("orders_root", "");
  EXPECT_EQ(folder_chooser_start(vars, row), native("/home/jan/ZELVARO/Zlecenia"));
  vars.set("orders_root", "~/Gotowe zlecenia");
  EXPECT_EQ(folder_chooser_start(vars, row), "~/Gotowe zlecenia");
}

}  // namespace
}  // namespace zv::app
