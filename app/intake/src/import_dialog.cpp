// The import dialog: inputs of a PaletteCAD export, the sorter engine run on a worker thread polled from a
// timer of the dialog, and on success the loading of the unpacked drawings with the order's summary.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "zelvaro/app/intake/job_intake.h"
#include "zelvaro/app/shell/window_services.h"
#include "zelvaro/app/intake/palettecad_import.h"
#include "zelvaro/concurrency/concurrency.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/platform/paths.h"
#include "zelvaro/platform/threads.h"
#include "zelvaro/text/utf8.h"

namespace zv::app {

using tk::TclObj;

namespace {

// Milliseconds between two looks at the queue. The polling leaves the event loop free, so the
// window keeps responding while the engine works.
constexpr int kPollMs = 120;
constexpr const char* kRunning = "Analizowanie SVG i przygotowywanie danych produkcyjnych…";

// What the worker hands to the dialog. A null result means failure, and the error text is then
// what the operator sees.
struct ImportItem {
  std::shared_ptr<const PaletteCadImportResult> result;  // set on success
  std::string error;
};

// One engine run at a time for the whole program; a dialog opened during a run waits for its end.
std::atomic<bool>& import_running() {
  // A function-local static is initialised once even when two threads arrive together. The flag is
  // atomic because the worker clears it while the user interface reads it.
  static std::atomic<bool> running{false};
  return running;
}

// The switch that ends the running engine's process group; set while a run is alive.
struct RunningEngine {
  // Guards the pointer below: the interface thread sets it and stops through it, the worker drops
  // it at the end of its run.
  std::mutex mutex;
  std::shared_ptr<platform::RunStop> stop;
};
RunningEngine& running_engine() {
  static RunningEngine engine;
  return engine;
}

std::string trimmed(const std::string& s) { return text::trim_unicode(s); }

// A missing summary, or one without the key, reads as "0", so the messages can be put together
// without checking what the engine reported.
std::string summary_value(const json::Value& summary, const char* key) {
  if (!summary.is_object()) return "0";
  auto it = summary.find(key);
  if (it == summary.end()) return "0";
  return json::py_str(*it);
}

// The state of one open dialog, held by shared_ptr in its callbacks and timer, so it stays valid
// for a callback that runs after the window is gone. The *_var members are names of Tcl variables,
// not values. The queue is null until the first start and is replaced at each further one.
struct ImportDialog {
  IntakeWindow& window;
  std::string top;
  std::string svg_var, spec_var, name_var, progress_var, import_var, orders_var;
  std::string start_button;
  std::shared_ptr<concurrency::Queue<ImportItem>> queue;
  std::optional<tk::TkApp::TimerId> timer;
  bool waiting_for_other_run = false;

