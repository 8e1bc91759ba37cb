#pragma once
// The fingerprint that locks approved plates, and the grouping of like operations.

#include <cstddef>
#include <functional>
#include <string>

#include "zelvaro/cam/model.h"

namespace zv::cam {

// Lower-case hex SHA-256 of the plate's canonical JSON (keys sorted, no spaces) without its top-level members
// "approved_at", "saved_fingerprint" and "saved". The machine profile takes no part in the value.
// Throws std::invalid_argument for a plate holding a non-finite number.
std::string plate_fingerprint(const Value& plate, const Value& machine);

// The plate's operations gathered by equal settings (all members but id, x, y, points and sequence), each group
// with the smallest member sequence and its {element_id, operation_id} members; sorted by (sequence, layer).
Value operation_groups(const Value& plate);

// What tells an operation's group: the canonical JSON text of its group settings, written into `out`.
void operation_group_key(const Value& operation, std::string& out);
// operation_groups(plate) for a caller that keeps the group key of each operation: `key_of(e, o)` gives the key
// of operation o of element e, as operation_group_key writes it for the operation as it is now.
Value operation_groups(const Value& plate, const std::function<const std::string&(std::size_t, std::size_t)>& key_of);

}  // namespace zv::cam
