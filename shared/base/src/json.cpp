/*
 * Turns JSON text into Value trees and back, and adds Python-like helpers for the text and the
 * truth of a value. Reading checks the nesting first, then lets the nlohmann SAX parser drive a
 * Builder, which grows the tree through a stack of open containers; syntax errors surface as
 * ParseError. Numbers too large for a double can be kept by a second parse, which stores them as
 * specially prefixed strings. Writing goes through one recursive function whatever the layout, and
 * Box owns a single Value through a pointer.
 */
#include "zelvaro/json/json.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "zelvaro/text/number_format.h"

namespace zv::json {

namespace {

// Nesting depth of the text, ignoring brackets inside strings; stops early once past the limit.
bool depth_within(std::string_view text, int max_depth) {
  // Depth counts open brackets: [[1]] reaches 2, so it passes with max_depth 2 and fails with 1.
  // The functions below that walk a Value call themselves for each level, so the limit also bounds
  // their stack use on parsed values.
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// Unescaped stretches are copied with one append each; only a quote, a backslash or a control
// character ends a stretch.
void write_string(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the pending run of characters copied as they are
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Where char is signed, bytes of non-ASCII UTF-8 characters are negative; without the cast
    // they would compare below 0x20 and be escaped one by one.
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s, run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
  }
  // If the text ends in an escaped character, run equals s.size() and this adds nothing.
  out.append(s, run, s.size() - run);
  out += '"';
}

// Appends to out; indent is the level of v itself and affects Pretty only. A binary value or a
// non-finite number throws, and the text appended up to then stays in out.
void write_value(std::string& out, const Value& v, Layout layout, int indent) {
  switch (v.type()) {
    case Value::value_t::null:
      out += "null";
      return;
    case Value::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Value::value_t::number_integer: {
      char buf[24];
      // The longest value, -9223372036854775808, takes 20 characters, so the buffer cannot run
      // short and r.ec needs no check.
      auto r = std::to_chars(buf, buf + sizeof buf, v.get<std::int64_t>());
      out.append(buf, r.ptr);
      return;
    }
    case Value::value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      return;
    case Value::value_t::number_float:
      text::append_py_float_repr(out, v.get<double>());
      return;
    case Value::value_t::string:
      write_string(out, v.get_ref<const std::string&>());
      return;
    case Value::value_t::binary:
    case Value::value_t::discarded:
      throw std::invalid_argument("value cannot be written as JSON");
    case Value::value_t::array:
    case Value::value_t::object:
      break;
  }
  const bool is_obj = v.is_object();
  // Returning here keeps an empty container as [] or {} in Pretty too, instead of splitting its
  // brackets over two lines.
  if (v.empty()) {
    out += is_obj ? "{}" : "[]";
    return;
  }
  out += is_obj ? '{' : '[';
  // With members a = 1 and b = 2, OneLine gives {"a": 1, "b": 2} and Canonical gives
  // {"a":1,"b":2}.
  const char* item_sep = layout == Layout::OneLine ? ", " : ",";
  const char* key_sep = (layout == Layout::Pretty || layout == Layout::OneLine) ? ": " : ":";
  auto newline = [&](int level) {
    out += '\n';
    out.append(static_cast<std::size_t>(level) * 2, ' ');
  };
  bool first = true;
  auto emit_member = [&](const std::string* key, const Value& item) {
    if (!first) out += layout == Layout::Pretty ? "," : item_sep;
    first = false;
    if (layout == Layout::Pretty) newline(indent + 1);
    if (key) {
      write_string(out, *key);
      out += key_sep;
    }
    write_value(out, item, layout, indent + 1);
  };
  if (is_obj) {
    if (layout == Layout::Canonical) {
      // Canonical text must not depend on member order, so pointers to the members are sorted by
      // key while v stays untouched. Nested objects are sorted too, through the recursion.
      std::vector<std::pair<const std::string*, const Value*>> items;
      for (auto it = v.begin(); it != v.end(); ++it) items.emplace_back(&it.key(), &it.value());
      std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
      for (const auto& [k, item] : items) emit_member(k, *item);
    } else {
      for (auto it = v.begin(); it != v.end(); ++it) emit_member(&it.key(), it.value());
    }
  } else {
    for (const auto& item : v) emit_member(nullptr, item);
  }
  if (layout == Layout::Pretty) newline(indent);
  out += is_obj ? '}' : ']';
}

// Builds the parsed value. Object members are appended without a lookup and each object is indexed once when
// it closes, with an index of its final size.
class Builder {
 public:
  Value result;

