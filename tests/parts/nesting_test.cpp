/*
 * Tests part nesting and the snapping of moved placements, first with small cases worked out by
 * hand and then against a plain reference on random input. The hand cases follow a packing pass
 * from the inside out: turning options, fit scores, splitting and pruning of free rectangles, a
 * whole pass, then the choice between passes by rank. The random tests feed one generated input to
 * both implementations and demand equal results down to the last bit of each double. Layouts are
 * compared through part addresses, so swapping two parts of the same size counts as a difference.
 */
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "nest_builders.h"
#include "nesting_reference.h"
#include "zelvaro/parts/nesting.h"
#include "zelvaro/parts/nesting_detail.h"

namespace zv::parts {
namespace {

using detail::FreeRect;
using detail::Option;
using testbuild::box;
using testbuild::rect_part;

// Gives a braced list a type and a pair of parentheses. Without them the commas inside the braces
// would split the arguments of the EXPECT macros.
std::vector<FreeRect> rects(std::initializer_list<FreeRect> l) { return std::vector<FreeRect>(l); }

// A placement flattened for comparison. The defaulted operator compares the doubles exactly, with
// no tolerance, and the part by address. The pointer does not own the part, so the PartPtr it came
// from must stay alive.
struct Placed {
  const Part* part;
  int sheet;
  double x, y;
  int rotation;
  double w, h;
  bool operator==(const Placed&) const = default;
};

// Keeps the order of the placements, so a comparison of two results also checks the order in which
// parts were placed.
std::vector<Placed> placed(const NestingResult& r) {
  std::vector<Placed> out;
  for (const auto& p : r.placements)
    out.push_back({p->part.get(), p->sheet, p->x, p->y, p->rotation, p->width, p->height});
  return out;
}

std::vector<const Part*> unplaced(const NestingResult& r) {
  std::vector<const Part*> out;
  for (const auto& p : r.unplaced) out.push_back(p.get());
  return out;
}

// A required rotation overrides the permission to turn: 90 yields a turned option even with
// allow_rotate false and even for a square, and 0 suppresses the turn although it is allowed.
TEST(PartOptions, RotationRules) {
  struct Case {
    double w, h;
    bool allow_rotate;
    std::optional<int> required;
    std::vector<int> rotations;
  };
  // The near-square side 100.0078125 is 100 + 1/128, which a double holds exactly, so rounding
  // cannot push the difference of 0.0078125 across the 0.01 limit.
  const Case cases[] = {
      {200, 100, true, std::nullopt, {0, 90}},
      {200, 100, false, std::nullopt, {0}},
      {100.0078125, 100, true, std::nullopt, {0}},  // sides differ by 0.01 or less: no turn
      {100.02, 100, true, std::nullopt, {0, 90}},
      {200, 100, true, 0, {0}},
      {200, 100, false, 90, {90}},
      {100, 100, true, 90, {90}},
  };
  for (const auto& c : cases) {
    const auto opts = detail::part_options(*rect_part("P", c.w, c.h), 5, c.allow_rotate, c.required);
    std::vector<int> rotations;
    for (const auto& o : opts) rotations.push_back(o.rotation);
    EXPECT_EQ(rotations, c.rotations) << c.w << "x" << c.h;
  }
  // An option carries the padded box first and the bare part size last. With spacing 5 a 200 x 100
  // part needs 205 x 105, or 105 x 205 when turned. The unturned option comes first.
  const auto opts = detail::part_options(*rect_part("P", 200, 100), 5, true, std::nullopt);
  EXPECT_EQ(opts[0], (Option{205, 105, 0, 200, 100}));
  EXPECT_EQ(opts[1], (Option{105, 205, 90, 100, 200}));
}

// A 60 x 40 box in the 100 x 50 rectangle leaves 40 across and 10 up, so the short leftover is 10,
// the long one 40, and the unused area 5000 - 2400 = 2600. The modes put these in a different
// order, and the first number that differs decides. The trailing 20 and 10 are the rectangle's y
// and x.
TEST(FitScore, FourModes) {
  const FreeRect f{10, 20, 100, 50};  // area 5000
  EXPECT_EQ(detail::fit_score(f, 60, 40, "short_side"), (detail::FitScore{10, 40, 2600, 20, 10}));
  // A mode name that is not recognised scores as short_side and raises no error.
  EXPECT_EQ(detail::fit_score(f, 60, 40, "something"), (detail::FitScore{10, 40, 2600, 20, 10}));
  EXPECT_EQ(detail::fit_score(f, 60, 40, "area"), (detail::FitScore{2600, 10, 40, 20, 10}));
  EXPECT_EQ(detail::fit_score(f, 60, 40, "long_side"), (detail::FitScore{40, 10, 2600, 20, 10}));
  // Here the leading number is the top edge the box would reach, 20 + 40 = 60, so low positions
  // win before any leftover is considered.
  EXPECT_EQ(detail::fit_score(f, 60, 40, "bottom_left"), (detail::FitScore{60, 10, 10, 2600, 40}));
}

TEST(FreeRects, IntersectionAndContainmentTolerance) {
  const FreeRect f{0, 0, 100, 100};
  EXPECT_FALSE(detail::overlaps(f, {100, 0, 10, 10}));          // touches the right edge
  EXPECT_FALSE(detail::overlaps(f, {0, 100, 10, 10}));          // touches the top edge
  EXPECT_FALSE(detail::overlaps(f, {100 - 1e-10, 0, 10, 10}));  // overlap within EPSILON
  EXPECT_TRUE(detail::overlaps(f, {100 - 1e-6, 0, 10, 10}));
  // A rectangle encloses itself. Pruning therefore has to treat equal entries specially, or two
  // copies would remove each other.
  EXPECT_TRUE(detail::encloses(f, f));
  EXPECT_TRUE(detail::encloses(f, {-1e-10, 0, 100, 100 + 1e-10}));
  EXPECT_FALSE(detail::encloses(f, {-1e-8, 0, 100, 100}));
}

TEST(FreeRects, SplitOfTheWorkedExample) {
  // After A (rotated) the free list is two overlapping strips; B's box at (10, 215) splits both.
  const auto after_a = detail::split_free_rectangles(rects({{10, 10, 480, 380}}), {10, 10, 105, 205});
  // A's box ends at x 115 and y 215. The strip to its right keeps the full height of 380 and is
  // 490 - 115 = 375 wide; the strip above keeps the full width of 480 and is 390 - 215 = 175 high.
  // The strips overlap on purpose, as each is the largest rectangle on its side.
  EXPECT_EQ(after_a, rects({{115, 10, 375, 380}, {10, 215, 480, 175}}));
  // B's box spans x 10 to 215 and y 215 to 320. The first strip yields a right, a lower and an
  // upper piece, the second a right and an upper one. Two of the five vanish in pruning: (115,
  // 320, 375, 70) lies inside (10, 320, 480, 70), and (215, 215, 275, 175) lies inside (215, 10,
  // 275, 380).
  EXPECT_EQ(detail::split_free_rectangles(after_a, {10, 215, 205, 105}),
            rects({{215, 10, 275, 380}, {115, 10, 375, 205}, {10, 320, 480, 70}}));
}

TEST(FreeRects, PruneDropsSliversContainedAndDuplicates) {
  // A side of exactly 0.01 is already a sliver, whichever side it is; 0.02 by 0.02 is kept.
  EXPECT_EQ(detail::prune_free_rectangles(rects({{0, 0, 0.01, 50}, {0, 0, 50, 0.01}, {0, 0, 0.02, 0.02}})),
            rects({{0, 0, 0.02, 0.02}}));
  EXPECT_EQ(detail::prune_free_rectangles(rects({{5, 5, 10, 10}, {0, 0, 100, 100}, {0, 0, 100, 100}})),
            rects({{0, 0, 100, 100}}));
  // A strip of 0.01 beside the used box is not made at all.
  EXPECT_EQ(detail::split_free_rectangles(rects({{0, 0, 100.01, 50}}), {0, 0, 100, 50}), rects({}));
}

TEST(FreeRects, PruneKeepsOneOfTwoRectanglesEqualWithinTolerance) {
  // Each contains the other within EPSILON but they are not bit-equal: the earlier one must survive
  // (dropping both would lose free space).
  const FreeRect a{0, 0, 100, 50};
  const FreeRect b{1e-10, 0, 100, 50};
  // Which of the two survives depends only on their order in the list. The third check puts a
  // contained rectangle between them to show that removing it does not disturb that choice.
  EXPECT_EQ(detail::prune_free_rectangles(rects({a, b})), rects({a}));
  EXPECT_EQ(detail::prune_free_rectangles(rects({b, a})), rects({b}));
  EXPECT_EQ(detail::prune_free_rectangles(rects({b, {0, 0, 10, 10}, a})), rects({b}));
}

// The usable area is 480 x 380, and A needs 205 x 105 flat or 105 x 205 turned. Flat leaves 275
// and 275, turned leaves 375 and 175. The short side therefore favours turning (175 against 275),
// the long side favours flat (275 against 375), and bottom_left favours flat because it ends at y
// 115 and not 215. Both options use the same area, so area mode falls through to the short side
// and turns A as well.
TEST(PackOnce, WorkedExampleUnderAllModes) {
  const auto a = rect_part("A", 200, 100), b = rect_part("B", 200, 100), c = rect_part("C", 600, 100);
  struct Case {
    const char* mode;
    Placed pa, pb;
  };
  // In short_side B goes flat above A because the strip there is 175 high and leaves only 70 over
  // its 105. In long_side B is turned in the 275 x 380 strip right of A, leaving 170 and 175,
  // while lying flat there would leave a long side of 275.
  const Case cases[] = {
      {"short_side", {a.get(), 1, 10, 10, 90, 100, 200}, {b.get(), 1, 10, 215, 0, 200, 100}},
      {"area", {a.get(), 1, 10, 10, 90, 100, 200}, {b.get(), 1, 10, 215, 0, 200, 100}},
      {"long_side", {a.get(), 1, 10, 10, 0, 200, 100}, {b.get(), 1, 215, 10, 90, 100, 200}},
      {"bottom_left", {a.get(), 1, 10, 10, 0, 200, 100}, {b.get(), 1, 215, 10, 0, 200, 100}},
  };
  // C needs 605 in one direction, more than either usable side, so it is unplaced in each mode
  // without affecting A and B.
  for (const auto& k : cases) {
    const auto pass = detail::pack_once({a, b, c}, 500, 400, 10, 5, true, std::nullopt, k.mode);
    EXPECT_EQ(placed(pass.result), (std::vector<Placed>{k.pa, k.pb})) << k.mode;
    EXPECT_EQ(unplaced(pass.result), std::vector<const Part*>{c.get()}) << k.mode;
    ASSERT_EQ(pass.sheets.size(), 1u);  // C opened no sheet
    if (std::string(k.mode) == "short_side") {
      EXPECT_EQ(pass.sheets[0], rects({{215, 10, 275, 380}, {115, 10, 375, 205}, {10, 320, 480, 70}}));
    }
    // The strip right of B starts at 215 + 205 = 420 and is 70 wide. The piece above B would be
    // (215, 115, 275, 275), which the untouched strip above A already contains.
    if (std::string(k.mode) == "bottom_left") {  // B's box only touches (10, 115, 480, 275)
      EXPECT_EQ(pass.sheets[0], rects({{420, 10, 70, 380}, {10, 115, 480, 275}}));
    }
  }
}

TEST(PackOnce, FitsExactlyAndUnplacedOpensNoSheet) {
  // Usable 480 x 380 with spacing 5: a part 475 wide fits exactly, 475 + 1e-6 does not.
  const auto exact = rect_part("E", 475, 100);
  // Flat, this part exceeds both usable sides by 0.000001; turned, it would need about 480 in a
  // height of 380. It stands first in the list to show that a part that fails does not stop the
  // next one.
  const auto too_wide = rect_part("W", 475.000001, 375.000001);
  const auto pass = detail::pack_once({too_wide, exact}, 500, 400, 10, 5, true, std::nullopt, "short_side");
  EXPECT_EQ(placed(pass.result), (std::vector<Placed>{{exact.get(), 1, 10, 10, 0, 475, 100}}));
  EXPECT_EQ(unplaced(pass.result), std::vector<const Part*>{too_wide.get()});
  EXPECT_EQ(pass.sheets.size(), 1u);

  // Required rotation 90: a part that only fits unturned is unplaced even with rotation allowed.
  const auto tall = rect_part("T", 400, 100);
  // Turned, the part needs 105 x 405 and the usable height is 380. Flat it would need 405 x 105
  // and fit, but the required rotation removes that option.
  const auto forced = detail::pack_once({tall}, 500, 400, 10, 5, true, 90, "area");
  EXPECT_TRUE(forced.result.placements.empty());
  EXPECT_TRUE(forced.sheets.empty());
}

TEST(PackOnce, LowestSheetWithRoomWins) {
  // Two big parts need two sheets; a small part afterwards goes back to sheet 1.
  const auto big1 = rect_part("B1", 400, 300), big2 = rect_part("B2", 400, 300), small = rect_part("S", 50, 50);
  // Each big part takes 405 x 305 of the 480 x 380, leaving strips only 75 wide, so the second one
  // needs a new sheet. Both sheets then have the same free strips and the small part's 55 x 55 box
  // scores equally on them; the lower number must win.
  const auto pass = detail::pack_once({big1, big2, small}, 500, 400, 10, 5, false, std::nullopt, "short_side");
  const auto p = placed(pass.result);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].sheet, 1);
  EXPECT_EQ(p[1].sheet, 2);
  EXPECT_EQ((std::pair{p[1].x, p[1].y}), (std::pair{10.0, 10.0}));
  EXPECT_EQ(p[2].sheet, 1);
}

