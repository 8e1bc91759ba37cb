#pragma once
// The workspace state that the main window owns for the life of the window: the job, the layout, the view,
// the selection, the history and the job's settings. The layout editor, the job intake, the outputs and the
// production transfer read and change these fields on the Tk thread.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zelvaro/json/json.h"
#include "zelvaro/parts/core.h"

namespace zv::app {

struct PaletteCadImportResult;  // result record of the PaletteCAD import

// Canvas position of the drawn sheet's top-left corner, pixels per millimetre and the sheet size in mm.
struct ViewTransform {
  double ox = 0.0;
  double oy = 0.0;
  double scale = 1.0;
  double sw = 0.0;
  double sh = 0.0;
};

// One placement as an undo snapshot remembers it.
struct SnapshotEntry {
  parts::PlacementPtr placement;
  int sheet = 1;
  double x = 0.0;
  double y = 0.0;
  int rotation = 0;
  double width = 0.0;
  double height = 0.0;
  bool locked = false;
  std::optional<std::string> group;
};

struct LayoutSnapshot {
  std::vector<SnapshotEntry> placements;
  std::vector<parts::PartPtr> unplaced;
  int current_sheet = 1;
};

// Direction in which the grain runs on across a group's members.
enum class GrainDirection { Horizontal, Vertical };

struct GrainGroup {
  GrainDirection direction = GrainDirection::Horizontal;
  std::vector<std::uint64_t> parts;  // placement ids in their order
};

// The machining operation picked on the canvas or in the element tree: a placement and one of its
// part's contours (by identity).
struct OperationRef {
  parts::PlacementPtr placement;
  const parts::Contour* contour = nullptr;
};

// What a left-button or right-button gesture on the sheet canvas is doing.
enum class DragMode { Idle, Move, Pan };

// Where a gesture began: for a move the press point in sheet millimetres (x, y); for a pan the pointer in
// canvas pixels (x, y) and the pan offsets at the press.
struct DragOrigin {
  double x = 0.0;
  double y = 0.0;
  double pan_x = 0.0;
  double pan_y = 0.0;
};

// One placement that a move drag carries, with its position at the press.
struct DragStart {
  parts::PlacementPtr placement;
  double x = 0.0;
  double y = 0.0;
};

struct WorkspaceState {
  std::vector<parts::PartPtr> parts;
  std::vector<parts::PartPtr> final_parts;
  std::vector<parts::PlacementPtr> placements;
  std::optional<std::filesystem::path> folder;
  int current_sheet = 1;
  double zoom = 1.0;
  double pan_x = 0.0;
  double pan_y = 0.0;
  std::optional<ViewTransform> view_transform;
  std::vector<parts::PlacementPtr> selected;
  DragMode drag_mode = DragMode::Idle;
  std::optional<DragOrigin> drag_origin;
  std::vector<DragStart> drag_snapshot;
  std::vector<LayoutSnapshot> undo_stack;
  std::vector<LayoutSnapshot> redo_stack;
  std::optional<LayoutSnapshot> pending_history;
  bool snap_active = false;
  std::vector<std::pair<std::string, GrainGroup>> grain_groups;  // in creation order
  std::map<std::uint64_t, std::string> part_group;               // placement id -> group name
  std::vector<parts::PartPtr> unplaced;
  std::map<int, json::Box> empty_sheets;  // sheet number -> {"symbol", "thickness", "grain"}
  std::string current_category = "Nesting";
  std::optional<OperationRef> current_operation;
  std::shared_ptr<const PaletteCadImportResult> last_palettecad_result;
  std::optional<std::string> selected_postprocessor_id;
  std::optional<std::filesystem::path> import_root;
  std::optional<std::filesystem::path> orders_root;
  json::Box material_settings;  // material name -> {"thickness", "grain", "lamination"}; an object

  WorkspaceState();
};

}  // namespace zv::app