  // The handlers return put's pointer as a bool; it is never null, which tells the parser to go
  // on.
  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(std::int64_t v) { return put(v); }
  bool number_unsigned(std::uint64_t v) { return put(v); }
  bool number_float(double v, const std::string&) { return put(v); }
  bool string(std::string& v) { return put(std::move(v)); }
  bool binary(Value::binary_t&) { throw ParseError("binary values are not JSON"); }
  bool start_object(std::size_t) {
    // put returns the address of the stored empty container, which becomes the parent of the
    // values that follow. The address holds while it is on the stack: only the innermost container
    // gains elements, so no outer array can reallocate under an open child.
    open_.push_back(put(Value::value_t::object));
    return true;
  }
  bool key(std::string& k) {
    // Kept only until the next value arrives; put moves it into the parent before a nested object
    // can set a key of its own.
    key_ = std::move(k);
    return true;
  }
  bool end_object() {
    // The members were appended unindexed, so the index has to be built before the object leaves
    // the stack.
    open_.back()->get_ref<Value::object_t&>().index_appended();
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    open_.push_back(put(Value::value_t::array));
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    // Throwing ends the parse at once, so no half-built result is returned. The message is passed
    // on because parse_keeping_out_of_range searches its text.
    throw ParseError(e.what());
  }

 private:
  template <class V>
  Value* put(V&& v) {
    // With nothing open, the value is the whole document; otherwise it joins the innermost
    // container, as the next array element or as the member named by key_.
    if (open_.empty()) {
      result = Value(std::forward<V>(v));
      return &result;
    }
    Value& parent = *open_.back();
    if (parent.is_array()) {
      auto& items = parent.get_ref<Value::array_t&>();
      items.emplace_back(std::forward<V>(v));
      return &items.back();
    }
    Value& member = parent.get_ref<Value::object_t&>().append_unindexed(std::move(key_));
    member = Value(std::forward<V>(v));
    return &member;
  }

  std::vector<Value*> open_;  // the arrays and objects not yet closed, innermost last
  std::string key_;
};

}  // namespace

// Both refusals, of a byte order mark and of excessive depth, come before the parser runs, so
// nothing has been built by then.
Value parse(std::string_view text, int max_depth) {
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
      static_cast<unsigned char>(text[2]) == 0xBF)
    throw ParseError("Unexpected UTF-8 BOM (decode using utf-8-sig)");
  if (!depth_within(text, max_depth)) throw ParseError("JSON nested too deeply");
  Builder builder;
  try {
    Value::sax_parse(text.begin(), text.end(), &builder);
  } catch (const nlohmann::json::exception& e) {
    throw ParseError(e.what());
  }
  return std::move(builder.result);
}

