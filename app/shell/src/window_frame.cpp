/*
 * Builds the main window and switches the area below its header between the nesting view and an
 * embedded module. The constructor prepares the root window and the status text, and build() then
 * creates the header, body, footer and status bar, recording their paths in widgets_. The view
 * switches work on those paths by packing and unpacking the same widgets, so nothing is rebuilt
 * and build() has to run before show_module_body. Clicks go out through the callbacks in actions_,
 * which are tested for being set before they are called.
 */
#include "zelvaro/app/shell/window_frame.h"
#include "owned_text.h"

#include <memory>
#include <system_error>
#include <utility>

#include "zelvaro/fs/fs.h"
#include "zelvaro/text/number_parse.h"

namespace zv::app {

using tk::TclObj;
using tk::Words;

WindowFrame::WindowFrame(WindowServices& services) : services_(services), tk_(services.tk()) {
  // The root window, its title and sizes.
  tk_.call({"wm", "title", ".", "ZELVARO"});
  // Only the starting size; the user can shrink the window down to the minimum below, 1240 by 760.
  tk_.call({"wm", "geometry", ".", "1640x940"});
  tk_.call({"wm", "minsize", ".", 1240, 760});
  // Created before build(), which ties the status bar label to this variable by name. Later texts
  // appear as soon as the variable is set.
  status_ = tk::StringVar(tk_, "::zv::status", "Gotowy");
}

// This handler replaces Tk's default of destroying the window, so without a close action the
// window stays open.
void WindowFrame::close() {
  if (actions_.close) actions_.close();
}

// The order matters because the packer hands out space in the order of packing: header on top,
// then body, footer and status bar. Run it once, as fixed paths such as .header cannot be created
// a second time, and set the actions first, since the builders and the availability of tabs are
// read here.
void WindowFrame::build() {
  tk_.call({"wm", "protocol", ".", "WM_DELETE_WINDOW", services_.cmd([this] { close(); }, "close")});
  build_header();
  build_body();
  build_statusbar();
}

// -----------------------------------------------------------------------------------------------------------
// Body

void WindowFrame::build_body() {
  // Created but not packed, so it stays invisible until show_module_body gives it the space of the
  // nesting view.
  widgets_.embedded_host = ".embedded_host";
  tk_.call({"frame", widgets_.embedded_host, "-background", s(BG), "-highlightthickness", 0, "-borderwidth", 0});
  // Fires when the host gets a new size, including when it first appears, so an embedded module
  // can follow it. The action is looked up at the event and may be set after build().
  tk_.call({"bind", widgets_.embedded_host, "<Configure>",
            services_.cmd(
                [this] {
                  if (actions_.module_host_resized) actions_.module_host_resized();
                },
                "host_configure")});

  widgets_.nesting_middle = ".nesting_middle";
  tk_.call({"ttk::frame", widgets_.nesting_middle, "-style", "Dark.TFrame", "-padding", "8 6 8 0"});
  // With -expand this frame takes the height that the header, footer and status bar leave over.
  tk_.call({"pack", widgets_.nesting_middle, "-fill", "both", "-expand", 1});

  const std::string panes = widgets_.nesting_middle + ".panes";
  widgets_.workspace_panes = panes;
  tk_.call({"panedwindow", panes, "-orient", "horizontal", "-sashwidth", 6, "-sashrelief", "flat", "-background",
            s(BORDER), "-sashpad", 0, "-borderwidth", 0});
  tk_.call({"pack", panes, "-fill", "both", "-expand", 1});

  // The three panes. Their builders create them under these names; without builders they stay empty.
  widgets_.left_shell = panes + ".left";
  // Both paths are recorded before the builder runs, so code called from it can already read them
  // in widgets_.
  widgets_.left_content = widgets_.left_shell + ".content";
  if (actions_.build_left_panel) actions_.build_left_panel(panes);
  widgets_.center = panes + ".center";
  if (actions_.build_center) actions_.build_center(panes);
  widgets_.right = panes + ".right";
  if (actions_.build_right_panel) actions_.build_right_panel(panes);
  // The side panes keep their widths; the centre takes what the window gains.
  tk_.call({panes, "add", widgets_.left_shell, "-minsize", 220, "-width", 285, "-stretch", "never"});
  // The minimum widths come to 220 + 520 + 290 = 1030 pixels; two sashes of 6 and the frame's side
  // padding of 16 make 1058, which fits the smallest window of 1240. At the starting width of 1640
  // the centre gets about 1640 - 28 - 285 - 390 = 937.
  tk_.call({panes, "add", widgets_.center, "-minsize", 520, "-stretch", "always"});
  tk_.call({panes, "add", widgets_.right, "-minsize", 290, "-width", 390, "-stretch", "never"});
}

void WindowFrame::build_statusbar() {
  const std::string footer = ".footer";
  widgets_.footer = footer;
  tk_.call({"ttk::frame", footer, "-style", "Dark.TFrame", "-padding", "12 10"});
  tk_.call({"pack", footer, "-fill", "x"});
  std::string hint = footer + ".hint";
  tk_.call({"ttk::label", hint, "-text", "Nesting uruchamia się automatycznie po zatwierdzeniu materiałów.", "-style",
            "Dark.TLabel"});
  tk_.call({"pack", hint, "-side", "left", "-padx", "4 12"});
  const std::string production = footer + ".production";
  tk_.call({"ttk::button", production, "-text", "DODAJ NA PRODUKCJĘ", "-command",
            services_.cmd(
                [this] {
                  if (actions_.add_to_production) actions_.add_to_production();
                },
                "production")});
  // Of widgets packed to the right, the first one lies outermost, so this button ends up at the
  // edge and the next one to its left.
  tk_.call({"pack", production, "-side", "right", "-fill", "y", "-ipadx", 24, "-ipady", 10});
  const std::string generate = footer + ".generate";
  tk_.call({"ttk::button", generate, "-text", "GENERUJ PLIKI", "-style", "Primary.TButton", "-command",
            services_.cmd(
                [this] {
                  if (actions_.generate_outputs) actions_.generate_outputs();
                },
                "generate")});
  tk_.call({"pack", generate, "-side", "right", "-fill", "y", "-ipadx", 38, "-ipady", 10, "-padx", "10 8"});
  // Runs after the hint and both buttons are packed, so anything it packs into the footer gets the
  // space they leave.
  if (actions_.build_footer_actions) actions_.build_footer_actions();

  const std::string statusbar = ".statusbar";
  widgets_.statusbar = statusbar;
  tk_.call({"ttk::frame", statusbar, "-style", "Dark2.TFrame", "-height", 28, "-padding", "10 5"});
  tk_.call({"pack", statusbar, "-fill", "x"});
  std::string dot = statusbar + ".dot";
  tk_.call({"label", dot, "-text", "●", "-foreground", "#21c45a", "-background", s(DARK_2)});
  tk_.call({"pack", dot, "-side", "left", "-padx", "4 6"});
  std::string line = statusbar + ".status";
  // Shows status_ through its variable name, so setting the variable redraws the line without
  // knowing this widget.
  tk_.call({"ttk::label", line, "-textvariable", status_.name(), "-style", "Dark2.TLabel"});
  tk_.call({"pack", line, "-side", "left"});
}

// -----------------------------------------------------------------------------------------------------------
// Header and tabs

void WindowFrame::build_header() {
  // Lays out the logo and module tabs from the left and the utility buttons from the right, then
  // installs the rule that narrows the buttons when the window is too small for them.
  const std::string header = ".header";
  widgets_.header = header;
  tk_.call({"ttk::frame", header, "-style", "Dark.TFrame", "-height", 78});
  tk_.call({"pack", header, "-side", "top", "-fill", "x"});
  // Stops the frame from shrinking to its children, so the header keeps its height of 78 whatever
  // is packed into it.
  tk_.call({"pack", "propagate", header, 0});

  draw_brand_logo(header);

  std::string module_tabs = header + ".module_tabs";
  tk_.call({"ttk::frame", module_tabs, "-style", "Dark.TFrame"});
  tk_.call({"pack", module_tabs, "-side", "left", "-padx", "10 12", "-pady", 16});

  // Creates and packs one header button. Its path is returned for the tab map and also added to
  // header_buttons, the list the fitting step below goes through; a button made another way would
  // not be narrowed.
  auto button = [this](const std::string& parent, const std::string& text, const std::string& style,
                       std::function<void()> command, bool available, const Words& pack_opts) {
    std::string path = services_.child(parent, "b");
    Words words{"ttk::button", path, "-text", text, "-style", style};
    if (command) {
      words.push_back("-command");
      words.push_back(services_.cmd(command, "button"));
    }
    if (!available) {
      words.push_back("-state");
      words.push_back("disabled");
    }
    tk_.call(words);
    Words pack{"pack", path};
    pack.insert(pack.end(), pack_opts.begin(), pack_opts.end());
    tk_.call(pack);
    widgets_.header_buttons.push_back(path);
    return path;
  };
  // A tab's command runs what its action is at the click.
  auto run = [](const std::function<void()>& action) {
    // The reference leads to the member of actions_ itself, not to a copy, so it remains valid
    // after `run` returns and sees an action assigned later. In return, actions_ must not go away
    // before the commands do.
    return [&action] {
      if (action) action();
    };
  };
  const Words tab_pack{"-side", "left", "-padx", "0 2"};
  // Availability is read once, here: with no action set at this point the button is created
  // disabled. IMPORT is not entered in module_tab_buttons, so set_main_tab does not highlight it.
  button(module_tabs, "IMPORT", "Utility.TButton", run(actions_.open_import), static_cast<bool>(actions_.open_import),
         tab_pack);

  // The keys are the labels that set_main_tab compares with, so show_module_body has to be given
  // exactly "CAM" or "PRODUKCJA" to light up a tab.
  widgets_.module_tab_buttons.clear();
  widgets_.module_tab_buttons["ZELVARO"] = button(
      module_tabs, "ZELVARO", "Primary.TButton", [this] { show_nesting_view(); }, true, tab_pack);
  widgets_.module_tab_buttons["CAM"] = button(module_tabs, "CAM", "Utility.TButton", run(actions_.open_cam),
                                              static_cast<bool>(actions_.open_cam), tab_pack);
  widgets_.module_tab_buttons["PRODUKCJA"] =
      button(module_tabs, "PRODUKCJA", "Utility.TButton", run(actions_.open_manager_panel),
             static_cast<bool>(actions_.open_manager_panel), tab_pack);

  std::string utilities = header + ".utilities";
  tk_.call({"ttk::frame", utilities, "-style", "Dark.TFrame"});
  tk_.call({"pack", utilities, "-side", "right", "-padx", "8 14", "-pady", 16});
  const Words util_pack{"-side", "left", "-padx", 2};
  // Unlike the tabs, these are enabled even without an action; a click then does nothing.
  button(utilities, "ZAPISZ", "Utility.TButton", run(actions_.save_project), true, util_pack);
  button(utilities, "WCZYTAJ", "Utility.TButton", run(actions_.load_project), true, util_pack);
  // The first of each pair is the caption, the second the page name handed to open_utility_page.
  for (const auto& [text, page] : {std::pair{"USTAWIENIA", "Ustawienia"}, std::pair{"AKTUALIZACJE", "Aktualizacje"},
                                   std::pair{"POSTPROCESORY", "Postprocesory"}}) {
    button(
        utilities, text, "Utility.TButton",
        [this, page = std::string(page)] {
          if (actions_.open_utility_page) actions_.open_utility_page(page);
        },
        true, util_pack);
  }

  // The theme gives every button a width of at least eleven characters. Where the header is narrower than
  // its buttons at that width (a 1280 pixel window), they take the width of their text, so that none is cut.
  tk_.call({"update", "idletasks"});
  // The width the header needs: what each direct child asks for plus 30, which covers the side
  // padding they are packed with (14 + 16 at the logo, 22 at the two groups). Children asking for
  // 250, 480 and 500 give 280 + 510 + 530 = 1320, so a header of 1280 counts as narrow. It is
  // measured once, while the buttons have their full width; measured again after narrowing, it
  // would be too small and the buttons would widen back.
  int natural = 0;
  for (const std::string& part : tk_.call_list({"winfo", "children", header})) {
    natural += static_cast<int>(text::parse_int(tk_.call({"winfo", "reqwidth", part})).value_or(0)) + 30;
  }
  // The "update idletasks" above maps the window: a window manager that sizes it then (to a screen smaller than
  // it asks for) has given the header its width before these bindings exist, and the header may never change
  // size again. So the fit runs once now, as well as on every later <Configure> and <Map>.
  const std::string fit = services_.cmd(
      [this, header, natural, compact = std::make_shared<bool>(false)] {
        if (!tk_.window_exists(header)) return;
        // An unreadable width counts as wide enough and leaves the buttons at their normal width.
        const bool narrow = text::parse_int(tk_.call({"winfo", "width", header})).value_or(natural) < natural;
        // `compact` is shared between the calls and remembers the last choice, so the many
        // <Configure> events of a resize touch the buttons only when the limit is crossed. It
        // starts as false, matching the buttons as built.
        if (narrow == *compact) return;
        *compact = narrow;
        for (const std::string& b : widgets_.header_buttons) {
          // A width of 0 lets the button take the width of its text; an empty value removes the
          // option, so the width from the theme applies again.
          if (tk_.window_exists(b)) tk_.call({b, "configure", "-width", narrow ? "0" : ""});
        }
      },
      "header_fit");
  tk_.call({"bind", header, "<Configure>", fit});
  tk_.call({"bind", header, "<Map>", fit});
  tk_.call({fit});
}

// Shows the logo picture if every step of loading it works, and otherwise draws the name as text
// on a canvas. Either way the result is packed into `parent` and its path returned.
std::string WindowFrame::draw_brand_logo(const std::string& parent) {
  std::filesystem::path logo = services_.constants().app_dir / "assets" / "zelvaro_logo.png";
  std::error_code ec;
  // With an error_code the check does not throw; a missing or unreadable file simply leads to the
  // drawn logo.
  if (std::filesystem::is_regular_file(logo, ec)) {
    std::string full, small;
    if (tk_.try_call({"image", "create", "photo", "-file", fs::to_utf8(logo)}, &full)) {
      // Tk photos shrink only by whole steps: keeping every third pixel both ways turns 684 by 162
      // into 228 by 54.
      bool ok =
          tk_.try_call({"image", "create", "photo"}, &small) && tk_.try_call({small, "copy", full, "-subsample", 3, 3});
      // The small photo holds its own pixels, so the full one is dropped whether or not the copy
      // worked.
      tk_.try_call({"image", "delete", full});
      if (ok) {
        std::string label = services_.child(parent, "logo");
        if (tk_.try_call({"label", label, "-image", small, "-background", s(DARK), "-borderwidth", 0,
                          "-highlightthickness", 0}) &&
            tk_.try_call({"pack", label, "-side", "left", "-padx", "14 16", "-pady", 3})) {
          // The label refers to the photo by name, so this is the one path on which it is not
          // deleted.
          brand_logo_image_ = small;
          return label;
        }
        // The label can exist although packing failed; it is removed before the photo it shows.
        if (tk_.window_exists(label)) tk_.try_call({"destroy", label});
      }
      // The name is empty if the photo was never created.
      if (!small.empty()) tk_.try_call({"image", "delete", small});
    }
  }
  // Reached when there is no file or any step failed, so no photo name may remain stored.
  brand_logo_image_.reset();
  std::string canvas = services_.child(parent, "logo");
  tk_.call({"canvas", canvas, "-width", 228, "-height", 54, "-background", s(DARK), "-highlightthickness", 0,
            "-borderwidth", 0});
  tk_.call({"pack", canvas, "-side", "left", "-padx", "14 16", "-pady", 8});
  tk_.call({canvas, "create", "text", 8, 28, "-anchor", "w", "-text", "ZELVARO", "-fill", "#ffffff", "-font",
            services_.font({"Segoe UI Black", 25})});
  return canvas;
}

// Gives the matching tab the primary style and the others the plain one. A label that matches no
// tab leaves them all plain but is still stored as the active one.
void WindowFrame::set_main_tab(const std::string& label) {
  active_tab_ = label;
  for (const auto& [tab, button] : widgets_.module_tab_buttons) {
    tk_.call({button, "configure", "-style", tab == label ? "Primary.TButton" : "Utility.TButton"});
  }
}

// Unpacking hides the three nesting parts but keeps the widgets and their contents, ready for
// show_nesting_view. `kind` is the tab label to highlight.
void WindowFrame::show_module_body(const std::string& kind) {
  for (const std::string* w : {&widgets_.nesting_middle, &widgets_.footer, &widgets_.statusbar}) {
    if (!w->empty() && tk_.window_exists(*w)) tk_.call({"pack", "forget", *w});
  }
  // Packed only after the others have given up their space, so the module host fills everything
  // below the header.
  tk_.call({"pack", widgets_.embedded_host, "-fill", "both", "-expand", 1});
  set_main_tab(kind);
}

// The reverse of show_module_body: the host is hidden first, then the nesting parts come back. A
// part that is not built yet or already destroyed is skipped.
void WindowFrame::show_nesting_view() {
  const std::string& host = widgets_.embedded_host;
  if (!host.empty() && tk_.window_exists(host)) tk_.call({"pack", "forget", host});
  // The order and the options repeat those of build(), because packing again decides the place of
  // each part from the top down. A changed option there has to be changed here too.
  const std::pair<const std::string*, Words> items[] = {
      {&widgets_.nesting_middle, {"-fill", "both", "-expand", 1}},
      {&widgets_.footer, {"-fill", "x"}},
      {&widgets_.statusbar, {"-fill", "x"}},
  };
  for (const auto& [w, opts] : items) {
    if (w->empty() || !tk_.window_exists(*w)) continue;
    // A part that already has a geometry manager is on screen and stays as it is, so clicking the
    // active tab again moves nothing.
    if (!tk_.call({"winfo", "manager", *w}).empty()) continue;
    Words words{"pack", *w};
    words.insert(words.end(), opts.begin(), opts.end());
    tk_.call(words);
  }
  set_main_tab("ZELVARO");
  status_.set("Widok Zelvaro — import, automatyczny nesting i przygotowanie plików.");
}

}  // namespace zv::app
