// The tab "CAM" in the real main window: what is written, what the CAM server is started with, and what the
// operator sees for each report of the server, with a scripted launch adapter and scripted worker windows.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "../cam_server/server_support.h"
#include "zelvaro/app/shell/nesting_app.h"
#include "zelvaro/cam/integration.h"
#include "zelvaro/platform/paths.h"
#include "zelvaro/platform/process.h"
#include "zelvaro/testing/testing.h"
#include "zelvaro/app/tk/tk_app.h"

namespace zv::app {
namespace {

// Stands in for the modal dialogs, so no test waits for a click. Errors and messages go into one
// list in the order they came, and every question is answered as cancelled or "no". The tests read
// the boxes by index and count, so a stray box fails them.
class BoxDialogs : public Dialogs {
 public:
  std::vector<std::pair<std::string, std::string>> boxes;  // (kind:title, text)
  std::optional<std::filesystem::path> ask_save_file(const std::string&, const std::string&,
                                                     const std::vector<FileType>&) override {
    return std::nullopt;
  }
  std::optional<std::filesystem::path> ask_open_file(const std::string&, const std::vector<FileType>&) override {
    return std::nullopt;
  }
  void show_error(const std::string& title, const std::string& message) override {
    boxes.emplace_back("error:" + title, message);
  }
  void show_message(const std::string& icon, const std::string& title, const std::string& message) override {
    boxes.emplace_back(icon + ":" + title, message);
  }
  bool ask_yes_no(const std::string&, const std::string&) override { return false; }
  std::optional<std::filesystem::path> ask_directory(const std::string&, const std::string&,
                                                     const std::string&) override {
    return std::nullopt;
  }
};

// Answers each start from a thread of its own, as the server does: with an address, or a failure.
class ScriptedCam : public CamLauncher {
 public:
  std::vector<CamLaunch> launches;
  // Read by launch number: the first launch gets answers[0], the second answers[1]. A test must
  // script one answer for each start it expects.
  std::vector<std::string> answers;  // "http://..." for ready, anything else is a failure text
  std::vector<std::thread> threads;
  // The threads must be joined here, because destroying a std::thread that is still joinable ends
  // the whole program.
  ~ScriptedCam() override {
    for (auto& t : threads) t.join();
  }
  void open(CamLaunch launch) override {
    launches.push_back(launch);
    // The launch is already recorded, so size() - 1 is its own index. A start that no answer was
    // scripted for throws std::out_of_range from at().
    const std::string answer = answers.at(launches.size() - 1);
    // Launch and answer are captured by value. A reference into launches could dangle once a later
    // push_back moves the elements.
    threads.emplace_back([launch, answer] {
      // The delay lets press_cam return and the test read the "starting" status before the answer
      // comes in.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (answer.rfind("http", 0) == 0) {
        launch.on_ready(answer);
      } else {
        launch.on_error(std::make_exception_ptr(std::runtime_error(answer)));
      }
    });
  }
};

// The CAM module's own launch adapter and server, with the front end of the source tree.
class RealCam : public CamLauncher {
 public:
  std::vector<std::filesystem::path> plate_paths;
  void open(CamLaunch launch) override {
    // Kept so that the test can compare the paths the app handed over with the files on disk.
    plate_paths = launch.plate_paths;
    cam::CamLaunchOptions options;
    options.project_name = launch.project_name;
    options.data_dir = launch.data_dir;
    options.output_project_directory = launch.output_project_directory;
    options.on_ready = launch.on_ready;
    options.on_error = launch.on_error;
    options.static_dir = cam::testing::source_static_dir();
    cam::open_cam_from_zelvaro(launch.plate_paths, std::move(options));
  }
};

// Replaces the worker window with a harmless "sleep" process. The module host gets a live process
// and at once a window id, so window() can get a value without a real browser view. Processes are
// kept here so that TearDown can end them.
class RecordedWindows : public NativeWindows {
 public:
  std::vector<std::pair<std::string, std::string>> launches;  // (title, url)
  std::vector<std::shared_ptr<platform::Process>> processes;
  std::shared_ptr<platform::Process> launch(const std::string& title, const std::string& url, long long,
                                            long long) override {
    // The real launch checks the request before it starts anything.
    validated_request(json::Value{{"title", title}, {"url", url}});
    // The result of the check above is not used, so a refusal leaves this method as an exception.
    // An address that is refused is thus neither recorded nor given a process.
    launches.emplace_back(title, url);
    platform::SpawnSpec spec;
    spec.argv = {"sleep", "60"};
    processes.push_back(std::make_shared<platform::Process>(platform::Process::spawn(spec)));
    return processes.back();
  }
  std::optional<WindowId> embed(platform::Process& p, std::uint64_t, int, int) override {
    // The pid serves as the window id: it is there immediately and differs between processes
    // running at the same time.
    return static_cast<WindowId>(p.pid());
  }
  void resize(WindowId, int, int) override {}
};

// Builds a rectangle whose outline starts at (0, 0) and whose stated size equals its outline. The
// four corners are listed once, without repeating the first at the end.
parts::PartPtr rect_part(const std::string& name, double w, double h, const std::string& material) {
  parts::Contour outline;
  outline.points = {{0, 0}, {w, 0}, {w, h}, {0, h}};
  auto part = std::make_shared<parts::Part>(name, "", std::vector<parts::Contour>{outline}, w, h, 0, 0);
  part->attrs.material = material;
  return part;
}

// Holds the temporary folder, the recording doubles and the app. The app is not built in SetUp,
// because each test passes its own launcher to start() and then fills the workspace before it
// presses the tab.
class CamTab : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp leaves out the test body, but TearDown still runs. It then finds tk and
    // app null and the process list empty, which it handles.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    tk = std::make_unique<tk::TkApp>();
  }
  void TearDown() override {
    // Without this each "sleep" would outlive its test by up to a minute.
    for (const auto& p : windows->processes) p->kill();
    // The app was built on *tk, so it has to go first.
    app.reset();
    tk.reset();
  }
  // A null launcher gives an app without a CAM server. The data folder lies in the temporary
  // folder, which is what handoff_folder() relies on; the space in the project name becomes an
  // underscore there.
  NestingApp& start(std::shared_ptr<CamLauncher> launcher, AppHooks hooks = {}) {
    AppOptions options;
    options.dialogs = dialogs;
    options.constants = compute_app_constants(dir.path() / "bin" / "Zelvaro", dir.path() / "data", std::nullopt);
    options.native_windows = windows;
    options.cam_launcher = std::move(launcher);
    options.hooks = std::move(hooks);
    app = std::make_unique<NestingApp>(*tk, std::move(options));
    app->workspace().project_name().set("Kuchnia Nowak");
    tk->update();
    return *app;
  }
  // One part on sheet 1 and one on sheet 2, both at (15, 15). That is exactly the default margin,
  // so the layout is accepted and gives two files.
  void layout() {
    app->workspace().state().placements = {
        std::make_shared<parts::Placement>(rect_part("A", 600, 400, "BIAŁY"), 1, 15, 15, 0, 600, 400),
        std::make_shared<parts::Placement>(rect_part("B", 300, 200, "BIAŁY"), 2, 15, 15, 0, 300, 200)};
  }
  // Runs the button's own command through Tcl, as a click would, and then handles the events that
  // it left pending.
  void press_cam() {
    tk->call({app->frame().widgets().module_tab_buttons.at("CAM"), "invoke"});
    tk->update();
  }
  // The tests run no main loop, so events are handled here by hand, about every 5 ms. The
  // condition is checked first: if it already holds, no event is handled. After 5 seconds the
  // result is false, so a lost answer fails the test and does not hang it.
  bool pump_until(const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      tk->update();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  std::filesystem::path handoff_folder() { return dir.path() / "data" / "cam_transfer" / "Kuchnia_Nowak"; }
  // "winfo manager" gives an empty string for a widget that no geometry manager holds, so this
  // tells whether the widget is laid out at all.
  bool packed(const std::string& w) { return !tk->call({"winfo", "manager", w}).empty(); }

  testing::TempDir dir;
  std::shared_ptr<BoxDialogs> dialogs = std::make_shared<BoxDialogs>();
  std::shared_ptr<RecordedWindows> windows = std::make_shared<RecordedWindows>();
  std::unique_ptr<tk::TkApp> tk;
  std::unique_ptr<NestingApp> app;
};

