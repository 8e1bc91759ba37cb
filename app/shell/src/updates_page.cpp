// The utility page "Aktualizacje": the widgets of the update workflow and the window services it uses.
#include "zelvaro/app/shell/updates_page.h"

#include <utility>

#include "zelvaro/concurrency/concurrency.h"

namespace zv::app {

// The window side of the update workflow. Background results reach the window only while it exists: the
// token dies with this object, which the page owns.
class UpdatesPage::Port final : public UpdatePagePort {
 public:
  // Stores references, so the page and the status line have to outlive the port. An empty
  // close_program is accepted and tested when it is due to run.
  Port(UpdatesPage& page, StatusLine& status, std::function<void()> close_program)
      : page_(page), status_(status), close_program_(std::move(close_program)) {}

  // Compares by page name: another utility page shown in the same dialog counts as closed, and so
  // does a window that no longer exists.
  bool page_open() override { return page_.dialog_.page_open(kUpdatesPageName); }

  // The labels are tied to these variables by name, so setting a variable is enough to redraw its
  // text. The buttons go through set_enabled, which allows for widgets that are already destroyed.
  void show_view(const UpdatePageView& view) override {
    page_.title_var_.set(view.title);
    page_.notes_var_.set(view.notes);
    page_.status_var_.set(view.status);
    set_enabled(page_.check_button_, view.check_enabled);
    set_enabled(page_.install_button_, view.install_enabled);
  }

  void set_status(const std::string& text) override { status_.set_status(text); }

  bool ask_yes_no(const std::string& title, const std::string& message) override {
    // The parent is looked up when the question is asked, so the box sits over the dialog if it is
    // open and over the main window otherwise.
    return page_.services_.dialogs().ask_yes_no_over(page_.dialog_.question_parent(), title, message);
  }

  void show_error(const std::string& title, const std::string& message) override {
    page_.services_.dialogs().show_error(title, message);
  }

  // Runs `work` on a daemon thread. What it returns is the finishing step, which travels through
  // the Tk queue and then a zero-delay timer before it runs, so only `work` itself may be slow and
  // only the finishing step may touch widgets.
  void run_in_background(const std::string& name, std::function<std::function<void()>()> work) override {
    std::weak_ptr<int> alive = alive_;
    // Read here, on the calling side: once the worker is done this port and its page_ reference
    // may be gone, so the lambda carries plain pointers instead of `this`.
    WindowServices* services = &page_.services_;
    tk::TkApp* tk = &page_.tk_;  // outlives the window
    concurrency::start_daemon(name, [work = std::move(work), alive, services, tk] {
      std::function<void()> finish = work();
      // The worker's only contact with the window: the finishing step, queued to the Tk thread, where the
      // window is looked at only once it is known to exist.
      tk->post([alive, services, finish = std::move(finish)] {
        if (alive.expired()) return;
        // Going through schedule puts the step on the timer list that the WindowServices
        // destructor cancels, so it cannot run after the services are gone.
        services->schedule(0, finish);
      });
    });
  }

  void close_program_later() override {
    // The callback is copied into the timer, so it does not need this port to exist 300 ms later.
    page_.services_.schedule(300, [close = close_program_] {
      if (close) close();
    });
  }

 private:
  // The path is empty until build_page has created the button, and it stays set after the dialog
  // is destroyed; both cases are ignored. In ttk, "!disabled" clears the disabled flag and leaves
  // the other state flags as they are.
  void set_enabled(const std::string& button, bool enabled) {
    if (button.empty() || !page_.tk_.window_exists(button)) return;
    page_.tk_.call({button, "state", enabled ? "!disabled" : "disabled"});
  }