namespace {

// A NUL can only reach a parsed string through an escape, so this prefix never comes from a number token.
constexpr std::string_view kOutOfRangePrefix{"\0zv-number-out-of-range:", 25};

bool number_char(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// Power of ten of the leading digit of a number token (1e400 -> 400, 0.001 -> -3), saturating.
long decimal_exponent(std::string_view token) {
  // The first character is read unchecked, so the token must not be empty; the caller passes runs
  // that begin with a digit or a minus.
  std::size_t i = token[0] == '-' ? 1 : 0;
  long int_digits = 0, frac_zeros = 0;
  bool seen_nonzero = false;
  for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
    if (token[i] != '0') seen_nonzero = true;
    if (seen_nonzero) ++int_digits;
  }
  if (i < token.size() && token[i] == '.') {
    for (++i; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
      // Zeros after the point matter only while no nonzero digit has been seen on either side of
      // it.
      if (int_digits == 0 && !seen_nonzero) {
        if (token[i] == '0')
          ++frac_zeros;
        else
          seen_nonzero = true;
      }
    }
  }
  long exponent = 0;
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    const bool negative = i < token.size() && token[i] == '-';
    if (i < token.size() && (token[i] == '-' || token[i] == '+')) ++i;
    for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
      if (exponent < 1000000000L) exponent = exponent * 10 + (token[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  // 12.5e3 has two integer digits, giving 3 + 1 = 4; 0.05e400 has one leading fraction zero,
  // giving 400 - 2 = 398.
  return exponent + (int_digits > 0 ? int_digits - 1 : -(frac_zeros + 1));
}

// The text with every number token that overflows a double replaced by a string marker.
std::string mark_out_of_range_numbers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      // Strings are copied whole so that digits inside them are not taken for numbers. Stepping
      // over an escape can pass the end of an unterminated string, hence the clamp below.
      std::size_t j = i + 1;
      while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      j = std::min(j + 1, text.size());
      out.append(text, i, j - i);
      i = j;
      continue;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t j = i;
      while (j < text.size() && number_char(text[j])) ++j;
      const std::string_view token = text.substr(i, j - i);
      double d = 0;
      const auto r = std::from_chars(token.data(), token.data() + token.size(), d);
      bool overflow = false;
      // A run such as 1-2 is not one number, so from_chars stops early; it is copied unchanged for
      // the parser to reject.
      if (r.ptr == token.data() + token.size()) {
        // from_chars gives the same error for too large and too small: 1e400 has exponent 400 and
        // is marked, 1e-400 has -400 and stays a number.
        if (r.ec == std::errc::result_out_of_range)
          overflow = decimal_exponent(token) > 0;  // not an underflow
        else if (r.ec == std::errc() && std::isinf(d))
          overflow = true;
      }
      if (overflow) {
        out += '"';
        // The prefix has a NUL at both ends, as its length of 25 takes in the literal's
        // terminator. JSON forbids a raw NUL in a string, so each goes out as an escape that the
        // parser turns back into the same byte.
        for (char k : kOutOfRangePrefix) {
          if (k == '\0')
            out += "\\u0000";
          else
            out += k;
        }
        out.append(token);
        out += '"';
      } else {
        out.append(token);
      }
      i = j;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace

// Text is scanned for numbers only after a parse has failed with an overflow, which is recognised
// by the wording of the nlohmann message. Other errors go to the caller, from the second parse as
// well.
Value parse_keeping_out_of_range(std::string_view text, int max_depth) {
  try {
    return parse(text, max_depth);
  } catch (const ParseError& e) {
    if (std::string_view(e.what()).find("number overflow") == std::string_view::npos) throw;
  }
  return parse(mark_out_of_range_numbers(text), max_depth);
}

// Gives back the number as spelled in the text, such as 1e400, and nullopt for any other value.
std::optional<std::string> out_of_range_number(const Value& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& s = value.get_ref<const std::string&>();
  if (s.compare(0, kOutOfRangePrefix.size(), kOutOfRangePrefix) != 0) return std::nullopt;
  return s.substr(kOutOfRangePrefix.size());
}

// Searches nested values to any depth but does not look at object keys.
bool holds_out_of_range_number(const Value& value) {
  if (value.is_string()) return out_of_range_number(value).has_value();
  if (value.is_array() || value.is_object()) {
    for (const auto& item : value) {
      if (holds_out_of_range_number(item)) return true;
    }
  }
  return false;
}

// Text refused for its depth or byte order mark also ends as nullopt, since parse reports both
// with ParseError.
std::optional<Value> try_parse(std::string_view text, int max_depth) {
  try {
    return parse(text, max_depth);
  } catch (const ParseError&) {
    return std::nullopt;
  }
}

std::string write(const Value& value, Layout layout) {
  std::string out;
  write_value(out, value, layout, 0);
  return out;
}

// Appends to what out already holds, unlike write, which starts from an empty string.
void write_to(std::string& out, const Value& value, Layout layout) { write_value(out, value, layout, 0); }

void write_string_to(std::string& out, std::string_view text) { write_string(out, text); }

bool same_text(const Value& a, const Value& b) {
  // The type counts, so 1 and 1.0 differ.
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Value::value_t::null:
      return true;
    case Value::value_t::boolean:
      return a.get<bool>() == b.get<bool>();
    case Value::value_t::number_integer:
      return a.get<std::int64_t>() == b.get<std::int64_t>();
    case Value::value_t::number_unsigned:
      return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    case Value::value_t::number_float:
      // Bits are compared because 0.0 and -0.0 are equal to == but written differently.
      return std::bit_cast<std::uint64_t>(a.get<double>()) == std::bit_cast<std::uint64_t>(b.get<double>());
    case Value::value_t::string:
      return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case Value::value_t::array: {
      const auto& x = a.get_ref<const Value::array_t&>();
      const auto& y = b.get_ref<const Value::array_t&>();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!same_text(x[i], y[i])) return false;
      }
      return true;
    }
    case Value::value_t::object: {
      // Equal sizes let one end check serve both iterators. Members are paired in iteration order,
      // so the same members in another order count as different.
      if (a.size() != b.size()) return false;
      for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
        if (x.key() != y.key() || !same_text(x.value(), y.value())) return false;
      }
      return true;
    }
    case Value::value_t::binary:
    case Value::value_t::discarded:
      break;
  }
  return false;
}

