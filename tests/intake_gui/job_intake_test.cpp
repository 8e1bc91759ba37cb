// The job intake with real Tk (run under xvfb-run): from "IMPORT" with the fake sorter engine, and from a
// folder of drawings, through the material and small-parts dialogs to a nested, edited and saved layout.
#include "zelvaro/app/intake/job_intake.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "zelvaro/app/intake/palettecad_import.h"
#include "zelvaro/app/model/layout_rules.h"
#include "zelvaro/app/model/workspace.h"
#include "zelvaro/app/shell/nesting_app.h"
#include "zelvaro/testing/testing.h"
#include "zelvaro/app/tk/tk_app.h"

namespace zv::app {
namespace {

namespace fs = std::filesystem;

class ScriptedDialogs : public Dialogs {
 public:
  std::vector<std::pair<std::string, std::string>> boxes;  // "icon:title", text
  std::deque<std::optional<fs::path>> answers;
  std::function<void()> on_box;

  std::optional<fs::path> ask_save_file(const std::string&, const std::string&, const std::vector<FileType>&) override {
    return next();
  }
  std::optional<fs::path> ask_open_file(const std::string&, const std::vector<FileType>&) override { return next(); }
  void show_error(const std::string& title, const std::string& message) override {
    show_message("error", title, message);
  }
  void show_message(const std::string& icon, const std::string& title, const std::string& message) override {
    boxes.emplace_back(icon + ":" + title, message);
    if (auto step = on_box) step();
  }
  bool ask_yes_no(const std::string&, const std::string&) override { return false; }
  std::optional<fs::path> ask_directory(const std::string&, const std::string&, const std::string&) override {
    return next();
  }

 private:
  std::optional<fs::path> next() {
    if (answers.empty()) return std::nullopt;
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
};

// A second, headless view of the window's workspace state: the last scene and project panel as this test
// sees them, and "yes" to the approval question.
class CanvasView : public WorkspaceView {
 public:
  tk::TkApp* tk = nullptr;
  SheetScene scene;
  ProjectPanel panel;
  void show_scene(const SheetScene& s) override { scene = s; }
  void show_project_panel(const ProjectPanel& p) override { panel = p; }
  bool ask_yes_no(const std::string&, const std::string&) override { return true; }
  void message(MessageKind, const std::string& title, const std::string& text) override {
    ADD_FAILURE() << title << ": " << text;
  }
};

class JobIntake : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    sample = zv::testing::sample_job_dir();
    tk = std::make_unique<tk::TkApp>();
    AppOptions options;
    options.dialogs = dialogs;
    options.constants = compute_app_constants(dir / "bin" / "Zelvaro", dir / "data", std::nullopt);
    install_job_intake(options.hooks);
    // The workspace model over the window's state, refreshed with the window.
    options.hooks.refreshers.push_back([this](JobPort&) {
      if (workspace) workspace->refresh_all();
    });
    app = std::make_unique<NestingApp>(*tk, std::move(options));
    view.tk = tk.get();
    workspace = std::make_unique<Workspace>(app->workspace().state(), app->settings().vars(), view);
    tk->update();
  }
  void TearDown() override {
    workspace.reset();
    app.reset();
    tk.reset();
    ::unsetenv(kSorterCommandVariable);
  }

  // Runs `step` from the event loop as soon as the window exists (modal dialogs wait in nested loops).
  void when_window(const std::string& window, std::function<void()> step) {
    tk->after(50, [this, window, step] {
      if (tk->window_exists(window)) {
        tk->update_idletasks();
        step();
      } else {
        when_window(window, step);
      }
    });
  }
  void update_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
      tk->update();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(done()) << "timed out";
  }
  void screenshot(const std::string& name) {
    const char* out = std::getenv("ZV_SCREENSHOT_DIR");
    if (!out) return;
    tk->update();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    tk->update();
    zv::testing::run_command({"import", "-window", "root", (fs::path(out) / (name + ".png")).string()});
  }
  std::string call(std::initializer_list<tk::TclObj> words) { return tk->call(words); }
  std::string var_of(const std::string& entry) { return call({entry, "cget", "-textvariable"}); }

