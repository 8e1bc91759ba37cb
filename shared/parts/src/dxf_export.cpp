/*
 * Builds the DXF text of one sheet from the placements assigned to it and writes it to disk.
 * sheet_dxf_text draws the sheet rectangle, a thickness note and each part's contours and name,
 * collecting layer names as it goes; the header and layer table are then put in front of the
 * finished entities. The detail helpers format numbers and names as group-code pairs, choose a
 * layer and colour for a contour, and find a spot inside a part for its name. A non-finite
 * coordinate or layer number throws before the file is written.
 */
#include "zelvaro/parts/dxf_export.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>

#include "zelvaro/fs/fs.h"
#include "zelvaro/text/number_format.h"
#include "zelvaro/text/utf8.h"

namespace zv::parts {
namespace detail {
namespace {

const char* const kNonFinite = "Nie można zapisać w pliku DXF liczby nieskończonej ani nieokreślonej.";

// Returns its argument unchanged so that it can wrap a value in place; coord and fmt_num both pass
// through it, which makes it the common gate for coordinates and for the numbers in layer names.
double finite(double v) {
  if (!std::isfinite(v)) throw std::invalid_argument(kNonFinite);
  return v;
}

// Coordinates: exactly four decimals.
std::string coord(double v) { return text::fixed(finite(v), 4); }

// One DXF group: the code on its own line, then the value on the next. The value is not checked,
// so callers must pass a single line; a stray line break would shift every pair after it.
std::string _pair(int code, std::string_view value) {
  std::string out = std::to_string(code);
  out += '\n';
  out += value;
  out += '\n';
  return out;
}

// Keeps printable ASCII only: characters outside ASCII are dropped, and so are control characters, which
// would otherwise split the value line.
std::string printable_ascii(std::string_view s) {
  // Works byte by byte, which drops multi-byte UTF-8 characters whole, since each of their bytes
  // is 0x80 or above: "Półka" becomes "Pka".
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) out += c;
  }
  return out;
}

// A part name with the characters outside ASCII as \U+XXXX escapes; control characters and characters
// beyond the four-digit escape are dropped, and a backslash is escaped so that the name reads back as it was.
std::string escaped_name(std::string_view s) {
  static const char* const hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char32_t cp : text::to_u32(s)) {
    // Printable ASCII passes through as it is. With the branch below, "Półka" becomes
    // "P\U+00F3\U+0142ka", and a backslash becomes \U+005C, so a name that already contains the
    // text \U+ is not taken for an escape.
    if (cp >= 0x20 && cp < 0x7F && cp != U'\\') {
      out += static_cast<char>(cp);
    } else if ((cp >= 0xA0 && cp <= 0xFFFF) || cp == U'\\') {
      out += "\\U+";
      // Four hex digits from the highest nibble down: for U+0142 the shifts 12, 8, 4 and 0 give 0,
      // 1, 4 and 2.
      for (int shift = 12; shift >= 0; shift -= 4) out += hex[(cp >> shift) & 0xF];
    }
  }
  return out;
}

// Writes the POLYLINE form with separate VERTEX records, which needs the 66 flag to announce them
// and SEQEND to end them. Without points it returns an empty string, so no vertexless entity is
// written. The closing edge comes from the 70 flag, so the first point need not be repeated.
std::string _polyline(const std::string& layer, const std::vector<Point>& points, bool closed) {
  if (points.empty()) return {};
  std::string out = _pair(0, "POLYLINE") + _pair(8, layer) + _pair(66, "1") + _pair(70, closed ? "1" : "0");
  for (const Point& p : points)
    out += _pair(0, "VERTEX") + _pair(8, layer) + _pair(10, coord(p.x)) + _pair(20, coord(p.y)) + _pair(30, "0.0");
  out += _pair(0, "SEQEND") + _pair(8, layer);
  return out;
}

std::string _circle(const std::string& layer, const Point& center, double radius) {
  return _pair(0, "CIRCLE") + _pair(8, layer) + _pair(10, coord(center.x)) + _pair(20, coord(center.y)) +
         _pair(30, "0.0") + _pair(40, coord(radius));
}

