/*
 * Lists the rows of the settings page, with section rows as headings between the folder and field
 * rows, and picks the folder a chooser starts in. A row ties a label to its setting key and
 * default text; section rows leave both empty.
 */
#include "zelvaro/app/model/settings_page.h"

#include "zelvaro/fs/fs.h"

namespace zv::app {

// The numeric defaults repeat builtin_default as text, for example "2800" here and 2800 there for
// sheet_h, so a change to one needs the same change in the other.
std::vector<SettingsPageRow> settings_page_rows(const std::filesystem::path& home) {
  using K = SettingsPageRow::Kind;
  const std::filesystem::path base = home / "ZELVARO";
  return {
      {K::section, "Foldery robocze", "", "", ""},
      {K::folder, "Import — obszar roboczy", "import_root", fs::to_utf8((base / "Import").make_preferred()),
       "Wybierz folder Import"},
      {K::folder, "Zlecenia — gotowe pliki", "orders_root", fs::to_utf8((base / "Zlecenia").make_preferred()),
       "Wybierz folder Zlecenia"},
      {K::section, "Format płyty i materiał", "", "", ""},
      {K::field, "Długość płyty [mm]", "sheet_h", "2800", ""},
      {K::field, "Szerokość płyty [mm]", "sheet_w", "2070", ""},
      {K::field, "Domyślna grubość płyty [mm]", "material_thickness", "18", ""},
      {K::field, "Grubość podkładu [mm]", "spoilboard_thickness", "16", ""},
      {K::section, "Ustawienia układu", "", "", ""},
      {K::field, "Odstęp między elementami [mm]", "spacing", "10", ""},
      {K::field, "Odstęp od krawędzi [mm]", "margin", "15", ""},
      {K::field, "Minimalna szerokość elementu [mm]", "minimum_part_width", "100", ""},
      {K::field, "Minimalna długość elementu [mm]", "minimum_part_height", "80", ""},
      {K::field, "Rzaz piły — formatki zbiorcze [mm]", "manual_saw_kerf", "3", ""},
  };
}

// An unset or empty setting gives the row's default.
std::string folder_chooser_start(const SettingsVars& vars, const SettingsPageRow& row) {
  const std::string* current = vars.find(row.key);
  return current && !current->empty() ? *current : row.default_text;
}

}  // namespace zv::app
