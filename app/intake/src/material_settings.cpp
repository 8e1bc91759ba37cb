/*
 * Converts between the stored JSON settings of materials and the rows of text that a user edits.
 * Going out, the distinct materials of the parts are listed, and each row takes its values from
 * the stored entry, with gaps filled from the number in the material's name or from defaults.
 * Coming back, each row is parsed and range-checked, its lamination is normalized, and a new
 * record keyed by material name is built. Neither direction changes its input, and a value that
 * cannot be read ends the conversion with an exception instead of a partial result.
 */
#include "zelvaro/app/intake/material_settings.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <nlohmann/json.hpp>

#include "zelvaro/app/intake/dxf_folder.h"
#include "zelvaro/labels/laminated_elements.h"
#include "zelvaro/text/number_format.h"
#include "zelvaro/text/number_parse.h"
#include "zelvaro/text/utf8.h"

namespace zv::app {

using json::Value;

namespace {

// Lets a decimal comma be typed: "18,5" becomes "18.5". Each comma is replaced, so a comma is
// never taken as a thousands separator.
std::string comma_to_dot(std::string s) {
  std::replace(s.begin(), s.end(), ',', '.');
  return s;
}

// The recipe field of a stored lamination map: the stored text, unless it no longer reads back as the
// stored layers (a material whose name holds digits or "+"); then the layers written out again.
std::string recipe_field(const Value& lamination, const std::string& material) {
  std::string stored;
  if (auto r = lamination.find("recipe"); r != lamination.end() && json::truthy(*r)) stored = json::py_str(*r);
  auto layers = lamination.find("layers");
  // Without usable layers there is nothing to compare or rewrite, so the stored text stands, or
  // "18 + 18" when there is none. A new material therefore opens with that recipe in its field.
  if (layers == lamination.end() || !layers->is_array() || layers->empty()) return stored.empty() ? "18 + 18" : stored;
  bool reads_back = false;
  if (!stored.empty()) {
    try {
      // The text is trusted only if parsing it gives the same number of layers with equal
      // materials and thicknesses. A parse that throws counts as a mismatch, not as an error of
      // the dialog.
      Value parsed = labels::parse_layer_recipe(Value(stored), material);
      reads_back = parsed.size() == layers->size();
      for (std::size_t i = 0; reads_back && i < parsed.size(); ++i) {
        const Value& want = (*layers)[i];
        reads_back = want.is_object() && want.value("material", Value()).is_string() &&
                     want["material"].get<std::string>() == parsed[i]["material"].get<std::string>() &&
                     want.value("thickness", Value()).is_number() &&
                     want["thickness"].get<double>() == parsed[i]["thickness"].get<double>();
      }
    } catch (const std::exception&) {
      reads_back = false;
    }
  }
  if (reads_back) return stored;
  // Layers are written in their stored order, and a layer names its material only when it differs
  // from the row's own. For example, 18 mm of the row's material followed by 10 mm of HDF gives
  // "18 + 10 HDF".
  std::string out;
  for (const auto& layer : *layers) {
    if (!layer.is_object()) return stored.empty() ? "18 + 18" : stored;
    if (!out.empty()) out += " + ";
    out += text::general(stored_number(layer.value("thickness", Value()), "thickness"));
    const Value m = layer.value("material", Value(""));
    const std::string layer_material = m.is_string() ? m.get<std::string>() : json::py_str(m);
    if (!layer_material.empty() && layer_material != material) out += " " + layer_material;
  }
  return out;
}

// Both limits are inclusive. NaN fails both comparisons and is therefore refused.
bool board_thickness(double mm) { return mm >= kMinBoardThickness && mm <= kMaxBoardThickness; }

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Reads the name backwards from its end. In "DAB_18,5 mm" the unit and the space are dropped, the
// digits "5" are found, the comma with a digit before it extends the number to "18,5", and the
// underscore before it is an accepted separator, so the result is 18.5. A name without such an
// ending, or with a number outside the board limits, gives no value.
std::optional<double> thickness_in_name(std::string_view name) {
  std::size_t end = name.size();
  if (end >= 2 && (name[end - 1] == 'm' || name[end - 1] == 'M') && (name[end - 2] == 'm' || name[end - 2] == 'M'))
    end -= 2;
  while (end > 0 && name[end - 1] == ' ') --end;
  std::size_t begin = end;
  while (begin > 0 && ascii_digit(name[begin - 1])) --begin;
  if (begin == end) return std::nullopt;
  // A decimal part: "18,5" or "18.5".
  if (begin >= 2 && (name[begin - 1] == ',' || name[begin - 1] == '.') && ascii_digit(name[begin - 2])) {
    --begin;
    while (begin > 0 && ascii_digit(name[begin - 1])) --begin;
  }
  // The number must stand alone or follow a separator, so the digits of a code such as "W18" are
  // not taken for a thickness. In "A 1.2.18" the scan stops at "2.18" with a dot before it, which
  // is refused too.
  if (begin > 0 && name[begin - 1] != '_' && name[begin - 1] != '-' && name[begin - 1] != ' ') return std::nullopt;
  const auto mm = text::parse_double(comma_to_dot(std::string(name.substr(begin, end - begin))));
  if (!mm || !board_thickness(*mm)) return std::nullopt;
  return *mm;
}

// Accepts the forms in which a number may have been stored: a JSON number, a boolean as 1 or 0, or
// a numeric string. The string form also admits the words for infinity and NaN, so callers must
// not assume a finite result. Null, arrays, objects and other text throw std::invalid_argument
// with the key in the message.
double stored_number(const Value& value, std::string_view key) {
  if (value.is_number()) return value.get<double>();
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_string()) {
    text::NumberGrammar g;
    g.allow_inf_nan_words = true;
    if (auto v = text::parse_double(value.get<std::string>(), g)) return *v;
  }
  throw std::invalid_argument("Nieprawidłowa wartość „" + std::string(key) + "”: " + json::py_str(value));
}

std::vector<std::string> material_names(const std::vector<parts::PartPtr>& parts) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (const auto& p : parts) {
    std::string m = part_material(*p);
    if (seen.insert(m).second) names.push_back(std::move(m));
  }
  std::vector<std::pair<std::string, std::string>> keyed;
  // The lower-case key is computed before emplace_back runs and moves the name, so the name is
  // still intact when it is read.
  for (auto& n : names) keyed.emplace_back(text::lower(n), std::move(n));
  // The sort ignores case. Being stable, it keeps names that differ only in case in the order in
  // which the parts first used them.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  names.clear();
  for (auto& [k, n] : keyed) names.push_back(std::move(n));
  return names;
}

