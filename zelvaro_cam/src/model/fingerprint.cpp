/*
 * Derives comparable text from plates and operations, for a plate's fingerprint and for gathering
 * operations with equal settings. Both rest on canonical JSON with sorted members, so the order in
 * which members were stored makes no difference. `plate_fingerprint` feeds that text piece by
 * piece into SHA-256. `operation_groups` uses the text of an operation's shared settings as a key,
 * joins operations with equal keys, and orders the groups by sequence and layer. Keys are held as
 * views during grouping, so whoever makes them must keep them alive until it ends.
 */
#include "zelvaro/cam/fingerprint.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model_internal.h"
#include "zelvaro/crypto/crypto.h"

namespace zv::cam {

using detail::field;

// The machine has no influence on the result. A plate that is not an object is hashed as a whole,
// since it has no members to leave out.
std::string plate_fingerprint(const Value& plate, const Value& /*machine*/) {
  if (!plate.is_object()) return zv::crypto::sha256_hex(zv::json::write(plate, zv::json::Layout::Canonical));
  // Canonical text of the plate without the approval members, assembled member by member so the plate
  // is not copied.
  std::vector<std::pair<std::string_view, const Value*>> members;
  members.reserve(plate.size());
  for (auto it = plate.begin(); it != plate.end(); ++it) {
    const std::string& key = it.key();
    // These members record the approval itself. If they were hashed, storing a fingerprint in the
    // plate would change the plate's fingerprint.
    if (key == "approved_at" || key == "saved_fingerprint" || key == "saved") continue;
    members.emplace_back(key, &it.value());
  }
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  zv::crypto::Sha256 hash;
  hash.update("{");
  bool first = true;
  for (const auto& [key, value] : members) {
    if (!first) hash.update(",");
    first = false;
    // The key is written as a JSON string, so quotes and other special characters are escaped as
    // they would be in the text of a whole object.
    hash.update(zv::json::write(Value(std::string(key)), zv::json::Layout::Canonical));
    hash.update(":");
    hash.update(zv::json::write(*value, zv::json::Layout::Canonical));
  }
  hash.update("}");
  return hash.hex_digest();
}

namespace {

// The members of an operation that its group shares.
bool group_setting(const std::string& key) {
  return key != "id" && key != "x" && key != "y" && key != "points" && key != "sequence";
}

// The canonical text of an operation's group settings (what zv::json::write gives for an object of those
// members in Layout::Canonical), written into `out` without copying the operation. `members` is room for the
// sorted members, kept between calls.
void write_group_key(const Value& op, std::vector<std::pair<const std::string*, const Value*>>& members,
                     std::string& out) {
  members.clear();
  if (op.is_object()) {  // normalised operations always are
    for (auto it = op.begin(); it != op.end(); ++it) {
      if (group_setting(it.key())) members.emplace_back(&it.key(), &it.value());
    }
  }
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
  out.clear();
  out += '{';
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i != 0) out += ',';
    zv::json::write_string_to(out, *members[i].first);
    out += ':';
    zv::json::write_to(out, *members[i].second, zv::json::Layout::Canonical);
  }
  out += '}';
}

// The groups of the plate's operations, the key of each found by `key_of(element, operation, op)`.
template <class KeyOf>
Value gather_groups(const Value& plate, KeyOf&& key_of) {
  struct Group {
    Value settings;
    std::int64_t sequence;
    std::vector<Value> members;
  };
  std::vector<Group> groups;
  std::unordered_map<std::string_view, std::size_t> index;
  std::size_t e = 0;
  for (const auto& element : field(plate, "elements")) {
    const Value& element_id = field(element, "id");
    std::size_t o = 0;
    for (const auto& op : field(element, "operations")) {
      const std::string& key = key_of(e, o++, op);
      const Value& seq_value = field(op, "sequence");
      // A fraction is cut off, so 2.9 counts as 2, and a sequence that is missing or not a number
      // counts as 0.
      const std::int64_t s = seq_value.is_number() ? static_cast<std::int64_t>(seq_value.get<double>()) : 0;
      // The position offered is the one a new group would take. For a known key `try_emplace`
      // keeps the old position, and `inserted` tells the two cases apart.
      auto [pos, inserted] = index.try_emplace(key, groups.size());
      if (inserted) {
        Value settings = detail::object_with_capacity(op.is_object() ? op.size() + 2 : 2);
        for (auto it = op.begin(); it != op.end() && op.is_object(); ++it) {
          if (group_setting(it.key())) settings[it.key()] = it.value();
        }
        groups.push_back(Group{std::move(settings), s, {}});
      }
      Group& group = groups[pos->second];
      // The group runs at the place of its earliest member: sequences 5, 2 and 7 give 2.
      group.sequence = std::min(group.sequence, s);
      Value member = detail::object_with_capacity(2);
      member["element_id"] = element_id;
      member["operation_id"] = field(op, "id");
      group.members.push_back(std::move(member));
    }
    ++e;
  }
  static const std::string none;
  const auto layer = [](const Group& g) -> const std::string& {
    const Value& l = field(g.settings, "layer");
    return l.is_string() ? l.get_ref<const std::string&>() : none;
  };
  std::vector<std::size_t> order(groups.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Groups with equal sequence are ordered by layer name. The stable sort leaves those equal in
  // both in the order in which they were first met on the plate. A layer that is not text sorts as
  // an empty one.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (groups[a].sequence != groups[b].sequence) return groups[a].sequence < groups[b].sequence;
    return layer(groups[a]) < layer(groups[b]);
  });
  Value out = Value::array();
  out.get_ref<Value::array_t&>().reserve(groups.size());
  for (std::size_t i : order) {
    Group& g = groups[i];
    // `group_setting` kept `sequence` out of the copied settings, so the group's lowest value is
    // put in here.
    g.settings["sequence"] = g.sequence;
    Value list = Value::array();
    list.get_ref<Value::array_t&>() = std::move(g.members);
    g.settings["members"] = std::move(list);
    out.push_back(std::move(g.settings));
  }
  return out;
}

}  // namespace

void operation_group_key(const Value& operation, std::string& out) {
  std::vector<std::pair<const std::string*, const Value*>> members;
  write_group_key(operation, members, out);
}

Value operation_groups(const Value& plate) {
  // The keys live until the groups are made: the index refers to them.
  std::deque<std::string> keys;
  std::vector<std::pair<const std::string*, const Value*>> members;
  return gather_groups(plate, [&](std::size_t, std::size_t, const Value& op) -> const std::string& {
    write_group_key(op, members, keys.emplace_back());
    return keys.back();
  });
}

// For callers that already hold the keys, found by the positions of the element in the plate and
// of the operation in the element. Operations with equal texts are joined without comparing their
// settings, so the keys must tell different settings apart.
Value operation_groups(const Value& plate, const std::function<const std::string&(std::size_t, std::size_t)>& key_of) {
  return gather_groups(plate,
                       [&](std::size_t e, std::size_t o, const Value&) -> const std::string& { return key_of(e, o); });
}

}  // namespace zv::cam
