/*
 * Pools the elements of plates that share a size, material and grain and have no saved
 * fingerprint, then places them again, largest first, on newly made sheets. Each sheet carries a
 * list of free rectangles that may overlap one another; an element goes to the corner of one of
 * them, and its reserved area is then cut out of all the rectangles it touches. Only x and y are
 * set during placement, so elements are not turned. Plates left out of the repacking come first in
 * the result, followed by the new sheets.
 */
#include "zelvaro/cam/layout.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <tuple>

#include "model/model_internal.h"
#include "zelvaro/cam/geometry.h"
#include "zelvaro/text/number_format.h"
#include "zelvaro/text/utf8.h"

namespace zv::cam {

using detail::field;

namespace detail {

namespace {

double num(const Value& v) { return v.is_number() ? v.get<double>() : 0.0; }

}  // namespace

// Rounding to four decimals lets plates match despite float noise: widths 2800.00001 and 2800 both
// give 2800. A size that is not a number counts as 0, and a grain that is not a boolean counts as
// true.
PlateKey material_group(const Value& plate) {
  PlateKey key;
  key.width = zv::text::round_half_even(num(field(plate, "width")), 4);
  key.height = zv::text::round_half_even(num(field(plate, "height")), 4);
  key.thickness = zv::text::round_half_even(num(field(plate, "thickness")), 4);
  const Value& material = field(plate, "material");
  key.material = material.is_string() ? material.get<std::string>() : std::string();
  const Value& grain = field(plate, "grain");
  key.grain = grain.is_boolean() ? grain.get<bool>() : true;
  return key;
}

// Measures the polygon of a copy moved to the origin, so the same element gives the same size
// wherever it lay before.
std::pair<double, double> placed_extent(const Value& element) {
  Value placed = element;
  placed["x"] = 0.0;
  placed["y"] = 0.0;
  const geos::Bounds b = element_polygon(placed).bounds();
  return {b.maxx - b.minx, b.maxy - b.miny};
}

// Rectangles that only share an edge do not overlap: with `a` ending at x = 40 and `b` starting
// there, the first test fails.
bool overlaps(const FreeRect& a, const FreeRect& b) {
  return b.x < a.right() - LAYOUT_EPSILON && b.right() > a.x + LAYOUT_EPSILON && b.y < a.top() - LAYOUT_EPSILON &&
         b.top() > a.y + LAYOUT_EPSILON;
}

bool encloses(const FreeRect& a, const FreeRect& b) {
  return a.x <= b.x + LAYOUT_EPSILON && a.y <= b.y + LAYOUT_EPSILON && a.right() >= b.right() - LAYOUT_EPSILON &&
         a.top() >= b.top() - LAYOUT_EPSILON;
}

namespace {

// The maximal-rectangles update. When `pruned` is true, no rectangle of `free_rectangles` holds another (as after
// every earlier split), so rectangles kept unchanged need no test among themselves.
std::vector<FreeRect> split_free(const std::vector<FreeRect>& free_rectangles, const FreeRect& used, bool pruned) {
  struct Piece {
    FreeRect rect;
    bool fresh;  // a fragment made by this split
  };
  std::vector<Piece> pieces;
  pieces.reserve(free_rectangles.size() + 4);
  const auto keep = [&](const FreeRect& r, bool fresh) {
    if (r.width > LAYOUT_EPSILON && r.height > LAYOUT_EPSILON) pieces.push_back({r, fresh});
  };
  for (const auto& free : free_rectangles) {
    if (!overlaps(free, used)) {
      keep(free, false);
      continue;
    }
    // One rectangle yields up to four fragments, each as large as possible: side strips keep its
    // full height, lower and upper ones its full width, so they overlap at the corners. A 100 by
    // 100 area at the origin with 40 by 30 used in its corner leaves {40, 0, 60, 100} and {0, 30,
    // 100, 70}.
    if (used.x > free.x + LAYOUT_EPSILON) keep({free.x, free.y, used.x - free.x, free.height}, true);
    if (used.right() < free.right() - LAYOUT_EPSILON) {
      keep({used.right(), free.y, free.right() - used.right(), free.height}, true);
    }
    if (used.y > free.y + LAYOUT_EPSILON) keep({free.x, free.y, free.width, used.y - free.y}, true);
    if (used.top() < free.top() - LAYOUT_EPSILON) keep({free.x, used.top(), free.width, free.top() - used.top()}, true);
  }
  std::vector<FreeRect> result;
  result.reserve(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    bool held = false;
    for (std::size_t j = 0; j < pieces.size() && !held; ++j) {
      if (j == i || (pruned && !pieces[i].fresh && !pieces[j].fresh)) continue;
      held = encloses(pieces[j].rect, pieces[i].rect);
    }
    if (!held) result.push_back(pieces[i].rect);
  }
  return result;
}

}  // namespace

std::vector<FreeRect> split_free_rectangles(const std::vector<FreeRect>& free_rectangles, const FreeRect& used) {
  return split_free(free_rectangles, used, false);
}

}  // namespace detail

namespace {

struct WorkingSheet {
  Value plate;
  std::vector<FreeRect> free;
};

bool approved(const Value& plate) {
  const Value& f = field(plate, "saved_fingerprint");
  return zv::json::truthy(f);
}

// Cuts the name at the first bullet separator, so repeated runs do not stack suffixes: "Oak • opt.
// 03" gives "Oak".
std::string sheet_base(const Value& template_plate) {
  const Value& name = field(template_plate, "name");
  const std::string text = name.is_string() ? name.get<std::string>() : std::string();
  const std::size_t at = text.find(" \u2022 ");
  return at == std::string::npos ? text : text.substr(0, at);
}

}  // namespace

Value repack_unlocked_plates(const Value& project, const PlateKey& plate_key, double spacing) {
  return detail::repack_own_copy(Value(project), plate_key, spacing);
}

Value detail::repack_own_copy(Value copy, const PlateKey& plate_key, double spacing) {
  Value& plates = copy["plates"];

  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < plates.size(); ++i) {
    if (!approved(plates[i]) && detail::material_group(plates[i]) == plate_key) candidates.push_back(i);
  }
  if (candidates.empty()) throw CamError("Brak niezatwierdzonego arkusza, na którym można wykonać optymalizację.");

