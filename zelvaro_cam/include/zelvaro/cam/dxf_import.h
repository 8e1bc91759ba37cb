#pragma once
// Import of one sheet drawing as a CAM plate: the sheet size and thickness, one element per part outline with
// its name, and each part's contour, holes, pockets and slots with tools and depths from the machine profile.
// The import is strict: anything it does not understand fails the whole call with CamError.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zelvaro/cam/geos.h"
#include "zelvaro/cam/model.h"

namespace zv::cam {

struct SheetImport {
  zv::json::Box plate;                // the normalised CamPlate
  std::vector<std::string> warnings;  // each text once, in the order first met
};

// `source` is the whole drawing, `filename` the name it arrived under (folders with / or \ allowed), `machine`
// the normalised machine profile. Changes nothing and keeps nothing.
SheetImport import_sheet(std::string_view source, std::string_view filename, const Value& machine);

namespace detail {

// What the operation builder shares with one import call.
struct ImportContext {
  const Value* machine = nullptr;
  std::unordered_map<std::string, const Value*> templates;  // layer text -> LayerTemplate, later ones win
  std::vector<std::string> warnings;
};

// A drawn shape's geometry in drawing coordinates.
struct ShapeGeometry {
  enum class Kind { Polygon, Line, Point };
  Kind kind = Kind::Point;
  std::vector<geos::XY> points;  // a polygon's ring without its closing repeat
};

// The CamOperation record (not yet normalised) for one shape of `element`; `kind` is "contour", "drill",
// "pocket" or "slot", `layer` the upper-cased layer name, `diameter` the circle's diameter for a circle.
Value operation(std::string_view kind, const std::string& layer, const ShapeGeometry& geometry, const Value& element,
                std::optional<double> diameter, ImportContext& context);

// The first "MATERIAL <digits and dots>" value of a metadata text, or nullopt without one.
std::optional<std::string_view> material_value(std::string_view text);

}  // namespace detail
}  // namespace zv::cam
