/*
 * Converts a project between its data in memory and the JSON text of a project file. Saving
 * composes the whole document first and then replaces the file in one step. Loading reads the
 * bytes, then checks the members one after another and throws a `ProjectError` that names the
 * field and usually the entry. Geometry comes from the file itself or, for a placement without it,
 * from a drawing read through a callback. The writer also serves to compare layouts, so its output
 * must depend on the data alone.
 */
#include "zelvaro/app/model/project_file.h"

#include <nlohmann/json.hpp>

#include <cmath>

#include "zelvaro/app/model/settings.h"
#include "zelvaro/fs/fs.h"
#include "zelvaro/text/number_parse.h"

namespace zv::app {

using json::Value;
using parts::Contour;
using parts::Part;
using parts::PartPtr;
using parts::Placement;
using parts::PlacementPtr;
using parts::Point;

ProjectData::ProjectData() : material_settings(Value::object()) {}

// The reader drops these keys from "vars", so opening a project cannot change them.
bool is_protected_setting(std::string_view key) {
  return key == "update_manifest_url" || key == "server_url" || key == "update_channel";
}

// ---------------------------------------------------------------------------------------------------------
// Writing

namespace {

Value point_value(const Point& p) { return Value::array({p.x, p.y}); }

// Writes null for a missing value, so the key is present in each contour; the reader takes null as
// none.
template <typename T>
Value optional_value(const std::optional<T>& v) {
  return v ? Value(*v) : Value(nullptr);
}

// An unset attribute gets no key at all, unlike the contour fields, which are written as null. The
// key names must match those in `set_technology`, so a new attribute needs a line in both
// functions.
Value technology_value(const parts::PartAttrs& a) {
  Value t = Value::object();
  auto put_d = [&](const char* k, const std::optional<double>& v) {
    if (v) t[k] = *v;
  };
  auto put_s = [&](const char* k, const std::optional<std::string>& v) {
    if (v) t[k] = *v;
  };
  auto put_b = [&](const char* k, const std::optional<bool>& v) {
    if (v) t[k] = *v;
  };
  auto put_i = [&](const char* k, const std::optional<long long>& v) {
    if (v) t[k] = *v;
  };
  auto put_j = [&](const char* k, const std::optional<json::Box>& v) {
    if (v) t[k] = **v;  // a deep copy
  };
  put_d("final_width", a.final_width);
  put_d("final_height", a.final_height);
  put_s("technology_note", a.technology_note);
  put_s("small_element_mode", a.small_element_mode);
  put_j("combined_children", a.combined_children);
  put_d("manual_cut_kerf", a.manual_cut_kerf);
  put_j("manual_cut_lines", a.manual_cut_lines);
  if (a.source_parts) t["source_parts"] = *a.source_parts;
  put_j("lamination", a.lamination);
  put_s("lamination_role", a.lamination_role);
  put_s("lamination_set_id", a.lamination_set_id);
  put_i("lamination_layer_index", a.lamination_layer_index);
  put_i("lamination_layer_count", a.lamination_layer_count);
  put_s("lamination_layer_material", a.lamination_layer_material);
  put_d("lamination_layer_thickness", a.lamination_layer_thickness);
  put_b("lamination_layer_grain", a.lamination_layer_grain);
  put_s("final_name", a.final_name);
  put_d("final_thickness", a.final_thickness);
  put_d("allowance_each_side", a.allowance_each_side);
  put_d("material_thickness", a.material_thickness);
  put_b("material_grain", a.material_grain);
  return t;
}

std::string path_text(const std::filesystem::path& p) { return fs::to_utf8(p); }

Value optional_path(const std::optional<std::filesystem::path>& p) { return p ? Value(path_text(*p)) : Value(nullptr); }

// Entries of parts that stand on no sheet ("final_parts", "unplaced_parts"): the part with its material and
// relative source.
Value part_entries(const std::vector<PartPtr>& list) {
  Value entries = Value::array();
  for (const PartPtr& part : list) {
    Value e = Value::object();
    e["part_data"] = serialize_part(*part);
    // The reader puts the same text in place of an empty or missing material, so a part without
    // one comes back with this marker set.
    e["material"] = part->attrs.material.value_or("BEZ_MATERIALU");
    // Without a recorded relative source the bare file name is written, which is also what the
    // reader assumes when the key is absent.
    e["relative_source"] = part->attrs.relative_source.value_or(path_text(part->source.filename()));
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace

// The contour keys must stay in step with the list in `contour_of`: that function refuses unknown
// keys, so a field added only here would make saved projects unreadable.
Value serialize_part(const Part& part) {
  Value obj = Value::object();
  obj["name"] = part.name;
  obj["source"] = path_text(part.source);
  obj["width"] = part.width;
  obj["height"] = part.height;
  obj["min_x"] = part.min_x;
  obj["min_y"] = part.min_y;
  Value contours = Value::array();
  for (const Contour& c : part.contours) {
    Value co = Value::object();
    Value pts = Value::array();
    for (const Point& p : c.points) pts.push_back(point_value(p));
    co["points"] = std::move(pts);
    co["closed"] = c.closed;
    co["kind"] = c.kind;
    co["diameter"] = optional_value(c.diameter);
    co["center"] = c.center ? point_value(*c.center) : Value(nullptr);
    co["layer"] = c.layer;
    co["depth"] = optional_value(c.depth);
    co["operation"] = c.operation;
    co["tool_no"] = optional_value(c.tool_no);
    co["requested_diameter"] = optional_value(c.requested_diameter);
    co["stock_allowance"] = optional_value(c.stock_allowance);
    co["uid"] = c.uid;
    contours.push_back(std::move(co));
  }
  obj["contours"] = std::move(contours);
  obj["technology"] = technology_value(part.attrs);
  return obj;
}

// Throws when a value cannot be written, and touches no file. `layout_fingerprint` relies on both.
std::string project_file_text(const ProjectData& data) {
  Value doc = Value::object();
  doc["project_name"] = data.project_name;
  doc["folder"] = optional_path(data.folder);
  doc["import_root"] = optional_path(data.import_root);
  doc["orders_root"] = optional_path(data.orders_root);
  Value vars = Value::object();
  for (const auto& [k, v] : data.vars) vars[k] = v;
  doc["vars"] = std::move(vars);
  doc["material_settings"] = *data.material_settings;
  Value empty = Value::object();
  // JSON keys are text, so the sheet number is written in decimal digits, the only form that the
  // reader accepts.
  for (const auto& [n, rec] : data.empty_sheets) empty[std::to_string(n)] = *rec;
  doc["empty_sheets"] = std::move(empty);

  doc["final_parts"] = part_entries(data.final_parts);

  Value placements = Value::array();
  for (const PlacementPtr& pl : data.placements) {
    const Part& part = *pl->part;
    Value e = Value::object();
    e["source"] = path_text(part.source);
    e["part_data"] = serialize_part(part);
    // An empty text stands for no material here, whereas `part_entries` writes the marker. Both
    // read back as the marker.
    e["material"] = part.attrs.material.value_or("");
    e["relative_source"] = part.attrs.relative_source.value_or("");
    e["sheet"] = pl->sheet;
    e["x"] = pl->x;
    e["y"] = pl->y;
    e["rotation"] = pl->rotation;
    e["width"] = pl->width;
    e["height"] = pl->height;
    e["locked"] = pl->is_locked();
    auto g = data.part_group.find(pl->id());
    // The group is stored with the entry and not by placement id, because ids are not part of the
    // file; the reader files it under the id of the new placement.
    e["group"] = g != data.part_group.end() ? Value(g->second) : Value(nullptr);
    placements.push_back(std::move(e));
  }
  doc["placements"] = std::move(placements);
  doc["unplaced_parts"] = part_entries(data.unplaced);
  return json::write(doc, json::Layout::Pretty);
}

// Copies only the members that make up the layout. The project name, folders and settings keep
// their defaults, so changing those leaves the fingerprint the same, while moving a single
// placement alters it.
std::string layout_fingerprint(const ProjectData& data) {
  ProjectData layout;
  layout.material_settings = data.material_settings;
  layout.empty_sheets = data.empty_sheets;
  layout.final_parts = data.final_parts;
  layout.placements = data.placements;
  layout.part_group = data.part_group;
  layout.unplaced = data.unplaced;
  try {
    return project_file_text(layout);
  } catch (const std::exception&) {
    return std::string(1, '\0');  // never the text of a document
  }
}

void write_project_file(const std::filesystem::path& path, const ProjectData& data) {
  std::string text = project_file_text(data);  // composed completely before the file is touched
  fs::atomic_write(path, text);
}

// ---------------------------------------------------------------------------------------------------------
// Reading

namespace {

// Being `[[noreturn]]`, it lets the readers below end in a call to it without a return value.
[[noreturn]] void fail(const std::string& message) { throw ProjectError(message); }

std::string where_text(const std::string& where) { return where.empty() ? "" : " (" + where + ")"; }

// A wrong type and a number that is not finite end in the same message. `where` is empty for
// members of the document itself and then adds nothing.
double finite_number(const Value& v, const std::string& what, const std::string& where) {
  if (v.is_number()) {
    double d = v.get<double>();
    if (std::isfinite(d)) return d;
  }
  fail("Pole „" + what + "” w pliku projektu musi być skończoną liczbą" + where_text(where) + ".");
}

// Absent and null both mean none, but a value of the wrong type still fails and is not quietly
// ignored.
std::optional<double> optional_number(const Value& obj, const char* key, const std::string& where) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  return finite_number(*it, key, where);
}

// "width", "height", "min_x", "min_y": a number or numeric text, 0 when absent.
double size_number(const Value& obj, const char* key, const std::string& where) {
  auto it = obj.find(key);
  if (it == obj.end()) return 0.0;
  if (it->is_string()) {
    if (auto d = text::parse_finite(it->get<std::string>())) return *d;
    fail("Pole „" + std::string(key) + "” w pliku projektu nie jest liczbą" + where_text(where) + ".");
  }
  // Null also arrives here and is refused; only an absent key means 0.
  return finite_number(*it, key, where);
}

// Accepts a float that has no fraction: 18.0 gives 18, while 18.5 fails.
long long whole_number(const Value& v, const std::string& what, const std::string& where) {
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    // Below 9e15 a double still represents whole numbers exactly, and the cast to `long long`
    // cannot overflow.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e15) return static_cast<long long>(d);
  }
  fail("Pole „" + what + "” w pliku projektu musi być liczbą całkowitą" + where_text(where) + ".");
}

std::string text_value(const Value& v, const std::string& what, const std::string& where) {
  if (v.is_string()) return v.get<std::string>();
  fail("Pole „" + what + "” w pliku projektu musi być tekstem" + where_text(where) + ".");
}

// Only true and false pass; 0 and 1 are refused.
bool flag_value(const Value& v, const std::string& what, const std::string& where) {
  if (v.is_boolean()) return v.get<bool>();
  fail("Pole „" + what + "” w pliku projektu musi mieć wartość true albo false" + where_text(where) + ".");
}

Point point_of(const Value& v, const std::string& what, const std::string& where) {
  if (!v.is_array() || v.size() != 2) {
    fail("Pole „" + what + "” w pliku projektu musi być parą liczb [x, y]" + where_text(where) + ".");
  }
  return Point{finite_number(v[0], what, where), finite_number(v[1], what, where)};
}

// Null means that the key is absent. A key holding JSON null gives a valid pointer, so callers
// that allow null test for it separately. The pointer refers into `obj` and lasts only as long as
// that value stays unchanged.
const Value* project_member(const Value& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// Only "points" is required, and the list may be empty. Any other absent field keeps the default
// of `Contour`.
Contour contour_of(const Value& v, const std::string& where) {
  if (!v.is_object()) fail("Obrys w pliku projektu musi być obiektem" + where_text(where) + ".");
  static const char* const known[] = {"points",          "closed", "kind",      "diameter", "center",
                                      "layer",           "depth",  "operation", "tool_no",  "requested_diameter",
                                      "stock_allowance", "uid"};
  // Unknown keys are an error here, while `set_technology` keeps them: a contour is not loaded
  // with part of its description ignored.
  for (auto it = v.begin(); it != v.end(); ++it) {
    bool ok = false;
    for (const char* k : known) ok = ok || it.key() == k;
    if (!ok) fail("Nieznane pole obrysu „" + it.key() + "” w pliku projektu" + where_text(where) + ".");
  }
  Contour c;
  const Value* pts = project_member(v, "points");
  if (!pts || !pts->is_array()) fail("Obrys w pliku projektu nie ma listy „points”" + where_text(where) + ".");
  for (const Value& p : *pts) c.points.push_back(point_of(p, "points", where));
  if (const Value* m = project_member(v, "closed")) c.closed = flag_value(*m, "closed", where);
  if (const Value* m = project_member(v, "kind")) c.kind = text_value(*m, "kind", where);
  c.diameter = optional_number(v, "diameter", where);
  if (const Value* m = project_member(v, "center"); m && !m->is_null()) c.center = point_of(*m, "center", where);
  if (const Value* m = project_member(v, "layer")) c.layer = text_value(*m, "layer", where);
  c.depth = optional_number(v, "depth", where);
  if (const Value* m = project_member(v, "operation")) c.operation = text_value(*m, "operation", where);
  if (const Value* m = project_member(v, "tool_no"); m && !m->is_null()) {
    long long t = whole_number(*m, "tool_no", where);
    // The range is checked before the cast, which would otherwise change a large number silently.
    if (t < INT32_MIN || t > INT32_MAX)
      fail("Pole „tool_no” w pliku projektu jest poza zakresem" + where_text(where) + ".");
    c.tool_no = static_cast<int>(t);
  }
  c.requested_diameter = optional_number(v, "requested_diameter", where);
  c.stock_allowance = optional_number(v, "stock_allowance", where);
  if (const Value* m = project_member(v, "uid")) c.uid = text_value(*m, "uid", where);
  return c;
}

// An empty list passes.
bool is_list_of_maps(const Value& v) {
  if (!v.is_array()) return false;
  for (const Value& e : v) {
    if (!e.is_object()) return false;
  }
  return true;
}

// Goes through the keys present in the file, so attributes that are not mentioned keep the value
// they had. The small lambdas read the current key and value, which gives each error message the
// right field name.
void set_technology(parts::PartAttrs& a, const Value& tech, const std::string& where) {
  if (!tech.is_object()) fail("Pole „technology” w pliku projektu musi być obiektem" + where_text(where) + ".");
  for (auto it = tech.begin(); it != tech.end(); ++it) {
    const std::string& k = it.key();
    const Value& v = it.value();
    if (v.is_null()) continue;  // an attribute held as none is the same as an absent one
    auto num = [&] { return finite_number(v, k, where); };
    auto str = [&] { return text_value(v, k, where); };
    auto flag = [&] { return flag_value(v, k, where); };
    auto list_of_maps = [&] {
      if (!is_list_of_maps(v))
        fail("Pole „" + k + "” w pliku projektu musi być listą obiektów" + where_text(where) + ".");
      return json::Box(v);
    };
    if (k == "final_width")
      a.final_width = num();
    else if (k == "final_height")
      a.final_height = num();
    else if (k == "technology_note")
      a.technology_note = str();
    else if (k == "small_element_mode")
      a.small_element_mode = str();
    else if (k == "combined_children")
      a.combined_children = list_of_maps();
    else if (k == "manual_cut_kerf")
      a.manual_cut_kerf = num();
    else if (k == "manual_cut_lines")
      a.manual_cut_lines = list_of_maps();
    else if (k == "source_parts") {
      // Each element must be a text; the list is built aside and assigned only when all of them
      // have passed.
      if (!v.is_array()) fail("Pole „source_parts” w pliku projektu musi być listą tekstów" + where_text(where) + ".");
      std::vector<std::string> names;
      for (const Value& e : v) names.push_back(text_value(e, k, where));
      a.source_parts = std::move(names);
    } else if (k == "lamination") {
      // Only the outer shape is checked; the content is stored as it stands.
      if (!v.is_object()) fail("Pole „lamination” w pliku projektu musi być obiektem" + where_text(where) + ".");
      a.lamination = json::Box(v);
    } else if (k == "lamination_role")
      a.lamination_role = str();
    else if (k == "lamination_set_id")
      a.lamination_set_id = str();
    else if (k == "lamination_layer_index")
      a.lamination_layer_index = whole_number(v, k, where);
    else if (k == "lamination_layer_count")
      a.lamination_layer_count = whole_number(v, k, where);
    else if (k == "lamination_layer_material")
      a.lamination_layer_material = str();
    else if (k == "lamination_layer_thickness")
      a.lamination_layer_thickness = num();
    else if (k == "lamination_layer_grain")
      a.lamination_layer_grain = flag();
    else if (k == "final_name")
      a.final_name = str();
    else if (k == "final_thickness")
      a.final_thickness = num();
    else if (k == "allowance_each_side")
      a.allowance_each_side = num();
    else if (k == "material_thickness")
      a.material_thickness = num();
    else if (k == "material_grain")
      a.material_grain = flag();
    else {
      // A key without a field of its own is kept in `extra`, which is created at the first such
      // key, so parts without one carry no empty object.
      if (!a.extra) a.extra = json::Box(Value::object());
      (**a.extra)[k] = v;
    }
  }
}

// `source` comes from the caller and not from `pd`, because placements keep it in the entry itself
// while the other lists keep it inside "part_data".
PartPtr part_from_data(const Value& pd, const std::filesystem::path& source, const std::string& where) {
  std::vector<Contour> contours;
  if (const Value* cs = project_member(pd, "contours"); cs && !cs->is_null()) {
    if (!cs->is_array()) fail("Pole „contours” w pliku projektu musi być listą" + where_text(where) + ".");
    for (const Value& c : *cs) contours.push_back(contour_of(c, where));
  }
  // The file name without its extension serves as the name when "name" is absent:
  // "fronty/drzwi.dxf" gives "drzwi". A "name" that is present wins, even an empty one.
  std::string name = fs::to_utf8(source.stem());
  if (const Value* n = project_member(pd, "name")) name = text_value(*n, "name", where);
  auto part = std::make_shared<Part>(name, source, std::move(contours), size_number(pd, "width", where),
                                     size_number(pd, "height", where), size_number(pd, "min_x", where),
                                     size_number(pd, "min_y", where));
  // An absent "technology" is fine, but null is not: it goes on to `set_technology`, which accepts
  // only an object.
  if (const Value* t = project_member(pd, "technology"); t) set_technology(part->attrs, *t, where);
  return part;
}

// Absent, null and empty text all mean no folder, so the null written for a missing path reads
// back as none.
std::optional<std::filesystem::path> optional_folder(const Value& doc, const char* key) {
  const Value* v = project_member(doc, key);
  if (!v || v->is_null()) return std::nullopt;
  std::string s = text_value(*v, key, "");
  if (s.empty()) return std::nullopt;
  return fs::from_utf8(s);
}

// Runs after the part is built and overwrites its two attributes, so the entry decides them and
// not "technology". The material is never left unset: absent, null and empty all become the
// marker.
void set_entry_texts(Part& part, const Value& entry, const std::filesystem::path& source, const std::string& where) {
  std::string material;
  if (const Value* m = project_member(entry, "material"); m && !m->is_null())
    material = text_value(*m, "material", where);
  part.attrs.material = material.empty() ? std::string("BEZ_MATERIALU") : material;
  if (const Value* r = project_member(entry, "relative_source")) {
    // Null gives an empty text and only an absent key gives the file name, so an empty relative
    // source from a saved placement stays empty.
    part.attrs.relative_source = r->is_null() ? std::string() : text_value(*r, "relative_source", where);
  } else {
    part.attrs.relative_source = fs::to_utf8(source.filename());
  }
}

// The parts of a "final_parts" or "unplaced_parts" member; none when the member is absent.
std::vector<PartPtr> part_list(const Value& doc, const char* member, const std::string& what) {
  std::vector<PartPtr> out;
  const Value* list = project_member(doc, member);
  // Null counts as absent here too, which lets a project without this list load.
  if (!list || list->is_null()) return out;
  if (!list->is_array()) fail("Pole „" + std::string(member) + "” w pliku projektu musi być listą.");
  std::size_t index = 0;
  for (const Value& entry : *list) {
    // Counted from 1, for the error messages.
    ++index;
    std::string where = what + " " + std::to_string(index);
    // Replaces the first byte with a capital, so `what` has to begin with a one-byte "e": "element
    // końcowy" becomes "Element końcowy".
    if (!entry.is_object()) fail("E" + what.substr(1) + " w pliku projektu musi być obiektem (" + where + ").");
    // Without "part_data" the entry still yields a part: no contours, size 0 and, through the
    // default source below, the name "element".
    Value pd = Value::object();
    if (const Value* p = project_member(entry, "part_data"); p && !p->is_null()) {
      if (!p->is_object()) fail("Pole „part_data” w pliku projektu musi być obiektem (" + where + ").");
      pd = *p;
    }
    std::string source_text;
    if (const Value* s = project_member(pd, "source"); s && !s->is_null())
      source_text = text_value(*s, "source", where);
    if (source_text.empty()) source_text = "element.dxf";
    std::filesystem::path source = fs::from_utf8(source_text);
    PartPtr part = part_from_data(pd, source, where);
    set_entry_texts(*part, entry, source, where);
    out.push_back(part);
  }
  return out;
}

// Keeps signs, spaces and empty keys out before the number is parsed: "12" passes, "-1", "+1" and
// " 1" do not.
bool all_ascii_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

// Throws `ProjectError` at the first bad member, and the caller then gets no partly filled
// project. `read_drawing` may be empty as long as every placement carries its own geometry.
ProjectData parse_project(std::string_view bytes, const DrawingReader& read_drawing) {
  Value doc;
  try {
    doc = json::parse(bytes);
  } catch (const std::exception&) {
    // The parser's own message is replaced by one text for the user.
    fail("Nie udało się wczytać projektu: plik nie jest poprawnym dokumentem JSON w UTF-8.");
  }
  if (!doc.is_object()) fail("Nie udało się wczytać projektu: dokument nie jest obiektem JSON.");

  ProjectData out;
  if (const Value* n = project_member(doc, "project_name")) {
    // Uses the conversion for setting values instead of `text_value`, so the type is not checked
    // here.
    out.project_name = setting_value_text(*n);
  } else {
    out.project_name = "Projekt";
  }
  out.folder = optional_folder(doc, "folder");
  out.import_root = optional_folder(doc, "import_root");
  out.orders_root = optional_folder(doc, "orders_root");

  if (const Value* ms = project_member(doc, "material_settings"); ms && !ms->is_null()) {
    if (!ms->is_object()) fail("Pole „material_settings” w pliku projektu musi być obiektem.");
    out.material_settings = json::Box(*ms);
  }

  if (const Value* es = project_member(doc, "empty_sheets"); es && !es->is_null()) {
    if (!es->is_object()) fail("Pole „empty_sheets” w pliku projektu musi być obiektem.");
    for (auto it = es->begin(); it != es->end(); ++it) {
      // Unusable sheet records are skipped instead of failing the load, so a bad record costs only
      // itself.
      if (!all_ascii_digits(it.key()) || !it.value().is_object()) continue;
      auto n = text::parse_int(it.key(), false, false);
      // Sheets are numbered from 1, and the upper limit makes the cast to `int` below exact.
      if (!n || *n < 1 || *n > INT32_MAX) continue;
      out.empty_sheets[static_cast<int>(*n)] = json::Box(it.value());
    }
  }

  if (const Value* vars = project_member(doc, "vars"); vars && !vars->is_null()) {
    if (!vars->is_object()) fail("Pole „vars” w pliku projektu musi być obiektem.");
    for (auto it = vars->begin(); it != vars->end(); ++it) {
      if (is_protected_setting(it.key())) continue;
      out.vars.emplace_back(it.key(), setting_value_text(it.value()));
    }
  }

  // Keyed by the source text as written in the file. Placements that lack geometry and name the
  // same drawing share one `Part`, and the drawing is read once.
  std::map<std::string, PartPtr> cache;
  if (const Value* pls = project_member(doc, "placements"); pls && !pls->is_null()) {
    if (!pls->is_array()) fail("Pole „placements” w pliku projektu musi być listą.");
    std::size_t index = 0;
    for (const Value& entry : *pls) {
      ++index;
      std::string where = "rozmieszczenie " + std::to_string(index);
      if (!entry.is_object()) fail("Rozmieszczenie w pliku projektu musi być obiektem (" + where + ").");
      const Value* src = project_member(entry, "source");
      if (!src) fail("Brak pola „source” w pliku projektu (" + where + ").");
      std::string source_text = text_value(*src, "source", where);
      std::filesystem::path source = fs::from_utf8(source_text);
      PartPtr part;
      const Value* pd = project_member(entry, "part_data");
      // Placements with their own geometry each get a separate part, even when the source is the
      // same. Anything other than an object counts as missing here and sends the entry to the
      // drawing.
      if (pd && pd->is_object()) {
        part = part_from_data(*pd, source, where);
        out.parts.push_back(part);
      } else {
        auto hit = cache.find(source_text);
        if (hit == cache.end()) {
          if (!read_drawing) fail("Brak geometrii elementu w pliku projektu (" + where + ").");
          part = read_drawing(source);
          if (!part) fail("Nie udało się odczytać rysunku " + source_text + ".");
          cache.emplace(source_text, part);
          // Added only at the first reading, so a shared part stands once in `parts` however many
          // placements use it.
          out.parts.push_back(part);
        } else {
          part = hit->second;
        }
      }
      set_entry_texts(*part, entry, source, where);
      if (part->name.size() >= 2) {
        char a = part->name[part->name.size() - 2];
        char b = part->name[part->name.size() - 1];
        // Takes a side mark off the name: "Bok_W" and "Bok_w" both become "Bok", while "Bok_Z"
        // stays.
        if (a == '_' && (b == 'w' || b == 'W')) part->name.resize(part->name.size() - 2);
      }
      // These members have no default, so an entry without one of them fails. The returned
      // reference points into `entry`, which outlives its use.
      auto need = [&](const char* key) -> const Value& {
        const Value* v = project_member(entry, key);
        if (!v) fail("Brak pola „" + std::string(key) + "” w pliku projektu (" + where + ").");
        return *v;
      };
      long long sheet = whole_number(need("sheet"), "sheet", where);
      // Must precede the cast to `int` in the constructor call below.
      if (sheet < 1 || sheet > INT32_MAX) fail("Pole „sheet” w pliku projektu musi być liczbą od 1 (" + where + ").");
      double x = finite_number(need("x"), "x", where);
      double y = finite_number(need("y"), "y", where);
      long long rotation = whole_number(need("rotation"), "rotation", where);
      if (rotation != 0 && rotation != 90)
        fail("Pole „rotation” w pliku projektu musi mieć wartość 0 albo 90 (" + where + ").");
      // Taken as stored, not worked out from the part and the rotation.
      double width = finite_number(need("width"), "width", where);
      double height = finite_number(need("height"), "height", where);
      auto pl =
          std::make_shared<Placement>(part, static_cast<int>(sheet), x, y, static_cast<int>(rotation), width, height);
      bool locked = false;
      if (const Value* l = project_member(entry, "locked"); l && !l->is_null())
        locked = flag_value(*l, "locked", where);
      pl->locked = locked;
      out.placements.push_back(pl);
      if (const Value* g = project_member(entry, "group"); g && !g->is_null()) {
        std::string group = text_value(*g, "group", where);
        // The id belongs to the placement just created, so the map fits this load only. An empty
        // group name means no group, and no entry is made.
        if (!group.empty()) out.part_group[pl->id()] = group;
      }
    }
  }

  out.unplaced = part_list(doc, "unplaced_parts", "element nierozmieszczony");
  // `parts` thus holds the placed parts in file order, followed by the unplaced ones, as the same
  // shared objects and not as copies.
  out.parts.insert(out.parts.end(), out.unplaced.begin(), out.unplaced.end());
  out.final_parts = part_list(doc, "final_parts", "element końcowy");
  // A project without final parts uses all its parts. Both lists then point to the same objects,
  // so a change made through one shows in the other.
  if (out.final_parts.empty()) out.final_parts = out.parts;
  return out;
}

ProjectData read_project_file(const std::filesystem::path& path, const DrawingReader& read_drawing) {
  // Temporary files of saves of this project killed half-way before this process started (a younger one may
  // be a save under way in another window).
  fs::remove_atomic_write_leftovers(path);
  std::string bytes;
  try {
    bytes = fs::read_file(path);
  } catch (const std::exception& e) {
    // Only reading is wrapped in this message; errors of `parse_project` come from outside the
    // `try` and keep their own text.
    fail(std::string("Nie udało się odczytać pliku projektu: ") + e.what());
  }
  return parse_project(bytes, read_drawing);
}

}  // namespace zv::app
