#pragma once
// Small builders of placed parts for the document tests.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zelvaro/fs/fs.h"
#include "zelvaro/parts/core.h"

namespace zv::doctest {

struct PartSpec {
  std::string name = "BOK";
  double width = 600;  // the part's own size, before rotation
  double height = 400;
  std::optional<std::string> material;
  std::optional<double> thickness;
  std::optional<bool> grain;
  std::optional<std::string> note;
  std::string source = "/import/NESTING/MDF/BOK.dxf";
};

inline parts::PartPtr make_part(const PartSpec& s) {
  auto part = std::make_shared<parts::Part>();
  part->name = s.name;
  part->width = s.width;
  part->height = s.height;
  part->source = zv::fs::from_utf8(s.source);
  part->attrs.material = s.material;
  part->attrs.material_thickness = s.thickness;
  part->attrs.material_grain = s.grain;
  part->attrs.technology_note = s.note;
  return part;
}

// A placement of the part; rotation 90 swaps the placed width and height.
inline parts::PlacementPtr place(const parts::PartPtr& part, int sheet, double x, double y, int rotation = 0) {
  const double w = rotation == 90 ? part->height : part->width;
  const double h = rotation == 90 ? part->width : part->height;
  return std::make_shared<parts::Placement>(part, sheet, x, y, rotation, w, h);
}

inline parts::PlacementPtr place(const PartSpec& spec, int sheet, double x, double y, int rotation = 0) {
  return place(make_part(spec), sheet, x, y, rotation);
}

// A placement with an explicit placed box (for strip measures).
inline parts::PlacementPtr box(int sheet, double x, double y, double w, double h) {
  PartSpec s;
  s.width = w;
  s.height = h;
  return std::make_shared<parts::Placement>(make_part(s), sheet, x, y, 0, w, h);
}

}  // namespace zv::doctest
