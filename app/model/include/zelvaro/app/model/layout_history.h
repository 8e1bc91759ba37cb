#pragma once
// Undo and redo of manual layout edits: shallow snapshots of the layout keyed by placement objects, ten
// steps deep in each direction. Placements of approved (locked) sheets never change on a restore.
#include <cstddef>

#include "zelvaro/app/model/workspace_state.h"

namespace zv::app {

inline constexpr std::size_t HISTORY_DEPTH = 10;

// The present layout: every placement with its values, its lock and its grain group, the unplaced parts and
// the sheet on screen. Changes nothing.
LayoutSnapshot capture_history(const WorkspaceState& ws);
// Records an edit: appends to the undo stack (dropping the oldest beyond the depth) and empties redo.
void push_history(WorkspaceState& ws, LayoutSnapshot snapshot);
// Makes a snapshot the present layout. Locked placements keep their values and stay; a part that a locked
// placement holds now is never brought back by another placement of the snapshot nor into the unplaced
// list, so no part ends up placed twice. Rebuilds the group map, sets the sheet and empties the selection.
void restore_history(WorkspaceState& ws, const LayoutSnapshot& snapshot);
// One step back or forward; false when the stack was empty (nothing changed).
bool undo_step(WorkspaceState& ws);
bool redo_step(WorkspaceState& ws);

}  // namespace zv::app
