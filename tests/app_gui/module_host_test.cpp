// The embedded module host with real Tk and scripted worker windows: attaching by polling, showing a running
// view again, replacing workers, and the failures the operator sees.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <tuple>
#include <thread>
#include <utility>
#include <vector>

#include "zelvaro/app/shell/nesting_app.h"
#include "zelvaro/platform/process.h"
#include "zelvaro/testing/testing.h"
#include "zelvaro/app/tk/tk_app.h"

namespace zv::app {
namespace {

class HostRecordingDialogs : public Dialogs {
 public:
  std::vector<std::pair<std::string, std::string>> errors;
  std::optional<std::filesystem::path> ask_save_file(const std::string&, const std::string&,
                                                     const std::vector<FileType>&) override {
    return std::nullopt;
  }
  std::optional<std::filesystem::path> ask_open_file(const std::string&, const std::vector<FileType>&) override {
    return std::nullopt;
  }
  void show_error(const std::string& title, const std::string& message) override {
    errors.emplace_back(title, message);
  }
  void show_message(const std::string& icon, const std::string& title, const std::string& message) override {
    errors.emplace_back(icon + ":" + title, message);
  }
  bool ask_yes_no(const std::string&, const std::string&) override { return false; }
  std::optional<std::filesystem::path> ask_directory(const std::string&, const std::string&,
                                                     const std::string&) override {
    return std::nullopt;
  }
};

// Workers are real child processes ("sleep", or "true" for one that ends at once); their windows appear
// after a scripted number of searches, or never.
class ScriptedWindows : public NativeWindows {
 public:
  struct Launch {
    std::string title, url;
    long long width, height;
    std::shared_ptr<platform::Process> process;
  };
  int searches_before_window = 2;      // -1: the window never appears
  std::optional<std::string> missing;  // the browser component this system lacks
  bool ends_at_once = false;
  std::optional<std::string> launch_error;
  std::vector<Launch> launches;
  std::vector<std::tuple<WindowId, std::uint64_t, int, int>> embeds;
  std::vector<std::tuple<WindowId, int, int>> resizes;
  std::set<WindowId> gone;

  // Workers started ahead of their request; a launch takes the prepared one.
  int prepares = 0;
  std::shared_ptr<platform::Process> spare;

  std::shared_ptr<platform::Process> launch(const std::string& title, const std::string& url, long long width,
                                            long long height) override {
    if (launch_error) throw EmbeddedWindowError(*launch_error);
    platform::SpawnSpec spec;
    spec.argv = ends_at_once ? std::vector<std::string>{"true"} : std::vector<std::string>{"sleep", "60"};
    auto process =
        spare ? std::exchange(spare, nullptr) : std::make_shared<platform::Process>(platform::Process::spawn(spec));
    launches.push_back({title, url, width, height, process});
    searches_[process.get()] = 0;
    return process;
  }
  std::optional<WindowId> embed(platform::Process& process, std::uint64_t parent, int width, int height) override {
    int& n = searches_[&process];
    ++n;
    if (searches_before_window < 0 || n <= searches_before_window) return std::nullopt;
    WindowId id = 0x400000u + static_cast<WindowId>(process.pid());
    embeds.emplace_back(id, parent, width, height);
    return id;
  }
  void resize(WindowId window, int width, int height) override {
    if (gone.count(window)) throw EmbeddedWindowError("Osadzony widok CAM został zamknięty.");
    resizes.emplace_back(window, width, height);
  }
  std::optional<std::string> missing_component() const override { return missing; }
  std::shared_ptr<platform::Process> prepare() override {
    ++prepares;
    if (!spare) {
      platform::SpawnSpec spec;
      spec.argv = {"sleep", "60"};
      spare = std::make_shared<platform::Process>(platform::Process::spawn(spec));
    }
    return spare;
  }

 private:
  std::map<const platform::Process*, int> searches_;
};

class ModuleHost : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    tk = std::make_unique<tk::TkApp>();
    AppOptions options;
    options.dialogs = dialogs;
    options.constants = compute_app_constants(dir.path() / "bin" / "Zelvaro", dir.path() / "data", std::nullopt);
    options.native_windows = windows;
    options.prepare_web_view = prepare_web_view;
    app = std::make_unique<NestingApp>(*tk, std::move(options));
    tk->update();
  }
  void TearDown() override {
    for (const auto& l : windows->launches) l.process->kill();
    if (windows->spare) windows->spare->kill();
    app.reset();
    tk.reset();
  }
  // Runs the event loop until `done` holds or the time runs out.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      tk->update();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    tk->update();
    return true;
  }
  bool attached() { return app->module_host().window().has_value(); }
  std::string style_of(const std::string& tab) {
    return tk->call({app->frame().widgets().module_tab_buttons.at(tab), "cget", "-style"});
  }
  bool packed(const std::string& w) { return !tk->call({"winfo", "manager", w}).empty(); }
  bool running(std::size_t launch) { return !windows->launches.at(launch).process->poll().has_value(); }

  bool prepare_web_view = false;
  testing::TempDir dir;
  std::shared_ptr<HostRecordingDialogs> dialogs = std::make_shared<HostRecordingDialogs>();
  std::shared_ptr<ScriptedWindows> windows = std::make_shared<ScriptedWindows>();
  std::unique_ptr<tk::TkApp> tk;
  std::unique_ptr<NestingApp> app;
};

