/*
 * Provides what the windows share: widget names, Tcl commands, timers, variable traces, fonts,
 * theme, icons, wheel scrolling and error boxes. Commands, timers and traces made through it are
 * recorded in lists, and the destructor releases them, so callbacks that capture this object
 * cannot be called afterwards. Fonts are created on demand and reused, by the theme as well as by
 * single widgets. Errors raised in Tcl callbacks arrive in report_error, which logs them and opens
 * a box from a timer.
 */
#include "zelvaro/app/shell/window_services.h"
#include "owned_text.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "zelvaro/app/shell/stock_dialogs.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/parts/dxf_parser.h"
#include "zelvaro/platform/title_bar.h"
#include "zelvaro/post/postprocessor_manager.h"
#include "zelvaro/production/production_client.h"
#include "zelvaro/text/number_parse.h"

namespace zv::app {

using tk::TclObj;
using tk::Words;

// Constants, dialogs and the drawing reader can each be supplied through the options; whatever is
// left out gets the program's default.
WindowServices::WindowServices(tk::TkApp& tk, const AppOptions& options)
    : tk_(tk),
      constants_(options.constants ? *options.constants : app_constants()),
      hooks_(options.hooks),
      dialogs_(options.dialogs ? options.dialogs : std::make_shared<TkDialogs>(tk)) {
  if (options.read_drawing) {
    read_drawing_ = options.read_drawing;
  } else {
    // The default reader parses the file as DXF and returns a part that can be shared.
    read_drawing_ = [](const std::filesystem::path& p) { return std::make_shared<parts::Part>(parts::parse_dxf(p)); };
  }
  tk_.set_background_error_handler([this](const std::string& message) { report_error(message); });
  // The postprocessor manager (its default folders; nothing is touched yet) and the production client from
  // its protected settings file (defaults when the file is missing or unreadable).
  postprocessor_manager_ = std::make_shared<post::PostprocessorManager>();
  production_client_ = std::shared_ptr<production::ProductionClient>(production::ProductionClient::load());
}

// Everything released here may hold a pointer to this object, so Tk has to forget it while the
// members still exist. The error handler is removed last, so failures during the earlier steps can
// still be reported.
WindowServices::~WindowServices() {
  for (auto id : timers_) tk_.cancel(id);
  for (auto id : traces_) tk_.remove_trace(id);
  for (const auto& name : commands_) tk_.delete_command(name);
  tk_.set_background_error_handler(nullptr);
}

// One counter serves all parents, so no path is given out twice, even after its widget is
// destroyed. With the counter at 4, child(".", "utility") gives ".utility5"; a child "b" of that
// is then ".utility5.b6", since only the root needs no extra dot.
std::string WindowServices::child(const std::string& parent, std::string_view hint) {
  std::string name = std::string(hint) + std::to_string(++next_widget_);
  return parent == "." ? "." + name : parent + "." + name;
}

// The command stays registered until the destructor, even when its widget is long gone, so `fn`
// has to check that the windows it uses still exist.
std::string WindowServices::cmd(std::function<void()> fn, std::string_view hint) {
  commands_.push_back(tk_.command0(fn, hint));
  return commands_.back();
}

std::string WindowServices::cmd_args(const tk::CommandFn& fn, std::string_view hint) {
  commands_.push_back(tk_.command(fn, hint));
  return commands_.back();
}

void WindowServices::schedule(int ms, std::function<void()> fn) {
  // Every pending timer stays listed until it runs, so the destructor can cancel it; a timer that has run
  // takes itself off the list (it cannot run before `after` has returned: both happen on the Tk thread).
  auto id = std::make_shared<tk::TkApp::TimerId>(0);
  *id = tk_.after(ms, [this, id, fn = std::move(fn)] {
    // The id is known only once `after` has returned, which is why the lambda shares a pointer to
    // it instead of copying the number.
    std::erase(timers_, *id);
    fn();
  });
  timers_.push_back(*id);
}

void WindowServices::when_idle(std::function<void()> fn) { timers_.push_back(tk_.after_idle(std::move(fn))); }

void WindowServices::watch_var(const std::string& name, std::function<void(const std::string&)> fn) {
  traces_.push_back(tk_.trace_write(name, std::move(fn)));
}

// -----------------------------------------------------------------------------------------------------------
// Theme, fonts, icons

std::string WindowServices::font(const ProgramFont& wanted) {
  // One named Tk font serves each family and size: "Segoe UI Black/20" is created at first use and
  // returned by name from then on. Entries are not removed, so size() + 1 gives a fresh number
  // each time.
  std::string key = wanted.family + "/" + std::to_string(wanted.size);
  auto it = fonts_.find(key);
  if (it != fonts_.end()) return it->second;
  // The list of installed families is fetched once and kept for all later choices.
  if (font_families_.empty()) font_families_ = tk_.call_list({"font", "families"});
  FontChoice choice = resolve_font(wanted, font_families_);
  std::string name = "ZvFont" + std::to_string(fonts_.size() + 1);
  tk_.call({"font", "create", name, "-family", choice.family, "-size", wanted.size, "-weight",
            choice.bold ? "bold" : "normal"});
  fonts_[key] = name;
  return name;
}

// The theme is chosen before the style table is applied, because ttk stores style settings in the
// theme current at that moment.
void WindowServices::install_theme() {
  use_polish_stock_dialogs(tk_);
  name_stock_dialogs_by_title(tk_);
  tk_.call({".", "configure", "-background", s(BG)});
  tk_.try_call({"ttk::style", "theme", "use", "clam"});
  for (const auto& [pattern, value] : option_database_entries()) tk_.call({"option", "add", pattern, value});
  for (const StyleDef& style : style_table()) {
    Words configure{"ttk::style", "configure", style.name};
    for (const StyleOption& o : style.configure) {
      configure.push_back("-" + o.option);
      configure.push_back(o.is_font ? TclObj(font(o.font)) : TclObj(o.value));
    }
    tk_.call(configure);
    for (const StateMap& m : style.maps) {
      // Flattened into state, value, state, value, as `ttk::style map` expects. Tk uses the first
      // state that matches, so the order in the table decides.
      Words states;
      for (const auto& [state, value] : m.states) {
        states.push_back(state);
        states.push_back(value);
      }
      tk_.call({"ttk::style", "map", style.name, "-" + m.option, TclObj::list(states)});
    }
  }
}

// Tries the PNG and then the ICO; one success is enough. Only if both fail is the icon drawn from
// generated pixels.
void WindowServices::install_app_icon() {
  std::filesystem::path png = constants_.app_dir / "assets" / "zelvaro_icon.png";
  std::filesystem::path ico = constants_.app_dir / "assets" / "zelvaro_icon.ico";
  bool loaded = false;
  std::string image;
  if (tk_.try_call({"image", "create", "photo", "-file", fs::to_utf8(png)}, &image)) {
    if (tk_.try_call({"wm", "iconphoto", ".", "-default", image})) {
      app_icon_ = image;
      loaded = true;
    } else {
      // Nothing shows the photo if it could not be set as the icon, so it is deleted.
      tk_.try_call({"image", "delete", image});
    }
  }
  std::error_code ec;
  if (std::filesystem::is_regular_file(ico, ec) && tk_.try_call({"wm", "iconbitmap", ".", fs::to_utf8(ico)})) {
    loaded = true;
  }
  if (loaded) {
    schedule(180, [this] { apply_window_icon("."); });
    return;
  }
  image = tk_.call({"image", "create", "photo", "-width", kIconSize, "-height", kIconSize});
  IconPixels pixels = generated_icon();
  // A photo's `put` takes a list of rows, each a list of colours, hence the nested lists.
  Words rows;
  rows.reserve(kIconSize);
  for (const auto& row : pixels) {
    Words colours;
    colours.reserve(kIconSize);
    for (std::string_view c : row) colours.emplace_back(c);
    rows.push_back(TclObj::list(colours));
  }
  tk_.call({image, "put", TclObj::list(rows), "-to", 0, 0});
  app_icon_ = image;
  tk_.try_call({"wm", "iconphoto", ".", "-default", image});
}

void WindowServices::apply_window_icon(const std::string& window) {
  if (!tk_.window_exists(window)) return;
  if (app_icon_) tk_.try_call({"wm", "iconphoto", window, "-default", *app_icon_});
  std::filesystem::path ico = constants_.app_dir / "assets" / "zelvaro_icon.ico";
  std::error_code ec;
  if (std::filesystem::is_regular_file(ico, ec)) tk_.try_call({"wm", "iconbitmap", window, fs::to_utf8(ico)});
}

void WindowServices::enable_dark_title_bar(const std::string& window) {
  // A window destroyed meanwhile, or any Tk failure, ends this silently.
  if (tk_.main_window_destroyed() || !tk_.window_exists(window)) return;
  // Lets Tk finish creating the native window, whose id is asked for next.
  if (!tk_.try_call({"update", "idletasks"})) return;
  // The native window around the top-level that carries the title bar.
  if (auto wrapper = tk_.toplevel_wrapper_id(window)) platform::set_dark_title_bar(*wrapper);
}

// The title bar is handled 80 ms later, when the window may already be closed;
// enable_dark_title_bar checks for that.
void WindowServices::prepare_toplevel(const std::string& window) {
  tk_.call({window, "configure", "-background", s(BG)});
  apply_window_icon(window);
  schedule(80, [this, window] { enable_dark_title_bar(window); });
}

void WindowServices::scroll_by_wheel(const std::string& window, const std::string& canvas) {
  // Tk puts a widget's top-level window among its binding tags, so one binding on the dialog serves every
  // widget in it. The wheel is one press of button 4 (up) or 5 (down) on X11 and a <MouseWheel> with a
  // signed delta elsewhere.
  const std::string on_wheel = cmd_args(
      [this, canvas](const std::vector<std::string>& args) {
        if (args.size() < 2 || !tk_.window_exists(canvas)) return std::string();
        if (tk_.window_exists(args[0])) {
          const std::string kind = tk_.call({"winfo", "class", args[0]});
          // These classes act on the wheel themselves, so the canvas must not move along with
          // them.
          if (kind == "Treeview" || kind == "Listbox" || kind == "Text" || kind == "TCombobox") return std::string();
        }
        const long long delta = text::parse_int(args[1]).value_or(0);
        if (delta == 0) return std::string();
        // Tk scrolls down for positive numbers, so the sign is turned round. A delta of 120 gives
        // -1 step and thus -3 units; -240 gives 2 steps and 6 units. A fine delta such as 30 would
        // divide to 0, so at least one step is taken.
        const long long steps = delta > 0 ? -std::max(1LL, delta / 120) : std::max(1LL, -delta / 120);
        tk_.call({canvas, "yview", "scroll", steps * 3, "units"});
        return std::string();
      },
      "wheel_scroll");
  tk_.call({"bind", window, "<MouseWheel>", TclObj::list({on_wheel, "%W", "%D"})});
  // The X11 buttons carry no delta, so each press is passed on as one full notch, 120 up or -120
  // down.
  tk_.call({"bind", window, "<Button-4>", TclObj::list({on_wheel, "%W", "120"})});
  tk_.call({"bind", window, "<Button-5>", TclObj::list({on_wheel, "%W", "-120"})});
}

// -----------------------------------------------------------------------------------------------------------
// Errors

void WindowServices::report_error(const std::string& message) {
  // Each message is logged, but only one box is open or pending at a time; messages arriving
  // meanwhile appear in the log alone.
  std::fprintf(stderr, "Zelvaro: %s\n", message.c_str());
  std::fflush(stderr);
  if (error_box_open_ || tk_.main_window_destroyed()) return;
  // The box waits in an event loop of its own, so it is opened from a timer, never from inside Tcl's
  // background-error processing.
  error_box_open_ = true;
  schedule(0, [this, message] {
    try {
      dialogs_->show_error("Błąd", message);
    } catch (...) {
    }
    // Reached even if showing the box threw, since otherwise no later error could open one.
    error_box_open_ = false;
  });
}

}  // namespace zv::app
