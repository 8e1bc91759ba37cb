#include "zelvaro/cam/dxf_reader.h"

#include <nlohmann/json.hpp>

#include <limits>

#include "zelvaro/cam/errors.h"
#include "zelvaro/cam/model.h"
#include "zelvaro/text/utf8.h"

namespace zv::cam::detail {

namespace {

// Length in bytes of the line break starting at `i`, or 0 when none starts there. The breaks are those of
// Python's str.splitlines: LF, CR, CR LF, VT, FF, FS, GS, RS, NEL, LINE and PARAGRAPH SEPARATOR.
std::size_t break_at(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  switch (c) {
    case '\r':
      return (i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
    case '\n':
    case 0x0B:
    case 0x0C:
    case 0x1C:
    case 0x1D:
    case 0x1E:
      return 1;
    case 0xC2:
      return (i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) ? 2 : 0;
    case 0xE2:
      if (i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80) {
        const auto d = static_cast<unsigned char>(s[i + 2]);
        if (d == 0xA8 || d == 0xA9) return 3;
      }
      return 0;
    default:
      return 0;
  }
}

// Calls `fn(line)` for every line; a break at the very end starts no further line.
template <typename Fn>
void for_each_line(std::string_view s, Fn&& fn) {
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t b = break_at(s, i);
    if (b == 0) {
      ++i;
      continue;
    }
    fn(s.substr(start, i - start));
    i += b;
    start = i;
  }
  if (start < s.size()) fn(s.substr(start));
}

// A group code: an optional sign and ASCII digits after trimming; saturates instead of overflowing.
std::optional<long long> group_code(std::string_view line) {
  const std::string_view t = zv::text::trim_unicode_view(line);
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    negative = t[i] == '-';
    ++i;
  }
  if (i == t.size()) return std::nullopt;
  constexpr long long kMax = std::numeric_limits<long long>::max();
  long long value = 0;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (value > (kMax - digit) / 10) {
      value = kMax;  // keeps scanning so a later non-digit still refuses the line
    } else {
      value = value * 10 + digit;
    }
  }
  if (negative) return value == kMax ? std::numeric_limits<long long>::min() : -value;
  return value;
}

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

  std::size_t line_count = 0;
  for_each_line(source, [&](std::string_view) { ++line_count; });
  if (line_count % 2 != 0) throw CamError("Nieprawidłowy DXF: brak pary kod\u2013wartość.");

  // Every code is checked before the count, so a bad code anywhere wins over a too large drawing; only the
  // pairs within the limit are kept.
  std::vector<DxfPair> pairs;
  pairs.reserve(std::min(line_count / 2, MAX_DXF_PAIRS));
  std::size_t pair_count = 0;
  std::optional<long long> pending_code;
  for_each_line(source, [&](std::string_view line) {
    if (!pending_code) {
      pending_code = group_code(line);
      if (!pending_code) throw CamError("Nieprawidłowy kod grupy DXF.");
      return;
    }
    if (pair_count < MAX_DXF_PAIRS) pairs.emplace_back(*pending_code, std::string(zv::text::trim_unicode_view(line)));
    ++pair_count;
    pending_code.reset();
  });
  if (pair_count > MAX_DXF_PAIRS) throw CamError("Zbyt duży plik DXF.");

  bool has_units = false;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (pairs[i].first != 9 || pairs[i].second != "$INSUNITS") continue;
    has_units = true;
  }
  if (!has_units) throw CamError("DXF bez jednostek. Wyeksportuj płytę z Zelvaro w milimetrach.");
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
      if (i > 0 && code == 2 && value == "ENTITIES" && pairs[i - 1].first == 0 && pairs[i - 1].second == "SECTION") {
        inside = true;
      }
      continue;
    }
    if (code == 0) {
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
  return number(text ? Value(*text) : Value(), "Współrzędna DXF", -100000, 100000);
}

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
  const double diameter = number(Value(std::string(groups->first)), "Średnica", 0.1, 200);
  const double depth = number(Value(std::string(groups->second)), "Głębokość", 0.01, 100);
  return {diameter, depth};
}

}  // namespace zv::cam::detail