TEST_F(CamTab, HandsTheSheetsToTheServerAndShowsItsPage) {
  auto cam = std::make_shared<ScriptedCam>();
  cam->answers = {"http://127.0.0.1:41001/", "http://127.0.0.1:41002/"};
  AppHooks hooks;
  hooks.active_project_directory = [&](JobPort&) { return std::optional(dir.path() / "import" / "job"); };
  start(cam, hooks);
  layout();
  press_cam();
  ASSERT_EQ(cam->launches.size(), 1u);
  // Points into the vector, so it may be used only until the second press_cam, whose push_back can
  // move the elements.
  const CamLaunch& launch = cam->launches[0];
  // The letter "Ł" of the material turns into an underscore in the file name, and the sheet number
  // gets two digits.
  EXPECT_EQ(launch.plate_paths, (std::vector<std::filesystem::path>{handoff_folder() / "BIA_Y_18mm_plyta_01.dxf",
                                                                    handoff_folder() / "BIA_Y_18mm_plyta_02.dxf"}));
  for (const auto& p : launch.plate_paths) EXPECT_TRUE(std::filesystem::is_regular_file(p));
  // Without an orders root the default one is set, and kept.
  const auto root = platform::home_dir() / "ZELVARO" / "Zlecenia";
  EXPECT_EQ(app->workspace().state().orders_root, root);
  EXPECT_EQ(launch.project_name, "Kuchnia Nowak");
  EXPECT_EQ(launch.output_project_directory, root / "Kuchnia_Nowak");
  EXPECT_EQ(launch.data_dir, root / "Kuchnia_Nowak" / "Projekt cam");
  EXPECT_EQ(launch.source_project_directory, dir.path() / "import" / "job");
  EXPECT_EQ(launch.postprocessor_manager, app->services().postprocessor_manager());
  // Has to be read before events are pumped again, since the ready answer moves the app on from
  // this state.
  EXPECT_EQ(app->frame().status().get(), "Uruchamianie lokalnego modułu Zelvaro CAM…");
  EXPECT_EQ(tk->call({app->frame().widgets().module_tab_buttons.at("CAM"), "cget", "-style"}), "Primary.TButton");

  ASSERT_TRUE(pump_until([&] { return app->module_host().window().has_value(); }));
  EXPECT_EQ(windows->launches.at(0),
            std::make_pair(std::string("Zelvaro CAM"), std::string("http://127.0.0.1:41001/")));
  EXPECT_TRUE(packed(app->frame().widgets().embedded_host));

  // A second hand-off of a changed layout starts a new server, and its page replaces the old one.
  app->workspace().state().placements.pop_back();
  press_cam();
  // Both conditions are needed: the first window could still satisfy has_value() on its own, and a
  // recorded launch alone does not show that the new window was embedded.
  ASSERT_TRUE(pump_until([&] { return windows->launches.size() == 2 && app->module_host().window().has_value(); }));
  EXPECT_EQ(cam->launches.at(1).plate_paths.size(), 1u);
  EXPECT_EQ(windows->launches.at(1).second, "http://127.0.0.1:41002/");
  EXPECT_TRUE(dialogs->boxes.empty());
}

