// "ZAPISZ" and "WCZYTAJ" without a window: the project file, the question about unsaved changes, and a load
// that either replaces the whole job or leaves it as it was.
#include "zelvaro/app/shell/project_commands.h"

#include <gtest/gtest.h>

#include "shell_fakes.h"
#include "zelvaro/testing/testing.h"

namespace zv::app {
namespace {

namespace stdfs = std::filesystem;
using testing::FakeDialogs;
using testing::FakeJob;
using testing::FakeStatus;

DrawingReader no_drawings() {
  return [](const stdfs::path& p) -> parts::PartPtr {
    ADD_FAILURE() << "drawing read unexpectedly: " << p;
    return nullptr;
  };
}

struct ProjectBench {
  FakeDialogs dialogs;
  FakeJob job;
  FakeStatus status;
  DrawingReader reader = no_drawings();
  ProjectCommands project{dialogs, job, status, reader};

  ProjectBench() {
    job.vars.set("sheet_w", "2070");
    project.mark_layout_saved();
  }
  // A change of the layout: an empty sheet added to the job.
  void change_layout() { job.ws.empty_sheets[1] = json::Value{{"symbol", "DĄB"}, {"thickness", 18.0}}; }
};

TEST(ProjectCommands, UnsavedChangesAreSettledBeforeTheLayoutGoes) {
  zv::testing::TempDir dir;
  struct Case {
    const char* what;
    bool changed;
    std::optional<bool> answer;  // yes / no / cancel
    std::optional<stdfs::path> save_to;
    bool go_on;
    bool saved;
    const char* error_box;  // "" for none
  };
  const Case cases[] = {
      {"unchanged: nothing asked", false, std::nullopt, std::nullopt, true, false, ""},
      {"cancel keeps the layout", true, std::nullopt, std::nullopt, false, false, ""},
      {"no drops the changes", true, false, std::nullopt, true, false, ""},
      {"yes, save dialog cancelled", true, true, std::nullopt, false, false, ""},
      {"yes, saved", true, true, dir / "kuchnia.zelvaro.json", true, true, ""},
      {"yes, the save fails", true, true, dir / "brak" / "kuchnia.zelvaro.json", false, false,
       "error|Błąd zapisu projektu|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProjectBench b;
    if (c.changed) b.change_layout();
    b.dialogs.answers.push_back(c.answer);
    b.dialogs.paths.push_back(c.save_to);
    EXPECT_EQ(b.project.settle_unsaved_changes(), c.go_on);
    EXPECT_EQ(b.dialogs.asked.empty(), !c.changed);
    if (c.changed) {
      EXPECT_EQ(b.dialogs.asked.front(), "ZELVARO|Zapisać zmiany w projekcie?");
    }
    EXPECT_EQ(c.save_to && stdfs::exists(*c.save_to), c.saved);
    EXPECT_EQ(b.project.layout_unsaved(), c.changed && !c.saved);
    EXPECT_EQ(b.status.last(), c.saved ? "Zapisano projekt" : "");
    if (*c.error_box) {
      ASSERT_EQ(b.dialogs.boxes.size(), 1u);
      EXPECT_EQ(b.dialogs.boxes[0].rfind(c.error_box, 0), 0u) << b.dialogs.boxes[0];
    } else {
      EXPECT_TRUE(b.dialogs.boxes.empty());
    }
    if (c.saved) stdfs::remove(*c.save_to);
  }
}

TEST(ProjectCommands, LoadReplacesTheWholeJobOrNothing) {
  zv::testing::TempDir dir;
  ProjectBench b;
  b.job.name = "Kuchnia Łódź";
  b.change_layout();
  const stdfs::path file = dir / "kuchnia.zelvaro.json";
  b.project.save_to(file);
  EXPECT_FALSE(b.project.layout_unsaved());

  // Another job in the window, then the file again.
  b.job.name = "Inne";
  b.job.vars.set("sheet_w", "2800");
  b.job.ws.empty_sheets.clear();
  b.project.load_from(file);
  EXPECT_EQ(b.job.name, "Kuchnia Łódź");
  EXPECT_EQ(*b.job.vars.find("sheet_w"), "2070");
  EXPECT_EQ(b.job.ws.empty_sheets.size(), 1u);
  EXPECT_EQ(b.job.replacements, 1);
  EXPECT_EQ(b.job.refreshes, 1);
  EXPECT_EQ(b.status.last(), "Wczytano projekt");
  EXPECT_FALSE(b.project.layout_unsaved());

  // A damaged file: the error goes to the caller, and the job stays as it is.
  zv::testing::write_text(dir / "zepsuty.zelvaro.json", "{\"parts\": [");
  b.job.name = "Bieżący";
  EXPECT_ANY_THROW(b.project.load_from(dir / "zepsuty.zelvaro.json"));
  EXPECT_EQ(b.job.name, "Bieżący");
  EXPECT_EQ(b.job.ws.empty_sheets.size(), 1u);
  EXPECT_EQ(b.job.refreshes, 1);

  // "WCZYTAJ" over unsaved changes that the operator keeps: no file is asked for.
  b.change_layout();
  b.job.ws.empty_sheets[2] = json::Value{{"symbol", "BIAŁY"}, {"thickness", 18.0}};
  b.dialogs.asked.clear();
  b.dialogs.answers.push_back(std::nullopt);
  b.project.load();
  EXPECT_EQ(b.dialogs.asked, (std::vector<std::string>{"ZELVARO|Zapisać zmiany w projekcie?"}));
  EXPECT_EQ(b.job.refreshes, 1);
}

}  // namespace
}  // namespace zv::app
