/*
 * Holds settings as text under string keys and turns them into numbers, a settings file, folders
 * and the update address. Values stay text until setting_number parses them, so a malformed number
 * shows up on use rather than on load. Missing numbers come from builtin_default, which
 * project_settings also uses to fill out the list it returns. Entries pass to and from disk as one
 * JSON object.
 */
#include "zelvaro/app/model/settings.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "zelvaro/fs/fs.h"
#include "zelvaro/platform/paths.h"
#include "zelvaro/text/number_format.h"
#include "zelvaro/text/number_parse.h"
#include "zelvaro/text/url.h"
#include "zelvaro/text/utf8.h"

namespace zv::app {

SettingsVars::Entry* SettingsVars::find_entry(std::string_view key) {
  for (auto& e : entries_) {
    if (e.first == key) return &e;
  }
  return nullptr;
}

bool SettingsVars::has(std::string_view key) const { return find(key) != nullptr; }

const std::string* SettingsVars::find(std::string_view key) const {
  for (const auto& e : entries_) {
    if (e.first == key) return &e.second;
  }
  return nullptr;
}

// Overwrites in place, so a known key keeps its position and a new one goes to the end. The
// listener runs after the store, and also when the new text equals the old.
void SettingsVars::set(std::string_view key, std::string_view value) {
  Entry* e = find_entry(key);
  if (e) {
    e->second = std::string(value);
  } else {
    entries_.emplace_back(std::string(key), std::string(value));
    e = &entries_.back();
  }
  if (listener_) listener_(e->first, e->second);
}

// An existing value is kept even when it is empty. A default goes in through set, so the listener
// hears of it.
const std::string& SettingsVars::ensure(std::string_view key, std::string_view default_text) {
  if (!has(key)) set(key, default_text);
  return *find(key);
}

// Stores like set but leaves the listener uncalled.
void SettingsVars::set_from_view(std::string_view key, std::string_view value) {
  if (Entry* e = find_entry(key)) {
    e->second = std::string(value);
  } else {
    entries_.emplace_back(std::string(key), std::string(value));
  }
}

std::optional<double> builtin_default(std::string_view key) {
  static const std::pair<std::string_view, double> table[] = {
      {"sheet_w", 2070},
      {"sheet_h", 2800},
      {"margin", 15},
      {"spacing", 10},
      {"material_thickness", 18},
      {"spoilboard_thickness", 16},
      {"cut_depth", 18},
      {"internal_depth", 6},
      {"safe_z", 15},
      {"stock_allowance", 0.5},
      {"spoilboard_cut", 0.2},
      {"minimum_part_width", 100},
      {"minimum_part_height", 80},
      {"manual_saw_kerf", 3},
  };
  for (const auto& [k, v] : table) {
    if (k == key) return v;
  }
  return std::nullopt;
}

std::vector<SettingsVars::Entry> project_settings(const SettingsVars& vars) {
  std::vector<SettingsVars::Entry> out = vars.entries();
  for (std::string_view key : kLayoutSettingKeys) {
    // A key stored with empty text counts as present, so it gets no default here.
    if (vars.has(key)) continue;
    if (auto value = builtin_default(key)) out.emplace_back(std::string(key), text::general(*value));
  }
  return out;
}

// Only a missing key falls back to the built-in default; text that is present but not a number
// throws instead.
double setting_number(const SettingsVars& vars, std::string_view key) {
  const std::string* text = vars.find(key);
  if (!text) {
    if (auto d = builtin_default(key)) return *d;
    throw std::out_of_range("Nieznane ustawienie „" + std::string(key) + "” nie ma wartości domyślnej.");
  }
  std::string normalised = *text;
  // Comma and dot both mean the decimal point: "2,5" reads as 2.5, and "1,234" as 1.234, not 1234.
  for (char& c : normalised) {
    if (c == ',') c = '.';
  }
  text::NumberGrammar grammar;
  grammar.decimal_comma = false;
  grammar.allow_underscores = false;
  grammar.allow_inf_nan_words = false;
  if (auto v = text::parse_finite(normalised, grammar)) return *v;
  throw std::invalid_argument("Ustawienie „" + std::string(key) + "” ma wartość „" + *text +
                              "”, która nie jest liczbą.");
}

std::string setting_value_text(const json::Value& value) {
  if (value.is_string()) return value.get<std::string>();
  return json::py_str(value);
}

// Gives nullopt for a file that yields no bytes, is not a JSON object or throws on the way, while
// an empty object gives an empty list.
std::optional<std::vector<SettingsVars::Entry>> read_settings_file(const std::filesystem::path& path) {
  try {
    auto bytes = fs::try_read_file(path);
    if (!bytes) return std::nullopt;
    auto doc = json::try_parse(*bytes);
    if (!doc || !doc->is_object()) return std::nullopt;
    std::vector<SettingsVars::Entry> out;
    for (auto it = doc->begin(); it != doc->end(); ++it) {
      out.emplace_back(it.key(), setting_value_text(it.value()));
    }
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

std::string settings_file_text(const std::vector<SettingsVars::Entry>& entries) {
  json::Value obj = json::Value::object();
  for (const auto& [k, v] : entries) obj[k] = v;
  std::string lf = json::write(obj, json::Layout::Pretty);
  std::string out;
  out.reserve(lf.size() + 64);
  for (char c : lf) {
    // Each line feed gains a carriage return. JSON escapes line breaks inside strings, so just the
    // layout breaks change.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

void write_settings_file(const std::filesystem::path& path, const std::vector<SettingsVars::Entry>& entries) {
  std::string bytes = settings_file_text(entries);
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  fs::atomic_write(path, bytes);
}

std::filesystem::path folder_from_setting(std::string_view text) {
  if (text.empty()) return std::filesystem::path(".");
  return platform::expand_home(fs::from_utf8(text));
}

UpdateAddress build_update_address(const SettingsVars& vars, std::string_view default_server_url) {
  std::string url;
  if (const std::string* manifest = vars.find("update_manifest_url")) url = *manifest;
  if (url.empty()) {
    const std::string* server = vars.find("server_url");
    std::string base = server ? *server : std::string(default_server_url);
    while (!base.empty() && base.back() == '/') base.pop_back();
    url = base + "/api/v1/updates/latest";
  }
  std::string channel;
  if (const std::string* ch = vars.find("update_channel")) channel = *ch;
  if (channel.empty()) channel = "stable";
  channel = text::casefold(channel);
  // An address that already holds "channel=" is left alone. Otherwise one ending in "/latest"
  // gains "?channel=stable" for the default channel, and one that already has a query gains
  // "&channel=stable".
  if (url.find("channel=") == std::string::npos) {
    url += (url.find('?') != std::string::npos) ? "&" : "?";
    url += "channel=" + text::quote_plus(channel);
  }
  return {url, channel};
}

}  // namespace zv::app
