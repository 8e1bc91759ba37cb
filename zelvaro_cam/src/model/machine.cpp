/*
 * Supplies a ready machine profile and turns a raw one into a checked, complete profile.
 * `normalize_machine` builds a new object from the members it knows, fills in defaults, and throws
 * at the first value that breaks a rule. It works from the table to the tools and then to the
 * layer templates, because parking depends on the table size and templates refer to tools. Text,
 * number and flag members go through small readers that treat absent members in different ways, so
 * the choice of reader decides whether a member is required.
 */
#include "zelvaro/cam/machine.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>

#include "model_internal.h"
#include "zelvaro/cam/field_limits.h"

namespace zv::cam {

using detail::fail;
using detail::field;
using detail::has;

namespace {

Value tool(const char* id, int number, const char* name, const char* kind, double diameter, double feed, double plunge,
           double rpm, double stepdown, double stepover) {
  Value t = Value::object();
  t["id"] = id;
  t["number"] = number;
  t["name"] = name;
  t["kind"] = kind;
  t["diameter"] = diameter;
  t["feed"] = feed;
  t["plunge"] = plunge;
  t["rpm"] = rpm;
  t["stepdown"] = stepdown;
  t["stepover"] = stepover;
  return t;
}

// Text form with the empty-like rule: "" (or `fallback`) for null, false, 0, "", [] and {}.
std::string text_form(const Value& raw, std::string_view key, std::string_view fallback, std::size_t cut) {
  // `cut` limits only a value taken from `raw`; the fallback is returned whole.
  const Value& v = field(raw, key);
  if (!zv::json::truthy(v)) return std::string(fallback);
  return printed_form(v, cut);
}

// Only an absent member takes the fallback. A member that is present but null goes to `number` and
// fails. The fallback itself is not compared with the range.
double number_or(const Value& raw, std::string_view key, double fallback, std::string_view label, double mn,
                 double mx) {
  return has(raw, key) ? number(field(raw, key), label, mn, mx) : fallback;
}

// A number of the profile with the label and range of its entry in the field limits table.
double profile_number(const Value& raw, std::string_view key, const limits::NumberField& f) {
  return number(field(raw, key), f.label, f.minimum, f.maximum);
}
double profile_number_or(const Value& raw, std::string_view key, double fallback, const limits::NumberField& f) {
  return number_or(raw, key, fallback, f.label, f.minimum, f.maximum);
}

// The comparison is exact, so "Mill" or " mill" is not accepted where "mill" is.
bool one_of(std::string_view value, std::initializer_list<std::string_view> allowed) {
  for (const auto a : allowed) {
    if (a == value) return true;
  }
  return false;
}

}  // namespace

// Built by hand without passing through `normalize_machine`, so the links between members must be
// kept when editing: `installed_tool_id` names one of the tools below, tool ids and numbers do not
// repeat, and `park_y` equals the table height as the "end_table" mode demands.
Value default_machine() {
  Value m = Value::object();
  m["id"] = "machine-default";
  m["name"] = "Moja maszyna";
  m["model"] = "";
  m["width"] = 3100.0;
  m["height"] = 2100.0;
  m["spoilboard"] = 18.0;
  m["origin"] = "bottom_left";
  m["axis_x"] = "right";
  m["axis_y"] = "up";
  m["minimum_part_width"] = 100.0;
  m["minimum_part_height"] = 80.0;
  m["capabilities"] = Value{{"nesting", true}, {"drilling", true}, {"edge_drilling", true}};
  m["output_paths"] = Value{{"nesting", ""}, {"edge", ""}};
  m["nesting_postprocessor_id"] = "";
  m["edge_postprocessor_id"] = "";
  m["atc"] = true;
  m["installed_tool_id"] = "T1";
  m["rapid_feed"] = 15000.0;
  m["tool_change_seconds"] = 12.0;
  m["safe_height"] = 10.0;
  m["park_enabled"] = false;
  m["park_mode"] = "end_table";
  m["park_x"] = 0.0;
  m["park_y"] = 2100.0;
  Value tools = Value::array();
  tools.push_back(tool("T1", 1, "Frez spiralny D6", "mill", 6, 4500, 900, 18000, 6, 0.4));
  tools.push_back(tool("T2", 2, "Frez D3", "mill", 3, 2400, 500, 18000, 3, 0.4));
  tools.push_back(tool("T3", 3, "Wiertło D5", "drill", 5, 3000, 1200, 5000, 12, 0.4));
  tools.push_back(tool("T4", 4, "Wiertło D8", "drill", 8, 3000, 1200, 5000, 12, 0.4));
  Value vbit = tool("T5", 5, "Frez kątowy V90", "vbit", 12, 1800, 400, 18000, 3, 0.3);
  // `normalize_machine` gives an angle and a tip diameter to tools of kind "vbit" only, so they
  // are added here and not in `tool`.
  vbit["angle"] = 90.0;
  vbit["tip_diameter"] = 0.2;
  tools.push_back(std::move(vbit));
  m["tools"] = std::move(tools);
  m["templates"] = Value::array();
  return m;
}

// Members of `raw` that are not read here do not reach the result. The input is left unchanged,
// and a failure throws before any profile is returned.
Value normalize_machine(const Value& raw) {
  if (!raw.is_object()) fail("Nieprawidłowy profil maszyny.");

  // The room matches the 26 members set before the checks below. Lists and maps enter empty at
  // first and are filled later.
  Value m = detail::object_with_capacity(26);
  m["id"] = identifier(field(raw, "id"));
  m["name"] = text_value(field(raw, "name"), "Nazwa maszyny");
  m["model"] = text_form(raw, "model", "", 180);
  const double width = profile_number(raw, "width", limits::profile::machine_width);
  const double height = profile_number(raw, "height", limits::profile::machine_height);
  m["width"] = width;
  m["height"] = height;
  m["spoilboard"] = profile_number(raw, "spoilboard", limits::profile::machine_spoilboard);
  // Empty or null text takes the default for these three. Other wrong values are stored for now
  // and refused by the checks further down, before the profile can be returned.
  const std::string origin = text_form(raw, "origin", "bottom_left", 64);
  const std::string axis_x = text_form(raw, "axis_x", "right", 64);
  const std::string axis_y = text_form(raw, "axis_y", "up", 64);
  m["origin"] = origin;
  m["axis_x"] = axis_x;
  m["axis_y"] = axis_y;
  m["minimum_part_width"] =
      profile_number_or(raw, "minimum_part_width", 100.0, limits::profile::machine_minimum_part_width);
  m["minimum_part_height"] =
      profile_number_or(raw, "minimum_part_height", 80.0, limits::profile::machine_minimum_part_height);
  m["capabilities"] = Value::object();
  m["output_paths"] = Value::object();
  m["nesting_postprocessor_id"] = text_form(raw, "nesting_postprocessor_id", "", 80);
  m["edge_postprocessor_id"] = text_form(raw, "edge_postprocessor_id", "", 80);
  // There is no default for this flag: a profile without it fails, unlike `park_enabled`, which
  // may be absent.
  m["atc"] = boolean(field(raw, "atc"), "ATC");
  // Only the form of the identifier is checked here. Whether such a tool exists can be told only
  // after the tool list has been read.
  const std::string installed = identifier(field(raw, "installed_tool_id"));
  m["installed_tool_id"] = installed;
  m["rapid_feed"] = profile_number_or(raw, "rapid_feed", 15000.0, limits::profile::machine_rapid_feed);
  m["tool_change_seconds"] =
      profile_number_or(raw, "tool_change_seconds", 12.0, limits::profile::machine_tool_change_seconds);
  m["safe_height"] = profile_number_or(raw, "safe_height", 10.0, limits::profile::machine_safe_height);
  m["park_enabled"] = has(raw, "park_enabled") ? boolean(field(raw, "park_enabled"), "Odjazd po zakończeniu") : false;
  // Only an absent park mode takes the default; null, "" or a non-text stay and fail below.
  std::optional<std::string> park_mode = std::string("end_table");
  if (has(raw, "park_mode")) {
    const Value& v = field(raw, "park_mode");
    park_mode = v.is_string() ? std::optional<std::string>(v.get<std::string>()) : std::nullopt;
  }
  m["park_mode"] = park_mode.value_or(std::string());
  const double park_x = profile_number_or(raw, "park_x", 0.0, limits::profile::machine_park_x);
  // Without a value of its own the parking position goes to the far end of this table, not to that
  // of the default machine.
  double park_y = profile_number_or(raw, "park_y", height, limits::profile::machine_park_y);
  m["park_x"] = park_x;
  m["park_y"] = park_y;
  m["tools"] = Value::array();
  m["templates"] = Value::array();

  if (!one_of(origin, {"bottom_left", "bottom_right", "top_left", "top_right"})) {
    fail("Punkt bazowy maszyny musi wskazywać narożnik stołu.");
  }
  if (!one_of(axis_x, {"right", "left"}) || !one_of(axis_y, {"up", "down"})) {
    fail("Nieprawidłowy kierunek osi maszyny.");
  }

  // Static, so that the references chosen below still have something to point at when the member
  // is absent.
  static const Value empty_map = Value::object();
  const Value& caps = has(raw, "capabilities") ? field(raw, "capabilities") : empty_map;
  if (!caps.is_object()) fail("Nieprawidłowe możliwości maszyny.");
  for (const char* key : {"nesting", "drilling", "edge_drilling"}) {
    // A capability that is not mentioned counts as present; switching it off takes an explicit
    // false.
    m["capabilities"][key] = has(caps, key) ? boolean(field(caps, key), detail::cat("Możliwość ", key)) : true;
  }

  const Value& paths = has(raw, "output_paths") ? field(raw, "output_paths") : empty_map;
  if (!paths.is_object()) fail("Nieprawidłowe ścieżki wyjściowe maszyny.");
  for (const char* key : {"nesting", "edge"}) m["output_paths"][key] = text_form(paths, key, "", 1024);

  if (!park_mode || !one_of(*park_mode, {"end_table", "custom"})) {
    fail("Pozycja końcowa: koniec stołu lub własne współrzędne.");
  }
  // In this mode a given `park_y` is replaced by the table height. With a height of 2100 and a
  // stored 500 the result is 2100. The given number must still have passed its range above.
  if (*park_mode == "end_table") park_y = height;
  m["park_y"] = park_y;
  // Checked after the replacement, so in "end_table" mode only `park_x` can fail here.
  if (park_x > width || park_y > height) fail("Pozycja parkowania znajduje się poza stołem maszyny.");

  const Value& tools = field(raw, "tools");
  if (!tools.is_array() || tools.empty() || tools.size() > 200) fail("Baza musi zawierać 1\u2013200 narzędzi.");
  std::unordered_set<std::string> tool_ids;
  std::set<double> tool_numbers;
  // `tools` and `templates` already exist in `m`, so later lookups of those members add nothing to
  // it while this reference is in use.
  auto& out_tools = m["tools"];
  for (const auto& t : tools) {
    if (!t.is_object()) fail("Nieprawidłowe narzędzie.");
    const std::string id = identifier(field(t, "id"));
    const double num = profile_number(t, "number", limits::profile::tool_number);
    // The number is read as a double so that 3.5 can be refused instead of being cut to 3.
    // Comparing the numbers also makes 3 and the text "3" clash, since `number` reads both alike.
    if (std::floor(num) != num || tool_ids.count(id) != 0 || tool_numbers.count(num) != 0) {
      fail("Numery i identyfikatory narzędzi muszą być unikalne i całkowite.");
    }
    tool_ids.insert(id);
    tool_numbers.insert(num);
    const Value& kind_value = field(t, "kind");
    const std::string kind = kind_value.is_string() ? kind_value.get<std::string>() : std::string();
    if (!one_of(kind, {"mill", "vbit", "drill"})) fail("Rodzaj narzędzia: frez, wiertło lub frez kątowy.");
    Value tool = detail::object_with_capacity(12);
    tool["id"] = id;
    tool["number"] = static_cast<std::int64_t>(num);
    tool["name"] = text_value(field(t, "name"), "Nazwa narzędzia");
    tool["kind"] = kind;
    const double diameter = profile_number(t, "diameter", limits::profile::tool_diameter);
    tool["diameter"] = diameter;
    tool["feed"] = profile_number(t, "feed", limits::profile::tool_feed);
    tool["plunge"] = profile_number(t, "plunge", limits::profile::tool_plunge);
    tool["rpm"] = profile_number(t, "rpm", limits::profile::tool_rpm);
    tool["stepdown"] = profile_number(t, "stepdown", limits::profile::tool_stepdown);
    tool["stepover"] = profile_number_or(t, "stepover", 0.4, limits::profile::tool_stepover);
    if (kind == "vbit") {
      tool["angle"] = profile_number_or(t, "angle", 90.0, limits::profile::tool_angle);
      // The upper limit of the tip is the smaller of the table's maximum and this tool's own
      // diameter, so a given tip cannot be wider than the tool. The diameter must therefore be
      // read first.
      tool["tip_diameter"] = number_or(t, "tip_diameter", 0.2, limits::profile::tool_tip_diameter.label,
                                       limits::profile::tool_tip_diameter.minimum,
                                       std::min(limits::profile::tool_tip_diameter.maximum, diameter));
    }
    out_tools.push_back(std::move(tool));
  }
  // Searches the normalised tools, not the raw ones. The pointers refer to elements of
  // `out_tools`, so they may be used only now that no more tools are added. A reference must be
  // text: the number 1 does not find a tool whose id is "1".
  const auto tool_by_id = [&out_tools](const Value& id) -> const Value* {
    if (!id.is_string()) return nullptr;
    for (const auto& t : out_tools) {
      if (t["id"] == id) return &t;
    }
    return nullptr;
  };
  if (tool_by_id(Value(installed)) == nullptr) fail("Założone narzędzie nie istnieje w bazie.");

  static const Value empty_list = Value::array();
  const Value& templates = has(raw, "templates") ? field(raw, "templates") : empty_list;
  if (!templates.is_array() || templates.size() > 500) fail("Zbyt wiele szablonów warstw.");
  std::unordered_set<std::string> layers;
  auto& out_templates = m["templates"];
  for (const auto& t : templates) {
    if (!t.is_object()) fail("Nieprawidłowy szablon warstwy.");
    const std::string layer = text_value(field(t, "layer"), "Warstwa");
    const Value& kind_value = field(t, "kind");
    const Value& tool_id = field(t, "tool_id");
    const Value* main_tool = tool_by_id(tool_id);
    // The layer was trimmed by `text_value`, so "A" and " A " count as the same layer. The test of
    // `kind_value` for text has to come before `get_ref`, which throws its own error for another
    // type.
    if (layers.count(layer) != 0 || !kind_value.is_string() || !is_kind(kind_value.get_ref<const std::string&>()) ||
        main_tool == nullptr) {
      fail("Szablon: warstwa musi być unikalna, obróbka i narzędzie prawidłowe.");
    }
    layers.insert(layer);
    const std::string kind = kind_value.get<std::string>();
    Value tmpl = detail::object_with_capacity(24);
    tmpl["layer"] = layer;
    tmpl["kind"] = kind;
    tmpl["tool_id"] = tool_id;
    tmpl["depth"] = profile_number(t, "depth", limits::profile::template_depth);
    // The strategy is read with the same rules as that of an operation, and its members are laid
    // flat beside the others. For drilling kinds it is empty, which is why the flags below are
    // read with a default of false.
    Value strategy = normalize_strategy(t, kind);
    for (auto& [key, value] : strategy.items()) tmpl[key] = std::move(value);
    // Outside the two drilling kinds the main tool must be a "mill". A "vbit" can be used only as
    // the corner tool.
    const char* expected = (kind == "drill" || kind == "edge_drill") ? "drill" : "mill";
    if ((*main_tool)["kind"] != expected) fail("Szablon ma narzędzie niezgodne z rodzajem obróbki.");
    if (tmpl.value("use_second_tool", false)) {
      // `normalize_strategy` checks the form of this identifier and allows an empty one. Only here
      // is it tied to a tool that exists and has the right kind.
      const Value* second = tool_by_id(tmpl["secondary_tool_id"]);
      if (second == nullptr || (*second)["kind"] != "mill") fail("Szablon dwóch frezów wymaga drugiego frezu z bazy.");
    }
    if (tmpl.value("corner_sharpen", false)) {
      const Value* corner = tool_by_id(tmpl["corner_tool_id"]);
      if (corner == nullptr || (*corner)["kind"] != "vbit") {
        fail("Wyostrzanie narożników wymaga frezu kątowego z bazy.");
      }
    }
    out_templates.push_back(std::move(tmpl));
  }
  return m;
}

}  // namespace zv::cam