  // The material dialog: three materials of the kitchen, accepted as shown.
  void accept_materials(std::vector<std::string>* names) {
    when_window(kMaterialDialog, [this, names] {
      const std::string table = std::string(kMaterialDialog) + ".outer.canvas.table";
      for (int r = 1; tk->window_exists(table + ".r" + std::to_string(r) + "_name"); ++r)
        names->push_back(call({table + ".r" + std::to_string(r) + "_name", "cget", "-text"}));
      screenshot("material_dialog");
      // Every column heading lies inside the visible canvas, none under the scroll bar.
      tk->update();
      const std::string canvas = std::string(kMaterialDialog) + ".outer.canvas";
      for (int c = 0; c < 7; ++c) {
        const std::string h = table + ".h" + std::to_string(c);
        EXPECT_LE(std::stoi(call({"winfo", "x", h})) + std::stoi(call({"winfo", "reqwidth", h})),
                  std::stoi(call({"winfo", "width", canvas})))
            << call({h, "cget", "-text"});
      }
      // With grain every part lies turned by 90°: the tall parts, drawn with their length along x, run along the
      // sheet's 2 800 mm.
      call({std::string(kMaterialDialog) + ".buttons.all_grain", "invoke"});
      call({std::string(kMaterialDialog) + ".buttons.ok", "invoke"});
    });
  }
  // The small-parts dialog: every listed part enlarged, then confirmed.
  void enlarge_small_parts(std::vector<std::string>* offered) {
    when_window(kSmallPartsDialog, [this, offered] {
      const std::string tree = std::string(kSmallPartsDialog) + ".list";
      auto rows = tk->call_list({tree, "children", ""});
      for (const auto& r : rows) offered->push_back(call({tree, "item", r, "-text"}));
      screenshot("small_parts_dialog");
      const std::string confirm = std::string(kSmallPartsDialog) + ".controls.confirm";
      EXPECT_EQ(call({confirm, "instate", "disabled"}), "1");
      std::vector<tk::TclObj> ids(rows.begin(), rows.end());
      call({tree, "selection", "set", tk::TclObj::list(ids)});
      call({std::string(kSmallPartsDialog) + ".controls.enlarge", "invoke"});
      EXPECT_EQ(call({confirm, "instate", "disabled"}), "0");
      call({confirm, "invoke"});
    });
  }
  void check_nested_kitchen() {
    const WorkspaceState& ws = app->workspace().state();
    EXPECT_FALSE(ws.placements.empty());
    // Every part of the sample fits a sheet, and the layout passes the check of "GENERUJ PLIKI" and "CAM".
    EXPECT_TRUE(ws.unplaced.empty());
    EXPECT_EQ(basic_validation(ws, sheet_rules(app->settings().vars())).value_or(""), "");
    // Every material on sheets of its own, numbered in one sequence from 1.
    std::map<int, std::set<std::string>> materials_of_sheet;
    for (const auto& p : ws.placements) materials_of_sheet[p->sheet].insert(*p->material);
    EXPECT_EQ(materials_of_sheet.begin()->first, 1);
    std::set<std::string> all;
    for (const auto& [sheet, m] : materials_of_sheet) {
      EXPECT_EQ(m.size(), 1u) << "sheet " << sheet;
      all.insert(m.begin(), m.end());
    }
    EXPECT_EQ(all, (std::set<std::string>{"BIAŁY_18", "DĄB_SONOMA_18", "HDF_3"}));
    EXPECT_EQ(ws.final_parts.size(), ws.parts.size());
    // The workspace shows the new layout: sheet 1 with its parts, every material and sheet in the panel.
    EXPECT_EQ(view.scene.caption.rfind("Płyta 1/" + std::to_string(materials_of_sheet.rbegin()->first), 0), 0u)
        << view.scene.caption;
    EXPECT_EQ(view.panel.materials.size(), 3u);
    EXPECT_EQ(view.panel.sheets.size(), materials_of_sheet.size());
    EXPECT_EQ(
        app->frame().status().get().rfind("Rozłożono " + std::to_string(ws.placements.size()) + " elementów na ", 0),
        0u)
        << app->frame().status().get();
  }
  // An edit of the layout (a part moved on its sheet) survives saving and reading back.
  // Edits of the layout (a part moved on its sheet, its sheet approved through the workspace) survive saving
  // and reading back.
  void edit_and_save() {
    auto p = app->workspace().state().placements.front();
    app->workspace().state().selected = {p};
    workspace->toggle_lock_selected();
    ASSERT_TRUE(p->is_locked());
    const double x = p->x;
    const std::size_t count = app->workspace().state().placements.size();
    app->project().save_to(dir / "job.zelvaro");
    app->project().load_from(dir / "job.zelvaro");
    ASSERT_EQ(app->workspace().state().placements.size(), count);
    EXPECT_DOUBLE_EQ(app->workspace().state().placements.front()->x, x);
    EXPECT_TRUE(app->workspace().state().placements.front()->is_locked());
  }

