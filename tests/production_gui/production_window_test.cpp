// The production module on the real main window against a production service on 127.0.0.1: the start-up
// prefetch, the tab "PRODUKCJA", the production dialog sending an order written by "GENERUJ PLIKI", its
// failures and retries, and where the service key and the session token may appear.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <thread>

#include "../app_outputs/kitchen_job.h"
#include "zelvaro/app/production/order_transfer.h"
#include "zelvaro/app/production/production_module.h"
#include "zelvaro/app/shell/nesting_app.h"
#include "zelvaro/crypto/crypto.h"
#include "zelvaro/labels/label_layout.h"
#include "zelvaro/platform/paths.h"
#include "zelvaro/platform/process.h"
#include "zelvaro/production/production_client.h"
#include "zelvaro/testing/fake_production_service.h"
#include "zelvaro/testing/testing.h"
#include "zelvaro/app/tk/tk_app.h"

namespace zv::app {
namespace {

namespace fsys = std::filesystem;
using Clock = std::chrono::steady_clock;

// Replaces the dialogs that would wait for a person. Message boxes are written down as text and
// return at once, so a test can read what the user would have been told.
class RecordingDialogs : public Dialogs {
 public:
  // Answers for the file and folder questions, used in the order they were added. They must be
  // queued before the action that asks.
  std::deque<std::optional<fsys::path>> answers;
  std::vector<std::string> boxes;  // "icon|title|message"
  std::function<void(const std::string&)> on_box;
  std::optional<fsys::path> ask_save_file(const std::string&, const std::string&,
                                          const std::vector<FileType>&) override {
    return next();
  }
  std::optional<fsys::path> ask_open_file(const std::string&, const std::vector<FileType>&) override { return next(); }
  void show_error(const std::string& title, const std::string& message) override {
    box("error|" + title + "|" + message);
  }
  void show_message(const std::string& icon, const std::string& title, const std::string& message) override {
    box(icon + "|" + title + "|" + message);
  }
  bool ask_yes_no(const std::string&, const std::string&) override { return false; }
  std::optional<fsys::path> ask_directory(const std::string&, const std::string&, const std::string&) override {
    return next();
  }