std::string py_str(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return "None";
    case Value::value_t::boolean:
      return v.get<bool>() ? "True" : "False";
    case Value::value_t::string:
      return v.get<std::string>();
    case Value::value_t::number_float: {
      double d = v.get<double>();
      // NaN and the infinities are handled first because py_float_repr throws on them.
      if (std::isnan(d)) return "nan";
      if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
      return text::py_float_repr(d);
    }
    default:
      // Nested values keep the JSON spelling: null alone gives None, but an array holding it gives
      // [null].
      return write(v, Layout::Compact);
  }
}

bool truthy(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return false;
    case Value::value_t::boolean:
      return v.get<bool>();
    case Value::value_t::number_integer:
      return v.get<std::int64_t>() != 0;
    case Value::value_t::number_unsigned:
      return v.get<std::uint64_t>() != 0;
    case Value::value_t::number_float:
      // NaN is unequal to zero and so counts as true, while -0.0 counts as false.
      return v.get<double>() != 0.0;
    case Value::value_t::string:
      return !v.get_ref<const std::string&>().empty();
    case Value::value_t::array:
    case Value::value_t::object:
      return !v.empty();
    default:
      return true;
  }
}

Box::Box() : v_(std::make_unique<Value>()) {}
Box::Box(const Value& v) : v_(std::make_unique<Value>(v)) {}
Box::Box(Value&& v) : v_(std::make_unique<Value>(std::move(v))) {}
Box::Box(const Box& o) : v_(std::make_unique<Value>(*o.v_)) {}
Box::Box(Box&& o) noexcept : v_(std::move(o.v_)) {}
Box& Box::operator=(const Box& o) {
  if (this != &o) v_ = std::make_unique<Value>(*o.v_);
  return *this;
}
Box& Box::operator=(Box&& o) noexcept {
  v_ = std::move(o.v_);
  return *this;
}
Box::~Box() = default;
// A moved-from Box has no Value, so access creates a null one that can then be assigned.
Value& Box::operator*() {
  if (!v_) v_ = std::make_unique<Value>();
  return *v_;
}
// A const Box cannot create its missing Value, so moved-from ones share one static null.
const Value& Box::operator*() const {
  static const Value null_value;
  return v_ ? *v_ : null_value;
}
Value* Box::operator->() { return &**this; }
const Value* Box::operator->() const { return &**this; }
// Comparing through operator* makes a moved-from Box equal to one that holds null.
bool Box::operator==(const Box& o) const { return **this == *o; }

}  // namespace zv::json