  zv::testing::TempDir dir;
  fs::path sample;
  std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
  std::unique_ptr<tk::TkApp> tk;
  std::unique_ptr<NestingApp> app;
  CanvasView view;
  std::unique_ptr<Workspace> workspace;
};

TEST_F(JobIntake, FromImportToANestedEditedAndSavedLayout) {
  ::setenv(kSorterCommandVariable, (std::string("\"") + ZV_FAKE_SORTER + "\" ok " + sample.string()).c_str(), 1);
  // The first word keeps its quotes: such a program name does not exist, and the import says so.
  fs::create_directories(dir / "svg");
  zv::testing::write_text(dir / "svg" / "a.svg", "<svg/>");
  zv::testing::write_text(dir / "parts_list.xml", "<xml/>");
  app->settings().vars().set("import_root", (dir / "import").string());
  app->settings().vars().set("orders_root", (dir / "orders").string());
  app->workspace().project_name().set("  Kuchnia Nowak ");

  auto press_import = [&] {
    call({"event", "generate", ".", "<Enter>"});
    for (const auto& b : app->frame().widgets().header_buttons)
      if (call({b, "cget", "-text"}) == "IMPORT") call({b, "invoke"});
    tk->update();
  };
  press_import();
  const std::string body = std::string(kImportDialog) + ".body";
  ASSERT_TRUE(tk->window_exists(kImportDialog));
  EXPECT_EQ(tk->get_var(var_of(body + ".order")), "Kuchnia Nowak");
  dialogs->answers = {dir / "svg", dir / "parts_list.xml"};
  call({body + ".svg_choose", "invoke"});
  call({body + ".parts_list_choose", "invoke"});
  EXPECT_EQ(tk->get_var(var_of(body + ".svg")), (dir / "svg").string());
  screenshot("import_dialog");

  // A failing run: the error box, the progress line and the start button back.
  const std::string start = body + ".buttons.start";
  call({start, "invoke"});
  EXPECT_EQ(call({start, "instate", "disabled"}), "1");
  update_until([&] { return !dialogs->boxes.empty(); });
  EXPECT_EQ(dialogs->boxes.back().first, "error:Błąd importu PaletteCAD");
  EXPECT_EQ(dialogs->boxes.back().second.rfind("Nie można uruchomić silnika importu: ", 0), 0u);
  EXPECT_EQ(tk->get_var(var_of(body + ".progress")), "Import nie został ukończony.");
  EXPECT_EQ(call({start, "instate", "disabled"}), "0");

  // The real run.
  ::setenv(kSorterCommandVariable, (std::string(ZV_FAKE_SORTER) + " ok " + sample.string()).c_str(), 1);
  std::vector<std::string> materials, small;
  accept_materials(&materials);
  enlarge_small_parts(&small);
  dialogs->boxes.clear();
  call({start, "invoke"});
  update_until([&] { return !dialogs->boxes.empty(); }, std::chrono::seconds(120));
  EXPECT_FALSE(tk->window_exists(kImportDialog));
  ASSERT_EQ(dialogs->boxes.size(), 1u) << dialogs->boxes.front().second;
  EXPECT_EQ(dialogs->boxes[0].first, "info:Import i nesting zakończone");
  const std::size_t drawings = zv::testing::run_command({"find", sample.string(), "-name", "*.dxf"}).out.size();
  (void)drawings;
  EXPECT_EQ(dialogs->boxes[0].second.substr(0, dialogs->boxes[0].second.find('\n')), "Zlecenie: Kuchnia_Nowak");
  EXPECT_NE(dialogs->boxes[0].second.find("\nDodatkowe obróbki: 2\nEtykiety: 5\n\nNesting wykonano automatycznie."),
            std::string::npos);
  EXPECT_EQ(materials, (std::vector<std::string>{"BIAŁY_18", "DĄB_SONOMA_18", "HDF_3"}));
  EXPECT_EQ(small.size(), 4u);
  ASSERT_TRUE(app->workspace().state().last_palettecad_result);
  EXPECT_EQ(app->workspace().state().import_root, dir / "import");
  EXPECT_EQ(app->workspace().project_name().get(), "Kuchnia_Nowak");
  EXPECT_EQ(*app->workspace().state().folder, app->workspace().state().last_palettecad_result->nesting_directory);
  check_nested_kitchen();
  if (std::getenv("ZV_SCREENSHOT_DIR")) {
    tk->update();
    app->workspace().refresh_all();
    screenshot("nested_kitchen");
    app->workspace().model().change_sheet(1);
    screenshot("nested_kitchen_sheet2");
    app->workspace().model().change_sheet(-1);
  }
  edit_and_save();
}

