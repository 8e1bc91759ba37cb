/*
 * Draws the workspace with Tk and turns widget events into calls on the model. The build methods
 * create the panels and record widget paths in widgets_; the show methods later fill those widgets
 * from plain data such as ProjectPanel, SheetScene and ElementTree. Input runs the other way: an
 * event starts a bound command, which calls the Workspace from ws() or the host. The canvas is
 * updated by comparing a new scene with shown_, whose entries match item_ids_ index by index. For
 * the tree, expected_tree_selection_ tells the screen's own updates from the operator's choice.
 */
#include "zelvaro/app/shell/workspace_screen.h"
#include "owned_text.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "zelvaro/app/shell/window_services.h"
#include "zelvaro/text/number_parse.h"
#include "zelvaro/text/utf8.h"

namespace zv::app {

using tk::TclObj;
using tk::Words;

namespace {

// Tk answers in text, so sizes and event fields come through here. Text that does not parse counts
// as 0, and callers allow for that: in fit_tree_labels an indent that is no number becomes 0 and
// is then raised to 10.
double number(const std::string& text) { return text::parse_double(text).value_or(0.0); }

// Hands the flat coordinate list over as one list of doubles, so the canvas receives numbers and
// need not parse text.
TclObj coords_of(const SceneItem& item) { return TclObj::doubles(item.coords.data(), item.coords.size()); }

// Also true for an item without coordinates. show_scene asks this of the whole scene before it
// compares anything, because a NaN never equals itself and an item that draw_all skipped has no
// counterpart on the canvas.
bool all_finite(const SceneItem& item) {
  return std::all_of(item.coords.begin(), item.coords.end(), [](double v) { return std::isfinite(v); });
}

const char* icon_of(MessageKind kind) {
  switch (kind) {
    case MessageKind::Info:
      return "info";
    case MessageKind::Warning:
      return "warning";
    case MessageKind::Error:
      return "error";
  }
  // Reached when the value is none of the named kinds; the message then gets the information icon.
  return "info";
}

}  // namespace

WorkspaceScreen::WorkspaceScreen(WindowServices& services, WorkspaceScreenHost& host, StatusLine& status)
    : services_(services), tk_(services.tk()), host_(host), status_(status) {}

// Asks the host on each call instead of keeping a reference. WorkspaceArea creates this screen
// before its Workspace, so the constructor must not call ws(); the widget callbacks run later,
// when the model is there.
Workspace& WorkspaceScreen::ws() { return host_.model(); }

// -----------------------------------------------------------------------------------------------------------
// Project panel

void WorkspaceScreen::build_left_panel(const std::string& parent) {
  // Creates the frame parent.left with its content and leaves placing that frame to the caller.
  // The paths and variable names stored in widgets_ on the way are what show_project_panel writes
  // to, so this has to run first.
  auto& tk = tk_;
  const std::string shell = parent + ".left";
  // Panes take the height the window gives them, so the footer and status line always stay in view.
  tk.call({"ttk::frame", shell, "-style", "Panel.TFrame", "-width", 285, "-height", 300});
  // Without this the frame would take the size of its packed children and the width of 285 would
  // have no effect.
  tk.call({"pack", "propagate", shell, 0});
  const std::string title = shell + ".title";
  tk.call({"ttk::frame", title, "-style", "Panel.TFrame", "-padding", "14 13"});
  tk.call({"pack", title, "-fill", "x"});
  const std::string heading = title + ".heading";
  tk.call({"ttk::label", heading, "-text", "PROJEKT", "-style", "Section.TLabel", "-font",
           services_.font({"Segoe UI Semibold", 12})});
  tk.call({"pack", heading, "-side", "left"});
  widgets_.project_header_name = title + ".name";
  tk.call({"ttk::label", widgets_.project_header_name, "-text", "NOWY", "-style", "Muted.TLabel"});
  tk.call({"pack", widgets_.project_header_name, "-side", "right"});
  tk.call({"ttk::separator", shell + ".sep", "-orient", "horizontal"});
  tk.call({"pack", shell + ".sep", "-fill", "x"});

  const std::string content = shell + ".content";
  tk.call({"ttk::frame", content, "-style", "Panel.TFrame", "-padding", "12 10"});
  // Gives both lists the same look. With -exportselection 0 a selection made in one list leaves
  // the selection in the other alone; if both claimed the display's selection, choosing in one
  // would clear the other.
  auto list_box = [&](const std::string& path, int height) {
    tk.call({"listbox",
             path,
             "-height",
             height,
             "-background",
             s(PANEL_2),
             "-foreground",
             s(TEXT),
             "-selectbackground",
             "#a84408",
             "-selectforeground",
             "#ffffff",
             "-borderwidth",
             1,
             "-relief",
             "solid",
             "-highlightthickness",
             1,
             "-highlightbackground",
             s(BORDER),
             "-highlightcolor",
             s(ORANGE),
             "-activestyle",
             "none",
             "-font",
             services_.font({"Segoe UI", 9}),
             "-exportselection",
             0});
  };
  tk.call({"ttk::label", content + ".materials_label", "-text", "MATERIAŁ / DEKOR", "-style", "Muted.TLabel"});
  tk.call({"pack", content + ".materials_label", "-anchor", "w", "-pady", "0 5"});
  widgets_.project_materials = content + ".materials";
  list_box(widgets_.project_materials, 4);
  tk.call({"pack", widgets_.project_materials, "-fill", "x", "-pady", "0 14"});
  tk.call({"ttk::label", content + ".sheets_label", "-text", "PŁYTY", "-style", "Muted.TLabel"});
  tk.call({"pack", content + ".sheets_label", "-anchor", "w", "-pady", "0 5"});
  widgets_.project_sheets = content + ".sheets";
  list_box(widgets_.project_sheets, 6);
  tk.call({"pack", widgets_.project_sheets, "-fill", "x"});
  tk.call({"bind", widgets_.project_sheets, "<<ListboxSelect>>",
           services_.cmd(
               [this] {
                 auto chosen = tk_.call_list({widgets_.project_sheets, "curselection"});
                 if (chosen.empty()) return;
                 ws().select_sheet_line(static_cast<std::size_t>(text::parse_int(chosen[0]).value_or(0)));
               },
               "sheet_list")});
  tk.call({"ttk::separator", content + ".sep", "-orient", "horizontal"});
  tk.call({"pack", content + ".sep", "-fill", "x", "-pady", 14});
  // Each variable holds caption and number as one string. show_project_panel writes that string,
  // and the watcher set up below splits it over two labels.
  widgets_.project_elements_var = tk.new_var_name("elements");
  widgets_.project_unplaced_var = tk.new_var_name("unplaced");
  tk.set_var(widgets_.project_elements_var, "ELEMENTY" + std::string(38, ' ') + "0");
  tk.set_var(widgets_.project_unplaced_var, "NIEPRZYDZIELONE" + std::string(25, ' ') + "0");
  for (const std::string& var : {widgets_.project_elements_var, widgets_.project_unplaced_var}) {
    // A counter's text is its caption, a run of blanks and the number. Shown as the caption on the left and
    // the number on the right, it fits the panel whatever the number.
    const std::string row = services_.child(content, "counter");
    tk.call({"ttk::frame", row, "-style", "Panel.TFrame"});
    tk.call({"pack", row, "-fill", "x", "-pady", 5});
    const std::string caption = row + ".caption", count = row + ".count";
    for (const std::string& label : {caption, count}) {
      tk.call({"ttk::label", label, "-style", "Panel.TLabel", "-font", services_.font({"Segoe UI Semibold", 9})});
    }
    tk.call({"pack", caption, "-side", "left"});
    tk.call({"pack", count, "-side", "right"});
    // Splits at the last blank. "ELEMENTY", 38 blanks and "0" have their last blank at index 45:
    // the number is the text from index 46, "0", and the 45 characters before the blank are
    // trimmed to "ELEMENTY". A value without a blank goes to the number label whole and leaves the
    // caption empty.
    auto show = [this, caption, count](const std::string& value) {
      const std::size_t last_blank = value.find_last_of(' ');
      const std::string number = last_blank == std::string::npos ? value : value.substr(last_blank + 1);
      const std::string head = last_blank == std::string::npos ? std::string() : value.substr(0, last_blank);
      tk_.call({caption, "configure", "-text", std::string(text::trim_ascii(head))});
      tk_.call({count, "configure", "-text", number});
    };
    // Called once by hand, because the variable got its first text before the watch was set.
    show(tk.get_var(var));
    services_.watch_var(var, show);
  }
  const std::string add = shell + ".add_sheet";
  tk.call({"ttk::button", add, "-text", "DODAJ PUSTĄ PŁYTĘ", "-style", "Secondary.TButton", "-command",
           services_.cmd([this] { host_.add_empty_sheet(); }, "add_sheet")});
  // Packed to the bottom ahead of the content, since pack hands out space in packing order: in a
  // low pane the content is cut and this button keeps its place.
  tk.call({"pack", add, "-side", "bottom", "-fill", "x", "-padx", 12, "-pady", 12});
  tk.call({"pack", content, "-fill", "both", "-expand", 1});
}

std::string WorkspaceScreen::project_name() { return host_.shown_project_name(); }

void WorkspaceScreen::show_project_panel(const ProjectPanel& panel) {
  // Until build_left_panel has run there is nothing to fill. That method sets the other paths and
  // variables used here too, so testing one of them is enough.
  if (widgets_.project_sheets.empty()) return;
  auto& tk = tk_;
  tk.call({widgets_.project_header_name, "configure", "-text", panel.header});
  // Replaces a list's whole content. The lines go into a single insert command, each as a word of
  // its own, so blanks or braces inside a line stay part of that line.
  auto fill = [&](const std::string& list, const std::vector<std::string>& lines) {
    tk.call({list, "delete", 0, "end"});
    Words words{list, "insert", "end"};
    for (const std::string& line : lines) words.emplace_back(line);
    tk.call(words);
  };
  fill(widgets_.project_materials, panel.materials);
  fill(widgets_.project_sheets, panel.sheets);
  // The delete in fill also dropped the selection, so the line is selected again and scrolled into
  // view. Without a value the list stays unselected.
  if (panel.selected_sheet_line) {
    const long long line = static_cast<long long>(*panel.selected_sheet_line);
    tk.call({widgets_.project_sheets, "selection", "set", line});
    tk.call({widgets_.project_sheets, "see", line});
  }
  // Writing the variables is enough: the watchers from build_left_panel update the caption and
  // number labels.
  tk.set_var(widgets_.project_elements_var, panel.elements_text);
  tk.set_var(widgets_.project_unplaced_var, panel.unplaced_text);
}

// -----------------------------------------------------------------------------------------------------------
// Canvas pane

void WorkspaceScreen::build_center(const std::string& parent) {
  // The order of creation matters. The two bars take the top, the canvas the remaining space, and
  // the zoom bar is made after the canvas because a later sibling lies above an earlier one. The
  // caller places the frame parent.center itself.
  auto& tk = tk_;
  const std::string center = parent + ".center";
  // The toolbar asks for more than the pane's minimum; the pane keeps the width the paned window gives it.
  tk.call({"ttk::frame", center, "-style", "Panel.TFrame", "-width", 520, "-height", 300});
  tk.call({"pack", "propagate", center, 0});
  // The toolbar in two rows: the sheet navigation and the view on the first, the manual switch, the layout
  // commands and history on the second, so nothing is cut off in a window of the minimum width.
  const std::string bar = center + ".toolbar";
  tk.call({"ttk::frame", bar, "-style", "Panel.TFrame", "-padding", "10 7 10 2"});
  tk.call({"pack", bar, "-side", "top", "-fill", "x"});
  const std::string commands_bar = center + ".commands";
  tk.call({"ttk::frame", commands_bar, "-style", "Panel.TFrame", "-padding", "10 0 10 5"});
  tk.call({"pack", commands_bar, "-side", "top", "-fill", "x"});
  tk.call({"ttk::label", bar + ".title", "-text", "PODGLĄD PŁYTY", "-style", "Section.TLabel"});
  tk.call({"pack", bar + ".title", "-side", "left"});
  // The button helper reads row by reference, so once row is set to commands_bar the following
  // buttons land in the second bar.
  std::string row = bar;
  // The buttons take the width of their text: the theme's minimum of eleven characters per button would push
  // the rows past the pane of a 1280 pixel window.
  auto button = [&](const std::string& text, std::function<void()> fn, const Words& pack,
                    const std::string& style = "Flat.TButton") {
    const std::string path = services_.child(row, "tb");
    tk.call({"ttk::button", path, "-text", text, "-style", style, "-width", 0, "-command",
             services_.cmd(std::move(fn), "toolbar")});
    // The caller's pack options follow the path, so each button brings its own side and padding.
    Words words{"pack", path};
    words.insert(words.end(), pack.begin(), pack.end());
    tk.call(words);
    widgets_.toolbar_buttons.push_back(path);
    return path;
  };
  // The two sheet buttons stand together before the sheet's caption, so a longer material name never moves
  // the button under the pointer.
  button("◀", [this] { ws().change_sheet(-1); }, {"-side", "left", "-padx", "16 2"});
  button("▶", [this] { ws().change_sheet(1); }, {"-side", "left"});
  widgets_.sheet_label = bar + ".sheet";
  tk.call({"ttk::label", widgets_.sheet_label, "-text", "Płyta 1/0", "-style", "Panel.TLabel"});
  tk.call({"pack", widgets_.sheet_label, "-side", "left", "-padx", "8 5"});
  // Packing to the right reverses the order: this button is outermost, the plus stands to its left
  // and the minus to the left of that.
  button("Dopasuj", [this] { ws().reset_view(); }, {"-side", "right"});
  // The full-width signs are drawn as images: the fonts at hand need not have them.
  const std::string plus_button = button("＋", [this] { ws().zoom_by(ZOOM_STEP); }, {"-side", "right"});
  // With -compound set to image the button draws the picture alone; the sign remains its text but
  // is not shown.
  tk.call({plus_button, "configure", "-image", mark_image('+'), "-compound", "image"});
  // Zooming out multiplies by the reciprocal of the step, so as factors one step out cancels one
  // step in. The buttons of the zoom bar use the same pair.
  const std::string minus_button = button("－", [this] { ws().zoom_by(1.0 / ZOOM_STEP); }, {"-side", "right"});
  tk.call({minus_button, "configure", "-image", mark_image('-'), "-compound", "image"});
  row = commands_bar;
  // Tk changes the variable before it runs the command, so the command reads the new state. It
  // runs on a click and not when the box is built, which means the model's manual_edit has to
  // start out agreeing with the "1" set here.
  widgets_.manual_edit_var = tk.new_var_name("manual_edit");
  tk.set_var(widgets_.manual_edit_var, "1");
  widgets_.manual_check = commands_bar + ".manual";
  tk.call({"ttk::checkbutton", widgets_.manual_check, "-text", "Edycja ręczna", "-variable", widgets_.manual_edit_var,
           "-style", "TCheckbutton", "-command",
           services_.cmd([this] { ws().manual_edit = tk_.get_var(widgets_.manual_edit_var) == "1"; }, "manual")});
  tk.call({"pack", widgets_.manual_check, "-side", "left", "-padx", "8 12"});
  button("Obróć 90°", [this] { ws().rotate_selected(); }, {"-side", "left"});
  button("Zatwierdź arkusz", [this] { ws().toggle_lock_selected(); }, {"-side", "left"});
  button("Grupa usłojenia", [this] { ws().create_grain_group(); }, {"-side", "left"});
  button("↶", [this] { host_.undo(); }, {"-side", "left", "-padx", "10 0"});
  button("↷", [this] { host_.redo(); }, {"-side", "left"});

  widgets_.canvas = center + ".canvas";
  tk.call({"canvas", widgets_.canvas, "-background", s(BG), "-highlightthickness", 1, "-highlightbackground", s(BORDER),
           "-highlightcolor", s(BORDER), "-borderwidth", 0});
  tk.call({"pack", widgets_.canvas, "-fill", "both", "-expand", 1});
  const std::string zoom_bar = center + ".zoom_bar";
  tk.call({"ttk::frame", zoom_bar, "-style", "Dark2.TFrame", "-padding", "4 3"});
  // Placed instead of packed, so the bar floats over the canvas and takes no room from it. Its
  // lower right corner sits at 98.5 percent of the pane: in a pane of 1000 by 600 pixels that is
  // the point 985, 591.
  tk.call({"place", zoom_bar, "-relx", 0.985, "-rely", 0.985, "-anchor", "se"});
  widgets_.zoom_label = zoom_bar + ".zoom";
  // The fixed width of six characters keeps the two buttons still when the text changes from, say,
  // 50% to 100%.
  tk.call(
      {"ttk::label", widgets_.zoom_label, "-text", "100%", "-style", "Dark.TLabel", "-width", 6, "-anchor", "center"});
  const std::string minus = zoom_bar + ".minus";
  tk.call({"ttk::button", minus, "-text", "−", "-style", "Nav.TButton", "-width", 2, "-command",
           services_.cmd([this] { ws().zoom_by(1.0 / ZOOM_STEP); }, "zoom_out")});
  tk.call({"pack", minus, "-side", "left"});
  tk.call({"pack", widgets_.zoom_label, "-side", "left", "-padx", 3});
  const std::string plus = zoom_bar + ".plus";
  tk.call({"ttk::button", plus, "-text", "+", "-style", "Nav.TButton", "-width", 2, "-command",
           services_.cmd([this] { ws().zoom_by(ZOOM_STEP); }, "zoom_in")});
  tk.call({"pack", plus, "-side", "left"});

  // Events: the script is the command and Tk's own substitutions, never user text.
  auto bind = [&](const std::string& event, const tk::CommandFn& fn, std::initializer_list<const char*> subst) {
    // Tk replaces the percent fields with the event's values before it runs the script, and the
    // callback receives them as text in the order of subst. The index given to a.at is therefore
    // the position in that list; putting a new field in front shifts the others.
    Words script{services_.cmd_args(fn, "canvas_event")};
    for (const char* sub : subst) script.emplace_back(sub);
    tk.call({"bind", widgets_.canvas, event, TclObj::list(script)});
  };
  // Comes with each change of the canvas size, including the first time the pane is laid out.
  // Before that canvas_size has no real size to give, so a drawing made earlier has to be
  // repeated.
  bind("<Configure>",
       [this](const auto&) {
         ws().draw();
         return std::string();
       },
       {});
  bind("<MouseWheel>",
       [this](const auto& a) {
         ws().on_mousewheel(number(a.at(0)), number(a.at(1)), number(a.at(2)));
         return std::string();
       },
       {"%D", "%x", "%y"});
  // Where X11 reports the wheel as buttons 4 and 5 there is no delta, so each notch is one fixed
  // step. Button 5 below takes the reciprocal, which zooms the other way.
  bind("<Button-4>",
       [this](const auto& a) {
         ws().zoom_at(WHEEL_STEP, number(a.at(0)), number(a.at(1)));
         return std::string();
       },
       {"%x", "%y"});
  bind("<Button-5>",
       [this](const auto& a) {
         ws().zoom_at(1.0 / WHEEL_STEP, number(a.at(0)), number(a.at(1)));
         return std::string();
       },
       {"%x", "%y"});
  bind("<ButtonPress-1>",
       [this](const auto& a) {
         // The event state is a bit mask in which 4 stands for the Control key. Other bits may be
         // set at the same time, hence the mask instead of a comparison: a state of 20 is 16 + 4
         // and counts as Control held, a state of 16 does not. A state that does not parse counts
         // as no key.
         const long long state = text::parse_int(a.at(2)).value_or(0);
         ws().press(number(a.at(0)), number(a.at(1)), (state & 4) != 0);
         return std::string();
       },
       {"%x", "%y", "%s"});
  bind("<B1-Motion>",
       [this](const auto& a) {
         ws().drag(number(a.at(0)), number(a.at(1)));
         return std::string();
       },
       {"%x", "%y"});
  bind("<ButtonRelease-1>",
       [this](const auto&) {
         ws().release();
         return std::string();
       },
       {});
  bind("<ButtonPress-3>",
       [this](const auto& a) {
         ws().pan_start(number(a.at(0)), number(a.at(1)));
         return std::string();
       },
       {"%x", "%y"});
  bind("<B3-Motion>",
       [this](const auto& a) {
         ws().pan_move(number(a.at(0)), number(a.at(1)));
         return std::string();
       },
       {"%x", "%y"});
}

std::string WorkspaceScreen::mark_image(char mark) {
  auto& tk = tk_;
  // The picture stays transparent except for the bars. MID is (12 - 2) / 2 = 5, so the level bar
  // runs from 0,5 to 12,7 and covers rows 5 and 6, as Tk leaves out the far corner given to -to. A
  // plus also gets columns 5 and 6 over the full height; any other mark stays a minus. Tk chooses
  // the image name, and the caller needs it for -image.
  constexpr int SIZE = 12, BAR = 2;
  const std::string image = tk.call({"image", "create", "photo", "-width", SIZE, "-height", SIZE});
  constexpr int MID = (SIZE - BAR) / 2;
  tk.call({image, "put", s(TEXT), "-to", 0, MID, SIZE, MID + BAR});
  if (mark == '+') tk.call({image, "put", s(TEXT), "-to", MID, 0, MID + BAR, SIZE});
  return image;
}

double WorkspaceScreen::FontMetrics::glyph_width(LabelFont font, int size, char32_t code_point) {
  // Packs three values into one key: the code point in the low 32 bits, the size from bit 32 and
  // the font from bit 48. The parts stay apart as long as the size lies between 0 and 65535. Size
  // 12 with the letter A gives 12 shifted by 32 plus 65, with the font above that.
  const std::uint64_t key = (static_cast<std::uint64_t>(font) << 48) | (static_cast<std::uint64_t>(size) << 32) |
                            static_cast<std::uint64_t>(code_point);
  auto it = widths_.find(key);
  if (it == widths_.end()) {
    // Measuring is a call into Tk, so it is done once per font, size and character. Tk measures
    // text, which is why the code point is first written as UTF-8. The font comes from label_font,
    // the same object the canvas items get, so widths match what is drawn.
    std::string glyph;
    text::append_utf8(glyph, code_point);
    const double width = number(screen_.tk_.call({"font", "measure", screen_.label_font(font, size), glyph}));
    it = widths_.emplace(key, width).first;
  }
  return it->second;
}

double WorkspaceScreen::FontMetrics::line_height(LabelFont font, int size) {
  // The line spacing depends on font and size alone, so that pair is the whole key. As with glyph
  // widths, Tk is asked on the first request and the map answers from then on.
  const auto key = std::make_pair(static_cast<int>(font), size);
  auto it = heights_.find(key);
  if (it == heights_.end()) {
    const double height = number(screen_.tk_.call({"font", "metrics", screen_.label_font(font, size), "-linespace"}));
    it = heights_.emplace(key, height).first;
  }
  return it->second;
}

std::pair<double, double> WorkspaceScreen::canvas_size() {
  // Before the canvas exists the answer is 1 by 1, which is also what Tk reports for a window not
  // laid out yet. Callers thus meet one kind of "no size so far", and a division by the size does
  // not hit zero.
  if (widgets_.canvas.empty() || !tk_.window_exists(widgets_.canvas)) return {1.0, 1.0};
  return {number(tk_.call({"winfo", "width", widgets_.canvas})),
          number(tk_.call({"winfo", "height", widgets_.canvas}))};
}

namespace {

// These are the canvas's own names for its item types, used as the word after create.
const char* kind_word(ItemKind kind) {
  switch (kind) {
    case ItemKind::Rectangle:
      return "rectangle";
    case ItemKind::Polygon:
      return "polygon";
    case ItemKind::Line:
      return "line";
    case ItemKind::Text:
      return "text";
  }
  return "line";
}

bool same_look(const SceneItem& a, const SceneItem& b) {
  // Compares what add_options can write and leaves out the place: coordinates are compared
  // separately, so a plain move costs one coords command and no itemconfigure. An option added to
  // add_options has to be compared here too, or a change in that option alone would not reach the
  // canvas.
  return a.fill == b.fill && a.outline == b.outline && a.width == b.width && a.arrow == b.arrow && a.text == b.text &&
         a.font == b.font && a.font_size == b.font_size && a.angle == b.angle;
}

}  // namespace

const TclObj& WorkspaceScreen::word(std::string_view text) {
  // Keeps one Tcl object per distinct text and hands it out again. The same few words, such as
  // option names, colours and the canvas path, go into the commands for item after item, so they
  // are converted once instead of per call.
  auto it = words_.find(std::string(text));
  if (it == words_.end()) it = words_.emplace(std::string(text), TclObj(text)).first;
  return it->second;
}

const TclObj& WorkspaceScreen::label_font(LabelFont font, int size) {
  // Cached per font and size like the measurements, so a scene with many labels asks services_ for
  // a font once. Name labels get the heavier face, the other label fonts share the semibold one.
  auto key = std::make_pair(static_cast<int>(font), size);
  auto it = fonts_.find(key);
  if (it == fonts_.end()) {
    it = fonts_
             .emplace(key,
                      TclObj(services_.font({font == LabelFont::Name ? "Segoe UI Black" : "Segoe UI Semibold", size})))
             .first;
  }
  return it->second;
}

// The option words of an item, as the canvas takes them at creation and in itemconfigure. A new item
// leaves out what the canvas has by default (a width of 1, left-justified single lines).
void WorkspaceScreen::add_options(const SceneItem& item, Words& words, bool creating) {
  // When an existing item is changed nothing may be left out, because the item still carries its
  // old options: a width going from 3 back to 1 has to be written, while a new item has 1 already.
  // The same rule holds for arrow, justification and angle below.
  const bool width = !creating || item.width != 1;
  switch (item.kind) {
    case ItemKind::Rectangle:
    case ItemKind::Polygon:
      words.insert(words.end(), {word("-fill"), word(item.fill), word("-outline"), word(item.outline)});
      if (width) words.insert(words.end(), {word("-width"), number_word(item.width)});
      break;
    case ItemKind::Line:
      // A canvas line has no outline option; its colour is called -fill, so the item's outline
      // colour goes there.
      words.insert(words.end(), {word("-fill"), word(item.outline)});
      if (width) words.insert(words.end(), {word("-width"), number_word(item.width)});
      if (item.arrow || !creating) words.insert(words.end(), {word("-arrow"), word(item.arrow ? "last" : "none")});
      break;
    case ItemKind::Text:
      // The label text gets an object of its own instead of one from word, so changing texts do
      // not pile up in that cache. A line break in the text makes centring visible, which is why a
      // new label with several lines gets -justify.
      words.insert(words.end(), {word("-text"), TclObj(item.text), word("-fill"), word(item.fill), word("-font"),
                                 label_font(item.font, item.font_size)});
      if (!creating || item.text.find('\n') != std::string::npos) {
        words.insert(words.end(), {word("-justify"), word("center")});
      }
      if (!creating || item.angle != 0) words.insert(words.end(), {word("-angle"), number_word(item.angle)});
      break;
  }
}

const TclObj& WorkspaceScreen::number_word(int value) {
  // The counterpart of word for widths and angles: one number object per value, reused between
  // calls.
  auto it = numbers_.find(value);
  if (it == numbers_.end()) it = numbers_.emplace(value, TclObj(value)).first;
  return it->second;
}

TclObj WorkspaceScreen::create_item(const SceneItem& item) {
  // The canvas reads every word of a creation as text to find where the options begin, which would format
  // each coordinate; so the item is made at a stand-in place given as text, and moved with its coordinates
  // as numbers, which the canvas takes as they are.
  Words words{word(widgets_.canvas), word("create"), word(kind_word(item.kind)),
              word(item.kind == ItemKind::Text      ? "0 0"
                   : item.kind == ItemKind::Polygon ? "0 0 0 0 0 0"
                                                    : "0 0 0 0")};
  // The place given above has the fewest points its kind accepts: one for a text, two for a line
  // or rectangle, three for a polygon. The coords command below brings the real points, of which a
  // line or polygon may have more.
  add_options(item, words, true);
  // The canvas answers a create with the item's id. It is kept as an object because it goes back
  // into later coords, itemconfigure, lower and delete commands.
  TclObj id(tk_.call(words));
  tk_.call({word(widgets_.canvas), word("coords"), id, coords_of(item)});
  return id;
}

void WorkspaceScreen::draw_all(const SheetScene& scene) {
  auto& tk = tk_;
  // The canvas and both lists are emptied together. An id left behind would make the comparing
  // paths address an item that no longer exists.
  tk.call({word(widgets_.canvas), word("delete"), word("all")});
  shown_.clear();
  item_ids_.clear();
  shown_.reserve(scene.items.size());
  item_ids_.reserve(scene.items.size());
  for (const SceneItem& item : scene.items) {
    // A damaged layout can hold coordinates that are no numbers; such an item cannot be drawn.
    if (!all_finite(item)) continue;
    // Both lists grow in the same step and a skipped item enters neither, so index i means the
    // same item in shown_ and item_ids_.
    item_ids_.push_back(create_item(item));
    shown_.push_back(item);
  }
}

void WorkspaceScreen::take_over_items(const SheetScene& scene) {
  // Another sheet or another order of the placements: the items on the canvas are taken over by their place
  // in the stack. One of the same kind is moved and restyled where it differs, one of another kind is
  // replaced at its place, missing ones are created on top and left-over ones deleted.
  auto& tk = tk_;
  // Expects a scene with finite coordinates and item_ids_ in step with shown_. With 5 items on the
  // canvas and 3 in the scene, the first three are reused or replaced and the last two deleted;
  // with 3 and 5, two are created, and the canvas puts new items on top, where they belong.
  const std::size_t count = scene.items.size(), had = shown_.size();
  std::vector<TclObj> ids;
  ids.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const SceneItem& now = scene.items[i];
    // The kind is all that has to match here. A polygon may take over another with a different
    // number of points, since coords replaces the whole list.
    if (i < had && shown_[i].kind == now.kind) {
      const TclObj& id = item_ids_[i];
      if (now.coords != shown_[i].coords) tk.call({word(widgets_.canvas), word("coords"), id, coords_of(now)});
      if (!same_look(now, shown_[i])) {
        Words words{word(widgets_.canvas), word("itemconfigure"), id};
        add_options(now, words, false);
        tk.call(words);
      }
      ids.push_back(id);
      continue;
    }
    TclObj id = create_item(now);
    if (i < had) {
      // The new item starts on top of the stack. It is put right below the old one while that
      // still marks the place, and then the old one goes; deleting first would lose the position.
      tk.call({word(widgets_.canvas), word("lower"), id, item_ids_[i]});
      tk.call({word(widgets_.canvas), word("delete"), item_ids_[i]});
    }
    ids.push_back(std::move(id));
  }
  if (had > count) {
    Words words{word(widgets_.canvas), word("delete")};
    words.insert(words.end(), item_ids_.begin() + static_cast<std::ptrdiff_t>(count), item_ids_.end());
    tk.call(words);
  }
  // The old lists are read until here, as shown_ and item_ids_ describe the canvas during the
  // loop. Now they are replaced together, so the next scene is compared with what is really drawn.
  shown_ = scene.items;
  item_ids_ = std::move(ids);
}

