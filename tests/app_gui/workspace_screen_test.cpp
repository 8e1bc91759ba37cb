// The sheet workspace on screen with real Tk (run under xvfb-run): a saved kitchen project drawn, pointer
// editing through generated events and through the real X pointer, tree and canvas selection, undo keys,
// the operation dialog, wheel zoom, right-button pan and sheet switching.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "zelvaro/app/shell/nesting_app.h"
#include "zelvaro/app/shell/workspace_screen.h"
#include "zelvaro/parts/dxf_parser.h"
#include "zelvaro/parts/nesting.h"
#include "zelvaro/testing/testing.h"
#include "zelvaro/app/tk/tk_app.h"

#include "private_display.h"

namespace zv::app {
namespace {

using tk::TclObj;

class WorkspaceDialogs : public Dialogs {
 public:
  std::deque<std::optional<std::filesystem::path>> files;
  std::vector<std::string> boxes;  // "icon|title|message"
  std::optional<std::filesystem::path> ask_save_file(const std::string&, const std::string&,
                                                     const std::vector<FileType>&) override {
    return next();
  }
  std::optional<std::filesystem::path> ask_open_file(const std::string&, const std::vector<FileType>&) override {
    return next();
  }
  void show_error(const std::string& title, const std::string& message) override {
    boxes.push_back("error|" + title + "|" + message);
  }
  void show_message(const std::string& icon, const std::string& title, const std::string& message) override {
    boxes.push_back(icon + "|" + title + "|" + message);
  }
  bool ask_yes_no(const std::string&, const std::string&) override { return true; }
  std::optional<std::filesystem::path> ask_directory(const std::string&, const std::string&,
                                                     const std::string&) override {
    return std::nullopt;
  }

