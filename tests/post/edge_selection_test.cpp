/*
 * Checks two decisions about edge machining packages: whether a manifest marks a package as one,
 * and which installed id a requested id leads to. The package records are built in memory, so
 * nothing is installed or loaded.
 */
#include <gtest/gtest.h>

#include "zelvaro/post/edge_postprocessor_selection.h"

using zv::json::Value;
using zv::post::InstalledPostprocessor;

namespace {

InstalledPostprocessor package(const std::string& id, Value manifest = Value::object()) {
  InstalledPostprocessor p;
  p.postprocessor_id = id;
  p.manifest = std::move(manifest);
  return p;
}

}  // namespace

TEST(EdgeSelection, EdgePackagesByCapabilities) {
  // A missing, non-list or blank-only declaration counts as an edge package. Otherwise one entry
  // must match after trimming and lowercasing: " DRILLING " becomes "drilling". A list of
  // non-strings is still a declaration, so it gives false.
  const std::pair<Value, bool> cases[] = {
      {Value::object(), true},
      {{{"capabilities", Value::array()}}, true},
      {{{"capabilities", {"  ", ""}}}, true},
      {{{"capabilities", "nesting"}}, true},  // not a list: counts as missing
      {{{"capabilities", {"nesting"}}}, false},
      {{{"capabilities", {"cam_nesting", "edge_machining"}}}, true},
      {{{"capabilities", {" DRILLING "}}}, true},
      {{{"capabilities", {"Edge_Drilling"}}}, true},
      {{{"capabilities", {"edge-drilling"}}}, false},
      {{{"capabilities", {1, nullptr, true}}}, false},
  };
  for (const auto& [manifest, edge] : cases)
    EXPECT_EQ(zv::post::is_edge_postprocessor(package("x", manifest)), edge) << manifest.dump();
  EXPECT_EQ(zv::post::EDGE_CAPABILITIES(), (std::set<std::string>{"edge_drilling", "drilling", "edge_machining"}));
}

TEST(EdgeSelection, ResolvesTheSelection) {
  using zv::post::resolve_edge_postprocessor_id;
  const std::vector<InstalledPostprocessor> two{package("a-pp"), package("b-pp")};
  const std::vector<InstalledPostprocessor> one{package("a-pp")};
  const std::vector<InstalledPostprocessor> none;
  using Opt = std::optional<std::string>;
  EXPECT_EQ(resolve_edge_postprocessor_id(two, "b-pp"), Opt("b-pp"));
  EXPECT_EQ(resolve_edge_postprocessor_id(two, std::nullopt), std::nullopt);
  // With several packages the id must match exactly, case included; nothing is chosen in its
  // place.
  EXPECT_EQ(resolve_edge_postprocessor_id(two, "c-pp"), std::nullopt);
  EXPECT_EQ(resolve_edge_postprocessor_id(two, "B-PP"), std::nullopt);
  // A lone package is taken whatever id was asked for, even an unknown or empty one.
  EXPECT_EQ(resolve_edge_postprocessor_id(one, "gone-pp"), Opt("a-pp"));
  EXPECT_EQ(resolve_edge_postprocessor_id(one, ""), Opt("a-pp"));
  EXPECT_EQ(resolve_edge_postprocessor_id(none, "a-pp"), std::nullopt);
}
