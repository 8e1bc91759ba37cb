/*
 * Gives one element of a plate a new rectangular size and packs its material group again. The work
 * is done on a copy of the project: the element is found, optional updates and the new outline are
 * written, the operations are checked against that outline, and the copy is handed to the
 * repacking. Operations keep their local positions, so a size that no longer holds them is refused
 * instead of shifting them. Any exception leaves the caller's project as it was.
 */
#include "zelvaro/cam/element_resize.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <stdexcept>
#include <string>

#include "model/model_internal.h"
#include "zelvaro/cam/geometry.h"
#include "zelvaro/cam/layout.h"
#include "zelvaro/text/number_parse.h"
#include "zelvaro/text/utf8.h"

namespace zv::cam {

using detail::field;
using detail::has;

namespace {

constexpr geos::BufferStyle kGrow{16, geos::Join::Round, geos::Cap::Round, 5.0};

// A rotation update as a whole number: a number is truncated, a text must spell a whole number. Anything else
// ends the call with an error that is not a CamError.
double whole_rotation(const Value& value) {
  // A boolean counts as 1 or 0.
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) {
    const double v = value.get<double>();
    if (!std::isfinite(v)) throw std::runtime_error("rotation is not a whole number");
    return std::trunc(v);
  }
  if (value.is_string()) {
    const std::string_view text = zv::text::trim_unicode_view(value.get_ref<const std::string&>());
    // Skips one leading sign. Empty text or a sign alone has no digits left and is refused, and
    // the loop below refuses "90.5" because of its point.
    std::size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    if (i == text.size()) throw std::runtime_error("rotation is not a whole number");
    for (std::size_t k = i; k < text.size(); ++k) {
      if (text[k] < '0' || text[k] > '9') throw std::runtime_error("rotation is not a whole number");
    }
    const auto parsed = zv::text::parse_double(text, zv::text::NumberGrammar{});
    if (!parsed) throw std::runtime_error("rotation is not a whole number");
    return *parsed;
  }
  throw std::runtime_error("rotation is not a whole number");
}

// Below this bound a double holds whole numbers exactly and the cast fits in 64 bits. Larger
// values stay floating point, since casting them could overflow.
Value whole_value(double v) {
  if (std::fabs(v) < 9e15) return Value(static_cast<std::int64_t>(v));
  return Value(v);
}

// The operation's geometry in element-local coordinates.
geos::Geometry operation_local_geometry(const Value& operation, const Value& element) {
  // Both kinds of drilling are reduced to their centre here; the caller adds the radius for
  // "drill".
  const Value& kind = field(operation, "kind");
  if (kind == "drill" || kind == "edge_drill") {
    return geos::point(field(operation, "x").get<double>(), field(operation, "y").get<double>());
  }
  if (kind == "contour") return outline_polygon(element);
  if (kind == "pocket") return geos::polygon(to_xy(field(operation, "points")));
  return geos::line_string(to_xy(field(operation, "points")));
}

// Fails with CamError when an enabled operation other than the contour leaves the element's outline.
void validate_operations_after_resize(const Value& element) {
  // The outline is widened by a small tolerance so that an operation lying exactly on the edge is
  // not refused because of rounding.
  const geos::Geometry boundary = geos::buffer(outline_polygon(element), LAYOUT_EPSILON, kGrow);
  const geos::Prepared prepared(boundary);
  for (const auto& op : field(element, "operations")) {
    const Value& enabled = field(op, "enabled");
    // Only an explicit false disables an operation; a missing or non-boolean member leaves it
    // checked. The contour is built from the outline itself, so it needs no test.
    if ((enabled.is_boolean() && !enabled.get<bool>()) || field(op, "kind") == "contour") continue;
    geos::Geometry geometry = operation_local_geometry(op, element);
    // The whole hole must fit, not just its centre: with diameter 8 the centre has to stay about 4
    // away from the edge. An "edge_drill" is tested as a point.
    if (field(op, "kind") == "drill") geometry = geos::buffer(geometry, field(op, "diameter").get<double>() / 2, kGrow);
    if (!prepared.covers(geometry)) {
      const Value& name = field(element, "name");
      const Value& layer = field(op, "layer");
      throw CamError((name.is_string() ? name.get<std::string>() : zv::json::py_str(name)) +
                     ": po zmianie wymiaru obróbka \u201e" +
                     (layer.is_string() ? layer.get<std::string>() : zv::json::py_str(layer)) +
                     "\u201d wychodzi poza element. Pozycja obróbki nie została przesunięta.");
    }
  }
}

}  // namespace

Value resize_element_and_repack(const Value& project, std::string_view plate_id, std::string_view element_id,
                                double width, double height, double spacing) {
  // The null value is not an object, so the block that applies updates is skipped.
  return resize_element_and_repack(project, plate_id, element_id, width, height, spacing, Value());
}

Value resize_element_and_repack(const Value& project, std::string_view plate_id, std::string_view element_id,
                                double width, double height, double spacing, const Value& updates) {
  // The pointers to plate and element below refer to this copy, so they stay usable only until it
  // is moved into the repacking.
  Value copy = project;
  Value* plate = nullptr;
  for (auto& p : copy["plates"]) {
    if (field(p, "id") == plate_id) {
      plate = &p;
      break;
    }
  }
  if (plate == nullptr) throw CamError("Nie znaleziono arkusza.");
  if (zv::json::truthy(field(*plate, "saved_fingerprint"))) {
    throw CamError("Zatwierdzony arkusz jest niezmienny. Dodaj poprawkę na nowym arkuszu.");
  }
  Value* element = nullptr;
  for (auto& e : (*plate)["elements"]) {
    if (field(e, "id") == element_id) {
      element = &e;
      break;
    }
  }
  if (element == nullptr) throw CamError("Nie znaleziono elementu.");
  // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
  if (!(width > 0) || !(height > 0)) throw CamError("Wymiary elementu muszą być większe od zera.");

  if (updates.is_object()) {
    if (has(updates, "name")) {
      const Value& name = updates["name"];
      (*element)["name"] = zv::text::trim_unicode(name.is_string() ? name.get<std::string>() : zv::json::py_str(name));
    }
    // Stored as a whole number, so 90.7 becomes 90. An unusable value throws before anything is
    // returned.
    if (has(updates, "rotation")) (*element)["rotation"] = whole_value(whole_rotation(updates["rotation"]));
    if (has(updates, "edge_banding")) (*element)["edge_banding"] = updates["edge_banding"];
  }

  (*element)["outline"] = rectangle(width, height);
  const Value& fw = field(*element, "final_width");
  const Value& fh = field(*element, "final_height");
  // The final size may be smaller than the new size but not larger. A stored final width of 590
  // stays 590 at width 600 and drops to 500 at width 500. This holds only with a technology note;
  // without one the final size is reset to the new size below.
  double final_width = std::min(fw.is_number() ? fw.get<double>() : width, width);
  double final_height = std::min(fh.is_number() ? fh.get<double>() : height, height);
  if (!zv::json::truthy(field(*element, "technology_note"))) {
    final_width = width;
    final_height = height;
  }
  (*element)["final_width"] = final_width;
  (*element)["final_height"] = final_height;

  // Must come after the new outline is stored, because the check reads it from the element, and
  // before repacking, so that a refused size costs no layout work.
  validate_operations_after_resize(*element);
  // Read before the copy is moved on the next line, since plate points into it.
  const PlateKey key = detail::material_group(*plate);
  return detail::repack_own_copy(std::move(copy), key, spacing);
}

}  // namespace zv::cam