void WorkspaceScreen::show_scene(const SheetScene& scene) {
  // A scene can arrive before build_center has run or after the canvas was destroyed. It is then
  // dropped, and shown_ keeps its previous content.
  if (widgets_.canvas.empty() || !tk_.window_exists(widgets_.canvas)) return;
  auto& tk = tk_;
  tk.call({widgets_.zoom_label, "configure", "-text", scene.zoom_text});
  tk.call({widgets_.sheet_label, "configure", "-text", scene.caption});
  // The drawing is the scene, item for item in its order. Items are grouped by the placement they show (the
  // sheet and its guides first). When the groups come in the same order as on the canvas (a drag, a zoom, a
  // new selection), a group with the same items is changed in place where it differs, and only a group whose
  // items changed in number or kind is drawn anew at its place in the stack.
  const bool drawable = std::all_of(scene.items.begin(), scene.items.end(), all_finite);
  struct Group {
    std::uint64_t placement;
    std::size_t begin, end;
  };
  // Cuts the items into runs with the same placement, as half-open index ranges. Placements 0, 0,
  // 7, 7, 9 give the ranges 0 to 2, 2 to 4 and 4 to 5. A placement that turns up again after
  // another one starts a new group, so the groups cover the items in order without gaps.
  auto groups_of = [](const std::vector<SceneItem>& items) {
    std::vector<Group> out;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (out.empty() || out.back().placement != items[i].placement) out.push_back({items[i].placement, i, i});
      out.back().end = i + 1;
    }
    return out;
  };
  const std::vector<Group> old_groups = groups_of(shown_), new_groups = groups_of(scene.items);
  // The groups must agree in number and in placement, position by position. Two empty scenes agree
  // as well, and the loops below then have nothing to do.
  bool same_order = incremental_ && drawable && old_groups.size() == new_groups.size();
  for (std::size_t g = 0; same_order && g < old_groups.size(); ++g) {
    same_order = old_groups[g].placement == new_groups[g].placement;
  }
  if (!same_order) {
    // The order differs but the items can still be compared, so they are reused by stack position.
    // With coordinates that are not finite, or with incremental_ off, the canvas is emptied and
    // drawn from scratch.
    if (incremental_ && drawable) {
      take_over_items(scene);
    } else {
      draw_all(scene);
    }
    return;
  }
  // The new lists are collected on the side, because the old ones are needed until the last group
  // is done: they supply the ids to change, to delete and to place new items below.
  std::vector<SceneItem> shown;
  std::vector<TclObj> ids;
  shown.reserve(scene.items.size());
  ids.reserve(scene.items.size());
  for (std::size_t g = 0; g < new_groups.size(); ++g) {
    const Group& o = old_groups[g];
    const Group& n = new_groups[g];
    // Items are paired by their position in the group, so the count, each kind and each number of
    // coordinates have to agree. One more corner in a polygon is enough to have its group drawn
    // anew, while the other groups are still changed in place.
    bool same_shape = o.end - o.begin == n.end - n.begin;
    for (std::size_t k = 0; same_shape && k < n.end - n.begin; ++k) {
      const SceneItem& a = shown_[o.begin + k];
      const SceneItem& b = scene.items[n.begin + k];
      same_shape = a.kind == b.kind && a.coords.size() == b.coords.size();
    }
    if (same_shape) {
      for (std::size_t k = 0; k < n.end - n.begin; ++k) {
        const SceneItem& now = scene.items[n.begin + k];
        const SceneItem& was = shown_[o.begin + k];
        const TclObj& id = item_ids_[o.begin + k];
        // Place and look are checked apart. A drag usually costs one coords command per moved
        // item, a new selection one itemconfigure per recoloured item, and an unchanged item no
        // command at all.
        if (now.coords != was.coords) tk.call({word(widgets_.canvas), word("coords"), id, coords_of(now)});
        if (!same_look(now, was)) {
          Words words{word(widgets_.canvas), word("itemconfigure"), id};
          add_options(now, words, false);
          tk.call(words);
        }
        ids.push_back(id);
        shown.push_back(now);
      }
      continue;
    }
    for (std::size_t k = o.begin; k < o.end; ++k) tk.call({word(widgets_.canvas), word("delete"), item_ids_[k]});
    // The last group needs no lowering, since new items are created on top. For the others the
    // first item of the next old group is the marker. It still exists, because the groups are
    // handled from the bottom up and the next one has not been touched yet. Placing each item
    // directly below that marker keeps their order: a, then b, ends as a, b, marker.
    const bool last = g + 1 == new_groups.size();
    for (std::size_t k = n.begin; k < n.end; ++k) {
      TclObj id = create_item(scene.items[k]);
      // Below the next group, keeping this group's own order.
      if (!last) tk.call({word(widgets_.canvas), word("lower"), id, item_ids_[old_groups[g + 1].begin]});
      ids.push_back(std::move(id));
      shown.push_back(scene.items[k]);
    }
  }
  // Handed over together, so that the two lists describe the same items again before the next
  // scene is compared.
  shown_ = std::move(shown);
  item_ids_ = std::move(ids);
}

