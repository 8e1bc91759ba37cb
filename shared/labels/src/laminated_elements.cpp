/*
 * Turns the lamination settings of a material into layer blanks for nesting and into a manifest of
 * the sets to be glued. A recipe text or a stored layer list is first normalized into one map,
 * whose layers must add up to the final thickness. Expansion stores that map and a set id on the
 * laminated part, then emits one oversized blank per layer under a material group name of its own.
 * The manifest is built afterwards from the laminated parts, not from the blanks, and uses the
 * same naming functions, so working names agree in both.
 */
#include "zelvaro/labels/laminated_elements.h"

#include <climits>
#include <cmath>
#include <nlohmann/json.hpp>

#include "zelvaro/crypto/crypto.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/text/number_format.h"
#include "zelvaro/text/number_parse.h"
#include "zelvaro/text/utf8.h"

namespace zv::labels {
namespace {

using json::Value;

constexpr std::string_view kLayerCountMessage = "Pogrubienie wymaga od 2 do 12 warstw oddzielonych znakiem +.";

bool is_ascii_digit(char ch) { return ch >= '0' && ch <= '9'; }
bool is_ascii_letter(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }

std::string element_text_form(const Value& v) { return v.is_string() ? v.get<std::string>() : json::py_str(v); }

std::string layer_label(long long n) { return "Warstwa " + text::integer(n); }

// One number of a recipe segment: ASCII digits, optionally "." or "," and more digits.
struct NumberRun {
  std::size_t begin = 0;
  std::size_t end = 0;
};

std::vector<NumberRun> find_numbers(std::string_view s) {
  std::vector<NumberRun> runs;
  std::size_t i = 0;
  while (i < s.size()) {
    if (!is_ascii_digit(s[i])) {
      ++i;
      continue;
    }
    const std::size_t begin = i;
    while (i < s.size() && is_ascii_digit(s[i])) ++i;
    // A separator belongs to the number only when a digit follows it. "18,5" is one run, while
    // "18,5,2" gives the two runs "18,5" and "2".
    if (i + 1 < s.size() && (s[i] == '.' || s[i] == ',') && is_ascii_digit(s[i + 1])) {
      ++i;
      while (i < s.size() && is_ascii_digit(s[i])) ++i;
    }
    runs.push_back({begin, i});
  }
  return runs;
}

std::string strip_material(std::string_view s) {
  constexpr std::string_view strip_set = " -_/\t";
  // Trims separators at the ends only, so "- HDF" becomes "HDF" while a hyphen inside a name
  // stays.
  const auto b = s.find_first_not_of(strip_set);
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(strip_set);
  return std::string(s.substr(b, e - b + 1));
}

// Writes each layer with its material, also where the recipe left it out: "18 + 3 HDF + 18" with
// outer material "Dąb" becomes "18 Dąb + 3 HDF + 18 Dąb".
std::string recipe_text(const Value& layers) {
  std::string out;
  for (const auto& layer : layers) {
    if (!out.empty()) out += " + ";
    out += text::general(layer["thickness"].get<double>());
    out += ' ';
    out += layer["material"].get<std::string>();
  }
  return out;
}

// Accepts JSON numbers only. Text such as "18,5" is read by lamination_millimetres, before a value
// enters the normalized map.
double as_double(const Value& v, std::string_view what) {
  if (!v.is_number()) throw std::invalid_argument("Wartość „" + std::string(what) + "” nie jest liczbą.");
  return v.get<double>();
}

long long as_integer(const Value& v, std::string_view what) {
  // Fractions are truncated; a value beyond 64 bits (a hand-edited project file) is refused, not converted.
  if (v.is_number_unsigned() && v.get<unsigned long long>() > static_cast<unsigned long long>(LLONG_MAX)) {
    throw std::invalid_argument("Wartość „" + std::string(what) + "” jest za duża.");
  }
  if (v.is_number_integer()) return v.get<long long>();
  // The bound lies just below 2^63, about 9.22e18, so the cast stays within range. NaN fails the
  // comparison and reaches the error below.
  if (v.is_number_float() && std::fabs(v.get<double>()) < 9.2e18) return static_cast<long long>(v.get<double>());
  throw std::invalid_argument("Wartość „" + std::string(what) + "” nie jest liczbą całkowitą.");
}

// The result refers into the map, so the map must outlive its use.
const Value& required(const Value& map, std::string_view key) {
  if (!map.is_object()) throw std::invalid_argument("Oczekiwano obiektu z kluczem „" + std::string(key) + "”.");
  auto it = map.find(key);
  if (it == map.end()) throw std::invalid_argument("Brak klucza „" + std::string(key) + "”.");
  return *it;
}

}  // namespace

double lamination_millimetres(const Value& value, std::string_view label) {
  std::string t = element_text_form(value);
  for (char& ch : t) {
    if (ch == ',') ch = '.';
  }
  text::NumberGrammar g;
  // Words for infinity and NaN are let through the parser so that they fail the range check and
  // get its message, not the one for unreadable numbers.
  g.allow_inf_nan_words = true;
  const auto v = text::parse_double(t, g);
  if (!v) throw LaminationError(std::string(label) + ": wpisz prawidłową liczbę.");
  // Written as a negated condition so that NaN, for which each comparison is false, is refused
  // too.
  if (!(*v > 0.0 && *v <= 100.0)) throw LaminationError(std::string(label) + ": dozwolony zakres to 0–100 mm.");
  return *v;
}

// Splits at "+" and reads one thickness per piece; what is left of the piece names the material. A
// value that counts as empty becomes an empty text and ends in the layer count error.
Value parse_layer_recipe(const Value& value, std::string_view outer_material) {
  const std::string text_value = json::truthy(value) ? element_text_form(value) : std::string();
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (true) {
    const auto plus = text_value.find('+', start);
    std::string seg = text::trim_unicode(
        std::string_view(text_value).substr(start, plus == std::string::npos ? std::string::npos : plus - start));
    // Empty pieces are dropped before counting, so "18 ++ 18" has two layers and the layer numbers
    // in error messages count only the filled pieces.
    if (!seg.empty()) segments.push_back(std::move(seg));
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  if (segments.size() < 2 || segments.size() > 12) throw LaminationError(std::string(kLayerCountMessage));

  Value layers = Value::array();
  long long n = 0;
  for (const auto& seg : segments) {
    ++n;
    const auto runs = find_numbers(seg);
    // Exactly one number is allowed because nothing marks which of several is the thickness. A
    // material name with digits, as in "18 H2", is therefore refused here and can only come from a
    // stored layer list.
    if (runs.size() != 1) {
      throw LaminationError(layer_label(n) + ": podaj jedną grubość, np. „18” albo „3 HDF”.");
    }
    const auto& run = runs.front();
    const double thickness = lamination_millimetres(Value(seg.substr(run.begin, run.end - run.begin)), layer_label(n));
    // The text on both sides of the number is kept, so "3 HDF" and "HDF 3" both name "HDF". A bare
    // "18" leaves nothing and takes the outer material.
    std::string material = strip_material(seg.substr(0, run.begin) + " " + seg.substr(run.end));
    if (material.empty()) material = std::string(outer_material);
    Value layer = Value::object();
    layer["index"] = n;
    layer["material"] = material;
    layer["thickness"] = thickness;
    layers.push_back(std::move(layer));
  }
  return layers;
}

std::optional<Value> normalize_lamination(const Value& raw, double final_thickness, std::string_view outer_material,
                                          bool outer_grain) {
  // Missing or disabled settings quietly mean no lamination. Once "enabled" is set, each further
  // problem throws instead of returning nullopt.
  if (!raw.is_object()) return std::nullopt;
  auto enabled = raw.find("enabled");
  if (enabled == raw.end() || !json::truthy(*enabled)) return std::nullopt;

  auto allowance_it = raw.find("allowance");
  // Without the key the allowance is 10 mm per side. A given value must be above 0, so a stored 0
  // is an error and does not mean "no allowance".
  const double allowance =
      allowance_it == raw.end() ? 10.0 : lamination_millimetres(*allowance_it, "Naddatek na stronę");

  Value layers;
  auto stored = raw.find("layers");
  if (stored != raw.end() && stored->is_array()) {
    // A stored map: its layers decide, whatever its recipe text reads back as.
    layers = Value::array();
    long long n = 0;
    for (const auto& entry : *stored) {
      ++n;
      std::string material;
      Value thickness_value;  // null: read as not a number
      if (entry.is_object()) {
        auto m = entry.find("material");
        if (m != entry.end() && json::truthy(*m)) material = element_text_form(*m);
        auto t = entry.find("thickness");
        if (t != entry.end()) thickness_value = *t;
      }
      if (material.empty()) material = std::string(outer_material);
      Value layer = Value::object();
      // The index is numbered anew from the list order; an index stored in the entry is ignored.
      layer["index"] = n;
      layer["material"] = material;
      layer["thickness"] = lamination_millimetres(thickness_value, layer_label(n));
      layers.push_back(std::move(layer));
    }
    if (layers.size() < 2 || layers.size() > 12) throw LaminationError(std::string(kLayerCountMessage));
  } else {
    auto recipe = raw.find("recipe");
    layers = parse_layer_recipe(recipe == raw.end() ? Value() : *recipe, outer_material);
  }

  double sum = 0.0;
  for (const auto& layer : layers) sum += layer["thickness"].get<double>();
  // The tolerance absorbs rounding: layers of 18, 3 and 18 give 39 mm and match a final thickness
  // of 39.04 but not 39.1. The map keeps the given final thickness, not the sum.
  if (std::fabs(sum - final_thickness) > 0.05) {
    throw LaminationError("Suma warstw (" + text::general(sum) + " mm) musi odpowiadać finalnej grubości elementu (" +
                          text::general(final_thickness) + " mm).");
  }
  const std::size_t n = layers.size();
  for (std::size_t k = 0; k < n; ++k) {
    const bool outer = k == 0 || k == n - 1;
    // Only the first and last layer follow the grain of the material; inner layers are always free
    // of it. With two layers both are outer.
    layers[k]["grain"] = outer ? outer_grain : false;
    layers[k]["role"] = outer ? "outer" : "inner";
  }
  Value result = Value::object();
  // The result has the form of a settings map with "layers", so it can be passed in again as the
  // raw value and then takes the stored-list branch.
  result["enabled"] = true;
  result["allowance"] = allowance;
  result["final_thickness"] = final_thickness;
  result["recipe"] = recipe_text(layers);
  result["layers"] = std::move(layers);
  return result;
}

// The name "12a • Bok" gives "12A". In "12ab" no word boundary follows the digits or the first
// letter, so the second way applies and gives "12AB".
std::string element_code_from_name(std::string_view name) {
  const std::string trimmed = text::trim_unicode(name);
  const std::string_view s = trimmed;

  // A leading run of digits with at most one ASCII letter, ending at a word boundary.
  std::size_t digits = 0;
  while (digits < s.size() && is_ascii_digit(s[digits])) ++digits;
  if (digits > 0) {
    auto boundary_at = [&](std::size_t pos) {
      if (pos >= s.size()) return true;
      // Four bytes are the longest UTF-8 sequence, so the slice holds the whole next character. A
      // letter outside ASCII therefore also prevents a boundary.
      const std::u32string next = text::to_u32(s.substr(pos, 4));
      const char32_t cp = next.empty() ? U'\0' : next.front();
      return !(cp == U'_' || text::py_isalnum(cp));
    };
    std::size_t end = 0;
    if (digits < s.size() && is_ascii_letter(s[digits]) && boundary_at(digits + 1)) {
      end = digits + 1;
    } else if (boundary_at(digits)) {
      end = digits;
    }
    if (end > 0) {
      std::string code(s.substr(0, end));
      for (char& ch : code) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
      }
      return code;
    }
  }

  // Otherwise the text before the first separator, reduced to ASCII letters, digits, "_" and "-".
  std::size_t cut = s.size();
  for (std::string_view sep : {std::string_view("•"), std::string_view("|"), std::string_view(";")}) {
    const auto p = s.find(sep);
    // The earliest of the three separators wins, whatever their order in the list.
    if (p != std::string_view::npos && p < cut) cut = p;
  }
  const std::string head = text::trim_unicode(s.substr(0, cut));
  std::string cleaned;
  bool in_run = false;
  // The loop runs over bytes, and a run of unsuitable ones becomes a single "_". The four bytes of
  // "ół" in "Półka" thus give one, and the code is "P_KA".
  for (char ch : head) {
    if (is_ascii_letter(ch) || is_ascii_digit(ch) || ch == '_' || ch == '-') {
      cleaned += ch;
      in_run = false;
    } else if (!in_run) {
      cleaned += '_';
      in_run = true;
    }
  }
  const auto b = cleaned.find_first_not_of('_');
  if (b == std::string::npos) return "ELEMENT";
  cleaned = cleaned.substr(b, cleaned.find_last_not_of('_') - b + 1);
  // The text is pure ASCII by now, so cutting at 32 bytes cannot split a character.
  cleaned = cleaned.substr(0, 32);
  for (char& ch : cleaned) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return cleaned;
}

std::string working_layer_name(std::string_view element_name, long long layer_index) {
  std::string code = element_code_from_name(element_name);
  // "12A" with layer 1 gives "12A_W_WAR1", and "12_W" with layer 3 gives "12_W_WAR3".
  if (!(code.size() >= 2 && code.compare(code.size() - 2, 2, "_W") == 0)) code += "_W";
  return code + "_WAR" + text::integer(layer_index);
}

std::string lamination_set_id(const parts::Part& part, long long ordinal) {
  // The ordinal gives otherwise equal parts different ids. It also ties the id to the part's place
  // in the list, so another order yields other ids; sizes enter with four fixed decimals.
  const std::string seed = fs::to_utf8(part.source) + "|" + part.name + "|" + text::integer(ordinal) + "|" +
                           text::fixed(part.width, 4) + "|" + text::fixed(part.height, 4);
  std::string digest = crypto::sha256_hex(seed).substr(0, 12);
  for (char& ch : digest) {
    if (ch >= 'a' && ch <= 'f') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return "PGR-" + digest;
}

std::string layer_group_name(std::string_view material, double thickness, bool grain) {
  return std::string(material) + " • " + text::general(thickness) + " mm • " + (grain ? "usłojenie" : "bez usłojenia");
}

namespace {

// One layer blank of a laminated part: the final size plus the allowance on every side, in the layer's group.
parts::PartPtr layer_part(const parts::Part& final_part, const Value& lamination, const Value& layer,
                          std::string_view set_id) {
  // Reads the normalized map and one of its layers; a missing key or wrong kind throws before the
  // blank is created.
  const double allowance = as_double(required(lamination, "allowance"), "allowance");
  const double final_thickness = as_double(required(lamination, "final_thickness"), "final_thickness");
  const long long count = static_cast<long long>(required(lamination, "layers").size());
  const long long index = as_integer(required(layer, "index"), "index");
  const double thickness = as_double(required(layer, "thickness"), "thickness");
  const bool grain = json::truthy(required(layer, "grain"));
  const std::string material = element_text_form(required(layer, "material"));

  const double fw = final_part.width;
  const double fh = final_part.height;
  // The allowance counts on both sides: 600 x 300 mm with 10 mm becomes 620 x 320 mm.
  const double width = fw + 2.0 * allowance;
  const double height = fh + 2.0 * allowance;

  parts::Contour outline;
  outline.points = {{0.0, 0.0}, {width, 0.0}, {width, height}, {0.0, height}};
  outline.closed = true;
  // Single-digit indexes get a leading zero, as in "WARSTWA_03", so the names sort in layer order
  // up to the limit of 12.
  outline.layer = std::string("WARSTWA_") + (index < 10 && index >= 0 ? "0" : "") + text::integer(index);
  outline.depth = thickness;
  outline.operation = "outside";

  auto blank = std::make_shared<parts::Part>(working_layer_name(final_part.name, index), final_part.source,
                                             std::vector<parts::Contour>{outline}, width, height, 0.0, 0.0);
  auto& a = blank->attrs;
  // The blank's material is the group name, so equal layers of different sets end up in one group.
  // The plain material name stays in lamination_layer_material.
  a.material = layer_group_name(material, thickness, grain);
  a.material_thickness = thickness;
  a.material_grain = grain;
  a.lamination_role = "layer";
  a.lamination_set_id = std::string(set_id);
  a.lamination_layer_index = index;
  a.lamination_layer_count = count;
  a.lamination_layer_material = material;
  a.lamination_layer_thickness = thickness;
  a.lamination_layer_grain = grain;
  // The final sizes travel with the blank because its own width and height include the allowance.
  a.final_name = final_part.name;
  a.final_width = fw;
  a.final_height = fh;
  a.final_thickness = final_thickness;
  a.allowance_each_side = allowance;
  a.technology_note = "Warstwa " + text::integer(index) + "/" + text::integer(count) + " kompletu " +
                      std::string(set_id) + ". Po sklejeniu obrobić centralnie do " + text::general(fw) + " × " +
                      text::general(fh) + " mm.";
  return blank;
}

}  // namespace

LaminationExpansion expand_laminated_parts(const std::vector<parts::PartPtr>& parts, const Value& material_settings) {
  LaminationExpansion out;
  *out.derived_settings = Value::object();
  long long ordinal = 0;
  for (const auto& part : parts) {
    // Every part counts, laminated or not, so the ordinal that enters the set id is the position
    // in the input list.
    ++ordinal;
    const std::string material = part->attrs.material.value_or("BEZ_MATERIALU");
    Value entry = Value::object();
    if (material_settings.is_object()) {
      auto it = material_settings.find(material);
      if (it != material_settings.end() && it->is_object()) entry = *it;
    }
    // The thickness comes from the material settings if it is a number there, else from the part,
    // else it is 18 mm.
    double final_thickness = 18.0;
    auto th = entry.find("thickness");
    if (th != entry.end() && th->is_number()) {
      final_thickness = th->get<double>();
    } else if (part->attrs.material_thickness) {
      final_thickness = *part->attrs.material_thickness;
    }
    auto gr = entry.find("grain");
    // Missing grain settings count as grained.
    const bool grain = gr == entry.end() ? true : json::truthy(*gr);
    auto lam = entry.find("lamination");
    // Normalizing comes before any change to the part, so an error here leaves this part as it
    // was. Laminated parts earlier in the list already carry their attributes.
    const auto normalized = normalize_lamination(lam == entry.end() ? Value() : *lam, final_thickness, material, grain);
    if (!normalized) {
      out.nesting_parts.push_back(part);
      continue;
    }
    const std::string set_id = lamination_set_id(*part, ordinal);
    // The final part is changed but not added to the nesting list; only its blanks go there.
    // Callers need the original list to build the manifest.
    part->attrs.lamination = json::Box(*normalized);
    part->attrs.lamination_set_id = set_id;
    part->attrs.lamination_role = "final";
    part->attrs.material_thickness = (*normalized)["final_thickness"].get<double>();
    part->attrs.material_grain = grain;
    for (const auto& layer : (*normalized)["layers"]) {
      auto blank = layer_part(*part, *normalized, layer, set_id);
      // Blanks of the same group write to the same key, so the settings hold one entry per group
      // name, not one per blank.
      Value derived = Value::object();
      derived["thickness"] = *blank->attrs.lamination_layer_thickness;
      derived["grain"] = *blank->attrs.lamination_layer_grain;
      derived["layer_material"] = *blank->attrs.lamination_layer_material;
      (*out.derived_settings)[*blank->attrs.material] = std::move(derived);
      out.nesting_parts.push_back(std::move(blank));
    }
  }
  return out;
}

Value lamination_manifest(const std::vector<parts::PartPtr>& parts) {
  Value sets = Value::array();
  for (const auto& part : parts) {
    // Blanks carry a set id but no lamination map, so they are skipped here and only final parts
    // form sets.
    if (!part->attrs.lamination || !json::truthy(**part->attrs.lamination)) continue;
    const Value& lam = **part->attrs.lamination;
    if (!part->attrs.lamination_set_id) {
      throw std::invalid_argument("Element „" + part->name + "” nie ma identyfikatora kompletu pogrubienia.");
    }
    const std::string set_id = *part->attrs.lamination_set_id;
    // The working-label payload separates its fields with "|"; an identifier from an edited project file
    // must not shift them.
    if (set_id.find('|') != std::string::npos) {
      throw std::invalid_argument("Element „" + part->name + "”: identyfikator kompletu „" + set_id +
                                  "” zawiera niedozwolony znak „|”.");
    }
    const Value& layers = required(lam, "layers");
    const double final_thickness = as_double(required(lam, "final_thickness"), "final_thickness");
    const double allowance = as_double(required(lam, "allowance"), "allowance");
    const std::string count = text::integer(static_cast<long long>(layers.size()));

    Value entries = Value::array();
    for (const auto& layer : layers) {
      Value entry = layer;  // deep copy in the layer map's own key order
      const long long index = as_integer(required(layer, "index"), "index");
      const std::string working = working_layer_name(part->name, index);
      entry["working_name"] = working;
      // Five fields divided by "|", the fourth being index and count such as "1/3". The working
      // name cannot contain the divider, because element codes are reduced to letters, digits, "_"
      // and "-".
      entry["working_label_code"] =
          "ZVL2|" + set_id + "|" + working + "|" + text::integer(index) + "/" + count + "|NESTING-WYROWNUJACY";
      entries.push_back(std::move(entry));
    }

    const double fw = part->width;
    const double fh = part->height;
    Value set = Value::object();
    set["set_id"] = set_id;
    set["element_code"] = element_code_from_name(part->name);
    set["element_name"] = part->name;
    set["source"] = fs::to_utf8(part->source);
    set["final_width"] = fw;
    set["final_height"] = fh;
    set["final_thickness"] = final_thickness;
    set["allowance_each_side"] = allowance;
    // The same formula as for the blanks in layer_part; the two must change together or the
    // manifest will disagree with the nested sizes.
    set["blank_width"] = fw + 2.0 * allowance;
    set["blank_height"] = fh + 2.0 * allowance;
    set["status"] = "Do klejenia";
    set["layers"] = std::move(entries);
    // The steps are listed in working order, from nesting the layers to the last check.
    set["route"] = Value::array({"nesting_warstw", "kontrola_kompletu", "klejenie_reczne", "obrobka_finalna",
                                 "oklejanie", "wiercenie_krawedzi_opcjonalne", "kontrola"});
    Value damage = Value::object();
    damage["before_gluing"] = "remake_single_layer";
    damage["after_gluing"] = "remake_whole_set_from_final_label";
    set["damage_rules"] = std::move(damage);
    sets.push_back(std::move(set));
  }
  Value manifest = Value::object();
  manifest["schema_version"] = 1;
  manifest["type"] = "zelvaro_laminated_elements";
  manifest["sets"] = std::move(sets);
  return manifest;
}

}  // namespace zv::labels
