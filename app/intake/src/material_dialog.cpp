// The material settings dialog: one row per material with thickness, grain and lamination; the record is
// replaced only by an acceptance that every row passes.
#include <nlohmann/json.hpp>

#include "zelvaro/app/intake/job_intake.h"
#include "zelvaro/app/shell/window_services.h"
#include "zelvaro/app/intake/material_settings.h"
#include "zelvaro/text/number_format.h"

namespace zv::app {

using tk::TclObj;

namespace {

// The struct holds names of Tk variables, not values. The widgets write to those variables while
// the dialog is open, and the OK handler reads them by name when it is pressed. The material and
// its part count are kept as plain values because no widget edits them; they are copied back into
// the MaterialRow that goes to acceptance.
struct RowVars {
  std::string material;
  std::size_t parts = 0;
  std::string thickness, grain, lamination, recipe, allowance;  // Tk variable names
};

}  // namespace

// Builds the window, then blocks in tkwait until the window is gone. The result is true only when
// the OK handler has replaced the stored record. It is false when there are no parts or rows, and
// after a cancel or a close from the title bar.
bool configure_materials(IntakeWindow& window) {
  WorkspaceState& ws = window.job().state();
  if (ws.parts.empty()) return false;
  tk::TkApp& tk = window.tk();
  // Errors while building (a stored value that is not a number) reach the caller.
  const auto rows = material_rows(ws.parts, *ws.material_settings, window.job().setting_number("material_thickness"));
  if (rows.empty()) return false;

  const std::string top = kMaterialDialog;
  // Tk refuses to create a widget whose path is already in use, so a dialog left open under this
  // fixed name must go first.
  if (tk.window_exists(top)) tk.call({"destroy", top});
  tk.call({"toplevel", top});
  tk.call({"wm", "title", top, "Materiały / dekory — grubość, usłojenie i pogrubienie"});
  tk.call({"wm", "geometry", top, "1080x560"});
  tk.call({"wm", "minsize", top, 900, 460});
  tk.call({"wm", "transient", top, "."});
  window.ui().prepare_toplevel(top);

  tk.call({"ttk::label", top + ".title", "-text", "MATERIAŁY / DEKORY", "-font",
           window.ui().font({"Segoe UI Semibold", 15})});
  tk.call({"pack", top + ".title", "-anchor", "w", "-padx", 18, "-pady", "16 3"});
  tk.call({"ttk::label", top + ".intro", "-text",
           "Grubość oznacza wymiar finalny. Opcja Pogrubienie tworzy osobne nestingi warstw, formatki z naddatkiem "
           "oraz komplet etykiet i dokumentów do klejenia."});
  tk.call({"pack", top + ".intro", "-anchor", "w", "-padx", 18, "-pady", "0 12"});
  const std::string outer = top + ".outer";
  tk.call({"ttk::frame", outer});
  tk.call({"pack", outer, "-fill", "both", "-expand", 1, "-padx", 18});
  const std::string canvas = outer + ".canvas";
  const std::string scroll = outer + ".scroll";
  tk.call({"canvas", canvas, "-background", std::string(PANEL), "-highlightthickness", 0});
  // The scroll bar and the canvas drive each other: Tk appends the scroll arguments to "canvas
  // yview" in one direction and the visible fractions to "scroll set" in the other. Building the
  // prefixes as Tcl lists keeps their words apart.
  tk.call({"ttk::scrollbar", scroll, "-orient", "vertical", "-command", TclObj::list({canvas, "yview"})});
  tk.call({canvas, "configure", "-yscrollcommand", TclObj::list({scroll, "set"})});
  tk.call({"pack", canvas, "-side", "left", "-fill", "both", "-expand", 1});
  tk.call({"pack", scroll, "-side", "right", "-fill", "y"});
  window.ui().scroll_by_wheel(top, canvas);
  const std::string table = canvas + ".table";
  tk.call({"ttk::frame", table});
  // The id of the canvas item is kept because the width handler below resizes this item; a frame
  // embedded in a canvas does not follow the canvas's width by itself.
  const std::string item = tk.call({canvas, "create", "window", 0, 0, "-window", table, "-anchor", "nw"});
  // The table takes the canvas's width, so its last column never lies under the scroll bar: the stretching
  // column of the layer recipes gives way first.
  tk.call({"bind", canvas, "<Configure>",
           TclObj::list({window.ui().cmd_args(
                             [&tk, canvas, item](const std::vector<std::string>& args) {
                               // Tk replaces %w with the new width in pixels, which arrives as
                               // args[0]. The existence test keeps a late event from addressing a
                               // canvas that has been destroyed, which would be a Tcl error.
                               if (!args.empty() && tk.window_exists(canvas))
                                 tk.call({canvas, "itemconfigure", item, "-width", args[0]});
                               return std::string();
                             },
                             "materials_width"),
                         "%w"})});
  tk.call({"bind", table, "<Configure>",
           window.ui().cmd(
               [&tk, canvas] {
                 // The scroll region is taken again from the bounding box each time the table
                 // changes size. With a region that stayed behind, rows added later could not be
                 // scrolled into view.
                 if (tk.window_exists(canvas))
                   tk.call({canvas, "configure", "-scrollregion", tk.call({canvas, "bbox", "all"})});
               },
               "materials_configure")});

  // The order of the headings must match the column numbers passed to place() below: 0 is the
  // material, 2 the thickness, 5 the layer recipe and 6 the allowance.
  const char* headers[] = {"MATERIAŁ / DEKOR", "ELEMENTÓW",           "GRUBOŚĆ [mm]",  "MA USŁOJENIE",
                           "POGRUBIENIE",      "WARSTWY (KOLEJNOŚĆ)", "NADD. / STRONĘ"};
  const std::string header_font = window.ui().font({"Segoe UI Semibold", 9});
  for (int c = 0; c < 7; ++c) {
    std::string h = table + ".h" + std::to_string(c);
    tk.call({"ttk::label", h, "-text", headers[c], "-font", header_font});
    tk.call({"grid", h, "-row", 0, "-column", c, "-padx", 6, "-pady", 5, "-sticky", c == 0 ? "w" : ""});
  }
  tk.call({"grid", "columnconfigure", table, 5, "-weight", 1});

  // The button handlers run after this loop has ended, so they share ownership of the list by
  // holding the pointer by value.
  auto vars = std::make_shared<std::vector<RowVars>>();
  // Grid row 0 holds the headings, so materials start at 1. The same number names the widgets: the
  // thickness entry of the third material ends in ".r3_thickness". A material name would not do
  // there, since a dot in a Tk path starts a new level.
  int r = 1;
  for (const auto& row : rows) {
    RowVars v;
    v.material = row.material;
    v.parts = row.parts;
    v.thickness = tk.new_var_name("thickness");
    v.grain = tk.new_var_name("grain");
    v.lamination = tk.new_var_name("lamination");
    v.recipe = tk.new_var_name("recipe");
    v.allowance = tk.new_var_name("allowance");
    tk.set_var(v.thickness, row.thickness);
    // A ttk check button uses 1 and 0 as its on and off values by default, so these strings match
    // what a click writes and what the OK handler compares with.
    tk.set_var(v.grain, row.grain ? "1" : "0");
    tk.set_var(v.lamination, row.lamination ? "1" : "0");
    tk.set_var(v.recipe, row.recipe);
    tk.set_var(v.allowance, row.allowance);
    const std::string p = table + ".r" + std::to_string(r);
    // Captures r by reference and is called only inside this pass of the loop, before r is raised
    // for the next material.
    auto place = [&](const std::string& w, int c, const char* sticky = "") {
      tk.call({"grid", w, "-row", r, "-column", c, "-padx", 6, "-pady", 5, "-sticky", sticky});
    };
    tk.call({"ttk::label", p + "_name", "-text", row.material});
    place(p + "_name", 0, "w");
    tk.call({"ttk::label", p + "_count", "-text", text::integer(static_cast<long long>(row.parts))});
    place(p + "_count", 1);
    tk.call({"ttk::entry", p + "_thickness", "-width", 12, "-textvariable", v.thickness});
    place(p + "_thickness", 2);
    tk.call({"ttk::checkbutton", p + "_grain", "-variable", v.grain});
    place(p + "_grain", 3);
    tk.call({"ttk::checkbutton", p + "_lamination", "-variable", v.lamination});
    place(p + "_lamination", 4);
    tk.call({"ttk::entry", p + "_recipe", "-width", 30, "-textvariable", v.recipe});
    place(p + "_recipe", 5, "ew");
    tk.call({"ttk::entry", p + "_allowance", "-width", 12, "-textvariable", v.allowance});
    place(p + "_allowance", 6);
    vars->push_back(std::move(v));
    ++r;
  }

  // Shared with the OK handler, which is the one place that sets it. The other ways of closing the
  // window leave it false.
  auto ok = std::make_shared<bool>(false);
  const std::string buttons = top + ".buttons";
  tk.call({"ttk::frame", buttons});
  tk.call({"pack", buttons, "-fill", "x", "-padx", 18, "-pady", 14});
  // Changes the Tk variables alone, so the check boxes follow at once but the stored record does
  // not. A cancel afterwards still discards the change.
  auto set_all_grain = [&tk, vars](bool on) {
    for (const auto& v : *vars) tk.set_var(v.grain, on ? "1" : "0");
  };
  tk.call({"ttk::button", buttons + ".all_grain", "-text", "Wszystkie mają usłojenie", "-command",
           window.ui().cmd([set_all_grain] { set_all_grain(true); }, "all_grain")});
  tk.call({"pack", buttons + ".all_grain", "-side", "left", "-padx", "0 6"});
  tk.call({"ttk::button", buttons + ".no_grain", "-text", "Wszystkie bez usłojenia", "-command",
           window.ui().cmd([set_all_grain] { set_all_grain(false); }, "no_grain")});
  tk.call({"pack", buttons + ".no_grain", "-side", "left"});
  tk.call({"ttk::button", buttons + ".cancel", "-text", "ANULUJ", "-command",
           window.ui().cmd(
               [&tk, top] {
                 tk.call({"destroy", top});
               },
               "materials_cancel")});
  tk.call({"pack", buttons + ".cancel", "-side", "right", "-padx", "6 0"});
  tk.call({"ttk::button", buttons + ".ok", "-text", "ZATWIERDŹ", "-style", "Primary.TButton", "-command",
           window.ui().cmd(
               [&window, &tk, top, vars, ok] {
                 // The whole table is read before anything is checked, so the validation sees all
                 // rows as one set and the record is built from a single reading.
                 std::vector<MaterialRow> typed;
                 for (const auto& v : *vars) {
                   MaterialRow row;
                   row.material = v.material;
                   row.parts = v.parts;
                   row.thickness = tk.get_var(v.thickness);
                   row.grain = tk.get_var(v.grain) == "1";
                   row.lamination = tk.get_var(v.lamination) == "1";
                   row.recipe = tk.get_var(v.recipe);
                   row.allowance = tk.get_var(v.allowance);
                   typed.push_back(std::move(row));
                 }
                 // accept_material_rows throws at the first row that fails, before the assignment
                 // is reached. The old record then stays whole, the message names the problem, and
                 // the return leaves the dialog open with the typed values still in place.
                 try {
                   json::Value record = accept_material_rows(typed);
                   *window.job().state().material_settings = std::move(record);
                 } catch (const std::exception& e) {
                   window.dialogs().show_error("Błędne dane", e.what());
                   return;
                 }
                 *ok = true;
                 // Destroying the window is what ends the tkwait below and lets
                 // configure_materials return.
                 tk.call({"destroy", top});
               },
               "materials_ok")});
  tk.call({"pack", buttons + ".ok", "-side", "right"});

  // Lets Tk finish its pending layout work before the window is raised and takes the input.
  tk.update_idletasks();
  tk.call({"raise", top});
  tk.try_call({"focus", "-force", top});
  // Tk rejects a grab on a window that is not yet viewable, so this request goes through try_call,
  // as the focus request does, and not through call. While the grab holds, the main window gets no
  // clicks and cannot change the parts behind the rows.
  tk.try_call({"grab", "set", top});
  // Runs the event loop until the window is destroyed. The handlers above fire inside this call,
  // so the references to window and tk that they captured are still valid then.
  tk.call({"tkwait", "window", top});
  return *ok;
}

}  // namespace zv::app