// -----------------------------------------------------------------------------------------------------------
// Properties and element tree

void WorkspaceScreen::build_right_panel(const std::string& parent) {
  // Creates parent.right, which the caller places, and gives the model its second way in besides
  // the canvas: filter, tree, buttons and the list of unplaced elements. It also prepares the
  // texts and widths that fit_tree_columns needs, so that the tree can be fitted before it has
  // rows.
  auto& tk = tk_;
  const std::string right = parent + ".right";
  tk.call({"ttk::frame", right, "-style", "Panel.TFrame", "-width", 390, "-height", 300});
  tk.call({"pack", "propagate", right, 0});
  const std::string props = right + ".props";
  tk.call({"ttk::frame", props, "-style", "Panel.TFrame", "-padding", "14 12"});
  tk.call({"pack", props, "-fill", "x"});
  tk.call({"ttk::label", props + ".title", "-text", "WŁAŚCIWOŚCI ELEMENTU", "-style", "Section.TLabel", "-font",
           services_.font({"Segoe UI Semibold", 11})});
  tk.call({"pack", props + ".title", "-anchor", "w", "-pady", "0 10"});
  // Cleared first so that index i stays the variable of caption i when the panel is built again;
  // show_properties writes by that index.
  widgets_.property_vars.clear();
  std::vector<std::string> property_rows;
  for (std::size_t i = 0; i < PROPERTY_CAPTIONS.size(); ++i) {
    const std::string var = tk.new_var_name("property");
    tk.set_var(var, "—");
    widgets_.property_vars.push_back(var);
  }
  for (std::size_t i = 0; i < PROPERTY_CAPTIONS.size(); ++i) {
    const std::string row = services_.child(props, "row");
    // The rows are remembered for the resize handler at the end, which closes or opens the gaps
    // between them.
    property_rows.push_back(row);
    tk.call({"ttk::frame", row, "-style", "Panel.TFrame"});
    tk.call({"pack", row, "-fill", "x", "-pady", 3});
    tk.call({"ttk::label", row + ".caption", "-text", s(PROPERTY_CAPTIONS[i]), "-style", "Muted.TLabel", "-width", 13});
    tk.call({"pack", row + ".caption", "-side", "left"});
    // The label follows its variable, so show_properties sets variables and does not need the
    // label paths.
    tk.call({"ttk::label", row + ".value", "-textvariable", widgets_.property_vars[i], "-style", "Panel.TLabel",
             "-font", services_.font({"Segoe UI Semibold", 9}), "-anchor", "e"});
    tk.call({"pack", row + ".value", "-side", "right", "-fill", "x", "-expand", 1});
  }
  tk.call({"ttk::separator", right + ".sep", "-orient", "horizontal"});
  tk.call({"pack", right + ".sep", "-fill", "x", "-padx", 12, "-pady", "0 4"});
  widgets_.elements_toggle = right + ".toggle";
  tk.call({"ttk::button", widgets_.elements_toggle, "-text", "▼  WYKAZ ELEMENTÓW I OBRÓBEK", "-style", "Flat.TButton",
           "-command", services_.cmd([this] { toggle_elements_panel(); }, "toggle")});
  tk.call({"pack", widgets_.elements_toggle, "-fill", "x", "-padx", 8, "-pady", 4});
  widgets_.elements_tab = right + ".elements";
  // Narrow side margins: the tree's five columns need nearly all of the pane's width.
  tk.call({"ttk::frame", widgets_.elements_tab, "-style", "Panel.TFrame", "-padding", "4 4 4 10"});
  tk.call({"pack", widgets_.elements_tab, "-fill", "both", "-expand", 1});

  // The elements tab.
  const std::string top = widgets_.elements_tab + ".top";
  tk.call({"ttk::frame", top, "-style", "Panel.TFrame"});
  tk.call({"pack", top, "-fill", "x"});
  tk.call({"ttk::label", top + ".title", "-text", "ELEMENTY I OBRÓBKI NA PŁYCIE", "-style", "Section.TLabel"});
  tk.call({"pack", top + ".title", "-anchor", "w"});
  tk.call({"ttk::label", top + ".hint", "-text", "Rozwiń formatkę strzałką. Dwuklik na obróbce otwiera jej parametry.",
           "-style", "Muted.TLabel", "-wraplength", 430});
  tk.call({"pack", top + ".hint", "-anchor", "w", "-fill", "x", "-pady", "2 5"});
  // The hint wraps at the pane's width, whatever that is.
  tk.call({"bind", top + ".hint", "<Configure>",
           TclObj::list({services_.cmd_args(
                             [this, hint = top + ".hint"](const auto& a) {
                               const int width = static_cast<int>(number(a.at(0)));
                               // Narrow widths are ignored: Tk also reports the tiny size a widget
                               // has before its layout. Four pixels less than the width keep the
                               // wrapped text inside the label, so a label 300 pixels wide wraps
                               // at 296.
                               if (width > 40) tk_.call({hint, "configure", "-wraplength", width - 4});
                               return std::string();
                             },
                             "hint_wrap"),
                         "%w"})});
  widgets_.element_filter_var = tk.new_var_name("element_filter");
  // Set before the watch below, so choosing the starting text does not call set_filter.
  tk.set_var(widgets_.element_filter_var, "Wszystkie");
  Words values;
  for (const std::string& v : element_filter_texts()) values.emplace_back(v);
  tk.call({"ttk::combobox", top + ".filter", "-state", "readonly", "-textvariable", widgets_.element_filter_var,
           "-values", TclObj::list(values)});
  tk.call({"pack", top + ".filter", "-fill", "x", "-pady", 5});
  services_.watch_var(widgets_.element_filter_var,
                      [this](const std::string& value) { ws().set_filter(element_filter_from_text(value)); });

  widgets_.element_tree = widgets_.elements_tab + ".tree";
  tk.call({"ttk::treeview", widgets_.element_tree, "-columns", TclObj::list({"size", "type", "depth", "tool"}), "-show",
           TclObj::list({"tree", "headings"}), "-selectmode", "extended", "-height", 6});
  // The columns are identifier, heading, width, least width and anchor. Their order is shared with
  // tree_needs_, tree_headings_, the IDS list in fit_tree_columns and TreeRow::values, which
  // starts at the second column; a change here has to be made in all of them.
  const std::tuple<const char*, const char*, int, int, const char*> columns[] = {
      {"#0", "Element / obróbka", 205, 150, "w"},
      {"size", "Wymiary", 95, 75, "w"},
      {"type", "Typ", 95, 75, "w"},
      {"depth", "Z [mm]", 58, 50, "center"},
      {"tool", "T", 42, 36, "center"}};
  for (const auto& [id, heading, width, minwidth, anchor] : columns) {
    tk.call({widgets_.element_tree, "heading", id, "-text", heading});
    // Only the tree column takes up or gives back what the tree gains or loses between two fittings.
    tk.call({widgets_.element_tree, "column", id, "-width", width, "-minwidth", minwidth, "-anchor", anchor, "-stretch",
             std::string_view(id) == "#0" ? 1 : 0});
  }
  // Each value column takes the width of its widest text, heading included, and the tree column the rest (see
  // fit_tree_columns); the widths follow the rows shown and the tree's width.
  tree_heading_font_ = tk.call({"ttk::style", "lookup", "Treeview.Heading", "-font"});
  // The lookup is empty when the theme names no font for the heading or the cells. Tk's standard
  // fonts then stand in, so that tree_text_width has a font to measure with.
  if (tree_heading_font_.empty()) tree_heading_font_ = "TkHeadingFont";
  tree_cell_font_ = tk.call({"ttk::style", "lookup", "Treeview", "-font"});
  if (tree_cell_font_.empty()) tree_cell_font_ = "TkDefaultFont";
  // Until show_tree brings rows, a column needs the width of its heading. The entry for the tree
  // column keeps this value, since show_tree works out the value columns alone; long element names
  // are shortened and do not widen the column.
  for (std::size_t i = 0; i < std::size(columns); ++i) {
    tree_headings_[i] = std::get<1>(columns[i]);
    tree_needs_[i] = tree_text_width(tree_heading_font_, tree_headings_[i]);
  }
  tk.call({"bind", widgets_.element_tree, "<Configure>",
           TclObj::list({services_.cmd_args(
                             [this](const auto& a) {
                               // The width is stored because show_tree fits the columns again when
                               // the rows change, without a resize event to tell it the size.
                               tree_width_ = number(a.at(0));
                               fit_tree_columns();
                               return std::string();
                             },
                             "tree_configure"),
                         "%w"})});

  tk.call(
      {"bind", widgets_.element_tree, "<<TreeviewSelect>>", services_.cmd([this] { tree_selected(); }, "tree_select")});
  // Reads the selection from a scheduled call and not inside the event, so the event's other
  // bindings can finish first. The tree may be gone by then, hence the new check. This path skips
  // the comparison in tree_selected, so a click that leaves the expected selection as it is still
  // reaches the model.
  const std::string later = services_.cmd(
      [this] {
        services_.schedule(0, [this] {
          if (!widgets_.element_tree.empty() && tk_.window_exists(widgets_.element_tree)) {
            ws().list_select(tk_.call_list({widgets_.element_tree, "selection"}));
          }
        });
      },
      "tree_later");
  // The leading plus adds the script to what is bound to the event already and does not replace
  // it.
  for (const char* event : {"<ButtonRelease-1>", "<KeyRelease-Up>", "<KeyRelease-Down>"}) {
    tk.call({"bind", widgets_.element_tree, event, TclObj::list({"+" + later})});
  }
  tk.call({"bind", widgets_.element_tree, "<Double-1>",
           TclObj::list({services_.cmd_args(
                             [this](const auto& a) {
                               // The row under the pointer, or empty text over a heading or free
                               // space, which the model receives as no row.
                               std::string row = tk_.call({widgets_.element_tree, "identify", "row", a.at(0), a.at(1)});
                               ws().element_tree_double_click(row.empty() ? std::nullopt
                                                                          : std::optional<std::string>(row));
                               return std::string();
                             },
                             "tree_double"),
                         "%x", "%y"})});

  // Below the tree, packed from the bottom up so that the tree gives up height first.
  const std::string place = widgets_.elements_tab + ".place";
  const std::string buttons = widgets_.elements_tab + ".buttons";
  tk.call({"ttk::frame", buttons, "-style", "Panel.TFrame"});
  const std::pair<const char*, std::function<void()>> commands[] = {
      {"Obróć", [this] { ws().rotate_selected(); }},
      {"Przenieś", [this] { ws().move_to_sheet_dialog(); }},
      {"Usuń", [this] { ws().unplace_selected(); }}};
  for (const auto& [label, fn] : commands) {
    const std::string b = services_.child(buttons, "b");
    tk.call({"ttk::button", b, "-text", label, "-command", services_.cmd(fn, "element_command")});
    tk.call({"pack", b, "-side", "left", "-fill", "x", "-expand", 1});
  }
  tk.call({"ttk::separator", widgets_.elements_tab + ".sep", "-orient", "horizontal"});
  tk.call({"ttk::label", widgets_.elements_tab + ".unplaced_title", "-text", "ELEMENTY NIERozmieszczone", "-style",
           "Section.TLabel"});
  widgets_.unplaced_list = widgets_.elements_tab + ".unplaced";
  tk.call({"listbox",
           widgets_.unplaced_list,
           "-height",
           5,
           "-background",
           s(PANEL_2),
           "-foreground",
           s(TEXT),
           "-selectbackground",
           "#a84408",
           "-selectforeground",
           "#ffffff",
           "-borderwidth",
           1,
           "-relief",
           "solid",
           "-highlightthickness",
           1,
           "-highlightbackground",
           s(BORDER),
           "-highlightcolor",
           s(ORANGE),
           "-selectmode",
           "browse",
           "-exportselection",
           0});
  tk.call({"ttk::button", place, "-text", "Dodaj zaznaczony na płytę", "-command",
           services_.cmd(
               [this] {
                 auto chosen = tk_.call_list({widgets_.unplaced_list, "curselection"});
                 // Without a selection the model is still called, with no row, and decides what
                 // that means. Otherwise the row is the line's index in the order show_tree
                 // inserted the names.
                 std::optional<std::size_t> row;
                 if (!chosen.empty()) row = static_cast<std::size_t>(text::parse_int(chosen[0]).value_or(0));
                 ws().place_unplaced(row);
               },
               "place")});
  // Packed to the bottom, so the screen order is the reverse of these calls: tree, buttons,
  // separator, title, list and, at the very bottom, this button.
  tk.call({"pack", place, "-side", "bottom", "-fill", "x"});
  tk.call({"pack", widgets_.unplaced_list, "-side", "bottom", "-fill", "x", "-pady", 5});
  tk.call({"pack", widgets_.elements_tab + ".unplaced_title", "-side", "bottom", "-anchor", "w"});
  tk.call({"pack", widgets_.elements_tab + ".sep", "-side", "bottom", "-fill", "x", "-pady", 5});
  tk.call({"pack", buttons, "-side", "bottom", "-fill", "x", "-pady", 6});
  tk.call({"pack", widgets_.element_tree, "-fill", "both", "-expand", 1});

  // A short pane (a small screen) would leave the tree only its headings: there the property rows and the gaps
  // close up and the unplaced list shows fewer lines, so that the tree keeps several rows.
  tk.call(
      {"bind", right, "<Configure>",
       TclObj::list({services_.cmd_args(
                         [this, props, property_rows](const auto& a) {
                           // Below 700 pixels the pane is compact. At 650 the list goes to 2 lines
                           // and the gaps close; at 720 it goes back to 5. The roomy values repeat
                           // those used when the panel was built, so a padding changed above has
                           // to be changed here as well.
                           const bool compact = number(a.at(0)) < 700;
                           const int lines = compact ? 2 : 5;
                           auto& tk = tk_;
                           // The list's height doubles as the record of the current mode. Nothing
                           // is repacked while the mode stays the same, which matters because a
                           // resize sends many of these events and repacking may cause more.
                           if (number(tk.call({widgets_.unplaced_list, "cget", "-height"})) == lines)
                             return std::string();
                           tk.call({widgets_.unplaced_list, "configure", "-height", lines});
                           tk.call({props, "configure", "-padding", compact ? "14 6" : "14 12"});
                           tk.call({"pack", "configure", props + ".title", "-pady", compact ? "0 4" : "0 10"});
                           for (const std::string& row : property_rows) {
                             tk.call({"pack", "configure", row, "-pady", compact ? 0 : 3});
                           }
                           const int gap = compact ? 2 : 5;
                           // The hint's two lines are worth two rows of the tree.
                           const std::string hint = widgets_.elements_tab + ".top.hint";
                           if (compact) {
                             // Forgetting the hint also drops its pack options, so the way back
                             // has to give them in full and name the title it follows; otherwise
                             // it would end up below the filter.
                             tk.call({"pack", "forget", hint});
                           } else {
                             tk.call({"pack", hint, "-after", widgets_.elements_tab + ".top.title", "-anchor", "w",
                                      "-fill", "x", "-pady", "2 5"});
                           }
                           // A pack configure on a widget that is packed already changes the named
                           // option and leaves the others as they were.
                           tk.call({"pack", "configure", widgets_.elements_tab + ".top.filter", "-pady", gap});
                           tk.call({"pack", "configure", widgets_.elements_tab + ".sep", "-pady", gap});
                           tk.call({"pack", "configure", widgets_.elements_tab + ".buttons", "-pady", compact ? 3 : 6});
                           return std::string();
                         },
                         "right_configure"),
                     "%h"})});
}

