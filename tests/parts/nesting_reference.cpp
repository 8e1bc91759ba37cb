/*
 * Packs rectangular parts onto sheets, keeping for each sheet a list of free rectangles that may
 * overlap. nest sorts the parts in five ways and runs pack_once with four scoring modes on each
 * order, then keeps the pass with the smallest rank. Within a pass, each part takes the
 * best-scoring free rectangle, and split_all cuts the used area out of that sheet's list before
 * the next part is tried. snap_offset stands apart from this and works on finished placements.
 */
#include "nesting_reference.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace zv::parts::reference {

using detail::FitScore;
using detail::Option;

// True unless the two are apart on some side. Edges that touch within EPSILON count as apart, so a
// part ending at x = 100 leaves a free rectangle starting at 100 whole.
static bool intersects(const FreeRect& free, const FreeRect& used) {
  return !(used.x >= free.right() - EPSILON || used.right() <= free.x + EPSILON || used.y >= free.top() - EPSILON ||
           used.top() <= free.y + EPSILON);
}

static bool contains(const FreeRect& outer, const FreeRect& inner) {
  return outer.x <= inner.x + EPSILON && outer.y <= inner.y + EPSILON && outer.right() >= inner.right() - EPSILON &&
         outer.top() >= inner.top() - EPSILON;
}

// Removes slivers up to 0.01 wide or high, then rectangles lying inside another, since these offer
// no extra room.
static std::vector<FreeRect> prune(const std::vector<FreeRect>& rectangles) {
  std::vector<FreeRect> valid;
  for (const auto& r : rectangles)
    if (r.w > 0.01 && r.h > 0.01) valid.push_back(r);
  std::vector<FreeRect> result;
  for (std::size_t i = 0; i < valid.size(); ++i) {
    bool dropped = false;
    for (std::size_t j = 0; j < valid.size(); ++j) {
      // Equal rectangles are passed over here, or each would remove the other; the search in
      // result below then keeps just one of them.
      if (j == i || valid[j] == valid[i] || !contains(valid[j], valid[i])) continue;
      if (j > i && contains(valid[i], valid[j])) continue;  // mutual containment: the earlier one stays
      dropped = true;
    }
    if (!dropped && std::find(result.begin(), result.end(), valid[i]) == result.end()) result.push_back(valid[i]);
  }
  return result;
}

// Replaces each rectangle hit by the used area with up to four strips that keep its full height or
// width. A 100 x 50 rectangle at the origin with 40 x 20 used in its corner gives a 60 x 50 strip
// on the right and a 100 x 30 strip on top, which share a 60 x 30 corner.
static std::vector<FreeRect> split_all(const std::vector<FreeRect>& free_rectangles, const FreeRect& used) {
  std::vector<FreeRect> out;
  for (const auto& f : free_rectangles) {
    if (!intersects(f, used)) {
      out.push_back(f);
      continue;
    }
    if (used.x > f.x + 0.01) out.push_back({f.x, f.y, used.x - f.x, f.h});
    if (used.right() < f.right() - 0.01) out.push_back({used.right(), f.y, f.right() - used.right(), f.h});
    if (used.y > f.y + 0.01) out.push_back({f.x, f.y, f.w, used.y - f.y});
    if (used.top() < f.top() - 0.01) out.push_back({f.x, used.top(), f.w, f.top() - used.top()});
  }
  return prune(out);
}

// The reserved size includes spacing on the right and top, the actual size does not. A required 90
// wins even over allow_rotate being false, and any other required value gives only the unturned
// option. Near-squares are not turned, as that would gain nothing.
static std::vector<Option> options(const Part& part, double s, bool allow_rotate, std::optional<int> required) {
  const double w = part.width, h = part.height;
  if (required == 90) return {{h + s, w + s, 90, h, w}};
  std::vector<Option> out{{w + s, h + s, 0, w, h}};
  if (!required && allow_rotate && std::fabs(w - h) > 0.01) out.push_back({h + s, w + s, 90, h, w});
  return out;
}

