// The pages "Aktualizacje" and "Ustawienia" in the real window (run under xvfb-run), the updates page against
// a local TLS update server. With ZV_SCREENSHOT_DIR set, each state of the pages is photographed there.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <thread>

#include "zelvaro/app/shell/nesting_app.h"
#include "zelvaro/crypto/crypto.h"
#include "zelvaro/net/http_client.h"
#include "zelvaro/testing/fake_server.h"
#include "zelvaro/testing/testing.h"
#include "zelvaro/app/tk/tk_app.h"

namespace zv::app {
namespace {

namespace fs = std::filesystem;

// Stands in for the dialogs without opening a window: yes/no questions take their answers from a
// queue, whatever was asked or shown is recorded as text, and the file and directory choosers
// return no path.
class ScriptedDialogs : public Dialogs {
 public:
  // Used front first, one per question. An empty queue answers no, so a test fills it before the
  // press that asks.
  std::deque<bool> answers;
  std::vector<std::string> questions;  // parent|title|message
  // Holds both kinds of box. show_message puts "icon:" before the title, so a bare title means
  // show_error was called.
  std::vector<std::pair<std::string, std::string>> errors;

  std::optional<fs::path> ask_save_file(const std::string&, const std::string&, const std::vector<FileType>&) override {
    return std::nullopt;
  }
  std::optional<fs::path> ask_open_file(const std::string&, const std::vector<FileType>&) override {
    return std::nullopt;
  }
  void show_error(const std::string& title, const std::string& message) override {
    errors.emplace_back(title, message);
  }
  void show_message(const std::string& icon, const std::string& title, const std::string& message) override {
    errors.emplace_back(icon + ":" + title, message);
  }
  bool ask_yes_no(const std::string& title, const std::string& message) override {
    // "." is Tk's path of the main window, so a question without a parent of its own is recorded
    // as ".|title|message".
    return ask_yes_no_over(".", title, message);
  }
  bool ask_yes_no_over(const std::string& parent, const std::string& title, const std::string& message) override {
    questions.push_back(parent + "|" + title + "|" + message);
    bool a = !answers.empty() && answers.front();
    if (!answers.empty()) answers.pop_front();
    return a;
  }
  std::optional<fs::path> ask_directory(const std::string&, const std::string&, const std::string&) override {
    return std::nullopt;
  }
};

// Gives each test a temporary folder, an update server and a Tk application; the window itself is
// built by start(). The server's handlers read the fixture's fields when a request arrives, so a
// test steers an answer by setting the fields before it presses a button.
class UtilityPages : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    // The update client's default download folder lies under LOCALAPPDATA.
    if (const char* v = std::getenv("LOCALAPPDATA")) saved_local_ = v;
    ::setenv("LOCALAPPDATA", (dir.path() / "local").c_str(), 1);
    // This setting lies outside the fixture, so TearDown has to clear it again.
    net::set_test_ca_file(server.ca_file());
    fs::create_directories(data_dir);
    // 3145745 bytes. It must be filled before the first request, because the manifest handler
    // computes the hash and the size from it.
    installer = std::string(3 * 1048576 + 17, 'z');
    // The hash and size always match what the installer route sends. A status of 500 still carries
    // this complete manifest, so a failed check is then due to the status alone.
    server.route("GET", "/api/v1/updates/latest", [this](const httplib::Request&, httplib::Response& res) {
      if (hang_manifest) server.hang(std::chrono::seconds(20));
      res.status = manifest_status;
      res.set_content(
          "{\"version\": \"1.8.0\", \"display_version\": \"1.8\", \"published_at\": \"2026-12-01\", "
          "\"notes\": \"Szybsze generowanie etykiet.\", \"download_url\": \"" +
              server.url() + "/pliki/instalator.exe\", \"sha256\": \"" + crypto::sha256_hex(installer) +
              "\", \"size_bytes\": " + std::to_string(installer.size()) + "}",
          "application/json");
    });
    server.route("GET", "/pliki/instalator.exe", [this](const httplib::Request&, httplib::Response& res) {
      server.hang(std::chrono::seconds(20));  // until the test has looked at the running download
      res.set_content(installer, "application/octet-stream");
    });
    tk = std::make_unique<tk::TkApp>();
  }
  void TearDown() override {
    // Lets a handler that still hangs finish, so that it does not hold up the end of the test.
    server.release();
    // The window was built on *tk and has to go before it.
    app.reset();
    tk.reset();
    net::set_test_ca_file(std::nullopt);
    // A variable that was not set before is removed, not left behind as an empty string.
    if (saved_local_) {
      ::setenv("LOCALAPPDATA", saved_local_->c_str(), 1);
    } else {
      ::unsetenv("LOCALAPPDATA");
    }
  }

