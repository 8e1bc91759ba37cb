#pragma once
// The packer and the ranking written the plain way: full candidate search over every sheet, split and
// prune of whole lists, every pass materialised. The engine's faster form must give identical results.
// Compiled optimised in a file of its own (nesting_reference.cpp): the comparison runs it thousands of times
// and only the engine's side needs the debug build's checks at full cost.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zelvaro/parts/nesting_detail.h"

namespace zv::parts::reference {

using detail::FreeRect;
using detail::Rank;

struct Pass {
  NestingResult result;
  std::vector<std::vector<FreeRect>> sheets;
};

Pass pack_once(const std::vector<PartPtr>& ordered, double sheet_w, double sheet_h, double margin, double spacing,
               bool allow_rotate, std::optional<int> required, const std::string& mode);
Rank rank(const Pass& pass, double sheet_w, double sheet_h, double margin, double spacing);
std::vector<PartPtr> order_parts(std::vector<PartPtr> parts, int order);
NestingResult nest(const std::vector<PartPtr>& parts, double sheet_w, double sheet_h, double margin, double spacing,
                   bool allow_rotate, std::optional<int> required);
std::pair<double, double> snap_offset(const std::vector<PlacementPtr>& moving,
                                      const std::vector<PlacementPtr>& stationary, double spacing, double threshold);

}  // namespace zv::parts::reference
