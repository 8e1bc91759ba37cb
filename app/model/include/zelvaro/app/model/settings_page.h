#pragma once
// The settings page "Ustawienia" as data: its rows in their order, with labels, setting keys and the texts a
// missing setting starts with, and the folder a row's folder chooser opens in.
#include <filesystem>
#include <string>
#include <vector>

#include "zelvaro/app/model/settings.h"

namespace zv::app {

struct SettingsPageRow {
  enum class Kind { section, folder, field };
  Kind kind;
  std::string label;  // section title or row label
  std::string key;    // setting key; empty for a section
  std::string default_text;
  std::string chooser_title;  // folder rows only
};

// The page from top to bottom; the folder defaults lie under `home` / "ZELVARO", in the platform's notation.
std::vector<SettingsPageRow> settings_page_rows(const std::filesystem::path& home);

// The folder a row's chooser opens in: the setting's text, or the row's default while that text is empty.
std::string folder_chooser_start(const SettingsVars& vars, const SettingsPageRow& row);

}  // namespace zv::app
