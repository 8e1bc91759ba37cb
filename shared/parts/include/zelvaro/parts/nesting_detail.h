#pragma once
// Internals of the packer, open to tests and benchmarks. Ties between candidates are decided by list
// order, so every function keeps the order of its inputs.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "zelvaro/parts/core.h"

namespace zv::parts::detail {

// Smallest free strip that survives a split or a prune, and the rotation threshold of a part.
inline constexpr double MIN_STRIP = 0.01;

struct FreeRect {
  double x = 0.0;
  double y = 0.0;
  double w = 0.0;
  double h = 0.0;
  double right() const { return x + w; }
  double top() const { return y + h; }
  double area() const { return w * h; }
  bool operator==(const FreeRect&) const = default;
};

// One allowed orientation: reserved size (actual plus spacing), rotation, actual size as placed.
struct Option {
  double reserved_w = 0.0;
  double reserved_h = 0.0;
  int rotation = 0;
  double actual_w = 0.0;
  double actual_h = 0.0;
  bool operator==(const Option&) const = default;
};

using FitScore = std::array<double, 5>;

// Rank of one pass; smaller is better.
using Rank = std::tuple<std::size_t, int, double, double, double, std::size_t>;

struct PackResult {
  NestingResult result;
  std::vector<std::vector<FreeRect>> sheets;  // free rectangles per opened sheet, in sheet order
};

std::vector<Option> part_options(const Part& part, double spacing, bool allow_rotate,
                                 std::optional<int> required_rotation);
// Modes "short_side" (also any unknown text), "area", "long_side", "bottom_left".
FitScore fit_score(const FreeRect& free, double width, double height, std::string_view mode);
bool overlaps(const FreeRect& free, const FreeRect& used);
bool encloses(const FreeRect& outer, const FreeRect& inner);
// MaxRects: subtract the used box from every free rectangle, then prune.
std::vector<FreeRect> split_free_rectangles(const std::vector<FreeRect>& free_rectangles, const FreeRect& used);
std::vector<FreeRect> prune_free_rectangles(const std::vector<FreeRect>& rectangles);
PackResult pack_once(const std::vector<PartPtr>& ordered, double sheet_w, double sheet_h, double margin, double spacing,
                     bool allow_rotate, std::optional<int> required_rotation, std::string_view score_mode);
Rank result_rank(const NestingResult& result, const std::vector<std::vector<FreeRect>>& free_by_sheet, double sheet_w,
                 double sheet_h, double margin, double spacing);

// nest_parts with its twenty passes on at most `threads` threads (0: one per core; 1: one after the other).
// The result does not depend on `threads`.
NestingResult nest_parts_on(unsigned threads, const std::vector<PartPtr>& parts, double sheet_w, double sheet_h,
                            double margin, double spacing, bool allow_rotate,
                            std::optional<int> required_rotation = std::nullopt);

// The five part orders (1 to 5) as a stable descending sort of a copy of `parts`.
std::vector<PartPtr> sorted_for_order(const std::vector<PartPtr>& parts, int order);

inline constexpr std::array<std::string_view, 4> SCORE_MODES = {"short_side", "area", "long_side", "bottom_left"};

}  // namespace zv::parts::detail