void WorkspaceScreen::toggle_elements_panel() {
  auto& tk = tk_;
  // The frame is taken out of the layout but not destroyed, so rows, selection and filter survive
  // and the show methods can go on filling it. Packing it again puts it last in the pane, which is
  // where it was built.
  elements_expanded_ = !elements_expanded_;
  if (elements_expanded_) {
    tk.call({"pack", widgets_.elements_tab, "-fill", "both", "-expand", 1});
    tk.call({widgets_.elements_toggle, "configure", "-text", "▼  WYKAZ ELEMENTÓW I OBRÓBEK"});
  } else {
    tk.call({"pack", "forget", widgets_.elements_tab});
    tk.call({widgets_.elements_toggle, "configure", "-text", "▶  WYKAZ ELEMENTÓW I OBRÓBEK"});
  }
}

void WorkspaceScreen::tree_selected() {
  // The widget reports the selection that a refresh made, and the deletion of selected rows, as well as the
  // operator's choice. The first two the workspace has already taken into account.
  std::vector<std::string> now = tk_.call_list({widgets_.element_tree, "selection"});
  // Equal means the same ids in the same order. After a real choice the expectation is cleared, so
  // returning later to the rows the refresh had selected counts as a choice again.
  if (now == expected_tree_selection_) return;
  expected_tree_selection_.clear();
  ws().list_select(now);
}