TEST_F(ModuleHost, AttachesTheWindowThenShowsTheRunningViewAgain) {
  app->module_host().show_loading("PRODUKCJA", "Łączenie z panelem kierownika…");
  app->module_host().show("PRODUKCJA", "Zelvaro Produkcja — panel kierownika", "https://p.pl/m.html#session=a");
  ASSERT_EQ(windows->launches.size(), 1u);
  EXPECT_EQ(windows->launches[0].width, 1660);
  EXPECT_EQ(windows->launches[0].height, 980);
  EXPECT_EQ(app->frame().status().get(), "Uruchamianie widoku PRODUKCJA w głównym oknie…");
  EXPECT_FALSE(attached());

  ASSERT_TRUE(pump_until([&] { return attached(); }));
  EXPECT_EQ(app->frame().status().get(), "Widok PRODUKCJA jest aktywny w głównym oknie Zelvaro.");
  // Placed first at the host's size but at least 960 x 650, then fitted to the host itself.
  const auto [id, parent, w, h] = windows->embeds.at(0);
  EXPECT_EQ(parent, tk->native_window_id(app->frame().widgets().embedded_host).value());
  const int host_w = std::stoi(tk->call({"winfo", "width", app->frame().widgets().embedded_host}));
  const int host_h = std::stoi(tk->call({"winfo", "height", app->frame().widgets().embedded_host}));
  EXPECT_EQ(w, std::max(960, host_w));
  EXPECT_EQ(h, std::max(650, host_h - 78));
  ASSERT_FALSE(windows->resizes.empty());
  EXPECT_EQ(windows->resizes.back(), std::make_tuple(id, host_w, host_h));
  EXPECT_TRUE(tk->call_list({"winfo", "children", app->frame().widgets().embedded_host}).empty())
      << "loading screen left over";
  EXPECT_EQ(style_of("PRODUKCJA"), "Primary.TButton");
  EXPECT_FALSE(packed(app->frame().widgets().nesting_middle));

  // Back to the workspace and again to the panel: the same worker, shown at once, the new address ignored.
  app->frame().show_nesting_view();
  EXPECT_FALSE(packed(app->frame().widgets().embedded_host));
  app->module_host().show("PRODUKCJA", "Zelvaro Produkcja — panel kierownika", "https://p.pl/m.html#session=b");
  EXPECT_EQ(windows->launches.size(), 1u);
  EXPECT_EQ(app->module_host().workers().size(), 1u);
  EXPECT_TRUE(packed(app->frame().widgets().embedded_host));
  EXPECT_EQ(style_of("PRODUKCJA"), "Primary.TButton");

  // The main window grows: the embedded window follows its host.
  tk->call({"wm", "geometry", ".", "1800x1000"});
  ASSERT_TRUE(pump_until([&] {
    return std::get<1>(windows->resizes.back()) ==
           std::stoi(tk->call({"winfo", "width", app->frame().widgets().embedded_host}));
  }));
  EXPECT_GT(std::get<1>(windows->resizes.back()), host_w);
  EXPECT_TRUE(dialogs->errors.empty());
}

class PreparedModuleHost : public ModuleHost {
 protected:
  void SetUp() override {
    prepare_web_view = true;
    ModuleHost::SetUp();
  }
};

TEST_F(PreparedModuleHost, AWorkerStartedAheadShowsTheViewAndTheNextIsStartedAfterIt) {
  // Once the window is up, one worker waits for the first view.
  ASSERT_TRUE(pump_until([&] { return windows->prepares == 1; }));
  const std::shared_ptr<platform::Process> first = windows->spare;
  ASSERT_TRUE(first);
  EXPECT_EQ(app->module_host().workers(), std::vector<std::shared_ptr<platform::Process>>{first});

  app->module_host().show("CAM", "Zelvaro CAM", "http://127.0.0.1:1234/");
  EXPECT_EQ(app->module_host().process(), first);
  EXPECT_EQ(app->module_host().workers().size(), 1u);
  ASSERT_TRUE(pump_until([&] { return attached(); }));
  // Not while the page may still be loading, but a while after it was attached.
  tk->update();
  EXPECT_EQ(windows->prepares, 1);
  ASSERT_TRUE(pump_until([&] { return windows->prepares == 2; }, std::chrono::seconds(10)));
  const std::shared_ptr<platform::Process> second = windows->spare;
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_EQ(app->module_host().workers().size(), 2u);

  // Closing the main window ends the view's worker and the waiting one.
  app->frame().close();
  EXPECT_TRUE(pump_until([&] { return first->poll().has_value() && second->poll().has_value(); }));
}

