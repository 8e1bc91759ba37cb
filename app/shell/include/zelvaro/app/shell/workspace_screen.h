#pragma once
// The sheet workspace on screen: the project panel, the sheet canvas with its toolbar and zoom bar, the
// properties and the element tree. It only turns the workspace model's scene, rows and texts into Tk
// widgets and forwards mouse, wheel, list and tree events to the model; every decision is the model's.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <set>
#include <string>
#include <vector>

#include "zelvaro/app/model/workspace.h"
#include "zelvaro/app/shell/window_ports.h"
#include "zelvaro/app/tk/tk_app.h"

namespace zv::app {

class WindowServices;

// What the screen asks of the job it shows: the editing model, the project name, and the window-wide commands
// its buttons give.
class WorkspaceScreenHost {
 public:
  virtual ~WorkspaceScreenHost() = default;
  virtual Workspace& model() = 0;
  virtual std::string shown_project_name() = 0;
  virtual void undo() = 0;
  virtual void redo() = 0;
  virtual void add_empty_sheet() = 0;
};

class WorkspaceScreen : public WorkspaceView {
 public:
  WorkspaceScreen(WindowServices& services, WorkspaceScreenHost& host, StatusLine& status);

  // Builders of the three panes; each creates its pane's frame in the paned window `parent`.
  void build_left_panel(const std::string& parent);
  void build_center(const std::string& parent);
  void build_right_panel(const std::string& parent);

  // WorkspaceView.
  std::pair<double, double> canvas_size() override;
  LabelMetrics* label_metrics() override { return &metrics_; }
  void show_scene(const SheetScene& scene) override;
  void show_tree(const ElementTree& tree) override;
  std::set<std::string> open_tree_rows() override;
  bool tree_row_open(const std::string& id) override;
  void set_tree_row_open(const std::string& id, bool open) override;
  std::string project_name() override;
  void show_project_panel(const ProjectPanel& panel) override;
  void show_properties(const Properties& properties) override;
  void show_status(const std::string& text) override;
  void message(MessageKind kind, const std::string& title, const std::string& text) override;
  bool ask_yes_no(const std::string& title, const std::string& text) override;
  std::optional<long long> ask_integer(const std::string& title, const std::string& prompt, long long initial,
                                       long long minimum) override;
  std::optional<std::string> ask_text(const std::string& title, const std::string& prompt,
                                      const std::string& initial) override;
  void open_operation_dialog(const OperationRef& op) override;

  // The Tk path names of the widgets and the names of their Tcl variables, set as the panes are built.
  struct Widgets {
    std::string canvas, zoom_label, sheet_label, manual_edit_var, manual_check;
    std::string project_header_name, project_materials, project_sheets;
    std::string element_tree, unplaced_list, element_filter_var, elements_tab, elements_toggle;
    std::string project_elements_var, project_unplaced_var;
    std::vector<std::string> property_vars;
    std::vector<std::string> toolbar_buttons;  // in creation order
    // The operation dialog opened last (empty before the first).
    std::string operation_window;
  };
  const Widgets& widgets() const { return widgets_; }

  // Whether a redraw changes the items that differ in place (on, the default) or deletes and creates them all.
  void set_incremental(bool on) { incremental_ = on; }
  // The canvas items drawn last (ids in scene order) and how many redraws changed items in place.
  std::size_t canvas_item_count() const { return item_ids_.size(); }

 private:
  Workspace& ws();
  void draw_all(const SheetScene& scene);
  void take_over_items(const SheetScene& scene);
  void tree_selected();
  void toggle_elements_panel();
  std::optional<std::string> ask_value(const std::string& title, const std::string& prompt, const std::string& initial,
                                       bool whole_number, long long minimum);

  // The same Tcl objects for the same words, so Tcl and Tk keep their lookups (command, option, colour,
  // font) cached inside them from one redraw to the next.
  const tk::TclObj& word(std::string_view text);
  const tk::TclObj& label_font(LabelFont font, int size);
  void add_options(const SceneItem& item, tk::Words& words, bool creating);
  const tk::TclObj& number_word(int value);
  tk::TclObj create_item(const SceneItem& item);

  // The label fonts' glyph widths and line heights as Tk measures them, each asked for once.
  class FontMetrics : public LabelMetrics {
   public:
    explicit FontMetrics(WorkspaceScreen& screen) : screen_(screen) {}
    double glyph_width(LabelFont font, int size, char32_t code_point) override;
    double line_height(LabelFont font, int size) override;

   private:
    WorkspaceScreen& screen_;
    std::unordered_map<std::uint64_t, double> widths_;
    std::map<std::pair<int, int>, double> heights_;
  };
  // The element tree's columns: the width a text takes in a cell (asked of Tk once per text) and the widths
  // given to the columns for the texts shown and the tree's width.
  double tree_text_width(const std::string& font, const std::string& text);
  void fit_tree_columns();
  // A mark drawn as a small image (a font need not have the character): "+" or "-".
  std::string mark_image(char mark);

  WindowServices& services_;
  tk::TkApp& tk_;
  WorkspaceScreenHost& host_;
  StatusLine& status_;
  Widgets widgets_;
  bool elements_expanded_ = true;
  bool incremental_ = true;
  FontMetrics metrics_{*this};
  std::unordered_map<std::string, tk::TclObj> words_;
  std::map<std::pair<int, int>, tk::TclObj> fonts_;
  std::map<int, tk::TclObj> numbers_;
  std::vector<SceneItem> shown_;
  std::vector<tk::TclObj> item_ids_;
  std::vector<std::string> expected_tree_selection_;
  std::string tree_heading_font_, tree_cell_font_;
  std::array<std::string, 5> tree_headings_;
  std::array<double, 5> tree_needs_{};  // the tree column's heading, then each value column's widest text
  double tree_width_ = 0;
  std::unordered_map<std::string, double> tree_text_widths_;
  // Each row's whole text and its depth (0 for the top row), shortened to the tree column when it is narrower.
  struct TreeLabel {
    std::string id;
    std::string text;
    int depth = 0;
    std::string shown;
  };
  std::vector<TreeLabel> tree_labels_;
  int tree_column_width_ = 0;
  void fit_tree_labels();
};

// Widths of the element tree's columns in a tree `width` pixels wide, from what each needs (the tree column
// first): each value column as wide as it needs and the tree column all that is left; where that leaves the
// tree column less than it needs, every column gives way in proportion.
std::vector<int> fit_tree_column_widths(double width, const std::vector<double>& needs);

}  // namespace zv::app
