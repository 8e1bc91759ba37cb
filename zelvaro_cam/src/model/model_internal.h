#pragma once
// Helpers shared by the model sources.

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelvaro/cam/model.h"

namespace zv::cam::detail {

// The member `key` of `map`, or null when `map` is not an object or lacks it.
const Value& field(const Value& map, std::string_view key);
bool has(const Value& map, std::string_view key);

// Printed form of an identifier-like value: "" for an empty-like value, the text itself, or the printed form
// of a scalar. Lists and maps never form an identifier: nullopt.
std::optional<std::string> printed_id(const Value& value);

[[noreturn]] void fail(std::string message);

// A field read within its limits of the table.
inline double in_range(const Value& value, const limits::NumberField& f) {
  return number(value, f.label, f.minimum, f.maximum);
}
inline std::string text_in(const Value& value, const limits::TextField& f) {
  return text_value(value, f.label, f.maximum);
}

// A message of the field-limits table with its {label}, {name}, {min} and {max} filled in.
std::string fill(std::string_view message, std::initializer_list<std::pair<std::string_view, std::string_view>> values);

// Element `element_index` of plate `plate_index` of the normalised `project`, replaced by `raw` and normalised
// as normalize_project would: its identifiers must be unused in the rest of the project and the project's
// limits hold with it. The project is only read; `raw` is taken apart (point lists already in their normal form
// move into the result). With `counts` (those of `project` as it is) the limits are checked from them rather
// than by counting the rest of the project; identifiers in `made_ids` were just made by new_id() and are not
// looked for elsewhere.
Value normalize_element_of(const Value& project, std::size_t plate_index, std::size_t element_index, Value&& raw,
                           const std::optional<LimitCounts>& counts = std::nullopt,
                           const std::vector<std::string>& made_ids = {});

// An empty object with room for `n` members. The members of an ordered object live in a vector whose
// elements are copied, not moved, when it grows (the key is const), so builders reserve up front.
inline Value object_with_capacity(std::size_t n) {
  Value v = Value::object();
  v.get_ref<Value::object_t&>().reserve(n);
  return v;
}

inline std::string cat(std::string_view a, std::string_view b) {
  std::string out;
  out.reserve(a.size() + b.size());
  out.append(a).append(b);
  return out;
}

}  // namespace zv::cam::detail
