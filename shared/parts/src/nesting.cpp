/*
 * Packs rectangular parts onto sheets and picks the best of several packings. Each sheet is a list
 * of free rectangles that may overlap; a part goes into the lower left corner of one of them, and
 * the list is then cut around the part and pruned. nest_parts checks its input, sorts the parts in
 * five ways, runs pack_light for each sort order and score mode, ranks the passes with rank_of and
 * builds placements only for the winner. pack_once and result_rank offer one pass and its rank
 * through the same code. calculate_snap_offset stands apart: it finds the small shift that lines
 * dragged parts up with their neighbours.
 */
#include "zelvaro/parts/nesting.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "zelvaro/concurrency/concurrency.h"
#include "zelvaro/parts/nesting_detail.h"

namespace zv::parts {
namespace detail {
namespace {

enum class Mode { ShortSide, Area, LongSide, BottomLeft };

// A name that matches none of the three tests falls back to ShortSide, so an unknown mode is not
// an error.
Mode parse_mode(std::string_view mode) {
  if (mode == "area") return Mode::Area;
  if (mode == "bottom_left") return Mode::BottomLeft;
  if (mode == "long_side") return Mode::LongSide;
  return Mode::ShortSide;
}

// Callers keep the smallest score, and the mode decides which measure comes first. For a 60 x 40
// box in a free 100 x 50 rectangle at the origin, 40 and 10 remain and the leftover area is 2600,
// so ShortSide gives {10, 40, 2600, 0, 0}.
FitScore fit_score(const FreeRect& free, double width, double height, Mode mode) {
  const double remaining_w = free.w - width;
  const double remaining_h = free.h - height;
  const double short_side = std::min(remaining_w, remaining_h);
  const double long_side = std::max(remaining_w, remaining_h);
  const double leftover = free.area() - width * height;
  switch (mode) {
    case Mode::Area:
      return {leftover, short_side, long_side, free.y, free.x};
    case Mode::LongSide:
      return {long_side, short_side, leftover, free.y, free.x};
    case Mode::BottomLeft:
      // The first value is the top edge the box would reach, so a flat box low on the sheet beats
      // a tall one in the same place.
      return {free.y + height, free.x, short_side, leftover, long_side};
    case Mode::ShortSide:
      break;
  }
  return {short_side, long_side, leftover, free.y, free.x};
}

// Appends the strips of `free` that lie outside `used` (the caller has checked that they intersect).
template <typename Sink>
void split_one(const FreeRect& f, const FreeRect& used, Sink&& sink) {
  // The side strips keep the full height and the lower and upper strips the full width, so they
  // overlap in the corners. A 60 x 40 box at the origin of a 100 x 50 rectangle leaves {60, 0, 40,
  // 50} and {0, 40, 100, 10}, which share the upper right corner. This keeps every leftover as
  // large as possible for the next part.
  if (used.x > f.x + MIN_STRIP) sink(FreeRect{f.x, f.y, used.x - f.x, f.h});
  if (used.right() < f.right() - MIN_STRIP) sink(FreeRect{used.right(), f.y, f.right() - used.right(), f.h});
  if (used.y > f.y + MIN_STRIP) sink(FreeRect{f.x, f.y, f.w, used.y - f.y});
  if (used.top() < f.top() - MIN_STRIP) sink(FreeRect{f.x, used.top(), f.w, f.top() - used.top()});
}

// Both sides must exceed MIN_STRIP. Slivers are removed before the containment tests, so they
// neither stay nor take part in them.
bool is_valid(const FreeRect& r) { return r.w > MIN_STRIP && r.h > MIN_STRIP; }

// Whether `container` (at index j) removes `candidate` (at index i) in the prune. A rectangle equal to the
// candidate never removes it; of two rectangles that contain each other within EPSILON the earlier stays.
bool drops(const FreeRect& container, std::size_t j, const FreeRect& candidate, std::size_t i) {
  // Exact copies pass this test on purpose: if equal rectangles removed each other, none would be
  // left. The callers drop the copies afterwards with an equality search.
  if (container == candidate || !encloses(container, candidate)) return false;
  return !(j > i && encloses(candidate, container));
}

// The split and prune of one placement, with the same result as split_free_rectangles. The rectangles that the used
// box leaves untouched come from an earlier prune, so none of them can remove another: only pairs with at
// least one new strip need the containment test.
void split_and_prune(std::vector<FreeRect>& rects, const FreeRect& used, std::vector<FreeRect>& scratch,
                     std::vector<std::uint8_t>& fresh) {
  // scratch and fresh are buffers the caller reuses from one placement to the next. They run in
  // parallel: fresh[i] is 1 when scratch[i] was cut just now and 0 when it was carried over.
  scratch.clear();
  fresh.clear();
  for (const FreeRect& f : rects) {
    if (!overlaps(f, used)) {
      if (is_valid(f)) {
        scratch.push_back(f);
        fresh.push_back(0);
      }
      continue;
    }
    split_one(f, used, [&](const FreeRect& strip) {
      if (is_valid(strip)) {
        scratch.push_back(strip);
        fresh.push_back(1);
      }
    });
  }
  const std::size_t n = scratch.size();
  std::vector<std::size_t> fresh_idx;
  for (std::size_t i = 0; i < n; ++i)
    if (fresh[i]) fresh_idx.push_back(i);

  // rects is both input and output. It may be cleared only here, when everything still needed has
  // been copied to scratch.
  rects.clear();
  std::vector<std::size_t> kept_fresh;  // indices into rects of kept new strips
  for (std::size_t i = 0; i < n; ++i) {
    const FreeRect& cand = scratch[i];
    bool dropped = false;
    if (fresh[i]) {
      // A new strip is compared with the whole of scratch, including entries that were themselves
      // dropped, just as prune_free_rectangles compares against its full list.
      for (std::size_t j = 0; j < n && !dropped; ++j)
        if (j != i && drops(scratch[j], j, cand, i)) dropped = true;
    } else {
      for (std::size_t j : fresh_idx)
        if (drops(scratch[j], j, cand, i)) {
          dropped = true;
          break;
        }
    }
    if (dropped) continue;
    // Two carried-over rectangles cannot be equal, because the earlier prune left no copies. A
    // carried-over one is therefore compared only with the kept new strips, while a new strip is
    // compared with everything kept so far.
    bool duplicate = false;
    if (fresh[i]) {
      duplicate = std::find(rects.begin(), rects.end(), cand) != rects.end();
    } else {
      for (std::size_t k : kept_fresh)
        if (rects[k] == cand) {
          duplicate = true;
          break;
        }
    }
    if (duplicate) continue;
    // The position must be noted before the push, while the size of rects is still the index the
    // strip is about to get.
    if (fresh[i]) kept_fresh.push_back(rects.size());
    rects.push_back(cand);
  }
}

// Width and height are the part's own size after rotation, without spacing. Holding an index
// instead of a shared Placement keeps the losing passes cheap.
struct Placed {
  std::size_t index;  // into the ordered part list
  int sheet;          // from 1
  double x;
  double y;
  int rotation;
  double width;
  double height;
};

struct LightPass {
  std::vector<Placed> placed;
  std::vector<std::size_t> unplaced;  // indices into the ordered part list
  // The free rectangles left on each sheet; element 0 belongs to sheet number 1.
  std::vector<std::vector<FreeRect>> sheets;
};

// One pass of the packer. Gives the same placements as the plain candidate search over every sheet:
// the sheet index leads the candidate key, so the scan stops at the first sheet with a candidate, and a
// sheet whose widest and tallest free rectangles are too small for every option has none.
LightPass pack_light(const std::vector<PartPtr>& ordered, double sheet_w, double sheet_h, double margin, double spacing,
                     bool allow_rotate, std::optional<int> required_rotation, Mode mode) {
  const double usable_w = sheet_w - 2 * margin;
  const double usable_h = sheet_h - 2 * margin;
  LightPass pass;
  // Widest and tallest free side per sheet, indexed like pass.sheets. The two may come from
  // different rectangles, so passing this check does not prove a fit; failing it for every option
  // rules the sheet out.
  std::vector<double> max_w;
  std::vector<double> max_h;
  std::vector<FreeRect> scratch;
  std::vector<std::uint8_t> fresh;

  for (std::size_t index = 0; index < ordered.size(); ++index) {
    const Part& part = *ordered[index];
    const std::vector<Option> options = part_options(part, spacing, allow_rotate, required_rotation);
    // A part that fits no empty sheet is set aside at once, otherwise it would open a new sheet
    // and still not fit. The spacing counts even for a lone part: on a 100 x 100 sheet with margin
    // 5 and spacing 4, a part 87 wide reserves 91 of the usable 90 and does not fit that way
    // round.
    bool fits_empty = false;
    for (const Option& o : options)
      if (o.reserved_w <= usable_w + EPSILON && o.reserved_h <= usable_h + EPSILON) fits_empty = true;
    if (!fits_empty) {
      pass.unplaced.push_back(index);
      continue;
    }

    bool found = false;
    std::size_t best_sheet = 0;
    FitScore best_score{};
    FreeRect best_free;
    Option best_option;
    // found ends only this outer loop. Within the first sheet that has a candidate, all free
    // rectangles and options are still compared.
    for (std::size_t s = 0; s < pass.sheets.size() && !found; ++s) {
      bool possible = false;
      for (const Option& o : options)
        if (o.reserved_w <= max_w[s] + EPSILON && o.reserved_h <= max_h[s] + EPSILON) possible = true;
      if (!possible) continue;
      for (const FreeRect& free : pass.sheets[s]) {
        for (const Option& o : options) {
          if (!(o.reserved_w <= free.w + EPSILON && o.reserved_h <= free.h + EPSILON)) continue;
          const FitScore score = fit_score(free, o.reserved_w, o.reserved_h, mode);
          // The first fit is taken as it is. Later ones must have a smaller score or, on an equal
          // score, lie lower, then further left, then have the smaller rotation, so the choice
          // does not depend on the order of the free list.
          bool better = !found;
          if (!better) {
            if (score != best_score) {
              better = score < best_score;
            } else if (free.y != best_free.y) {
              better = free.y < best_free.y;
            } else if (free.x != best_free.x) {
              better = free.x < best_free.x;
            } else {
              better = o.rotation < best_option.rotation;
            }
          }
          if (better) {
            found = true;
            best_sheet = s;
            best_score = score;
            best_free = free;
            best_option = o;
          }
        }
      }
    }

    // The new sheet starts as one free rectangle, the area inside the margins. max_w and max_h
    // must grow together with pass.sheets, because all three share the sheet index.
    if (!found) {
      best_sheet = pass.sheets.size();
      best_free = FreeRect{margin, margin, usable_w, usable_h};
      pass.sheets.push_back({best_free});
      max_w.push_back(best_free.w);
      max_h.push_back(best_free.h);
      bool chosen = false;
      for (const Option& o : options) {
        if (!(o.reserved_w <= usable_w + EPSILON && o.reserved_h <= usable_h + EPSILON)) continue;
        const FitScore score = fit_score(best_free, o.reserved_w, o.reserved_h, mode);
        // An option is sure to be chosen here, since fits_empty applied the same test. On equal
        // scores the earlier option stays, which is the unrotated one when both are offered.
        if (!chosen || score < best_score) {
          chosen = true;
          best_score = score;
          best_option = o;
        }
      }
    }

    // The box taken from the free space includes the spacing on its right and top. A part 60 wide
    // at x = 10 with spacing 4 ends at 70, and the next free strip starts at 74. best_free is a
    // copy, so rewriting the list below does not disturb it.
    const FreeRect used{best_free.x, best_free.y, best_option.reserved_w, best_option.reserved_h};
    std::vector<FreeRect>& rects = pass.sheets[best_sheet];
    split_and_prune(rects, used, scratch, fresh);
    // The maxima are recomputed from the pruned list; a sheet with no free rectangle left gets 0
    // for both.
    double mw = 0.0;
    double mh = 0.0;
    for (const FreeRect& r : rects) {
      mw = std::max(mw, r.w);
      mh = std::max(mh, r.h);
    }
    max_w[best_sheet] = mw;
    max_h[best_sheet] = mh;
    pass.placed.push_back(Placed{index, static_cast<int>(best_sheet) + 1, best_free.x, best_free.y,
                                 best_option.rotation, best_option.actual_w, best_option.actual_h});
  }
  return pass;
}

// The pass holds indices, so ordered must be the very list that was given to pack_light.
NestingResult materialise(const std::vector<PartPtr>& ordered, const LightPass& pass) {
  NestingResult result;
  result.placements.reserve(pass.placed.size());
  for (const Placed& p : pass.placed)
    result.placements.push_back(
        std::make_shared<Placement>(ordered[p.index], p.sheet, p.x, p.y, p.rotation, p.width, p.height));
  for (std::size_t i : pass.unplaced) result.unplaced.push_back(ordered[i]);
  return result;
}

// Rank from the placement boxes; the same arithmetic as result_rank.
template <typename Boxes>
Rank rank_of(std::size_t unplaced, const Boxes& boxes, const std::vector<std::vector<FreeRect>>& free_by_sheet,
             double sheet_w, double sheet_h, double margin, double spacing) {
  // The highest sheet number in use serves as the count, which works because sheets are numbered
  // from 1 without gaps by pack_light.
  int sheet_count = 0;
  for (const auto& b : boxes) sheet_count = std::max(sheet_count, b.sheet);
  double largest_remainder = 0.0;
  double longest_regular_strip = 0.0;
  std::size_t fragments = 0;
  for (const auto& list : free_by_sheet) {
    fragments += list.size();
    for (const FreeRect& r : list) {
      largest_remainder = std::max(largest_remainder, r.area());
      // Favours long, narrow leftovers over compact ones of the same area: 200 x 10 gives 2000 *
      // 200 / 10 = 40000, while 50 x 40 gives 2500. The lower bound of 1.0 on the divisor keeps
      // very thin strips from giving huge values.
      const double strip = (r.area() * std::max(r.w, r.h)) / std::max(std::min(r.w, r.h), 1.0);
      longest_regular_strip = std::max(longest_regular_strip, strip);
    }
  }
  const double usable_w = std::max(0.0, sheet_w - 2 * margin);
  // One slot more than there are sheets, so that the sheet number can be used as the index
  // directly; slot 0 stays unused.
  std::vector<double> used_top(static_cast<std::size_t>(sheet_count) + 1, -std::numeric_limits<double>::infinity());
  for (const auto& b : boxes) {
    if (b.sheet < 1) continue;
    double& top = used_top[static_cast<std::size_t>(b.sheet)];
    top = std::max(top, (b.y + b.height) + spacing);
  }
  double top_strip_area = 0.0;
  for (int s = 1; s <= sheet_count; ++s) {
    double top = used_top[static_cast<std::size_t>(s)];
    // A sheet without boxes counts with its whole usable height.
    if (top == -std::numeric_limits<double>::infinity()) top = margin;
    // Area of the full-width band above the highest box. On a 100 x 200 sheet with margin 5, a box
    // top at 60 and spacing 4 leave 90 * (195 - 64) = 11790.
    top_strip_area += usable_w * std::max(0.0, (sheet_h - margin) - top);
  }
  // The smallest rank wins, so measures where more is better are negated, while unplaced parts,
  // sheets and fragments count as they are.
  return Rank{unplaced, sheet_count, -top_strip_area, -longest_regular_strip, -largest_remainder, fragments};
}

// Carries just the fields that rank_of reads, under the same names as in Placed, so that finished
// placements can go through the same template.
struct BoxView {
  int sheet;
  double y;
  double height;
};

}  // namespace

// A required 90 gives only the turned form, and another required value only the upright one.
// Otherwise the turned form is added if rotation is allowed and the sides differ by more than
// MIN_STRIP, as turning a square gains nothing. A 300 x 200 part with spacing 5 gives {305, 205,
// 0, 300, 200} and {205, 305, 90, 200, 300}.
std::vector<Option> part_options(const Part& part, double spacing, bool allow_rotate,
                                 std::optional<int> required_rotation) {
  const double w = part.width;
  const double h = part.height;
  const double s = spacing;
  if (required_rotation == 90) return {Option{h + s, w + s, 90, h, w}};
  std::vector<Option> options{Option{w + s, h + s, 0, w, h}};
  if (!required_rotation.has_value() && allow_rotate && std::fabs(w - h) > MIN_STRIP)
    options.push_back(Option{h + s, w + s, 90, h, w});
  return options;
}

FitScore fit_score(const FreeRect& free, double width, double height, std::string_view mode) {
  return fit_score(free, width, height, parse_mode(mode));
}

// Rectangles that only touch, or overlap by no more than EPSILON, do not count as overlapping, so
// a neighbour is not cut because of rounding.
bool overlaps(const FreeRect& free, const FreeRect& used) {
  return !(used.x >= free.right() - EPSILON || used.right() <= free.x + EPSILON || used.y >= free.top() - EPSILON ||
           used.top() <= free.y + EPSILON);
}

// Each edge has its own tolerance, so two nearly equal rectangles can enclose each other; drops
// settles that case.
bool encloses(const FreeRect& outer, const FreeRect& inner) {
  return outer.x <= inner.x + EPSILON && outer.y <= inner.y + EPSILON && outer.right() >= inner.right() - EPSILON &&
         outer.top() >= inner.top() - EPSILON;
}

std::vector<FreeRect> split_free_rectangles(const std::vector<FreeRect>& free_rectangles, const FreeRect& used) {
  std::vector<FreeRect> out;
  for (const FreeRect& f : free_rectangles) {
    if (!overlaps(f, used)) {
      out.push_back(f);
      continue;
    }
    split_one(f, used, [&](const FreeRect& strip) { out.push_back(strip); });
  }
  // The strips are collected unfiltered above; the prune removes slivers, contained rectangles and
  // copies.
  return prune_free_rectangles(out);
}

std::vector<FreeRect> prune_free_rectangles(const std::vector<FreeRect>& rectangles) {
  std::vector<FreeRect> valid;
  for (const FreeRect& r : rectangles)
    if (is_valid(r)) valid.push_back(r);
  std::vector<FreeRect> result;
  for (std::size_t i = 0; i < valid.size(); ++i) {
    bool dropped = false;
    for (std::size_t j = 0; j < valid.size() && !dropped; ++j)
      if (j != i && drops(valid[j], j, valid[i], i)) dropped = true;
    // Exact copies get past drops, so this search keeps the first of them. The survivors stay in
    // input order.
    if (!dropped && std::find(result.begin(), result.end(), valid[i]) == result.end()) result.push_back(valid[i]);
  }
  return result;
}

PackResult pack_once(const std::vector<PartPtr>& ordered, double sheet_w, double sheet_h, double margin, double spacing,
                     bool allow_rotate, std::optional<int> required_rotation, std::string_view score_mode) {
  LightPass pass =
      pack_light(ordered, sheet_w, sheet_h, margin, spacing, allow_rotate, required_rotation, parse_mode(score_mode));
  PackResult out;
  out.result = materialise(ordered, pass);
  out.sheets = std::move(pass.sheets);
  return out;
}

Rank result_rank(const NestingResult& result, const std::vector<std::vector<FreeRect>>& free_by_sheet, double sheet_w,
                 double sheet_h, double margin, double spacing) {
  std::vector<BoxView> boxes;
  boxes.reserve(result.placements.size());
  for (const PlacementPtr& p : result.placements) boxes.push_back(BoxView{p->sheet, p->y, p->height});
  return rank_of(result.unplaced.size(), boxes, free_by_sheet, sheet_w, sheet_h, margin, spacing);
}

// Orders 1 to 4 lead with area, longer side, height and width; any other value leads with the sum
// of the sides. The remaining key entries only break ties.
std::vector<PartPtr> sorted_for_order(const std::vector<PartPtr>& parts, int order) {
  using Key = std::array<double, 3>;
  auto key = [order](const Part& p) -> Key {
    const double w = p.width;
    const double h = p.height;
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
  std::vector<std::pair<Key, std::size_t>> keyed;
  keyed.reserve(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) keyed.emplace_back(key(*parts[i]), i);
  // The swapped comparison sorts from largest to smallest, and the stable sort leaves parts with
  // equal keys in input order, which keeps the result repeatable.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return b.first < a.first; });
  std::vector<PartPtr> out;
  out.reserve(parts.size());
  for (const auto& k : keyed) out.push_back(parts[k.second]);
  return out;
}

}  // namespace detail

NestingResult nest_parts(const std::vector<PartPtr>& parts, double sheet_w, double sheet_h, double margin,
                         double spacing, bool allow_rotate, std::optional<int> required_rotation) {
  return detail::nest_parts_on(0, parts, sheet_w, sheet_h, margin, spacing, allow_rotate, required_rotation);
}

NestingResult detail::nest_parts_on(unsigned threads, const std::vector<PartPtr>& parts, double sheet_w, double sheet_h,
                                    double margin, double spacing, bool allow_rotate,
                                    std::optional<int> required_rotation) {
  using namespace detail;
  // Below this many parts a pass takes less than starting a thread.
  constexpr std::size_t kParallelFrom = 24;
  const double usable_w = sheet_w - 2 * margin;
  const double usable_h = sheet_h - 2 * margin;
  // All checks come before any packing. A negative spacing would reserve less than the part's own
  // size and let parts overlap.
  if (usable_w <= 0 || usable_h <= 0) throw std::invalid_argument("Margines jest większy niż płyta.");
  if (spacing < 0) throw std::invalid_argument("Odstęp między elementami nie może być ujemny.");
  if (required_rotation.has_value() && *required_rotation != 0 && *required_rotation != 90)
    throw std::invalid_argument("Wymagany obrót musi wynosić 0° albo 90°.");

  // The twenty passes (five orders by four scores) are independent: they run side by side, and the winner
  // is picked afterwards in the sequential order, the earliest pass winning a tie.
  constexpr std::size_t kModes = SCORE_MODES.size();
  // Each order is sorted once and then only read, so the passes can share these lists. Order n is
  // stored at index n - 1.
  std::array<std::vector<PartPtr>, 5> sorted;
  for (int order = 1; order <= 5; ++order) sorted[order - 1] = sorted_for_order(parts, order);
  std::vector<LightPass> passes(sorted.size() * kModes);
  std::vector<std::optional<Rank>> ranks(passes.size());
  // t encodes both choices: with four modes, t = 6 means the second order and the third mode. Each
  // call writes only its own slots in ranks and passes, so calls running side by side need no
  // lock.
  auto run_pass = [&](std::size_t t) {
    LightPass pass = pack_light(sorted[t / kModes], sheet_w, sheet_h, margin, spacing, allow_rotate, required_rotation,
                                parse_mode(SCORE_MODES[t % kModes]));
    // The rank must be taken before the move on the next line empties pass.
    ranks[t] = rank_of(pass.unplaced.size(), pass.placed, pass.sheets, sheet_w, sheet_h, margin, spacing);
    passes[t] = std::move(pass);
  };
  if (threads == 1 || parts.size() < kParallelFrom) {
    for (std::size_t t = 0; t < passes.size(); ++t) run_pass(t);
  } else {
    concurrency::parallel_for(passes.size(), run_pass, threads, "Zelvaro-nesting");
  }
  std::size_t best = 0;
  for (std::size_t t = 1; t < passes.size(); ++t) {
    // Reading the ranks relies on every pass having finished and filled its slot. An empty part
    // list still runs all passes and gives an empty result.
    if (*ranks[t] < *ranks[best]) best = t;
  }
  return materialise(sorted[best / kModes], passes[best]);
}

namespace {

// One neighbour's box on a dragged part's sheet.
struct Box {
  double x, y, right, top;
  int sheet;
};

// Buckets of one edge key of the neighbours, so that a query visits only the keys near a value. A filter
// only: the caller recomputes every candidate exactly and ignores those beyond the threshold.
class EdgeIndex {
 public:
  template <typename Key>
  EdgeIndex(const std::vector<Box>& boxes, Key key) {
    // With no boxes bins_ stays 0, and visit returns before it touches the arrays.
    if (boxes.empty()) return;
    double lo = key(boxes.front()), hi = lo;
    for (const Box& b : boxes) {
      lo = std::min(lo, key(b));
      hi = std::max(hi, key(b));
    }
    base_ = lo;
    bins_ = boxes.size();
    const double range = hi - lo;
    // When all keys are equal or the range is not finite, the factor 0 sends every key to bin 0.
    // The index then filters nothing but still finds everything.
    inv_ = (range > 0 && std::isfinite(range)) ? static_cast<double>(bins_) / range : 0.0;
    start_.assign(bins_ + 1, 0);
    // A counting sort: counts are stored one place up, so the running sum turns start_[b] and
    // start_[b + 1] into the bounds of bin b. Keys 10, 20 and 50 fall into bins 0, 0 and 2, and
    // start_ becomes 0, 2, 2, 3.
    for (const Box& b : boxes) ++start_[bin(key(b)) + 1];
    for (std::size_t i = 0; i < bins_; ++i) start_[i + 1] += start_[i];
    items_.resize(boxes.size());
    // A separate copy of the bin starts serves as write positions, because start_ itself must stay
    // unchanged for visit.
    std::vector<std::uint32_t> fill(start_.begin(), start_.end() - 1);
    for (std::size_t i = 0; i < boxes.size(); ++i) items_[fill[bin(key(boxes[i]))]++] = static_cast<std::uint32_t>(i);
  }

