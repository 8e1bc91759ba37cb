// The one modal utility dialog: a dark header with the page title and "ZAMKNIJ", a scrollable body, and the
// page built into it by its builder.
#include "zelvaro/app/shell/utility_dialog.h"

#include "zelvaro/text/utf8.h"

namespace zv::app {

using tk::TclObj;

UtilityDialog::UtilityDialog(WindowServices& services, SettingsPage& settings)
    : services_(services), tk_(services.tk()), settings_(settings) {}

// The stored name is not enough: the window can be destroyed without passing through close(),
// which leaves name_ and window_ set. Tk is therefore asked as well.
bool UtilityDialog::page_open(std::string_view name) const {
  return name_ && *name_ == name && window_ && tk_.window_exists(*window_);
}

std::string UtilityDialog::question_parent() const {
  return window_ && tk_.window_exists(*window_) ? *window_ : std::string(".");
}

// Takes the path of the window to close, not the current one. A late call for a dialog that has
// been replaced, say .utility3 while window_ is .utility9, then leaves the state of the newer
// dialog alone. The state is cleared before the destroy, so callbacks triggered by it already see
// the dialog as closed.
void UtilityDialog::close(const std::string& window) {
  if (window_ && *window_ == window) {
    window_.reset();
    name_.reset();
    body_.reset();
  }
  if (tk_.window_exists(window)) tk_.call({"destroy", window});
}

// Asking for the page already shown only raises its window. Asking for another page destroys the
// old window and builds a new one, so at most one utility window is kept.
void UtilityDialog::open(const std::string& name) {
  if (window_ && tk_.window_exists(*window_)) {
    if (name_ && *name_ == name) {
      tk_.call({"raise", *window_});
      // Focus can be refused by Tk, which must not stop the raise from counting as success.
      tk_.try_call({"focus", "-force", *window_});
      return;
    }
    tk_.call({"destroy", *window_});
  }

  // The number added by child() makes the path new each time, so an idle callback or binding left
  // from an earlier dialog cannot hit this one.
  std::string top = services_.child(".", "utility");
  tk_.call({"toplevel", top});
  tk_.call({"wm", "title", top, "ZELVARO — " + name});
  tk_.call({"wm", "geometry", top, utility_dialog_geometry(name)});
  tk_.call({"wm", "minsize", top, 470, 330});
  tk_.call({"wm", "transient", top, "."});
  if (!tk_.try_call({"grab", "set", top})) {
    // The window is not on screen yet; take the grab as soon as it is.
    services_.when_idle([this, top] {
      // The dialog may be closed again before Tk becomes idle.
      if (tk_.window_exists(top)) tk_.try_call({"grab", "set", top});
    });
  }
  services_.prepare_toplevel(top);
  // Captures `top` and not window_, so the button and the window manager's close both end the
  // window they belong to.
  std::string close = services_.cmd([this, top] { this->close(top); }, "close_dialog");

  std::string head = top + ".header";
  tk_.call({"ttk::frame", head, "-style", "Dark.TFrame", "-padding", "18 13"});
  tk_.call({"pack", head, "-side", "top", "-fill", "x"});
  std::string title = head + ".title";
  tk_.call({"ttk::label", title, "-text", text::upper(name), "-style", "Dark.TLabel", "-font",
            services_.font({"Segoe UI Semibold", 13})});
  tk_.call({"pack", title, "-side", "left"});
  std::string close_button = head + ".close";
  tk_.call({"ttk::button", close_button, "-text", "ZAMKNIJ", "-style", "Utility.TButton", "-command", close});
  tk_.call({"pack", close_button, "-side", "right"});

  std::string outer = top + ".outer";
  tk_.call({"ttk::frame", outer, "-style", "Panel.TFrame"});
  tk_.call({"pack", outer, "-fill", "both", "-expand", 1});
  std::string canvas = outer + ".canvas";
  tk_.call({"canvas", canvas, "-background", std::string(PANEL), "-highlightthickness", 0});
  std::string scrollbar = outer + ".scroll";
  // Passed as a Tcl list, to which the scrollbar appends its own arguments, such as "moveto 0.5".
  tk_.call({"ttk::scrollbar", scrollbar, "-orient", "vertical", "-command", TclObj::list({canvas, "yview"})});
  std::string body = canvas + ".body";
  tk_.call({"ttk::frame", body, "-style", "Panel.TFrame", "-padding", 18});
  // A frame cannot scroll by itself, so it is placed in the canvas as an item. The returned item
  // id is needed later to set its width.
  std::string item = tk_.call({canvas, "create", "window", 0, 0, "-window", body, "-anchor", "nw"});

  // Whenever the body changes size, for example as a builder adds widgets, the scroll region is
  // set to the box around everything on the canvas.
  std::string on_body = services_.cmd(
      [this, canvas] {
        if (!tk_.window_exists(canvas)) return;
        tk_.call({canvas, "configure", "-scrollregion", tk_.call({canvas, "bbox", "all"})});
      },
      "body_configure");
  tk_.call({"bind", body, "<Configure>", on_body});
  // Makes the body as wide as the canvas: a canvas resized to 600 pixels gives the item a width of
  // 600, so content fills the width and scrolls only vertically.
  std::string on_canvas = services_.cmd_args(
      [this, canvas, item](const std::vector<std::string>& args) {
        if (!args.empty() && tk_.window_exists(canvas)) tk_.call({canvas, "itemconfigure", item, "-width", args[0]});
        return std::string();
      },
      "canvas_configure");
  // Tk replaces %w with the new width before the call, which arrives as args[0].
  tk_.call({"bind", canvas, "<Configure>", TclObj::list({on_canvas, "%w"})});
  tk_.call({canvas, "configure", "-yscrollcommand", TclObj::list({scrollbar, "set"})});
  tk_.call({"pack", canvas, "-side", "left", "-fill", "both", "-expand", 1});
  tk_.call({"pack", scrollbar, "-side", "right", "-fill", "y"});
  services_.scroll_by_wheel(top, canvas);

  // Set before render, because render draws into body_ and the builder reaches the body through
  // this object.
  window_ = top;
  name_ = name;
  body_ = body;
  tk_.call({"wm", "protocol", top, "WM_DELETE_WINDOW", close});
  render(name);
}

// Empties the body and hands it to the builder registered under the lower-case name:
// "Aktualizacje" is looked up as "category_aktualizacje". It does nothing when the body is gone.
void UtilityDialog::render(const std::string& name) {
  if (!body_ || !tk_.window_exists(*body_)) return;
  const std::string body = *body_;
  // The body frame itself stays, since the canvas item and the bindings refer to it.
  for (const std::string& w : tk_.call_list({"winfo", "children", body})) tk_.call({"destroy", w});
  const auto& builders = services_.hooks().page_builders;
  auto builder = builders.find("category_" + text::lower(name));
  if (builder != builders.end() && builder->second) {
    builder->second(*this);
  } else {
    // A page without a builder, or with an empty one, shows just its name.
    std::string label = services_.child(body, "title");
    tk_.call({"ttk::label", label, "-text", text::upper(name), "-style", "Section.TLabel", "-anchor", "w"});
    tk_.call({"pack", label, "-fill", "x", "-anchor", "w"});
  }
}

void UtilityDialog::section(const std::string& title) {
  std::string label = services_.child(body_path(), "section");
  tk_.call({"ttk::label", label, "-text", text::upper(title), "-style", "Section.TLabel", "-anchor", "w"});
  tk_.call({"pack", label, "-fill", "x", "-anchor", "w", "-pady", "8 6"});
}

// Ties an entry directly to the settings variable of `key`, so typing changes the setting without
// a copying step. The key is ensured before its variable name is requested. Returns that name for
// the caller to watch or bind further.
std::string UtilityDialog::field(const std::string& label, const std::string& key, const std::string& default_text) {
  const std::string body = body_path();
  std::string caption = services_.child(body, "label");
  tk_.call({"ttk::label", caption, "-text", label, "-style", "Panel.TLabel", "-anchor", "w"});
  tk_.call({"pack", caption, "-fill", "x", "-anchor", "w"});
  settings_.vars().ensure(key, default_text);
  std::string var = settings_.var_name(key);
  std::string entry = services_.child(body, "entry");
  tk_.call({"ttk::entry", entry, "-textvariable", var});
  tk_.call({"pack", entry, "-fill", "x", "-pady", "1 6"});
  return var;
}

}  // namespace zv::app
