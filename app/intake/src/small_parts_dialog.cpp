// The small-parts dialog: the parts below the machine minimum in a list, enlarged or combined by the
// operator until none is left.
#include <map>
#include <set>

#include "zelvaro/app/intake/dxf_folder.h"
#include "zelvaro/app/intake/job_intake.h"
#include "zelvaro/app/shell/window_services.h"
#include "zelvaro/app/intake/small_parts.h"
#include "zelvaro/text/number_format.h"

namespace zv::app {

using tk::TclObj;

// Blocks until the dialog is closed. Returns true when there was nothing to decide or the operator
// confirmed, and false when the window went away in any other way.
bool resolve_small_elements(IntakeWindow& window) {
  tk::TkApp& tk = window.tk();
  // Shared, because the button callbacks hold copies of it beside this function.
  auto decision = std::make_shared<SmallPartsDecision>(window.job().state().parts,
                                                       window.job().setting_number("minimum_part_width"),
                                                       window.job().setting_number("minimum_part_height"));
  if (decision->can_confirm()) return true;

  const std::string top = kSmallPartsDialog;
  // Tk refuses to create a widget whose path already exists, so a leftover dialog has to go first.
  if (tk.window_exists(top)) tk.call({"destroy", top});
  tk.call({"toplevel", top});
  tk.call({"wm", "title", top, "Małe elementy — decyzja technologiczna"});
  tk.call({"wm", "geometry", top, "940x590"});
  tk.call({"wm", "minsize", top, 780, 500});
  tk.call({"wm", "transient", top, "."});
  window.ui().prepare_toplevel(top);

  tk.call({"ttk::label", top + ".title", "-text", "ELEMENTY PONIŻEJ MINIMUM MASZYNY", "-font",
           window.ui().font({"Segoe UI Semibold", 15})});
  tk.call({"pack", top + ".title", "-anchor", "w", "-padx", 18, "-pady", "16 3"});
  tk.call({"ttk::label", top + ".intro", "-text", decision->explanation(), "-wraplength", 890});
  tk.call({"pack", top + ".intro", "-anchor", "w", "-padx", 18, "-pady", "0 12"});
  // Packed from the bottom so that the list takes what is left.
  const std::string controls = top + ".controls";
  // Widgets packed to the bottom stack upwards: the controls, packed first, take the lower edge
  // and the kerf row lands just above them.
  tk.call({"ttk::frame", controls});
  tk.call({"pack", controls, "-side", "bottom", "-fill", "x", "-padx", 18, "-pady", "6 14"});
  const std::string kerf_row = top + ".kerf";
  tk.call({"ttk::frame", kerf_row});
  tk.call({"pack", kerf_row, "-side", "bottom", "-fill", "x", "-padx", 18, "-pady", 6});
  const std::string tree = top + ".list";
  // The tree column "#0" carries the part name, and the other three are filled from -values in the
  // order given here. Extended selection lets several rows be picked for one merge.
  tk.call({"ttk::treeview", tree, "-columns", TclObj::list({"size", "material", "state"}), "-show", "tree headings",
           "-selectmode", "extended"});
  tk.call({tree, "heading", "#0", "-text", "Element"});
  tk.call({tree, "column", "#0", "-width", 280});
  tk.call({tree, "heading", "size", "-text", "Wymiar"});
  tk.call({tree, "column", "size", "-width", 120, "-anchor", "center"});
  tk.call({tree, "heading", "material", "-text", "Materiał"});
  tk.call({tree, "column", "material", "-width", 220});
  tk.call({tree, "heading", "state", "-text", "Stan"});
  tk.call({tree, "column", "state", "-width", 180});
  tk.call({"pack", tree, "-fill", "both", "-expand", 1, "-padx", 18, "-pady", 6});

  const std::string kerf_var = tk.new_var_name("kerf");
  // The entry is tied to this variable, so the setting is only the starting text and the combine
  // button reads whatever stands there when it is pressed.
  tk.set_var(kerf_var, text::general(window.job().setting_number("manual_saw_kerf")));
  tk.call({"ttk::label", kerf_row + ".label", "-text", "Rzaz piły [mm]:"});
  tk.call({"ttk::entry", kerf_row + ".entry", "-width", 8, "-textvariable", kerf_var});
  tk.call({"ttk::label", kerf_row + ".note", "-text", "Bez naddatku na obrównanie — tylko rzazy pomiędzy elementami."});
  tk.call({"pack", kerf_row + ".label", "-side", "left"});
  tk.call({"pack", kerf_row + ".entry", "-side", "left", "-padx", 8});
  tk.call({"pack", kerf_row + ".note", "-side", "left", "-padx", 8});

  const std::string status_label = controls + ".status";
  tk.call({"ttk::label", status_label, "-text", "", "-wraplength", 230});

  // Row ids name the part objects of the current list.
  auto ids = std::make_shared<std::map<std::string, parts::PartPtr>>();
  // Only the path is fixed here; the button is created further down. refresh() uses it and so must
  // not run before then.
  const std::string confirm = controls + ".confirm";
  // Rebuilds the rows, the confirm button's state and the status text from the current list. Each
  // part is tested again, so a blank still below the minimum would be listed once more.
  auto refresh = [&tk, tree, confirm, status_label, decision, ids] {
    // The treeview's delete takes its items as one list argument, hence the children are gathered
    // into a single list.
    tk.call({tree, "delete", TclObj::list([&] {
               std::vector<TclObj> all;
               for (const auto& c : tk.call_list({tree, "children", ""})) all.emplace_back(c);
               return all;
             }())});
    // Row ids start again at "part1" on every refresh. The old rows are already deleted, since
    // inserting an id that still exists is an error in Tk, and the map must not keep parts of the
    // former list.
    ids->clear();
    int n = 0;
    for (const auto& p : decision->small_parts()) {
      std::string id = "part" + std::to_string(++n);
      (*ids)[id] = p;
      tk.call({tree, "insert", "", "end", "-id", id, "-text", p->name, "-values",
               TclObj::list({SmallPartsDecision::size_text(*p), part_material(*p), "Wymaga decyzji"})});
    }
    // In ttk, "!disabled" clears the disabled flag and "disabled" sets it.
    tk.call({confirm, "state", decision->can_confirm() ? "!disabled" : "disabled"});
    tk.call({status_label, "configure", "-text", decision->status_text()});
  };
  // Turns the selected rows into part pointers by way of ids. The result follows the order of the
  // job's part list, not that of the selection, and a part no longer in that list is dropped.
  auto selected = [&window, &tk, tree, ids] {
    std::set<parts::Part*> picked;
    for (const auto& id : tk.call_list({tree, "selection"}))
      if (auto it = ids->find(id); it != ids->end()) picked.insert(it->second.get());
    std::vector<parts::PartPtr> out;
    for (const auto& p : window.job().state().parts)
      if (picked.count(p.get())) out.push_back(p);
    return out;
  };

  // Becomes true only in the confirm callback, so cancelling or closing the window by its frame
  // both count as a refusal.
  auto ok = std::make_shared<bool>(false);
  tk.call({"ttk::button", controls + ".enlarge", "-text", "POWIĘKSZ ZAZNACZONE", "-command",
           window.ui().cmd(
               [&window, decision, selected, refresh] {
                 // The selection is read at the moment of the click. On refusal the callback
                 // returns before refresh(), so the rows and their selection stay as they are for
                 // another try.
                 if (auto refusal = decision->enlarge(selected())) {
                   window.dialogs().show_message("info", "Małe elementy", *refusal);
                   return;
                 }
                 refresh();
               },
               "enlarge")});
  tk.call({"ttk::button", controls + ".combine", "-text", "POŁĄCZ ZAZNACZONE", "-style", "Primary.TButton", "-command",
           window.ui().cmd(
               [&window, &tk, decision, selected, refresh, kerf_var] {
                 // The kerf goes over as raw text; combine() parses it and words the message if it
                 // is no number.
                 if (auto refusal = decision->combine(selected(), tk.get_var(kerf_var))) {
                   window.dialogs().show_error("Nie można połączyć", *refusal);
                   return;
                 }
                 refresh();
               },
               "combine")});
  tk.call({"ttk::button", confirm, "-text", "ZATWIERDŹ I WYKONAJ NESTING", "-command",
           window.ui().cmd(
               [&tk, top, ok] {
                 *ok = true;
                 // Destroying the window ends the tkwait below, after which the flag is read.
                 tk.call({"destroy", top});
               },
               "small_confirm")});
  tk.call({"ttk::button", controls + ".cancel", "-text", "ANULUJ", "-command",
           window.ui().cmd(
               [&tk, top] {
                 // Closes the window without rolling anything back: parts already enlarged or
                 // combined are not restored here.
                 tk.call({"destroy", top});
               },
               "small_cancel")});
  // Packing to the right fills from the right edge inwards, so the row reads cancel, confirm,
  // combine, enlarge from left to right.
  for (const char* b : {".enlarge", ".combine"}) tk.call({"pack", controls + b, "-side", "right", "-padx", "6 0"});
  tk.call({"pack", confirm, "-side", "right", "-padx", "6 0"});
  tk.call({"pack", controls + ".cancel", "-side", "right", "-padx", "6 0"});
  // Packed after the buttons: when the row is tight the status text wraps or is cut, never a button.
  tk.call({"pack", status_label, "-side", "left", "-fill", "x", "-expand", 1});

  // The first fill comes after every widget that refresh() touches has been created.
  refresh();
  tk.update_idletasks();
  tk.call({"raise", top});
  tk.try_call({"focus", "-force", top});
  // A grab fails while the window is not yet viewable, so it is only tried, after the pending
  // layout work has been run; without it the dialog still works but does not hold back input to
  // the main window.
  tk.try_call({"grab", "set", top});
  // Events are handled inside this call until the window is destroyed. The callbacks run during
  // it, so the references they capture are still valid.
  tk.call({"tkwait", "window", top});
  return *ok;
}

}  // namespace zv::app