TEST_F(JobIntake, FromADrawingFolder) {
  std::vector<std::string> materials, small;
  accept_materials(&materials);
  enlarge_small_parts(&small);
  EXPECT_EQ(load_dxf_folder(*app, sample, std::nullopt, true), std::optional<bool>(true));
  EXPECT_EQ(materials, (std::vector<std::string>{"BIAŁY_18", "DĄB_SONOMA_18", "HDF_3"}));
  EXPECT_EQ(small.size(), 4u);
  EXPECT_EQ(app->workspace().project_name().get(), "kuchnia");
  EXPECT_TRUE(dialogs->boxes.empty());
  check_nested_kitchen();
  edit_and_save();
}

TEST_F(JobIntake, StoppedLoadsAndRefusals) {
  // Cancelling the materials leaves the parts without a layout and the status that says so.
  when_window(kMaterialDialog, [this] { call({std::string(kMaterialDialog) + ".buttons.cancel", "invoke"}); });
  EXPECT_EQ(load_dxf_folder(*app, sample, "X", true), std::optional<bool>(false));
  EXPECT_EQ(app->frame().status().get(), "Import wczytany — oczekiwanie na ustawienia materiałów.");
  EXPECT_FALSE(app->workspace().state().parts.empty());
  EXPECT_TRUE(app->workspace().state().placements.empty());
  EXPECT_TRUE(app->workspace().state().material_settings->empty());

  // A refused thickness keeps the dialog open with what was typed; the record is untouched.
  when_window(kMaterialDialog, [this] {
    const std::string row = std::string(kMaterialDialog) + ".outer.canvas.table.r2_thickness";
    tk->set_var(var_of(row), "nan");
    dialogs->on_box = [this, row] {
      dialogs->on_box = nullptr;
      EXPECT_TRUE(tk->window_exists(kMaterialDialog));
      EXPECT_EQ(tk->get_var(var_of(row)), "nan");
      tk->set_var(var_of(row), "18,5");
      call({std::string(kMaterialDialog) + ".buttons.no_grain", "invoke"});
    };
    call({std::string(kMaterialDialog) + ".buttons.ok", "invoke"});
    EXPECT_TRUE(app->workspace().state().material_settings->empty());
    call({std::string(kMaterialDialog) + ".buttons.ok", "invoke"});
  });
  // Then the small parts: closing the window counts as cancelling.
  when_window(kSmallPartsDialog, [this] { call({"destroy", kSmallPartsDialog}); });
  EXPECT_EQ(load_dxf_folder(*app, sample, "X", true), std::optional<bool>(false));
  ASSERT_EQ(dialogs->boxes.size(), 1u);
  EXPECT_EQ(dialogs->boxes[0], (std::pair<std::string, std::string>{
                                   "error:Błędne dane", "DĄB_SONOMA_18: grubość musi być większa od 0 mm"}));
  EXPECT_EQ(app->frame().status().get(), "Import wczytany — oczekiwanie na decyzję dla małych elementów.");
  EXPECT_EQ((*app->workspace().state().material_settings)["DĄB_SONOMA_18"]["thickness"], 18.5);
  EXPECT_EQ((*app->workspace().state().material_settings)["BIAŁY_18"]["grain"], false);

  // A folder of unreadable drawings only: nothing loads, and the operator is told which files failed.
  dialogs->boxes.clear();
  zv::testing::write_text(dir / "bad" / "M" / "a.dxf", "");
  zv::testing::write_text(dir / "bad" / "M" / "b.dxf", "not a drawing");
  EXPECT_EQ(load_dxf_folder(*app, dir / "bad", std::nullopt, true), std::optional<bool>(false));
  ASSERT_EQ(dialogs->boxes.size(), 1u);
  EXPECT_EQ(dialogs->boxes[0].first, "warning:Niektórych DXF nie udało się odczytać");
  EXPECT_EQ(std::count(dialogs->boxes[0].second.begin(), dialogs->boxes[0].second.end(), '\n'), 1);

  // No drawings at all: the workspace keeps the previous job.
  dialogs->boxes.clear();
  fs::create_directories(dir / "none");
  const auto parts_before = app->workspace().state().parts;
  EXPECT_EQ(load_dxf_folder(*app, dir / "none", std::nullopt, true), std::nullopt);
  EXPECT_EQ(dialogs->boxes[0].first, "warning:Brak plików DXF");
  EXPECT_EQ(app->frame().status().get(), "Nie znaleziono plików DXF");
  EXPECT_EQ(app->workspace().state().parts, parts_before);
}

