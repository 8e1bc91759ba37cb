#include "zelvaro/app/shell/nesting_app.h"

#include "zelvaro/app/outputs/export_workflow.h"
#include "zelvaro/app/shell/stock_dialogs.h"

#include "zelvaro/app/shell/workspace_screen.h"

#include <cstdint>
#include <memory>
#include <cstdio>
#include <system_error>

#include <nlohmann/json.hpp>

#include "zelvaro/concurrency/concurrency.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/parts/dxf_parser.h"
#include "zelvaro/platform/process.h"
#include "zelvaro/platform/title_bar.h"
#include "zelvaro/post/postprocessor_manager.h"
#include "zelvaro/production/production_client.h"
#include "zelvaro/text/number_parse.h"
#include "zelvaro/text/utf8.h"

namespace zv::app {

using tk::TclObj;
using tk::Words;

namespace {

std::string s(std::string_view v) { return std::string(v); }

}  // namespace

std::string NestingApp::child(const std::string& parent, std::string_view hint) {
  std::string name = std::string(hint) + std::to_string(++next_widget_);
  return parent == "." ? "." + name : parent + "." + name;
}

NestingApp::NestingApp(tk::TkApp& tk_app, AppOptions options)
    : tk(tk_app),
      constants(options.constants ? *options.constants : app_constants()),
      hooks(std::move(options.hooks)),
      dialogs(options.dialogs ? options.dialogs : std::make_shared<TkDialogs>(tk_app)),
      native_windows(options.native_windows ? options.native_windows
                                            : std::make_shared<WorkerWindows>(constants.user_data_dir / "logs")),
      cam_launcher(options.cam_launcher ? options.cam_launcher : std::make_shared<UnavailableCamLauncher>()) {
  if (options.read_drawing) {
    read_drawing_ = std::move(options.read_drawing);
  } else {
    read_drawing_ = [](const std::filesystem::path& p) { return std::make_shared<parts::Part>(parts::parse_dxf(p)); };
  }
  tk.set_background_error_handler([this](const std::string& message) { report_error(message); });
  if (!hooks.page_builders.count("category_ustawienia"))
    hooks.page_builders["category_ustawienia"] = category_ustawienia;
  if (!hooks.open_cam_module) hooks.open_cam_module = [](NestingApp& app) { app.open_cam_module(); };
  if (!hooks.page_builders.count("category_aktualizacje"))
    hooks.page_builders["category_aktualizacje"] = category_aktualizacje;
  if (!hooks.page_builders.count("category_postprocesory")) {
    hooks.page_builders["category_postprocesory"] = category_postprocesory;
  }
  // The CAM hand-off finds the import workspace and the order folder as the order outputs do.
  if (!hooks.active_project_directory) {
    hooks.active_project_directory = [](NestingApp& app) { return app._active_project_directory(); };
  }
  if (!hooks.order_folder) {
    hooks.order_folder = [](NestingApp&, const std::filesystem::path& root, const std::string& name) {
      return final_output_paths(root, name).project;
    };
  }

  // 1-2. The root window, its title and sizes.
  tk.call({"wm", "title", ".", "ZELVARO"});
  tk.call({"wm", "geometry", ".", "1640x940"});
  tk.call({"wm", "minsize", ".", 1240, 760});

  // 3-4. Workspace fields (ws holds their initial values), project name and status line.
  project_name = tk::StringVar(tk, "::zv::project_name", "Nowy projekt");
  status = tk::StringVar(tk, "::zv::status", "Gotowy");

  // 5. Default settings; every settings key gets a Tk variable bound to the model.
  vars.set_listener([this](const std::string& key, const std::string& value) { bind_setting(key, value); });
  load_default_settings();

  // 6. The postprocessor manager (its default folders; nothing is touched yet) and the production client
  // from its protected settings file (defaults when the file is missing or unreadable).
  postprocessor_manager = std::make_shared<post::PostprocessorManager>();
  production_client = std::shared_ptr<production::ProductionClient>(production::ProductionClient::load());

  // 7. Update manifest address and channel, and the one update client (default download folder).
  UpdateAddress update = build_update_address(vars, default_update_server_url());
  update_manifest_url = update.url;
  update_channel = update.channel;
  update_client = std::make_shared<update::UpdateClient>(update_manifest_url, APP_VERSION);
  _install_update_page(std::move(options.start_update_installer));

  // 8. The window manager's close request.
  tk.call({"wm", "protocol", ".", "WM_DELETE_WINDOW", cmd([this] { on_app_close(); }, "close")});

  // The workspace model and the widgets it shows itself through.
  screen = std::make_unique<WorkspaceScreen>(*this);
  workspace = std::make_unique<Workspace>(ws, vars, *screen);

  // 9-12. Icon, theme and the window body.
  _install_app_icon();
  _setup_style();
  _build_ui();

  // 13. Application-wide undo and redo keys.
  std::string undo = cmd([this] { undo_project(); }, "undo");
  std::string redo = cmd([this] { redo_project(); }, "redo");
  tk.call({"bind", "all", "<Control-z>", undo});
  tk.call({"bind", "all", "<Control-y>", redo});
  tk.call({"bind", "all", "<Control-Shift-Z>", redo});

  // 14. Dark title bar once the window exists.
  schedule(120, [this] { _enable_windows_dark_titlebar(tk, "."); });

  // 15. Warm the manager-session cache in the background.
  _prefetch_manager_session();

  // 16. A web-view worker ready for the module tabs, once the window is up.
  prepare_web_view = options.prepare_web_view;
  _prepare_web_view(1500);

  mark_layout_saved();
}

void NestingApp::_prefetch_manager_session() {
  if (!production_client || production_client->key().empty()) return;
  // The thread holds the client itself, never the window: it only fills the client's session cache.
  concurrency::start_daemon("zelvaro-manager-prefetch", [client = production_client] {
    try {
      client->manager_session();
    } catch (...) {
      // A failed prefetch leaves the cache empty; the panel fetches again when it opens.
    }
  });
}

NestingApp::~NestingApp() {
  for (auto id : timers_) tk.cancel(id);
  for (auto id : traces_) tk.remove_trace(id);
  for (const auto& name : commands_) tk.delete_command(name);
  tk.set_background_error_handler(nullptr);
}

std::string NestingApp::cmd(std::function<void()> fn, std::string_view hint) {
  commands_.push_back(tk.command0(fn, hint));
  return commands_.back();
}

std::string NestingApp::cmd_args(const tk::CommandFn& fn, std::string_view hint) {
  commands_.push_back(tk.command(fn, hint));
  return commands_.back();
}

void NestingApp::schedule(int ms, std::function<void()> fn) {
  // Every pending timer stays listed until it runs, so the destructor can cancel it; a timer that has run
  // takes itself off the list (it cannot run before `after` has returned: both happen on the Tk thread).
  auto id = std::make_shared<tk::TkApp::TimerId>(0);
  *id = tk.after(ms, [this, id, fn = std::move(fn)] {
    std::erase(timers_, *id);
    fn();
  });
  timers_.push_back(*id);
}

// -----------------------------------------------------------------------------------------------------------
// Settings

void NestingApp::bind_setting(const std::string& key, const std::string& value) {
  auto it = setting_vars_.find(key);
  updating_setting_ = true;
  try {
    if (it == setting_vars_.end()) {
      std::string name = tk.new_var_name("setting");
      setting_vars_[key] = name;
      tk.set_var(name, value);
      traces_.push_back(tk.trace_write(name, [this, key](const std::string& text) {
        if (!updating_setting_) vars.set_from_view(key, text);
      }));
    } else {
      tk.set_var(it->second, value);
    }
  } catch (...) {
    updating_setting_ = false;
    throw;
  }
  updating_setting_ = false;
}

std::string NestingApp::settings_var_name(const std::string& key) {
  if (!vars.has(key)) vars.set(key, "");
  return setting_vars_.at(key);
}

void NestingApp::load_default_settings() {
  auto entries = read_settings_file(constants.settings_path);
  if (!entries) return;
  for (const auto& [k, v] : *entries) vars.set(k, v);
}

void NestingApp::save_default_settings() {
  try {
    write_settings_file(constants.settings_path, vars.entries());
    if (const std::string* t = vars.find("import_root")) ws.import_root = folder_from_setting(*t);
    if (const std::string* t = vars.find("orders_root")) ws.orders_root = folder_from_setting(*t);
    status.set("Zapisano ustawienia standardowe");
  } catch (const std::exception& e) {
    dialogs->show_error("Błąd", e.what());
  }
}

// -----------------------------------------------------------------------------------------------------------
// Window body

void NestingApp::_build_ui() {
  _build_header();

  embedded_host = ".embedded_host";
  tk.call({"frame", embedded_host, "-background", s(BG), "-highlightthickness", 0, "-borderwidth", 0});
  tk.call({"bind", embedded_host, "<Configure>", cmd([this] { _resize_embedded_view(); }, "host_configure")});

  nesting_middle = ".nesting_middle";
  tk.call({"ttk::frame", nesting_middle, "-style", "Dark.TFrame", "-padding", "8 6 8 0"});
  tk.call({"pack", nesting_middle, "-fill", "both", "-expand", 1});

  workspace_panes = nesting_middle + ".panes";
  tk.call({"panedwindow", workspace_panes, "-orient", "horizontal", "-sashwidth", 6, "-sashrelief", "flat",
           "-background", s(BORDER), "-sashpad", 0, "-borderwidth", 0});
  tk.call({"pack", workspace_panes, "-fill", "both", "-expand", 1});

  // The three panes. Their contents come from the workspace; without it they stay empty frames.
  left_shell = workspace_panes + ".left";
  left_content = left_shell + ".content";
  if (hooks.build_left_panel) {
    hooks.build_left_panel(*this, workspace_panes);
  } else {
    screen->build_left_panel(workspace_panes);
  }
  center = workspace_panes + ".center";
  if (hooks.build_center) {
    hooks.build_center(*this, workspace_panes);
  } else {
    screen->build_center(workspace_panes);
  }
  right = workspace_panes + ".right";
  if (hooks.build_right_panel) {
    hooks.build_right_panel(*this, workspace_panes);
  } else {
    screen->build_right_panel(workspace_panes);
  }
  // The side panes keep their widths; the centre takes what the window gains.
  tk.call({workspace_panes, "add", left_shell, "-minsize", 220, "-width", 285, "-stretch", "never"});
  tk.call({workspace_panes, "add", center, "-minsize", 520, "-stretch", "always"});
  tk.call({workspace_panes, "add", right, "-minsize", 290, "-width", 390, "-stretch", "never"});

  _build_statusbar();
  refresh_project_panel();
}

void NestingApp::_build_statusbar() {
  footer = ".footer";
  tk.call({"ttk::frame", footer, "-style", "Dark.TFrame", "-padding", "12 10"});
  tk.call({"pack", footer, "-fill", "x"});
  std::string hint = footer + ".hint";
  tk.call({"ttk::label", hint, "-text", "Nesting uruchamia się automatycznie po zatwierdzeniu materiałów.", "-style",
           "Dark.TLabel"});
  tk.call({"pack", hint, "-side", "left", "-padx", "4 12"});
  const std::string production = footer + ".production";
  tk.call({"ttk::button", production, "-text", "DODAJ NA PRODUKCJĘ", "-command",
           cmd([this] { open_production_module(); }, "production")});
  tk.call({"pack", production, "-side", "right", "-fill", "y", "-ipadx", 24, "-ipady", 10});
  const std::string generate = footer + ".generate";
  tk.call({"ttk::button", generate, "-text", "GENERUJ PLIKI", "-style", "Primary.TButton", "-command",
           cmd([this] { generate_project_outputs(); }, "generate")});
  tk.call({"pack", generate, "-side", "right", "-fill", "y", "-ipadx", 38, "-ipady", 10, "-padx", "10 8"});
  if (hooks.build_footer_actions) hooks.build_footer_actions(*this);

  statusbar = ".statusbar";
  tk.call({"ttk::frame", statusbar, "-style", "Dark2.TFrame", "-height", 28, "-padding", "10 5"});
  tk.call({"pack", statusbar, "-fill", "x"});
  std::string dot = statusbar + ".dot";
  tk.call({"label", dot, "-text", "●", "-foreground", "#21c45a", "-background", s(DARK_2)});
  tk.call({"pack", dot, "-side", "left", "-padx", "4 6"});
  std::string line = statusbar + ".status";
  tk.call({"ttk::label", line, "-textvariable", status.name(), "-style", "Dark2.TLabel"});
  tk.call({"pack", line, "-side", "left"});
}

void NestingApp::refresh_all() {
  workspace->refresh_all();
  for (const auto& fn : hooks.refreshers) fn(*this);
}

void NestingApp::refresh_project_panel() { workspace->refresh_project_panel(); }

void NestingApp::show_category(const std::string&) {
  ws.current_category = "Nesting";
  refresh_project_panel();
}

void NestingApp::undo_project() {
  if (hooks.undo_project) {
    hooks.undo_project(*this);
  } else {
    workspace->undo_project();
  }
}

void NestingApp::redo_project() {
  if (hooks.redo_project) {
    hooks.redo_project(*this);
  } else {
    workspace->redo_project();
  }
}

void NestingApp::open_production_module() {
  if (hooks.open_production_module) {
    hooks.open_production_module(*this);
    return;
  }
  dialogs->show_message("info", "DODAJ NA PRODUKCJĘ", "Wysyłanie zlecenia na produkcję nie jest jeszcze dostępne.");
  status.set("Wysyłanie zlecenia na produkcję nie jest jeszcze dostępne.");
}

void NestingApp::add_empty_sheet() {
  if (hooks.add_empty_sheet) {
    hooks.add_empty_sheet(*this);
    return;
  }
  dialogs->show_message("info", "Dodaj pustą płytę", "Dodawanie pustej płyty nie jest jeszcze dostępne.");
}

void NestingApp::watch_var(const std::string& name, std::function<void(const std::string&)> fn) {
  traces_.push_back(tk.trace_write(name, std::move(fn)));
}

// -----------------------------------------------------------------------------------------------------------
// Header, tabs and loading screen

void NestingApp::_build_header() {
  header = ".header";
  tk.call({"ttk::frame", header, "-style", "Dark.TFrame", "-height", 78});
  tk.call({"pack", header, "-side", "top", "-fill", "x"});
  tk.call({"pack", "propagate", header, 0});

  _draw_brand_logo(header);

  std::string module_tabs = header + ".module_tabs";
  tk.call({"ttk::frame", module_tabs, "-style", "Dark.TFrame"});
  tk.call({"pack", module_tabs, "-side", "left", "-padx", "10 12", "-pady", 16});

  auto button = [this](const std::string& parent, const std::string& text, const std::string& style,
                       std::function<void()> command, bool available, const Words& pack_opts) {
    std::string path = child(parent, "b");
    Words words{"ttk::button", path, "-text", text, "-style", style};
    if (command) {
      words.push_back("-command");
      words.push_back(cmd(command, "button"));
    }
    if (!available) {
      words.push_back("-state");
      words.push_back("disabled");
    }
    tk.call(words);
    Words pack{"pack", path};
    pack.insert(pack.end(), pack_opts.begin(), pack_opts.end());
    tk.call(pack);
    header_buttons.push_back(path);
    return path;
  };
  const Words tab_pack{"-side", "left", "-padx", "0 2"};
  button(
      module_tabs, "IMPORT", "Utility.TButton",
      [this] {
        if (hooks.open_palettecad_import_dialog) hooks.open_palettecad_import_dialog(*this);
      },
      static_cast<bool>(hooks.open_palettecad_import_dialog), tab_pack);

  module_tab_buttons.clear();
  module_tab_buttons["ZELVARO"] = button(
      module_tabs, "ZELVARO", "Primary.TButton", [this] { show_nesting_view(); }, true, tab_pack);
  module_tab_buttons["CAM"] = button(
      module_tabs, "CAM", "Utility.TButton",
      [this] {
        if (hooks.open_cam_module) hooks.open_cam_module(*this);
      },
      static_cast<bool>(hooks.open_cam_module), tab_pack);
  module_tab_buttons["PRODUKCJA"] = button(
      module_tabs, "PRODUKCJA", "Utility.TButton",
      [this] {
        if (hooks.open_manager_panel) hooks.open_manager_panel(*this);
      },
      static_cast<bool>(hooks.open_manager_panel), tab_pack);

  std::string utilities = header + ".utilities";
  tk.call({"ttk::frame", utilities, "-style", "Dark.TFrame"});
  tk.call({"pack", utilities, "-side", "right", "-padx", "8 14", "-pady", 16});
  const Words util_pack{"-side", "left", "-padx", 2};
  button(
      utilities, "ZAPISZ", "Utility.TButton", [this] { save_project(); }, true, util_pack);
  button(
      utilities, "WCZYTAJ", "Utility.TButton", [this] { load_project(); }, true, util_pack);
  button(
      utilities, "USTAWIENIA", "Utility.TButton", [this] { open_utility_dialog("Ustawienia"); }, true, util_pack);
  button(
      utilities, "AKTUALIZACJE", "Utility.TButton", [this] { open_utility_dialog("Aktualizacje"); }, true, util_pack);
  button(
      utilities, "POSTPROCESORY", "Utility.TButton", [this] { open_utility_dialog("Postprocesory"); }, true, util_pack);

  // The theme gives every button a width of at least eleven characters. Where the header is narrower than
  // its buttons at that width (a 1280 pixel window), they take the width of their text, so that none is cut.
  tk.call({"update", "idletasks"});
  int natural = 0;
  for (const std::string& part : tk.call_list({"winfo", "children", header})) {
    natural += static_cast<int>(text::parse_int(tk.call({"winfo", "reqwidth", part})).value_or(0)) + 30;
  }
  tk.call(
      {"bind", header, "<Configure>",
       TclObj::list({cmd_args(
                         [this, natural, compact = std::make_shared<bool>(false)](const std::vector<std::string>& a) {
                           const bool narrow = !a.empty() && text::parse_int(a[0]).value_or(natural) < natural;
                           if (narrow == *compact) return std::string();
                           *compact = narrow;
                           for (const std::string& b : header_buttons) {
                             if (tk.window_exists(b)) tk.call({b, "configure", "-width", narrow ? "0" : ""});
                           }
                           return std::string();
                         },
                         "header_fit"),
                     "%w"})});
}

std::string NestingApp::_draw_brand_logo(const std::string& parent) {
  std::filesystem::path logo = constants.app_dir / "assets" / "zelvaro_logo.png";
  std::error_code ec;
  if (std::filesystem::is_regular_file(logo, ec)) {
    std::string full, small;
    if (tk.try_call({"image", "create", "photo", "-file", fs::to_utf8(logo)}, &full)) {
      bool ok =
          tk.try_call({"image", "create", "photo"}, &small) && tk.try_call({small, "copy", full, "-subsample", 3, 3});
      tk.try_call({"image", "delete", full});
      if (ok) {
        std::string label = child(parent, "logo");
        if (tk.try_call({"label", label, "-image", small, "-background", s(DARK), "-borderwidth", 0,
                         "-highlightthickness", 0}) &&
            tk.try_call({"pack", label, "-side", "left", "-padx", "14 16", "-pady", 3})) {
          _brand_logo_image = small;
          return label;
        }
        if (tk.window_exists(label)) tk.try_call({"destroy", label});
      }
      if (!small.empty()) tk.try_call({"image", "delete", small});
    }
  }
  _brand_logo_image.reset();
  std::string canvas = child(parent, "logo");
  tk.call({"canvas", canvas, "-width", 228, "-height", 54, "-background", s(DARK), "-highlightthickness", 0,
           "-borderwidth", 0});
  tk.call({"pack", canvas, "-side", "left", "-padx", "14 16", "-pady", 8});
  tk.call({canvas, "create", "text", 8, 28, "-anchor", "w", "-text", "ZELVARO", "-fill", "#ffffff", "-font",
           font({"Segoe UI Black", 25})});
  return canvas;
}

void NestingApp::_set_main_tab(const std::string& label) {
  _active_main_tab = label;
  for (const auto& [tab, button] : module_tab_buttons) {
    tk.call({button, "configure", "-style", tab == label ? "Primary.TButton" : "Utility.TButton"});
  }
}

void NestingApp::_clear_module_loading() {
  if (embedded_host.empty() || !tk.window_exists(embedded_host)) return;
  for (const std::string& w : tk.call_list({"winfo", "children", embedded_host})) tk.try_call({"destroy", w});
}

void NestingApp::_show_module_loading(const std::string& kind, const std::string& message) {
  _clear_module_loading();
  for (const std::string* w : {&nesting_middle, &footer, &statusbar}) {
    if (!w->empty() && tk.window_exists(*w)) tk.call({"pack", "forget", *w});
  }
  tk.call({"pack", embedded_host, "-fill", "both", "-expand", 1});
  std::string panel = child(embedded_host, "loading");
  tk.call({"ttk::frame", panel, "-style", "Dark.TFrame", "-padding", 40});
  tk.call({"pack", panel, "-fill", "both", "-expand", 1});
  std::string title = panel + ".title";
  tk.call({"ttk::label", title, "-text", "ZELVARO  /  " + kind, "-style", "Dark.TLabel", "-font",
           font({"Segoe UI Semibold", 18})});
  tk.call({"pack", title, "-expand", 1, "-pady", "0 8"});
  std::string text = panel + ".message";
  tk.call({"ttk::label", text, "-text", message, "-style", "Dark.TLabel", "-font", font({"Segoe UI", 11})});
  tk.call({"pack", text, "-expand", 1, "-pady", "0 120"});
  _set_main_tab(kind);
  status.set(message);
  tk.update_idletasks();
}

void NestingApp::show_nesting_view() {
  if (!embedded_host.empty() && tk.window_exists(embedded_host)) tk.call({"pack", "forget", embedded_host});
  const std::pair<const std::string*, Words> items[] = {
      {&nesting_middle, {"-fill", "both", "-expand", 1}},
      {&footer, {"-fill", "x"}},
      {&statusbar, {"-fill", "x"}},
  };
  for (const auto& [w, opts] : items) {
    if (w->empty() || !tk.window_exists(*w)) continue;
    if (!tk.call({"winfo", "manager", *w}).empty()) continue;
    Words words{"pack", *w};
    words.insert(words.end(), opts.begin(), opts.end());
    tk.call(words);
  }
  _set_main_tab("ZELVARO");
  status.set("Widok Zelvaro — import, automatyczny nesting i przygotowanie plików.");
}

// -----------------------------------------------------------------------------------------------------------
// Theme, fonts, icons

std::string NestingApp::font(const ProgramFont& wanted) {
  std::string key = wanted.family + "/" + std::to_string(wanted.size);
  auto it = fonts_.find(key);
  if (it != fonts_.end()) return it->second;
  if (font_families_.empty()) font_families_ = tk.call_list({"font", "families"});
  FontChoice choice = resolve_font(wanted, font_families_);
  std::string name = "ZvFont" + std::to_string(fonts_.size() + 1);
  tk.call({"font", "create", name, "-family", choice.family, "-size", wanted.size, "-weight",
           choice.bold ? "bold" : "normal"});
  fonts_[key] = name;
  return name;
}

void NestingApp::_setup_style() {
  use_polish_stock_dialogs(tk);
  tk.call({".", "configure", "-background", s(BG)});
  tk.try_call({"ttk::style", "theme", "use", "clam"});
  for (const auto& [pattern, value] : option_database_entries()) tk.call({"option", "add", pattern, value});
  for (const StyleDef& style : style_table()) {
    Words configure{"ttk::style", "configure", style.name};
    for (const StyleOption& o : style.configure) {
      configure.push_back("-" + o.option);
      configure.push_back(o.is_font ? TclObj(font(o.font)) : TclObj(o.value));
    }
    tk.call(configure);
    for (const StateMap& m : style.maps) {
      Words states;
      for (const auto& [state, value] : m.states) {
        states.push_back(state);
        states.push_back(value);
      }
      tk.call({"ttk::style", "map", style.name, "-" + m.option, TclObj::list(states)});
    }
  }
}

void NestingApp::_install_app_icon() {
  std::filesystem::path png = constants.app_dir / "assets" / "zelvaro_icon.png";
  std::filesystem::path ico = constants.app_dir / "assets" / "zelvaro_icon.ico";
  bool loaded = false;
  std::string image;
  if (tk.try_call({"image", "create", "photo", "-file", fs::to_utf8(png)}, &image)) {
    if (tk.try_call({"wm", "iconphoto", ".", "-default", image})) {
      _app_icon = image;
      loaded = true;
    } else {
      tk.try_call({"image", "delete", image});
    }
  }
  std::error_code ec;
  if (std::filesystem::is_regular_file(ico, ec) && tk.try_call({"wm", "iconbitmap", ".", fs::to_utf8(ico)})) {
    loaded = true;
  }
  if (loaded) {
    schedule(180, [this] { _apply_window_icon("."); });
    return;
  }
  image = tk.call({"image", "create", "photo", "-width", kIconSize, "-height", kIconSize});
  IconPixels pixels = generated_icon();
  Words rows;
  rows.reserve(kIconSize);
  for (const auto& row : pixels) {
    Words colours;
    colours.reserve(kIconSize);
    for (std::string_view c : row) colours.emplace_back(c);
    rows.push_back(TclObj::list(colours));
  }
  tk.call({image, "put", TclObj::list(rows), "-to", 0, 0});
  _app_icon = image;
  tk.try_call({"wm", "iconphoto", ".", "-default", image});
}

void NestingApp::_apply_window_icon(const std::string& window) {
  if (!tk.window_exists(window)) return;
  if (_app_icon) tk.try_call({"wm", "iconphoto", window, "-default", *_app_icon});
  std::filesystem::path ico = constants.app_dir / "assets" / "zelvaro_icon.ico";
  std::error_code ec;
  if (std::filesystem::is_regular_file(ico, ec)) tk.try_call({"wm", "iconbitmap", window, fs::to_utf8(ico)});
}

void NestingApp::_enable_windows_dark_titlebar(tk::TkApp& tk, const std::string& window) {
  // A window destroyed meanwhile, or any Tk failure, ends this silently.
  if (tk.main_window_destroyed() || !tk.window_exists(window)) return;
  if (!tk.try_call({"update", "idletasks"})) return;
  // The native window around the top-level that carries the title bar.
  if (auto wrapper = tk.toplevel_wrapper_id(window)) platform::set_dark_title_bar(*wrapper);
}

void NestingApp::_prepare_toplevel(const std::string& window) {
  tk.call({window, "configure", "-background", s(BG)});
  _apply_window_icon(window);
  schedule(80, [this, window] { _enable_windows_dark_titlebar(tk, window); });
}

// -----------------------------------------------------------------------------------------------------------
// Errors and closing

void NestingApp::report_error(const std::string& message) {
  std::fprintf(stderr, "Zelvaro: %s\n", message.c_str());
  std::fflush(stderr);
  if (error_box_open_ || tk.main_window_destroyed()) return;
  // The box waits in an event loop of its own, so it is opened from a timer, never from inside Tcl's
  // background-error processing.
  error_box_open_ = true;
  schedule(0, [this, message] {
    try {
      dialogs->show_error("Błąd", message);
    } catch (...) {
    }
    error_box_open_ = false;
  });
}

void NestingApp::on_app_close() {
  // Unsaved layout changes: yes saves first (a cancelled or failed save keeps the window), cancel keeps it.
  if (!tk.main_window_destroyed() && layout_unsaved()) {
    const std::optional<bool> save = dialogs->ask_yes_no_cancel("ZELVARO", "Zapisać zmiany w projekcie?");
    if (!save) return;
    if (*save) {
      auto path = dialogs->ask_save_file("Zapisz projekt", ".zelvaro.json", kProjectFileTypes);
      if (!path) return;
      try {
        save_project_to(*path);
      } catch (const std::exception& e) {
        dialogs->show_error("Błąd zapisu projektu", e.what());
        return;
      }
    }
  }
  for (const auto& closing : hooks.closing) {
    try {
      closing(*this);
    } catch (const std::exception&) {
      // Whatever cannot be ended does not keep the window open.
    }
  }
  for (const auto& process : _native_windows) {
    if (!process) continue;
    try {
      if (!process->poll()) process->terminate();
    } catch (const std::exception&) {
      // A worker that cannot be ended does not keep the window open.
    }
  }
  if (!tk.main_window_destroyed()) tk.call({"destroy", "."});
}

// -----------------------------------------------------------------------------------------------------------
// Tk's own dialogs

namespace {

TclObj file_types(const std::vector<FileType>& types) {
  Words list;
  for (const FileType& t : types) list.push_back(TclObj::list({t.label, t.pattern}));
  return TclObj::list(list);
}

}  // namespace

std::optional<std::filesystem::path> TkDialogs::ask_save_file(const std::string& title,
                                                              const std::string& default_extension,
                                                              const std::vector<FileType>& types) {
  std::string answer = tk_.call({"tk_getSaveFile", "-parent", ".", "-title", title, "-defaultextension",
                                 default_extension, "-filetypes", file_types(types)});
  if (answer.empty()) return std::nullopt;
  return fs::from_utf8(answer);
}

std::optional<std::filesystem::path> TkDialogs::ask_open_file(const std::string& title,
                                                              const std::vector<FileType>& types) {
  std::string answer = tk_.call({"tk_getOpenFile", "-parent", ".", "-title", title, "-filetypes", file_types(types)});
  if (answer.empty()) return std::nullopt;
  return fs::from_utf8(answer);
}

std::optional<std::filesystem::path> TkDialogs::ask_directory(const std::string& title, const std::string& initial,
                                                              const std::string& parent) {
  std::string answer =
      tk_.call({"tk_chooseDirectory", "-parent", parent, "-title", title, "-initialdir", initial, "-mustexist", 0});
  if (answer.empty()) return std::nullopt;
  return fs::from_utf8(answer);
}

void TkDialogs::show_error(const std::string& title, const std::string& message) {
  show_message("error", title, message);
}

void TkDialogs::show_message(const std::string& icon, const std::string& title, const std::string& message) {
  Words words{"tk_messageBox", "-icon", icon, "-type", "ok", "-title", title, "-message", message};
  if (!tk_.main_window_destroyed()) {
    words.push_back("-parent");
    words.push_back(".");
  }
  tk_.try_call(words);
}

std::optional<bool> TkDialogs::ask_yes_no_cancel(const std::string& title, const std::string& message) {
  if (tk_.main_window_destroyed()) return std::nullopt;
  std::string answer;
  if (!tk_.try_call({"tk_messageBox", "-icon", "question", "-type", "yesnocancel", "-title", title, "-message", message,
                     "-parent", "."},
                    &answer)) {
    return std::nullopt;
  }
  if (answer == "yes") return true;
  if (answer == "no") return false;
  return std::nullopt;
}

bool TkDialogs::ask_yes_no(const std::string& title, const std::string& message) {
  return ask_yes_no_over(".", title, message);
}

bool TkDialogs::ask_yes_no_over(const std::string& parent, const std::string& title, const std::string& message) {
  if (tk_.main_window_destroyed()) return false;
  std::string answer;
  if (!tk_.try_call({"tk_messageBox", "-icon", "question", "-type", "yesno", "-title", title, "-message", message,
                     "-parent", tk_.window_exists(parent) ? parent : "."},
                    &answer)) {
    return false;
  }
  return answer == "yes";
}

}  // namespace zv::app
