/*
 * Implements undo and redo of the layout with snapshots held on two stacks. A snapshot keeps the
 * shared placement pointers together with copies of their values, so restoring writes into the
 * same objects and they keep their identity. Placements that are locked at the time of a restore
 * stay as they are, whatever the snapshot says about them. A step saves the present on the
 * opposite stack before it restores the target.
 */
#include "zelvaro/app/model/layout_history.h"

#include <map>
#include <unordered_map>
#include <unordered_set>

namespace zv::app {

using parts::Part;
using parts::Placement;
using parts::PlacementPtr;

// The values are copied beside the pointer because the placements are changed in place; the
// pointer alone would show the later state.
LayoutSnapshot capture_history(const WorkspaceState& ws) {
  LayoutSnapshot s;
  s.placements.reserve(ws.placements.size());
  for (const PlacementPtr& p : ws.placements) {
    SnapshotEntry e;
    e.placement = p;
    e.sheet = p->sheet;
    e.x = p->x;
    e.y = p->y;
    e.rotation = p->rotation;
    e.width = p->width;
    e.height = p->height;
    e.locked = p->is_locked();
    auto g = ws.part_group.find(p->id());
    if (g != ws.part_group.end()) e.group = g->second;
    s.placements.push_back(std::move(e));
  }
  s.unplaced = ws.unplaced;
  s.current_sheet = ws.current_sheet;
  return s;
}

// The snapshot has to be the state from before the change, as `step` captures the present state
// itself. A new change also makes the redo states invalid, and the oldest undo states go once the
// depth is exceeded.
void push_history(WorkspaceState& ws, LayoutSnapshot snapshot) {
  ws.undo_stack.push_back(std::move(snapshot));
  while (ws.undo_stack.size() > HISTORY_DEPTH) ws.undo_stack.erase(ws.undo_stack.begin());
  ws.redo_stack.clear();
}

void restore_history(WorkspaceState& ws, const LayoutSnapshot& snapshot) {
  // 1. The placements locked now, in layout order.
  std::vector<PlacementPtr> locked_now;
  std::unordered_set<const Placement*> locked_set;
  for (const PlacementPtr& p : ws.placements) {
    if (p->is_locked()) {
      locked_now.push_back(p);
      locked_set.insert(p.get());
    }
  }
  // The locked placements that the snapshot lacks stay too; their parts may not come back through another
  // placement of the snapshot (one count per such placement).
  std::unordered_set<const Placement*> in_snapshot;
  for (const SnapshotEntry& e : snapshot.placements) in_snapshot.insert(e.placement.get());
  std::unordered_map<const Part*, int> held_by_appended;
  for (const PlacementPtr& p : locked_now) {
    if (!in_snapshot.count(p.get())) ++held_by_appended[p->part.get()];
  }

  std::vector<PlacementPtr> restored;
  restored.reserve(snapshot.placements.size() + locked_now.size());
  std::unordered_set<const Placement*> restored_set;
  std::map<std::uint64_t, std::string> groups;
  for (const SnapshotEntry& e : snapshot.placements) {
    Placement& p = *e.placement;
    if (restored_set.count(&p)) continue;  // a snapshot never lists one placement twice; stay safe
    if (!locked_set.count(&p)) {
      // Example: the snapshot lists two unlocked placements of a part, and a locked placement made
      // later holds one piece of it. The first listed one is skipped and lowers the count to 0,
      // the second is restored, so the number of pieces stays two.
      auto held = held_by_appended.find(p.part.get());
      if (held != held_by_appended.end() && held->second > 0) {
        --held->second;
        continue;
      }
      p.sheet = e.sheet;
      p.x = e.x;
      p.y = e.y;
      p.rotation = e.rotation;
      p.width = e.width;
      p.height = e.height;
      // The lock comes back as well, so a placement unlocked since the snapshot can be locked
      // again from here on.
      p.locked = e.locked;
    }
    restored.push_back(e.placement);
    restored_set.insert(&p);
    if (e.group && !e.group->empty()) groups[p.id()] = *e.group;
  }
  for (const PlacementPtr& p : locked_now) {
    if (!restored_set.count(p.get())) {
      restored.push_back(p);
      restored_set.insert(p.get());
    }
  }
  // Collected after the restore, so that locks brought back by the snapshot count too. A part held
  // by a locked placement must not be listed as unplaced at the same time.
  std::unordered_set<const Part*> locked_parts;
  for (const PlacementPtr& p : restored) {
    if (p->is_locked()) locked_parts.insert(p->part.get());
  }
  ws.placements = std::move(restored);
  ws.unplaced.clear();
  for (const parts::PartPtr& part : snapshot.unplaced) {
    if (!locked_parts.count(part.get())) ws.unplaced.push_back(part);
  }
  ws.part_group = std::move(groups);
  ws.current_sheet = snapshot.current_sheet;
  // The selection may point to placements that are no longer in the layout.
  ws.selected.clear();
}

namespace {

bool step(WorkspaceState& ws, std::vector<LayoutSnapshot>& from, std::vector<LayoutSnapshot>& to) {
  if (from.empty()) return false;
  // Must come before the restore, which overwrites the placements in place and would leave nothing
  // to redo.
  LayoutSnapshot present = capture_history(ws);
  LayoutSnapshot target = std::move(from.back());
  from.pop_back();
  to.push_back(std::move(present));
  while (to.size() > HISTORY_DEPTH) to.erase(to.begin());
  restore_history(ws, target);
  return true;
}

}  // namespace

bool undo_step(WorkspaceState& ws) { return step(ws, ws.undo_stack, ws.redo_stack); }
bool redo_step(WorkspaceState& ws) { return step(ws, ws.redo_stack, ws.undo_stack); }

}  // namespace zv::app
