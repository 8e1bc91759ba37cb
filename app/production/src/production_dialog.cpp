// The production dialog, the order transfer thread and the manager panel on the main window.
#include <nlohmann/json.hpp>

#include <memory>
#include <variant>

#include "zelvaro/app/production/order_transfer.h"
#include "zelvaro/app/production/production_module.h"
#include "zelvaro/app/shell/window_services.h"
#include "zelvaro/app/model/webview_request.h"
#include "zelvaro/concurrency/concurrency.h"
#include "zelvaro/platform/process.h"
#include "zelvaro/production/production_client.h"
#include "zelvaro/text/utf8.h"

namespace zv::app {
namespace {

using production::ProductionClient;

// Wait between looks into a queue. The workers never call Tk, so the Tk thread has to come and
// fetch their results.
constexpr int kPollMs = 120;
// Shorter, because poll_result takes one item per tick to let each line be seen: 50 finished files
// need at least 50 x 60 ms = 3 s to pass through the dialog.
constexpr int kProgressPollMs = 60;
constexpr const char* kPanelTitle = "Zelvaro Produkcja — panel kierownika";
constexpr const char* kBoxTitle = "Zelvaro Produkcja";

// A manager session or the failure of its fetch.
struct PanelItem {
  // Holds a value on success; when it is empty, error holds the text to show.
  std::optional<json::Value> session;
  std::string error;
};

// One finished file of an upload. The transfer thread pushes any number of these and then exactly
// one TransferResult or Failure, which is the last item in the queue and ends the polling.
struct Progress {
  int done = 0;
  int total = 0;
  std::string name;
  std::string status;
};
struct Failure {
  std::string message;
};
using TransferItem = std::variant<Progress, TransferResult, Failure>;

// Rethrows to get at the exception's type, so the worker can pass plain text to the Tk thread. The
// pointer must not be null.
std::string error_text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "Nieznany błąd.";
  }
}

// Fetches a manager session on the thread "zelvaro-manager-session"; the worker touches only the client
// and the queue.
std::shared_ptr<concurrency::Queue<PanelItem>> fetch_session(const std::shared_ptr<ProductionClient>& client) {
  // Owned jointly by the worker and the poller, so a dialog that closes early does not take the
  // queue away from the running thread.
  auto queue = std::make_shared<concurrency::Queue<PanelItem>>();
  concurrency::start_daemon("zelvaro-manager-session", [client, queue] {
    PanelItem item;
    // Whatever goes wrong has to become an item: the poller waits for exactly one and would
    // otherwise go on polling without end.
    try {
      item.session = client->manager_session();
    } catch (...) {
      item.error = error_text(std::current_exception());
    }
    queue->push(std::move(item));
  });
  return queue;
}

// State of one open dialog, used on the Tk thread and shared by its callbacks through DialogPtr.
// The strings are widget paths and names of Tcl variables, not the texts themselves, which are
// read with get_var when needed.
struct ProductionDialog {
  ProductionWindow& window;
  std::string win, body, key_var, client_var, due_var, progress_var;
  std::string panel_button, send_button;
  std::shared_ptr<concurrency::Queue<PanelItem>> panel_queue;
  std::shared_ptr<concurrency::Queue<TransferItem>> result_queue;
  // Set while a timer is pending and reset when it fires, so on_destroy cancels just those still
  // waiting.
  std::optional<tk::TkApp::TimerId> panel_timer, result_timer;
  // True from the start of the transfer until its outcome has been taken from the queue.
  // on_destroy reads it to decide whether the main window must take over.
  bool sending = false;
  bool closed = false;

  explicit ProductionDialog(ProductionWindow& a) : window(a) {}
  tk::TkApp& tk() { return window.tk(); }
  // Callbacks can run after the window has gone, so the pollers ask this before they touch a
  // widget.
  bool alive() const { return !closed && window.tk().window_exists(win); }
};

