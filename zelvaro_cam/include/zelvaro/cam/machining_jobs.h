#pragma once
// Machining jobs: the tool passes that one operation of an element becomes, and the holding aids that keep
// parts in the sheet.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zelvaro/cam/model.h"
#include "zelvaro/cam/toolpath_geometry.h"

namespace zv::cam::toolpaths {

enum class Stage { Drill, Rough, Finish, RestFinish, Sharpen };
std::string_view stage_name(Stage stage);

// One tool pass over a set of paths. The element, operation and tool are the documents' own records (the
// job lives only within one analysis and never outlives the plate and the machine).
struct MachiningJob {
  const Value* element = nullptr;
  const Value* operation = nullptr;
  const Value* tool = nullptr;
  std::vector<Path> paths;           // 2-D tool-centre paths (empty for a spatial job)
  std::vector<Path3> spatial_paths;  // 3-D paths of a spatial job
  Stage stage = Stage::Rough;
  double feed_factor = 1.0;
  std::optional<double> target_depth;  // contours: final depth, mm
  bool spatial = false;
};

enum class HoldingType { OnionSkin, Tabs };

struct HoldingAid {
  std::string element_id;
  std::string operation_id;
  HoldingType type = HoldingType::Tabs;
  double thickness = 0;  // onion skin
  long long count = 0;   // tabs
  double width = 0;      // tabs
  double height = 0;     // tabs
  friend bool operator==(const HoldingAid&, const HoldingAid&) = default;
};

// The machine's tools by id.
using ToolTable = std::unordered_map<std::string, const Value*>;
ToolTable tool_table(const Value& machine);

// The jobs of one enabled operation whose tool was found: `polygon` is the element's placed polygon,
// `geometry` the operation's placed geometry, `prefix` "<element> / <layer>" for the recipe's warnings.
// Appends to `warnings` and `aids`; throws CamError for every refusal (no partial job list).
std::vector<MachiningJob> build_operation_jobs(const Value& element, const geos::Geometry& polygon,
                                               const Value& operation, const Value& tool, const ToolTable& tools,
                                               const Value& plate, const geos::Geometry& geometry,
                                               const std::string& prefix, std::vector<std::string>& warnings,
                                               std::vector<HoldingAid>& aids);

}  // namespace zv::cam::toolpaths
