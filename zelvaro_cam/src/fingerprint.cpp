/*
 * Derives two things from a plate: a hash of its content and a list of operations grouped by equal
 * settings. Both rely on the canonical JSON text, so that equal content gives equal text and can
 * be hashed or used as a lookup key. Neither function changes the plate.
 */
#include "zelvaro/cam/fingerprint.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model_internal.h"
#include "zelvaro/crypto/crypto.h"

namespace zv::cam {

using detail::field;

// The machine has no influence on the result. A plate that is not an object is hashed whole, with
// no members left out.
std::string plate_fingerprint(const Value& plate, const Value& /*machine*/) {
  if (!plate.is_object()) return zv::crypto::sha256_hex(zv::json::write(plate, zv::json::Layout::Canonical));
  // Canonical text of the plate without the approval members, assembled member by member so the plate
  // is not copied.
  std::vector<std::pair<std::string_view, const Value*>> members;
  members.reserve(plate.size());
  for (auto it = plate.begin(); it != plate.end(); ++it) {
    const std::string& key = it.key();
    // These members are left out so that storing an approval in the plate does not change the
    // fingerprint it is compared with.
    if (key == "approved_at" || key == "saved_fingerprint" || key == "saved") continue;
    // Key and value both point into the plate, which must stay unchanged until the hash is done.
    members.emplace_back(key, &it.value());
  }
  // Sorting makes the hash independent of the order in which the plate stores its members.
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  zv::crypto::Sha256 hash;
  hash.update("{");
  bool first = true;
  for (const auto& [key, value] : members) {
    if (!first) hash.update(",");
    first = false;
    hash.update(zv::json::write(Value(std::string(key)), zv::json::Layout::Canonical));
    hash.update(":");
    hash.update(zv::json::write(*value, zv::json::Layout::Canonical));
  }
  hash.update("}");
  return hash.hex_digest();
}

// Operations from different elements share a group when they differ only in id, position, points
// or sequence. Each group lists its members as pairs of element and operation ids.
Value operation_groups(const Value& plate) {
  std::vector<Value> groups;
  std::unordered_map<std::string, std::size_t> index;
  for (const auto& element : field(plate, "elements")) {
    const Value& element_id = field(element, "id");
    for (const auto& op : field(element, "operations")) {
      Value settings = detail::object_with_capacity(op.size() + 2);
      for (auto it = op.begin(); it != op.end(); ++it) {
        const std::string& key = it.key();
        if (key == "id" || key == "x" || key == "y" || key == "points" || key == "sequence") continue;
        settings[key] = it.value();
      }
      // Taken before sequence and members are added below, otherwise these would become part of
      // the comparison.
      std::string key = zv::json::write(settings, zv::json::Layout::Canonical);
      const Value& seq_value = field(op, "sequence");
      // Fractions are cut off, so 2.7 counts as 2; a missing or non-numeric sequence counts as 0.
      const std::int64_t s = seq_value.is_number() ? static_cast<std::int64_t>(seq_value.get<double>()) : 0;
      auto [pos, inserted] = index.try_emplace(std::move(key), groups.size());
      if (inserted) {
        settings["sequence"] = s;
        settings["members"] = Value::array();
        groups.push_back(std::move(settings));
      }
      Value& group = groups[pos->second];
      // The group takes the lowest sequence of its members: 5 followed by 3 leaves 3.
      if (s < group["sequence"].get<std::int64_t>()) group["sequence"] = s;
      group["members"].push_back(Value{{"element_id", element_id}, {"operation_id", field(op, "id")}});
    }
  }
  // Orders by sequence, then by layer, with a layer that is not text treated as empty. The stable
  // sort keeps remaining ties in the order the groups were first met.
  std::stable_sort(groups.begin(), groups.end(), [](const Value& a, const Value& b) {
    const auto sa = a["sequence"].get<std::int64_t>();
    const auto sb = b["sequence"].get<std::int64_t>();
    if (sa != sb) return sa < sb;
    static const std::string none;
    const Value& la = field(a, "layer");
    const Value& lb = field(b, "layer");
    const std::string& ta = la.is_string() ? la.get_ref<const std::string&>() : none;
    const std::string& tb = lb.is_string() ? lb.get_ref<const std::string&>() : none;
    return ta < tb;
  });
  Value out = Value::array();
  for (auto& g : groups) out.push_back(std::move(g));
  return out;
}

}  // namespace zv::cam
