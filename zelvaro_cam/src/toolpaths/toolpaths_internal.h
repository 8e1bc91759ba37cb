/*
 * Type-checked JSON readers that return a fallback instead of throwing on a wrong type, plus the
 * two buffer styles used for tool and sheet outlines.
 */
#pragma once
// Readers of document members shared by the toolpath sources.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "model/model_internal.h"

namespace zv::cam::toolpaths::detail {

using zv::cam::detail::field;

// No text is parsed: the string "12" yields the fallback.
inline double num(const Value& map, std::string_view key, double fallback = 0.0) {
  const Value& v = field(map, key);
  return v.is_number() ? v.get<double>() : fallback;
}

// Fractions are cut towards zero, so 3.9 becomes 3 and -3.9 becomes -3.
inline long long whole(const Value& map, std::string_view key, long long fallback = 0) {
  const Value& v = field(map, key);
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number()) return static_cast<long long>(v.get<double>());
  return fallback;
}

// Only a real JSON true counts; the number 1 or the string "true" reads as false.
inline bool flag(const Value& map, std::string_view key) {
  const Value& v = field(map, key);
  return v.is_boolean() && v.get<bool>();
}

// Returns an owned copy; numbers are not converted to text.
inline std::string text(const Value& map, std::string_view key, std::string_view fallback = {}) {
  const Value& v = field(map, key);
  return v.is_string() ? v.get<std::string>() : std::string(fallback);
}

inline geos::BufferStyle tool_style() {
  geos::BufferStyle s;
  s.quadrant_segments = TOOL_QUADRANT_SEGMENTS;
  return s;
}

// Sixteen segments per quarter circle, or 64 for a full round.
inline geos::BufferStyle grow_style() {
  geos::BufferStyle s;
  s.quadrant_segments = 16;
  return s;
}

}  // namespace zv::cam::toolpaths::detail