// The margin is checked before the spacing and the spacing before the rotation. The third case
// breaks all three rules and the fourth the last two, so their messages fix that order.
TEST(NestParts, ArgumentErrorsInOrder) {
  struct Case {
    double w, h, margin, spacing;
    std::optional<int> rotation;
    const char* message;
  };
  // A margin of 250 is exactly half of the 500 height and leaves no usable area, so equality is
  // already an error.
  const Case cases[] = {
      {1000, 500, 500, 5, std::nullopt, "Margines jest większy niż płyta."},  // exactly half the width
      {1000, 500, 250, 5, std::nullopt, "Margines jest większy niż płyta."},
      {1000, 500, 600, -1, 45, "Margines jest większy niż płyta."},
      {1000, 500, 10, -0.5, 45, "Odstęp między elementami nie może być ujemny."},
      {1000, 500, 10, 5, 45, "Wymagany obrót musi wynosić 0° albo 90°."},
      {1000, 500, 10, 5, 180, "Wymagany obrót musi wynosić 0° albo 90°."},
  };
  for (const auto& c : cases) {
    try {
      // The list is empty, so this also shows that the arguments are checked before an empty job
      // returns early. Reaching the line below means nothing was thrown, which would otherwise
      // pass unnoticed.
      nest_parts({}, c.w, c.h, c.margin, c.spacing, true, c.rotation);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  EXPECT_NO_THROW(nest_parts({}, 1000, 500, 10, 0, true));
}

TEST(NestParts, EmptyListGivesEmptyResult) {
  const auto r = nest_parts({}, 2070, 2800, 15, 10, true);
  EXPECT_TRUE(r.placements.empty());
  EXPECT_TRUE(r.unplaced.empty());
}

// Turned, the 205 x 305 box leaves a full-width strip of 980 x 175 = 171500 above it and 775 x 480
// = 372000 beside it. Flat, these are 980 x 275 = 269500 and 675 x 480 = 324000. Larger areas are
// stored negated because the smaller rank wins. The top strip comes before the largest rectangle,
// so the flat layout wins although its largest rectangle is smaller.
TEST(NestParts, RankPrefersTheLargerTopStrip) {
  const auto part = rect_part("P", 300, 200);
  const std::vector<PartPtr> parts{part};
  const auto turned = detail::pack_once(parts, 1000, 500, 10, 5, true, std::nullopt, "short_side");
  EXPECT_EQ(detail::result_rank(turned.result, turned.sheets, 1000, 500, 10, 5),
            (detail::Rank{0, 1, -171500.0, -960400.0, -372000.0, 2}));
  const auto flat = detail::pack_once(parts, 1000, 500, 10, 5, true, std::nullopt, "long_side");
  EXPECT_EQ(detail::result_rank(flat.result, flat.sheets, 1000, 500, 10, 5),
            (detail::Rank{0, 1, -269500.0, -960400.0, -324000.0, 2}));
  const auto best = nest_parts(parts, 1000, 500, 10, 5, true);
  EXPECT_EQ(placed(best), (std::vector<Placed>{{part.get(), 1, 10, 10, 0, 300, 200}}));
  // The nesting hands back the caller's own part objects.
  EXPECT_EQ(best.placements[0]->part, part);
}

TEST(NestParts, RequiredRotationAndOneSheetBeatsTwo) {
  const std::vector<PartPtr> parts{rect_part("A", 300, 100), rect_part("B", 250, 120)};
  for (const auto& p : nest_parts(parts, 1000, 800, 10, 5, true, 0).placements) EXPECT_EQ(p->rotation, 0);
  for (const auto& p : nest_parts(parts, 1000, 800, 10, 5, false, 90).placements) {
    EXPECT_EQ(p->rotation, 90);
    EXPECT_EQ(p->width, p->part->height);
  }
  // Four 450 x 350 parts fit one 1000 x 800 sheet only in the 2 x 2 arrangement.
  std::vector<PartPtr> four;
  for (int i = 0; i < 4; ++i) four.push_back(rect_part("Q", 450, 350));
  const auto r = nest_parts(four, 1000, 800, 10, 5, true);
  for (const auto& p : r.placements) EXPECT_EQ(p->sheet, 1);
}

// Checks the invariants of a fresh result against its input.
void expect_valid_layout(const std::vector<PartPtr>& parts, const NestingResult& r, double sheet_w, double sheet_h,
                         double margin, double spacing) {
  // Sorting the addresses of placed and unplaced parts together and comparing them with the input
  // shows that each part turns up exactly once: none lost, none doubled, none replaced by a copy.
  std::vector<const Part*> seen;
  for (const auto& p : r.placements) seen.push_back(p->part.get());
  for (const auto& p : r.unplaced) seen.push_back(p.get());
  std::vector<const Part*> expected;
  for (const auto& p : parts) expected.push_back(p.get());
  std::sort(seen.begin(), seen.end());
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(seen, expected);
  // Sheets count from 1 without gaps, so a sheet without a placement is an error.
  int max_sheet = 0;
  for (const auto& p : r.placements) max_sheet = std::max(max_sheet, p->sheet);
  for (int s = 1; s <= max_sheet; ++s)
    EXPECT_TRUE(std::any_of(r.placements.begin(), r.placements.end(), [s](const auto& p) { return p->sheet == s; }));
  // The spacing is reserved to the right of and above a part even at the sheet's edge, which is
  // why it counts in the upper limits but not in the lower ones.
  for (const auto& p : r.placements) {
    EXPECT_GE(p->x, margin);
    EXPECT_GE(p->y, margin);
    EXPECT_LE(p->x + p->width + spacing, sheet_w - margin + EPSILON);
    EXPECT_LE(p->y + p->height + spacing, sheet_h - margin + EPSILON);
    EXPECT_EQ(p->width, p->rotation == 90 ? p->part->height : p->part->width);
  }
  for (std::size_t i = 0; i < r.placements.size(); ++i)
    for (std::size_t j = i + 1; j < r.placements.size(); ++j) {
      const auto& a = *r.placements[i];
      const auto& b = *r.placements[j];
      if (a.sheet != b.sheet) continue;
      // Two parts on one sheet are far enough apart when the spacing fits between them along at
      // least one axis. EPSILON absorbs the rounding of the summed coordinates.
      const bool apart = a.x + a.width + spacing <= b.x + EPSILON || b.x + b.width + spacing <= a.x + EPSILON ||
                         a.y + a.height + spacing <= b.y + EPSILON || b.y + b.height + spacing <= a.y + EPSILON;
      EXPECT_TRUE(apart) << "overlap on sheet " << a.sheet;
    }
}

struct Job {
  std::vector<PartPtr> parts;
  double sheet_w, sheet_h, margin, spacing;
  bool allow_rotate;
  std::optional<int> required;
};

// The generator is seeded per job, so a failing seed can be run again by itself. The draws share
// one stream: adding, removing or reordering one changes what follows it in each job.
Job random_job(unsigned seed) {
  std::mt19937 rng(seed);
  // Picks one of the listed values with equal chance. The cast lets integers and fractions stand
  // in the same list.
  auto pick = [&](auto... values) {
    const double v[] = {static_cast<double>(values)...};
    return v[std::uniform_int_distribution<std::size_t>(0, sizeof...(values) - 1)(rng)];
  };
  Job job;
  job.sheet_w = pick(2070, 1000, 600.5);
  job.sheet_h = pick(2800, 800, 450.25);
  job.margin = pick(0, 10, 15, 7.3);
  job.spacing = pick(0, 5, 10, 3.3);
  job.allow_rotate = rng() % 2;
  // Two of the four outcomes leave the rotation open, so about half the jobs let the packer
  // choose.
  const int r = static_cast<int>(rng() % 4);
  job.required = r == 0 ? std::optional<int>(0) : r == 1 ? std::optional<int>(90) : std::nullopt;
  // Gives 0 to 44 parts, so empty jobs occur too.
  const int n = static_cast<int>(rng() % 45);
  std::uniform_real_distribution<double> frac(0.02, 0.7);
  for (int i = 0; i < n; ++i) {
    double w = std::round(frac(rng) * job.sheet_w * 10) / 10;
    double h = std::round(frac(rng) * job.sheet_h * 10) / 10;
    switch (rng() % 8) {
      // Repeats the size of the part just before, which produces ties in sorting and scoring. The
      // first part has no predecessor and keeps its random size.
      case 0:  // the same size as an earlier part
        if (!job.parts.empty()) {
          w = job.parts.back()->width;
          h = job.parts.back()->height;
        }
        break;
      case 1:
        // The difference of 0.005 is under the 0.01 limit, so such a part gets no turned option.
        h = w + 0.005;
        break;  // nearly square
      case 2:
        // With margin and spacing both 0 the part still fits the width exactly, which exercises
        // the fit limit as well.
        w = job.sheet_w;
        break;  // too wide unless turned
      case 3:
        // Thirds and sevenths have no exact binary form, so sums of such sizes carry rounding
        // errors that both implementations must produce alike.
        w = std::round(frac(rng) * 200) / 3;
        h = std::round(frac(rng) * 150) / 7;
        break;  // small, odd sizes
      default:
        break;
    }
    job.parts.push_back(rect_part("P" + std::to_string(i), w, h));
  }
  return job;
}

TEST(NestParts, FastPathMatchesPlainAlgorithmOnRandomJobs) {
  for (unsigned seed = 0; seed < 300; ++seed) {
    const Job job = random_job(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (int order : {1, 3}) {
      const auto sorted = detail::sorted_for_order(job.parts, order);
      // Puts the ordered parts into the unplaced field just to reuse the address comparison. The
      // order has to match before the passes below can be compared.
      EXPECT_EQ(unplaced(NestingResult{{}, sorted}),
                unplaced(NestingResult{{}, reference::order_parts(job.parts, order)}));
      for (const char* mode : {"short_side", "area", "long_side", "bottom_left"}) {
        const auto fast = detail::pack_once(sorted, job.sheet_w, job.sheet_h, job.margin, job.spacing, job.allow_rotate,
                                            job.required, mode);
        // The reference gets the engine's own sorted list, so a difference found here comes from
        // the packing and not from the sorting.
        const auto plain = reference::pack_once(sorted, job.sheet_w, job.sheet_h, job.margin, job.spacing,
                                                job.allow_rotate, job.required, mode);
        ASSERT_EQ(placed(fast.result), placed(plain.result)) << mode;
        ASSERT_EQ(unplaced(fast.result), unplaced(plain.result)) << mode;
        // The free lists must agree in order as well as content, because order settles equal
        // scores and pruning of near-equal rectangles.
        ASSERT_EQ(fast.sheets, plain.sheets) << mode;
        ASSERT_EQ(detail::result_rank(fast.result, fast.sheets, job.sheet_w, job.sheet_h, job.margin, job.spacing),
                  reference::rank(plain, job.sheet_w, job.sheet_h, job.margin, job.spacing));
      }
    }
    const auto fast =
        nest_parts(job.parts, job.sheet_w, job.sheet_h, job.margin, job.spacing, job.allow_rotate, job.required);
    const auto plain =
        reference::nest(job.parts, job.sheet_w, job.sheet_h, job.margin, job.spacing, job.allow_rotate, job.required);
    ASSERT_EQ(placed(fast), placed(plain));
    ASSERT_EQ(unplaced(fast), unplaced(plain));
    // nest_parts runs its passes side by side on every core; a few threads share them out differently.
    if (seed % 20 == 0) {
      // The result may not depend on how the passes are spread over threads. Every twentieth seed
      // is enough for this, 15 runs in all.
      const auto three_threads = detail::nest_parts_on(3, job.parts, job.sheet_w, job.sheet_h, job.margin, job.spacing,
                                                       job.allow_rotate, job.required);
      ASSERT_EQ(placed(three_threads), placed(plain));
      ASSERT_EQ(unplaced(three_threads), unplaced(plain));
    }
    // Agreement alone would miss a mistake made by both implementations, so the layout is also
    // checked against the rules themselves.
    expect_valid_layout(job.parts, fast, job.sheet_w, job.sheet_h, job.margin, job.spacing);
  }
}

// The parts differ only in name. If the name took part in the ordering, both calls would place the
// same part first.
TEST(NestParts, EqualKeysKeepInputOrder) {
  const auto a = rect_part("A", 300, 200), b = rect_part("B", 300, 200);
  const auto ab = nest_parts({a, b}, 1000, 500, 10, 5, true);
  const auto ba = nest_parts({b, a}, 1000, 500, 10, 5, true);
  ASSERT_EQ(ab.placements.size(), 2u);
  EXPECT_EQ(ab.placements[0]->part, a);
  EXPECT_EQ(ba.placements[0]->part, b);
}

// The neighbour ends at x 100, so with spacing 10 a box to its right belongs at x 110. A box at
// 107 therefore needs +3.
TEST(SnapOffset, Candidates) {
  const double spacing = 10;
  const auto neighbour = box(1, 0, 0, 100, 100);
  struct Case {
    const char* what;
    std::vector<PlacementPtr> moving, stationary;
    double threshold;
    std::pair<double, double> expected;
  };
  // The limits are tight: a correction of 3 passes a threshold of 3, while 110.000000004 -
  // 107.000000002 is just above it and gives none. The smallest correction wins, so 0 beats the +1
  // towards the box at 171, and of +2 and -2 the negative one is taken. Neighbours count on an
  // axis only if they overlap by more than 0.01 on the other; 1/128 and 1/64 lie on either side of
  // that and are exact in binary. A group moves by one common offset: +3 for its first box loses
  // to -1 for its second.
  const Case cases[] = {
      {"other sheet only", {box(1, 107, 0, 50, 50)}, {box(2, 0, 0, 100, 100)}, 14, {0.0, 0.0}},
      {"gap 3 short of spacing", {box(1, 107, 0, 50, 50)}, {neighbour}, 3, {3.0, 0.0}},
      {"beyond the threshold", {box(1, 107, 0, 50, 50)}, {neighbour}, 2.9, {0.0, 0.0}},
      {"threshold plus 2e-9", {box(1, 107.000000002, 0, 50, 50)}, {box(1, 0, 0, 100.000000004, 100)}, 3, {0.0, 0.0}},
      {"already at spacing wins", {box(1, 110, 0, 50, 50)}, {neighbour, box(1, 171, 0, 50, 50)}, 14, {0.0, 0.0}},
      {"+2 and -2 give -2",
       {box(1, 50, 200, 50, 50)},
       {box(1, 0, 200, 42, 50), box(1, 108, 200, 50, 50)},
       5,
       {-2.0, 0.0}},
      {"touching along y", {box(1, 107, 100, 50, 50)}, {neighbour}, 14, {0.0, 0.0}},
      {"overlap below 0.01 along y", {box(1, 107, 100 - 0.0078125, 50, 50)}, {neighbour}, 14, {0.0, 0.0}},
      {"overlap above 0.01 along y", {box(1, 107, 100 - 0.015625, 50, 50)}, {neighbour}, 14, {3.0, 0.0}},
      {"diagonal", {box(1, 105, 105, 50, 50)}, {neighbour}, 14, {0.0, 0.0}},
      {"overlapping boxes", {box(1, 95, 20, 50, 50)}, {neighbour}, 20, {15.0, 0.0}},
      {"both axes", {box(1, 107, 20, 50, 50)}, {neighbour, box(1, 107, 75, 50, 50)}, 14, {3.0, -5.0}},
      {"group takes the smallest",
       {box(1, 107, 0, 50, 50), box(1, 300, 0, 50, 50)},
       {neighbour, box(1, 359, 0, 50, 50)},
       14,
       {-1.0, 0.0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(calculate_snap_offset(c.moving, c.stationary, spacing, c.threshold), c.expected) << c.what;
}

TEST(SnapOffset, MatchesPairByPairSearchOnRandomLayouts) {
  for (unsigned seed = 0; seed < 300; ++seed) {
    std::mt19937 rng(seed);
    // Positions on a coarse grid make exact spacings, shared edges and ties common.
    const double step = (seed % 3 == 0) ? 0.5 : (seed % 3 == 1) ? 1.0 / 3 : 7.25;
    std::uniform_int_distribution<int> cell(0, 300), extent(2, 120), sheet(1, 1 + static_cast<int>(seed % 3));
    auto random_box = [&] {
      return box(sheet(rng), cell(rng) * step, cell(rng) * step, extent(rng) * step, extent(rng) * step);
    };
    std::vector<PlacementPtr> moving, stationary;
    // There is at least one moving box, while the stationary list may be empty.
    const int moving_count = 1 + static_cast<int>(rng() % 50);
    const int stationary_count = static_cast<int>(rng() % 400);
    for (int i = 0; i < moving_count; ++i) moving.push_back(random_box());
    for (int i = 0; i < stationary_count; ++i) stationary.push_back(random_box());
    const double spacing = (rng() % 4) * 2.5;
    // The last threshold is far larger than the whole layout, so it rejects nothing and the choice
    // rests on the size of the corrections alone.
    for (double threshold : {1.0, 3.0, 14.0, 0.5 * step, 1e6}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " threshold " + std::to_string(threshold));
      ASSERT_EQ(calculate_snap_offset(moving, stationary, spacing, threshold),
                reference::snap_offset(moving, stationary, spacing, threshold));
    }
  }
}

}  // namespace
}  // namespace zv::parts