// The steps build on each other. Only presses that reach the launcher use up an answer, so the
// refusals in between must start nothing, or the scripted failure would arrive at the wrong step.
TEST_F(CamTab, RefusalsAndFailuresTheOperatorSees) {
  auto cam = std::make_shared<ScriptedCam>();
  cam->answers = {"Nie można zaimportować płyt.", "http://cam.example/"};
  start(cam);
  layout();

  // Unplaced parts: only the warning, nothing written or started.
  app->workspace().state().unplaced = {rect_part("C", 10, 10, "BIAŁY")};
  press_cam();
  ASSERT_EQ(dialogs->boxes.size(), 1u);
  EXPECT_EQ(dialogs->boxes[0].first, "warning:Zelvaro CAM");
  EXPECT_EQ(dialogs->boxes[0].second,
            "Najpierw rozmieść wszystkie elementy albo otwórz CAM bez przekazywania bieżącego nestingu.");
  // Left in place, the part would stop the later presses with the same warning.
  app->workspace().state().unplaced.clear();

  // Layouts that the order outputs refuse (default margin 15 and spacing 10): the check's text under the
  // module's title, nothing written or started, the workspace stays.
  // The job's own margin and spacing hold, not the defaults: the last two layouts stand under 15 and 10.
  struct Bad {
    const char* what;
    std::vector<parts::PlacementPtr> placements;
    std::string problem;
    std::string margin = "15";
    std::string spacing = "10";
  };
  // Part A is 600 wide, so at x = 15 it ends at 615. B at 620 leaves 5, under the spacing of 10; B
  // at 635 leaves 20, enough for 10 but not for 25. Likewise x = 20 clears a margin of 15 but not
  // one of 30. The last two rows would therefore pass if the defaults were used.
  const Bad bad[] = {
      {"a part at x = 5",
       {std::make_shared<parts::Placement>(rect_part("A", 600, 400, "BIAŁY"), 1, 5, 15, 0, 600, 400)},
       "A: element wychodzi poza obszar roboczy płyty"},
      {"two parts 5 mm apart",
       {std::make_shared<parts::Placement>(rect_part("A", 600, 400, "BIAŁY"), 1, 15, 15, 0, 600, 400),
        std::make_shared<parts::Placement>(rect_part("B", 300, 200, "BIAŁY"), 1, 620, 15, 0, 300, 200)},
       "Kolizja: A / B"},
      {"a part at x = 20 with a margin of 30",
       {std::make_shared<parts::Placement>(rect_part("A", 600, 400, "BIAŁY"), 1, 20, 30, 0, 600, 400)},
       "A: element wychodzi poza obszar roboczy płyty",
       "30"},
      {"two parts 20 mm apart with a spacing of 25",
       {std::make_shared<parts::Placement>(rect_part("A", 600, 400, "BIAŁY"), 1, 15, 15, 0, 600, 400),
        std::make_shared<parts::Placement>(rect_part("B", 300, 200, "BIAŁY"), 1, 635, 15, 0, 300, 200)},
       "Kolizja: A / B",
       "15",
       "25"},
  };
  // A copy of the list, put back after the loop has replaced the placements.
  const auto good = app->workspace().state().placements;
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    dialogs->boxes.clear();
    app->workspace().state().placements = b.placements;
    app->settings().vars().set("margin", b.margin);
    app->settings().vars().set("spacing", b.spacing);
    press_cam();
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0], std::make_pair(std::string("error:Zelvaro CAM"), b.problem));
    // This can hold only while no earlier step has created the folder, so the loop must stay ahead
    // of the steps below that write files.
    EXPECT_FALSE(std::filesystem::exists(handoff_folder()));
    EXPECT_TRUE(cam->launches.empty());
    EXPECT_TRUE(packed(app->frame().widgets().nesting_middle));
    EXPECT_EQ(tk->call({app->frame().widgets().module_tab_buttons.at("ZELVARO"), "cget", "-style"}), "Primary.TButton");
  }
  app->workspace().state().placements = good;
  app->settings().vars().set("margin", "15");
  app->settings().vars().set("spacing", "10");
  dialogs->boxes.clear();

  // A file that cannot be written: the files before it stay, nothing is started.
  std::filesystem::create_directories(handoff_folder() / "BIA_Y_18mm_plyta_02.dxf");
  press_cam();
  // Only the start of the text is compared, as the rest depends on the cause of the failure.
  EXPECT_EQ(dialogs->boxes.at(0).second.rfind("Nie udało się przekazać płyt do CAM:\n\n", 0), 0u);
  EXPECT_TRUE(std::filesystem::exists(handoff_folder() / "BIA_Y_18mm_plyta_01.dxf"));
  EXPECT_TRUE(cam->launches.empty());
  // Clears the way for the next press, which has to write both files.
  std::filesystem::remove(handoff_folder() / "BIA_Y_18mm_plyta_02.dxf");

  // The server reports a failure: back to the workspace with its text.
  press_cam();
  // The box about the failed write is still in the list, so the server's report is the second one.
  // This is the first launch of the test and gets answers[0].
  ASSERT_TRUE(pump_until([&] { return dialogs->boxes.size() == 2; }));
  EXPECT_EQ(dialogs->boxes[1],
            std::make_pair(std::string("error:Zelvaro CAM"), std::string("Nie można zaimportować płyt.")));
  EXPECT_EQ(app->frame().status().get(), "Nie udało się uruchomić Zelvaro CAM.");
  EXPECT_TRUE(packed(app->frame().widgets().nesting_middle));

  // An address the view refuses: the view's message, the workspace back.
  windows->launches.clear();
  press_cam();
  // The launcher reports this address as ready, but it is plain http to a host that is not local.
  // The check in RecordedWindows::launch refuses it, and its message becomes the third box.
  ASSERT_TRUE(pump_until([&] { return dialogs->boxes.size() == 3; }));
  EXPECT_EQ(dialogs->boxes[2].second, "Nieszyfrowane okno może otwierać wyłącznie lokalny moduł CAM.");
  EXPECT_EQ(app->frame().status().get(), "Nie udało się otworzyć widoku Zelvaro CAM.");
  EXPECT_TRUE(packed(app->frame().widgets().nesting_middle));
}