 private:
  void box(const std::string& text) {
    boxes.push_back(text);
    if (on_box) on_box(text);
  }
  std::optional<fsys::path> next() {
    // With no answer left the question counts as cancelled, so an unplanned question does not
    // block the test.
    if (answers.empty()) return std::nullopt;
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
};

// Workers are "sleep" processes whose window shows at the second search.
class ScriptedWindows : public NativeWindows {
 public:
  // The process is shared with the caller of launch(), so a test can end a worker itself and see
  // whether the application ended it.
  struct Launch {
    std::string title, url;
    std::shared_ptr<platform::Process> process;
  };
  std::vector<Launch> launches;
  std::shared_ptr<platform::Process> launch(const std::string& title, const std::string& url, long long,
                                            long long) override {
    platform::SpawnSpec spec;
    // A real process is needed because the code under test may ask whether its worker still runs.
    // This one opens no window and ends by itself after a minute if nothing kills it.
    spec.argv = {"sleep", "60"};
    auto process = std::make_shared<platform::Process>(platform::Process::spawn(spec));
    launches.push_back({title, url, process});
    return process;
  }
  std::optional<WindowId> embed(platform::Process& process, std::uint64_t, int, int) override {
    // No window exists behind this id. It is built from the process id, so two workers running at
    // the same time have different ones.
    return 0x500000u + static_cast<WindowId>(process.pid());
  }
  void resize(WindowId, int, int) override {}
};

// Standard error of the process, captured into a file for the time of a test.
class StderrCapture {
 public:
  // The redirection is made on descriptor 2 itself, so it also catches text written past the C and
  // C++ streams and by child processes that inherit the descriptor.
  explicit StderrCapture(const fsys::path& file) : file_(file) {
    // Text still buffered belongs to the old target, so it is flushed before the descriptor
    // changes.
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrCapture() { restore(); }
  // Reading ends the capture. What is written to standard error afterwards goes to the original
  // target and is missing from the file, so this belongs at the end of a test.
  std::string text() {
    restore();
    return testing::read_text(file_);
  }

 private:
  void restore() {
    // Both text() and the destructor come here. The saved descriptor is put back once, and -1
    // marks that this has been done.
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  fsys::path file_;
  int saved_ = -1;
};

class ProductionWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    // Each case has a user data folder of its own: what one case saved ("production.json", the protection key)
    // is not there for the next case of the same process.
    if (const char* before = std::getenv("LOCALAPPDATA")) saved_local_app_data = before;
    // The folder and the variable must be in place before start(), because saving the client's
    // settings and creating the application both use them.
    fsys::create_directories(dir / "user");
    ::setenv("LOCALAPPDATA", (dir / "user").c_str(), 1);
    capture = std::make_unique<StderrCapture>(dir / "stderr.txt");
  }
  // The main window, with "production.json" holding the service's address and `key` (none: no file).
  void start(std::optional<std::string> key, std::shared_ptr<NativeWindows> native = nullptr) {
    // A separate client writes the file first, so the application finds its settings at start-up
    // just as it would after an earlier run.
    if (key) production::ProductionClient(service.url(), *key).save();
    tk = std::make_unique<tk::TkApp>();
    AppOptions options;
    options.dialogs = dialogs;
    options.constants = compute_app_constants(dir / "bin" / "Zelvaro", dir / "data", service.manager_page());
    options.native_windows = native ? native : windows;
    // The hooks have to be filled in before options is moved into NestingApp on the next line.
    install_production(options.hooks);
    app = std::make_unique<NestingApp>(*tk, std::move(options));
    // Each change of the status line is kept with its time. Watching begins after construction, so
    // texts set while the window was being built are not in the list.
    app->services().watch_var(app->frame().status().name(),
                              [this](const std::string& v) { status_lines.emplace_back(Clock::now(), v); });
    tk->update();
  }
  void TearDown() override {
    for (const auto& l : windows->launches) l.process->kill();
    app.reset();
    tk.reset();
    if (saved_local_app_data)
      ::setenv("LOCALAPPDATA", saved_local_app_data->c_str(), 1);
    else
      ::unsetenv("LOCALAPPDATA");
  }
  // Tk handles its events only inside update(), so a plain wait would stop the application from
  // making progress. The result is false once the limit has passed.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto end = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() > end) return false;
      tk->update();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One more round of events runs after the condition holds, so that work queued by the same
    // step is finished before the test looks at it.
    tk->update();
    return true;
  }
  // "winfo manager" gives an empty text for a widget that no geometry manager shows at the moment.
  bool packed(const std::string& w) { return !tk->call({"winfo", "manager", w}).empty(); }
  void press_tab() { tk->call({app->frame().widgets().module_tab_buttons.at("PRODUKCJA"), "invoke"}); }
  // The newest production dialog and its widgets.
  std::string dialog() {
    std::string last;
    // Tk lists children in stacking order with the lowest first, so the last match is the topmost
    // dialog. The result is empty when no dialog exists.
    for (const auto& w : tk->call_list({"winfo", "children", "."}))
      if (w.starts_with(".production")) last = w;
    return last;
  }
  // The field is found by its bound variable, so setting that variable has the effect of typing.
  // The lookup goes to the newest dialog, which matters once two are open.
  std::string var_of(const std::string& widget) {
    return tk->call({dialog() + ".body." + widget, "cget", "-textvariable"});
  }
  void fill(const std::string& client, const std::string& due) {
    tk->set_var(var_of("client"), client);
    tk->set_var(var_of("due"), due);
  }
  void press(const std::string& button) { tk->call({dialog() + ".body.controls." + button, "invoke"}); }
  std::string progress() { return tk->get_var(var_of("progress")); }
  // The kitchen job, its import workspace and its order folder written by "GENERUJ PLIKI".
  void generate_kitchen_order() {
    const auto job = testing::sample_job_dir();
    labels::set_label_font_path(testing::source_dir() / "assets" / "fonts" / "label-font.ttf");
    workspace = dir / "Import" / "Kuchnia_Kowalskich";
    // The order of steps matters here: the parts are loaded first, then written out as a
    // workspace, and only then is the state's folder pointed at NESTING inside it.
    testing::load_kitchen(app->workspace().state(), job);
    testing::write_kitchen_workspace(app->workspace().state(), workspace);
    fsys::create_directories(workspace / "NESTING");
    app->workspace().state().folder = workspace / "NESTING";
    app->workspace().project_name().set("Kuchnia Kowalskich");
    // generate() asks for a target folder, so the answer has to be waiting beforehand.
    dialogs->answers.push_back(dir / "Zlecenia");
    app->order_outputs().generate();
    ASSERT_TRUE(dialogs->boxes.back().starts_with("info|Zlecenie wygenerowane|")) << dialogs->boxes.back();
    // Cleared so that a test finds the boxes of its own actions from index 0 on.
    dialogs->boxes.clear();
  }
  std::vector<fsys::path> folders() {
    // orders_root must hold a value here, so this is for use after generate_kitchen_order() or
    // after a test has set the folder itself.
    return order_folders(workspace, app->services().hooks().order_folder(*app->workspace().state().orders_root,
                                                                         app->workspace().project_name().get()));
  }
  // No key or token in a window title, a status line, standard error or a file other than "production.json".
  void expect_secrets_kept(const std::vector<std::string>& secrets) {
    std::vector<std::string> titles{tk->call({"wm", "title", "."})};
    for (const auto& w : tk->call_list({"winfo", "children", "."}))
      if (tk->call({"winfo", "toplevel", w}) == w) titles.push_back(tk->call({"wm", "title", w}));
    for (const auto& l : windows->launches) titles.push_back(l.title);
    const std::string err = capture->text();
    for (const auto& secret : secrets) {
      // An empty text is found in any string, so an empty secret would make the checks below fail
      // without meaning anything.
      ASSERT_FALSE(secret.empty());
      for (const auto& t : titles) EXPECT_EQ(t.find(secret), std::string::npos) << t;
      for (const auto& [at, line] : status_lines) EXPECT_EQ(line.find(secret), std::string::npos) << line;
      for (const auto& b : dialogs->boxes) EXPECT_EQ(b.find(secret), std::string::npos) << b;
      EXPECT_EQ(err.find(secret), std::string::npos) << err;
      // The walk covers the user data, the home folder and the test's temporary files, so the
      // three variables have to be set when this runs.
      for (const char* root : {"LOCALAPPDATA", "HOME", "ZV_TEST_TMP"}) {
        for (const auto& f : fs::walk_files(std::getenv(root))) {
          // Both exceptions are looked at elsewhere: standard error was searched through err, and
          // "production.json" is checked after the loop.
          if (f.filename() == "production.json" || f.filename() == "stderr.txt") continue;
          EXPECT_EQ(fs::read_file(f).find(secret), std::string::npos) << f;
        }
      }
    }
    // The file must exist by now, so a test that calls this has to have saved a key. The key is
    // stored there too, but not as readable text.
    const std::string stored = fs::read_file(platform::user_data_dir() / "production.json");
    EXPECT_TRUE(stored.starts_with("ZELVARO-DPAPI-V1\n"));
    for (const auto& secret : secrets) EXPECT_EQ(stored.find(secret), std::string::npos);
  }

