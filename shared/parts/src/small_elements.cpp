/*
 * Decides whether a part is too small for the machine and builds a larger blank for it, either by
 * widening one part to the minimum size or by joining several identical parts with a saw gap
 * between them. Both ways return a new part, and the manual work left after machining travels in
 * its attributes as finished sizes, cut lines and a Polish note. A joined blank may still be
 * enlarged afterwards, because enlarging keeps the splitting data, but it cannot be joined again.
 */
#include "zelvaro/parts/small_elements.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <tuple>

#include "zelvaro/fs/fs.h"
#include "zelvaro/json/json.h"
#include "zelvaro/text/number_format.h"

namespace zv::parts {
namespace {

// These texts are in Polish because they reach the caller as they stand, either as the result of
// compatibility_error or inside the exception from combine_parts.
const char* const kTooFew = "Zaznacz co najmniej dwa elementy do połączenia.";
const char* const kAlreadyCombined =
    "Formatki zbiorczej nie można łączyć ponownie. Powiększ ją do formatki technologicznej.";
const char* const kNotIdentical =
    "Łączyć można tylko identyczne elementy z tego samego materiału, grubości, usłojenia i obróbki.";
const char* const kKerfRange = "Rzaz piły musi mieścić się w zakresie 0–30 mm.";

// Rounds to thousandths, so that noise in the coordinates does not make equal parts differ:
// 100.0004 and 100 both give 100.
double round3(double v) { return text::round_half_even(v, 3); }

json::Value optional_number(const std::optional<double>& v) { return v ? json::Value(*v) : json::Value(nullptr); }

// The inner contours of a part relative to its bounding-box corner, as canonical JSON text; equal texts
// mean equal inner machining.
std::string contour_signature(const Part& part) {
  // Contours keep their order in the part, so the same holes listed in another order give a
  // different text.
  json::Value list = json::Value::array();
  for (const Contour* c : part.internal_contours()) {
    json::Value points = json::Value::array();
    for (const Point& p : c->points)
      points.push_back(json::Value::array({round3(p.x - part.min_x), round3(p.y - part.min_y)}));
    json::Value entry = json::Value::object();
    entry["closed"] = c->closed;
    // A missing value is written as null, which keeps "no depth" distinct from a depth of 0.
    entry["depth"] = optional_number(c->depth);
    entry["diameter"] = optional_number(c->diameter);
    entry["kind"] = c->kind;
    entry["layer"] = c->layer;
    entry["operation"] = c->operation;
    entry["points"] = std::move(points);
    entry["requested_diameter"] = optional_number(c->requested_diameter);
    list.push_back(std::move(entry));
  }
  return json::write(list, json::Layout::Canonical);
}

using Identity = std::tuple<std::string, std::optional<double>, std::optional<bool>, double, double, std::string>;

// Width and height are compared in place, so a part turned by 90 degrees does not match. A missing
// material equals an empty one, while a missing thickness or grain equals only another missing
// one.
Identity identity(const Part& part) {
  return {part.attrs.material.value_or(""),
          part.attrs.material_thickness,
          part.attrs.material_grain,
          round3(part.width),
          round3(part.height),
          contour_signature(part)};
}

}  // namespace

// Compares long side with long side and short with short, so the orientation of the part and the
// order of the two minimums do not matter. With minimums 100 and 250, a 300 × 80 part is too small
// because 80 < 100. EPSILON lets a side that misses the minimum by a rounding error pass.
bool below_machine_minimum(const Part& part, double minimum_width, double minimum_height) {
  const double required_long = std::max(minimum_width, minimum_height);
  const double required_short = std::min(minimum_width, minimum_height);
  if (std::max(part.width, part.height) + small_elements::EPSILON < required_long) return true;
  if (std::min(part.width, part.height) + small_elements::EPSILON < required_short) return true;
  return false;
}

// Raises each side to its minimum without turning the part: the larger minimum goes to the longer
// side. An 80 × 300 part with minimums 250 and 100 becomes 100 × 300. A square counts as wide, so
// its width takes the larger minimum.
std::pair<double, double> technological_dimensions(const Part& part, double minimum_width, double minimum_height) {
  const double required_long = std::max(minimum_width, minimum_height);
  const double required_short = std::min(minimum_width, minimum_height);
  if (part.width >= part.height) return {std::max(part.width, required_long), std::max(part.height, required_short)};
  return {std::max(part.width, required_short), std::max(part.height, required_long)};
}

// The blank grows only to the right and upwards from the corner (min_x, min_y). The inner contours
// therefore keep their coordinates, and the finished part lies in that corner of the blank.
PartPtr enlarge_to_machine_minimum(const Part& part, double minimum_width, double minimum_height) {
  auto blank = std::make_shared<Part>(part);
  const double finished_w = part.width;
  const double finished_h = part.height;
  const auto [w, h] = technological_dimensions(part, minimum_width, minimum_height);

  Contour& outline = blank->external_contour();
  const double x0 = blank->min_x;
  const double y0 = blank->min_y;
  outline.points = {{x0, y0}, {x0 + w, y0}, {x0 + w, y0 + h}, {x0, y0 + h}};
  outline.closed = true;
  // A circle is described by its centre and diameter, which would contradict the four new corner
  // points, so both are dropped along with the kind.
  if (outline.kind == "circle") {
    outline.kind = "path";
    outline.center.reset();
    outline.diameter.reset();
  }
  blank->width = w;
  blank->height = h;

  // Uses the sizes saved before the blank was widened, since these are what the worker has to trim
  // to.
  std::string note = "Dociąć ręcznie do " + text::general(finished_w) + " × " + text::general(finished_h) + " mm";
  // A combined blank keeps its splitting instruction after the trimming one.
  if (part.attrs.technology_note && !part.attrs.technology_note->empty()) note += "; " + *part.attrs.technology_note;
  blank->attrs.final_width = finished_w;
  blank->attrs.final_height = finished_h;
  blank->attrs.technology_note = std::move(note);
  // For a joined blank this replaces "combined", but combined_children stays set, and that field
  // is what compatibility_error tests.
  blank->attrs.small_element_mode = "enlarged";
  return blank;
}

// Only attributes set in the source overwrite the target; an unset one leaves the target's value
// alone. The extra objects are merged key by key, with the source winning on equal keys.
void copy_public_metadata(const Part& source, Part& target) {
  const PartAttrs& s = source.attrs;
  PartAttrs& t = target.attrs;
#define ZV_COPY_ATTR(field) \
  if (s.field) t.field = s.field
  ZV_COPY_ATTR(material);
  ZV_COPY_ATTR(material_thickness);
  ZV_COPY_ATTR(material_grain);
  ZV_COPY_ATTR(relative_source);
  ZV_COPY_ATTR(final_width);
  ZV_COPY_ATTR(final_height);
  ZV_COPY_ATTR(technology_note);
  ZV_COPY_ATTR(small_element_mode);
  ZV_COPY_ATTR(source_parts);
  ZV_COPY_ATTR(combined_children);
  ZV_COPY_ATTR(manual_cut_kerf);
  ZV_COPY_ATTR(manual_cut_lines);
  ZV_COPY_ATTR(lamination);
  ZV_COPY_ATTR(lamination_role);
  ZV_COPY_ATTR(lamination_set_id);
  ZV_COPY_ATTR(lamination_layer_index);
  ZV_COPY_ATTR(lamination_layer_count);
  ZV_COPY_ATTR(lamination_layer_material);
  ZV_COPY_ATTR(lamination_layer_thickness);
  ZV_COPY_ATTR(lamination_layer_grain);
  ZV_COPY_ATTR(final_name);
  ZV_COPY_ATTR(final_thickness);
  ZV_COPY_ATTR(allowance_each_side);
#undef ZV_COPY_ATTR
  if (s.extra && (*s.extra)->is_object()) {
    // Indexing by key needs an object, so a missing or non-object value is replaced by an empty
    // one first.
    if (!t.extra || !(*t.extra)->is_object()) t.extra = json::Box(json::Value::object());
    for (const auto& [key, value] : (*s.extra)->items()) (**t.extra)[key] = value;
  }
}

// Returns the message for the first rule broken, or nullopt when the parts may be joined. The
// pointers must not be null. The size test comes first because the later steps read parts.front().
std::optional<std::string> compatibility_error(const std::vector<PartPtr>& parts) {
  if (parts.size() < 2) return std::string(kTooFew);
  // A combined blank records its parts once; combining it again would hide them inside one child.
  for (const PartPtr& p : parts)
    if (p->attrs.combined_children) return std::string(kAlreadyCombined);
  // Comparing each part with the first is enough, since the identity holds values that are already
  // rounded and equality then carries over between the others.
  const Identity first = identity(*parts.front());
  for (std::size_t i = 1; i < parts.size(); ++i)
    if (identity(*parts[i]) != first) return std::string(kNotIdentical);
  return std::nullopt;
}

PartPtr combine_parts(const std::vector<PartPtr>& parts, double saw_kerf) {
  if (auto message = compatibility_error(parts)) throw std::invalid_argument(*message);
  // Written as a negated range test so that NaN is refused too, as comparisons with it are false.
  if (!(saw_kerf >= 0 && saw_kerf <= 30)) throw std::invalid_argument(kKerfRange);

  const Part& first = *parts.front();
  // Parts are stacked across their shorter side, so that their long edges face each other and the
  // blank stays compact.
  const bool along_y = first.width >= first.height;
  std::vector<Point> offsets;
  double position = 0.0;
  for (const PartPtr& p : parts) {
    offsets.push_back(along_y ? Point{0.0, position} : Point{position, 0.0});
    // Leaves one kerf after each part, the last included. Three 200 × 100 parts with a 4 mm kerf
    // start at 0, 104 and 208, and position ends at 312.
    position += (along_y ? p->height : p->width) + saw_kerf;
  }
  double width = 0.0;
  double height = 0.0;
  if (along_y) {
    width = parts.front()->width;
    // Identical parts may still differ below the rounding step, so the blank takes the largest
    // width.
    for (const PartPtr& p : parts) width = std::max(width, p->width);
    // Takes off the kerf added after the last part: 312 - 4 = 308.
    height = position - saw_kerf;
  } else {
    width = position - saw_kerf;
    height = parts.front()->height;
    for (const PartPtr& p : parts) height = std::max(height, p->height);
  }

  const Contour& first_outline = first.external_contour();
  Contour outline;
  outline.points = {{0.0, 0.0}, {width, 0.0}, {width, height}, {0.0, height}};
  outline.closed = true;
  outline.layer = first_outline.layer;
  outline.depth = first_outline.depth;
  outline.operation = "outside";

  std::vector<Contour> contours{outline};
  json::Value children = json::Value::array();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Part& p = *parts[i];
    const Point off = offsets[i];
    json::Value child = json::Value::object();
    child["name"] = p.name;
    child["width"] = p.width;
    child["height"] = p.height;
    child["offset_x"] = off.x;
    child["offset_y"] = off.y;
    children.push_back(std::move(child));
    for (const Contour* c : p.internal_contours()) {
      Contour moved = *c;
      // Moves the point from the part's own corner to the part's place in the blank, whose corner
      // is (0, 0). The centre below needs the same shift to stay with its points.
      for (Point& pt : moved.points) pt = Point{pt.x - p.min_x + off.x, pt.y - p.min_y + off.y};
      if (moved.center) moved.center = Point{moved.center->x - p.min_x + off.x, moved.center->y - p.min_y + off.y};
      contours.push_back(std::move(moved));
    }
  }