std::string _text(const std::string& layer, double x, double y, std::string_view value, double height = 18.0,
                  NameText form = NameText::AsciiOnly) {
  return _pair(0, "TEXT") + _pair(8, layer) + _pair(10, coord(x)) + _pair(20, coord(y)) + _pair(30, "0.0") +
         _pair(40, coord(height)) +
         _pair(1, form == NameText::UnicodeEscapes ? escaped_name(value) : printable_ascii(value));
}

bool on_segment(const Point& p, const Point& a, const Point& b) {
  const double cross = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
  const double len = std::hypot(b.x - a.x, b.y - a.y);
  // The cross product is the distance from the line times the segment length, so scaling the
  // tolerance by len keeps it a distance of 1e-9 for long edges; below length 1 the bound stays at
  // 1e-9. A zero-length edge passes here and is decided by the box test below.
  if (std::fabs(cross) > 1e-9 * std::max(1.0, len)) return false;
  return p.x >= std::min(a.x, b.x) - 1e-9 && p.x <= std::max(a.x, b.x) + 1e-9 && p.y >= std::min(a.y, b.y) - 1e-9 &&
         p.y <= std::max(a.y, b.y) + 1e-9;
}

bool inside_or_on(const Point& p, const std::vector<Point>& ring) {
  const std::size_t n = ring.size();
  bool inside = false;
  // Even-odd test with a ray towards larger x. Starting j at the last point includes the closing
  // edge, so an open contour is treated as closed. An empty ring skips the loop and gives false.
  for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
    const Point& a = ring[j];
    const Point& b = ring[i];
    if (on_segment(p, a, b)) return true;
    // Counting only edges with one end above p.y and the other at or below it makes a shared
    // vertex count consistently and skips horizontal edges, so the division by b.y - a.y cannot be
    // by zero.
    if ((a.y > p.y) != (b.y > p.y)) {
      const double x = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
      if (p.x < x) inside = !inside;
    }
  }
  return inside;
}

// Distance from p to the nearest edge of the ring.
double clearance(const Point& p, const std::vector<Point>& ring) {
  double best = std::numeric_limits<double>::infinity();
  const std::size_t n = ring.size();
  for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
    const Point& a = ring[j];
    const Point& b = ring[i];
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    // Position of the foot of the perpendicular along the edge, held to 0..1 by the clamp so that
    // beyond an end the distance is to that end. For the edge (0,0)-(10,0) and p = (13,4), t is
    // 1.3, becomes 1, and the distance is 5. A zero-length edge uses its start point.
    double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    best = std::min(best, std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy)));
  }
  return best;
}

// The file keeps four decimals, so a label closer to the outline than this may land outside it once the
// CAM import reads the rounded numbers back; such a label is moved inward along its line.
constexpr double kLabelClearance = 1e-3;

// Both tests are needed: clearance has no sign, so a point far outside the ring also has a large
// one.
bool well_inside(const Point& p, const std::vector<Point>& ring) {
  return inside_or_on(p, ring) && clearance(p, ring) > kLabelClearance;
}

// Middle of the longest stretch of the line y = const inside the ring, if the line crosses it.
std::optional<Point> longest_stretch_middle(double y, const std::vector<Point>& ring) {
  std::vector<double> xs;
  const std::size_t n = ring.size();
  for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
    const Point& a = ring[j];
    const Point& b = ring[i];
    // A vertex exactly on the line counts as below it, so a line along the very top of the ring
    // finds no crossings. Crossings of a closed ring come in pairs, which the loop below relies
    // on.
    if ((a.y > y) != (b.y > y)) xs.push_back(a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y));
  }
  std::sort(xs.begin(), xs.end());
  std::optional<Point> best;
  double best_len = -1.0;
  // Once sorted, each pair of crossings bounds one stretch inside. A U shape cut at x = 0, 30, 80
  // and 100 has stretches of 30 and 20, so the middle is x = 15. Equal lengths keep the leftmost.
  for (std::size_t i = 0; i + 1 < xs.size(); i += 2) {
    const double len = xs[i + 1] - xs[i];
    if (len > best_len) {
      best_len = len;
      best = Point{(xs[i] + xs[i + 1]) / 2.0, y};
    }
  }
  if (best && !inside_or_on(*best, ring)) return std::nullopt;
  return best;
}

}  // namespace