// Builds one row for each distinct material of the parts, so stored entries for materials no
// longer in use are ignored. An entry or lamination that is not an object counts as absent, but a
// stored thickness or allowance that is not numeric throws.
std::vector<MaterialRow> material_rows(const std::vector<parts::PartPtr>& parts, const Value& settings,
                                       double default_thickness) {
  std::vector<MaterialRow> rows;
  for (const auto& material : material_names(parts)) {
    MaterialRow row;
    row.material = material;
    row.parts = static_cast<std::size_t>(
        std::count_if(parts.begin(), parts.end(), [&](const auto& p) { return part_material(*p) == material; }));
    Value entry = Value::object();
    if (settings.is_object()) {
      auto it = settings.find(material);
      if (it != settings.end() && it->is_object()) entry = *it;
    }
    Value lamination = Value::object();
    if (auto l = entry.find("lamination"); l != entry.end() && l->is_object()) lamination = *l;
    auto t = entry.find("thickness");
    // The stored value comes first, then the number in the name, then the default. With nothing
    // stored, "DAB_18" shows 18 even if the default is 16.
    row.thickness = text::general(t != entry.end() ? stored_number(*t, "thickness")
                                                   : thickness_in_name(material).value_or(default_thickness));
    auto g = entry.find("grain");
    // A missing grain flag means that the material has grain. nest_materials makes the same
    // choice, so the two must change together.
    row.grain = g == entry.end() || json::truthy(*g);
    auto en = lamination.find("enabled");
    row.lamination = en != lamination.end() && json::truthy(*en);
    row.recipe = recipe_field(lamination, material);
    auto a = lamination.find("allowance");
    row.allowance = text::general(a != lamination.end() ? stored_number(*a, "allowance") : 10.0);
    rows.push_back(std::move(row));
  }
  return rows;
}

// The record is built from nothing, so materials that have no row here are not carried over. The
// first bad row throws with its material's name in front of the message, and no partial record
// gets out.
Value accept_material_rows(const std::vector<MaterialRow>& rows) {
  Value out = Value::object();
  for (const auto& row : rows) {
    text::NumberGrammar g;
    // Words such as "inf" are parsed on purpose, so that they reach the finite check below and get
    // the message about the size instead of the one about not being a number.
    g.allow_inf_nan_words = true;
    const auto thickness = text::parse_double(comma_to_dot(row.thickness), g);
    if (!thickness) throw MaterialSettingsError(row.material + ": grubość musi być liczbą.");
    if (!std::isfinite(*thickness) || *thickness <= 0.0)
      throw MaterialSettingsError(row.material + ": grubość musi być większa od 0 mm");
    if (!board_thickness(*thickness))
      throw MaterialSettingsError(row.material + ": grubość płyty musi wynosić od " +
                                  text::general(kMinBoardThickness) + " do " + text::general(kMaxBoardThickness) +
                                  " mm");
    Value raw = Value::object();
    raw["enabled"] = row.lamination;
    raw["recipe"] = text::trim_unicode(row.recipe);
    std::string allowance = text::trim_unicode(row.allowance);
    raw["allowance"] = allowance.empty() ? std::string("10") : allowance;
    auto normalized = labels::normalize_lamination(raw, *thickness, row.material, row.grain);
    Value entry = Value::object();
    entry["thickness"] = *thickness;
    entry["grain"] = row.grain;
    // When the normalization returns no value, only the disabled flag is stored. The typed recipe
    // and allowance are then dropped, and the next opening shows "18 + 18" and 10 again.
    entry["lamination"] = normalized ? *normalized : Value::object({{"enabled", false}});
    out[row.material] = std::move(entry);
  }
  return out;
}

}  // namespace zv::app