  // Builds the window on data_dir. The reference stays valid until app is reset or start() runs
  // again. With fresh_settings false the existing settings.json is kept, which is how a restart is
  // played.
  NestingApp& start(std::function<void(const fs::path&)> start_installer = nullptr, bool fresh_settings = true) {
    if (fresh_settings)
      testing::write_text(data_dir / "settings.json", "{\"update_manifest_url\": \"" + server.url() +
                                                          "/api/v1/updates/latest\", \"update_channel\": \"BETA\"}");
    AppOptions options;
    options.dialogs = dialogs;
    options.constants = compute_app_constants(dir.path() / "bin" / "Zelvaro", data_dir, std::nullopt);
    options.start_update_installer = std::move(start_installer);
    app = std::make_unique<NestingApp>(*tk, std::move(options));
    tk->update();
    return *app;
  }

  std::string call(std::initializer_list<tk::TclObj> words) { return tk->call(words); }
  // The ttk command "instate" returns 1 when the widget has the named state, so this works for ttk
  // widgets only.
  bool disabled(const std::string& w) { return call({w, "instate", "disabled"}) == "1"; }
  // Clicks through the widget's event bindings, at a point 3 pixels inside its corner. The first
  // update lets pending layout finish, the last one lets the program react.
  void press(const std::string& w) {
    tk->update();
    call({"event", "generate", w, "<Enter>", "-x", 3, "-y", 3});
    call({"event", "generate", w, "<ButtonPress-1>", "-x", 3, "-y", 3});
    call({"event", "generate", w, "<ButtonRelease-1>", "-x", 3, "-y", 3});
    tk->update();
  }
  std::string button_in(const std::string& w, const std::string& text) {
    // The class is asked first because "cget -text" is a Tcl error on widgets without that option,
    // such as frames.
    if (call({"winfo", "class", w}) == "TButton" && call({w, "cget", "-text"}) == text) return w;
    for (const auto& c : tk->call_list({"winfo", "children", w}))
      if (auto found = button_in(c, text); !found.empty()) return found;
    return {};
  }
  // A missing button marks the test as failed but does not stop it; the caller goes on with an
  // empty path.
  std::string header_button(const std::string& text) {
    for (const auto& b : app->frame().widgets().header_buttons)
      if (call({b, "cget", "-text"}) == text) return b;
    ADD_FAILURE() << "no button " << text;
    return {};
  }
  // Runs the event loop until `done` holds (at most 20 s).
  void wait_for(const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) {
      tk->update();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A fatal assertion leaves only this function. After a timeout the calling test goes on with
    // its next line.
    ASSERT_TRUE(done()) << "timed out";
  }
  // Counts all requests since the server started, so callers pass a running total: after one
  // check, the download is request 2.
  void wait_for_requests(std::size_t n) {
    wait_for([&] { return server.requests().size() >= n; });
  }
  // The texts of every label on the page, top to bottom.
  std::vector<std::string> label_texts(const std::string& w) {
    std::vector<std::string> out;
    if (call({"winfo", "class", w}) == "TLabel") {
      // A label bound to a variable is read through it: "set" with only a name returns the
      // variable's value.
      std::string var = call({w, "cget", "-textvariable"});
      out.push_back(var.empty() ? call({w, "cget", "-text"}) : call({"set", var}));
    }
    for (const auto& c : tk->call_list({"winfo", "children", w})) {
      auto more = label_texts(c);
      out.insert(out.end(), more.begin(), more.end());
    }
    return out;
  }
  void screenshot(const std::string& name) {
    const char* out = std::getenv("ZV_SCREENSHOT_DIR");
    if (!out) return;
    tk->update();
    // Time for the display to paint before the whole root window is photographed.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    tk->update();
    testing::run_command({"import", "-window", "root", (fs::path(out) / (name + ".png")).string()});
  }