// Shortest readable form for layer names and labels: 18.0000001 gives "18", and 12.5 goes from
// "12.500" to "12.5". An absent value gives the fallback text.
std::string fmt_num(std::optional<double> value, std::string_view fallback) {
  if (!value) return std::string(fallback);
  const double v = finite(*value);
  const double nearest = std::nearbyint(v);
  if (std::fabs(v - nearest) < 1e-06) {
    char buf[400];
    // Adding 0.0 turns a negative zero into plain zero, so the result is not "-0". The buffer
    // holds the largest double written out in full, a little over 300 digits.
    const auto res = std::to_chars(buf, buf + sizeof buf, nearest + 0.0, std::chars_format::fixed, 0);
    return std::string(buf, res.ptr);
  }
  std::string s = text::fixed(v, 3);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

std::string safe_layer(std::string_view name) {
  static const std::pair<std::string_view, std::string_view> kPolish[] = {
      {"ą", "a"}, {"ć", "c"}, {"ę", "e"}, {"ł", "l"}, {"ń", "n"}, {"ó", "o"}, {"ś", "s"}, {"ż", "z"}, {"ź", "z"},
      {"Ą", "A"}, {"Ć", "C"}, {"Ę", "E"}, {"Ł", "L"}, {"Ń", "N"}, {"Ó", "O"}, {"Ś", "S"}, {"Ż", "Z"}, {"Ź", "Z"}};
  std::string replaced;
  replaced.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    bool hit = false;
    // Polish letters are replaced before the filter below, which would otherwise turn them into
    // underscores: "Otwór 8,5" ends as "OTWOR_8_5" rather than "OTW_R_8_5".
    for (const auto& [from, to] : kPolish) {
      if (name.substr(i, from.size()) == from) {
        replaced += to;
        i += from.size();
        hit = true;
        break;
      }
    }
    if (!hit) replaced += name[i++];
  }
  const std::string upper = text::trim_unicode(text::upper(replaced));
  // Runs of characters outside [A-Z0-9_.-] become one "_" (counted in code points: every byte of a
  // multi-byte character is outside the set, so a run of bytes is a run of characters).
  std::string cleaned;
  bool in_run = false;
  for (char c : upper) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
    if (ok) {
      cleaned += c;
      in_run = false;
    } else if (!in_run) {
      cleaned += '_';
      in_run = true;
    }
  }
  std::string squeezed;
  // An underscore already in the name may stand beside one put in for a run, as in "A _B"; this
  // pass merges them into "A_B".
  for (char c : cleaned)
    if (!(c == '_' && !squeezed.empty() && squeezed.back() == '_')) squeezed += c;
  const auto first = squeezed.find_first_not_of('_');
  // An empty name, or one with nothing usable in it, falls back to layer "0", so the result is
  // never empty.
  if (first == std::string::npos) return "0";
  const auto last = squeezed.find_last_not_of('_');
  std::string out = squeezed.substr(first, last - first + 1);
  // The text is pure ASCII by now, so cutting by bytes cannot split a character.
  if (out.size() > 120) out.resize(120);
  return out;
}

// Chooses by the bounding box, not the true width of the shape: 40 x 5 gives 3, while 40 x 6 gives
// 6 because the comparison is strict. A contour without points gets 6.
int milling_tool_diameter(const Contour& contour) {
  if (contour.points.empty()) return 6;
  double min_x = contour.points.front().x, max_x = min_x;
  double min_y = contour.points.front().y, max_y = min_y;
  for (const Point& p : contour.points) {
    min_x = std::min(min_x, p.x);
    max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y);
    max_y = std::max(max_y, p.y);
  }
  return (max_x - min_x < 6.0 || max_y - min_y < 6.0) ? 3 : 6;
}

