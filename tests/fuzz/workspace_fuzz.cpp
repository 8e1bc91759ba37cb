// Sheet workspace: a random layout (positions off the sheet, overlaps, odd sheet numbers, non-finite and huge
// sizes, unknown groups, parts without an outline) driven through a random sequence of editing calls. After
// every call: each placement listed once with a unique id, each part placed or unplaced exactly as often as
// at the start, both histories bounded, and the scene, tree and panels build.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "zelvaro/app/model/workspace.h"

namespace {

using zv::parts::Contour;
using zv::parts::Part;
using zv::parts::PartPtr;
using zv::parts::Placement;
using zv::parts::PlacementPtr;

// Turns the fuzz bytes into choices. All readers share one position, so what a byte means depends
// on the calls made before it, and a new call in the middle shifts the meaning of everything after
// it. Past the end every byte reads as 0, so callers always get a value and need no check of their
// own.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  // Uses one byte, so the result is below both n and 256. For n of zero or less it gives 0 and
  // uses no byte, which also avoids a division by zero.
  int range(int n) { return n <= 0 ? 0 : byte() % n; }
  // A coordinate or size: mostly ordinary millimetres, sometimes values a damaged file may hold.
  double length() {
    // Six of the sixteen cases are special values; the other ten give 0 to 255 * 10 + 9 = 2559.
    switch (byte() % 16) {
      case 0:
        return std::numeric_limits<double>::quiet_NaN();
      case 1:
        return std::numeric_limits<double>::infinity();
      case 2:
        return -1e300;
      case 3:
        return 1e300;
      case 4:
        return 0.0;
      case 5:
        return -static_cast<double>(byte());
      default:
        return static_cast<double>(byte() * 10 + byte() % 10);
    }
  }
  int sheet() {
    // Five of the eight cases give an ordinary sheet from 1 to 4; the rest give zero, a negative
    // number or a very high one.
    switch (byte() % 8) {
      case 0:
        return 0;
      case 1:
        return 10000;
      case 2:
        return -3;
      default:
        return 1 + byte() % 4;
    }
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Plays the user: dialogs are answered from the same Input that picks the editing calls, so a
// dialog opened inside a call uses up bytes meant for later steps. It holds the Input by
// reference, which must therefore outlive it.
class FuzzView : public zv::app::WorkspaceView {
 public:
  explicit FuzzView(Input& in) : in_(in) {}
  std::pair<double, double> canvas_size() override { return {1.0 + in_.range(1500), 1.0 + in_.range(1000)}; }
  bool ask_yes_no(const std::string&, const std::string&) override { return in_.byte() & 1; }
  std::optional<long long> ask_integer(const std::string&, const std::string&, long long, long long) override {
    // 0 cancels the dialog, 1 to 10 are given as they are and 11 becomes 10000. The limits passed
    // by the caller are ignored, so answers outside them reach the workspace.
    int v = in_.range(12);
    if (v == 0) return std::nullopt;
    return v == 11 ? 10000 : v;
  }
  std::optional<std::string> ask_text(const std::string&, const std::string&, const std::string&) override {
    static const char* answers[] = {"G1", "G2", "", "pionowy", "poziomy", "[x]"};
    // 6 cancels the dialog, which differs from 2, an empty text that was confirmed.
    int v = in_.range(7);
    if (v == 6) return std::nullopt;
    return std::string(answers[v]);
  }
  void show_tree(const zv::app::ElementTree& tree) override { rows = tree.rows.size(); }
  std::size_t rows = 0;

 private:
  Input& in_;
};

PartPtr make_part(Input& in, int index) {
  // Width and height may be NaN, infinite, negative or zero, and they go unchanged into both the
  // outline and the part.
  double w = in.length(), h = in.length();
  std::vector<Contour> contours;
  int kind = in.range(4);
  if (kind != 0) {  // kind 0: no outline at all
    Contour outline;
    outline.points = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    outline.closed = kind != 1;  // kind 1: an open outline only
    contours.push_back(outline);
  }
  int holes = in.range(4);
  for (int i = 0; i < holes; ++i) {
    Contour c;
    c.kind = in.byte() & 1 ? "circle" : "path";
    int n = in.range(70);
    for (int k = 0; k < n; ++k) c.points.push_back({in.length(), in.length()});
    c.operation = in.byte() & 1 ? "ignore" : "auto";
    contours.push_back(c);
  }
  auto part = std::make_shared<Part>("P" + std::to_string(index) + (in.byte() & 1 ? "_W" : ""), "", std::move(contours),
                                     w, h, 0.0, 0.0);
  static const char* materials[] = {"MDF", "BIAŁY", "HDF"};
  // 3 leaves the material as the part was created with.
  int m = in.range(4);
  if (m < 3) part->attrs.material = materials[m];
  return part;
}

// Checks the rules that hold between any two editing calls. One set catches the same placement
// listed twice, the other catches two placements sharing an id. Parts are then counted over
// placements and the unplaced list together, so moving a part from one to the other keeps its
// count, while a lost or doubled part changes it. Parts are compared by address, so swapping one
// for an equal copy fails too.
void check(const zv::app::WorkspaceState& ws, const std::map<const Part*, int>& counts) {
  std::unordered_set<const Placement*> seen;
  std::unordered_set<std::uint64_t> ids;
  std::map<const Part*, int> now;
  for (const PlacementPtr& p : ws.placements) {
    if (!seen.insert(p.get()).second || !ids.insert(p->id()).second) std::abort();
    ++now[p->part.get()];
  }
  for (const PartPtr& p : ws.unplaced) ++now[p.get()];
  if (now != counts) std::abort();
  if (ws.undo_stack.size() > zv::app::HISTORY_DEPTH || ws.redo_stack.size() > zv::app::HISTORY_DEPTH) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  zv::app::WorkspaceState ws;
  zv::app::SettingsVars vars;
  // Grain is switched off for MDF and HDF independently; BIAŁY gets no entry here, so materials
  // without settings are met as well.
  if (in.byte() & 1) (*ws.material_settings)["MDF"] = zv::json::Value{{"grain", false}};
  if (in.byte() & 1) (*ws.material_settings)["HDF"] = zv::json::Value{{"grain", false}};
  const int n = in.range(24);
  for (int i = 0; i < n; ++i) {
    PartPtr part = make_part(in, i);
    ws.parts.push_back(part);
    // About one part in five starts unplaced; the others get exactly one placement each.
    if (in.range(5) == 0) {
      ws.unplaced.push_back(part);
      continue;
    }
    auto pl = std::make_shared<Placement>(part, in.sheet(), in.length(), in.length(), in.byte() & 1 ? 90 : 0,
                                          part->width, part->height);
    if (in.range(6) == 0) pl->locked = true;
    if (in.range(4) == 0) ws.part_group[pl->id()] = in.byte() & 1 ? "G1" : "nieznana";
    ws.placements.push_back(pl);
  }
  if (in.byte() & 1) ws.empty_sheets[in.sheet()] = zv::json::Value{{"symbol", "HDF"}};
  ws.current_sheet = in.sheet();

  // The reference counts are taken before the Workspace is built, so a part lost while it is being
  // built or first refreshed is caught by the check that follows.
  std::map<const Part*, int> counts;
  for (const PlacementPtr& p : ws.placements) ++counts[p->part.get()];
  for (const PartPtr& p : ws.unplaced) ++counts[p.get()];

  FuzzView view(in);
  zv::app::Workspace w(ws, vars, view);
  w.refresh_all();
  check(ws, counts);
  int steps = 0;
  // Once the bytes run out every choice would be 0, which is the same press again and again, so
  // the loop stops there. The limit of 200 steps bounds the time a long input can take.
  while (!in.empty() && steps++ < 200) {
    const double x = in.range(1600) - 50, y = in.range(1100) - 50;
    // Calls come in any order, so a drag, a release or a pan_move may arrive without the press or
    // pan_start that normally comes first.
    switch (in.range(20)) {
      case 0:
        w.press(x, y, in.byte() & 1);
        break;
      case 1:
        w.drag(x, y);
        break;
      case 2:
        w.release();
        break;
      case 3:
        w.rotate_selected();
        break;
      case 4:
        w.move_to_sheet_dialog();
        break;
      case 5:
        w.unplace_selected();
        break;
      case 6:
        // The index runs up to 3 whatever the length of the unplaced list, so it may point past
        // its end.
        w.place_unplaced(static_cast<std::size_t>(in.range(4)));
        break;
      case 7:
        w.undo_project();
        break;
      case 8:
        w.redo_project();
        break;
      case 9:
        w.toggle_lock_selected();
        break;
      case 10:
        w.create_grain_group();
        break;
      case 11:
        w.change_sheet(in.byte() & 1 ? 1 : -1);
        break;
      case 12:
        w.zoom_at(in.byte() & 1 ? 1.15 : 1 / 1.15, x, y);
        break;
      case 13:
        w.pan_start(x, y);
        break;
      case 14:
        w.pan_move(x, y);
        break;
      case 15:
        w.set_filter(static_cast<zv::app::ElementFilter>(in.range(4)));
        break;
      case 16: {
        // About a third of the rows are picked. Their ids are copied into a separate list, so the
        // argument does not depend on the tree staying as it is during the call.
        const auto& tree = w.tree();
        std::vector<std::string> rows;
        for (const auto& r : tree.rows)
          if (in.range(3) == 0) rows.push_back(r.id);
        w.list_select(rows);
        break;
      }
      case 17:
        w.select_sheet_line(static_cast<std::size_t>(in.range(6)));
        break;
      case 18: {
        if (ws.selected.empty()) {
          w.press(x, y, false);
        } else {
          // Drag the selection a few millimetres with snapping, then drop.
          w.press(x, y, false);
          // The offset is from -20 to 19 in each direction, added to the point just pressed.
          w.drag(x + in.range(40) - 20, y + in.range(40) - 20);
          w.release();
        }
        break;
      }
      default: {
        const auto& ops = w.tree().operation_rows;
        if (!ops.empty()) {
          auto it = ops.begin();
          // The offset is below the size, so the iterator stays short of the end; the check for an
          // empty list is what makes this hold.
          std::advance(it, in.range(static_cast<int>(ops.size())));
          w.operation_dialog(it->second);
          // The texts mix a decimal comma, a blank, letters with and without a number, a word, a
          // number too large for a double and a negative one.
          static const char* texts[] = {"2,5", "", "T", "t7", "globalny", "1e400", "-1"};
          w.save_operation(it->second, texts[in.range(7)], texts[in.range(7)], texts[in.range(7)], in.byte() & 1);
        }
        break;
      }
    }
    // Checked after every step, so an abort points to the call that broke the rule and not to a
    // later one.
    check(ws, counts);
  }
  return 0;
}