// Parts on sheets 1 and 3 only: the empty sheet 2 is written but not handed over, and the real CAM server
// starts with the other two, their names as the workspace has them and the table turn noted for the page.
TEST_F(CamTab, AnEmptyMiddleSheetOpensCamWithTheOtherSheets) {
  auto cam = std::make_shared<RealCam>();
  start(cam);
  // Keeps the real server's project folders inside the temporary folder and out of the home
  // directory.
  app->workspace().state().orders_root = dir.path() / "zlecenia";
  // The escape takes exactly four hex digits, so the name reads "3×36_1". It checks that a
  // character outside ASCII reaches the server unchanged.
  const std::string joined = "FORMATKA ZBIORCZA 3\u00d736_1";
  app->workspace().state().placements = {
      std::make_shared<parts::Placement>(rect_part("Półka", 600, 400, "BIAŁY"), 1, 15, 15, 0, 600, 400),
      std::make_shared<parts::Placement>(rect_part(joined, 300, 200, "BIAŁY"), 3, 15, 15, 0, 300, 200)};
  app->workspace().state().empty_sheets[2] = json::Value{{"symbol", "BIAŁY"}};  // as "DODAJ PUSTĄ PŁYTĘ" leaves it
  press_cam();
  // Also stops at a box, so a failed start shows its own text in the next line and not just a
  // timeout.
  ASSERT_TRUE(pump_until([&] { return app->module_host().window().has_value() || !dialogs->boxes.empty(); }));
  ASSERT_TRUE(dialogs->boxes.empty()) << dialogs->boxes[0].second;
  EXPECT_TRUE(std::filesystem::is_regular_file(handoff_folder() / "BIA_Y_18mm_plyta_02.dxf"));
  EXPECT_EQ(cam->plate_paths, (std::vector<std::filesystem::path>{handoff_folder() / "BIA_Y_18mm_plyta_01.dxf",
                                                                  handoff_folder() / "BIA_Y_18mm_plyta_03.dxf"}));

  const std::string url = windows->launches.at(0).second;
  const int port = std::stoi(url.substr(url.rfind(':') + 1));
  const json::Value state = cam::testing::raw_exchange(
                                port, "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n")
                                .json();
  const json::Value& plates = state["project"]["plates"];
  ASSERT_EQ(plates.size(), 2u);
  EXPECT_EQ(plates[0]["name"], "BIA_Y_18mm_plyta_01");
  EXPECT_EQ(plates[1]["name"], "BIA_Y_18mm_plyta_03");
  EXPECT_EQ(plates[0]["elements"][0]["name"], "Półka");
  EXPECT_EQ(plates[1]["elements"][0]["name"], joined);
  // The standing 2070 x 2800 sheets fit the machine's table only turned; the page is told so for each plate.
  for (const auto& plate : plates) {
    // The notes are keyed by the plate's id, not by its position in the list.
    const json::Value& notes = state["import_notes"][plate["id"].get<std::string>()];
    ASSERT_EQ(notes.size(), 1u) << state["import_notes"].dump();
    EXPECT_NE(notes[0].get<std::string>().find("obrócono ją o 90°"), std::string::npos);
  }
}

