#pragma once
// The one modal utility dialog ("Ustawienia", "Aktualizacje", "Postprocesory"): a dark header with the page
// title and "ZAMKNIJ", a scrollable body, and the page drawn into it by its builder.
#include <optional>
#include <string>

#include "zelvaro/app/shell/settings_page.h"
#include "zelvaro/app/shell/window_services.h"

namespace zv::app {

class UtilityDialog {
 public:
  UtilityDialog(WindowServices& services, SettingsPage& settings);

  // Opens the page `name` (an open dialog of the same page is raised, one of another page replaced). The
  // page builder is the hook "category_<name in lower case>"; without one the page shows its title.
  void open(const std::string& name);
  // The open page drawn again; nothing when no dialog is open.
  void render(const std::string& name);

  // Page helpers for the builders: a section title, and a labelled entry bound to the setting `key` (which
  // gets `default_text` when unset); returns the Tk variable.
  void section(const std::string& title);
  std::string field(const std::string& label, const std::string& key, const std::string& default_text);

  // The toolkit the builders draw with.
  WindowServices& services() const { return services_; }
  // The open dialog's window, page name and page body (empty when none is open).
  const std::optional<std::string>& window() const { return window_; }
  const std::optional<std::string>& name() const { return name_; }
  const std::optional<std::string>& body() const { return body_; }
  // Whether the page `name` is open on screen.
  bool page_open(std::string_view name) const;
  // The window that questions of the page are asked over: the dialog while it is open, else the main window.
  std::string question_parent() const;

 private:
  void close(const std::string& window);
  std::string body_path() const { return body_ ? *body_ : std::string("."); }

  WindowServices& services_;
  tk::TkApp& tk_;
  SettingsPage& settings_;
  std::optional<std::string> window_;
  std::optional<std::string> name_;
  std::optional<std::string> body_;
};

}  // namespace zv::app