 private:
  std::optional<std::filesystem::path> next() {
    if (files.empty()) return std::nullopt;
    auto f = files.front();
    files.pop_front();
    return f;
  }
};

// The sample kitchen nested per material (grain for the oak, none for the others) and saved as a project.
std::filesystem::path write_kitchen_project(const std::filesystem::path& dir) {
  const auto sample = zv::testing::sample_job_dir();
  ProjectData d;
  d.project_name = "Kuchnia";
  *d.material_settings = zv::json::Value{{"BIAŁY_18", {{"thickness", 18}, {"grain", false}}},
                                         {"DĄB_SONOMA_18", {{"thickness", 18}, {"grain", true}}},
                                         {"HDF_3", {{"thickness", 3}, {"grain", false}}}};
  int offset = 0;
  for (const char* material : {"BIAŁY_18", "DĄB_SONOMA_18", "HDF_3"}) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(sample / material)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<parts::PartPtr> group;
    for (const auto& f : files) {
      auto part = std::make_shared<parts::Part>(parts::parse_dxf(f));
      part->attrs.material = material;
      group.push_back(part);
      d.parts.push_back(part);
    }
    const bool grain = std::string(material) == "DĄB_SONOMA_18";
    auto result = parts::nest_parts(group, 2070, 2800, 15, 10, !grain, grain ? std::optional<int>(90) : std::nullopt);
    int used = 0;
    for (const auto& p : result.placements) {
      p->sheet += offset;
      p->material = material;
      used = std::max(used, p->sheet - offset);
      d.placements.push_back(p);
    }
    offset += used;
  }
  d.final_parts = d.parts;
  const auto path = dir / "kuchnia.zelvaro.json";
  write_project_file(path, d);
  return path;
}

class WorkspaceScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    tk = std::make_unique<tk::TkApp>();
  }
  void TearDown() override {
    app.reset();
    tk.reset();
  }

  NestingApp& start() {
    AppOptions options;
    options.dialogs = dialogs;
    options.constants = compute_app_constants(dir.path() / "bin" / "Zelvaro", dir.path() / "data", std::nullopt);
    app = std::make_unique<NestingApp>(*tk, std::move(options));
    settle();
    return *app;
  }
  void settle() {
    for (int i = 0; i < 3; ++i) tk->update();
  }
  std::string call(std::initializer_list<tk::TclObj> words) { return tk->call(words); }
  std::vector<std::string> list(std::initializer_list<tk::TclObj> words) { return tk->call_list(words); }
  WorkspaceScreen& screen() { return app->workspace().screen(); }
  Workspace& model() { return app->workspace().model(); }
  // Canvas pixels of a sheet point, as the last redraw placed it.
  parts::Point at(double x, double y) { return model().world_to_canvas(x, y); }
  void mouse(const std::string& event, parts::Point p, int state = 0) {
    call({"event", "generate", screen().widgets().canvas, event, "-x", static_cast<int>(std::lround(p.x)), "-y",
          static_cast<int>(std::lround(p.y)), "-state", state});
    tk->update();
  }
  void key(const std::string& sequence) {
    call({"focus", "-force", screen().widgets().canvas});
    tk->update();
    call({"event", "generate", screen().widgets().canvas, sequence});
    tk->update();
  }
  // The canvas holds exactly the model's last scene, item for item in stacking order.
  void expect_canvas_is_scene() {
    const SheetScene& scene = model().scene();
    const auto ids = list({screen().widgets().canvas, "find", "all"});
    ASSERT_EQ(ids.size(), scene.items.size());
    const char* kinds[] = {"rectangle", "line", "polygon", "text"};
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const SceneItem& item = scene.items[i];
      ASSERT_EQ(call({screen().widgets().canvas, "type", ids[i]}), kinds[static_cast<int>(item.kind)]) << i;
      const auto coords = list({screen().widgets().canvas, "coords", ids[i]});
      ASSERT_EQ(coords.size(), item.coords.size()) << i;
      for (std::size_t k = 0; k < coords.size(); ++k) ASSERT_NEAR(std::stod(coords[k]), item.coords[k], 0.01) << i;
      if (item.kind == ItemKind::Polygon) {
        ASSERT_EQ(call({screen().widgets().canvas, "itemcget", ids[i], "-outline"}), std::string(item.outline)) << i;
      }
      if (item.kind != ItemKind::Text) {
        ASSERT_EQ(std::stod(call({screen().widgets().canvas, "itemcget", ids[i], "-width"})), item.width) << i;
      }
      if (item.kind == ItemKind::Line) {
        ASSERT_EQ(call({screen().widgets().canvas, "itemcget", ids[i], "-arrow"}), item.arrow ? "last" : "none") << i;
      }
      if (item.kind == ItemKind::Text) {
        ASSERT_EQ(call({screen().widgets().canvas, "itemcget", ids[i], "-text"}), item.text);
        ASSERT_EQ(std::stod(call({screen().widgets().canvas, "itemcget", ids[i], "-angle"})), item.angle) << i;
      }
    }
  }
  // Two parts on sheet 1 and one on sheet 2 of a fresh window; 5 mm apart from the spacing.
  void two_parts() {
    auto& ws = app->workspace().state();
    (*ws.material_settings)["MDF"] = zv::json::Value{{"grain", false}};
    auto make = [](const std::string& name, double w, double h) {
      parts::Contour outline;
      outline.points = {{0, 0}, {w, 0}, {w, h}, {0, h}};
      outline.layer = "KONTUR";
      parts::Contour hole;
      hole.kind = "circle";
      hole.layer = "OTWOR_5";
      for (int i = 0; i < 12; ++i) {
        double a = 2 * M_PI * i / 12;
        hole.points.push_back({50 + 8 * std::cos(a), 50 + 8 * std::sin(a)});
      }
      auto part = std::make_shared<parts::Part>(name, "", std::vector<parts::Contour>{outline, hole}, w, h, 0, 0);
      part->attrs.material = "MDF";
      return part;
    };
    ws.parts = {make("BOK_L", 300, 600), make("WIENIEC", 400, 300), make("POLKA", 500, 300)};
    ws.placements = {std::make_shared<parts::Placement>(ws.parts[0], 1, 100, 100, 0, 300, 600),
                     std::make_shared<parts::Placement>(ws.parts[1], 1, 1000, 200, 0, 400, 300),
                     std::make_shared<parts::Placement>(ws.parts[2], 2, 100, 100, 0, 500, 300)};
    app->workspace().refresh_all();
    settle();
  }

  // Moves Tk onto an X server of this test's own (for a test that moves the real pointer).
  void own_display() {
    tk.reset();
    own.emplace(2000);
    ASSERT_TRUE(own->display) << "Xvfb did not start";
    own->use();
    tk = std::make_unique<tk::TkApp>();
  }

  std::optional<zv::testing::PrivateDisplay> own;
  zv::testing::TempDir dir;
  std::shared_ptr<WorkspaceDialogs> dialogs = std::make_shared<WorkspaceDialogs>();
  std::unique_ptr<tk::TkApp> tk;
  std::unique_ptr<NestingApp> app;
};