TEST_F(ModuleHost, AnotherKindOrANewCamAddressReplacesTheWorker) {
  struct Step {
    std::string kind, url;
    std::size_t launches;  // after the step
  };
  // A CAM view is reused only for the address it shows; a new hand-off's server gets a new view.
  const Step steps[] = {
      {"CAM", "http://127.0.0.1:4001/", 1}, {"CAM", "http://127.0.0.1:4001/", 1},
      {"CAM", "http://127.0.0.1:4002/", 2}, {"PRODUKCJA", "https://p.pl/m.html", 3},
      {"CAM", "http://127.0.0.1:4002/", 4},
  };
  for (const Step& step : steps) {
    app->module_host().show(step.kind, "Tytuł", step.url);
    ASSERT_EQ(windows->launches.size(), step.launches) << step.kind << " " << step.url;
    ASSERT_TRUE(pump_until([&] { return attached(); }));
    for (std::size_t i = 0; i + 1 < windows->launches.size(); ++i) {
      EXPECT_TRUE(pump_until([&] { return !running(i); })) << "worker " << i << " still runs";
    }
    EXPECT_TRUE(running(windows->launches.size() - 1));
    EXPECT_EQ(style_of(step.kind), "Primary.TButton");
  }
  // The replaced workers have been collected; only the one on screen is listed.
  EXPECT_TRUE(pump_until([&] { return app->module_host().workers().size() == 1u; }));
  EXPECT_TRUE(dialogs->errors.empty());
}

// A replaced or ended worker leaves no ended process behind (a zombie keeps its /proc entry until collected);
// nothing here polls the workers but the host itself.
TEST_F(ModuleHost, EndedWorkersAreCollected) {
  auto gone = [](const std::shared_ptr<platform::Process>& p) {
    return !std::filesystem::exists("/proc/" + std::to_string(p->pid()));
  };
  app->module_host().show("CAM", "CAM", "http://127.0.0.1:4001/");
  ASSERT_TRUE(pump_until([&] { return attached(); }));
  app->module_host().show("CAM", "CAM", "http://127.0.0.1:4002/");
  ASSERT_TRUE(pump_until([&] { return attached(); }));
  ASSERT_EQ(windows->launches.size(), 2u);
  EXPECT_TRUE(pump_until([&] { return gone(windows->launches[0].process); }, std::chrono::seconds(10)));
  app->module_host().end("CAM");
  EXPECT_TRUE(pump_until([&] { return gone(windows->launches[1].process); }, std::chrono::seconds(10)));
  EXPECT_TRUE(app->module_host().workers().empty());
}

TEST_F(ModuleHost, AWorkerReplacedBeforeItsWindowShowsIsDroppedSilently) {
  windows->searches_before_window = 5;
  app->module_host().show("PRODUKCJA", "Panel", "https://p.pl/m.html");
  app->module_host().show("CAM", "Zelvaro CAM", "http://127.0.0.1:4001/");
  ASSERT_TRUE(pump_until([&] { return attached(); }));
  EXPECT_FALSE(running(0));
  // Only the current worker was searched for and attached; the replaced one reported nothing.
  ASSERT_EQ(windows->embeds.size(), 1u);
  EXPECT_EQ(std::get<0>(windows->embeds[0]), 0x400000u + static_cast<WindowId>(windows->launches[1].process->pid()));
  EXPECT_TRUE(dialogs->errors.empty());
  EXPECT_EQ(app->frame().status().get(), "Widok CAM jest aktywny w głównym oknie Zelvaro.");
  EXPECT_EQ(style_of("CAM"), "Primary.TButton");

  // The same kind asked again while its window is not attached yet: that worker is ended, a new one started.
  windows->searches_before_window = -1;
  app->module_host().show("PRODUKCJA", "Panel", "https://p.pl/m.html");
  app->module_host().show("PRODUKCJA", "Panel", "https://p.pl/m.html");
  EXPECT_EQ(windows->launches.size(), 4u);
  EXPECT_TRUE(pump_until([&] { return !running(2); }));
  EXPECT_TRUE(running(3));
}

