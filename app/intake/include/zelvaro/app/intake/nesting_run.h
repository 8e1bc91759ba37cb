#pragma once
// The nesting run of a job: the parts grouped by material, every material nested on sheets of its own, the
// sheets of all materials numbered in one sequence.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "zelvaro/json/json.h"
#include "zelvaro/parts/core.h"

namespace zv::app {

struct MaterialGroup {
  std::string material;
  std::vector<parts::PartPtr> parts;  // in list order
};

// The groups in the order of their lower-cased names (stable: equal ones keep the order of their first
// parts).
std::vector<MaterialGroup> material_groups(const std::vector<parts::PartPtr>& parts);

struct NestingRunResult {
  std::vector<parts::PlacementPtr> placements;  // material after material; sheets numbered from 1
  std::vector<parts::PartPtr> unplaced;
  std::size_t material_groups = 0;
};

// A default setting by key (the window's `f`): sheet_w, sheet_h, margin and spacing are read anew for
// every material.
using SettingNumber = std::function<double(std::string_view)>;

// Nests every material; a material with grain (or without an entry) keeps every part turned by 90°, one
// without grain may turn parts. Throws the engine's and the settings' errors; nothing is returned then.
NestingRunResult nest_materials(const std::vector<parts::PartPtr>& parts, const json::Value& material_settings,
                                const SettingNumber& setting);

// "Rozłożono 12 elementów na 3 płytach | Nieprzydzielone: 0 | Materiały/dekory: 2"
std::string nesting_status_text(std::size_t placements, int sheets, std::size_t unplaced, std::size_t groups);

}  // namespace zv::app
