/*
 * Runs one named edit on the outline or an operation of a single element and puts the result into
 * the project in a way that can be undone. The target is looked up first, then the element is
 * copied and an action from a table changes the copy, so an action that fails halfway leaves the
 * project's element as it was. After the action the plate's machining order is renumbered and the
 * element normalized, and only then are the new values swapped in. The values swapped out live on
 * in the returned undo function, which points into the project.
 */
#include "zelvaro/cam/vector_edit.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "model/model_internal.h"
#include "zelvaro/cam/edit_primitives.h"
#include "zelvaro/cam/field_limits.h"
#include "zelvaro/cam/geometry.h"
#include "zelvaro/concurrency/concurrency.h"
#include "zelvaro/text/number_format.h"

namespace zv::cam {

using detail::EditTarget;
using detail::fail;
using detail::field;
using detail::has;
using geos::XY;

namespace {

Value point_value(XY p) { return Value::array({p.x, p.y}); }
// Throws when either coordinate is absent or not a number, so a malformed point stops the edit.
XY xy_of(const Value& p) { return {p.at(0).get<double>(), p.at(1).get<double>()}; }

// A member of `data` that falls back to its default when absent.
const Value& member_or(const Value& data, std::string_view key, const Value& fallback) {
  // The result may refer to `fallback` itself. A temporary passed there lives only to the end of
  // the full expression, so callers use the result at once and do not store the reference.
  return has(data, key) ? data[std::string(key)] : fallback;
}

// A text member that also falls back when its value is empty-like (null, "", 0, false).
std::string text_member(const Value& data, std::string_view key, std::string_view fallback) {
  const Value& v = field(data, key);
  if (!zv::json::truthy(v)) return std::string(fallback);
  return v.is_string() ? v.get<std::string>() : zv::json::py_str(v);
}

// A number of an edit with its label and range.
double edit_number(const Value& value, const limits::EditField& f) {
  return number(value, f.label, f.minimum, f.maximum);
}

// A whole number of an edit; a fractional value fails with the field's message.
long long whole_member(const Value& data, std::string_view key, double fallback, const limits::EditField& f) {
  // The fallback goes through the same range check as a given value. For 2.5 the truncated value
  // differs and the edit fails, while 3.0 becomes 3.
  const double v = edit_number(member_or(data, key, Value(fallback)), f);
  if (std::trunc(v) != v) fail(std::string(f.whole));
  return static_cast<long long>(v);
}

// With no operation selected the result is an empty string, so a comparison with a real kind
// fails. The actions rely on this: their kind check also guards the later use of the operation
// pointer.
const std::string& kind_of(const Value* operation) {
  static const std::string none;
  if (operation == nullptr) return none;
  const Value& k = field(*operation, "kind");
  return k.is_string() ? k.get_ref<const std::string&>() : none;
}

std::string target_of(const Value& data) { return text_member(data, "target", "operation"); }

// Re-bases an outline so its bounding box starts at (0, 0) and moves the element by the shift.
void rebase_outline(Value& element, const Value& points) {
  // For points (-5, 0), (95, 0), (95, 40) the minimum is (-5, 0), so the outline becomes (0, 0),
  // (100, 0), (100, 40) and an element x of 10 becomes 5.
  double min_x = 0;
  double min_y = 0;
  bool first = true;
  for (const auto& p : points) {
    const XY q = xy_of(p);
    min_x = first ? q.x : std::min(min_x, q.x);
    min_y = first ? q.y : std::min(min_y, q.y);
    first = false;
  }
  Value shifted = Value::array();
  shifted.get_ref<Value::array_t&>().reserve(points.size());
  for (const auto& p : points) {
    const XY q = xy_of(p);
    shifted.push_back(point_value({q.x - min_x, q.y - min_y}));
  }
  element["outline"] = std::move(shifted);
  element["x"] = field(element, "x").get<double>() + min_x;
  element["y"] = field(element, "y").get<double>() + min_y;
}

geos::Geometry polygon_of(const Value& points) { return geos::polygon(to_xy(points)); }

// `id` must be a copy and not a reference into the list, because erasing moves the operations
// while the comparison still reads it. Pointers to operations of this list are no longer reliable
// afterwards.
void erase_id(Value& operations, const Value& id) {
  auto& list = operations.get_ref<Value::array_t&>();
  std::erase_if(list, [&](const Value& op) { return field(op, "id") == id; });
}

// May return the selected operation itself when the caller names it twice, so join and
// scissors_union compare the pointers before going on.
Value* second_operation(Value& element, const Value& data) {
  const std::string id = text_member(data, "second_operation_id", "");
  for (auto& op : element["operations"]) {
    const Value& v = field(op, "id");
    if (v.is_string() && v.get_ref<const std::string&>() == id) return &op;
  }
  return nullptr;
}

// --- node actions ----------------------------------------------------------------------------------------

void update_points(const EditTarget& t, const Value& data) {
  const std::string target = target_of(data);
  // For a target other than the outline the first read uses 2, as the kind has not been looked at
  // yet. The pocket branch therefore reads the points again with 3.
  const Value updated = points(field(data, "points"), "Punkty geometrii", target == "outline" ? 3 : 2);
  const std::string& kind = kind_of(t.operation);
  if (target == "outline") {
    rebase_outline(*t.element, updated);
  } else if (kind == "pocket" || kind == "slot") {
    (*t.operation)["points"] = points(updated, "Punkty obróbki", kind == "pocket" ? 3 : 2);
  } else {
    fail("Edycja węzłów dotyczy obrysu, kieszeni albo rowka.");
  }
}

void insert_point(const EditTarget& t, const Value& data) {
  auto [list, closed] = detail::editable_points(*t.element, t.operation, target_of(data));
  const long long index = whole_member(data, "segment_index", -1, limits::edits::segment_index);
  const auto [start, end] = detail::segment_ends(*list, index, closed);
  const double distance = edit_number(field(data, "distance"), limits::edits::distance);
  const XY point = detail::point_on_segment(start, end, distance);
  auto& items = list->get_ref<Value::array_t&>();
  // Segment i runs from point i to point i + 1, so the new point belongs at i + 1. For the closing
  // segment of a 4-point contour, index 3, that position is the end of the list and the point is
  // appended.
  items.insert(items.begin() + (index + 1), point_value(point));
}

void move_point(const EditTarget& t, const Value& data) {
  auto [list, closed] = detail::editable_points(*t.element, t.operation, target_of(data));
  const auto n = static_cast<long long>(list->size());
  const long long index = whole_member(data, "point_index", -1, limits::edits::point_index);
  // The ends of an open line have just one neighbour and so no segment to slide along. In a closed
  // contour every point has two, and the indexes below wrap around.
  if (n < 3 || (!closed && (index == 0 || index == n - 1)))
    fail("Punkt końcowy nie może być przesuwany wzdłuż odcinka.");
  if (index >= n) fail("Wskazany punkt nie istnieje.");
  // The remainder of a negative number is negative in C++, hence the added n: for index 0 of 4
  // points, -1 becomes 3, the last point.
  const XY previous = xy_of((*list)[static_cast<std::size_t>(((index - 1) % n + n) % n)]);
  const XY following = xy_of((*list)[static_cast<std::size_t>((index + 1) % n)]);
  const XY p = xy_of((*list)[static_cast<std::size_t>(index)]);
  const double chord = std::hypot(following.x - previous.x, following.y - previous.y);
  // Also keeps the division below away from a chord of zero length.
  if (chord < 0.01) fail("Sąsiednie punkty mają tę samą pozycję.");
  // The cross product divided by the chord is the point's distance from the line through its
  // neighbours. With neighbours (0, 0) and (100, 0), the point (40, 0.03) gives 3 / 100 = 0.03 and
  // may be moved; (40, 0.2) gives 0.2 and counts as a corner.
  const double deviation =
      std::fabs((p.x - previous.x) * (following.y - previous.y) - (p.y - previous.y) * (following.x - previous.x)) /
      chord;
  if (deviation > 0.05) {
    fail("To jest punkt narożny. Wzdłuż linii można przesuwać tylko punkt dodany na prostym odcinku.");
  }
  // The distance applies to the stretch between the two neighbours, not to the point's present
  // place.
  const double distance = edit_number(field(data, "distance"), limits::edits::distance);
  (*list)[static_cast<std::size_t>(index)] = point_value(detail::point_on_segment(previous, following, distance));
}

void arc_between(const EditTarget& t, const Value& data) {
  auto [list, closed] = detail::editable_points(*t.element, t.operation, target_of(data));
  const long long index = whole_member(data, "segment_index", -1, limits::edits::segment_index);
  const auto [start, end] = detail::segment_ends(*list, index, closed);
  const double bulge = edit_number(field(data, "bulge"), limits::edits::bulge);
  const std::vector<XY> arc = detail::arc_points(start, end, bulge);
  auto& items = list->get_ref<Value::array_t&>();
  const auto n = static_cast<long long>(items.size());
  // The closing segment joins the last point to the first, which are not adjacent in the list, so
  // the erase below cannot serve it. Both ends are already present, and only the inner arc points
  // are appended: an arc of 5 points adds 3.
  if (closed && index == n - 1) {
    for (std::size_t i = 1; i + 1 < arc.size(); ++i) items.push_back(point_value(arc[i]));
    return;
  }
  Value::array_t replacement;
  replacement.reserve(arc.size());
  for (const auto& p : arc) replacement.push_back(point_value(p));
  // Any other segment has both ends side by side, so they are removed and the whole arc, ends
  // included, takes their place. The erase invalidates `at`, which is why the insert position is
  // worked out anew.
  const auto at = items.begin() + index;
  items.erase(at, at + 2);
  items.insert(items.begin() + index, replacement.begin(), replacement.end());
}

// --- shape actions ---------------------------------------------------------------------------------------

void scissors_union(const EditTarget& t, const Value& data) {
  if (kind_of(t.operation) != "pocket") fail("Nożyczki wymagają wybrania pierwszego zamkniętego konturu.");
  Value* second = second_operation(*t.element, data);
  if (second == nullptr || second == t.operation || kind_of(second) != "pocket") {
    fail("Wybierz drugi zamknięty kontur do połączenia.");
  }
  const geos::BufferStyle clean{16, geos::Join::Round, geos::Cap::Round, 5.0};
  // A buffer of width 0 is the usual way to rebuild a polygon as valid geometry, for instance when
  // its contour crosses itself; a union may fail on invalid input.
  const geos::Geometry first_polygon = geos::buffer(polygon_of((*t.operation)["points"]), 0, clean);
  const geos::Geometry second_polygon = geos::buffer(polygon_of((*second)["points"]), 0, clean);
  const geos::Geometry combined = geos::union_of(first_polygon, second_polygon);
  // Contours that lie apart give a multi-part result, which a single point list cannot hold.
  if (combined.type() != geos::Type::Polygon) {
    fail("Kontury muszą się przecinać lub stykać, aby nożyczki utworzyły jedną bryłę.");
  }
  (*t.operation)["points"] = detail::polygon_points(combined);
  (*t.operation)["layer"] = text_member(data, "layer", field(*t.operation, "layer").get<std::string>());
  // The id is copied because erase_id shifts the operations. After that call t.operation may point
  // at another operation, so the erase has to stay the last step.
  const Value second_id = (*second)["id"];
  erase_id((*t.element)["operations"], second_id);
}

void offset(const EditTarget& t, const Value& data) {
  const double distance = edit_number(member_or(data, "distance", Value(0)), limits::edits::offset);
  if (std::fabs(distance) < 0.001) fail(std::string(limits::messages::offset_zero));
  // Mitre joins keep square corners square, where round joins would turn each outer corner into an
  // arc of many points.
  const geos::BufferStyle mitre{16, geos::Join::Mitre, geos::Cap::Round, 5.0};
  if (kind_of(t.operation) == "pocket") {
    (*t.operation)["points"] =
        detail::polygon_points(geos::buffer(polygon_of((*t.operation)["points"]), distance, mitre));
  } else if (t.operation == nullptr) {
    // Growing an outline pushes its minimum below zero, so it is rebased: a square from 0 to 100
    // offset by 5 runs from -5 to 105, is stored as 0 to 110, and the element's x and y drop by 5.
    const Value changed = detail::polygon_points(geos::buffer(polygon_of((*t.element)["outline"]), distance, mitre));
    rebase_outline(*t.element, changed);
  } else {
    fail("Offset można wykonać dla obrysu elementu albo zamkniętej kieszeni.");
  }
}

void mirror(const EditTarget& t, const Value& data) {
  const std::string& kind = kind_of(t.operation);
  if (kind != "pocket" && kind != "drill" && kind != "slot") fail("Odbicie dotyczy kieszeni, rowka albo otworu.");
  const std::string axis = text_member(data, "axis", "x");
  if (axis != "x" && axis != "y") fail("Wybierz oś odbicia X albo Y.");
  const double width = field(*t.element, "width").get<double>();
  const double height = field(*t.element, "height").get<double>();
  Value& op = *t.operation;
  // A drill has one position in its own x and y; pockets and slots are mirrored point by point
  // below. Axis "x" changes x coordinates: in an element 600 wide, 150 becomes 450.
  if (kind == "drill") {
    if (axis == "x") {
      op["x"] = width - op["x"].get<double>();
    } else {
      op["y"] = height - op["y"].get<double>();
    }
    return;
  }
  // The points keep their order, so mirroring turns a clockwise contour into a counter-clockwise
  // one.
  for (auto& p : op["points"]) {
    const XY q = xy_of(p);
    p = axis == "x" ? point_value({width - q.x, q.y}) : point_value({q.x, height - q.y});
  }
}

void reverse(const EditTarget& t, const Value&) {
  const std::string& kind = kind_of(t.operation);
  if (kind != "pocket" && kind != "slot") fail("Zmiana kierunku dotyczy kieszeni albo rowka.");
  auto& items = (*t.operation)["points"].get_ref<Value::array_t&>();
  std::reverse(items.begin(), items.end());
}

// Changes the kind and not the points. The pocket defaults overwrite members of the same name, and
// the slot's other members stay as they were.
void close(const EditTarget& t, const Value&) {
  if (kind_of(t.operation) != "slot" || (*t.operation)["points"].size() < 3) {
    fail("Zamknięcie wymaga rowka z co najmniej trzema punktami.");
  }
  Value& op = *t.operation;
  op["kind"] = "pocket";
  const Value defaults = strategy_defaults("pocket");
  for (const auto& [key, value] : defaults.items()) op[key] = value;
}

void join(const EditTarget& t, const Value& data) {
  if (kind_of(t.operation) != "slot") fail("Łączenie wymaga wybrania pierwszej polilinii.");
  Value* second = second_operation(*t.element, data);
  if (second == nullptr || second == t.operation || kind_of(second) != "slot") {
    fail("Wybierz drugą polilinię do połączenia.");
  }
  // The runs are chained the way their ends lie closest: the first then the second, the first then the
  // second reversed, the second then the first, or the second reversed then the first.
  Value::array_t& first_run = (*t.operation)["points"].get_ref<Value::array_t&>();
  Value::array_t& second_run = (*second)["points"].get_ref<Value::array_t&>();
  const std::pair<const Value*, const Value*> ends[] = {{&first_run.back(), &second_run.front()},
                                                        {&first_run.back(), &second_run.back()},
                                                        {&second_run.back(), &first_run.front()},
                                                        {&second_run.front(), &first_run.front()}};
  std::size_t best = 0;
  double best_gap = 0;
  // Strict comparison lets the earlier pairing win a tie. For a first run (0, 0), (10, 0) and a
  // second (20, 0), (10.4, 0) the gaps are 10, 0.4, 10.4 and 20, so pairing 1 is chosen and the
  // joined run is (0, 0), (10, 0), (20, 0).
  for (std::size_t i = 0; i < 4; ++i) {
    const XY a = xy_of(*ends[i].first);
    const XY b = xy_of(*ends[i].second);
    const double gap = std::hypot(b.x - a.x, b.y - a.y);
    if (i == 0 || gap < best_gap) {
      best = i;
      best_gap = gap;
    }
  }
  const double tolerance = edit_number(member_or(data, "tolerance", Value(1.0)), limits::edits::tolerance);
  if (best_gap > tolerance) {
    fail("Końce polilinii są oddalone o " + zv::text::fixed(best_gap, 2) + " mm; zwiększ tolerancję lub popraw węzły.");
  }
  // Both runs belong to the working copy, and the second operation goes: their points move into the joined run,
  // the second run's first point (the one that meets the first run) left out.
  if (best == 1 || best == 3) std::reverse(second_run.begin(), second_run.end());
  Value::array_t& head = best < 2 ? first_run : second_run;
  Value::array_t& rest = best < 2 ? second_run : first_run;
  // Built apart from both runs, since one of them is the very list that the result replaces. After
  // that assignment neither `head` nor `rest` may be used.
  Value::array_t joined;
  joined.reserve(head.size() + rest.size() - 1);
  std::move(head.begin(), head.end(), std::back_inserter(joined));
  std::move(rest.begin() + 1, rest.end(), std::back_inserter(joined));
  (*t.operation)["points"] = Value(std::move(joined));
  const Value second_id = (*second)["id"];
  erase_id((*t.element)["operations"], second_id);
}

void split(const EditTarget& t, const Value& data) {
  if (kind_of(t.operation) != "slot") fail("Rozcięcie wymaga wybrania polilinii.");
  const long long index = whole_member(data, "index", -1, limits::edits::split_index);
  auto& items = (*t.operation)["points"].get_ref<Value::array_t&>();
  const auto n = static_cast<long long>(items.size());
  // An inner node leaves at least two points on both sides. With 5 points and index 2 the
  // operation keeps points 0 to 2, and the new slot gets 2 to 4.
  if (index <= 0 || index >= n - 1) fail("Wskaż węzeł wewnętrzny, w którym polilinia ma zostać rozcięta.");
  // The new slot takes the members of the operation but its points, and the points from the split node on:
  // the operation keeps that node, and the ones after it move over.
  Value& operation = *t.operation;
  // Taking the points out first spares a copy of the whole list. `items` stays valid through both
  // moves, because a JSON value holds its array by pointer and a move hands that pointer over.
  Value points = std::move(operation["points"]);
  Value created = operation;
  operation["points"] = std::move(points);
  created["id"] = new_id();
  // The id is reported back so that normalization of the element is told which ids this edit made.
  if (t.made_ids != nullptr) t.made_ids->push_back(created["id"].get<std::string>());
  created["layer"] = field(operation, "layer").get<std::string>() + "_B";
  Value::array_t rest;
  rest.reserve(static_cast<std::size_t>(n - index));
  rest.push_back(items[static_cast<std::size_t>(index)]);
  std::move(items.begin() + index + 1, items.end(), std::back_inserter(rest));
  items.erase(items.begin() + index + 1, items.end());
  created["points"] = Value(std::move(rest));
  const Value& sequence = field(operation, "sequence");
  // The number may already be taken by another operation; renumber settles such ties after the
  // action. Appending the new slot comes last because it can relocate the operations and
  // invalidate `operation`, `items` and `sequence`.
  created["sequence"] = (sequence.is_number() ? sequence.get<std::int64_t>() : 0) + 1;
  (*t.element)["operations"].push_back(std::move(created));
}

void trim(const EditTarget& t, const Value& data) {
  if (kind_of(t.operation) != "slot") fail("Przycinanie wymaga wybrania polilinii.");
  auto& items = (*t.operation)["points"].get_ref<Value::array_t&>();
  const auto n = static_cast<long long>(items.size());
  const double start = edit_number(member_or(data, "start", Value(0)), limits::edits::trim_start);
  const double end = edit_number(member_or(data, "end", Value(n - 1)), limits::edits::trim_end);
  if (std::trunc(start) != start) fail(std::string(limits::edits::trim_start.whole));
  if (std::trunc(end) != end) fail(std::string(limits::edits::trim_end.whole));
  const auto first = static_cast<long long>(start);
  const auto last = static_cast<long long>(end);
  // Both limits are kept, and at least two nodes must remain: start 1 and end 3 of 6 nodes leave
  // nodes 1, 2 and 3.
  if (last >= n || last - first < 1) fail("Nieprawidłowy zakres węzłów do pozostawienia.");
  // The kept range is copied to a new array first, as a vector cannot be assigned from iterators
  // into itself.
  items = Value::array_t(items.begin() + first, items.begin() + last + 1);
}

// A change not yet made. The pointer stays good only while the list of operations it points into
// is neither resized nor replaced.
struct SequenceChange {
  Value* operation;
  std::int64_t value;
};

// Renumbers the machining order of `plate` with `element` in place of its element `index`: sequence 0, 1,
// 2, ... over all operations in the order of their current sequence, ties in plate order. The operations of
// `element` are numbered at once; the changes to the plate's other operations are returned for the caller to
// make.
std::vector<SequenceChange> renumber(Value& plate, std::size_t index, Value& element) {
  struct Entry {
    Value* operation;
    double sequence;
    bool edited;
    std::optional<std::int64_t> whole;  // the sequence when it is a whole number already
  };
  // The operations in plate order, the elements read in chunks on several threads (a plate at the limits
  // holds 500 of them).
  auto& elements = plate["elements"].get_ref<Value::array_t&>();
  constexpr std::size_t kChunk = 32;
  // Rounds up, so 70 elements make 3 chunks: 0 to 31, 32 to 63 and 64 to 69.
  const std::size_t chunks = (elements.size() + kChunk - 1) / kChunk;
  std::vector<std::vector<Entry>> read(chunks);
  zv::concurrency::parallel_for(
      chunks,
      [&](std::size_t chunk) {
        const std::size_t end = std::min(elements.size(), (chunk + 1) * kChunk);
        for (std::size_t e = chunk * kChunk; e < end; ++e) {
          const bool edited = e == index;
          for (auto& op : (edited ? element : elements[e])["operations"]) {
            const Value& s = field(op, "sequence");
            // Each chunk writes to its own list and visits its own elements, so the threads need
            // no lock.
            read[chunk].push_back({&op, s.is_number() ? s.get<double>() : 0.0, edited,
                                   s.is_number_integer() ? std::optional(s.get<std::int64_t>()) : std::nullopt});
          }
        }
      },
      chunks < 4 ? 1 : 0);
  std::vector<Entry> entries;
  // Joining the lists by chunk number restores plate order whatever thread finished first, and the
  // stable sort depends on it for ties. Sequences 0, 5, 5, 2 become 0, 2, 3, 1.
  for (auto& part : read) entries.insert(entries.end(), part.begin(), part.end());
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.sequence < b.sequence; });
  std::vector<SequenceChange> changes;
  std::int64_t next = 0;
  for (auto& e : entries) {
    const std::int64_t value = next++;
    if (e.edited) {
      (*e.operation)["sequence"] = value;
      continue;
    }
    // An empty `whole` differs from every number, so a missing sequence or one stored as 2.0 is
    // replaced by an integer even where its value would match.
    if (e.whole != value) changes.push_back({e.operation, value});
  }
  return changes;
}