TEST_F(CamTab, WithoutTheCamServerTheFilesAreWrittenAndTheOperatorIsTold) {
  start(nullptr);
  layout();
  app->workspace().state().orders_root = dir.path() / "zlecenia";
  press_cam();
  // The second sheet's file shows that writing went through to the end although there is nothing
  // to start.
  EXPECT_TRUE(std::filesystem::exists(handoff_folder() / "BIA_Y_18mm_plyta_02.dxf"));
  ASSERT_EQ(dialogs->boxes.size(), 1u);
  EXPECT_EQ(dialogs->boxes[0].first, "error:Zelvaro CAM");
  EXPECT_EQ(dialogs->boxes[0].second,
            "Moduł Zelvaro CAM nie jest dostępny w tej wersji programu.\n\n"
            "Pliki płyt zapisano w folderze:\n" +
                handoff_folder().string());
  EXPECT_TRUE(packed(app->frame().widgets().nesting_middle));
  EXPECT_EQ(tk->call({app->frame().widgets().module_tab_buttons.at("ZELVARO"), "cget", "-style"}), "Primary.TButton");
  // A root that was already set is not replaced by the default one.
  EXPECT_EQ(app->workspace().state().orders_root, dir.path() / "zlecenia");
}

}  // namespace
}  // namespace zv::app