using DialogPtr = std::shared_ptr<ProductionDialog>;

// Called before both the panel fetch and the send, so that each works with the key now in the
// entry. False means that the operator has already been told why and the caller just stops.
bool save_connection(const DialogPtr& d) {
  ProductionWindow& window = d->window;
  const std::string key = window.tk().get_var(d->key_var);
  // The client in memory takes the entry's text even when it is empty; only a non-empty key goes
  // on to save(). The service address is passed back unchanged.
  window.production_client()->set_connection(window.production_client()->api_url(), key);
  if (key.empty()) {
    window.dialogs().show_message("warning", "Produkcja", production::MSG_NO_KEY);
    return false;
  }
  try {
    window.production_client()->save();
  } catch (const std::exception& e) {
    window.dialogs().show_error(kBoxTitle, e.what());
    return false;
  }
  return true;
}

// Destroying the window fires its <Destroy> binding, and on_destroy does the clean-up. The
// existence test makes a second close harmless.
void close_dialog(const DialogPtr& d) {
  if (d->window.tk().window_exists(d->win)) d->window.tk().call({"destroy", d->win});
}

// Launches the panel in the embedded view; a refused launch is reported by `on_failure`.
void show_panel(ProductionWindow& window, const json::Value& session,
                const std::function<void(const std::string&)>& on_failure) {
  // The two stages fail with different exception types, hence two try blocks. Both end in
  // on_failure, which lets the dialog and the main window react in their own way; other exceptions
  // pass through to the caller.
  std::string address;
  try {
    address = manager_panel_address(production_url(window), session);
  } catch (const production::ProductionClientError& e) {
    on_failure(e.what());
    return;
  }
  try {
    window.module_tabs().show("PRODUKCJA", kPanelTitle, address);
  } catch (const EmbeddedWindowError& e) {
    on_failure(e.what());
  }
}

void poll_panel(const DialogPtr& d) {
  d->panel_timer.reset();
  if (!d->alive()) return;
  auto item = d->panel_queue->try_pop();
  if (!item) {
    // The timer holds a copy of the pointer, so the dialog object exists at least until the next
    // tick.
    d->panel_timer = d->tk().after(kPollMs, [d] { poll_panel(d); });
    return;
  }
  ProductionWindow& window = d->window;
  // The fetch is over whichever way it ended, so the button comes back before the outcome is
  // looked at.
  d->tk().call({d->panel_button, "state", "!disabled"});
  if (!item->session) {
    d->tk().set_var(d->progress_var, kPanelFailedText);
    window.dialogs().show_error(kBoxTitle, item->error);
    return;
  }
  // A session without a usable token fails like any other fetch, with the dialog still open.
  try {
    // Called for its exception alone; the address is discarded, and show_panel builds it again
    // once the dialog is gone.
    manager_panel_address(production_url(window), *item->session);
  } catch (const production::ProductionClientError& e) {
    d->tk().set_var(d->progress_var, kPanelFailedText);
    window.dialogs().show_error(kBoxTitle, e.what());
    return;
  }
  close_dialog(d);
  // From here the dialog no longer exists, so the failure handler captures the main window instead
  // of the dialog.
  show_panel(window, *item->session,
             [&window](const std::string& message) { window.dialogs().show_error(kBoxTitle, message); });
}

void open_panel(const DialogPtr& d) {
  if (!save_connection(d)) return;
  // A second click would start another fetch and overwrite the queue and timer of the first.
  // poll_panel enables the button again after either outcome.
  d->tk().call({d->panel_button, "state", "disabled"});
  d->tk().set_var(d->progress_var, "Bezpieczne otwieranie panelu kierownika…");
  d->panel_queue = fetch_session(d->window.production_client());
  d->panel_timer = d->tk().after(kPollMs, [d] { poll_panel(d); });
}