TEST_F(ModuleHost, FailuresBringBackTheWorkspace) {
  // A worker that ends before its window shows.
  windows->ends_at_once = true;
  app->module_host().show_loading("CAM", "Uruchamianie lokalnego modułu CAM…");
  app->module_host().show("CAM", "Zelvaro CAM", "http://127.0.0.1:4001/");
  ASSERT_TRUE(pump_until([&] { return !dialogs->errors.empty(); }));
  EXPECT_EQ(dialogs->errors[0], std::make_pair(std::string("Zelvaro CAM"),
                                               std::string("Moduł zakończył pracę przed osadzeniem w głównym oknie.")));
  EXPECT_EQ(app->frame().status().get(), "Nie udało się uruchomić widoku CAM.");
  EXPECT_TRUE(packed(app->frame().widgets().nesting_middle));
  EXPECT_FALSE(packed(app->frame().widgets().embedded_host));
  EXPECT_EQ(style_of("ZELVARO"), "Primary.TButton");

  // A launch error reaches the caller; the kind is already the new one, and the worker that ended is gone.
  windows->launch_error = "Nieprawidłowy adres modułu Zelvaro.";
  EXPECT_EQ(testing::error_text<EmbeddedWindowError>([&] { app->module_host().show("PRODUKCJA", "Panel", "ftp://x"); }),
            "Nieprawidłowy adres modułu Zelvaro.");
  EXPECT_EQ(app->module_host().kind(), "PRODUKCJA");
  EXPECT_EQ(app->module_host().process(), nullptr);
  EXPECT_FALSE(attached());
  EXPECT_TRUE(app->module_host().workers().empty());  // the ended worker was collected

  // A window that has gone: the next fit forgets it without a word, and the next request starts anew.
  windows->launch_error.reset();
  windows->ends_at_once = false;
  app->module_host().show("CAM", "Zelvaro CAM", "http://127.0.0.1:4001/");
  ASSERT_TRUE(pump_until([&] { return attached(); }));
  windows->gone.insert(static_cast<WindowId>(*app->module_host().window()));
  app->module_host().resize();
  EXPECT_FALSE(attached());
  EXPECT_EQ(dialogs->errors.size(), 1u);
  app->module_host().show("CAM", "Zelvaro CAM", "http://127.0.0.1:4001/");
  EXPECT_EQ(windows->launches.size(), 3u);
}

TEST_F(ModuleHost, WithoutTheBrowserComponentTheTabSaysSoAndNothingStarts) {
  windows->missing = "WebView2";
  app->module_host().show("CAM", "Zelvaro CAM", "http://127.0.0.1:4001/");
  tk->update();
  EXPECT_TRUE(windows->launches.empty());
  EXPECT_EQ(app->module_host().kind(), "CAM");
  EXPECT_EQ(app->module_host().process(), nullptr);
  EXPECT_EQ(app->frame().status().get(), "Brakuje składnika okna Zelvaro (WebView2).");
  const std::string host = app->frame().widgets().embedded_host;
  ASSERT_TRUE(packed(host));
  const auto panels = tk->call_list({"winfo", "children", host});
  ASSERT_EQ(panels.size(), 1u);
  EXPECT_EQ(tk->call({panels[0] + ".message", "cget", "-text"}), "Brakuje składnika okna Zelvaro (WebView2).");
  EXPECT_EQ(style_of("CAM"), "Primary.TButton");
  // The other tab says the same, and the workspace comes back as ever; no message box, no worker ahead.
  app->module_host().show("PRODUKCJA", "Panel", "https://p.pl/m.html");
  tk->update();
  EXPECT_EQ(style_of("PRODUKCJA"), "Primary.TButton");
  app->frame().show_nesting_view();
  tk->update();
  EXPECT_TRUE(packed(app->frame().widgets().nesting_middle));
  app->module_host().prepare_web_view(0);
  tk->update();
  EXPECT_EQ(windows->prepares, 0);
  EXPECT_TRUE(windows->launches.empty());
  EXPECT_TRUE(dialogs->errors.empty());
}

TEST_F(ModuleHost, AWindowThatNeverShowsTimesOut) {
  windows->searches_before_window = -1;
  app->module_host().show("PRODUKCJA", "Zelvaro Produkcja — panel kierownika", "https://p.pl/m.html");
  ASSERT_TRUE(pump_until([&] { return !dialogs->errors.empty(); }, std::chrono::seconds(20)));
  EXPECT_EQ(dialogs->errors[0], std::make_pair(std::string("Zelvaro Produkcja — panel kierownika"),
                                               std::string("Nie znaleziono okna modułu do osadzenia.")));
  EXPECT_EQ(app->frame().status().get(), "Przekroczono czas uruchamiania widoku PRODUKCJA.");
  EXPECT_TRUE(pump_until([&] { return !running(0); }));
  EXPECT_TRUE(packed(app->frame().widgets().nesting_middle));
}

}  // namespace
}  // namespace zv::app