  struct Pooled {
    Value element;
    double width;
    double height;
  };
  std::vector<Pooled> pool;
  for (const std::size_t i : candidates) {
    for (auto& element : plates[i]["elements"]) {
      // The size has to be read before the element is moved into the pool.
      const auto [w, h] = detail::placed_extent(element);
      pool.push_back({std::move(element), w, h});
    }
  }
  // The first candidate lends its other members to every new sheet. All candidates agree in size
  // to four decimals, so its width and height serve for the whole group.
  Value template_plate = plates[candidates.front()];
  template_plate["elements"] = Value::array();
  const double sheet_width = field(template_plate, "width").get<double>();
  const double sheet_height = field(template_plate, "height").get<double>();
  const std::string base = sheet_base(template_plate);

  Value kept = Value::array();
  for (std::size_t i = 0, c = 0; i < plates.size(); ++i) {
    if (c < candidates.size() && candidates[c] == i) {
      ++c;
      continue;
    }
    kept.push_back(std::move(plates[i]));
  }

  std::vector<WorkingSheet> sheets;
  const auto add_sheet = [&] {
    WorkingSheet sheet;
    sheet.plate = template_plate;
    const std::size_t number = sheets.size() + 1;
    std::string digits = number < 10 ? std::string("0") : std::string();
    digits += zv::text::integer(static_cast<long long>(number));
    sheet.plate["id"] = new_id();
    sheet.plate["name"] = base + " \u2022 opt. " + digits;
    sheet.plate["source"] = "Automatyczna optymalizacja CAM";
    sheet.plate["saved_fingerprint"] = "";
    sheet.plate["approved_at"] = "";
    // Every element keeps `spacing` to all four sheet edges, so an outside contour stays on the sheet.
    sheet.free.push_back({spacing, spacing, sheet_width - spacing, sheet_height - spacing});
    sheets.push_back(std::move(sheet));
  };
  add_sheet();

  // Larger areas go first; on equal areas the longer side decides, so 200 by 50 comes before 100
  // by 100. Remaining ties keep plate order.
  std::stable_sort(pool.begin(), pool.end(), [](const Pooled& a, const Pooled& b) {
    const double area_a = a.width * a.height;
    const double area_b = b.width * b.height;
    if (area_a != area_b) return area_a > area_b;
    return std::max(a.width, a.height) > std::max(b.width, b.height);
  });

  for (auto& item : pool) {
    // The reservation adds `spacing` to the right and top only, since the free area starts at
    // `spacing` and runs to the sheet edge. On a sheet 1000 wide with spacing 10 that area is 990
    // wide, so an element of 980 just fits and ends at 990.
    const double reserved_width = item.width + spacing;
    const double reserved_height = item.height + spacing;
    using Score = std::tuple<std::size_t, double, double, double>;
    std::optional<Score> best;
    std::size_t best_sheet = 0;
    FreeRect chosen;
    for (std::size_t s = 0; s < sheets.size(); ++s) {
      for (const auto& free : sheets[s].free) {
        if (!(reserved_width <= free.width + LAYOUT_EPSILON && reserved_height <= free.height + LAYOUT_EPSILON))
          continue;
        // Tuples compare from left to right: earliest sheet, then lowest top edge, then leftmost
        // corner, then least area left over.
        const Score score{s, free.y + reserved_height, free.x, free.area() - reserved_width * reserved_height};
        if (!best || score < *best) {
          best = score;
          best_sheet = s;
          chosen = free;
        }
      }
      if (best) break;  // the sheet index leads the score
    }
    if (!best) {
      // An element too large for an empty sheet has to fail here, because the code below places it
      // on a new sheet without testing the fit again.
      if (reserved_width > sheet_width - spacing + LAYOUT_EPSILON ||
          reserved_height > sheet_height - spacing + LAYOUT_EPSILON) {
        const Value& name = field(item.element, "name");
        throw CamError((name.is_string() ? name.get<std::string>() : zv::json::py_str(name)) +
                       ": element nie mieści się na arkuszu po zmianie wymiaru.");
      }
      add_sheet();
      best_sheet = sheets.size() - 1;
      chosen = sheets.back().free.front();
    }
    // Taken only after a possible add_sheet call, because growth of `sheets` can move its items
    // and leave an earlier reference dangling.
    WorkingSheet& sheet = sheets[best_sheet];
    item.element["x"] = chosen.x;
    item.element["y"] = chosen.y;
    sheet.plate["elements"].push_back(std::move(item.element));
    sheet.free = detail::split_free(sheet.free, {chosen.x, chosen.y, reserved_width, reserved_height}, true);
  }

  for (auto& sheet : sheets) {
    // The first sheet is opened before the pool is looked at. If the candidates held no elements,
    // it is dropped here and the candidates disappear without a replacement.
    if (!sheet.plate["elements"].empty()) kept.push_back(std::move(sheet.plate));
  }
  plates = std::move(kept);
  return normalize_project(copy);
}

}  // namespace zv::cam
