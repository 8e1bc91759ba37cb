/*
 * Exercises the decision about small parts under limits of 100 by 80: which parts count, what
 * enlarging changes and what combining changes. SmallPartsDecision works on the caller's vector,
 * so the tests read its results from `parts` and keep the old pointers for comparison. An action
 * returns an empty optional on success and otherwise the refusal text for the operator.
 */
#include "zelvaro/app/intake/small_parts.h"

#include <gtest/gtest.h>

#include "intake_parts.h"

using namespace zv::app;
using zv::testing::rect_part;

TEST(SmallParts, WhatCountsAsSmall) {
  // Orientation does not matter and the limits themselves pass: 90 × 120 is large enough once
  // turned and 100 × 80 is exactly enough, while 70 is below both limits and 99.98 misses 100.
  std::vector<zv::parts::PartPtr> parts = {rect_part("ok", 90, 120), rect_part("tall", 70, 300),
                                           rect_part("edge", 100, 80), rect_part("under", 99.98, 80)};
  SmallPartsDecision d(parts, 100, 80);
  auto small = d.small_parts();
  ASSERT_EQ(small.size(), 2u);
  EXPECT_EQ(small[0]->name, "tall");
  EXPECT_EQ(small[1]->name, "under");
  EXPECT_FALSE(d.can_confirm());
  EXPECT_EQ(d.status_text(), "Do decyzji: 2");
  EXPECT_EQ(SmallPartsDecision::size_text(*parts[3]), "99.98 × 80");
}

TEST(SmallParts, EnlargeReplacesInPlace) {
  std::vector<zv::parts::PartPtr> parts = {rect_part("a", 50, 40), rect_part("b", 200, 200)};
  SmallPartsDecision d(parts, 100, 80);
  EXPECT_EQ(d.enlarge({}), "Zaznacz co najmniej jeden element.");
  auto old = parts[0];
  EXPECT_FALSE(d.enlarge({old}));
  EXPECT_NE(parts[0], old);
  EXPECT_EQ(parts[0]->attrs.small_element_mode, "enlarged");
  EXPECT_EQ(parts[1]->name, "b");
  EXPECT_TRUE(d.can_confirm());
  EXPECT_EQ(d.status_text(), "Wszystkie małe elementy rozwiązane.");
}

TEST(SmallParts, CombineKerfAndPosition) {
  auto make = [] {
    std::vector<zv::parts::PartPtr> parts;
    for (int i = 0; i < 9; ++i)
      parts.push_back(rect_part("p" + std::to_string(i), i == 4 || i == 7 ? 60 : 300, 50, "M"));
    for (auto& p : parts) p->attrs.material_thickness = 18, p->attrs.material_grain = true;
    return parts;
  };
  struct Case {
    std::string kerf;
    std::optional<std::string> refusal;
  } cases[] = {{"3,5", std::nullopt},
               {"0", std::nullopt},
               {"30", std::nullopt},
               {"31", "Rzaz piły musi mieścić się w zakresie 0–30 mm."},
               {"nan", "Rzaz piły musi mieścić się w zakresie 0–30 mm."},
               {"inf", "Rzaz piły musi mieścić się w zakresie 0–30 mm."},
               {"", "Rzaz piły musi być liczbą, wpisano „”."},
               {"trzy", "Rzaz piły musi być liczbą, wpisano „trzy”."}};
  for (const auto& c : cases) {
    auto parts = make();
    auto before = parts;
    SmallPartsDecision d(parts, 100, 80);
    auto refusal = d.combine({parts[7], parts[4]}, c.kerf);
    EXPECT_EQ(refusal, c.refusal) << c.kerf;
    if (refusal) {
      // The vectors hold pointers, so equality means the same part objects in the same order.
      EXPECT_EQ(parts, before);
      continue;
    }
    // Nine parts less two plus one make eight. The result takes the lower index, 4, although 7 was
    // selected first; old part 8 moves down to 7.
    ASSERT_EQ(parts.size(), 8u);
    EXPECT_EQ(parts[4]->attrs.small_element_mode, "combined");
    EXPECT_EQ(parts[5], before[5]);
    EXPECT_EQ(parts[6], before[6]);
    EXPECT_EQ(parts[7], before[8]);
  }
  auto parts = make();
  SmallPartsDecision d(parts, 100, 80);
  // One part: the count refusal comes before the kerf range.
  EXPECT_EQ(d.combine({parts[4]}, "99"), "Zaznacz co najmniej dwa elementy do połączenia.");
}
