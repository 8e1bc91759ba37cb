#pragma once
// The sheet workspace: the editor of a nesting layout that the main window owns and forwards its events
// to. It decides everything (view, hit testing, selection, dragging with snapping, commands, grain groups,
// tree selection, operation parameters, history) on the workspace state and tells a view port what to show
// and what to ask. The Tk layer implements the port; tests use a scripted one.
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "zelvaro/app/model/layout_history.h"
#include "zelvaro/app/model/layout_rules.h"
#include "zelvaro/app/model/settings.h"
#include "zelvaro/app/model/workspace_state.h"
#include "zelvaro/app/model/workspace_views.h"

namespace zv::app {

enum class MessageKind { Info, Warning, Error };

// What the workspace needs of the screen. Every method has a harmless default, so a headless user
// overrides only what it looks at.
class WorkspaceView {
 public:
  virtual ~WorkspaceView() = default;
  // The sheet canvas's current size in pixels (1 x 1 before it is shown).
  virtual std::pair<double, double> canvas_size() { return {1.0, 1.0}; }
  // The widths of the label fonts; null for estimated ones.
  virtual LabelMetrics* label_metrics() { return nullptr; }
  virtual void show_scene(const SheetScene&) {}
  // Rebuilds the element tree; selecting its rows here must not call back into the workspace.
  virtual void show_tree(const ElementTree&) {}
  // Rows open in the tree widget now (part rows the operator unfolded).
  virtual std::set<std::string> open_tree_rows() { return {}; }
  virtual bool tree_row_open(const std::string&) { return false; }
  virtual void set_tree_row_open(const std::string&, bool) {}
  // The project's name for the panel header.
  virtual std::string project_name() { return {}; }
  virtual void show_project_panel(const ProjectPanel&) {}
  virtual void show_properties(const Properties&) {}
  virtual void show_status(const std::string&) {}
  virtual void message(MessageKind, const std::string& title, const std::string& text) {}
  virtual bool ask_yes_no(const std::string& title, const std::string& text) { return false; }
  // A whole number of at least `minimum`; nullopt when cancelled.
  virtual std::optional<long long> ask_integer(const std::string& title, const std::string& prompt, long long initial,
                                               long long minimum) {
    return std::nullopt;
  }
  // A text; nullopt when cancelled.
  virtual std::optional<std::string> ask_text(const std::string& title, const std::string& prompt,
                                              const std::string& initial) {
    return std::nullopt;
  }
  // Opens the (modal, not waited for) parameter dialog of an operation.
  virtual void open_operation_dialog(const OperationRef&) {}
};

// The texts of the operation parameter dialog when it opens.
struct OperationDialog {
  std::string title;  // part name, " — ", operation label
  std::string part_name;
  std::string info;   // operation label, "  |  Warstwa: ", layer
  std::string depth;  // initial field texts
  std::string allowance;
  std::string tool;
};

// The three parameters of an operation as typed; nullopt when one of them cannot be read.
struct OperationValues {
  std::optional<double> depth;
  std::optional<double> stock_allowance;
  std::optional<int> tool_no;
};
std::optional<OperationValues> parse_operation_values(const std::string& depth, const std::string& allowance,
                                                      const std::string& tool);
// The operator's answer for a grain direction: "pionowy" when it starts with "p" and holds "pion".
GrainDirection grain_direction_from_answer(const std::string& answer);

class Workspace {
 public:
  Workspace(WorkspaceState& ws, const SettingsVars& vars, WorkspaceView& view);

  WorkspaceState& state() { return ws_; }
  const WorkspaceState& state() const { return ws_; }
  WorkspaceView& view() { return view_; }
  // The "Edycja ręczna" switch: off, presses select but nothing is dragged.
  bool manual_edit = true;

  // View transform, zoom, pan and the sheet on screen.
  ViewTransform compute_transform();
  parts::Point world_to_canvas(double x, double y);
  parts::Point canvas_to_world(double cx, double cy);
  void pan_start(double x, double y);
  void pan_move(double x, double y);
  void reset_view();
  void zoom_by(double factor);
  void zoom_at(double factor, double x, double y);
  void on_mousewheel(double delta, double x, double y);
  void change_sheet(int delta);
  // A line of the project panel's sheet list chosen (line i is sheet i + 1).
  void select_sheet_line(std::size_t line);

  // Showing.
  void draw();
  void refresh_all();
  void refresh_element_list();
  void refresh_project_panel();
  void refresh_properties();
  void set_filter(ElementFilter filter);
  ElementFilter filter() const { return filter_; }
  // The tree as last shown.
  const ElementTree& tree() const { return tree_; }
  // The scene as last built.
  const SheetScene& scene() const { return scene_; }

  // Hit testing (canvas pixels).
  parts::PlacementPtr placement_at(double cx, double cy);
  const parts::Contour* operation_at(double cx, double cy, const parts::PlacementPtr& pl);

  // The left mouse button on the canvas.
  void press(double cx, double cy, bool ctrl);
  void drag(double cx, double cy);
  void release();

  // Commands.
  void rotate_selected();
  void toggle_lock_selected();
  void create_grain_group();
  void move_to_sheet_dialog();
  void unplace_selected();
  // `row`: the chosen line of the unplaced list.
  void place_unplaced(std::optional<std::size_t> row);

  // Element tree: the rows selected in the widget, in tree order; a double click on a row (nullopt below
  // the last row); an operation hit on the canvas.
  void list_select(const std::vector<std::string>& rows);
  void element_tree_double_click(const std::optional<std::string>& row);
  void select_operation(const parts::PlacementPtr& pl, const parts::Contour* contour);

  // Operation parameters. `save_operation` returns the error text when a value cannot be read (nothing is
  // stored then).
  OperationDialog operation_dialog(const OperationRef& op);
  std::optional<std::string> save_operation(const OperationRef& op, const std::string& depth,
                                            const std::string& allowance, const std::string& tool, bool same_type);

  // History.
  void undo_project();
  void redo_project();

  // A new job was put into the state (project load): no history, selection or gesture, first sheet, fitted
  // view. The caller shows it (refresh_all).
  void job_replaced();

  // The rules read from the settings now.
  SheetRules rules() const { return sheet_rules(vars_); }

 private:
  void status(const std::string& text) { view_.show_status(text); }
  SheetScene& rebuild_scene();

  WorkspaceState& ws_;
  const SettingsVars& vars_;
  WorkspaceView& view_;
  ElementFilter filter_ = ElementFilter::All;
  ElementTree tree_;
  SheetScene scene_;
};

}  // namespace zv::app