void WorkspaceScreen::show_tree(const ElementTree& tree) {
  if (widgets_.element_tree.empty() || !tk_.window_exists(widgets_.element_tree)) return;
  auto& tk = tk_;
  // The tree is rebuilt from nothing on each call. Deleting the top rows takes their children
  // along, and the ids go as one list because the delete command expects a single list word.
  const auto top = tk.call_list({widgets_.element_tree, "children", ""});
  if (!top.empty()) {
    Words words{widgets_.element_tree, "delete"};
    Words ids;
    for (const std::string& id : top) ids.emplace_back(id);
    words.push_back(TclObj::list(ids));
    tk.call(words);
  }
  // These words are the same for each row, so their objects are made once before the loop.
  const TclObj insert("insert"), end("end"), id_opt("-id"), text_opt("-text"), values_opt("-values"), open_opt("-open");
  tree_labels_.clear();
  std::unordered_map<std::string, int> depths;
  for (const TreeRow& row : tree.rows) {
    // A row without a parent has depth 0, its child 1, and a child of that 2. The parent has to
    // come earlier in tree.rows: its depth is looked up here, and Tk does not insert below a row
    // it does not know.
    const int depth = row.parent.empty() ? 0 : depths[row.parent] + 1;
    depths[row.id] = depth;
    // The last field is the text the widget shows at the moment. It starts as the full text, since
    // that is what is inserted below, and fit_tree_labels shortens it afterwards.
    tree_labels_.push_back({row.id, row.text, depth, row.text});
    Words values{row.values[0], row.values[1], row.values[2], row.values[3]};
    tk.call({widgets_.element_tree, insert, row.parent, end, id_opt, row.id, text_opt, row.text, values_opt,
             TclObj::list(values), open_opt, row.open ? 1 : 0});
  }
  // Starts at 1 because the tree column takes the rest instead of following its texts. A value
  // column needs the widest of its heading and cells: a heading of 60 with cells of 45 and 72
  // gives 72.
  for (std::size_t c = 1; c < tree_needs_.size(); ++c) {
    double need = tree_text_width(tree_heading_font_, tree_headings_[c]);
    for (const TreeRow& row : tree.rows) need = std::max(need, tree_text_width(tree_cell_font_, row.values[c - 1]));
    tree_needs_[c] = need;
  }
  fit_tree_columns();
  // fit_tree_columns fits the labels only when the tree column's width changed. The rows are new
  // even at the same width, so they need this call; if the width did change, it finds the labels
  // already fitted.
  fit_tree_labels();
  Words selection;
  for (const std::string& id : tree.selected_rows) selection.emplace_back(id);
  tk.call({widgets_.element_tree, "selection", "set", TclObj::list(selection)});
  // The deletion and the selection above make the tree report a change, which tree_selected
  // compares with this list. It has to be stored before the event loop runs that handler, or the
  // refresh would come back to the model as a choice.
  expected_tree_selection_ = tree.selected_rows;
  tk.call({widgets_.unplaced_list, "delete", 0, "end"});
  // The list holds the names in the model's order, and the button below it sends back the line's
  // index.
  if (!tree.unplaced.empty()) {
    Words words{widgets_.unplaced_list, "insert", "end"};
    for (const std::string& name : tree.unplaced) words.emplace_back(name);
    tk.call(words);
  }
}

