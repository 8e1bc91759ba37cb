#pragma once
// The default settings: named texts shared by the whole desktop program, the numeric accessor `f`, and
// the settings file "settings.json".
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelvaro/json/json.h"

namespace zv::app {

// Setting key -> text, in the order the keys were created. The window binds one Tk variable to each
// entry; the listener tells it about every change made from C++.
class SettingsVars {
 public:
  using Entry = std::pair<std::string, std::string>;
  using Listener = std::function<void(const std::string& key, const std::string& value)>;

  bool has(std::string_view key) const;
  const std::string* find(std::string_view key) const;
  // Sets the text of a key, creating the key at the end when it is new.
  void set(std::string_view key, std::string_view value);
  // The text of a key; a new key is created with `default_text` first.
  const std::string& ensure(std::string_view key, std::string_view default_text);
  // Sets a key from the Tk side without calling the listener back.
  void set_from_view(std::string_view key, std::string_view value);

  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }

  void set_listener(Listener listener) { listener_ = std::move(listener); }

 private:
  Entry* find_entry(std::string_view key);
  std::vector<Entry> entries_;
  Listener listener_;
};

// The settings that decide a layout; a project file records each of them, so that a saved job reopens with
// the layout it was saved with after a default has changed.
inline constexpr std::string_view kLayoutSettingKeys[] = {
    "sheet_w",
    "sheet_h",
    "margin",
    "spacing",
    "minimum_part_width",
    "minimum_part_height",
    "manual_saw_kerf",
    "material_thickness",
};

// The settings a project file records: every variable in its order, then each layout setting that has no
// variable yet with the value in effect (its built-in default).
std::vector<SettingsVars::Entry> project_settings(const SettingsVars& vars);

// Built-in default of a numeric key, nullopt for keys without one.
std::optional<double> builtin_default(std::string_view key);

// The number of a setting: its text with every "," replaced by "." read as a decimal number; the built-in
// default when the key has no text. Throws std::invalid_argument for a text that is not a finite number and
// std::out_of_range for a key with neither text nor default (Polish messages naming the key).
double setting_number(const SettingsVars& vars, std::string_view key);

// The text a settings-file value becomes: strings as they are, integers as digits, other numbers in their
// shortest round-trip form, true/false/null as "True"/"False"/"None", arrays and objects as compact JSON.
std::string setting_value_text(const json::Value& value);

// Reads the settings file completely; nullopt on any failure (missing, unreadable, byte-order mark,
// invalid JSON, a top level that is not an object), so a bad file contributes no key.
std::optional<std::vector<SettingsVars::Entry>> read_settings_file(const std::filesystem::path& path);

// The exact bytes of the settings file: a pretty JSON object of strings, CR LF line ends, no final break.
std::string settings_file_text(const std::vector<SettingsVars::Entry>& entries);

// Creates the folder and writes the file through a temporary file beside it. Throws on failure, leaving the
// previous file as it was.
void write_settings_file(const std::filesystem::path& path, const std::vector<SettingsVars::Entry>& entries);

// The folder a saved folder setting stands for: a leading "~" expanded, an empty text giving ".".
std::filesystem::path folder_from_setting(std::string_view text);

// The update manifest address and channel derived from the settings at start-up.
struct UpdateAddress {
  std::string url;
  std::string channel;
};
UpdateAddress build_update_address(const SettingsVars& vars, std::string_view default_server_url);

}  // namespace zv::app
