#pragma once
// The frame of the main window: the root window's title and sizes, the header with the brand, the module
// tabs and the utility buttons, the body (the workspace panes and the host of embedded modules), the footer
// and the status line. It draws and switches views; what its buttons do is handed to it.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zelvaro/app/shell/window_services.h"
#include "zelvaro/app/tk/tk_app.h"

namespace zv::app {

// The commands behind the frame's buttons and the builders of its panes. An empty command leaves its
// button disabled (the module tabs) or does nothing.
struct FrameActions {
  std::function<void()> open_import;                               // "IMPORT"
  std::function<void()> open_cam;                                  // "CAM"
  std::function<void()> open_manager_panel;                        // "PRODUKCJA"
  std::function<void()> save_project;                              // "ZAPISZ"
  std::function<void()> load_project;                              // "WCZYTAJ"
  std::function<void(const std::string& page)> open_utility_page;  // "USTAWIENIA", "AKTUALIZACJE", ...
  std::function<void()> add_to_production;                         // "DODAJ NA PRODUKCJĘ"
  std::function<void()> generate_outputs;                          // "GENERUJ PLIKI"
  std::function<void()> build_footer_actions;
  std::function<void(const std::string&panes)> build_left_panel, build_center, build_right_panel;
  std::function<void()> module_host_resized;  // the module host frame changed its size
  std::function<void()> close;                // the window manager's close request
};

// Tk path names of the frame's widgets (empty until built).
struct FrameWidgets {
  std::string header;
  std::map<std::string, std::string> module_tab_buttons;
  std::vector<std::string> header_buttons;  // every header button in creation order
  std::string embedded_host;
  std::string nesting_middle;
  std::string workspace_panes;
  std::string left_shell, left_content, center, right;
  std::string footer, statusbar;
};

class WindowFrame final : public StatusLine {
 public:
  // Titles and sizes the root window and creates the status line's text ("Gotowy").
  explicit WindowFrame(WindowServices& services);

  void set_actions(FrameActions actions) { actions_ = std::move(actions); }
  // Header, body, footer and status line; the close request goes to the close action from here on.
  void build();

  const FrameWidgets& widgets() const { return widgets_; }
  tk::StringVar& status() { return status_; }
  void set_status(const std::string& text) override { status_.set(text); }
  const std::optional<std::string>& brand_logo_image() const { return brand_logo_image_; }  // Tk photo image

  // The module tab shown as active ("ZELVARO", "CAM", "PRODUKCJA").
  const std::string& active_tab() const { return active_tab_; }
  void set_main_tab(const std::string& label);
  // The workspace, its footer and status line in view, the module host hidden.
  void show_nesting_view();
  // The module host in view instead of the workspace, with `kind` as the active tab.
  void show_module_body(const std::string& kind);

  // The window's close request (the window manager's close button and the program's own closing).
  void close();

 private:
  void build_header();
  std::string draw_brand_logo(const std::string& parent);
  void build_body();
  void build_statusbar();

  WindowServices& services_;
  tk::TkApp& tk_;
  FrameActions actions_;
  FrameWidgets widgets_;
  tk::StringVar status_;
  std::string active_tab_ = "ZELVARO";
  std::optional<std::string> brand_logo_image_;
};

}  // namespace zv::app