// After the dialog was closed, the main window takes the transfer's queue: progress items are dropped and
// the outcome goes to the status line.
void adopt_result_queue(ProductionWindow& window, std::shared_ptr<concurrency::Queue<TransferItem>> queue) {
  // Each tick empties what has arrived so far and stops for good at the first outcome; with three
  // progress items and a result waiting, one tick handles all four. If there is no outcome yet,
  // the function schedules itself again with the same queue.
  window.ui().schedule(kPollMs, [&window, queue] {
    for (auto item = queue->try_pop(); item; item = queue->try_pop()) {
      if (std::holds_alternative<Progress>(*item)) continue;
      if (auto* result = std::get_if<TransferResult>(&*item)) {
        window.status_line().set_status(transfer_report(*result).progress);
      } else {
        // The reason of the failure is not shown here, because the dialog that would have reported
        // it is closed.
        window.status_line().set_status(kFailedText);
      }
      return;
    }
    adopt_result_queue(window, queue);
  });
}

// Ends the manager panel's worker when one runs, so that the next opening starts the page anew.
void end_open_panel(ProductionWindow& window) { window.module_tabs().end("PRODUKCJA"); }

// Runs on the Tk thread and handles one item per call. Progress re-arms the timer; an outcome ends
// the polling, restores the button and either reports the failure with the dialog left open or
// closes it and opens the panel.
void poll_result(const DialogPtr& d) {
  d->result_timer.reset();
  if (!d->alive()) return;
  auto item = d->result_queue->try_pop();
  if (!item) {
    d->result_timer = d->tk().after(kPollMs, [d] { poll_result(d); });
    return;
  }
  ProductionWindow& window = d->window;
  if (auto* p = std::get_if<Progress>(&*item)) {
    const std::string line = progress_line(p->done, p->total, p->name, p->status);
    d->tk().set_var(d->progress_var, line);
    window.status_line().set_status(line);
    d->result_timer = d->tk().after(kProgressPollMs, [d] { poll_result(d); });
    return;
  }
  // Must be cleared before the dialog closes. close_dialog leads to on_destroy, which with the
  // flag still set would hand the drained queue to adopt_result_queue, and that would poll it
  // forever.
  d->sending = false;
  d->tk().call({d->send_button, "state", "!disabled"});
  if (auto* f = std::get_if<Failure>(&*item)) {
    d->tk().set_var(d->progress_var, kFailedText);
    window.status_line().set_status(kFailedText);
    window.dialogs().show_error(kBoxTitle, f->message);
    return;
  }
  // Progress and Failure have returned above, so the variant can hold nothing but the result here.
  const TransferReport report = transfer_report(std::get<TransferResult>(*item));
  d->tk().set_var(d->progress_var, report.progress);
  window.status_line().set_status(report.progress);
  window.dialogs().show_message("info", kBoxTitle, report.message);
  close_dialog(d);
  // The send changed the orders: a panel that is already open shows the list from before it, so the panel
  // that opens now is loaded afresh.
  end_open_panel(window);
  window.show_manager_panel();
}