// Smaller is better, and the mode picks which measure leads. A reserved 40 x 20 in a free 100 x 50
// leaves 60 and 30, so short_side gives 30, 60, 4200. An unknown mode is scored as short_side.
static FitScore score(const FreeRect& free, double width, double height, const std::string& mode) {
  const double rw = free.w - width, rh = free.h - height;
  const double s = std::min(rw, rh), l = std::max(rw, rh), leftover = free.area() - width * height;
  if (mode == "area") return {leftover, s, l, free.y, free.x};
  if (mode == "bottom_left") return {free.y + height, free.x, s, leftover, l};
  if (mode == "long_side") return {l, s, leftover, free.y, free.x};
  return {s, l, leftover, free.y, free.x};
}

Pass pack_once(const std::vector<PartPtr>& ordered, double sheet_w, double sheet_h, double margin, double spacing,
               bool allow_rotate, std::optional<int> required, const std::string& mode) {
  // Spacing counts even at the sheet edge: a 100 wide sheet with margin 5 and spacing 4 has 90
  // usable, so the widest part is 86.
  const double usable_w = sheet_w - 2 * margin, usable_h = sheet_h - 2 * margin;
  Pass pass;
  for (const PartPtr& part : ordered) {
    const auto opts = options(*part, spacing, allow_rotate, required);
    // Options that fit an empty sheet. With none, the part is unplaced; with at least one, opening
    // a new sheet below is sure to yield a best_option.
    std::vector<Option> fitting_empty;
    for (const auto& o : opts)
      if (o.reserved_w <= usable_w + EPSILON && o.reserved_h <= usable_h + EPSILON) fitting_empty.push_back(o);
    if (fitting_empty.empty()) {
      pass.result.unplaced.push_back(part);
      continue;
    }
    using Key = std::tuple<std::size_t, FitScore, double, double, int>;
    // The sheet index leads the key, so an earlier sheet wins however poor the fit. Position and
    // then rotation settle equal scores, with 0 before 90.
    std::optional<Key> best_key;
    FreeRect best_free;
    Option best_option;
    std::size_t sheet_index = 0;
    for (std::size_t s = 0; s < pass.sheets.size(); ++s)
      for (const auto& free : pass.sheets[s])
        for (const auto& o : opts) {
          if (!(o.reserved_w <= free.w + EPSILON && o.reserved_h <= free.h + EPSILON)) continue;
          Key key{s, score(free, o.reserved_w, o.reserved_h, mode), free.y, free.x, o.rotation};
          if (!best_key || key < *best_key) {
            best_key = key;
            best_free = free;
            best_option = o;
          }
        }
    if (!best_key) {
      // Read before the push, so it is the index of the sheet about to be added.
      sheet_index = pass.sheets.size();
      best_free = {margin, margin, usable_w, usable_h};
      pass.sheets.push_back({best_free});
      std::optional<FitScore> best_score;
      for (const auto& o : fitting_empty) {
        const auto sc = score(best_free, o.reserved_w, o.reserved_h, mode);
        if (!best_score || sc < *best_score) {
          best_score = sc;
          best_option = o;
        }
      }
    } else {
      sheet_index = std::get<0>(*best_key);
    }
    const FreeRect used{best_free.x, best_free.y, best_option.reserved_w, best_option.reserved_h};
    // Free rectangles overlap, so the used area must be cut from all of this sheet's list, not
    // just from the chosen one.
    pass.sheets[sheet_index] = split_all(pass.sheets[sheet_index], used);
    pass.result.placements.push_back(std::make_shared<Placement>(part, static_cast<int>(sheet_index) + 1, best_free.x,
                                                                 best_free.y, best_option.rotation,
                                                                 best_option.actual_w, best_option.actual_h));
  }
  return pass;
}

// Smaller ranks win in nest, so measures where more is better are negated at the end.
Rank rank(const Pass& pass, double sheet_w, double sheet_h, double margin, double spacing) {
  int sheet_count = 0;
  for (const auto& p : pass.result.placements) sheet_count = std::max(sheet_count, p->sheet);
  double largest = 0.0, longest = 0.0;
  std::size_t fragments = 0;
  for (const auto& list : pass.sheets)
    for (const auto& r : list) {
      ++fragments;
      largest = std::max(largest, r.area());
      // Area times side ratio, favouring long offcuts: 200 x 50 gives 40000, while 100 x 100 gives
      // 10000. The floor of 1 on the short side stops thin slivers from dominating.
      longest = std::max(longest, (r.area() * std::max(r.w, r.h)) / std::max(std::min(r.w, r.h), 1.0));
    }
  const double usable_w = std::max(0.0, sheet_w - 2 * margin);
  double top_strip = 0.0;
  for (int s = 1; s <= sheet_count; ++s) {
    std::optional<double> used_top;
    for (const auto& p : pass.result.placements)
      if (p->sheet == s) {
        const double t = (p->y + p->height) + spacing;
        if (!used_top || t > *used_top) used_top = t;
      }
    // With sheet height 1000, margin 10, spacing 5 and the highest part ending at 600, the free
    // strip is 990 - 605 = 385 high.
    top_strip += usable_w * std::max(0.0, (sheet_h - margin) - used_top.value_or(margin));
  }
  return {pass.result.unplaced.size(), sheet_count, -top_strip, -longest, -largest, fragments};
}

