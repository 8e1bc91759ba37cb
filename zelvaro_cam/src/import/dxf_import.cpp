/*
 * Turns the text of a DXF drawing into one plate with its elements and machining operations.
 * read_drawing() sorts the entities into shapes, name labels and thickness texts; import_sheet()
 * then checks the sheet outline, turns the drawing if the machine table needs it, makes an element
 * from each outline and gives each remaining shape to the single element that covers it.
 * detail::operation() builds the records from the layer name, the machine's tools and its
 * templates. Bad or ambiguous input stops the import, while lesser matters collect as warnings.
 * The order matters: turning comes before positions are taken, and elements exist before
 * operations are attached.
 */
#include "zelvaro/cam/dxf_import.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_set>

#include "model/model_internal.h"
#include "zelvaro/cam/dxf_reader.h"
#include "zelvaro/dxf/groups.h"
#include "zelvaro/text/number_format.h"
#include "zelvaro/text/number_parse.h"
#include "zelvaro/text/utf8.h"

namespace zv::cam {

using detail::fail;
using detail::field;
using geos::XY;

namespace detail {

Value point_value(XY p) { return Value::array({p.x, p.y}); }

// The points moved by (-dx, -dy); a closed ring gets its first point repeated at the end.
Value local_points(const std::vector<XY>& points, double dx, double dy, bool repeat_first) {
  Value out = Value::array();
  // One slot more than the points, for the repeated first point.
  out.get_ref<Value::array_t&>().reserve(points.size() + 1);
  for (const auto& p : points) out.push_back(point_value({p.x - dx, p.y - dy}));
  // Imported rings are stored without their closing point, so this adds exactly one. With an
  // origin of (100, 50), a first point of (120, 50) is written as (20, 0) at both ends.
  if (repeat_first && !points.empty()) out.push_back(point_value({points.front().x - dx, points.front().y - dy}));
  return out;
}

namespace {

// A diameter that is not a number counts as 0 instead of raising a JSON type error in the middle
// of a tool search.
double tool_diameter(const Value& tool) {
  const Value& d = field(tool, "diameter");
  return d.is_number() ? d.get<double>() : 0.0;
}

std::string text_of(const Value& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

}  // namespace

// Returns the digits and dots that follow the word and its white space, as a view into the
// caller's text. "MATERIAL 18.5 mm" gives "18.5", "MATERIAL18" gives nothing, and "MATERIAL 18,5"
// gives "18" because the comma ends the run.
std::optional<std::string_view> material_value(std::string_view text) {
  static constexpr std::string_view kWord = "MATERIAL";
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find(kWord, from);
    if (at == std::string_view::npos) return std::nullopt;
    // A failed match resumes one character on, so in "MATERIAL MATERIAL 18" the second word is
    // still found.
    from = at + 1;
    std::size_t i = at + kWord.size();
    // At least one white-space code point (Unicode white space, as in the trim set).
    std::size_t spaces = 0;
    while (i < text.size()) {
      const std::size_t start = i;
      const auto c = static_cast<unsigned char>(text[i]);
      // The lead byte gives the UTF-8 length: 0xC2 means 2 bytes, as in a no-break space, and 0xE2
      // means 3. A byte that cannot lead counts as 1, and a sequence cut off by the end of the
      // text stops the scan.
      std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
      if (i + len > text.size()) break;
      const std::u32string cp = zv::text::to_u32(text.substr(start, len));
      if (cp.size() != 1 || !zv::text::is_unicode_space(cp[0])) break;
      i += len;
      ++spaces;
    }
    if (spaces == 0) continue;
    std::size_t end = i;
    while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.')) ++end;
    if (end == i) continue;
    return text.substr(i, end - i);
  }
}

// Builds one operation record. The element must already hold numeric x and y, because points are
// written relative to them; the diameter matters only for drilling. Missing tools lead to warnings
// added to the context, whereas contradictions throw.
Value operation(std::string_view kind, const std::string& layer, const ShapeGeometry& geometry, const Value& element,
                std::optional<double> diameter, ImportContext& context) {
  const auto [d, z] = layer_params(layer);
  // Contours, pockets and slots are all cut with a mill.
  const std::string_view wanted = kind == "drill" ? "drill" : "mill";
  const Value& tools = field(*context.machine, "tools");
  const Value* candidate = nullptr;
  if (tools.is_array()) {
    for (const auto& tool : tools) {
      // The first tool of the right kind in machine order wins, if its diameter is within 0.001 of
      // the one in the layer name.
      if (field(tool, "kind") == wanted && std::fabs(tool_diameter(tool) - d) < 0.001) {
        candidate = &tool;
        break;
      }
    }
  }

  Value record = object_with_capacity(12);
  record["id"] = new_id();
  record["kind"] = std::string(kind);
  record["layer"] = layer;
  record["depth"] = z;
  // An empty string stands for no tool, and the warning at the end tests for it.
  record["tool_id"] = candidate != nullptr ? field(*candidate, "id") : Value("");
  record["enabled"] = true;

  const auto tmpl = context.templates.find(layer);
  const bool templated = tmpl != context.templates.end();
  // A template for exactly this layer name overrides both the matched tool and the depth taken
  // from the name. It also switches off the milling fallback and the missing-tool warning below.
  if (templated) {
    if (field(*tmpl->second, "kind") != kind) throw CamError("Warstwa " + layer + ": szablon nie pasuje do geometrii.");
    record["tool_id"] = field(*tmpl->second, "tool_id");
    record["depth"] = field(*tmpl->second, "depth");
  }

  const double dx = field(element, "x").get<double>();
  const double dy = field(element, "y").get<double>();
  if (kind == "drill") {
    // The circle must agree with the layer name to within 0.01: for a layer diameter of 5, a
    // circle of 5.005 passes and one of 5.02 stops the import.
    const double circle = diameter.value_or(0.0);
    if (std::fabs(circle - d) > 0.01)
      throw CamError("Warstwa " + layer + ": średnica okręgu i nazwa warstwy są różne.");
    std::string mode = "drill";
    // With no matching drill and no template, the hole is milled with the largest mill that is
    // more than 0.01 smaller. For a hole of 8 and mills of 3, 6 and 8, the 8 fails against 7.99
    // and the 6 is taken.
    if (candidate == nullptr && !templated && tools.is_array()) {
      const Value* best = nullptr;
      for (const auto& tool : tools) {
        if (field(tool, "kind") != "mill" || !(tool_diameter(tool) < circle - 0.01)) continue;
        if (best == nullptr || tool_diameter(tool) > tool_diameter(*best)) best = &tool;  // first of equals stays
      }
      if (best != nullptr) {
        record["tool_id"] = field(*best, "id");
        mode = "mill";
        context.warnings.push_back(layer + ": brak wiertła D" + zv::text::general(circle) +
                                   "; ustawiono frezowanie otworu narzędziem " + text_of(field(*best, "name")) + ".");
      }
    }
    const XY centre = geometry.points.empty() ? XY{} : geometry.points.front();
    record["x"] = centre.x - dx;
    record["y"] = centre.y - dy;
    record["diameter"] = circle;
    record["machining_mode"] = mode;
  } else if (kind == "pocket") {
    record["points"] = local_points(geometry.points, dx, dy, true);
  } else if (kind == "slot") {
    record["points"] = local_points(geometry.points, dx, dy, false);
  }

  // A contour adds no points of its own, since the element's outline already holds them. The
  // warning is for records where neither a matching tool, a template nor the milling fallback
  // supplied an id.
  if (candidate == nullptr && !templated && record["tool_id"] == "") {
    context.warnings.push_back(layer + ": przypisz narzędzie D" + zv::text::general(d) + " w CAM.");
  }
  return record;
}

}  // namespace detail

namespace {

using detail::coordinate;
using detail::group_value;
using detail::ShapeGeometry;

// The point list and the engine geometry describe the same outline and must change together, as
// turn_drawing() does. The points of a closed shape leave out the repeated closing point.
struct Shape {
  std::string layer;
  ShapeGeometry geometry;
  geos::Geometry engine;  // polygon or line string of a polyline or line; empty for a circle
  bool closed = false;
  std::optional<double> diameter;
};

struct NameLabel {
  XY point;
  std::string text;
};

bool starts_with(const std::string& s, std::string_view prefix) { return s.starts_with(prefix); }

bool is_outline_layer(const std::string& layer) { return starts_with(layer, "KONTUR_"); }

long long whole_flags(double value) { return static_cast<long long>(std::trunc(value)); }

// Step 3 and 4 of a polyline or line: the point count and a geometry the engine accepts.
Shape polyline_shape(std::string layer, std::vector<XY> points, bool closed) {
  // Counted before a closing point is dropped, so A, B, A passes here with three points and is
  // left to the engine to judge.
  if (points.size() < (closed ? 3u : 2u) || points.size() > MAX_POINT_LIST) {
    fail("Nieprawidłowa liczba wierzchołków DXF.");
  }
  Shape shape;
  shape.layer = std::move(layer);
  shape.closed = closed;
  bool usable = false;
  try {
    // Building can succeed for a ring that crosses itself, so validity is tested separately.
    shape.engine = closed ? geos::polygon(points) : geos::line_string(points);
    usable = !shape.engine.empty() && shape.engine.valid();
  } catch (const geos::GeosError&) {
    usable = false;  // a ring the engine cannot build (A, B, A) is as broken as a crossing one
  }
  if (!usable) fail("Warstwa " + shape.layer + ": uszkodzona geometria.");
  // Stored rings carry no closing duplicate: A, B, C, A becomes A, B, C. The geometry builder and
  // local_points() both put it back when they need it.
  if (closed && points.size() > 1 && points.back() == points.front()) points.pop_back();
  shape.geometry.kind = closed ? ShapeGeometry::Kind::Polygon : ShapeGeometry::Kind::Line;
  shape.geometry.points = std::move(points);
  return shape;
}

struct Drawing {
  std::vector<Shape> shapes;
  std::vector<NameLabel> labels;
  std::vector<std::string> metadata;
  std::vector<std::string> warnings;
};

// Keeps shapes in file order, which later fixes the order of elements and operations. The loop
// runs by index because a POLYLINE also consumes the VERTEX and SEQEND entities behind it; a
// VERTEX met on its own ends up in the unsupported branch.
Drawing read_drawing(std::string_view source) {
  const std::vector<DxfEntity> entities = detail::read_entities(source);
  Drawing drawing;
  for (std::size_t i = 0; i < entities.size(); ++i) {
    const DxfEntity& e = entities[i];
    const std::string& kind = e.type;
    // Upper-casing here lets the later layer tests and prefix checks compare with plain capitals.
    std::string layer = zv::text::upper(*group_value(e, 8, "0"));
    if (kind == "TEXT") {
      if (layer == "NAZWY_FORMATEK") {
        const double x = coordinate(e, 10);
        const double y = coordinate(e, 20);
        drawing.labels.push_back({{x, y}, zv::dxf::decode_unicode_escapes(group_value(e, 1, "Element").value())});
      } else if (starts_with(layer, "GRUBOSC_ROBOCZA_")) {
        drawing.metadata.push_back(group_value(e, 1, "").value());
      } else {
        drawing.warnings.push_back("Pomijany tekst na warstwie " + layer + ".");
      }
    } else if (kind == "POLYLINE") {
      const long long flags = whole_flags(coordinate(e, 70, "0"));
      // Only bit 0, the closed flag, may be set. Flags of 1 leave 0 and pass; 9 leaves 8 and is
      // refused.
      if ((flags & ~1LL) != 0) fail("Nieobsługiwana polilinia 3D/spline. Wymagany płaski obrys Zelvaro.");
      std::vector<XY> points;
      while (i + 1 < entities.size() && entities[i + 1].type == "VERTEX") {
        const DxfEntity& v = entities[i + 1];
        if (coordinate(v, 42, "0") != 0 || coordinate(v, 30, "0") != 0)
          fail("Łuki bulge i geometria 3D nie są jeszcze obsługiwane.");
        const double x = coordinate(v, 10);
        const double y = coordinate(v, 20);
        points.push_back({x, y});
        ++i;
      }
      if (i + 1 >= entities.size() || entities[i + 1].type != "SEQEND") fail("Niekompletna polilinia DXF.");
      // Steps over the SEQEND, so the loop's own increment lands on the next real entity.
      ++i;
      drawing.shapes.push_back(polyline_shape(std::move(layer), std::move(points), (flags & 1) != 0));
    } else if (kind == "LWPOLYLINE") {
      // Group 42 can occur once per vertex, so all the pairs are scanned instead of looking up a
      // single value.
      for (const auto& [code, value] : e.pairs) {
        if (code == 42 && number(Value(value), "Łuk DXF", -100000) != 0) fail("Łuki bulge nie są jeszcze obsługiwane.");
      }
      if (coordinate(e, 38, "0") != 0) fail("Nieobsługiwana wysokość polilinii DXF.");
      std::vector<XY> points;
      // Coordinates arrive as alternating 10 and 20 groups. The flag catches two X values in a
      // row, a Y without an X and an X left over at the end, which would otherwise shift every
      // later point.
      bool x_pending = false;
      double pending_x = 0;
      for (const auto& [code, value] : e.pairs) {
        if (code == 10) {
          if (x_pending) fail("Niekompletna współrzędna DXF.");
          pending_x = number(Value(value), "X DXF", -100000);
          x_pending = true;
        } else if (code == 20) {
          if (!x_pending) fail("Niekompletna współrzędna DXF.");
          points.push_back({pending_x, number(Value(value), "Y DXF", -100000)});
          x_pending = false;
        }
      }
      if (x_pending) fail("Niekompletna współrzędna DXF.");
      // Unlike for POLYLINE, other flag bits are ignored here: 129 & 1 is 1, so the shape is
      // closed.
      const bool closed = (whole_flags(coordinate(e, 70, "0")) & 1) != 0;
      drawing.shapes.push_back(polyline_shape(std::move(layer), std::move(points), closed));
    } else if (kind == "LINE") {
      if (coordinate(e, 30, "0") != 0 || coordinate(e, 31, "0") != 0) fail("Nieobsługiwana linia 3D.");
      const double x1 = coordinate(e, 10);
      const double y1 = coordinate(e, 20);
      const double x2 = coordinate(e, 11);
      const double y2 = coordinate(e, 21);
      drawing.shapes.push_back(polyline_shape(std::move(layer), {{x1, y1}, {x2, y2}}, false));
    } else if (kind == "CIRCLE") {
      if (coordinate(e, 30, "0") != 0) fail("Nieobsługiwany otwór 3D.");
      Shape shape;
      shape.layer = std::move(layer);
      const double x = coordinate(e, 10);
      const double y = coordinate(e, 20);
      // The kind keeps its default, which has to be Point for shape_engine_geometry() to use the
      // centre, because a circle gets no engine geometry.
      shape.geometry.points = {{x, y}};
      // Group 40 is the radius, so 2.5 gives the diameter of 5 that the layer name is compared
      // with.
      shape.diameter = 2 * coordinate(e, 40);
      shape.closed = true;
      drawing.shapes.push_back(std::move(shape));
    } else {
      fail("Nieobsługiwana geometria DXF: " + kind + ". Import przerwany bez zmiany projektu.");
    }
  }
  return drawing;
}

// The last component of a file name, either slash counting as a separator.
std::string last_component(std::string_view filename) {
  std::string path(filename);
  std::replace(path.begin(), path.end(), '\\', '/');
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "a.b.dxf" gives "a.b". A name such as ".dxf" or "part." is kept whole, since cutting it would
// lose the name or strip only a dot.
std::string stem_of(const std::string& component) {
  const std::size_t dot = component.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == component.size()) return component;
  return component.substr(0, dot);
}

// Thickness check against the "MATERIAL <number>" of the working-thickness texts.
void check_material(const std::vector<std::string>& metadata, double thickness) {
  for (const auto& text : metadata) {
    const auto value = detail::material_value(text);
    if (!value) continue;
    zv::text::NumberGrammar grammar;
    grammar.trim = false;
    grammar.allow_plus = false;
    const auto number_value = zv::text::parse_finite(*value, grammar);
    // A number that cannot be parsed counts as a mismatch, not as a text without a number. For a
    // thickness of 18, a text of 18.005 passes and 18.5 stops the import.
    if (!number_value || std::fabs(*number_value - thickness) > 0.01) {
      fail("Grubość materiału w tekście DXF i konturach jest różna.");
    }
  }
}

// A circle is represented by its centre alone, so its radius plays no part in finding the owner.
geos::Geometry shape_engine_geometry(const Shape& shape) {
  if (shape.geometry.kind == ShapeGeometry::Kind::Point) {
    return geos::point(shape.geometry.points.front().x, shape.geometry.points.front().y);
  }
  return shape.engine.clone();
}

// The drawing turned by 90 degrees counter-clockwise on a sheet of height `height`: (x, y) becomes
// (height - y, x), so the turned sheet again starts at (0, 0). Point order, and so ring direction, is kept.
void turn_drawing(Drawing& drawing, double height) {
  // On a sheet 2070 wide and 2800 high, (0, 0) goes to (2800, 0) and (2070, 2800) goes to (0,
  // 2070).
  const auto turned = [height](XY p) { return XY{height - p.y, p.x}; };
  for (auto& shape : drawing.shapes) {
    for (auto& p : shape.geometry.points) p = turned(p);
    if (shape.geometry.kind == ShapeGeometry::Kind::Polygon) {
      // Rebuilt from the turned points so that bounds and cover tests see the new position. Shapes
      // are changed in place, which keeps pointers to them valid.
      shape.engine = geos::polygon(shape.geometry.points);
    } else if (shape.geometry.kind == ShapeGeometry::Kind::Line) {
      shape.engine = geos::line_string(shape.geometry.points);
    }
  }
  for (auto& label : drawing.labels) label.point = turned(label.point);
}

// A size that is not a number gives no value, and without both table sizes the sheet is never
// turned.
std::optional<double> table_member(const Value& machine, std::string_view key) {
  const Value& v = field(machine, key);
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}

// Touching edges count as inside. This is only a cheap first filter before the exact cover test.
bool box_holds(const geos::Bounds& outer, const geos::Bounds& inner) {
  return outer.minx <= inner.minx && outer.miny <= inner.miny && outer.maxx >= inner.maxx && outer.maxy >= inner.maxy;
}

}  // namespace

SheetImport import_sheet(std::string_view source, std::string_view filename, const Value& machine) {
  Drawing drawing = read_drawing(source);

  // The sheet outline.
  std::vector<const Shape*> sheet_shapes;
  // Pointers into drawing.shapes are kept from here on, so that vector must not grow or be
  // reordered afterwards.
  for (const auto& s : drawing.shapes) {
    if (s.layer == "PLYTA") sheet_shapes.push_back(&s);
  }
  if (sheet_shapes.size() != 1 || sheet_shapes[0]->geometry.kind != ShapeGeometry::Kind::Polygon) {
    fail("Wymagany jeden obrys płyty na warstwie PLYTA.");
  }
  const geos::Bounds sheet = sheet_shapes[0]->engine.bounds();
  if (std::fabs(sheet.minx) > 0.001 || std::fabs(sheet.miny) > 0.001) fail("Płyta musi mieć początek w X=0, Y=0.");
  // The area by which the outline and its bounding box differ is 0 for an upright rectangle. A
  // corner cut off by 10 x 10 leaves 50 and is refused.
  if (geos::sym_difference(sheet_shapes[0]->engine, geos::box(sheet)).area() > 0.001) {
    fail("Obrys PLYTA musi być prostokątem.");
  }

  // The desktop program draws its boards standing (2070 x 2800 by default) while a router's table usually lies
  // lengthwise (3100 x 2100): a sheet that fits the table only turned is turned by 90 degrees with everything
  // drawn on it, and the operator is told. A sheet that fits as drawn, or not at all, stays as drawn.
  double sheet_width = sheet.maxx;
  double sheet_height = sheet.maxy;
  const std::optional<double> table_width = table_member(machine, "width");
  const std::optional<double> table_height = table_member(machine, "height");
  // A 2070 x 2800 sheet on a 3100 x 2100 table is too high as drawn (2800 > 2100), but 2800 <=
  // 3100 and 2070 <= 2100, so it is turned.
  if (table_width && table_height && (sheet_width > *table_width || sheet_height > *table_height) &&
      sheet_height <= *table_width && sheet_width <= *table_height) {
    turn_drawing(drawing, sheet_height);
    drawing.warnings.push_back("Płyta " + zv::text::general(sheet_width) + " \u00d7 " +
                               zv::text::general(sheet_height) + " mm mieści się na stole maszyny " +
                               zv::text::general(*table_width) + " \u00d7 " + zv::text::general(*table_height) +
                               " mm tylko po obróceniu: obrócono ją o 90° razem z elementami.");
    // Swapped last, because both the turn and the message need the sizes as drawn. The sheet
    // bounds above still hold the old orientation, so later code uses these two values.
    std::swap(sheet_width, sheet_height);
  }

  // Element outlines and the limits of a plate before any quadratic work.
  std::vector<const Shape*> outlines;
  std::size_t operation_shapes = 0;
  for (const auto& s : drawing.shapes) {
    if (is_outline_layer(s.layer)) {
      outlines.push_back(&s);
    } else if (s.layer != "PLYTA") {
      ++operation_shapes;
    }
  }
  if (outlines.empty()) fail("Brak zamkniętych obrysów elementów KONTUR_D..._Z....");
  for (const auto* o : outlines) {
    if (o->geometry.kind != ShapeGeometry::Kind::Polygon) fail("Brak zamkniętych obrysów elementów KONTUR_D..._Z....");
  }
  if (outlines.size() > MAX_ELEMENTS) fail("Płyta może mieć maks. 500 elementów.");
  // Each outline yields one contour and each remaining shape one operation, so this sum is the
  // number of operations to come.
  if (outlines.size() + operation_shapes > MAX_OPERATIONS) {
    fail("Projekt przekracza limit obróbek lub punktów geometrii.");
  }

  std::optional<double> thickness;
  for (const auto* o : outlines) {
    const double z = detail::layer_params(o->layer).second;
    // The depth in the outline layer names becomes the plate's thickness, so all outlines must
    // agree exactly. The list is not empty at this point, so thickness is set after the loop.
    if (thickness && *thickness != z) fail("Różne grubości konturów na jednej płycie. Rozdziel materiały.");
    thickness = z;
  }
  check_material(drawing.metadata, *thickness);

  const std::string component = last_component(filename);
  // Cut by code points rather than bytes, so a multi-byte letter is not split.
  std::string plate_name = zv::text::cut_code_points(stem_of(component), 160);
  if (plate_name.empty()) plate_name = "Płyta";
  Value plate = detail::object_with_capacity(10);
  plate["id"] = new_id();
  plate["name"] = plate_name;
  plate["width"] = sheet_width;
  plate["height"] = sheet_height;
  plate["thickness"] = *thickness;
  plate["material"] = "Materiał z DXF";
  plate["source"] = zv::text::cut_code_points(component, 180);
  plate["saved_fingerprint"] = "";
  plate["elements"] = Value::array();

  detail::ImportContext context;
  context.machine = &machine;
  context.warnings = std::move(drawing.warnings);
  const Value& templates = field(machine, "templates");
  if (templates.is_array()) {
    for (const auto& t : templates) {
      const Value& layer = field(t, "layer");
      // The map points into machine and is used only during this call. If two templates name the
      // same layer, the later one wins.
      if (layer.is_string()) context.templates[layer.get<std::string>()] = &t;
    }
  }

  // Name labels sorted by x, so each outline looks only at the labels within its x range.
  std::vector<std::size_t> label_order(drawing.labels.size());
  for (std::size_t i = 0; i < label_order.size(); ++i) label_order[i] = i;
  std::stable_sort(label_order.begin(), label_order.end(),
                   [&](std::size_t a, std::size_t b) { return drawing.labels[a].point.x < drawing.labels[b].point.x; });
  std::vector<bool> taken(drawing.labels.size(), false);
  std::size_t taken_count = 0;

  // This reference is used until all operations are attached. No key is added to plate after this,
  // and plate is moved away only when the work on its elements is done.
  Value& elements = plate["elements"];
  elements.get_ref<Value::array_t&>().reserve(outlines.size());
  for (std::size_t index = 0; index < outlines.size(); ++index) {
    const Shape& outline = *outlines[index];
    const geos::Bounds b = outline.engine.bounds();
    const geos::Prepared prepared(outline.engine);
    std::optional<std::size_t> matched;
    // Jumps to the first label with x at or beyond the left edge; the loop ends at the first one
    // past the right edge.
    auto it = std::lower_bound(label_order.begin(), label_order.end(), b.minx,
                               [&](std::size_t i, double x) { return drawing.labels[i].point.x < x; });
    for (; it != label_order.end() && drawing.labels[*it].point.x <= b.maxx; ++it) {
      const XY p = drawing.labels[*it].point;
      if (p.y < b.miny || p.y > b.maxy) continue;
      // A label on the outline itself counts as inside.
      if (!prepared.covers(geos::point(p.x, p.y))) continue;
      // Labels with equal x keep their drawing order in the sorted list, but any second match fails anyway.
      if (matched) fail("Niejednoznaczne przypisanie nazw do elementów.");
      matched = *it;
    }
    // Catches a label claimed by two outlines, for example one on an edge they share.
    if (matched && taken[*matched]) fail("Niejednoznaczne przypisanie nazw do elementów.");
    std::string name = matched ? drawing.labels[*matched].text : "Element " + zv::text::integer(index + 1);
    if (matched) {
      taken[*matched] = true;
      ++taken_count;
    }

    Value element = detail::object_with_capacity(8);
    element["id"] = new_id();
    element["name"] = std::move(name);
    element["x"] = b.minx;
    element["y"] = b.miny;
    element["rotation"] = 0;
    element["outline"] = detail::local_points(outline.geometry.points, b.minx, b.miny, true);
    element["operations"] = Value::array();
    // The element's x and y are set above because operation() reads them. The contour comes first
    // in the list, and the other operations are appended behind it.
    element["operations"].push_back(
        detail::operation("contour", outline.layer, outline.geometry, element, std::nullopt, context));
    elements.push_back(std::move(element));
  }
  // A label outside every outline was never taken and stops the import. An outline without a label
  // is fine and gets a numbered name, starting at "Element 1".
  if (taken_count != drawing.labels.size()) fail("Nie udało się jednoznacznie przypisać wszystkich nazw formatek.");

  // Owners: each outline grown once, with its box as the first filter.
  std::vector<geos::Geometry> grown;
  std::vector<geos::Bounds> grown_bounds;
  grown.reserve(outlines.size());
  for (const auto* o : outlines) {
    // The margin of 0.001 lets a shape that ends on the outline pass despite small rounding
    // differences.
    grown.push_back(geos::buffer(o->engine, 0.001, {16, geos::Join::Round, geos::Cap::Round, 5.0}));
    grown_bounds.push_back(grown.back().bounds());
  }
  // Filled only when a box test first succeeds. Each entry refers to grown[i], so grown is
  // declared earlier and is therefore destroyed later.
  std::vector<std::optional<geos::Prepared>> prepared(outlines.size());

  for (const auto& shape : drawing.shapes) {
    if (shape.layer == "PLYTA" || is_outline_layer(shape.layer)) continue;
    std::string_view kind;
    const bool circle = shape.diameter.has_value();
    // A hole layer accepts circles only; a polyline on it falls through to the unsupported branch.
    if (starts_with(shape.layer, "OTWOR_") && circle) {
      kind = "drill";
    } else if (starts_with(shape.layer, "KIESZEN_") || starts_with(shape.layer, "FREZOWANIE_") ||
               starts_with(shape.layer, "ROWEK_")) {
      // A closed polyline is milled as an area, an open one along its path.
      kind = shape.geometry.kind == ShapeGeometry::Kind::Polygon ? "pocket" : "slot";
      if (kind == "pocket" && starts_with(shape.layer, "ROWEK_")) {
        context.warnings.push_back(shape.layer + ": zamknięty rowek importowany jako obszar frezowania.");
      }
    } else {
      fail("Nieobsługiwana warstwa obróbki " + shape.layer + "; nic nie pominięto po cichu.");
    }

    const geos::Geometry tested = shape_engine_geometry(shape);
    const geos::Bounds tb = tested.bounds();
    std::optional<std::size_t> owner;
    for (std::size_t i = 0; i < outlines.size(); ++i) {
      if (!box_holds(grown_bounds[i], tb)) continue;
      if (!prepared[i]) prepared[i].emplace(grown[i]);
      if (!prepared[i]->covers(tested)) continue;
      // A second covering outline clears the owner, so the check after the loop refuses both
      // shapes with no owner and shapes with two. A shape lying on an edge shared by two elements
      // is refused for this reason.
      if (owner) {
        owner.reset();
        break;
      }
      owner = i;
    }
    if (!owner) fail("Warstwa " + shape.layer + ": obróbka nie należy jednoznacznie do jednego elementu.");
    Value& element = elements[*owner];
    std::optional<double> diameter = circle ? shape.diameter : std::nullopt;
    element["operations"].push_back(detail::operation(kind, shape.layer, shape.geometry, element,
                                                      kind == "drill" ? diameter : std::nullopt, context));
  }

  Value project =
      blank_project("Import DXF", field(machine, "id").is_string() ? field(machine, "id").get<std::string>() : "");
  project["plates"].push_back(std::move(plate));
  // Normalising works on a whole project, so the plate is wrapped in a blank one and taken out
  // again afterwards.
  Value normalised = normalize_project(project);

  SheetImport result;
  result.plate = zv::json::Box(std::move(normalised["plates"][0]));
  std::unordered_set<std::string> seen;
  for (auto& w : context.warnings) {
    // The set keeps its own copy, so moving the text out is fine. Order of first appearance is
    // kept, and ten holes with the same missing drill give one warning.
    if (seen.insert(w).second) result.warnings.push_back(std::move(w));
  }
  return result;
}

}  // namespace zv::cam
