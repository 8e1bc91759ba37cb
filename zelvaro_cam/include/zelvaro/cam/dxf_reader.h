#pragma once
// Reader of sheet drawings (ASCII DXF as the program's own sheet writer produces them): the size, pairing and
// unit checks, the entity records of the ENTITIES section and the small readers the sheet import applies to
// them. Nothing here writes a file or keeps state.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::cam {

// Limits of a sheet drawing.
inline constexpr std::size_t MAX_DXF_BYTES = 10 * 1024 * 1024;
inline constexpr std::size_t MAX_DXF_PAIRS = 250000;

// One group pair: the code (saturated to the long long range) and the trimmed value line.
using DxfPair = std::pair<long long, std::string>;

// One entity of the ENTITIES section: the value of its opening 0 pair and every pair up to the next 0 pair.
struct DxfEntity {
  std::string type;
  std::vector<DxfPair> pairs;
};

namespace detail {

// The entities of the first ENTITIES section after the size, pairing and millimetre-unit checks.
std::vector<DxfEntity> read_entities(std::string_view source);

// The value of the first pair with `code`, or `fallback` when the entity has none.
std::optional<std::string> group_value(const DxfEntity& entity, long long code,
                                       std::optional<std::string_view> fallback = std::nullopt);

// The value of `code` (or `fallback`) as a coordinate within -100000..100000 ("Współrzędna DXF").
double coordinate(const DxfEntity& entity, long long code, std::optional<std::string_view> fallback = std::nullopt);

// Tool diameter and depth carried by an operation layer name such as "KONTUR_D6_Z18".
std::pair<double, double> layer_params(std::string_view layer);

// The layer name split by the operation layer pattern: the diameter and depth texts, or nullopt when the
// whole name does not fit.
std::optional<std::pair<std::string_view, std::string_view>> match_operation_layer(std::string_view layer);

}  // namespace detail
}  // namespace zv::cam