std::vector<PartPtr> order_parts(std::vector<PartPtr> parts, int order) {
  auto key = [order](const PartPtr& p) -> std::array<double, 3> {
    const double w = p->width, h = p->height;
    switch (order) {
      case 1:
        return {w * h, std::max(w, h), std::min(w, h)};
      case 2:
        return {std::max(w, h), std::min(w, h), w * h};
      case 3:
        return {h, w, w * h};
      case 4:
        return {w, h, w * h};
      default:
        return {w + h, w * h, std::max(w, h)};
    }
  };
  // Swapped arguments sort from large to small, and stability keeps the caller's order for equal
  // keys.
  std::stable_sort(parts.begin(), parts.end(), [&](const PartPtr& a, const PartPtr& b) { return key(b) < key(a); });
  return parts;
}

NestingResult nest(const std::vector<PartPtr>& parts, double sheet_w, double sheet_h, double margin, double spacing,
                   bool allow_rotate, std::optional<int> required) {
  std::optional<Rank> best_rank;
  NestingResult best;
  for (int order = 1; order <= 5; ++order) {
    const auto sorted = order_parts(parts, order);
    for (const char* mode : {"short_side", "area", "long_side", "bottom_left"}) {
      Pass pass = pack_once(sorted, sheet_w, sheet_h, margin, spacing, allow_rotate, required, mode);
      const Rank r = rank(pass, sheet_w, sheet_h, margin, spacing);
      // The strict comparison keeps the earliest pass on a tie, so the loop order affects the
      // result.
      if (!best_rank || r < *best_rank) {
        best_rank = r;
        best = pass.result;
      }
    }
  }
  return best;
}

// The snap offset pair by pair, with the candidate lists kept as they are.
std::pair<double, double> snap_offset(const std::vector<PlacementPtr>& moving,
                                      const std::vector<PlacementPtr>& stationary, double spacing, double threshold) {
  std::vector<double> xs, ys;
  for (const auto& m : moving)
    for (const auto& n : stationary) {
      if (m->sheet != n->sheet) continue;
      // Shared extent along each axis. Sideways snapping needs a common y range and vertical
      // snapping a common x range.
      const double vertical = std::min(m->y + m->height, n->y + n->height) - std::max(m->y, n->y);
      const double horizontal = std::min(m->x + m->width, n->x + n->width) - std::max(m->x, n->x);
      if (vertical > 0.01) {
        // One offset puts the moving part to the right of the neighbour, the other to its left.
        // For a neighbour from 0 to 100, spacing 5 and a moving part from 107 to 157, they are -2
        // and -162.
        xs.push_back((n->x + n->width + spacing) - m->x);
        xs.push_back((n->x - spacing) - (m->x + m->width));
      }
      if (horizontal > 0.01) {
        ys.push_back((n->y + n->height + spacing) - m->y);
        ys.push_back((n->y - spacing) - (m->y + m->height));
      }
    }
  auto nearest = [&](const std::vector<double>& values) {
    std::optional<double> best;
    for (double v : values) {
      if (!(std::fabs(v) <= threshold + EPSILON)) continue;
      // The smallest move wins, and of 3 and -3 the negative one, so the order of the candidates
      // doesn't matter. With none in range the offset is 0.
      if (!best || std::fabs(v) < std::fabs(*best) || (std::fabs(v) == std::fabs(*best) && v < *best)) best = v;
    }
    return best.value_or(0.0);
  };
  return {nearest(xs), nearest(ys)};
}

}  // namespace zv::parts::reference
