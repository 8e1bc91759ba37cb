// The tab "CAM" without a window: what leaves the workspace, how the module is started, and what the window
// shows for each report of its server.
#include "zelvaro/app/shell/cam_entry.h"

#include <gtest/gtest.h>

#include "shell_fakes.h"
#include "zelvaro/platform/paths.h"
#include "zelvaro/testing/testing.h"

namespace zv::app {
namespace {

namespace stdfs = std::filesystem;

// Records every start; answers at once on the calling thread (ready, failed), or throws.
class AnsweringCam : public CamLauncher {
 public:
  std::vector<CamLaunch> launches;
  // When left empty, the start stays unanswered and the test reports later through the callbacks
  // of the recorded launch.
  std::function<void(CamLaunch&)> answer;
  void open(CamLaunch launch) override {
    // Recorded before it is answered, so a start that throws is on record too. The answer gets the
    // stored copy, the same one the tests read.
    launches.push_back(launch);
    if (answer) answer(launches.back());
  }
};

// Member order matters: entry is built from the members above it, so it has to stay last, which
// also makes it the first to be destroyed.
struct CamBench {
  zv::testing::TempDir dir;
  testing::FakeDialogs dialogs;
  testing::FakeJob job;
  testing::FakeStatus status;
  testing::FakeModules modules;
  testing::FakeFolders folders;
  testing::FakeTimers timers;
  // Null here; these tests open the module without a postprocessor manager.
  std::shared_ptr<post::PostprocessorManager> postprocessors;
  std::shared_ptr<AnsweringCam> cam = std::make_shared<AnsweringCam>();
  CamEntry entry{{dialogs, job, status, modules, folders, timers, dir / "dane", postprocessors}, cam};
};

// A 400 by 300 rectangle at y 15. Just x varies, which is enough to put it on or off a sheet.
parts::PlacementPtr placed(const std::string& name, double x) {
  parts::Contour outline;
  outline.points = {{0, 0}, {400, 0}, {400, 300}, {0, 300}};
  outline.layer = "KONTUR";
  auto part = std::make_shared<parts::Part>(name, name + ".dxf", std::vector<parts::Contour>{outline}, 400, 300, 0, 0);
  return std::make_shared<parts::Placement>(part, 1, x, 15, 0, 400, 300);
}

TEST(CamEntry, RefusesALayoutTheOrderOutputsWouldRefuse) {
  struct Case {
    const char* what;
    bool unplaced;
    double x;
    const char* box;
  };
  // On a sheet 2800 wide, x 15 ends at 415 and fits, while x 5000 lies beyond the edge. Boxes are
  // compared by their beginning, so the second case leaves the wording of the message open.
  const Case cases[] = {
      {"a part left unplaced", true, 15,
       "warning|Zelvaro CAM|Najpierw rozmieść wszystkie elementy albo otwórz CAM bez przekazywania bieżącego "
       "nestingu."},
      {"a part off its sheet", false, 5000, "error|Zelvaro CAM|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CamBench b;
    b.job.vars.set("sheet_w", "2800");
    b.job.vars.set("sheet_h", "2070");
    b.job.ws.placements = {placed("Bok", c.x)};
    if (c.unplaced) b.job.ws.unplaced = {placed("Blat", 15)->part};
    b.entry.open();
    ASSERT_EQ(b.dialogs.boxes.size(), 1u);
    EXPECT_EQ(b.dialogs.boxes[0].rfind(c.box, 0), 0u) << b.dialogs.boxes[0];
    // A refusal leaves no trace: no start, no call to the tabs and no transfer folder on disk.
    EXPECT_TRUE(b.cam->launches.empty());
    EXPECT_TRUE(b.modules.calls.empty());
    EXPECT_FALSE(stdfs::exists(b.dir / "dane" / "cam_transfer"));
  }
}

TEST(CamEntry, StartsTheModuleForTheOrderFolder) {
  CamBench b;
  b.job.name = "Kuchnia Nowak";
  b.folders.project_directory = b.dir / "Import" / "Kuchnia_Nowak";
  b.entry.open();
  ASSERT_EQ(b.cam->launches.size(), 1u);
  const CamLaunch& launch = b.cam->launches[0];
  // Without an orders folder the default one under the home folder is taken and kept.
  const stdfs::path root = platform::home_dir() / "ZELVARO" / "Zlecenia";
  EXPECT_EQ(b.job.ws.orders_root, root);
  ASSERT_EQ(b.folders.asked.size(), 1u);
  // The folder fake answers with "zlecenie " and the name under the root it was given. The two
  // paths below therefore show that the order folder comes from this call and is not put together
  // by the entry.
  EXPECT_EQ(b.folders.asked[0], std::make_pair(root, std::string("Kuchnia Nowak")));
  EXPECT_EQ(launch.output_project_directory, root / "zlecenie Kuchnia Nowak");
  EXPECT_EQ(launch.data_dir, root / "zlecenie Kuchnia Nowak" / "Projekt cam");
  EXPECT_EQ(launch.project_name, "Kuchnia Nowak");
  EXPECT_EQ(launch.source_project_directory, b.folders.project_directory);
  EXPECT_TRUE(launch.plate_paths.empty());  // no layout: the module opens without sheets
  EXPECT_EQ(b.modules.calls, (std::vector<std::string>{"loading|CAM|Uruchamianie lokalnego modułu CAM…"}));
  EXPECT_EQ(b.status.last(), "Uruchamianie lokalnego modułu Zelvaro CAM…");

  // Until the server reports, the window keeps looking; a report is taken once.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(b.timers.run_due(), 1);
  // A report waits for the next look before the window acts on it. Both arrive ahead of that look
  // and the first address is the one shown. Once it is taken no further look is scheduled, so the
  // round after runs 0.
  b.cam->launches[0].on_ready("http://127.0.0.1:41001/");
  b.cam->launches[0].on_ready("http://127.0.0.1:41002/");
  EXPECT_EQ(b.timers.run_due(), 1);
  EXPECT_EQ(b.timers.run_due(), 0);
  EXPECT_EQ(b.modules.calls.back(), "show|CAM|Zelvaro CAM|http://127.0.0.1:41001/");
  EXPECT_TRUE(b.dialogs.boxes.empty());
}

TEST(CamEntry, AFailedStartGoesBackToTheSheets) {
  // An empty status means that the status line is not checked; the box is compared whole.
  struct Case {
    const char* what;
    std::function<void(CamLaunch&)> answer;
    std::optional<std::string> refuse_show;
    const char* status;
    const char* box;
  };
  const Case cases[] = {
      {"the server fails",
       [](CamLaunch& l) { l.on_error(std::make_exception_ptr(std::runtime_error("Port zajęty."))); }, std::nullopt,
       "Nie udało się uruchomić Zelvaro CAM.", "error|Zelvaro CAM|Port zajęty."},
      {"the view cannot be shown", [](CamLaunch& l) { l.on_ready("http://127.0.0.1:41001/"); },
       std::string("Brak widoku."), "Nie udało się otworzyć widoku Zelvaro CAM.", "error|Zelvaro CAM|Brak widoku."},
      {"the start throws", [](CamLaunch&) { throw std::runtime_error("Brak modułu CAM."); }, std::nullopt, "",
       "error|Zelvaro CAM|Brak modułu CAM."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CamBench b;
    // With an orders folder already set, the default under the home folder is not needed.
    b.job.ws.orders_root = b.dir / "Zlecenia";
    b.cam->answer = c.answer;
    b.modules.refuse_show = c.refuse_show;
    b.entry.open();
    // Ends only when no look is scheduled any more. A failure that left the window looking would
    // keep the test here for good.
    while (b.timers.run_due() > 0) {
    }
    // Whatever failed, the last call to the tabs brings back the nesting view, so the operator is
    // not left on the loading page.
    EXPECT_EQ(b.modules.calls.back(), "nesting");
    if (*c.status) {
      EXPECT_EQ(b.status.last(), c.status);
    }
    EXPECT_EQ(b.dialogs.boxes, (std::vector<std::string>{c.box}));
  }
}

}  // namespace
}  // namespace zv::app
