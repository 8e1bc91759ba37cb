/*
 * Drives a Workspace the way an operator would, with presses, drags, tree clicks and dialog
 * answers, and checks the shared WorkspaceState and what the scripted view recorded. Layouts are
 * written into the state directly, then Workspace methods act on it and the test reads back
 * placements, selection, history stacks and messages. A mouse edit runs press, drag, release: the
 * drag already moves the parts, and the release keeps or refuses the result and records the undo
 * step. The last test chains these edits on a 60-part layout and then walks the whole history back
 * and forth.
 */
#include "zelvaro/app/model/workspace.h"

#include <gtest/gtest.h>

#include "workspace_fixture.h"

namespace zv::app {
namespace {

using namespace zv::app::fixture;
using parts::PlacementPtr;

// The workspace is built from the three members above it, and members are constructed in
// declaration order, so `w` has to stay last. It works on this same state and view, which is why
// tests can change `ws` between calls and read the outcome there.
class WorkspaceTest : public ::testing::Test {
 protected:
  WorkspaceState ws;
  SettingsVars vars;
  ScriptedView view;
  Workspace w{ws, vars, view};

  void SetUp() override { view.size = ONE_TO_ONE; }
  // A press, motion and release at sheet millimetres.
  void press(double x, double y, bool ctrl = false) { w.press(cx(x), cy(y), ctrl); }
  void drag(double x, double y) { w.drag(cx(x), cy(y)); }
};

TEST_F(WorkspaceTest, PressSelectsAddsRemovesAndKeepsAMultipleSelection) {
  auto a = place(ws, make_part("A", 100, 100), 1, 100, 100);
  auto b = place(ws, make_part("B", 100, 100), 1, 300, 100);
  auto c = place(ws, make_part("C", 100, 100), 1, 500, 100);
  // A plain press on an unselected part makes it the whole selection; the Ctrl presses below then
  // add to it in press order.
  press(150, 150);
  EXPECT_EQ(ws.selected, std::vector<PlacementPtr>{a});
  w.release();
  press(350, 150, true);
  press(550, 150, true);
  EXPECT_EQ(ws.selected, (std::vector<PlacementPtr>{a, b, c}));
  w.release();
  press(350, 150);  // a member of the selection: all stay and all move
  EXPECT_EQ(ws.selected.size(), 3u);
  // The drag is 20 mm to the right, so A goes from 100 to 120 and C from 500 to 520, although the
  // pointer is on B.
  drag(370, 150);
  EXPECT_DOUBLE_EQ(a->x, 120);
  EXPECT_DOUBLE_EQ(c->x, 520);
  w.release();
  press(350, 150, true);  // Ctrl on a selected part takes it out; the rest still moves
  EXPECT_EQ(ws.selected, (std::vector<PlacementPtr>{a, c}));
  EXPECT_EQ(ws.drag_mode, DragMode::Move);
  w.release();
  // Empty sheet area: with Ctrl the selection stays, without Ctrl it is cleared and no drag
  // begins.
  press(1500, 1500, true);
  EXPECT_EQ(ws.selected.size(), 2u);
  press(1500, 1500);
  EXPECT_TRUE(ws.selected.empty());
  EXPECT_EQ(ws.drag_mode, DragMode::Idle);
}

TEST_F(WorkspaceTest, PlacementAndOperationHits) {
  parts::Contour left, right;
  // With the part at (100, 50) these paths lie at sheet x = 140 and x = 160, both from y = 100 to
  // y = 110.
  left.points = {{40, 50}, {40, 60}};
  right.points = {{60, 50}, {60, 60}};
  auto part = make_part("A", 300, 200, "MDF", {left, right});
  auto a = place(ws, part, 1, 100, 50);
  auto over = place(ws, make_part("B", 100, 100), 1, 350, 200);
  // C covers the same area as A but on sheet 2. It was placed later, so it would win the hits
  // below if other sheets were searched.
  place(ws, make_part("C", 300, 200), 2, 100, 50);
  // The point (400, 250) is A's upper right corner and also inside B, which spans 350 to 450 by
  // 200 to 300.
  EXPECT_EQ(w.placement_at(cx(400), cy(250)), over);  // later in the layout wins
  EXPECT_EQ(w.placement_at(cx(100), cy(50)), a);      // borders are inclusive
  EXPECT_EQ(w.placement_at(cx(99.9), cy(50)), nullptr);
  // Scale 1 px/mm: tolerance 16 mm. Both paths have a vertex at the same distance: the first wins.
  EXPECT_EQ(w.operation_at(cx(100 + 50), cy(50 + 55), a), &part->contours[1]);
  // At x = 158 the right path is 2 mm away sideways and the left one 18 mm, beyond the tolerance,
  // so order no longer matters.
  EXPECT_EQ(w.operation_at(cx(100 + 58), cy(50 + 55), a), &part->contours[2]);
  EXPECT_EQ(w.operation_at(cx(100 + 60 + 16), cy(50 + 60), a), &part->contours[2]);  // exactly the tolerance
  EXPECT_EQ(w.operation_at(cx(100 + 60 + 16.01), cy(50 + 60), a), nullptr);
  // Inside the part but far from any path, so the part is hit and no operation is.
  EXPECT_EQ(w.operation_at(cx(250), cy(200), a), nullptr);
  EXPECT_EQ(w.operation_at(cx(0), cy(0), nullptr), nullptr);
  // A press on an operation opens its dialog; the tree's own selection then clears the highlight.
  press(100 + 41, 50 + 50);
  ASSERT_EQ(view.dialogs.size(), 1u);
  EXPECT_EQ(view.dialogs[0].contour, &part->contours[1]);
  EXPECT_FALSE(ws.current_operation.has_value());
}

TEST_F(WorkspaceTest, DragSnapsToTheSpacingAndRecordsOneStep) {
  // Q ends at x = 400, and with the 10 mm spacing the nearest allowed left edge for P is 410. P's
  // height range 150 to 350 lies within Q's 100 to 400, so the two face each other.
  auto fixed = place(ws, make_part("Q", 300, 300), 1, 100, 100);
  auto moving = place(ws, make_part("P", 200, 200), 1, 600, 150);
  press(700, 250);
  drag(700 - 185, 250);  // raw x = 415: 5 mm closer than the spacing
  // The snap is applied during the drag already: 600 - 185 = 415, corrected by -5 to 410. The
  // release keeps that position.
  EXPECT_DOUBLE_EQ(moving->x, 410);
  EXPECT_TRUE(ws.snap_active);
  w.release();
  EXPECT_DOUBLE_EQ(moving->x, 410);
  EXPECT_EQ(view.last_status(), "Dociągnięto elementy z odstępem 10 mm");
  EXPECT_EQ(ws.undo_stack.size(), 1u);
  EXPECT_EQ(ws.drag_mode, DragMode::Idle);

  // P now spans 410 to 610, so this press still hits it, and 15 mm to the right leaves a gap of 25
  // to Q.
  press(500, 250);
  drag(515, 250);  // raw x = 425: the correction of -15 lies beyond the 14 mm threshold
  w.release();
  EXPECT_DOUBLE_EQ(moving->x, 425);
  EXPECT_EQ(view.last_status(), "Zapisano ręczne położenie elementów");
  EXPECT_EQ(ws.undo_stack.size(), 2u);
  (void)fixed;
}

TEST_F(WorkspaceTest, RefusedDropGoesBackAndReleaseWithoutMoveRecordsNothing) {
  place(ws, make_part("Q", 300, 300), 1, 100, 100);
  auto p = place(ws, make_part("P", 200, 200), 1, 600, 150);
  auto q = place(ws, make_part("R", 100, 100), 1, 1200, 1200);
  // P and R share a group, so dragging P alone takes R along, even though R is not pressed or
  // selected.
  ws.part_group[p->id()] = "G";
  ws.part_group[q->id()] = "G";
  press(700, 250);
  // The shift of -300 puts P at 300 to 500, over Q's 100 to 400. R moves by the same amount to a
  // free spot, so the refusal is due to P alone.
  drag(400, 250);  // onto Q
  w.release();
  EXPECT_EQ(view.last_status(), "Kolizja: P / Q");
  EXPECT_DOUBLE_EQ(p->x, 600);
  EXPECT_DOUBLE_EQ(q->x, 1200);  // the group member went back too
  EXPECT_TRUE(ws.undo_stack.empty());

  // This entry makes the redo stack non-empty, so the test can tell whether a drop that records no
  // step leaves it alone.
  ws.redo_stack.push_back(capture_history(ws));
  press(700, 250);
  drag(700.0005, 250);  // within 0.001 mm: no step, redo survives
  w.release();
  // The status reports a saved position even though the shift of 0.0005 mm is too small for a
  // history step; the stacks, not the text, show whether something was recorded.
  EXPECT_EQ(view.last_status(), "Zapisano ręczne położenie elementów");
  EXPECT_TRUE(ws.undo_stack.empty());
  EXPECT_EQ(ws.redo_stack.size(), 1u);
}

TEST_F(WorkspaceTest, LockedPartsAndTheManualSwitchPreventMoves) {
  auto locked = place(ws, make_part("L", 100, 100), 1, 100, 100);
  auto free = place(ws, make_part("F", 100, 100), 1, 400, 100);
  locked->locked = true;
  // A locked part can be selected but does not start a drag.
  press(150, 150);
  EXPECT_EQ(ws.selected, std::vector<PlacementPtr>{locked});
  EXPECT_EQ(ws.drag_mode, DragMode::Idle);
  press(450, 150, true);  // a selection with a locked part: only the free one moves
  drag(550, 150);
  EXPECT_DOUBLE_EQ(locked->x, 100);
  EXPECT_DOUBLE_EQ(free->x, 500);
  w.release();

  // With manual editing off a press still selects, but the drag moves nothing and the release
  // reports nothing. The free part stands at 500 to 600 by now, so the press at 550 hits it.
  w.manual_edit = false;
  view.statuses.clear();
  press(1500, 1500);
  press(550, 150);
  drag(700, 150);
  w.release();
  EXPECT_DOUBLE_EQ(free->x, 500);
  EXPECT_TRUE(view.statuses.empty());
  EXPECT_EQ(ws.selected, std::vector<PlacementPtr>{free});
}

TEST_F(WorkspaceTest, PanZoomAndSheetSwitching) {
  // The canvas no longer has the ONE_TO_ONE size, so the coordinates passed to press() in this
  // test are not sheet millimetres.
  view.size = {1000, 700};
  w.pan_start(100, 100);
  w.pan_move(130, 90);
  EXPECT_DOUBLE_EQ(ws.pan_x, 30);
  EXPECT_DOUBLE_EQ(ws.pan_y, -10);
  w.pan_move(100, 100);
  EXPECT_DOUBLE_EQ(ws.pan_x, 0);
  press(10, 10);  // a left press ends the pan
  // A repaint would raise this count, so an equal count after pan_move shows that the ended pan is
  // ignored.
  int scenes = view.scenes;
  w.pan_move(200, 200);
  EXPECT_EQ(view.scenes, scenes);

  // The point under the pointer stays put: with a factor of 1.15 the pan becomes 200 - 200 * 1.15
  // = -30 and 150 - 150 * 1.15 = -22.5.
  w.on_mousewheel(120, 200, 150);
  EXPECT_NEAR(ws.pan_x, -30, 1e-9);
  EXPECT_NEAR(ws.pan_y, -22.5, 1e-9);
  w.reset_view();
  // Thirteen steps run into the upper limit of 10. The wheel's factor of 1.15 would reach only
  // about 6.15 from zoom 1, so ZOOM_STEP is a larger factor than the wheel's.
  for (int i = 0; i < 13; ++i) w.zoom_by(ZOOM_STEP);
  EXPECT_DOUBLE_EQ(ws.zoom, 10.0);
  w.on_mousewheel(1, 0, 0);
  EXPECT_NEAR(ws.pan_x, 0, 1e-9);  // ratio 1 at the limit
  // A wheel delta of 0 counts as zooming out: 10 / 1.15 is about 8.696, shown as 870%.
  w.on_mousewheel(0, 0, 0);
  EXPECT_DOUBLE_EQ(ws.zoom, 10.0 / 1.15);
  EXPECT_EQ(w.scene().zoom_text, "870%");

  // The one part on sheet 3 makes 3 the last sheet of the layout.
  place(ws, make_part("A", 10, 10), 3, 15, 15);
  ws.selected = {ws.placements[0]};
  ws.current_sheet = 3;
  // There is no sheet 4 to go to, so the number stays, yet the selection and the zoom are reset
  // all the same.
  w.change_sheet(1);
  EXPECT_EQ(ws.current_sheet, 3);
  EXPECT_TRUE(ws.selected.empty());
  EXPECT_DOUBLE_EQ(ws.zoom, 1.0);
  w.change_sheet(-1);
  EXPECT_EQ(ws.current_sheet, 2);
  // A current sheet beyond the layout's last one is kept: stepping forward stays at 5 instead of
  // jumping back to 3, and stepping back goes to 4.
  ws.current_sheet = 5;
  w.change_sheet(1);
  EXPECT_EQ(ws.current_sheet, 5);
  w.change_sheet(-1);
  EXPECT_EQ(ws.current_sheet, 4);
  int panels = view.panels;
  w.select_sheet_line(3);  // the sheet on screen: nothing happens
  EXPECT_EQ(view.panels, panels);
  w.select_sheet_line(0);
  EXPECT_EQ(ws.current_sheet, 1);
}

TEST_F(WorkspaceTest, RotateRefusesGrainAndUndoesAnInvalidTurn) {
  no_grain(ws, "PLAIN");
  // MDF is not marked with no_grain here and counts as a material with grain.
  auto grain = place(ws, make_part("G", 300, 600, "MDF"), 1, 100, 1000);
  auto plain = place(ws, make_part("BOK_L", 300, 600, "PLAIN"), 1, 1400, 15);
  ws.part_group[grain->id()] = "X";
  ws.part_group[plain->id()] = "X";
  ws.selected = {plain};
  // Only the plain part is selected, but its group partner has grain, so the turn is refused for
  // the whole group.
  w.rotate_selected();
  EXPECT_EQ(view.last_message().rfind("Kierunek usłojenia|", 0), 0u);
  EXPECT_EQ(plain->rotation, 0);
  ws.part_group.clear();
  // Without the group the turn fits: from x = 1400 the new width of 600 ends at 2000 on the 2070
  // mm sheet.
  w.rotate_selected();
  EXPECT_EQ(plain->rotation, 90);
  EXPECT_DOUBLE_EQ(plain->width, 600);
  EXPECT_EQ(ws.undo_stack.size(), 1u);
  // Puts the part back to its unturned shape by hand, which adds no undo step, so the count of 1
  // below still belongs to the first turn.
  plain->rotation = 0;
  std::swap(plain->width, plain->height);
  // The 300 mm width still fits from 1700, but 600 mm would end at 2300, past the sheet edge. The
  // failed turn has to restore both rotation and size.
  plain->x = 1700;
  w.rotate_selected();
  EXPECT_EQ(view.last_message(), "Nie można obrócić|BOK_L: element wychodzi poza obszar roboczy płyty");
  EXPECT_EQ(plain->rotation, 0);
  EXPECT_DOUBLE_EQ(plain->width, 300);
  EXPECT_EQ(ws.undo_stack.size(), 1u);
}

TEST_F(WorkspaceTest, ApprovingChecksTheSheetAsksAndLocksForGood) {
  // A spans 100 to 200 and B 150 to 250 in both directions, so they overlap until B moves to x =
  // 400.
  auto a = place(ws, make_part("A", 100, 100), 3, 100, 100);
  auto b = place(ws, make_part("B", 100, 100), 3, 150, 150);
  ws.current_sheet = 3;
  w.toggle_lock_selected();  // overlapping parts: refused before the question
  EXPECT_EQ(view.last_message(), "Nie można zatwierdzić arkusza|Kolizja: A / B");
  EXPECT_TRUE(view.questions.empty());
  b->x = 400;
  // The first answer declines and leaves the parts unlocked, the second approves.
  view.yes_no = {false, true};
  w.toggle_lock_selected();
  EXPECT_FALSE(a->is_locked());
  w.toggle_lock_selected();
  EXPECT_TRUE(a->is_locked() && b->is_locked());
  EXPECT_EQ(view.last_status(), "Zatwierdzono arkusz 3. Dalsza optymalizacja go nie zmieni.");
  // Approval is not an undoable step, so undo cannot take the lock off again.
  EXPECT_TRUE(ws.undo_stack.empty());
  w.toggle_lock_selected();
  EXPECT_EQ(view.last_message(), "Arkusz zatwierdzony|Ten arkusz jest już zatwierdzony i nie można go odblokować.");
  // Two questions for four calls: the overlapping sheet and the already approved one are refused
  // without asking.
  EXPECT_EQ(view.questions.size(), 2u);
}

TEST_F(WorkspaceTest, MoveUnplaceAndPlace) {
  std::vector<PlacementPtr> five;
  for (int i = 0; i < 5; ++i)
    five.push_back(place(ws, make_part("P" + std::to_string(i), 400, 300), 1, 15 + 410 * i, 15));
  ws.selected = five;
  // The nullopt stands for a cancelled dialog, which must leave no undo step; the second call then
  // gets sheet 2.
  view.integers = {std::nullopt, 2};
  w.move_to_sheet_dialog();
  EXPECT_TRUE(ws.undo_stack.empty());
  w.move_to_sheet_dialog();
  // Moved parts are laid out afresh in rows, 400 + 10 mm apart. The fifth starts a second row at y
  // = 15 + 300 + 10 = 325, although all five stood in one row on sheet 1.
  const double expected[5][2] = {{15, 15}, {425, 15}, {835, 15}, {1245, 15}, {15, 325}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(five[i]->sheet, 2);
    EXPECT_DOUBLE_EQ(five[i]->x, expected[i][0]);
    EXPECT_DOUBLE_EQ(five[i]->y, expected[i][1]);
  }
  EXPECT_EQ(ws.current_sheet, 2);
  EXPECT_EQ(ws.selected.size(), 5u);
  EXPECT_EQ(ws.undo_stack.size(), 1u);

  five[4]->locked = true;
  // A mixed selection: the free part leaves the sheet, the locked one stays placed, and the
  // selection is emptied.
  ws.selected = {five[0], five[4]};
  w.unplace_selected();
  EXPECT_EQ(ws.placements.size(), 4u);
  EXPECT_EQ(ws.unplaced, std::vector<parts::PartPtr>{five[0]->part});
  EXPECT_TRUE(ws.selected.empty());
  EXPECT_EQ(ws.undo_stack.size(), 2u);
  ws.selected = {five[4]};
  w.unplace_selected();  // locked only: nothing, no step
  EXPECT_EQ(ws.undo_stack.size(), 2u);

  w.place_unplaced(0);  // turned for its grain, 300 x 400 at (15, 15) runs into P4 at (15, 325)
  EXPECT_EQ(view.last_message().rfind("Brak miejsca|", 0), 0u);
  EXPECT_EQ(ws.unplaced.size(), 1u);
  ws.current_sheet = 7;
  // With no row chosen nothing happens; the next call is the one that places the part, on the
  // empty sheet 7.
  w.place_unplaced(std::nullopt);
  w.place_unplaced(0);
  ASSERT_EQ(ws.placements.size(), 5u);
  // A reference into the placements vector, valid only as long as nothing is added to or removed
  // from it.
  const PlacementPtr& placed = ws.placements.back();
  EXPECT_EQ(placed->sheet, 7);
  EXPECT_EQ(placed->rotation, 90);  // grain: turned
  EXPECT_DOUBLE_EQ(placed->width, 300);
  EXPECT_FALSE(placed->is_locked());
  EXPECT_EQ(ws.selected, std::vector<PlacementPtr>{placed});
  EXPECT_TRUE(ws.unplaced.empty());
  // Move, unplace and place are the three steps; the cancelled dialog, the locked-only call and
  // the failed placement added none.
  EXPECT_EQ(ws.undo_stack.size(), 3u);
}

TEST_F(WorkspaceTest, GrainGroups) {
  auto a = place(ws, make_part("A", 100, 100), 1, 500, 100);
  auto b = place(ws, make_part("B", 100, 100), 2, 100, 900);
  auto c = place(ws, make_part("C", 100, 100), 1, 300, 500);
  ws.selected = {a};
  w.create_grain_group();
  EXPECT_EQ(view.last_message(), "Grupa usłojenia|Zaznacz co najmniej dwie formatki, używając Ctrl.");
  ws.selected = {a, b, c};
  // The name is asked first and the direction second, so the queue has to hold them in that order.
  view.texts = {std::string("G1"), std::string("Pionowy")};
  w.create_grain_group();
  ASSERT_EQ(ws.grain_groups.size(), 1u);
  EXPECT_EQ(ws.grain_groups[0].second.direction, GrainDirection::Vertical);
  // Members are stored by position, not in selection order: sheet 1 before sheet 2, and on sheet 1
  // A at y = 100 before C at y = 500. Sorted by x, C would come first.
  EXPECT_EQ(ws.grain_groups[0].second.parts, (std::vector<std::uint64_t>{a->id(), c->id(), b->id()}));
  EXPECT_EQ(ws.part_group.at(b->id()), "G1");
  EXPECT_EQ(view.last_status(), "Utworzono grupę ciągłości usłojenia G1");
  // Creating a group leaves no undo step.
  EXPECT_TRUE(ws.undo_stack.empty());
  ws.selected = {a, c};
  view.texts = {std::string(""), std::string("x")};
  w.create_grain_group();  // empty name: nothing
  // Assigning a new queue drops any answer left from the call before, so the name and direction
  // line up again.
  view.texts = {std::string("G1"), std::nullopt};
  w.create_grain_group();  // cancelled direction: nothing
  EXPECT_EQ(ws.grain_groups.size(), 1u);
  EXPECT_EQ(view.questions.back(), "Kierunek=poziomy");
  view.texts = {std::string("INNA"), std::string("poziomy")};
  w.create_grain_group();
  EXPECT_EQ(ws.part_group.at(a->id()), "INNA");  // moved from G1
  EXPECT_EQ(ws.part_group.at(b->id()), "G1");
  view.texts = {std::string("X"), std::string("p")};
  w.create_grain_group();
  // Two groups exist, G1 and INNA, and the suggested name is G3 rather than the unused G2. The
  // direction is asked after the name, so the name question is the last but one.
  EXPECT_EQ(view.questions[view.questions.size() - 2], "Grupa usłojenia=G3");

  // An answer is vertical when it begins with "pion" in any letter case, and horizontal otherwise.
  // Leading blanks are not trimmed, so " pionowy" is horizontal.
  const std::pair<const char*, GrainDirection> answers[] = {
      {"pionowy", GrainDirection::Vertical},    {"Pionowy", GrainDirection::Vertical},
      {"PION", GrainDirection::Vertical},       {"pionek", GrainDirection::Vertical},
      {"poziomy", GrainDirection::Horizontal},  {"p", GrainDirection::Horizontal},
      {"vertical", GrainDirection::Horizontal}, {"apion", GrainDirection::Horizontal},
      {" pionowy", GrainDirection::Horizontal}};
  for (auto [answer, direction] : answers) EXPECT_EQ(grain_direction_from_answer(answer), direction) << answer;
}

TEST_F(WorkspaceTest, TreeSelectionResolvesRowsAndDoubleClicks) {
  auto part = make_part("A", 300, 200, "MDF", {circle(50, 50, 5), circle(150, 50, 5)});
  auto a = place(ws, part, 1, 100, 100);
  auto b = place(ws, make_part("B", 100, 100), 1, 600, 100);
  w.refresh_element_list();
  // The material row brings in both parts, and B, which is also named by its own row, is still
  // selected once.
  w.list_select({"material_current", part_row_id(*b)});
  EXPECT_EQ(ws.selected, (std::vector<PlacementPtr>{a, b}));
  // Two operation rows of one part select that part once, and the last operation becomes the
  // current one. Ids that match nothing are skipped.
  w.list_select({operation_row_id(*a, 1), operation_row_id(*a, 2), "p_999999999", "nonsense"});
  EXPECT_EQ(ws.selected, std::vector<PlacementPtr>{a});
  ASSERT_TRUE(ws.current_operation.has_value());
  EXPECT_EQ(ws.current_operation->contour, &part->contours[2]);
  EXPECT_TRUE(view.open_rows.count(part_row_id(*a)));
  w.list_select({part_row_id(*a)});
  EXPECT_FALSE(ws.current_operation.has_value());

  // A double click on a part row toggles it open and closed; on an operation row it opens the
  // dialog instead.
  w.element_tree_double_click(part_row_id(*b));
  EXPECT_TRUE(view.open_rows.count(part_row_id(*b)));
  w.element_tree_double_click(part_row_id(*b));
  EXPECT_FALSE(view.open_rows.count(part_row_id(*b)));
  w.element_tree_double_click(std::string("material_current"));
  w.element_tree_double_click(std::nullopt);
  EXPECT_TRUE(view.dialogs.empty());
  w.element_tree_double_click(operation_row_id(*a, 1));
  ASSERT_EQ(view.dialogs.size(), 1u);
  EXPECT_EQ(view.dialogs[0].contour, &part->contours[1]);

  // A refresh that selects rows resolves them like the operator's selection.
  ws.selected = {b};
  // The highlighted operation belongs to A while B is selected, so the refresh must drop it. The
  // reference points into A's contour vector, which therefore must not grow while it is in use.
  ws.current_operation = OperationRef{a, &part->contours[1]};
  w.refresh_element_list();
  // Just the two explicit refreshes drew the tree; the selections and double clicks between them
  // did not rebuild it.
  EXPECT_EQ(view.trees, 2);
  EXPECT_FALSE(ws.current_operation.has_value());
}

TEST_F(WorkspaceTest, OperationDialogTextsAndSaving) {
  no_grain(ws, "PLAIN");
  parts::Contour slot;
  slot.points = {{10, 10}, {100, 10}};
  slot.closed = false;
  slot.operation = "slot";
  slot.layer = "ROWEK";
  auto part = make_part("BOK", 300, 200, "MDF", {circle(50, 50, 5), slot});
  auto other = make_part("INNY", 300, 200, "PLAIN", {circle(20, 20, 5)});
  auto a = place(ws, part, 1, 100, 100);
  place(ws, other, 2, 100, 100);

  // No values are stored yet, so the dialog shows defaults: depth 18 for the outline and 6 for the
  // inner circle, with "globalny" and "auto" for the rest.
  OperationDialog outline = w.operation_dialog({a, &part->contours[0]});
  EXPECT_EQ(outline.title, "BOK — Obrys zewnętrzny");
  EXPECT_EQ(outline.info, "Obrys zewnętrzny  |  Warstwa: KONTUR");
  EXPECT_EQ(outline.depth, "18");
  EXPECT_EQ(outline.allowance, "globalny");
  EXPECT_EQ(outline.tool, "auto");
  EXPECT_EQ(w.operation_dialog({a, &part->contours[1]}).depth, "6");
  EXPECT_EQ(w.operation_dialog({a, &part->contours[1]}).title, "BOK — Kieszeń");
  EXPECT_EQ(w.operation_dialog({a, &part->contours[2]}).title, "BOK — slot");

  struct Typed {
    const char *depth, *allowance, *tool;
    bool ok;
    std::optional<double> d, al;
    std::optional<int> t;
  };
  // A comma works as the decimal sign, and blanks, letter case and leading T's in the tool are
  // ignored. Allowance and tool may be empty, which means no own value, but depth may not.
  // "globalny" is valid as an allowance and not as a tool. The value columns of refused rows are
  // not compared.
  const Typed cases[] = {
      {"2,5", " GLOBALNY ", " T5 ", true, 2.5, std::nullopt, 5},
      {"-3", "0,3", "tt5", true, -3.0, 0.3, 5},
      {"1e1", "", "Auto", true, 10.0, std::nullopt, std::nullopt},
      {"4", "auto", "5", true, 4.0, std::nullopt, 5},
      {"", "", "", false, {}, {}, {}},
      {"1,000.5", "", "", false, {}, {}, {}},
      {"5", "", "T", false, {}, {}, {}},
      {"5", "", "globalny", false, {}, {}, {}},
      {"nan", "", "", false, {}, {}, {}},
      {"5", "x", "", false, {}, {}, {}},
  };
  for (const Typed& c : cases) {
    auto v = parse_operation_values(c.depth, c.allowance, c.tool);
    ASSERT_EQ(v.has_value(), c.ok) << c.depth << "|" << c.allowance << "|" << c.tool;
    if (!v) continue;
    EXPECT_EQ(v->depth, c.d);
    EXPECT_EQ(v->stock_allowance, c.al);
    EXPECT_EQ(v->tool_no, c.t);
  }

  // A refused save stores nothing at all.
  auto error = w.save_operation({a, &part->contours[1]}, "3", "0,5", "T", false);
  EXPECT_EQ(error.value_or(""), "Sprawdź głębokość, naddatek i numer narzędzia.");
  EXPECT_FALSE(part->contours[1].depth.has_value());
  EXPECT_FALSE(part->contours[1].stock_allowance.has_value());

  // Same type: inner circles of every part, never outlines.
  EXPECT_EQ(w.save_operation({a, &part->contours[1]}, "7", "0,5", "T2", true), std::nullopt);
  EXPECT_EQ(other->contours[1].depth, 7.0);
  EXPECT_EQ(other->contours[1].tool_no, 2);
  EXPECT_FALSE(other->contours[0].depth.has_value());
  EXPECT_EQ(view.last_status(), "Zapisano operację: BOK / Kieszeń");
  // An outline edited for all: outlines only, the inner "auto" paths keep their values.
  EXPECT_EQ(w.save_operation({a, &part->contours[0]}, "19", "", "", true), std::nullopt);
  EXPECT_EQ(other->contours[0].depth, 19.0);
  EXPECT_EQ(other->contours[1].depth, 7.0);
  EXPECT_EQ(part->contours[1].depth, 7.0);
  EXPECT_FALSE(part->contours[2].depth.has_value());
}

TEST_F(WorkspaceTest, UndoRedoMessages) {
  w.undo_project();
  EXPECT_EQ(view.last_status(), "Brak zmian do cofnięcia.");
  w.redo_project();
  EXPECT_EQ(view.last_status(), "Brak zmian do ponowienia.");
  auto p = place(ws, make_part("P", 100, 100), 1, 100, 100);
  press(150, 150);
  drag(250, 150);
  w.release();
  // The test reads the result through its own pointer, so undo and redo have to write positions
  // back into the existing placement rather than replace it.
  w.undo_project();
  EXPECT_EQ(view.last_status(), "Cofnięto zmianę. Zatwierdzone arkusze pozostały bez zmian.");
  EXPECT_DOUBLE_EQ(p->x, 100);
  w.redo_project();
  EXPECT_EQ(view.last_status(), "Ponowiono zmianę. Zatwierdzone arkusze pozostały bez zmian.");
  EXPECT_DOUBLE_EQ(p->x, 200);
}

// A realistic job: three materials, 60 parts on five sheets, a grain group, an approved sheet.
TEST_F(WorkspaceTest, EditingSessionOnARealisticLayout) {
  no_grain(ws, "BIAŁY_18");
  (*ws.material_settings)["DĄB_18"] = zv::json::Value{{"grain", true}};
  no_grain(ws, "HDF_3");
  const char* materials[3] = {"BIAŁY_18", "DĄB_18", "HDF_3"};
  int n = 0;
  for (int sheet = 1; sheet <= 5; ++sheet) {
    // Sheets 1 and 2 get BIAŁY_18, 3 and 4 DĄB_18, and 5 HDF_3.
    const char* material = materials[sheet <= 2 ? 0 : sheet <= 4 ? 1 : 2];
    for (int row = 0; row < 4; ++row) {
      for (int col = 0; col < 3; ++col) {
        auto part = make_part("E" + std::to_string(++n) + "_W", 500, 400, material, {circle(50, 50, 4)});
        // The 600 mm grid leaves an unturned 500 x 400 part 100 mm of room to its right and 200 mm
        // above. The DĄB_18 parts stand turned, 400 x 500.
        place(ws, part, sheet, 15 + col * 600, 15 + row * 600, std::string(material) == "DĄB_18" ? 90 : 0);
      }
    }
  }
  ASSERT_EQ(ws.placements.size(), 60u);
  const std::size_t parts_total = ws.placements.size();
  // Returns shared pointers as of the moment of the call. s1 therefore keeps its order and still
  // reaches E11 and E12 after they have left sheet 1.
  auto on_sheet = [&](int s) {
    std::vector<PlacementPtr> out;
    for (const auto& p : ws.placements)
      if (p->sheet == s) out.push_back(p);
    return out;
  };
  // Approved sheet 2.
  ws.current_sheet = 2;
  view.yes_no = {true};
  w.toggle_lock_selected();
  for (const auto& p : on_sheet(2)) ASSERT_TRUE(p->is_locked());
  // Grain group of two parts on sheet 1 and one on sheet 5.
  w.change_sheet(-1);
  auto s1 = on_sheet(1);
  auto s5 = on_sheet(5);
  ws.selected = {s1[0], s1[1], s5[0]};
  view.texts = {std::string("G1"), std::string("poziomy")};
  w.create_grain_group();

  // Press on the first member and drag: the group comes along, its sheet-1 neighbour runs into the third
  // part, so the drop is refused and everything goes back.
  ws.selected.clear();
  // The hole of E1 is centred at (65, 65), about 49 mm from this press and beyond the 16 mm
  // tolerance, so the press starts a move and opens no dialog.
  press(100, 100);
  // The snapshot covers all three group members, the one on sheet 5 included, so a refused drop
  // can put each of them back.
  ASSERT_EQ(ws.drag_snapshot.size(), 3u);
  // E2 moves from 615 to 765 and ends at 1265, 50 mm into E3, which starts at 1215.
  drag(250, 100);
  w.release();
  EXPECT_EQ(view.last_status(), "Kolizja: E2_W / E3_W");
  EXPECT_DOUBLE_EQ(s1[0]->x, 15);
  EXPECT_DOUBLE_EQ(s1[1]->x, 615);
  // Up by 187: 13 mm below the parts above, within the snap threshold: the group ends at the spacing.
  press(100, 100);
  // E1's top goes from 415 to 602, and E4 above starts at 615. The gap of 13 is closed to the
  // spacing of 10, which adds 3 mm and makes the whole shift 190.
  drag(100, 100 + 187);
  w.release();
  EXPECT_EQ(view.last_status(), "Dociągnięto elementy z odstępem 10 mm");
  EXPECT_DOUBLE_EQ(s1[0]->y, 15 + 190);
  EXPECT_DOUBLE_EQ(s5[0]->y, 15 + 190);  // the member on sheet 5 moved by the same offset
  EXPECT_EQ(basic_validation(ws, w.rules()), std::nullopt);

  // A grain part may not turn; a plain one turns where it has room.
  ws.selected = {on_sheet(3)[0]};
  w.rotate_selected();
  EXPECT_EQ(view.last_message().rfind("Kierunek usłojenia|", 0), 0u);
  // E12 is the last part on the sheet, at (1215, 1815). Turned it reaches up to y = 2315, well
  // within the sheet height of 2800.
  ws.selected = {s1[11]};
  w.rotate_selected();
  EXPECT_EQ(s1[11]->rotation, 90);
  // Move two parts to a new sheet 6, unplace one, place it back, undo and redo.
  ws.selected = {s1[10], s1[11]};
  view.integers = {6};
  w.move_to_sheet_dialog();
  EXPECT_EQ(ws.current_sheet, 6);
  ws.selected = {s1[11]};
  w.unplace_selected();
  EXPECT_EQ(ws.unplaced.size(), 1u);
  w.place_unplaced(0);
  EXPECT_EQ(view.last_message().rfind("Brak miejsca", 0), 0u);  // (15, 15) holds the other moved part
  // Sheet 6 is the last one in use, so stepping forward stays there; the test sets sheet 7
  // directly to get an empty sheet.
  w.change_sheet(1);
  EXPECT_EQ(ws.current_sheet, 6);
  ws.current_sheet = 7;
  w.place_unplaced(0);
  EXPECT_TRUE(ws.unplaced.empty());
  EXPECT_EQ(sheet_count(ws), 7);
  // The approved sheet never moves through any of this or the history.
  auto locked_before = on_sheet(2);
  std::vector<std::pair<double, double>> positions;
  for (const auto& p : locked_before) positions.emplace_back(p->x, p->y);
  int undos = 0;
  while (!ws.undo_stack.empty()) {
    w.undo_project();
    ++undos;
  }
  // The count also shows that approving sheet 2 and creating the grain group are not part of the
  // history.
  EXPECT_EQ(undos, 5);  // drag, rotate, move, unplace, place (refused steps recorded nothing)
  EXPECT_DOUBLE_EQ(s1[0]->y, 15);
  EXPECT_EQ(s1[10]->sheet, 1);
  for (int i = 0; i < undos; ++i) w.redo_project();
  EXPECT_EQ(ws.current_sheet, 7);
  EXPECT_DOUBLE_EQ(s1[0]->y, 15 + 190);
  EXPECT_EQ(s1[10]->sheet, 6);
  for (std::size_t i = 0; i < locked_before.size(); ++i) {
    EXPECT_TRUE(locked_before[i]->is_locked());
    EXPECT_DOUBLE_EQ(locked_before[i]->x, positions[i].first);
    EXPECT_DOUBLE_EQ(locked_before[i]->y, positions[i].second);
  }
  // A part is either placed or unplaced, so the two lists together must still hold all 60 after
  // the round trip.
  EXPECT_EQ(ws.placements.size() + ws.unplaced.size(), parts_total);
  EXPECT_EQ(basic_validation(ws, w.rules()), std::nullopt);
}

}  // namespace
}  // namespace zv::app
