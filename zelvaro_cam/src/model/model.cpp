/*
 * Checks and rebuilds CAM projects, so that the result holds known members with defaults filled in
 * and values in range. Small field readers do the checking of single values; plates, elements,
 * operations and strategies are built from them, from the outside in. A `ProjectReader` carries
 * the identifiers and totals through one reading, because uniqueness and size limits concern the
 * whole project. `normalize_element_of` replaces one element of an already normalised project and
 * reads the rest only when needed. The remaining functions make new projects and elements and
 * apply a machine's layer templates.
 */
#include "zelvaro/cam/model.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "model_internal.h"
#include "zelvaro/cam/geos.h"
#include "zelvaro/concurrency/concurrency.h"
#include "zelvaro/crypto/crypto.h"
#include "zelvaro/text/number_format.h"
#include "zelvaro/text/number_parse.h"
#include "zelvaro/text/utf8.h"

namespace zv::cam {

using detail::cat;
using detail::fail;
using detail::field;
using detail::has;

namespace detail {

// Returns a reference in every case, to a shared null when `map` is no object or lacks the key.
// Missing and null therefore look alike here; `has` tells them apart. A found value lives only as
// long as `map`.
const Value& field(const Value& map, std::string_view key) {
  static const Value null_value;
  if (!map.is_object()) return null_value;
  const auto it = map.find(key);
  return it == map.end() ? null_value : *it;
}

// True for a member that is present but null. Readers with defaults rely on this: absent takes the
// default, null is checked and usually refused.
bool has(const Value& map, std::string_view key) { return map.is_object() && map.contains(key); }

// Keeps "not given" apart from "cannot be an identifier": empty-like values give an empty text, a
// filled list or map gives no value. Callers with optional identifiers accept the first and refuse
// the second.
std::optional<std::string> printed_id(const Value& value) {
  if (!zv::json::truthy(value)) return std::string();
  if (value.is_string()) return value.get<std::string>();
  if (value.is_array() || value.is_object()) return std::nullopt;
  return zv::json::py_str(value);
}

void fail(std::string message) { throw CamError(message); }

// Replaces each `{name}` with its value in one pass: "{label}: {max}" with "Obrót" and "270" gives
// "Obrót: 270". Inserted values are not searched again, so braces in a user's text stay as they
// are. A name without a value keeps its braces.
std::string fill(std::string_view message,
                 std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string out;
  out.reserve(message.size() + 64);
  std::size_t at = 0;
  while (at < message.size()) {
    const std::size_t open = message.find('{', at);
    const std::size_t close = open == std::string_view::npos ? open : message.find('}', open);
    // An opening brace without a closing one is plain text; the rest from `at` onward is added
    // after the loop.
    if (close == std::string_view::npos) break;
    out.append(message.substr(at, open - at));
    const std::string_view key = message.substr(open + 1, close - open - 1);
    bool filled = false;
    for (const auto& [name, value] : values) {
      if (name == key) {
        out.append(value);
        filled = true;
        break;
      }
    }
    if (!filled) out.append(message.substr(open, close - open + 1));
    at = close + 1;
  }
  out.append(message.substr(std::min(at, message.size())));
  return out;
}

}  // namespace detail

namespace {

// Only ASCII letters, digits, "_" and "-" pass, so the length in bytes is also the length in
// characters.
bool valid_identifier(std::string_view text) {
  if (text.empty() || text.size() > limits::identifier_length) return false;
  for (const char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The missing value is tested first, so the dereference is reached only with a text. An empty text
// fails as well, and callers that allow one must skip this call.
std::string checked_identifier(const std::optional<std::string>& printed) {
  if (!printed || !valid_identifier(*printed)) fail(std::string(limits::messages::identifier));
  return *printed;
}

std::string size_text(std::size_t n) { return zv::text::integer(static_cast<long long>(n)); }

const zv::text::NumberGrammar& number_grammar() {
  // Built once on first use. A decimal comma is not read, so "1,5" is refused. The words for
  // infinity and NaN are read as numbers on purpose of the flag below and then fail the finite
  // test in `number` with the range message.
  static const zv::text::NumberGrammar g = [] {
    zv::text::NumberGrammar grammar;
    grammar.trim = true;
    grammar.unicode_space = true;
    grammar.decimal_comma = false;
    grammar.allow_plus = true;
    grammar.allow_underscores = true;
    grammar.allow_inf_nan_words = true;
    return grammar;
  }();
  return g;
}

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool is_whole(double v) { return std::isfinite(v) && std::floor(v) == v; }

}  // namespace

bool is_kind(std::string_view kind) {
  for (const auto k : KINDS) {
    if (k == kind) return true;
  }
  return false;
}

// --- field functions -------------------------------------------------------------------------------------

std::string identifier(const Value& value) { return checked_identifier(detail::printed_id(value)); }

// Accepts JSON numbers and texts that hold one, with both limits included. Null, lists and maps
// are refused as unreadable, so a required field that is missing ends up there too.
double number(const Value& value, std::string_view label, double minimum, double maximum) {
  // Booleans are no numbers to the JSON library; testing them first gives them their own message
  // instead of the general one.
  if (value.is_boolean()) fail(detail::fill(limits::messages::number_logical, {{"label", label}}));
  double result = 0;
  if (value.is_number()) {
    result = value.get<double>();
  } else if (value.is_string()) {
    const auto parsed = zv::text::parse_double(value.get_ref<const std::string&>(), number_grammar());
    if (!parsed) fail(detail::fill(limits::messages::number_unreadable, {{"label", label}}));
    result = *parsed;
  } else {
    fail(detail::fill(limits::messages::number_unreadable, {{"label", label}}));
  }
  // NaN is neither below the minimum nor above the maximum, so the two comparisons alone would let
  // it through.
  if (!std::isfinite(result) || result < minimum || result > maximum) {
    fail(detail::fill(limits::messages::number_range,
                      {{"label", label}, {"min", zv::text::general(minimum)}, {"max", zv::text::general(maximum)}}));
  }
  return result;
}

// Returns the trimmed text but measures the raw one. Surrounding spaces therefore count toward
// `maximum`, while a text made only of spaces counts as empty.
std::string text_value(const Value& value, std::string_view label, std::size_t maximum) {
  // This always throws, so the lines after each call can rely on the condition just tested, such
  // as `get_ref` on a text.
  const auto text_message = [&] {
    fail(detail::fill(limits::messages::text, {{"label", label}, {"max", size_text(maximum)}}));
  };
  if (!value.is_string()) text_message();
  const auto& raw = value.get_ref<const std::string&>();
  std::string trimmed = zv::text::trim_unicode(raw);
  if (trimmed.empty() || zv::text::code_point_count(raw) > maximum) text_message();
  for (const char c : raw) {
    // The cast matters where `char` is signed: bytes of letters such as "ż" would be negative and
    // look like control characters. Tabs and line breaks are refused, even at the ends where
    // trimming would remove them.
    if (static_cast<unsigned char>(c) < 0x20) fail(detail::fill(limits::messages::text_control, {{"label", label}}));
  }
  return trimmed;
}

bool boolean(const Value& value, std::string_view label) {
  if (!value.is_boolean()) fail(detail::fill(limits::messages::boolean, {{"label", label}}));
  return value.get<bool>();
}

// Brings a point list to one form: pairs of floating-point numbers without a repeated closing
// point. A square given as five points, the last equal to the first, comes back as four.
Value points(const Value& value, std::string_view label, std::size_t minimum) {
  if (!value.is_array() || value.size() < minimum || value.size() > MAX_POINT_LIST) {
    fail(detail::fill(limits::messages::points_count,
                      {{"label", label}, {"min", size_text(minimum)}, {"max", size_text(MAX_POINT_LIST)}}));
  }
  std::vector<std::pair<double, double>> read;
  read.reserve(value.size());
  for (const auto& entry : value) {
    if (!entry.is_array() || entry.size() != 2) fail(detail::fill(limits::messages::points_pair, {{"label", label}}));
    const double x = number(entry[0], label, -limits::coordinate, limits::coordinate);
    const double y = number(entry[1], label, -limits::coordinate, limits::coordinate);
    read.emplace_back(x, y);
  }
  // Every trailing copy of the first point goes, so a second pass never changes the list.
  while (read.size() > 1 && read.back() == read.front()) read.pop_back();
  // The minimum is tested again because removing closing points can shorten the list. With a
  // minimum of 3, [0,0], [5,0], [0,0] passes the first test, shrinks to two points and fails here.
  if (read.size() < minimum) fail(detail::fill(limits::messages::points_too_few, {{"label", label}}));
  Value::array_t out;
  out.reserve(read.size());
  for (const auto& [x, y] : read) {
    Value::array_t pair;
    pair.reserve(2);
    pair.emplace_back(x);
    pair.emplace_back(y);
    out.emplace_back(std::move(pair));
  }
  return Value(std::move(out));
}

namespace {

// Whether `points` would return `value` as it is: a list, long enough, of [x, y] pairs of floating-point numbers
// in range (an integer would come back as a floating-point number, written differently), with no closing copy
// of the first point.
bool normal_points(const Value& value, std::size_t minimum) {
  if (!value.is_array() || value.size() < minimum || value.size() > MAX_POINT_LIST) return false;
  const auto coordinate = [](const Value& v) {
    if (!v.is_number_float()) return false;
    const double d = v.get<double>();
    return std::isfinite(d) && d >= -limits::coordinate && d <= limits::coordinate;
  };
  for (const auto& entry : value) {
    if (!entry.is_array() || entry.size() != 2 || !coordinate(entry[0]) || !coordinate(entry[1])) return false;
  }
  const auto& first = value.front();
  const auto& last = value.back();
  // A single point is its own first and last, so it is not treated as a closing copy; `points`
  // keeps it as well.
  return value.size() == 1 ||
         !(first[0].get<double>() == last[0].get<double>() && first[1].get<double>() == last[1].get<double>());
}

// `points` of the member `value` of a raw map that the caller gives up (`take`): a list already in that form
// is taken over as it is instead of being built again.
Value points_of_member(const Value& value, std::string_view label, std::size_t minimum, bool take) {
  // The const is cast away to move the list out, which is allowed only when `take` says that the
  // owner gave up a changeable value. The member in the raw map must not be read again afterwards.
  if (take && normal_points(value, minimum)) return std::move(const_cast<Value&>(value));
  return points(value, label, minimum);
}

}  // namespace

// Lists the corners from the origin along X first: 600 by 400 gives [0,0], [600,0], [600,400],
// [0,400]. The zeros are integers, so the list is not yet in the form that `normal_points` looks
// for, and normalising builds it again.
Value rectangle(const Value& width, const Value& height) {
  return Value::array(
      {Value::array({0, 0}), Value::array({width, 0}), Value::array({width, height}), Value::array({0, height})});
}

namespace {

// Compact JSON text of a list or map, written without recursion and stopped once it holds at least
// `max_chars` code points (every code point takes at most four bytes), so neither a deeply nested nor a huge
// value costs more than the field keeps.
std::string capped_compact(const Value& value, std::size_t max_chars) {
  // For 180 characters this gives 724 bytes, which hold at least 181 code points. That is one more
  // than wanted, so a cut-off text is still recognised as too long. The first branch avoids an
  // overflow for very large limits.
  const std::size_t enough = max_chars > (std::numeric_limits<std::size_t>::max() - 4) / 4
                                 ? std::numeric_limits<std::size_t>::max()
                                 : 4 * max_chars + 4;
  struct Frame {
    const Value* container;
    Value::const_iterator next;
    bool first;
  };
  std::string out;
  std::vector<Frame> stack;
  const auto open = [&](const Value& v) {
    out += v.is_array() ? '[' : '{';
    stack.push_back({&v, v.cbegin(), true});
  };
  open(value);
  // Stopping early leaves brackets open, so the result may not be valid JSON. It is meant for
  // display and is shortened by `printed_form`.
  while (!stack.empty() && out.size() < enough) {
    Frame& top = stack.back();
    if (top.next == top.container->cend()) {
      out += top.container->is_array() ? ']' : '}';
      stack.pop_back();
      continue;
    }
    if (!top.first) out += ',';
    top.first = false;
    if (top.container->is_object()) {
      out += zv::json::write(Value(top.next.key()), zv::json::Layout::Compact);
      out += ':';
    }
    // `item` refers into the container, not into the stack, so it remains usable when `open` below
    // makes the stack grow.
    const Value& item = *top.next;
    ++top.next;  // before `open`, which may reallocate the stack
    if (item.is_array() || item.is_object()) {
      open(item);
    } else {
      out += zv::json::write(item, zv::json::Layout::Compact);
    }
  }
  return out;
}

}  // namespace

// Text is used as it is, without quotes, while lists and maps become compact JSON. The cut counts
// code points, so it does not split a letter of several bytes.
std::string printed_form(const Value& value, std::size_t max_chars) {
  std::string text;
  if (value.is_string()) {
    text = value.get<std::string>();
  } else if (value.is_array() || value.is_object()) {
    text = capped_compact(value, max_chars);
  } else {
    text = zv::json::py_str(value);
  }
  if (text.size() <= max_chars) return text;  // bytes >= code points
  return zv::text::cut_code_points(text, max_chars);
}

// --- strategies --------------------------------------------------------------------------------------------

namespace {

// Says how `normalize_strategy` reads a field. `TabCount` is a number that must also be whole and
// is stored as an integer.
enum class Rule { CutSide, Flag, Number, ToolId, TabCount };

// The limits matter only for `Number` and `TabCount`; the other rules ignore them and carry zeros.
struct StrategyField {
  const char* key;
  Rule rule;
  std::string_view label;
  double minimum;
  double maximum;
};

constexpr StrategyField flag_field(const char* key, std::string_view label) { return {key, Rule::Flag, label, 0, 0}; }
constexpr StrategyField number_field(const char* key, const limits::NumberField& f, Rule rule = Rule::Number) {
  return {key, rule, f.label, f.minimum, f.maximum};
}

// The order of the rows decides which wrong field is reported first and in what order members are
// added. Each key must also be present in `strategy_defaults`, because `normalize_strategy` looks
// it up there without a test whenever the raw value is absent.
constexpr StrategyField kStrategyFields[] = {
    {"cut_side", Rule::CutSide, "", 0, 0},
    flag_field("entry_ramp", limits::flags::strategy_entry_ramp),
    flag_field("exit_ramp", limits::flags::strategy_exit_ramp),
    number_field("ramp_angle", limits::numbers::strategy_ramp_angle),
    flag_field("corner_slowdown", limits::flags::strategy_corner_slowdown),
    number_field("corner_slowdown_percent", limits::numbers::strategy_corner_slowdown_percent),
    number_field("stepover_percent", limits::numbers::strategy_stepover_percent),
    number_field("stock_allowance", limits::numbers::strategy_stock_allowance),
    flag_field("finish_pass", limits::flags::strategy_finish_pass),
    number_field("finish_feed_percent", limits::numbers::strategy_finish_feed_percent),
    flag_field("use_second_tool", limits::flags::strategy_use_second_tool),
    {"secondary_tool_id", Rule::ToolId, "", 0, 0},
    flag_field("corner_sharpen", limits::flags::strategy_corner_sharpen),
    {"corner_tool_id", Rule::ToolId, "", 0, 0},
    flag_field("onion_skin_enabled", limits::flags::strategy_onion_skin_enabled),
    number_field("onion_skin_thickness", limits::numbers::strategy_onion_skin_thickness),
    flag_field("tabs_enabled", limits::flags::strategy_tabs_enabled),
    number_field("tab_count", limits::numbers::strategy_tab_count, Rule::TabCount),
    number_field("tab_width", limits::numbers::strategy_tab_width),
    number_field("tab_height", limits::numbers::strategy_tab_height),
};

// The empty result marks a kind without a strategy, such as the drilling kinds.
// `strategy_defaults` depends on that to return an empty object.
std::string_view default_cut_side(std::string_view kind) {
  if (kind == "contour") return "outside";
  if (kind == "pocket") return "inside";
  if (kind == "slot") return "on_path";
  return {};
}

}  // namespace

Value strategy_defaults(std::string_view kind) {
  const auto side = default_cut_side(kind);
  if (side.empty()) return Value::object();
  return Value{
      {"cut_side", std::string(side)},
      {"entry_ramp", false},
      {"exit_ramp", false},
      {"ramp_angle", 5.0},
      {"corner_slowdown", false},
      {"corner_slowdown_percent", 40.0},
      {"stepover_percent", 50.0},
      {"stock_allowance", 0.0},
      {"finish_pass", false},
      {"finish_feed_percent", 70.0},
      {"use_second_tool", false},
      {"secondary_tool_id", ""},
      {"corner_sharpen", false},
      {"corner_tool_id", ""},
      {"onion_skin_enabled", false},
      {"onion_skin_thickness", 0.5},
      {"tabs_enabled", false},
      {"tab_count", 4},
      {"tab_width", 12.0},
      {"tab_height", 2.0},
  };
}

namespace {
// Builds each set of defaults once, so reading many operations does not repeat the work. A new
// kind with a strategy has to be added both here and in `default_cut_side`; otherwise it would be
// treated as having none.
const Value& cached_defaults(std::string_view kind) {
  static const Value contour = strategy_defaults("contour");
  static const Value pocket = strategy_defaults("pocket");
  static const Value slot = strategy_defaults("slot");
  static const Value none = Value::object();
  if (kind == "contour") return contour;
  if (kind == "pocket") return pocket;
  if (kind == "slot") return slot;
  return none;
}
}  // namespace

// Reads all fields first and checks how they fit together afterwards, so a wrong single value is
// reported before a forbidden combination. A kind without a strategy gives an empty object,
// whatever strategy members `raw` contains.
Value normalize_strategy(const Value& raw, std::string_view kind) {
  const Value& defaults = cached_defaults(kind);
  if (defaults.empty()) return Value::object();

  const Value& side_value = has(raw, "cut_side") ? field(raw, "cut_side") : defaults["cut_side"];
  std::string cut_side;
  // A value that is not text leaves `cut_side` empty, which the next test refuses.
  if (side_value.is_string()) cut_side = side_value.get<std::string>();
  if (cut_side != "inside" && cut_side != "on_path" && cut_side != "outside") {
    fail("Prowadzenie frezu: po zewnętrznej, wewnętrznej lub po obrysie.");
  }

  Value out = detail::object_with_capacity(20);
  double raw_tab_count = 0;
  std::optional<std::string> secondary;
  std::optional<std::string> corner;
  for (const auto& f : kStrategyFields) {
    const Value& v = has(raw, f.key) ? field(raw, f.key) : defaults[f.key];
    switch (f.rule) {
      case Rule::CutSide:
        out[f.key] = cut_side;
        break;
      case Rule::Flag:
        out[f.key] = boolean(v, f.label);
        break;
      case Rule::Number:
        out[f.key] = number(v, f.label, f.minimum, f.maximum);
        break;
      case Rule::TabCount:
        // The raw number is kept because the integer stored below has lost its fraction. With 4.5
        // the stored value is 4, and the later test of `raw_tab_count` refuses it.
        raw_tab_count = number(v, f.label, f.minimum, f.maximum);
        out[f.key] = static_cast<std::int64_t>(raw_tab_count);
        break;
      case Rule::ToolId: {
        // A list or map is stored as an empty text for now. The optional keeps the difference, so
        // the check after the loop can still refuse it.
        auto printed = detail::printed_id(v);
        (std::string_view(f.key) == "secondary_tool_id" ? secondary : corner) = printed;
        out[f.key] = printed.value_or(std::string());
        break;
      }
    }
  }
  for (const auto* id : {&secondary, &corner}) {
    // An empty identifier means that no tool was chosen and is allowed. A missing optional or a
    // filled text goes to the full check. Whether the tool exists is not looked at here.
    if (!*id || !(*id)->empty()) checked_identifier(*id);
  }
  if (kind != "pocket" && (out["use_second_tool"].get<bool>() || out["corner_sharpen"].get<bool>())) {
    fail(std::string(limits::messages::strategy_pocket_only));
  }
  if (!is_whole(raw_tab_count)) fail(std::string(limits::messages::tab_count_whole));
  const bool onion = out["onion_skin_enabled"].get<bool>();
  const bool tabs = out["tabs_enabled"].get<bool>();
  if (kind != "contour" && (onion || tabs)) fail(std::string(limits::messages::strategy_contour_only));
  if (onion && tabs) fail(std::string(limits::messages::strategy_onion_or_tabs));
  // A pocket may be cut "inside" or "on_path". For a slot the default is already "on_path", so
  // "inside" and "outside" both fail. A contour may use all three.
  if (kind != "contour" && cut_side != default_cut_side(kind) && cut_side != "on_path") {
    fail("Wybór strony frezowania dotyczy zamkniętego konturu.");
  }
  return out;
}

// --- operations ------------------------------------------------------------------------------------------

namespace {
Value normalize_operation_of(const Value& raw, bool take_points);
}  // namespace

// Copies the points, so the caller's operation stays as it was.
Value normalize_operation(const Value& raw) { return normalize_operation_of(raw, false); }

namespace {

// normalize_operation; with `take_points`, a point list already in its normal form is taken from `raw`.
Value normalize_operation_of(const Value& raw, bool take_points) {
  const Value& kind_value = field(raw, "kind");
  // `field` accepts a value that is no object, so it may be called above before the type is tested
  // here.
  if (!raw.is_object() || !kind_value.is_string() || !is_kind(kind_value.get_ref<const std::string&>())) {
    fail("Nieprawidłowy rodzaj obróbki.");
  }
  const std::string kind = kind_value.get<std::string>();

  Value op = detail::object_with_capacity(32);
  op["id"] = identifier(field(raw, "id"));
  op["kind"] = kind;
  // Without a layer the kind in capitals serves as the name, so "pocket" gives "POCKET".
  op["layer"] =
      has(raw, "layer") ? detail::text_in(field(raw, "layer"), limits::texts::operation_layer) : upper_ascii(kind);
  op["depth"] = detail::in_range(field(raw, "depth"), limits::numbers::operation_depth);
  const auto tool_id = detail::printed_id(field(raw, "tool_id"));
  op["tool_id"] = tool_id.value_or(std::string());
  op["enabled"] = has(raw, "enabled") ? boolean(field(raw, "enabled"), limits::flags::operation_enabled) : true;
  // The 0 for an absent sequence suits a single operation. `ProjectReader::read_element` replaces
  // it with a running number.
  op["sequence"] =
      has(raw, "sequence")
          ? static_cast<std::int64_t>(detail::in_range(field(raw, "sequence"), limits::numbers::operation_sequence))
          : std::int64_t{0};
  Value strategy = normalize_strategy(raw, kind);
  for (auto& [key, value] : strategy.items()) op[key] = std::move(value);
  // An empty tool is allowed here, so an operation can be kept before a tool is chosen. The test
  // follows the strategy, so a wrong strategy value is reported first.
  if (!tool_id || !tool_id->empty()) checked_identifier(tool_id);

  if (kind == "drill" || kind == "edge_drill") {
    op["x"] = detail::in_range(field(raw, "x"), limits::numbers::hole_x);
    op["y"] = detail::in_range(field(raw, "y"), limits::numbers::hole_y);
    op["diameter"] = detail::in_range(field(raw, "diameter"), limits::numbers::hole_diameter);
    if (kind == "drill") {
      const Value& mode_value = field(raw, "machining_mode");
      // Empty-like values mean "drill". Other values are turned into text and compared, so a wrong
      // type fails with the message about the mode.
      const std::string mode = zv::json::truthy(mode_value) ? printed_form(mode_value, 64) : std::string("drill");
      if (mode != "drill" && mode != "mill") fail("Otwór można wykonać wiertłem albo frezem.");
      op["machining_mode"] = mode;
    } else {
      // Drilling into an edge has no choice of mode: a different `machining_mode` in `raw` is not
      // read.
      op["machining_mode"] = "drill";
      const Value& side_value = has(raw, "side") ? field(raw, "side") : Value("left");
      const std::string side = side_value.is_string() ? side_value.get<std::string>() : std::string();
      if (side != "left" && side != "right" && side != "bottom" && side != "top") {
        fail("Nieprawidłowa krawędź wiercenia.");
      }
      op["side"] = side;
    }
  } else if (kind == "pocket" || kind == "slot") {
    // A pocket encloses an area and needs three points, while a slot is a path for which two are
    // enough.
    op["points"] = points_of_member(field(raw, "points"), "Geometria obróbki", kind == "pocket" ? 3 : 2, take_points);
  }
  return op;
}

}  // namespace

// --- project ---------------------------------------------------------------------------------------------

namespace {

// The state of one reading. Use a new reader for each project or element: `ids` and the totals
// only grow, and leftovers would report repeats that do not exist.
struct ProjectReader {
  std::unordered_set<std::string> ids;
  std::size_t operation_count = 0;
  std::size_t point_count = 0;
  // Point lists already in their normal form are taken from the raw elements (which the caller gives up)
  // instead of being built again.
  bool take_points = false;

  std::string unique(const Value& value) {
    std::string id = identifier(value);
    // Plates, elements, operations and the project share one set of identifiers, so a plate and an
    // operation may not have the same one either. The set holds the checked text, which makes the
    // number 7 and the text "7" equal.
    if (!ids.insert(id).second) fail("Powtórzony identyfikator w projekcie.");
    return id;
  }

  double number_or(const Value& raw, std::string_view key, double fallback, std::string_view label, double mn,
                   double mx) {
    return has(raw, key) ? number(field(raw, key), label, mn, mx) : fallback;
  }
  double number_or(const Value& raw, std::string_view key, double fallback, const limits::NumberField& f) {
    return number_or(raw, key, fallback, f.label, f.minimum, f.maximum);
  }

  Value read_plate(const Value& raw);
  Value read_element(const Value& raw, const Value& plate, std::int64_t& running_index);
};

std::string printed_or_empty(const Value& raw, std::string_view key, std::size_t cut) {
  return has(raw, key) ? printed_form(field(raw, key), cut) : std::string();
}

// Reads the plate's own values before its elements, because edge drillings are checked against the
// plate's thickness. The mode is stored before it is tested, but a wrong one throws before the
// plate is returned.
Value ProjectReader::read_plate(const Value& raw) {
  if (!raw.is_object()) fail("Nieprawidłowa płyta.");
  Value plate = detail::object_with_capacity(12);
  plate["id"] = unique(field(raw, "id"));
  plate["name"] = detail::text_in(field(raw, "name"), limits::texts::plate_name);
  plate["width"] = detail::in_range(field(raw, "width"), limits::numbers::plate_width);
  plate["height"] = detail::in_range(field(raw, "height"), limits::numbers::plate_height);
  plate["thickness"] = detail::in_range(field(raw, "thickness"), limits::numbers::plate_thickness);
  plate["material"] = detail::text_in(field(raw, "material"), limits::texts::plate_material);
  plate["source"] = printed_or_empty(raw, "source", 180);
  plate["elements"] = Value::array();
  plate["grain"] = has(raw, "grain") ? boolean(field(raw, "grain"), limits::flags::plate_grain) : true;
  const Value& mode_value = field(raw, "operation_order_mode");
  const std::string mode = zv::json::truthy(mode_value) ? printed_form(mode_value, 64) : std::string("automatic");
  plate["operation_order_mode"] = mode;
  plate["saved_fingerprint"] = printed_or_empty(raw, "saved_fingerprint", 64);
  plate["approved_at"] = printed_or_empty(raw, "approved_at", 40);
  if (mode != "automatic" && mode != "manual") {
    fail("Kolejność obróbek: wybierz tryb automatyczny albo ręczny.");
  }

  const Value& elements = field(raw, "elements");
  if (!elements.is_array() || elements.size() > MAX_ELEMENTS) {
    fail(detail::fill(limits::messages::plate_elements, {{"max", size_text(MAX_ELEMENTS)}}));
  }
  // Counts operations across all elements of this plate. If the first element has three, they get
  // 0 to 2 where no sequence is given, and the second element starts at 3.
  std::int64_t running_index = 0;
  auto& out = plate["elements"];
  for (const auto& element : elements) out.push_back(read_element(element, plate, running_index));
  return plate;
}

// Checks build on each other: the outline gives the width and height, these limit the final size
// and the edge banding, and the plate's thickness limits edge drillings. Of `plate` only the
// thickness is read, so it may still be incomplete when this is called.
Value ProjectReader::read_element(const Value& raw, const Value& plate, std::int64_t& running_index) {
  if (!raw.is_object()) fail("Nieprawidłowy element.");
  double rotation = 0.0;
  if (has(raw, "rotation")) {
    rotation = number(field(raw, "rotation"), "Obrót", 0, 270);
    if (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270) {
      fail("Obrót elementu: 0, 90, 180 lub 270 stopni.");
    }
  }
  // The room of 15 matches the members set below. Keep the two in step, since `outline` refers
  // into this object while later members are being added.
  Value element = detail::object_with_capacity(15);
  element["id"] = unique(field(raw, "id"));
  const std::string name = detail::text_in(field(raw, "name"), limits::texts::element_name);
  element["name"] = name;
  element["x"] = detail::in_range(field(raw, "x"), limits::numbers::element_x);
  element["y"] = detail::in_range(field(raw, "y"), limits::numbers::element_y);
  element["rotation"] = rotation;
  element["outline"] = points_of_member(field(raw, "outline"), "Obrys elementu", 3, take_points);
  element["operations"] = Value::array();
  const Value& note = field(raw, "technology_note");
  element["technology_note"] =
      zv::json::truthy(note) ? printed_form(note, limits::texts::element_technology_note.maximum) : std::string();
  element["combined_children"] = Value::array();

  const Value& outline = element["outline"];
  std::vector<geos::XY> shell;
  shell.reserve(outline.size());
  for (const auto& p : outline) shell.push_back({p[0].get<double>(), p[1].get<double>()});
  geos::Bounds b;
  bool usable = false;
  try {
    const geos::Geometry polygon = geos::polygon(shell);
    // A crossing ring can still have an area, so validity and area are both needed. The bounds are
    // taken only from a usable polygon, and `b` is read only after the failure test below.
    usable = polygon.valid() && polygon.area() >= 0.01;
    if (usable) b = polygon.bounds();
  } catch (const geos::GeosError&) {
    usable = false;  // a ring the engine cannot even build is as unusable as a crossing one
  }
  if (!usable) fail(name + ": obrys przecina się lub ma zerową powierzchnię.");
  // With the lower corner at zero, within 0.001, the upper bounds can serve directly as width and
  // height. An outline shifted to X=10 would make the element 10 too wide.
  if (std::fabs(b.minx) > 0.001 || std::fabs(b.miny) > 0.001) fail("Obrys lokalny musi zaczynać się od X=0, Y=0.");
  const double width = b.maxx;
  const double height = b.maxy;
  element["width"] = width;
  element["height"] = height;

  const double final_width = number_or(raw, "final_width", width, limits::numbers::element_final_width);
  const double final_height = number_or(raw, "final_height", height, limits::numbers::element_final_height);
  // The finished part may be smaller than the outline but not larger. The margin of 0.001 absorbs
  // rounding, so 600.0005 passes for a width of 600.
  if (final_width > width + 0.001 || final_height > height + 0.001) {
    fail(detail::fill(limits::messages::element_final_size, {{"name", name}}));
  }
  element["final_width"] = final_width;
  element["final_height"] = final_height;

  if (has(raw, "combined_children")) {
    const Value& children = field(raw, "combined_children");
    if (!children.is_array() || children.size() > MAX_COMBINED_CHILDREN) {
      fail("Nieprawidłowy rozkrój formatki zbiorczej.");
    }
    auto& out = element["combined_children"];
    for (const auto& child : children) {
      if (!child.is_object()) fail("Nieprawidłowy element formatki zbiorczej.");
      Value c = detail::object_with_capacity(5);
      c["name"] = text_value(field(child, "name"), "Nazwa elementu składowego");
      c["width"] = number(field(child, "width"), "Szerokość elementu składowego", 0.1, 100000);
      c["height"] = number(field(child, "height"), "Długość elementu składowego", 0.1, 100000);
      c["offset_x"] = number_or(child, "offset_x", 0.0, "Przesunięcie X elementu składowego", 0, 100000);
      c["offset_y"] = number_or(child, "offset_y", 0.0, "Przesunięcie Y elementu składowego", 0, 100000);
      out.push_back(std::move(c));
    }
  }

  element["manual_cut_kerf"] = number_or(raw, "manual_cut_kerf", 0.0, limits::numbers::element_manual_cut_kerf);

  static const Value empty_map = Value::object();
  const Value& banding_raw = has(raw, "edge_banding") ? field(raw, "edge_banding") : empty_map;
  if (!banding_raw.is_object()) fail("Nieprawidłowe ustawienia obrzeża.");
  Value banding = detail::object_with_capacity(4);
  static constexpr std::pair<const char*, const limits::NumberField*> sides[] = {
      {"left", &limits::numbers::element_edge_banding_left},
      {"right", &limits::numbers::element_edge_banding_right},
      {"bottom", &limits::numbers::element_edge_banding_bottom},
      {"top", &limits::numbers::element_edge_banding_top}};
  // A side that is not given has no banding. Sides with other names are not read.
  for (const auto& [side, limit] : sides) banding[side] = number_or(banding_raw, side, 0.0, *limit);
  // Something must remain between the bandings: 20 on the left and 20 on the right fail for a
  // width of 40, because equality counts as too much.
  if (banding["left"].get<double>() + banding["right"].get<double>() >= width ||
      banding["bottom"].get<double>() + banding["top"].get<double>() >= height) {
    fail(detail::fill(limits::messages::element_banding, {{"name", name}}));
  }
  element["edge_banding"] = std::move(banding);

  const Value& operations = field(raw, "operations");
  if (!operations.is_array()) fail("Brak listy obróbek.");
  auto& ops = element["operations"];
  const double thickness = plate["thickness"].get<double>();
  for (const auto& raw_op : operations) {
    Value op = normalize_operation_of(raw_op, take_points);
    // Tested on the raw operation, since the normalised one always has a sequence. A sequence that
    // is present but null does not get this far; the range check has already refused it.
    if (!raw_op.contains("sequence")) op["sequence"] = running_index;
    unique(op["id"]);
    if (op["kind"] == "edge_drill") {
      const std::string& side = op["side"].get_ref<const std::string&>();
      // For an edge drilling `x` runs along the edge and `y` across the thickness. Left and right
      // edges are as long as the element is high, the other two as long as it is wide. On a 600 by
      // 400 element, `x` = 500 fits the bottom edge but not the left one.
      const double edge = (side == "left" || side == "right") ? height : width;
      if (op["x"].get<double>() > edge) fail(detail::fill(limits::messages::edge_drill_position, {{"name", name}}));
      if (op["y"].get<double>() > thickness) fail(detail::fill(limits::messages::edge_drill_height, {{"name", name}}));
    }
    if (const auto it = op.find("points"); it != op.end()) point_count += it->size();
    ops.push_back(std::move(op));
    // Advances also for operations with their own sequence, so the number given to a later one
    // reflects its position on the plate.
    ++running_index;
  }
  operation_count += ops.size();
  point_count += outline.size();
  return element;
}

}  // namespace

// The version must be a JSON number equal to 1; the text "1" is refused. The input is not changed,
// and nothing is returned unless the whole project passes.
Value normalize_project(const Value& raw) {
  const Value& version = field(raw, "schema_version");
  if (!raw.is_object() || !version.is_number() || version.get<double>() != 1.0) {
    fail("Nieobsługiwana wersja projektu CAM.");
  }
  std::int64_t revision = 0;
  if (has(raw, "revision")) {
    const double r = number(field(raw, "revision"), "Wersja projektu", 0, 100000000);
    // Tested before the conversion, which would otherwise turn 2.5 into 2 without a word.
    if (!is_whole(r)) fail("Wersja projektu musi być całkowita.");
    revision = static_cast<std::int64_t>(r);
  }
  ProjectReader reader;
  Value project = detail::object_with_capacity(6);
  project["schema_version"] = 1;
  project["id"] = identifier(field(raw, "id"));
  project["name"] = detail::text_in(field(raw, "name"), limits::texts::project_name);
  project["revision"] = revision;
  project["machine_id"] = identifier(field(raw, "machine_id"));
  project["plates"] = Value::array();

  const Value& plates = field(raw, "plates");
  if (!plates.is_array() || plates.size() > MAX_PLATES) {
    fail(detail::fill(limits::messages::project_plates, {{"max", size_text(MAX_PLATES)}}));
  }
  // Entered before the plates are read, so that none of their identifiers can repeat the
  // project's. The machine's identifier is not entered and may coincide with others.
  reader.ids.insert(project["id"].get<std::string>());
  auto& out = project["plates"];
  for (const auto& plate : plates) out.push_back(reader.read_plate(plate));
  // The limits apply to the sum over all plates, so they can be tested only after the last one.
  // Points are those of outlines, pockets and slots.
  if (reader.operation_count > MAX_OPERATIONS || reader.point_count > MAX_POINTS) {
    fail(std::string(limits::messages::project_totals));
  }
  return project;
}

namespace {

// The operations and points of a normalised element, counted as the limits count them.
LimitCounts element_counts(const Value& element) {
  const Value& operations = field(element, "operations");
  std::size_t points = field(element, "outline").size();
  for (const auto& op : operations) {
    if (const auto it = op.find("points"); it != op.end()) points += it->size();
  }
  return {operations.size(), points};
}

}  // namespace

// Expects a normalised plate, and gives zeros for one without elements.
LimitCounts plate_counts(const Value& plate) {
  LimitCounts counts;
  for (const auto& element : field(plate, "elements")) {
    const LimitCounts e = element_counts(element);
    counts.operations += e.operations;
    counts.points += e.points;
  }
  return counts;
}

namespace detail {

// Checks a new version of one element as a full `normalize_project` would, while reading as little
// else as possible. `raw` is given up: its point lists may be moved into the result. The project
// is not changed, so putting the element in place is up to the caller. Indexes out of range throw
// from `at`.
Value normalize_element_of(const Value& project, std::size_t plate_index, std::size_t element_index, Value&& raw,
                           const std::optional<LimitCounts>& counts, const std::vector<std::string>& made_ids) {
  const Value& plates = project.at("plates");
  const Value& plate = plates.at(plate_index);
  const Value& plate_elements = plate.at("elements");
  const Value& previous = plate_elements.at(element_index);
  ProjectReader reader;
  reader.take_points = true;
  std::int64_t running_index = 0;
  // Default sequences continue from the operations of the elements before this one on the same
  // plate. With 3 and 2 operations ahead, the first one here gets 5, as in a reading of the whole
  // plate.
  for (std::size_t e = 0; e < element_index; ++e) {
    running_index += static_cast<std::int64_t>(plate_elements[e].at("operations").size());
  }
  Value element = reader.read_element(raw, plate, running_index);

  // The project is normalised: its identifiers are unique and it keeps its limits, the element it replaces
  // included. So only identifiers that element did not have can be in use elsewhere, and only counts that
  // grew can pass a limit: the rest of the project is read for those alone, and for the counts only when the
  // caller does not know them.
  std::unordered_set<std::string_view> previous_ids;
  if (const Value& id = field(previous, "id"); id.is_string()) previous_ids.insert(id.get_ref<const std::string&>());
  for (const auto& op : previous.at("operations")) {
    if (const Value& id = field(op, "id"); id.is_string()) previous_ids.insert(id.get_ref<const std::string&>());
  }
  // A new identifier is unused by its making (a random version-4 UUID).
  for (const auto& id : made_ids) previous_ids.insert(id);
  std::unordered_set<std::string_view> added;
  for (const auto& id : reader.ids) {
    if (previous_ids.count(id) == 0) added.insert(id);
  }
  const auto taken = [&](const Value& id) {
    return id.is_string() && added.count(id.get_ref<const std::string&>()) != 0;
  };
  const LimitCounts previous_counts = element_counts(previous);
  const bool grew = reader.operation_count > previous_counts.operations || reader.point_count > previous_counts.points;
  const bool count_rest = grew && !counts;
  LimitCounts others;
  // `counts` covers the whole project including the old element. With 100 operations in total and
  // 10 in the old element, 90 remain, and a new version with 12 leads to a total of 102.
  if (counts) others = {counts->operations - previous_counts.operations, counts->points - previous_counts.points};
  if (!added.empty() || count_rest) {
    // Each plate read on a thread of its own: at the limits the rest of the project is some 5 000 elements.
    struct PlateFindings {
      bool repeated = false;
      LimitCounts counts;
    };
    std::vector<PlateFindings> findings(plates.size());
    zv::concurrency::parallel_for(plates.size(), [&](std::size_t p) {
      // Each call writes only to the entry of its own plate, and the shared sets are only read, so
      // no lock is needed. The sums are made afterwards on the calling thread.
      PlateFindings& f = findings[p];
      f.repeated = taken(field(plates[p], "id"));
      const Value& elements = plates[p].at("elements");
      for (std::size_t e = 0; e < elements.size(); ++e) {
        // The old element is skipped: it is about to be replaced, so its identifiers and counts
        // must not be held against the new one.
        if (p == plate_index && e == element_index) continue;
        if (count_rest) {
          const LimitCounts c = element_counts(elements[e]);
          f.counts.operations += c.operations;
          f.counts.points += c.points;
        }
        if (added.empty()) continue;
        f.repeated = f.repeated || taken(field(elements[e], "id"));
        for (const auto& op : elements[e].at("operations")) f.repeated = f.repeated || taken(field(op, "id"));
      }
    });
    // The project's own identifier belongs to the same set but to no plate, so it is compared
    // separately.
    bool repeated = taken(field(project, "id"));
    for (const PlateFindings& f : findings) {
      repeated = repeated || f.repeated;
      if (count_rest) {
        others.operations += f.counts.operations;
        others.points += f.counts.points;
      }
    }
    if (repeated) fail("Powtórzony identyfikator w projekcie.");
  }
  // When `grew` is true, `others` is known, either from `counts` or from the reading above. When
  // it is false, `others` may still be zero, but no limit can be newly passed.
  if (grew && (others.operations + reader.operation_count > MAX_OPERATIONS ||
               others.points + reader.point_count > MAX_POINTS)) {
    fail(std::string(limits::messages::project_totals));
  }
  return element;
}

}  // namespace detail

// --- construction ----------------------------------------------------------------------------------------

std::string new_id() { return zv::crypto::uuid4(); }

// The name and machine identifier are taken without checks; `normalize_project` applies the rules
// later.
Value blank_project(std::string_view name, std::string_view machine_id) {
  Value project = Value::object();
  project["schema_version"] = 1;
  project["id"] = new_id();
  project["name"] = std::string(name);
  project["revision"] = 0;
  project["machine_id"] = std::string(machine_id);
  project["plates"] = Value::array();
  return project;
}

// Makes a rectangular element with one contour cut through the full thickness. It holds only the
// basic members; sizes, strategy values and other defaults are added when the project is
// normalised.
Value manual_element(std::string_view name, double width, double height, double x, double y, double thickness) {
  Value element = Value::object();
  element["id"] = new_id();
  element["name"] = std::string(name);
  element["x"] = x;
  element["y"] = y;
  element["rotation"] = 0;
  element["outline"] = rectangle(width, height);
  element["edge_banding"] = Value{{"left", 0}, {"right", 0}, {"bottom", 0}, {"top", 0}};
  Value contour = Value::object();
  contour["id"] = new_id();
  contour["kind"] = "contour";
  // A thickness of 18 gives "KONTUR_D6_Z18", the form that `match_operation_layer` can split
  // again. The diameter 6 fits tool "T1" of `default_machine`; with another tool list the name and
  // the tool may not agree.
  contour["layer"] = "KONTUR_D6_Z" + zv::text::general(thickness);
  contour["depth"] = thickness;
  contour["tool_id"] = "T1";
  contour["enabled"] = true;
  contour["sequence"] = 0;
  element["operations"] = Value::array({std::move(contour)});
  return element;
}

// Returns a changed copy and the number of operations that matched a template, including those
// whose values were already the same. A mismatch throws, and `project` remains as it was.
std::pair<Value, std::size_t> apply_templates(const Value& project, const Value& machine) {
  Value copy = project;
  std::unordered_map<std::string, const Value*> lookup;
  for (const auto& t : field(machine, "templates")) {
    const Value& layer = field(t, "layer");
    // The pointers refer to templates inside `machine`, which is not changed during the call. If a
    // layer appears twice, the later template wins; `normalize_machine` does not let such a list
    // through.
    if (layer.is_string()) lookup[layer.get<std::string>()] = &t;
  }
  std::size_t count = 0;
  if (!lookup.empty()) {
    for (auto& plate : copy["plates"]) {
      for (auto& element : plate["elements"]) {
        for (auto& op : element["operations"]) {
          const Value& layer = field(op, "layer");
          if (!layer.is_string()) continue;
          const auto it = lookup.find(layer.get<std::string>());
          if (it == lookup.end()) continue;
          const Value& tmpl = *it->second;
          // The same layer with another kind stops everything, because settings for a drilling do
          // not suit a pocket. Operations changed earlier exist only in the copy, which is
          // dropped.
          if (field(tmpl, "kind") != field(op, "kind")) {
            fail("Warstwa " + layer.get<std::string>() + ": szablon innego typu geometrii; nie zastosowano zmian.");
          }
          // Overwrites only what the template has, such as the tool, depth and strategy. A
          // normalised template has no id, position, points or sequence, so the operation keeps
          // its own.
          for (const auto& [key, value] : tmpl.items()) {
            if (key == "kind" || key == "layer") continue;
            op[key] = value;
          }
          ++count;
        }
      }
    }
  }
  // Normalising again checks the combined values, and it also happens when no template was
  // applied. An invalid project therefore throws here even with an empty template list.
  return {normalize_project(copy), count};
}

}  // namespace zv::cam
