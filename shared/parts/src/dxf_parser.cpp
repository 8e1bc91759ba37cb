// Part drawing reader: one DXF file in text form becomes one Part.
//
// The reader makes a single forward pass over the decoded text. Lines are cut on the fly and paired into
// (group code, value) pairs; values stay views into the text, so nothing is allocated per line. Only the
// first ENTITIES section is read.
#include "zelvaro/parts/dxf_parser.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "zelvaro/dxf/groups.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/text/number_format.h"
#include "zelvaro/text/number_parse.h"
#include "zelvaro/text/utf8.h"

namespace zv::parts {
namespace {

using std::size_t;
using std::string;
using std::string_view;

// ---- Text -------------------------------------------------------------------------------------------------

// A flag value: an optional sign and ASCII digits.
bool is_integer_text(string_view s) {
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// A decimal number: [sign] (digits [. [digits]] | . digits) [(e|E) [sign] digits]. std::from_chars reads
// exactly these forms, except a leading "+", and otherwise only the words inf and nan, which give no finite
// value; so a finite result that takes the whole text is the number. Everything else (a "+", a value out of
// range, text that is no number) goes through the shared scanner, which decides.
std::optional<double> decimal(string_view s) {
  double v = 0.0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(v)) return v;
  text::NumberGrammar g;
  g.trim = false;
  return text::parse_double(s, g);
}

// Whether the text is valid UTF-8; runs of ASCII are skipped a word at a time.
bool valid_utf8(string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    while (i < n && p[i] < 0x80) ++i;
    if (i >= n) break;
    const size_t len = p[i] >= 0xF0 ? 4 : p[i] >= 0xE0 ? 3 : 2;
    if (i + len > n || !text::is_valid_utf8(s.substr(i, len))) return false;
    i += len;
  }
  return true;
}

// decode_utf8_or_cp1250 run by run: ASCII runs are copied as they are, and each run of other bytes is decoded
// on its own. A UTF-8 sequence never holds an ASCII byte, so the result is the same as for the whole text.
string decode_legacy(string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  string out;
  out.reserve(n + n / 8);
  size_t i = 0;
  while (i < n) {
    size_t j = i;
    while (j < n && p[j] < 0x80) ++j;
    out.append(s.data() + i, j - i);
    i = j;
    while (j < n && p[j] >= 0x80) ++j;
    if (j > i) out += text::decode_utf8_or_cp1250(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// ---- Pairs ------------------------------------------------------------------------------------------------

using Pair = dxf::GroupPair;

// Pairs of lines: the first line of a pair is the group code, the second its value, both stripped. A pair
// whose code line is no integer is dropped whole (no re-synchronisation); a last line without a partner is
// ignored. One pair of look-ahead is kept for the section marker.
class PairStream {
 public:
  explicit PairStream(string_view text) : groups_(text) { has_cur_ = read(cur_); }

  bool has() const { return has_cur_; }
  const Pair& cur() const { return cur_; }

  void advance() {
    if (next_loaded_) {
      cur_ = next_;
      has_cur_ = has_next_;
      next_loaded_ = false;
    } else {
      has_cur_ = read(cur_);
    }
  }

  const Pair* peek_next() {
    if (!next_loaded_) {
      has_next_ = read(next_);
      next_loaded_ = true;
    }
    return has_next_ ? &next_ : nullptr;
  }

 private:
  bool read(Pair& out) {
    while (true) {
      switch (groups_.next(out)) {
        case dxf::GroupReader::Step::Pair:
          return true;
        case dxf::GroupReader::Step::BadCode:
          continue;
        case dxf::GroupReader::Step::LoneLine:
        case dxf::GroupReader::Step::End:
          return false;
      }
    }
  }

  dxf::GroupReader groups_;
  Pair cur_;
  Pair next_;
  bool has_cur_ = false;
  bool has_next_ = false;
  bool next_loaded_ = false;
};

// ---- Reading ----------------------------------------------------------------------------------------------

enum class Entity { LwPolyline, Line, Polyline, Arc, Circle };

std::optional<Entity> entity_kind(string_view v) {
  if (v == "LWPOLYLINE") return Entity::LwPolyline;
  if (v == "LINE") return Entity::Line;
  if (v == "POLYLINE") return Entity::Polyline;
  if (v == "ARC") return Entity::Arc;
  if (v == "CIRCLE") return Entity::Circle;
  return std::nullopt;
}

struct LayerInfo {
  string name;
  std::optional<double> depth;
  string operation;
  std::optional<double> requested_diameter;
};

// The vertices of a polyline and, once one is non-zero, the bulge of the segment that starts at each.
struct Vertices {
  std::vector<Point> points;
  std::vector<double> bulges;  // empty while every bulge is 0

  void push(Point p) {
    points.push_back(p);
    if (!bulges.empty()) bulges.push_back(0.0);
  }
  void set_last_bulge(double b) {
    if (points.empty() || (b == 0.0 && bulges.empty())) return;
    if (bulges.empty()) bulges.assign(points.size(), 0.0);
    bulges.back() = b;
  }
};

string quoted(string_view value) {
  constexpr size_t kShown = 40;
  string out = "\"";
  if (text::code_point_count(value) > kShown) {
    out += text::cut_code_points(value, kShown);
    out += "…";
  } else {
    out += value;
  }
  out += '"';
  return out;
}

// The full turn of a circle: arc_points from 0 to 360 degrees without its last point, which repeats the
// first. The angles are the same for every circle, so their cosines and sines are worked out once.
std::vector<Point> circle_points(double cx, double cy, double r) {
  struct Table {
    std::array<double, ARC_SEGMENTS> cos, sin;
    Table() {
      const std::vector<Point> unit = arc_points(0.0, 0.0, 1.0, 0.0, 360.0);
      for (int k = 0; k < ARC_SEGMENTS; ++k) {
        cos[k] = unit[k].x;
        sin[k] = unit[k].y;
      }
    }
  };
  static const Table t;
  std::vector<Point> out(ARC_SEGMENTS);
  for (int k = 0; k < ARC_SEGMENTS; ++k) out[k] = {cx + r * t.cos[k], cy + r * t.sin[k]};
  return out;
}

class Reader {
 public:
  Reader(string_view text, const std::filesystem::path& path)
      : pairs_(text), path_(path), file_name_(fs::to_utf8(path.filename())), stem_(fs::to_utf8(path.stem())) {}

  Part run() {
    bool in_entities = false;
    while (pairs_.has()) {
      const Pair& p = pairs_.cur();
      if (p.code == 0 && p.value == "SECTION") {
        const Pair* n = pairs_.peek_next();
        if (n != nullptr && n->code == 2 && n->value == "ENTITIES") {
          in_entities = true;
          pairs_.advance();
          pairs_.advance();
          continue;
        }
      }
      if (p.code == 0 && p.value == "ENDSEC" && in_entities) break;
      if (!in_entities) {
        pairs_.advance();
        continue;
      }
      if (p.code == 0) {
        if (auto kind = entity_kind(p.value)) {
          read_entity(*kind);
          continue;
        }
      }
      pairs_.advance();
    }
    return finish();
  }

 private:
  // ---- errors

  [[noreturn]] void fail(const string& message) const { throw std::invalid_argument(message); }

  [[noreturn]] void bad_number(const Pair& p) const {
    fail("Nieprawidłowa liczba " + quoted(p.value) + " (kod grupy " + text::integer(p.code) + ") w pliku " +
         file_name_ + ".");
  }

  // ---- conversions

  double number(const Pair& p) const {
    const auto v = decimal(p.value);
    if (!v || !std::isfinite(*v)) bad_number(p);
    return *v;
  }

  double coordinate(const Pair& p) const {
    const double v = number(p);
    if (std::fabs(v) > MAX_COORDINATE) {
      fail("Wartość " + quoted(p.value) + " (kod grupy " + text::integer(p.code) + ") w pliku " + file_name_ +
           " przekracza dopuszczalny zakres ±" + text::integer(static_cast<long long>(MAX_COORDINATE)) + " mm.");
    }
    return v;
  }

  double angle(const Pair& p) const {
    const double v = number(p);
    if (std::fabs(v) > MAX_ARC_ANGLE) {
      fail("Kąt łuku " + quoted(p.value) + " (kod grupy " + text::integer(p.code) + ") w pliku " + file_name_ +
           " przekracza dopuszczalny zakres ±" + text::integer(static_cast<long long>(MAX_ARC_ANGLE)) + "°.");
    }
    return v;
  }

  // Whether the flags value has bit value 1. Any whole number is accepted; its parity is that of its last
  // digit, so values beyond the integer range keep their meaning.
  bool closed_flag(const Pair& p) const {
    if (!is_integer_text(p.value)) {
      fail("Nieprawidłowa liczba całkowita " + quoted(p.value) + " (kod grupy " + text::integer(p.code) + ") w pliku " +
           file_name_ + ".");
    }
    return ((p.value.back() - '0') & 1) != 0;
  }

  // ---- points

  void count_points(size_t n) {
    points_ += n;
    if (points_ > MAX_DXF_POINTS) {
      fail("Rysunek w pliku " + file_name_ + " ma zbyt wiele punktów (ponad " +
           text::integer(static_cast<long long>(MAX_DXF_POINTS)) + ").");
    }
  }

  void push_vertex(Vertices& vs, Point p) {
    count_points(1);
    vs.push(p);
  }

  // Points of an arc segment strictly between a and b for the bulge tan(sweep / 4), sweep positive
  // counter-clockwise, at the density of ARC entities (at least one segment).
  void append_bulge_points(std::vector<Point>& out, Point a, Point b, double bulge) {
    if (bulge == 0.0) return;
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double chord = std::hypot(dx, dy);
    if (chord == 0.0) return;
    const double sweep = 4.0 * std::atan(bulge);  // radians, in (-2 pi, 2 pi)
    const double half = sweep / 2.0;
    const double radius = chord / (2.0 * std::fabs(std::sin(half)));
    // The centre lies on the chord's perpendicular bisector, to the left of a -> b for a counter-clockwise
    // sweep below half a turn.
    const double offset = (chord / 2.0) / std::tan(half);
    const double cx = (a.x + b.x) / 2.0 - dy / chord * offset;
    const double cy = (a.y + b.y) / 2.0 + dx / chord * offset;
    const double start = std::atan2(a.y - cy, a.x - cx);
    const double turns = std::fabs(sweep) / (2.0 * std::numbers::pi);
    const int n = std::max(1, static_cast<int>(ARC_SEGMENTS * turns));
    count_points(static_cast<size_t>(n - 1));
    for (int k = 1; k < n; ++k) {
      const double t = start + sweep * k / n;
      out.push_back({cx + radius * std::cos(t), cy + radius * std::sin(t)});
    }
  }

  std::vector<Point> polyline_points(Vertices&& vs, bool closed) {
    if (vs.bulges.empty()) return std::move(vs.points);
    const std::vector<Point>& in = vs.points;
    std::vector<Point> out;
    out.reserve(in.size());
    for (size_t k = 0; k < in.size(); ++k) {
      out.push_back(in[k]);
      if (k + 1 < in.size()) {
        append_bulge_points(out, in[k], in[k + 1], vs.bulges[k]);
      } else if (closed) {
        append_bulge_points(out, in[k], in[0], vs.bulges[k]);
      }
    }
    return out;
  }

  // ---- layers

  const LayerInfo& layer_info(string_view raw) {
    if (last_layer_ != nullptr && last_layer_raw_ == raw) return *last_layer_;
    auto it = layers_.find(raw);
    if (it == layers_.end()) {
      LayerInfo info;
      info.name = dxf::decode_unicode_escapes(raw);
      LayerMachining m = layer_machining(info.name);
      info.depth = m.depth;
      info.operation = std::move(m.operation);
      info.requested_diameter = m.requested_diameter;
      if (layers_.size() >= kLayerCacheSize) layers_.clear();
      it = layers_.emplace(string(raw), std::move(info)).first;
    }
    last_layer_raw_ = it->first;
    last_layer_ = &it->second;
    return it->second;
  }

  void add(Contour c, string_view layer) {
    // A contour costs a few hundred bytes besides its points, so a file of nothing but short lines would
    // otherwise take twenty times its size in memory.
    if (contours_.size() >= MAX_DXF_CONTOURS) {
      fail("Rysunek w pliku " + file_name_ + " ma zbyt wiele konturów (ponad " +
           text::integer(static_cast<long long>(MAX_DXF_CONTOURS)) + ").");
    }
    const LayerInfo& info = layer_info(layer);
    c.layer = info.name;
    c.depth = info.depth;
    c.operation = info.operation;
    c.requested_diameter = info.requested_diameter;
    c.uid = stem_ + ":" + text::integer(uid_);
    contours_.push_back(std::move(c));
  }

  // ---- entities

  // Reads the entity at the current pair and leaves the stream on the pair after it.
  void read_entity(Entity kind) {
    pairs_.advance();
    ++uid_;
    string_view layer = "0";
    bool have_layer = false;
    bool have_flags = false;
    bool closed = false;
    // LWPOLYLINE
    Vertices vertices;
    double pending_x = 0.0;
    bool have_x = false;
    // LINE, CIRCLE, ARC: the last occurrence of each code counts.
    std::optional<double> x1, y1, x2, y2, radius, a_start, a_end;

    for (; pairs_.has() && pairs_.cur().code != 0; pairs_.advance()) {
      const Pair& p = pairs_.cur();
      if (p.code == 8) {
        if (!have_layer) layer = p.value;
        have_layer = true;
        continue;
      }
      switch (kind) {
        case Entity::LwPolyline:
          if (p.code == 10) {
            pending_x = coordinate(p);
            have_x = true;
          } else if (p.code == 20) {
            if (have_x) {
              push_vertex(vertices, {pending_x, coordinate(p)});
              have_x = false;
            }
          } else if (p.code == 42) {
            vertices.set_last_bulge(number(p));
          } else if (p.code == 70 && !have_flags) {
            closed = closed_flag(p);
            have_flags = true;
          }
          break;
        case Entity::Polyline:
          if (p.code == 70 && !have_flags) {
            closed = closed_flag(p);
            have_flags = true;
          }
          break;
        case Entity::Line:
        case Entity::Circle:
        case Entity::Arc:
          switch (p.code) {
            case 10:
              x1 = coordinate(p);
              break;
            case 20:
              y1 = coordinate(p);
              break;
            case 11:
              if (kind == Entity::Line) x2 = coordinate(p);
              break;
            case 21:
              if (kind == Entity::Line) y2 = coordinate(p);
              break;
            case 40:
              if (kind != Entity::Line) radius = coordinate(p);
              break;
            case 50:
              if (kind == Entity::Arc) a_start = angle(p);
              break;
            case 51:
              if (kind == Entity::Arc) a_end = angle(p);
              break;
            default:
              break;
          }
          break;
      }
    }

    if (kind == Entity::Polyline) read_vertices(vertices);

    Contour c;
    switch (kind) {
      case Entity::LwPolyline:
      case Entity::Polyline:
        if (vertices.points.size() < 2) return;
        c.points = polyline_points(std::move(vertices), closed);
        c.closed = closed;
        break;
      case Entity::Line:
        if (!(x1 && y1 && x2 && y2)) return;
        count_points(2);
        c.points = {{*x1, *y1}, {*x2, *y2}};
        c.closed = false;
        break;
      case Entity::Circle:
        if (!(x1 && y1 && radius)) return;
        count_points(ARC_SEGMENTS);
        c.points = circle_points(*x1, *y1, *radius);
        c.closed = true;
        c.kind = "circle";
        c.diameter = *radius * 2.0;
        c.center = Point{*x1, *y1};
        break;
      case Entity::Arc: {
        if (!(x1 && y1 && radius && a_start && a_end)) return;
        const double end = raise_by_whole_turns(*a_end, *a_start);
        const double sweep = end - *a_start;
        if (sweep > MAX_ARC_SWEEP) {
          fail("Łuk w pliku " + file_name_ + " obejmuje zbyt duży kąt: " + text::general(sweep) + "° (najwyżej " +
               text::general(MAX_ARC_SWEEP) + "°).");
        }
        count_points(static_cast<size_t>(std::max(12.0, std::trunc(ARC_SEGMENTS * sweep / 360.0))) + 1);
        c.points = arc_points(*x1, *y1, *radius, *a_start, *a_end);
        c.closed = false;
        break;
      }
    }
    add(std::move(c), layer);
  }

  // The VERTEX entities of a POLYLINE, up to and including its SEQEND. Anything else ends the list and is
  // left for the section walk.
  void read_vertices(Vertices& out) {
    while (pairs_.has()) {
      const Pair& head = pairs_.cur();
      if (head.code != 0 || head.value != "VERTEX") {
        if (head.code == 0 && head.value == "SEQEND") pairs_.advance();
        return;
      }
      pairs_.advance();
      std::optional<double> x, y;
      double bulge = 0.0;
      for (; pairs_.has() && pairs_.cur().code != 0; pairs_.advance()) {
        const Pair& p = pairs_.cur();
        if (p.code == 10) {
          x = coordinate(p);
        } else if (p.code == 20) {
          y = coordinate(p);
        } else if (p.code == 42) {
          bulge = number(p);
        }
      }
      if (x && y) {
        push_vertex(out, {*x, *y});
        out.set_last_bulge(bulge);
      }
    }
  }

  Part finish() {
    double lo_x = std::numeric_limits<double>::infinity();
    double lo_y = lo_x;
    double hi_x = -lo_x;
    double hi_y = -lo_x;
    bool any = false;
    bool finite = true;
    for (const Contour& c : contours_) {
      for (const Point& p : c.points) {
        any = true;
        finite = finite && std::isfinite(p.x) && std::isfinite(p.y);
        lo_x = std::min(lo_x, p.x);
        hi_x = std::max(hi_x, p.x);
        lo_y = std::min(lo_y, p.y);
        hi_y = std::max(hi_y, p.y);
      }
    }
    if (!any) fail("Brak obsługiwanej geometrii 2D w pliku " + file_name_);
    const auto inside = [](double v) { return v >= -MAX_COORDINATE && v <= MAX_COORDINATE; };
    if (!(finite && inside(lo_x) && inside(hi_x) && inside(lo_y) && inside(hi_y))) {
      fail("Geometria w pliku " + file_name_ + " wykracza poza dopuszczalny zakres współrzędnych ±" +
           text::integer(static_cast<long long>(MAX_COORDINATE)) + " mm.");
    }
    return Part(fs::to_utf8(path_.stem()), path_, std::move(contours_), hi_x - lo_x, hi_y - lo_y, lo_x, lo_y);
  }

  static constexpr size_t kLayerCacheSize = 4096;

  PairStream pairs_;
  const std::filesystem::path& path_;
  string file_name_;
  string stem_;
  long long uid_ = 0;
  size_t points_ = 0;
  std::vector<Contour> contours_;
  std::map<string, LayerInfo, std::less<>> layers_;
  string last_layer_raw_;
  const LayerInfo* last_layer_ = nullptr;
};

}  // namespace

double raise_by_whole_turns(double end, double start) {
  // Adding 360 is exact while the sum stays below 2^53 times the finest power of two that divides the value
  // (and 8, which divides 360); only the steps that cross that bound round. So runs of exact steps are taken
  // at once and the crossing steps one by one, which gives the one-at-a-time result bit for bit.
  constexpr double kExactRange = 1125899906842624.0;  // 2^50: far beyond any angle a drawing may hold
  if (!(std::fabs(end) < kExactRange && std::fabs(start) < kExactRange)) {
    // Huge or non-finite values (callers refuse them): one turn at a time while adding a turn still counts.
    while (end < start && end + 360.0 != end) end += 360.0;
    return end;
  }
  while (end < start) {
    double bound = std::numeric_limits<double>::infinity();
    if (end != 0.0) {
      int exp = 0;
      const double m = std::frexp(std::fabs(end), &exp);  // |end| = m * 2^exp, m in [0.5, 1)
      const auto mantissa = static_cast<std::uint64_t>(std::ldexp(m, 53));
      const int grid = std::min(exp - 53 + std::countr_zero(mantissa), 3);
      bound = std::ldexp(1.0, 53 + grid);
    }
    const double room = std::min(start, bound) - end;
    const double steps = std::floor(room / 360.0) - 1.0;  // one step short, so rounding of `room` cannot overshoot
    if (steps >= 1.0) {
      end += 360.0 * steps;  // every sum on the way is exact, and so is this one
    } else {
      end += 360.0;
    }
  }
  return end;
}

std::vector<Point> arc_points(double cx, double cy, double r, double start_deg, double end_deg, int segments) {
  if (!(std::isfinite(cx) && std::isfinite(cy) && std::isfinite(r) && std::isfinite(start_deg) &&
        std::isfinite(end_deg))) {
    throw std::invalid_argument("Nieprawidłowe dane łuku: wartość nieliczbowa.");
  }
  if (std::fabs(start_deg) > MAX_ARC_ANGLE || std::fabs(end_deg) > MAX_ARC_ANGLE) {
    throw std::invalid_argument(
        "Kąt łuku " + text::general(std::fabs(start_deg) > MAX_ARC_ANGLE ? start_deg : end_deg) +
        " przekracza dopuszczalny zakres ±" + text::integer(static_cast<long long>(MAX_ARC_ANGLE)) + "°.");
  }
  end_deg = raise_by_whole_turns(end_deg, start_deg);
  const double sweep = end_deg - start_deg;
  if (sweep > MAX_ARC_SWEEP) {
    throw std::invalid_argument("Łuk obejmuje zbyt duży kąt: " + text::general(sweep) + "° (najwyżej " +
                                text::general(MAX_ARC_SWEEP) + "°).");
  }
  const int n = std::max(12, static_cast<int>((segments * sweep) / 360.0));
  std::vector<Point> out;
  out.reserve(static_cast<size_t>(n) + 1);
  for (int k = 0; k <= n; ++k) {
    const double a = ((start_deg + (sweep * k) / n) * std::numbers::pi) / 180.0;
    out.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  return out;
}

Part parse_dxf_bytes(std::string_view bytes, const std::filesystem::path& path) {
  string decoded;
  string_view textv = bytes;
  if (!valid_utf8(bytes)) {
    decoded = decode_legacy(bytes);
    textv = decoded;
  }
  // One leading byte-order mark is not part of the first line.
  if (textv.substr(0, 3) == "﻿") textv.remove_prefix(3);
  return Reader(textv, path).run();
}

Part parse_dxf(const std::filesystem::path& path) {
  const auto too_large = [&path] {
    return std::invalid_argument("Plik " + fs::to_utf8(path.filename()) +
                                 " jest zbyt duży na rysunek elementu (ponad " +
                                 text::integer(static_cast<long long>(MAX_DXF_FILE_BYTES / (1024 * 1024))) + " MB).");
  };
  // Only regular files are drawings: opening a named pipe would wait for a writer, and a terminal or a
  // similar device for input, with the program hanging meanwhile. Folders and missing files are left to the
  // read, whose file-system error passes through.
  std::error_code ec;
  using std::filesystem::file_type;
  const auto type = std::filesystem::status(path, ec).type();
  if (type == file_type::fifo || type == file_type::socket || type == file_type::character ||
      type == file_type::block) {
    throw std::invalid_argument("Plik " + fs::to_utf8(path.filename()) + " nie jest zwykłym plikiem rysunku.");
  }
  // A regular file's size is known before reading; anything else is cut off while it is read.
  const auto size = std::filesystem::file_size(path, ec);
  if (!ec && size > MAX_DXF_FILE_BYTES) throw too_large();
  string bytes;
  try {
    bytes = fs::read_file_limited(path, MAX_DXF_FILE_BYTES);
  } catch (const std::length_error&) {
    throw too_large();
  }
  return parse_dxf_bytes(bytes, path);
}

}  // namespace zv::parts
