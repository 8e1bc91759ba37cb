#pragma once
// Part of the precompiled test header of the clang test build (see zv_precompile_headers in ZvHelpers.cmake):
// like pch_prelude.h, a function that is never called and instantiates the GoogleTest checks and printers that
// most test programs use, so that they are compiled once.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pch_prelude.h"

namespace zv::pch_prelude {

// A check of a text against a string literal instantiates its comparison for each length of the literal.
template <std::size_t N>
inline void check_literal_of_length() {
  static constexpr char literal[N] = {};
  const std::string text;
  EXPECT_EQ(text, literal);
}

template <std::size_t... N>
inline void check_literals_of_lengths(std::index_sequence<N...>) {
  (check_literal_of_length<N + 2>(), ...);
}

inline void use_common_test_templates() {
  const std::string text;
  const std::vector<std::string> texts;
  const std::optional<std::string> maybe_text;
  const zv::json::Value value;
  EXPECT_EQ(text, text);
  EXPECT_EQ(text, "");
  EXPECT_EQ(text, text.c_str());
  EXPECT_NE(text, text);
  EXPECT_EQ(texts, texts);
  EXPECT_EQ(maybe_text, maybe_text);
  EXPECT_EQ(value, value);
  EXPECT_EQ(1, 1);
  EXPECT_EQ(std::size_t{1}, std::size_t{1});
  EXPECT_EQ(1u, 1u);
  EXPECT_EQ(1.0, 1.0);
  EXPECT_EQ(true, true);
  EXPECT_LT(1, 2);
  EXPECT_LE(1, 2);
  EXPECT_GT(2, 1);
  EXPECT_GE(2, 1);
  EXPECT_LT(std::size_t{1}, std::size_t{2});
  EXPECT_LE(std::size_t{1}, std::size_t{2});
  EXPECT_GT(std::size_t{2}, std::size_t{1});
  EXPECT_GE(std::size_t{2}, std::size_t{1});
  EXPECT_DOUBLE_EQ(1.0, 1.0);
  EXPECT_NEAR(1.0, 1.0, 0.1);
  EXPECT_TRUE(true) << text << 1 << "";
  EXPECT_FALSE(false) << text;
  (void)::testing::PrintToString(text);
  (void)::testing::PrintToString(texts);
  (void)::testing::PrintToString(value);
  const std::filesystem::path path;
  EXPECT_EQ(path, path);
  EXPECT_EQ(std::size_t{1}, 1u);
  EXPECT_LT(std::size_t{1}, 2u);
  EXPECT_LE(std::size_t{1}, 2u);
  EXPECT_GT(std::size_t{2}, 1u);
  EXPECT_GE(std::size_t{2}, 1u);
  EXPECT_LT(1.0, 2.0);
  EXPECT_LE(1.0, 2.0);
  EXPECT_GT(2.0, 1.0);
  EXPECT_GE(2.0, 1.0);
  (void)::testing::PrintToString(path);
  (void)::testing::PrintToString(static_cast<const void*>(nullptr));
  check_literals_of_lengths(std::make_index_sequence<15>());
  (void)::testing::internal::SuiteApiResolver<::testing::Test>::GetSetUpCaseOrSuite("", 0);
  (void)::testing::internal::SuiteApiResolver<::testing::Test>::GetTearDownCaseOrSuite("", 0);
}

}  // namespace zv::pch_prelude