double WorkspaceScreen::tree_text_width(const std::string& font, const std::string& text) {
  // An empty cell asks for no room, not even the margin, so a column of empty cells is as wide as
  // its heading.
  if (text.empty()) return 0.0;
  // The space a heading (padding and border) and a cell keep on either side of their text.
  const double margins = font == tree_heading_font_ ? 10.0 : 8.0;
  // Font and text form the key, with a line break between them so that the two cannot run
  // together. The margin depends on the font and is stored with the width. The cache helps most in
  // fit_tree_labels, which measures shortened texts again on each resize.
  const std::string key = font + '\n' + text;
  auto it = tree_text_widths_.find(key);
  if (it == tree_text_widths_.end()) {
    const double width = number(tk_.call({"font", "measure", font, text})) + margins;
    it = tree_text_widths_.emplace(key, width).first;
  }
  return it->second;
}

std::vector<int> fit_tree_column_widths(double width, const std::vector<double>& needs) {
  // needs[0] belongs to the tree column and the rest to the value columns; the result has the same
  // order and length. No needs give no widths.
  std::vector<int> widths(needs.size(), 0);
  if (needs.empty()) return widths;
  double values = 0;
  for (std::size_t i = 1; i < needs.size(); ++i) values += needs[i];
  if (values + needs[0] <= width) {
    // The value columns at their texts' widths, the tree column with all that is left.
    for (std::size_t i = 1; i < needs.size(); ++i) widths[i] = static_cast<int>(std::ceil(needs[i]));
    int rest = static_cast<int>(std::floor(width));
    for (std::size_t i = 1; i < needs.size(); ++i) rest -= widths[i];
    widths[0] = rest;
    return widths;
  }
  // Too narrow even for that: every column gives way in proportion to what it needs, and all stay visible.
  const double scale = width / (values + needs[0]);
  // The sum of the needs was larger than the width, so the scale is below 1. With a width of 300
  // and needs of 200, 100, 100, 100 and 100 it is 0.5, and the columns get 100, 50, 50, 50 and 50.
  // A column that would come out below 24 pixels is given 24.
  for (std::size_t i = 0; i < needs.size(); ++i) {
    widths[i] = std::max(24, static_cast<int>(std::floor(needs[i] * scale)));
  }
  return widths;
}

