/*
 * Turns the text of a DXF drawing into entities and reads typed values out of them.
 * `read_entities` splits the source into code and value pairs, judges the whole file's structure
 * and units first, and only then gathers the entities of the ENTITIES section. `group_value` and
 * `coordinate` look up single values in such an entity, while `layer_params` takes a tool diameter
 * and a depth out of a layer name. Input that breaks a rule ends in a `CamError` with a message
 * for the user.
 */
#include "zelvaro/cam/dxf_reader.h"

#include <nlohmann/json.hpp>

#include "zelvaro/cam/errors.h"
#include "zelvaro/cam/model.h"
#include "zelvaro/dxf/groups.h"

namespace zv::cam::detail {

namespace {

// Checks characters only, so "1.2.3" or "." passes here. Whether the text is a number in range is
// left to `number` in `layer_params`.
bool digits_and_dots(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (!((c >= '0' && c <= '9') || c == '.')) return false;
  }
  return true;
}

}  // namespace

std::vector<DxfEntity> read_entities(std::string_view source) {
  if (source.size() > MAX_DXF_BYTES) throw CamError("Plik DXF przekracza 10 MB.");

  // One pass: an odd number of lines wins over a bad code, and every code is checked before the count, so a
  // bad code anywhere wins over a too large drawing; only the pairs within the limit are kept.
  std::vector<DxfPair> pairs;
  std::size_t pair_count = 0;
  bool bad_code = false;
  zv::dxf::GroupReader groups(source);
  zv::dxf::GroupPair pair;
  for (bool more = true; more;) {
    switch (groups.next(pair)) {
      case zv::dxf::GroupReader::Step::Pair:
        if (!bad_code && pair_count < MAX_DXF_PAIRS) pairs.emplace_back(pair.code, std::string(pair.value));
        // Counting goes on after the limit although no more pairs are stored. The check after the
        // loop needs the real total, and a pair with a bad code counts too.
        ++pair_count;
        break;
      case zv::dxf::GroupReader::Step::BadCode:
        bad_code = true;
        ++pair_count;
        break;
      case zv::dxf::GroupReader::Step::LoneLine:
        throw CamError("Nieprawidłowy DXF: brak pary kod\u2013wartość.");
      case zv::dxf::GroupReader::Step::End:
        more = false;
        break;
    }
  }
  if (bad_code) throw CamError("Nieprawidłowy kod grupy DXF.");
  if (pair_count > MAX_DXF_PAIRS) throw CamError("Zbyt duży plik DXF.");

  bool has_units = false;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (pairs[i].first != 9 || pairs[i].second != "$INSUNITS") continue;
    has_units = true;
  }
  if (!has_units) throw CamError("DXF bez jednostek. Wyeksportuj płytę z Zelvaro w milimetrach.");
  // Every `$INSUNITS` in the file must be followed directly by group 70 with the text "4". A
  // second one with another unit is refused even when the first was right.
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (pairs[i].first != 9 || pairs[i].second != "$INSUNITS") continue;
    if (i + 1 >= pairs.size() || pairs[i + 1].first != 70 || pairs[i + 1].second != "4") {
      throw CamError("Obsługiwane są tylko jednostki DXF w milimetrach.");
    }
  }

  std::vector<DxfEntity> result;
  bool inside = false;
  std::optional<DxfEntity> open;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    auto& [code, value] = pairs[i];
    if (!inside) {
      // The section starts at a pair 2/ENTITIES directly after 0/SECTION, so the same word
      // elsewhere opens nothing. Looking back at `pairs[i - 1]` is possible because values are
      // moved out only once `inside` is true.
      if (i > 0 && code == 2 && value == "ENTITIES" && pairs[i - 1].first == 0 && pairs[i - 1].second == "SECTION") {
        inside = true;
      }
      continue;
    }
    if (code == 0) {
      // Code 0 both ends the entity being gathered and starts the next one. The finished entity
      // has to be stored before `open` is reused.
      if (open) result.push_back(std::move(*open));
      open.reset();
      if (value == "ENDSEC") return result;
      open = DxfEntity{std::move(value), {}};
      continue;
    }
    if (open) open->pairs.emplace_back(code, std::move(value));
  }
  return result;
}

// The first pair with the code wins when an entity repeats it. Without a match the fallback is
// copied, and without a fallback the result is empty, which callers can tell from an empty text.
std::optional<std::string> group_value(const DxfEntity& entity, long long code,
                                       std::optional<std::string_view> fallback) {
  for (const auto& [c, value] : entity.pairs) {
    if (c == code) return value;
  }
  if (fallback) return std::string(*fallback);
  return std::nullopt;
}

double coordinate(const DxfEntity& entity, long long code, std::optional<std::string_view> fallback) {
  const auto text = group_value(entity, code, fallback);
  // A missing group without a fallback becomes a null value, which `number` refuses, so a
  // coordinate is not silently read as zero.
  return number(text ? Value(*text) : Value(), "Współrzędna DXF", -100000, 100000);
}

// Splits "KONTUR_D6.5_Z18" into "6.5" and "18": the prefix and "_D" take eight characters, and
// "_Z" is then found at position 3 of "6.5_Z18". The returned views point into `layer`, so its
// text must outlive them.
std::optional<std::pair<std::string_view, std::string_view>> match_operation_layer(std::string_view layer) {
  static constexpr std::string_view kPrefixes[] = {"KONTUR", "OTWOR", "KIESZEN", "ROWEK", "FREZOWANIE"};
  std::string_view rest;
  bool found = false;
  for (const auto prefix : kPrefixes) {
    if (layer.size() > prefix.size() && layer.starts_with(prefix) && layer.substr(prefix.size()).starts_with("_D")) {
      rest = layer.substr(prefix.size() + 2);
      found = true;
      break;
    }
  }
  if (!found) return std::nullopt;
  // Neither group can hold "_", so the first "_Z" ends the diameter.
  const std::size_t z = rest.find("_Z");
  if (z == std::string_view::npos) return std::nullopt;
  const std::string_view diameter = rest.substr(0, z);
  const std::string_view depth = rest.substr(z + 2);
  if (!digits_and_dots(diameter) || !digits_and_dots(depth)) return std::nullopt;
  return std::make_pair(diameter, depth);
}

std::pair<double, double> layer_params(std::string_view layer) {
  const auto groups = match_operation_layer(layer);
  if (!groups) {
    throw CamError("Warstwa " + std::string(layer) + ": nieznana średnica/głębokość. Popraw ją przed importem.");
  }
  // The pattern alone is not enough: "KONTUR_D0.05_Z18" matches, but its diameter is below the
  // minimum of 0.1 and throws here.
  const double diameter = number(Value(std::string(groups->first)), "Średnica", 0.1, 200);
  const double depth = number(Value(std::string(groups->second)), "Głębokość", 0.01, 100);
  return {diameter, depth};
}

}  // namespace zv::cam::detail
