// The one modal utility dialog: a dark header with the page title and "ZAMKNIJ", a scrollable body, and the
// page built into it by its builder.
#include "zelvaro/app/shell/nesting_app.h"

#include <algorithm>

#include "zelvaro/text/number_parse.h"
#include "zelvaro/text/utf8.h"

namespace zv::app {

using tk::TclObj;

void NestingApp::close_utility_dialog(const std::string& window) {
  if (_utility_dialog && *_utility_dialog == window) {
    _utility_dialog.reset();
    _utility_dialog_name.reset();
    _utility_dialog_body.reset();
  }
  if (tk.window_exists(window)) tk.call({"destroy", window});
}

void NestingApp::open_utility_dialog(const std::string& name) {
  if (_utility_dialog && tk.window_exists(*_utility_dialog)) {
    if (_utility_dialog_name && *_utility_dialog_name == name) {
      tk.call({"raise", *_utility_dialog});
      tk.try_call({"focus", "-force", *_utility_dialog});
      return;
    }
    tk.call({"destroy", *_utility_dialog});
  }

  std::string top = child(".", "utility");
  tk.call({"toplevel", top});
  tk.call({"wm", "title", top, "ZELVARO — " + name});
  tk.call({"wm", "geometry", top, utility_dialog_geometry(name)});
  tk.call({"wm", "minsize", top, 470, 330});
  tk.call({"wm", "transient", top, "."});
  if (!tk.try_call({"grab", "set", top})) {
    // The window is not on screen yet; take the grab as soon as it is.
    timers_.push_back(tk.after_idle([this, top] {
      if (tk.window_exists(top)) tk.try_call({"grab", "set", top});
    }));
  }
  _prepare_toplevel(top);
  std::string close = cmd([this, top] { close_utility_dialog(top); }, "close_dialog");

  std::string head = top + ".header";
  tk.call({"ttk::frame", head, "-style", "Dark.TFrame", "-padding", "18 13"});
  tk.call({"pack", head, "-side", "top", "-fill", "x"});
  std::string title = head + ".title";
  tk.call({"ttk::label", title, "-text", text::upper(name), "-style", "Dark.TLabel", "-font",
           font({"Segoe UI Semibold", 13})});
  tk.call({"pack", title, "-side", "left"});
  std::string close_button = head + ".close";
  tk.call({"ttk::button", close_button, "-text", "ZAMKNIJ", "-style", "Utility.TButton", "-command", close});
  tk.call({"pack", close_button, "-side", "right"});

  std::string outer = top + ".outer";
  tk.call({"ttk::frame", outer, "-style", "Panel.TFrame"});
  tk.call({"pack", outer, "-fill", "both", "-expand", 1});
  std::string canvas = outer + ".canvas";
  tk.call({"canvas", canvas, "-background", std::string(PANEL), "-highlightthickness", 0});
  std::string scrollbar = outer + ".scroll";
  tk.call({"ttk::scrollbar", scrollbar, "-orient", "vertical", "-command", TclObj::list({canvas, "yview"})});
  std::string body = canvas + ".body";
  tk.call({"ttk::frame", body, "-style", "Panel.TFrame", "-padding", 18});
  std::string item = tk.call({canvas, "create", "window", 0, 0, "-window", body, "-anchor", "nw"});

  std::string on_body = cmd(
      [this, canvas] {
        if (!tk.window_exists(canvas)) return;
        tk.call({canvas, "configure", "-scrollregion", tk.call({canvas, "bbox", "all"})});
      },
      "body_configure");
  tk.call({"bind", body, "<Configure>", on_body});
  std::string on_canvas = cmd_args(
      [this, canvas, item](const std::vector<std::string>& args) {
        if (!args.empty() && tk.window_exists(canvas)) tk.call({canvas, "itemconfigure", item, "-width", args[0]});
        return std::string();
      },
      "canvas_configure");
  tk.call({"bind", canvas, "<Configure>", TclObj::list({on_canvas, "%w"})});
  tk.call({canvas, "configure", "-yscrollcommand", TclObj::list({scrollbar, "set"})});
  tk.call({"pack", canvas, "-side", "left", "-fill", "both", "-expand", 1});
  tk.call({"pack", scrollbar, "-side", "right", "-fill", "y"});
  scroll_by_wheel(top, canvas);

  _utility_dialog = top;
  _utility_dialog_name = name;
  _utility_dialog_body = body;
  tk.call({"wm", "protocol", top, "WM_DELETE_WINDOW", close});
  _render_utility_dialog(name);
}

void NestingApp::scroll_by_wheel(const std::string& window, const std::string& canvas) {
  // Tk puts a widget's top-level window among its binding tags, so one binding on the dialog serves every
  // widget in it. The wheel is one press of button 4 (up) or 5 (down) on X11 and a <MouseWheel> with a
  // signed delta elsewhere.
  const std::string on_wheel = cmd_args(
      [this, canvas](const std::vector<std::string>& args) {
        if (args.size() < 2 || !tk.window_exists(canvas)) return std::string();
        if (tk.window_exists(args[0])) {
          const std::string kind = tk.call({"winfo", "class", args[0]});
          if (kind == "Treeview" || kind == "Listbox" || kind == "Text" || kind == "TCombobox") return std::string();
        }
        const long long delta = text::parse_int(args[1]).value_or(0);
        if (delta == 0) return std::string();
        const long long steps = delta > 0 ? -std::max(1LL, delta / 120) : std::max(1LL, -delta / 120);
        tk.call({canvas, "yview", "scroll", steps * 3, "units"});
        return std::string();
      },
      "wheel_scroll");
  tk.call({"bind", window, "<MouseWheel>", TclObj::list({on_wheel, "%W", "%D"})});
  tk.call({"bind", window, "<Button-4>", TclObj::list({on_wheel, "%W", "120"})});
  tk.call({"bind", window, "<Button-5>", TclObj::list({on_wheel, "%W", "-120"})});
}

void NestingApp::_render_utility_dialog(const std::string& name) {
  if (!_utility_dialog_body || !tk.window_exists(*_utility_dialog_body)) return;
  const std::string body = *_utility_dialog_body;
  for (const std::string& w : tk.call_list({"winfo", "children", body})) tk.call({"destroy", w});
  std::string previous = left_content;
  left_content = body;
  try {
    auto builder = hooks.page_builders.find("category_" + text::lower(name));
    if (builder != hooks.page_builders.end() && builder->second) {
      builder->second(*this);
    } else {
      std::string label = child(body, "title");
      tk.call({"ttk::label", label, "-text", text::upper(name), "-style", "Section.TLabel", "-anchor", "w"});
      tk.call({"pack", label, "-fill", "x", "-anchor", "w"});
    }
  } catch (...) {
    left_content = previous;
    throw;
  }
  left_content = previous;
}

void NestingApp::section(const std::string& title) {
  std::string label = child(left_content, "section");
  tk.call({"ttk::label", label, "-text", text::upper(title), "-style", "Section.TLabel", "-anchor", "w"});
  tk.call({"pack", label, "-fill", "x", "-anchor", "w", "-pady", "8 6"});
}

std::string NestingApp::field(const std::string& label, const std::string& key, const std::string& default_text) {
  std::string caption = child(left_content, "label");
  tk.call({"ttk::label", caption, "-text", label, "-style", "Panel.TLabel", "-anchor", "w"});
  tk.call({"pack", caption, "-fill", "x", "-anchor", "w"});
  vars.ensure(key, default_text);
  std::string var = settings_var_name(key);
  std::string entry = child(left_content, "entry");
  tk.call({"ttk::entry", entry, "-textvariable", var});
  tk.call({"pack", entry, "-fill", "x", "-pady", "1 6"});
  return var;
}

}  // namespace zv::app