  testing::TempDir dir;
  // Built from dir, so it must stay declared after it.
  fs::path data_dir = dir.path() / "data";
  testing::FakeServer server{true};
  std::string installer;
  int manifest_status = 200;
  // Atomic because the test sets it while the server's handler reads it on another thread.
  std::atomic<bool> hang_manifest{false};
  std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
  std::unique_ptr<tk::TkApp> tk;
  // Declared after tk, so it is also destroyed before it when the fixture itself goes.
  std::unique_ptr<NestingApp> app;

 private:
  std::optional<std::string> saved_local_;
};

TEST_F(UtilityPages, UpdatesPageChecksDownloadsAndReportsAnInstallerThatCannotStart) {
  NestingApp& a = start();
  // start() wrote the channel as "BETA"; the address carries it in lower case as a query
  // parameter.
  EXPECT_EQ(a.updates_page().client()->manifest_url(), server.url() + "/api/v1/updates/latest?channel=beta");
  EXPECT_EQ(a.updates_page().client()->current_version(), "1.7.3.3");
  const fs::path updates_dir = dir.path() / "local" / "ZELVARO" / "updates";
  EXPECT_EQ(a.updates_page().client()->download_dir(), updates_dir);
  EXPECT_TRUE(server.requests().empty());  // nothing is asked before a click

  press(header_button("AKTUALIZACJE"));
  ASSERT_TRUE(a.utility_dialog().body());
  const std::string dialog = *a.utility_dialog().window();
  auto texts = label_texts(*a.utility_dialog().body());
  // Fatal, because the lines around it index texts directly.
  ASSERT_EQ(texts.size(), 7u);
  EXPECT_EQ(texts[0], "AKTUALIZACJE ZELVARO");
  EXPECT_NE(texts[1].find("Kanał: testowy."), std::string::npos) << texts[1];
  EXPECT_EQ(texts[2], "ZAINSTALOWANA WERSJA");
  EXPECT_EQ(texts[3], "v1.0");
  EXPECT_EQ(texts[4], "Ostatnia aktualizacja: v1.0 · 12.11.2026");
  EXPECT_EQ(texts[5], std::string(LAST_UPDATE_NOTES));
  EXPECT_EQ(texts[6], "Kliknij „Sprawdź aktualizacje”, aby wyszukać nową wersję.");
  EXPECT_EQ(call({a.updates_page().check_button(), "cget", "-text"}), "SPRAWDŹ AKTUALIZACJE");
  EXPECT_FALSE(disabled(a.updates_page().check_button()));
  EXPECT_TRUE(disabled(a.updates_page().install_button()));
  screenshot("updates_page_fresh");

  press(a.updates_page().check_button());
  EXPECT_TRUE(disabled(a.updates_page().check_button()));
  EXPECT_EQ(a.frame().status().get(), "Sprawdzanie aktualizacji…");
  // The check button is disabled while a check runs, so its return marks the end. The install
  // button would not do, as it also stays disabled after a failure.
  wait_for([&] { return !disabled(a.updates_page().check_button()); });
  EXPECT_EQ(a.updates_page().status_var().get(),
            "Dostępna jest wersja 1.8. Możesz ją pobrać i zainstalować teraz albo później.");
  // Built from display_version and published_at; the file name further down uses version, 1.8.0.
  EXPECT_EQ(a.updates_page().title_var().get(), "Ostatnia aktualizacja: 1.8 · 2026-12-01");
  EXPECT_EQ(a.updates_page().notes_var().get(), "Szybsze generowanie etykiet.");
  EXPECT_EQ(a.frame().status().get(), "Dostępna aktualizacja ZELVARO 1.8.");
  EXPECT_FALSE(disabled(a.updates_page().install_button()));
  const auto manifest_request = server.requests().at(0);
  EXPECT_EQ(manifest_request.target, "/api/v1/updates/latest?channel=beta");
  EXPECT_EQ(manifest_request.header("User-Agent"), "Zelvaro/1.7.3.3");
  screenshot("updates_page_newer_version");

  // Yes to the question: the download runs in the background while the window stays responsive.
  dialogs->answers = {true};
  press(a.updates_page().install_button());
  ASSERT_EQ(dialogs->questions.size(), 1u);
  // rfind from position 0 tests for a prefix, so the rest of the question is left open. The parent
  // must be the dialog's window, not ".".
  EXPECT_EQ(dialogs->questions[0].rfind(dialog + "|ZELVARO — aktualizacja|Pobrać i zainstalować wersję 1.8?", 0), 0u);
  // The first request was the manifest, the second is the installer. Its handler hangs, so the
  // states checked next hold still.
  wait_for_requests(2);
  EXPECT_EQ(a.updates_page().status_var().get(), "Pobieranie i sprawdzanie instalatora…");
  EXPECT_EQ(a.frame().status().get(), "Pobieranie aktualizacji 1.8…");
  EXPECT_TRUE(disabled(a.updates_page().check_button()));
  EXPECT_TRUE(disabled(a.updates_page().install_button()));
  screenshot("updates_page_downloading");
  server.release();

  // The verified installer is there, but a Windows installer cannot start here: the program stays open.
  const std::string cannot_start = "Nie udało się uruchomić instalatora aktualizacji.";
  wait_for([&] { return !dialogs->errors.empty(); });
  EXPECT_EQ(dialogs->errors[0], std::make_pair(std::string("ZELVARO — aktualizacja"), cannot_start));
  EXPECT_EQ(a.frame().status().get(), "Aktualizacja nie została pobrana.");
  EXPECT_EQ(a.updates_page().status_var().get(), cannot_start);
  EXPECT_FALSE(disabled(a.updates_page().check_button()));
  EXPECT_FALSE(disabled(a.updates_page().install_button()));
  // The finished download stays on disk although starting it failed.
  EXPECT_EQ(testing::read_text(updates_dir / "Zelvaro_Aktualizacja_1.8.0.exe"), installer);
  EXPECT_FALSE(fs::exists(updates_dir / "Zelvaro_Aktualizacja_1.8.0.exe.part"));
  EXPECT_FALSE(tk->main_window_destroyed());
  screenshot("updates_page_start_failed");
}

