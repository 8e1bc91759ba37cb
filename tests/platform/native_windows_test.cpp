/*
 * Checks how best_window() picks one window handle from a list of candidates, or nullopt when none
 * qualifies.
 */
#include "zelvaro/platform/native_windows.h"

#include <gtest/gtest.h>

namespace zv::platform {
namespace {

TEST(NativeWindows, BestWindowOfAProcess) {
  using C = WindowCandidate;
  struct Case {
    std::vector<C> candidates;
    std::optional<WindowHandle> best;
  };
  // The second flag outweighs area: 100 * 100 with it beats 4000 * 4000 without. Area decides
  // next, and equal areas of 600 give the first listed.
  const Case cases[] = {
      {{}, std::nullopt},
      // Hidden helper windows never qualify, however large or titled.
      {{{false, true, 2000 * 2000, 7}, {false, false, 10, 8}}, std::nullopt},
      {{{false, true, 2000 * 2000, 7}, {true, false, 100 * 100, 3}}, 3},
      {{{true, false, 4000 * 4000, 5}, {true, true, 100 * 100, 4}}, 4},
      {{{true, true, 500, 9}, {true, true, 600, 2}}, 2},
      {{{true, true, 600, 0x80000001u}, {true, true, 600, 0x1000}}, 0x80000001u},
  };
  for (const Case& c : cases) EXPECT_EQ(best_window(c.candidates), c.best);
}

}  // namespace
}  // namespace zv::platform