using Action = void (*)(const EditTarget&, const Value&);

struct NamedAction {
  std::string_view name;
  Action run;
};

constexpr NamedAction kActions[] = {
    {"update_points", update_points},
    {"insert_point", insert_point},
    {"move_point", move_point},
    {"arc_between", arc_between},
    {"scissors_union", scissors_union},
    {"offset", offset},
    {"mirror", mirror},
    {"reverse", reverse},
    {"close", close},
    {"join", join},
    {"split", split},
    {"trim", trim},
};

}  // namespace

EditUndo edit_geometry_in_place(Value& project, std::string_view plate_id, std::string_view element_id,
                                std::optional<std::string_view> operation_id, std::string_view action,
                                const Value& data, std::optional<LimitCounts> counts) {
  const EditTarget found = detail::find_edit_target(project, plate_id, element_id, operation_id);
  static const Value empty_map = Value::object();
  // The actions can count on an object: null, an empty value or another type is replaced by an
  // empty one, and their defaults apply.
  const Value& arguments = zv::json::truthy(data) && data.is_object() ? data : empty_map;
  const NamedAction* chosen = nullptr;
  for (const auto& a : kActions) {
    if (a.name == action) {
      chosen = &a;
      break;
    }
  }
  if (chosen == nullptr) fail("Nieznane narzędzie edycji geometrii.");

  // The action works on a copy of the element alone.
  auto& elements = (*found.plate)["elements"].get_ref<Value::array_t&>();
  const auto element_index = static_cast<std::size_t>(found.element - elements.data());
  const auto plate_index = static_cast<std::size_t>(found.plate - project["plates"].get_ref<Value::array_t&>().data());
  Value element = *found.element;
  Value* operation = nullptr;
  if (found.operation != nullptr) {
    auto& operations = (*found.element)["operations"].get_ref<Value::array_t&>();
    // `found.operation` points into the original element, so its index is used to find the same
    // operation in the copy. Passing the original pointer on would let an action change the
    // project directly.
    operation = &element["operations"][static_cast<std::size_t>(found.operation - operations.data())];
  }
  std::vector<std::string> made_ids;
  chosen->run(EditTarget{nullptr, &element, operation, &made_ids}, arguments);
  // Has to follow the action, which may add or remove operations, and precede normalization, which
  // takes the element over with its new numbers.
  const std::vector<SequenceChange> changes = renumber(*found.plate, element_index, element);
  Value normalized =
      detail::normalize_element_of(project, plate_index, element_index, std::move(element), counts, made_ids);

  // Room for the previous order first; nothing below can fail: the new element takes its place and the
  // plate's order follows.
  std::vector<std::pair<Value*, Value>> previous_sequences;
  previous_sequences.reserve(changes.size());
  for (const auto& change : changes) {
    Value& slot = (*change.operation)["sequence"];
    // Holds the new number until the swap below, and the previous one from then on.
    previous_sequences.emplace_back(&slot, Value(change.value));
  }
  elements[element_index].swap(normalized);
  for (auto& [slot, value] : previous_sequences) slot->swap(value);
  // Swapping needs no allocation, which suits a noexcept function, and `done` turns a second call
  // into a no-op. The captured pointers require that the project's element and operation lists are
  // not resized or destroyed before the undo runs. Several edits have to be undone newest first to
  // get the earlier state back.
  return [slot = &elements[element_index], previous = std::move(normalized), sequences = std::move(previous_sequences),
          done = false]() mutable noexcept {
    if (done) return;
    done = true;
    slot->swap(previous);
    for (auto& [operation, sequence] : sequences) operation->swap(sequence);
  };
}

// The undo function is dropped here, since the untouched `project` is itself the previous state.
Value edit_geometry(const Value& project, std::string_view plate_id, std::string_view element_id,
                    std::optional<std::string_view> operation_id, std::string_view action, const Value& data) {
  Value copy = project;
  edit_geometry_in_place(copy, plate_id, element_id, operation_id, action, data);
  return copy;
}

}  // namespace zv::cam
