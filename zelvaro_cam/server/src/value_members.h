#pragma once
// Member lookup in request and document values that may not be objects at all.
#include <nlohmann/json.hpp>

#include "zelvaro/json/json.h"

namespace zv::cam::server {

// The member `key` of `data`, or null when `data` is not an object or has no such member.
inline const json::Value& member(const json::Value& data, const char* key) {
  static const json::Value null_value;
  if (!data.is_object()) return null_value;
  auto it = data.find(key);
  return it == data.end() ? null_value : *it;
}

}  // namespace zv::cam::server