// Everything that reads the window or the job happens here on the Tk thread; the worker receives
// finished values. Checks that can refuse come before the button is disabled, so their early
// returns have nothing to restore.
void send_current(const DialogPtr& d) {
  ProductionWindow& window = d->window;
  if (!save_connection(d)) return;
  OrderInputs inputs;
  if (auto refusal = check_send_inputs(!window.job().state().parts.empty(), window.tk().get_var(d->client_var),
                                       window.tk().get_var(d->due_var), &inputs)) {
    window.dialogs().show_message("warning", refusal->title, refusal->message);
    return;
  }
  d->tk().call({d->send_button, "state", "disabled"});
  d->tk().set_var(d->progress_var, kPreparingText);
  window.status_line().set_status(kPreparingText);
  // Declared outside the try block because both are moved into the worker after it.
  json::Value package;
  std::vector<std::filesystem::path> folders;
  try {
    package = build_production_package(production_package_source(window), inputs.client_name, inputs.due_date);
    // Stays empty when no orders folder is set. order_folders also leaves it out when it does not
    // exist on disk.
    std::optional<std::filesystem::path> order_folder;
    if (window.job().state().orders_root) {
      order_folder =
          window.order_folders().order_folder(*window.job().state().orders_root, window.job().project_name());
    }
    const auto workspace = window.order_folders().active_project_directory();
    folders = order_folders(workspace, order_folder);
  } catch (const std::exception& e) {
    // The worker has not started and sending is still false, so restoring the button is enough to
    // allow another try.
    d->tk().call({d->send_button, "state", "!disabled"});
    d->tk().set_var(d->progress_var, kFailedText);
    window.status_line().set_status(kFailedText);
    window.dialogs().show_error(kBoxTitle, e.what());
    return;
  }
  // Set together with the queue before the thread starts, since on_destroy needs both to pass the
  // outcome on. Each send gets a new queue, so nothing from an earlier one can be read as its
  // result.
  d->sending = true;
  auto queue = std::make_shared<concurrency::Queue<TransferItem>>();
  d->result_queue = queue;
  concurrency::start_daemon(
      "zelvaro-production-transfer",
      [client = window.production_client(), queue, package = std::move(package), folders = std::move(folders)] {
        // The worker uses its captured client, queue, package and folders and never the dialog,
        // which is why it can finish after the window is closed. As in fetch_session, each
        // exception becomes an item so that the polling ends.
        try {
          queue->push(run_order_transfer(*client, package, folders,
                                         [&](int done, int total, const std::string& name, const std::string& status) {
                                           queue->push(Progress{done, total, name, status});
                                         }));
        } catch (...) {
          queue->push(Failure{error_text(std::current_exception())});
        }
      });
  d->result_timer = d->tk().after(kPollMs, [d] { poll_result(d); });
}

// Stops both timers, whose callbacks hold the dialog alive, and hands a running transfer to the
// main window. The closed flag lets the work happen once.
void on_destroy(const DialogPtr& d) {
  if (d->closed) return;
  d->closed = true;
  if (d->panel_timer) d->window.tk().cancel(*d->panel_timer);
  if (d->result_timer) d->window.tk().cancel(*d->result_timer);
  if (d->sending && d->result_queue) adopt_result_queue(d->window, d->result_queue);
}

}  // namespace

std::string production_url(ProductionWindow& window) { return window.production_url(); }

// The part lists are copied, but the parts they point to are shared with the job. send_current
// therefore builds the package from this before it starts the worker.
PackageSource production_package_source(ProductionWindow& window) {
  PackageSource source;
  source.parts = window.job().state().parts;
  source.final_parts = window.job().state().final_parts;
  source.project_name = window.job().project_name();
  source.material_settings = window.job().state().material_settings;
  source.default_thickness = window.job().setting_number("material_thickness");
  source.workspace = window.order_folders().active_project_directory();
  return source;
}

