// The utility page "Ustawienia".
#include "zelvaro/app/shell/nesting_app.h"
#include "zelvaro/app/model/settings_page.h"

#include "zelvaro/fs/fs.h"
#include "zelvaro/platform/paths.h"

namespace zv::app {

namespace {

void folder_field(NestingApp& app, const SettingsPageRow& row) {
  tk::TkApp& tk = app.tk;
  std::string caption = app.child(app.left_content, "label");
  tk.call({"ttk::label", caption, "-text", row.label, "-style", "Panel.TLabel", "-anchor", "w"});
  tk.call({"pack", caption, "-fill", "x", "-anchor", "w"});
  std::string frame = app.child(app.left_content, "row");
  tk.call({"ttk::frame", frame, "-style", "Panel.TFrame"});
  tk.call({"pack", frame, "-fill", "x", "-pady", "1 7"});
  app.vars.ensure(row.key, row.default_text);
  std::string var = app.settings_var_name(row.key);
  std::string choose = app.cmd(
      [&app, row] {
        std::string parent =
            app._utility_dialog && app.tk.window_exists(*app._utility_dialog) ? *app._utility_dialog : ".";
        if (auto folder = app.dialogs->ask_directory(row.chooser_title, folder_chooser_start(app.vars, row), parent))
          app.vars.set(row.key, fs::to_utf8(*folder));
      },
      "choose");
  std::string button = frame + ".choose";
  tk.call({"ttk::button", button, "-text", "WYBIERZ", "-command", choose});
  tk.call({"pack", button, "-side", "right", "-padx", "8 0"});
  std::string entry = frame + ".entry";
  tk.call({"ttk::entry", entry, "-textvariable", var});
  tk.call({"pack", entry, "-side", "left", "-fill", "x", "-expand", 1});
}

}  // namespace

void category_ustawienia(NestingApp& app) {
  for (const SettingsPageRow& row : settings_page_rows(platform::home_dir())) {
    switch (row.kind) {
      case SettingsPageRow::Kind::section:
        app.section(row.label);
        break;
      case SettingsPageRow::Kind::folder:
        folder_field(app, row);
        break;
      case SettingsPageRow::Kind::field:
        app.field(row.label, row.key, row.default_text);
        break;
    }
  }
  std::string save = app.child(app.left_content, "save");
  app.tk.call({"ttk::button", save, "-text", "ZAPISZ USTAWIENIA", "-style", "Primary.TButton", "-command",
               app.cmd([&app] { app.save_default_settings(); }, "save_settings")});
  app.tk.call({"pack", save, "-fill", "x", "-pady", "10 3"});
}

}  // namespace zv::app
