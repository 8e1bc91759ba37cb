// The utility page "Ustawienia".
#include "zelvaro/app/nesting_app.h"

#include "zelvaro/fs/fs.h"
#include "zelvaro/platform/paths.h"

namespace zv::app {

namespace {

void folder_field(NestingApp& app, const std::string& label, const std::string& key, const std::string& default_text,
                  const std::string& title) {
  tk::TkApp& tk = app.tk;
  std::string caption = app.child(app.left_content, "label");
  tk.call({"ttk::label", caption, "-text", label, "-style", "Panel.TLabel", "-anchor", "w"});
  tk.call({"pack", caption, "-fill", "x", "-anchor", "w"});
  std::string row = app.child(app.left_content, "row");
  tk.call({"ttk::frame", row, "-style", "Panel.TFrame"});
  tk.call({"pack", row, "-fill", "x", "-pady", "1 7"});
  app.vars.ensure(key, default_text);
  std::string var = app.settings_var_name(key);
  std::string choose = app.cmd(
      [&app, key, default_text, title] {
        const std::string* current = app.vars.find(key);
        std::string initial = current && !current->empty() ? *current : default_text;
        std::string parent =
            app._utility_dialog && app.tk.window_exists(*app._utility_dialog) ? *app._utility_dialog : ".";
        if (auto folder = app.dialogs->ask_directory(title, initial, parent)) app.vars.set(key, fs::to_utf8(*folder));
      },
      "choose");
  std::string button = row + ".choose";
  tk.call({"ttk::button", button, "-text", "WYBIERZ", "-command", choose});
  tk.call({"pack", button, "-side", "right", "-padx", "8 0"});
  std::string entry = row + ".entry";
  tk.call({"ttk::entry", entry, "-textvariable", var});
  tk.call({"pack", entry, "-side", "left", "-fill", "x", "-expand", 1});
}

}  // namespace

void category_ustawienia(NestingApp& app) {
  const std::filesystem::path base = platform::home_dir() / "ZELVARO";
  app.section("Foldery robocze");
  folder_field(app, "Import — obszar roboczy", "import_root", fs::to_utf8((base / "Import").make_preferred()),
               "Wybierz folder Import");
  folder_field(app, "Zlecenia — gotowe pliki", "orders_root", fs::to_utf8((base / "Zlecenia").make_preferred()),
               "Wybierz folder Zlecenia");
  app.section("Format płyty i materiał");
  app.field("Długość płyty [mm]", "sheet_h", "2800");
  app.field("Szerokość płyty [mm]", "sheet_w", "2070");
  app.field("Domyślna grubość płyty [mm]", "material_thickness", "18");
  app.field("Grubość podkładu [mm]", "spoilboard_thickness", "16");
  app.section("Ustawienia układu");
  app.field("Odstęp między elementami [mm]", "spacing", "10");
  app.field("Odstęp od krawędzi [mm]", "margin", "15");
  app.field("Minimalna szerokość elementu [mm]", "minimum_part_width", "100");
  app.field("Minimalna długość elementu [mm]", "minimum_part_height", "80");
  app.field("Rzaz piły — formatki zbiorcze [mm]", "manual_saw_kerf", "3");
  std::string save = app.child(app.left_content, "save");
  app.tk.call({"ttk::button", save, "-text", "ZAPISZ USTAWIENIA", "-style", "Primary.TButton", "-command",
               app.cmd([&app] { app.save_default_settings(); }, "save_settings")});
  app.tk.call({"pack", save, "-fill", "x", "-pady", "10 3"});
}

}  // namespace zv::app
