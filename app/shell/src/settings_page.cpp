// The default settings and the utility page "Ustawienia".
#include "zelvaro/app/shell/settings_page.h"

#include "zelvaro/app/model/settings_page.h"
#include "zelvaro/app/shell/utility_dialog.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/platform/paths.h"

namespace zv::app {

SettingsPage::SettingsPage(WindowServices& services, StatusLine& status,
                           std::function<void(const SettingsVars&)> on_saved)
    : services_(services), tk_(services.tk()), status_(status), on_saved_(std::move(on_saved)) {
  // Every settings key gets a Tk variable bound to the model.
  vars_.set_listener([this](const std::string& key, const std::string& value) { bind(key, value); });
}

// Called by the model's listener for a key and its value. The first call for a key creates its Tk
// variable and the watcher; later calls only write the new text. The flag updating_ marks writes
// that come from the model, so the watcher does not send them back as if the user had typed them.
void SettingsPage::bind(const std::string& key, const std::string& value) {
  auto it = setting_vars_.find(key);
  updating_ = true;
  try {
    if (it == setting_vars_.end()) {
      std::string name = tk_.new_var_name("setting");
      setting_vars_[key] = name;
      tk_.set_var(name, value);
      // The key is captured by value because the watcher outlives this call.
      services_.watch_var(name, [this, key](const std::string& text) {
        if (!updating_) vars_.set_from_view(key, text);
      });
    } else {
      tk_.set_var(it->second, value);
    }
  } catch (...) {
    // Left set, the flag would make the watchers ignore all later typing.
    updating_ = false;
    throw;
  }
  updating_ = false;
}

// Asking for an unknown key creates it with empty text. That set runs the listener, and bind then
// adds the entry that at() relies on.
std::string SettingsPage::var_name(const std::string& key) {
  if (!vars_.has(key)) vars_.set(key, "");
  return setting_vars_.at(key);
}

// Without a readable result the current values stay. The on_saved_ callback is not run here, so
// loading alone does not change the job's folders.
void SettingsPage::load_defaults() {
  auto entries = read_settings_file(services_.constants().settings_path);
  if (!entries) return;
  for (const auto& [k, v] : *entries) vars_.set(k, v);
}

// The file is written first, so the callback sees only settings that were stored. An exception
// from either step skips the status text and shows the error.
void SettingsPage::save_defaults() {
  try {
    write_settings_file(services_.constants().settings_path, vars_.entries());
    if (on_saved_) on_saved_(vars_);
    status_.set_status("Zapisano ustawienia standardowe");
  } catch (const std::exception& e) {
    services_.dialogs().show_error("Błąd", e.what());
  }
}

// -----------------------------------------------------------------------------------------------------------
// The page

void SettingsPage::folder_field(UtilityDialog& dialog, const SettingsPageRow& row) {
  const std::string body = dialog.body().value_or(".");
  std::string caption = services_.child(body, "label");
  tk_.call({"ttk::label", caption, "-text", row.label, "-style", "Panel.TLabel", "-anchor", "w"});
  tk_.call({"pack", caption, "-fill", "x", "-anchor", "w"});
  std::string frame = services_.child(body, "row");
  tk_.call({"ttk::frame", frame, "-style", "Panel.TFrame"});
  tk_.call({"pack", frame, "-fill", "x", "-pady", "1 7"});
  // Must come before var_name, which would create a missing key with empty text instead of the
  // row's default.
  vars_.ensure(row.key, row.default_text);
  std::string var = var_name(row.key);
  // The row is copied because the list it comes from ends with the loop in build_page, while the
  // dialog is held by reference and must outlive the button. A chosen folder is set in the model,
  // and the entry follows through its Tk variable.
  std::string choose = services_.cmd(
      [this, &dialog, row] {
        if (auto folder = services_.dialogs().ask_directory(row.chooser_title, folder_chooser_start(vars_, row),
                                                            dialog.question_parent()))
          vars_.set(row.key, fs::to_utf8(*folder));
      },
      "choose");
  std::string button = frame + ".choose";
  tk_.call({"ttk::button", button, "-text", "WYBIERZ", "-command", choose});
  // Packed before the entry so that the button keeps its room when the entry expands or the page
  // gets narrow.
  tk_.call({"pack", button, "-side", "right", "-padx", "8 0"});
  std::string entry = frame + ".entry";
  tk_.call({"ttk::entry", entry, "-textvariable", var});
  tk_.call({"pack", entry, "-side", "left", "-fill", "x", "-expand", 1});
}

void SettingsPage::build_page(UtilityDialog& dialog) {
  for (const SettingsPageRow& row : settings_page_rows(platform::home_dir())) {
    switch (row.kind) {
      case SettingsPageRow::Kind::section:
        dialog.section(row.label);
        break;
      case SettingsPageRow::Kind::folder:
        folder_field(dialog, row);
        break;
      case SettingsPageRow::Kind::field:
        dialog.field(row.label, row.key, row.default_text);
        break;
    }
  }
  std::string save = services_.child(dialog.body().value_or("."), "save");
  tk_.call({"ttk::button", save, "-text", "ZAPISZ USTAWIENIA", "-style", "Primary.TButton", "-command",
            services_.cmd([this] { save_defaults(); }, "save_settings")});
  tk_.call({"pack", save, "-fill", "x", "-pady", "10 3"});
}

}  // namespace zv::app