TEST_F(WorkspaceScreenTest, SavedKitchenIsDrawnAsTheModelDescribesIt) {
  const auto path = write_kitchen_project(dir.path());
  // For a look by hand: keep a copy of the kitchen project.
  if (const char* keep = std::getenv("ZV_KEEP_KITCHEN_PROJECT")) {
    std::filesystem::copy_file(path, keep, std::filesystem::copy_options::overwrite_existing);
  }
  NestingApp& a = start();
  dialogs->files = {path};
  for (const auto& b : a.frame().widgets().header_buttons) {
    if (call({b, "cget", "-text"}) == "WCZYTAJ") call({b, "invoke"});
  }
  settle();
  ASSERT_FALSE(a.workspace().state().placements.empty());
  EXPECT_EQ(a.frame().status().get(), "Wczytano projekt");
  EXPECT_EQ(call({screen().widgets().project_header_name, "cget", "-text"}), "KUCHNIA");
  const int sheets = sheet_count(a.workspace().state());
  EXPECT_GE(sheets, 3);
  EXPECT_EQ(call({screen().widgets().project_sheets, "size"}), std::to_string(sheets));
  EXPECT_EQ(call({screen().widgets().project_sheets, "curselection"}), "0");
  EXPECT_EQ(call({screen().widgets().project_materials, "get", 0}).rfind("  BIAŁY_18   (", 0), 0u);
  EXPECT_EQ(call({screen().widgets().sheet_label, "cget", "-text"}),
            "Płyta 1/" + std::to_string(sheets) + "  |  BIAŁY_18");
  EXPECT_EQ(call({screen().widgets().zoom_label, "cget", "-text"}), "100%");

  // Every scene item is a canvas item, in the same order and at the same place.
  const SheetScene& scene = model().scene();
  const auto ids = list({screen().widgets().canvas, "find", "all"});
  ASSERT_EQ(ids.size(), scene.items.size());
  for (std::size_t i : {std::size_t{0}, std::size_t{1}, ids.size() / 2, ids.size() - 1}) {
    const auto coords = list({screen().widgets().canvas, "coords", ids[i]});
    ASSERT_EQ(coords.size(), scene.items[i].coords.size()) << i;
    for (std::size_t k = 0; k < coords.size(); ++k) {
      EXPECT_NEAR(std::stod(coords[k]), scene.items[i].coords[k], 0.01) << i;
    }
  }
  // The sheet fills the canvas height inside the 30-pixel margin, in proportion.
  const auto sheet = list({screen().widgets().canvas, "coords", ids[0]});
  const double w = std::stod(sheet[2]) - std::stod(sheet[0]), h = std::stod(sheet[3]) - std::stod(sheet[1]);
  EXPECT_NEAR(w / h, 2070.0 / 2800.0, 0.001);
  // The tree lists the sheet's parts under the material row.
  const auto rows = list({screen().widgets().element_tree, "children", "material_current"});
  std::size_t on_sheet = 0;
  for (const auto& p : a.workspace().state().placements) on_sheet += p->sheet == 1 ? 1 : 0;
  EXPECT_EQ(rows.size(), on_sheet);

  // The oak sheet: grain arrows on its parts.
  model().change_sheet(1);
  while (sheet_material(a.workspace().state(), a.workspace().state().current_sheet) != "DĄB_SONOMA_18" &&
         a.workspace().state().current_sheet < sheets) {
    model().change_sheet(1);
  }
  settle();
  EXPECT_EQ(call({screen().widgets().sheet_label, "cget", "-text"}).find("DĄB_SONOMA_18") != std::string::npos, true);
  bool arrow = false;
  for (const auto& id : list({screen().widgets().canvas, "find", "all"})) {
    if (call({screen().widgets().canvas, "type", id}) == "line" &&
        call({screen().widgets().canvas, "itemcget", id, "-arrow"}) == "last") {
      arrow = true;
    }
  }
  EXPECT_TRUE(arrow);
  expect_canvas_is_scene();
  // The zoom buttons' full-width signs are drawn marks, not characters a font may lack.
  for (const char* sign : {"＋", "－"}) {
    const auto b = std::find_if(screen().widgets().toolbar_buttons.begin(), screen().widgets().toolbar_buttons.end(),
                                [&](const std::string& path) {
                                  return call({path, "cget", "-text"}) == sign;
                                });
    ASSERT_NE(b, screen().widgets().toolbar_buttons.end()) << sign;
    EXPECT_NE(call({*b, "cget", "-image"}), "") << sign;
    EXPECT_EQ(call({*b, "cget", "-compound"}), "image") << sign;
  }
}

