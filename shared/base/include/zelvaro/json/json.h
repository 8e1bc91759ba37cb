#pragma once
// JSON in memory is nlohmann's basic_json over an insertion-ordered object with a key index (the interface of
// nlohmann::ordered_json, linear to build). It is parsed strictly and written only by the writer below, which
// follows Python's json.dumps(..., ensure_ascii=False).
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "zelvaro/json/indexed_map.h"

namespace zv::json {

using Value = nlohmann::basic_json<IndexedMap>;

struct ParseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr int kMaxDepth = 64;

// Strict parse: a leading byte-order mark, invalid UTF-8, NaN/Infinity tokens, trailing garbage and nesting
// deeper than max_depth all throw ParseError. Duplicate keys keep the last value at the first key's place.
Value parse(std::string_view text, int max_depth = kMaxDepth);
std::optional<Value> try_parse(std::string_view text, int max_depth = kMaxDepth);

// Like parse, but a number beyond the range of a double does not fail the whole text: it is read as a marker
// (see out_of_range_number), so a reader of a list can refuse only the item that holds it.
Value parse_keeping_out_of_range(std::string_view text, int max_depth = kMaxDepth);
// The number text when `value` is such a marker.
std::optional<std::string> out_of_range_number(const Value& value);
// True when `value` or anything inside it is such a marker.
bool holds_out_of_range_number(const Value& value);

enum class Layout {
  Pretty,     // indent=2, "," at line end, ": "
  OneLine,    // ", " and ": "
  Compact,    // "," and ":"
  Canonical,  // compact, object keys sorted by code point at every depth
};

// Throws std::invalid_argument for a non-finite number (before anything is returned).
std::string write(const Value& value, Layout layout = Layout::Pretty);
// The text of write() appended to `out`, for callers that assemble a longer text from many values. On a throw
// `out` may hold part of the text.
void write_to(std::string& out, const Value& value, Layout layout = Layout::Pretty);
// The text of write(Value(text)) appended to `out`: the string as JSON, in quotation marks.
void write_string_to(std::string& out, std::string_view text);

// True when `a` and `b` are the same value for the writer, so that their text is the same in every layout:
// the same types (1 is not 1.0), numbers the same bit for bit (0.0 is not -0.0), the same strings, and objects
// with the same members in the same order. For callers that keep the text of a value and must know whether
// it still holds. (It may say no for values of one text: an integer and an unsigned integer of one value.)
bool same_text(const Value& a, const Value& b);

// Python str() of a JSON-shaped value: None/True/False, integer digits, float repr, strings as they are,
// lists and maps as compact JSON.
std::string py_str(const Value& value);

// Python truthiness: null, false, 0, 0.0, "", [] and {} are false.
bool truthy(const Value& value);

// A value-semantic holder for a JSON value, so records can carry one without including the full header.
// Copies are deep.
class Box {
 public:
  Box();
  Box(const Value& v);  // NOLINT: implicit on purpose
  Box(Value&& v);       // NOLINT
  Box(const Box& other);
  Box(Box&& other) noexcept;
  Box& operator=(const Box& other);
  Box& operator=(Box&& other) noexcept;
  ~Box();

  Value& operator*();
  const Value& operator*() const;
  Value* operator->();
  const Value* operator->() const;
  bool operator==(const Box& other) const;

 private:
  std::unique_ptr<Value> v_;
};

}  // namespace zv::json
