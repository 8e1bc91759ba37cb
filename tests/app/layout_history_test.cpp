/*
 * Drives the undo and redo stacks of a WorkspaceState directly, with no window or command layer.
 * Each test takes a snapshot, changes the workspace, pushes the snapshot and then steps back or
 * forward. The stacks hold states from before a change, so the order snapshot, change, push
 * matters. Later tests lock a placement after the push, to show that a restore works around
 * approved placements.
 */
#include "zelvaro/app/model/layout_history.h"

#include <gtest/gtest.h>

#include "workspace_fixture.h"

namespace zv::app {
namespace {

using namespace zv::app::fixture;

// Records an edit the way the commands do: snapshot first, change, push.
void edit(WorkspaceState& ws, const parts::PlacementPtr& p, double x) {
  // A snapshot taken after the change would hold the new x, and undo would then restore nothing.
  LayoutSnapshot s = capture_history(ws);
  p->x = x;
  push_history(ws, std::move(s));
}

TEST(LayoutHistory, TenStepsEachWayAndRedoSurvivesUntilTheNextEdit) {
  WorkspaceState ws;
  auto p = place(ws, make_part("A", 100, 100), 1, 0, 15);
  // Eleven edits against a limit of ten: the snapshot with x = 0 falls off the bottom, so ten
  // undos end at x = 1.
  for (int i = 1; i <= 11; ++i) edit(ws, p, i);
  EXPECT_EQ(ws.undo_stack.size(), 10u);
  int undos = 0;
  while (undo_step(ws)) ++undos;
  EXPECT_EQ(undos, 10);
  EXPECT_EQ(p->x, 1.0);  // the first edit's result: its own snapshot was dropped
  EXPECT_EQ(ws.redo_stack.size(), 10u);
  // Three redos from x = 1 reach 4 and leave seven of the ten steps; the undo that follows returns
  // to 3 without clearing the rest.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(redo_step(ws));
  EXPECT_EQ(p->x, 4.0);
  EXPECT_EQ(ws.redo_stack.size(), 7u);
  ASSERT_TRUE(undo_step(ws));
  EXPECT_EQ(p->x, 3.0);
  edit(ws, p, 50);
  EXPECT_TRUE(ws.redo_stack.empty());
  EXPECT_FALSE(redo_step(ws));
}

TEST(LayoutHistory, UnplacedPartComesBackAsTheSameObjectWithItsGroup) {
  WorkspaceState ws;
  auto a = place(ws, make_part("A", 100, 100), 2, 15, 15);
  auto b = place(ws, make_part("B", 100, 100), 2, 200, 15);
  ws.part_group[a->id()] = "G1";
  ws.selected = {a};
  ws.current_sheet = 2;
  LayoutSnapshot s = capture_history(ws);
  ws.placements = {b};
  ws.unplaced = {a->part};
  ws.current_sheet = 1;
  push_history(ws, std::move(s));
  ASSERT_TRUE(undo_step(ws));
  ASSERT_EQ(ws.placements.size(), 2u);
  // Pointer equality matters here: groups are keyed by placement id, so a rebuilt copy would lose
  // its group.
  EXPECT_EQ(ws.placements[0], a);
  EXPECT_TRUE(ws.unplaced.empty());
  EXPECT_EQ(ws.part_group.at(a->id()), "G1");
  EXPECT_EQ(ws.current_sheet, 2);
  // The selection is not restored although the snapshot was taken with a selected; the current
  // sheet is.
  EXPECT_TRUE(ws.selected.empty());
}

TEST(LayoutHistory, ApprovedPlacementsStayWhereTheyAre) {
  WorkspaceState ws;
  auto p = place(ws, make_part("A", 100, 100), 1, 15, 15);
  edit(ws, p, 300);
  p->locked = true;
  // The step still counts as done and returns true, even though the only placement it covers is
  // locked and keeps x = 300.
  ASSERT_TRUE(undo_step(ws));
  EXPECT_EQ(p->x, 300.0);
  EXPECT_TRUE(p->is_locked());

  // A placement made after the snapshot and approved since stays, after the restored ones, without group.
  WorkspaceState w2;
  auto q = place(w2, make_part("Q", 100, 100), 1, 15, 15);
  auto part = make_part("NEW", 50, 50);
  w2.unplaced = {part};
  LayoutSnapshot s = capture_history(w2);
  auto placed = std::make_shared<parts::Placement>(part, 1, 500, 500, 0, 50, 50);
  w2.placements.push_back(placed);
  w2.unplaced.clear();
  w2.part_group[placed->id()] = "G";
  push_history(w2, std::move(s));
  placed->locked = true;
  ASSERT_TRUE(undo_step(w2));
  EXPECT_EQ(w2.placements, (std::vector<parts::PlacementPtr>{q, placed}));
  // The snapshot lists the part as unplaced, but its locked placement stays, so the restore has to
  // leave it out of that list.
  EXPECT_TRUE(w2.unplaced.empty());
  EXPECT_FALSE(w2.part_group.count(placed->id()));
}

TEST(LayoutHistory, AnUndoNeverPutsOnePartOnTwoSheets) {
  // Unplace A (part P), place P again as B, approve B's sheet, undo twice.
  WorkspaceState ws;
  auto part = make_part("P", 100, 100);
  auto a = place(ws, part, 1, 15, 15);
  LayoutSnapshot s1 = capture_history(ws);
  ws.placements.clear();
  ws.unplaced = {part};
  push_history(ws, std::move(s1));
  LayoutSnapshot s2 = capture_history(ws);
  auto b = std::make_shared<parts::Placement>(part, 2, 15, 15, 0, 100, 100);
  ws.placements = {b};
  ws.unplaced.clear();
  push_history(ws, std::move(s2));
  b->locked = true;
  // The first undo would list P as unplaced and the second would bring back A, but locked B
  // already holds P, so both are left out.
  ASSERT_TRUE(undo_step(ws));
  ASSERT_TRUE(undo_step(ws));
  EXPECT_EQ(ws.placements, std::vector<parts::PlacementPtr>{b});
  EXPECT_TRUE(ws.unplaced.empty());
  // And redo back to the present keeps it once as well.
  ASSERT_TRUE(redo_step(ws));
  ASSERT_TRUE(redo_step(ws));
  EXPECT_EQ(ws.placements, std::vector<parts::PlacementPtr>{b});
  EXPECT_TRUE(ws.unplaced.empty());
  (void)a;
}

}  // namespace
}  // namespace zv::app