void WorkspaceScreen::fit_tree_columns() {
  // The tree's border takes two pixels on either side.
  const double width = tree_width_ - 4.0;
  // Before the first layout there is no usable width, and fitting to it would squeeze the columns.
  // The resize handler calls again once the tree has its size.
  if (width < 100 || widgets_.element_tree.empty()) return;
  const std::vector<double> needs(tree_needs_.begin(), tree_needs_.end());
  const std::vector<int> widths = fit_tree_column_widths(width, needs);
  static constexpr const char* IDS[] = {"#0", "size", "type", "depth", "tool"};
  for (std::size_t i = 0; i < widths.size(); ++i) {
    // The least width is lowered in the same command, because the tree does not go below it: the
    // columns were built with up to 150, which would hold a fitted width of 80 at 150.
    tk_.call({widgets_.element_tree, "column", IDS[i], "-minwidth", std::min(widths[i], 24), "-width", widths[i]});
  }
  // Labels depend on the tree column alone, so shortening them again is skipped when just the
  // value columns moved.
  if (widths[0] != tree_column_width_) {
    tree_column_width_ = widths[0];
    fit_tree_labels();
  }
}

void WorkspaceScreen::fit_tree_labels() {
  // Set by fit_tree_columns; without a width there is no room to measure against.
  if (tree_column_width_ <= 0 || widgets_.element_tree.empty()) return;
  auto& tk = tk_;
  // A row's text starts after one indent per level and the open/close mark, which takes about one indent too.
  const double indent =
      std::max(10.0, number(tk.call({"ttk::style", "lookup", "Treeview", "-indent", std::string(), "20"})));
  auto measure = [this](std::string_view text) { return tree_text_width(tree_cell_font_, std::string(text)); };
  for (TreeLabel& label : tree_labels_) {
    // In a column of 200 with an indent of 20, a top row has 200 - 20 = 180 pixels for its text
    // and a row one level down 200 - 40 = 160. The cell margin is already part of what measure
    // returns.
    const double room = tree_column_width_ - indent * (label.depth + 1);
    std::string shown = elide_text(label.text, room, measure);
    // Shortening always starts from the full text, so a label grows back when the column gets
    // wider. Comparing with the text on screen saves a Tk call for each row that stays as it is.
    if (shown == label.shown) continue;
    label.shown = std::move(shown);
    if (tk.call({widgets_.element_tree, "exists", label.id}) == "1")
      tk.call({widgets_.element_tree, "item", label.id, "-text", label.shown});
  }
}

std::set<std::string> WorkspaceScreen::open_tree_rows() {
  // Collects the ids of open rows from the top level and the level below it; rows deeper than that
  // are not looked at. Without a tree the set is empty.
  std::set<std::string> open;
  if (widgets_.element_tree.empty() || !tk_.window_exists(widgets_.element_tree)) return open;
  auto& tk = tk_;
  for (const std::string& top : tk.call_list({widgets_.element_tree, "children", ""})) {
    if (tk.call({widgets_.element_tree, "item", top, "-open"}) == "1") open.insert(top);
    for (const std::string& row : tk.call_list({widgets_.element_tree, "children", top})) {
      if (tk.call({widgets_.element_tree, "item", row, "-open"}) == "1") open.insert(row);
    }
  }
  return open;
}

bool WorkspaceScreen::tree_row_open(const std::string& id) {
  // Asking for an option of an unknown row is an error in Tk, so existence is tested first, and a
  // missing row counts as closed. set_tree_row_open leaves a missing row alone for the same
  // reason.
  if (widgets_.element_tree.empty() || tk_.call({widgets_.element_tree, "exists", id}) != "1") return false;
  return tk_.call({widgets_.element_tree, "item", id, "-open"}) == "1";
}

void WorkspaceScreen::set_tree_row_open(const std::string& id, bool open) {
  if (widgets_.element_tree.empty() || tk_.call({widgets_.element_tree, "exists", id}) != "1") return;
  tk_.call({widgets_.element_tree, "item", id, "-open", open ? 1 : 0});
}

void WorkspaceScreen::show_properties(const Properties& properties) {
  // Stops at the shorter of the two lists, so before build_right_panel has run this does nothing.
  for (std::size_t i = 0; i < widgets_.property_vars.size() && i < properties.size(); ++i) {
    tk_.set_var(widgets_.property_vars[i], properties[i]);
  }
}

// -----------------------------------------------------------------------------------------------------------
// Messages and questions

void WorkspaceScreen::show_status(const std::string& text) { status_.set_status(text); }

void WorkspaceScreen::message(MessageKind kind, const std::string& title, const std::string& text) {
  services_.dialogs().show_message(icon_of(kind), title, text);
}

bool WorkspaceScreen::ask_yes_no(const std::string& title, const std::string& text) {
  return services_.dialogs().ask_yes_no(title, text);
}