TEST_F(UtilityPages, StartedInstallerClosesTheProgramAlsoAfterThePageClosed) {
  std::vector<fs::path> started;
  // This starter only records the path and returns normally, which the program takes as a
  // successful start.
  NestingApp& a = start([&](const fs::path& p) { started.push_back(p); });
  a.utility_dialog().open("Aktualizacje");
  press(a.updates_page().check_button());
  wait_for([&] { return !disabled(a.updates_page().install_button()); });
  dialogs->answers = {true};
  press(a.updates_page().install_button());
  wait_for_requests(2);
  // Closes the page in the middle of the download. Unlike a check, whose result is then dropped,
  // the download still runs on to the installer.
  press(*a.utility_dialog().window() + ".header.close");
  server.release();
  wait_for([&] { return !started.empty(); });
  EXPECT_EQ(started[0].filename(), "Zelvaro_Aktualizacja_1.8.0.exe");
  EXPECT_EQ(a.frame().status().get(), "Uruchomiono instalator aktualizacji.");
  // Holds because wait_for returns as soon as the starter has run, while the window closes a
  // little later. A pause before this line would break it.
  EXPECT_FALSE(tk->main_window_destroyed());
  wait_for([&] { return tk->main_window_destroyed(); });  // 300 ms later
  EXPECT_TRUE(dialogs->errors.empty());
}