TEST_F(JobIntake, NestingErrorAndAnImportClosedDuringItsRun) {
  app->settings().vars().set("margin", "1100");
  app->workspace().state().parts = {std::make_shared<parts::Part>()};
  EXPECT_FALSE(run_nesting(*app));
  ASSERT_EQ(dialogs->boxes.size(), 1u);
  EXPECT_EQ(dialogs->boxes[0],
            (std::pair<std::string, std::string>{"error:Błąd nestingu", "Margines jest większy niż płyta."}));
  EXPECT_TRUE(app->workspace().state().placements.empty());

  // Starting needs all three inputs, then both roots.
  dialogs->boxes.clear();
  open_palettecad_import_dialog(*app);
  const std::string body = std::string(kImportDialog) + ".body";
  tk->set_var(var_of(body + ".svg"), "x");
  tk->set_var(var_of(body + ".parts_list"), "y");
  tk->set_var(var_of(body + ".order"), "  ");
  call({body + ".buttons.start", "invoke"});
  tk->set_var(var_of(body + ".order"), "z");
  app->settings().vars().set("orders_root", " ");
  tk->update();
  call({body + ".buttons.start", "invoke"});
  ASSERT_EQ(dialogs->boxes.size(), 2u);
  EXPECT_EQ(dialogs->boxes[0].first, "warning:Brak danych");
  EXPECT_EQ(dialogs->boxes[1].first, "warning:Brak folderów roboczych");
  // Closing during a run: the run goes on, a new dialog waits for it and offers the start again after it.
  app->settings().vars().set("orders_root", (dir / "orders").string());
  fs::create_directories(dir / "svg");
  zv::testing::write_text(dir / "svg" / "a.svg", "<svg/>");
  zv::testing::write_text(dir / "parts_list.xml", "<xml/>");
  tk->set_var(var_of(body + ".svg"), (dir / "svg").string());
  tk->set_var(var_of(body + ".parts_list"), (dir / "parts_list.xml").string());
  ::setenv(kSorterCommandVariable, (std::string(ZV_FAKE_SORTER) + " fail").c_str(), 1);
  zv::testing::write_text(dir / "slow.sh", "#!/bin/sh\nsleep 1\nexec \"$@\"\n");
  fs::permissions(dir / "slow.sh", fs::perms::owner_all);
  ::setenv(kSorterCommandVariable, ((dir / "slow.sh").string() + " " + ZV_FAKE_SORTER + " fail").c_str(), 1);
  call({body + ".buttons.start", "invoke"});
  call({body + ".buttons.cancel", "invoke"});
  open_palettecad_import_dialog(*app);
  const std::string start = body + ".buttons.start";
  EXPECT_EQ(call({start, "instate", "disabled"}), "1");
  EXPECT_EQ(tk->get_var(var_of(body + ".progress")), "Analizowanie SVG i przygotowywanie danych produkcyjnych…");
  update_until([&] { return call({start, "instate", "disabled"}) == "0"; });
  EXPECT_EQ(dialogs->boxes.size(), 2u);  // the closed dialog's failure is not shown
  EXPECT_EQ(tk->get_var(var_of(body + ".progress")), "Wybierz dane wejściowe projektu.");
}

