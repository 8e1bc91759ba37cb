// "GENERUJ PLIKI" without a window: the refusals that come before anything is written, the choice among edge
// packages, and the run itself with the window held and its progress on the status line.
#include "zelvaro/app/shell/order_outputs_command.h"

#include <gtest/gtest.h>

#include "../app_outputs/kitchen_job.h"
#include "../post/package_builder.h"
#include "shell_fakes.h"
#include "zelvaro/labels/label_layout.h"
#include "zelvaro/post/postprocessor_manager.h"
#include "zelvaro/testing/testing.h"

namespace zv::app {
namespace {

namespace stdfs = std::filesystem;

// Answers each choice with the same preset value, where an empty one stands for cancelling, and
// runs the held work at once on the calling thread.
class ScriptedScreen : public OutputsScreen {
 public:
  std::vector<std::vector<std::string>> offered;  // the package ids of each choice asked
  std::optional<std::string> choice;
  int holds = 0, repaints = 0, repaints_while_held = 0;
  bool held = false;

  std::optional<std::string> choose_edge_postprocessor(
      const std::vector<post::InstalledPostprocessor>& candidates) override {
    std::vector<std::string> ids;
    for (const auto& c : candidates) ids.push_back(c.postprocessor_id);
    offered.push_back(ids);
    return choice;
  }
  void hold_input_during(const std::function<void()>& work) override {
    ++holds;
    // The flag is up just while the work runs, which lets repaint tell progress painted under the
    // hold from painting outside it.
    held = true;
    work();
    held = false;
  }
  void repaint() override {
    ++repaints;
    if (held) ++repaints_while_held;
  }
};

// Member order matters: the package manager needs dir, and command takes the members above it. The
// callback captures this and reads last_import when it is called, so a bench must stay where it
// was built.
struct OutputsBench {
  zv::testing::TempDir dir;
  testing::FakeDialogs dialogs;
  testing::FakeJob job;
  testing::FakeStatus status;
  ScriptedScreen screen;
  std::shared_ptr<post::PostprocessorManager> postprocessors =
      std::make_shared<post::PostprocessorManager>(dir / "postprocessors");
  // Left empty by these tests, so clearing the job's folder leaves no import to fall back on.
  std::optional<stdfs::path> last_import;
  OrderOutputsCommand command{
      dialogs, job, status, screen, postprocessors, [this](const WorkspaceState&) { return last_import; }};
};

parts::PartPtr rectangle_part(const std::string& name) {
  parts::Contour outline;
  outline.points = {{0, 0}, {400, 0}, {400, 300}, {0, 300}};
  outline.layer = "KONTUR";
  return std::make_shared<parts::Part>(name, name + ".dxf", std::vector<parts::Contour>{outline}, 400, 300, 0, 0);
}

TEST(OrderOutputsCommand, RefusesBeforeWritingAnything) {
  // No edge package is installed in the refusal cases. The command warns of that and goes on, so
  // this box comes ahead of the actual refusal in the last two cases.
  const std::string no_edge_package = "warning|Brak postprocesora krawędzi|";
  struct Case {
    const char* what;
    // Runs after the common set-up, and so spoils one thing in a job that is otherwise in order.
    std::function<void(OutputsBench&)> arrange;
    std::vector<std::string> boxes;  // the beginnings of the boxes shown
    bool orders_root_asked;
  };
  const Case cases[] = {
      {"nothing loaded",
       [](OutputsBench&) {},
       {"info|Brak projektu|Najpierw użyj przycisku IMPORT PALETTECAD."},
       false},
      {"not nested", [](OutputsBench& b) { b.job.ws.placements.clear(); }, {"info|Brak nestingu|"}, false},
      {"a part unplaced",
       [](OutputsBench& b) { b.job.ws.unplaced = {rectangle_part("Blat")}; },
       {"warning|Nie wszystkie elementy są rozmieszczone|Nie wygenerowano plików. Najpierw umieść wszystkie "
        "elementy.\n\nBrakujące: Blat"},
       false},
      {"a part off its sheet",
       [](OutputsBench& b) { b.job.ws.placements[0]->x = 5000; },
       {"error|Błędny układ|"},
       false},
      {"no import workspace",
       [](OutputsBench& b) { b.job.ws.folder.reset(); },
       {no_edge_package, "error|Brak obszaru roboczego|Nie można ustalić folderu projektu w katalogu Import."},
       false},
      {"the orders folder not chosen", [](OutputsBench&) {}, {no_edge_package}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OutputsBench b;
    // The first case keeps the bench as built. The others get a sheet of 2800 by 2070 with one
    // part that fits, from 15 to 415 across. The case is picked by its text, so renaming it
    // changes its set-up.
    if (std::string(c.what) != "nothing loaded") {
      b.job.vars.set("sheet_w", "2800");
      b.job.vars.set("sheet_h", "2070");
      auto part = rectangle_part("Bok");
      b.job.ws.parts = {part};
      b.job.ws.placements = {std::make_shared<parts::Placement>(part, 1, 15, 15, 0, 400, 300)};
      b.job.ws.folder = b.dir / "Import" / "Kuchnia" / "NESTING";
    }
    c.arrange(b);
    b.command.generate();
    ASSERT_EQ(b.dialogs.boxes.size(), c.boxes.size()) << b.dialogs.boxes.back();
    // The order counts as well as the beginnings: a warning has to come before the error that ends
    // the run.
    for (std::size_t i = 0; i < c.boxes.size(); ++i) {
      EXPECT_EQ(b.dialogs.boxes[i].rfind(c.boxes[i], 0), 0u) << b.dialogs.boxes[i];
    }
    // No path is queued, so the chooser answers as if cancelled.
    EXPECT_EQ(b.dialogs.asked, c.orders_root_asked ? std::vector<std::string>{"Wybierz główny folder Zlecenia"}
                                                   : std::vector<std::string>{});
    // A refusal comes before the window is held and before the first status line, and a cancelled
    // chooser leaves no orders folder behind in the job.
    EXPECT_EQ(b.screen.holds, 0);
    EXPECT_TRUE(b.status.lines.empty());
    EXPECT_FALSE(b.job.ws.orders_root);
  }
}

// The kitchen with two edge packages: cancelling the choice writes nothing; the package chosen is kept and
// runs, with the window held while the outputs are written.
TEST(OrderOutputsCommand, TheChosenEdgePackageRunsWithTheWindowHeld) {
  OutputsBench b;
  labels::set_label_font_path(zv::testing::source_dir() / "assets" / "fonts" / "label-font.ttf");
  const stdfs::path workspace = b.dir / "Import" / "Kuchnia_Kowalskich";
  // The job is loaded first, because the workspace on disk is written from it.
  zv::testing::load_kitchen(b.job.ws, zv::testing::sample_job_dir());
  zv::testing::write_kitchen_workspace(b.job.ws, workspace);
  stdfs::create_directories(workspace / "NESTING");
  b.job.ws.folder = workspace / "NESTING";
  b.job.name = "Kuchnia Kowalskich";
  // Set beforehand, so that no folder chooser comes between the choice of package and the run.
  b.job.ws.orders_root = b.dir / "Zlecenia";
  // Two packages are needed for a choice to be asked at all. They share one program fixture, so it
  // is the id that tells which of them ran.
  for (const char* id : {"frezarka-a", "frezarka-b"}) {
    zv::testing::PackageSpec spec;
    spec.id = id;
    spec.fixture = "order_programs.py";
    b.postprocessors->install_package(zv::testing::make_package_zip(b.dir / (std::string(id) + ".zip"), spec));
  }
  // The space in the job's name becomes an underscore in the folder name.
  const stdfs::path order = b.dir / "Zlecenia" / "Kuchnia_Kowalskich";

  // The screen has no choice set yet, so this run is cancelled at the question: no box, no package
  // kept, no hold and no order folder.
  b.command.generate();
  EXPECT_EQ(b.screen.offered, (std::vector<std::vector<std::string>>{{"frezarka-a", "frezarka-b"}}));
  EXPECT_TRUE(b.dialogs.boxes.empty());
  EXPECT_FALSE(b.job.ws.selected_postprocessor_id);
  EXPECT_EQ(b.screen.holds, 0);
  EXPECT_FALSE(stdfs::exists(order));

  b.screen.choice = "frezarka-b";
  b.command.generate();
  // The choice is stored in the job.
  EXPECT_EQ(b.job.ws.selected_postprocessor_id, "frezarka-b");
  ASSERT_EQ(b.dialogs.boxes.size(), 1u);
  EXPECT_EQ(b.dialogs.boxes[0].rfind("info|Zlecenie wygenerowane|", 0), 0u) << b.dialogs.boxes[0];
  // One program for each finished part, under the folder of the chosen package; the other package
  // must leave no folder.
  EXPECT_EQ(zv::fs::walk_files(order / "PROGRAMY_CNC" / "frezarka-b").size(), b.job.ws.final_parts.size());
  EXPECT_FALSE(stdfs::exists(order / "PROGRAMY_CNC" / "frezarka-a"));
  // Every progress line is painted while the window is held; the last line is the outcome.
  EXPECT_EQ(b.screen.holds, 1);
  // At least two progress lines and the outcome. Each progress line is followed by one repaint and
  // the outcome by none, so 3 lines would mean 2 repaints.
  ASSERT_GE(b.status.lines.size(), 3u);
  EXPECT_EQ(b.screen.repaints, b.screen.repaints_while_held);
  EXPECT_EQ(b.screen.repaints, static_cast<int>(b.status.lines.size()) - 1);
  EXPECT_EQ(b.status.last().rfind("Gotowe: ", 0), 0u) << b.status.last();
}

}  // namespace
}  // namespace zv::app
