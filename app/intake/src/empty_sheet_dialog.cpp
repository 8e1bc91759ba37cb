// The dialog that registers an empty sheet for a typed material symbol, thickness and grain.
#include "zelvaro/app/intake/empty_sheets.h"
#include "zelvaro/app/intake/job_intake.h"
#include "zelvaro/app/shell/window_services.h"
#include "zelvaro/text/number_format.h"

namespace zv::app {

// Builds the window and returns at once; the button callbacks do the rest later. They hold the
// variable names by copy but the window and the Tk application by reference, so both must outlive
// the dialog.
void add_empty_sheet(IntakeWindow& window) {
  tk::TkApp& tk = window.tk();
  const std::string default_thickness = text::general(window.job().setting_number("material_thickness"));
  const std::string top = kEmptySheetDialog;
  // Tk refuses to create a widget under a path that exists, so a dialog left open is destroyed
  // first and its typed values are lost.
  if (tk.window_exists(top)) tk.call({"destroy", top});
  tk.call({"toplevel", top});
  tk.call({"wm", "title", top, "Dodaj pustą płytę"});
  tk.call({"wm", "geometry", top, "470x350"});
  tk.call({"wm", "resizable", top, 0, 0});
  tk.call({"wm", "transient", top, "."});
  window.ui().prepare_toplevel(top);
  // A grab fails while the window is not yet viewable. It is then tried once more when Tk is idle,
  // and the existence test covers a dialog closed in between.
  if (!tk.try_call({"grab", "set", top}))
    tk.after_idle([&tk, top] {
      if (tk.window_exists(top)) tk.try_call({"grab", "set", top});
    });

  const std::string body = top + ".body";
  tk.call({"ttk::frame", body, "-style", "Panel.TFrame", "-padding", 22});
  tk.call({"pack", body, "-fill", "both", "-expand", 1});
  tk.call({"ttk::label", body + ".title", "-text", "DODAJ PUSTĄ PŁYTĘ", "-style", "Section.TLabel", "-font",
           window.ui().font({"Segoe UI Semibold", 15})});
  tk.call({"pack", body + ".title", "-anchor", "w"});
  // The typed values live in Tcl variables tied to the widgets, so the OK callback reads what
  // stands there at the moment of the click.
  const std::string symbol_var = tk.new_var_name("symbol");
  const std::string thickness_var = tk.new_var_name("thickness");
  const std::string grain_var = tk.new_var_name("grain");
  tk.set_var(symbol_var, "");
  tk.set_var(thickness_var, default_thickness);
  // "1" is the default on-value of a ttk checkbutton: the box starts ticked, and the comparison
  // with "1" in the OK callback reads a ticked box as grain.
  tk.set_var(grain_var, "1");
  tk.call({"ttk::label", body + ".symbol_label", "-text", "Symbol materiału / dekoru", "-style", "Panel.TLabel"});
  // Two numbers in -pady are the space above and below: 16 pixels over the caption, 2 between it
  // and its entry.
  tk.call({"pack", body + ".symbol_label", "-anchor", "w", "-pady", "16 2"});
  tk.call({"ttk::entry", body + ".symbol", "-textvariable", symbol_var});
  tk.call({"pack", body + ".symbol", "-fill", "x"});
  tk.call({"ttk::label", body + ".thickness_label", "-text", "Grubość [mm]", "-style", "Panel.TLabel"});
  tk.call({"pack", body + ".thickness_label", "-anchor", "w", "-pady", "12 2"});
  tk.call({"ttk::entry", body + ".thickness", "-textvariable", thickness_var});
  tk.call({"pack", body + ".thickness", "-fill", "x"});
  tk.call({"ttk::checkbutton", body + ".grain", "-text", "Płyta ma usłojenie", "-variable", grain_var});
  tk.call({"pack", body + ".grain", "-anchor", "w", "-pady", 14});
  const std::string buttons = body + ".buttons";
  tk.call({"ttk::frame", buttons, "-style", "Panel.TFrame"});
  tk.call({"pack", buttons, "-side", "bottom", "-fill", "x"});
  tk.call({"ttk::button", buttons + ".cancel", "-text", "ANULUJ", "-command",
           window.ui().cmd(
               [&tk, top] {
                 tk.call({"destroy", top});
               },
               "empty_cancel")});
  // Packed from the right, the first button gets the outer edge, so ANULUJ stands rightmost and
  // DODAJ PŁYTĘ to its left with a gap of 8 pixels.
  tk.call({"pack", buttons + ".cancel", "-side", "right"});
  tk.call({"ttk::button", buttons + ".ok", "-text", "DODAJ PŁYTĘ", "-style", "Primary.TButton", "-command",
           window.ui().cmd(
               [&window, &tk, top, symbol_var, thickness_var, grain_var] {
                 auto outcome = add_empty_sheet_to(window.job().state(), tk.get_var(symbol_var),
                                                   tk.get_var(thickness_var), tk.get_var(grain_var) == "1");
                 if (outcome.refusal) {
                   // A refusal has changed nothing in the job; the dialog stays open with the
                   // typed text, so the operator can correct it.
                   window.dialogs().show_message("warning", outcome.refusal->title, outcome.refusal->text);
                   return;
                 }
                 tk.call({"destroy", top});
                 window.job().refresh_all();
                 window.status_line().set_status(outcome.status);
               },
               "empty_ok")});
  tk.call({"pack", buttons + ".ok", "-side", "right", "-padx", "0 8"});
}

}  // namespace zv::app