std::string layer_for_contour(const Contour& contour, const Contour& external, double default_internal_depth,
                              double material_thickness) {
  // The outline is recognised by address, so the caller must pass the part's own contour object
  // and not a copy. Its depth is always the material thickness; the contour's own depth is
  // ignored.
  if (&contour == &external || contour.operation == "outside")
    return safe_layer("KONTUR_D6_Z" + fmt_num(material_thickness));
  const double depth = contour.depth.value_or(default_internal_depth);
  // A circle of diameter 8 without its own depth and with a default of 12.5 gives OTWOR_D8_Z12.5.
  // A circle lacking a diameter falls through to the milling names.
  if (contour.kind == "circle" && contour.diameter)
    return safe_layer("OTWOR_D" + fmt_num(contour.diameter) + "_Z" + fmt_num(depth));
  const int tool = milling_tool_diameter(contour);
  const std::string op = contour.operation.empty() ? std::string("auto") : text::lower(contour.operation);
  const char* prefix = op == "slot" ? "ROWEK" : op == "pocket" ? "KIESZEN" : "FREZOWANIE";
  return safe_layer(std::string(prefix) + "_D" + std::to_string(tool) + "_Z" + fmt_num(depth));
}

// Matches the prefixes that layer_for_contour produces, so tool size and depth do not affect the
// colour. A new prefix there gets the default 7 until it is added here.
int layer_color(std::string_view layer) {
  const std::string up = text::upper(layer);
  const std::string_view l = up;
  if (l.starts_with("KONTUR_")) return 7;
  if (l.starts_with("OTWOR_")) return 1;
  if (l.starts_with("FREZOWANIE_") || l.starts_with("ROWEK_") || l.starts_with("KIESZEN_")) return 5;
  if (l == "PLYTA") return 8;
  if (l == "NAZWY_FORMATEK") return 7;
  if (l.starts_with("GRUBOSC_ROBOCZA_")) return 8;
  return 7;
}

Point name_position(const Placement& pl) {
  const Point centre{pl.x + pl.width / 2, pl.y + pl.height / 2};
  const Contour& ext = pl.part->external_contour();
  std::vector<Point> ring;
  ring.reserve(ext.points.size());
  // The outline is moved into sheet coordinates first, because the centre and the returned point
  // are in them too.
  for (const Point& p : ext.points) ring.push_back(transform_point(p, pl));
  if (well_inside(centre, ring)) return centre;
  // The centre lies outside the outline (an L or U shape) or on its edge (the hypotenuse of a right
  // triangle): the middle of the longest stretch of the line through the centre inside the outline.
  const std::optional<Point> on_centre_line = longest_stretch_middle(centre.y, ring);
  if (on_centre_line && well_inside(*on_centre_line, ring)) return *on_centre_line;
  // That line misses the outline (an open contour widens the box) or runs along its edge: the line
  // through the middle of the outline's own height, else the nearest of its sixteenths that serves.
  double lo = ring.front().y, hi = lo;
  for (const Point& p : ring) {
    lo = std::min(lo, p.y);
    hi = std::max(hi, p.y);
  }
  // Starts at half height and moves outwards on alternating sides: for heights 0 to 160 it tries
  // 80, 70, 90, 60 and so on. 0 and 16 are left out because those lines touch the outline's
  // extremes.
  for (int k : {8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15}) {
    const auto p = longest_stretch_middle(lo + (hi - lo) * k / 16.0, ring);
    if (p && well_inside(*p, ring)) return *p;
  }
  // A degenerate outline: the best point found, even if on its edge.
  if (inside_or_on(centre, ring)) return centre;
  if (on_centre_line) return *on_centre_line;
  return centre;
}

}  // namespace detail