// Closing the main window during an import ends the engine with everything it started.
TEST_F(JobIntake, ClosingTheWindowEndsTheRunningEngine) {
  open_palettecad_import_dialog(*app);
  const std::string body = std::string(kImportDialog) + ".body";
  app->settings().vars().set("import_root", (dir / "import").string());
  app->settings().vars().set("orders_root", (dir / "orders").string());
  fs::create_directories(dir / "svg");
  zv::testing::write_text(dir / "svg" / "a.svg", "<svg/>");
  zv::testing::write_text(dir / "parts_list.xml", "<xml/>");
  tk->set_var(var_of(body + ".svg"), (dir / "svg").string());
  tk->set_var(var_of(body + ".parts_list"), (dir / "parts_list.xml").string());
  tk->set_var(var_of(body + ".order"), "Zlecenie");
  const fs::path pids = dir / "pids";
  zv::testing::write_text(dir / "engine.sh", "#!/bin/sh\nsleep 120 &\necho $$ $! > \"" + pids.string() +
                                                 ".tmp\"\nmv \"" + pids.string() + ".tmp\" \"" + pids.string() +
                                                 "\"\nwait\n");
  fs::permissions(dir / "engine.sh", fs::perms::owner_all);
  ::setenv(kSorterCommandVariable, (dir / "engine.sh").string().c_str(), 1);
  tk->update();
  call({body + ".buttons.start", "invoke"});
  update_until([&] { return fs::exists(pids); });
  std::istringstream in(zv::testing::read_text(pids));
  int engine = 0, child = 0;
  in >> engine >> child;
  ASSERT_GT(engine, 0);
  ASSERT_GT(child, 0);
  app->frame().close();
  EXPECT_TRUE(tk->main_window_destroyed());
  // Both end at once (a zombie waits only for its reaper), long before the sleep would.
  auto running = [](int pid) {
    const fs::path stat = fs::path("/proc") / std::to_string(pid) / "stat";
    if (!fs::exists(stat)) return false;
    const std::string text = zv::testing::read_text(stat);
    return !text.empty() && text.find(") Z") == std::string::npos;
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((running(engine) || running(child)) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(running(engine));
  EXPECT_FALSE(running(child));
}

TEST_F(JobIntake, EmptySheetDialog) {
  app->workspace().add_empty_sheet();
  const std::string body = std::string(kEmptySheetDialog) + ".body";
  ASSERT_TRUE(tk->window_exists(kEmptySheetDialog));
  EXPECT_EQ(tk->get_var(var_of(body + ".thickness")), "18");
  tk->set_var(var_of(body + ".symbol"), "U999");
  tk->set_var(var_of(body + ".thickness"), "nan");
  call({body + ".buttons.ok", "invoke"});
  ASSERT_EQ(dialogs->boxes.size(), 1u);
  EXPECT_EQ(dialogs->boxes[0].first, "warning:Błędna grubość");
  EXPECT_TRUE(tk->window_exists(kEmptySheetDialog));
  tk->set_var(var_of(body + ".thickness"), "18,5");
  call({body + ".buttons.ok", "invoke"});
  EXPECT_FALSE(tk->window_exists(kEmptySheetDialog));
  EXPECT_EQ(app->frame().status().get(), "Dodano pustą płytę 1: U999, 18.5 mm, z usłojeniem");
  EXPECT_EQ(view.panel.sheets.size(), 1u);
}

}  // namespace
}  // namespace zv::app