std::optional<long long> WorkspaceScreen::ask_integer(const std::string& title, const std::string& prompt,
                                                      long long initial, long long minimum) {
  // No answer means the window was closed or cancelled. A given answer has passed the same
  // parse_int in the OK command, so reading it again yields the number.
  auto answer = ask_value(title, prompt, std::to_string(initial), true, minimum);
  if (!answer) return std::nullopt;
  return text::parse_int(*answer);
}

std::optional<std::string> WorkspaceScreen::ask_text(const std::string& title, const std::string& prompt,
                                                     const std::string& initial) {
  return ask_value(title, prompt, initial, false, 0);
}

std::optional<std::string> WorkspaceScreen::ask_value(const std::string& title, const std::string& prompt,
                                                      const std::string& initial, bool whole_number,
                                                      long long minimum) {
  // Shows a small window and returns when it is gone: with the typed text after OK, without a
  // value after Cancel, Escape or closing. Other events are handled in the meantime, so a caller
  // should read model state again afterwards.
  auto& tk = tk_;
  const std::string top = services_.child(".", "ask");
  tk.call({"toplevel", top});
  tk.call({"wm", "title", top, title});
  tk.call({"wm", "transient", top, "."});
  tk.call({"wm", "resizable", top, 0, 0});
  services_.prepare_toplevel(top);
  const std::string body = top + ".body";
  tk.call({"ttk::frame", body, "-style", "Panel.TFrame", "-padding", 16});
  tk.call({"pack", body, "-fill", "both", "-expand", 1});
  tk.call({"ttk::label", body + ".prompt", "-text", prompt, "-style", "Panel.TLabel"});
  tk.call({"pack", body + ".prompt", "-anchor", "w", "-pady", "0 6"});
  const std::string var = tk.new_var_name("answer");
  tk.set_var(var, initial);
  const std::string entry = body + ".entry";
  tk.call({"ttk::entry", entry, "-textvariable", var, "-width", 28});
  tk.call({"pack", entry, "-fill", "x", "-pady", "0 10"});
  std::optional<std::string> answer;
  const std::string buttons = body + ".buttons";
  tk.call({"ttk::frame", buttons, "-style", "Panel.TFrame"});
  tk.call({"pack", buttons, "-fill", "x"});
  // Commands of this one window, removed again when it is gone.
  const std::string ok_cmd = tk.command0(
      [&, this] {
        std::string typed = tk_.get_var(var);
        if (whole_number) {
          auto n = text::parse_int(typed);
          // A wrong number shows a message and leaves the window open with the text as typed. With
          // a minimum of 1, typing 0 or "abc" is refused, and so is 2147483648, one above the
          // largest int.
          if (!n || *n < minimum || *n > std::numeric_limits<int>::max()) {
            services_.dialogs().show_message(
                "warning", title, "Podaj liczbę całkowitą nie mniejszą niż " + std::to_string(minimum) + ".");
            return;
          }
        }
        answer = typed;
        tk_.call({"destroy", top});
      },
      "ask_ok");
  // Leaves answer without a value, which is how the caller recognises a cancel. The close button
  // of the window and Escape run the same command.
  const std::string cancel_cmd = tk.command0([&, this] { tk_.call({"destroy", top}); }, "ask_cancel");
  tk.call({"ttk::button", buttons + ".ok", "-text", "OK", "-style", "Primary.TButton", "-command", ok_cmd});
  tk.call({"pack", buttons + ".ok", "-side", "left", "-fill", "x", "-expand", 1, "-padx", "0 4"});
  tk.call({"ttk::button", buttons + ".cancel", "-text", "Anuluj", "-command", cancel_cmd});
  tk.call({"pack", buttons + ".cancel", "-side", "left", "-fill", "x", "-expand", 1});
  tk.call({"wm", "protocol", top, "WM_DELETE_WINDOW", cancel_cmd});
  tk.call({"bind", entry, "<Return>", ok_cmd});
  tk.call({"bind", entry, "<Escape>", cancel_cmd});
  // Keeps input in this window. A grab can fail, for example while the window is not visible yet;
  // the question then still works, which is why try_call is used and its result is not needed.
  tk.try_call({"grab", "set", top});
  tk.try_call({"focus", "-force", entry});
  // The whole starting text is selected, so typing replaces it.
  tk.call({entry, "selection", "range", 0, "end"});
  // Waits for the window in a nested event loop; nothing of the model is held across it.
  tk.try_call({"tkwait", "window", top});
  tk.delete_command(ok_cmd);
  tk.delete_command(cancel_cmd);
  return answer;
}

// -----------------------------------------------------------------------------------------------------------
// Operation parameter dialog

void WorkspaceScreen::open_operation_dialog(const OperationRef& op) {
  auto& tk = tk_;
  OperationDialog d = ws().operation_dialog(op);  // settings read first: a failure opens nothing
  // At most one parameter window is open, so the previous one goes first. The stored path stays
  // after a window is closed, which is why its existence is asked as well.
  if (!widgets_.operation_window.empty() && tk.window_exists(widgets_.operation_window))
    tk.call({"destroy", widgets_.operation_window});
  const std::string top = services_.child(".", "operation");
  widgets_.operation_window = top;
  tk.call({"toplevel", top});
  tk.call({"wm", "title", top, d.title});
  tk.call({"wm", "geometry", top, "430x430"});
  tk.call({"wm", "transient", top, "."});
  // Tk refuses a grab for a window that is not on screen yet. One more attempt follows after 50
  // milliseconds, provided the window has not been closed by then.
  if (!tk.try_call({"grab", "set", top})) {
    services_.schedule(50, [this, top] {
      if (tk_.window_exists(top)) tk_.try_call({"grab", "set", top});
    });
  }
  services_.prepare_toplevel(top);
  const std::string body = top + ".body";
  tk.call({"ttk::frame", body, "-style", "Panel.TFrame", "-padding", 18});
  tk.call({"pack", body, "-fill", "both", "-expand", 1});
  tk.call({"ttk::label", body + ".part", "-text", d.part_name, "-style", "Section.TLabel"});
  tk.call({"pack", body + ".part", "-anchor", "w"});
  tk.call({"ttk::label", body + ".info", "-text", d.info, "-style", "Muted.TLabel", "-wraplength", 380});
  tk.call({"pack", body + ".info", "-anchor", "w", "-pady", "2 12"});
  struct Field {
    const char* label;
    const char* key;
    std::string initial;
  };
  // The order counts: save_operation receives the three values by position as depth, allowance and
  // tool. The key names both the variable and the widget path, so it has to be unique in this
  // list.
  const Field fields[] = {{"Głębokość obróbki [mm]", "depth", d.depth},
                          {"Naddatek zgrubny XY [mm] lub globalny", "allowance", d.allowance},
                          {"Numer narzędzia T lub auto", "tool", d.tool}};
  std::vector<std::string> vars;
  for (const Field& f : fields) {
    const std::string var = tk.new_var_name(f.key);
    tk.set_var(var, f.initial);
    vars.push_back(var);
    tk.call({"ttk::label", body + "." + f.key + "_label", "-text", f.label, "-style", "Panel.TLabel"});
    tk.call({"pack", body + "." + f.key + "_label", "-anchor", "w"});
    tk.call({"ttk::entry", body + "." + f.key, "-textvariable", var});
    tk.call({"pack", body + "." + f.key, "-fill", "x", "-pady", "2 10"});
  }
  const std::string same_var = tk.new_var_name("same_type");
  tk.set_var(same_var, "0");
  tk.call({"ttk::checkbutton", body + ".same", "-text", "Zastosuj do wszystkich operacji tego samego typu", "-variable",
           same_var});
  tk.call({"pack", body + ".same", "-anchor", "w", "-pady", 8});
  // Unlike ask_value this method returns while the window is still open, so the command holds
  // copies of the operation, the variable names and the path. The texts go to the model as typed,
  // and the model decides whether they are valid.
  const std::string save = services_.cmd(
      [this, op, vars, same_var, top] {
        auto& t = tk_;
        auto error = ws().save_operation(op, t.get_var(vars[0]), t.get_var(vars[1]), t.get_var(vars[2]),
                                         t.get_var(same_var) == "1");
        // An error leaves the window and the typed values in place, so the operator can correct
        // them.
        if (error) {
          services_.dialogs().show_error("Błąd", *error);
          return;
        }
        // The window may have gone while the model was saving, for instance through another
        // open_operation_dialog, and destroying is left out then.
        if (t.window_exists(top)) t.call({"destroy", top});
      },
      "operation_save");
  tk.call({"ttk::button", body + ".save", "-text", "ZAPISZ PARAMETRY", "-style", "Primary.TButton", "-command", save});
  tk.call({"pack", body + ".save", "-fill", "x", "-pady", "15 4"});
  const std::string cancel = services_.cmd(
      [this, top] {
        if (tk_.window_exists(top)) tk_.call({"destroy", top});
      },
      "operation_cancel");
  tk.call({"ttk::button", body + ".cancel", "-text", "Anuluj", "-command", cancel});
  tk.call({"pack", body + ".cancel", "-fill", "x"});
  // Closing the window from its title bar takes the same path as the cancel button and saves
  // nothing.
  tk.call({"wm", "protocol", top, "WM_DELETE_WINDOW", cancel});
}

}  // namespace zv::app