// At the default window size and at 1280 x 800, with a 5000-part job: the counters show caption and number
// whole, every widget of the toolbar rows gets the width it asks for inside its row, and every heading and
// cell text of the element tree fits its column.
TEST_F(WorkspaceScreenTest, ToolbarCountersAndTreeFitTheirText) {
  start();
  two_parts();
  while (app->workspace().state().parts.size() < 5000)
    app->workspace().state().parts.push_back(app->workspace().state().parts[0]);
  // A name longer than any tree column is wide.
  app->workspace().state().placements.at(0)->part->name = "01_Szafka1_Boczek_lewy_z_frezowaniem_pod_zawiasy_puszkowe";
  app->workspace().refresh_all();
  auto font_of = [&](const char* style) { return call({"ttk::style", "lookup", style, "-font"}); };
  const std::string heading_font = font_of("Treeview.Heading"), cell_font = font_of("Treeview");
  ASSERT_NE(heading_font, "");
  ASSERT_NE(cell_font, "");
  auto num = [&](std::initializer_list<tk::TclObj> words) { return std::stoi(call(words)); };
  const std::string tree = screen().widgets().element_tree;
  const std::string toolbar = screen().widgets().canvas.substr(0, screen().widgets().canvas.rfind('.')) + ".toolbar";
  const std::string commands = screen().widgets().canvas.substr(0, screen().widgets().canvas.rfind('.')) + ".commands";
  // 1276 x 738: what a window manager with a title bar and a task bar leaves of a 1280 x 800 screen.
  const std::pair<int, int> sizes[] = {{1640, 940}, {1280, 800}, {1276, 738}};
  for (const auto& [w, h] : sizes) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    call({"wm", "geometry", ".", std::to_string(w) + "x" + std::to_string(h)});
    settle();
    ASSERT_EQ(num({"winfo", "width", "."}), w);

    // Label-like widgets of fixed text: each is as wide as its text asks and ends inside its parent.
    // The tree's hint gives way to its rows on a short screen.
    std::vector<std::string> widgets = {screen().widgets().sheet_label, screen().widgets().manual_check};
    if (h >= 900) widgets.push_back(screen().widgets().elements_tab + ".top.hint");
    for (const std::string& row : {toolbar, commands}) {
      for (const std::string& child : list({"winfo", "children", row})) widgets.push_back(child);
    }
    for (const std::string& row : list({"winfo", "children", app->frame().widgets().left_content})) {
      if (row.find(".counter") == std::string::npos) continue;
      widgets.push_back(row + ".caption");
      widgets.push_back(row + ".count");
    }
    widgets.insert(widgets.end(), app->frame().widgets().header_buttons.begin(),
                   app->frame().widgets().header_buttons.end());
    for (const std::string& widget : widgets) {
      SCOPED_TRACE(widget + " \"" + call({widget, "cget", "-text"}) + "\"");
      ASSERT_EQ(call({"winfo", "ismapped", widget}), "1");
      const std::string parent = call({"winfo", "parent", widget});
      EXPECT_GE(num({"winfo", "width", widget}), num({"winfo", "reqwidth", widget}));
      EXPECT_GE(num({"winfo", "x", widget}), 0);
      EXPECT_LE(num({"winfo", "x", widget}) + num({"winfo", "width", widget}), num({"winfo", "width", parent}));
    }
    std::vector<std::string> counts;
    for (const std::string& row : list({"winfo", "children", app->frame().widgets().left_content})) {
      if (row.find(".counter") != std::string::npos) counts.push_back(call({row + ".count", "cget", "-text"}));
    }
    EXPECT_EQ(counts, (std::vector<std::string>{"5000", "0"}));

    // The tree: each heading and each cell's text with a margin inside its column, the columns together
    // inside the tree.
    ASSERT_EQ(call({"winfo", "ismapped", tree}), "1");
    const char* ids[] = {"#0", "size", "type", "depth", "tool"};
    std::vector<std::string> rows;
    for (const std::string& top : list({tree, "children", ""})) {
      rows.push_back(top);
      for (const std::string& part : list({tree, "children", top})) {
        rows.push_back(part);
        for (const std::string& op : list({tree, "children", part})) rows.push_back(op);
      }
    }
    ASSERT_GE(rows.size(), 5u);
    int total = 0;
    for (std::size_t c = 0; c < std::size(ids); ++c) {
      const int width = num({tree, "column", ids[c], "-width"});
      total += width;
      const std::string heading = call({tree, "heading", ids[c], "-text"});
      EXPECT_GE(width, num({"font", "measure", heading_font, heading}) + 8) << heading;
      if (c == 0) {
        // A row text too long for the column is cut with "…"; the rest stands whole inside it.
        const int indent = 20;
        bool cut = false;
        for (const std::string& row : rows) {
          const std::string text = call({tree, "item", row, "-text"});
          const int depth = row == rows[0] ? 0 : call({tree, "parent", row}) == rows[0] ? 1 : 2;
          const bool ellipsis = text.size() >= 3 && text.compare(text.size() - 3, 3, "\u2026") == 0;
          cut = cut || ellipsis;
          EXPECT_LE(num({"font", "measure", cell_font, text}) + indent * (depth + 1), width) << text;
        }
        EXPECT_TRUE(cut) << "the long name was not cut";
        continue;
      }
      for (const std::string& row : rows) {
        const std::string text = call({tree, "set", row, ids[c]});
        EXPECT_GE(width, num({"font", "measure", cell_font, text}) + 8) << heading << ": " << text;
      }
    }
    EXPECT_LE(total, num({"winfo", "width", tree}));
    // The tree keeps room for several rows beside the panels around it.
    call({tree, "yview", "moveto", "0"});
    settle();
    const std::vector<std::string> box = list({tree, "bbox", rows[0]});
    ASSERT_EQ(box.size(), 4u);
    const int visible_rows = (num({"winfo", "height", tree}) - std::stoi(box[1])) / std::stoi(box[3]);
    EXPECT_GE(visible_rows, 4);
  }
}