std::string open_production_dialog(ProductionWindow& window) {
  auto d = std::make_shared<ProductionDialog>(window);
  tk::TkApp& tk = window.tk();
  d->win = window.ui().child(".", "production");
  // 1. The window.
  tk.call({"toplevel", d->win});
  tk.call({"wm", "title", d->win, "ZELVARO — Produkcja"});
  tk.call({"wm", "geometry", d->win, "700x470"});
  tk.call({"wm", "minsize", d->win, 620, 430});
  tk.call({"wm", "transient", d->win, "."});
  window.ui().prepare_toplevel(d->win);
  // 2. The body.
  d->body = d->win + ".body";
  tk.call({"ttk::frame", d->body, "-style", "Panel.TFrame", "-padding", 22});
  tk.call({"pack", d->body, "-fill", "both", "-expand", 1});
  // Column 1 takes the spare width, so the entries grow with the window while the labels in column
  // 0 keep theirs.
  tk.call({"grid", "columnconfigure", d->body, 1, "-weight", 1});
  // 3. Variables.
  d->key_var = tk.new_var_name("production_key");
  d->client_var = tk.new_var_name("production_client");
  d->due_var = tk.new_var_name("production_due");
  d->progress_var = tk.new_var_name("production_progress");
  // The saved key is filled in, while client and due date start blank for each new dialog. The
  // values are set before the widgets exist, so they appear with the first drawing.
  tk.set_var(d->key_var, window.production_client()->key());
  tk.set_var(d->client_var, "");
  tk.set_var(d->due_var, "");
  tk.set_var(d->progress_var, kReadyText);
  // 4. Rows.
  const std::string& b = d->body;
  // Creates the widget and places it in one go: the first list goes to ttk::label, the second to
  // grid.
  auto label = [&](const std::string& name, const tk::Words& options, const tk::Words& grid) {
    tk::Words w{"ttk::label", b + "." + name};
    w.insert(w.end(), options.begin(), options.end());
    tk.call(w);
    tk::Words g{"grid", b + "." + name};
    g.insert(g.end(), grid.begin(), grid.end());
    tk.call(g);
  };
  auto entry = [&](const std::string& name, const std::string& var, int row, bool masked) {
    tk::Words w{"ttk::entry", b + "." + name, "-textvariable", var};
    // Masking changes what is drawn, not what is stored: save_connection still reads the real key
    // from the variable.
    if (masked) {
      w.push_back("-show");
      w.push_back("•");
    }
    tk.call(w);
    tk.call({"grid", b + "." + name, "-row", row, "-column", 1, "-columnspan", 2, "-sticky", "ew", "-pady", 5});
  };
  label("title",
        {"-text", "ZELVARO  /  PRODUKCJA", "-style", "Section.TLabel", "-font",
         window.ui().font({"Segoe UI Semibold", 16})},
        {"-row", 0, "-column", 0, "-columnspan", 3, "-sticky", "w"});
  label("intro",
        {"-text",
         "Przekaż przygotowane zlecenie do chmury. Kierownik sprawdzi je w panelu i dopiero wtedy uruchomi "
         "produkcję.",
         "-wraplength", 640, "-style", "Muted.TLabel"},
        {"-row", 1, "-column", 0, "-columnspan", 3, "-sticky", "w", "-pady", "4 18"});
  label("key_label", {"-text", "Połączenie", "-style", "Panel.TLabel"},
        {"-row", 2, "-column", 0, "-sticky", "w", "-pady", 5});
  entry("key", d->key_var, 2, true);
  tk.call({"ttk::separator", b + ".sep"});
  tk.call({"grid", b + ".sep", "-row", 3, "-column", 0, "-columnspan", 3, "-sticky", "ew", "-pady", 14});
  label("project_label", {"-text", "Aktualne zlecenie", "-style", "Muted.TLabel"},
        {"-row", 4, "-column", 0, "-sticky", "w"});
  label("project",
        {"-textvariable", window.project_name_var(), "-style", "Section.TLabel", "-font",
         window.ui().font({"Segoe UI Semibold", 12})},
        {"-row", 4, "-column", 1, "-columnspan", 2, "-sticky", "w"});
  label("client_label", {"-text", "Klient (opcjonalnie)", "-style", "Panel.TLabel"},
        {"-row", 5, "-column", 0, "-sticky", "w", "-pady", 5});
  entry("client", d->client_var, 5, false);
  label("due_label", {"-text", "Termin RRRR-MM-DD", "-style", "Panel.TLabel"},
        {"-row", 6, "-column", 0, "-sticky", "w", "-pady", 5});
  entry("due", d->due_var, 6, false);
  label("progress", {"-textvariable", d->progress_var, "-wraplength", 640, "-style", "Panel.TLabel"},
        {"-row", 7, "-column", 0, "-columnspan", 3, "-sticky", "w", "-pady", "14 10"});
  const std::string controls = b + ".controls";
  tk.call({"ttk::frame", controls, "-style", "Panel.TFrame"});
  tk.call({"grid", controls, "-row", 8, "-column", 0, "-columnspan", 3, "-sticky", "ew", "-pady", "8 0"});
  // 5. Buttons, queues and commands.
  std::weak_ptr<ProductionDialog> weak = d;
  // The commands hold the dialog weakly, so registering them does not prolong its life. A command
  // that fires after the dialog has gone finds nothing to lock and does nothing.
  auto command = [&](std::function<void(const DialogPtr&)> fn, const char* hint) {
    return window.ui().cmd(
        [weak, fn] {
          if (auto dialog = weak.lock()) fn(dialog);
        },
        hint);
  };
  // Empty at first and replaced by open_panel at each fetch, as send_current does with
  // result_queue.
  d->panel_queue = std::make_shared<concurrency::Queue<PanelItem>>();
  d->panel_button = controls + ".panel";
  tk.call({"ttk::button", d->panel_button, "-text", "OTWÓRZ PANEL KIEROWNIKA", "-command",
           command(open_panel, "production_panel")});
  tk.call({"pack", d->panel_button, "-side", "left"});
  d->send_button = controls + ".send";
  tk.call({"ttk::button", d->send_button, "-text", "DODAJ NA PRODUKCJĘ", "-style", "Primary.TButton"});
  tk.call({"pack", d->send_button, "-side", "right"});
  d->result_queue = std::make_shared<concurrency::Queue<TransferItem>>();
  tk.call({d->send_button, "configure", "-command", command(send_current, "production_send")});
  // The dialog object lives as long as its window: the <Destroy> binding holds it. Its timers end with it;
  // a transfer under way goes on, and the main window takes its outcome.
  tk.call({"bind", d->win, "<Destroy>",
           tk::TclObj::list({window.ui().cmd_args(
                                 [d](const std::vector<std::string>& args) {
                                   // Tk delivers events of the child widgets to bindings on their
                                   // toplevel too. Without the comparison of %W with the window's
                                   // own path, the first label or button destroyed would already
                                   // count as the end of the dialog.
                                   if (!args.empty() && args[0] == d->win) on_destroy(d);
                                   return std::string();
                                 },
                                 "production_destroy"),
                             "%W"})});
  return d->win;
}

