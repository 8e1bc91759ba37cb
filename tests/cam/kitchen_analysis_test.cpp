// The sample kitchen's plates, imported from sheets written by the program's own writer, analyse without
// errors and keep every geometric invariant of the toolpaths.
#include <gtest/gtest.h>

#include "analysis_invariants.h"
#include "kitchen_plates.h"
#include "zelvaro/testing/testing.h"

namespace zv::cam {
namespace {

TEST(KitchenAnalysis, EveryPlateAnalysesAndKeepsTheInvariants) {
  // The masking strips are narrower than the default machine minimum (a finding the analysis reports):
  // this machine takes parts down to 30 mm.
  const Value machine = fixtures::machine({{"minimum_part_width", 30}, {"minimum_part_height", 30}});
  const auto plates = kitchen::plates(zv::testing::sample_job_dir(), machine);
  EXPECT_GE(plates.size(), 3u);
  for (const auto& p : plates) {
    SCOPED_TRACE(p.name);
    const PlateAnalysis a = analyse_plate(p.plate, machine);
    fixtures::expect_invariants(p.plate, machine, a, p.name);
    EXPECT_GT(a.timing.total, 0);
  }
}

}  // namespace
}  // namespace zv::cam
