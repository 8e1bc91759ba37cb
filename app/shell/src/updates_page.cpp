// The utility page "Aktualizacje": the widgets of the update workflow and the window services it uses.
#include "zelvaro/app/shell/nesting_app.h"

#include <utility>

#include "zelvaro/concurrency/concurrency.h"

namespace zv::app {

namespace {

// The window side of the update workflow. Background results reach the window only while it exists: the
// token dies with this object, which the window owns.
class TkUpdatePort final : public UpdatePagePort {
 public:
  explicit TkUpdatePort(NestingApp& app) : app_(app) {}

  bool page_open() override {
    return app_._utility_dialog_name && *app_._utility_dialog_name == kUpdatesPageName && app_._utility_dialog &&
           app_.tk.window_exists(*app_._utility_dialog);
  }

  void show_view(const UpdatePageView& view) override {
    app_.update_title_var.set(view.title);
    app_.update_notes_var.set(view.notes);
    app_.update_status_var.set(view.status);
    set_enabled(app_.update_check_button, view.check_enabled);
    set_enabled(app_.update_install_button, view.install_enabled);
  }

  void set_status(const std::string& text) override { app_.status.set(text); }

  bool ask_yes_no(const std::string& title, const std::string& message) override {
    const std::string parent =
        app_._utility_dialog && app_.tk.window_exists(*app_._utility_dialog) ? *app_._utility_dialog : ".";
    return app_.dialogs->ask_yes_no_over(parent, title, message);
  }

  void show_error(const std::string& title, const std::string& message) override {
    app_.dialogs->show_error(title, message);
  }

  void run_in_background(const std::string& name, std::function<std::function<void()>()> work) override {
    std::weak_ptr<int> alive = alive_;
    NestingApp* app = &app_;
    tk::TkApp* tk = &app_.tk;  // outlives the window object
    concurrency::start_daemon(name, [work = std::move(work), alive, app, tk] {
      std::function<void()> finish = work();
      // The worker's only contact with the window: the finishing step, queued to the Tk thread, where the
      // window object is looked at only once it is known to exist.
      tk->post([alive, app, finish = std::move(finish)] {
        if (alive.expired()) return;
        app->schedule(0, finish);
      });
    });
  }

  void close_program_later() override {
    app_.schedule(300, [app = &app_] { app->on_app_close(); });
  }

 private:
  void set_enabled(const std::string& button, bool enabled) {
    if (button.empty() || !app_.tk.window_exists(button)) return;
    app_.tk.call({button, "state", enabled ? "!disabled" : "disabled"});
  }

  NestingApp& app_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

void label(NestingApp& app, const std::string& parent, tk::Words options, const tk::Words& pack) {
  const std::string w = app.child(parent, "label");
  options.insert(options.begin(), {"ttk::label", w});
  app.tk.call(options);
  tk::Words words{"pack", w};
  words.insert(words.end(), pack.begin(), pack.end());
  app.tk.call(words);
}

}  // namespace

void NestingApp::_install_update_page(std::function<void(const std::filesystem::path&)> start_installer) {
  UpdateService service = update_service(update_client);
  if (start_installer) service.install = std::move(start_installer);
  update_port = std::make_unique<TkUpdatePort>(*this);
  updates = std::make_unique<UpdateWorkflow>(*update_port, std::move(service), std::string(APP_VERSION));
}

void category_aktualizacje(NestingApp& app) {
  tk::TkApp& tk = app.tk;
  const std::string& body = app.left_content;
  const UpdatePageView& view = app.updates->build_page();

  app.section("Aktualizacje ZELVARO");
  label(app, body,
        {"-text", update_channel_note(app.update_channel), "-style", "Muted.TLabel", "-wraplength", 540, "-justify",
         "left"},
        {"-anchor", "w", "-pady", "0 14"});

  const std::string box = app.child(body, "version");
  tk.call({"ttk::frame", box, "-style", "Panel2.TFrame", "-padding", "16 13"});
  tk.call({"pack", box, "-fill", "x", "-pady", "0 10"});
  label(app, box,
        {"-text", "ZAINSTALOWANA WERSJA", "-style", "Panel2.TLabel", "-foreground", std::string(MUTED), "-font",
         app.font({"Segoe UI Semibold", 8})},
        {"-anchor", "w"});
  label(
      app, box,
      {"-text", std::string(APP_DISPLAY_VERSION), "-style", "Panel2.TLabel", "-font", app.font({"Segoe UI Black", 20})},
      {"-anchor", "w", "-pady", "2 0"});

  // Fresh variables for every build: a page built again never shows what an earlier one was told.
  app.update_title_var = tk::StringVar(tk, tk.new_var_name("update_title"), view.title);
  app.update_notes_var = tk::StringVar(tk, tk.new_var_name("update_notes"), view.notes);
  app.update_status_var = tk::StringVar(tk, tk.new_var_name("update_status"), view.status);
  label(app, body,
        {"-textvariable", app.update_title_var.name(), "-style", "Section.TLabel", "-font",
         app.font({"Segoe UI Semibold", 11})},
        {"-anchor", "w", "-pady", "7 5"});
  label(
      app, body,
      {"-textvariable", app.update_notes_var.name(), "-style", "Panel.TLabel", "-wraplength", 540, "-justify", "left"},
      {"-anchor", "w", "-fill", "x"});
  const std::string separator = app.child(body, "separator");
  tk.call({"ttk::separator", separator, "-orient", "horizontal"});
  tk.call({"pack", separator, "-fill", "x", "-pady", 14});
  label(
      app, body,
      {"-textvariable", app.update_status_var.name(), "-style", "Muted.TLabel", "-wraplength", 540, "-justify", "left"},
      {"-anchor", "w", "-fill", "x", "-pady", "0 10"});

  app.update_check_button = app.child(body, "check");
  tk.call({"ttk::button", app.update_check_button, "-text", "SPRAWDŹ AKTUALIZACJE", "-style", "Primary.TButton",
           "-command", app.cmd([&app] { app.updates->check_for_updates(); }, "check_updates")});
  tk.call({"pack", app.update_check_button, "-fill", "x", "-pady", 3});
  app.update_install_button = app.child(body, "install");
  tk.call({"ttk::button", app.update_install_button, "-text", "POBIERZ I ZAINSTALUJ", "-command",
           app.cmd([&app] { app.updates->install_available_update(); }, "install_update")});
  tk.call({"pack", app.update_install_button, "-fill", "x", "-pady", 3});
  if (!view.install_enabled) tk.call({app.update_install_button, "state", "disabled"});
}

}  // namespace zv::app