TEST_F(UtilityPages, FailedAndDroppedChecks) {
  NestingApp& a = start();
  a.utility_dialog().open("Aktualizacje");
  manifest_status = 500;
  press(a.updates_page().check_button());
  wait_for([&] { return !disabled(a.updates_page().check_button()); });
  EXPECT_EQ(a.updates_page().status_var().get(), "Nie udało się połączyć z serwerem aktualizacji.");
  EXPECT_EQ(a.frame().status().get(), "Nie udało się sprawdzić aktualizacji.");
  EXPECT_TRUE(disabled(a.updates_page().install_button()));
  screenshot("updates_page_check_failed");

  // A result that arrives after the dialog closed changes nothing.
  manifest_status = 200;
  // Set before the press, since the handler reads it as soon as the request comes in.
  hang_manifest = true;
  // Measured before the press and compared below through the same expression, so a temporary copy
  // would count alike on both sides.
  const long idle = a.updates_page().client().use_count();  // the running check holds one more
  press(a.updates_page().check_button());
  wait_for_requests(2);
  press(*a.utility_dialog().window() + ".header.close");
  server.release();
  wait_for([&] { return a.updates_page().client().use_count() == idle; });  // the check has handed its result back
  // 20 rounds of 10 ms keep the event loop running for another 200 ms, so a result wrongly applied
  // late would show.
  for (int i = 0; i < 20; ++i) {
    tk->update();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Still the text set when the check began, so the dropped result wrote nothing.
  EXPECT_EQ(a.frame().status().get(), "Sprawdzanie aktualizacji…");
  EXPECT_FALSE(a.updates_page().latest_update_info());
}

TEST_F(UtilityPages, SettingsAreSavedAndReadBackAfterARestart) {
  NestingApp& a = start();
  press(header_button("USTAWIENIA"));
  ASSERT_TRUE(a.utility_dialog().window());
  // Typing into the entries: the sheet length with a decimal comma, and a spacing that is no number.
  std::vector<std::string> entries;
  // A std::function because the lambda calls itself. It appends to entries, which must be cleared
  // before a second walk.
  std::function<void(const std::string&)> walk = [&](const std::string& w) {
    if (call({"winfo", "class", w}) == "TEntry") entries.push_back(w);
    for (const auto& c : tk->call_list({"winfo", "children", w})) walk(c);
  };
  walk(*a.utility_dialog().body());
  // The indexes below rest on the order of the entries on the page: 1 is the orders folder, 2 the
  // sheet length, 6 the spacing.
  ASSERT_EQ(entries.size(), 11u);
  auto type = [&](const std::string& entry, const std::string& text) {
    call({entry, "delete", 0, "end"});
    call({entry, "insert", 0, text});
  };
  type(entries[2], "2750,5");
  type(entries[6], "dziesięć");
  type(entries[1], "~/Zlecenia ZELVARO");
  // Read before the save button is pressed: typing alone already changes the settings, and
  // "2750,5" is read as 2750.5.
  EXPECT_DOUBLE_EQ(a.settings().setting_number("sheet_h"), 2750.5);
  // The page takes any text; reading it as a number is refused with the accessor's message.
  EXPECT_EQ(testing::error_text<std::invalid_argument>([&] { a.settings().setting_number("spacing"); }),
            "Ustawienie „spacing” ma wartość „dziesięć”, która nie jest liczbą.");
  screenshot("settings_page");
  press(button_in(*a.utility_dialog().body(), "ZAPISZ USTAWIENIA"));
  EXPECT_EQ(a.frame().status().get(), "Zapisano ustawienia standardowe");
  ASSERT_TRUE(a.workspace().state().orders_root);
  // Only the last part of the path is compared, so the result does not depend on what "~" stands
  // for.
  EXPECT_EQ(a.workspace().state().orders_root->filename(), "Zlecenia ZELVARO");

  // A new window reads the saved texts back, and the page shows them.
  app.reset();
  // The old window is gone by now, so the reference a must not be used from here on.
  tk = std::make_unique<tk::TkApp>();
  // False keeps the settings.json just saved; fresh settings would overwrite it.
  NestingApp& b = start(nullptr, false);
  EXPECT_EQ(*b.settings().vars().find("sheet_h"), "2750,5");
  EXPECT_EQ(*b.settings().vars().find("spacing"), "dziesięć");
  EXPECT_EQ(*b.settings().vars().find("orders_root"), "~/Zlecenia ZELVARO");
  // Neither typed here nor written by start(), so this is the program's own default.
  EXPECT_EQ(*b.settings().vars().find("manual_saw_kerf"), "3");
  b.utility_dialog().open("Ustawienia");
  entries.clear();
  walk(*b.utility_dialog().body());
  ASSERT_EQ(entries.size(), 11u);
  // The inner call gets the name of the entry's variable, the outer one its value, which is the
  // text the entry shows.
  EXPECT_EQ(call({"set", call({entries[2], "cget", "-textvariable"})}), "2750,5");
  EXPECT_EQ(call({"set", call({entries[6], "cget", "-textvariable"})}), "dziesięć");
}

}  // namespace
}  // namespace zv::app
