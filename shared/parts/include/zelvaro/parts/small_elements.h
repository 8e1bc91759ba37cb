#pragma once
// Parts below the machine minimum: enlarging a part to a technological blank, and combining identical
// small parts into one blank with saw-kerf gaps. No function changes the parts handed in.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zelvaro/parts/core.h"

namespace zv::parts {
namespace small_elements {
// Tolerance of the minimum test, in the part's favour (distinct from the nesting engine's EPSILON).
inline constexpr double EPSILON = 0.01;
}  // namespace small_elements

// True when the part, turned whichever way suits it, is still below the machine minimum. The two
// minimums carry no orientation: (100, 80) and (80, 100) give the same answers.
bool below_machine_minimum(const Part& part, double minimum_width, double minimum_height);

// Width and height of the part's technological blank in the part's own orientation: each side only
// grows, and the blank's longer side lies along the part's longer side.
std::pair<double, double> technological_dimensions(const Part& part, double minimum_width, double minimum_height);

// A deep copy of the part whose outline is the blank's rectangle from the part's lower-left corner, with
// the finished size, the trimming note and the mode "enlarged". Throws std::invalid_argument when the
// part has no closed outline.
PartPtr enlarge_to_machine_minimum(const Part& part, double minimum_width, double minimum_height);

// Puts a deep copy of every run-time attribute of `source` on `target`, replacing values of the same
// name; attributes only the target carries stay.
void copy_public_metadata(const Part& source, Part& target);

// The message of the first failed check, or nothing when the parts can be combined.
std::optional<std::string> compatibility_error(const std::vector<PartPtr>& parts);

// One rectangular blank of two or more identical parts in a line, one saw kerf apart. Throws
// std::invalid_argument with the operator's message when the parts cannot be combined or the kerf is
// outside 0 to 30 mm.
PartPtr combine_parts(const std::vector<PartPtr>& parts, double saw_kerf = 3.0);

}  // namespace zv::parts
