/*
 * Builds the JSON order package for production from a project's parts, one element per part. For
 * each part it looks up an entry in the workspace's manifest file by casefolded code; values there
 * generally win over the part's own, and material settings or defaults fill what remains. Combined
 * parts and parts of a lamination set then get their own stations, label data and a traveler. Both
 * lookup maps are filled before the loop over the parts, and nothing is kept between calls.
 */
#include "zelvaro/app/production/production_package.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <system_error>

#include "zelvaro/fs/fs.h"
#include "zelvaro/labels/laminated_elements.h"
#include "zelvaro/production/production_client.h"
#include "zelvaro/text/number_format.h"
#include "zelvaro/text/number_parse.h"
#include "zelvaro/text/utf8.h"

namespace zv::app {
namespace {

using json::Value;

// Empty: missing, null, false, numeric zero, "", [] or {}.
bool has_value(const Value* v) { return v && json::truthy(*v); }

// Gives a pointer into the object, good only while that object lives unchanged. A non-object
// yields nullptr like a missing name, so callers need no type check first; a member that is
// present but null yields a real pointer.
const Value* member(const Value& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// A number as it is (booleans are not numbers); a text holding a decimal number with a point.
std::optional<double> to_float(const Value& v) {
  if (v.is_number()) {
    const double d = v.get<double>();
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
  }
  if (v.is_string()) return text::parse_finite(v.get<std::string>());
  return std::nullopt;
}

// A number truncated toward zero; a text holding a whole decimal number.
std::optional<long long> to_int(const Value& v) {
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    const double d = std::trunc(v.get<double>());
    if (!std::isfinite(d)) return std::nullopt;
    // The bounds lie just inside the range of long long (about 9.223e18), because casting a double
    // outside it is undefined. Larger values saturate: 1e19 becomes the maximum.
    if (d >= 9.2e18) return std::numeric_limits<long long>::max();
    if (d <= -9.2e18) return std::numeric_limits<long long>::min();
    return static_cast<long long>(d);
  }
  if (v.is_string()) return text::parse_int(text::trim_unicode(v.get<std::string>()));
  return std::nullopt;
}

// A numeric code 0 counts as empty here, while the text "0" is kept.
std::string code_text(const Value* v) { return has_value(v) ? text::trim_unicode(json::py_str(*v)) : std::string(); }

// Pads to at least four digits and never cuts: 7 gives "E0007", 12345 gives "E12345".
std::string padded_index(std::size_t index) {
  std::string digits = std::to_string(index);
  while (digits.size() < 4) digits.insert(digits.begin(), '0');
  return "E" + digits;
}

// Keeps the first occurrence, so a station already on the route stays at its earlier place.
void add_unique(std::vector<std::string>& list, const std::string& station) {
  for (const auto& s : list)
    if (s == station) return;
  list.push_back(station);
}

Value text_array(const std::vector<std::string>& items) {
  Value out = Value::array();
  for (const auto& s : items) out.push_back(s);
  return out;
}

}  // namespace

// Drops one suffix at most: "A12_w" gives "A12" and "A_w_z" gives "A_w". A bare "_w" is kept, as
// something must stand before the suffix. Trimming comes after the suffix test, so a trailing
// space keeps the suffix in place.
std::string element_number(std::string_view name) {
  // "<something>_w" or "<something>_z"; the something holds no line break (as a regular "." would not).
  if (name.size() >= 3 && name[name.size() - 2] == '_') {
    const char last = name.back();
    const std::string_view before = name.substr(0, name.size() - 2);
    if ((last == 'w' || last == 'W' || last == 'z' || last == 'Z') && before.find('\n') == std::string_view::npos) {
      return text::trim_unicode(before);
    }
  }
  return text::trim_unicode(name);
}

// An absent workspace, a failed read, invalid UTF-8 or JSON of another shape all end in an empty
// map, so the package can still be built from the parts alone. Single entries that are no object
// or have no code are skipped.
std::map<std::string, Value> production_manifest_elements(const std::optional<std::filesystem::path>& workspace) {
  std::map<std::string, Value> out;
  if (!workspace) return out;
  std::string bytes;
  try {
    bytes = fs::read_file(*workspace / "ELEMENTY_PRODUKCJA.json");
  } catch (const std::exception&) {
    return out;
  }
  if (!text::is_valid_utf8(bytes)) return out;
  auto doc = json::try_parse(bytes);
  if (!doc || !doc->is_object()) return out;
  const Value* elements = member(*doc, "elements");
  if (!elements || !elements->is_array()) return out;
  for (const Value& entry : *elements) {
    if (!entry.is_object()) continue;
    const std::string code = code_text(member(entry, "code"));
    if (code.empty()) continue;
    // Keys are casefolded, so a lookup must casefold too. Of two entries with the same code the
    // later one wins.
    out[text::casefold(code)] = entry;
  }
  return out;
}

// The order of the tests decides when several words occur: "MDF/HDF" gives "HDF". Text with none
// of them, the empty one included, is taken as laminated board.
std::string production_material_type(std::string_view material) {
  const std::string folded = text::casefold(material);
  if (folded.find("hdf") != std::string::npos) return "HDF";
  if (folded.find("mdf") != std::string::npos) return "MDF";
  if (folded.find("sklej") != std::string::npos) return "sklejka";
  return "płyta laminowana";
}

Value build_production_package(const PackageSource& source, const std::string& client_name,
                               const std::string& due_date) {
  const auto elements_by_code = production_manifest_elements(source.workspace);
  // The final parts replace the plain ones as a whole; the two lists are never mixed.
  const std::vector<parts::PartPtr>& production_parts = source.final_parts.empty() ? source.parts : source.final_parts;

  std::map<std::string, Value> sets;
  const Value manifest = labels::lamination_manifest(production_parts);
  if (const Value* list = member(manifest, "sets"); list && list->is_array()) {
    for (const Value& set : *list) {
      // The id is turned into text because parts refer to their set by a string.
      if (const Value* id = member(set, "set_id")) sets[json::py_str(*id)] = set;
    }
  }

  Value elements = Value::array();
  std::size_t index = 0;
  for (const parts::PartPtr& part : production_parts) {
    // Counts every part, named or not, so a fallback code shows the position in the list: a
    // nameless third part gets "E0003".
    ++index;
    const parts::PartAttrs& attrs = part->attrs;
    const std::string number = element_number(part->name);
    Value entry = Value::object();
    // Without a match the entry stays an empty object, and each lookup in it below falls through
    // to the part's values.
    if (auto it = elements_by_code.find(text::casefold(number)); it != elements_by_code.end()) entry = it->second;

    std::string decor;
    if (const Value* m = member(entry, "material"); has_value(m)) {
      decor = json::py_str(*m);
    } else if (attrs.material && !attrs.material->empty()) {
      decor = *attrs.material;
    }

    Value settings = Value::object();
    if (const Value* s = member(*source.material_settings, decor.c_str()); s && s->is_object()) {
      settings = *s;
    } else {
      settings["thickness"] = source.default_thickness;
    }
    double thickness = source.default_thickness;
    {
      const Value* raw = member(entry, "thickness");
      Value fallback = source.default_thickness;
      // A zero or empty thickness in the entry passes on to the settings: 0 there and 18 in the
      // settings give 18. A filled but unreadable one does not pass on; it leaves the source's
      // default in force.
      if (!has_value(raw)) raw = member(settings, "thickness");
      if (!raw) raw = &fallback;
      if (auto t = to_float(*raw)) thickness = *t;
    }

    double width = part->width;
    double height = part->height;
    {
      const Value* l = member(entry, "length");
      const Value* w = member(entry, "width");
      auto wv = has_value(l) ? to_float(*l) : std::optional<double>(part->width);
      auto hv = has_value(w) ? to_float(*w) : std::optional<double>(part->height);
      // The entry's length becomes the width and its width the height. Both are taken or neither:
      // for a 700 x 400 part, length 720 alone gives 720 x 400, but length 720 with an unreadable
      // width leaves 700 x 400.
      if (wv && hv) {
        width = *wv;
        height = *hv;
      }
    }
    width = text::round_half_even(width, 2);
    height = text::round_half_even(height, 2);

    long long quantity = 1;
    if (const Value* q = member(entry, "quantity"); has_value(q)) {
      // Fractions are cut, so 2.9 gives 2, and unreadable text gives 1. The check below lifts
      // negative results to 1.
      quantity = to_int(*q).value_or(1);
    }
    if (quantity < 1) quantity = 1;

    const std::string code = number.empty() ? padded_index(index) : number;
    std::string name = part->name;
    if (const Value* n = member(entry, "name"); has_value(n)) name = json::py_str(*n);

    std::vector<std::string> stations = production::infer_element_operations(source.workspace, code, entry);

    Value label = Value::object();
    if (const Value* meta = member(entry, "label_metadata"); meta && meta->is_object()) label = *meta;
    // The part's own note replaces one from the entry's label data.
    if (attrs.technology_note && !attrs.technology_note->empty()) label["technology_note"] = *attrs.technology_note;

    Value children = Value::array();
    if (attrs.combined_children && (*attrs.combined_children)->is_array()) children = **attrs.combined_children;
    Value traveler;  // null
    const bool combined = !children.empty();
    if (combined) {
      std::vector<std::string> route;
      // Leaves out the last station, since the closing steps are appended next: cnc, edgebanding,
      // quality becomes cnc, edgebanding, manual_split, individual_labels, quality. Writing the
      // test as i + 1 keeps an empty list from wrapping the unsigned size.
      for (std::size_t i = 0; i + 1 < stations.size(); ++i) add_unique(route, stations[i]);
      for (const char* s : {"manual_split", "individual_labels", "quality"}) add_unique(route, s);
      stations = route;
      label["combined_blank"] = true;
      label["manual_cut_kerf_mm"] = attrs.manual_cut_kerf ? *attrs.manual_cut_kerf : 0.0;
      label["cut_plan"] =
          attrs.manual_cut_lines && (*attrs.manual_cut_lines)->is_array() ? **attrs.manual_cut_lines : Value::array();
      label["components"] = children;
      traveler = Value::object();
      traveler["type"] = "combined_blank";
      traveler["steps"] =
          text_array({"cnc", "edgebanding_if_required", "manual_split", "additional_edgebanding_if_required",
                      "individual_labels", "quality", "return_to_main_flow"});
      traveler["components"] = children;
    }

    auto set = sets.find(attrs.lamination_set_id.value_or(""));
    if (set != sets.end()) {
      // Lamination replaces the whole route, even the one just made for a combined part. Such a
      // part keeps its combined label fields and its combined traveler.
      stations = {"nesting", "lamination_prep", "gluing", "cnc", "edgebanding", "edge_drilling", "quality"};
      label["lamination"] = set->second;
      label["lamination_status"] = "Do klejenia";
      if (!combined) {
        traveler = Value::object();
        traveler["type"] = "laminated_element";
        // The contains tests matter because operator[] on a non-const object would insert a
        // missing key into the set, which other parts may share. A missing member becomes null in
        // the traveler.
        traveler["set_id"] = set->second.contains("set_id") ? set->second["set_id"] : Value();
        traveler["steps"] = set->second.contains("route") ? set->second["route"] : Value();
        traveler["layers"] = set->second.contains("layers") ? set->second["layers"] : Value();
        traveler["statuses"] = text_array({"Do klejenia", "W klejeniu", "Sklejone - do obrobki finalnej"});
      }
    }

    Value element = Value::object();
    element["code"] = code;
    element["name"] = name;
    element["material_type"] = production_material_type(decor);
    element["decor"] = decor;
    element["thickness"] = thickness;
    element["width"] = width;
    element["height"] = height;
    element["quantity"] = quantity;
    element["operations"] = text_array(stations);
    element["label_metadata"] = std::move(label);
    // Stays null for a part that is neither combined nor in a known lamination set.
    element["traveler"] = std::move(traveler);
    elements.push_back(std::move(element));
  }

  // A blank project name falls back to a fixed order number; the same text also serves as the
  // package's name.
  std::string order_no = text::trim_unicode(source.project_name);
  if (order_no.empty()) order_no = "ZLECENIE_ZELVARO";
  Value package = Value::object();
  package["order_no"] = order_no;
  package["name"] = order_no;
  package["client_name"] = client_name;
  package["due_date"] = due_date;
  package["elements"] = std::move(elements);
  package["accessories"] = Value::array();
  return package;
}

}  // namespace zv::app
