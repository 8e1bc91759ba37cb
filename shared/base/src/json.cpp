#include "zelvaro/json/json.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <vector>

#include "zelvaro/text/number_format.h"

namespace zv::json {

namespace {

// Nesting depth of the text, ignoring brackets inside strings; stops early once past the limit.
bool depth_within(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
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

void write_string(std::string& out, const std::string& s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the pending run of characters copied as they are
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s, run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
  }
  out.append(s, run, s.size() - run);
  out += '"';
}

void write_value(std::string& out, const Value& v, Layout layout, int indent) {
  switch (v.type()) {
    case Value::value_t::null: out += "null"; return;
    case Value::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case Value::value_t::number_integer: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.get<std::int64_t>());
      out.append(buf, r.ptr);
      return;
    }
    case Value::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
    case Value::value_t::number_float: text::append_py_float_repr(out, v.get<double>()); return;
    case Value::value_t::string: write_string(out, v.get_ref<const std::string&>()); return;
    case Value::value_t::binary:
    case Value::value_t::discarded: throw std::invalid_argument("value cannot be written as JSON");
    case Value::value_t::array:
    case Value::value_t::object: break;
  }
  const bool is_obj = v.is_object();
  if (v.empty()) {
    out += is_obj ? "{}" : "[]";
    return;
  }
  out += is_obj ? '{' : '[';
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

}  // namespace

Value parse(std::string_view text, int max_depth) {
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
    throw ParseError("Unexpected UTF-8 BOM (decode using utf-8-sig)");
  if (!depth_within(text, max_depth)) throw ParseError("JSON nested too deeply");
  try {
    return Value::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    throw ParseError(e.what());
  }
}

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

std::string py_str(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "None";
    case Value::value_t::boolean: return v.get<bool>() ? "True" : "False";
    case Value::value_t::string: return v.get<std::string>();
    case Value::value_t::number_float: {
      double d = v.get<double>();
      if (std::isnan(d)) return "nan";
      if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
      return text::py_float_repr(d);
    }
    default: return write(v, Layout::Compact);
  }
}

bool truthy(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return false;
    case Value::value_t::boolean: return v.get<bool>();
    case Value::value_t::number_integer: return v.get<std::int64_t>() != 0;
    case Value::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
    case Value::value_t::number_float: return v.get<double>() != 0.0;
    case Value::value_t::string: return !v.get_ref<const std::string&>().empty();
    case Value::value_t::array:
    case Value::value_t::object: return !v.empty();
    default: return true;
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
Value& Box::operator*() {
  if (!v_) v_ = std::make_unique<Value>();
  return *v_;
}
const Value& Box::operator*() const {
  static const Value null_value;
  return v_ ? *v_ : null_value;
}
Value* Box::operator->() { return &**this; }
const Value* Box::operator->() const { return &**this; }
bool Box::operator==(const Box& o) const { return **this == *o; }

}  // namespace zv::json