  explicit ImportDialog(IntakeWindow& a) : window(a) {}
  std::string get(const std::string& var) const { return window.tk().get_var(var); }
};

// Runs after the dialog has closed: loads the unpacked nesting folder with automatic nesting and
// reports the counts of the engine's summary.
void complete_import(IntakeWindow& window, std::shared_ptr<const PaletteCadImportResult> result) {
  std::optional<bool> loaded;
  try {
    loaded = load_dxf_folder(window, result->nesting_directory, result->project_name, true);
  } catch (const std::exception& e) {
    window.status_line().set_status("Import wczytany — nie udało się otworzyć ustawień materiałów.");
    window.dialogs().show_error("Błąd konfiguracji materiałów",
                                std::string("Nie udało się otworzyć ustawień grubości i usłojenia:\n") + e.what());
    return;
  }
  // No value or false means the load stopped on the way, after a message or a status text of its
  // own. The closing message claims a finished nesting and is therefore kept for true.
  if (!loaded || !*loaded) return;
  const json::Value& summary = *result->summary;
  window.dialogs().show_message("info", "Import i nesting zakończone",
                                "Zlecenie: " + result->project_name +
                                    "\nDXF do nestingu: " + summary_value(summary, "output") +
                                    "\nDodatkowe obróbki: " + summary_value(summary, "additionalOutput") +
                                    "\nEtykiety: " + summary_value(summary, "labels") +
                                    "\n\nNesting wykonano automatycznie. Sprawdź układ i wybierz „GENERUJ PLIKI”.");
}

// Takes over a successful run on the interface thread. The result and both root folders go into
// the workspace first, so they stay known even when the operator then breaks off the material
// settings.
void finish(const std::shared_ptr<ImportDialog>& d, std::shared_ptr<const PaletteCadImportResult> result) {
  IntakeWindow& window = d->window;
  window.job().state().last_palettecad_result = result;
  window.job().state().import_root = platform::expand_home(zv::fs::from_utf8(d->get(d->import_var)));
  window.job().state().orders_root = platform::expand_home(zv::fs::from_utf8(d->get(d->orders_var)));
  window.status_line().set_status("PaletteCAD: gotowe " + summary_value(*result->summary, "output") +
                                  " DXF — ustaw materiały");
  // The grab is given back before the window goes, so that the dialogs opened by the loading can
  // take input. A failure to release it does not matter, as the window is destroyed next.
  window.tk().try_call({"grab", "release", d->top});
  window.tk().call({"destroy", d->top});
  // The loading waits for idle so that this timer callback can return and the window can disappear
  // first. The closure holds the result itself and not the dialog.
  window.tk().after_idle([&window, result] {
    try {
      complete_import(window, result);
    } catch (const std::exception& e) {
      window.ui().report_error(e.what());
    }
  });
}

// One tick of the dialog's timer. It arms the next tick while the outcome is open and ends the
// chain when the window is gone, the other run has ended or an item has been taken.
void poll_result(const std::shared_ptr<ImportDialog>& d) {
  // This timer has just fired; forgetting its id keeps the destroy handler from cancelling a spent
  // one.
  d->timer.reset();
  IntakeWindow& window = d->window;
  if (!window.tk().window_exists(d->top)) return;
  // This has to be tested before the queue: a dialog that waits for another dialog's run has
  // started nothing and its queue is still null.
  if (d->waiting_for_other_run) {
    if (!import_running()) {
      d->waiting_for_other_run = false;
      window.tk().set_var(d->progress_var, "Wybierz dane wejściowe projektu.");
      window.tk().call({d->start_button, "state", "!disabled"});
      return;
    }
  } else if (auto item = d->queue->try_pop()) {
    if (item->result) {
      finish(d, item->result);
    } else {
      window.tk().set_var(d->progress_var, "Import nie został ukończony.");
      // A failed run leaves the dialog open with its inputs, and the button is enabled again for
      // another try.
      window.tk().call({d->start_button, "state", "!disabled"});
      window.dialogs().show_error("Błąd importu PaletteCAD", item->error);
    }
    return;
  }
  d->timer = window.tk().after(kPollMs, [d] { poll_result(d); });
}

// Checks the inputs, claims the single run and starts the worker. The texts are read from Tk here,
// on the interface thread, and the worker gets copies, so it has no need to call Tk.
void start_import(const std::shared_ptr<ImportDialog>& d) {
  IntakeWindow& window = d->window;
  const std::string svg = d->get(d->svg_var), spec = d->get(d->spec_var), name = d->get(d->name_var);
  if (trimmed(svg).empty() || trimmed(spec).empty() || trimmed(name).empty()) {
    window.dialogs().show_message("warning", "Brak danych",
                                  "Wybierz folder SVG, specyfikację oraz wpisz numer lub nazwę zlecenia.");
    return;
  }
  const std::string root = d->get(d->import_var);
  if (trimmed(root).empty() || trimmed(d->get(d->orders_var)).empty()) {
    window.dialogs().show_message("warning", "Brak folderów roboczych",
                                  "Uzupełnij folder Import i Zlecenia w Ustawieniach.");
    return;
  }
  // exchange tests and claims in one step, so two starts cannot both pass. It stands after the
  // input checks because their early returns would otherwise leave the flag set with no run to
  // clear it.
  if (import_running().exchange(true)) return;  // the button is disabled while a run is alive
  window.tk().call({d->start_button, "state", "disabled"});
  window.tk().set_var(d->progress_var, kRunning);
  // A new queue for each run, so an item of an earlier run cannot be taken for the result of this
  // one.
  d->queue = std::make_shared<concurrency::Queue<ImportItem>>();
  // The worker owns its share of the queue; when the dialog is gone its item is simply never read.
  auto stop = std::make_shared<platform::RunStop>();
  {
    // The switch is published before the thread exists, so closing the program can reach the run
    // from its very beginning.
    std::lock_guard lock(running_engine().mutex);
    running_engine().stop = stop;
  }
  // The thread is detached and may outlive the dialog. It therefore captures copies and shared
  // pointers, and nothing of the dialog itself.
  std::thread([queue = d->queue, svg, spec, root, name, stop] {
    platform::set_current_thread_name("palettecad-import");
    ImportItem item;
    try {
      ImportOptions options;
      options.stop = stop;
      item.result =
          std::make_shared<const PaletteCadImportResult>(run_palettecad_import(svg, spec, root, name, options));
    } catch (const std::exception& e) {
      item.error = e.what();
    } catch (...) {
      // An exception that leaves a thread function ends the whole program, so those not derived
      // from std::exception also become an error text.
      item.error = "Nieznany błąd importu.";
    }
    {
      // The switch is dropped while the running flag is still set. No other run can have started
      // by then, so this cannot erase the switch of a later one.
      std::lock_guard lock(running_engine().mutex);
      if (running_engine().stop == stop) running_engine().stop.reset();
    }
    // The flag falls before the item is pushed. In the reverse order the dialog could enable its
    // button on the item while a new start would still be turned away without a word.
    import_running() = false;
    queue->push(std::move(item));
  }).detach();
  d->timer = window.tk().after(kPollMs, [d] { poll_result(d); });
}

// Returns the variable of a folder setting and fills the setting on first use: with the
// workspace's folder when there is one, else with a folder below the home directory, such as
// ZELVARO/Import for "import_root". A setting that exists is left alone, even when it is empty;
// start_import refuses that case.
std::string settings_root_var(IntakeWindow& window, const std::string& key,
                              const std::optional<std::filesystem::path>& field, const char* fallback) {
  if (!window.job().settings().has(key)) {
    std::filesystem::path p = field && !field->empty() ? *field : platform::home_dir() / "ZELVARO" / fallback;
    window.job().settings().set(key, zv::fs::to_utf8(p));
  }
  return window.setting_var(key);
}

}  // namespace

// Builds the dialog and returns; from then on its callbacks and timer drive it. Nothing is
// imported until the start button calls start_import.
void open_palettecad_import_dialog(IntakeWindow& window) {
  tk::TkApp& tk = window.tk();
  auto d = std::make_shared<ImportDialog>(window);
  d->top = kImportDialog;
  // Destroying an older dialog fires its <Destroy> binding, which cancels that dialog's timer. A
  // run it had started goes on, and the new dialog waits for the end of it.
  if (tk.window_exists(d->top)) tk.call({"destroy", d->top});
  tk.call({"toplevel", d->top});
  tk.call({"wm", "title", d->top, "Import PaletteCAD"});
  tk.call({"wm", "geometry", d->top, "880x455"});
  tk.call({"wm", "minsize", d->top, 740, 420});
  tk.call({"wm", "transient", d->top, "."});
  // The grab can fail while the window is not yet viewable; the second try at idle time first
  // checks that the window is still there.
  if (!tk.try_call({"grab", "set", d->top})) {
    std::string top = d->top;
    tk.after_idle([&tk, top] {
      if (tk.window_exists(top)) tk.try_call({"grab", "set", top});
    });
  }
  window.ui().prepare_toplevel(d->top);

  const std::string frame = d->top + ".body";
  tk.call({"ttk::frame", frame, "-style", "Panel.TFrame", "-padding", 20});
  tk.call({"pack", frame, "-fill", "both", "-expand", 1});
  tk.call({"grid", "columnconfigure", frame, 1, "-weight", 1});

  std::string name = text::trim_unicode(window.job().project_name());
  // The name of an untitled job is not offered as an order name. Left empty, the field can be
  // filled from the chosen SVG folder.
  if (name == "Nowy projekt") name.clear();
  d->svg_var = tk.new_var_name("svg");
  d->spec_var = tk.new_var_name("parts_list");
  d->name_var = tk.new_var_name("order");
  d->progress_var = tk.new_var_name("progress");
  tk.set_var(d->svg_var, "");
  tk.set_var(d->spec_var, "");
  tk.set_var(d->name_var, name);
  tk.set_var(d->progress_var, "Wybierz dane wejściowe projektu.");
  // These two folders have no entry in this dialog; start_import reads them through the settings'
  // own variables and refuses to run when one is blank.
  d->import_var = settings_root_var(window, "import_root", window.job().state().import_root, "Import");
  d->orders_var = settings_root_var(window, "orders_root", window.job().state().orders_root, "Zlecenia");

  auto label = [&](const std::string& path, const std::string& text, const std::string& style) {
    tk.call({"ttk::label", path, "-text", text, "-style", style});
  };
  label(frame + ".title", "IMPORT PALETTECAD", "Section.TLabel");
  tk.call({frame + ".title", "configure", "-font", window.ui().font({"Segoe UI Semibold", 15})});
  tk.call({"grid", frame + ".title", "-row", 0, "-column", 0, "-columnspan", 3, "-sticky", "w"});
  label(frame + ".intro",
        "Podaj folder SVG, specyfikację oraz numer lub nazwę zlecenia. Foldery i parametry stałe ustawiasz raz w "
        "Ustawieniach.",
        "Muted.TLabel");
  tk.call({frame + ".intro", "configure", "-wraplength", 760});
  tk.call({"grid", frame + ".intro", "-row", 1, "-column", 0, "-columnspan", 3, "-sticky", "w", "-pady", "4 18"});

  // Adds one caption and entry to the grid. Without a chooser there is no button, and the entry
  // spans columns 1 and 2 instead of column 1.
  auto input_row = [&](int row, const std::string& key, const std::string& caption, const std::string& var,
                       std::optional<std::function<void()>> choose) {
    label(frame + "." + key + "_label", caption, "Panel.TLabel");
    tk.call(
        {"grid", frame + "." + key + "_label", "-row", row, "-column", 0, "-sticky", "w", "-padx", "0 10", "-pady", 6});
    tk.call({"ttk::entry", frame + "." + key, "-textvariable", var});
    tk.call({"grid", frame + "." + key, "-row", row, "-column", 1, "-columnspan", choose ? 1 : 2, "-sticky", "ew",
             "-pady", 6});
    if (choose) {
      tk.call({"ttk::button", frame + "." + key + "_choose", "-text", "WYBIERZ", "-command",
               window.ui().cmd(*choose, "choose")});
      tk.call({"grid", frame + "." + key + "_choose", "-row", row, "-column", 2, "-sticky", "ew", "-padx", "8 0",
               "-pady", 6});
    }
  };
  input_row(2, "svg", "Folder SVG z PaletteCAD", d->svg_var, std::function<void()>([d] {
              auto chosen = d->window.dialogs().ask_directory("Wybierz folder SVG z PaletteCAD", "", d->top);
              if (!chosen) return;
              d->window.tk().set_var(d->svg_var, zv::fs::to_utf8(*chosen));
              // The folder name is a suggestion for an empty field; a name already typed is kept.
              if (trimmed(d->get(d->name_var)).empty()) {
                std::filesystem::path p = *chosen;
                // A path that ends in a separator has an empty file name: "svg/K12/" is first cut
                // to "svg/K12", which gives "K12".
                if (!p.has_filename()) p = p.parent_path();
                d->window.tk().set_var(d->name_var, zv::fs::to_utf8(p.filename()));
              }
            }));
  input_row(3, "parts_list", "Plik specyfikacji", d->spec_var, std::function<void()>([d] {
              auto chosen = d->window.dialogs().ask_open_file(
                  "Wybierz specyfikację PaletteCAD",
                  {{"Specyfikacja Excel XML", "*.xml *.xls"}, {"Wszystkie pliki", "*.*"}});
              if (chosen) d->window.tk().set_var(d->spec_var, zv::fs::to_utf8(*chosen));
            }));
  input_row(4, "order", "Numer lub nazwa zlecenia", d->name_var, std::nullopt);
  label(frame + ".after",
        "Po imporcie wybierzesz grubość i usłojenie każdego materiału. Po zatwierdzeniu Zelvaro automatycznie wykona "
        "nesting.",
        "Muted.TLabel");
  tk.call({frame + ".after", "configure", "-wraplength", 760});
  tk.call({"grid", frame + ".after", "-row", 5, "-column", 0, "-columnspan", 3, "-sticky", "w", "-pady", "10 8"});
  tk.call({"ttk::separator", frame + ".sep", "-orient", "horizontal"});
  tk.call({"grid", frame + ".sep", "-row", 6, "-column", 0, "-columnspan", 3, "-sticky", "ew", "-pady", 8});
  tk.call({"ttk::label", frame + ".progress", "-textvariable", d->progress_var, "-style", "Panel.TLabel", "-wraplength",
           760});
  tk.call({"grid", frame + ".progress", "-row", 7, "-column", 0, "-columnspan", 3, "-sticky", "w", "-pady", "4 12"});
  const std::string buttons = frame + ".buttons";
  tk.call({"ttk::frame", buttons, "-style", "Panel.TFrame"});
  tk.call({"grid", buttons, "-row", 8, "-column", 0, "-columnspan", 3, "-sticky", "ew"});
  std::string top = d->top;
  tk.call({"ttk::button", buttons + ".cancel", "-text", "ANULUJ", "-command",
           window.ui().cmd(
               [&tk, top] {
                 tk.call({"destroy", top});
               },
               "cancel")});
  tk.call({"pack", buttons + ".cancel", "-side", "right", "-padx", "8 0"});
  // Kept in the shared state because start_import and poll_result disable and enable the button by
  // this path.
  d->start_button = buttons + ".start";
  tk.call({"ttk::button", d->start_button, "-text", "ZAIMPORTUJ I UTWÓRZ NESTING", "-style", "Primary.TButton",
           "-command", window.ui().cmd([d] { start_import(d); }, "start")});
  tk.call({"pack", d->start_button, "-side", "right"});

  // The dialog's timer dies with it; a run under way goes on, and its result is not taken.
  tk.call({"bind", d->top, "<Destroy>",
           TclObj::list({window.ui().cmd_args(
                             [d](const std::vector<std::string>& args) {
                               // A binding on a toplevel also fires for the widgets inside it. %W
                               // passes the path of the destroyed widget, and the comparison lets
                               // just the dialog's own end cancel the timer.
                               if (!args.empty() && args[0] == d->top && d->timer) {
                                 d->window.tk().cancel(*d->timer);
                                 d->timer.reset();
                               }
                               return std::string();
                             },
                             "import_destroy"),
                         "%W"})});
  // Opened during a run, the dialog disables its start button and polls the running flag. Once
  // that run ends, poll_result enables the button, but the result itself does not come to this
  // dialog.
  if (import_running()) {
    d->waiting_for_other_run = true;
    tk.set_var(d->progress_var, kRunning);
    tk.call({d->start_button, "state", "disabled"});
    d->timer = tk.after(kPollMs, [d] { poll_result(d); });
  }
}

// Asks the engine under way to end, and does nothing when none is registered. The lock keeps the
// worker from dropping the switch between the test and the call.
void end_running_import() {
  std::lock_guard lock(running_engine().mutex);
  if (running_engine().stop) running_engine().stop->stop();
}

// Connects this part of the program to the application's hooks, including the end of a running
// engine when the program closes.
void install_job_intake(AppHooks& hooks) {
  hooks.open_palettecad_import_dialog = open_palettecad_import_dialog;
  hooks.add_empty_sheet = add_empty_sheet;
  hooks.closing.push_back([] { end_running_import(); });
  hooks.last_import_directory = [](const WorkspaceState& ws) -> std::optional<std::filesystem::path> {
    const auto& last = ws.last_palettecad_result;
    std::error_code ec;
    // The error_code overload gives false for a folder that has since been deleted, where the
    // other one could throw on a failed lookup; the caller then gets no directory.
    if (last && std::filesystem::is_directory(last->project_directory, ec)) return last->project_directory;
    return std::nullopt;
  };
}

}  // namespace zv::app