  UpdatesPage& page_;
  StatusLine& status_;
  std::function<void()> close_program_;
  // Only the ownership matters, not the number. No other strong reference is handed out, so the
  // weak copies expire with the port.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Builds the chain from the bottom up: address, client, service, port, workflow. The workflow is
// given the port and the service, so both have to be ready before it is created.
UpdatesPage::UpdatesPage(WindowServices& services, UtilityDialog& dialog, StatusLine& status, const SettingsVars& vars,
                         std::function<void(const std::filesystem::path&)> start_installer,
                         std::function<void()> close_program)
    : services_(services), tk_(services.tk()), dialog_(dialog) {
  // The update manifest address and channel, and the one update client (default download folder).
  UpdateAddress address = build_update_address(vars, default_update_server_url());
  manifest_url_ = address.url;
  channel_ = address.channel;
  client_ = std::make_shared<update::UpdateClient>(manifest_url_, APP_VERSION);
  UpdateService service = update_service(client_);
  // An empty start_installer leaves the install step that update_service supplied.
  if (start_installer) service.install = std::move(start_installer);
  port_ = std::make_unique<Port>(*this, status, std::move(close_program));
  workflow_ = std::make_unique<UpdateWorkflow>(*port_, std::move(service), std::string(APP_VERSION));
}

// Defined here, where Port is a complete type, which a unique_ptr to it needs in order to delete
// it.
UpdatesPage::~UpdatesPage() = default;

// Takes the options by value because the widget command and the new path are inserted in front of
// them; `pack` holds only what follows the path in the pack command.
void UpdatesPage::label(const std::string& parent, tk::Words options, const tk::Words& pack) {
  const std::string w = services_.child(parent, "label");
  options.insert(options.begin(), {"ttk::label", w});
  tk_.call(options);
  tk::Words words{"pack", w};
  words.insert(words.end(), pack.begin(), pack.end());
  tk_.call(words);
}

// Starts the workflow's view first, since its texts fill the new variables and its install flag
// decides the state of the second button. The button paths are overwritten on each build, so
// set_enabled acts on the latest widgets.
void UpdatesPage::build_page() {
  tk::TkApp& tk = tk_;
  // Without an open dialog body the widgets go into the root window.
  const std::string body = dialog_.body().value_or(".");
  const UpdatePageView& view = workflow_->build_page();

  dialog_.section("Aktualizacje ZELVARO");
  label(body,
        {"-text", update_channel_note(channel_), "-style", "Muted.TLabel", "-wraplength", 540, "-justify", "left"},
        {"-anchor", "w", "-pady", "0 14"});

  const std::string box = services_.child(body, "version");
  tk.call({"ttk::frame", box, "-style", "Panel2.TFrame", "-padding", "16 13"});
  tk.call({"pack", box, "-fill", "x", "-pady", "0 10"});
  label(box,
        {"-text", "ZAINSTALOWANA WERSJA", "-style", "Panel2.TLabel", "-foreground", std::string(MUTED), "-font",
         services_.font({"Segoe UI Semibold", 8})},
        {"-anchor", "w"});
  label(box,
        {"-text", std::string(APP_DISPLAY_VERSION), "-style", "Panel2.TLabel", "-font",
         services_.font({"Segoe UI Black", 20})},
        {"-anchor", "w", "-pady", "2 0"});

  // Fresh variables for every build: a page built again never shows what an earlier one was told.
  title_var_ = tk::StringVar(tk, tk.new_var_name("update_title"), view.title);
  notes_var_ = tk::StringVar(tk, tk.new_var_name("update_notes"), view.notes);
  status_var_ = tk::StringVar(tk, tk.new_var_name("update_status"), view.status);
  label(body,
        {"-textvariable", title_var_.name(), "-style", "Section.TLabel", "-font",
         services_.font({"Segoe UI Semibold", 11})},
        {"-anchor", "w", "-pady", "7 5"});
  label(body, {"-textvariable", notes_var_.name(), "-style", "Panel.TLabel", "-wraplength", 540, "-justify", "left"},
        {"-anchor", "w", "-fill", "x"});
  const std::string separator = services_.child(body, "separator");
  tk.call({"ttk::separator", separator, "-orient", "horizontal"});
  tk.call({"pack", separator, "-fill", "x", "-pady", 14});
  label(body, {"-textvariable", status_var_.name(), "-style", "Muted.TLabel", "-wraplength", 540, "-justify", "left"},
        {"-anchor", "w", "-fill", "x", "-pady", "0 10"});

  check_button_ = services_.child(body, "check");
  // The command captures this page, so the page object has to stay alive as long as the button can
  // be clicked.
  tk.call({"ttk::button", check_button_, "-text", "SPRAWDŹ AKTUALIZACJE", "-style", "Primary.TButton", "-command",
           services_.cmd([this] { workflow_->check_for_updates(); }, "check_updates")});
  tk.call({"pack", check_button_, "-fill", "x", "-pady", 3});
  install_button_ = services_.child(body, "install");
  tk.call({"ttk::button", install_button_, "-text", "POBIERZ I ZAINSTALUJ", "-command",
           services_.cmd([this] { workflow_->install_available_update(); }, "install_update")});
  tk.call({"pack", install_button_, "-fill", "x", "-pady", 3});
  // A new ttk button starts enabled, so only the disabled case needs a call.
  if (!view.install_enabled) tk.call({install_button_, "state", "disabled"});
}

}  // namespace zv::app
