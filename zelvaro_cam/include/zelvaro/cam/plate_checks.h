#pragma once
// The check pass of a plate analysis: the plate against the machine table, its elements against the plate,
// the machine minimum and each other, the manual order, and every enabled operation against its tool, the
// material and its neighbours. Builds the machining jobs on the way.

#include <string>
#include <vector>

#include "zelvaro/cam/machining_jobs.h"

namespace zv::cam::toolpaths {

struct CheckResult {
  std::vector<std::string> errors;    // in the order of finding, repeats kept
  std::vector<std::string> warnings;  // likewise
  std::vector<MachiningJob> jobs;     // accepted jobs; they point into `plate` and `machine`
  std::vector<HoldingAid> holding_aids;
};

// `plate` and `machine` are normalised documents and must outlive the result. Findings never throw; an
// exception that is not a CamError (a document that was not normalised) passes through.
CheckResult check_plate(const Value& plate, const Value& machine);

}  // namespace zv::cam::toolpaths