  // Members are destroyed in reverse order, so dir outlives the capture file and the windows that
  // use it.
  testing::TempDir dir;
  std::optional<std::string> saved_local_app_data;
  testing::FakeProductionService service;
  std::shared_ptr<RecordingDialogs> dialogs = std::make_shared<RecordingDialogs>();
  std::shared_ptr<ScriptedWindows> windows = std::make_shared<ScriptedWindows>();
  std::unique_ptr<StderrCapture> capture;
  std::unique_ptr<tk::TkApp> tk;
  std::unique_ptr<NestingApp> app;
  std::vector<std::pair<Clock::time_point, std::string>> status_lines;
  fsys::path workspace;
};

TEST_F(ProductionWindow, PrefetchAtStartUpThenThePanelTabUsesTheCachedSession) {
  start(service.key());
  // Nothing has been pressed yet, so this session can only come from the prefetch at start-up.
  ASSERT_TRUE(pump_until([&] { return service.sessions_issued() == 1; }));
  press_tab();
  EXPECT_TRUE(packed(app->frame().widgets().embedded_host));  // the loading screen
  EXPECT_EQ(tk->call({app->frame().widgets().module_tab_buttons.at("PRODUKCJA"), "cget", "-style"}), "Primary.TButton");
  ASSERT_TRUE(pump_until([&] { return app->module_host().window().has_value(); }));
  ASSERT_EQ(windows->launches.size(), 1u);
  EXPECT_EQ(windows->launches[0].title, "Zelvaro Produkcja — panel kierownika");
  // The company name is encoded for the address: spaces become "+" and "&" becomes "%26". A bare
  // "&" would end the company value early.
  EXPECT_EQ(windows->launches[0].url,
            service.manager_page() + "#session=" + service.last_session() + "&company=Stolarnia+Testowa+%26+Syn");
  // Still one session: the panel was opened with the prefetched one and no second request was
  // made.
  EXPECT_EQ(service.sessions_issued(), 1);

  // The running panel is shown again as it is; after its worker ended, a new one starts.
  app->frame().show_nesting_view();
  press_tab();
  EXPECT_EQ(windows->launches.size(), 1u);
  EXPECT_TRUE(packed(app->frame().widgets().embedded_host));
  windows->launches[0].process->kill();
  // The wait makes sure the worker has ended before the tab is pressed, otherwise it could still
  // be taken for a running panel.
  windows->launches[0].process->wait();
  press_tab();
  ASSERT_TRUE(pump_until([&] { return windows->launches.size() == 2; }));
  // A new worker does not need a new session, because the cached one is still valid.
  EXPECT_EQ(service.sessions_issued(), 1);
  EXPECT_TRUE(dialogs->boxes.empty());
  expect_secrets_kept({service.key(), service.last_session()});
}

TEST_F(ProductionWindow, PanelFailuresReturnToTheWorkspaceWithTheReason) {
  start(std::nullopt);  // no key at start-up: no prefetch
  testing::FakeProductionService down;
  const std::string down_url = down.url();
  // The second service exists only to obtain an address. Once it is stopped nothing answers there,
  // which gives the connection failure of the second case.
  down.server().stop();
  struct Case {
    std::string url, key, box;
  } cases[] = {
      {service.url(), "", std::string("error|Zelvaro Produkcja|") + production::MSG_NO_KEY},
      {down_url, "klucz", "error|Zelvaro Produkcja|Brak połączenia z modułem Produkcja: "},
      {service.url(), "inny-klucz", "error|Zelvaro Produkcja|Serwer Produkcji: Nieprawidłowy klucz licencji."},
  };
  for (const auto& c : cases) {
    // The change goes to the client that the application itself uses, so it applies from the next
    // press without a restart.
    app->services().production_client()->set_connection(c.url, c.key);
    dialogs->boxes.clear();
    press_tab();
    ASSERT_TRUE(pump_until([&] { return !dialogs->boxes.empty(); })) << c.box;
    EXPECT_TRUE(dialogs->boxes[0].starts_with(c.box)) << dialogs->boxes[0];
    EXPECT_EQ(app->frame().status().get(), "Nie udało się otworzyć panelu kierownika.");
    // After a failure the loading screen must be gone and the ordinary view with its status bar
    // back, or the user would be left on an empty panel.
    EXPECT_FALSE(packed(app->frame().widgets().embedded_host));
    EXPECT_TRUE(packed(app->frame().widgets().statusbar));
  }
  EXPECT_EQ(service.sessions_issued(), 0);
  EXPECT_TRUE(windows->launches.empty());
}

// The main road: "GENERUJ PLIKI", then the dialog sends the order; every file reaches the service with its
// digest, the progress runs file by file in the dialog and the status line, and the manager panel opens.
TEST_F(ProductionWindow, AGeneratedOrderIsSentFromTheDialogAndThePanelOpens) {
  start(service.key());
  generate_kitchen_order();
  tk->call({".footer.production", "invoke"});
  const std::string win = dialog();
  ASSERT_FALSE(win.empty());
  EXPECT_EQ(tk->call({"wm", "title", win}), "ZELVARO — Produkcja");
  EXPECT_EQ(tk->call({"wm", "minsize", win}), "620 430");
  // The saved key is already filled in, and the next check makes sure that it is masked on the
  // screen.
  EXPECT_EQ(tk->get_var(var_of("key")), service.key());
  EXPECT_EQ(tk->call({win + ".body.key", "cget", "-show"}), "•");
  EXPECT_EQ(progress(), "Gotowy do przekazania zlecenia.");
  // The dialog's project field uses the variable of the main window itself, so there is no copy of
  // the name that could fall behind.
  EXPECT_EQ(tk->call({win + ".body.project", "cget", "-textvariable"}), app->workspace().project_name().name());

  // Checks before anything is sent.
  press("send");
  EXPECT_EQ(dialogs->boxes.back(), "warning|Brak danych zlecenia|Wpisz klienta oraz termin realizacji.");
  // This text has the right shape but names a day that February does not have, so the check has to
  // look at the calendar and not just at the pattern.
  fill("Kowalscy", "2027-02-30");
  press("send");
  EXPECT_EQ(dialogs->boxes.back(), "warning|Nieprawidłowy termin|Wpisz termin w formacie RRRR-MM-DD.");
  EXPECT_TRUE(service.packages().empty());

  const std::string screenshots = std::getenv("ZV_SCREENSHOT_DIR") ? std::getenv("ZV_SCREENSHOT_DIR") : "";
  // The delay stretches the transfer, so that its intermediate states can be observed.
  service.set_put_delay_ms(40);
  fill(" Kowalscy ", " 2027-03-15 ");
  // The boxes of the refused attempts are dropped, because the result is expected at index 0 and
  // its arrival ends the wait.
  dialogs->boxes.clear();
  const auto sent_at = Clock::now();
  press("send");
  // Checked without running events in between: the button is disabled within the press itself, so
  // a second press cannot start another transfer.
  EXPECT_EQ(tk->call({win + ".body.controls.send", "instate", "disabled"}), "1");
  bool shot = false;
  ASSERT_TRUE(pump_until(
      [&] {
        if (!shot && !screenshots.empty() && progress().starts_with("Pliki 6/")) {
          shot = true;
          testing::run_command({"import", "-window", "root", screenshots + "/dialog-during-transfer.png"});
        }
        return !dialogs->boxes.empty();
      },
      std::chrono::seconds(60)));
  const auto done_at = Clock::now();
  ASSERT_TRUE(dialogs->boxes[0].starts_with(
      "info|Zelvaro Produkcja|Zlecenie zostało przekazane do panelu kierownika jako PRZYGOTOWANE.\n\nID: 101\n"))
      << dialogs->boxes[0];

  // The expected list is built from the elements the service received and the folders on disk,
  // using the application's own transfer_list().
  const auto files = transfer_list(folders(), json::parse(service.packages().at(0))["elements"]);
  ASSERT_GE(files.size(), 5u);
  const auto held = service.files(101);
  EXPECT_EQ(held.size(), files.size());
  for (const auto& f : files) {
    // Files are compared by digest, so this shows that the contents arrived unchanged and not
    // merely that the names are known.
    const std::string digest = crypto::sha256_file_hex(f.path);
    EXPECT_TRUE(std::any_of(held.begin(), held.end(), [&](const auto& h) { return h.sha256 == digest; })) << f.path;
  }
  // Client and due date trimmed; every progress line shown, in order, before the result.
  const json::Value package = json::parse(service.packages().at(0));
  EXPECT_EQ(package["client_name"], "Kowalscy");
  EXPECT_EQ(package["due_date"], "2027-03-15");
  std::vector<std::string> progress_lines;
  for (const auto& [at, line] : status_lines)
    if (line.starts_with("Pliki ")) progress_lines.push_back(line);
  // There is one line per file, so quick updates are neither dropped nor merged on their way to
  // the status line.
  ASSERT_EQ(progress_lines.size(), files.size());
  EXPECT_TRUE(progress_lines.back().starts_with("Pliki " + std::to_string(files.size()) + "/"));
  const std::string total = std::to_string(files.size());
  std::cout << "[ figures  ] " << total << " files: result shown after "
            << std::chrono::duration<double>(done_at - sent_at).count() << " s, " << progress_lines.size()
            << " status-line updates\n";

  // The dialog closed after the box; the manager panel opens with a session.
  ASSERT_TRUE(pump_until([&] { return app->module_host().window().has_value(); }));
  // The dialog has to close by itself after the result box, since the test does not press anything
  // more.
  EXPECT_FALSE(tk->window_exists(win));
  ASSERT_EQ(windows->launches.size(), 1u);
  EXPECT_NE(windows->launches[0].url.find("#session=" + service.last_session() + "&"), std::string::npos);
  expect_secrets_kept({service.key(), service.last_session()});
}

// A panel that was open before a send shows the orders from before it: after the send it is loaded afresh.
TEST_F(ProductionWindow, AnOpenPanelIsLoadedAfreshAfterASend) {
  start(service.key());
  press_tab();
  ASSERT_TRUE(pump_until([&] { return app->module_host().window().has_value(); }));
  ASSERT_EQ(windows->launches.size(), 1u);
  generate_kitchen_order();
  tk->call({".footer.production", "invoke"});
  ASSERT_FALSE(dialog().empty());
  fill("Kowalscy", "2027-03-15");
  press("send");
  ASSERT_TRUE(pump_until([&] { return !dialogs->boxes.empty(); }, std::chrono::seconds(60)));
  ASSERT_TRUE(dialogs->boxes[0].starts_with("info|Zelvaro Produkcja|")) << dialogs->boxes[0];
  // Two launches alone are not enough: the new panel must also have its window before the old one
  // is judged.
  ASSERT_TRUE(pump_until([&] { return windows->launches.size() == 2 && app->module_host().window().has_value(); }));
  // poll() has a value once the process has ended, so the old worker must have been stopped and
  // not merely hidden.
  EXPECT_TRUE(pump_until([&] { return windows->launches[0].process->poll().has_value(); }))
      << "the panel from before the send still runs";
  EXPECT_EQ(windows->launches[1].title, "Zelvaro Produkcja — panel kierownika");
  EXPECT_EQ(app->module_host().kind(), "PRODUKCJA");
}

// A batch with a failing file: the dialog tells what failed and stays; the next send uploads only that file.
// Closing the dialog during a send: the transfer ends on its own and the status line tells how.
TEST_F(ProductionWindow, AFailedSendIsRetriedAndAClosedDialogLeavesTheOutcomeInTheStatusLine) {
  start(service.key());
  generate_kitchen_order();
  tk->call({".footer.production", "invoke"});
  const std::string win = dialog();
  fill("Kowalscy", "2027-03-15");
  // Built only to pick a file that the dialog will send. This package itself is not sent, so the
  // short client name does not matter.
  const auto files = transfer_list(
      folders(), build_production_package(production_package_source(*app), "K", "2027-03-15")["elements"]);
  ASSERT_GE(files.size(), 3u);
  // One file from the middle is made to fail, so others can succeed before and after it.
  service.fail_puts_of(fs::to_utf8(files[files.size() / 2].path.filename()));
  const auto before = service.files(101).size();
  press("send");
  ASSERT_TRUE(pump_until([&] { return !dialogs->boxes.empty(); }, std::chrono::seconds(60)));
  EXPECT_TRUE(dialogs->boxes[0].starts_with("error|Zelvaro Produkcja|Nie wszystkie pliki zostały wysłane."))
      << dialogs->boxes[0];
  EXPECT_EQ(progress(), "Przekazanie nie powiodło się.");
  EXPECT_EQ(tk->call({win + ".body.controls.send", "instate", "!disabled"}), "1");
  EXPECT_TRUE(tk->window_exists(win));
  // Both counts are taken after the failed send, as the starting point for judging the retry.
  const int puts_before_retry = service.put_requests();
  const auto held_before = service.files(101).size();
  EXPECT_GT(held_before, before);

  // Retry from a second dialog, closed while it sends.
  service.clear_faults();
  // The slow PUT leaves time to close the dialog while the transfer is still running.
  service.set_put_delay_ms(100);
  dialogs->boxes.clear();
  status_lines.clear();
  tk->call({".footer.production", "invoke"});
  const std::string second = dialog();
  // The first dialog is still open, so the helpers below must be shown to reach the second one.
  ASSERT_NE(second, win);
  fill("Kowalscy", "2027-03-15");
  press("send");
  // The wait ends when the PUT has reached the service, so the dialog is destroyed during the
  // transfer and not before it.
  ASSERT_TRUE(pump_until([&] { return service.put_requests() > puts_before_retry; }));
  tk->call({"destroy", second});
  ASSERT_TRUE(pump_until([&] { return app->frame().status().get().starts_with("Przekazano zlecenie"); },
                         std::chrono::seconds(60)));
  // Only the file that failed is sent. If nine files were held, the line would end with "wysłano
  // 1, pominięto 9 bez zmian."
  EXPECT_EQ(app->frame().status().get(),
            "Przekazano zlecenie: wysłano 1, pominięto " + std::to_string(held_before) + " bez zmian.");
  EXPECT_EQ(service.put_requests(), puts_before_retry + 1);
  // With the dialog gone there is no window to show a result or lead to the panel, so neither a
  // box nor a panel may appear. The status line is the one place that tells the outcome.
  EXPECT_TRUE(dialogs->boxes.empty());
  EXPECT_TRUE(windows->launches.empty());
  expect_secrets_kept({service.key()});
}

// The dialog's panel button: an empty key is refused before anything is written or fetched, a failed fetch
// leaves the dialog for a retry, a session closes the dialog and opens the panel.
TEST_F(ProductionWindow, ThePanelButtonOfTheDialog) {
  start(std::nullopt);
  // This sets the address in memory and writes no file, so the check further down can show that a
  // refused press did not save anything.
  app->services().production_client()->set_connection(service.url(), "");
  tk->call({".footer.production", "invoke"});
  const std::string win = dialog();
  press("panel");
  EXPECT_EQ(dialogs->boxes.back(), std::string("warning|Produkcja|") + production::MSG_NO_KEY);
  EXPECT_FALSE(fsys::exists(platform::user_data_dir() / "production.json"));
  EXPECT_EQ(progress(), "Gotowy do przekazania zlecenia.");

  tk->set_var(var_of("key"), "zly-klucz");
  dialogs->boxes.clear();
  press("panel");
  // Both the disabled button and the progress text are read before events run, so they are set by
  // the press itself while the fetch is still ahead.
  EXPECT_EQ(tk->call({win + ".body.controls.panel", "instate", "disabled"}), "1");
  EXPECT_EQ(progress(), "Bezpieczne otwieranie panelu kierownika…");
  ASSERT_TRUE(pump_until([&] { return !dialogs->boxes.empty(); }));
  EXPECT_EQ(dialogs->boxes[0], "error|Zelvaro Produkcja|Serwer Produkcji: Nieprawidłowy klucz licencji.");
  EXPECT_EQ(progress(), "Nie udało się otworzyć panelu kierownika.");
  // The button works again after the failure, which the second try below depends on.
  EXPECT_EQ(tk->call({win + ".body.controls.panel", "instate", "!disabled"}), "1");
  EXPECT_TRUE(fsys::exists(platform::user_data_dir() / "production.json"));  // saved before the fetch

  tk->set_var(var_of("key"), service.key());
  dialogs->boxes.clear();
  press("panel");
  ASSERT_TRUE(pump_until([&] { return app->module_host().window().has_value(); }));
  EXPECT_FALSE(tk->window_exists(win));
  ASSERT_EQ(windows->launches.size(), 1u);
  EXPECT_NE(windows->launches[0].url.find("#session=" + service.last_session()), std::string::npos);
  // Read back from disk by a new client: the right key has replaced the wrong one that the
  // previous press saved.
  EXPECT_EQ(production::ProductionClient::load()->key(), service.key());
  EXPECT_TRUE(dialogs->boxes.empty());
  // The rejected key is checked as well, since it was typed in, saved and sent like the valid one.
  expect_secrets_kept({service.key(), service.last_session(), "zly-klucz"});
}

// Figures for a 200-file order (run with ZV_FIGURES=1): how long the transfer takes, how often the status line
// changes while the dialog shows it, and when the result is shown.
TEST_F(ProductionWindow, FiguresOfATwoHundredFileOrder) {
  // This case measures time instead of guarding behaviour, so it runs only on request.
  if (!std::getenv("ZV_FIGURES")) GTEST_SKIP() << "figures only with ZV_FIGURES=1";
  start(service.key());
  app->workspace().project_name().set("Zlecenie 200");
  // The folder is set directly, because this order is written by the loop below and not by
  // generate().
  app->workspace().state().orders_root = dir / "Zlecenia";
  const fsys::path order = app->services().hooks().order_folder(*app->workspace().state().orders_root, "Zlecenie 200");
  for (int i = 1; i <= 200; ++i) {
    auto part = std::make_shared<parts::Part>();
    // The part name and the file name agree, from "E1" to "E200", so that each program belongs to
    // an element of the order.
    part->name = "E" + std::to_string(i);
    part->width = 400;
    part->height = 300;
    app->workspace().state().parts.push_back(part);
    // The lengths run from 20001 to 20200 characters, so no two files have the same content or the
    // same digest.
    testing::write_text(order / "PROGRAMY_CNC" / "MASZYNA" / ("E" + std::to_string(i) + ".nc"),
                        std::string(20000 + i, 'G'));
  }
  std::optional<Clock::time_point> last_put;
  // Each PUT overwrites the time, so the last one remains. It is read after the result box, when
  // the transfer is over.
  service.on_put([&](const std::string&) { last_put = Clock::now(); });
  tk->call({".footer.production", "invoke"});
  fill("Kowalscy", "2027-03-15");
  const std::string shots = std::getenv("ZV_SCREENSHOT_DIR") ? std::getenv("ZV_SCREENSHOT_DIR") : "";
  bool shot = false;
  const auto sent_at = Clock::now();
  press("send");
  ASSERT_TRUE(pump_until(
      [&] {
        if (!shot && !shots.empty() && progress().starts_with("Pliki 60/")) {
          shot = true;
          testing::run_command({"import", "-window", "root", shots + "/dialog-during-transfer-200.png"});
        }
        return !dialogs->boxes.empty();
      },
      std::chrono::seconds(120)));
  const auto shown_at = Clock::now();
  // The result box is printed on failure because it holds the reason why files are missing.
  // Stopping here also keeps the figures below from being computed without any PUT.
  ASSERT_EQ(service.files(101).size(), 200u) << dialogs->boxes[0];
  std::vector<Clock::time_point> updates;
  for (const auto& [at, line] : status_lines)
    if (line.starts_with("Pliki ")) updates.push_back(at);
  ASSERT_EQ(updates.size(), 200u);
  const auto secs = [](auto d) { return std::chrono::duration<double>(d).count(); };
  // The rate divides by the gaps between updates: 200 updates have 199 gaps, so 199 is divided by
  // the seconds from the first to the last.
  std::cout << "[ figures  ] 200 files of about 20 kB: last file received " << secs(*last_put - sent_at)
            << " s after the press; status line changed " << updates.size() << " times from "
            << secs(updates.front() - sent_at) << " s to " << secs(updates.back() - sent_at) << " s ("
            << (updates.size() - 1) / secs(updates.back() - updates.front()) << " per second); result shown after "
            << secs(shown_at - sent_at) << " s\n";
}

// The manager page itself, in the real web-view worker embedded in the main window: it loads from the
// service and takes its session from the address fragment (the page then asks for the order list with it).
TEST_F(ProductionWindow, TheManagerPageLoadsInTheEmbeddedViewWithItsSession) {
  ASSERT_TRUE(fsys::exists(ZV_WEBVIEW_EXE)) << "the worker program is not built";
  const fsys::path logs = dir / "logs";
  // Real worker windows take the place of the scripted ones here, so windows->launches stays empty
  // throughout this test.
  start(service.key(),
        std::make_shared<WorkerWindows>(logs, std::vector<std::string>{ZV_WEBVIEW_EXE, std::string(WORKER_FLAG)}));
  app->module_host().set_attach_attempts(500);  // a loaded machine starts the browser engine slowly
  // An order the panel can list.
  production::ProductionClient(service.url(), service.key())
      .send_package(json::parse(R"({"order_no": "Kuchnia Kowalskich", "name": "Kuchnia Kowalskich",
                                    "client_name": "Kowalscy", "due_date": "2027-03-15", "elements": [{}, {}],
                                    "accessories": []})"));
  press_tab();
  ASSERT_TRUE(pump_until([&] { return app->module_host().window().has_value(); }, std::chrono::seconds(40)))
      << dialogs->boxes.size();
  const std::string token = service.last_session();
  // A request for the order list with this header can only come from the page running in the view,
  // so it shows that the page loaded and read its session.
  ASSERT_TRUE(pump_until(
      [&] {
        for (const auto& r : service.server().requests())
          if (r.path == "/api/manager/orders" && r.header("X-Manager-Session") == token) return true;
        return false;
      },
      std::chrono::seconds(40)));
  // A browser does not send the part of an address after "#" to the server. The token must
  // therefore appear in the header and in no request address.
  for (const auto& r : service.server().requests()) EXPECT_EQ(r.target.find(token), std::string::npos) << r.target;
  if (const char* shots = std::getenv("ZV_SCREENSHOT_DIR")) {
    // The condition is never true, so this just runs events for two seconds to let the page draw
    // before the picture is taken.
    pump_until([] { return false; }, std::chrono::seconds(2));
    testing::run_command({"import", "-window", "root", std::string(shots) + "/manager-panel.png"});
  }
  EXPECT_TRUE(dialogs->boxes.empty());
  // TearDown() ends only the processes listed in windows->launches, and this worker is not among
  // them.
  if (app->module_host().process()) app->module_host().process()->kill();
  expect_secrets_kept({service.key(), token});
}

}  // namespace
}  // namespace zv::app