std::string sheet_dxf_text(const std::vector<PlacementPtr>& placements, int sheet_no, double sheet_w, double sheet_h,
                           double default_internal_depth, double material_thickness, double spoilboard_thickness,
                           NameText names) {
  using namespace detail;
  std::vector<const Placement*> selected;
  for (const PlacementPtr& p : placements)
    if (p->sheet == sheet_no) selected.push_back(p.get());

  const double working_thickness = material_thickness + spoilboard_thickness;
  const std::string thickness_layer = safe_layer("GRUBOSC_ROBOCZA_" + fmt_num(working_thickness) + "MM");
  // A set keeps each layer once and in sorted order, so the table does not depend on the order of
  // parts. The three fixed layers are entered by hand, as their entities do not go through
  // layer_for_contour.
  std::set<std::string> layers{"PLYTA", "NAZWY_FORMATEK", thickness_layer};

  std::string entities = _polyline("PLYTA", {{0.0, 0.0}, {sheet_w, 0.0}, {sheet_w, sheet_h}, {0.0, sheet_h}}, true);
  // The note sits 35 below the top edge but no lower than 20: a height of 2070 puts it at 2035, a
  // height of 50 at 20.
  entities += _text(thickness_layer, 20.0, std::max(20.0, sheet_h - 35.0),
                    "GRUBOSC ROBOCZA = " + text::general(working_thickness) + " MM (MATERIAL " +
                        text::general(material_thickness) + " + PODKLAD " + text::general(spoilboard_thickness) + ")",
                    14.0);

  for (const Placement* pl : selected) {
    const Part& part = *pl->part;
    const Contour& external = part.external_contour();
    for (const Contour& c : part.contours) {
      if (c.operation == "ignore") continue;
      const std::string layer = layer_for_contour(c, external, default_internal_depth, material_thickness);
      layers.insert(layer);
      const bool outline = &c == &external || c.operation == "outside";
      // Outlines are always polylines: the CAM import takes part outlines from closed polylines only.
      if (!outline && c.kind == "circle" && c.center && c.diameter) {
        entities += _circle(layer, transform_point(*c.center, *pl), *c.diameter / 2.0);
      } else {
        std::vector<Point> mapped;
        mapped.reserve(c.points.size());
        for (const Point& p : c.points) mapped.push_back(transform_point(p, *pl));
        entities += _polyline(layer, mapped, c.closed);
      }
    }
    const Point at = name_position(*pl);
    entities += _text("NAZWY_FORMATEK", at.x, at.y, part.name, 18.0, names);
  }

  std::string out = _pair(0, "SECTION") + _pair(2, "HEADER") + _pair(9, "$ACADVER") + _pair(1, "AC1009") +
                    _pair(9, "$INSUNITS") + _pair(70, "4") + _pair(9, "$EXTMIN") + _pair(10, "0.0") + _pair(20, "0.0") +
                    _pair(30, "0.0") + _pair(9, "$EXTMAX") + _pair(10, coord(sheet_w)) + _pair(20, coord(sheet_h)) +
                    _pair(30, coord(working_thickness)) + _pair(0, "ENDSEC");
  out += _pair(0, "SECTION") + _pair(2, "TABLES") + _pair(0, "TABLE") + _pair(2, "LAYER") +
         _pair(70, std::to_string(layers.size()));
  for (const std::string& name : layers)
    out += _pair(0, "LAYER") + _pair(2, name) + _pair(70, "0") + _pair(62, std::to_string(layer_color(name))) +
           _pair(6, "CONTINUOUS");
  out += _pair(0, "ENDTAB") + _pair(0, "ENDSEC");
  out += _pair(0, "SECTION") + _pair(2, "ENTITIES") + entities + _pair(0, "ENDSEC") + _pair(0, "EOF");
  return out;
}

std::filesystem::path export_sheet_dxf(const std::vector<PlacementPtr>& placements, int sheet_no,
                                       const std::filesystem::path& path, double sheet_w, double sheet_h,
                                       double default_internal_depth, double material_thickness,
                                       double spoilboard_thickness, NameText names) {
  std::string text = sheet_dxf_text(placements, sheet_no, sheet_w, sheet_h, default_internal_depth, material_thickness,
                                    spoilboard_thickness, names);
#ifdef _WIN32
  // Text-mode line ends of the platform.
  std::string crlf;
  crlf.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    // Line feeds come only from _pair, and names and layers have lost their control characters, so
    // no carriage return is already there to be doubled.
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  text = std::move(crlf);
#endif
  fs::write_file(path, text);
  return path;
}

}  // namespace zv::parts