void open_manager_panel(ProductionWindow& window) {
  // 1. The running, attached panel is shown as it is.
  if (window.module_tabs().showing("PRODUKCJA")) {
    // Brings the tab to the front without fetching a session, so the page keeps its state. After a
    // transfer poll_result ends the panel first, precisely to avoid this branch.
    window.module_tabs().activate("PRODUKCJA");
    return;
  }
  // 2-5. The loading screen, a session fetch on its thread, and the poll.
  window.module_tabs().show_loading("PRODUKCJA", "Łączenie z panelem kierownika…");
  auto queue = fetch_session(window.production_client());
  // Serves both a failed fetch and a refused launch. It returns to the nesting view first, since
  // the loading screen would otherwise stay up with nothing left to replace it.
  auto failed = [&window](const std::string& message) {
    window.module_tabs().show_nesting_view();
    window.status_line().set_status(kPanelFailedText);
    window.dialogs().show_error(kBoxTitle, message);
  };
  // No dialog is involved on this path, so the main window's own polling waits for the item, and
  // the handler captures the window and a copy of failed.
  window.ui().poll_queue<PanelItem>(queue, kPollMs, [&window, failed](PanelItem item) {
    if (!item.session) {
      failed(item.error);
      return;
    }
    show_panel(window, *item.session, failed);
  });
}

void install_production(AppHooks& hooks) {
  hooks.open_manager_panel = open_manager_panel;
  // The wrapper drops the window path that open_production_dialog returns.
  hooks.open_production_module = [](ProductionWindow& window) { open_production_dialog(window); };
}

}  // namespace zv::app
