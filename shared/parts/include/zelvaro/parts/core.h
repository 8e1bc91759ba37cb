#pragma once
// The shared records of a part drawing and of a nested layout.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zelvaro/json/json.h"

namespace zv::parts {

struct Point {
  double x = 0.0;
  double y = 0.0;
  bool operator==(const Point&) const = default;
};

// One drawn contour with the machining data its layer name or the operator gave it.
struct Contour {
  std::vector<Point> points;
  bool closed = true;
  std::string kind = "path";  // "circle" or "path"
  std::optional<double> diameter;
  std::optional<Point> center;
  std::string layer = "0";
  std::optional<double> depth;
  std::string operation = "auto";  // auto, outside, inside, pocket, slot, ignore
  std::optional<int> tool_no;
  std::optional<double> requested_diameter;
  std::optional<double> stock_allowance;
  std::string uid;

  // (max x - min x) * (max y - min y) over the points; 0 without points.
  double bbox_area() const;
  bool operator==(const Contour&) const = default;
};

// Run-time attributes that other subsystems attach to a part. Each is absent until set; readers apply
// their own default. Copies are deep. `extra` holds any further named attribute (a JSON object, in the
// order the attributes were set).
struct PartAttrs {
  std::optional<std::string> material;
  std::optional<double> material_thickness;
  std::optional<bool> material_grain;
  std::optional<std::string> relative_source;
  std::optional<double> final_width;
  std::optional<double> final_height;
  std::optional<std::string> technology_note;
  std::optional<std::string> small_element_mode;  // "enlarged" or "combined"
  std::optional<std::vector<std::string>> source_parts;
  std::optional<json::Box> combined_children;  // list of maps: name, width, height, offset_x, offset_y
  std::optional<double> manual_cut_kerf;
  std::optional<json::Box> manual_cut_lines;   // list of maps: x1, y1, x2, y2
  std::optional<json::Box> lamination;         // map: layers, allowance, final thickness...
  std::optional<std::string> lamination_role;  // "final" or "layer"
  std::optional<std::string> lamination_set_id;
  std::optional<long long> lamination_layer_index;
  std::optional<long long> lamination_layer_count;
  std::optional<std::string> lamination_layer_material;
  std::optional<double> lamination_layer_thickness;
  std::optional<bool> lamination_layer_grain;
  std::optional<std::string> final_name;
  std::optional<double> final_thickness;
  std::optional<double> allowance_each_side;
  std::optional<json::Box> extra;  // object of further attributes, absent when none
};

// One part drawing. Lists of parts share the records through std::shared_ptr<Part>.
struct Part {
  std::string name;
  std::filesystem::path source;
  std::vector<Contour> contours;
  double width = 0.0;
  double height = 0.0;
  double min_x = 0.0;
  double min_y = 0.0;
  PartAttrs attrs;  // takes no part in equality

  Part() = default;
  Part(std::string name, std::filesystem::path source, std::vector<Contour> contours, double width, double height,
       double min_x, double min_y);

  // The outer outline: the first closed "outside" candidate, else the candidate with the largest
  // bounding-box area (first wins ties). Candidates are closed, have >= 3 points and are not "ignore".
  // Throws std::invalid_argument "<name>: brak zamkniętego obrysu zewnętrznego" without one.
  const Contour& external_contour() const;
  Contour& external_contour();
  // Every other contour (by identity) that is not "ignore", in list order. Throws like external_contour.
  std::vector<const Contour*> internal_contours() const;
  std::vector<Contour*> internal_contours();

  bool operator==(const Part& o) const;
};

using PartPtr = std::shared_ptr<Part>;

// Tolerance of the nesting engine's fit, intersection and containment tests.
inline constexpr double EPSILON = 1e-09;

// One part on one stock sheet. Held by std::shared_ptr; every object gets a new process-wide id (copies
// too), which is what maps and history key on.
struct Placement {
  PartPtr part;
  int sheet = 1;
  double x = 0.0;
  double y = 0.0;
  int rotation = 0;  // 0 or 90
  double width = 0.0;
  double height = 0.0;
  std::optional<bool> locked;           // absent = false
  std::optional<std::string> material;  // material under which the part was nested

  Placement(PartPtr part, int sheet, double x, double y, int rotation, double width, double height);
  Placement(const Placement& o);
  Placement& operator=(const Placement& o);  // keeps this object's id

  std::uint64_t id() const { return id_; }
  bool is_locked() const { return locked.value_or(false); }
  // The seven constructor fields, the part by its record equality.
  bool operator==(const Placement& o) const;

 private:
  std::uint64_t id_;
};

using PlacementPtr = std::shared_ptr<Placement>;

struct NestingResult {
  std::vector<PlacementPtr> placements;
  std::vector<PartPtr> unplaced;
};

// Maps a drawing point of the placed part onto the sheet (rotation 90 turns a quarter counter-clockwise
// about the part's lower-left corner and shifts right by the part's height; other values leave it).
Point transform_point(const Point& p, const Placement& pl);

}  // namespace zv::parts
