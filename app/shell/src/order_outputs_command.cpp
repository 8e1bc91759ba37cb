// "GENERUJ PLIKI": the checks of the layout, the choice of the edge-machining package, the import workspace
// and the orders root, then the order outputs and the summary.
#include <map>

#include "zelvaro/app/outputs/export_workflow.h"
#include "zelvaro/app/model/layout_rules.h"
#include "zelvaro/app/shell/order_outputs_command.h"
#include "zelvaro/app/shell/window_services.h"
#include "zelvaro/app/outputs/order_outputs.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/post/edge_postprocessor_selection.h"
#include "zelvaro/post/postprocessor_manager.h"

namespace zv::app {

namespace {

// The label of a package in the choice dialog: name, version and id.
std::string edge_choice_label(const post::InstalledPostprocessor& p) {
  // The id keeps two packages with the same name and version apart, which matters because the
  // dialog finds the chosen package again by comparing this text. Name "A", version "1.0" and id
  // "a1" give "A  v1.0  —  a1".
  return p.name + "  v" + p.version + "  \u2014  " + p.postprocessor_id;
}

}  // namespace

// An unset last_import_ simply leaves the last import empty, and the decision then rests on the
// job's own folder. The app:: prefix is needed: it reaches the free function, while the bare name
// would find this method. The default hook for the CAM hand-off also calls this method, so a
// change here moves the folder for both.
std::optional<std::filesystem::path> OrderOutputsCommand::active_project_directory() {
  std::optional<std::filesystem::path> last_import;
  if (last_import_) last_import = last_import_(job_.state());
  return app::active_project_directory(last_import, job_.state().folder);
}

// Blocks until the dialog is gone and returns the chosen id, or nullopt when it was cancelled or
// closed. The list must not be empty, since the first entry becomes the preselected value;
// prepare_edge_postprocessor deals with the empty case before calling.
std::optional<std::string> TkOutputsScreen::choose_edge_postprocessor(
    const std::vector<post::InstalledPostprocessor>& candidates) {
  std::vector<std::pair<std::string, std::string>> label_to_id;
  std::vector<tk::TclObj> labels;
  for (const auto& c : candidates) {
    label_to_id.emplace_back(edge_choice_label(c), c.postprocessor_id);
    labels.emplace_back(label_to_id.back().first);
  }
  tk::TkApp& tk = services_.tk();
  const std::string top = services_.child(".", "edgechoice");
  tk.call({"toplevel", top});
  tk.call({"wm", "title", top, "Wybierz postprocesor krawędzi"});
  tk.call({"wm", "geometry", top, "680x280"});
  tk.call({"wm", "resizable", top, 0, 0});
  tk.call({"wm", "transient", top, "."});
  services_.prepare_toplevel(top);

  const std::string var = top + "_choice";
  tk.set_var(var, label_to_id.front().first);
  // Shared between this function and the confirm command, which keeps its own copy of the pointer.
  // It stays nullopt unless confirm writes an id, so cancelling needs no marker of its own.
  auto chosen = std::make_shared<std::optional<std::string>>();
  const std::string frame = top + ".body";
  tk.call({"ttk::frame", frame, "-style", "Panel.TFrame", "-padding", 22});
  tk.call({"pack", frame, "-fill", "both", "-expand", 1});
  const std::string heading = frame + ".heading";
  tk.call({"ttk::label", heading, "-text", "POSTPROCESOR OBRÓBKI KRAWĘDZI", "-style", "Section.TLabel", "-font",
           services_.font({"Segoe UI Semibold", 15})});
  tk.call({"pack", heading, "-anchor", "w"});
  const std::string note = frame + ".note";
  tk.call({"ttk::label", note, "-text", "Wybierz maszynę, dla której mają zostać wygenerowane pliki.", "-style",
           "Muted.TLabel", "-wraplength", 620});
  tk.call({"pack", note, "-anchor", "w", "-pady", "4 16"});
  const std::string combo = frame + ".choice";
  tk.call({"ttk::combobox", combo, "-state", "readonly", "-textvariable", var, "-values", tk::TclObj::list(labels)});
  tk.call({"pack", combo, "-fill", "x", "-pady", "0 18"});
  const std::string row = frame + ".buttons";
  tk.call({"ttk::frame", row, "-style", "Panel.TFrame"});
  tk.call({"pack", row, "-side", "bottom", "-fill", "x"});
  // Also serves the window's close button through WM_DELETE_WINDOW below, so both ways out leave
  // the choice empty.
  const std::string cancel = services_.cmd(
      [&tk, top] {
        if (tk.window_exists(top)) tk.call({"destroy", top});
      },
      "edge_cancel");
  const std::string confirm = services_.cmd(
      [&tk, top, var, label_to_id, chosen] {
        // The combobox holds only the visible label, so the id is looked up by exact text. The box
        // is read-only and starts on the first label, so the text comes from the list built above.
        const std::string shown = tk.get_var(var);
        for (const auto& [label, id] : label_to_id) {
          if (label != shown) continue;
          *chosen = id;
          tk.call({"destroy", top});
          return;
        }
      },
      "edge_confirm");
  tk.call({"ttk::button", row + ".cancel", "-text", "ANULUJ", "-command", cancel});
  tk.call({"pack", row + ".cancel", "-side", "right"});
  tk.call(
      {"ttk::button", row + ".generate", "-text", "GENERUJ PLIKI", "-style", "Primary.TButton", "-command", confirm});
  tk.call({"pack", row + ".generate", "-side", "right", "-padx", "0 8"});
  tk.call({"wm", "protocol", top, "WM_DELETE_WINDOW", cancel});
  // Tk refuses a grab on a window that is not yet viewable. In that case the code waits until the
  // dialog shows and tries once more; a second refusal is ignored and the dialog works without the
  // grab.
  if (!tk.try_call({"grab", "set", top})) {
    tk.call({"tkwait", "visibility", top});
    tk.try_call({"grab", "set", top});
  }
  // Runs the event loop until the dialog is destroyed, which is what makes this call modal.
  // Waiting for a window that no longer exists is a Tcl error, hence the check.
  if (tk.window_exists(top)) tk.call({"tkwait", "window", top});
  return *chosen;
}

// Runs the work on the calling thread and returns when it ends. The hold is tied to a local
// object, so it is released even when the work throws, before the caller's handler shows its error
// dialog.
void TkOutputsScreen::hold_input_during(const std::function<void()>& work) {
  // Meanwhile the window takes no input; the focus comes back to where it was.
  struct BusyWindow {
    tk::TkApp& tk;
    std::string focus;
    bool held = false;
    explicit BusyWindow(tk::TkApp& t) : tk(t) {
      // The focus has to be read before the hold, because it is moved right afterwards. Tk's busy
      // window catches the pointer only, so keys would still reach the old widget unless the focus
      // goes to ._Busy.
      tk.try_call({"focus"}, &focus);
      held = tk.try_call({"tk", "busy", "hold", "."});
      if (held) tk.try_call({"focus", "._Busy"});
    }
    ~BusyWindow() {
      // Without a successful hold there is nothing to undo, and the work has then run with the
      // window still open to input. The main window may also have gone meanwhile, and no Tk call
      // is made in that case.
      if (!held || tk.main_window_destroyed()) return;
      tk.try_call({"tk", "busy", "forget", "."});
      if (!focus.empty() && tk.window_exists(focus)) tk.try_call({"focus", focus});
    }
  };
  BusyWindow busy(services_.tk());
  work();
}

void TkOutputsScreen::repaint() { services_.tk().repaint(); }

// Returns whether generation may go on, not whether a package was found. With no candidates and
// nothing resolved, it clears the stored id, warns and still returns true, so the other files are
// made. Only a cancelled choice returns false.
bool OrderOutputsCommand::prepare_edge_postprocessor() {
  WorkspaceState& ws = job_.state();
  std::vector<post::InstalledPostprocessor> candidates;
  for (auto& p : postprocessors_->discover()) {
    if (post::is_edge_postprocessor(p)) candidates.push_back(std::move(p));
  }
  // The id stored from an earlier run is passed in, and a resolved id skips the dialog. An answer
  // given in the dialog is stored in the same place, so it is offered here again next time.
  if (auto id = post::resolve_edge_postprocessor_id(candidates, ws.selected_postprocessor_id)) {
    ws.selected_postprocessor_id = *id;
    return true;
  }
  if (candidates.empty()) {
    ws.selected_postprocessor_id.reset();
    dialogs_.show_message("warning", "Brak postprocesora krawędzi",
                          "Nie znaleziono zainstalowanego postprocesora obróbki krawędzi. Zainstaluj paczkę ZIP w "
                          "zakładce POSTPROCESORY.\n\nNestingi i dokumenty zostaną wygenerowane bez plików krawędzi.");
    return true;
  }
  auto chosen = screen_.choose_edge_postprocessor(candidates);
  if (!chosen) return false;
  ws.selected_postprocessor_id = std::move(*chosen);
  return true;
}

// Each gate returns before any output is started: the layout checks come first, so a faulty layout
// is reported before the user is asked about packages or folders. Exceptions from any step end in
// the one error dialog below.
void OrderOutputsCommand::generate() {
  WorkspaceState& ws = job_.state();
  try {
    if (auto refusal = check_layout_for_outputs(ws, "")) {
      dialogs_.show_message(refusal->icon, refusal->title, refusal->message);
      return;
    }
    // An empty text counts as no problem, just like an absent one.
    if (auto problem = basic_validation(ws, sheet_rules(job_.settings())); problem && !problem->empty()) {
      dialogs_.show_error("Błędny układ", *problem);
      return;
    }
    if (!prepare_edge_postprocessor()) return;
    const auto workspace = active_project_directory();
    if (!workspace) {
      dialogs_.show_error("Brak obszaru roboczego", "Nie można ustalić folderu projektu w katalogu Import.");
      return;
    }
    // Asked only while the job has no orders root. The answer goes into the workspace state, so
    // later runs skip the question and saving the project stores it too.
    if (!ws.orders_root) {
      auto chosen = dialogs_.ask_directory("Wybierz główny folder Zlecenia", "", ".");
      if (!chosen || chosen->empty()) return;
      ws.orders_root = *chosen;
    }
    OrderOutputRequest request;
    // A pointer to the live state, not a copy, as is the manager below. This holds because the
    // request is used up before generate returns.
    request.ws = &ws;
    request.project_name = job_.project_name();
    request.workspace = *workspace;
    request.orders_root = *ws.orders_root;
    request.settings.sheet_w = job_.setting_number("sheet_w");
    request.settings.sheet_h = job_.setting_number("sheet_h");
    request.settings.material_thickness = job_.setting_number("material_thickness");
    request.settings.internal_depth = job_.setting_number("internal_depth");
    request.settings.spoilboard_thickness = job_.setting_number("spoilboard_thickness");
    request.postprocessor_id = ws.selected_postprocessor_id;
    request.manager = postprocessors_.get();
    // The work runs here on the window's thread. Meanwhile the window takes no input, and after each step
    // the status line tells how far it got and the window is painted again.
    request.on_step = [this](std::string_view step, double) {
      status_.set_status(order_output_progress_text(step));
      screen_.repaint();
    };
    // Filled from inside the callback, which itself returns nothing. If generation throws, control
    // leaves for the catch block, so the report is read below only once it has a value.
    std::optional<OrderOutputReport> report;
    screen_.hold_input_during([&] {
      status_.set_status(order_output_progress_text());
      screen_.repaint();
      report = generate_order_outputs(request);
    });
    status_.set_status(report->status_text());
    dialogs_.show_message("info", "Zlecenie wygenerowane", report->summary());
  } catch (const std::exception& e) {
    dialogs_.show_error("Błąd generowania", e.what());
  }
}

}  // namespace zv::app