// Column widths of the element tree: value columns as wide as their texts, the tree column the rest, and all
// in proportion where the tree is narrower than that.
TEST(TreeColumnWidths, ValueColumnsFitTheirTextAndTheTreeColumnTakesTheRest) {
  struct Case {
    double width;
    std::vector<double> needs;
    std::vector<int> widths;
  };
  const Case cases[] = {
      {366, {118, 70.2, 80, 52, 30}, {133, 71, 80, 52, 30}},
      {370, {118, 70, 80, 52, 30}, {138, 70, 80, 52, 30}},
      {350, {118, 70, 80, 52, 30}, {118, 70, 80, 52, 30}},
      {175, {118, 70, 80, 52, 30}, {59, 35, 40, 26, 24}},
      {200, {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fit_tree_column_widths(c.width, c.needs), c.widths) << c.width;
  }
}

TEST_F(WorkspaceScreenTest, DragWithSnapThroughGeneratedEventsThenUndoAndRedoKeys) {
  NestingApp& a = start();
  two_parts();
  auto moving = a.workspace().state().placements[1];
  // Press inside WIENIEC (away from its hole: a press near an operation opens its dialog), move it so that
  // its left edge comes 5 mm closer than the spacing to BOK_L.
  const auto from = at(1350, 450);
  mouse("<ButtonPress-1>", from);
  EXPECT_EQ(a.workspace().state().selected, std::vector<parts::PlacementPtr>{moving});
  EXPECT_EQ(list({screen().widgets().element_tree, "selection"}), std::vector<std::string>{part_row_id(*moving)});
  const double scale = a.workspace().state().view_transform->scale;
  const auto to = parts::Point{from.x - (1000 - 405) * scale, from.y};
  mouse("<B1-Motion>", {(from.x + to.x) / 2, from.y}, 256);
  mouse("<B1-Motion>", to, 256);
  expect_canvas_is_scene();  // redrawn in place while dragging
  mouse("<ButtonRelease-1>", to, 256);
  EXPECT_NEAR(moving->x, 410.0, 1e-9);  // snapped to exactly 10 mm from BOK_L's right edge at 400
  expect_canvas_is_scene();
  EXPECT_EQ(a.frame().status().get(), "Dociągnięto elementy z odstępem 10 mm");
  EXPECT_EQ(a.workspace().state().undo_stack.size(), 1u);

  key("<Control-z>");
  EXPECT_DOUBLE_EQ(moving->x, 1000.0);
  key("<Control-y>");
  EXPECT_NEAR(moving->x, 410.0, 1e-9);
  key("<Control-z>");
  key("<Control-Shift-Z>");
  EXPECT_NEAR(moving->x, 410.0, 1e-9);
  EXPECT_EQ(a.frame().status().get(), "Ponowiono zmianę. Zatwierdzone arkusze pozostały bez zmian.");

  // A drop onto BOK_L is refused and goes back.
  mouse("<ButtonPress-1>", at(760, 450));
  mouse("<B1-Motion>", at(560, 450), 256);
  mouse("<ButtonRelease-1>", at(560, 450), 256);
  EXPECT_EQ(a.frame().status().get(), "Kolizja: WIENIEC / BOK_L");
  EXPECT_NEAR(moving->x, 410.0, 1e-9);
  // Unplaced and undone: groups leave and come back at their place in the stack.
  model().unplace_selected();
  settle();
  expect_canvas_is_scene();
  key("<Control-z>");
  expect_canvas_is_scene();
}

TEST_F(WorkspaceScreenTest, TreeAndCanvasSelectionFollowEachOther) {
  NestingApp& a = start();
  two_parts();
  const auto first = a.workspace().state().placements[0];
  const auto second = a.workspace().state().placements[1];
  mouse("<ButtonPress-1>", at(200, 300));
  mouse("<ButtonRelease-1>", at(200, 300));
  EXPECT_EQ(list({screen().widgets().element_tree, "selection"}), std::vector<std::string>{part_row_id(*first)});
  EXPECT_EQ(call({"set", screen().widgets().property_vars[0]}), "BOK_L");
  // Choosing the other row in the tree selects it on the canvas.
  call({screen().widgets().element_tree, "selection", "set", TclObj::list({part_row_id(*second)})});
  settle();
  EXPECT_EQ(a.workspace().state().selected, std::vector<parts::PlacementPtr>{second});
  EXPECT_EQ(call({"set", screen().widgets().property_vars[0]}), "WIENIEC");
  expect_canvas_is_scene();  // the selection ring moved from one part to the other
  const auto ids = list({screen().widgets().canvas, "find", "all"});
  const SheetScene& scene = model().scene();
  for (std::size_t i = 0; i < scene.items.size(); ++i) {
    if (scene.items[i].placement == second->id() && scene.items[i].kind == ItemKind::Polygon) {
      EXPECT_EQ(call({screen().widgets().canvas, "itemcget", ids[i], "-outline"}), "#f56600");
      break;
    }
  }
  // The filter "Zaznaczone" lists the selection only.
  call({"set", screen().widgets().element_filter_var, "Zaznaczone"});
  settle();
  EXPECT_EQ(list({screen().widgets().element_tree, "children", "material_current"}),
            std::vector<std::string>{part_row_id(*second)});
}

TEST_F(WorkspaceScreenTest, OperationDialogEditsAContourAndRefusesBadValues) {
  NestingApp& a = start();
  two_parts();
  const auto p = a.workspace().state().placements[0];
  const std::string row = operation_row_id(*p, 1);
  call({screen().widgets().element_tree, "item", part_row_id(*p), "-open", 1});
  call({screen().widgets().element_tree, "see", row});
  settle();
  const auto box = list({screen().widgets().element_tree, "bbox", row});
  ASSERT_EQ(box.size(), 4u);
  const int x = std::stoi(box[0]) + 20, y = std::stoi(box[1]) + 5;
  for (int click = 0; click < 2; ++click) {
    call({"event", "generate", screen().widgets().element_tree, "<ButtonPress-1>", "-x", x, "-y", y, "-time",
          5000 + click * 50});
    call({"event", "generate", screen().widgets().element_tree, "<ButtonRelease-1>", "-x", x, "-y", y, "-time",
          5020 + click * 50});
  }
  settle();
  const std::string top = screen().widgets().operation_window;
  ASSERT_TRUE(tk->window_exists(top));
  EXPECT_EQ(call({"wm", "title", top}), "BOK_L — Kieszeń");
  EXPECT_EQ(call({top + ".body.depth", "get"}), "6");
  EXPECT_EQ(call({top + ".body.allowance", "get"}), "globalny");
  EXPECT_EQ(call({top + ".body.tool", "get"}), "auto");

  auto set_entry = [&](const std::string& name, const std::string& text) {
    call({top + ".body." + name, "delete", 0, "end"});
    call({top + ".body." + name, "insert", 0, text});
  };
  set_entry("depth", "4,5");
  set_entry("tool", "T");
  call({top + ".body.save", "invoke"});
  settle();
  ASSERT_FALSE(dialogs->boxes.empty());
  EXPECT_EQ(dialogs->boxes.back(), "error|Błąd|Sprawdź głębokość, naddatek i numer narzędzia.");
  EXPECT_TRUE(tk->window_exists(top));
  EXPECT_FALSE(p->part->contours[1].depth.has_value());  // nothing stored by a refused save
  set_entry("tool", "t7");
  call({top + ".body.save", "invoke"});
  settle();
  EXPECT_FALSE(tk->window_exists(top));
  EXPECT_EQ(p->part->contours[1].depth, 4.5);
  EXPECT_EQ(p->part->contours[1].tool_no, 7);
  EXPECT_EQ(a.frame().status().get(), "Zapisano operację: BOK_L / Kieszeń");
  EXPECT_EQ(call({screen().widgets().element_tree, "set", row, "tool"}), "T7");
}

// The sheet is fitted again to the canvas when the window shrinks, and the canvas shrinks with the window: the
// whole sheet stays on screen above the footer at every size.
TEST_F(WorkspaceScreenTest, TheSheetRefitsWhenTheWindowShrinks) {
  const auto path = write_kitchen_project(dir.path());
  NestingApp& a = start();
  dialogs->files = {path};
  for (const auto& b : a.frame().widgets().header_buttons) {
    if (call({b, "cget", "-text"}) == "WCZYTAJ") call({b, "invoke"});
  }
  settle();
  ASSERT_FALSE(a.workspace().state().placements.empty());
  auto num = [&](std::initializer_list<tk::TclObj> words) { return std::stod(call(words)); };
  const std::string canvas = screen().widgets().canvas;
  const std::string footer = app->frame().widgets().footer;
  const std::pair<int, int> sizes[] = {{1920, 1050}, {1280, 800}, {1100, 700}, {1640, 940}};
  for (const auto& [w, h] : sizes) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    call({"wm", "geometry", ".", std::to_string(w) + "x" + std::to_string(h)});
    for (int i = 0; i < 20; ++i) {
      settle();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (const char* shot = std::getenv("ZV_SHRINK_SCREENSHOT")) {
      zv::testing::run_command({"import", "-window", "root", std::string(shot) + std::to_string(w) + ".png"});
    }
    const auto sheet = list({canvas, "coords", list({canvas, "find", "all"})[0]});
    ASSERT_GE(sheet.size(), 4u);
    const double cw = num({"winfo", "width", canvas}), ch = num({"winfo", "height", canvas});
    EXPECT_GE(std::stod(sheet[0]), -1.0);
    EXPECT_GE(std::stod(sheet[1]), -1.0);
    EXPECT_LE(std::stod(sheet[2]), cw + 1.0);
    EXPECT_LE(std::stod(sheet[3]), ch + 1.0);
    // The canvas ends above the footer, and the footer inside the window.
    EXPECT_LE(num({"winfo", "rooty", canvas}) + ch, num({"winfo", "rooty", footer}));
    EXPECT_LE(num({"winfo", "rooty", footer}) + num({"winfo", "height", footer}),
              num({"winfo", "rooty", "."}) + num({"winfo", "height", "."}));
    EXPECT_EQ(call({"winfo", "ismapped", footer}), "1");
  }
}

TEST_F(WorkspaceScreenTest, WheelZoomRightButtonPanAndSheetSwitching) {
  NestingApp& a = start();
  two_parts();
  mouse("<Button-4>", {200, 150});
  EXPECT_DOUBLE_EQ(a.workspace().state().zoom, 1.15);
  EXPECT_EQ(call({screen().widgets().zoom_label, "cget", "-text"}), "115%");
  mouse("<Button-5>", {200, 150});
  EXPECT_NEAR(a.workspace().state().zoom, 1.0, 1e-12);
  const double ox = a.workspace().state().view_transform->ox, pan_y = a.workspace().state().pan_y;
  mouse("<ButtonPress-3>", {100, 100});
  mouse("<B3-Motion>", {130, 90}, 1024);
  EXPECT_NEAR(a.workspace().state().view_transform->ox - ox, 30.0, 1e-9);
  EXPECT_NEAR(a.workspace().state().pan_y - pan_y, -10.0, 1e-9);
  const auto sheet = list({screen().widgets().canvas, "coords", list({screen().widgets().canvas, "find", "all"})[0]});
  EXPECT_NEAR(std::stod(sheet[0]), a.workspace().state().view_transform->ox, 0.01);

  // Switching sheets shows each sheet's own parts and keeps the other sheet as it was. The canvas takes
  // its items over from sheet to sheet; a lock on the other sheet changes their number and kinds.
  const double before = a.workspace().state().placements[0]->x;
  a.workspace().state().placements[2]->locked = true;
  // A longer caption (a long material name) leaves the sheet buttons where the pointer is.
  const std::string next = screen().widgets().toolbar_buttons[1];
  const std::string next_x = call({"winfo", "x", next});
  call({screen().widgets().sheet_label, "configure", "-text", "Płyta 12/12  |  DĄB_SONOMA_LANCELOT_18mm"});
  settle();
  EXPECT_EQ(call({"winfo", "x", next}), next_x);
  call({screen().widgets().toolbar_buttons[1], "invoke"});  // "▶"
  settle();
  expect_canvas_is_scene();
  EXPECT_EQ(a.workspace().state().current_sheet, 2);
  EXPECT_DOUBLE_EQ(a.workspace().state().zoom, 1.0);
  EXPECT_EQ(call({screen().widgets().sheet_label, "cget", "-text"}), "Płyta 2/2  |  MDF");
  EXPECT_EQ(list({screen().widgets().element_tree, "children", "material_current"}).size(), 1u);
  call({screen().widgets().toolbar_buttons[0], "invoke"});  // "◀"
  settle();
  expect_canvas_is_scene();
  EXPECT_EQ(a.workspace().state().current_sheet, 1);
  EXPECT_DOUBLE_EQ(a.workspace().state().placements[0]->x, before);
  EXPECT_EQ(list({screen().widgets().element_tree, "children", "material_current"}).size(), 2u);
  // The project panel's sheet list switches too.
  call({screen().widgets().project_sheets, "selection", "clear", 0, "end"});
  call({screen().widgets().project_sheets, "selection", "set", 1});
  call({"event", "generate", screen().widgets().project_sheets, "<<ListboxSelect>>"});
  settle();
  EXPECT_EQ(a.workspace().state().current_sheet, 2);
}

TEST_F(WorkspaceScreenTest, FooterButtons) {
  NestingApp& a = start();
  call({a.frame().widgets().footer + ".production", "invoke"});
  ASSERT_EQ(dialogs->boxes.size(), 1u);
  EXPECT_EQ(dialogs->boxes[0], "info|DODAJ NA PRODUKCJĘ|Wysyłanie zlecenia na produkcję nie jest jeszcze dostępne.");
  call({a.frame().widgets().footer + ".generate", "invoke"});  // the order outputs refuse without a project
  ASSERT_EQ(dialogs->boxes.size(), 2u);
  // From right to left: production, generate, then the hint.
  EXPECT_EQ(list({"pack", "slaves", a.frame().widgets().footer}),
            (std::vector<std::string>{a.frame().widgets().footer + ".hint", a.frame().widgets().footer + ".production",
                                      a.frame().widgets().footer + ".generate"}));
}

// The real X pointer (xdotool) presses, drags and releases on the canvas, so the bindings are proven as an
// operator meets them.
TEST_F(WorkspaceScreenTest, RealPointerDragsAPart) {
  ZV_REQUIRE_TOOL("xdotool");
  ASSERT_NO_FATAL_FAILURE(own_display());
  NestingApp& a = start();
  call({"wm", "geometry", ".", "1640x940+0+0"});
  call({"raise", "."});
  two_parts();
  settle();
  auto moving = a.workspace().state().placements[1];
  const int rx = std::stoi(call({"winfo", "rootx", screen().widgets().canvas}));
  const int ry = std::stoi(call({"winfo", "rooty", screen().widgets().canvas}));
  const auto from = at(1200, 350);
  const double scale = a.workspace().state().view_transform->scale;
  const int x0 = rx + static_cast<int>(std::lround(from.x)), y0 = ry + static_cast<int>(std::lround(from.y));
  const int dx = static_cast<int>(std::lround(200 * scale));
  // The events of a step are awaited until what they do shows (or ten seconds pass, on a busy machine).
  auto xdo = [&](std::vector<std::string> args, const std::function<bool()>& done) {
    call({"raise", "."});
    tk->update();
    args.insert(args.begin(), "xdotool");
    auto r = zv::testing::run_command(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int i = 0; i < 20 || (!done() && std::chrono::steady_clock::now() < until); ++i) {
      tk->update();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  const double target = 1000.0 + dx / scale;
  xdo({"mousemove", std::to_string(x0), std::to_string(y0)}, [] { return true; });
  xdo({"mousedown", "1"}, [&] { return !a.workspace().state().selected.empty(); });
  xdo({"mousemove", std::to_string(x0 + dx / 2), std::to_string(y0)}, [&] { return moving->x > 1000.0; });
  xdo({"mousemove", std::to_string(x0 + dx), std::to_string(y0)},
      [&] { return std::abs(moving->x - target) < 1.0 / scale; });
  xdo({"mouseup", "1"}, [&] { return !a.workspace().state().undo_stack.empty(); });
  EXPECT_EQ(a.workspace().state().selected, std::vector<parts::PlacementPtr>{moving});
  EXPECT_NEAR(moving->x, target, 1.0 / scale);
  EXPECT_EQ(a.frame().status().get(), "Zapisano ręczne położenie elementów");
  EXPECT_EQ(a.workspace().state().undo_stack.size(), 1u);
}

}  // namespace
}  // namespace zv::app