  // Calls f(i) for every key that may lie in [lo, hi] (and some more).
  template <typename F>
  void visit(double lo, double hi, F&& f) const {
    if (bins_ == 0) return;
    const std::size_t last = bin(hi);
    for (std::size_t b = bin(lo); b <= last; ++b)
      for (std::uint32_t j = start_[b]; j < start_[b + 1]; ++j) f(items_[j]);
  }

 private:
  // Monotone in v, so every key inside [lo, hi] falls into a bin between bin(lo) and bin(hi).
  std::size_t bin(double v) const {
    // Values outside the key range are clamped to the first or last bin. The negated test also
    // catches NaN, and both tests come before the cast, which would be undefined for a value that
    // does not fit.
    const double t = (v - base_) * inv_;
    if (!(t > 0)) return 0;
    if (t >= static_cast<double>(bins_ - 1)) return bins_ - 1;
    return static_cast<std::size_t>(t);
  }

  double base_ = 0.0;
  double inv_ = 0.0;
  std::size_t bins_ = 0;
  std::vector<std::uint32_t> start_;
  std::vector<std::uint32_t> items_;
};

}  // namespace

// Returns one shift in x and one in y for the whole dragged group, found independently of each
// other. With spacing 5, a neighbour whose right edge is at 100 and a part at x = 103 give a shift
// of +2.
std::pair<double, double> calculate_snap_offset(const std::vector<PlacementPtr>& moving,
                                                const std::vector<PlacementPtr>& stationary, double spacing,
                                                double threshold) {
  // Streaming form of "nearest": the eligible value of smallest magnitude, the negative one on equal
  // magnitude. Equal values are interchangeable, so the order in which candidates come does not matter.
  struct Nearest {
    double limit;
    bool any = false;
    double best = 0.0;
    void offer(double v) {
      if (!(std::fabs(v) <= limit)) return;
      // On equal magnitude the smaller value wins, so -2 beats +2 whichever comes first.
      if (!any || std::fabs(v) < std::fabs(best) || (std::fabs(v) == std::fabs(best) && v < best)) {
        any = true;
        best = v;
      }
    }
  };
  const double limit = threshold + EPSILON;
  Nearest nx{limit};
  Nearest ny{limit};

  // Only neighbours on the dragged parts' sheets can give candidates.
  std::vector<int> sheets;
  // Each sheet is listed once; the stationary boxes are then filtered against this list.
  for (const PlacementPtr& m : moving)
    if (std::find(sheets.begin(), sheets.end(), m->sheet) == sheets.end()) sheets.push_back(m->sheet);
  std::vector<Box> boxes;
  boxes.reserve(stationary.size());
  for (const PlacementPtr& n : stationary)
    if (std::find(sheets.begin(), sheets.end(), n->sheet) != sheets.end())
      boxes.push_back(Box{n->x, n->y, n->x + n->width, n->y + n->height, n->sheet});

  // The keys carry the spacing added exactly as the candidate formulas add it.
  auto right_key = [spacing](const Box& b) { return b.right + spacing; };
  // The same key function builds the index and computes the offered shift, so the filter and the
  // exact value cannot drift apart.
  auto left_key = [spacing](const Box& b) { return b.x - spacing; };
  auto top_key = [spacing](const Box& b) { return b.top + spacing; };
  auto bottom_key = [spacing](const Box& b) { return b.y - spacing; };
  const EdgeIndex by_right(boxes, right_key), by_left(boxes, left_key), by_top(boxes, top_key),
      by_bottom(boxes, bottom_key);

  for (const PlacementPtr& mp : moving) {
    const Placement& m = *mp;
    const double m_right = m.x + m.width;
    const double m_top = m.y + m.height;
    // A neighbour counts for a shift in x only if the two boxes overlap by more than 0.01 in y, so
    // boxes that merely meet at a corner do not attract each other. The sheet is checked again
    // because boxes can hold neighbours from several sheets.
    auto faces_across_x = [&](const Box& b) {
      return b.sheet == m.sheet && std::min(m_top, b.top) - std::max(m.y, b.y) > 0.01;
    };
    auto faces_across_y = [&](const Box& b) {
      return b.sheet == m.sheet && std::min(m_right, b.right) - std::max(m.x, b.x) > 0.01;
    };
    // key - q lies within the threshold only for keys near q; the margin covers rounding.
    auto window = [&](double q, const EdgeIndex& index, const auto& key, Nearest& out, const auto& faces) {
      const double pad = 1e-9 * (std::fabs(q) + limit + 1.0);
      index.visit(q - limit - pad, q + limit + pad, [&](std::uint32_t i) {
        if (faces(boxes[i])) out.offer(key(boxes[i]) - q);
      });
    };
    // Left edges are matched with the neighbours' right edges plus spacing, and right edges with
    // their left edges minus spacing; y works the same way. All moving parts feed the same nx and
    // ny, so the smallest shift in the group wins.
    window(m.x, by_right, right_key, nx, faces_across_x);
    window(m_right, by_left, left_key, nx, faces_across_x);
    window(m.y, by_top, top_key, ny, faces_across_y);
    window(m_top, by_bottom, bottom_key, ny, faces_across_y);
  }
  // An axis without a candidate gives 0, the same value as an axis that is already aligned.
  return {nx.any ? nx.best : 0.0, ny.any ? ny.best : 0.0};
}

}  // namespace zv::parts