  const std::string count = text::integer(static_cast<long long>(parts.size()));
  auto blank = std::make_shared<Part>("FORMATKA ZBIORCZA " + count + "× " + first.name, first.source,
                                      std::move(contours), width, height, 0.0, 0.0);
  // Must run before the attributes below are set, otherwise values from the first part, such as
  // its note or mode, would replace those of the joined blank.
  copy_public_metadata(first, *blank);

  json::Value cut_lines = json::Value::array();
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const Point off = offsets[i];
    json::Value line = json::Value::object();
    if (along_y) {
      line["x1"] = 0.0;
      // A cut line marks the near edge of the saw gap, where the previous part ends. In the
      // example above the lines lie at 100 and 204, and the kerf extends from there to the next
      // part. N parts give N - 1 lines.
      line["y1"] = off.y - saw_kerf;
      line["x2"] = width;
      line["y2"] = off.y - saw_kerf;
    } else {
      line["x1"] = off.x - saw_kerf;
      line["y1"] = 0.0;
      line["x2"] = off.x - saw_kerf;
      line["y2"] = height;
    }
    cut_lines.push_back(std::move(line));
  }
  blank->attrs.combined_children = json::Box(std::move(children));
  blank->attrs.manual_cut_kerf = saw_kerf;
  blank->attrs.manual_cut_lines = json::Box(std::move(cut_lines));
  blank->attrs.technology_note = "Po obróbce rozciąć ręcznie na " + count + " × " + text::general(first.width) + " × " +
                                 text::general(first.height) + " mm; rzaz " + text::general(saw_kerf) + " mm";
  blank->attrs.small_element_mode = "combined";
  std::vector<std::string> sources;
  for (const PartPtr& p : parts) sources.push_back(fs::to_utf8(p->source));
  blank->attrs.source_parts = std::move(sources);
  return blank;
}

}  // namespace zv::parts
