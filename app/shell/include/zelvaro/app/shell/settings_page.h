#pragma once
// The default settings of the main window: the settings model with a Tk variable bound to every key, the
// settings file, and the utility page "Ustawienia" (working folders, numeric defaults, "ZAPISZ USTAWIENIA").
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "zelvaro/app/model/settings.h"
#include "zelvaro/app/shell/window_ports.h"
#include "zelvaro/app/shell/window_services.h"

namespace zv::app {

class UtilityDialog;
struct SettingsPageRow;

class SettingsPage {
 public:
  // `on_saved` runs after the defaults were written (the window takes the working folders from them).
  SettingsPage(WindowServices& services, StatusLine& status, std::function<void(const SettingsVars&)> on_saved);

  SettingsVars& vars() { return vars_; }
  const SettingsVars& vars() const { return vars_; }
  // The number a setting holds (app::setting_number of the model).
  double setting_number(std::string_view key) const { return app::setting_number(vars_, key); }
  // The Tk variable bound to a setting (created with the key's current text).
  std::string var_name(const std::string& key);

  // The defaults of the settings file, when there is one.
  void load_defaults();
  // "ZAPISZ USTAWIENIA": writes the settings file; a failure is shown as "Błąd".
  void save_defaults();

  // The page "Ustawienia" in the utility dialog's body.
  void build_page(UtilityDialog& dialog);

 private:
  void bind(const std::string& key, const std::string& value);
  void folder_field(UtilityDialog& dialog, const SettingsPageRow& row);

  WindowServices& services_;
  tk::TkApp& tk_;
  StatusLine& status_;
  std::function<void(const SettingsVars&)> on_saved_;
  SettingsVars vars_;
  std::map<std::string, std::string> setting_vars_;  // key -> Tk variable
  bool updating_ = false;
};

}  // namespace zv::app
